// Pictures of the settings dialogs as a user sees them.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "device/device.h"
#include "gui/dialogs/hostinterfacedialog.h"
#include "gui/dialogs/preferencesdialog.h"
#include "gui/dialogs/sysvarseditor.h"
#include "gui/dialogs/targetinterfacedialog.h"
#include "gui/dialogs/vantlesettingsdialog.h"
#include "gui/dialogs/warningsdialog.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace dialogtest;

namespace {

// Dialogs that read the device object start its thread; it ends before the program does.
class DeviceThreadEnd : public ::testing::Environment
{
public:
    void TearDown() override { CDevice::Instance()->StopThread(); }
};

const auto* const g_DeviceThreadEnd = ::testing::AddGlobalTestEnvironment(new DeviceThreadEnd);

// The picture saved for people to look at (build/screenshots), as the widget shows it.
QImage Shot(QWidget* widget, const QString& name)
{
    EXPECT_TRUE(SaveScreenshot(widget, name)) << qPrintable(name);
    return widget->grab().toImage();
}

// The part of the picture where a child of the shown widget stands.
QImage Part(const QImage& shot, QWidget* top, QWidget* child, QRect rect = QRect())
{
    if (rect.isNull())
        rect = child->rect();
    const qreal dpr = shot.devicePixelRatio();
    const QRect r(rect.translated(child->mapTo(top, QPoint(0, 0))).topLeft() * dpr, rect.size() * dpr);
    return shot.copy(r);
}

// Distinct colours: a drawn control has its frame and text over its background; a blank part has one.
int Colours(const QImage& image)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

} // namespace

// Each dialog's picture is the whole dialog, drawn, with what the case set up where a user would look.
TEST(DialogScreens, SaveEachDialog)
{
    CPreferencesDialog preferences;
    preferences.show();
    preferences.Ui.treeWidget->setCurrentItem(preferences._FindTreeItem(3));
    const QImage callStack = Shot(&preferences, QStringLiteral("preferences_callstack"));
    preferences.Ui.treeWidget->setCurrentItem(preferences._FindTreeItem(17));
    const QImage appearance = Shot(&preferences, QStringLiteral("preferences_appearance"));
    EXPECT_EQ(appearance.size(), preferences.size() * appearance.devicePixelRatio());
    QWidget* pages = preferences.Ui.stackedWidget;
    EXPECT_NE(Part(callStack, &preferences, pages), Part(appearance, &preferences, pages)) << "the page changed";
    EXPECT_GT(Colours(Part(appearance, &preferences, pages)), 2);

    CSysVarsDialog sysvars;
    EXPECT_GT(Colours(Shot(&sysvars, QStringLiteral("sysvars"))), 2);

    const QString text = QStringLiteral("Project.SetDevice: unknown device \"X\"");
    CWarningsDialog warnings;
    warnings.AddWarning(text);
    const QImage warningsShot = Shot(&warnings, QStringLiteral("warnings"));
    QListWidget* list = warnings.Ui.listBox;
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), text);
    EXPECT_GT(Colours(Part(warningsShot, &warnings, list->viewport(), list->visualItemRect(list->item(0)))), 2)
        << "the warning's row is written";

    CVantleSettingsDialog probe;
    EXPECT_GT(Colours(Shot(&probe, QStringLiteral("probe_settings"))), 2);

    CHostInterfaceDialog host;
    host.SetSettingsText(QStringLiteral("<HostInterface><ConnectMode>2</ConnectMode><HostName>localhost:3333"
                                        "</HostName></HostInterface>"));
    const QImage hostShot = Shot(&host, QStringLiteral("host_interface"));
    EXPECT_TRUE(host.Ui.radioButtonIP->isChecked());
    EXPECT_EQ(host.Ui.lineEditHostName->text(), QStringLiteral("localhost:3333"));
    EXPECT_GT(Colours(Part(hostShot, &host, host.Ui.lineEditHostName)), 2) << "the host name is shown";

    CTargetInterfaceDialog target;
    target.SetSettingsText(QStringLiteral("<TargetInterface><TargetIF>1</TargetIF><Speed>4000</Speed>"
                                          "</TargetInterface>"));
    const QImage targetShot = Shot(&target, QStringLiteral("target_interface"));
    EXPECT_EQ(target.GetSpeed(), 4000000) << "4 MHz";
    EXPECT_GT(Colours(Part(targetShot, &target, target.Ui.comboBoxSpeed)), 2) << "the speed is shown";
}
