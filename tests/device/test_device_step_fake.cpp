// Stepping driven through the fake probe library with scripted single steps, over the demo program's
// symbol model: the decisions of the step loops and the hand-over to a hidden breakpoint.
#include "device_test_util.h"
#include "fake_fixture.h"

#include "device/coredevice.h"
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/devicehooks.h"
#include "device/plugincore.h"
#include "elf_image.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

// The scripted steps of the fake library.
struct StepScript
{
    void* h = dlopen(FAKE_VANTLE_PATH, RTLD_NOW);
    void (*SetScript)(const uint32_t*, const uint32_t*, int) =
        reinterpret_cast<void (*)(const uint32_t*, const uint32_t*, int)>(dlsym(h, "STEPFAKE_SetScript"));
    void (*SetSP)(uint32_t) = reinterpret_cast<void (*)(uint32_t)>(dlsym(h, "STEPFAKE_SetSP"));
    uint32_t (*GetSP)() = reinterpret_cast<uint32_t (*)()>(dlsym(h, "STEPFAKE_GetSP"));
    int (*Steps)() = reinterpret_cast<int (*)()>(dlsym(h, "STEPFAKE_Steps"));
    int (*ReadReg)(uint32_t,
                   uint64_t*) = reinterpret_cast<int (*)(uint32_t, uint64_t*)>(dlsym(h, "VANTLEARM_ReadRegEx"));

    void Set(const std::vector<std::pair<uint32_t, uint32_t>>& steps)
    {
        std::vector<uint32_t> pcs, sps;
        for (auto& [pc, sp] : steps) {
            pcs.push_back(pc);
            sps.push_back(sp);
        }
        SetScript(pcs.data(), sps.data(), static_cast<int>(pcs.size()));
    }
};

StepScript& Script()
{
    static StepScript s;
    return s;
}

// PC from the fake's register, SP from the script.
class CScriptCore : public IDeviceCore
{
public:
    int ReadPC(U64* v) override { return Script().ReadReg(15, v); }
    int ReadSP(U64* v) override
    {
        *v = Script().GetSP();
        return 0;
    }
    int WritePC(U64) override { return 0; }
    int GetPCRegIndex() override { return 15; }
    bool GetInstInfo(U64, U32*, bool*) override { return false; }
};

// The ARM core plugin from the build's plugin folder.
class CPluginEnv : public CCoreHostDeviceEnv
{
public:
    QString GetPluginDir() override { return QString::fromLocal8Bit(TAVRIN_RUNTIME_DIR) + "/Plugins/"; }
};

class DeviceStepFake : public DeviceFake
{
protected:
    CScriptCore core;
    CPluginEnv pluginEnv;
    ElfImage elf;
    U32 factorial = 0, demoStep = 0;
    static constexpr U32 kSP = 0x20000F00;

    void SetUp() override
    {
        DeviceFake::SetUp();
        ASSERT_NE(Script().SetScript, nullptr) << "the fake library has no scripted steps";
        ASSERT_TRUE(elf.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf"));
        factorial = elf.Symbol("factorial") & ~1u;
        demoStep = elf.Symbol("demo_step") & ~1u;
        // The program's instructions known to the core module, as after opening a program in the debugger.
        DeviceCore_Install(&pluginEnv);
        CORE_SetAskForPlugin(false);
        ASSERT_EQ(CORE_InitForCore(0x0E0000FF), 0) << "the ARM core plugin";
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf")), 0);
        Core::AnalyzeProgram();
        DeviceHooks::SetCore(&core);
        Script().Set({});
        Script().SetSP(kSP);
        rec.recordLogs = true;
    }
    void TearDown() override
    {
        DeviceHooks::SetCore(nullptr);
        ELFAPI_Deinit();
        Core::Deinit();
        DeviceCore_Uninstall();
        DeviceFake::TearDown();
    }

    // Connected and halted at pc with the execution state read from the target.
    void HaltedAt(U32 pc, U32 sp = kSP)
    {
        Fake().SetPC(pc);
        Script().SetSP(sp);
        ConnectOk(CM_ATTACH_HALT);
        QMutexLocker lock(&dev->Mutex());
        dev->SetTargetExecState(0, 0);
        ASSERT_EQ(dev->GetPC(), pc);
        rec.Clear();
    }
    // The first address of a line of the file that holds addr.
    static U32 LineAddr(U32 addr, U32 line)
    {
        const CSrcLoc at = ELFAPI_GetLastSrcLocByAddr(addr);
        const I64 a = ELFAPI_GetAddrBySrcLoc(CSrcLoc(at.FileIndex, line));
        EXPECT_GE(a, 0) << "line " << line;
        return static_cast<U32>(a);
    }
    bool Logged(const std::string& text)
    {
        Drain();
        return rec.HasLog(text);
    }
};

// Stepping out of code without symbols stops as soon as the PC enters a program function at the stack level
// of the start (a jump into the program); a call that lowered the stack is stepped through until the SP
// rises above the start.
TEST_F(DeviceStepFake, StepOutOfCodeWithoutSymbols)
{
    const U32 outside = 0x20000100; // RAM: no function
    // factorial's return instruction.
    U32 factorialReturn = 0;
    for (U32 a = factorial; a < factorial + 0x40 && !factorialReturn; a += 2) {
        CORE_INST_INFO info{};
        if (Core::AnalyzeInst(a, &info) == 0 && (info.Flags & CORE_INST_FLAG_RETURN))
            factorialReturn = a;
    }
    ASSERT_NE(factorialReturn, 0u);
    struct Case
    {
        const char* name;
        U32 spInFunc;
        const char* text;
        int steps;
    } cases[] = {
        {"same stack level", kSP, "PC entered a program function from a non-program function", 2},
        {"lower stack level", kSP - 8, "Function was exited", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltedAt(outside);
        Script().Set({{outside + 2, kSP},
                      {factorial, c.spInFunc},
                      {factorialReturn, c.spInFunc},
                      {outside + 4, kSP + 8},
                      {outside + 6, kSP + 8}});
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(dev->StepOut(), 0);
        }
        EXPECT_EQ(Script().Steps(), c.steps);
        EXPECT_TRUE(Logged(c.text)) << rec.All();
        EXPECT_TRUE(Logged("Stepped " + std::to_string(c.steps) + " machine instruction(s)"));
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

TEST_F(DeviceStepFake, StepRefusedWhileHiddenBreakpointIsSet)
{
    HaltedAt(demoStep);
    {
        QMutexLocker lock(&dev->Mutex());
        ASSERT_EQ(dev->RunTo(factorial), 1);
        // The continue job cannot run while the mutex is held: the target is still halted.
        EXPECT_EQ(dev->StepOver(1), -1);
        EXPECT_EQ(dev->StepInto(), -1);
        EXPECT_EQ(dev->StepOut(), -1);
    }
    EXPECT_TRUE(Logged("cannot step. hidden breakpoint is set"));
    EXPECT_FALSE(dev->IsSrcStepInProgress());
    EXPECT_EQ(Script().Steps(), 0);
}

// A step over a line that calls a function: the call is entered within the first single steps, then a run
// to the next line completes the step when the target halts there.
TEST_F(DeviceStepFake, StepOverCallEndsAtHiddenBreakpoint)
{
    const U32 line72 = LineAddr(demoStep, 72), line73 = LineAddr(demoStep, 73);
    HaltedAt(line72);
    Fake().SetGoHaltsAtBreakpoint(1);
    Script().Set({{line72 + 2, kSP}, {factorial, kSP}, {factorial + 2, kSP - 8}});
    {
        QMutexLocker lock(&dev->Mutex());
        EXPECT_EQ(dev->StepOver(1), 1);
        EXPECT_TRUE(dev->IsSrcStepInProgress());
        EXPECT_EQ(dev->GetHiddenBPAddr(), static_cast<I64>(line73));
    }
    ASSERT_TRUE(WaitCall("OnDeviceStepOverDone(" + std::to_string(line73) + ")")) << rec.All();
    EXPECT_EQ(Script().Steps(), 2);
    EXPECT_TRUE(Logged("Function was entered"));
    EXPECT_EQ(dev->GetHiddenBPAddr(), -1);
    EXPECT_FALSE(dev->IsSrcStepInProgress());
    EXPECT_EQ(Fake().NumBreakpoints(), 0);
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
}

// The run of a step over a call ends where an enabled breakpoint with a condition is (no hidden breakpoint is set
// there): answered true, the target halts at the breakpoint as a run's halt there; answered false, the step decides
// there as at its own hidden breakpoint and ends on the new line, not as a breakpoint's halt.
TEST_F(DeviceStepFake, StepOverRunEndsAtConditionalBreakpoint)
{
    const U32 line72 = LineAddr(demoStep, 72), line73 = LineAddr(demoStep, 73);
    for (bool stands : {true, false}) {
        SCOPED_TRACE(stands ? "true" : "false");
        HaltedAt(line72);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set({{line72 + 2, kSP}, {factorial, kSP}, {factorial + 2, kSP - 8}});
        {
            QMutexLocker lock(&dev->Mutex());
            ASSERT_GE(dev->SetBreakpoint(line73, BP_STATE_ON, BP_TYPE_ANY), 0);
            dev->SetBPHasCondition(line73, true);
            EXPECT_EQ(dev->StepOver(1), 1);
        }
        ASSERT_TRUE(WaitCall("OnDeviceEvalBPCondition(" + std::to_string(line73) + ")")) << rec.All();
        dev->SetBPConditionAnswer(line73 | (stands ? 1u : 0u));
        if (stands) {
            ASSERT_TRUE(WaitCall("OnDeviceHaltDone(" + std::to_string(line73) + ",2)")) << rec.All();
        } else {
            ASSERT_TRUE(WaitCall("OnDeviceStepOverDone(" + std::to_string(line73) + ")")) << rec.All();
            EXPECT_TRUE(Logged("PC is on a new source line")) << rec.All();
            EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
        }
        EXPECT_EQ(rec.CountPrefix("OnDeviceEvalBPCondition"), 1) << rec.All();
        EXPECT_EQ(dev->GetBPHitCount(line73), 1u);
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        {
            QMutexLocker lock(&dev->Mutex());
            dev->ClearBreakpoint(line73);
        }
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

// A step over that comes back to an address it has visited: at the start address the step ends there; elsewhere
// it runs to the next address whose line differs (the loop's next line, past its branch back).
TEST_F(DeviceStepFake, StepOverCircularSequence)
{
    // The body of the demo's counting loop, and the loop's increment after it.
    const U32 body = LineAddr(demoStep, 62);
    U32 loopLine = 0;
    for (U32 a : ELFAPI_GetAddrsOfSrcLoc(CSrcLoc(ELFAPI_GetLastSrcLocByAddr(body).FileIndex, 61)))
        if (a > body && !loopLine)
            loopLine = a;
    ASSERT_NE(loopLine, 0u);
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> steps;
        int result;
        U32 endPC;
        const char* text;
    } cases[] = {
        {"back at the start", {{body + 2, kSP}, {body, kSP}}, 0, body, "Circular step sequence encountered"},
        {"back elsewhere",
         {{body + 2, kSP}, {body + 4, kSP}, {body + 2, kSP}},
         1,
         loopLine,
         "Stepping out of circular instruction sequence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltedAt(body);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set(c.steps);
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(dev->StepOver(1), c.result);
        }
        if (c.result == 1) {
            ASSERT_TRUE(WaitCall("OnDeviceStepOverDone(" + std::to_string(c.endPC) + ")")) << rec.All();
        }
        EXPECT_EQ(dev->GetPC(), c.endPC);
        EXPECT_TRUE(Logged(c.text)) << rec.All();
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        EXPECT_EQ(dev->GetHiddenBPAddr(), -1);
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

// Step into: a new line ends the step, a function entered at its start where its body starts (past the
// prologue, maths.c:5); a loop that comes back to an address already visited ends it too. The straight
// instructions of line 72 up to its call, and the prologue, are run to a hidden breakpoint rather than
// stepped, and the addresses passed on the way count as visited.
TEST_F(DeviceStepFake, StepIntoEndsOnNewLineOrCircle)
{
    const U32 line72 = LineAddr(demoStep, 72);
    const U32 body = LineAddr(factorial, 5);
    ASSERT_GT(body, factorial);
    U32 call = line72;
    for (CORE_INST_INFO info{}; Core::AnalyzeInst(call, &info) == 0 && !(info.Flags & CORE_INST_FLAG_CALL);)
        call += static_cast<U32>(info.Len);
    ASSERT_GT(call, line72 + 4) << "line 72 runs straight to its call";
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> steps;
        const char* text;
        U32 endPC;
    } cases[] = {
        {"call", {{factorial, kSP}}, "PC is on a new source line", body},
        {"circle", {{line72 + 2, kSP}}, "Circular step sequence encountered", line72 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltedAt(line72);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set(c.steps);
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(dev->StepInto(), 1);
            EXPECT_EQ(dev->GetHiddenBPAddr(), static_cast<I64>(call));
        }
        ASSERT_TRUE(WaitCall("OnDeviceStepIntoDone(" + std::to_string(c.endPC) + ")")) << rec.All();
        EXPECT_EQ(dev->GetPC(), c.endPC);
        EXPECT_EQ(Script().Steps(), 1);
        EXPECT_TRUE(Logged(c.text)) << rec.All();
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        EXPECT_EQ(dev->GetHiddenBPAddr(), -1);
        EXPECT_EQ(Fake().NumBreakpoints(), 0);
        EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
        // The runs are part of the step: the windows are not told of a resume.
        EXPECT_EQ(rec.CountPrefix("OnDeviceResumeDone"), 0) << rec.All();
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

// A step never passes an enabled breakpoint on its way: not one on another address of the line it steps (a loop's
// next pass, another expansion of the same line), nor one a step out by single steps comes to. It takes the
// breakpoint's hit as a run's halt there would: the hit is counted, and a breakpoint with a condition (or a skip
// count) asks the GUI, the step waiting for the answer. Where the halt stands, the step halts there and says that it
// stopped at a breakpoint; where it does not, the step goes on and ends where it ends without the breakpoint.
TEST_F(DeviceStepFake, StepsHaltAtBreakpointsOnTheirWay)
{
    const U32 body = LineAddr(demoStep, 62);
    ASSERT_EQ(ELFAPI_GetLastSrcLocByAddr(body + 2).Line, 62u) << "line 62 goes on at body + 2";
    // The loop's increment, on line 61 after line 62.
    U32 line61 = 0;
    for (U32 a : ELFAPI_GetAddrsOfSrcLoc(CSrcLoc(ELFAPI_GetLastSrcLocByAddr(body).FileIndex, 61)))
        if (a > body + 4 && !line61)
            line61 = a;
    ASSERT_NE(line61, 0u);
    enum Kind
    {
        OVER,
        INTO,
        OUT,
    };
    enum Cond
    {
        NONE,
        STANDS,
        PASSES, // a false condition, or a hit count not yet reached
    };
    const struct
    {
        const char* name;
        Kind kind;
        U32 start;
        U32 at; // the breakpoint, where the first single step arrives
        std::vector<std::pair<uint32_t, uint32_t>> steps;
    } cases[] = {
        {"step over, the line's next address", OVER, body, body + 2, {{body + 2, kSP}, {body + 4, kSP}, {line61, kSP}}},
        {"step into, the line's next address", INTO, body, body + 2, {{body + 2, kSP}}},
        {"step out by single steps",
         OUT,
         factorial + 4,
         factorial + 6,
         {{factorial + 6, kSP - 8}, {demoStep, kSP + 8}}},
    };
    const char* done[] = {"OnDeviceStepOverDone(", "OnDeviceStepIntoDone(", "OnDeviceStepOutDone("};
    for (const auto& c : cases) {
        // Where the step ends without the breakpoint.
        HaltedAt(c.start);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set(c.steps);
        int r = 0;
        {
            QMutexLocker lock(&dev->Mutex());
            r = c.kind == OVER ? dev->StepOver(1) : c.kind == INTO ? dev->StepInto() : dev->StepOut();
        }
        if (r == 1) {
            ASSERT_TRUE(WaitFor([&] { return !dev->IsSrcStepInProgress(); })) << c.name;
        }
        Drain();
        const U32 plainEnd = static_cast<U32>(dev->GetPC());
        ASSERT_NE(plainEnd, c.at) << c.name;
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
        for (Cond cond : {NONE, STANDS, PASSES}) {
            SCOPED_TRACE(std::string(c.name) + (cond == NONE ? "" : cond == STANDS ? ", condition true" : ", false"));
            HaltedAt(c.start);
            Fake().SetGoHaltsAtBreakpoint(1);
            Script().Set(c.steps);
            {
                QMutexLocker lock(&dev->Mutex());
                ASSERT_GE(dev->SetBreakpoint(c.at, BP_STATE_ON, BP_TYPE_ANY), 0);
                dev->SetBPHasCondition(c.at, cond != NONE);
                r = c.kind == OVER ? dev->StepOver(1) : c.kind == INTO ? dev->StepInto() : dev->StepOut();
                EXPECT_EQ(r, cond == NONE ? 0 : 1);
            }
            if (cond != NONE) {
                // The step waits at the breakpoint, halted, for the GUI's answer.
                ASSERT_TRUE(WaitCall("OnDeviceEvalBPCondition(" + std::to_string(c.at) + ")")) << rec.All();
                EXPECT_TRUE(dev->IsSrcStepInProgress());
                EXPECT_EQ(dev->GetPC(), c.at);
                dev->SetBPConditionAnswer(c.at | (cond == STANDS ? 1u : 0u));
            }
            const U32 end = cond == PASSES ? plainEnd : c.at;
            if (cond != NONE) {
                ASSERT_TRUE(WaitCall(done[c.kind] + std::to_string(end) + ")")) << rec.All();
            }
            EXPECT_EQ(dev->GetPC(), end);
            EXPECT_EQ(Logged("User breakpoint hit"), cond != PASSES) << rec.All();
            EXPECT_EQ(dev->IsStepAtBreakpoint(), cond != PASSES);
            // Counted at the arrival, whatever the answer.
            EXPECT_EQ(dev->GetBPHitCount(c.at), 1u);
            EXPECT_FALSE(dev->IsSrcStepInProgress());
            EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
            {
                QMutexLocker lock(&dev->Mutex());
                dev->ClearBreakpoint(c.at);
            }
            dev->DisconnectAsync();
            ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
            rec.Clear();
        }
    }
}

// While a step over waits, halted at a breakpoint on its way, for the condition's answer, nothing else moves the
// target: a new step, a run to and a resume are refused, and the answer then lets the step go on to where it ends
// without them. Halt and Stop end the waiting step; the answer that comes after belongs to no halt and is ignored,
// also while a later halt at the breakpoint waits for its own.
TEST_F(DeviceStepFake, CommandsWhileAStepWaitsForItsBreakpointCondition)
{
    const U32 body = LineAddr(demoStep, 62), at = body + 2;
    U32 line61 = 0;
    for (U32 a : ELFAPI_GetAddrsOfSrcLoc(CSrcLoc(ELFAPI_GetLastSrcLocByAddr(body).FileIndex, 61)))
        if (a > body + 4 && !line61)
            line61 = a;
    ASSERT_NE(line61, 0u);
    const std::vector<std::pair<uint32_t, uint32_t>> steps = {{at, kSP}, {body + 4, kSP}, {line61, kSP}};
    auto logCount = [&](const std::string& text) {
        Drain();
        return std::count(rec.logs.begin(), rec.logs.end(), text);
    };
    // Where the step ends without the breakpoint.
    HaltedAt(body);
    Fake().SetGoHaltsAtBreakpoint(1);
    Script().Set(steps);
    int r = 0;
    {
        QMutexLocker lock(&dev->Mutex());
        r = dev->StepOver(1);
    }
    if (r == 1) {
        ASSERT_TRUE(WaitFor([&] { return !dev->IsSrcStepInProgress(); }));
    }
    Drain();
    const U32 plainEnd = static_cast<U32>(dev->GetPC());
    ASSERT_NE(plainEnd, at);
    dev->DisconnectAsync();
    ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
    // The step over, waiting at the breakpoint for the answer.
    auto waitingStep = [&] {
        HaltedAt(body);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set(steps);
        QMutexLocker lock(&dev->Mutex());
        ASSERT_GE(dev->SetBreakpoint(at, BP_STATE_ON, BP_TYPE_ANY), 0);
        dev->SetBPHasCondition(at, true);
        ASSERT_EQ(dev->StepOver(1), 1);
        ASSERT_TRUE(dev->IsAwaitingBPCondition());
        ASSERT_EQ(dev->GetPC(), at);
    };
    ASSERT_NO_FATAL_FAILURE(waitingStep());
    const int gos = Fake().CallCount("GoEx");
    {
        QMutexLocker lock(&dev->Mutex());
        EXPECT_EQ(dev->StepOver(1), -1);
        EXPECT_EQ(dev->StepInto(), -1);
        EXPECT_EQ(dev->StepOut(), -1);
        EXPECT_EQ(dev->RunTo(line61), -1);
        EXPECT_EQ(dev->Continue(), -1);
    }
    EXPECT_EQ(Fake().CallCount("GoEx"), gos);
    EXPECT_EQ(Script().Steps(), 1);
    EXPECT_EQ(dev->GetHiddenBPAddr(), -1);
    EXPECT_TRUE(Logged("cannot step. waiting for a breakpoint condition's answer")) << rec.All();
    EXPECT_TRUE(Logged("Continue: waiting for a breakpoint condition's answer")) << rec.All();
    ASSERT_TRUE(WaitCall("OnDeviceEvalBPCondition(" + std::to_string(at) + ")")) << rec.All();
    dev->SetBPConditionAnswer(at | 0);
    ASSERT_TRUE(WaitCall("OnDeviceStepOverDone(" + std::to_string(plainEnd) + ")")) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceStepOverDone"), 1) << rec.All();
    EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), 0) << rec.All();
    {
        QMutexLocker lock(&dev->Mutex());
        dev->ClearBreakpoint(at);
    }
    dev->DisconnectAsync();
    ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));

    const struct
    {
        const char* name;
        bool halt;
        const char* ended;
    } ends[] = {{"Halt", true, "OnDeviceHaltDone("}, {"Stop", false, "OnDeviceDisconnectDone()"}};
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        rec.Clear();
        ASSERT_NO_FATAL_FAILURE(waitingStep());
        if (e.halt)
            dev->HaltAsync();
        else
            dev->DisconnectAsync();
        // Halted where the step waited, reported as a halt at the breakpoint there.
        const std::string ended = e.halt ? std::string(e.ended) + std::to_string(at) + ",2)" : e.ended;
        ASSERT_TRUE(WaitCall(ended)) << rec.All();
        ASSERT_TRUE(WaitCall("OnDeviceEvalBPCondition(" + std::to_string(at) + ")")) << rec.All();
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        EXPECT_FALSE(dev->IsAwaitingBPCondition());
        const int gosBefore = Fake().CallCount("GoEx");
        const auto ignored = logCount("Breakpoint condition answer of an ended halt ignored");
        dev->SetBPConditionAnswer(at | 0);
        ASSERT_TRUE(WaitFor([&] { return logCount("Breakpoint condition answer of an ended halt ignored") > ignored; }))
            << rec.All();
        EXPECT_EQ(Fake().CallCount("GoEx"), gosBefore);
        EXPECT_EQ(rec.CountPrefix("OnDeviceStepOverDone"), 0) << rec.All();
        EXPECT_EQ(Script().Steps(), 1);
        if (e.halt) {
            EXPECT_TRUE(dev->IsHalted());
            EXPECT_EQ(dev->GetPC(), at);
            // A later halt at the breakpoint waits for its own answer: the late one of the ended halt, given now, is
            // not taken for it.
            ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
            ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)")) << rec.All();
            const int halts = rec.CountPrefix("OnDeviceHaltDone");
            const auto before = logCount("Breakpoint condition answer of an ended halt ignored");
            Fake().HaltAt(at);
            const auto start = std::chrono::steady_clock::now();
            while (!dev->IsAwaitingBPCondition() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(dev->IsAwaitingBPCondition());
            dev->SetBPConditionAnswer(at | 1); // before the new question is delivered: the ended halt's answer
            ASSERT_TRUE(WaitFor([&] {
                return logCount("Breakpoint condition answer of an ended halt ignored") > before;
            })) << rec.All();
            EXPECT_TRUE(dev->IsAwaitingBPCondition());
            EXPECT_EQ(rec.CountPrefix("OnDeviceHaltDone"), halts) << rec.All();
            const int gosNow = Fake().CallCount("GoEx");
            dev->SetBPConditionAnswer(at | 0); // the new question's own answer: the target goes on
            ASSERT_TRUE(WaitFor([&] { return Fake().CallCount("GoEx") == gosNow + 1; })) << rec.All();
            EXPECT_FALSE(dev->IsAwaitingBPCondition());
            QMutexLocker lock(&dev->Mutex());
            dev->ClearBreakpoint(at);
        }
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        QMutexLocker lock(&dev->Mutex());
        dev->ClearAllBreakpoints();
    }
}

// A single step that the target refuses (a dropped step packet) is not counted as stepped.
TEST_F(DeviceStepFake, RefusedStepIsNotCounted)
{
    const U32 line72 = LineAddr(demoStep, 72);
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> steps; // the target refuses the step after these
        const char* text;
    } cases[] = {
        {{}, "Stepped a total of 0 machine instruction(s)"},
        {{{line72 + 2, kSP}}, "Stepped a total of 1 machine instruction(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Fake().SetHaltedAnswer(1); // the step over may have run on to the next line
        HaltedAt(line72);
        Script().Set(c.steps);
        {
            QMutexLocker lock(&dev->Mutex());
            dev->StepOver(1);
        }
        EXPECT_EQ(Script().Steps(), int(c.steps.size()));
        EXPECT_TRUE(Logged(c.text)) << rec.All();
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

} // namespace

// The same over the optimised stepping program: average's loop inlined into smooth, clip inlined twice into blend.
class DeviceStepFakeOptimised : public DeviceStepFake
{
protected:
    void SetUp() override
    {
        DeviceStepFake::SetUp();
        Use("optstep-O2-dwarf5.elf");
        ASSERT_NE(smooth, 0u);
    }
    // The symbol model and the instructions of another program of the fixtures.
    void Use(const char* elf)
    {
        program = elf;
        ELFAPI_Deinit();
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(std::string(TAVRIN_FIRMWARE_DIR) + "/" + program)), 0);
        Core::AnalyzeProgram();
        smooth = ELFAPI_GetAddrRange(ELFAPI_GetFuncByAddr(ElfSymbol("smooth"), true)).Addr;
    }
    U32 ElfSymbol(const char* name)
    {
        ElfImage image;
        EXPECT_TRUE(image.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/" + program));
        return image.Symbol(name) & ~1u;
    }
    // The inline expansion innermost at addr, 0 when addr is in no expansion.
    static ELF_SYM_HANDLE Expansion(U32 addr)
    {
        const ELF_SYM_HANDLE h = ELFAPI_GetFuncByAddr(addr, false);
        return h != ELFAPI_GetFuncByAddr(addr, true) ? h : 0;
    }
    // The address after the instruction at addr.
    static U32 Next(U32 addr)
    {
        CORE_INST_INFO info{};
        EXPECT_EQ(Core::AnalyzeInst(addr, &info), 0);
        return addr + U32(info.Len);
    }
    // The instruction at addr, analysed.
    static CORE_INST_INFO Inst(U32 addr)
    {
        CORE_INST_INFO info{};
        EXPECT_EQ(Core::AnalyzeInst(addr, &info), 0);
        return info;
    }
    std::string program;
    U32 smooth = 0;
};

// Step Out of an inline expansion from inside its loop goes on through every turn of the loop (coming back to
// the start is no circular sequence while the PC is inside the expansion) and ends at the caller's first
// statement after the expansion.
TEST_F(DeviceStepFakeOptimised, StepOutOfInlinedLoopEndsAfterTheExpansion)
{
    // The loop: from the first instruction of average inside smooth to the branch back.
    U32 head = smooth;
    while (!Expansion(head) && head < smooth + 0x40)
        head = Next(head);
    const ELF_SYM_HANDLE average = Expansion(head);
    ASSERT_NE(average, 0u);
    U32 back = 0;
    for (U32 a = head; a < head + 0x40 && !back; a = Next(a)) {
        CORE_INST_INFO info{};
        if (Core::AnalyzeInst(a, &info) == 0 && (info.Flags & CORE_INST_FLAG_DEST_VALID) && info.Dest < a &&
            info.Dest >= head)
            back = a;
    }
    ASSERT_NE(back, 0u);
    CORE_INST_INFO branch{};
    ASSERT_EQ(Core::AnalyzeInst(back, &branch), 0);
    const U32 loop = U32(branch.Dest);
    // Three turns of the loop from its head, then on past the expansion's end.
    std::vector<std::pair<uint32_t, uint32_t>> steps;
    for (int turn = 0; turn < 3; ++turn)
        for (U32 a = loop; a <= back; a = Next(a))
            if (turn > 0 || a != loop)
                steps.push_back({a, kSP});
    steps.push_back({loop, kSP});
    U32 end = 0;
    for (U32 a = Next(back); a < smooth + 0x80 && !end; a = Next(a)) {
        steps.push_back({a, kSP});
        if (Expansion(a) != average && ELFAPI_IsStmtRowAddr(a))
            end = a;
    }
    ASSERT_NE(end, 0u);
    // Past the end, in case the step went on.
    steps.push_back({Next(end), kSP});
    HaltedAt(loop);
    Script().Set(steps);
    {
        QMutexLocker lock(&dev->Mutex());
        EXPECT_EQ(dev->StepOut(), 0);
    }
    EXPECT_EQ(dev->GetPC(), end) << rec.All();
    EXPECT_EQ(Script().Steps(), int(steps.size()) - 1);
    EXPECT_FALSE(Logged("Circular step sequence encountered")) << rec.All();
    EXPECT_FALSE(dev->IsSrcStepInProgress());
}

// A step that stops at the first instruction of an inline expansion called on another line shows its call (frame
// 0 is the caller); Step Into then enters the expansion without moving (no instruction stepped).
TEST_F(DeviceStepFakeOptimised, StepIntoAtAnInlineCallEntersItWhereThePcIs)
{
    const U32 blend = ElfSymbol("blend");
    U32 before = blend, entry = blend;
    while (!Expansion(entry) && entry < blend + 0x40) {
        before = entry;
        entry = Next(entry);
    }
    ASSERT_NE(Expansion(entry), 0u);
    ASSERT_NE(before, entry);
    HaltedAt(before);
    EXPECT_EQ(dev->GetHiddenInlineCallee(), 0u) << "a halt shows the innermost frame";
    Script().Set({{entry, kSP}, {Next(entry), kSP}});
    {
        QMutexLocker lock(&dev->Mutex());
        EXPECT_EQ(dev->StepOver(1), 0);
    }
    EXPECT_EQ(dev->GetPC(), entry);
    EXPECT_EQ(dev->GetHiddenInlineCallee(), Expansion(entry)) << "the step's stop shows the call of the expansion";
    {
        QMutexLocker lock(&dev->Mutex());
        EXPECT_EQ(dev->StepInto(), 0);
    }
    EXPECT_EQ(Script().Steps(), 1);
    EXPECT_EQ(dev->GetPC(), entry);
    EXPECT_EQ(dev->GetHiddenInlineCallee(), 0u) << "frame 0 is the expansion";
    EXPECT_FALSE(dev->IsSrcStepInProgress());
}

// Step Into a call of a routine written in assembler (libgcc's soft-float multiplication and comparison, whose
// units have line rows but no prologue to pass) ends at the routine's entry, as gdb's step does.
TEST_F(DeviceStepFakeOptimised, StepIntoAnAssemblerRoutineEndsAtItsEntry)
{
    const U32 scale = ElfSymbol("scale");
    for (const char* routine : {"__aeabi_fmul", "__aeabi_fcmpgt"}) {
        SCOPED_TRACE(routine);
        const U32 entry = ElfSymbol(routine);
        U32 call = 0;
        for (U32 a = scale; a < scale + 0x40 && !call; a = Next(a)) {
            CORE_INST_INFO info{};
            if (Core::AnalyzeInst(a, &info) == 0 && (info.Flags & CORE_INST_FLAG_CALL) && info.Dest == entry)
                call = a;
        }
        ASSERT_NE(call, 0u);
        HaltedAt(call);
        Script().Set({{entry, kSP}, {Next(entry), kSP}, {Next(Next(entry)), kSP}});
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(dev->StepInto(), 0);
        }
        EXPECT_EQ(dev->GetPC(), entry);
        EXPECT_EQ(Script().Steps(), 1);
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

// gdb's line table leaves out a row that repeats the line of the row before it in a loop's code (its rows carry
// discriminators). Back from pump_cycle in the middle of main's line 83, a step comes to line 84's statement row
// before the call of motor_loop only as a repeat of the line's first row, no statement, that it has gone into:
// Step Into goes on into motor_loop, Step Over over it to the next line's statement.
TEST_F(DeviceStepFakeOptimised, StepsGoOnOverARepeatedRowOfTheLineTheyCameTo)
{
    Use("tank-O2-dwarf5.elf");
    const U32 pumpCycle = ElfSymbol("pump_cycle"), motorLoop = ElfSymbol("motor_loop"), main = ElfSymbol("main");
    U32 ret = 0, back = 0, call = 0;
    for (U32 a = pumpCycle; a < pumpCycle + 0x80 && !ret; a = Next(a))
        if (Inst(a).Flags & CORE_INST_FLAG_RETURN)
            ret = a;
    for (U32 a = main; a < main + 0x60 && !call; a = Next(a)) {
        const CORE_INST_INFO info = Inst(a);
        if ((info.Flags & CORE_INST_FLAG_CALL) && info.Dest == pumpCycle)
            back = Next(a);
        if ((info.Flags & CORE_INST_FLAG_CALL) && info.Dest == motorLoop)
            call = a;
    }
    ASSERT_TRUE(ret && back && call);
    ASSERT_TRUE(ELFAPI_IsRepeatRowAddr(call)) << "the statement row of the call repeats the line's row";
    // The next statement after the call, in a straight line from its return.
    U32 next = Next(call);
    std::vector<std::pair<uint32_t, uint32_t>> after;
    for (; next < call + 0x20 && !ELFAPI_IsStmtRowAddr(next); next = Next(next))
        after.push_back({Next(next), kSP});
    ASSERT_TRUE(ELFAPI_IsStmtRowAddr(next));
    ASSERT_EQ(ELFAPI_GetFuncBodyAddr(ELFAPI_GetFuncByAddr(motorLoop, true)), I64(motorLoop));
    struct Case
    {
        const char* name;
        bool into;
        U32 end;
    } cases[] = {{"step into", true, motorLoop}, {"step over", false, next}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltedAt(ret, kSP - 16);
        Fake().SetGoHaltsAtBreakpoint(1);
        // The single steps the step takes: the return, up to the call (Step Into runs there), into motor_loop (Step
        // Over runs from there to its return), then to the next statement.
        std::vector<std::pair<uint32_t, uint32_t>> steps = {{back, kSP}};
        for (U32 a = back; a != call && !c.into; a = Next(a))
            steps.push_back({Next(a), kSP});
        steps.push_back({motorLoop, kSP});
        if (!c.into)
            steps.insert(steps.end(), after.begin(), after.end());
        Script().Set(steps);
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(c.into ? dev->StepInto() : dev->StepOver(1), 1);
        }
        const std::string done = c.into ? "OnDeviceStepIntoDone(" : "OnDeviceStepOverDone(";
        ASSERT_TRUE(WaitFor([&] { return rec.CountPrefix(done) > 0; })) << rec.All();
        EXPECT_TRUE(rec.Has(done + std::to_string(c.end) + ")")) << rec.All();
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

// A step over the call line of an inlined loop goes through the loop's turns (the stop it starts from shows the
// call, frame 0 is the caller): coming back to an address it has visited ends the single steps as a circle, also
// back at its start, and the step runs on to the next line's address, until past the loop on the caller's first
// line after it.
TEST_F(DeviceStepFakeOptimised, StepOverAnInlinedLoopEndsPastIt)
{
    Use("optstep-Os-dwarf4.elf");
    ASSERT_NE(smooth, 0u);
    // The loop: its head (where the branch back goes), the head's branch into the body, the first address past
    // the loop, the body up to the branch back.
    U32 back = 0;
    for (U32 a = smooth; a < smooth + 0x40 && !back; a = Next(a)) {
        const CORE_INST_INFO info = Inst(a);
        if ((info.Flags & CORE_INST_FLAG_DEST_VALID) && !(info.Flags & CORE_INST_FLAG_CALL) && info.Dest < a)
            back = a;
    }
    ASSERT_NE(back, 0u);
    const U32 head = U32(Inst(back).Dest);
    const ELF_SYM_HANDLE average = Expansion(head);
    ASSERT_NE(average, 0u);
    U32 into = head;
    while (into < back && !(Inst(into).Flags & CORE_INST_FLAG_DEST_VALID))
        into = Next(into);
    const U32 past = Next(into);
    ASSERT_NE(Expansion(past), average);
    std::vector<U32> body;
    for (U32 a = U32(Inst(into).Dest); a <= back; a = Next(a))
        body.push_back(a);
    ASSERT_GE(body.size(), 3u);
    // The expansion's run that holds the head starts before it.
    const U32 run = ELFAPI_GetAddrRangeAt(average, head).Addr;
    ASSERT_GT(run, smooth);
    ASSERT_LT(run, head);
    auto from = [&](U32 a, U32 to) {
        std::vector<std::pair<uint32_t, uint32_t>> steps;
        for (; a != to; a = Next(a))
            steps.push_back({Next(a), kSP});
        return steps;
    };
    auto with = [](std::vector<std::pair<uint32_t, uint32_t>> steps, std::initializer_list<U32> more) {
        for (U32 a : more)
            steps.push_back({a, kSP});
        return steps;
    };
    struct Case
    {
        const char* name;
        U32 halt;                                       // a halt, then a step over to the start
        std::vector<std::pair<uint32_t, uint32_t>> to;  // its single steps
        U32 start;                                      // where it stops, showing the call
        std::vector<std::pair<uint32_t, uint32_t>> way; // the single steps of the step over from there
    } cases[] = {
        // From smooth's entry to the run's start; from there a turn of the loop back to the head, a run to past it.
        {"at the run's start", smooth, from(smooth, run), run,
         with(from(run, head), {Next(head), body[0], body[1], body[2], head})},
        // From the branch back to the body; from there a turn back to the body (a run to its next line's address),
        // a step to its next address already visited (a run to the branch back), a step to the head (a run to past
        // the loop).
        {"in the loop's body", back, with({}, {head, Next(head), body[0]}), body[0],
         with(from(body[0], back), {head, Next(head), body[0], body[2], head})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HaltedAt(c.halt);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set(c.to);
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(dev->StepOver(1), 0);
        }
        ASSERT_EQ(dev->GetPC(), c.start);
        ASSERT_EQ(dev->GetHiddenInlineCallee(), average) << "the stop shows the call of the loop's function";
        Script().Set(c.way);
        {
            QMutexLocker lock(&dev->Mutex());
            EXPECT_EQ(dev->StepOver(1), 1);
        }
        ASSERT_TRUE(WaitCall("OnDeviceStepOverDone(" + std::to_string(past) + ")")) << rec.All();
        EXPECT_EQ(Script().Steps(), int(c.way.size()));
        EXPECT_TRUE(Logged("Circular step sequence encountered")) << rec.All();
        EXPECT_FALSE(dev->IsSrcStepInProgress());
        EXPECT_EQ(dev->GetHiddenInlineCallee(), 0u);
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}

// Step Into a call ends where gdb's step ends: past the frame's set-up of a function kept unoptimised in an optimised
// unit (the row of its body's first line comes after the set-up: line 70 of frames/main.c), and at the entry of an
// optimised function that sets up a frame too (push, sub sp) but whose first statements' rows share its entry address.
TEST_F(DeviceStepFakeOptimised, StepIntoPassesAPrologueByTheLineTable)
{
    Use("frames-O2-dwarf5.elf");
    const U32 cycle = ElfSymbol("cycle"), tally = ElfSymbol("tally"), spread = ElfSymbol("spread");
    struct Case
    {
        const char* name;
        U32 entry;
        U32 end;
    } cases[] = {{"unoptimised function", tally, LineAddr(tally, 70)}, {"optimised function", spread, spread}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        U32 call = 0;
        for (U32 a = cycle; a < cycle + 0x100 && !call; a = Next(a))
            if ((Inst(a).Flags & CORE_INST_FLAG_CALL) && Inst(a).Dest == c.entry)
                call = a;
        ASSERT_NE(call, 0u);
        HaltedAt(call);
        Fake().SetGoHaltsAtBreakpoint(1);
        Script().Set({{c.entry, kSP}});
        {
            QMutexLocker lock(&dev->Mutex());
            // The set-up is run through to its end at once.
            EXPECT_EQ(dev->StepInto(), c.end != c.entry ? 1 : 0);
        }
        ASSERT_TRUE(WaitFor([&] { return !dev->IsSrcStepInProgress(); })) << rec.All();
        EXPECT_EQ(dev->GetPC(), c.end) << rec.All();
        EXPECT_EQ(Script().Steps(), 1);
        dev->DisconnectAsync();
        ASSERT_TRUE(WaitCall("OnDeviceDisconnectDone()"));
        rec.Clear();
    }
}
