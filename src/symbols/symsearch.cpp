// Symbol lists, searches and the local scope. The lists are built at load; the searches combine the finders
// of symindex.cpp and fix the order of their results, which the expression evaluator and the windows rely on.
#include "symbols/symsearch.h"

#include "symbols/elf_internal.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symindex.h"
#include "symbols/symlines.h"
#include "symbols/symlists.h"
#include "symbols/symloc.h"
#include "symbols/symstate.h"

QList<ELF_SYM_HANDLE> FuncsWithoutFile;

namespace {

// Enumerators by name, (enumerator, enumeration) pairs; built on first use.
QHash<QString, QList<QPair<ELF_SYM_HANDLE, ELF_SYM_HANDLE>>> EnumeratorsByName;
bool s_enumeratorsBuilt = false;
// Plain char's signedness: -1 not looked up yet.
int s_charSigned = -1;

void ResetCaches()
{
    FuncsWithoutFile.clear();
    EnumeratorsByName.clear();
    s_enumeratorsBuilt = false;
    s_charSigned = -1;
}

void RegisterReset()
{
    static bool registered = false;
    if (!registered) {
        SymModel_AddCacheReset(&ResetCaches);
        registered = true;
    }
}

// Kind codes an ELF symbol stands for: functions (types 2 and 13) for subprograms and inline expansions,
// objects (type 1) for variables, members, constants and parameters.
bool ElfSymMatches(int type, int code)
{
    if (type == 2 || type == 13)
        return code == 0x2E || code == 0x1D;
    if (type == 1)
        return code == 0x05 || code == 0x0D || code == 0x27 || code == 0x34;
    return false;
}

} // namespace

// ---- lists ----

QList<ELF_SYM_HANDLE> ELFAPI_GetFuncs()
{
    CSymQueryLock lock;
    return SymModel_IsReady() ? FuncList : QList<ELF_SYM_HANDLE>();
}

QList<ELF_SYM_HANDLE> ELFAPI_GetFuncsWithoutSrc()
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    if (FuncsWithoutFile.isEmpty()) {
        RegisterReset();
        for (ELF_SYM_HANDLE f : FuncList)
            if (ELFAPI_GetSrcFileIndexOfAddr(ELFAPI_GetAddrRange(f).Addr) == -1)
                FuncsWithoutFile.append(f);
    }
    return FuncsWithoutFile;
}

QList<ELF_SYM_HANDLE> ELFAPI_GetInlineExpansions(ELF_SYM_HANDLE func)
{
    CSymQueryLock lock;
    if (!func || !SymModel_IsReady())
        return {};
    return InlineExpansions.values(func);
}

QList<ELF_SYM_HANDLE> ELFAPI_GetGlobalVars()
{
    CSymQueryLock lock;
    return SymModel_IsReady() ? GlobalVarList : QList<ELF_SYM_HANDLE>();
}

QList<ELF_SYM_HANDLE> ELFAPI_GetLocalVars(bool all)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    if (all)
        return LocalSymList;
    QList<ELF_SYM_HANDLE> vars;
    for (ELF_SYM_HANDLE h : LocalSymList)
        if (ELFAPI_GetSymAddr(h, 0) != -1)
            vars.append(h);
    return vars;
}

// ---- filtering ----

QList<ELF_SYM_HANDLE> ELFAPI_FilterSymsByTag(const QList<ELF_SYM_HANDLE>& list, int n, const int* tags)
{
    // A pure filter over the handles given; the kind codes answer 0xFFFF while nothing can be read, so it
    // also serves the load's own steps.
    CSymQueryLock lock;
    if (n == 0)
        return list;
    QList<ELF_SYM_HANDLE> result;
    if (n < 0 || !tags)
        return result;
    QList<int> kinds;
    QList<bool> isElf;
    kinds.reserve(list.size());
    isElf.reserve(list.size());
    for (ELF_SYM_HANDLE h : list) {
        kinds.append(ELFAPI_GetSymTag(h));
        isElf.append(ELFAPI_IsElfSymHandle(h));
    }
    for (int t = 0; t < n; ++t)
        for (qsizetype i = 0; i < list.size(); ++i)
            if (isElf[i] ? ElfSymMatches(kinds[i], tags[t]) : kinds[i] == tags[t])
                result.append(list[i]);
    return result;
}

QList<ELF_SYM_HANDLE> ELFAPI_FilterByScopeName(const QList<ELF_SYM_HANDLE>& list, ELF_SYM_HANDLE scope)
{
    CSymQueryLock lock;
    if (!scope)
        return list;
    if (!SymModel_IsReady())
        return {};
    const QString name = ELFAPI_GetSymName(scope, 0);
    QList<ELF_SYM_HANDLE> result;
    for (ELF_SYM_HANDLE h : list) {
        if (result.contains(h))
            continue;
        for (ELF_SYM_HANDLE s : ELFAPI_GetScopeChain(h)) {
            if (ELFAPI_GetSymName(s, 0) == name) {
                result.append(h);
                break;
            }
        }
    }
    return result;
}

// ---- searches ----

QList<ELF_SYM_HANDLE> ELFAPI_FindSymsByName(const QString& name, bool all, bool locals, bool types, bool elf,
                                            bool order)
{
    CSymQueryLock lock;
    QList<ELF_SYM_HANDLE> result;
    if (name.isEmpty() || !SymModel_IsReady())
        return result;
    if (locals)
        result += _ELFAPI_FindLocalSymsByName(name);
    if (all)
        result += _ELFAPI_FindGlobalSymsByName(name);
    if (types)
        result += _ELFAPI_FindTypesByName(name);
    if (elf)
        result += _ELFAPI_FindElfSymsByName(name);
    if (order)
        ELFAPI_OrderSymList(result);
    return result;
}

QList<ELF_SYM_HANDLE> ELFAPI_FindSymsByAddr(U32 addr, bool all, bool locals, bool elf)
{
    CSymQueryLock lock;
    QList<ELF_SYM_HANDLE> result;
    if (!SymModel_IsReady())
        return result;
    if (locals)
        if (ELF_SYM_HANDLE h = _ELFAPI_FindLocalSymByAddr(addr))
            result.append(h);
    if (all)
        result += _ELFAPI_FindGlobalSymsByAddr(addr);
    if (elf)
        result += _ELFAPI_FindElfSymsByAddr(addr);
    ELFAPI_OrderSymList(result);
    return result;
}

namespace {

// Of the subprograms marked artificial that have code of their own, the one whose code holds addr (with
// atStart: starts at addr); 0 when none. Lock held.
ELF_SYM_HANDLE _ArtificialFuncAt(U32 addr, bool atStart)
{
    for (int i = 0, n = ELF_GetNumArtificialFuncs(); i < n; ++i) {
        const ELF_SYM_HANDLE h = ELF_MakeDieHandle(ProgramElf, ELF_GetArtificialFuncDie(i));
        const CAddrRange range = h ? ELFAPI_GetAddrRange(h) : CAddrRange();
        if (range.NumBytes && (atStart ? range.Addr == addr : range.Addr <= addr && addr < range.GetEnd()))
            return h;
    }
    return 0;
}

} // namespace

QList<ELF_SYM_HANDLE> ELFAPI_GetSymsBySrcLoc(const CSrcLoc& loc)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return {};
    return _ELFAPI_FindSymsNearSrcLoc(loc);
}

ELF_SYM_HANDLE ELFAPI_GetFuncByAddr(U32 addr, bool outerOnly)
{
    CSymQueryLock lock;
    // The interval tree exists only once the load is complete; an answer before that is not cached.
    if (!SymModel_IsReady())
        return 0;
    const QList<ELF_SYM_HANDLE> funcs = FuncsAtAddr.values(addr);
    const ELF_SYM_HANDLE func =
        funcs.isEmpty() ? _ELFAPI_FindFuncInStretch(addr, outerOnly) : _ELFAPI_SelectFunc(funcs, outerOnly);
    if (func && !ELFAPI_IsElfSymHandle(func))
        return func;
    // Code of no function with debug information: a subprogram the compiler made, such as a lambda's body,
    // described better than by its ELF symbol.
    const ELF_SYM_HANDLE made = _ArtificialFuncAt(addr, false);
    return made ? made : func;
}

bool ELFAPI_IsCompilerMade(ELF_SYM_HANDLE func)
{
    CSymQueryLock lock;
    if (!func || !lock.Held() || !ProgramElf || !SymModel_IsElfUsable())
        return false;
    if (Dwarf_Die die = ELF_GetDie(func)) {
        int found = 0;
        return ELF_GetAttrUnsigned(die, DW_AT_artificial, &found) != 0 && found;
    }
    const CAddrRange range = ELFAPI_GetAddrRange(func);
    return range.NumBytes != 0 && _ArtificialFuncAt(range.Addr, true) != 0;
}

ELF_SYM_HANDLE ELFAPI_GetCompilerMadeFunc(U32 addr, bool atStart)
{
    CSymQueryLock lock;
    if (!lock.Held() || !ProgramElf || !SymModel_IsElfUsable())
        return 0;
    // An out-of-line copy of one (a static initialisation not inlined at -O2) is listed with the functions.
    if (const ELF_SYM_HANDLE f = SymModel_IsReady() ? ELFAPI_GetFuncByAddr(addr, true) : 0)
        if (!ELFAPI_IsElfSymHandle(f) && ELFAPI_IsCompilerMade(f) && (!atStart || ELFAPI_GetAddrRange(f).Addr == addr))
            return f;
    return _ArtificialFuncAt(addr, atStart);
}

ELF_SYM_HANDLE ELFAPI_GetElfSymByAddr(U32 addr)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady())
        return 0;
    if (ElfSymsByAddr.isEmpty() && !ElfSymList.isEmpty())
        _ELFAPI_BuildAddrIndex(ElfSymList, ElfSymsByAddr);
    return ElfSymsByAddr.value(addr, 0);
}

// ---- local scope ----

void ELFAPI_SetLocalScope(U32 addr, ELF_SYM_HANDLE scopeFunc)
{
    CSymQueryLock lock;
    if (!ProgramElf || !SymModel_IsReady())
        return;
    const ELF_SYM_HANDLE func = scopeFunc ? scopeFunc : ELFAPI_GetFuncByAddr(addr, false);
    if (func == LocalScopeFunc) {
        // Frame-based locals move from one halt to the next; their names stay.
        LocalSymsByAddr.clear();
        return;
    }
    _ELFAPI_GetFuncLocals(LocalSymList, func);
    LocalSymsByName.clear();
    LocalSymsByAddr.clear();
    LocalScopeFunc = func;
}

// ---- enumerators and plain char ----

QList<QPair<ELF_SYM_HANDLE, ELF_SYM_HANDLE>> ELFAPI_FindEnumerators(const QString& name)
{
    CSymQueryLock lock;
    if (!SymModel_IsReady() || name.isEmpty())
        return {};
    if (!s_enumeratorsBuilt) {
        RegisterReset();
        s_enumeratorsBuilt = true;
        for (ELF_SYM_HANDLE type : TypeList) {
            if (ELF_GetSymTag(type) != DW_TAG_enumeration_type)
                continue;
            Dwarf_Die die = ELF_GetDie(type);
            const int n = die ? ELF_GetNumMembers(die, 0) : 0;
            for (int i = 0; i < n; ++i) {
                const ELF_SYM_HANDLE e = ELF_NavigateDieByIndex(ELF_GetMemberAt, type, i);
                const char* text = e ? ELF_GetSymName(e) : nullptr;
                if (text && *text)
                    EnumeratorsByName[QString::fromUtf8(text)].append({e, type});
            }
        }
    }
    return EnumeratorsByName.value(name);
}

bool ELFAPI_IsCharSigned()
{
    CSymQueryLock lock;
    if (!lock.Held())
        return true; // as for no program
    if (s_charSigned >= 0)
        return s_charSigned != 0;
    bool isSigned = !(ProgramElf && ProgramElf->Header && ProgramElf->Header->e_machine == 40);
    bool found = false;
    for (ELF_SYM_HANDLE unit : CompUnitList) {
        Dwarf_Die die = ELF_GetDie(unit);
        if (!die || found)
            continue;
        const bool isInfo = _DieIsInfo(die);
        for (Dwarf_Die c = _FirstChild(die); c; c = _NextSibling(c, isInfo)) {
            if (found || _DieTag(c) != DW_TAG_base_type)
                continue;
            const char* text = _DieName(c);
            if (!text || qstrcmp(text, "char") != 0)
                continue;
            int has = 0;
            const U64 encoding = ELF_GetAttrUnsigned(c, DW_AT_encoding, &has);
            if (has && (encoding == DW_ATE_signed_char || encoding == DW_ATE_unsigned_char)) {
                isSigned = encoding == DW_ATE_signed_char;
                found = true;
            }
        }
    }
    if (SymModel_IsReady()) {
        RegisterReset();
        s_charSigned = isSigned ? 1 : 0;
    }
    return isSigned;
}
