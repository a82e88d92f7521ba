// Values of a big-endian program read through the device and its data cache from the fake probe library,
// whose memory holds the program's loadable segments as the target holds them before the first instruction,
// against gdb-multiarch's print of the same expressions over the program file.
#include "elf_image.h"
#include "expr_test_support.h"
#include "fake_fixture.h"

#include "device/datamanager.h"
#include "symbols/symmodel.h"

#include <QProcess>
#include <QRegularExpression>

#include <cmath>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

// gdb-multiarch's print of each expression over the program file (no target: the file's initial data).
QMap<QString, QString> GdbPrintFile(const std::string& elf, const QStringList& exprs)
{
    // With -batch gdb exits after the last command, and -nx keeps a user's init files from
    // changing how values are printed.
    QStringList args = {QStringLiteral("-batch"), QStringLiteral("-nx")};
    // One print per expression, in list order, so that gdb's value number n belongs to exprs[n -
    // 1].
    for (const QString& e : exprs)
        args << QStringLiteral("-ex") << QStringLiteral("print ") + e;
    args << QString::fromStdString(elf);
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"), args);
    gdb.waitForFinished(60000);
    QMap<QString, QString> out;
    // Matches result lines such as "$3 = 42", capturing the number 3 and the text "42", which is
    // then stored under exprs[2].
    static const QRegularExpression value(QStringLiteral(R"(^\$(\d+) = (.*)$)"));
    for (const QString& line : QString::fromUtf8(gdb.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = value.match(line.trimmed());
        // An expression gdb refuses prints no such line and takes no number, so later results
        // would move to earlier expressions. The map then has fewer entries than the list, which
        // the caller has to check.
        if (m.hasMatch())
            out.insert(exprs.value(m.captured(1).toInt() - 1), m.captured(2));
    }
    return out;
}

// Connects to the fake device as big-endian and undoes the program-wide state that the test sets
// up: the registered services, the loaded ELF file and ELF_InstAlign.
class BigEndianValues : public DeviceFake
{
protected:
    void SetUp() override
    {
        DeviceFake::SetUp();
        exprtest::ResetPreferences();
        DEVICE_SETTINGS s;
        std::strcpy(s.DeviceName, "FAKE-DEV");
        s.TargetIF = 1;
        s.Endian = 1;
        dev->SetSettings(s);
    }
    void TearDown() override
    {
        EXPR_UnregisterServices();
        dev->DisconnectAsync();
        // The disconnect completes asynchronously, so the program is released only after the
        // connection is down and Drain() has run.
        EXPECT_TRUE(WaitFor([&] { return !dev->IsConnected(); }));
        Drain();
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
        DeviceFake::TearDown();
    }
};

TEST_F(BigEndianValues, WatchValuesAreThoseOfGdb)
{
    const std::string elf = exprtest::Firmware("evalc-be-dwarf5.elf");
    ElfImage image;
    ASSERT_TRUE(image.Load(elf));
    // The memory is filled before connecting, so whatever is read from the first halt on already
    // sees the program's data.
    for (const ElfRunBlock& b : image.runBlocks)
        Fake().Lib<void(uint32_t, const void*, uint32_t)>("FAKE_PokeMemory")(b.addr, b.data.data(),
                                                                             uint32_t(b.data.size()));
    ConnectOk(CM_ATTACH_HALT);
    ELF_InstAlign = 2;
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0);
    ASSERT_EQ(ELFAPI_GetByteOrder(), 1) << "a big-endian program";
    CDeviceDataManager::Instance();
    EXPR_RegisterServices();

    // The texts are also the keys of gdb's results, so a repeated one would make the size check
    // below fail.
    const QStringList exprs = {
        QStringLiteral("g_mixed.m"),
        QStringLiteral("g_mixed.h"),
        QStringLiteral("g_mixed.sh"),
        QStringLiteral("g_mixed.u"),
        QStringLiteral("g_mixed.s"),
        QStringLiteral("g_mixed.color"),
        QStringLiteral("g_mixed.bits"),
        QStringLiteral("g_mixed.sbits"),
        QStringLiteral("g_u16"),
        QStringLiteral("g_u64"),
        QStringLiteral("g_s64"),
        QStringLiteral("g_long"),
        QStringLiteral("g_table[3]"),
        QStringLiteral("g_u32 + g_s"),
        QStringLiteral("g_mixed_ptr->u"),
        QStringLiteral("g_f"),
        QStringLiteral("g_d"),
        QStringLiteral("g_text"),
        QStringLiteral("g_color"),
        QStringLiteral("g_mixed.h << 2"),
        QStringLiteral("*&g_table[5]"),
    };
    const QMap<QString, QString> gdb = GdbPrintFile(elf, exprs);
    ASSERT_EQ(gdb.size(), exprs.size()) << "gdb printed " << gdb.size();
    for (const QString& text : exprs) {
        SCOPED_TRACE(text.toStdString());
        CExpression e(text);
        ASSERT_GT(e.Evaluate(EVAL_SCOPE()), 0) << e.GetErrorText().toStdString();
        const CSymbol& s = e.GetResult();
        const QString g = gdb.value(text);
        // Floating values compare as numbers, within a few units in the last place of a double. A
        // float whose decimal text gdb rounds would not match.
        if (s.GetKind() == 135 || s.GetKind() == 6) {
            EXPECT_DOUBLE_EQ(s.GetValueDouble(nullptr), g.toDouble()) << g.toStdString();
        } else if (s.IsArray()) {
            // The characters up to the first zero, quoted; gdb goes on with the zeros.
            const QString ours = s.GetValueText(DISPLAY_FORMAT_DEFAULT, true);
            ASSERT_TRUE(ours.endsWith(QLatin1Char('"'))) << ours.toStdString();
            // Without its closing quote our text is a prefix of gdb's: "ab" becomes "ab without
            // the last quote, which also begins "ab\000\000".
            EXPECT_TRUE(g.startsWith(ours.chopped(1))) << ours.toStdString() << " gdb: " << g.toStdString();
        } else if (!s.GetEnumNames().isEmpty()) {
            // Our text has the enumerator's name, a space and more, where gdb prints the name
            // alone. The added space keeps a name from matching a longer one that begins with it.
            EXPECT_TRUE(s.GetValueText(DISPLAY_FORMAT_DEC, false).startsWith(g + QLatin1Char(' '))) << g.toStdString();
        } else {
            // gdb follows a character-sized integer with its character, as in 65 'A', so only the
            // part before the first space is compared.
            EXPECT_EQ(s.GetValueText(DISPLAY_FORMAT_DEC, false), g.section(QLatin1Char(' '), 0, 0));
        }
    }
}

} // namespace
