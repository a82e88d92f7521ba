// The plugin's entry points, table and the services around disassembly: static information, register
// map, markers, byte order, data items, vector checks, CPU modes and semihosting requests.
#include "elf_image.h"
#include "fixtures.h"
#include "plugin_host.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace cptest {
namespace {

// Nothing is loaded in a SetUp: each test picks its program and core with Use, some several times.
// The image pointer, RAM bytes and fake probe live in singletons that outlast a test, so TearDown
// resets them.
class PluginApi : public ::testing::Test
{
protected:
    // RAM and probe are emptied here, so PutRam and probe settings must come after Use, and again
    // after every further Use. A reference to FakeProbe::Instance() stays good, since the object
    // is assigned over and not replaced.
    void Use(const std::string& elf, uint32_t core = kCoreM3, uint32_t fpu = 0)
    {
        std::string error;
        ASSERT_TRUE(image_.Load(elf, error)) << error;
        TestMemory::Instance().image = &image_;
        TestMemory::Instance().ram.clear();
        FakeProbe::Instance() = FakeProbe{};
        ASSERT_TRUE(host_.Load(core, error, fpu)) << error;
    }
    void TearDown() override
    {
        host_.Unload();
        TestMemory::Instance().image = nullptr;
        TestMemory::Instance().ram.clear();
        FakeProbe::Instance() = FakeProbe{};
    }
    static void PutRam(uint32_t addr, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            TestMemory::Instance().ram[addr++] = b;
    }
    const CORE_PLUGIN_API& Api() const { return host_.Api(); }
    std::string Text(int (*f)(uint64_t, uint32_t, char*, uint32_t), uint64_t addr, uint32_t n)
    {
        char buf[128] = {};
        int len = f(addr, n, buf, sizeof buf);
        return len > 0 ? std::string(buf, static_cast<size_t>(len)) : std::string("<none>");
    }
    ElfImage image_;
    PluginHost host_;
};

const std::string kDemo = std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf";
const std::string kBigEndian = std::string(TAVRIN_FIRMWARE_DIR) + "/c-be-dwarf5.elf";

TEST_F(PluginApi, TableExchangeChecksSizesAndLeavesUnofferedEntriesEmpty)
{
    Use(kDemo);
    auto getApi = reinterpret_cast<CORE_PLUGIN_GET_API_FUNC>(host_.Symbol("CORE_PLUGIN_GetAPI"));
    auto setApi = reinterpret_cast<CORE_PLUGIN_SET_API_FUNC>(host_.Symbol("CORE_PLUGIN_SetAPI"));
    auto name = reinterpret_cast<CORE_PLUGIN_GET_NAME_FUNC>(host_.Symbol("CORE_PLUGIN_GetName"));
    CORE_PLUGIN_API api;
    // Nonzero means refusal here: the table sizes 320 and 56 and the null table must all be turned
    // down. Other entries of the API use nonzero for success, so the sense has to be checked call
    // by call.
    EXPECT_NE(getApi(&api, 320), 0);
    EXPECT_NE(getApi(nullptr, sizeof api), 0);
    EXPECT_NE(setApi(&TestHostTable(), 56), 0);
    EXPECT_STREQ(name(), "CorePluginARM");
    EXPECT_EQ(Api().pReserved1, nullptr);
    EXPECT_EQ(Api().pReserved8, nullptr);
    EXPECT_EQ(Api().pReserved31, nullptr);
    EXPECT_NE(Api().pfAnalyzeInst, nullptr);
    EXPECT_NE(Api().pfHandleSemihosting, nullptr);
}

// The rules the debugger applies to the static core information before it accepts a plugin.
TEST_F(PluginApi, StaticInformationPassesTheDebuggersChecks)
{
    Use(kDemo);
    CORE_STATIC_INFO s;
    EXPECT_NE(Api().pfGetStaticInfo(&s, 95), 0);
    ASSERT_EQ(Api().pfGetStaticInfo(&s, sizeof s), 0);
    EXPECT_GE(s.MinInstLen, 1u);
    EXPECT_LE(s.MinInstLen, s.MaxInstLen);
    EXPECT_GT(s.MaxMnemonicLen, 0u);
    EXPECT_EQ(s.InstAlign, 2u);
    EXPECT_GT(s.NumRegs, 0u);
    EXPECT_GT(s.RegSize, 0u);
    EXPECT_LE(s.RegSize, 8u);
    EXPECT_LE(s.SPSize, 8u);
    EXPECT_LE(s.PCSize, 8u);
    for (uint32_t reg : {s.SPReg, s.PCReg, s.LRReg, s.CFAReg, s.MaxUnwindReg})
        EXPECT_LT(reg, s.NumRegs);
    // The unwinder's registers are the DWARF numbers of SP, LR and PC.
    EXPECT_EQ(s.SPReg, 13u);
    EXPECT_EQ(s.LRReg, 14u);
    EXPECT_EQ(s.PCReg, 15u);
    EXPECT_GE(s.MaxUnwindReg, s.PCReg);
}

TEST_F(PluginApi, RegisterMapFollowsTheCoreAndTheProbesNames)
{
    struct Case
    {
        uint32_t core;
        uint32_t reg;
        int expected; // without a connected probe: GDB's M-profile numbering
    } cases[] = {
        {kCoreM3, 0, 0},   {kCoreM3, 12, 12}, {kCoreM3, 13, 13}, {kCoreM3, 15, 15},
        {kCoreM3, 16, 25}, {kCoreM3, 20, -1}, {kCoreM0, 20, -1}, {kCoreM0, 21, -1},
        {kCoreM3, 64, -1}, {kCoreM3, 23, -1}, {kCoreM3, 40, -1}, {kCoreM3, 1034, -1},
    };
    for (const Case& c : cases) {
        // Every row reloads the plugin for its core, and Use also resets the probe to unconnected,
        // which the expected numbers depend on.
        Use(kDemo, c.core);
        EXPECT_EQ(Api().pfMapReg(c.reg), c.expected) << "core " << std::hex << c.core << " reg " << std::dec << c.reg;
    }
    // With a connection, the probe's own numbering counts.
    Use(kDemo, kCoreM4);
    auto& probe = FakeProbe::Instance();
    probe.connected = true;
    // Names map to the probe's own numbers, and the answers change with them: register 16 is now
    // "xpsr" at 16 where the table above gives 25, and 64 becomes "s0" at 42 where the M3 row
    // gives -1.
    probe.names = {{"r0", 0}, {"sp", 13}, {"xpsr", 16}, {"s0", 42}, {"fpscr", 74}};
    EXPECT_EQ(Api().pfMapReg(16), 16);
    EXPECT_EQ(Api().pfMapReg(64), 42);
    EXPECT_EQ(Api().pfMapReg(23), 74);
    EXPECT_EQ(Api().pfMapReg(13), 13);
}

TEST_F(PluginApi, RegisterAccessGoesToTheProbe)
{
    Use(kDemo);
    auto& probe = FakeProbe::Instance();
    // Keys are the probe's numbers, and reads use them directly: 25 is passed as it is, not as the
    // 16 that pfMapReg turns into 25. A register absent from the map, like 7, counts as
    // unreadable.
    probe.regs = {{0, 0x11}, {13, 0x20001000}, {25, 0x01000000}};
    uint64_t v = 0;
    ASSERT_EQ(Api().pfReadReg(13, 8, 0, &v), 0);
    EXPECT_EQ(v, 0x20001000u);
    EXPECT_NE(Api().pfReadReg(7, 8, 0, &v), 0); // the probe cannot read it
    EXPECT_NE(Api().pfReadReg(0, 8, 0, nullptr), 0);
    const uint32_t indexes[3] = {0, 7, 25};
    // Prefilled with 9 so that written entries show. One unreadable register makes the whole call
    // report failure, yet registers 0 and 25 are still delivered with status 0, and the failed
    // slot is cleared to 0 instead of keeping its 9.
    uint64_t values[3] = {9, 9, 9};
    uint8_t status[3] = {9, 9, 9};
    EXPECT_NE(Api().pfReadRegs(3, indexes, 3 * 8, 0, values, status), 0); // one of them failed
    EXPECT_EQ(values[0], 0x11u);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(values[1], 0u);
    EXPECT_NE(status[1], 0);
    EXPECT_EQ(values[2], 0x01000000u);
    EXPECT_EQ(status[2], 0);
    EXPECT_NE(Api().pfReadRegs(3, indexes, 2 * 8, 0, values, status), 0); // value array too small
    const uint64_t w = 0xCAFE;
    ASSERT_EQ(Api().pfWriteReg(7, 8, 0, &w), 0);
    EXPECT_EQ(probe.regs[7], 0xCAFEu);
}

TEST_F(PluginApi, MappingSymbolsAreMarkers)
{
    Use(kDemo);
    char prefix[8] = {};
    // Here nonzero is success, the opposite of the 0 that pfClassifyMarker returns for a
    // recognised name.
    ASSERT_NE(Api().pfGetMarkerPrefix(prefix, sizeof prefix), 0);
    EXPECT_STREQ(prefix, "$");
    // A name is a marker if t, a or d follows the dollar sign and then either nothing or a dot
    // comes next: "$d.realdata" passes, "$dx" does not.
    struct Case
    {
        const char* name;
        int result;
        uint8_t kind;
    } cases[] = {{"$t", 0, CORE_MARKER_CODE},
                 {"$t.12", 0, CORE_MARKER_CODE},
                 {"$a", 0, CORE_MARKER_CODE},
                 {"$d", 0, CORE_MARKER_DATA},
                 {"$d.realdata", 0, CORE_MARKER_DATA},
                 {"$x", -1, 0},
                 {"$dx", -1, 0},
                 {"$", -1, 0},
                 {"main", -1, 0}};
    for (const Case& c : cases) {
        CORE_MARKER_INFO info{0xEE, 0};
        char label[64] = {};
        EXPECT_EQ(Api().pfClassifyMarker(c.name, &info, label, sizeof label), c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(info.Kind, c.kind) << c.name;
            EXPECT_NE(label[0], 0) << c.name;
        }
    }
    // Both outputs are optional: a caller may ask only whether the name is a marker.
    EXPECT_EQ(Api().pfClassifyMarker("$d", nullptr, nullptr, 0), 0);
}

TEST_F(PluginApi, ByteOrderAndSuitabilityComeFromTheElfHeader)
{
    for (const auto& [path, big] : {std::pair{kDemo, 0u}, std::pair{kBigEndian, 1u}}) {
        Use(path);
        // The value 7 is neither of the two orders, so an output the call leaves alone fails the
        // comparison.
        uint32_t data = 7, core = 7;
        ASSERT_EQ(Api().pfGetByteOrder(52, image_.Header(), &data, &core), 0) << path;
        EXPECT_EQ(data, big);
        EXPECT_EQ(core, big);
        EXPECT_NE(Api().pfCheckProgram(52, image_.Header()), 0);
    }
    uint8_t header[52];
    // image_ now holds the big-endian program, whose header is altered in a copy. XOR with 0xFF
    // changes byte 18 whatever it holds: e_machine 0x0028 becomes 0xFF28.
    std::memcpy(header, image_.Header(), sizeof header);
    uint32_t data = 0, core = 0;
    EXPECT_NE(Api().pfGetByteOrder(40, header, &data, &core), 0); // too short
    header[18] ^= 0xFF;                                           // e_machine no longer ARM
    EXPECT_EQ(Api().pfCheckProgram(52, header), 0);
    header[0] = 0;
    EXPECT_NE(Api().pfGetByteOrder(52, header, &data, &core), 0);
}

TEST_F(PluginApi, DataItemsInBothByteOrders)
{
    const uint32_t ram = 0x20003000;
    // The same eight bytes are used for every row. Sizes 1, 2, 4 and 8 are read as one value in
    // the program's byte order, so 11 22 gives 0x2211 in kDemo and 0x1122 in kBigEndian; size 3
    // has no such directive and falls back to a list of single bytes.
    struct Case
    {
        const std::string* elf;
        uint32_t size;
        const char* text;
        const char* bytes;
    } cases[] = {
        {&kDemo, 1, "DC8\t0x11", "11"},
        {&kDemo, 2, "DC16\t0x2211", "2211"},
        {&kDemo, 4, "DC32\t0x44332211", "44332211"},
        {&kDemo, 8, "DC64\t0x8877665544332211", "8877665544332211"},
        {&kDemo, 3, "DC8\t0x11, 0x22, 0x33", "11 22 33"},
        {&kBigEndian, 4, "DC32\t0x11223344", "11223344"},
        {&kBigEndian, 2, "DC16\t0x1122", "1122"},
    };
    for (const Case& c : cases) {
        Use(*c.elf);
        PutRam(ram, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
        EXPECT_EQ(Text(Api().pfGetDataText, ram, c.size), c.text);
        EXPECT_EQ(Text(Api().pfGetDataBytesText, ram, c.size), c.bytes);
    }
    EXPECT_EQ(Text(Api().pfGetDataText, 0x10000000, 4), "<none>"); // nothing there
    EXPECT_EQ(Text(Api().pfGetDataText, ram, 0), "<none>");
    // A word in the program that points at a function names it.
    Use(kDemo);
    // Address 4 holds the reset vector of an M-profile program loaded at 0. The expected text
    // prints the symbol value unchanged, Thumb bit included, with eight upper-case digits.
    const ElfSymbol* reset = image_.FunctionNamed("Reset_Handler");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(
        Text(Api().pfGetDataText, 4, 4), "DC32\t0x" + [&] {
            char b[16];
            std::snprintf(b, sizeof b, "%08X", reset->value);
            return std::string(b);
        }() + " ; Reset_Handler");
}

TEST_F(PluginApi, InstructionEncodingsAndBigEndianLiterals)
{
    Use(kDemo);
    const uint32_t ram = 0x20003000;
    PutRam(ram, {0x80, 0xB5, 0x4F, 0xF0, 0x01, 0x0C, 0x00, 0xBE}); // push {r7, lr}; mov.w r12, #1; bkpt 0
    // Encodings are shown as halfword values, not in memory order: bytes 80 B5 give B580, and 4F
    // F0 01 0C give F04F 0C01 with the first halfword in front.
    EXPECT_EQ(Text(Api().pfGetInstBytesText, ram, 2), "B580");
    EXPECT_EQ(Text(Api().pfGetInstBytesText, ram + 2, 4), "F04F 0C01");
    EXPECT_EQ(Text(Api().pfGetInstText, ram + 2, 4), "MOV.W\tR12, #1");
    EXPECT_EQ(Text(Api().pfGetInstText, ram + 2, 2), "<none>"); // does not fit the length asked for
    EXPECT_EQ(Text(Api().pfGetInstText, ram + 6, 2), "BKPT\t#0");
    CORE_INST_INFO info{};
    EXPECT_EQ(Api().pfAnalyzeInst(ram + 6, &info, 2), 0);
    EXPECT_TRUE(info.Flags & CORE_INST_FLAG_STEP_OVER);
    EXPECT_EQ(Api().pfAnalyzeInst(ram + 1, &info, 2), -1); // odd address
    // info still holds the result for the BKPT, so a negative Len shows that a failed call
    // overwrites it.
    EXPECT_LT(info.Len, 0);
    EXPECT_EQ(Api().pfAnalyzeInst(0x30000000, &info, 2), -1); // nothing readable

    // BE8: the instruction is little-endian, the literal it loads big-endian.
    Use(kBigEndian);
    // The PC reads as the instruction's address plus 4, so the literal is at 0x20003000 + 4 + 0 =
    // 0x20003004. Bytes 00 4B are the little-endian opcode 0x4B00, while 12 34 56 78 is read in
    // big-endian order as 0x12345678.
    PutRam(ram, {0x00, 0x4B, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78}); // ldr r3, [pc, #0]; pad; literal
    EXPECT_EQ(Text(Api().pfGetInstText, ram, 2), "LDR\tR3, [PC, #0] ; [0x20003004] = 0x12345678");
}

// The decoder keeps state between instructions for IT blocks: an IT decoded on its own must not make a later,
// unrelated instruction conditional, while the instruction in its block is.
TEST_F(PluginApi, ItBlockStateStaysWithItsBlock)
{
    Use(kDemo);
    const uint32_t ram = 0x20003000;
    PutRam(ram, {0x08, 0xBF, 0x01, 0x30});        // it eq; adds r0, #1 (addeq inside the block)
    PutRam(ram + 0x40, {0x01, 0x30, 0x01, 0x30}); // adds r0, #1; adds r0, #1 (no IT before them)
    // The order of the rows matters. The bytes 01 30 are the same at ram + 2, ram + 0x40 and ram +
    // 0x42, so only an IT in front may make a difference: an unrelated address is asked for right
    // after the IT, and the block's own instruction after others have been decoded.
    struct Case
    {
        uint32_t addr;
        const char* text;
    } cases[] = {
        {ram, "IT\tEQ"},
        {ram + 0x40, "ADDS\tR0, #1"},
        {ram + 2, "ADDEQ\tR0, #1"},
        {ram, "IT\tEQ"},
        {ram + 0x42, "ADDS\tR0, #1"},
        {ram + 2, "ADDEQ\tR0, #1"},
        {ram + 0x40, "ADDS\tR0, #1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(Api().pfGetInstText, c.addr, 2), c.text) << std::hex << c.addr;
        CORE_INST_INFO info{};
        ASSERT_EQ(Api().pfAnalyzeInst(c.addr, &info, 2), 0);
        EXPECT_EQ((info.Flags & CORE_INST_FLAG_CONDITIONAL) != 0, c.addr == ram + 2) << std::hex << c.addr;
    }
}

TEST_F(PluginApi, VectorChecksAndHandlers)
{
    Use(kDemo);
    const ElfSymbol* reset = image_.FunctionNamed("Reset_Handler");
    const ElfSymbol* systick = image_.FunctionNamed("SysTick_Handler");
    const ElfSymbol* main = image_.FunctionNamed("main");
    ASSERT_TRUE(reset && systick && main);
    // The call returns 0 for each value and the verdict is in answer[0]. Symbol values of Thumb
    // functions have bit 0 set, so masking it off gives even addresses: accepted for a handler of
    // the vector table, refused for main. The last value does not fit 32 bits.
    struct Case
    {
        uint64_t value;
        uint8_t answer;
    } cases[] = {
        {reset->value, 1},         // a Thumb code address
        {0, 1},                    // a reserved slot
        {0x20000001, 0},           // RAM, not code
        {systick->value & ~1u, 1}, // even: SysTick_Handler is a handler of the table
        {main->value & ~1u, 0},    // main is not
        {0x1FFFFFFFFull, 0},
    };
    for (const Case& c : cases) {
        uint8_t answer[32];
        std::memset(answer, 0xEE, sizeof answer);
        EXPECT_EQ(Api().pfCheckVector(c.value, answer), 0);
        EXPECT_EQ(answer[0], c.answer) << std::hex << c.value;
    }
}

TEST_F(PluginApi, ModesAndTexts)
{
    Use(kDemo, kCoreM4);
    auto& probe = FakeProbe::Instance();
    // The lowest bits of xPSR hold the exception number: 0x0F is 15, SysTick, and that is the mode
    // value expected below. Number 0 is Thread mode.
    probe.regs[25] = 0x0100000F; // xPSR in SysTick
    uint32_t mode = 0, exec = 0;
    ASSERT_EQ(Api().pfGetCPUMode(&mode), 0);
    ASSERT_EQ(Api().pfGetExecMode(&exec), 0);
    EXPECT_EQ(mode, 15u);
    EXPECT_EQ(exec, 1u);
    char buf[64];
    ASSERT_EQ(Api().pfGetModeName(mode, buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "Handler (SysTick)");
    ASSERT_EQ(Api().pfGetModeName(0, buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "Thread");
    // External interrupts start at exception number 16, so mode 19 is IRQ 19 - 16 = 3.
    ASSERT_EQ(Api().pfGetModeName(16 + 3, buf, sizeof buf, 0), 0);
    EXPECT_STREQ(buf, "Handler (IRQ 3)");
    // With xPSR gone from the probe the mode is unknown, and the call must report that instead of
    // Thread.
    probe.regs.erase(25);
    EXPECT_NE(Api().pfGetCPUMode(&mode), 0);
    ASSERT_EQ(Api().pfGetCoreText(kCoreM33, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Cortex-M33");
    EXPECT_EQ(Api().pfGetBPModeBits(0x100) & 0xFFFFFFF0u, 0u); // only mode bits

    // The CPU register set description of each core lies beside the plugin.
    std::string dir = CP_PLUGIN_PATH;
    // Drops the file name and keeps the plugin's directory, since pfGetCPURegFile returns a name
    // relative to it.
    dir = dir.substr(0, dir.rfind('/'));
    for (uint32_t core : {kCoreM0, kCoreM3, kCoreM4, kCoreM33}) {
        char file[2048];
        ASSERT_EQ(Api().pfGetCPURegFile(core, file, sizeof file), 0);
        struct stat st;
        EXPECT_EQ(stat((dir + "/" + file).c_str(), &st), 0) << file;
    }
    // A name that does not fit must be refused, not cut short.
    char tiny[4];
    EXPECT_NE(Api().pfGetCPURegFile(kCoreM3, tiny, sizeof tiny), 0);
}

TEST_F(PluginApi, SemihostingRequestsAreBkpt0xABWithR0AndR1)
{
    Use(kDemo);
    auto& probe = FakeProbe::Instance();
    probe.regs[0] = 0x05;       // SYS_WRITE
    probe.regs[1] = 0x20001000; // parameter block
    const uint32_t code = 0x20002000;
    // Stored little-endian: AB BE is the opcode 0xBEAB, whose low byte is the BKPT number. Only
    // that number at an even, readable address makes a request; BKPT 0, a NOP, the odd address and
    // the unreadable one do not.
    PutRam(code, {0xAB, 0xBE, 0x00, 0xBE, 0x00, 0xBF}); // bkpt 0xab; bkpt 0; nop
    struct Case
    {
        uint64_t pc;
        int result;
    } cases[] = {{code, CORE_SH_REQUEST},
                 {code + 2, CORE_SH_NONE},
                 {code + 4, CORE_SH_NONE},
                 {code + 1, CORE_SH_NONE},
                 {0x30000000, CORE_SH_NONE}};
    for (const Case& c : cases) {
        uint64_t op = 99, param = 99;
        EXPECT_EQ(Api().pfHandleSemihosting(c.pc, &op, &param), c.result) << std::hex << c.pc;
        if (c.result == CORE_SH_REQUEST) {
            EXPECT_EQ(op, 5u);
            EXPECT_EQ(param, 0x20001000u);
        }
    }
    // Registers that cannot be read: no request rather than a wrong one.
    probe.regs.erase(1);
    uint64_t op = 0, param = 0;
    EXPECT_EQ(Api().pfHandleSemihosting(code, &op, &param), CORE_SH_NONE);
    // The result goes to R0; a cancelled operation leaves R0 alone. The PC moves past the BKPT on resume.
    Api().pfOnSemihostingDone(42);
    EXPECT_EQ(probe.regs[0], 42u);
    Api().pfOnSemihostingDone(~0ull);
    EXPECT_EQ(probe.regs[0], 42u);
    CORE_INST_INFO info{};
    ASSERT_EQ(Api().pfAnalyzeInst(code, &info, 2), 0);
    EXPECT_EQ(info.Len, 2);
    EXPECT_TRUE(info.Flags & CORE_INST_FLAG_STEP_OVER);
}

} // namespace
} // namespace cptest
