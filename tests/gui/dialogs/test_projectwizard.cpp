// The new project wizard: page navigation, the host option, remembered entries and the command lines.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "foundation/appsettings.h"
#include "gui/dialogs/projectwizard.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

using namespace guitest;

namespace {

// Walks the new project wizard through its pages and checks the command lines it produces. The
// wizard takes its starting entries from the settings under GROUPS when it is built and writes
// them back on finishing as well as on Cancel, so each test stores the entries it relies on before
// creating one. On finishing, the lines leave through the Finished signal, and the remembered
// values show up in the next wizard.
const QStringList GROUPS = {QStringLiteral("AppData"), QStringLiteral("ProjectWizard")};

void _Store(const char* key, const QString& value) { AppSettings::SetValue(GROUPS, QString::fromLatin1(key), value); }

} // namespace

TEST(ProjectWizard, PagesButtonsAndHostOption)
{
    _Store("Device", QString());
    _Store("HostInterface", QStringLiteral("USB"));
    CProjectWizard wizard;
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("New Project Wizard"));
    EXPECT_EQ(wizard.BackButton()->text(), QStringLiteral("< &Back"));
    EXPECT_EQ(wizard.NextButton()->text(), QStringLiteral("&Next >"));
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_FALSE(wizard.NextButton()->isEnabled()) << "no device yet";
    EXPECT_EQ(wizard.Ui.labelTitle->text(), QStringLiteral("Target Device"));
    wizard.Ui.editBoxTargetDevice->setText(QStringLiteral("QEMU-MPS2-AN385 (Big Endian)"));
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    // The endianness in brackets belongs to the text of the box only; the device name comes
    // without it.
    EXPECT_EQ(wizard.GetDeviceName(), QStringLiteral("QEMU-MPS2-AN385"));

    wizard.OnButtonNextPressed();
    EXPECT_EQ(wizard.Ui.labelSubTitle->text(), QStringLiteral("Choose a Target and Host Interface"));
    EXPECT_TRUE(wizard.BackButton()->isEnabled());
    // The box starts on the stored USB, so choosing IP is a real change and updates the option's
    // label and text. Going back to USB clears the address, which would make no sense as a serial
    // number.
    wizard.Ui.comboBoxHostInterface->setCurrentText(QStringLiteral("IP"));
    EXPECT_EQ(wizard.Ui.labelHostOption->text(), QStringLiteral("IP Address"));
    EXPECT_FALSE(wizard.Ui.editBoxHostOption->text().isEmpty());
    wizard.Ui.comboBoxHostInterface->setCurrentText(QStringLiteral("USB"));
    EXPECT_EQ(wizard.Ui.labelHostOption->text(), QStringLiteral("Serial No"));
    EXPECT_TRUE(wizard.Ui.editBoxHostOption->text().isEmpty());
    wizard.OnButtonNextPressed();
    // The third page is the last, so the same button now finishes; going back one page restores
    // its text.
    EXPECT_EQ(wizard.NextButton()->text(), QStringLiteral("&Finish"));
    wizard.OnButtonBackPressed();
    EXPECT_EQ(wizard.NextButton()->text(), QStringLiteral("&Next >"));
    EXPECT_TRUE(dialogtest::SaveScreenshot(&wizard, QStringLiteral("project_wizard")));
}

TEST(ProjectWizard, FinishListsTheProjectLinesAndRemembersTheEntries)
{
    _Store("TifSpeed", QStringLiteral("4 MHz"));
    _Store("TargetInterface", QStringLiteral("SWD"));
    _Store("HostInterface", QStringLiteral("USB"));
    _Store("HostOption", QString()); // the end of this test stores one
    QStringList lines;
    dialogtest::CCommandRecorder recorder({2, 108, 111, 112, 113, 114, 127, 198});
    {
        // Of the four callbacks only the third is given. It maps a core to an SVD file, and its
        // path for 0x030000FF returns below in the Project.AddSvdFile line.
        CProjectWizard wizard(nullptr,
                              {nullptr, nullptr,
                               [](U32 core) { return core == 0x030000FF ? QStringLiteral("/cpu/m3.svd") : QString(); },
                               nullptr});
        // The signal passes the list by reference, so the lines are copied out before the wizard
        // goes away.
        QObject::connect(&wizard, &CProjectWizard::Finished, [&](QStringList& l) { lines = l; });
        EXPECT_EQ(wizard.Ui.comboBoxTIFSpeed->currentText(), QStringLiteral("4 MHz"));
        wizard.Ui.editBoxTargetDevice->setText(QStringLiteral("QEMU-MPS2-AN385 (Big Endian)"));
        // 7 MHz is typed rather than chosen: it becomes the speed line and the stored entry
        // without being an item of the box.
        wizard.Ui.comboBoxTIFSpeed->setEditText(QStringLiteral("7 MHz"));
        wizard.Ui.editBoxDataFile->setText(QStringLiteral("/fw/demo.elf"));
        wizard.show();
        // Called directly in place of an answer from a device. With the name and core known, the
        // wizard emits its lines, hides and ends with result 1.
        wizard.OnDeviceGetDeviceInfoDone("QEMU-MPS2-AN385", 0x030000FF);
        EXPECT_FALSE(wizard.isVisible());
        EXPECT_EQ(wizard.result(), 1);
    }
    // The (Big Endian) in the device box turns into the 1 of Target.SetEndianess, and the empty
    // host option into the empty second argument of Project.SetHostIF.
    EXPECT_EQ(lines, QStringList({"Project.SetDevice (\"QEMU-MPS2-AN385\");", "Target.SetEndianess (1);",
                                  "Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"SWD\");",
                                  "Project.SetTIFSpeed (\"7 MHz\");", "Project.AddSvdFile (\"/cpu/m3.svd\");",
                                  "File.Open (\"/fw/demo.elf\");"}));
    EXPECT_EQ(AppSettings::GetValue(GROUPS, QStringLiteral("Device")).toString(), QStringLiteral("QEMU-MPS2-AN385"));
    EXPECT_EQ(AppSettings::GetValue(GROUPS, QStringLiteral("TifSpeed")).toString(), QStringLiteral("7 MHz"));

    // A stored speed that is no item leaves the box without one; Cancel still saves.
    CProjectWizard again;
    EXPECT_EQ(again.Ui.comboBoxTIFSpeed->currentIndex(), -1);
    again.Ui.editBoxHostOption->setText(QStringLiteral("1234"));
    again.show();
    again.OnButtonCancelPressed();
    EXPECT_EQ(again.result(), 0);
    EXPECT_FALSE(again.isVisible());
}
