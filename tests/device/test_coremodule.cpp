// Core module: program image, instruction cache, code/data markers, symbols by address, disassembly texts,
// register index list and frame register table. Uses the stand-in plugin, whose 2- and 4-byte
// "instructions" are read through the host from the program double's segment bytes.
#include "core_test_util.h"

#include "device/datacache.h"
#include "device/devicehooks.h"

#include <thread>

using namespace coretest;

namespace {

class CoreModule : public ::testing::Test
{
protected:
    CConsole console;
    CPluginHandle plugin{TEST_PLUGIN_GOOD};
    CFakeProgram prog;

    void SetUp() override
    {
        HOST_SetConsoleSink(&console);
        ASSERT_TRUE(plugin.ok());
        plugin.Reset();
    }
    void TearDown() override
    {
        Core::Exit();
        Core::ClearProgramImage();
        Core::SetDisasmViewAddr(~0ull);
        HOST_SetConsoleSink(nullptr);
    }
    void InitPlugin()
    {
        const CORE_PLUGIN_INIT init = MakeInit(TEST_PLUGIN_GOOD);
        ASSERT_EQ(Core::Init(&init), 0) << console.lines.join("\n").toStdString();
    }
    // A code segment at 0x8000 (64 bytes): halfwords 0x0000 (2-byte), with a 4-byte one at 0x8004 and a
    // call at 0x8010; a data marker at 0x8020 and a code marker again at 0x8028.
    void BuildProgram()
    {
        CFakeProgram::SEG seg;
        seg.addr = 0x8000;
        seg.bytes.assign(64, 0);
        seg.bytes[0x5] = 0xE8;                          // 0xE800 at 0x8004: 4 bytes
        seg.bytes[0x10] = 0x00, seg.bytes[0x11] = 0xF0; // 0xF000 at 0x8010: call, 4 bytes
        seg.bytes[0x1A] = 0x00, seg.bytes[0x1B] = 0xD0; // 0xD000 at 0x801A: conditional branch
        prog.segments.push_back(seg);
        prog.sections.push_back(CORE_PROG_SECTION{0, 0, 0, 0, ""});
        prog.sections.push_back(CORE_PROG_SECTION{0x8000, 64, 1, 0x6, ".text"});
        prog.AddSym("", 0, 0, 0, 0, 0);
        prog.AddSym("$t", 0x8000, 0, 0, 0, 1);
        prog.AddSym("$d", 0x8020, 0, 0, 0, 1);
        prog.AddSym("$t", 0x8028, 0, 0, 0, 1);
        prog.AddSym("$d.global", 0x8030, 0, 0, 1, 1); // global binding: not a marker
        prog.AddSym("$x", 0x8032, 0, 0, 0, 1);        // the plugin does not classify it
        prog.AddSym("main", 0x8000, 0x20, 2, 1, 1);
        prog.AddSym("table", 0x8020, 8, 1, 1, 1);
        prog.AddSym(".Llocal", 0x8028, 0, 0, 0, 1);
        prog.symEnd = 0x8040;
    }
};

TEST_F(CoreModule, ImageBlocksAndValues)
{
    EXPECT_EQ(Core::SetProgramImage(0, nullptr), -1);
    const U8 a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CORE_IMAGE_BLOCK_IN blocks[3];
    blocks[0].RunAddr = blocks[0].LoadAddr = 0x100, blocks[0].Size = 8, blocks[0].Data = a;
    blocks[1].RunAddr = blocks[1].LoadAddr = 0x200, blocks[1].Size = 0, blocks[1].Data = a; // skipped
    blocks[2].RunAddr = 0x300, blocks[2].LoadAddr = 0x50, blocks[2].Size = 4, blocks[2].Data = a;
    ASSERT_EQ(Core::SetProgramImage(3, blocks), 0);
    U8 buf[8];
    EXPECT_EQ(Core::ReadImageMem(0x104, 4, buf), 4);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(Core::ReadImageMem(0x106, 4, buf), -1) << "a range crossing the end of a block";
    EXPECT_EQ(Core::ReadImageMem(0x106, 0, buf), 0);
    EXPECT_FALSE(Core::HasImageData(0x200, 1));
    EXPECT_EQ(Core::GetLowestLoadAddr(), 0x50u);
    U64 v = 0;
    ASSERT_EQ(Core::ReadImageValue(0x100, 4, &v), 0);
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_EQ(Core::ReadImageValue(0x100, 3, &v), -1);
    Core::ClearProgramImage();
    EXPECT_EQ(Core::ReadImageMem(0x100, 1, buf), -1);
}

TEST_F(CoreModule, AnalyzeAddFillsTheInstructionCache)
{
    BuildProgram();
    // Not initialised: refused with its warning (to the log file only, so nothing is shown here).
    EXPECT_EQ(Core::AnalyzeAdd(0x8000, 0x8010, prog.segments[0].bytes.data()), 0u);
    InitPlugin();
    Core::AttachProgram(&prog);
    EXPECT_EQ(Core::AnalyzeAdd(0x8010, 0x8000, prog.segments[0].bytes.data()), 0u);
    EXPECT_EQ(Core::AnalyzeAdd(0x8000, 0x8010, nullptr), 0u);
    EXPECT_EQ(Core::AnalyzeAdd(0x8000, 0xFFFFFFFF, prog.segments[0].bytes.data()), 0u);

    // Starts at the start aligned down: 0x8001 -> 0x8000; 0x8000, 0x8002 (2 each), 0x8004 (4), 0x8008,
    // 0x800A, 0x800C, 0x800E (2 each).
    EXPECT_EQ(Core::AnalyzeAdd(0x8001, 0x8010, prog.segments[0].bytes.data()), 16u);
    CORE_INST_INFO info;
    ASSERT_EQ(Core::GetCachedInstInfo(&info, 0x8000), 0);
    EXPECT_EQ(info.Len, 2);
    ASSERT_EQ(Core::GetCachedInstInfo(&info, 0x8004), 0);
    EXPECT_EQ(info.Len, 4);
    EXPECT_EQ(Core::GetCachedInstInfo(&info, 0x8006), -1) << "inside a 4-byte instruction";
    EXPECT_EQ(Core::GetCachedInstInfo(&info, 0x8010), -1);
    EXPECT_EQ(Core::GetInstLength(0x8004), 4);
    EXPECT_EQ(Core::GetInstLength(0x8006), 2) << "distance to the next instruction";
    U64 a = 0;
    ASSERT_EQ(Core::FindNextInstAddr(0x8004, &a), 0);
    EXPECT_EQ(a, 0x8008u);
    ASSERT_EQ(Core::FindPrevInstAddr(0x8008, &a), 0);
    EXPECT_EQ(a, 0x8004u);
    // AnalyzeInst of an address not cached asks the plugin without storing.
    ASSERT_EQ(Core::AnalyzeInst(0x8010, &info), 0);
    EXPECT_EQ(info.Len, 4);
    EXPECT_FALSE(Core::IsInstAddr(0x8010));
    Core::ClearAnalysisCaches();
    EXPECT_FALSE(Core::IsInstAddr(0x8000));
}

TEST_F(CoreModule, MarkersAndDataItems)
{
    BuildProgram();
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    struct Case
    {
        U64 addr;
        I32 marker; // position in the sorted table
        U32 dataSize;
    } cases[] = {
        {0x7FFE, -1, 0}, // outside every segment
        {0x8000, 0, 0},  {0x801E, 0, 0}, {0x8020, 1, 4}, {0x8026, 1, 2}, {0x8028, 2, 0}, {0x803E, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Core::FindCodeMarker(c.addr), c.marker) << std::hex << c.addr;
        EXPECT_EQ(Core::GetDataItemSize(c.addr), c.dataSize) << std::hex << c.addr;
        EXPECT_EQ(Core::FindCodeMarker(c.addr), c.marker) << "cached answer " << std::hex << c.addr;
    }
    const char* name = nullptr;
    U64 start = 0, end = 0;
    ASSERT_EQ(CORE_HostGetSymbolRange(0x8024, &name, &start, &end), 0);
    EXPECT_STREQ(name, "$d");
    EXPECT_EQ(start, 0x8020u);
    EXPECT_EQ(end, 0x8028u);
    ASSERT_EQ(CORE_HostGetSymbolRange(0x8030, &name, &start, &end), 0);
    EXPECT_EQ(end, 0x8040u) << "the last marker reaches to the end of the symbols";
    EXPECT_EQ(CORE_HostGetSymbolRange(0x9000, &name, &start, &end), -1);

    // Length limits: at the next marker, and at the address the disassembly view shows.
    EXPECT_EQ(Core::LimitToMarker(0x801C, 8), 4u);
    EXPECT_EQ(Core::LimitToMarker(0x801C, 0), 0u);
    Core::SetDisasmViewAddr(0x802B);
    EXPECT_EQ(Core::LimitToMarker(0x8028, 8), 2u);
}

TEST_F(CoreModule, AddressBelowTheFirstMarkerCountsAsCode)
{
    BuildProgram();
    prog.syms[1].Value = 0x8004; // first marker moves up
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    EXPECT_EQ(Core::FindCodeMarker(0x8002), -1);
    EXPECT_EQ(Core::GetDataItemSize(0x8002), 0u);
}

TEST_F(CoreModule, AnalyzeProgramSkipsDataAndDisassemblesByMarker)
{
    BuildProgram();
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    EXPECT_GT(Core::AnalyzeProgram(), 0u);
    EXPECT_TRUE(Core::IsInstAddr(0x8000));
    EXPECT_TRUE(Core::IsInstAddr(0x8028));
    EXPECT_FALSE(Core::IsInstAddr(0x8020)) << "data markers are not analysed";

    char text[128];
    ASSERT_GT(Core::Disassemble(0x8004, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "INST\t8004/4");
    ASSERT_GT(Core::Disassemble(0x8024, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "DC32\t8024");
    ASSERT_GT(Core::GetInstBytesText(0x8026, text), 0);
    EXPECT_STREQ(text, "data@8026/2");
    // The call at 0x8010 would run past... no: it is 4 bytes and the marker is at 0x8020. A 4-byte
    // instruction cut by the view address is shown as data of the shorter length.
    Core::SetDisasmViewAddr(0x8006);
    ASSERT_GT(Core::Disassemble(0x8004, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "DC16\t8004");
}

TEST_F(CoreModule, AnalyzeProgramStopsWhenTold)
{
    BuildProgram();
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    const std::atomic<bool> stop{true};
    EXPECT_EQ(Core::AnalyzeProgram(&stop), 0u);
    EXPECT_FALSE(Core::IsInstAddr(0x8000));
}

TEST_F(CoreModule, StraightLineRanges)
{
    BuildProgram();
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    Core::AnalyzeProgram();
    EXPECT_TRUE(Core::IsStraightLineRange(0x8000, 0x8010));
    EXPECT_TRUE(Core::IsStraightLineRange(0x8010, 0x8018)) << "a call returns";
    EXPECT_FALSE(Core::IsStraightLineRange(0x8014, 0x801C)) << "a conditional branch";
}

TEST_F(CoreModule, SymbolsByAddress)
{
    BuildProgram();
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    const char* name = nullptr;
    U64 start = 0, end = 0;
    EXPECT_EQ(Core::GetSymbolAtAddr(0x8004, false, -1, &name, &start, &end), 6);
    EXPECT_STREQ(name, "main");
    EXPECT_EQ(Core::GetSymbolAtAddr(0x8004, true, -1, &name, &start, &end), -1);
    EXPECT_EQ(Core::GetSymbolAtAddr(0x8020, true, 1, &name, &start, &end), 7);
    EXPECT_EQ(Core::GetSymbolAtAddr(0x8028, true, 0, &name, &start, &end), -1) << "local labels are no answer";
    // Host entry 1: a code address names the symbol starting there.
    U64 value = 0;
    EXPECT_EQ(CORE_HostGetSymbolName(0x8000, &name, &value, &end), 6);
    EXPECT_EQ(value, 0x8000u);
}

TEST_F(CoreModule, PointerSymbolsInData)
{
    BuildProgram();
    // The data word at 0x8020 points at main (with the Thumb bit); 0x8024 holds 0.
    prog.segments[0].bytes[0x20] = 0x01, prog.segments[0].bytes[0x21] = 0x80;
    CORE_IMAGE_BLOCK_IN block;
    block.RunAddr = block.LoadAddr = 0x8000, block.Size = 64, block.Data = prog.segments[0].bytes.data();
    Core::SetProgramImage(1, &block);
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    const char* name = nullptr;
    U64 value = 0, end = 0;
    EXPECT_EQ(CORE_HostGetSymbolName(0x8020, &name, &value, &end), 6);
    EXPECT_STREQ(name, "main");
    EXPECT_EQ(value, 0x8001u);
    EXPECT_EQ(CORE_HostGetSymbolName(0x8024, &name, &value, &end), 0);
    // A relocation at the address names its symbol first.
    prog.relocs[0x8024] = 7;
    EXPECT_EQ(Core::GetPointerSymbol(0x8024, false, -1, &name, &value, &end), 7);
    EXPECT_EQ(Core::GetPointerSymbol(0x8024, true, -1, &name, &value, &end), 0) << "value differs";
}

TEST_F(CoreModule, RegistersAndFrameTable)
{
    InitPlugin();
    // The device calls the plugin through its hooks while the module is initialised, and never after.
    EXPECT_EQ(DeviceHooks::GetCorePluginAPI(), CORE_GetPluginAPI());
    EXPECT_EQ(DeviceHooks::GetPCRegIndex(), 17);
    // Debug-information registers 0..15 map to n + 2 in the stand-in.
    EXPECT_EQ(Core::BuildRegIndexList(18), 16);
    const std::vector<U32> list = Core::GetRegIndexList();
    EXPECT_EQ(list[0], 2u);
    EXPECT_EQ(list[15], 17u);
    // The register cache was sized by the cache register count.
    EXPECT_EQ(DATACACHE_GetNumRegs(), 20u);

    EXPECT_EQ(Core::SetFrameRegValue(2, 0, 0, 1, 0), -1);
    EXPECT_EQ(Core::SetFrameRegValue(0, 0, 16, 1, 0), -1) << "beyond the unwindable registers";
    ASSERT_EQ(Core::SetFrameRegValue(0, 0, 13, 0x20001000, CORE_REG_STATE_VALID), 0);
    ASSERT_EQ(Core::CopyFrameRegCells(1, 0, 1), 0);
    CORE_FRAME_REGS* cell = Core::GetFrameRegCell(1, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->NumRegs, 16u);
    EXPECT_EQ(cell->paValue[13], 0x20001000u);
    EXPECT_EQ(cell->paState[13], CORE_REG_STATE_VALID);
    ASSERT_EQ(Core::InvalidateFrameRegCell(1, 0), 0);
    EXPECT_EQ(cell->paState[13], CORE_REG_STATE_UNKNOWN);

    CORE_FRAME_REGS* current = nullptr;
    EXPECT_EQ(CORE_HostGetFrameRegs(&current), -1);
    ASSERT_EQ(Core::SetCurrentFrameCell(0, 0), 0);
    ASSERT_EQ(CORE_HostGetFrameRegs(&current), 0);
    EXPECT_EQ(current, Core::GetFrameRegCell(0, 0));
    Core::ClearCurrentFrameCell();
    Core::Exit();
    EXPECT_EQ(DeviceHooks::GetCorePluginAPI(), nullptr);
    EXPECT_TRUE(DeviceHooks::GetRegIndexList().empty());
}

TEST_F(CoreModule, CachesReadWhileAnotherThreadChangesThem)
{
    // The device thread asks about instructions and markers while the GUI thread re-analyses and swaps
    // the image; every answer must come from a whole cache, never from one being freed.
    BuildProgram();
    InitPlugin();
    ASSERT_EQ(Core::AttachProgram(&prog), 0);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        U8 b[4];
        while (!stop.load()) {
            Core::IsInstAddr(0x8004);
            Core::GetInstLength(0x8004);
            Core::FindCodeMarker(0x8024);
            Core::ReadImageMem(0x8000, 4, b);
        }
    });
    CORE_IMAGE_BLOCK_IN block;
    block.RunAddr = block.LoadAddr = 0x8000, block.Size = 64, block.Data = prog.segments[0].bytes.data();
    for (int i = 0; i < 200; i++) {
        Core::AnalyzeProgram();
        Core::SetProgramImage(1, &block);
        Core::ClearAnalysisCaches();
        Core::AttachProgram(&prog);
    }
    stop = true;
    reader.join();
}

} // namespace

// The plugin goes (project closed, plugin changed) while the device thread is inside one of its functions:
// its library stays loaded until that call returns, then closes.
TEST(CorePluginLibrary, ClosesOnlyOnceTheCallsIntoThePluginEnd)
{
    auto loaded = [] {
        void* h = dlopen(TEST_PLUGIN_NOENTRY, RTLD_NOW | RTLD_NOLOAD);
        if (h)
            dlclose(h);
        return h != nullptr;
    };
    ASSERT_FALSE(loaded()) << "nothing else holds the library";
    void* handle = dlopen(TEST_PLUGIN_NOENTRY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    {
        const DeviceHooks::CCorePluginUse outer;
        {
            const DeviceHooks::CCorePluginUse inner;
            DeviceHooks::CloseCorePluginLibrary(handle);
        }
        EXPECT_TRUE(loaded()) << "closed while a call was still running";
    }
    EXPECT_FALSE(loaded()) << "kept after the last call";
    // Without a call running it closes at once.
    handle = dlopen(TEST_PLUGIN_NOENTRY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    DeviceHooks::CloseCorePluginLibrary(handle);
    EXPECT_FALSE(loaded());
}
