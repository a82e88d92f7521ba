// Source steps against the demo program in QEMU, beside gdb-multiarch's step, next and finish on the same
// program in a QEMU started the same way: both must stop on the same sequence of source lines. Also the
// device's core over the ARM plugin at real halts: its PC and SP beside gdb's, and the CPU mode names.
#include "device_test_util.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/devicehooks.h"
#include "device/plugincore.h"
#include "elf_image.h"
#include "gdb_on_qemu.h"
#include "qemu_program.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

using namespace devtest;

namespace {

const std::string kLibPath = std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so";
::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(kLibPath.c_str()));

std::string Firmware(const std::string& name) { return std::string(TAVRIN_FIRMWARE_DIR) + "/" + name; }

struct Stop
{
    std::string file; // file name without folder
    U32 line = 0;
    U32 pc = 0;
};

std::string Pcs(const std::vector<Stop>& stops)
{
    std::string s;
    char buf[16];
    for (const Stop& st : stops) {
        std::snprintf(buf, sizeof buf, "%x ", st.pc);
        s += buf;
    }
    return s;
}

std::string Text(const std::vector<Stop>& stops)
{
    std::string s;
    for (const Stop& st : stops)
        s += st.file + ":" + std::to_string(st.line) + " ";
    return s;
}

// gdb-multiarch against QEMU (same machine and options as the probe library uses, the program given with
// -kernel): stops at `break <where>` (a location with an optional condition), then runs the commands and
// reports every stop.
std::vector<Stop> GdbStops(const std::string& elf, const std::string& where, const std::vector<std::string>& commands,
                           const std::string& setup = "")
{
    std::vector<Stop> stops;
    std::string body = "break " + where + "\ncontinue\ndelete\n" + setup;
    body += "python\ndef show():\n    fr = gdb.selected_frame()\n    sal = fr.find_sal()\n"
            "    name = sal.symtab.filename if sal.symtab else '?'\n"
            "    print('STOP %s %d %d' % (name, sal.line, fr.pc()))\nshow()\nend\n";
    for (const std::string& c : commands)
        body += c + "\npython show()\n";
    for (int attempt = 0; attempt < 5 && stops.empty(); ++attempt) {
        for (const std::string& line : RunGdbOnQemu(elf, body, 600)) {
            char file[512] = "";
            unsigned lineNo = 0;
            unsigned long long pc = 0;
            if (std::sscanf(line.c_str(), "STOP %511s %u %llu", file, &lineNo, &pc) == 3)
                stops.push_back(
                    {QFileInfo(QString::fromLocal8Bit(file)).fileName().toStdString(), lineNo, static_cast<U32>(pc)});
        }
    }
    return stops;
}

// Addresses whose line-table row starts a statement (readelf's decoded lines, column "x"). gdb stops only
// on those; the symbol model's line mapping does not keep the flag, so stepping stops on every row.
std::set<U32> StatementAddrs(const std::string& elf)
{
    std::set<U32> addrs;
    FILE* p = popen(
        (std::string(TAVRIN_ARM_READELF_PATH) + " --debug-dump=decodedline " + elf + " 2>/dev/null").c_str(), "r");
    char buf[1024];
    while (p && fgets(buf, sizeof buf, p)) {
        std::istringstream in(buf);
        std::string file, line, addr, rest, word;
        if (!(in >> file >> line >> addr) || addr.rfind("0x", 0) != 0)
            continue;
        bool stmt = false;
        while (in >> word)
            stmt = stmt || word == "x";
        // Of several rows at one address the last one counts, as for gdb.
        const U32 a = static_cast<U32>(std::stoul(addr, nullptr, 16));
        if (stmt)
            addrs.insert(a);
        else
            addrs.erase(a);
    }
    if (p)
        pclose(p);
    return addrs;
}

enum StepKind
{
    STEP,
    NEXT,
    FINISH,
    STEPI,
};

class DeviceStepQemu : public QemuProgramTest
{
protected:
    void SetUp() override
    {
        QemuProgramTest::SetUp();
        rec.recordLogs = true;
    }

    bool WaitCall(const std::string& call, int ms = 30000)
    {
        return WaitFor([&] { return rec.Has(call); }, ms);
    }

    Stop Here()
    {
        const U32 pc = static_cast<U32>(dev->GetPC());
        const CSrcLoc loc = ELFAPI_GetLastSrcLocByAddr(pc);
        return {QFileInfo(loc.GetFilePath()).fileName().toStdString(), loc.Line, pc};
    }

    // One source step as the GUI starts it; waits for the step's completion (by its job or by the halt at
    // the hidden breakpoint).
    void Step(StepKind kind)
    {
        rec.Clear();
        int r;
        {
            QMutexLocker lock(&dev->Mutex());
            r = kind == STEP     ? dev->StepInto()
                : kind == NEXT   ? dev->StepOver(1)
                : kind == FINISH ? dev->StepOut()
                                 : dev->StepInst();
        }
        ASSERT_GE(r, 0) << rec.All();
        if (r == 1) {
            const char* done = kind == STEP   ? "OnDeviceStepIntoDone("
                               : kind == NEXT ? "OnDeviceStepOverDone("
                                              : "OnDeviceStepOutDone(";
            ASSERT_TRUE(
                WaitFor([&] { return rec.CountPrefix(done) + rec.CountPrefix("OnDeviceHaltDone(") > 0; }, 30000))
                << rec.All();
        }
        ASSERT_FALSE(dev->IsSrcStepInProgress());
        ASSERT_TRUE(dev->IsHalted());
        Drain();
        stepLogs.insert(stepLogs.end(), rec.logs.begin(), rec.logs.end());
    }
    std::vector<std::string> stepLogs; // the device's texts of every step
    bool StepLogged(const std::string& text) const
    {
        return std::find(stepLogs.begin(), stepLogs.end(), text) != stepLogs.end();
    }

    // Supply the return address before a step out, as the call stack window does after each halt.
    bool withReturnAddress = false;
    // The link register, read through the probe library.
    U64 ReadLR()
    {
        void* lib = dlopen(kLibPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto findReg = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "VANTLEARM_FindReg"));
        auto readReg = reinterpret_cast<int (*)(uint32_t, uint64_t*)>(dlsym(lib, "VANTLEARM_ReadRegEx"));
        uint64_t lr = 0;
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(readReg(static_cast<uint32_t>(findReg("lr")), &lr), 0);
        }
        dlclose(lib);
        return lr;
    }
    void SetReturnAddressFromLR()
    {
        const U64 lr = ReadLR();
        QMutexLocker lock(&dev->Mutex());
        dev->SetReturnAddress(lr & ~1ull);
    }

    bool AtFunctionEntry(U32 pc)
    {
        const CAddrRange r = ELFAPI_GetAddrRange(ELFAPI_GetFuncByAddr(pc, true));
        return r.NumBytes != 0 && r.Addr == pc;
    }

    // Our stops for gdb's commands. Two known differences are stepped on from, and counted: where a step
    // into enters a function gdb skips the function's prologue, while this debugger first stops on the
    // function's opening line; and gdb passes over line-table rows that start no statement, which the
    // symbol model's line mapping does not tell apart (only -O2 code has them).
    std::vector<Stop> OurStops(const std::vector<Stop>& gdb, StepKind kind, const std::set<U32>& statements,
                               int* prologueStops, int* rowStops)
    {
        std::vector<Stop> stops;
        if (dev->GetPC() != gdb[0].pc)
            RunTo(gdb[0].pc);
        stops.push_back(Here());
        for (size_t i = 1; i < gdb.size(); ++i) {
            if (kind == FINISH && withReturnAddress)
                SetReturnAddressFromLR();
            Step(kind);
            for (int extra = 0; (kind == STEP || kind == NEXT) && extra < 8; ++extra) {
                const U32 pc = static_cast<U32>(dev->GetPC());
                if (pc == gdb[i].pc)
                    break;
                if (kind == STEP && AtFunctionEntry(pc))
                    ++*prologueStops;
                else if (!statements.count(pc))
                    ++*rowStops;
                else
                    break;
                Step(kind);
            }
            stops.push_back(Here());
        }
        return stops;
    }

    // At -O2 the stops are compared by address: where several rows share an address, gdb names the line
    // of the last of them and the symbol model that of the first.
    void Compare(const std::string& program, const std::string& where, StepKind kind, int count, bool optimised = false,
                 U32 counter = U32(-1), bool calledFromItself = false)
    {
        static const char* const names[] = {"step", "next", "finish", "stepi"};
        std::vector<std::string> commands(static_cast<size_t>(count), names[kind]);
        // A halt is chosen by a condition on the program's state rather than by counting hits: QEMU now and
        // then reports a breakpoint again without having left it, to gdb as to the probe library.
        std::string at = where;
        if (counter != U32(-1))
            at += " if g_counter == " + std::to_string(counter) + (calledFromItself ? " && n == 1" : "");
        std::vector<Stop> gdb = GdbStops(Firmware(program), at, commands);
        // QEMU now and then reports a single step without running it, to gdb too (the probe library then
        // steps again): an instruction step of gdb's that did not move is asked for again.
        auto unmoved = [](const std::vector<Stop>& stops) {
            return std::adjacent_find(stops.begin(), stops.end(),
                                      [](const Stop& a, const Stop& b) { return a.pc == b.pc; }) != stops.end();
        };
        for (int retry = 0; retry < 3 && kind == STEPI && unmoved(gdb); ++retry)
            gdb = GdbStops(Firmware(program), at, commands);
        ASSERT_EQ(gdb.size(), static_cast<size_t>(count + 1)) << "gdb-multiarch gave " << Text(gdb);
        Start(program);
        if (HasFatalFailure())
            return;
        // The same start as gdb's: its breakpoint, in the same state.
        const U32 counterAddr = elf.Symbol("g_counter");
        const U32 self = elf.Symbol(where) & ~1u;
        for (int i = 0; i < 50 && counter != U32(-1); ++i) {
            RunTo(gdb[0].pc);
            U32 value = 0;
            U8 status[4] = {};
            ASSERT_EQ(dev->ReadMemDirect(counterAddr, nullptr, 4, reinterpret_cast<U8*>(&value), status), 0);
            const U32 ret = static_cast<U32>(ReadLR()) & ~1u;
            if (value == counter && (!calledFromItself || (ret > self && ret < self + 0x40)))
                break;
            ASSERT_LE(value, counter) << "the state gdb stopped in was passed";
        }
        int prologueStops = 0, rowStops = 0;
        const std::set<U32> statements = StatementAddrs(Firmware(program));
        ASSERT_FALSE(statements.empty());
        const std::vector<Stop> ours = OurStops(gdb, kind, statements, &prologueStops, &rowStops);
        if (optimised)
            EXPECT_EQ(Pcs(ours), Pcs(gdb))
                << program << " " << names[kind] << "\nlines: " << Text(ours) << "\ngdb: " << Text(gdb);
        else
            EXPECT_EQ(Text(ours), Text(gdb))
                << program << " " << names[kind] << "\nPCs: " << Pcs(ours) << "\ngdb: " << Pcs(gdb);
        if (!optimised) {
            EXPECT_EQ(rowStops, 0);
        }
        if (kind != STEP) {
            EXPECT_EQ(prologueStops, 0);
        }
    }
};

// Instruction steps into and out of a call, by address.
TEST_F(DeviceStepQemu, StepiMatchesGdb) { Compare("demo.elf", "factorial", STEPI, 30, true); }

// next through one pass of the demo's loop body and back into main: a counting loop (circular), calls
// over (one recursive), a call through a pointer, a branch not taken, and the return.
TEST_F(DeviceStepQemu, NextMatchesGdbAtO0) { Compare("demo.elf", "demo_step", NEXT, 24); }
// At -O2 in functions of their own (inlined code is judged by its call's line here, unlike gdb's inline
// frames): the loop of checksum, the calls of clamp from shape_move. gdb passes over line-table rows that
// start no statement; the line mapping does not know them, so each such stop is stepped on from (counted).
TEST_F(DeviceStepQemu, NextMatchesGdbAtO2) { Compare("c-O2-dwarf5.elf", "maths.c:25", NEXT, 6, true); }

// step into the shapes functions, the recursion of factorial and fibonacci, and out of them again.
TEST_F(DeviceStepQemu, StepMatchesGdbAtO0) { Compare("demo.elf", "demo_step", STEP, 40); }
TEST_F(DeviceStepQemu, StepMatchesGdbAtO2) { Compare("c-O2-dwarf5.elf", "shape_move", STEP, 6, true); }

// next over the recursive call inside factorial, reached in a deeper level of the recursion.
TEST_F(DeviceStepQemu, NextOverRecursionMatchesGdb)
{
    Compare("demo.elf", "maths.c:7", NEXT, 3, false, 3);
    // The call is entered by single steps, the run to its return address stops in the deeper levels first.
    EXPECT_TRUE(StepLogged("Function was entered"));
    EXPECT_TRUE(StepLogged("Continueing source step after resume/halt cycle"));
}

// finish out of a level of recursion and out of the function, by single steps (no return address known).
TEST_F(DeviceStepQemu, FinishMatchesGdbAtO0) { Compare("demo.elf", "factorial", FINISH, 2, false, 2, true); }
// finish out of a function without a stack frame: by single steps, and by a run to the return address that
// the call stack gives (here the link register at the function's first instruction).
TEST_F(DeviceStepQemu, FinishMatchesGdbAtO2) { Compare("c-O2-dwarf5.elf", "clamp", FINISH, 1, true); }
TEST_F(DeviceStepQemu, FinishToReturnAddressMatchesGdbAtO2)
{
    withReturnAddress = true;
    Compare("c-O2-dwarf5.elf", "clamp", FINISH, 1, true);
}

// One step into from a halt, beside gdb's step: the same end, completed as a step, and the instructions on
// the way run to a hidden breakpoint where they run in a straight line (the single steps counted in the
// probe library's packet log; each case's straight lines noted).
TEST_F(DeviceStepQemu, StepIntoRunsStraightLinesAhead)
{
    struct Case
    {
        const char* name;
        const char* where; // gdb's breakpoint of the start
        U32 counter;       // g_counter there, or -1
        bool calledFromItself;
        const char* userBP; // a breakpoint set at the start, or ""
        int maxSingleSteps;
    } cases[] = {
        // ldr, and.w, mov, then the call; the prologue of factorial.
        {"straight run to a call", "main.c:72", U32(-1), false, "", 1},
        // The same up to the call of factorial from itself, in the middle of its line.
        {"recursive call", "maths.c:7", 3, false, "", 1},
        // Up to the return; back in the middle of the caller's line, up to its next line.
        {"return into the middle of a line", "maths.c:8", 3, true, "", 1},
        // Up to the conditional branch, then either side of it by single steps.
        {"conditional branch", "main.c:66", U32(-1), false, "", 4},
        // Up to the call; in the prologue the run stops short of the breakpoint, which ends the step.
        {"user breakpoint in the prologue", "main.c:73", U32(-1), false, "fibonacci+4", 3},
    };
    void* lib = dlopen(kLibPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto setLogFile = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "VANTLEARM_SetLogFile"));
    const std::string log = testing::TempDir() + "step_into_packets_" + std::to_string(::getpid()) + ".log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string at = c.where;
        if (c.counter != U32(-1))
            at += " if g_counter == " + std::to_string(c.counter) + (c.calledFromItself ? " && n == 1" : "");
        const std::string setup = *c.userBP ? std::string("break *") + c.userBP + "\n" : "";
        const std::vector<Stop> gdb = GdbStops(Firmware("demo.elf"), at, {"step"}, setup);
        ASSERT_EQ(gdb.size(), 2u) << "gdb-multiarch gave " << Text(gdb);
        Start("demo.elf");
        ASSERT_FALSE(HasFatalFailure());
        const U32 counterAddr = elf.Symbol("g_counter");
        const U32 self = elf.Symbol("factorial") & ~1u;
        for (int i = 0; i < 50; ++i) {
            RunTo(gdb[0].pc);
            U32 value = 0;
            U8 status[4] = {};
            ASSERT_EQ(dev->ReadMemDirect(counterAddr, nullptr, 4, reinterpret_cast<U8*>(&value), status), 0);
            const U32 ret = static_cast<U32>(ReadLR()) & ~1u;
            if (c.counter == U32(-1) ||
                (value == c.counter && (!c.calledFromItself || (ret > self && ret < self + 0x40))))
                break;
            ASSERT_LE(value, c.counter) << "the state gdb stopped in was passed";
        }
        U32 bp = 0;
        if (*c.userBP) {
            const char* plus = std::strchr(c.userBP, '+');
            bp = (elf.Symbol(std::string(c.userBP, plus)) & ~1u) + static_cast<U32>(std::atoi(plus + 1));
            QMutexLocker lock(&dev->Mutex());
            ASSERT_GE(dev->SetBreakpoint(bp, BP_STATE_ON, BP_TYPE_ANY), 0);
        }
        const std::vector<Stop> start{Here()};
        setLogFile(log.c_str());
        Step(STEP);
        setLogFile("");
        const std::vector<Stop> ours{start[0], Here()};
        EXPECT_EQ(Pcs(ours), Pcs(gdb)) << "lines: " << Text(ours) << "\ngdb: " << Text(gdb);
        EXPECT_EQ(Text(ours), Text(gdb));
        EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone("), 0) << "completed as a halt, not as a step";
        std::ifstream f(log);
        int singleSteps = 0;
        for (std::string line; std::getline(f, line);)
            singleSteps += line.find("-> $s#") != std::string::npos;
        EXPECT_LE(singleSteps, c.maxSingleSteps);
        EXPECT_GE(singleSteps, 1);
        ::unlink(log.c_str());
        if (bp) {
            QMutexLocker lock(&dev->Mutex());
            dev->ClearBreakpoint(bp);
        }
        TearDown();
        SetUp();
    }
    dlclose(lib);
}

// The device's core follows the plugin at real halts.
class DeviceCoreQemu : public DeviceStepQemu
{
protected:
    std::string ModeText(U32 mode)
    {
        char text[64];
        EXPECT_TRUE(DeviceHooks::GetCore()->GetModeText(mode, text, sizeof text));
        return text;
    }
};

// PC and SP read through the plugin's register map equal gdb's $pc and $sp at the same breakpoint.
TEST_F(DeviceCoreQemu, PCAndSPMatchGdb)
{
    auto parse = [](const std::vector<std::string>& lines, unsigned* pc, unsigned* sp) {
        for (const std::string& line : lines)
            if (std::sscanf(line.c_str(), "REGS %u %u", pc, sp) == 2)
                return true;
        return false;
    };
    unsigned gdbPC = 0, gdbSP = 0;
    bool found = false;
    // A run that printed nothing lost its port to another test meanwhile: try again.
    for (int attempt = 0; attempt < 5 && !found; ++attempt)
        found = parse(RunGdbOnQemu(Firmware("demo.elf"),
                                   "break demo_step\ncontinue\nprintf \"REGS %u %u\\n\", (unsigned int)$pc, "
                                   "(unsigned int)$sp\n"),
                      &gdbPC, &gdbSP);
    ASSERT_TRUE(found) << "gdb-multiarch gave no registers";

    Start("demo.elf");
    ASSERT_NE(dynamic_cast<CPluginDeviceCore*>(DeviceHooks::GetCore()), nullptr);
    RunTo(gdbPC);
    EXPECT_EQ(dev->GetPC(), gdbPC);
    EXPECT_EQ(dev->GetSP(), gdbSP);
    U64 pc = 0, sp = 0;
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(DeviceHooks::GetCore()->ReadPC(&pc), 0);
        ASSERT_EQ(DeviceHooks::GetCore()->ReadSP(&sp), 0);
    }
    EXPECT_EQ(pc, gdbPC);
    EXPECT_EQ(sp, gdbSP);
}

// After a halt in Thread mode and one in the SysTick handler the CPU mode reads "Thread" and
// "Handler (SysTick)"; each change is announced to the listeners.
TEST_F(DeviceCoreQemu, CPUModeNames)
{
    Start("demo.elf");
    U32 mode = 99;
    ASSERT_TRUE(DeviceHooks::GetCore()->GetCPUMode(&mode));
    EXPECT_EQ(ModeText(mode), "Thread");

    RunTo(elf.Symbol("SysTick_Handler") & ~1u);
    Drain();
    EXPECT_GE(rec.IndexOf("OnDeviceCPUModeChanged(15)"), 0) << rec.All();
    EXPECT_GE(rec.IndexOf("OnDeviceExecModeChanged(1)"), 0) << rec.All();
    EXPECT_EQ(ModeText(15), "Handler (SysTick)");

    RunTo(elf.Symbol("demo_step") & ~1u);
    Drain();
    EXPECT_GE(rec.IndexOf("OnDeviceCPUModeChanged(0)"), 0) << rec.All();
    ASSERT_TRUE(DeviceHooks::GetCore()->GetCPUMode(&mode));
    EXPECT_EQ(ModeText(mode), "Thread");
}

} // namespace
