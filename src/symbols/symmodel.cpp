#include "symbols/symmodel.h"
#include "symbols/symindex.h"

#include "foundation/bigmem.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/datafile.h"
#include "symbols/elf_internal.h"
#include "symbols/symanalysis.h"
#include "symbols/symfiles.h"
#include "symbols/symfuncs.h"
#include "symbols/symhooks.h"
#include "symbols/symlists.h"
#include "symbols/symstate.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaType>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

// Counts the opens: the program log reports an ELF layer message once per open program file, and the
// context's address cannot tell two opens apart (the allocator hands a reopened file the same address).
std::atomic<quintptr> g_OpenCount{0};

const void* _OpenProgramIdentity() { return reinterpret_cast<const void*>(g_OpenCount.load()); }

// ELFAPI_GetProgramFileName's copy of ProgramFileName, under a lock of its own: set when a load is complete,
// cleared when a release begins. Asked whether a program is loaded, a window's timer or paint on the GUI
// thread then answers at once while another thread loads one, instead of waiting for the model's lock.
std::mutex g_LoadedNameMutex;
QString g_LoadedName;

void _SetLoadedName(const QString& name)
{
    std::lock_guard<std::mutex> lock(g_LoadedNameMutex);
    g_LoadedName = name;
}

// The data file reader's question, asked also while a load runs (its first step reads the program's
// segments): the name of the file being loaded, under the model's lock.
QString _ModelProgramFileName()
{
    QMutexLocker lock(&SymModelLock);
    return ProgramFileName;
}

void _RegisterMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<CSrcLoc>("CSrcLoc");
        qRegisterMetaType<ELF_SYM_LOC>("ELF_SYM_LOC");
        return true;
    }();
    (void)registered;
}

// Load step 1: the program's loadable segments become the core module's program image; ProgramData then
// refers to the core module's copies. Without a registered core module the model keeps the blocks read.
void _InitProgramData(const QString& path)
{
    ProgramData.clear();
    // The data file reader takes the segments from the loaded program instead of opening it again.
    VFile::SetProgramFileNameFunc(&_ModelProgramFileName);
    ISymCoreHooks* core = SymModel_GetCoreHooks();
    if (core)
        core->ClearProgramImage();
    VFile::CFileWorker::Instance();
    QMemBlocks blocks = VFile::ReadDataFile(path, ~0ull);
    if (blocks.isEmpty())
        return;
    if (!core) {
        ProgramData = blocks;
        return;
    }
    std::vector<VFile::IMAGE_RECORD> records;
    records.reserve(size_t(blocks.size()));
    for (const CMemBlock& b : blocks)
        records.push_back({b.Addr, b.RunAddr, b.NumBytes, reinterpret_cast<const U8*>(b.Data.constData())});
    core->SetProgramImage(int(records.size()), records.data());
    const std::vector<VFile::IMAGE_RECORD> stored = core->GetProgramImage();
    ProgramData = VFile::MakeMemBlocks(int(stored.size()), stored.data());
}

void _ClearState()
{
    bSymModelReady = 0;
    ProgramFileName.clear();
    ProgramElf = nullptr;
    ProgramSrcLang = 0;
    LowestFuncAddr = 0xFFFFFFFFu;
    HighestFuncEnd = 0;
    DroppedLineRows = 0;
    LocalScopeFunc = 0;
    ProgramData.clear();

    SymModel_ReleaseFuncs(); // FuncIntervals and the function interval tree

    FileIndexByText.clear();
    FilePathByIndex.clear();
    FileNameByKey.clear();
    MacroTable.clear();

    ElfSymList.clear();
    ElfFuncSymList.clear();
    ElfSymAddrs.clear();
    ElfSymsByAddr.clear();
    InlineFuncList.clear();
    DwarfFuncList.clear();
    GlobalVarList.clear();
    NamespaceList.clear();
    CompUnitList.clear();
    TypeList.clear();
    AllSymList.clear();
    LocalSymList.clear();

    SrcLineMap.Clear();
    std::vector<U32>().swap(LineAddrs);
    FileLowAddr.clear();
    FileHighAddr.clear();
    FileRanges.clear();
    FileRange.clear();

    InlineExpansions.clear();
    FuncList.clear();
    FuncsByFile.clear();
    CfiStarts.clear();
    CfiEnds.clear();
    FuncsAtAddr.clear();

    SymIndex_ResetCaches(); // the name and scope indexes, whether or not a query registered them yet
    SymModel_ResetCaches();
}

} // namespace

QString SymModel_FormatElapsed(qint64 nanoseconds)
{
    if (nanoseconds < 0)
        nanoseconds = 0;
    const qint64 ms = nanoseconds / 1000000;
    const int fraction = int((nanoseconds / 1000) % 1000); // microseconds beyond the whole milliseconds
    return QString::asprintf("%d:%03d ms", int(ms), fraction);
}

int ELFAPI_Init(const QString& path, const std::atomic<bool>* stop)
{
    _RegisterMetaTypes();
    CSymModelWorkElsewhere elsewhere;
    QMutexLocker lock(&SymModelLock);
    ELFAPI_Deinit();
    bSymModelBusy = 1;
    // Messages of the open below already belong to the new program.
    ++g_OpenCount;
    HOST_SetProgramFileFunc(&_OpenProgramIdentity);
    ELF_OnError = LOG_DiagMsgHandler;

    // The open builds hundreds of thousands of small records: let the heap grow in huge pages meanwhile.
    CBigMemHeapScope heapScope;
    LOG_BeginProgramFile();
    const QByteArray name = QFile::encodeName(path);
    ELF_SetStopSwitch(stop);
    ProgramElf = (!ELF_Busy && !ELF_Closing) ? ELF_Open(name.constData(), true) : nullptr;
    ELF_SetStopSwitch(nullptr);
    if (!ProgramElf) {
        bSymModelBusy = 0;
        return -1;
    }

    ISymCoreHooks* core = SymModel_GetCoreHooks();
    if (core && core->IsPluginInitialized() && core->AttachProgram(ProgramElf) != 0) {
        ELFAPI_Deinit();
        bSymModelBusy = 0;
        return -1;
    }

    ProgramFileName = path;
    ProgramSrcLang = SymModel_IsElfUsable() ? ProgramElf->Language : 0;

    QElapsedTimer timer;
    timer.start();
    // Each step runs unless the load was stopped before it.
    auto step = [&timer, stop](const char* label, auto&& run) {
        if (stop && stop->load(std::memory_order_relaxed))
            return;
        BigMem_AdviseHeap();
        run();
        qDebug().noquote() << label << SymModel_FormatElapsed(timer.nsecsElapsed());
    };
    step("Initialized program data segments: ", [&] { _InitProgramData(path); });
    step("Initialized source file paths found in source line mapping information: ", _ELFAPI_InitLineTableFiles);
    step("Initialized source file paths found in DWARF debug information: ", _ELFAPI_InitCompUnitFiles);
    step("Initialized ELF debug symbol list: ", _ELFAPI_InitElfSymList);
    step("Initialized DWARF debug symbol lists: ", _ELFAPI_InitDwarfSymLists);
    step("Initialized source line mapping information: ", SymModel_InitLineMapping);
    step("Initialized function inline expansions: ", SymModel_InitInlineExpansions);
    step("Initialized functions list: ", SymModel_InitFuncList);
    step("Initialized function interval tree: ", SymModel_InitFuncTree);
    step("Initialized file function mapping: ", SymModel_InitFileFuncMap);
    step("Initialized file address ranges: ", SymModel_InitFileRanges);
    step("Initialized call frame information: ", SymModel_InitCfiRanges);
    if (stop && stop->load()) {
        ELFAPI_Deinit();
        return -1;
    }

    qDebug().noquote() << "ELF-API wrapper initialized in"
                       << (QStringLiteral(" ") + SymModel_FormatElapsed(timer.nsecsElapsed()));
    qDebug().noquote() << "Function count: " << FuncList.size();
    qDebug().noquote() << "Global variable count: " << GlobalVarList.size();

    AllSymList.clear();
    AllSymList.reserve(GlobalVarList.size() + FuncList.size() + NamespaceList.size() + CompUnitList.size());
    AllSymList << GlobalVarList << FuncList << NamespaceList << CompUnitList;

    _SetLoadedName(ProgramFileName);
    bSymModelReady = 1;
    bSymModelBusy = 0;
    return 0;
}

void ELFAPI_Deinit()
{
    CSymModelWorkElsewhere elsewhere;
    QMutexLocker lock(&SymModelLock);
    bSymModelBusy = 1;
    _SetLoadedName(QString());
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    if (SymModel_IsElfUsable())
        ELF_Close(ProgramElf);
    const qint64 t1 = QDateTime::currentMSecsSinceEpoch();
    _ClearState();
    const qint64 t2 = QDateTime::currentMSecsSinceEpoch();
    qDebug().noquote() << "ELF_Close() after ms: " << TextUtil::FormatInt(I32(t1 - t0), true);
    qDebug().noquote() << "ELF-API Wrapper deinitialized after ms: " << TextUtil::FormatInt(I32(t2 - t0), true);
    bSymModelBusy = 0;
    bSymModelReady = 0;
}

QString ELFAPI_GetProgramFileName()
{
    std::lock_guard<std::mutex> lock(g_LoadedNameMutex);
    return g_LoadedName;
}

int ELFAPI_GetByteOrder()
{
    CSymQueryLock lock;
    if (!lock.Held() || !ProgramElf || !ProgramElf->Header)
        return 2;
    switch (ProgramElf->Header->e_ident[5]) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
    }
}

void ELFAPI_ClearAnalysisCaches()
{
    QMutexLocker lock(&SymModelLock);
    SymModel_ResetAnalysisCaches();
}
