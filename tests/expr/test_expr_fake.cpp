// Values of a big-endian program read through the device and its data cache from the fake probe library,
// whose memory holds the program's loadable segments as the target holds them before the first instruction,
// against gdb-multiarch's print of the same expressions over the program file.
#include "expr_test_support.h"
#include "fake_fixture.h"

#include "device/datamanager.h"
#include "symbols/symmodel.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cmath>

using namespace devtest;

namespace {

::testing::Environment* const g_Env = ::testing::AddGlobalTestEnvironment(new DeviceEnvironment(FAKE_VANTLE_PATH));

// The loadable segments of an ELF file of either byte order, as run blocks: each at its run address, its
// file bytes followed by zeros up to its memory size.
std::vector<ElfRunBlock> RunBlocks(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    std::vector<ElfRunBlock> blocks;
    if (!f.open(QIODevice::ReadOnly))
        return blocks;
    const QByteArray d = f.readAll();
    if (d.size() < 52 || !d.startsWith("\x7f"
                                       "ELF"))
        return blocks;
    const bool big = d[5] == 2;
    auto u = [&](qsizetype o, int n) {
        U32 v = 0;
        for (int i = 0; i < n && o + i < d.size(); ++i)
            v |= U32(U8(d[o + i])) << (8 * (big ? n - 1 - i : i));
        return v;
    };
    const U32 phoff = u(28, 4), phnum = u(44, 2);
    for (U32 i = 0; i < phnum; ++i) {
        const qsizetype p = qsizetype(phoff + i * 32);
        const U32 type = u(p, 4), offset = u(p + 4, 4), vaddr = u(p + 8, 4), filesz = u(p + 16, 4),
                  memsz = u(p + 20, 4);
        if (type != 1 || memsz == 0 || filesz > memsz || qsizetype(offset + filesz) > d.size())
            continue;
        ElfRunBlock b{vaddr, std::vector<U8>(memsz, 0)};
        std::copy(d.begin() + offset, d.begin() + offset + filesz, b.data.begin());
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// gdb-multiarch's print of each expression over the program file (no target: the file's initial data).
QMap<QString, QString> GdbPrintFile(const std::string& elf, const QStringList& exprs)
{
    QStringList args = {QStringLiteral("-batch"), QStringLiteral("-nx")};
    for (const QString& e : exprs)
        args << QStringLiteral("-ex") << QStringLiteral("print ") + e;
    args << QString::fromStdString(elf);
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"), args);
    gdb.waitForFinished(60000);
    QMap<QString, QString> out;
    static const QRegularExpression value(QStringLiteral(R"(^\$(\d+) = (.*)$)"));
    for (const QString& line : QString::fromUtf8(gdb.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = value.match(line.trimmed());
        if (m.hasMatch())
            out.insert(exprs.value(m.captured(1).toInt() - 1), m.captured(2));
    }
    return out;
}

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
    const std::vector<ElfRunBlock> blocks = RunBlocks(elf);
    ASSERT_FALSE(blocks.empty());
    for (const ElfRunBlock& b : blocks)
        Fake().Lib<void(uint32_t, const void*, uint32_t)>("FAKE_PokeMemory")(b.addr, b.data.data(),
                                                                             uint32_t(b.data.size()));
    ConnectOk(CM_ATTACH_HALT);
    ELF_InstAlign = 2;
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(elf)), 0);
    ASSERT_EQ(ELFAPI_GetByteOrder(), 1) << "a big-endian program";
    CDeviceDataManager::Instance();
    EXPR_RegisterServices();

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
        if (s.GetKind() == 135 || s.GetKind() == 6) {
            EXPECT_DOUBLE_EQ(s.GetValueDouble(nullptr), g.toDouble()) << g.toStdString();
        } else if (s.IsArray()) {
            // The characters up to the first zero, quoted; gdb goes on with the zeros.
            const QString ours = s.GetValueText(DISPLAY_FORMAT_DEFAULT, true);
            ASSERT_TRUE(ours.endsWith(QLatin1Char('"'))) << ours.toStdString();
            EXPECT_TRUE(g.startsWith(ours.chopped(1))) << ours.toStdString() << " gdb: " << g.toStdString();
        } else if (!s.GetEnumNames().isEmpty()) {
            EXPECT_TRUE(s.GetValueText(DISPLAY_FORMAT_DEC, false).startsWith(g + QLatin1Char(' '))) << g.toStdString();
        } else {
            EXPECT_EQ(s.GetValueText(DISPLAY_FORMAT_DEC, false), g.section(QLatin1Char(' '), 0, 0));
        }
    }
}

} // namespace
