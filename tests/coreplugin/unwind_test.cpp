// Unwinding: exception frames from recorded stacks, prologue analysis on fixture code, and a real halt in
// a SysTick handler in QEMU compared with gdb's backtrace of the same target.
#include "elf_image.h"
#include "fixtures.h"
#include "plugin_host.h"
#include "unwind_walk.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

extern char** environ;

namespace cptest {
namespace {

const std::string kDemo = std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf";

// r0-r3 and r12: a called function may change them without saving them, so a caller's are known only where an
// exception frame stacked them. r4-r11 it keeps.
constexpr uint32_t kScratchRegs = 0x100Fu;
constexpr uint32_t kKeptRegs = 0x0FF0u;

class Unwind : public ::testing::Test
{
protected:
    void Use(const std::string& elf, uint32_t core = kCoreM3)
    {
        std::string error;
        ASSERT_TRUE(image_.Load(elf, error)) << error;
        TestMemory::Instance().image = &image_;
        TestMemory::Instance().ram.clear();
        FakeProbe::Instance() = FakeProbe{};
        ASSERT_TRUE(host_.Load(core, error)) << error;
    }
    void TearDown() override
    {
        host_.Unload();
        TestMemory::Instance().image = nullptr;
        TestMemory::Instance().ram.clear();
        FakeProbe::Instance() = FakeProbe{};
    }
    static void PutWords(uint32_t addr, const std::vector<uint32_t>& words)
    {
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                TestMemory::Instance().ram[addr++] = static_cast<uint8_t>(w >> (8 * i));
    }
    uint32_t Func(const char* name)
    {
        const ElfSymbol* s = image_.FunctionNamed(name);
        EXPECT_NE(s, nullptr) << name;
        return s ? s->value & ~1u : 0;
    }
    ElfImage image_;
    PluginHost host_;
};

// The hardware's exception frames: basic or with FPU state, 8-byte aligned by padding or not, on MSP or
// PSP. The walk starts in the exception frame itself (the handler's caller), with EXC_RETURN as its PC.
TEST_F(Unwind, ExceptionFramesOfEveryKind)
{
    struct Case
    {
        const char* what;
        uint32_t excReturn;
        bool padded;
        bool psp;
        uint32_t frameBytes;
    } cases[] = {
        {"basic frame on MSP", 0xFFFFFFF9, false, false, 0x20},
        {"basic frame, padded to 8 bytes", 0xFFFFFFF9, true, false, 0x24},
        {"extended frame with FPU state", 0xFFFFFFE9, false, false, 0x68},
        {"extended frame, padded", 0xFFFFFFE9, true, false, 0x6C},
        {"basic frame on PSP", 0xFFFFFFFD, false, true, 0x20},
        {"aligned-down EXC_RETURN in the PC", 0xFFFFFFF8, false, false, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(kDemo, kCoreM4);
        const uint32_t msp = 0x20000F00, psp = 0x20000800;
        const uint32_t frame = c.psp ? psp : msp;
        const uint32_t interruptedPC = Func("demo_step") + 6, interruptedLR = Func("main") + 0x21;
        PutWords(frame,
                 {0xA0, 0xA1, 0xA2, 0xA3, 0xAC, interruptedLR, interruptedPC, 0x01000000u | (c.padded ? 0x200u : 0u)});
        auto& probe = FakeProbe::Instance();
        probe.connected = true;
        probe.names = {{"r0", 0}, {"sp", 13}, {"pc", 15}, {"xpsr", 25}, {"psp", 27}};
        probe.regs[27] = psp;
        uint32_t regs[16] = {};
        regs[13] = msp;
        regs[14] = 0;
        regs[15] = c.excReturn;
        auto frames = WalkStack(host_.Api(), image_, regs, 2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].newStack, c.psp);
        EXPECT_TRUE(frames[0].exception);
        EXPECT_EQ(frames[0].sp, frame);
        EXPECT_EQ(frames[1].pc, interruptedPC);
        EXPECT_EQ(frames[1].sp, frame + c.frameBytes);
        EXPECT_EQ(frames[1].known & (kScratchRegs | kKeptRegs), kScratchRegs | kKeptRegs);
    }
}

TEST_F(Unwind, ExceptionFrameThatCannotBeReadIsNotGuessed)
{
    Use(kDemo);
    uint32_t regs[16] = {};
    regs[13] = 0x30000000; // nothing there
    regs[15] = 0xFFFFFFF9;
    CORE_LOC locs[16];
    uint64_t values[16];
    uint8_t states[16] = {};
    for (int i = 0; i < 16; ++i)
        values[i] = regs[i];
    CORE_FRAME_REGS cell{0, 0, 16, 8, values, states, locs};
    CORE_UNWIND_REQUEST req{16, 0, {}, ~0ull, ~0ull, 0, 0, locs};
    EXPECT_NE(host_.Api().pfUnwind(&cell, &req), 0);
    // PSP asked for but the probe cannot read it.
    regs[13] = 0x20000F00;
    values[15] = 0xFFFFFFFD;
    EXPECT_NE(host_.Api().pfUnwind(&cell, &req), 0);
    // Without a function start the debugger's call frame information takes over.
    values[15] = Func("main") + 8;
    EXPECT_NE(host_.Api().pfUnwind(&cell, &req), 0);
    EXPECT_NE(host_.Api().pfUnwind(nullptr, &req), 0);
}

// Prologue analysis at points of a -O0 function: before the push, after it, after the frame is set up.
TEST_F(Unwind, PrologueAnalysisFollowsTheStackAsItGrows)
{
    Use(std::string(CP_FIXTURE_DIR) + "/m3-O0.elf");
    // push {r7, lr}; sub sp, #16; add r7, sp, #0
    const uint32_t start = Func("fibonacci");
    int32_t adjust[8] = {};
    uint32_t addr[8] = {};
    uint32_t a = start;
    for (int i = 0; i < 8; ++i) {
        CORE_INST_INFO info{};
        ASSERT_EQ(host_.Api().pfAnalyzeInst(a, &info, 2), 0);
        addr[i] = a;
        adjust[i] = info.StackAdjust;
        a += static_cast<uint32_t>(info.Len);
    }
    ASSERT_LT(adjust[0], 0) << "the function starts with a push";
    const uint32_t sp0 = 0x20000E00, caller = Func("main") + 0x41;
    int32_t depth = 0;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        TestMemory::Instance().ram.clear();
        // The caller's LR sits in the top word of the push (when pushed); r7 below it.
        uint32_t sp = sp0 - static_cast<uint32_t>(-depth);
        PutWords(sp0 - 8, {0x11111111, caller});
        uint32_t regs[16] = {};
        regs[13] = sp;
        regs[14] = depth == 0 ? caller : 0xDEAD;
        regs[15] = addr[i];
        auto frames = WalkStack(host_.Api(), image_, regs, 2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].pc, caller & ~1u);
        EXPECT_EQ(frames[1].sp, sp0);
        EXPECT_FALSE(frames[0].exception); // a return: the caller is after its call, not interrupted
        EXPECT_EQ(frames[1].known & kScratchRegs, 0u);
        EXPECT_EQ(frames[1].known & kKeptRegs, kKeptRegs);
        depth += adjust[i];
    }
}

// In the epilogue the prologue no longer describes the stack: "adds r7, #16; mov sp, r7; pop {r7, pc}".
TEST_F(Unwind, EpilogueAnalysisFollowsTheStackAsItShrinks)
{
    Use(std::string(CP_FIXTURE_DIR) + "/m3-O0.elf");
    const uint32_t start = Func("fibonacci");
    const ElfSymbol* f = image_.FunctionNamed("fibonacci");
    ASSERT_NE(f, nullptr);
    const uint32_t pop = start + f->size - 2; // the last instruction
    const uint32_t sp0 = 0x20000E00, caller = Func("main") + 0x41, savedR7 = 0x20000F00;
    PutWords(sp0 - 8, {savedR7, caller});
    struct Case
    {
        uint32_t pc;
        uint32_t sp, r7;
    } cases[] = {
        {pop - 4, sp0 - 24, sp0 - 24}, // adds r7, #16: the frame is still allocated
        {pop - 2, sp0 - 24, sp0 - 8},  // mov sp, r7
        {pop, sp0 - 8, sp0 - 8},       // pop {r7, pc}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pc);
        uint32_t regs[16] = {};
        regs[7] = c.r7;
        regs[13] = c.sp;
        regs[14] = 0xDEAD; // LR was overwritten by calls: it must not be taken
        regs[15] = c.pc;
        auto frames = WalkStack(host_.Api(), image_, regs, 2);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1].pc, caller & ~1u);
        EXPECT_EQ(frames[1].sp, sp0);
        EXPECT_FALSE(frames[0].exception); // a return: the caller is after its call, not interrupted
        EXPECT_EQ(frames[1].known & kScratchRegs, 0u);
        EXPECT_EQ(frames[1].known & kKeptRegs, kKeptRegs);
    }
}

// ---- QEMU -------------------------------------------------------------------------------------------------

struct Qemu
{
    pid_t pid = -1;
    ~Qemu()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string RunCommand(const std::string& cmd)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

struct QemuCase
{
    std::string name;
    std::string elf;
    uint32_t core;
};

inline void PrintTo(const QemuCase& c, std::ostream* os) { *os << c.name; }

class UnwindInQemu : public Unwind, public ::testing::WithParamInterface<QemuCase>
{};

// The demo at -O0 and -O2, and the Cortex-M0 build (ARMv6-M code runs on the emulated Cortex-M3).
std::vector<QemuCase> QemuCases()
{
    const std::string own = CP_FIXTURE_DIR;
    return {{"demo_O0", kDemo, kCoreM3},
            {"demo_O2", std::string(TAVRIN_FIRMWARE_DIR) + "/c-O2-dwarf5.elf", kCoreM3},
            {"m0_O2", own + "/m0-O2.elf", kCoreM0}};
}

TEST_P(UnwindInQemu, ThroughSysTickHandlerAsGdb)
{
    const std::string elf = GetParam().elf;
    Use(elf, GetParam().core);
    // The stub is a UNIX socket of this run's own: a TCP port picked free may be taken by another test's QEMU.
    char dir[] = "/tmp/tavrin-unwind-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sock = std::string(dir) + "/gdb.sock";
    std::vector<std::string> args = {CP_QEMU,
                                     "-M",
                                     "mps2-an385",
                                     "-nographic",
                                     "-monitor",
                                     "none",
                                     "-serial",
                                     "null",
                                     "-S",
                                     "-chardev",
                                     "socket,id=gdb,path=" + sock + ",server=on,wait=off",
                                     "-gdb",
                                     "chardev:gdb",
                                     "-kernel",
                                     elf};
    std::vector<char*> argv;
    for (auto& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    Qemu qemu;
    ASSERT_EQ(posix_spawn(&qemu.pid, CP_QEMU, nullptr, nullptr, argv.data(), environ), 0);

    const std::string stack = std::string(dir) + "/stack.bin", script = std::string(dir) + "/cmds.gdb";
    uint32_t stackTop = 0;
    ASSERT_TRUE(image_.ReadU32(0, stackTop));
    {
        std::ofstream f(script);
        f << "set pagination off\nset confirm off\nset remotetimeout 10\n"
          << "target remote " << sock << "\n"
          << "break SysTick_Handler\ncontinue\n"
          << "python\n"
             "f = gdb.newest_frame()\n"
             "while f is not None:\n"
             "    if f.type() != gdb.INLINE_FRAME:\n"
             "        print('FRAME %08x %s' % (f.pc() & 0xffffffff, f.name() or '-'))\n"
             "    f = f.older()\n"
             "for r in ['r0','r1','r2','r3','r4','r5','r6','r7','r8','r9','r10','r11','r12','sp','lr','pc']:\n"
             "    print('REG %s %08x' % (r, int(gdb.parse_and_eval('$' + r)) & 0xffffffff))\n"
             "end\n"
          << "dump binary memory " << stack << " $sp 0x" << std::hex << stackTop << "\n"
          << "kill\nquit\n";
    }
    // gdb retries the connection while QEMU starts.
    std::string out;
    for (int attempt = 0; attempt < 20 && out.find("REG pc") == std::string::npos; ++attempt) {
        out = RunCommand("timeout 60 '" CP_GDB "' -nx -batch -x '" + script + "' '" + elf + "' 2>&1");
        if (out.find("REG pc") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_NE(out.find("REG pc"), std::string::npos) << out;

    std::vector<uint32_t> gdbFrames;
    uint32_t regs[16] = {};
    std::istringstream lines(out);
    std::string line;
    static const char* const names[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                          "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string tag, a, b;
        in >> tag >> a >> b;
        // gdb's inlined-function frames come from DWARF, not from unwinding; the script leaves them out.
        if (tag == "FRAME")
            gdbFrames.push_back(static_cast<uint32_t>(std::stoul(a, nullptr, 16)) & ~1u);
        if (tag == "REG")
            for (int i = 0; i < 16; ++i)
                if (a == names[i])
                    regs[i] = static_cast<uint32_t>(std::stoul(b, nullptr, 16));
    }
    std::ifstream f(stack, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    std::remove(stack.c_str());
    std::remove(script.c_str());
    std::remove(sock.c_str());
    rmdir(dir);
    ASSERT_FALSE(bytes.empty()) << out;
    for (size_t i = 0; i < bytes.size(); ++i)
        TestMemory::Instance().ram[regs[13] + i] = bytes[i];

    // gdb: SysTick_Handler, the exception frame ("<signal handler called>"), the interrupted code, main.
    ASSERT_GE(gdbFrames.size(), 3u) << out;
    const ElfSymbol* handler = image_.FunctionNamed("SysTick_Handler");
    ASSERT_NE(handler, nullptr);
    EXPECT_GE(gdbFrames[0], handler->value & ~1u);
    EXPECT_LT(gdbFrames[0], (handler->value & ~1u) + handler->size);
    EXPECT_EQ(gdbFrames[1], 0xFFFFFFF8u) << "the exception frame, by its EXC_RETURN";
    auto frames = WalkStack(host_.Api(), image_, regs, static_cast<unsigned>(gdbFrames.size()));
    ASSERT_EQ(frames.size(), gdbFrames.size()) << out;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].pc, gdbFrames[i]) << "frame " << i << "\n" << out;
    char text[64];
    CORE_FRAME_REGS cell{};
    uint64_t values[16] = {};
    values[15] = 0xFFFFFFF9;
    cell.NumRegs = 16;
    cell.paValue = values;
    ASSERT_EQ(host_.Api().pfGetFrameText(&cell, text, sizeof text, &cell), 0);
    EXPECT_STREQ(text, "<exception frame>");
}

INSTANTIATE_TEST_SUITE_P(Programs, UnwindInQemu, ::testing::ValuesIn(QemuCases()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace cptest
