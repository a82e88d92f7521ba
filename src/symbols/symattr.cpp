// Attribute queries on one symbol handle. The cheap ones keep per-handle caches, filled only while the
// model is ready: an answer computed before or during a load (neutral, or from a file that is being
// replaced) must never be served once the file is loaded.
#include "symbols/symattr.h"

#include "symbols/symfiles.h"
#include "symbols/symindex.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include <QHash>
#include <QMutexLocker>

namespace {

constexpr int kNoTag = 0xFFFF;

QHash<ELF_SYM_HANDLE, int> s_tags;
QHash<ELF_SYM_HANDLE, int> s_sizes;
QHash<ELF_SYM_HANDLE, QString> s_names;
QHash<ELF_SYM_HANDLE, int> s_access;

// The ELF layer can answer for the program file (also inside ELFAPI_Init's own steps).
bool _CanAnswer() { return SymModel_IsElfUsable(); }

// Answers may be kept: the file is completely loaded and neither opening nor closing.
bool _CanCache()
{
    static bool registered = false;
    if (!SymModel_IsReady() || !SymModel_IsElfUsable())
        return false;
    if (!registered) {
        SymModel_AddCacheReset(&SymAttr_ResetCaches);
        registered = true;
    }
    return true;
}

// Computes a value through fn, keeping it in cache when the model is ready.
template <typename T, typename Fn>
T _Cached(QHash<ELF_SYM_HANDLE, T>& cache, ELF_SYM_HANDLE handle, T neutral, Fn fn)
{
    auto it = cache.constFind(handle);
    if (it != cache.constEnd())
        return it.value();
    if (!_CanAnswer())
        return neutral;
    T value = fn();
    if (_CanCache())
        cache.insert(handle, value);
    return value;
}

Dwarf_Die _Die(ELF_SYM_HANDLE handle) { return _CanAnswer() ? ELF_GetDie(handle) : nullptr; }

QString _Text(const char* text) { return text ? QString::fromLatin1(text) : QString(); }

} // namespace

void SymAttr_ResetCaches()
{
    QMutexLocker lock(&SymModelLock);
    s_tags.clear();
    s_sizes.clear();
    s_names.clear();
    s_access.clear();
}

// ---------------------------------------------------------------------------------------------- kinds

int ELFAPI_GetSymTag(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !lock.Held())
        return kNoTag;
    return _Cached(s_tags, handle, kNoTag, [&] { return ELF_GetSymTag(handle); });
}

bool ELFAPI_IsElfSymHandle(ELF_SYM_HANDLE handle)
{
    // A form check of the value alone: the marker bits, then the kind bits.
    return handle && handle + 0x1F01F10000000000ull < 0x10000000000ull && ((handle >> 32) & 7) == 2;
}

bool ELFAPI_IsFunc(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle)
        return false;
    int tag = ELFAPI_GetSymTag(handle);
    if (ELFAPI_IsElfSymHandle(handle))
        return tag == 2 || tag == 13;
    return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine;
}

bool ELFAPI_IsDataSym(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle)
        return false;
    switch (ELFAPI_GetSymTag(handle)) {
    case 0x05: // formal parameter
    case 0x0D: // member
    case 0x1A: // common block
    case 0x1F: // pointer to member
    case 0x22: // with statement
    case 0x34: // variable
        return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------------------------- names

QString ELFAPI_GetSymName(ELF_SYM_HANDLE handle, int decoration)
{
    CSymQueryLock lock;
    if (!handle || !lock.Held())
        return {};
    QString name = _Cached(s_names, handle, QString(), [&] { return _ELFAPI_MakeSymName(handle); });
    if (decoration == 1 || decoration == 2)
        _ELFAPI_DecorateSymName(name, handle, decoration);
    return name;
}

QString ELFAPI_GetSymNameEx(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    return handle && lock.Held() ? _ELFAPI_GetScopePrefix(handle) : QString();
}

QStringList ELFAPI_GetSymNames(const QList<ELF_SYM_HANDLE>& handles)
{
    CSymQueryLock lock;
    QStringList names;
    names.reserve(handles.size());
    for (ELF_SYM_HANDLE h : handles) {
        if (!h)
            continue;
        QString name = ELFAPI_GetSymName(h, 2);
        if (name.isEmpty() && _CanAnswer())
            name = _Text(ELF_GetSymName(h));
        names.append(name);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------- size and type

int ELFAPI_GetSymSize(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !lock.Held())
        return 0;
    return _Cached(s_sizes, handle, 0, [&] { return int(ELF_GetSymSize(handle)); });
}

QString ELFAPI_GetTypeText(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    Dwarf_Die die = _Die(handle);
    return die ? _Text(ELF_GetDeclText(die)) : QString();
}

bool ELFAPI_IsSignedType(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    Dwarf_Die die = _Die(handle);
    return die && ELF_IsSignedType(die);
}

ELF_ARRAY_INFO ELFAPI_GetArrayInfo(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    Dwarf_Die die = _Die(handle);
    return die ? ELF_GetArrayInfo(die) : ELF_ARRAY_INFO{};
}

QString ELFAPI_GetBaseClassNames(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!_Die(handle))
        return {};
    int n = ELF_GetNumBaseClasses(handle);
    QStringList names;
    for (int i = 0; i < n; ++i) {
        Dwarf_Die base = ELF_GetDie(ELF_NavigateDieByIndex(ELF_GetBaseClassAt, handle, i));
        QString text = base ? _Text(ELF_GetDeclText(base)) : QString();
        if (!text.isEmpty())
            names.append(text);
    }
    return names.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------------------------------------- accessibility

int ELFAPI_GetSymAccess(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    if (!handle || !lock.Held())
        return 0;
    return _Cached(s_access, handle, 0, [&] {
        Dwarf_Die die = ELF_GetDie(handle);
        return die ? ELF_GetAccessibility(die) : 0;
    });
}

QString ELFAPI_GetAccessText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("public");
    case 2: return QStringLiteral("protected");
    case 3: return QStringLiteral("private");
    default: return {};
    }
}

// ---------------------------------------------------------------------------------------------- scopes

QList<ELF_SYM_HANDLE> ELFAPI_GetScopeChain(ELF_SYM_HANDLE handle)
{
    CSymQueryLock lock;
    Dwarf_Die die = _Die(handle);
    if (!die)
        return {};
    ELF_SYM_HANDLE chain[64] = {};
    int n = ELF_GetScopeChain(die, chain);
    if (n > 64)
        n = 64;
    QList<ELF_SYM_HANDLE> result;
    result.reserve(n);
    for (int i = 0; i < n; ++i)
        result.append(chain[i]);
    return result;
}

QList<ELF_SYM_HANDLE> ELFAPI_GetScopes(ELF_SYM_HANDLE handle)
{
    static const int tags[] = {DW_TAG_subprogram, DW_TAG_class_type, DW_TAG_structure_type, DW_TAG_namespace,
                               DW_TAG_compile_unit};
    CSymQueryLock lock;
    QList<ELF_SYM_HANDLE> chain = ELFAPI_GetScopeChain(handle);
    return chain.isEmpty() ? chain : ELFAPI_FilterSymsByTag(chain, 5, tags);
}

ELF_SYM_HANDLE ELFAPI_GetEnclosingFunc(ELF_SYM_HANDLE handle)
{
    static const int tags[] = {DW_TAG_subprogram, DW_TAG_inlined_subroutine};
    // The look-up holds the model's lock (and answers a handle seen before from the cache): one lock per call,
    // as IsFrameBased asks wherever a location is worked out.
    return handle ? ELFAPI_GetEnclosingScope(handle, 2, tags, &EnclosingFuncs) : 0;
}

bool ELFAPI_IsFrameBased(ELF_SYM_HANDLE handle) { return handle && ELFAPI_GetEnclosingFunc(handle) != 0; }

// ---------------------------------------------------------------------------------------------- macros

QString ELFAPI_GetMacroValue(const QString& name)
{
    CSymQueryLock lock;
    // Building the table before the file is loaded would leave it empty for good.
    if (!SymModel_IsReady() || !_CanAnswer())
        return {};
    if (MacroTable.isEmpty())
        _ELFAPI_BuildMacroTable();
    return MacroTable.value(name);
}
