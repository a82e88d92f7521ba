// Core plugin loading, the debugger's host functions and the choice of the plugin for a core.
#include "core_test_util.h"

#include "device/datacache.h"

#include <QDir>
#include <QFile>
#include <QRecursiveMutex>
#include <QTemporaryDir>

using namespace coretest;

namespace {

// Fixture for loading without a host environment. Tests here go in either through CORE_Load or
// through Core::Init, so TearDown undoes both levels and a test that stops at a failed ASSERT
// leaves no plugin to the next one. The console sink is detached last, so messages written while
// unloading still have a live receiver.
class CoreLoad : public ::testing::Test
{
protected:
    CConsole console;
    void SetUp() override { HOST_SetConsoleSink(&console); }
    void TearDown() override
    {
        Core::Exit();
        CORE_Unload();
        HOST_SetConsoleSink(nullptr);
    }
};

TEST_F(CoreLoad, GoodPluginIsBoundAndInitialised)
{
    CPluginHandle plugin(TEST_PLUGIN_GOOD);
    ASSERT_TRUE(plugin.ok());
    // The counters live in the plugin library, which this handle and CORE_Load share. Resetting
    // them first makes the NumInits() of 1 below count this load alone.
    plugin.Reset();
    const CORE_PLUGIN_INIT init = MakeInit(TEST_PLUGIN_GOOD, 0x0E000001);
    ASSERT_EQ(CORE_Load(&init), 0) << console.lines.join("\n").toStdString();
    EXPECT_TRUE(CORE_IsLoaded());
    EXPECT_EQ(plugin.NumInits(), 1);
    EXPECT_EQ(plugin.LastInit().CoreId, 0x0E000001u);
    ASSERT_NE(CORE_GetPluginAPI(), nullptr);
    EXPECT_NE(CORE_GetPluginAPI()->pfAnalyzeInst, nullptr);
    EXPECT_EQ(CORE_GetPluginAPI()->pfReadReg, nullptr) << "entries the plugin does not offer stay null";
    // A successful load has to be silent: even a warning would fail here.
    EXPECT_TRUE(console.lines.isEmpty());
    CORE_Unload();
    EXPECT_FALSE(CORE_IsLoaded());
    EXPECT_EQ(CORE_GetPluginAPI(), nullptr);
}

TEST_F(CoreLoad, RefusalsAreReportedAndLeaveNoPlugin)
{
    CPluginHandle good(TEST_PLUGIN_GOOD);
    ASSERT_TRUE(good.ok());
    struct Case
    {
        const char* path;
        int getApi, setApi, init;
        const char* text;
    } cases[] = {
        {TEST_PLUGIN_NOENTRY, 0, 0, 0,
         "invalid target core support plugin: required function 'CORE_PLUGIN_GetName' not found."},
        {TEST_PLUGIN_GOOD, 1, 0, 0, "Target core support plugin initialization failed: incompatible plugin API"},
        {TEST_PLUGIN_GOOD, 0, 3, 0, "Target core support plugin initialization failed: incompatible debugger API"},
        {TEST_PLUGIN_GOOD, 0, 0, 7,
         "Target core support plugin initialization failed: plugin API function 'Init' returned error code 7"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, otherwise a text printed by an earlier row could satisfy the
        // check.
        console.lines.clear();
        good.Reset();
        good.SetResults(c.getApi, c.setApi, c.init, 0);
        const CORE_PLUGIN_INIT init = MakeInit(c.path);
        EXPECT_EQ(CORE_Load(&init), -1) << c.text;
        EXPECT_FALSE(CORE_IsLoaded()) << c.text;
        EXPECT_EQ(CORE_GetPluginAPI(), nullptr) << c.text;
        EXPECT_TRUE(console.Has(Shown(c.text))) << c.text << "\n" << console.lines.join("\n").toStdString();
    }
    // The failure code of the last row stays in the library while the handle is open, so it is
    // reset before going on. For a file that does not exist only the return value is checked, not
    // the text.
    good.Reset();
    const CORE_PLUGIN_INIT missing = MakeInit("/nonexistent/CorePluginNone.so");
    EXPECT_EQ(CORE_Load(&missing), -1);
}

TEST_F(CoreLoad, StaticInformationIsChecked)
{
    CPluginHandle plugin(TEST_PLUGIN_GOOD);
    ASSERT_TRUE(plugin.ok());
    plugin.Reset();
    // Taken once before the loop. Each row alters one field of a fresh copy, so a refusal can be
    // traced to that field alone.
    const CORE_STATIC_INFO def = plugin.DefaultInfo();
    struct Case
    {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(CORE_STATIC_INFO&);
        const char* text;
    } cases[] = {
        {[](CORE_STATIC_INFO& i) { i.MinInstLen = 0; }, "invalid minimum instruction length."},
        {[](CORE_STATIC_INFO& i) { i.MinInstLen = 6; }, "invalid minimum instruction length."},
        {[](CORE_STATIC_INFO& i) { i.MaxMnemonicLen = 0; }, "invalid maximum mnemonic length"},
        {[](CORE_STATIC_INFO& i) { i.InstAlign = 0; }, "invalid instruction alignment"},
        {[](CORE_STATIC_INFO& i) { i.NumRegs = 0; }, "invalid register count"},
        {[](CORE_STATIC_INFO& i) { i.RegSize = 0; }, "invalid register size"},
        {[](CORE_STATIC_INFO& i) { i.RegSize = 16; }, "Warning: register sizes > 64 bit are not yet supported"},
        {[](CORE_STATIC_INFO& i) { i.SPSize = 9; },
         "Error: SP register is larger than 64 bit. This is not supported. Check core plugin compatibility."},
        {[](CORE_STATIC_INFO& i) { i.PCSize = 9; },
         "Warning: PC register is larger than 64 bit. This is not yet supported"},
        {[](CORE_STATIC_INFO& i) { i.SPReg = 20; }, "invalid SP register index"},
        {[](CORE_STATIC_INFO& i) { i.PCReg = 20; }, "invalid PC register index"},
        {[](CORE_STATIC_INFO& i) { i.LRReg = 20; }, "invalid LR register index"},
        {[](CORE_STATIC_INFO& i) { i.CFAReg = 20; }, "invalid CFA register index"},
        {[](CORE_STATIC_INFO& i) { i.MaxUnwindReg = 20; }, "invalid maximum unwindable register index"},
    };
    for (const Case& c : cases) {
        console.lines.clear();
        CORE_STATIC_INFO info = def;
        c.change(info);
        plugin.SetInfo(info);
        const CORE_PLUGIN_INIT init = MakeInit(TEST_PLUGIN_GOOD);
        // Texts that begin with "Warning" are refusals too: a RegSize of 16 or a PCSize of 9 gives
        // -1 just like an invalid index. The library must be gone again afterwards, so the next
        // row starts with a new load.
        EXPECT_EQ(Core::Init(&init), -1) << c.text;
        EXPECT_TRUE(console.Has(Shown(c.text))) << c.text << "\n" << console.lines.join("\n").toStdString();
        EXPECT_FALSE(CORE_IsLoaded()) << c.text;
        EXPECT_FALSE(Core::IsInitialized());
        // The row that sets InstAlign to 0 gives this check its weight: the rejected 0 must not
        // stay behind as the current alignment.
        EXPECT_EQ(Core::GetStaticInfo().InstAlign, 2u) << "defaults restored";
    }
}

TEST_F(CoreLoad, BadStaticInfoPluginIsUnloaded)
{
    // Here the plugin file itself delivers the bad length, without SetInfo.
    const CORE_PLUGIN_INIT init = MakeInit(TEST_PLUGIN_BADINFO);
    EXPECT_EQ(Core::Init(&init), -1);
    EXPECT_TRUE(console.Has(Shown("invalid minimum instruction length.")));
    EXPECT_FALSE(CORE_IsLoaded());
}

// ---- host services ----

class CFakeEnv : public ICoreHostEnv
{
public:
    bool deviceThread = false, connected = true, halted = true, bma = false;
    int dataEndian = 0;
    std::vector<U8> target = std::vector<U8>(0x100);
    U32 targetBase = 0x20000000;
    int reads = 0;
    // project is the plugin file stored in the project and can be rewritten by the code under
    // test. asked is the user's answer to the file question; left empty, it stands for no choice
    // made.
    QString pluginDir, project, asked;
    int asks = 0;
    // -1 means no frame is selected; CORE_HostGetProgramInfo then reports a FramePC of ~0.
    I64 framePC = -1;
    // Recursive, so a thread already holding the device lock can take it again without blocking
    // itself.
    QRecursiveMutex mutex;

    bool IsDeviceThread() override { return deviceThread; }
    bool IsConnected() override { return connected; }
    bool IsTargetHalted(bool) override { return halted; }
    bool IsBMAAvailable() override { return bma; }
    int ReadMem(U32 addr, U32 count, U8* data, U8* status) override
    {
        // Counted before the range check, so a refused read counts as well. A range that leaves
        // the window fails as a whole; nothing is copied in part.
        reads++;
        if (addr < targetBase || addr + count > targetBase + target.size())
            return -1;
        memcpy(data, target.data() + (addr - targetBase), count);
        memset(status, 0, count);
        return static_cast<int>(count);
    }
    int GetDataEndian() override { return dataEndian; }
    // Fixed, so tests that set dataEndian change the order of data only.
    int GetCoreEndian() override { return 0; }
    U32 GetFPU() override { return 3; }
    QRecursiveMutex* DeviceMutex() override { return &mutex; }
    QString GetPluginDir() override { return pluginDir; }
    QString GetProjectCorePlugin() override { return project; }
    void SetProjectCorePlugin(const QString& p) override { project = p; }
    QString AskForPluginFile(const QString&, const QString&, const QString&) override
    {
        asks++;
        return asked;
    }
    I64 GetSelectedFramePC() override { return framePC; }
};

// Fixture for the host functions and the plugin choice, with CFakeEnv registered in place of the
// real environment. Every target byte holds its own offset, so a value tells where it was read:
// 0x20000012 gives 0x12.
class CoreHost : public ::testing::Test
{
protected:
    CConsole console;
    CFakeEnv env;
    void SetUp() override
    {
        HOST_SetConsoleSink(&console);
        CORE_SetHostEnv(&env);
        for (size_t i = 0; i < env.target.size(); i++)
            env.target[i] = static_cast<U8>(i);
        // The data cache outlives a test. Bytes left valid by an earlier one would be answered
        // from there and spoil the read counts.
        DATACACHE_InvalidateZone(DATACACHE_GetZone(nullptr));
    }
    void TearDown() override
    {
        // Shut down while env is still registered; the pointer is withdrawn afterwards, before env
        // is destroyed with the fixture.
        Core::Deinit();
        Core::ClearProgramImage();
        CORE_SetHostEnv(nullptr);
        HOST_SetConsoleSink(nullptr);
    }
};

TEST_F(CoreHost, ReadMemAsksFileThenImageThenTarget)
{
    U8 buf[4] = {};
    EXPECT_EQ(CORE_HostReadMem(0x20000000, 4, nullptr), -1);
    EXPECT_EQ(CORE_HostReadMem(0x20000000, 0, buf), -1);
    EXPECT_TRUE(console.Has(Shown("invalid target memory read request of size 0")));

    // The image answers before the target.
    const U8 image[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    // These bytes differ from the target's 0x10 to 0x13 at the same address, so the content shows
    // which source answered.
    CORE_IMAGE_BLOCK_IN block;
    block.LoadAddr = block.RunAddr = 0x20000010;
    block.Size = 4;
    block.Data = image;
    ASSERT_EQ(Core::SetProgramImage(1, &block), 0);
    EXPECT_EQ(CORE_HostReadMem(0x20000010, 4, buf), 0);
    EXPECT_EQ(memcmp(buf, image, 4), 0);
    EXPECT_EQ(env.reads, 0);
    // Crossing the end of the image block goes to the target.
    EXPECT_EQ(CORE_HostReadMem(0x20000012, 4, buf), 0);
    // The block ends at 0x20000014 and the read at 0x20000016. The whole read goes to the target,
    // giving 0x12 and not the image's 0xCC: the two sources are not mixed.
    EXPECT_EQ(buf[0], 0x12);
    EXPECT_EQ(env.reads, 1);
}

TEST_F(CoreHost, TargetReadsGoThroughTheCacheOffTheDeviceThread)
{
    U8 buf[4] = {};
    // The return value tells the source: 4 is the number of bytes read from the target, 0 means
    // the cache answered.
    ASSERT_EQ(CORE_HostReadTarget(0x20000020, 4, buf), 4);
    EXPECT_EQ(env.reads, 1);
    // Stored as valid: the second read does not reach the probe.
    ASSERT_EQ(CORE_HostReadTarget(0x20000020, 4, buf), 0);
    EXPECT_EQ(env.reads, 1);
    EXPECT_EQ(buf[3], 0x23);
    // The device thread always reads the target and does not fill the cache.
    env.deviceThread = true;
    // This range is valid in the cache from the reads above, yet the device thread goes to the
    // target again.
    ASSERT_EQ(CORE_HostReadTarget(0x20000020, 4, buf), 4);
    EXPECT_EQ(env.reads, 2);
    // An address not read before, so a valid state in the cache could only have come from this
    // read.
    ASSERT_EQ(CORE_HostReadTarget(0x20000040, 4, buf), 4);
    EXPECT_EQ(DATACACHE_ReadByName(nullptr, 0x20000040, 4, nullptr, nullptr), DATACACHE_STATE_INVALID);
}

TEST_F(CoreHost, TargetReadRefusals)
{
    U8 buf[8] = {};
    struct Case
    {
        bool connected, halted, bma;
        U32 addr, size;
        int want;
    } cases[] = {
        {false, true, false, 0x20000000, 4, -1},   {true, false, false, 0x20000000, 4, -1},
        {true, false, true, 0x20000000, 4, 4}, // background memory access reads a running target
        {true, true, false, 0x20000000, 5001, -1}, {true, true, false, 0x10000000, 4, -1}, // the probe fails
    };
    env.deviceThread = true; // no cache in the way
    for (const Case& c : cases) {
        env.connected = c.connected, env.halted = c.halted, env.bma = c.bma;
        // Sized to the request, so the 5001-byte row has a buffer that large even if the refusal
        // should fail to happen.
        std::vector<U8> big(c.size);
        EXPECT_EQ(CORE_HostReadTarget(c.addr, c.size, c.size > 8 ? big.data() : buf), c.want)
            << std::hex << c.addr << " " << c.size;
    }
}

TEST_F(CoreHost, BigEndianAlignedValuesAreReversed)
{
    env.dataEndian = 1;
    env.deviceThread = true;
    U8 buf[4] = {};
    // Offsets 4 to 7 hold 04 05 06 07; reversed as one 4-byte value they arrive as 07 06 05 04.
    // Address 0x20000006 is not a multiple of 4 and a size of 3 is no value size, so both reads
    // below keep the target's order.
    ASSERT_EQ(CORE_HostReadTarget(0x20000004, 4, buf), 4);
    EXPECT_EQ(buf[0], 0x07);
    EXPECT_EQ(buf[3], 0x04);
    // Not aligned to its size: as read.
    ASSERT_EQ(CORE_HostReadTarget(0x20000006, 4, buf), 4);
    EXPECT_EQ(buf[0], 0x06);
    ASSERT_EQ(CORE_HostReadTarget(0x20000004, 3, buf), 3);
    EXPECT_EQ(buf[0], 0x04);
}

TEST_F(CoreHost, MessagesByLevel)
{
    EXPECT_EQ(CORE_HostMessage("plugin error", 0), 0);
    EXPECT_EQ(CORE_HostMessage("plugin info", 2), 0);
    EXPECT_EQ(CORE_HostMessage("plugin warning", 1), 0);
    // Levels 0 to 2 are accepted, 3 is refused. The shown texts start with a capital although the
    // plugin sent lower case.
    EXPECT_EQ(CORE_HostMessage("plugin other", 3), -1);
    EXPECT_TRUE(console.Has("Plugin error"));
    EXPECT_TRUE(console.Has("Plugin info"));
    EXPECT_FALSE(console.Has("Plugin warning")) << "warnings go to the log file only";
}

TEST_F(CoreHost, ProgramAndSectionInfo)
{
    CORE_PROGRAM_INFO info;
    EXPECT_EQ(CORE_HostGetProgramInfo(nullptr), -1);
    const U8 bytes[8] = {};
    CORE_IMAGE_BLOCK_IN blocks[2];
    // The block with the lowest load address is not the one with the lowest run address. Taking
    // both results from one block would fail below.
    blocks[0].LoadAddr = 0x8000, blocks[0].RunAddr = 0x20000000, blocks[0].Size = 8, blocks[0].Data = bytes;
    blocks[1].LoadAddr = 0x4000, blocks[1].RunAddr = 0x30000000, blocks[1].Size = 8, blocks[1].Data = bytes;
    Core::SetProgramImage(2, blocks);
    ASSERT_EQ(CORE_HostGetProgramInfo(&info), 0);
    EXPECT_EQ(info.LowestLoadAddr, 0x4000u);
    EXPECT_EQ(info.LowestRunAddr, 0x20000000u);
    EXPECT_EQ(info.FramePC, ~0ull) << "no call stack";
    env.framePC = 0x1235;
    ASSERT_EQ(CORE_HostGetProgramInfo(&info), 0);
    // No plugin is loaded, so the default alignment of 2 applies: 0x1235 becomes 0x1234.
    EXPECT_EQ(info.FramePC, 0x1234u) << "aligned down to the instruction alignment";

    CFakeProgram prog;
    prog.sections.push_back(CORE_PROG_SECTION{0, 0, 0, 0, ""});
    prog.sections.push_back(CORE_PROG_SECTION{0x8000, 0x100, 1, 6, ".text"});
    Core::AttachProgram(&prog);
    CORE_SECTION_INFO sec;
    // Success returns 2, the number of sections in the program, not 0. Index 2 is therefore the
    // first one refused.
    EXPECT_EQ(CORE_HostGetSectionInfo(1, &sec), 2);
    EXPECT_STREQ(sec.sName, ".text");
    EXPECT_EQ(sec.Flags, 6u);
    EXPECT_EQ(CORE_HostGetSectionInfo(2, &sec), -1);
    EXPECT_EQ(CORE_HostGetSectionInfo(0, nullptr), -1);
    // prog is local to this test, so it is detached before it goes out of scope.
    Core::AttachProgram(nullptr);
}

// ---- plugin choice ----

TEST_F(CoreHost, DefaultPluginByCoreFamily)
{
    // The folder need not exist: the path is put together without looking for the file. The
    // trailing slash matters, as "Core/" is appended directly.
    env.pluginDir = "/opt/tavrin/Plugins/";
    struct Case
    {
        U32 coreId;
        const char* name; // null: no plugin
    } cases[] = {
        {0x0E0000FF, "CorePluginARM"}, {0x130000FF, "CorePluginRISCV"}, {0x100000FF, nullptr},
        {0x020000FF, nullptr},         {0x03000000, "CorePluginARM"},   {0x0F000001, "CorePluginARM"},
        {0x04000001, nullptr},         {0x14000000, nullptr},           {0x0D000000, nullptr},
    };
    // The family is in the top byte: 0x03, 0x0E and 0x0F lead to the ARM plugin, 0x13 to the
    // RISC-V one, and the other values here to none.
    for (const Case& c : cases) {
        QString path;
        const int r = CORE_GetDefaultPluginPath(c.coreId, &path);
        if (c.name) {
            EXPECT_EQ(r, 0) << std::hex << c.coreId;
            EXPECT_EQ(path, QString("/opt/tavrin/Plugins/Core/%1.so").arg(c.name)) << std::hex << c.coreId;
        } else {
            EXPECT_EQ(r, -1) << std::hex << c.coreId;
            EXPECT_TRUE(path.isEmpty());
        }
    }
}

TEST_F(CoreHost, PluginPathChoice)
{
    // An empty folder guarantees that no default plugin file is found. The steps below build on
    // each other, as the project file set by one is the input of the next.
    QTemporaryDir dir;
    env.pluginDir = dir.path() + "/";
    QString path;
    // No default file, asking off: the default path is still given, and the check names it.
    CORE_SetAskForPlugin(false);
    ASSERT_EQ(CORE_GetPluginPath(0x0E000001, &path), 0);
    EXPECT_EQ(path, dir.path() + "/Core/CorePluginARM.so");
    CORE_PLUGIN_INIT init = MakeInit(path.toUtf8().constData());
    EXPECT_EQ(CORE_CheckInitRecord(&init), -1);
    EXPECT_TRUE(console.Has("Project Warning: target core support plugin not found at " + path));
    // The path is still missing, but the unknown device is what gets reported, so the core is
    // judged before the file.
    init.CoreId = 0;
    EXPECT_EQ(CORE_CheckInitRecord(&init), -1);
    EXPECT_TRUE(console.Has("Project Warning: unknown target device specified."));
    init = MakeInit("");
    EXPECT_EQ(CORE_CheckInitRecord(&init), -1);
    EXPECT_TRUE(
        console.Has("Project Warning: target core support plugin not specified and could not determine default."));

    // Asking on: the user's file becomes the path and the project's plugin file.
    CORE_SetAskForPlugin(true);
    env.asked = TEST_PLUGIN_GOOD;
    ASSERT_EQ(CORE_GetPluginPath(0x0E000001, &path), 0);
    EXPECT_EQ(env.asks, 1);
    EXPECT_EQ(path, QString(TEST_PLUGIN_GOOD));
    EXPECT_EQ(env.project, QString(TEST_PLUGIN_GOOD));
    // A user's choice that is not the core's default plugin is dropped from the project next time.
    env.asked.clear();
    EXPECT_EQ(CORE_GetPluginPath(0x0E000001, &path), -1);
    EXPECT_TRUE(path.isEmpty());
    EXPECT_TRUE(env.project.isEmpty());
    // This switch is not part of env and TearDown does not restore it.
    CORE_SetAskForPlugin(false);

    // A project file is used without looking at the default; a core without plugin and no project: none.
    env.project = "/somewhere/My.so";
    // This core has no default plugin, so the path can only come from the project. The file does
    // not exist; that is left to CORE_CheckInitRecord.
    ASSERT_EQ(CORE_GetPluginPath(0x100000FF, &path), 0);
    EXPECT_EQ(path, QString("/somewhere/My.so"));
    env.project.clear();
    EXPECT_EQ(CORE_GetPluginPath(0x100000FF, &path), -1);
}

TEST_F(CoreHost, InitReconfigureAndDeinit)
{
    CPluginHandle plugin(TEST_PLUGIN_GOOD);
    ASSERT_TRUE(plugin.ok());
    plugin.Reset();
    // The same file in another directory counts as the same plugin.
    QTemporaryDir dir;
    const QString copy = dir.path() + "/" + QFileInfo(TEST_PLUGIN_GOOD).fileName();
    ASSERT_TRUE(QFile::copy(TEST_PLUGIN_GOOD, copy));

    env.project = TEST_PLUGIN_GOOD;
    // Results of CORE_InitForCore seen in this test: 0 for a new start, 2 for a plugin kept and
    // reconfigured, 1 when the plugin's reconfigure call returns 1, and -1 for a failure.
    EXPECT_EQ(CORE_InitForCore(0x0E000001), 0) << console.lines.join("\n").toStdString();
    EXPECT_TRUE(CORE_IsPluginInitialized());
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_EQ(plugin.LastInit().FPU, 3u);
    EXPECT_EQ(CORE_GetLoadedPluginPath(), QString(TEST_PLUGIN_GOOD));

    env.project = copy;
    EXPECT_EQ(CORE_InitForCore(0x0E000002), 2);
    // Counted in the library loaded first, which shows that it was kept and the copy was not
    // loaded in its place.
    EXPECT_EQ(plugin.NumReconfigs(), 1);
    EXPECT_EQ(plugin.LastInit().CoreId, 0x0E000002u);
    EXPECT_EQ(CORE_GetCurrentCoreId(), 0x0E000002u);
    // The fourth result is the one for reconfiguring.
    plugin.SetResults(0, 0, 0, 1);
    EXPECT_EQ(CORE_InitForCore(0x0E000002), 1);

    EXPECT_EQ(Core::Deinit(), 0);
    EXPECT_FALSE(CORE_IsPluginInitialized());
    EXPECT_FALSE(CORE_IsLoaded());
    EXPECT_EQ(CORE_GetCurrentCoreId(), 0u);
    EXPECT_EQ(Core::Reconfigure(), -1);

    // A failed check shuts the plugin down.
    env.project = TEST_PLUGIN_GOOD;
    // The 1 set above outlives Deinit, because the test's own handle keeps the library loaded.
    plugin.SetResults(0, 0, 0, 0);
    ASSERT_EQ(CORE_InitForCore(0x0E000001), 0);
    env.project = "/nonexistent/CorePluginARM.so";
    // The core is the same and a working plugin is running, but it must not stay in use once the
    // chosen file fails the check.
    EXPECT_EQ(CORE_InitForCore(0x0E000001), -1);
    EXPECT_FALSE(Core::IsInitialized());
    EXPECT_FALSE(CORE_IsLoaded());
}

} // namespace

#ifdef ARM_PLUGIN_DIR
namespace {

// The project's own ARM plugin is chosen by the core family from the plugin folder, loads, passes the
// static information check and answers through the tables.
TEST_F(CoreHost, ArmPluginForCortexM)
{
    env.pluginDir = ARM_PLUGIN_DIR;
    // With asking off, a missing plugin file makes the test fail instead of leading to a question.
    CORE_SetAskForPlugin(false);
    ASSERT_EQ(CORE_InitForCore(0x0E0000FF), 0) << console.lines.join("\n").toStdString();
    EXPECT_TRUE(Core::IsInitialized());
    EXPECT_TRUE(CORE_GetLoadedPluginPath().endsWith("/Core/CorePluginARM.so"));
    const CORE_STATIC_INFO info = Core::GetStaticInfo();
    EXPECT_EQ(info.InstAlign, 2u);
    EXPECT_EQ(Core::CheckStaticInfo(), 0);
    // A Thumb NOP from the program image, analysed and disassembled through the host's read.
    const U8 code[4] = {0x00, 0xBF, 0x00, 0xBF};
    CORE_IMAGE_BLOCK_IN block;
    block.LoadAddr = block.RunAddr = 0x100, block.Size = 4, block.Data = code;
    Core::SetProgramImage(1, &block);
    CORE_INST_INFO inst{};
    // Nothing has been put in the instruction cache, so the answer comes from the plugin, which
    // reads the bytes back through the host.
    ASSERT_EQ(Core::AnalyzeInst(0x100, &inst), 0);
    EXPECT_EQ(inst.Len, 2);
    char text[128] = "";
    ASSERT_GT(Core::Disassemble(0x100, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "NOP");
    EXPECT_EQ(Core::Deinit(), 0);
}

} // namespace
#endif
