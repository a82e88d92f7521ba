// Symbol indexes by name, declaration line and address, built over the symbol lists on first use; the
// order of a found list; qualified names; enclosing scopes; "this"; the symbols near a source line.
// Nothing is built or cached while the model is not ready: an index built over a half-loaded program, or
// a scope computed while the file is closing, would be served for the rest of the session.
#include "symbols/symindex.h"

#include "foundation/textutil.h"
#include "symbols/symattr.h"
#include "symbols/symfiles.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QMutexLocker>

#include <algorithm>

namespace {

// Highest declaration line per file index, found while building SymsByDeclLine: bounds the walk of the
// symbols near a source line.
QHash<U32, U32> s_maxDeclLine;

bool _IsReady() { return SymModel_IsReady() && SymModel_IsElfUsable(); }

// True when results may be kept; registers this file's reset with the model's release on first use.
bool _CanCache()
{
    static bool registered = false;
    if (!_IsReady())
        return false;
    if (!registered) {
        SymModel_AddCacheReset(&SymIndex_ResetCaches);
        registered = true;
    }
    return true;
}

QString _Text(const char* text) { return text ? QString::fromLatin1(text) : QString(); }

U64 _DeclLineKey(U32 file, U32 line) { return (U64(file) << 32) | line; }

template <typename Index>
QList<ELF_SYM_HANDLE> _FindByName(Index& index, const QList<ELF_SYM_HANDLE>& list, const QString& name)
{
    if (!_CanCache())
        return {};
    if (index.isEmpty() && !list.isEmpty())
        _ELFAPI_BuildNameIndex(list, index);
    return index.values(TextUtil::HashText(name));
}

} // namespace

void SymIndex_ResetCaches()
{
    QMutexLocker lock(&SymModelLock);
    SymsByName.clear();
    SymsByDeclLine.clear();
    SymsByAddr.clear();
    LocalSymsByName.clear();
    LocalSymsByAddr.clear();
    TypesByName.clear();
    ElfSymsByName.clear();
    ScopePrefixes.clear();
    EnclosingFuncs.clear();
    EnclosingTypes.clear();
    s_maxDeclLine.clear();
}

// ---------------------------------------------------------------------------------------------- builders

void _ELFAPI_BuildNameIndex(const QList<ELF_SYM_HANDLE>& list, QMultiHash<U32, ELF_SYM_HANDLE>& index)
{
    QMutexLocker lock(&SymModelLock);
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        ELF_SYM_HANDLE h = list[i];
        if (!h)
            continue;
        const char* raw = ELF_GetSymName(h);
        if (!raw || !*raw)
            continue;
        U32 key = TextUtil::HashCString(raw);
        index.insert(key, h);
        if (ELFAPI_GetSymTag(h) == DW_TAG_compile_unit) {
            // A unit is found by its file name too, but not twice under one key.
            U32 fileKey = TextUtil::HashText(_ELFAPI_GetFileNameOfPath(_Text(raw)));
            if (fileKey != key)
                index.insert(fileKey, h);
        }
    }
}

void _ELFAPI_BuildDeclLineIndex()
{
    QMutexLocker lock(&SymModelLock);
    for (qsizetype i = AllSymList.size() - 1; i >= 0; --i) {
        ELF_SYM_HANDLE h = AllSymList[i];
        Dwarf_Die die = ELF_GetDie(h);
        U32 line = 0;
        U32 file;
        if (die) {
            int found = 0;
            U64 value = ELF_GetAttrUnsigned(die, DW_AT_decl_line, &found);
            if (found) {
                if (I32(U32(value)) < 0)
                    continue;
                line = U32(value);
            }
            file = _ELFAPI_FileIndexOf(ELF_GetDeclFilePath(die, DW_AT_decl_file));
        } else {
            file = _ELFAPI_FileIndexOf("");
        }
        SymsByDeclLine.insert(_DeclLineKey(file, line), h);
        U32& highest = s_maxDeclLine[file];
        if (line > highest)
            highest = line;
    }
}

namespace {
void _Put(QHash<U32, ELF_SYM_HANDLE>& index, U32 addr, ELF_SYM_HANDLE h) { index.insert(addr, h); }
void _Put(QMultiHash<U32, ELF_SYM_HANDLE>& index, U32 addr, ELF_SYM_HANDLE h) { index.replace(addr, h); }

template <typename Index>
void _BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, Index& index)
{
    QMutexLocker lock(&SymModelLock);
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        // Frame-based symbols are placed in the selected call frame: their addresses change from one
        // halt to the next, which is why the local index is emptied on every change of scope.
        I64 addr = ELFAPI_GetSymAddr(list[i], 0);
        if (addr >= 0)
            _Put(index, U32(addr), list[i]);
    }
}
} // namespace

void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, QHash<U32, ELF_SYM_HANDLE>& index)
{
    _BuildAddrIndex(list, index);
}

void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, QMultiHash<U32, ELF_SYM_HANDLE>& index)
{
    _BuildAddrIndex(list, index);
}

void _ELFAPI_BuildAddrIndex(const QList<ELF_SYM_HANDLE>& list, CFlatMultiMap<U32, ELF_SYM_HANDLE>& index)
{
    // One entry per address, as the multi-hash's replace leaves it.
    QHash<U32, ELF_SYM_HANDLE> one;
    _BuildAddrIndex(list, one);
    index.clear();
    index.reserve(one.size());
    for (auto it = one.constBegin(); it != one.constEnd(); ++it)
        index.insert(it.key(), it.value());
}

// ---------------------------------------------------------------------------------------------- finders

QList<ELF_SYM_HANDLE> _ELFAPI_FindGlobalSymsByName(const QString& name)
{
    QMutexLocker lock(&SymModelLock);
    return _FindByName(SymsByName, AllSymList, name);
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindSymsByDeclLine(const CSrcLoc& loc)
{
    QMutexLocker lock(&SymModelLock);
    if (!_CanCache())
        return {};
    if (SymsByDeclLine.isEmpty() && !AllSymList.isEmpty())
        _ELFAPI_BuildDeclLineIndex();
    return SymsByDeclLine.values(_DeclLineKey(loc.FileIndex, loc.Line));
}

QList<ELF_SYM_HANDLE> _ELFAPI_GetSymsByDeclLine(const CSrcLoc& loc) { return _ELFAPI_FindSymsByDeclLine(loc); }

QList<ELF_SYM_HANDLE> _ELFAPI_FindLocalSymsByName(const QString& name)
{
    QMutexLocker lock(&SymModelLock);
    if (!_CanCache())
        return {};
    // The object pointer of the scope's method; an inline expansion's own "this" (whose location holds its
    // value there) comes before the one its abstract method declares.
    const QList<ELF_SYM_HANDLE> found = _FindByName(LocalSymsByName, LocalSymList, name);
    if (name == QLatin1String("this") && LocalScopeFunc && found.isEmpty()) {
        if (ELF_SYM_HANDLE self = ELF_NavigateDie(ELF_GetObjectPointerDie, LocalScopeFunc))
            return {self};
    }
    return found;
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindTypesByName(const QString& name)
{
    QMutexLocker lock(&SymModelLock);
    return _FindByName(TypesByName, TypeList, name);
}

ELF_SYM_HANDLE _ELFAPI_FindLocalSymByAddr(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (!_CanCache())
        return 0;
    if (LocalSymsByAddr.isEmpty() && !LocalSymList.isEmpty())
        _ELFAPI_BuildAddrIndex(LocalSymList, LocalSymsByAddr);
    return LocalSymsByAddr.value(addr, 0);
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindGlobalSymsByAddr(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (!_CanCache())
        return {};
    if (SymsByAddr.isEmpty() && !AllSymList.isEmpty())
        _ELFAPI_BuildAddrIndex(AllSymList, SymsByAddr);
    auto it = SymsByAddr.constFind(addr);
    if (it == SymsByAddr.constEnd())
        return {};
    return {it.value()};
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindElfSymsByName(const QString& name)
{
    QMutexLocker lock(&SymModelLock);
    return _FindByName(ElfSymsByName, ElfSymList, name);
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindElfSymsByAddr(U32 addr)
{
    QMutexLocker lock(&SymModelLock);
    if (!_CanCache())
        return {};
    if (ElfSymsByAddr.isEmpty() && !ElfSymList.isEmpty())
        _ELFAPI_BuildAddrIndex(ElfSymList, ElfSymsByAddr);
    return ElfSymsByAddr.values(addr);
}

// ---------------------------------------------------------------------------------------------- order

void ELFAPI_OrderSymList(QList<ELF_SYM_HANDLE>& list)
{
    CSymQueryLock lock;
    if (list.size() <= 1)
        return;
    QList<ELF_SYM_HANDLE> debugSyms, elfSyms;
    for (ELF_SYM_HANDLE h : list) {
        if (ELFAPI_IsElfSymHandle(h))
            elfSyms.append(h);
        else if (ELFAPI_GetSymTag(h) == DW_TAG_inlined_subroutine)
            debugSyms.prepend(h);
        else
            debugSyms.append(h);
    }
    list = debugSyms + elfSyms;
}

// ---------------------------------------------------------------------------------------------- names

QString _ELFAPI_BuildScopePrefix(ELF_SYM_HANDLE handle)
{
    QMutexLocker lock(&SymModelLock);
    if (!handle)
        return {};
    if (ELFAPI_IsElfSymHandle(handle))
        return ELFAPI_GetSymSrcLocText(handle);
    int ownTag = ELFAPI_GetSymTag(handle);
    bool outerNamed = ownTag == DW_TAG_class_type || ownTag == DW_TAG_compile_unit || ownTag == DW_TAG_namespace;
    QString text;
    for (ELF_SYM_HANDLE scope : ELFAPI_GetScopes(handle)) {
        QString name = ELFAPI_GetSymName(scope, 0);
        int tag = ELFAPI_GetSymTag(scope);
        if (tag == DW_TAG_compile_unit) {
            if (outerNamed)
                continue;
            name = _ELFAPI_GetFileNameOfPath(name);
            outerNamed = true;
        } else if (tag == DW_TAG_class_type || tag == DW_TAG_namespace) {
            outerNamed = true;
        }
        text = text.isEmpty() ? name : name + QStringLiteral("::") + text;
    }
    return text;
}

QString _ELFAPI_GetScopePrefix(ELF_SYM_HANDLE handle)
{
    QMutexLocker lock(&SymModelLock);
    if (!handle)
        return {};
    auto it = ScopePrefixes.constFind(handle);
    if (it != ScopePrefixes.constEnd())
        return it.value();
    if (!SymModel_IsElfUsable())
        return {};
    QString prefix = _ELFAPI_BuildScopePrefix(handle);
    if (_CanCache())
        ScopePrefixes.insert(handle, prefix);
    return prefix;
}

bool _ELFAPI_DecorateSymName(QString& name, ELF_SYM_HANDLE handle, int mode)
{
    QMutexLocker lock(&SymModelLock);
    if (name.isEmpty())
        return false;
    if (mode == 2) {
        if (ELFAPI_FindSymsByName(name, true, true, false, false, true).size() < 2)
            return false;
    } else if (mode != 1) {
        return false;
    }
    QString prefix = _ELFAPI_GetScopePrefix(handle);
    if (prefix.isEmpty())
        return false;
    name = prefix + QStringLiteral("::") + name;
    return true;
}

QString _ELFAPI_MakeSymName(ELF_SYM_HANDLE handle)
{
    QMutexLocker lock(&SymModelLock);
    if (!handle || !SymModel_IsElfUsable())
        return {};
    const char* raw = ELF_GetSymName(handle);
    QString name = _Text(raw);
    if (raw && ELFAPI_GetSymTag(handle) == DW_TAG_compile_unit && ELF_IsPseudoFileName(raw)) {
        I64 file = ELFAPI_GetSrcFileIndexOfAddr(ELFAPI_GetAddrRange(handle).Addr);
        if (file >= 0) {
            QString path = ELFAPI_GetSrcFilePath(U32(file));
            if (!path.isEmpty())
                name = path;
        }
    }
    return name;
}

// ---------------------------------------------------------------------------------------------- scopes

ELF_SYM_HANDLE ELFAPI_GetEnclosingScope(ELF_SYM_HANDLE handle, int numTags, const int* tags,
                                        QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE>* cache)
{
    CSymQueryLock lock;
    // The cache is the model's: not read unless held.
    if (!handle || !lock.Held())
        return 0;
    if (cache) {
        auto it = cache->constFind(handle);
        if (it != cache->constEnd())
            return it.value();
    }
    if (!SymModel_IsElfUsable())
        return 0;
    QList<ELF_SYM_HANDLE> chain = ELFAPI_GetScopeChain(handle);
    QList<ELF_SYM_HANDLE> found = chain.isEmpty() ? chain : ELFAPI_FilterSymsByTag(chain, numTags, tags);
    ELF_SYM_HANDLE scope = found.value(0, 0);
    if (cache && _CanCache())
        cache->insert(handle, scope);
    return scope;
}

ELF_SYM_HANDLE ELFAPI_GetThisSym(ELF_SYM_HANDLE func)
{
    CSymQueryLock lock;
    if (!_IsReady())
        return 0;
    ELF_SYM_HANDLE f = func ? func : LocalScopeFunc;
    if (f)
        if (ELF_SYM_HANDLE self = ELF_NavigateDie(ELF_GetObjectPointerDie, f))
            return self;
    return _ELFAPI_FindLocalSymsByName(QStringLiteral("this")).value(0, 0);
}

QList<ELF_SYM_HANDLE> _ELFAPI_FindSymsNearSrcLoc(const CSrcLoc& loc)
{
    QMutexLocker lock(&SymModelLock);
    if (!_IsReady() || !loc.IsValid())
        return {};
    CSrcLoc prev = ELFAPI_GetPrevCodeSrcLoc(loc);
    U32 low = prev.IsValid() && prev.Line < loc.Line ? prev.Line : 0;
    // Lines above the file's last declaration have no symbols, and none between low and loc has code
    // (low is the nearest line with code), so the walk can start at the last declaration: a far-off
    // line number typed by the user costs nothing.
    _ELFAPI_FindSymsByDeclLine(CSrcLoc(loc.FileIndex, 0)); // builds the index and the per-file bounds
    U32 start = std::min(loc.Line - 1, std::max(s_maxDeclLine.value(loc.FileIndex, 0), low));
    QList<ELF_SYM_HANDLE> result;
    for (U64 line = U64(start) + 1; line-- > low;) {
        CSrcLoc here(loc.FileIndex, U32(line));
        result = _ELFAPI_GetSymsByDeclLine(here);
        if (!result.isEmpty())
            break;
        if (AddrsBySrcLoc.contains(CSrcLineKey{loc.FileIndex, U32(line)})) {
            I64 addr = ELFAPI_GetAddrBySrcLoc(here);
            ELF_SYM_HANDLE f = addr >= 0 ? ELFAPI_GetFuncByAddr(U32(addr), false) : 0;
            if (f && !ELFAPI_IsElfSymHandle(f)) {
                result = {f};
                break;
            }
        }
    }
    if (!result.isEmpty())
        result += ELFAPI_GetScopes(result.first());
    return result;
}
