#pragma once
// The disassembly window's line model: display lines over a stretch of target code (one instruction line per
// address, preceded by label and source header lines), blocks of them, and the row look-ups over a block.
// Instruction texts are not stored; the view reads them from Disasm:: when it paints. GUI thread only.
#include "foundation/types.h"

#include <QString>

#include <vector>

struct DISASM_LINE
{
    QString Text;       // label, source text, or " " for an instruction line
    U32 Foreground = 0; // 0 none, 1..39 colour table index, above: ARGB
    U32 Background = 0;
    U32 Addr = 0; // header lines carry the address of the instruction line that follows them
};

struct DISASM_LINE_BLOCK
{
    U32 Start = 0;
    U32 Count = 0; // bytes from Start to the end of the last line's item
    std::vector<DISASM_LINE> Lines;

    bool IsEmpty() const { return Lines.empty(); }
    int Size() const { return int(Lines.size()); }
    // Drops lines from the end while their address is at or above addr.
    void TrimFrom(U32 addr);
    static DISASM_LINE_BLOCK Concat(const DISASM_LINE_BLOCK& a, const DISASM_LINE_BLOCK& b);
    // Concat(*this, b) and Concat(b, *this) in place: the buffer grows by a screen at a time while the
    // user pages, and copying all of it each time made paging slower the longer it went on.
    void Append(DISASM_LINE_BLOCK b);
    void Prepend(DISASM_LINE_BLOCK b);
};

// Number of entries of the instruction address array an arrangement fills.
constexpr int DISASM_MAX_ADDRS = 10000;

// Which header lines to build and the palette they are coloured for.
struct DISASM_HEADER_OPTS
{
    bool Labels = true;
    bool Source = true;
};

// Header lines of an address: labels (symbols starting there, local untyped ones by their code-marker
// label) before the source lines whose code starts there.
void DISASM_BuildHeaderLines(U32 addr, const DISASM_HEADER_OPTS& opts, std::vector<DISASM_LINE>& out);
// Lines of the addresses in [start, end) taken from the address array in order (at most count entries).
DISASM_LINE_BLOCK DISASM_BuildLines(const U32* addrs, int count, U32 start, U32 end, const DISASM_HEADER_OPTS& opts);
// File name, " , ", "Line " and the line number: a source row whose text could not be read.
QString DISASM_GetSrcLineFallbackText(const QString& path, U32 line);

// Row of the address's instruction line; -1 when the block does not hold it.
int DISASM_GetRowOfAddr(const DISASM_LINE_BLOCK& block, U32 addr);
// The last and first rows of the row's address; walk bounds the walk, which then gives the row itself.
int DISASM_GetLastRowOfAddr(const DISASM_LINE_BLOCK& block, int row, int walk);
int DISASM_GetFirstRowOfAddr(const DISASM_LINE_BLOCK& block, int row, int walk);
bool DISASM_IsHeaderRow(const DISASM_LINE_BLOCK& block, int row);

// The instruction text with its comment ("//" or ";") starting in column 45, or one blank after.
QString DISASM_AlignComment(const QString& text);
// The word of an instruction text (as painted, its comment aligned) at a column that a hover tip explains:
// an operand (from the operand column on) or a comment word; empty on the mnemonic and between words.
QString DISASM_GetToolTipWord(const QString& instText, int column, int operandColumn);
// The hexadecimal encoding; a 32-bit one split after its fourth digit by a punctuation space.
QString DISASM_GetInstEncodingText(U32 addr);
