#include "symbols/symstate.h"

#include "foundation/hostif.h"

#include <algorithm>
#include <atomic>

CRecursiveMutex SymModelLock;
U8 bSymModelBusy = 0;
U8 bSymModelReady = 0;
QString ProgramFileName;
ELF_CTX* ProgramElf = nullptr;
I32 ProgramSrcLang = 0;
QMemBlocks ProgramData;
U32 LowestFuncAddr = 0xFFFFFFFFu;
U32 HighestFuncEnd = 0;
I32 DroppedLineRows = 0;
ELF_SYM_HANDLE LocalScopeFunc = 0;

QHash<U32, U32> FileIndexByText;
QHash<U32, QString> FilePathByIndex;
QHash<U32, QString> FileNameByKey;
QHash<QString, QString> MacroTable;

QList<ELF_SYM_HANDLE> ElfSymList;
QList<ELF_SYM_HANDLE> ElfFuncSymList;
QList<U32> ElfSymAddrs;
CFlatMultiMap<U32, ELF_SYM_HANDLE> ElfSymsByAddr;
QList<ELF_SYM_HANDLE> InlineFuncList;
QList<ELF_SYM_HANDLE> DwarfFuncList;
QList<ELF_SYM_HANDLE> GlobalVarList;
QList<ELF_SYM_HANDLE> NamespaceList;
QList<ELF_SYM_HANDLE> CompUnitList;
QList<ELF_SYM_HANDLE> TypeList;
QList<ELF_SYM_HANDLE> AllSymList;
QList<ELF_SYM_HANDLE> LocalSymList;

CSrcLineMap SrcLineMap;
const CSrcLineMap::ByAddr SrcLocsByAddr(SrcLineMap);
const CSrcLineMap::ByLine AddrsBySrcLoc(SrcLineMap);
std::vector<U32> LineAddrs;
QHash<U32, U32> FileLowAddr;
QHash<U32, U32> FileHighAddr;
QHash<U32, QAddrRanges> FileRanges;
QHash<U32, CAddrRange> FileRange;

QMultiHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE> InlineExpansions;
QList<ELF_SYM_HANDLE> FuncList;
QMultiHash<U32, ELF_SYM_HANDLE> FuncsByFile;
QList<U32> CfiStarts;
QList<U32> CfiEnds;
QMultiHash<U32, ELF_SYM_HANDLE> FuncsAtAddr;

QMultiHash<U32, ELF_SYM_HANDLE> SymsByName;
QMultiHash<U64, ELF_SYM_HANDLE> SymsByDeclLine;
QHash<U32, ELF_SYM_HANDLE> SymsByAddr;
QMultiHash<U32, ELF_SYM_HANDLE> LocalSymsByName;
QHash<U32, ELF_SYM_HANDLE> LocalSymsByAddr;
QMultiHash<U32, ELF_SYM_HANDLE> TypesByName;
QMultiHash<U32, ELF_SYM_HANDLE> ElfSymsByName;
QHash<ELF_SYM_HANDLE, QString> ScopePrefixes;
QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE> EnclosingFuncs;
QHash<ELF_SYM_HANDLE, ELF_SYM_HANDLE> EnclosingTypes;

namespace {
std::vector<void (*)()>& CacheResets()
{
    static std::vector<void (*)()> resets;
    return resets;
}
} // namespace

namespace {
std::atomic<int> g_WorkElsewhere{0}; // loads and releases running off the GUI thread
// Query locks of the GUI thread that found the model taken by such work and are still in scope. GUI thread only.
int g_GuiLocksNotHeld = 0;
} // namespace

CSymModelWorkElsewhere::CSymModelWorkElsewhere()
    : m_Counted(!HOST_IsGuiThread())
{
    if (m_Counted)
        g_WorkElsewhere.fetch_add(1);
}

CSymModelWorkElsewhere::~CSymModelWorkElsewhere()
{
    if (m_Counted)
        g_WorkElsewhere.fetch_sub(1);
}

CSymQueryLock::CSymQueryLock()
{
    if (!HOST_IsGuiThread()) {
        SymModelLock.lock();
        m_Held = true;
        return;
    }
    // A query that began while a load ran elsewhere answers as with no program loaded to its end: a load that
    // ends meanwhile must not let the checks and look-ups inside it take the lock one by one, and read or fill
    // the model's caches between them, unlocked, while the loader's own queries fill them.
    if (g_GuiLocksNotHeld > 0) {
        ++g_GuiLocksNotHeld;
        return;
    }
    // Other holders (queries of the device thread) are waited for: they are short. A load is not, and is not
    // waited for even a millisecond: a paint asks once per line, hundreds of times.
    while (!(m_Held = g_WorkElsewhere.load() > 0 ? SymModelLock.tryLock(0) : SymModelLock.tryLock(1)))
        if (g_WorkElsewhere.load() > 0) {
            ++g_GuiLocksNotHeld;
            return;
        }
}

CSymQueryLock::~CSymQueryLock()
{
    if (m_Held)
        SymModelLock.unlock();
    else
        --g_GuiLocksNotHeld;
}

bool SymModel_IsReady()
{
    CSymQueryLock lock;
    return lock.Held() && SymModel_IsReadyLocked();
}

bool SymModel_IsElfUsable()
{
    CSymQueryLock lock;
    return lock.Held() && ProgramElf && !ELF_Busy && !ELF_Closing && ELF_Contexts[0] == ProgramElf &&
           ProgramElf->State == 1;
}

void SymModel_AddCacheReset(void (*reset)())
{
    QMutexLocker lock(&SymModelLock);
    auto& resets = CacheResets();
    if (std::find(resets.begin(), resets.end(), reset) == resets.end())
        resets.push_back(reset);
}

void SymModel_ResetCaches()
{
    QMutexLocker lock(&SymModelLock);
    for (auto reset : CacheResets())
        reset();
}
