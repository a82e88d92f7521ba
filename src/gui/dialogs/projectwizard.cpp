/*
 * Walks the user through three pages and turns the entries into a list of project command lines.
 * The constructor builds the widgets, connects them and then loads the remembered entries, in that
 * order. Next and Back move the stacked widget, whose page change signal updates titles and
 * buttons. On the last page Next asks for the chosen device's core, and either answer, done or
 * failed, leads to finish(), which composes the lines, emits Finished and hides the dialog. The
 * entries go back to the settings store when the wizard is destroyed.
 */
#include "gui/dialogs/projectwizard.h"

#include "device/device.h"
#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/dialogs/chooserbox.h"
#include "gui/dialogs/deviceselectiondialog.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/project.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Handed to the action registry as plain numbers, so they must stay equal to the ids it knows
// these actions by. finish() composes lines with them and resets their arguments at its end, so a
// new id belongs in both places.
enum
{
    ID_FILE_OPEN = 2,
    ID_PROJECT_SET_DEVICE = 108,
    ID_PROJECT_ADD_SVD_FILE = 111,
    ID_PROJECT_SET_HOST_IF = 112,
    ID_PROJECT_SET_TARGET_IF = 113,
    ID_PROJECT_SET_TIF_SPEED = 114,
    ID_PROJECT_SET_CORE_PLUGIN = 127,
    ID_TARGET_SET_ENDIANESS = 198,
};

// Appended to the device text after a selection and looked for again in finish(), so both places
// must use this same untranslated text.
const QString BIG_ENDIAN_TEXT = QStringLiteral("Big Endian");

// LoadSettings() and SaveSettings() both address their keys below these groups; renaming one here
// loses the remembered entries.
const QStringList SETTINGS_GROUPS = {QStringLiteral("AppData"), QStringLiteral("ProjectWizard")};
// What the host option shows when TCP/IP is chosen: a GDB server on this machine.
const QString EXAMPLE_HOST = QStringLiteral("localhost:3333");

// One entry per page, in the order in which setupUi() adds the pages. The literals are translated
// when a page is shown, since these constants are built before the application can install a
// translator.
const struct
{
    const char* Title;
    const char* SubTitle;
} PAGE_TITLES[] = {{"Target Device", "Choose a Target Device"},
                   {"Connection Settings", "Choose a Target and Host Interface"},
                   {"Program File", "Choose the Program to be debugged"}};

QString _Tr(const char* text) { return QCoreApplication::translate("ProjectWizard", text); }

QFrame* _Frame(QWidget* parent, const char* name)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    return frame;
}

QLabel* _Label(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Sets both roles in all three colour groups, so that these colours do not change when the window
// loses activation or the edit is disabled.
void _SetEditPalette(QLineEdit* edit)
{
    QPalette palette = edit->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Button, QColor(198, 198, 198));
        palette.setColor(group, QPalette::Midlight, Qt::white);
    }
    edit->setPalette(palette);
}

// The item whose text equals the stored one becomes current; none leaves the box without an item.
void _SelectExact(QComboBox* box, const QString& text)
{
    box->setCurrentIndex(box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Composes a command line by loading the arguments into the registered action and reading its text
// back. The arguments stay in the action afterwards, which is why finish() resets the ids it has
// used.
QString _Line(int id, const QVariant& a0, const QVariant& a1 = QVariant())
{
    ACTION_SetArgsFromVariants(id, a0, a1);
    return ACTION_GetCommandLine(id);
}

} // namespace

// Creates the widgets and fills the Ui members, which are null until then. The order in which the
// pages are added fixes their indexes: 0 for the device, 1 for the connection, 2 for the program
// file. PAGE_TITLES and OnCurrentPageChanged() rely on it.
void Ui_ProjectWizard::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("ProjectWizard"));
    dialog->resize(382, 274);
    auto* layout = new QVBoxLayout(dialog);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    frameTitle = _Frame(dialog, "frameTitle");
    frameTitle->setAutoFillBackground(true);
    frameTitle->setFrameShape(QFrame::NoFrame);
    frameTitle->setFrameShadow(QFrame::Sunken);
    auto* titleLayout = new QVBoxLayout(frameTitle);
    titleLayout->setSpacing(2);
    titleLayout->setContentsMargins(9, 9, 9, 17);
    labelTitle = _Label(frameTitle, "labelTitle", QString());
    QFont bold = labelTitle->font();
    bold.setBold(true);
    labelTitle->setFont(bold);
    labelTitle->setIndent(10);
    labelSubTitle = _Label(frameTitle, "labelSubTitle", QString());
    labelSubTitle->setIndent(30);
    titleLayout->addWidget(labelTitle);
    titleLayout->addWidget(labelSubTitle);
    layout->addWidget(frameTitle);
    auto* line2 = _Frame(dialog, "line_2");
    line2->setFrameShape(QFrame::HLine);
    line2->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line2);

    stackedWidget = new QStackedWidget(dialog);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));

    // Page 0: device and peripheral file.
    auto* page0 = new QWidget;
    page0->setObjectName(QStringLiteral("pageTargetSettings"));
    auto* page0Layout = new QVBoxLayout(page0);
    QFrame* deviceFrame = _Frame(page0, "frameTargetDevice");
    auto* deviceLayout = new QVBoxLayout(deviceFrame);
    deviceLayout->setSpacing(7);
    deviceLayout->setContentsMargins(0, 6, 0, 11);
    deviceLayout->addWidget(_Label(deviceFrame, "labelTargetDevice", _Tr("Device")));
    // The call fills the edit and button members passed to it, so the lines that use them have to
    // follow it.
    frameTargetDeviceEditBox = DIALOGS_MakeChooserBox(deviceFrame, "frameTargetDeviceEditBox", editBoxTargetDevice,
                                                      "editBoxTargetDevice", buttonSelectDevice, "buttonSelectDevice");
    // Read-only, so that the text comes from the settings or the device dialog and not from
    // typing.
    editBoxTargetDevice->setReadOnly(true);
    deviceLayout->addWidget(frameTargetDeviceEditBox);
    page0Layout->addWidget(deviceFrame);
    QFrame* peripheralsFrame = _Frame(page0, "framePeripherals");
    auto* peripheralsLayout = new QVBoxLayout(peripheralsFrame);
    peripheralsLayout->setSpacing(7);
    peripheralsLayout->setContentsMargins(0, 0, 0, 0);
    peripheralsLayout->addWidget(_Label(peripheralsFrame, "labelTargetPeripherals", _Tr("Peripherals (optional)")));
    framePeripheralsEditBox =
        DIALOGS_MakeChooserBox(peripheralsFrame, "framePeripheralsEditBox", editBoxTargetPeripherals,
                               "editBoxTargetPeripherals", buttonSelectPeripherals, "buttonSelectPeripherals");
    _SetEditPalette(editBoxTargetPeripherals);
    peripheralsLayout->addWidget(framePeripheralsEditBox);
    page0Layout->addWidget(peripheralsFrame);
    page0Layout->addStretch(1);
    // The page was created without a parent; adding it to the stack hands over its ownership.
    stackedWidget->addWidget(page0);

    // Page 1: target and host interface.
    auto* page1 = new QWidget;
    page1->setObjectName(QStringLiteral("pageConnectionSettings"));
    auto* page1Layout = new QVBoxLayout(page1);
    QFrame* tifFrame = _Frame(page1, "frameTargetInterface");
    auto* tifGrid = new QGridLayout(tifFrame);
    tifGrid->setHorizontalSpacing(20);
    tifGrid->setContentsMargins(0, 6, 0, 11);
    tifGrid->addWidget(_Label(tifFrame, "labelTargetInterface", _Tr("Target Interface")), 0, 0);
    tifGrid->addWidget(_Label(tifFrame, "labelTIFSpeed", _Tr("Target Interface Speed")), 0, 1);
    comboBoxTargetInterface = new QComboBox(tifFrame);
    comboBoxTargetInterface->setObjectName(QStringLiteral("comboBoxTargetInterface"));
    // These texts are stored in the settings and passed to the project command as they stand, so
    // they are not translated.
    comboBoxTargetInterface->addItems({QStringLiteral("JTAG"), QStringLiteral("cJTAG"), QStringLiteral("SWD")});
    comboBoxTIFSpeed = new QComboBox(tifFrame);
    comboBoxTIFSpeed->setObjectName(QStringLiteral("comboBoxTIFSpeed"));
    comboBoxTIFSpeed->setEditable(true);
    // Equals the number of speeds below, 9 in kHz and 12 in MHz. A combo box ignores items added
    // beyond its maximum, so a further speed needs a higher limit as well.
    comboBoxTIFSpeed->setMaxCount(21);
    comboBoxTIFSpeed->setMaxVisibleItems(21);
    // A typed speed counts as the current text, which finish() and SaveSettings() read, but it
    // does not join the list.
    comboBoxTIFSpeed->setInsertPolicy(QComboBox::NoInsert);
    for (const char* speed :
         {"1 kHz", "2 kHz", "5 kHz", "10 kHz", "20 kHz", "50 kHz", "100 kHz", "200 kHz", "500 kHz", "1 MHz", "2 MHz",
          "3 MHz", "4 MHz", "5 MHz", "8 MHz",  "10 MHz", "12 MHz", "15 MHz",  "20 MHz",  "25 MHz",  "50 MHz"})
        comboBoxTIFSpeed->addItem(QString::fromLatin1(speed));
    tifGrid->addWidget(comboBoxTargetInterface, 1, 0);
    tifGrid->addWidget(comboBoxTIFSpeed, 1, 1);
    page1Layout->addWidget(tifFrame);
    QFrame* hostFrame = _Frame(page1, "frameHostInterface");
    auto* hostGrid = new QGridLayout(hostFrame);
    hostGrid->setHorizontalSpacing(20);
    hostGrid->setVerticalSpacing(7);
    hostGrid->setContentsMargins(0, 0, 0, 11);
    hostGrid->addWidget(_Label(hostFrame, "labelHostInterface", _Tr("Host Interface")), 0, 0);
    labelHostOption = _Label(hostFrame, "labelHostOption", _Tr("Serial No (optional)"));
    hostGrid->addWidget(labelHostOption, 0, 1);
    comboBoxHostInterface = new QComboBox(hostFrame);
    comboBoxHostInterface->setObjectName(QStringLiteral("comboBoxHostInterface"));
    comboBoxHostInterface->addItems({QStringLiteral("USB"), QStringLiteral("IP")});
    editBoxHostOption = new QLineEdit(hostFrame);
    editBoxHostOption->setObjectName(QStringLiteral("editBoxHostOption"));
    hostGrid->addWidget(comboBoxHostInterface, 1, 0);
    hostGrid->addWidget(editBoxHostOption, 1, 1);
    page1Layout->addWidget(hostFrame);
    page1Layout->addStretch(1);
    stackedWidget->addWidget(page1);

    // Page 2: program file.
    auto* page2 = new QWidget;
    page2->setObjectName(QStringLiteral("pageDataFile"));
    auto* page2Layout = new QVBoxLayout(page2);
    QFrame* programFrame = _Frame(page2, "frameProgramFile");
    auto* programLayout = new QVBoxLayout(programFrame);
    programLayout->setSpacing(7);
    programLayout->setContentsMargins(0, 6, 0, 11);
    programLayout->addWidget(
        _Label(programFrame, "labelDataFile", _Tr("ELF, Motorola S-record, Intel Hex, or Binary file (optional)")));
    frameProgramFileEditBox = DIALOGS_MakeChooserBox(programFrame, "frameProgramFileEditBox", editBoxDataFile,
                                                     "editBoxDataFile", buttonSelectDataFile, "buttonSelectDataFile");
    _SetEditPalette(editBoxDataFile);
    programLayout->addWidget(frameProgramFileEditBox);
    page2Layout->addWidget(programFrame);
    page2Layout->addStretch(1);
    stackedWidget->addWidget(page2);
    stackedWidget->setCurrentIndex(0);
    layout->addWidget(stackedWidget);

    auto* line = _Frame(dialog, "line");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    QFrame* buttons = _Frame(dialog, "frameButtons");
    auto* buttonsLayout = new QVBoxLayout(buttons);
    buttonBox = new QDialogButtonBox(Qt::Horizontal, buttons);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonsLayout->addWidget(buttonBox);
    layout->addWidget(buttons);

    // The order is built pairwise, so each call has to start at the widget where the previous one
    // ended. The chain runs through the pages in their order; widgets on a hidden page are passed
    // over while tabbing.
    QWidget::setTabOrder(buttonBox, buttonSelectDevice);
    QWidget::setTabOrder(buttonSelectDevice, editBoxTargetDevice);
    QWidget::setTabOrder(editBoxTargetDevice, buttonSelectPeripherals);
    QWidget::setTabOrder(buttonSelectPeripherals, editBoxTargetPeripherals);
    QWidget::setTabOrder(editBoxTargetPeripherals, comboBoxTargetInterface);
    QWidget::setTabOrder(comboBoxTargetInterface, comboBoxTIFSpeed);
    QWidget::setTabOrder(comboBoxTIFSpeed, comboBoxHostInterface);
    QWidget::setTabOrder(comboBoxHostInterface, editBoxHostOption);
    QWidget::setTabOrder(editBoxHostOption, buttonSelectDataFile);
    QWidget::setTabOrder(buttonSelectDataFile, editBoxDataFile);
}

// The order of the steps matters. Init() creates the widgets that the later steps use. The signals
// are connected before the settings are loaded, so that a loaded device name updates the Next
// button and a loaded host interface updates the label of its option.
CProjectWizard::CProjectWizard(QWidget* parent, PROJECT_WIZARD_HOOKS hooks)
    : CDialog(parent)
    , m_Hooks(std::move(hooks))
{
    RegisterDeviceListener();
    Init();
    ConnectSignals();
    LoadSettings();
}

// The child widgets are still alive here, because the base class destroys them later, so their
// texts can be read. This happens after Cancel too, since Cancel merely hides the dialog.
CProjectWizard::~CProjectWizard() { SaveSettings(); }

void CProjectWizard::Init()
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    ACTION_LinkWidgetActions(this);
    setWindowTitle(_Tr("New Project Wizard"));
    setWindowIcon(GUI_GetIcon(QStringLiteral("wand.png")));
    GUI_SetBackgroundRole(Ui.editBoxTargetDevice, QPalette::Window);
    Ui.editBoxTargetDevice->setReadOnly(true);
    // The font's line height plus 8 pixels: a line of 16 limits the boxes to 24.
    const int height = Ui.editBoxTargetDevice->fontMetrics().height() + 8;
    for (QFrame* frame : {Ui.frameTargetDeviceEditBox, Ui.framePeripheralsEditBox, Ui.frameProgramFileEditBox})
        frame->setMaximumHeight(height);
    // Retry and No are just places for Back and Next: their texts are replaced below, and
    // BackButton() and NextButton() find them by these two values. Both return null until this
    // line has run.
    Ui.buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Retry | QDialogButtonBox::No);
    BackButton()->setText(_Tr("< &Back"));
    NextButton()->setText(_Tr("&Next >"));
    NextButton()->setDefault(true);
    NextButton()->setFocus();
    BackButton()->setEnabled(Ui.stackedWidget->currentIndex() > 0);
    // Called directly, since the page change signal is not connected yet and page 0 is already
    // current.
    OnCurrentPageChanged(Ui.stackedWidget->currentIndex());
}

QPushButton* CProjectWizard::BackButton() const { return Ui.buttonBox->button(QDialogButtonBox::Retry); }

QPushButton* CProjectWizard::NextButton() const { return Ui.buttonBox->button(QDialogButtonBox::No); }

void CProjectWizard::ConnectSignals()
{
    connect(Ui.buttonSelectDevice, &QToolButton::released, this, &CProjectWizard::OnButtonSelectDevicePressed);
    connect(Ui.buttonSelectPeripherals, &QToolButton::released, this,
            &CProjectWizard::OnButtonSelectPeripheralsPressed);
    connect(Ui.buttonSelectDataFile, &QToolButton::released, this, &CProjectWizard::OnButtonSelectDataFilePressed);
    connect(BackButton(), &QPushButton::released, this, &CProjectWizard::OnButtonBackPressed);
    connect(NextButton(), &QPushButton::released, this, &CProjectWizard::OnButtonNextPressed);
    connect(Ui.buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::released, this,
            &CProjectWizard::OnButtonCancelPressed);
    // Covers a name loaded from the settings as well as one picked in the device dialog.
    connect(Ui.editBoxTargetDevice, &QLineEdit::textChanged, this, &CProjectWizard::ValidatePageTargetSettings);
    connect(Ui.comboBoxHostInterface, &QComboBox::currentIndexChanged, this,
            &CProjectWizard::OnComboBoxHostInterfaceItemChanged);
    // Titles, button texts and enabled states follow from this signal, so code that changes the
    // page need not update them itself.
    connect(Ui.stackedWidget, &QStackedWidget::currentChanged, this, &CProjectWizard::OnCurrentPageChanged);
}

// Without stored entries the wizard starts with JTAG, 1 MHz and USB, and its text fields stay
// empty.
void CProjectWizard::LoadSettings()
{
    auto value = [](const char* key, const QString& fallback = QString()) {
        return AppSettings::GetValue(SETTINGS_GROUPS, QString::fromLatin1(key), fallback).toString();
    };
    Ui.editBoxTargetDevice->setText(value("Device"));
    Ui.editBoxTargetPeripherals->setText(value("PeripheralFile"));
    _SelectExact(Ui.comboBoxTargetInterface, value("TargetInterface", QStringLiteral("JTAG")));
    _SelectExact(Ui.comboBoxTIFSpeed, value("TifSpeed", QStringLiteral("1 MHz")));
    // Must come before the host option. A change of this box runs
    // OnComboBoxHostInterfaceItemChanged(), which overwrites the option: with "IP" stored, the
    // edit first receives "localhost:3333", and the next line then puts the stored address in its
    // place.
    _SelectExact(Ui.comboBoxHostInterface, value("HostInterface", QStringLiteral("USB")));
    Ui.editBoxHostOption->setText(value("HostOption"));
    Ui.editBoxDataFile->setText(value("DataFile"));
}

// The keys must match those in LoadSettings(). The combo boxes are stored by their text and not by
// index, so reordering their items does not change what a stored entry means.
void CProjectWizard::SaveSettings()
{
    auto store = [](const char* key, const QString& text) {
        AppSettings::SetValue(SETTINGS_GROUPS, QString::fromLatin1(key), text);
    };
    store("Device", GetDeviceName());
    store("PeripheralFile", Ui.editBoxTargetPeripherals->text());
    store("TargetInterface", Ui.comboBoxTargetInterface->currentText());
    store("TifSpeed", Ui.comboBoxTIFSpeed->currentText());
    store("HostInterface", Ui.comboBoxHostInterface->currentText());
    store("HostOption", Ui.editBoxHostOption->text());
    store("DataFile", GetDataFile());
}

// Cuts the shown text at its last opening parenthesis, which removes the endianness suffix. In
// "ABC1 (Big Endian)" that is position 5, so "ABC1 " is kept and trimmed to "ABC1". A text without
// a parenthesis is returned unchanged.
QString CProjectWizard::GetDeviceName() const
{
    const QString text = Ui.editBoxTargetDevice->text();
    const int paren = int(text.lastIndexOf(QLatin1Char('(')));
    return paren < 0 ? text : text.left(paren).trimmed();
}

QString CProjectWizard::GetPeripheralFile() const { return Ui.editBoxTargetPeripherals->text(); }

QString CProjectWizard::GetDataFile() const { return Ui.editBoxDataFile->text(); }

// Runs on each show and not just the first, because Cancel and Finish hide the dialog without
// destroying it and it can be shown again.
void CProjectWizard::showEvent(QShowEvent* event)
{
    GUI_CenterOnParent(this);
    ValidatePageTargetSettings();
    CDialog::showEvent(event);
}

// The device is the one required entry. While its field is empty Next stays disabled on the first
// page, so the user does not get to the later pages without a device.
void CProjectWizard::ValidatePageTargetSettings()
{
    NextButton()->setEnabled(!Ui.editBoxTargetDevice->text().isEmpty());
}

void CProjectWizard::OnCurrentPageChanged(int index)
{
    // The stack reports -1 when it has no page left, and PAGE_TITLES has entries for 0 to 2. A
    // fourth page needs both a title there and a wider limit here.
    if (index < 0 || index > 2)
        return;
    Ui.labelTitle->setText(_Tr(PAGE_TITLES[index].Title));
    Ui.labelSubTitle->setText(_Tr(PAGE_TITLES[index].SubTitle));
    if (index == 0)
        ValidatePageTargetSettings();
    else
        NextButton()->setEnabled(true);
    // With three pages the last index is 2, where the button reads Finish; going back restores the
    // Next text.
    NextButton()->setText(index == Ui.stackedWidget->count() - 1 ? _Tr("&Finish") : _Tr("&Next >"));
    BackButton()->setEnabled(index > 0);
}

// One button both advances and finishes: from page 0 or 1 it moves on by one, and on page 2 it
// starts the device query.
void CProjectWizard::OnButtonNextPressed()
{
    const int index = Ui.stackedWidget->currentIndex();
    if (index < Ui.stackedWidget->count() - 1)
        Ui.stackedWidget->setCurrentIndex(index + 1);
    else
        OnButtonFinishPressed();
}

void CProjectWizard::OnButtonBackPressed()
{
    const int index = Ui.stackedWidget->currentIndex();
    // Back is disabled on page 0, but the slot is public, so the check keeps the index from
    // becoming -1.
    if (index > 0)
        Ui.stackedWidget->setCurrentIndex(index - 1);
}

// Offers the bare device name as the current choice, and prepares the core plugin for the chosen
// core at once, ahead of the query made at Finish. A selection that returns false leaves the
// earlier device in place.
void CProjectWizard::OnButtonSelectDevicePressed()
{
    DEVICE_SELECTION selection;
    if (!CDeviceSelectionDialog::SelectDevice(QString(), false, GetDeviceName(), selection))
        return;
    if (m_Hooks.InitCorePlugin)
        m_Hooks.InitCorePlugin(U32(selection.CoreId));
    QString text = selection.DeviceName;
    // finish() recognises a big-endian choice by this suffix alone. An empty name gets no suffix,
    // so the field stays empty and Next stays disabled.
    if (selection.BigEndian && !text.isEmpty())
        text += QLatin1Char(' ') + TextUtil::Parenthesize(BIG_ENDIAN_TEXT);
    Ui.editBoxTargetDevice->setText(text);
}

// The start folder comes from the current entry, or from the fallback when there is none. Without
// the FileDir hook it is the folder part of that path; "*.svd" has none, which gives the working
// directory.
QString CProjectWizard::_AskFile(const QString& filter, const QString& current, const QString& fallback)
{
    const QString start = current.isEmpty() ? fallback : current;
    const QString dir = m_Hooks.FileDir ? m_Hooks.FileDir(start) : QFileInfo(start).absolutePath();
    return GUI_GetOpenFileName(this, GUI_GetMainWindow(), _Tr("Open File"), dir, filter);
}

void CProjectWizard::OnButtonSelectPeripheralsPressed()
{
    const QString filter = _Tr("Svd Files") + QLatin1Char(' ') +
                           TextUtil::Parenthesize(FileUtil::GetPlatformFilter(QStringLiteral("*.svd *.xml")));
    const QString file = _AskFile(filter, Ui.editBoxTargetPeripherals->text(), QStringLiteral("*.svd"));
    // An empty answer keeps the earlier entry.
    if (!file.isEmpty())
        Ui.editBoxTargetPeripherals->setText(file);
}

void CProjectWizard::OnButtonSelectDataFilePressed()
{
    const QString filter = _Tr("Data Files") + QLatin1Char(' ') +
                           TextUtil::Parenthesize(FileUtil::GetPlatformFilter(
                               QStringLiteral("*.bin *.mot *.srec *.hex *.elf *.out *.axf")));
    const QString file = _AskFile(filter, Ui.editBoxDataFile->text(), QString());
    if (!file.isEmpty())
        Ui.editBoxDataFile->setText(file);
}

// Fits the option to the interface: constant 1 asks for a serial number and empties the field,
// constant 2 asks for an address and offers EXAMPLE_HOST. Either way, what the field held before
// is replaced. Other values leave the label and the field alone.
void CProjectWizard::OnComboBoxHostInterfaceItemChanged()
{
    const I64 value = ScriptConst::GetValue(Ui.comboBoxHostInterface->currentText());
    if (value == 1) {
        Ui.labelHostOption->setText(_Tr("Serial No"));
        Ui.editBoxHostOption->clear();
    } else if (value == 2) {
        Ui.labelHostOption->setText(_Tr("IP Address"));
        Ui.editBoxHostOption->setText(EXAMPLE_HOST);
    }
}

// reject() is overridden to do nothing, so cancelling works by hiding. That ends a running exec(),
// which returns the result set just before. It also makes finish() drop a device answer that is
// still on its way.
void CProjectWizard::OnButtonCancelPressed()
{
    setResult(0);
    hide();
}

// The device thread answers with the device's core; the answer finishes the wizard.
void CProjectWizard::OnButtonFinishPressed()
{
    // The query takes the name without the endianness suffix. The wizard stays open until
    // OnDeviceGetDeviceInfoDone() or OnDeviceGetDeviceInfoFailed() is called; an empty name starts
    // no query.
    const QByteArray name = GetDeviceName().toLatin1();
    if (!name.isEmpty())
        CDevice::Instance()->GetDeviceInfoAsync(name.constData());
}

// Initialises the core plugin if it is not ready yet, as can happen with a remembered device, for
// which the device dialog was not opened. This precedes finish(), which reads the project's plugin
// path.
void CProjectWizard::OnDeviceGetDeviceInfoDone(const char* device, U32 coreId)
{
    if (m_Hooks.IsCorePluginReady && m_Hooks.InitCorePlugin && !m_Hooks.IsCorePluginReady())
        m_Hooks.InitCorePlugin(coreId);
    finish(device, coreId);
}

// A failed query still yields a project, with 0 passed on as the core.
void CProjectWizard::OnDeviceGetDeviceInfoFailed(const char* device) { finish(device, 0); }

void CProjectWizard::finish(const char* deviceName, U32 coreId)
{
    // Drops an answer that arrives after Cancel. Since this method ends by hiding the dialog, a
    // second answer does not emit Finished again either.
    if (!isVisible())
        return;
    QStringList lines;
    const QString plugin = CProject::Instance()->GetCorePluginPath();
    if (!plugin.isEmpty())
        lines.append(_Line(ID_PROJECT_SET_CORE_PLUGIN, plugin));
    // The name is the one that came with the answer, not the text of the edit field.
    lines.append(_Line(ID_PROJECT_SET_DEVICE, QString::fromLatin1(deviceName)));
    // The shown "(Big Endian)" must reach the project, or it comes out little-endian.
    if (Ui.editBoxTargetDevice->text().endsWith(TextUtil::Parenthesize(BIG_ENDIAN_TEXT)))
        lines.append(_Line(ID_TARGET_SET_ENDIANESS, 1));
    // The option is passed along even when it is empty, as for USB without a serial number.
    lines.append(_Line(ID_PROJECT_SET_HOST_IF, Ui.comboBoxHostInterface->currentText(), Ui.editBoxHostOption->text()));
    lines.append(_Line(ID_PROJECT_SET_TARGET_IF, Ui.comboBoxTargetInterface->currentText()));
    lines.append(_Line(ID_PROJECT_SET_TIF_SPEED, Ui.comboBoxTIFSpeed->currentText()));
    // The CPU's register file and the user's peripheral file use the same action, one line each,
    // with the CPU's first.
    const QString cpuSvd = m_Hooks.CpuSvdFile ? m_Hooks.CpuSvdFile(coreId) : QString();
    if (!cpuSvd.isEmpty())
        lines.append(_Line(ID_PROJECT_ADD_SVD_FILE, cpuSvd));
    if (!GetPeripheralFile().isEmpty())
        lines.append(_Line(ID_PROJECT_ADD_SVD_FILE, GetPeripheralFile()));
    if (!GetDataFile().isEmpty())
        lines.append(_Line(ID_FILE_OPEN, GetDataFile()));
    // The _Line() calls left their arguments in the registered actions. They are cleared before
    // Finished goes out, so that its receivers do not meet them.
    for (int id : {ID_PROJECT_SET_CORE_PLUGIN, ID_PROJECT_SET_DEVICE, ID_PROJECT_SET_HOST_IF, ID_PROJECT_SET_TARGET_IF,
                   ID_PROJECT_SET_TIF_SPEED, ID_PROJECT_ADD_SVD_FILE, ID_FILE_OPEN, ID_TARGET_SET_ENDIANESS})
        ACTION_ResetArgs(id);
    // Receivers get the list by reference. Those connected directly run here, while the dialog is
    // still visible and its result is not yet set.
    emit Finished(lines);
    setResult(1);
    hide();
}
