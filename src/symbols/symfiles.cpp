#include "symbols/symfiles.h"

#include "foundation/fileutil.h"
#include "foundation/textutil.h"
#include "symbols/elf_internal.h"
#include "symbols/symstate.h"

#include <QFile>
#include <QSet>

#include <cstring>

namespace {

// Paths of the debug information are file names of the machine that built the program: they are read
// and written back in the file system's encoding, so that a source in a folder named in any script opens.
QString _FromRaw(const char* text) { return text ? QFile::decodeName(text) : QString(); }

U32 _IndexOfCleanKey(const QString& path) { return TextUtil::HashText(FileUtil::CleanPath(path).toLower()); }

} // namespace

U32 _ELFAPI_FileIndexOf(const char* path)
{
    QMutexLocker lock(&SymModelLock);
    const U32 raw = TextUtil::HashCString(path); // 0 for a null text
    auto it = FileIndexByText.constFind(raw);
    if (it != FileIndexByText.constEnd())
        return it.value();
    const U32 index = _IndexOfCleanKey(_FromRaw(path));
    FileIndexByText.insert(raw, index);
    return index;
}

U32 _ELFAPI_FileIndexOfString(const QString& path)
{
    // An empty string takes the empty text, which hashes like the empty key text.
    return _ELFAPI_FileIndexOf(path.isEmpty() ? "" : QFile::encodeName(path).constData());
}

bool _ELFAPI_IsFileIndexKnown(U32 fileIndex)
{
    QMutexLocker lock(&SymModelLock);
    return FilePathByIndex.contains(fileIndex);
}

QString _ELFAPI_GetFileNameOfPath(const QString& path)
{
    QMutexLocker lock(&SymModelLock);
    const U32 key = TextUtil::HashText(path.toLower());
    auto it = FileNameByKey.constFind(key);
    if (it != FileNameByKey.constEnd())
        return it.value();
    const QString name = FileUtil::GetFileName(path);
    FileNameByKey.insert(key, name);
    return name;
}

void _ELFAPI_AddSrcFile(const char* path)
{
    QMutexLocker lock(&SymModelLock);
    const U32 index = _ELFAPI_FileIndexOf(path);
    if (FilePathByIndex.contains(index))
        return;
    const QString cleaned = FileUtil::CleanPath(_FromRaw(path));
    FilePathByIndex.insert(index, cleaned);
    FileNameByKey.insert(index, _ELFAPI_GetFileNameOfPath(cleaned));
}

U32 _ELFAPI_FindFileIndexByName(const QString& name)
{
    QMutexLocker lock(&SymModelLock);
    for (auto it = FileNameByKey.constBegin(); it != FileNameByKey.constEnd(); ++it)
        if (it.value().compare(name, Qt::CaseInsensitive) == 0 && FilePathByIndex.contains(it.key()))
            return it.key();
    return 0xFFFFFFFFu;
}

QString _ELFAPI_JoinCompDir(const QString& name, const QString& compDir)
{
    if (FileUtil::IsRelativePath(name) && !compDir.isEmpty())
        return compDir + QLatin1Char('/') + name;
    return name;
}

void _ELFAPI_BuildMacroTable()
{
    QMutexLocker lock(&SymModelLock);
    if (!MacroTable.isEmpty() || !SymModel_IsElfUsable())
        return;
    const ARRAY_PTR& macros = ProgramElf->Macros;
    // Built when an expression first names something the program does not define: sized once, and the name
    // and the value decoded apart (a blank is never part of a longer character). The compiler writes UTF-8,
    // which the system's decoder also assumes here, only at a much higher cost per text.
    MacroTable.reserve(qsizetype(macros.count));
    for (I64 i = 0; i < macros.count; ++i) {
        const ELF_MACRO* m = static_cast<const ELF_MACRO*>(macros.items[i]);
        if (!m || !m->Text)
            continue;
        const char* blank = std::strchr(m->Text, ' ');
        if (!blank)
            MacroTable.insert(QString::fromUtf8(m->Text), QString());
        else
            MacroTable.insert(QString::fromUtf8(m->Text, blank - m->Text), QString::fromUtf8(blank + 1));
    }
}

void _ELFAPI_InitLineTableFiles()
{
    QMutexLocker lock(&SymModelLock);
    const ELF_CTX* ctx = SymModel_IsElfUsable() ? ProgramElf : nullptr;
    const I64 rows = ctx ? ctx->SrcLines.count : 0;
    // Rows of one unit with the same file number name the same path, which the ELF layer composed once
    // (the row's path index): register each path once.
    std::vector<bool> pathSeen(ctx ? size_t(ctx->SrcLinePaths.count) : 0, false);
    QSet<U64> seen; // rows with a file number but no composed path
    for (I64 i = 0; i < rows; ++i) {
        const ELF_SRC_LINE& row = ctx->SrcLines.items[i];
        if (row.Flags & ELF_SRC_LINE_HAS_FILE_NUMBER) {
            if (row.PathIndex < pathSeen.size()) {
                if (pathSeen[row.PathIndex])
                    continue;
                pathSeen[row.PathIndex] = true;
            } else {
                const U64 key = (U64(ELF_GetSrcLineUnitOffset(int(i))) << 32) | U64(ELF_GetSrcLineFileNumber(int(i)));
                if (seen.contains(key))
                    continue;
                seen.insert(key);
            }
        }
        const char* path = ELF_GetSrcLineFile(int(i));
        _ELFAPI_AddSrcFile(path ? path : "");
    }
}

void _ELFAPI_InitCompUnitFiles()
{
    QMutexLocker lock(&SymModelLock);
    const I64 units = SymModel_IsElfUsable() ? ProgramElf->CompUnits.count : 0;
    for (I64 n = 0; n < units; ++n) {
        Dwarf_Die die = ELF_GetCompUnitDie(int(n));
        if (!die)
            continue;
        const QString name = _FromRaw(ELF_GetSymName(ELF_MakeDieHandle(ProgramElf, die)));
        const QString joined = _ELFAPI_JoinCompDir(name, _FromRaw(ELF_GetCompDir(int(n))));
        _ELFAPI_AddSrcFile(QFile::encodeName(joined).constData());
        ELF_VisitCompUnitFiles(
            int(n), [](const char* file, void*) { _ELFAPI_AddSrcFile(file); }, nullptr);
    }
}
