// The registers data model: item model behaviour, values and their texts, tool tips, look-ups and writes.
#include "reg_test_util.h"

#include "foundation/numfmt.h"
#include "gui/framework/tooltip.h"

#include "model_check.h"

#include <gtest/gtest.h>

using namespace regtest;

namespace {

// Exercises the registers data model through its Qt item interface, its look-ups, its tool tips
// and its text writes, with no real target behind it. Tests load fixture files, put in memory or
// core values as if the target had answered, then address rows by slash-separated paths and
// compare the shown text. Write tests compare the command strings recorded in Commands and the
// messages in Errors, while Connected and CommandResult set how the pretended target behaves.
// GoogleTest builds a new fixture object for each test, so model state does not carry over; the
// separator in TextUtil is global and does.
class RegistersModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A plain space lets the tests spell grouped binary texts such as "b'00000 0000" as
        // ordinary literals.
        TextUtil::SetBinBlockSeparator(QChar(' '));
        M.Load({Fixture("cpu.svd"), Fixture("dev_a.svd")});
    }
    // The separator belongs to TextUtil and not to M, so without this the plain space would leak
    // into later tests of the same process.
    void TearDown() override { TextUtil::SetBinBlockSeparator(QChar(0x2008)); }
    // An invalid index also gives an empty string here, so an empty result alone does not show
    // that the row exists.
    QString Value(const char* path) { return FindIndex(M, QString::fromLatin1(path), REG_COL_VALUE).data().toString(); }
    // The arrays hold one element each, so the parameters' own addresses serve. The null fourth
    // argument is the failure array that CoreValuesAndFlags fills in to report a failed read.
    void SetCore(U32 index, U64 value) { M.SetRegValues(1, &index, &value, nullptr, false); }
    CTestRegModel M;
};

} // namespace

TEST_F(RegistersModel, PassesTheModelTester)
{
    // The checker is attached to the model SetUp has already filled, so it sees the changes from a
    // populated model and not just from an empty one.
    modelcheck::CModelCheck check({&M});
    // The sequence goes from two files to three, then to one, then to none, so that rows appear
    // and disappear under the checker.
    M.Load({Fixture("cpu.svd"), Fixture("dev_a.svd"), Fixture("dev_b.svd")});
    M.Load({Fixture("dev_b.svd")});
    M.Clear();
    EXPECT_EQ(M.rowCount(), 0);
    EXPECT_EQ(check.Failures(), 0) << check.FirstFailure().toStdString();
}

TEST_F(RegistersModel, ColumnsFlagsAndAutoBox)
{
    EXPECT_EQ(M.columnCount(), 5);
    EXPECT_EQ(M.headerData(REG_COL_AUTO, Qt::Horizontal).toString(), QStringLiteral("Auto"));
    const QModelIndex data = FindIndex(M, QStringLiteral("Peripherals/UART/UART0/DATA"), REG_COL_AUTO);
    EXPECT_TRUE(M.flags(data) & Qt::ItemIsUserCheckable);
    EXPECT_EQ(data.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_TRUE(M.setData(data, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(data.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // A field has no box of its own to operate: it shows its register's state, but the flag that
    // would let a user toggle it is absent and its lock state is set.
    const QModelIndex fieldAuto = FindIndex(M, QStringLiteral("Peripherals/UART/UART0/CTRL/EN"), REG_COL_AUTO);
    EXPECT_TRUE(fieldAuto.data(Qt::CheckStateRole).isValid()) << "a field shows its register's box";
    EXPECT_FALSE(M.flags(fieldAuto) & Qt::ItemIsUserCheckable);
    EXPECT_TRUE(M.GetLockState(fieldAuto));
    EXPECT_EQ(fieldAuto.data(Qt::ToolTipRole).toString(), QStringLiteral("Check to update SFR while CPU is running"));
    // An invalid variant for the check state role makes a Qt view draw no box, unlike Unchecked,
    // which draws an empty one.
    EXPECT_FALSE(
        FindIndex(M, QStringLiteral("CPU/Current CPU Registers/R0"), REG_COL_AUTO).data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(M.flags(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/STATE"), REG_COL_VALUE)) &
                 Qt::ItemIsEditable);
    EXPECT_TRUE(M.flags(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/DATA"), REG_COL_VALUE)) &
                Qt::ItemIsEditable);
    // Any U+2008 between digit groups is removed before comparing, because the separator changed
    // in SetUp is the one for binary texts.
    EXPECT_EQ(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/BAUDDIV"), REG_COL_ADDRESS)
                  .data()
                  .toString()
                  .remove(QChar(0x2008)),
              QStringLiteral("40004010"));
    EXPECT_EQ(FindIndex(M, QStringLiteral("Peripherals/UART/UART0"), 0).data(ROLE_REG_ITEM_KIND).toInt(),
              int(RIT_PERIPHERAL));
}

TEST_F(RegistersModel, CoreValuesAndFlags)
{
    EXPECT_EQ(Value("CPU/Current CPU Registers/R0"), QStringLiteral("--------")) << "connected, nothing read";
    SetCore(0, 0x1234);
    EXPECT_EQ(Value("CPU/Current CPU Registers/R0").remove(QChar(0x2008)), QStringLiteral("0x00001234"));
    // 0x60000000 has bits 30 and 29 set. The flags N, Z, C and V are bits 31 to 28, so Z and C are
    // upper case and the suffix reads nZCv.
    SetCore(25, 0x60000000);
    const QString xpsr = Value("CPU/Current CPU Registers/XPSR");
    EXPECT_TRUE(xpsr.endsWith(QStringLiteral(" (nZCv)"))) << qPrintable(xpsr);
    // The field is nine bits wide and grouping counts from the right, hence five digits, the
    // separator and four digits.
    EXPECT_EQ(Value("CPU/Current CPU Registers/XPSR/ISR"), QStringLiteral("b'00000 0000"));
    const U64 d0 = 0x400921FB54442D18ull; // pi
    // The 64 bits are the IEEE double for pi, and D0 is shown as a floating-point number. Just the
    // leading digits are compared, which leaves the precision of the text open.
    SetCore(60, d0);
    EXPECT_TRUE(Value("CPU/FPU/D0").startsWith(QStringLiteral("3.14159"))) << qPrintable(Value("CPU/FPU/D0"));
    U32 idx = 0;
    U8 failed = 1;
    // With the failure flag set, no value array is needed. The text falls back to dashes instead
    // of keeping the stale 0x1234.
    M.SetRegValues(1, &idx, nullptr, &failed, false);
    EXPECT_EQ(Value("CPU/Current CPU Registers/R0"), QStringLiteral("--------")) << "a failed read forgets the value";
    // Unconnected and unread are different states: the first gives an empty text, the second gives
    // dashes.
    M.Connected = false;
    EXPECT_EQ(Value("CPU/Current CPU Registers/R0"), QString());
}

TEST_F(RegistersModel, PeripheralValuesFieldsAndEnumerations)
{
    // 0x111 has bit 4 set, and MODE occupies bits 5 and 4, so the field holds 1, whose name is
    // Enabled.
    M.SetMem(0x40004008, 0x00000111, 4);
    EXPECT_EQ(Value("Peripherals/UART/UART0/CTRL").remove(QChar(0x2008)), QStringLiteral("0x00000111"))
        << "no flags in a peripheral";
    EXPECT_EQ(Value("Peripherals/UART/UART0/CTRL/MODE"), QStringLiteral("Enabled"));
    // Registers are little-endian, so address 0x4000400A is bits 16 to 23 of CTRL. The byte merges
    // with those already known: 0x00000111 becomes 0x00FF0111.
    M.SetMem(0x4000400A, 0xFF, 1); // only the third byte
    EXPECT_EQ(Value("Peripherals/UART/UART0/CTRL").remove(QChar(0x2008)), QStringLiteral("0x00FF0111"));
    M.SetMem(0x40004008, 0x30, 4);
    EXPECT_EQ(Value("Peripherals/UART/UART0/CTRL/MODE"), QStringLiteral("b'11")) << "no name for 3: the binary number";
    EXPECT_EQ(Value("Peripherals/UART/UART0/INTCLEAR"), QStringLiteral("--------")) << "never read: read side effect";
    M.SetMem(0x40004020, 0x1122334455667788ull, 8);
    EXPECT_EQ(Value("Peripherals/UART/UART0/WIDE64").remove(QChar(0x2008)), QStringLiteral("0x1122334455667788"));
    U8 bytes[4] = {1, 2, 3, 4};
    // The second byte is marked as failed. One failed byte is enough to make the whole four-byte
    // register unknown.
    U8 states[4] = {0, 1, 0, 0};
    M.OnReadMemDone(0x40004000, 4, bytes, states);
    EXPECT_EQ(Value("Peripherals/UART/UART0/DATA"), QStringLiteral("--------")) << "a byte that failed";
    // DATA already shows dashes from the failed read, so the check is that this three-byte result
    // does not bring a value in.
    M.OnReadMemDone(0x40004000, 3, bytes, nullptr);
    EXPECT_EQ(Value("Peripherals/UART/UART0/DATA"), QStringLiteral("--------")) << "odd sizes are ignored";
}

TEST_F(RegistersModel, ToolTips)
{
    // 65 is the code of "A", a printable character, which is why an ascii row appears; 255 further
    // down gets none.
    M.SetMem(0x40004000, 65, 4);
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/DATA")));
    // The tool tip is a single shared instance, so the same pointer is read again after each
    // GetToolTip call and shows the content of the latest one.
    CToolTip* tip = CToolTip::Instance();
    EXPECT_EQ(tip->Labels, QStringList({"hex", "dec", "ascii", "Address"}));
    EXPECT_EQ(tip->Values.value(2), QStringLiteral("A"));
    EXPECT_EQ(tip->Text, QStringLiteral("DATA"));

    M.SetMem(0x40004004, 255, 4);
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/STATE")));
    EXPECT_EQ(tip->Labels, QStringList({"hex", "dec", "Address"}));

    // For a register with a read side effect, the tip names the effect in place of hex and dec
    // values.
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/INTCLEAR")));
    EXPECT_EQ(tip->Labels, QStringList({"read side effect", "Address"}));
    EXPECT_EQ(tip->Values.value(0), QStringLiteral("clear"));

    M.SetMem(0x40004008, 0x10, 4);
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/CTRL/MODE")));
    EXPECT_EQ(tip->Labels, QStringList({"value"}));
    EXPECT_EQ(tip->Values.value(0), QStringLiteral("1 ")) << "an enumerated value with an empty description";
    M.SetMem(0x40004008, 0x0, 4);
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/CTRL/MODE")));
    EXPECT_EQ(tip->Values.value(0), QStringLiteral("0 (Off)"));
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/CTRL/EN")));
    EXPECT_EQ(tip->Labels, QStringList({"value"}));
    // NIB is bits 11 to 8, so 0xA00 gives it 10. That is the line feed code, so no ascii row is
    // added, while the field gets a bin row.
    M.SetMem(0x40004008, 0xA00, 4);
    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/CTRL/NIB")));
    EXPECT_EQ(tip->Labels, QStringList({"hex", "dec", "bin"})) << "10 is no printable character";

    M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART/UART0")));
    EXPECT_EQ(tip->Labels, QStringList({"Address"}));
    EXPECT_TRUE(M.GetToolTip(FindIndex(M, QStringLiteral("Peripherals/UART"))).isEmpty());
}

TEST_F(RegistersModel, NamesAndIndices)
{
    // Look-up ignores case and accepts aliases as well as names; an empty or unknown name gives
    // -1.
    EXPECT_EQ(M.GetVantleRegIdx(QStringLiteral("sp")), 13);
    EXPECT_EQ(M.GetVantleRegIdx(QStringLiteral("msp_alias")), 13);
    EXPECT_EQ(M.GetVantleRegIdx(QString()), -1);
    EXPECT_EQ(M.GetVantleRegIdx(QStringLiteral("nothing")), -1);
    // The preferred name comes first, followed by the generic one and the others. Index 17 has
    // just its generic name.
    EXPECT_EQ(M.GetRegNames(13, true), QStringList({"SP", "R13", "MSP"}));
    EXPECT_EQ(M.GetRegNames(17, true), QStringList({"R17"}));
    EXPECT_TRUE(M.GetRegNames(3, false).isEmpty()) << "no plugin map";
    // With false as second argument the number goes through LogicalMap first, so 3 has no names
    // until it is mapped to 13.
    M.LogicalMap.insert(3, 13);
    EXPECT_EQ(M.GetRegNames(3, false).value(0), QStringLiteral("SP"));
    EXPECT_EQ(M.GetRegNameAlias(QStringLiteral("SP")), QStringLiteral("MSP_ALIAS"));
}

TEST_F(RegistersModel, CpuModeRemapKeepsSubgroups)
{
    auto* group = static_cast<CRegisterGroup*>(FindItem(M, QStringLiteral("CPU/FPU")));
    group->CpuModeDependent = true;
    // The key is the child's position in the group, the value the index it takes on. D0 moves from
    // 60 to 91, while S0, which sits in a sub-group, must stay reachable under 40.
    M.LogicalMap.insert(1, 91); // D0 is the group's child 1
    M.RemapCpuModeRegs(1);
    EXPECT_EQ(M.GetVantleRegIdx(QStringLiteral("D0")), 91);
    EXPECT_EQ(M.GetVantleRegIdx(QStringLiteral("S0")), 40) << "sub-group registers stay found";
}

TEST_F(RegistersModel, WritesWithinConstraints)
{
    // Field writes are built from the known register value, so it is seeded first. MODE 1 turns
    // 0x02 into 0x12. The later NIB case expects 0xA02 and not 0xA12, so in this test a write does
    // not alter the value the model holds.
    M.SetMem(0x40004008, 0x02, 4);
    // The case with the text "20" counts as the current value, so digits without a prefix are read
    // as hexadecimal for this register; for the NIB field "1 0 1 0" is read as binary.
    M.SetMem(0x40004010, 0x20, 4);
    M.SetMem(0x40004014, 0x5, 4);
    M.SetMem(0x50000000 + 0x50C, 0xFFFF, 4);
    // KEEP is the low digit and becomes 5. Its neighbours are not written back as read: in 0x123
    // the 2 goes out as 0 and the 1 as F, giving 0xF05.
    M.SetMem(0x50000600, 0x123, 4);
    SetCore(5, 7);
    const struct
    {
        const char* Path;
        const char* Text;
        bool Ok;
        // Several commands are joined by a bar. The 64-bit register goes out as two 32-bit writes,
        // the low word at the lower address first.
        const char* Command; // empty: nothing written
    } cases[] = {
        {"Peripherals/UART/UART0/BAUDDIV", "0x40", true, "Target.WriteU32 0x40004010 0x40"},
        {"Peripherals/UART/UART0/BAUDDIV", "8", false, ""},   // below the minimum
        {"Peripherals/UART/UART0/BAUDDIV", "20", false, ""},  // the current value: nothing
        {"Peripherals/UART/UART0/LOCKED", "6", false, ""},    // write-as-read
        {"Peripherals/UART/UART0/CTRL/MODE", "3", false, ""}, // not an enumerated value
        {"Peripherals/UART/UART0/CTRL/MODE", "b'01", true, "Target.WriteU32 0x40004008 0x12"},
        {"Peripherals/UART/UART0/CTRL/NIB", "1 0 1 0", true, "Target.WriteU32 0x40004008 0xA02"},
        {"Peripherals/UART/UART0/CTRL/NIB", "10000", false, ""}, // wider than the field
        {"Peripherals/UART/UART0/HALF", "0x1234", true, "Target.WriteU16 0x40004028 0x1234"},
        {"Peripherals/UART/UART0/WIDE64", "0x1122334455667788", true,
         "Target.WriteU32 0x40004020 0x55667788|Target.WriteU32 0x40004024 0x11223344"},
        {"Peripherals/UART/UART0/DATA", "zz", false, ""},
        {"Peripherals/P0/OUTCLR/PIN5", "1", false, ""}, // already 1 shown: no change
        {"Peripherals/P0/MIXED/KEEP", "0101", true, "Target.WriteU32 0x50000600 0xF05"},
        {"CPU/Current CPU Registers/R5_usr", "0x99", true, "Target.SetReg R5_usr 0x99"},
        {"CPU/FPU/CPACR", "0x1", true, "Target.SetReg cp15_cpacr 0x1"},
        {"Peripherals/UART/UART0", "5", true, ""}, // a peripheral row: nothing to write
    };
    for (const auto& c : cases) {
        // The model appends to these lists, so they are emptied to keep one case's commands out of
        // the next comparison.
        M.Commands.clear();
        M.Errors.clear();
        const QModelIndex index = FindIndex(M, QString::fromLatin1(c.Path), REG_COL_VALUE);
        ASSERT_TRUE(index.isValid()) << c.Path;
        EXPECT_EQ(M.SetValueText(index, QString::fromLatin1(c.Text)), c.Ok) << c.Path << " " << c.Text;
        EXPECT_EQ(M.Commands.join(QLatin1Char('|')), QString::fromLatin1(c.Command)) << c.Path << " " << c.Text;
    }
    M.Commands.clear();
    M.Errors.clear();
    // LOCKED holds 5 and accepts just the value read from it. The case is repeated outside the
    // table to check the wording of the message.
    EXPECT_FALSE(M.SetValueText(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/LOCKED"), REG_COL_VALUE),
                                QStringLiteral("6")));
    EXPECT_EQ(M.Errors, QStringList(QStringLiteral(
                            "Cannot write register \"LOCKED\": value 0x6 does not fulfill write constraint.")));
    M.Errors.clear();
    // A false result therefore has two meanings, and Errors tells them apart: a refused value
    // leaves a message, an unchanged one does not.
    EXPECT_FALSE(M.SetValueText(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/BAUDDIV"), REG_COL_VALUE),
                                QStringLiteral("20")));
    EXPECT_TRUE(M.Errors.isEmpty()) << "writing the current value is no error";
}

TEST_F(RegistersModel, OneToClearWritesOnlyTheEditedPin)
{
    // PIN5 is 0 now; setting it clears pin 5 and leaves every other set pin alone.
    M.SetMem(0x50000000 + 0x50C, 0xFFFF & ~(1u << 5), 4);
    EXPECT_TRUE(
        M.SetValueText(FindIndex(M, QStringLiteral("Peripherals/P0/OUTCLR/PIN5"), REG_COL_VALUE), QStringLiteral("1")));
    // 0x20 is bit 5 alone. Writing back the value read with bit 5 added would send 0xFFFF and
    // clear the other set pins too.
    EXPECT_EQ(M.Commands, QStringList(QStringLiteral("Target.WriteU32 0x5000050C 0x20")));
}

TEST_F(RegistersModel, RefusedWriteIsReported)
{
    M.SetMem(0x40004010, 0x20, 4);
    // A negative result stands for a command the target refused; the value itself is acceptable,
    // as the table in WritesWithinConstraints shows.
    M.CommandResult = -1;
    EXPECT_FALSE(M.SetValueText(FindIndex(M, QStringLiteral("Peripherals/UART/UART0/BAUDDIV"), REG_COL_VALUE),
                                QStringLiteral("0x40")));
    // This must be an ASSERT, because the next line reads the first element.
    ASSERT_EQ(M.Errors.size(), 1);
    EXPECT_TRUE(M.Errors[0].startsWith(QStringLiteral("Cannot write register \"BAUDDIV\"")));
    EXPECT_EQ(Value("Peripherals/UART/UART0/BAUDDIV").remove(QChar(0x2008)), QStringLiteral("0x00000020"))
        << "the old value stays";
}

TEST_F(RegistersModel, RefreshAndUpdateNeedAConnection)
{
    const QModelIndex r0 = FindIndex(M, QStringLiteral("CPU/Current CPU Registers/R0"));
    M.Connected = false;
    EXPECT_EQ(M.RefreshItem(r0), -1);
    EXPECT_EQ(M.UpdateItem(r0), -1);
    M.Connected = true;
    EXPECT_EQ(M.RefreshItem(r0), 0);
    // The connection is back at this point, so the -1 comes from the row being a group and not a
    // register.
    EXPECT_EQ(M.RefreshItem(FindIndex(M, QStringLiteral("CPU/Current CPU Registers"))), -1);
}
