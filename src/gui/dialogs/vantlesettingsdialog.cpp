/*
 * Shows the probe settings as three summaries and lets a sub-dialog change each of them. The
 * constructor copies the device's settings document into m_SettingsText, and summaries and
 * commands are derived from that copy through ParseSettings. An accepted sub-dialog answers one
 * element, which _MergeAndApply puts into the copy, compares with the device's document and
 * performs as actions at once. Save turns the whole copy into command lines for the project.
 * Whether Save is enabled hangs on a flag shared by all instances, so it outlives a single dialog.
 */
#include "gui/dialogs/vantlesettingsdialog.h"

#include "device/device.h"
#include "foundation/log.h"
#include "foundation/scriptconst.h"
#include "gui/dialogs/chooserbox.h"
#include "gui/dialogs/deviceselectiondialog.h"
#include "gui/dialogs/hostinterfacedialog.h"
#include "gui/dialogs/probesettingstext.h"
#include "gui/dialogs/targetinterfacedialog.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/palette.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/project.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// Ids under which the action registry is given arguments and asked for command lines; they have to
// agree with the ids registered there.
enum
{
    ID_PROJECT_SET_DEVICE = 108,
    ID_PROJECT_SET_HOST_IF = 112,
    ID_PROJECT_SET_TARGET_IF = 113,
    ID_PROJECT_SET_TIF_SPEED = 114,
    ID_PROJECT_SET_JTAG_CONFIG = 115,
    ID_TARGET_SET_ENDIANESS = 198,
};

// Once an accepted group changed the settings, Save stays enabled for the rest of the process.
bool g_SettingsChanged = false;

QString _Tr(const char* text) { return QCoreApplication::translate("VantleSettingsDialog", text); }

// Quotes go first, wherever they stand, so that blanks inside them are trimmed as well: a quoted "
// host " becomes host.
QString _CleanText(QString text)
{
    text.remove(QLatin1Char('"'));
    return text.trimmed();
}

// One group row: the label, then a sunken frame with the read-only summary and its "..." button.
void _AddGroupRow(QDialog* dialog, QVBoxLayout* layout, QLabel*& label, const char* labelName, const QString& text,
                  const char* outerName, QFrame*& frame, const char* frameName, QLineEdit*& edit, const char* editName,
                  QToolButton*& button, const char* buttonName)
{
    label = new QLabel(text, dialog);
    label->setObjectName(QString::fromLatin1(labelName));
    layout->addWidget(label);
    auto* outer = new QFrame(dialog);
    outer->setObjectName(QString::fromLatin1(outerName));
    auto* grid = new QGridLayout(outer);
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(0, 0, 0, 0);
    frame = DIALOGS_MakeChooserBox(outer, frameName, edit, editName, button, buttonName);
    edit->setFocusPolicy(Qt::NoFocus);
    edit->setReadOnly(true);
    grid->addWidget(frame, 0, 0);
    layout->addWidget(outer);
}

// Returns only the value label, which starts empty and is filled in showEvent. The caption needs
// no pointer, as the group box owns it.
QLabel* _InfoLabel(QGroupBox* box, QGridLayout* grid, int row, const char* textName, const QString& text,
                   const char* valueName)
{
    auto* caption = new QLabel(text, box);
    caption->setObjectName(QString::fromLatin1(textName));
    auto* value = new QLabel(box);
    value->setObjectName(QString::fromLatin1(valueName));
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

} // namespace

void Ui_VantleSettingsDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("VantleSettingsDialog"));
    dialog->resize(280, 359);
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("plug-connect.png")));
    dialog->setWindowTitle(_Tr("Vantle Settings"));
    verticalLayout_2 = new QVBoxLayout(dialog);
    verticalLayout_2->setSpacing(8);
    verticalLayout_2->setContentsMargins(10, 10, 10, 9);

    frameVantleInfo = new QGroupBox(_Tr("Vantle"), dialog);
    frameVantleInfo->setObjectName(QStringLiteral("frameVantleInfo"));
    auto* info = new QGridLayout(frameVantleInfo);
    info->setObjectName(QStringLiteral("gridLayout_4"));
    labelModel = _InfoLabel(frameVantleInfo, info, 0, "labelModelText", _Tr("Model:"), "labelModel");
    labelSerialNo = _InfoLabel(frameVantleInfo, info, 1, "labelSerialNoText", _Tr("Serial-No:"), "labelSerialNo");
    labelDLLVersion =
        _InfoLabel(frameVantleInfo, info, 2, "labelDLLVersionText", _Tr("API Version:   "), "labelDLLVersion");
    verticalLayout_2->addWidget(frameVantleInfo);
    verticalLayout_2->addSpacing(4);

    _AddGroupRow(dialog, verticalLayout_2, labelTargetDevice, "labelTargetDevice", _Tr("Target Device"),
                 "frameTargetDeviceOuter", frameTargetDevice, "frameTargetDevice", editBoxTargetDevice,
                 "editBoxTargetDevice", buttonSelectDevice, "buttonSelectDevice");
    // The target interface sits in the frames named for the host interface, and vice versa.
    _AddGroupRow(dialog, verticalLayout_2, labelTargetInterface, "labelTargetInterface", _Tr("Target Interface"),
                 "frameHostInterfaceOuter", frameHostInterface, "frameHostInterface", editBoxTargetInterface,
                 "editBoxTargetInterface", buttonSelectTargetIF, "buttonSelectTargetIF");
    buttonSelectTargetIF->setIconSize(QSize(16, 20));
    _AddGroupRow(dialog, verticalLayout_2, labelHostInterface, "labelHostInterface", _Tr("Host Interface"),
                 "frameTargetInterfaceOuter", frameTargetInterface, "frameTargetInterface", editBoxHostInterface,
                 "editBoxHostInterface", buttonSelectHostIF, "buttonSelectHostIF");
    verticalLayout_2->addStretch(1);
    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout_2->addWidget(line);
    // The box's accepted and rejected signals are not used; ConnectSignals attaches to the two
    // buttons directly.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout_2->addWidget(buttonBox);
}

// The working copy has to be read before UpdateTexts, which derives the summaries from it, and the
// widgets have to exist before signals and texts touch them.
CVantleSettingsDialog::CVantleSettingsDialog(QWidget* parent)
    : CDialog(parent)
{
    m_SettingsText = QString::fromLatin1(CDevice::Instance()->GetSettingsDocument());
    Init();
    ConnectSignals();
    UpdateTexts();
}

CVantleSettingsDialog::~CVantleSettingsDialog() = default;

void CVantleSettingsDialog::Init()
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    for (QLineEdit* edit : {Ui.editBoxTargetDevice, Ui.editBoxTargetInterface, Ui.editBoxHostInterface}) {
        // The window colour makes the fields look like plain text on the dialog, since they only
        // show summaries and cannot be edited.
        GUI_SetBackgroundRole(edit, QPalette::Window);
        edit->setReadOnly(true);
        edit->setEnabled(true);
    }
    // Ties the row height to the application font. FitSize derives the dialog's width from this
    // height, so the width follows the font too.
    for (QFrame* frame : {Ui.frameTargetDevice, Ui.frameHostInterface, Ui.frameTargetInterface})
        frame->setMaximumHeight(GUI_GetFontLineHeight(FONT_APP) + 8);
}

void CVantleSettingsDialog::ConnectSignals()
{
    connect(Ui.buttonSelectDevice, &QToolButton::clicked, this, &CVantleSettingsDialog::OnButtonSelectDeviceClicked);
    connect(Ui.buttonSelectHostIF, &QToolButton::clicked, this,
            &CVantleSettingsDialog::OnButtonSelectHostInterfaceClicked);
    connect(Ui.buttonSelectTargetIF, &QToolButton::clicked, this,
            &CVantleSettingsDialog::OnButtonSelectTargetInterfaceClicked);
    if (QDialogButtonBox* box = FindDialogButtonBox(this)) {
        connect(box->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
                &CVantleSettingsDialog::OnButtonCloseClicked);
        connect(box->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
                &CVantleSettingsDialog::OnButtonSaveClicked);
    }
}

// Brings everything that depends on the connection up to date before the dialog appears.
// Visibility is settled before FitSize, because hidden widgets take no room in the layout.
void CVantleSettingsDialog::showEvent(QShowEvent* event)
{
    CDevice* device = CDevice::Instance();
    // Kept for the device and host interface buttons, which refuse to open their dialogs while
    // connected.
    m_bConnected = device->IsConnected();
    UpdateTexts();
    Ui.line->hide();
    Ui.frameVantleInfo->setVisible(m_bConnected);
    Ui.labelModel->setText(m_bConnected ? device->GetFirmwareText() : QString());
    Ui.labelSerialNo->setText(m_bConnected ? QString::number(device->GetSerialNo()) : QString());
    Ui.labelDLLVersion->setText(QString::fromLatin1(device->GetVersionText()));
    FitSize();
    move(GetCenteredPos(this));
    if (QPushButton* close = Ui.buttonBox->button(QDialogButtonBox::Close))
        close->setFocus();
    CDialog::showEvent(event);
}

// Shrinks the dialog to what its visible rows need, then sets a width proportional to the row
// height: a row of 24 pixels gives 14 * 24 = 336.
void CVantleSettingsDialog::FitSize()
{
    adjustSize();
    // Lets pending layout events take effect before the next size is set. User input is held back,
    // so no click can start a handler halfway through.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // Qt limits this to the minimum size of the layout, which yields the smallest height that
    // still shows all rows.
    resize(0, 0);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    resize(14 * Ui.frameTargetDevice->height(), height());
}

// Rebuilds the summaries from m_SettingsText, so it has to run after each change to that text. It
// also carries a change of the shared flag over to the Save button.
void CVantleSettingsDialog::UpdateTexts()
{
    Ui.editBoxHostInterface->setText(GetHostInterfaceText());
    Ui.editBoxTargetInterface->setText(GetTargetInterfaceText());
    Ui.editBoxTargetDevice->setText(GetTargetDeviceText());
    if (QDialogButtonBox* box = FindDialogButtonBox(this))
        if (QPushButton* save = box->button(QDialogButtonBox::Save))
            save->setEnabled(g_SettingsChanged);
}

// ---------------------------------------------------------------- the settings text

bool CVantleSettingsDialog::ParseSettings(const QString& text, PROBE_SETTINGS& s)
{
    CXmlDocument doc;
    ProbeSettingsText::Parse(doc, text);
    auto number = [&doc](const char* name, U64 fallback) {
        // Keeps the low 32 bits and reads them as signed: 0xFFFFFFFF becomes -1.
        return I32(U32(ProbeSettingsText::GetNumber(&doc, name, fallback)));
    };
    s.ConnectMode = number("ConnectMode", 1);
    s.UseSerialNo = number("UseSerialNo", 0);
    s.USBSerialNo = number("USBSerialNo", 0);
    s.CoreIndex = number("CoreIndex", 0);
    s.Endian = number("Endian", 0);
    s.TargetIF = number("TargetIF", 1);
    s.DRPre = number("DRPre", 0);
    s.IRPre = number("IRPre", 0);
    // From kHz to Hz, 4000 giving 4000000. The product is formed in 64 bits without a sign, so it
    // cannot overflow as a signed number; above 2147483 kHz the result no longer fits an I32 and
    // is cut to its low 32 bits.
    s.Speed = I32(U32(U64(U32(number("Speed", 0))) * 1000));
    s.MultipleTargets = number("MultipleTargets", 0) != 0;
    s.UseAdaptive = number("UseAdaptive", 0) != 0;
    s.UseMaxSpeed = number("UseMaxSpeed", 0) != 0;
    s.HostName = _CleanText(ProbeSettingsText::GetText(&doc, "HostName"));
    s.DeviceName = _CleanText(ProbeSettingsText::GetText(&doc, "DeviceName"));
    // The flags override the number read above, and adaptive wins if both are set.
    if (s.UseAdaptive)
        s.Speed = 0xFFFF;
    else if (s.UseMaxSpeed)
        s.Speed = 0;
    return true;
}

// The host name is compared too: a new GDB server address must be savable.
bool CVantleSettingsDialog::IsSettingsChanged(const QString& a, const QString& b)
{
    // Comparing parsed values instead of the texts ignores differences in layout or number format.
    // As Speed is already resolved, two texts that both choose auto count as equal even if their
    // Speed elements differ.
    PROBE_SETTINGS x;
    PROBE_SETTINGS y;
    ParseSettings(a, x);
    ParseSettings(b, y);
    return x.DeviceName != y.DeviceName || x.USBSerialNo != y.USBSerialNo || x.ConnectMode != y.ConnectMode ||
           x.UseSerialNo != y.UseSerialNo || x.TargetIF != y.TargetIF || x.Speed != y.Speed ||
           x.MultipleTargets != y.MultipleTargets || x.Endian != y.Endian || x.DRPre != y.DRPre || x.IRPre != y.IRPre ||
           x.HostName != y.HostName;
}

bool CVantleSettingsDialog::IsSettingsChangedFlag() { return g_SettingsChanged; }

// Clears the flag for all instances. A dialog that is open keeps its Save button as it is until
// its next UpdateTexts.
void CVantleSettingsDialog::ResetSettingsChangedFlag() { g_SettingsChanged = false; }

// Mentions only what departs from the default: core 1 with Endian set gives the device name
// followed by ", Core #1, Big Endian", while core 0 and Endian 0 add nothing.
QString CVantleSettingsDialog::GetTargetDeviceText() const
{
    PROBE_SETTINGS s;
    ParseSettings(m_SettingsText, s);
    QString text = s.DeviceName;
    if (s.CoreIndex != 0)
        text += QStringLiteral(", Core #") + QString::number(s.CoreIndex);
    if (s.Endian != 0)
        text += QStringLiteral(", Big Endian");
    return text;
}

// Mode 1 gives "USB", or "USB: SN=123" if a serial number is to be used; mode 2 gives the host
// name. Other modes leave the field empty.
QString CVantleSettingsDialog::GetHostInterfaceText() const
{
    PROBE_SETTINGS s;
    ParseSettings(m_SettingsText, s);
    if (s.ConnectMode == 1)
        return s.UseSerialNo ? QStringLiteral("USB: SN=") + QString::number(s.USBSerialNo) : QStringLiteral("USB");
    if (s.ConnectMode == 2)
        return QStringLiteral("TCP/IP: ") + s.HostName;
    return QString();
}

QString CVantleSettingsDialog::GetTargetInterfaceText() const
{
    PROBE_SETTINGS s;
    ParseSettings(m_SettingsText, s);
    QString text = ProbeSettingsText::TifName(s.TargetIF) + QStringLiteral(": ");
    // The summary names the mode the elements choose, before the speed they also carry.
    if (s.UseMaxSpeed)
        text += QStringLiteral("auto speed");
    else if (s.UseAdaptive)
        text += QStringLiteral("adaptive speed");
    else
        text += ProbeSettingsText::SpeedText(s.Speed);
    // Position and IRPre stay in the settings while the scan chain is switched off, so they are
    // shown only when they apply, for example ", DRPre=1, IRPRE=4".
    if (s.MultipleTargets)
        text += QStringLiteral(", DRPre=") + QString::number(s.DRPre) + QStringLiteral(", IRPRE=") +
                QString::number(s.IRPre);
    return text;
}

// Despite being const, this stores arguments in the action registry and returns the ids of the
// actions to run with them. The caller has to perform the list, or fetch its command lines, before
// other code sets new arguments for the same ids. The other two getters of this kind work the same
// way.
QList<int> CVantleSettingsDialog::GetTargetDeviceSettings() const
{
    PROBE_SETTINGS s;
    ParseSettings(m_SettingsText, s);
    QList<int> ids;
    ACTION_SetArgsFromVariants(ID_PROJECT_SET_DEVICE, s.DeviceName);
    // Without a device name the action is left out and a warning logged, so an empty name is
    // neither performed nor written to the project.
    if (!s.DeviceName.isEmpty())
        ids.append(ID_PROJECT_SET_DEVICE);
    else
        LOG_WarnMsg(QStringLiteral("in function VantleSettingsDialog::GetTargetDeviceSettings: invalid device name"));
    ACTION_SetArgsFromVariants(ID_TARGET_SET_ENDIANESS, s.Endian);
    if (s.Endian != 0)
        ids.append(ID_TARGET_SET_ENDIANESS);
    return ids;
}

QList<int> CVantleSettingsDialog::GetHostInterfaceSettings() const
{
    PROBE_SETTINGS s;
    ParseSettings(m_SettingsText, s);
    // The second argument depends on the mode: for USB it is the serial number, or empty if none
    // is to be used, and otherwise it is the host name.
    if (s.ConnectMode == 1)
        ACTION_SetArgsFromVariants(ID_PROJECT_SET_HOST_IF, QStringLiteral("USB"),
                                   s.UseSerialNo ? QString::number(s.USBSerialNo) : QString(""));
    else
        ACTION_SetArgsFromVariants(ID_PROJECT_SET_HOST_IF, s.ConnectMode == 2 ? QStringLiteral("IP") : QString(""),
                                   s.HostName);
    return {ID_PROJECT_SET_HOST_IF};
}

QList<int> CVantleSettingsDialog::GetTargetInterfaceSettings() const
{
    PROBE_SETTINGS s;
    ParseSettings(m_SettingsText, s);
    ACTION_SetArgsFromVariants(ID_PROJECT_SET_TARGET_IF, ProbeSettingsText::TifName(s.TargetIF));
    // The speed is already resolved by ParseSettings, so auto and adaptive reach SpeedText as 0
    // and 0xFFFF.
    ACTION_SetArgsFromVariants(ID_PROJECT_SET_TIF_SPEED, ProbeSettingsText::SpeedText(s.Speed));
    QList<int> ids = {ID_PROJECT_SET_TARGET_IF, ID_PROJECT_SET_TIF_SPEED};
    // The scan chain action is listed only if several devices are in the chain; its numbers would
    // mean nothing otherwise.
    if (s.MultipleTargets) {
        ACTION_SetArgsFromVariants(ID_PROJECT_SET_JTAG_CONFIG, s.DRPre, s.IRPre);
        ids.append(ID_PROJECT_SET_JTAG_CONFIG);
    }
    return ids;
}

QStringList CVantleSettingsDialog::GetCommandLines() const
{
    // The concatenation fixes the order of the lines: device, host interface, target interface.
    // C++ does not fix the order in which the three getters run, which is harmless because no two
    // of them set arguments for the same id.
    const QList<int> ids = GetTargetDeviceSettings() + GetHostInterfaceSettings() + GetTargetInterfaceSettings();
    QStringList lines;
    for (int id : ids)
        lines.append(ACTION_GetCommandLine(id));
    return lines;
}

// A group answers one whole element. Only an answer that is one element, whose start and end tags the
// working text has in that order, is merged: an empty answer (an element too large for the device) or a
// cut one would otherwise replace the whole text or the wrong part, and Save would then write defaults
// over the project's device.
bool CVantleSettingsDialog::ReplaceSettingsBlock(const QString& newText)
{
    // The back reference \1 demands that the closing tag carries the same name as the opening one;
    // blanks around the element are allowed. Being static, the expression is compiled once.
    static const QRegularExpression element(QStringLiteral("^\\s*<([A-Za-z_][A-Za-z0-9_.-]*)>[\\s\\S]*</\\1>\\s*$"));
    const QRegularExpressionMatch match = element.match(newText);
    const QString name = match.hasMatch() ? match.captured(1) : QString();
    // The place to replace is found by the first and last 14 characters of the answer. For a
    // TargetInterface element without outer blanks these are "<TargetInterfa" and
    // "rgetInterface>".
    const QString head = newText.left(14);
    const QString tail = newText.right(14);
    const int open = name.isEmpty() ? -1 : int(m_SettingsText.indexOf(QLatin1Char('<') + name + QLatin1Char('>')));
    const int close =
        name.isEmpty() ? -1 : int(m_SettingsText.lastIndexOf(QStringLiteral("</") + name + QLatin1Char('>')));
    const int start = int(m_SettingsText.indexOf(head));
    const int end = int(m_SettingsText.lastIndexOf(tail));
    // Both searches have to succeed, the one by full tag name and the one by the ends of the
    // answer. On failure the working text stays as it was.
    if (open < 0 || close < open || start < 0 || end < start) {
        LOG_WarnMsg(newText.isEmpty()
                        ? QStringLiteral("Probe settings were not changed: the dialog's settings were too long")
                        : QStringLiteral("Probe settings were not changed: the settings element \"") +
                              newText.left(40).simplified() + QStringLiteral("\" was not found"));
        return false;
    }
    // The length runs from the start of the head to the end of the tail: with the head at 200 and
    // the tail at 480, 480 + 14 - 200 = 294 characters are replaced.
    m_SettingsText.replace(start, end + int(tail.size()) - start, newText);
    return true;
}

// Common end of the three group buttons. The getter is passed as a member pointer and called only
// after the merge, since it reads its values from m_SettingsText. If the merge fails, nothing is
// performed and the flag stays as it was.
void CVantleSettingsDialog::_MergeAndApply(const QString& element,
                                           QList<int> (CVantleSettingsDialog::*commands)() const)
{
    if (!ReplaceSettingsBlock(element))
        return;
    // Compared before the actions run, as they may change the device's document and hide the
    // difference. The |= keeps an earlier change on record when a later group brings none.
    g_SettingsChanged |=
        IsSettingsChanged(m_SettingsText, QString::fromLatin1(CDevice::Instance()->GetSettingsDocument()));
    ACTION_PerformList((this->*commands)());
}

// ---------------------------------------------------------------- the group buttons

void CVantleSettingsDialog::OnButtonSelectDeviceClicked()
{
    // The device cannot be changed during a connection, so the user is told which setting is
    // locked and no dialog opens.
    if (m_bConnected) {
        MSGBOX_ShowSettingLocked(Ui.labelTargetDevice->text());
        return;
    }
    DEVICE_SELECTION selection;
    if (CDeviceSelectionDialog::SelectDevice(m_SettingsText, false, Ui.editBoxTargetDevice->text(), selection, this))
        _MergeAndApply(selection.SettingsText, &CVantleSettingsDialog::GetTargetDeviceSettings);
    // Returns the focus to the button that opened the dialog. The update also runs after a cancel,
    // where it shows the same texts again.
    Ui.buttonSelectDevice->setFocus();
    UpdateTexts();
}

void CVantleSettingsDialog::OnButtonSelectHostInterfaceClicked()
{
    if (m_bConnected) {
        MSGBOX_ShowSettingLocked(Ui.labelHostInterface->text());
        return;
    }
    auto dialog = std::make_unique<CHostInterfaceDialog>(this);
    dialog->SetSettingsText(m_SettingsText);
    GUI_ExecDialog(dialog.get());
    // The settings are fetched while the dialog still exists, as they are read from its controls.
    if (dialog->m_Result == 1)
        _MergeAndApply(dialog->GetSettingsText(), &CVantleSettingsDialog::GetHostInterfaceSettings);
    // The dialog is also a child of this one. Deleting it here removes it from its parent's list,
    // so it is not deleted a second time.
    dialog.reset();
    Ui.buttonSelectHostIF->setFocus();
    UpdateTexts();
}

// Unlike the other two, this button works while connected, because the speed may still change
// then; the sub-dialog locks its type and scan chain groups itself.
void CVantleSettingsDialog::OnButtonSelectTargetInterfaceClicked()
{
    auto dialog = std::make_unique<CTargetInterfaceDialog>(this);
    // Set before the settings are loaded, because SetSettingsText ends with UpdateControls and
    // thus applies the lock to the loaded state.
    dialog->m_bConnected = CDevice::Instance()->IsConnected();
    dialog->UpdateControls();
    dialog->SetSettingsText(m_SettingsText);
    GUI_ExecDialog(dialog.get());
    if (dialog->m_Result == 1)
        _MergeAndApply(dialog->GetSettingsText(), &CVantleSettingsDialog::GetTargetInterfaceSettings);
    dialog.reset();
    Ui.buttonSelectTargetIF->setFocus();
    UpdateTexts();
}

// Writes the commands of all three groups, not just of those changed. GetCommandLines sets the
// arguments afresh from the working text, so the lines do not depend on what earlier actions left
// in the registry.
void CVantleSettingsDialog::OnButtonSaveClicked()
{
    const QStringList lines = GetCommandLines();
    CProject::Instance()->WriteProbeSettings(lines);
    close();
}

// Closing undoes nothing: accepted groups were performed when they were merged, and only the
// writing to the project is left out. The shared flag stays set, so Save is enabled when the
// dialog is opened again.
void CVantleSettingsDialog::OnButtonCloseClicked()
{
    m_Result = 1;
    close();
}
