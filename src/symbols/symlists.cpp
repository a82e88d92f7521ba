#include "symbols/symlists.h"

#include "symbols/elf_internal.h"

#include <QDebug>
#include <QSet>

#include <algorithm>

namespace {

bool _IsFuncType(int type) { return type == 2 || type == 13; }

// The address of an ELF symbol as the model keeps it: relocated when relocations exist.
U32 _ElfSymAddr(ELF_SYM_HANDLE h)
{
    const U32 value = ELF_GetElfSymValue(h);
    return ELF_NumSymRelocs > 0 ? ELF_RelocateAddr(value, 1, 0) : value;
}

void _WarnNullEntries(const QList<ELF_SYM_HANDLE>& list)
{
    const qsizetype nulls = std::count(list.cbegin(), list.cend(), ELF_SYM_HANDLE(0));
    if (nulls > 0)
        qWarning() << "Warning: found " << nulls << " null pointers in symbol list";
}

void _FillDieList(QList<ELF_SYM_HANDLE>& list, ARRAY_PTR ELF_CTX::*member, Dwarf_Die (*get)(int))
{
    list.clear();
    const bool usable = SymModel_IsElfUsable();
    const I64 count = usable ? (ProgramElf->*member).count : 0;
    list.reserve(count);
    for (I64 i = 0; i < count; ++i) {
        Dwarf_Die die = get(int(i));
        list.append(die ? ELF_MakeDieHandle(ProgramElf, die) : 0);
    }
    _WarnNullEntries(list);
}

} // namespace

void _ELFAPI_InitElfSymList()
{
    QMutexLocker lock(&SymModelLock);
    ElfFuncSymList.clear();
    ElfSymsByAddr.clear();
    ElfSymList.clear();
    ElfSymAddrs.clear();
    HighestFuncEnd = 0;
    LowestFuncAddr = 0xFFFFFFFFu;
    if (!SymModel_IsElfUsable())
        return;

    const U32 numSyms = ProgramElf->NumSyms;
    const int numSections = ELF_GetNumSections(ProgramElf);
    std::vector<U32> addrs;
    addrs.reserve(numSyms);
    ElfSymList.reserve(numSyms);
    ElfSymsByAddr.reserve(numSyms);
    for (U32 i = 0; i < numSyms; ++i) {
        const ELF_SYM_HANDLE h = ELF_MakeElfSymHandle(ProgramElf, i);
        if (!h)
            continue;
        const U32 addr = _ElfSymAddr(h);
        if (_IsFuncType(ELF_GetSymTag(h))) {
            if (addr == 0)
                continue;
            const char* name = ELF_GetSymName(h);
            if (name && (name[0] == '?' || name[0] == '$'))
                continue;
            LowestFuncAddr = std::min(LowestFuncAddr, addr);
            const U32 end = U32(addr + U32(ELF_GetSymSize(h)));
            if (end >= HighestFuncEnd)
                HighestFuncEnd = end;
            ElfFuncSymList.append(h);
        } else {
            // Reserved indices (absolute, common) name no section: such symbols stay in. Index 0 is the
            // table's null section, which is neither allocated nor executable.
            const int section = ELF_GetSymSectionIndex(h);
            if (section >= 0 && section < numSections && !(ELF_GetSectionFlags(ProgramElf, section) & (4 | 2)))
                continue;
        }
        ElfSymsByAddr.insert(addr, h);
        ElfSymList.append(h);
        addrs.push_back(addr);
    }

    std::sort(addrs.begin(), addrs.end());
    addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
    ElfSymAddrs = QList<U32>(addrs.begin(), addrs.end());

    // A function symbol comes first at its address, ahead of objects and labels recorded after it. One
    // walk over the sorted entries finds them; they are entered again afterwards.
    std::vector<std::pair<U32, ELF_SYM_HANDLE>> first;
    for (auto it = ElfSymsByAddr.constBegin(); it != ElfSymsByAddr.constEnd();) {
        const U32 addr = it.key();
        const bool newestIsFunc = _IsFuncType(ELF_GetSymTag(it.value()));
        bool found = newestIsFunc;
        for (++it; it != ElfSymsByAddr.constEnd() && it.key() == addr; ++it) {
            if (!found && _IsFuncType(ELF_GetSymTag(it.value()))) {
                first.emplace_back(addr, it.value());
                found = true;
            }
        }
    }
    for (const auto& [addr, h] : first)
        ElfSymsByAddr.insert(addr, h);
}

void _ELFAPI_InitDwarfSymLists()
{
    QMutexLocker lock(&SymModelLock);
    _FillDieList(InlineFuncList, &ELF_CTX::Inlines, ELF_GetInlineDie);
    _FillDieList(DwarfFuncList, &ELF_CTX::Funcs, ELF_GetFuncDie);
    _FillDieList(GlobalVarList, &ELF_CTX::GlobalVars, ELF_GetGlobalVarDie);
    _FillDieList(NamespaceList, &ELF_CTX::Namespaces, ELF_GetNamespaceDie);
    _FillDieList(CompUnitList, &ELF_CTX::CompUnits, ELF_GetCompUnitDie);
    _FillDieList(TypeList, &ELF_CTX::Types, ELF_GetTypeDie);
}

void _ELFAPI_GetFuncLocals(QList<ELF_SYM_HANDLE>& out, ELF_SYM_HANDLE func)
{
    QMutexLocker lock(&SymModelLock);
    const int n = std::max(0, ELF_GetNumFuncLocals(func));
    out.clear();
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.append(ELF_NavigateDieByIndex(ELF_GetLocalAt, func, i));
    _WarnNullEntries(out);

    // An inline expansion, or the out-of-line copy of an inlined function, repeats only the locals whose
    // place it describes; the others (static locals above all) live in the abstract origin alone.
    const ELF_SYM_HANDLE origin = ELF_NavigateDie(_GetAbstractOrigin, func);
    const int m = origin && origin != func ? ELF_GetNumFuncLocals(origin) : 0;
    if (m <= 0)
        return;
    QSet<ELF_SYM_HANDLE> repeated;
    for (ELF_SYM_HANDLE h : std::as_const(out))
        if (const ELF_SYM_HANDLE o = h ? ELF_NavigateDie(_GetAbstractOrigin, h) : 0)
            repeated.insert(o);
    for (int i = 0; i < m; ++i) {
        const ELF_SYM_HANDLE h = ELF_NavigateDieByIndex(ELF_GetLocalAt, origin, i);
        if (h && !repeated.contains(h))
            out.append(h);
    }
}
