// The new project wizard in the real main window on QEMU: the device chosen in the device selection dialog
// by a filter, SWD at 4 MHz over USB (the built-in QEMU device), the demo program; the project it creates is
// saved as a file, closed and opened again, and Debug.Start halts at main (the address
// arm-none-eabi-nm gives); the probe settings dialog changes the interface speed of the device and of the
// saved project. Screenshots go to build/screenshots/.
#include "app_test_util.h"
#include "session_util.h"

#include "app/mainwindow.h"
#include "device/device.h"
#include "foundation/appsettings.h"
#include "foundation/sysvars.h"
#include "gui/dialogs/devicedatamodel.h"
#include "gui/dialogs/deviceselectiondialog.h"
#include "gui/dialogs/projectwizard.h"
#include "gui/dialogs/targetinterfacedialog.h"
#include "gui/dialogs/vantlesettingsdialog.h"
#include "gui/dialogs/warningsdialog.h"
#include "gui/dialogs/welcomescreen.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/tableview.h"
#include "script/actionregistry.h"
#include "script/project.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

enum
{
    ID_FILE_NEW_PROJECT = 0,
    ID_FILE_NEW_PROJECT_WIZARD = 1,
    ID_FILE_SAVE_PROJECT_AS = 11,
    ID_TOOLS_VANTLE_SETTINGS = 28,
    ID_DEBUG_START = 32,
    ID_DEBUG_STOP = 33,
};

const QString g_DemoElf = QStringLiteral(TAVRIN_FIRMWARE_DIR "/demo.elf");

void _Screenshot(QWidget* widget, const char* name)
{
    QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots"));
    widget->grab().save(QStringLiteral(TAVRIN_BINARY_DIR "/screenshots/") + QLatin1String(name) +
                        QStringLiteral(".png"));
}

// The device dialog: "*AN385" typed into the device filter, the one row left chosen, OK.
int _ChooseDevice(CDeviceSelectionDialog* dialog, QStringList* shown)
{
    dialog->show();
    // The device filter opens for typing when the dialog shows; opened again here in case the view took it
    // away.
    auto* editor = dialog->Ui.tableView->viewport()->findChild<QLineEdit*>();
    if (!editor) {
        dialog->Ui.tableView->edit(dialog->Proxy()->index(0, CDeviceDataModel::COL_DEVICE));
        editor = dialog->Ui.tableView->viewport()->findChild<QLineEdit*>();
    }
    EXPECT_NE(editor, nullptr);
    if (editor)
        editor->setText(QStringLiteral("*AN385"));
    apptest::WaitFor([dialog] { return dialog->Proxy()->rowCount() == 2; }, 5000);
    for (int r = 1; r < dialog->Proxy()->rowCount(); ++r)
        shown->append(dialog->Proxy()->index(r, CDeviceDataModel::COL_DEVICE).data().toString());
    dialog->Ui.tableView->setCurrentIndex(dialog->Proxy()->index(1, CDeviceDataModel::COL_DEVICE));
    _Screenshot(dialog, "dialogs_session_device_selection");
    dialog->Ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    return dialog->result();
}

// The wizard's three pages as a user fills them; Finish waits for the device thread's answer.
int _RunWizard(CProjectWizard* wizard)
{
    wizard->show();
    wizard->Ui.buttonSelectDevice->click();
    wizard->NextButton()->click();
    wizard->Ui.comboBoxTargetInterface->setCurrentText(QStringLiteral("SWD"));
    wizard->Ui.comboBoxTIFSpeed->setCurrentText(QStringLiteral("4 MHz"));
    wizard->Ui.comboBoxHostInterface->setCurrentText(QStringLiteral("USB"));
    wizard->NextButton()->click();
    wizard->Ui.editBoxDataFile->setText(g_DemoElf);
    _Screenshot(wizard, "dialogs_session_wizard");
    wizard->NextButton()->click();
    apptest::WaitFor([wizard] { return !wizard->isVisible(); }, 20000);
    return wizard->result();
}

// The probe settings: the target interface speed set to 2 MHz in its group dialog, then Save.
int _SetSpeedAndSave(CVantleSettingsDialog* dialog)
{
    dialog->show();
    dialog->Ui.buttonSelectTargetIF->click();
    dialog->Ui.buttonBox->button(QDialogButtonBox::Save)->click();
    return dialog->GetResult();
}

int _ChooseSpeed(CTargetInterfaceDialog* dialog)
{
    dialog->Ui.radioButtonSpeedManual->click();
    dialog->Ui.comboBoxSpeed->setCurrentText(QStringLiteral("2 MHz"));
    dialog->Ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    return dialog->m_Result;
}

} // namespace

class DialogsSession : public CSessionSuite
{
protected:
    // Each test answers the dialogs itself; the stop after it as a user pressing Enter.
    void TearDown() override
    {
        GUI_SetDialogHook(AnswerWithDefaultButton);
        StopSession();
    }
};

TEST_F(DialogsSession, WizardProjectIsSavedReopenedAndHaltsAtMain)
{
    ASSERT_EQ(MissingSessionTools(), "");
    const U32 mainAddr = NmAddress(g_DemoElf.toStdString(), "main");
    ASSERT_NE(mainAddr, 0u);
    QTemporaryDir dir;
    const QString projectPath = dir.filePath(QStringLiteral("wizard.vdebug"));
    QStringList shown;
    int wizards = 0;
    GUI_SetDialogHook([&](QDialog* d) {
        if (auto* wizard = qobject_cast<CProjectWizard*>(d)) {
            ++wizards;
            return _RunWizard(wizard);
        }
        if (auto* select = qobject_cast<CDeviceSelectionDialog*>(d))
            return _ChooseDevice(select, &shown);
        if (auto* probe = qobject_cast<CVantleSettingsDialog*>(d))
            return _SetSpeedAndSave(probe);
        if (auto* tif = qobject_cast<CTargetInterfaceDialog*>(d))
            return _ChooseSpeed(tif);
        return AnswerWithDefaultButton(d);
    });

    ACTION_Perform(ID_FILE_NEW_PROJECT_WIZARD);
    EXPECT_EQ(wizards, 1);
    EXPECT_EQ(shown, QStringList({"QEMU-MPS2-AN385"}));
    ASSERT_TRUE(CProject::Instance()->IsValid());
    ACTION_Perform(ID_FILE_SAVE_PROJECT_AS, projectPath);
    ASSERT_TRUE(QFileInfo::exists(projectPath));
    QFile file(projectPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (const char* line : {"Project.SetDevice (\"QEMU-MPS2-AN385\");", "Project.SetHostIF (\"USB\", \"\");",
                             "Project.SetTargetIF (\"SWD\");", "Project.SetTIFSpeed (\"4 MHz\");"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("Project.AddSvdFile")), 1) << text.toStdString();

    ACTION_Perform(ID_FILE_NEW_PROJECT);
    Main->OpenProject(projectPath);
    ASSERT_TRUE(apptest::WaitFor([&] { return CProject::Instance()->GetFilePath() == projectPath; }, 20000));
    ASSERT_TRUE(apptest::WaitFor([] { return CProject::Instance()->GetDataFilePath() == g_DemoElf; }, 20000));

    // The probe settings change the device's settings through the commands and write them into the project.
    CDevice* device = CDevice::Instance();
    ACTION_Perform(ID_TOOLS_VANTLE_SETTINGS);
    EXPECT_TRUE(
        apptest::WaitFor([device] { return device->GetSettingsDocument().contains("<Speed>2000</Speed>"); }, 10000))
        << device->GetSettingsDocument().toStdString();
    QFile saved(projectPath);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString savedText = QString::fromUtf8(saved.readAll());
    EXPECT_TRUE(savedText.contains(QStringLiteral("Project.SetTIFSpeed (\"2 MHz\");"))) << savedText.toStdString();
    EXPECT_FALSE(savedText.contains(QStringLiteral("Project.SetTIFSpeed (\"4 MHz\");")));
    // The wizard names the core's register file and opening the project must not name it again.
    EXPECT_EQ(savedText.count(QStringLiteral("Project.AddSvdFile")), 1) << savedText.toStdString();

    ACTION_Perform(ID_DEBUG_START);
    EXPECT_TRUE(apptest::WaitFor([&] { return device->IsHalted() && device->GetPC() == mainAddr; }, 60000))
        << "PC " << std::hex << device->GetPC();
    apptest::Wait(300);
    _Screenshot(Main, "dialogs_session_halted_at_main");
}

// The welcome screen with a recent list: each of its choices is carried out as the menus' commands.
TEST_F(DialogsSession, WelcomeScreenChoicesAreCarriedOut)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.vdebug"));
    const QString second = dir.filePath(QStringLiteral("second.vdebug"));
    GUI_SetDialogHook([](QDialog* d) { return AnswerWithDefaultButton(d); });
    for (const QString& path : {first, second}) {
        ACTION_Perform(ID_FILE_NEW_PROJECT);
        ACTION_Perform(ID_FILE_SAVE_PROJECT_AS, path);
        ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
    const GUI_FILE_DIALOG_HOOK previousFileDialogs = GUI_GetFileDialogHook();
    GUI_SetFileDialogHook(
        [&](bool save, QWidget*, const QString&, const QString&, const QString&) { return save ? QString() : first; });
    GUI_SetMenuHook([](QMenu* menu, const QPoint&) { return menu->actions().value(1); });

    const struct
    {
        const char* name;
        void (*click)(CWelcomeScreen*);
        QString project; // the project file open afterwards; empty: a new project without a file
        int wizards;
    } cases[] = {
        {"start empty", [](CWelcomeScreen* w) { w->Ui.buttonStartEmpty->click(); }, QString(), 0},
        {"create new", [](CWelcomeScreen* w) { w->Ui.buttonCreateNew->click(); }, QString(), 1},
        {"load existing", [](CWelcomeScreen* w) { w->Ui.buttonLoadExisting->click(); }, first, 0},
        {"load recent", [](CWelcomeScreen* w) { w->Ui.buttonLoadRecent->click(); }, second, 0},
        {"recent from the menu", [](CWelcomeScreen* w) { w->Ui.buttonDropDown->click(); }, first, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from a third, unsaved project so that every choice visibly replaces it.
        ACTION_Perform(ID_FILE_NEW_PROJECT);
        ASSERT_TRUE(CProject::Instance()->GetFilePath().isEmpty());
        Main->SetRecentProjects({second, first});
        int screens = 0;
        int wizards = 0;
        GUI_SetDialogHook([&](QDialog* d) {
            if (auto* screen = qobject_cast<CWelcomeScreen*>(d)) {
                ++screens;
                screen->show();
                _Screenshot(screen, "dialogs_session_welcome_screen");
                c.click(screen);
                return screen->result();
            }
            if (auto* wizard = qobject_cast<CProjectWizard*>(d)) {
                ++wizards;
                wizard->reject();
                return int(QDialog::Rejected);
            }
            return AnswerWithDefaultButton(d);
        });
        Main->RunWelcomeScreen();
        EXPECT_EQ(screens, 1);
        EXPECT_EQ(wizards, c.wizards);
        EXPECT_TRUE(apptest::WaitFor([&] { return CProject::Instance()->GetFilePath() == c.project; }, 20000))
            << CProject::Instance()->GetFilePath().toStdString();
        EXPECT_TRUE(CProject::Instance()->IsValid());
    }
    GUI_SetFileDialogHook(previousFileDialogs);
    GUI_SetMenuHook(nullptr);
}

// "Ignore & Do Not Show Again" switches the warnings off for good: the choice outlives a restart, which
// saves the preferences into the settings store and reads them back.
TEST_F(DialogsSession, DoNotShowAgainOutlivesARestart)
{
    const SYSVAR_DESC* row = SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
    ASSERT_NE(row, nullptr);
    SysVars::SetValue(row, 1, true);
    GUI_SetDialogHook([](QDialog* d) {
        auto* warnings = qobject_cast<CWarningsDialog*>(d);
        EXPECT_NE(warnings, nullptr);
        if (auto* box = d->findChild<QDialogButtonBox*>())
            if (QPushButton* retry = box->button(QDialogButtonBox::Retry))
                retry->click();
        return d->result();
    });
    EXPECT_EQ(Main->ExecProjectWarningsDialog(), 1);
    EXPECT_EQ(SysVars::GetValue(row), 0u);

    // What closing and starting again do with the preferences.
    SysVars::SavePreferences();
    ASSERT_TRUE(AppSettings::Save());
    SysVars::ResetAll();
    EXPECT_EQ(SysVars::GetValue(row), 1u);
    ASSERT_TRUE(AppSettings::Load());
    SysVars::LoadPreferences();
    EXPECT_EQ(SysVars::GetValue(row), 0u);
    SysVars::SetValue(row, 1, true);
}
