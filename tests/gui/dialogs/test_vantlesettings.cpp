// The probe settings: parsing a settings text, the summaries, the commands of each group, the host and
// target interface dialogs' elements, the merge of a group into the working text and Save.
#include "command_recorder.h"
#include "gui_test_util.h"

#include "device/device.h"
#include "gui/dialogs/hostinterfacedialog.h"
#include "gui/dialogs/targetinterfacedialog.h"
#include "gui/dialogs/vantlesettingsdialog.h"
#include "script/commandline.h"
#include "script/vscript.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace guitest;
using namespace dialogtest;

namespace {

// These numbers are the keys of the recorder's Calls. They must match the IDs the dialog performs,
// or the lists looked up under them stay empty.
constexpr int ID_PROJECT_SET_DEVICE = 108;
constexpr int ID_PROJECT_SET_HOST_IF = 112;
constexpr int ID_PROJECT_SET_TARGET_IF = 113;
constexpr int ID_PROJECT_SET_TIF_SPEED = 114;
constexpr int ID_PROJECT_SET_JTAG_CONFIG = 115;
constexpr int ID_TARGET_SET_ENDIANESS = 198;

// A settings text as the device writes it, with the elements given.
QString _Doc(const QString& host, const QString& device, const QString& tif)
{
    // Each fragment has to end with a newline, as those from _El do, because the closing tag
    // follows directly. An empty fragment gives an element with no children, which is how the
    // cases leave settings out.
    return QStringLiteral("<VantleSettings>\n\t<HostInterface>\n") + host +
           QStringLiteral("\t</HostInterface>\n\t<TargetDevice>\n") + device +
           QStringLiteral("\t</TargetDevice>\n\t<TargetInterface>\n") + tif +
           QStringLiteral("\t</TargetInterface>\n</VantleSettings>\n");
}

// The value is inserted as it is, without escaping. For example, Speed and 4000 give the line
// <Speed>4000</Speed> behind two tabs. Both texts are passed in one arg call, so a percent sign in
// the value is not taken for another place to fill.
QString _El(const char* name, const QString& value)
{
    return QStringLiteral("\t\t<%1>%2</%1>\n").arg(QLatin1String(name), value);
}

// The dialog on a given working text (the device's text is read at construction).
class CDialogOn : public CVantleSettingsDialog
{
public:
    // The base constructor has run by now, so this assignment replaces the text it read. Nothing
    // refreshes the controls afterwards; the tests therefore ask the methods that work from the
    // text instead of reading the edit boxes.
    explicit CDialogOn(const QString& text) { m_SettingsText = text; }
};

} // namespace

// Each case puts one text through the three summaries and the command list. All of them are
// derived from the working text alone, so no device state or click is involved.
TEST(ProbeSettings, ParseSummariesAndCommands)
{
    CCommandRecorder recorder({ID_PROJECT_SET_DEVICE, ID_PROJECT_SET_HOST_IF, ID_PROJECT_SET_TARGET_IF,
                               ID_PROJECT_SET_TIF_SPEED, ID_PROJECT_SET_JTAG_CONFIG, ID_TARGET_SET_ENDIANESS});
    // Missing elements fall back to USB and SWD, as the adaptive case shows, and a text that does
    // not parse behaves like one without any elements.
    const struct
    {
        const char* what;
        QString text;
        // Blanks and quotes around the name are dropped. The core and the byte order are appended
        // only when they are not 0. Without a name the summary is empty and no Project.SetDevice
        // line is written.
        const char* device;
        // The serial number is stored in hex and shown in decimal: 0xBC614E is 12345678. It
        // appears, here and in the command, only when UseSerialNo is set; otherwise the command
        // gets an empty string.
        const char* host;
        // Speed is in kHz and a leading 0 means octal, so 012 is 10 kHz. 4000 shortens to 4 MHz,
        // while 12345 is written out as 12345000 Hz. The DRPre and IRPre values are added only
        // with MultipleTargets set.
        const char* tif;
        // The order is device, byte order, host, target interface, speed, scan chain. The byte
        // order line appears only for big endian, and the core index has no line at all. With
        // UseAdaptive and UseMaxSpeed both set, the summary says auto speed, yet the command says
        // Adaptive.
        QStringList lines;
    } cases[] = {
        {"USB without serial number, SWD 4 MHz",
         _Doc(_El("ConnectMode", "0x1") + _El("USBSerialNo", "0xBC614E") + _El("UseSerialNo", "0"),
              _El("CoreIndex", "0") + _El("Endian", "0") + _El("DeviceName", "QEMU-MPS2-AN385"),
              _El("TargetIF", "1") + _El("Speed", "4000")),
         "QEMU-MPS2-AN385",
         "USB",
         "SWD: 4 MHz",
         {"Project.SetDevice (\"QEMU-MPS2-AN385\");", "Project.SetHostIF (\"USB\", \"\");",
          "Project.SetTargetIF (\"SWD\");", "Project.SetTIFSpeed (\"4 MHz\");"}},
        {"USB with serial number, core 1, big endian, octal speed",
         _Doc(_El("ConnectMode", "1") + _El("USBSerialNo", "0xBC614E") + _El("UseSerialNo", "1"),
              _El("CoreIndex", "1") + _El("Endian", "1") + _El("DeviceName", " \"STM32F407IG\" "),
              _El("TargetIF", "0") + _El("Speed", "012")),
         "STM32F407IG, Core #1, Big Endian",
         "USB: SN=12345678",
         "JTAG: 10 kHz",
         {"Project.SetDevice (\"STM32F407IG\");", "Target.SetEndianess (1);",
          "Project.SetHostIF (\"USB\", \"12345678\");", "Project.SetTargetIF (\"JTAG\");",
          "Project.SetTIFSpeed (\"10 kHz\");"}},
        {"TCP/IP, FINE, odd speed, scan chain",
         _Doc(_El("ConnectMode", "2") + _El("HostName", "localhost:3333"), _El("DeviceName", "QEMU-MPS2-AN385"),
              _El("TargetIF", "3") + _El("Speed", "12345") + _El("MultipleTargets", "1") + _El("DRPre", "2") +
                  _El("IRPre", "8")),
         "QEMU-MPS2-AN385",
         "TCP/IP: localhost:3333",
         "FINE: 12345000 Hz, DRPre=2, IRPRE=8",
         {"Project.SetDevice (\"QEMU-MPS2-AN385\");", "Project.SetHostIF (\"IP\", \"localhost:3333\");",
          "Project.SetTargetIF (\"FINE\");", "Project.SetTIFSpeed (\"12345000 Hz\");",
          "Project.SetJTAGConfig (2, 8);"}},
        {"automatic, both modes set",
         _Doc(_El("ConnectMode", "1"), _El("DeviceName", "X"),
              _El("TargetIF", "1") + _El("Speed", "Automatic") + _El("UseAdaptive", "1") + _El("UseMaxSpeed", "1")),
         "X",
         "USB",
         "SWD: auto speed",
         {"Project.SetDevice (\"X\");", "Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"SWD\");",
          "Project.SetTIFSpeed (\"Adaptive\");"}},
        {"adaptive",
         _Doc(QString(), _El("DeviceName", "X"), _El("UseAdaptive", "1")),
         "X",
         "USB",
         "SWD: adaptive speed",
         {"Project.SetDevice (\"X\");", "Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"SWD\");",
          "Project.SetTIFSpeed (\"Adaptive\");"}},
        {"does not parse",
         QStringLiteral("<VantleSettings><Host"),
         "",
         "USB",
         "SWD: Automatic",
         {"Project.SetHostIF (\"USB\", \"\");", "Project.SetTargetIF (\"SWD\");",
          "Project.SetTIFSpeed (\"Automatic\");"}},
    };
    for (const auto& c : cases) {
        // Names the failing case in the output, since the checks below are the same for all of
        // them.
        SCOPED_TRACE(c.what);
        CDialogOn dialog(c.text);
        EXPECT_EQ(dialog.GetTargetDeviceText(), QString::fromLatin1(c.device));
        EXPECT_EQ(dialog.GetHostInterfaceText(), QString::fromLatin1(c.host));
        EXPECT_EQ(dialog.GetTargetInterfaceText(), QString::fromLatin1(c.tif));
        EXPECT_EQ(dialog.GetCommandLines(), c.lines);
    }
}

TEST(ProbeSettings, ChangeTestComparesTheHostName)
{
    // The two texts differ in nothing but the host name.
    const QString a = _Doc(_El("ConnectMode", "2") + _El("HostName", "host-a"), _El("DeviceName", "X"), QString());
    const QString b = _Doc(_El("ConnectMode", "2") + _El("HostName", "host-b"), _El("DeviceName", "X"), QString());
    EXPECT_TRUE(CVantleSettingsDialog::IsSettingsChanged(a, b)) << "a new GDB server must be savable";
    EXPECT_FALSE(CVantleSettingsDialog::IsSettingsChanged(a, a));
    // A differing core index alone does not count as a change; it has no command line that could
    // be saved either.
    const QString core = _Doc(QString(), _El("DeviceName", "X") + _El("CoreIndex", "1"), QString());
    EXPECT_FALSE(CVantleSettingsDialog::IsSettingsChanged(core, _Doc(QString(), _El("DeviceName", "X"), QString())));
}

TEST(ProbeSettings, MergeReplacesOnlyAWholeElement)
{
    // All four children are present here, while the replacement below has only two. The block is
    // exchanged as a whole and not child by child.
    const QString host =
        _El("ConnectMode", "0x1") + _El("USBSerialNo", "0x0") + _El("HostName", "") + _El("UseSerialNo", "0x0");
    const QString text = _Doc(host, _El("DeviceName", "QEMU-MPS2-AN385"), _El("TargetIF", "1"));
    CDialogOn dialog(text);
    const QString element = QStringLiteral("<HostInterface>\n\t<ConnectMode>0x2</ConnectMode>\n\t<HostName>"
                                           "127.0.0.1:1234</HostName>\n</HostInterface>\n");
    EXPECT_TRUE(dialog.ReplaceSettingsBlock(element));
    EXPECT_EQ(dialog.GetHostInterfaceText(), QStringLiteral("TCP/IP: 127.0.0.1:1234"));
    // The neighbouring elements must survive the exchange. The target interface has no Speed,
    // hence Automatic.
    EXPECT_EQ(dialog.GetTargetDeviceText(), QStringLiteral("QEMU-MPS2-AN385"));
    EXPECT_EQ(dialog.GetTargetInterfaceText(), QStringLiteral("SWD: Automatic"));

    // An empty answer, a cut element or one the text does not have leave the text as it is.
    const QString before = dialog.GetSettingsText();
    for (const QString& bad : {QString(), QStringLiteral("<HostInterface>\n\t<ConnectMode>0x1</ConnectMode>"),
                               QStringLiteral("<Other>\n</Other>\n")}) {
        EXPECT_FALSE(dialog.ReplaceSettingsBlock(bad)) << bad.toStdString();
        EXPECT_EQ(dialog.GetSettingsText(), before);
    }
}

// One dialog is loaded twice, so the second load also has to undo what the first one left in the
// controls.
TEST(HostInterfaceDialog, LoadsValidatesAndWritesTheElement)
{
    CHostInterfaceDialog dialog;
    QPushButton* ok = dialog.Ui.buttonBox->button(QDialogButtonBox::Ok);
    dialog.SetSettingsText(_Doc(_El("ConnectMode", "2") + _El("HostName", "localhost:3333"), QString(), QString()));
    EXPECT_TRUE(dialog.Ui.radioButtonIP->isChecked());
    // The dialog is never shown, so isVisible would be false for every control. isHidden tells
    // whether the dialog itself has hidden it.
    EXPECT_FALSE(dialog.Ui.lineEditHostName->isHidden());
    EXPECT_TRUE(dialog.Ui.checkBoxUseSerialNo->isHidden());
    dialog.Ui.lineEditHostName->clear();
    EXPECT_FALSE(ok->isEnabled()) << "TCP/IP needs a host name";
    // A quote is accepted as part of the host name and is written into the element unescaped.
    dialog.Ui.lineEditHostName->setText(QStringLiteral("a\"b"));
    EXPECT_TRUE(ok->isEnabled());
    // The mode and the serial fields are written in hex. All four children are written even in
    // TCP/IP mode, where the serial number is simply 0x0.
    EXPECT_EQ(dialog.GetSettingsText(), QStringLiteral("<HostInterface>\n\t<ConnectMode>0x2</ConnectMode>\n"
                                                       "\t<USBSerialNo>0x0</USBSerialNo>\n\t<HostName>a\"b</HostName>\n"
                                                       "\t<UseSerialNo>0x0</UseSerialNo>\n</HostInterface>\n"));

    dialog.SetSettingsText(
        _Doc(_El("ConnectMode", "1") + _El("USBSerialNo", "0xBC614E") + _El("UseSerialNo", "0"), QString(), QString()));
    EXPECT_TRUE(dialog.Ui.radioButtonUSB->isChecked());
    // The number is loaded and converted although UseSerialNo is 0; it just stays hidden until the
    // box is checked.
    EXPECT_EQ(dialog.Ui.lineEditSerialNo->text(), QStringLiteral("12345678"));
    EXPECT_TRUE(dialog.Ui.lineEditSerialNo->isHidden());
    dialog.Ui.checkBoxUseSerialNo->setChecked(true);
    // 12a is not a decimal number, which blocks OK only as long as the serial number is in use.
    // Unchecking the box below lifts the block with the wrong text still in place.
    dialog.Ui.lineEditSerialNo->setText(QStringLiteral("12a"));
    EXPECT_FALSE(ok->isEnabled());
    dialog.Ui.checkBoxUseSerialNo->setChecked(false);
    EXPECT_TRUE(ok->isEnabled());

    // The element must fit the device's room; a longer one is refused as empty.
    dialog.Ui.radioButtonIP->setChecked(true);
    dialog.Ui.lineEditHostName->setText(QString(1100, QLatin1Char('h')));
    // ReplaceSettingsBlock refuses an empty answer, so an element that is too long leaves the
    // working text unchanged.
    EXPECT_TRUE(dialog.GetSettingsText().isEmpty());
}

TEST(TargetInterfaceDialog, LoadsValidatesAndWritesTheElement)
{
    CTargetInterfaceDialog dialog;
    QPushButton* ok = dialog.Ui.buttonBox->button(QDialogButtonBox::Ok);
    // Pins the place of 4 MHz in the list, which the first case below relies on.
    ASSERT_EQ(dialog.Ui.comboBoxSpeed->itemText(12), QStringLiteral("4 MHz"));
    // Only speeds on the list can be shown; anything else, whether an odd number or a word, falls
    // back to 1 MHz.
    const struct
    {
        const char* speed;
        const char* shown;
    } speeds[] = {{"4000", "4 MHz"}, {"12345", "1 MHz"}, {"Automatic", "1 MHz"}, {"Adaptive", "1 MHz"}};
    for (const auto& s : speeds) {
        // The same dialog is reused, so after 4 MHz the fallback has to be selected actively and
        // cannot just be what was there before.
        dialog.SetSettingsText(_Doc(QString(), QString(), _El("TargetIF", "3") + _El("Speed", s.speed)));
        EXPECT_EQ(dialog.Ui.comboBoxSpeed->currentText(), QString::fromLatin1(s.shown)) << s.speed;
        EXPECT_EQ(dialog.Ui.comboBoxTargetIF->currentText(), QStringLiteral("JTAG")) << "FINE is not offered";
    }
    dialog.SetSettingsText(_Doc(QString(), QString(),
                                _El("TargetIF", "1") + _El("Speed", "4000") + _El("UseMaxSpeed", "1") +
                                    _El("MultipleTargets", "1") + _El("DRPre", "2") + _El("IRPre", "5")));
    // Loading selects DRPre 2 as well, but that must not recompute IRPre the way a later change of
    // the box does.
    EXPECT_EQ(dialog.Ui.lineEditIRPre->text(), QStringLiteral("5")) << "the loaded IRPre stays";
    // A change of DRPre refills IRPre, so the 5 is replaced by 12, written below as 0xC.
    dialog.Ui.comboBoxDRPre->setCurrentIndex(3);
    EXPECT_EQ(dialog.Ui.lineEditIRPre->text(), QStringLiteral("12"));
    // Speed is written in decimal and the other values in hex. It keeps its 4000 although
    // UseMaxSpeed is set.
    EXPECT_EQ(
        dialog.GetSettingsText(),
        QStringLiteral("<TargetInterface>\n\t<TargetIF>0x1</TargetIF>\n\t<DRPre>0x3</DRPre>\n\t<IRPre>0xC</IRPre>\n"
                       "\t<MultipleTargets>0x1</MultipleTargets>\n\t<Speed>4000</Speed>\n"
                       "\t<UseAdaptive>0x0</UseAdaptive>\n\t<UseMaxSpeed>0x1</UseMaxSpeed>\n"
                       "</TargetInterface>\n"));
    // An empty IRPre matters only while the group is checked; with the group off, OK comes back.
    dialog.Ui.lineEditIRPre->clear();
    EXPECT_FALSE(ok->isEnabled());
    dialog.Ui.groupBoxMultipleTargets->setChecked(false);
    EXPECT_TRUE(ok->isEnabled());

    // Setting the field alone changes no control, so UpdateControls has to follow. While
    // connected, the interface and the scan chain are locked and only the speed group stays open.
    dialog.m_bConnected = true;
    dialog.UpdateControls();
    EXPECT_FALSE(dialog.Ui.groupBoxTargetIF->isEnabled());
    EXPECT_FALSE(dialog.Ui.groupBoxMultipleTargets->isEnabled());
    EXPECT_TRUE(dialog.Ui.groupBoxSpeed->isEnabled());
}

// Follows one dialog through a cancelled answer, two accepted ones and Save. The steps build on
// each other: later checks rely on the settings accepted before them.
TEST(VantleSettingsDialog, AcceptedGroupIsMergedAppliedAndSaved)
{
    // The flag is static and may still be set by an earlier dialog in this process.
    CVantleSettingsDialog::ResetSettingsChangedFlag();
    CCommandRecorder recorder({ID_PROJECT_SET_DEVICE, ID_PROJECT_SET_HOST_IF, ID_PROJECT_SET_TARGET_IF,
                               ID_PROJECT_SET_TIF_SPEED, ID_PROJECT_SET_JTAG_CONFIG, ID_TARGET_SET_ENDIANESS});
    // A disabled QAction does not trigger, so the actions are enabled up front for their commands
    // to reach the recorder.
    for (QAction* action : recorder.findChildren<QAction*>())
        ACTION_EnableAction(action, true);
    CVantleSettingsDialog dialog;
    EXPECT_EQ(dialog.GetSettingsText(), QString::fromLatin1(CDevice::Instance()->GetSettingsDocument()));
    EXPECT_EQ(dialog.Ui.buttonSelectHostIF->text(), QStringLiteral("..."));
    EXPECT_EQ(dialog.Ui.buttonSelectHostIF->toolTip(), QStringLiteral("Choose via Dialog"));
    EXPECT_FALSE(dialog.Ui.buttonBox->button(QDialogButtonBox::Save)->isEnabled());

    // Cancel changes nothing.
    {
        // The answer is installed before the call that opens the dialog, because that call returns
        // only once the dialog has been answered. The block ends the answer before the next one is
        // set up.
        CDialogAnswer answer([](QDialog* d) { return ClickButton(d, QDialogButtonBox::Cancel); });
        dialog.OnButtonSelectHostInterfaceClicked();
    }
    EXPECT_TRUE(recorder.Calls.empty());
    EXPECT_FALSE(CVantleSettingsDialog::IsSettingsChangedFlag());

    {
        CDialogAnswer answer([](QDialog* d) {
            // The cast is unchecked and holds because this button's handler opens just this type
            // of dialog.
            auto* host = static_cast<CHostInterfaceDialog*>(d);
            // click is used instead of setChecked so that the clicked signal is sent too, as with
            // a real user.
            host->Ui.radioButtonIP->click();
            host->Ui.lineEditHostName->setText(QStringLiteral("127.0.0.1:3333"));
            return ClickButton(d, QDialogButtonBox::Ok);
        });
        dialog.OnButtonSelectHostInterfaceClicked();
    }
    EXPECT_EQ(dialog.Ui.editBoxHostInterface->text(), QStringLiteral("TCP/IP: 127.0.0.1:3333"));
    // Accepting the group performs its command at once, without waiting for Save.
    ASSERT_EQ(recorder.Calls[ID_PROJECT_SET_HOST_IF].size(), 1u);
    EXPECT_EQ(recorder.Calls[ID_PROJECT_SET_HOST_IF][0], QStringList({"IP", "127.0.0.1:3333"}));
    EXPECT_TRUE(CVantleSettingsDialog::IsSettingsChangedFlag());
    EXPECT_TRUE(dialog.Ui.buttonBox->button(QDialogButtonBox::Save)->isEnabled());

    {
        CDialogAnswer answer([](QDialog* d) {
            auto* tif = static_cast<CTargetInterfaceDialog*>(d);
            // Speed mode, speed, interface and scan chain are all set here, so the expected
            // summary does not depend on what the device's text held.
            tif->Ui.radioButtonSpeedManual->click();
            tif->Ui.comboBoxSpeed->setCurrentText(QStringLiteral("4 MHz"));
            tif->Ui.comboBoxTargetIF->setCurrentText(QStringLiteral("SWD"));
            tif->Ui.groupBoxMultipleTargets->setChecked(false);
            return ClickButton(d, QDialogButtonBox::Ok);
        });
        dialog.OnButtonSelectTargetInterfaceClicked();
    }
    EXPECT_EQ(dialog.Ui.editBoxTargetInterface->text(), QStringLiteral("SWD: 4 MHz"));
    EXPECT_EQ(recorder.Calls[ID_PROJECT_SET_TIF_SPEED].back(), QStringList({"4 MHz"}));
    // With the scan chain group unchecked no JTAG command is performed.
    EXPECT_TRUE(recorder.Calls[ID_PROJECT_SET_JTAG_CONFIG].empty());

    // Save writes the lines in order into the project and closes.
    QTemporaryDir dir;
    // The old SetDevice line is there to be replaced; a second line next to it would leave OLD in
    // the file.
    const QString path =
        WriteProjectFile(dir.path(), "void OnProjectLoad (void) {\n  Project.SetDevice (\"OLD\");\n}\n");
    VScript::SetFilePath(path);
    const QStringList lines = dialog.GetCommandLines();
    // Shown first, so that being invisible afterwards proves that Save closed it.
    dialog.show();
    dialog.OnButtonSaveClicked();
    EXPECT_FALSE(dialog.isVisible());
    // The path is process-wide, so it is cleared before the ASSERT below can leave the test early.
    VScript::SetFilePath(QString());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromLatin1(file.readAll());
    EXPECT_FALSE(written.contains(QStringLiteral("\"OLD\"")));
    // Each search starts where the previous line was found, so a line that stands too early in the
    // file is not found and gives -1. The maximum then keeps the last good position for the lines
    // after it.
    int at = 0;
    for (const QString& line : lines) {
        const int found = int(written.indexOf(line, at));
        EXPECT_GE(found, 0) << line.toStdString() << "\n" << written.toStdString();
        at = qMax(at, found);
    }
    // The loop only compares the file with the list; this makes sure that the list holds the host
    // accepted above.
    EXPECT_TRUE(lines.contains(QStringLiteral("Project.SetHostIF (\"IP\", \"127.0.0.1:3333\");")));
}
