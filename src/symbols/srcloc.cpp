/*
 * Turns text into a source location, and a location back into text, a path or a position in an
 * open document. Parse tries the descriptor form first and goes on to an address or a symbol only
 * if that gave neither a valid location nor an error. Paths come from the symbol model and
 * document text from the source window. GetLineText and GetTextOffset do not open a file, so a
 * caller that needs them for a closed file has to call GetDocument(true) first.
 */
#include "symbols/srcloc.h"

#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "symbols/symhostif.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QStringList>

#include <algorithm>

namespace {

// An unsigned 32-bit number with C rules for the base (0x hexadecimal, leading 0 octal); blanks around it
// are allowed.
bool ToU32Auto(const QString& text, U32* out)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok, 0);
    if (ok)
        *out = v;
    return ok;
}

} // namespace

void CSrcLoc::_ParseDescriptor(const QString& text)
{
    QString t = text;
    // Scope operators are masked before the split so that they do not act as separators: a::b
    // stays one part, while a::b:12 gives a::b and 12.
    t.replace(QStringLiteral("::"), QStringLiteral("#"));
    QStringList parts = t.trimmed().split(QLatin1Char(':'), Qt::KeepEmptyParts);
    for (QString& p : parts)
        p.replace(QStringLiteral("#"), QStringLiteral("::"));

    FileIndex = Line = Column = 0;
    // Without a single colon Error stays 0, which lets Parse go on with an address or a symbol;
    // errors 2 and 3 below end the parse.
    if (parts.size() < 2)
        return;

    U32 line = 0;
    if (!ToU32Auto(parts[1], &line)) {
        Error = 3;
        return;
    }
    U32 column = 0;
    // A bad column costs only the column; file and line still count.
    if (parts.size() >= 3 && !ToU32Auto(parts[2], &column)) {
        LOG_WarnMsg(QStringLiteral("invalid column number in source location descriptor: ") + text);
        column = 0;
    }
    U32 file = 0;
    if (!ToU32Auto(parts[0], &file)) {
        // File indices are 32-bit hashes; only -1 (0xFFFFFFFF) means "no file".
        const int index = ELFAPI_GetSrcFileIndex(parts[0]);
        if (index == -1) {
            Error = 2;
            return;
        }
        file = (U32)index;
    }
    FileIndex = file;
    Line = line;
    Column = column;
}

CSrcLoc CSrcLoc::Parse(const QString& text, bool allowSymbol)
{
    CSrcLoc loc;
    loc._ParseDescriptor(text);
    if (loc.IsValid())
        return loc;
    if (loc.Error != 0)
        return CSrcLoc(0, 0, 0, loc.Error);

    // A hexadecimal address: its first line, else the line of the outermost function around it.
    CSrcLoc addrLoc;
    bool isHex = false;
    const U32 addr = text.trimmed().toUInt(&isHex, 16);
    if (isHex) {
        addrLoc = ELFAPI_GetFirstSrcLocByAddr(addr);
        if (!addrLoc.IsValid())
            addrLoc = ELFAPI_GetSymFileLine(ELFAPI_GetFuncByAddr(addr, true));
    }

    CSrcLoc symLoc;
    if (allowSymbol) {
        const ELF_SYM_HANDLE h = SYMHOST_EvaluateExpression(text);
        if (h != 0)
            symLoc = ELFAPI_GetSymFileLine(h);
    }

    // Text can be both: "add" may name a symbol and is also the address 0xADD. If neither gives a
    // location, Error is 5 whenever symbols were allowed, else 4 for hexadecimal text and 1 for
    // other text.
    CSrcLoc result;
    if (symLoc.IsValid())
        result = symLoc;
    else if (addrLoc.IsValid())
        result = addrLoc;
    else
        return CSrcLoc(0, 0, 0, allowSymbol ? 5 : isHex ? 4 : 1);
    result.Error = 0;
    return result;
}

QString CSrcLoc::GetFilePath() const { return ELFAPI_GetSrcFilePath(FileIndex); }

// Plain decimals have no leading 0 that Parse would take for octal, and it trims the blanks after
// the colons.
QString CSrcLoc::GetDescriptor() const { return QStringLiteral("%1: %2: %3").arg(FileIndex).arg(Line).arg(Column); }

QString CSrcLoc::ToString() const
{
    if (!IsValid())
        return QString();
    const QString path = GetFilePath();
    if (path.isEmpty())
        return QString();
    QString s = FileUtil::GetFileName(path) + QLatin1Char(':') + QString::number(Line);
    if (Column != 0)
        s += QLatin1Char(':') + QString::number(Column);
    return s;
}

QString CSrcLoc::GetErrorText() const
{
    if (Error < 1 || Error > 5)
        return QString();
    char buffer[256];
    // Errors 1 to 5 select messages 119 to 123.
    return QString::fromLatin1(DIAG_GetMessage(118 + (int)Error, buffer, sizeof buffer));
}

HOST_SRC_DOCUMENT CSrcLoc::GetDocument(bool openIfMissing) const
{
    ISymSourceWindow* window = SYMHOST_GetSourceWindow();
    const QString path = GetFilePath();
    if (!window || path.isEmpty())
        return HOST_SRC_DOCUMENT();
    // Opening comes before GetFile, so that the lookup can find the new document.
    if (openIfMissing && ELFAPI_IsSrcFileFound(FileIndex) && window->GetTabNumber(path) == -1)
        window->Open(path, 2, -1);
    return window->GetFile(path);
}

QString CSrcLoc::GetLineText() const
{
    if (Line == 0 || Line == 0xFFFFFFFFu)
        return QString();
    const HOST_SRC_DOCUMENT doc = GetDocument(false);
    if (!doc.IsOpen)
        return QString();
    qsizetype start = 0;
    for (U32 i = 1; i < Line; ++i) {
        const qsizetype lf = doc.Text.indexOf(QLatin1Char('\n'), start);
        if (lf < 0)
            return QString();
        start = lf + 1;
    }
    // The last line may end without a newline.
    qsizetype end = doc.Text.indexOf(QLatin1Char('\n'), start);
    if (end < 0)
        end = doc.Text.size();
    return doc.Text.mid(start, end - start);
}

int CSrcLoc::GetTextOffset() const
{
    const HOST_SRC_DOCUMENT doc = GetDocument(false);
    if (!doc.IsOpen)
        return -1;
    qsizetype a = 0;
    for (U32 i = 1; i < Line; ++i) {
        const qsizetype lf = doc.Text.indexOf(QLatin1Char('\n'), a);
        if (lf < 0)
            return -1;
        a = lf + 1;
    }
    // A location without column stands for the start of its line.
    const qsizetype column = Column == 0 ? 1 : Column;
    const qsizetype offset = std::max<qsizetype>(0, a + column - 1);
    return (int)std::min<qsizetype>(offset, doc.Text.size() - 1);
}
