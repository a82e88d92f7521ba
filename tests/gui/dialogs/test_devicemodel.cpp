// The device list model and its proxy over a table of made-up records (thousands, with shared names)
// and over the probe library's real database; the device selection dialog's settings block.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "device/vantleapi.h"
#include "gui/dialogs/devicedatamodel.h"
#include "gui/dialogs/deviceselectiondialog.h"
#include "gui/framework/tableview.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace guitest;

namespace {

// Tests the device list over a generated table of 3000 records and then over the devices of the
// loaded probe library. The fixture hands _TableInfo and _TableCoreName to the model's static
// reader hooks before each of its tests, so records come from _Table() and ReadCount shows how
// often the model asked for one. Data runs from the table into CDeviceDataModel, which puts a
// filter row ahead of the devices, and on to CDeviceDataProxyModel, which filters and sorts them.
// The last test does without the table and drives the selection dialog to its OK and Cancel
// results.
constexpr int TABLE_COUNT = 3000;

// Records of the table double: every tenth device repeats a name; some have no manufacturer text.
struct TABLE_ROW
{
    std::string Name;
    std::string Manu;
    U32 Core;
    U32 Flash;
};

// Built on the first call and unchanged from then on, which matters because _TableInfo hands out
// pointers into these strings. The index alone decides a row: row 4 is DEV4RB by NXP with core
// 0x030000FF and 4096 bytes of flash.
const std::vector<TABLE_ROW>& _Table()
{
    static const std::vector<TABLE_ROW> rows = [] {
        std::vector<TABLE_ROW> r;
        for (int i = 0; i < TABLE_COUNT; ++i) {
            // An index ending in 9 takes the number below it but keeps its own odd suffix: row 9
            // becomes DEV8IG beside row 8's DEV8RB. Names ending in 8IG, which the filter test
            // looks for, come from these rows alone.
            const int id = i % 10 == 9 ? i - 1 : i;
            const char* manu = i % 3 == 0 ? "ST" : i % 3 == 1 ? "NXP" : "";
            // The top byte is the family that SetFamilyList selects by. It runs through 3, 14, 6
            // and 2, so each family holds 750 of the 3000 rows.
            const U32 core = i % 4 == 0   ? 0x030000FFu
                             : i % 4 == 1 ? 0x0E0000FFu
                             : i % 4 == 2 ? 0x060000FFu
                                          : 0x020000FFu;
            r.push_back({"DEV" + std::to_string(id) + (i % 2 ? "IG" : "RB"), manu, core, U32(i) * 1024});
        }
        return r;
    }();
    return rows;
}

// Counts record reads, including one past the end, but not queries for the number of devices. A
// test sets it to 0 before the step it measures.
int ReadCount = 0;

// A negative index asks for the number of devices and leaves the record alone; a valid one fills
// the record and returns 0; one past the end returns -1.
int _TableInfo(int index, void* record)
{
    if (index < 0)
        return TABLE_COUNT;
    ++ReadCount;
    auto* info = static_cast<VANTLEARM_DEVICE_INFO*>(record);
    if (index >= TABLE_COUNT)
        return -1;
    const TABLE_ROW& row = _Table()[size_t(index)];
    info->sName = row.Name.c_str();
    // A missing manufacturer goes out as a null pointer, so the model has to turn null into an
    // empty text.
    info->sManu = row.Manu.empty() ? nullptr : row.Manu.c_str();
    info->Core = row.Core;
    info->FlashSize = row.Flash;
    info->RAMSize = 2048;
    return 0;
}

void _TableCoreName(U32 core, char* buffer, unsigned size)
{
    // 0x0E0000FF >> 24 is 14, a Cortex-M4; families 6 and 2 both end up as Cortex-M0.
    const char* name = (core >> 24) == 3 ? "Cortex-M3" : (core >> 24) == 14 ? "Cortex-M4" : "Cortex-M0";
    std::strncpy(buffer, name, size);
}

class DeviceModel : public ::testing::Test
{
protected:
    // The readers are static and so shared by all models. They have to be in place before a test
    // fills its model, and TearDown takes them back so that they do not reach into other tests.
    void SetUp() override { CDeviceDataModel::SetReaders(&_TableInfo, &_TableCoreName); }
    void TearDown() override { CDeviceDataModel::SetReaders(nullptr, nullptr); }

    static QList<int> AllDevices()
    {
        QList<int> d;
        for (int i = 0; i < TABLE_COUNT; ++i)
            d.append(i);
        return d;
    }
    // The device names of the proxy's rows below the filter row.
    static QStringList Names(const CDeviceDataProxyModel& proxy)
    {
        QStringList names;
        for (int r = 1; r < proxy.rowCount(); ++r)
            names.append(proxy.index(r, CDeviceDataModel::COL_DEVICE).data().toString());
        return names;
    }
};

} // namespace

TEST(DeviceModelText, SizesAndWildcards)
{
    // A kilobyte is 1024 bytes and is cut, not rounded: 1023999 bytes give 999 KB. From 1000 KB on
    // the text counts megabytes of 1000 KB, so 1048576 bytes are 1024 KB and read 1.024 MB.
    const struct
    {
        U32 bytes;
        const char* text;
    } sizes[] = {{0, "0 KB"},       {1023, "0 KB"},        {524288, "512 KB"},   {1023999, "999 KB"},
                 {1024000, "1 MB"}, {1048576, "1.024 MB"}, {2097152, "2.048 MB"}};
    for (const auto& s : sizes)
        EXPECT_EQ(CDeviceDataModel::FormatSize(s.bytes), QString::fromLatin1(s.text)) << s.bytes;

    // One star at an end counts: a trailing star asks for a prefix, a leading one for a suffix,
    // none for a match anywhere, and case is ignored. With a leading star the rest is literal, so
    // *407* matches only a text that ends in "407*".
    const struct
    {
        const char* pattern;
        const char* text;
        bool match;
    } wild[] = {{"stm32*", "STM32F407IG", true},    {"*ig", "STM32F407IG", true},  {"407", "STM32F407IG", true},
                {"*407*", "STM32F407IG", false},    {"*407*", "STM32F407*", true}, {"f1*", "STM32F407IG", false},
                {"*AN385", "QEMU-MPS2-AN385", true}};
    for (const auto& w : wild)
        EXPECT_EQ(CDeviceDataProxyModel::MatchWildcard(QString::fromLatin1(w.text), QString::fromLatin1(w.pattern)),
                  w.match)
            << w.pattern << " " << w.text;
}

TEST_F(DeviceModel, FiltersSortsAndKeepsTheFilterRowFirst)
{
    CDeviceDataModel model;
    CDeviceDataProxyModel proxy;
    proxy.setSourceModel(&model);
    // Attached before the model is filled, so that the changes below are checked as they happen;
    // an inconsistent proxy aborts the run.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 1) << "the filter row alone";
    model.SetFamilyList({6, 1, 3, 14});
    model.SetCoreList({});
    model.SetDeviceList(AllDevices());
    // Family 2 is not offered: a quarter of the devices stays out.
    EXPECT_EQ(model.GetShownCount(), TABLE_COUNT * 3 / 4);
    // Devices 0, 1 and 2 all have offered families and take rows 1 to 3. Row 1 is therefore device
    // 0 with no flash, and row 3 is device 2, whose manufacturer is null.
    EXPECT_EQ(model.index(1, CDeviceDataModel::COL_NUM_CORES).data().toInt(), 1);
    EXPECT_EQ(model.index(1, CDeviceDataModel::COL_FLASH_SIZE).data().toString(), QStringLiteral("0 KB"));
    EXPECT_EQ(model.flags(model.index(0, 1)), Qt::ItemIsEditable | Qt::ItemIsEnabled);
    EXPECT_EQ(model.flags(model.index(1, 1)), Qt::ItemIsEnabled);
    EXPECT_EQ(model.index(3, CDeviceDataModel::COL_MANUFACTURER).data().toString(), QString()) << "no text";
    EXPECT_EQ(model.GetManufacturers(), QStringList({"", "NXP", "ST"}));

    // Editing a cell of row 0 sets the filter of its column; an edit in a device row is refused.
    EXPECT_TRUE(proxy.setData(proxy.index(0, CDeviceDataModel::COL_DEVICE), QStringLiteral("*8IG")));
    EXPECT_FALSE(proxy.setData(proxy.index(1, CDeviceDataModel::COL_DEVICE), QStringLiteral("x")));
    for (const QString& name : Names(proxy))
        EXPECT_TRUE(name.endsWith(QLatin1String("8IG"), Qt::CaseInsensitive)) << name.toStdString();
    // The loop above would also pass with no device left, so this makes sure it had names to look
    // at.
    EXPECT_GT(proxy.rowCount(), 1);
    proxy.SetFilter(CDeviceDataModel::COL_CORE, QStringLiteral("cortex-m4"));
    for (int r = 1; r < proxy.rowCount(); ++r)
        EXPECT_EQ(proxy.index(r, CDeviceDataModel::COL_CORE).data().toString(), QStringLiteral("Cortex-M4"));
    proxy.SetFilter(CDeviceDataModel::COL_DEVICE, QStringLiteral("no such device"));
    EXPECT_EQ(proxy.rowCount(), 1) << "the filter row stays";
    // An empty text and a lone star both let every device through, which brings the proxy back to
    // the model's row count.
    proxy.SetFilter(CDeviceDataModel::COL_DEVICE, QString());
    proxy.SetFilter(CDeviceDataModel::COL_CORE, QStringLiteral("*"));
    EXPECT_EQ(proxy.rowCount(), model.rowCount());

    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        proxy.sort(CDeviceDataModel::COL_DEVICE, order);
        // The filter row takes no part in the ordering, and its device cell reads * although the
        // filter was last set to an empty text.
        EXPECT_EQ(proxy.index(0, CDeviceDataModel::COL_DEVICE).data().toString(), QStringLiteral("*")) << order;
        const QStringList names = Names(proxy);
        EXPECT_EQ(names.first().compare(names.last(), Qt::CaseInsensitive) < 0, order == Qt::AscendingOrder);
    }
}

TEST_F(DeviceModel, SharedNamesFindOneDeviceAndEachDeviceIsReadOnce)
{
    CDeviceDataModel model;
    ReadCount = 0;
    model.SetFamilyList({3});
    model.SetDeviceList(AllDevices());
    // The family is known only from the record, so all 3000 are read although family 3 covers just
    // 750 of them.
    EXPECT_EQ(ReadCount, TABLE_COUNT);
    model.data(model.index(5, CDeviceDataModel::COL_RAM_SIZE), Qt::DisplayRole);
    EXPECT_EQ(ReadCount, TABLE_COUNT) << "one read fills every cache";
    // Devices 8 and 9 share "DEV8RB"/"DEV8IG" pairs; a shared name finds one of its devices.
    const int found = CDeviceDataModel::FindDevice(QString::fromStdString(_Table()[9].Name));
    EXPECT_TRUE(found == 9 || CDeviceDataModel::GetDeviceName(found) == QString::fromStdString(_Table()[9].Name));
    EXPECT_EQ(CDeviceDataModel::FindDevice(QStringLiteral("nothing")), -1);
    // A negative index reads nothing and gives empty values.
    ReadCount = 0;
    EXPECT_EQ(CDeviceDataModel::GetDeviceName(-5), QString());
    EXPECT_EQ(CDeviceDataModel::GetFlashSize(-5), 0u);
    EXPECT_EQ(ReadCount, 0);
}

TEST_F(DeviceModel, SettingsBlockAndSelection)
{
    CDeviceSelectionDialog dialog;
    dialog.Model()->SetFamilyList({6, 1, 3, 14});
    dialog.Model()->SetDeviceList(AllDevices());
    // Reading accepts a hexadecimal number and single quotes; writing gives back a decimal number
    // and double quotes.
    dialog.SetSettingsText(QStringLiteral("<TargetDevice>\n<CoreIndex>0</CoreIndex>\n<Endian>0x1</Endian>\n"
                                          "<DeviceName>'DEV4RB'</DeviceName>\n</TargetDevice>"));
    EXPECT_EQ(dialog.GetCurrentDevice(), 4);
    EXPECT_EQ(dialog.Ui.labelSelectedDevice->text(), QStringLiteral("DEV4RB"));
    EXPECT_EQ(dialog.GetSettingsText(), QStringLiteral("<TargetDevice>\n<CoreIndex>0</CoreIndex>\n<Endian>1</Endian>\n"
                                                       "<DeviceName>\"DEV4RB\"</DeviceName>\n</TargetDevice>"));
    dialog.SetSettingsText(QStringLiteral("<DeviceName>unknown</DeviceName><Endian>7</Endian>"));
    EXPECT_EQ(dialog.GetCurrentDevice(), -1);
    EXPECT_EQ(dialog.Ui.comboBoxEndian->currentIndex(), -1) << "an index outside the items";
    // A closing tag ahead of the opening one gives no text, even though a complete pair follows.
    EXPECT_EQ(CDeviceSelectionDialog::GetTagText(QStringLiteral("</A><A>x</A>"), QStringLiteral("A")), QString());
}

TEST(DeviceSelection, RealDatabaseOffersTheQemuDevices)
{
    ASSERT_EQ(VantleApi::Load((std::string(TAVRIN_RUNTIME_DIR) + "/libvantle.so").c_str()), 0);
    DEVICE_SELECTION selection;
    QStringList filtered;
    CDialogAnswer answer([&](QDialog* d) {
        d->show();
        auto* dialog = static_cast<CDeviceSelectionDialog*>(d);
        // An item view keeps its open cell editors as children of the viewport, so the filter's
        // line edit is looked up there.
        auto* editor = dialog->Ui.tableView->viewport()->findChild<QLineEdit*>();
        EXPECT_NE(editor, nullptr) << "the device filter is open for typing";
        if (editor)
            editor->setText(QStringLiteral("*AN385"));
        // The typed filter may take effect later, so this polls for up to 100 times 20 ms. Two
        // rows are the filter row and the one matching device.
        for (int i = 0; i < 100 && dialog->Proxy()->rowCount() != 2; ++i)
            Wait(20);
        for (int r = 1; r < dialog->Proxy()->rowCount(); ++r)
            filtered.append(dialog->Proxy()->index(r, CDeviceDataModel::COL_DEVICE).data().toString());
        const QModelIndex row = dialog->Proxy()->index(1, CDeviceDataModel::COL_DEVICE);
        dialog->Ui.tableView->setCurrentIndex(row);
        EXPECT_TRUE(dialogtest::SaveScreenshot(d, QStringLiteral("device_selection")));
        return ClickButton(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(CDeviceSelectionDialog::SelectDevice(QStringLiteral("<TargetDevice></TargetDevice>"), false, QString(),
                                                     selection));
    EXPECT_EQ(filtered, QStringList({"QEMU-MPS2-AN385"}));
    EXPECT_EQ(selection.DeviceName, QStringLiteral("QEMU-MPS2-AN385"));
    EXPECT_EQ(selection.CoreId >> 24, 3);
    EXPECT_TRUE(selection.SettingsText.contains(QStringLiteral("<DeviceName>\"QEMU-MPS2-AN385\"</DeviceName>")));

    // Cancel hands back the reject values.
    CDialogAnswer cancel([](QDialog* d) { return ClickButton(d, QDialogButtonBox::Cancel); });
    // The selection still holds the first call's device, so the -1 values below show that Cancel
    // overwrites it.
    EXPECT_FALSE(CDeviceSelectionDialog::SelectDevice(QString(), true, QStringLiteral("QEMU-MPS2-AN386"), selection));
    EXPECT_EQ(selection.DeviceIndex, -1);
    EXPECT_EQ(selection.CoreIndex, -1);
}
