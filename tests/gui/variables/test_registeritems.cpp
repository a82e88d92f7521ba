// Register tree items and the reading of CPU register set files and device files.
#include "reg_test_util.h"

#include "foundation/hostif.h"
#include "foundation/longwork.h"
#include "foundation/xml.h"
#include "longwork_test_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace regtest;

namespace {

// The cast is not checked at run time, so the path has to lead to a register and not to a group or
// field. A missing item comes back as null.
CRegister* Reg(const CRegistersDataModel& m, const char* path)
{
    return static_cast<CRegister*>(FindItem(m, QString::fromLatin1(path)));
}
CRegisterField* Field(const CRegistersDataModel& m, const char* path)
{
    return static_cast<CRegisterField*>(FindItem(m, QString::fromLatin1(path)));
}

// Child names in row order. A missing item gives one placeholder name, which makes a comparison
// fail with a readable list where following the null pointer would end the test program.
QStringList Names(const CRegisterItem* item)
{
    QStringList names;
    if (!item)
        return {QStringLiteral("<missing>")};
    for (const CRegisterItem* c : item->Children)
        names.append(c->Name);
    return names;
}

// Takes the console for its scope and gathers both posted and printed lines. The destructor sets
// the sink to null and not back to an earlier one, so two must not overlap.
class CErrorSink : public IConsoleSink
{
public:
    CErrorSink() { HOST_SetConsoleSink(this); }
    ~CErrorSink() override { HOST_SetConsoleSink(nullptr); }
    void Post(const QString& text, const QColor&, int) override { Lines.append(text); }
    void Print(const QString& text, const QColor&, int) override { Lines.append(text); }
    QStringList Lines;
};

} // namespace

TEST(RegisterItems, MasksAddressesAndNames)
{
    // Width 64 is the edge: shifting a 64-bit one by 64 is undefined in C++, so the full mask
    // can't come from (1 << width) - 1. Width 4 at offset 4 gives 0xF shifted to 0xF0, and width 0
    // gives no bits.
    EXPECT_EQ(REGITEM_MakeMask(64, 0), ~U64(0));
    EXPECT_EQ(REGITEM_MakeMask(1, 31), 0x80000000u);
    EXPECT_EQ(REGITEM_MakeMask(4, 4), 0xF0u);
    EXPECT_EQ(REGITEM_MakeMask(0, 3), 0u);

    CPeripheral p;
    p.BaseAddress = 0x40000000;
    auto* block = new CAddressBlock;
    block->Offset = 0x100;
    block->Parent = &p;
    p.AddressBlocks.append(block);
    CRegisterGroup group(RIT_CPU_GROUP, QStringLiteral("G"));
    // Has to be zero before the register is built, because the constructor is what takes the size
    // from the group.
    group.Size = 0;
    auto* reg = new CRegister(group);
    EXPECT_EQ(reg->Size, 32u) << "a group without size gives the core's width";
    reg->AddressOffset = 0x10;
    reg->DisplayName = QStringLiteral("Shown");
    p.AppendChild(reg);
    auto* field = new CRegisterField(*reg);
    reg->AppendChild(field);

    bool valid = false;
    // The block adds its offset to its peripheral's base, 0x40000000 + 0x100; the register adds
    // its own 0x10 to the same base without the block's offset; the field has the address of its
    // register.
    EXPECT_EQ(p.GetAddress(&valid), 0x40000000u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(block->GetAddress(&valid), 0x40000100u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(reg->GetAddress(&valid), 0x40000010u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(field->GetAddress(&valid), 0x40000010u);
    EXPECT_TRUE(valid);
    EXPECT_EQ(reg->GetDisplayName(), QStringLiteral("Shown"));
    EXPECT_FALSE(reg->IsCoreRegister());

    // Built from the same group as reg, but hung below the group instead of the peripheral. The
    // place in the tree decides: without a peripheral above it there is no address, and the
    // register counts as a core register.
    auto* cpuReg = new CRegister(group);
    group.AppendChild(cpuReg);
    cpuReg->GetAddress(&valid);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(cpuReg->IsCoreRegister());
    CAddressBlock loose;
    loose.GetAddress(&valid);
    EXPECT_FALSE(valid);
    group.GetAddress(&valid);
    EXPECT_FALSE(valid);
}

TEST(RegisterItems, CopyIsDeepAndSeparate)
{
    CPeripheral p;
    p.Name = QStringLiteral("P");
    p.BaseAddress = 0x1000;
    auto* block = new CAddressBlock;
    block->Size = 0x400;
    p.AddressBlocks.append(block);
    CRegisterGroup g(RIT_PERIPHERAL, QString());
    auto* reg = new CRegister(g);
    p.AppendChild(reg);
    auto* field = new CRegisterField(*reg);
    field->EnumValues.insert(1, ENUM_VALUE{QStringLiteral("One"), QString()});
    reg->AppendChild(field);

    CPeripheral copy(p);
    ASSERT_EQ(copy.Children.size(), 1);
    ASSERT_EQ(copy.AddressBlocks.size(), 1);
    EXPECT_NE(copy.AddressBlocks[0], block);
    EXPECT_EQ(copy.AddressBlocks[0]->Size, 0x400u);
    auto* copiedField = static_cast<CRegisterField*>(copy.Children[0]->Children[0]);
    EXPECT_NE(copiedField, field);
    copiedField->EnumValues.insert(2, ENUM_VALUE{QStringLiteral("Two"), QString()});
    EXPECT_EQ(field->EnumValues.size(), 1) << "the source's enumeration is not changed through the copy";
    EXPECT_EQ(copy.Children[0]->Kind, RIT_REGISTER);
}

TEST(RegisterItems, ReadActionTextsAndWrittenWords)
{
    EXPECT_STREQ(GetReadActionText(RDA_CLEAR), "clear");
    EXPECT_STREQ(GetReadActionText(RDA_MODIFY_EXTERNAL), "modifyExternal");
    EXPECT_STREQ(GetReadActionText(77), "None");
    // Field of width 4 at offset 4, register holds 0x12, new field value 0xA.
    const struct
    {
        U32 Mode;
        U64 Word;
    } cases[] = {
        {MWV_MODIFY, 0xA2},
        {MWV_ONE_TO_CLEAR, 0xA0},               // only the edited bits, the others have no effect at 0
        {MWV_ONE_TO_SET, 0xA0},                 //
        {MWV_ZERO_TO_CLEAR, ~U64(0xF0) | 0xA0}, // the others have no effect at 1
        {MWV_CLEAR, 0x02},                      //
        {MWV_SET, 0xF2},                        //
    };
    // With MWV_MODIFY the field is replaced and the rest kept: 0x12 & ~0xF0 is 0x02, and 0xA << 4
    // added to it gives 0xA2. MWV_CLEAR and MWV_SET ignore the 0xA and write the field as all
    // zeros or all ones, 0x02 and 0xF2.
    for (const auto& c : cases)
        EXPECT_EQ(ComputeWriteValue(0xA, 0xF0, 4, 0x12, c.Mode), c.Word) << "mode " << c.Mode;
}

TEST(SvdReader, Numbers)
{
    // A # starts a binary number, so #101 is 5, while the 0b form is refused. A leading 0 means
    // octal, 010 being 8, and the suffixes k and M multiply by 1000 and 1000000.
    const struct
    {
        const char* Text;
        bool Ok;
        U64 Value;
    } cases[] = {{"32", true, 32},  {"0x00000000", true, 0}, {"+0x10", true, 16}, {"4k", true, 4000},
                 {"#101", true, 5}, {"0b101", false, 0},     {"", false, 0},      {"2M", true, 2000000},
                 {"010", true, 8},  {"#1x1", false, 0}};
    for (const auto& c : cases) {
        const QByteArray xml = QByteArray("<e><n>") + c.Text + "</n></e>";
        CXmlDocument doc;
        ASSERT_TRUE(doc.Parse(xml.constData(), int(xml.size())));
        U64 v = 12345;
        EXPECT_EQ(SVD_ReadNumber(doc.first_node(), "n", &v), c.Ok) << c.Text;
        // A refused text is expected to set the value to 0 and not leave 12345; for the empty text
        // only the return value is checked.
        if (*c.Text) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
    // An empty entry between commas keeps its place, so that B stays the third name; a range that
    // runs backwards gives no names at all.
    EXPECT_EQ(SVD_ParseDimIndex(QStringLiteral("1-4")), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(SVD_ParseDimIndex(QStringLiteral("A,,B")), QStringList({"A", "", "B"}));
    EXPECT_TRUE(SVD_ParseDimIndex(QStringLiteral("4-1")).isEmpty());
    EXPECT_TRUE(SVD_ParseDimIndex(QStringLiteral("0-2000000000")).isEmpty()) << "an unbounded range is refused";
    EXPECT_EQ(SVD_TypeIdOfName(QStringLiteral("float")), 135u);
    EXPECT_EQ(SVD_TypeIdOfName(QStringLiteral("double")), 6u);
    EXPECT_EQ(SVD_TypeIdOfName(QStringLiteral("uint")), 3u);
    EXPECT_EQ(SVD_TypeIdOfName(QStringLiteral("nonsense")), 0u);
    EXPECT_EQ(SVD_CollapseSpaces(QStringLiteral("a    b  c")), QStringLiteral("a b c"));
}

TEST(SvdReader, CpuFileGroupsSubgroupsAndPeripherals)
{
    CTestRegModel m;
    // The key is in capitals because the test model's FindProbeRegIndex looks names up in upper
    // case; 77 marks an answer that came from this table.
    m.ProbeRegs.insert(QStringLiteral("NOINDEX"), 77);
    m.Load({Fixture("cpu.svd")});
    ASSERT_EQ(m.GetRootItems().size(), 1);
    const CRegisterItem* cpu = m.GetRootItems()[0];
    EXPECT_EQ(cpu->Name, QStringLiteral("CPU"));
    EXPECT_EQ(cpu->Description, QStringLiteral("CPU Registers"));
    EXPECT_EQ(Names(cpu), QStringList({"Current CPU Registers", "FPU", "Peripherals"})) << "a derived group is skipped";
    const CRegisterItem* fpu = FindItem(m, QStringLiteral("CPU/FPU"));
    EXPECT_EQ(Names(fpu), QStringList({"Single", "D0", "CPACR"}));
    EXPECT_EQ(fpu->Children[0]->Kind, RIT_SUBGROUP);
    EXPECT_EQ(Names(fpu->Children[0]), QStringList({"S0", "S1"}));
    EXPECT_EQ(Reg(m, "CPU/FPU/Single/S0")->ValueType, 135u);
    EXPECT_EQ(m.GetVantleRegIdx(QStringLiteral("s1")), 41) << "sub-group registers are found by index";
    EXPECT_EQ(m.GetVantleRegIdx(QStringLiteral("NOINDEX")), 77) << "a register without index is asked of the probe";
    EXPECT_EQ(Reg(m, "CPU/FPU/CPACR")->Id, QStringLiteral("cp15_cpacr"));
    EXPECT_EQ(m.GetCPReg(QStringLiteral("cp15_cpacr")), Reg(m, "CPU/FPU/CPACR"));
    const CRegisterItem* systick = FindItem(m, QStringLiteral("CPU/Peripherals/SysTick"));
    ASSERT_TRUE(systick);
    EXPECT_EQ(systick->Kind, RIT_PERIPHERAL);
    // The shown name tells the CPU's Peripherals folder from the root of the same name that a
    // device file adds; the display role stays the bare name.
    EXPECT_EQ(m.GetShownName(m.IndexOf(FindItem(m, QStringLiteral("CPU/Peripherals")))),
              QStringLiteral("Peripherals (CPU)"));
    EXPECT_EQ(m.IndexOf(FindItem(m, QStringLiteral("CPU/Peripherals"))).data(Qt::DisplayRole).toString(),
              QStringLiteral("Peripherals"));
    EXPECT_TRUE(m.HasCpuSvdFile(Fixture("cpu.svd").toUpper()));
    EXPECT_FALSE(m.HasPeripheralSvdFile(QString()));
}

TEST(SvdReader, DeviceFileTree)
{
    CErrorSink sink;
    CTestRegModel m;
    m.Load({Fixture("dev_a.svd")});
    ASSERT_EQ(m.GetRootItems().size(), 1);
    const CRegisterItem* root = m.GetRootItems()[0];
    EXPECT_EQ(root->Name, QStringLiteral("Peripherals"));
    // Folders first, then single peripherals by name; a one-member group makes no folder.
    EXPECT_EQ(Names(root), QStringList({"UART", "AAA", "P0", "Q0", "TIMER"}));
    EXPECT_EQ(Names(FindItem(m, QStringLiteral("Peripherals/UART"))), QStringList({"UART0", "UART1"}));
    EXPECT_EQ(FindItem(m, QStringLiteral("Peripherals/UART/UART0"))->Description, QStringLiteral("Serial port zero"));

    const auto* uart1 = static_cast<CPeripheral*>(FindItem(m, QStringLiteral("Peripherals/UART/UART1")));
    ASSERT_TRUE(uart1);
    EXPECT_EQ(uart1->BaseAddress, 0x40005000u);
    EXPECT_EQ(uart1->Children.size(), 9) << "derived peripherals copy the registers";
    EXPECT_EQ(uart1->AddressBlocks.size(), 1);

    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/BAUDDIV")->AddressOffset, 0x10u);
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/BAUDDIV")->Constraint.Minimum, 16u);
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/BAUDDIV")->Constraint.Maximum, 0xFFFFFu);
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/MAXONLY")->Constraint.Maximum, ~U64(0)) << "a range without minimum";
    EXPECT_TRUE(Reg(m, "Peripherals/UART/UART0/LOCKED")->Constraint.WriteAsRead);
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/STATE")->Access, U32(ACC_READ_ONLY));
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/HALF")->Access, U32(ACC_READ_WRITE))
        << "writeOnce keeps the inherited access";
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/INTCLEAR")->ReadAction, U32(RDA_CLEAR));
    EXPECT_EQ(Reg(m, "Peripherals/UART/UART0/DATA")->Size, 32u) << "the device's size";

    // Mask is width ones shifted to the offset: MODE has 2 bits at 4, so 3 << 4 = 0x30, and NIB 4
    // bits at 8, so 0xF00. WIDE is expected in the tree but with no bits at all.
    const struct
    {
        const char* Path;
        U64 Mask;
        int Width;
        int Offset;
    } fields[] = {{"Peripherals/UART/UART0/CTRL/EN", 0x1, 1, 0},
                  {"Peripherals/UART/UART0/CTRL/MODE", 0x30, 2, 4},
                  {"Peripherals/UART/UART0/CTRL/NIB", 0xF00, 4, 8},
                  {"Peripherals/UART/UART0/CTRL/WIDE", 0, 0, 0}};
    for (const auto& f : fields) {
        const CRegisterField* field = Field(m, f.Path);
        ASSERT_TRUE(field) << f.Path;
        EXPECT_EQ(field->Mask, f.Mask) << f.Path;
        EXPECT_EQ(field->BitWidth, f.Width) << f.Path;
        EXPECT_EQ(field->BitOffset, f.Offset) << f.Path;
    }
    const CRegisterField* mode = Field(m, "Peripherals/UART/UART0/CTRL/MODE");
    EXPECT_EQ(mode->EnumValues.size(), 2) << "an entry without value replaces nothing";
    EXPECT_EQ(mode->EnumValues.value(1).Name, QStringLiteral("Enabled"));
    EXPECT_TRUE(mode->Constraint.UseEnumeratedValues) << "\"true\" as the files write it";

    // dim arrays and clusters
    const CRegisterItem* timer = FindItem(m, QStringLiteral("Peripherals/TIMER"));
    // Clusters make no level of their own in the tree: their registers stand in one flat list
    // below the peripheral, where INNER appears twice.
    EXPECT_EQ(Names(timer), QStringList({"CH0", "CH1", "CH2", "CH3", "CCA", "CCB", "CC2", "CC3", "EV1", "EV2", "RANGE0",
                                         "RANGE1", "CTRL_0", "INNER", "CTRL_1", "INNER"}));
    EXPECT_EQ(Reg(m, "Peripherals/TIMER/CH2")->AddressOffset, 8u);
    EXPECT_EQ(Reg(m, "Peripherals/TIMER/CC3")->AddressOffset, 0x1Cu);
    // Taken by position, because FindItem returns the last of two equal names. The second pair
    // lies 0x20 above the first, and each INNER 0xC above the CTRL before it: 0x100 + 0xC = 0x10C,
    // 0x120 + 0xC = 0x12C.
    EXPECT_EQ(static_cast<CRegister*>(timer->Children[12])->AddressOffset, 0x100u);
    EXPECT_EQ(static_cast<CRegister*>(timer->Children[13])->AddressOffset, 0x10Cu) << "nested offsets add up";
    EXPECT_EQ(static_cast<CRegister*>(timer->Children[14])->AddressOffset, 0x120u);
    EXPECT_EQ(static_cast<CRegister*>(timer->Children[15])->AddressOffset, 0x12Cu);

    // field dim keeps the field's width
    const CRegisterItem* pairs = FindItem(m, QStringLiteral("Peripherals/P0/PAIRS"));
    ASSERT_EQ(pairs->Children.size(), 16);
    // The sixth field starts at bit 10 and keeps its single bit, so its mask is 1 << 10 = 0x400;
    // the distance between the fields does not widen them.
    const auto* f5 = static_cast<const CRegisterField*>(pairs->Children[5]);
    EXPECT_EQ(f5->Name, QStringLiteral("F5"));
    EXPECT_EQ(f5->BitWidth, 1);
    EXPECT_EQ(f5->BitOffset, 10);
    EXPECT_EQ(f5->Mask, 0x400u);
    EXPECT_EQ(Field(m, "Peripherals/P0/OUTCLR/PIN5")->ModifiedWriteValues, U32(MWV_ONE_TO_CLEAR));
    EXPECT_FALSE(FindItem(m, QStringLiteral("Peripherals/GHOST"))) << "derivedFrom of an unknown peripheral";
    EXPECT_TRUE(m.HasPeripheralSvdFile(Fixture("dev_a.svd")));
}

TEST(SvdReader, LoadListsIncrementallyAndAcrossFiles)
{
    CTestRegModel m;
    m.Load({Fixture("cpu.svd"), Fixture("dev_a.svd")});
    ASSERT_EQ(m.GetRootItems().size(), 2);
    EXPECT_EQ(m.GetRootItems()[0]->Name, QStringLiteral("CPU"));
    // Kept to compare the pointer after the next load: the same address shows that the item was
    // not built anew.
    const CRegisterItem* uart0 = FindItem(m, QStringLiteral("Peripherals/UART/UART0"));
    m.Load({Fixture("cpu.svd"), Fixture("dev_a.svd"), Fixture("dev_b.svd")});
    EXPECT_EQ(FindItem(m, QStringLiteral("Peripherals/UART/UART0")), uart0) << "only the new file is read";
    const auto* uart2 = static_cast<CPeripheral*>(FindItem(m, QStringLiteral("Peripherals/UART/UART2")));
    ASSERT_TRUE(uart2) << "derivedFrom names a peripheral of an earlier file";
    EXPECT_EQ(uart2->BaseAddress, 0x40006000u);
    EXPECT_EQ(uart2->Children.size(), 9);
    // A group name that one peripheral of each file has makes no folder in either.
    EXPECT_TRUE(FindItem(m, QStringLiteral("Peripherals/GPIO2")));
    EXPECT_TRUE(FindItem(m, QStringLiteral("Peripherals/P0")));
    EXPECT_EQ(m.GetRootItems()[1]->Row, 1);

    // The model starts over here, so uart0 and uart2 point into the old tree and must not be used
    // below. UART2 then finds no base, as dev_a.svd is not in the list.
    m.Load({Fixture("dev_b.svd")});
    ASSERT_EQ(m.GetRootItems().size(), 1) << "a shorter list reloads from scratch";
    EXPECT_FALSE(FindItem(m, QStringLiteral("Peripherals/UART/UART2"))) << "its base is gone";
    EXPECT_FALSE(m.HasCpuSvdFile(QString()));
}

TEST(SvdReader, DamagedFilesGiveMessagesNotTrees)
{
    CErrorSink sink;
    const char* files[] = {"tiny9.svd", "unknown10.svd", "notxml.svd", "truncated.svd", "missing.svd"};
    for (const char* f : files) {
        // A new model for each file, so that an item left by one can't be taken for the work of
        // the next.
        CTestRegModel m;
        m.Load({Fixture(f)});
        EXPECT_TRUE(m.GetRootItems().isEmpty()) << f;
    }
    EXPECT_TRUE(sink.Lines.filter(QStringLiteral("unsupported root node tag in SVD file")).size() >= 1);
    EXPECT_TRUE(sink.Lines.filter(QStringLiteral("tiny9")).isEmpty()) << "files of up to 9 bytes are ignored silently";
}

TEST(SvdReader, DeepAndHugeFilesStayBounded)
{
    QTemporaryDir dir;
    // Nested clusters, each an array: far more registers than any device has.
    QByteArray xml = "<device><peripherals><peripheral><name>P</name><registers>";
    // Eight levels of 64 would expand to 64^8 = 2^48 registers if each were created, far beyond
    // any memory, so the reader has to stop while expanding and not count afterwards.
    for (int i = 0; i < 8; ++i)
        xml += "<cluster><name>C%s</name><dim>64</dim><dimIncrement>4</dimIncrement>";
    xml += "<register><name>R</name></register>";
    for (int i = 0; i < 8; ++i)
        xml += "</cluster>";
    xml += "</registers></peripheral></peripherals></device>";
    QFile f(dir.filePath(QStringLiteral("huge.svd")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    // Closed before the load, since QFile buffers writes and the reader opens the file by its
    // name.
    f.close();
    CTestRegModel m;
    m.Load({f.fileName()});
    const CRegisterItem* p = FindItem(m, QStringLiteral("Peripherals/P"));
    ASSERT_TRUE(p);
    EXPECT_LE(p->Children.size(), SVD_MAX_ITEMS_PER_FILE);
}

// Files in folders whose names have blanks, Latin-1 or CJK characters are read like any other.
TEST(SvdReader, FilesInFoldersOfAnyName)
{
    QTemporaryDir dir;
    // The second literal is split before its e because a hex escape in C++ takes every hex digit
    // that follows, and e is one.
    for (const char* folder : {"with blank",
                               "Gr\xC3\xBC\xC3\x9F"
                               "e",
                               "\xE6\x97\xA5\xE6\x9C\xAC"}) {
        const QString sub = dir.filePath(QString::fromUtf8(folder));
        ASSERT_TRUE(QDir().mkpath(sub));
        const QString path = sub + QStringLiteral("/dev_a.svd");
        ASSERT_TRUE(QFile::copy(Fixture("dev_a.svd"), path));
        CTestRegModel m;
        m.Load({path});
        EXPECT_TRUE(FindItem(m, QStringLiteral("Peripherals/UART/UART0"))) << folder;
    }
}

// A large file is parsed away from the GUI thread, which goes on with other events; Cancel in the progress
// dialog leaves the file out, with a message, and the model keeps what it had.
TEST(SvdReader, ReadingALargeFileCanBeCancelled)
{
    QTemporaryDir dir;
    QFile small(Fixture("dev_a.svd"));
    ASSERT_TRUE(small.open(QIODevice::ReadOnly));
    const QByteArray text = small.readAll();
    // 13 is the length of the opening tag, so from stands just behind it and to at the closing
    // tag. The text between is the block of peripherals repeated below; the assertion also makes
    // sure that the step of the writing loop is positive.
    const qsizetype from = text.indexOf("<peripherals>") + 13, to = text.indexOf("</peripherals>");
    ASSERT_GT(to, from);

    // What the model had is read before the cancelling view is in place: a slow machine may take longer than
    // one turn even for the small file.
    CTestRegModel m;
    m.Load({Fixture("dev_a.svd")});
    // The cancel comes at the first turn, 50 ms after the start: a file parsed before it is loaded whole, and
    // one twice as large is read instead, until the cancel comes first. A cancelled parse runs to its end
    // unseen (the program's end waits for it): the file is no larger than that takes, from a few megabytes on.
    bool cancelled = false;
    for (qsizetype size = qsizetype(4) << 20; !cancelled && size <= (qsizetype(256) << 20); size *= 2) {
        SCOPED_TRACE(size);
        QFile big(dir.filePath(QStringLiteral("big%1.svd").arg(size)));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(text.left(from));
        // Whole copies only, so the file stays well-formed and ends up less than one copy over
        // size.
        for (qsizetype n = 0; n < size; n += to - from)
            big.write(text.mid(from, to - from));
        big.write(text.mid(to));
        big.close();

        longworktest::CCancellingView view;
        // View and delay are global settings while the view is local to this pass: both are set
        // back right after the load, before the view is destroyed. A delay of 0 lets the view come
        // up at the first turn.
        CLongWork::SetView(&view);
        CLongWork::SetShowDelay(0);
        // Counts turns of the GUI thread's event loop. The timer can only fire while Load lets
        // events through, so a count above 0 shows that the thread was not blocked.
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        CErrorSink sink;
        m.Load({Fixture("dev_a.svd"), big.fileName()});
        CLongWork::SetView(nullptr);
        CLongWork::SetShowDelay(1000);
        if (view.Shown.isEmpty()) {
            // Parsed before the first turn.
            EXPECT_TRUE(m.HasPeripheralSvdFile(big.fileName()));
            // Back to the small file alone, so that the next pass again has just one new file to
            // read and m does not keep ever larger trees.
            m.Load({Fixture("dev_a.svd")});
            continue;
        }
        cancelled = true;
        EXPECT_GT(ticks, 0);
        EXPECT_EQ(view.Shown, QStringList{"Reading register description files..."});
        EXPECT_EQ(sink.Lines.filter(QStringLiteral("cancelled")).size(), 1) << sink.Lines.join('\n').toStdString();
        EXPECT_TRUE(FindItem(m, QStringLiteral("Peripherals/UART/UART0")));
        EXPECT_FALSE(m.HasPeripheralSvdFile(big.fileName()));
    }
    EXPECT_TRUE(cancelled) << "every file was parsed before the first turn";
}
