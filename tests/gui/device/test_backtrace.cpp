// The backtrace selection and the selected frame's text, read from the real device object driven through
// the fake probe library, and from the symbol model of the demo program.
#include "fake_fixture.h"

#include "gui/framework/backtrace.h"
#include "gui/framework/guihostif.h"

#include "device/coremodule.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "symbols/elf.h"
#include "symbols/symattr.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include "tavrin_firmware_files.h"

#include <map>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

struct CallStackDouble : IGuiCallStack
{
    int index = 0;
    ELF_SYM_HANDLE function = 0;
    // State 0 marks a valid value. A register missing here reads as value 0 with state 1, so it
    // counts as invalid until a test sets it.
    std::map<int, std::pair<U64, U8>> regs; // register -> value, state
    int GetSelectedFrameIndex() override { return index; }
    ELF_SYM_HANDLE GetSelectedFrameFunction() override { return function; }
    U64 GetSelectedFrameRegValue(int reg) override { return regs.count(reg) ? regs[reg].first : 0; }
    U8 GetSelectedFrameRegState(int reg) override { return regs.count(reg) ? regs[reg].second : 1; }
    QList<U64> GetCallSitePCs() const override { return {}; }
    QList<CSrcLoc> GetCallSiteLocs() const override { return {}; }
};

struct TraceDouble : IGuiInstrTrace
{
    std::vector<U32> words;
    U64 GetItemCount() override { return words.size(); }
    // at() throws for an index past the end, so a wrong index fails the test instead of reading
    // foreign memory.
    U32 GetItemWord(U64 k) override { return words.at(k); }
};

struct RtosDouble : IGuiRtosTasks
{
    U64 task = 0;
    U64 GetActiveTaskHandle() override { return task; }
};

class Backtrace : public DeviceFake
{
protected:
    // The doubles replace the real windows as sources, so a test chooses the frame, the trace and
    // the task just by setting their fields.
    void SetUp() override
    {
        DeviceFake::SetUp();
        GUIHOST_SetCallStack(&stack);
        GUIHOST_SetInstrTrace(&trace);
        GUIHOST_SetRtosTasks(&rtos);
    }
    void TearDown() override
    {
        // The registered pointers lead to members of this fixture and must be cleared before it is
        // destroyed.
        GUIHOST_SetCallStack(nullptr);
        GUIHOST_SetInstrTrace(nullptr);
        GUIHOST_SetRtosTasks(nullptr);
        SysVars::ResetToDefault(PREF_HEX_BLOCK_SEPARATOR);
        ELFAPI_Deinit();
        DeviceFake::TearDown();
    }
    CallStackDouble stack;
    TraceDouble trace;
    RtosDouble rtos;
};

TEST_F(Backtrace, SelectedInstructionIndex)
{
    // Set before the attach, so that the connected device reports this PC for index 0.
    Fake().SetPC(0x1A2);
    ConnectOk(CM_ATTACH);
    // Index 0 is the current PC, and index k above 0 is word k - 1: index 3 gives words[2], 0x104.
    // The two words of the 0xFFFFFFF0 range are no addresses and give -1, as does index 5, past
    // the four words.
    trace.words = {0x100, 0xFFFFFFF0, 0x104, 0xFFFFFFFF};
    const struct
    {
        I64 index;
        I64 addr;
        bool valid;
    } cases[] = {{-1, -1, false},  {0, 0x1A2, true}, {1, 0x100, true}, {2, -1, false},
                 {3, 0x104, true}, {4, -1, false},   {5, -1, false}};
    for (const auto& c : cases) {
        GUI_SetSelectedInstIndex(c.index);
        EXPECT_EQ(GUI_GetSelectedInstIndex(), c.index);
        EXPECT_EQ(GUI_GetSelectedInstAddr(), c.addr) << c.index;
        EXPECT_EQ(GUI_IsSelectedInstAddrValid(), c.valid) << c.index;
    }
    trace.words.clear();
    GUI_SetSelectedInstIndex(1); // empty trace
    EXPECT_EQ(GUI_GetSelectedInstAddr(), -1);
    EXPECT_FALSE(GUI_IsSelectedInstAddrValid());
}

TEST_F(Backtrace, SelectedFrameText)
{
    ASSERT_EQ(ELFAPI_Init(TAVRIN_FW_DEMO_ELF), 0);
    // value(0) gives a null handle when the name isn't found, which the next line catches.
    const ELF_SYM_HANDLE mainFunc = ELFAPI_FindSymsByName("main", true, false, false, false, false).value(0);
    ASSERT_NE(mainFunc, 0u);
    ASSERT_EQ(ELFAPI_GetSymName(mainFunc, 0), "main");
    const int pc = int(Core::GetStaticInfo().PCReg);
    // Frame 1 is a caller of the innermost frame 0, so its function name may be shown once the
    // device is connected and halted.
    stack.index = 1;
    stack.function = mainFunc;
    EXPECT_EQ(GUI_GetSelectedFrameText(), ""); // not connected

    ConnectOk(CM_ATTACH);
    ASSERT_TRUE(dev->IsHalted());
    EXPECT_EQ(GUI_GetSelectedFrameText(), "main");
    stack.index = 0; // the innermost frame of the running context gets no text
    EXPECT_EQ(GUI_GetSelectedFrameText(), "");
    rtos.task = 0x20001000; // unless an RTOS task is activated
    EXPECT_EQ(GUI_GetSelectedFrameText(), "main");
    rtos.task = 0;

    // A caller without function symbol: its PC, or nothing when that is not valid.
    stack.index = 2;
    stack.function = 0;
    SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), 0, false);
    // The value comes with state 0, so the PC is valid and appears as eight hex digits, without a
    // separator for now.
    stack.regs[pc] = {0x1234, 0};
    EXPECT_EQ(GUI_GetSelectedFrameText(), "00001234");
    SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), 2, false);
    EXPECT_EQ(GUI_GetSelectedFrameText(), TextUtil::FormatHex(0x1234, 8, false, true));
    // Makes sure that the separator setting really changes the text; the comparison above alone
    // would also hold if both ignored it.
    EXPECT_NE(GUI_GetSelectedFrameText(), "00001234");
    // The same value, now marked invalid: the state decides, not the number.
    stack.regs[pc] = {0x1234, 1};
    EXPECT_EQ(GUI_GetSelectedFrameText(), "");

    // While the target runs there is nothing to tell.
    stack.function = mainFunc;
    // The call returns before the target runs, so the test waits for the resume callback. The
    // function is set again, so the empty text can only come from the running state.
    ASSERT_EQ(dev->ContinueAsync(GO_USER), 0);
    ASSERT_TRUE(WaitCall("OnDeviceResumeDone(0)"));
    EXPECT_FALSE(dev->IsHalted());
    EXPECT_EQ(GUI_GetSelectedFrameText(), "");
}

} // namespace
