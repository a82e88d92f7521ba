// The vendors' device files against an independent count of their peripherals, registers and fields.
#include "reg_test_util.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

using namespace regtest;

namespace {

// Loads vendor device files into the registers model and compares the resulting tree with what a
// separate Python script reads from the same file. The script's first line carries the totals, and
// each further line describes one sampled register. The test runs once per file name, counts the
// tree recursively and then looks up the sampled rows by name.
struct COUNTS
{
    int Peripherals = 0;
    int Registers = 0;
    int Fields = 0;
};

// Counts the descendants but not the item itself. It descends into kinds it does not count, so
// grouped registers are included. It adds to the counters, which must therefore start at zero.
void _Count(const CRegisterItem* item, COUNTS* c)
{
    for (const CRegisterItem* child : item->Children) {
        if (child->Kind == RIT_PERIPHERAL)
            ++c->Peripherals;
        else if (child->Kind == RIT_REGISTER)
            ++c->Registers;
        else if (child->Kind == RIT_FIELD)
            ++c->Fields;
        _Count(child, c);
    }
}

// Descends just into peripheral groups and returns the first match, or null.
const CRegisterItem* _FindPeripheral(const CRegisterItem* item, const QString& name)
{
    for (const CRegisterItem* child : item->Children) {
        if (child->Kind == RIT_PERIPHERAL && child->Name == name)
            return child;
        if (child->Kind == RIT_PERIPHERAL_GROUP)
            if (const CRegisterItem* p = _FindPeripheral(child, name))
                return p;
    }
    return nullptr;
}

class VendorSvd : public ::testing::TestWithParam<const char*>
{};

// The environment overrides the folder the build was configured with.
QString _VendorDir()
{
    const QString env = qEnvironmentVariable("TAVRIN_VENDOR_SVD_DIR");
    return env.isEmpty() ? QStringLiteral(VENDOR_SVD_DIR) : env;
}

} // namespace

TEST_P(VendorSvd, CountsAndSampledRowsAgree)
{
    const QString dir = _VendorDir();
    // Having no folder skips the test, but a folder that lacks the file fails it.
    if (dir.isEmpty())
        GTEST_SKIP() << "no folder of vendor SVD files: set TAVRIN_VENDOR_SVD_DIR (environment or CMake cache)";
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(GetParam());
    ASSERT_TRUE(QFileInfo::exists(path)) << "vendor file missing: " << qPrintable(path);
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(REG_FIXTURE_DIR "/../svd_count.py"), path});
    // False if python3 cannot be started or takes longer than 60 seconds.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();
    const QStringList lines =
        QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());

    CTestRegModel m;
    m.Load({path});
    ASSERT_EQ(m.GetRootItems().size(), 1);
    const CRegisterItem* root = m.GetRootItems()[0];
    COUNTS c;
    _Count(root, &c);
    // Missing words read as 0, so a short line shows up as a count mismatch unless the tree's
    // count is 0 too.
    const QStringList counts = lines[0].split(QLatin1Char(' '));
    EXPECT_EQ(c.Peripherals, counts.value(1).toInt());
    EXPECT_EQ(c.Registers, counts.value(2).toInt());
    EXPECT_EQ(c.Fields, counts.value(3).toInt());

    int sampled = 0;
    for (const QString& line : lines.mid(1)) {
        const QStringList s = line.split(QLatin1Char(' '));
        // The words used are 1 peripheral, 2 register, 3 address, 4 reset value and 5 access, the
        // last three in decimal.
        ASSERT_EQ(s.size(), 6) << qPrintable(line);
        const CRegisterItem* p = _FindPeripheral(root, s[1]);
        ASSERT_TRUE(p) << qPrintable(line);
        const CRegister* reg = nullptr;
        for (const CRegisterItem* r : p->Children)
            if (r->Kind == RIT_REGISTER && r->Name == s[2])
                reg = static_cast<const CRegister*>(r);
        ASSERT_TRUE(reg) << qPrintable(line);
        bool valid = false;
        EXPECT_EQ(reg->GetAddress(&valid), s[3].toULongLong()) << qPrintable(line);
        EXPECT_EQ(reg->ResetValue, s[4].toULongLong()) << qPrintable(line);
        EXPECT_EQ(reg->Access, s[5].toUInt()) << qPrintable(line);
        ++sampled;
    }
    // Without this, a script that printed no samples would pass the loop unchecked.
    EXPECT_GT(sampled, 10);
}

INSTANTIATE_TEST_SUITE_P(Files, VendorSvd,
                         ::testing::Values("nrf52840.svd", "nrf51.svd", "STM32F407.svd", "STM32F103.svd"));
