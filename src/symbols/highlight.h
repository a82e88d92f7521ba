#pragma once
// C syntax highlighting of one line of C/C++ source, assembler source or disassembly, and the shortening of
// C type names as debug information spells them. The highlighter returns spans and their kinds; the caller
// carries the returned state from one line to the next and colours each span by its kind.
#include "foundation/types.h"

#include <QList>
#include <QString>
#include <QStringList>

// One coloured span of a line, in characters.
struct CHighlightSpan
{
    I32 start = 0;
    I32 length = 0;
    bool operator==(const CHighlightSpan& o) const { return start == o.start && length == o.length; }
};

enum HIGHLIGHT_KIND
{
    HL_PLAIN = 0, // only from FillHighlightGaps
    HL_COMMENT = 1,
    HL_STRING = 2, // string literal or include path
    HL_KEYWORD = 3,
    HL_DIRECTIVE = 4, // preprocessor directive
    HL_WORD = 5,      // other word (identifier)
    HL_MNEMONIC = 6,  // disassembly lines
    HL_SYMBOL = 7,    // symbol reference or operand word (disassembly lines)
    HL_IMMEDIATE = 8, // disassembly lines
    HL_REGISTER = 9,  // disassembly lines
};

// Languages (source-file kinds): 1 C, 2 C++, 3 assembler with ';' comments, 4 disassembly form; any other
// value is highlighted like C without keywords.
enum HIGHLIGHT_LANGUAGE
{
    HL_LANG_C = 1,
    HL_LANG_CPP = 2,
    HL_LANG_ASM = 3,
    HL_LANG_DISASM = 4,
};

// State carried from line to line: 0 none, 1 inside a block comment, 5 inside a string, 6 inside an include
// path.
enum HIGHLIGHT_STATE
{
    HL_STATE_NONE = 0,
    HL_STATE_BLOCK_COMMENT = 1,
    HL_STATE_STRING = 5,
    HL_STATE_INCLUDE_PATH = 6,
};

// What the disassembly form needs from above: the registers window fills the register names, the caller
// sets the mnemonic column before a call, and the core support gives the longest mnemonic.
class IHighlightHost
{
public:
    virtual ~IHighlightHost() = default;
    virtual U32 GetMaxMnemonicLength() = 0;
};

namespace TextUtil {

void HighlightLine(int language, const QString& line, QList<CHighlightSpan>& spans, QList<I32>& kinds, I32& state);
void HighlightAsmLine(const QString& line, QList<CHighlightSpan>& spans, QList<I32>& kinds, I32& state);
void FillHighlightGaps(QList<CHighlightSpan>& spans, QList<I32>& kinds, int lineLength);
bool IsWordDelimiter(QChar c);
const QStringList& GetCKeywords();
const QStringList& GetPreprocessorWords();
QString ShortenCTypeName(const QString& type);
int GetMetaTypeOfCType(const QString& type);

// The process-wide register names the disassembly form compares with (without regard to case): the core's
// names followed by the alternative names. The registers window replaces them whenever it builds its list.
void SetRegisterNames(const QStringList& names);
QStringList GetRegisterNames();
// Column at which the mnemonic starts: 0 in the disassembly window; in the source editor's disassembly
// lines 20 while instruction encodings are shown, else 10.
void SetMnemonicColumn(int column);
int GetMnemonicColumn();
// Null restores the default (a maximum mnemonic length of 8).
void SetHighlightHost(IHighlightHost* host);

} // namespace TextUtil
