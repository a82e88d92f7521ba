/*
 * Builds the record of one source file from its path and turns it into display and state text. The
 * constructor gathers the file's names, existence, index, address range and code size from
 * FileUtil and the ELFAPI calls, while the two costlier counts wait for their first getter call.
 * Kind, tool tip and counts all branch on HasCode(), so they depend on the address range being
 * filled. GetStateText and ParseStateText write and read the same key=value list through one key
 * table. The window side is reached only through the registered host, and each use checks it for
 * null.
 */
#include "symbols/srcfilerecord.h"

#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/symsrcfiles.h"

namespace {

ISrcFileHost* g_host = nullptr;

// Indexed by the STATE_ enum of CSrcFile: the order must match it, and STATE_UNKNOWN must equal
// the number of entries, as it bounds the loops and checks below.
const char* const STATE_KEYS[] = {"OpenDocument", "FilePath", "Line"};
const char* const HEADER_FILTER = "*.h *.hpp";

} // namespace

void SRCFILE_SetHost(ISrcFileHost* host) { g_host = host; }
ISrcFileHost* SRCFILE_GetHost() { return g_host; }

CSrcFile::CSrcFile(const QString& path)
    : CSrcFile(path, path.isEmpty() || !g_host ? path : g_host->FindFile(path))
{}

CSrcFile::CSrcFile(const QString& path, const QString& found)
{
    if (path.isEmpty())
        return;
    bExists = FileUtil::IsExistingFile(path);
    sPath = path;
    sCleanPath = FileUtil::CleanPath(path);
    FileIndex = ELFAPI_GetSrcFileIndex(path);
    sFileName = FileUtil::GetFileName(path);
    sFoundName = FileUtil::GetFileName(found);
    // The extension of the file name, so that a dot in a directory name is not taken for one.
    sExtension = FileUtil::GetExtension(sFileName).toLower();
    sTypeName = FileUtil::GetFileTypeName(sExtension).toLower();
    const CAddrRange range = ELFAPI_GetSrcFileAddrRange(U32(FileIndex));
    AddrStart = range.Addr;
    AddrEnd = U32(range.GetEnd()); // an end of exactly 2^32 is kept as 0
    // The member starts out true for records of no file; clearing it here makes the first
    // GetCodeLineCount call do the counting.
    m_CodeLineCountKnown = false;
    CodeSize = ELFAPI_GetSrcFileCodeSize(U32(FileIndex));
    Line = 0;
    // Needs the address range set above. Without code, "a.c" becomes external, while "a.h" does
    // not and reads as included.
    bExternal = !HasCode() && !FileUtil::MatchesFilter(path, QString::fromLatin1(HEADER_FILTER));
}

U32 CSrcFile::GetCodeLineCount() const
{
    if (!m_CodeLineCountKnown) {
        m_CodeLineCount = ELFAPI_GetSrcFileLineCount(U32(FileIndex));
        m_CodeLineCountKnown = true;
    }
    return m_CodeLineCount;
}

U32 CSrcFile::GetInstCount() const
{
    // Zero doubles as "not counted yet", so a zero result is asked for again on the next call.
    if (InstCount == 0 && HasCode())
        InstCount = ELFAPI_GetSrcFileInstCount(U32(FileIndex));
    return InstCount;
}

QString CSrcFile::GetKindText() const
{
    if (HasCode())
        return QStringLiteral("compiled");
    return bExternal ? QStringLiteral("external") : QStringLiteral("included");
}

int CSrcFile::GetLineCount() const
{
    if (!g_host)
        return 0;
    // The host's -1 for a file without a tab becomes 0, which the tool tip takes as no line count
    // to show.
    const int n = g_host->GetOpenDocumentLineCount(sPath);
    return n > 0 ? n : 0;
}

QString CSrcFile::GetToolTip() const
{
    QString status;
    // Existence is tested first: a file with code that is not on disk reads "missing", yet still
    // gets its size and instruction rows.
    if (bExists)
        status = HasCode() ? QStringLiteral("compiled") : QStringLiteral("included");
    else
        status = QStringLiteral("missing");

    QStringList labels{QStringLiteral("Type"), QStringLiteral("Status")};
    QStringList values{sTypeName, status};
    const int lines = GetLineCount();
    if (lines > 0) {
        labels << QStringLiteral("Lines");
        values << TextUtil::FormatInt(lines);
    }
    if (HasCode()) {
        labels << QStringLiteral("Size");
        values << TextUtil::FormatHex(CodeSize, 0, true, true) + u' ' +
                      TextUtil::Parenthesize(TextUtil::FormatUInt(CodeSize));
        labels << QStringLiteral("Instructions");
        values << TextUtil::FormatUInt(GetInstCount(), true);
    }
    if (!g_host)
        return sFileName; // the tip's text is its title
    return g_host->SetToolTip(sFileName, labels, values);
}

QStringList CSrcFile::GetStateKeys()
{
    QStringList keys;
    for (const char* key : STATE_KEYS)
        keys << QString::fromLatin1(key);
    return keys;
}

QString CSrcFile::GetStateKeyName(int id)
{
    if (id < 0 || id >= STATE_UNKNOWN)
        return QString();
    return QString::fromLatin1(STATE_KEYS[id]);
}

int CSrcFile::GetStateKeyId(const QString& name)
{
    for (int id = 0; id < STATE_UNKNOWN; ++id)
        if (name == QLatin1String(STATE_KEYS[id]))
            return id;
    return STATE_UNKNOWN;
}

QString CSrcFile::GetStateValueText(const QString& key) const
{
    switch (GetStateKeyId(key)) {
    case STATE_OPEN_DOCUMENT: return TextUtil::Quote(sFileName);
    case STATE_FILE_PATH: return TextUtil::Quote(sPath);
    case STATE_LINE: return TextUtil::FormatInt(Line);
    default: return QString();
    }
}

// OpenDocument is refused, as the name derives from the path. A new path refreshes only sPath and
// bExists; the index, names and code range stay as built.
bool CSrcFile::SetStateValue(const QString& key, const QString& value)
{
    switch (GetStateKeyId(key)) {
    case STATE_FILE_PATH:
        sPath = TextUtil::Unquote(value);
        bExists = FileUtil::IsExistingFile(sPath);
        return true;
    case STATE_LINE: {
        bool ok = false;
        const int line = value.toInt(&ok, 10);
        Line = ok ? line : 0;
        return true;
    }
    default: return false;
    }
}

QString CSrcFile::GetStateText() const
{
    QStringList items;
    for (const QString& key : GetStateKeys()) {
        const QString value = GetStateValueText(key);
        if (!value.isEmpty())
            items << key + u'=' + value;
    }
    return items.join(QStringLiteral(", "));
}

int CSrcFile::ParseStateText(const QString& text)
{
    // Text that does not begin with the first key is rejected whole, leaving the record untouched.
    if (!text.startsWith(QLatin1String(STATE_KEYS[STATE_OPEN_DOCUMENT])))
        return 0;
    int taken = 0;
    // Splitting outside quotes keeps a path containing ',' or '=' in one piece. The output of
    // GetStateText yields 2 here: FilePath and Line are taken, OpenDocument is not.
    for (const QString& item : TextUtil::SplitOutsideQuotes(text, u',')) {
        const QStringList parts = TextUtil::SplitOutsideQuotes(item, u'=');
        const QString key = parts.value(0).trimmed();
        const QString value = parts.value(1).trimmed();
        if (SetStateValue(key, value))
            ++taken;
    }
    return taken;
}
