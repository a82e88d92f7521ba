// The unwinder's stop texts by stop reason, with the last frame's PC and the rules filled in (register names
// as the symbol layer writes them without a core plugin).
#include "gui/variables/callstack.h"

#include <gtest/gtest.h>

namespace {

// Checks the text that explains why unwinding stopped, and what a frame record answers before it
// is filled in. _Rule builds a location of one piece, used as the rule for the CFA or for the
// return address. The same record and rules go with each stop reason, so the reason alone decides
// which of them appears in the text.
ELF_SYM_LOC _Rule(int kind, int reg, int offset)
{
    ELF_SYM_LOC loc{};
    // Value initialisation zeroes the fields not set below.
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = kind;
    loc.Pieces[0].Reg = reg;
    loc.Pieces[0].Offset = offset;
    return loc;
}

TEST(CallStackStopText, EveryReason)
{
    CFrameRecord last; // no cell: its PC is not valid
    last.RetAddr = 0x1234;
    // A register value prints as "R13 + 8", while a location in memory prints in brackets, as
    // "[CFA - 4]".
    const ELF_SYM_LOC cfa = _Rule(ELF_LOC_REG_VALUE, 13, 8);
    const ELF_SYM_LOC ret = _Rule(ELF_LOC_MEM_CFA, 0, -4);
    const struct
    {
        int Reason;
        const char* Text;
    } cases[] = {
        {STOP_NONE, "Top of stack"},
        {STOP_RETADDR_OUT_OF_RANGE, "Top of stack - return address out of range: 0x00001234"},
        {STOP_NO_CFA_RULE, "Top of stack - no unwinding symbols at 0x00000000"},
        {STOP_NO_RETADDR_RULE, "Top of stack - no unwinding symbols at 0x00000000"},
        {STOP_CFA_READ, "Top of stack - stack pointer location out of range: R13 + 8"},
        {STOP_RETADDR_READ, "Top of stack - return address location out of range: [CFA - 4]"},
        {STOP_CFA_UNSUPPORTED, "Top of stack - unsupported stack pointer location: R13 + 8"},
        {STOP_RETADDR_UNSUPPORTED, "Top of stack - unsupported return address location: [CFA - 4]"},
        {STOP_PC_OUT_OF_RANGE, "Top of stack - PC out of range"},
        {STOP_DEPTH_LIMIT, "Top of stack - depth limit reached"},
        {11, "Top of stack"},
        {-1, "Top of stack"},
    };
    // The last two reasons, 11 and -1, check that an unknown number falls back to the plain text.
    for (const auto& c : cases)
        EXPECT_EQ(CCallStack::StopText(c.Reason, last, cfa, ret).toStdString(), c.Text) << c.Reason;
}

TEST(CallStackStopText, DefaultRecordIsNoFrame)
{
    const CFrameRecord none;
    EXPECT_FALSE(none.IsValid());
    // An invalid PC is -1 here, although the stop texts above print it as 0x00000000.
    EXPECT_EQ(none.GetPC(), -1);
    EXPECT_EQ(none.GetRegState(15), U8(CORE_REG_STATE_UNKNOWN));
    EXPECT_EQ(none.GetRegValue(15), 0u);
    EXPECT_EQ(none.GetRetAddrText(), QStringLiteral("<no symbols>"));
    EXPECT_TRUE(none.GetFuncText().startsWith(QStringLiteral("@ ")));
}

} // namespace
