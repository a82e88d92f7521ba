// The library driving the demo firmware in QEMU through the exported functions only: the simulated device
// that the library starts itself, and a QEMU started separately and reached by IP.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "free_port.h"
#include "gdb_on_qemu.h"
#include "probe_test_util.h"
#include "qemu_child.h"

using namespace probetest;

namespace {

bool HaveQemu()
{
    return ::access("/usr/bin/qemu-system-arm", X_OK) == 0 || ::system("command -v qemu-system-arm >/dev/null") == 0;
}

// Common flow on a connected target: download, reset, run to a function, inspect, step, data breakpoint,
// background read, halt.
class DemoSession
{
public:
    ElfImage elf;

    void LoadElf()
    {
        ASSERT_TRUE(elf.Load(DemoElf())) << "test firmware missing: " << DemoElf();
        for (const char* name : {"Reset_Handler", "factorial", "g_counter", "main"})
            ASSERT_NE(elf.Symbol(name), 0u) << name;
    }

    void DownloadAndReset()
    {
        ASSERT_TRUE(Download(elf)) << Messages::Get().AllErrors();
        ASSERT_EQ(VANTLEARM_Reset(), 0) << Messages::Get().AllErrors();
        EXPECT_EQ(VANTLEARM_IsHalted(), 1);
        // The reset vector is read from the downloaded image.
        uint32_t vectors[2] = {0, 0};
        uint8_t status[2] = {1, 1};
        ASSERT_EQ(VANTLEARM_ReadMemU32(0, 2, vectors, status), 2);
        EXPECT_EQ(status[0], 0);
        EXPECT_EQ(status[1], 0);
        EXPECT_EQ(vectors[1] & ~1u, elf.Symbol("Reset_Handler") & ~1u);
        EXPECT_EQ(Reg("pc"), vectors[1] & ~1u);
        EXPECT_EQ(Reg("sp"), vectors[0]);
    }

    void RunToFunctionAndStep()
    {
        uint32_t fn = elf.Symbol("factorial") & ~1u;
        int handle = VANTLEARM_SetBPEx(fn, VANTLE_BP_TYPE_ANY);
        ASSERT_GT(handle, 0) << Messages::Get().AllErrors();
        EXPECT_EQ(VANTLEARM_FindBP(fn), handle);
        EXPECT_EQ(VANTLEARM_SetBPEx(fn, VANTLE_BP_TYPE_ANY), handle) << "one breakpoint per address";
        VANTLEARM_BP_INFO info{};
        info.SizeOfStruct = sizeof info;
        info.Handle = static_cast<uint32_t>(handle);
        ASSERT_GE(VANTLEARM_GetBPInfoEx(-1, &info), 1);
        EXPECT_EQ(info.Addr, fn);
        EXPECT_NE(info.ImpFlags & (VANTLE_BP_IMP_FLASH | VANTLE_BP_IMP_RAM | VANTLE_BP_IMP_HARD), 0u);

        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(WaitHalted(5000), 1) << Messages::Get().AllErrors();
        EXPECT_EQ(Reg("pc"), fn);

        // Registers in one go and one by one agree.
        uint32_t idx[3] = {static_cast<uint32_t>(VANTLEARM_FindReg("r0")),
                           static_cast<uint32_t>(VANTLEARM_FindReg("sp")),
                           static_cast<uint32_t>(VANTLEARM_FindReg("pc"))};
        uint64_t values[3] = {};
        uint8_t status[3] = {1, 1, 1};
        ASSERT_EQ(VANTLEARM_ReadRegs(idx, values, status, 3), 0);
        EXPECT_EQ(status[0] | status[1] | status[2], 0);
        EXPECT_EQ(values[2], fn);
        EXPECT_EQ(values[1], Reg("sp"));
        // The argument is below 8 (iteration % 8).
        EXPECT_LT(values[0], 8u);

        // The stack (locals' memory) reads in every width alike.
        uint32_t sp = static_cast<uint32_t>(values[1]);
        uint8_t bytes[16];
        ASSERT_EQ(VANTLEARM_ReadMemEx(sp, 16, bytes, 0), 16);
        uint16_t halves[8];
        ASSERT_EQ(VANTLEARM_ReadMemU16(sp, 8, halves, nullptr), 8);
        uint64_t wide[2];
        ASSERT_EQ(VANTLEARM_ReadMemU64(sp, 2, wide, nullptr), 2);
        EXPECT_EQ(std::memcmp(bytes, halves, 16), 0);
        EXPECT_EQ(std::memcmp(bytes, wide, 16), 0);
        uint32_t word = 0;
        uint8_t st = 1;
        EXPECT_EQ(VANTLE_ReadMemZonedU32(sp, 1, &word, &st, nullptr), 4);
        EXPECT_EQ(std::memcmp(bytes, &word, 4), 0);

        // Writes of each width land and read back.
        ASSERT_EQ(VANTLEARM_WriteU32(sp, 0x11223344u), 0);
        ASSERT_EQ(VANTLEARM_WriteU16(sp + 4, 0x5566u), 0);
        ASSERT_EQ(VANTLEARM_WriteU8(sp + 6, 0x77u), 0);
        uint8_t back[7];
        ASSERT_EQ(VANTLEARM_ReadMemEx(sp, 7, back, 0), 7);
        const uint8_t expect[7] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x77};
        EXPECT_EQ(std::memcmp(back, expect, 7), 0);
        ASSERT_EQ(VANTLEARM_WriteMemEx(sp, 16, bytes, 0), 16);

        // Stepping off the breakpoint moves on; ten steps stay inside the program.
        ASSERT_EQ(VANTLEARM_Step(), 0);
        uint32_t pc = Reg("pc");
        EXPECT_NE(pc, fn);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(VANTLEARM_Step(), 0);
        EXPECT_EQ(VANTLEARM_IsHalted(), 1);
        EXPECT_LT(Reg("pc"), 0x10000u);

        // Going on from the function hits it again on the next call.
        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(WaitHalted(5000), 1);
        EXPECT_EQ(Reg("pc"), fn);
        EXPECT_EQ(VANTLEARM_ClrBPEx(handle), 0);
        EXPECT_EQ(VANTLEARM_FindBP(fn), 0);
        EXPECT_NE(VANTLEARM_ClrBPEx(handle), 0) << "a removed handle is gone";
    }

    void WatchCounter()
    {
        // From main on: the start-up code's clearing of the variable is not the write looked for.
        ASSERT_EQ(VANTLEARM_Reset(), 0);
        int atMain = VANTLEARM_SetBPEx(elf.Symbol("main") & ~1u, VANTLE_BP_TYPE_ANY);
        ASSERT_GT(atMain, 0);
        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(WaitHalted(5000), 1);
        ASSERT_EQ(VANTLEARM_ClrBPEx(atMain), 0);
        uint32_t counter = elf.Symbol("g_counter");
        uint32_t before = 0;
        ASSERT_EQ(VANTLEARM_ReadMemU32(counter, 1, &before, nullptr), 1);
        // Word write of the counter, any value.
        VANTLEARM_DATA_EVENT ev{
            sizeof ev, 1, counter, 0, 0, 0xFFFFFFFFu, VANTLE_DE_ACCESS_WRITE | VANTLE_DE_ACCESS_SIZE_32, 0x10, {0, 0}};
        uint32_t handle = 0;
        ASSERT_EQ(VANTLEARM_SetDataEvent(&ev, &handle), 0) << Messages::Get().AllErrors();
        ASSERT_NE(handle, 0u);
        // The record comes back with the mask widened to the word.
        VANTLEARM_WP_INFO info{};
        info.SizeOfStruct = sizeof info;
        ASSERT_EQ(VANTLEARM_GetWPInfoEx(-1, &info), 1);
        ASSERT_EQ(VANTLEARM_GetWPInfoEx(0, &info), 1);
        EXPECT_EQ(info.SizeOfStruct, 40u);
        EXPECT_EQ(info.Addr, counter);
        EXPECT_EQ(info.AddrMask, 3u);
        EXPECT_EQ(info.DataMask, 0xFFFFFFFFu);
        EXPECT_EQ(info.Access, uint32_t(VANTLE_DE_ACCESS_WRITE | VANTLE_DE_ACCESS_SIZE_32));
        EXPECT_EQ(info.AccessMask, 0x10u);
        EXPECT_EQ(info.Handle, handle);

        VANTLEARM_DATA_EVENT_HIT hit{};
        EXPECT_EQ(VANTLEARM_GetDataEventHit(&hit), 0) << "no data event halted the target yet";
        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(WaitHalted(5000), 1) << Messages::Get().AllErrors();
        uint32_t after = 0;
        ASSERT_EQ(VANTLEARM_ReadMemU32(counter, 1, &after, nullptr), 1);
        EXPECT_EQ(after, before + 1);
        // Which event halted the target, with the value before the write and after it.
        ASSERT_EQ(VANTLEARM_GetDataEventHit(&hit), 1);
        EXPECT_EQ(hit.SizeOfStruct, 40u);
        EXPECT_EQ(hit.Handle, handle);
        EXPECT_EQ(hit.Addr, counter);
        EXPECT_EQ(hit.NumBytes, 4u);
        EXPECT_EQ(hit.Flags, VANTLE_DE_HIT_OLD_VALUE | VANTLE_DE_HIT_NEW_VALUE);
        EXPECT_EQ(hit.OldValue, before);
        EXPECT_EQ(hit.NewValue, after);
        // A step forgets it: the target ran since.
        ASSERT_EQ(VANTLEARM_Step(), 0);
        EXPECT_EQ(VANTLEARM_GetDataEventHit(&hit), 0);
        EXPECT_EQ(VANTLEARM_ClrDataEvent(handle), 0);
        EXPECT_EQ(VANTLEARM_GetWPInfoEx(-1, &info), 0);

        // With a value: the target runs on through the writes that do not match.
        ev.Data = after + 3;
        ev.DataMask = 0;
        ASSERT_EQ(VANTLEARM_SetDataEvent(&ev, &handle), 0);
        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(WaitHalted(5000), 1);
        ASSERT_EQ(VANTLEARM_ReadMemU32(counter, 1, &after, nullptr), 1);
        EXPECT_EQ(after, ev.Data);
        ASSERT_EQ(VANTLEARM_GetDataEventHit(&hit), 1);
        EXPECT_EQ(hit.OldValue, ev.Data - 1);
        EXPECT_EQ(hit.NewValue, ev.Data);
        EXPECT_EQ(VANTLEARM_ClrDataEvent(0xFFFFFFFFu), 0);
    }

    void LargeAndPartialTransfers()
    {
        // A download that writes some bytes twice verifies against the last write.
        {
            std::vector<uint8_t> first(16, 0x11), second(8, 0x22);
            VANTLEARM_BeginDownload(0);
            ASSERT_EQ(VANTLEARM_WriteMemEx(0x20200000, 16, first.data(), 0), 16);
            ASSERT_EQ(VANTLEARM_WriteMemEx(0x20200004, 8, second.data(), 0), 8);
            EXPECT_EQ(VANTLEARM_EndDownload(), 0) << Messages::Get().AllErrors();
            uint8_t back[16];
            ASSERT_EQ(VANTLEARM_ReadMemEx(0x20200000, 16, back, 0), 16);
            EXPECT_EQ(back[3], 0x11);
            EXPECT_EQ(back[4], 0x22);
            EXPECT_EQ(back[12], 0x11);
        }
        // Bytes that do not stay (a read-only register: the simulator drops the write) fail the verification.
        {
            const uint8_t zeros[4] = {};
            VANTLEARM_BeginDownload(0);
            ASSERT_EQ(VANTLEARM_WriteMemEx(0xE000ED00, 4, zeros, 0), 4) << Messages::Get().AllErrors();
            EXPECT_EQ(VANTLEARM_EndDownload(), -4);
            EXPECT_EQ(VANTLEARM_IsHalted(), 1);
        }
        // 64 KiB in RAM: many packets each way; the image comes back as written.
        std::vector<uint8_t> pattern(64 * 1024);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>(i * 131 + (i >> 8));
        const uint32_t at = 0x20100000;
        ASSERT_EQ(VANTLEARM_WriteMemEx(at, static_cast<uint32_t>(pattern.size()), pattern.data(), 0),
                  static_cast<int>(pattern.size()));
        std::vector<uint8_t> back(pattern.size());
        ASSERT_EQ(VANTLEARM_ReadMemEx(at, static_cast<uint32_t>(back.size()), back.data(), 0),
                  static_cast<int>(back.size()));
        EXPECT_EQ(back, pattern);
        // A read running off the end of RAM gives what exists; items beyond are marked unread.
        const uint32_t end = 0x24000000; // end of the SRAM bit-band alias; nothing above
        std::vector<uint8_t> tail(8192);
        EXPECT_EQ(VANTLEARM_ReadMemEx(end - 4096, 8192, tail.data(), 0), 4096);
        uint32_t words[4];
        uint8_t status[4] = {9, 9, 9, 9};
        EXPECT_EQ(VANTLEARM_ReadMemU32(end - 8, 4, words, status), 2);
        EXPECT_EQ(status[0] | status[1], 0);
        EXPECT_NE(status[2], 0);
        EXPECT_NE(status[3], 0);
        EXPECT_LT(VANTLEARM_ReadMemEx(end, 16, tail.data(), 0), 0) << "nothing readable";
        EXPECT_EQ(VANTLEARM_IsHalted(), 1) << "a refused read is not a lost connection";
    }

    void ReadWhileRunning(int expectedCapability)
    {
        auto bma = reinterpret_cast<VANTLE_FUNC_GET_INT*>(VANTLE_GetpFunc(VANTLE_IFUNC_BMA_CAPABILITY));
        ASSERT_NE(bma, nullptr);
        EXPECT_EQ(bma(), expectedCapability);
        uint32_t counter = elf.Symbol("g_counter");
        VANTLEARM_GoEx(0, 1);
        EXPECT_EQ(VANTLEARM_IsHalted(), 0);
        uint32_t first = 0, second = 0;
        ASSERT_EQ(VANTLEARM_ReadMemU32(counter, 1, &first, nullptr), 1) << Messages::Get().AllErrors();
        // A loaded machine may give QEMU little time: wait for the rise, not a fixed number of reads.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (second <= first && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ASSERT_EQ(VANTLEARM_ReadMemU32(counter, 1, &second, nullptr), 1);
        }
        EXPECT_GT(second, first) << "the program runs on between the reads";
        EXPECT_EQ(VANTLEARM_IsHalted(), 0);
        // Halt: the interrupt stops the target.
        EXPECT_EQ(VANTLEARM_Halt(), 0);
        EXPECT_EQ(VANTLEARM_IsHalted(), 1);
        EXPECT_EQ(VANTLEARM_Halt(), 0) << "halting a halted target is fine";
    }
};

class ProbeQemu : public ::testing::Test, public DemoSession
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HaveQemu()) << "qemu-system-arm is needed for the probe tests";
        InstallHandlers();
        LoadElf();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
        ASSERT_EQ(VANTLEARM_SelectUSB(0), 0);
        char answer[256] = "";
        ASSERT_EQ(VANTLEARM_ExecCommand("device=QEMU-MPS2-AN385", answer, sizeof answer), 0) << answer;
        EXPECT_STREQ(answer, "");
        ASSERT_EQ(VANTLEARM_Connect(), 0) << Messages::Get().AllErrors();
        ASSERT_TRUE(VANTLEARM_IsConnected());
    }
    void TearDown() override
    {
        VANTLEARM_Close();
        EXPECT_FALSE(VANTLEARM_IsConnected());
    }
};

TEST_F(ProbeQemu, RunToFunctionInspectAndStep)
{
    DownloadAndReset();
    RunToFunctionAndStep();
}

TEST_F(ProbeQemu, LargeAndPartialTransfers) { LargeAndPartialTransfers(); }

// The packets of each line of a packet log that sends ("-> $..." here, "Sending packet: $..." of gdb), by
// their first letter.
std::map<char, int> SentPackets(const std::string& path, const std::string& marker)
{
    std::map<char, int> sent;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        const size_t at = line.find(marker);
        if (at != std::string::npos && at + marker.size() < line.size())
            ++sent[line[at + marker.size()]];
    }
    return sent;
}

TEST_F(ProbeQemu, StepAndItsRegistersInTwoRoundTrips)
{
    // Each instruction step of a source step is followed by reads of the PC and SP: the step and one
    // register packet, as gdb-multiarch needs for a stepi besides its memory and thread-list reads.
    constexpr int kSteps = 10;
    DownloadAndReset();
    const uint32_t fn = elf.Symbol("factorial") & ~1u;
    const int bp = VANTLEARM_SetBPEx(fn, VANTLE_BP_TYPE_ANY);
    VANTLEARM_GoEx(0, 1);
    ASSERT_EQ(WaitHalted(5000), 1) << Messages::Get().AllErrors();
    ASSERT_EQ(VANTLEARM_ClrBPEx(bp), 0);
    // Off the breakpoint's address first: a simulator may answer that step without running it.
    ASSERT_EQ(VANTLEARM_Step(), 0);

    char dir[] = "/tmp/tavrin-steps-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string ours = std::string(dir) + "/probe.log", theirs = std::string(dir) + "/gdb.log";
    VANTLEARM_SetLogFile(ours.c_str());
    const uint32_t pcIndex = uint32_t(VANTLEARM_FindReg("pc")), spIndex = uint32_t(VANTLEARM_FindReg("sp"));
    uint64_t pc = 0, sp = 0, lastPc = fn;
    for (int i = 0; i < kSteps; ++i) {
        ASSERT_EQ(VANTLEARM_Step(), 0) << Messages::Get().AllErrors();
        ASSERT_EQ(VANTLEARM_ReadRegEx(pcIndex, &pc), 0);
        ASSERT_EQ(VANTLEARM_ReadRegEx(spIndex, &sp), 0);
        EXPECT_NE(pc, lastPc);
        EXPECT_GE(sp, 0x20000000u);
        lastPc = pc;
    }
    VANTLEARM_SetLogFile("");
    std::map<char, int> sent = SentPackets(ours, "-> $");
    EXPECT_EQ(sent['s'], kSteps);
    EXPECT_EQ(sent['g'], kSteps);
    EXPECT_EQ(sent['p'], 0);
    int total = 0;
    for (auto& [kind, n] : sent)
        total += n;
    EXPECT_EQ(total, 2 * kSteps);

    std::ostringstream commands;
    commands << "break factorial\ncontinue\ndelete\nstepi\nset logging file " << theirs
             << "\nset logging overwrite on\nset logging debugredirect on\nset logging enabled on\n"
             << "set debug remote 1\n";
    for (int i = 0; i < kSteps; ++i)
        commands << "stepi\n";
    commands << "set debug remote 0\nset logging enabled off\n";
    devtest::RunGdbOnQemu(DemoElf(), commands.str());
    std::map<char, int> gdb = SentPackets(theirs, "Sending packet: $");
    // vCont;s and g per stepi.
    const int gdbStepAndRegs = gdb['v'] + gdb['s'] + gdb['g'] + gdb['p'];
    EXPECT_GE(gdbStepAndRegs, 2 * kSteps) << "gdb-multiarch's log: " << theirs;
    EXPECT_LE(total, gdbStepAndRegs);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    ::rmdir(dir);
}

TEST_F(ProbeQemu, DataBreakpointOnCounter)
{
    DownloadAndReset();
    WatchCounter();
}

TEST_F(ProbeQemu, BackgroundReadWhileRunning)
{
    DownloadAndReset();
    ReadWhileRunning(1);
}

// The streams of a simulated device: sampling's answers to bad blocks and its records; the trace of a short
// run with its time stamps (only with the trace pins selected and time stamps on) and statistics.
TEST_F(ProbeQemu, SamplingAndTraceOfTheSimulatedDevice)
{
    DownloadAndReset();
    uint32_t caps = 0;
    ASSERT_EQ(VANTLEARM_RAWTRACE_Control(4, &caps), 0);
    EXPECT_EQ(caps & 0x20u, 0x20u) << "streaming trace";

    const uint32_t counter = elf.Symbol("g_counter");
    struct Case
    {
        const char* name;
        std::vector<VANTLE_HSS_MEM_BLOCK_DESC> blocks;
        int answer;
    } refused[] = {
        {"an empty block", {{counter, 0, 0, 0}}, -1},
        {"beyond the address space", {{0xFFFFFFF0u, 0x20, 0, 0}}, -1},
        {"memory that does not exist", {{counter, 4, 0, 0}, {0x50000000u, 4, 0, 0}}, -1},
        {"more than 511 blocks", std::vector<VANTLE_HSS_MEM_BLOCK_DESC>(512, {counter, 4, 0, 0}), -3},
        {"too many bytes per sample", {{0x20000000u, 0x10001, 0, 0}}, -2},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VANTLE_HSS_Start(c.blocks.data(), static_cast<int>(c.blocks.size()), 1000, 0), c.answer);
    }
    std::vector<uint8_t> buffer(4096);
    EXPECT_LT(VANTLE_HSS_Read(buffer.data(), 4096), 0) << "not started";
    VANTLE_HSS_MEM_BLOCK_DESC blocks[2] = {{counter, 4, 0, 0}, {static_cast<uint32_t>(elf.Symbol("g_table")), 8, 0, 0}};
    ASSERT_EQ(VANTLE_HSS_Start(blocks, 2, 0, 0), 0) << Messages::Get().AllErrors();
    VANTLEARM_GoEx(0, 1);
    std::vector<uint8_t> records;
    for (int i = 0; i < 2000 && records.size() < 10 * 16; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(VANTLE_HSS_Read(buffer.data(), 5), 0) << "less than a record";
        const int n = VANTLE_HSS_Read(buffer.data(), 4096);
        ASSERT_GE(n, 0);
        EXPECT_EQ(n % 16, 0) << "whole records: time stamp, 4 and 8 bytes";
        records.insert(records.end(), buffer.begin(), buffer.begin() + n);
    }
    ASSERT_EQ(VANTLEARM_Halt(), 0);
    EXPECT_EQ(VANTLE_HSS_Stop(), 0);
    EXPECT_LT(VANTLE_HSS_Stop(), 0);
    ASSERT_GE(records.size(), 10u * 16);
    // g_table's first two words: 0 until the start-up code has copied the data, then {1, 1}.
    bool copied = false;
    for (size_t r = 0; r < records.size(); r += 16) {
        int32_t table[2];
        std::memcpy(table, records.data() + r + 8, 8);
        copied = copied || table[0] != 0;
        EXPECT_EQ(table[0], copied ? 1 : 0) << "g_table[0] of sample " << r / 16;
        EXPECT_EQ(table[1], copied ? 1 : 0) << "g_table[1] of sample " << r / 16;
    }
    EXPECT_TRUE(copied);

    // A short traced run to factorial.
    char answer[128] = "";
    ASSERT_EQ(VANTLEARM_ExecCommand("SelectTraceSource=1", answer, sizeof answer), 0);
    ASSERT_EQ(VANTLEARM_ExecCommand("TRACE_SetEnableTimestamps=0", answer, sizeof answer), 0);
    ASSERT_EQ(VANTLE_STRACE_Start(), 0) << Messages::Get().AllErrors();
    const uint32_t fn = elf.Symbol("factorial") & ~1u;
    const int handle = VANTLEARM_SetBPEx(fn, VANTLE_BP_TYPE_ANY);
    ASSERT_GT(handle, 0);
    // The sampled run halted anywhere, perhaps a few instructions before a call of factorial: trace up to
    // its second call from demo_step, so that a whole loop iteration, far more than the items read, is in the log.
    const uint32_t stepAt = elf.Symbol("demo_step") & ~1u;
    const uint32_t stepEnd = stepAt + elf.SymbolSize("demo_step");
    for (int callsFromStep = 0, hits = 0; callsFromStep < 2; ++hits) {
        ASSERT_LT(hits, 100) << "factorial is not called from demo_step";
        if (hits > 0) {
            ASSERT_EQ(VANTLEARM_Step(), 0) << "off the breakpoint";
        }
        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(WaitHalted(10000), 1);
        ASSERT_EQ(Reg("pc"), fn);
        const uint32_t lr = Reg("lr") & ~1u;
        callsFromStep += lr >= stepAt && lr < stepEnd;
    }
    std::vector<uint32_t> items(64);
    std::vector<VANTLE_STRACE_TIMESTAMP_INFO> stamps(64);
    int nStamps = -1;
    const int n = VANTLE_STRACE_ReadEx(items.data(), 64, stamps.data(), &nStamps, 0);
    ASSERT_EQ(n, 64);
    EXPECT_EQ(nStamps, 0) << "time stamps are off";
    EXPECT_EQ(items[0], (Reg("lr") & ~1u) - 4) << "the newest item is the call, not the halt's PC";
    ASSERT_EQ(VANTLEARM_ExecCommand("TRACE_SetEnableTimestamps=1", answer, sizeof answer), 0);
    ASSERT_EQ(VANTLE_STRACE_ReadEx(items.data(), 8, stamps.data(), &nStamps, 0), 8) << "going on older";
    ASSERT_GE(nStamps, 1);
    EXPECT_EQ(stamps[0].Index, 0u);
    std::vector<uint64_t> stats(4);
    EXPECT_EQ(VANTLE_STRACE_GetInstStats(stats.data(), fn, 4, 4, 9), -1) << "items of 8 bytes only";
    EXPECT_EQ(VANTLE_STRACE_GetInstStats(stats.data(), fn, 4, 8, 1), -1) << "type 9 only";
    EXPECT_EQ(VANTLE_STRACE_GetInstStats(stats.data(), fn, 1, 8, 9), -1);
    // The call of factorial (its bl) has run at least once; the statistics count from the start.
    ASSERT_EQ(VANTLE_STRACE_GetInstStats(stats.data(), items[0] & ~1u, 4, 8, 9), 4);
    EXPECT_GE(stats[0], 1u);
    EXPECT_EQ(stats[1], stats[0]) << "one slot: its total";
    VANTLEARM_GoEx(0, 1);
    EXPECT_LT(VANTLE_STRACE_Read(items.data(), 8), 0) << "read with the target halted";
    ASSERT_EQ(WaitHalted(10000), 1);
    EXPECT_EQ(VANTLE_STRACE_Stop(0), 0);
    EXPECT_EQ(VANTLEARM_ClrBPEx(handle), 0);
}

VANTLE_STRACE_EVENT TraceEvent(uint32_t addr, bool stop)
{
    VANTLE_STRACE_EVENT ev{};
    ev.SizeOfStruct = sizeof ev;
    ev.Op = stop ? VANTLE_STRACE_EVENT_OP_STOP : VANTLE_STRACE_EVENT_OP_START;
    ev.Addr = addr;
    return ev;
}

// What start/stop comparators let through of the instructions executed, oldest first: with start
// addresses nothing until one runs; an instruction at a stop address is the last before the next start.
std::vector<uint32_t> Gate(const std::vector<uint32_t>& executed, const std::vector<VANTLE_STRACE_EVENT>& events)
{
    std::set<uint32_t> starts, stops;
    for (const auto& e : events)
        (e.Op == VANTLE_STRACE_EVENT_OP_STOP ? stops : starts).insert(static_cast<uint32_t>(e.Addr) & ~1u);
    std::vector<uint32_t> out;
    bool on = starts.empty();
    for (uint32_t a : executed) {
        on = on || starts.count(a) != 0;
        if (on)
            out.push_back(a);
        on = on && stops.count(a) == 0;
    }
    return out;
}

// Trace events on the simulated device. Each run goes from reset to the third halt at demo_step with a trace
// started at the reset; QEMU counts instructions, so every run executes the same ones. With events, the trace
// is the whole trace of the first run kept by the rule of start and stop comparators; events removed (the
// device removes all and adds the rest again) act no more; records the library cannot act on are refused and
// add nothing.
TEST_F(ProbeQemu, TraceEventsGateTheTraceOfTheSameRun)
{
    DownloadAndReset();
    const uint32_t stepAt = elf.Symbol("demo_step") & ~1u;
    const int bp = VANTLEARM_SetBPEx(stepAt, VANTLE_BP_TYPE_ANY);
    ASSERT_GT(bp, 0);
    auto add = [](uint32_t addr, bool stop) {
        VANTLE_STRACE_EVENT ev = TraceEvent(addr, stop);
        return VANTLE_STRACE_Control(VANTLE_STRACE_CMD_ADD_EVENT, &ev);
    };
    auto traced = [&](const std::function<void()>& sendEvents, std::vector<uint32_t>& oldestFirst) {
        ASSERT_EQ(VANTLEARM_Reset(), 0);
        ASSERT_EQ(VANTLE_STRACE_Stop(0), 0);
        ASSERT_EQ(VANTLE_STRACE_Start(), 0) << Messages::Get().AllErrors();
        // As the device sends them: all removed, then those wanted.
        ASSERT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_REMOVE_ALL_EVENTS, nullptr), 0);
        sendEvents();
        for (int hit = 0; hit < 3; ++hit) {
            VANTLEARM_GoEx(0, 1);
            ASSERT_EQ(WaitHalted(20000), 1) << Messages::Get().AllErrors();
            ASSERT_EQ(Reg("pc"), stepAt);
        }
        std::vector<uint32_t> newestFirst, chunk(1 << 16);
        for (int n; (n = VANTLE_STRACE_Read(chunk.data(), static_cast<uint32_t>(chunk.size()))) > 0;)
            newestFirst.insert(newestFirst.end(), chunk.begin(), chunk.begin() + n);
        oldestFirst.assign(newestFirst.rbegin(), newestFirst.rend());
    };
    std::vector<uint32_t> all;
    ASSERT_NO_FATAL_FAILURE(traced([] {}, all));
    ASSERT_GT(all.size(), 5000u);
    ASSERT_EQ(all.front(), elf.Symbol("Reset_Handler") & ~1u);

    const uint32_t factorial = elf.Symbol("factorial") & ~1u, fibonacci = elf.Symbol("fibonacci") & ~1u,
                   checksum = elf.Symbol("checksum") & ~1u, shapesChecksum = elf.Symbol("shapes_checksum") & ~1u;
    struct Case
    {
        const char* name;
        std::function<void()> send;
        std::vector<VANTLE_STRACE_EVENT> acting;
    } cases[] = {
        {"start only", [&] { EXPECT_EQ(add(checksum, false), 0); }, {TraceEvent(checksum, false)}},
        {"stop only", [&] { EXPECT_EQ(add(factorial, true), 0); }, {TraceEvent(factorial, true)}},
        {"several pairs; a function's address with its Thumb bit",
         [&] {
             EXPECT_EQ(add(factorial | 1, false), 0);
             EXPECT_EQ(add(fibonacci, true), 0);
             EXPECT_EQ(add(shapesChecksum, false), 0);
             EXPECT_EQ(add(checksum, true), 0);
         },
         {TraceEvent(factorial, false), TraceEvent(fibonacci, true), TraceEvent(shapesChecksum, false),
          TraceEvent(checksum, true)}},
        {"an event removed: all removed, the others added again",
         [&] {
             EXPECT_EQ(add(factorial, false), 0);
             EXPECT_EQ(add(fibonacci, true), 0);
             EXPECT_EQ(add(checksum, false), 0);
             EXPECT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_REMOVE_ALL_EVENTS, nullptr), 0);
             EXPECT_EQ(add(factorial, false), 0);
             EXPECT_EQ(add(fibonacci, true), 0);
         },
         {TraceEvent(factorial, false), TraceEvent(fibonacci, true)}},
        {"all removed",
         [&] {
             EXPECT_EQ(add(checksum, false), 0);
             EXPECT_EQ(add(checksum, true), 0);
             EXPECT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_REMOVE_ALL_EVENTS, nullptr), 0);
         },
         {}},
        {"refused records and commands add nothing",
         [&] {
             VANTLE_STRACE_EVENT ev = TraceEvent(checksum, false);
             EXPECT_EQ(VANTLE_STRACE_Control(1, &ev), -1) << "unknown command";
             EXPECT_EQ(VANTLE_STRACE_Control(3, nullptr), -1) << "unknown command";
             EXPECT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_ADD_EVENT, nullptr), -1) << "no record";
             struct Bad
             {
                 const char* what;
                 void (*spoil)(VANTLE_STRACE_EVENT&);
             } bad[] = {
                 {"size", [](VANTLE_STRACE_EVENT& e) { e.SizeOfStruct = 28; }},
                 {"operation", [](VANTLE_STRACE_EVENT& e) { e.Op = 2; }},
                 {"reserved byte", [](VANTLE_STRACE_EVENT& e) { e.Reserved1[1] = 1; }},
                 {"reserved tail", [](VANTLE_STRACE_EVENT& e) { e.Reserved2[23] = 1; }},
                 {"address beyond 32 bits", [](VANTLE_STRACE_EVENT& e) { e.Addr |= 1ull << 32; }},
             };
             for (const Bad& b : bad) {
                 VANTLE_STRACE_EVENT spoilt = ev;
                 b.spoil(spoilt);
                 EXPECT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_ADD_EVENT, &spoilt), -1) << b.what;
             }
             EXPECT_EQ(add(fibonacci, true), 0);
         },
         {TraceEvent(fibonacci, true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got;
        ASSERT_NO_FATAL_FAILURE(traced(c.send, got));
        const std::vector<uint32_t> want = Gate(all, c.acting);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "first difference at item "
                                 << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
        if (!c.acting.empty()) {
            EXPECT_LT(want.size(), all.size()) << "the events leave something out";
        }
    }
    EXPECT_EQ(VANTLE_STRACE_Stop(0), 0);
    EXPECT_EQ(VANTLEARM_ClrBPEx(bp), 0);
}

TEST_F(ProbeQemu, DeviceAndGuiThreadsAtOnce)
{
    // One thread polls and reads the running target as the GUI does; the other sets and clears
    // breakpoints and reads memory as the device thread does. Every call must succeed.
    DownloadAndReset();
    uint32_t counter = elf.Symbol("g_counter");
    const uint32_t unused = 0x3FFF0; // in flash, past the program: never executed
    VANTLEARM_GoEx(0, 1);
    std::atomic<int> failures{0};
    std::thread gui([&] {
        for (int i = 0; i < 200; ++i) {
            uint32_t v = 0;
            if (VANTLEARM_ReadMemU32(counter, 1, &v, nullptr) != 1 || VANTLEARM_IsHalted() < 0)
                ++failures;
        }
    });
    for (int i = 0; i < 50; ++i) {
        int h = VANTLEARM_SetBPEx(unused, VANTLE_BP_TYPE_ANY);
        uint8_t bytes[64];
        if (h <= 0 || VANTLEARM_ReadMemEx(0, sizeof bytes, bytes, 0) != sizeof bytes || VANTLEARM_ClrBPEx(h) != 0)
            ++failures;
    }
    gui.join();
    EXPECT_EQ(failures.load(), 0) << Messages::Get().AllErrors();
    EXPECT_EQ(VANTLEARM_IsHalted(), 0) << "still running";
    EXPECT_EQ(VANTLEARM_Halt(), 0);
}

TEST_F(ProbeQemu, RegisterWritesAndDescription)
{
    DownloadAndReset();
    ASSERT_GE(VANTLEARM_GetNumRegs(), 17);
    char name[32];
    int pc = VANTLEARM_FindReg("PC");
    ASSERT_GE(pc, 0);
    EXPECT_EQ(VANTLEARM_GetRegName(static_cast<uint32_t>(pc), name, sizeof name), 32);
    EXPECT_STREQ(name, "pc");
    EXPECT_EQ(VANTLEARM_FindReg("nosuchreg"), -1);
    int r4 = VANTLEARM_FindReg("r4");
    ASSERT_EQ(VANTLEARM_WriteReg(static_cast<uint32_t>(r4), 0xCAFEF00Du), 0);
    uint64_t v = 0;
    ASSERT_EQ(VANTLEARM_ReadRegEx(static_cast<uint32_t>(r4), &v), 0);
    EXPECT_EQ(v, 0xCAFEF00Du);
    // A register number outside the description is refused, never read past.
    EXPECT_NE(VANTLEARM_ReadRegEx(100000, &v), 0);
    uint32_t idx[2] = {static_cast<uint32_t>(r4), 100000};
    uint64_t values[2];
    uint8_t status[2];
    EXPECT_NE(VANTLEARM_ReadRegs(idx, values, status, 2), 0);
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(values[0], 0xCAFEF00Du);
    EXPECT_EQ(status[1], 1);
    // Registers of a running target are refused.
    VANTLEARM_GoEx(0, 1);
    EXPECT_NE(VANTLEARM_ReadRegEx(static_cast<uint32_t>(pc), &v), 0);
    EXPECT_EQ(VANTLEARM_Halt(), 0);
}

TEST_F(ProbeQemu, CommandsGoToTheMonitor)
{
    DownloadAndReset();
    char answer[256] = "";
    EXPECT_EQ(VANTLEARM_ExecCommand("info mtree", answer, sizeof answer), 0) << answer;
    EXPECT_NE(VANTLEARM_ExecCommand("no-such-monitor-command", answer, sizeof answer), 0);
    EXPECT_STRNE(answer, "");
    EXPECT_EQ(VANTLEARM_ExecCommand("SetMBXAddr 0x20000000", answer, sizeof answer), 0);
}

std::mutex g_logMutex;
std::string g_log;
void OnLog(const char* text)
{
    std::lock_guard lock(g_logMutex);
    g_log += text;
    g_log += "\n";
}

TEST_F(ProbeQemu, TargetOutputReachesTheLogAndEndingIsConnectionLost)
{
    VANTLEARM_EnableLog(&OnLog);
    DownloadAndReset();
    VANTLEARM_GoEx(0, 1);
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::lock_guard lock(g_logMutex);
        seen = g_log.find("Tavrin demo") != std::string::npos;
    }
    EXPECT_TRUE(seen) << "the UART banner goes to the library's log";
    // QEMU ending (here by its own monitor command) is a lost connection, not a hang, and not the program's
    // end, although QEMU sends the same exit reply just before its socket closes.
    char answer[128];
    VANTLEARM_ExecCommand("quit", answer, sizeof answer);
    EXPECT_LT(WaitHalted(3000), 0);
    VANTLE_FILEIO_REQUEST req{};
    EXPECT_NE(VANTLE_FILEIO_GetRequest(&req), 1) << "told as the program's exit";
    uint32_t word;
    EXPECT_LT(VANTLEARM_ReadMemU32(0, 1, &word, nullptr), 0);
    EXPECT_FALSE(VANTLEARM_IsConnected());
    VANTLEARM_EnableLog(nullptr);
}

// QEMU terminated while the program runs sends the exit reply of a program's end before it goes: a lost
// connection all the same, as when it is killed. Also after a long session of halts, whose monitor events
// (a stop and a resumption each) nobody asked for fill the monitor's socket until QEMU cannot write its
// shutdown event any more.
TEST_F(ProbeQemu, TerminatedWhileRunningIsConnectionLostNotTheProgramsEnd)
{
    struct Case
    {
        const char* name;
        int stepsBefore;
    };
    const Case cases[] = {{"at once", 0}, {"after many halts", 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!VANTLEARM_IsConnected()) {
            ASSERT_EQ(VANTLEARM_Connect(), 0) << Messages::Get().AllErrors();
        }
        DownloadAndReset();
        for (int i = 0; i < c.stepsBefore; ++i)
            ASSERT_EQ(VANTLEARM_Step(), 0) << Messages::Get().AllErrors();
        VANTLEARM_GoEx(0, 1);
        ASSERT_EQ(VANTLEARM_IsHalted(), 0);
        const pid_t qemu = QemuChild();
        ASSERT_GT(qemu, 0);
        ASSERT_EQ(::kill(qemu, SIGTERM), 0);
        EXPECT_LT(WaitHalted(30000), 0);
        VANTLE_FILEIO_REQUEST req{};
        EXPECT_NE(VANTLE_FILEIO_GetRequest(&req), 1) << "told as the program's exit";
        EXPECT_FALSE(VANTLEARM_IsConnected());
    }
}

TEST(ProbeQemuSelection, EverySimulatedDeviceStarts)
{
    // Each simulated device of the database starts its machine and answers with a program counter.
    ASSERT_TRUE(HaveQemu()) << "qemu-system-arm is needed for the probe tests";
    InstallHandlers();
    int count = VANTLEARM_DEVICE_GetInfo(-1, nullptr);
    int simulated = 0;
    for (int i = 0; i < count; ++i) {
        VANTLEARM_DEVICE_INFO info{};
        info.SizeOfStruct = sizeof info;
        ASSERT_EQ(VANTLEARM_DEVICE_GetInfo(i, &info), 0);
        if (std::string(info.sManu) != "QEMU")
            continue;
        ++simulated;
        SCOPED_TRACE(info.sName);
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
        VANTLEARM_SelectUSB(0);
        char answer[256] = "";
        ASSERT_EQ(VANTLEARM_ExecCommand((std::string("device=") + info.sName).c_str(), answer, sizeof answer), 0);
        ASSERT_EQ(VANTLEARM_Connect(), 0) << Messages::Get().AllErrors();
        EXPECT_EQ(VANTLEARM_IsHalted(), 1);
        uint64_t pc = 0;
        EXPECT_EQ(VANTLEARM_ReadRegEx(static_cast<uint32_t>(VANTLEARM_FindReg("pc")), &pc), 0);
        uint32_t word = 0;
        EXPECT_EQ(VANTLEARM_ReadMemU32(info.RAMAddr, 1, &word, nullptr), 1) << "RAM start readable";
        VANTLEARM_Close();
    }
    EXPECT_GE(simulated, 7);
}

TEST(ProbeQemuSelection, DeviceWithoutSimulationIsRefused)
{
    InstallHandlers();
    ASSERT_EQ(VANTLEARM_Open(), nullptr);
    VANTLEARM_SelectUSB(0);
    char answer[256] = "";
    ASSERT_EQ(VANTLEARM_ExecCommand("device=STM32F407VG", answer, sizeof answer), 0);
    EXPECT_NE(VANTLEARM_Connect(), 0);
    EXPECT_FALSE(VANTLEARM_IsConnected());
    std::string errors = Messages::Get().AllErrors();
    EXPECT_NE(errors.find("simulated device"), std::string::npos) << errors;
    EXPECT_NE(errors.find("GDB server by IP"), std::string::npos) << errors;
    EXPECT_NE(VANTLEARM_ExecCommand("device=NoSuchChip", answer, sizeof answer), 0);
    EXPECT_STRNE(answer, "");
    EXPECT_LT(VANTLEARM_EMU_SelectByUSBSN(123456), 0);
    EXPECT_EQ(VANTLEARM_IsHalted(), -1) << "not connected";
    VANTLEARM_Close();
}

// QEMU started by hand with its GDB stub on a free local port, reached by IP.
class ProbeQemuByIp : public ::testing::Test, public DemoSession
{
protected:
    pid_t qemu = -1;

    void SetUp() override
    {
        ASSERT_TRUE(HaveQemu()) << "qemu-system-arm is needed for the probe tests";
        InstallHandlers();
        LoadElf();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
        // A port picked this way may be taken by someone else meanwhile: try a few.
        for (int attempt = 0; attempt < 5; ++attempt) {
            int port = FreePort();
            std::string gdb = "tcp:127.0.0.1:" + std::to_string(port);
            qemu = ::fork();
            if (qemu == 0) {
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 2);
                ::execlp("qemu-system-arm", "qemu-system-arm", "-machine", "mps2-an385", "-S", "-display", "none",
                         "-monitor", "none", "-nodefaults", "-nic", "none", "-gdb", gdb.c_str(), nullptr);
                ::_exit(127);
            }
            std::string host = "127.0.0.1:" + std::to_string(port);
            for (int i = 0; i < 100 && probetest::WaitUntilListening(qemu, port); ++i) {
                if (VANTLEARM_SelectIP(host.c_str(), 0) == 0 && VANTLEARM_Connect() == 0)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (::waitpid(qemu, nullptr, WNOHANG) == qemu)
                    break;
            }
            ::kill(qemu, SIGKILL);
            ::waitpid(qemu, nullptr, 0);
            qemu = -1;
        }
        FAIL() << "cannot reach QEMU by IP: " << Messages::Get().AllErrors();
    }
    void TearDown() override
    {
        VANTLEARM_Close();
        if (qemu > 0) {
            ::kill(qemu, SIGKILL);
            ::waitpid(qemu, nullptr, 0);
        }
    }
};

TEST_F(ProbeQemuByIp, SameFlowThroughGdbServer)
{
    DownloadAndReset();
    RunToFunctionAndStep();
    WatchCounter();
    LargeAndPartialTransfers();
    // No monitor next to the GDB stub: reads of a running target halt it briefly.
    ReadWhileRunning(2);
    // Neither trace nor sampling: the callers' "absent" answers.
    uint32_t caps = 0xFFFFFFFFu;
    ASSERT_EQ(VANTLEARM_RAWTRACE_Control(4, &caps), 0);
    EXPECT_EQ(caps & 0x20u, 0u);
    EXPECT_LT(VANTLE_STRACE_Start(), 0);
    VANTLE_STRACE_EVENT ev = TraceEvent(elf.Symbol("factorial") & ~1u, false);
    EXPECT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_ADD_EVENT, &ev), -1) << "no trace to start";
    EXPECT_EQ(VANTLE_STRACE_Control(VANTLE_STRACE_CMD_REMOVE_ALL_EVENTS, nullptr), 0);
    VANTLE_HSS_MEM_BLOCK_DESC block = {elf.Symbol("g_counter"), 4, 0, 0};
    EXPECT_EQ(VANTLE_HSS_Start(&block, 1, 1000, 0), -4);
}

TEST_F(ProbeQemuByIp, ServerDyingWhileHaltedIsConnectionLost)
{
    DownloadAndReset();
    ASSERT_EQ(VANTLEARM_IsHalted(), 1);
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    qemu = -1;
    EXPECT_LT(WaitHalted(3000), 0) << "the halted-state poll notices the closed connection";
    EXPECT_FALSE(VANTLEARM_IsConnected());
}

TEST_F(ProbeQemuByIp, ServerDyingIsConnectionLost)
{
    DownloadAndReset();
    VANTLEARM_GoEx(0, 1);
    EXPECT_EQ(VANTLEARM_IsHalted(), 0);
    ::kill(qemu, SIGKILL);
    ::waitpid(qemu, nullptr, 0);
    qemu = -1;
    EXPECT_LT(WaitHalted(3000), 0);
    EXPECT_FALSE(VANTLEARM_IsConnected());
    uint32_t word = 0;
    EXPECT_LT(VANTLEARM_ReadMemU32(0, 1, &word, nullptr), 0);
    EXPECT_NE(VANTLEARM_Halt(), 0);
    EXPECT_NE(VANTLEARM_Step(), 0);
    EXPECT_EQ(VANTLEARM_SetBPEx(0x100, VANTLE_BP_TYPE_ANY), 0);
}

} // namespace
