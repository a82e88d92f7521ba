// Loading and releasing the symbol model: results, the messages of both, the byte order, the program data
// step with a core module double, and a reload that leaves nothing of the file before.
#include "test_model_support.h"

#include "elf_builder.h"
#include "foundation/hostif.h"
#include "symbols/datafile.h"
#include "symbols/symattr.h"
#include "symbols/symhooks.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace modeltest;

namespace {

const char* const kStepLabels[] = {
    "Initialized program data segments: ",
    "Initialized source file paths found in source line mapping information: ",
    "Initialized source file paths found in DWARF debug information: ",
    "Initialized ELF debug symbol list: ",
    "Initialized DWARF debug symbol lists: ",
    "Initialized source line mapping information: ",
    "Initialized function inline expansions: ",
    "Initialized functions list: ",
    "Initialized function interval tree: ",
    "Initialized file function mapping: ",
    "Initialized file address ranges: ",
    "Initialized call frame information: ",
};

void ExpectModelEmpty()
{
    EXPECT_FALSE(SymModel_IsReady());
    EXPECT_TRUE(ELFAPI_GetProgramFileName().isEmpty());
    EXPECT_EQ(ProgramElf, nullptr);
    EXPECT_EQ(ProgramSrcLang, 0);
    EXPECT_EQ(LowestFuncAddr, 0xFFFFFFFFu);
    EXPECT_EQ(HighestFuncEnd, 0u);
    EXPECT_TRUE(ProgramData.isEmpty());
    EXPECT_TRUE(FilePathByIndex.isEmpty());
    EXPECT_TRUE(FileIndexByText.isEmpty());
    EXPECT_TRUE(ElfSymList.isEmpty());
    EXPECT_TRUE(ElfSymsByAddr.isEmpty());
    EXPECT_TRUE(ElfSymAddrs.isEmpty());
    EXPECT_TRUE(GlobalVarList.isEmpty());
    EXPECT_TRUE(CompUnitList.isEmpty());
    EXPECT_TRUE(TypeList.isEmpty());
    EXPECT_TRUE(AllSymList.isEmpty());
    EXPECT_TRUE(FuncList.isEmpty());
    EXPECT_TRUE(SrcLocsByAddr.isEmpty());
    EXPECT_TRUE(LineAddrs.empty());
}

// Index of the first message that starts with the text, from position from; -1 when none.
int FindMessage(const QStringList& messages, const QString& start, int from = 0)
{
    for (int i = from; i < messages.size(); ++i)
        if (messages[i].startsWith(start))
            return i;
    return -1;
}

class CoreDouble : public ISymCoreHooks
{
public:
    bool initialized = false;
    int attachResult = 0;
    int attachCalls = 0;
    int clearCalls = 0;
    std::vector<std::vector<U8>> bytes;
    std::vector<VFile::IMAGE_RECORD> stored;

    bool IsPluginInitialized() override { return initialized; }
    void ClearProgramImage() override
    {
        ++clearCalls;
        stored.clear();
        bytes.clear();
    }
    int SetProgramImage(int count, const VFile::IMAGE_RECORD* blocks) override
    {
        stored.clear();
        bytes.clear();
        if (count < 0 || !blocks)
            return -1;
        for (int i = 0; i < count; ++i)
            bytes.emplace_back(blocks[i].pData, blocks[i].pData + blocks[i].NumBytes);
        for (int i = 0; i < count; ++i)
            stored.push_back({blocks[i].LoadAddr, blocks[i].RunAddr, blocks[i].NumBytes, bytes[size_t(i)].data()});
        return 0;
    }
    int AttachProgram(ELF_CTX* ctx) override
    {
        ++attachCalls;
        return ctx ? attachResult : -1;
    }
    std::vector<VFile::IMAGE_RECORD> GetProgramImage() override { return stored; }
};

class HooksGuard
{
public:
    explicit HooksGuard(ISymCoreHooks* hooks) { SymModel_SetCoreHooks(hooks); }
    ~HooksGuard() { SymModel_SetCoreHooks(nullptr); }
};

// A core module whose attachment, the last step inside the load's hold of the model, waits until released: a
// load on another thread is held there, under way, for as long as a test needs.
class CHeldAttach : public CoreDouble
{
public:
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Entered = false;
    bool Released = false;
    bool TimedOut = false;
    int AttachProgram(ELF_CTX* ctx) override
    {
        std::unique_lock lock(Mutex);
        Entered = true;
        Changed.notify_all();
        TimedOut = !Changed.wait_for(lock, std::chrono::seconds(120), [this] { return Released; });
        return CoreDouble::AttachProgram(ctx);
    }
    // A load of the file on a thread of its own, to be held at the attachment; its result goes to *result.
    std::thread StartHeldLoad(const QString& path, int* result)
    {
        {
            std::lock_guard lock(Mutex);
            Entered = false;
            Released = false;
        }
        return std::thread([path, result] { *result = ELFAPI_Init(path); });
    }
    bool WaitEntered()
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, std::chrono::seconds(120), [this] { return Entered; });
    }
    void Release()
    {
        std::lock_guard lock(Mutex);
        Released = true;
        Changed.notify_all();
    }
};

} // namespace

TEST(SymModelElapsed, FractionIsMicrosecondsOfTheMillisecond)
{
    const struct
    {
        qint64 ns;
        const char* text;
    } cases[] = {
        {0, "0:000 ms"},       {999, "0:000 ms"},       {1000, "0:001 ms"},          {1500000, "1:500 ms"},
        {1500999, "1:500 ms"}, {12345678, "12:345 ms"}, {2000000000, "2000:000 ms"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SymModel_FormatElapsed(c.ns), QString::fromLatin1(c.text)) << c.ns;
}

using SymModelLifecycle = ModelTest;

TEST_F(SymModelLifecycle, FileThatIsNoElfFailsAndLeavesTheModelEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("notes.elf");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no program file\n");
    f.close();

    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    EXPECT_EQ(ELFAPI_Init(path), -1);
    ExpectModelEmpty();
    EXPECT_EQ(ELFAPI_Init(dir.filePath("missing.elf")), -1);
    ExpectModelEmpty();
    EXPECT_EQ(ELFAPI_GetByteOrder(), 2);
}

TEST_F(SymModelLifecycle, LoadWritesTheStepsInOrderAndReloadReleasesFirst)
{
    const QString demo = QString::fromStdString(elftest::Fixture("demo.elf"));
    const QString other = QString::fromStdString(elftest::Fixture("c-O2-dwarf5.elf"));
    ASSERT_EQ(ELFAPI_Init(demo), 0);
    EXPECT_TRUE(SymModel_IsReady());
    EXPECT_EQ(ELFAPI_GetProgramFileName(), demo);

    MessageCapture capture;
    ASSERT_EQ(ELFAPI_Init(other), 0);
    const QStringList& m = MessageCapture::Messages();
    int at = FindMessage(m, "ELF_Close() after ms: ");
    ASSERT_GE(at, 0);
    at = FindMessage(m, "ELF-API Wrapper deinitialized after ms: ", at + 1);
    ASSERT_GE(at, 0);
    const QRegularExpression elapsed("^\\d+:\\d{3} ms$");
    for (const char* label : kStepLabels) {
        const int next = FindMessage(m, QString::fromLatin1(label), at + 1);
        ASSERT_GT(next, at) << label;
        // The label, the stream's blank, then the elapsed-time text.
        EXPECT_TRUE(elapsed.match(m[next].mid(int(strlen(label)) + 1)).hasMatch()) << m[next].toStdString();
        at = next;
    }
    at = FindMessage(m, "ELF-API wrapper initialized in", at + 1);
    ASSERT_GT(at, 0);
    EXPECT_EQ(FindMessage(m, "Function count: ", at + 1), at + 1);
    EXPECT_EQ(m[at + 2], QString("Global variable count:  %1").arg(GlobalVarList.size()));
    EXPECT_EQ(ELFAPI_GetProgramFileName(), other);
    EXPECT_TRUE(SymModel_IsReady());
}

TEST_F(SymModelLifecycle, DeinitWithNothingLoadedStillWritesBothMessages)
{
    MessageCapture capture;
    ELFAPI_Deinit();
    const QStringList& m = MessageCapture::Messages();
    ASSERT_EQ(m.size(), 2);
    // The times are whatever the machine took; only the texts around them are fixed.
    EXPECT_TRUE(QRegularExpression("^ELF_Close\\(\\) after ms:  \\d+$").match(m[0]).hasMatch()) << m[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^ELF-API Wrapper deinitialized after ms:  \\d+$").match(m[1]).hasMatch())
        << m[1].toStdString();
    EXPECT_EQ(ELF_Contexts[0], nullptr);
    ExpectModelEmpty();
}

TEST_F(SymModelLifecycle, ByteOrderOfTheLoadedFile)
{
    EXPECT_EQ(ELFAPI_GetByteOrder(), 2);
    const struct
    {
        const char* file;
        int order;
    } cases[] = {{"demo.elf", 0}, {"c-be-dwarf5.elf", 1}, {"cpp-dwarf4.elf", 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture(c.file))), 0) << c.file;
        EXPECT_EQ(ELFAPI_GetByteOrder(), c.order) << c.file;
    }
    ELFAPI_Deinit();
    EXPECT_EQ(ELFAPI_GetByteOrder(), 2);
}

TEST_F(SymModelLifecycle, ProgramDataWithoutCoreModuleIsTheFilesSegments)
{
    const QString demo = QString::fromStdString(elftest::Fixture("demo.elf"));
    const QMemBlocks expected = VFile::ReadDataFile(demo, ~0ull);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_EQ(ELFAPI_Init(demo), 0);
    ASSERT_EQ(ProgramData.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ProgramData[i].Addr, expected[i].Addr);
        EXPECT_EQ(ProgramData[i].RunAddr, expected[i].RunAddr);
        EXPECT_EQ(ProgramData[i].Data, expected[i].Data);
    }
}

TEST_F(SymModelLifecycle, ProgramDataRefersToTheCoreModulesCopies)
{
    CoreDouble core;
    HooksGuard guard(&core);
    const QString demo = QString::fromStdString(elftest::Fixture("demo.elf"));
    const QMemBlocks expected = VFile::ReadDataFile(demo, ~0ull);
    ASSERT_EQ(ELFAPI_Init(demo), 0);
    EXPECT_EQ(core.attachCalls, 0); // no plugin initialised: nothing to attach
    EXPECT_EQ(core.clearCalls, 1);
    ASSERT_EQ(core.stored.size(), size_t(expected.size()));
    ASSERT_EQ(ProgramData.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ProgramData[i].Addr, expected[i].Addr);
        EXPECT_EQ(ProgramData[i].RunAddr, expected[i].RunAddr);
        EXPECT_EQ(ProgramData[i].Data, expected[i].Data);
        EXPECT_EQ(reinterpret_cast<const U8*>(ProgramData[i].Data.constData()), core.stored[size_t(i)].pData);
    }
    ELFAPI_Deinit();
    EXPECT_TRUE(ProgramData.isEmpty());
    EXPECT_FALSE(core.stored.empty()); // the core module keeps its image until the next load
}

TEST_F(SymModelLifecycle, RefusedAttachmentReleasesTheFile)
{
    CoreDouble core;
    core.initialized = true;
    HooksGuard guard(&core);
    const QString demo = QString::fromStdString(elftest::Fixture("demo.elf"));

    ASSERT_EQ(ELFAPI_Init(demo), 0);
    EXPECT_EQ(core.attachCalls, 1);

    core.attachResult = -1;
    EXPECT_EQ(ELFAPI_Init(demo), -1);
    EXPECT_EQ(core.attachCalls, 2);
    ExpectModelEmpty();
    EXPECT_EQ(ELF_Contexts[0], nullptr);
}

TEST_F(SymModelLifecycle, ClearingTheAnalysisCachesKeepsTheModel)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elftest::Fixture("demo.elf"))), 0);
    const auto syms = ElfSymList;
    const auto files = FilePathByIndex;
    const auto lines = SrcLocsByAddr.size();
    ELFAPI_ClearAnalysisCaches();
    EXPECT_TRUE(SymModel_IsReady());
    EXPECT_EQ(ElfSymList, syms);
    EXPECT_EQ(FilePathByIndex, files);
    EXPECT_EQ(SrcLocsByAddr.size(), lines);
}

namespace {

class ConsoleLines : public IConsoleSink
{
public:
    void Post(const QString& text, const QColor&, int) override { Texts << text; }
    void Print(const QString& text, const QColor&, int) override { Texts << text; }
    QStringList Texts;
};

} // namespace

// The ELF layer's messages of a program reach the console once per open: the same file opened again (a
// rebuilt program) reports them again.
TEST_F(SymModelLifecycle, ElfMessagesAreReportedOncePerOpen)
{
    const std::string objcopy = TAVRIN_ARM_OBJCOPY_PATH;
    ASSERT_FALSE(objcopy.empty()) << "arm-none-eabi-objcopy is needed";
    const std::string stripped = (elftest::TestTempDir() / "lifecycle-stripped.elf").string();
    ASSERT_EQ(std::system((objcopy + " --strip-debug " + elftest::Fixture("demo.elf") + " " + stripped).c_str()), 0);
    HOST_SetGuiThread();
    ConsoleLines console;
    HOST_SetConsoleSink(&console);
    QStringList perOpen;
    for (int open = 0; open < 2; ++open) {
        console.Texts.clear();
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(stripped)), 0);
        if (open == 0)
            perOpen = console.Texts;
        else
            EXPECT_EQ(console.Texts, perOpen);
    }
    HOST_SetConsoleSink(nullptr);
    EXPECT_FALSE(perOpen.isEmpty()) << "a program without debug information opens without a word";
}

// A load on another thread holds the model for its whole length. A query of the GUI thread meanwhile answers at
// once, as with no program loaded, instead of waiting for the load (a window's paint or timer would stall for
// seconds); once the load is done, the same queries answer from the program. The load is held inside, at the core
// module's attachment, until the queries have answered: a query that waited would never get its answer.
TEST_F(SymModelLifecycle, GuiThreadQueriesDuringALoadElsewhereAnswerAtOnce)
{
    CHeldAttach core;
    core.initialized = true;
    core.Released = true; // the first load, on this thread, is not held
    HooksGuard guard(&core);
    HOST_SetGuiThread();
    const QString demo = QString::fromStdString(elftest::Fixture("demo.elf"));
    ASSERT_EQ(ELFAPI_Init(demo), 0);
    const ELF_SYM_HANDLE main = ELFAPI_GetMainFunc();
    const CSrcLoc mainLine = ELFAPI_GetFirstSrcLocByAddr(U32(ELFAPI_GetMainFuncAddr()));
    ASSERT_TRUE(ELFAPI_HasSrcLocCode(mainLine));

    int result = -2;
    std::thread loader = core.StartHeldLoad(demo, &result);
    ASSERT_TRUE(core.WaitEntered());
    EXPECT_TRUE(ELFAPI_GetProgramFileName().isEmpty());
    EXPECT_FALSE(SymModel_IsReady());
    EXPECT_TRUE(ELFAPI_GetFuncs().isEmpty());
    EXPECT_FALSE(ELFAPI_HasSrcLocCode(mainLine));
    EXPECT_EQ(ELFAPI_GetSymTag(main), 0xFFFF);
    EXPECT_TRUE(ELFAPI_GetSymName(main).isEmpty());
    EXPECT_EQ(ELFAPI_GetByteOrder(), 2);
    core.Release();
    loader.join();
    EXPECT_FALSE(core.TimedOut);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ELFAPI_GetProgramFileName(), demo);
    EXPECT_TRUE(ELFAPI_HasSrcLocCode(mainLine));
    EXPECT_EQ(ELFAPI_GetSymName(ELFAPI_GetMainFunc()), QStringLiteral("main"));
    EXPECT_EQ(ELFAPI_GetByteOrder(), 0);
}

// A query of the GUI thread that began while a load held the model elsewhere (its lock not held) answers as with
// no program loaded to its end, also when the load ends in the middle of it: its readiness checks and look-ups
// must not take the lock one by one then, and read or fill the model's caches between them unlocked while the
// loader's own queries fill the same caches.
TEST_F(SymModelLifecycle, AGuiThreadQueryBegunDuringALoadElsewhereAnswersWithoutTheProgramToItsEnd)
{
    CHeldAttach core;
    core.initialized = true;
    HooksGuard guard(&core);
    HOST_SetGuiThread();
    const QString demo = QString::fromStdString(elftest::Fixture("demo.elf"));
    int result = -2;
    std::thread loader = core.StartHeldLoad(demo, &result);
    ASSERT_TRUE(core.WaitEntered());
    {
        CSymQueryLock query; // the query's first step, while the load runs
        EXPECT_FALSE(query.Held());
        core.Release();
        loader.join();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(ELFAPI_GetProgramFileName(), demo);
        // The load has ended; the rest of the query still answers as it began.
        EXPECT_FALSE(SymModel_IsReady());
        EXPECT_FALSE(SymModel_IsElfUsable());
        EXPECT_EQ(ELFAPI_GetMainFunc(), ELF_SYM_HANDLE(0));
        EXPECT_EQ(ELFAPI_GetMainFuncAddr(), -1);
        EXPECT_TRUE(ELFAPI_GetFuncs().isEmpty());
        {
            CSymQueryLock nested;
            EXPECT_FALSE(nested.Held());
        }
    }
    EXPECT_FALSE(core.TimedOut);
    // The next query answers from the program.
    CSymQueryLock next;
    EXPECT_TRUE(next.Held());
    const ELF_SYM_HANDLE main = ELFAPI_GetMainFunc();
    ASSERT_NE(main, ELF_SYM_HANDLE(0));
    EXPECT_TRUE(ELFAPI_GetFuncSrcLoc(main).IsValid());
}
