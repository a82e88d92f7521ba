/*
 * Edits the trace source and its pin or SWO settings against the system variables and turns the
 * controls into command lines. Showing the dialog loads the controls from the variables; later
 * edits reach UpdateControls through several slots, which compares both sides and raises the
 * unsaved flag. Save and Close both run the commands of changed values, and Save then writes a
 * second set, picked by what is off its default, to the project. SWO speeds are asked from the
 * device asynchronously, so their list is refilled by callbacks while the dialog may already be in
 * use.
 */
#include "gui/trace/tracesettingsdialog.h"

#include "gui/trace/tracecmds.h"
#include "gui/trace/tracetimingdialog.h"

#include "device/device.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/spinbox.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/project.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

enum
{
    ID_EDIT_SYSVAR = 17,
    ID_PROJECT_CONFIG_SWO = 116,
    ID_PROJECT_SET_TRACE_SOURCE = 131,
    ID_PROJECT_SET_TRACE_PORT_WIDTH = 132,
    // One below the largest int: SetSWOCpuSpeed clamps to it, so the U32 clock fits the spin box's
    // int value.
    SPIN_MAX = 2147483646,
    SUMMARY_BUTTON_WIDTH = 24,
};

// Settings applied or changed but not yet written to the project: one flag for the whole run.
bool g_SettingsUnsaved = false;

const SYSVAR_DESC* _Row(int index) { return SysVars::GetRow(index); }
U64 _Var(int index) { return SysVars::GetValueByIndex(index); }

// The type is recognised by the address of its descriptor; a null row counts as not 64 bit.
bool _Is64Bit(const SYSVAR_DESC* row) { return row && row->pType == &SYSVAR_TYPE_U64; }

// Decides whether a setting gets a command line in the given mode; an unknown mode selects
// nothing.
bool _TestSysVar(int index, U64 value, int mode)
{
    const SYSVAR_DESC* row = _Row(index);
    switch (mode) {
    case CMD_SELECT_ALL: return true;
    // Narrower variables compare by their low 32 bits, so a sign-extended -1 (all 64 bits set)
    // equals a stored 0xFFFFFFFF instead of looking changed.
    case CMD_SELECT_CHANGED: return _Is64Bit(row) ? value != _Var(index) : U32(value) != U32(_Var(index));
    // Asks about the variable's row and ignores the value passed in, so control values must have
    // been applied before this mode reflects them.
    case CMD_SELECT_NON_DEFAULT: return SysVars::IsNonDefault(row);
    default: return false;
    }
}

// Gives a list of one line or none, so callers can append the result without testing it.
QStringList _GetSysVarCommand(int index, U64 value, int mode)
{
    if (!_TestSysVar(index, value, mode))
        return {};
    // The arguments are set under the action's ID and the line is then built from that same ID:
    // the two calls belong together in this order.
    ACTION_SetArgsFromVariants(ID_EDIT_SYSVAR, QString::fromLatin1(_Row(index)->sName), QString::number(value));
    return {ACTION_GetCommandLine(ID_EDIT_SYSVAR)};
}

// A count that is no number (or negative) is 0.
U64 _ToU64(double v)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up here.
    if (!(v >= 0))
        return 0;
    // As a double this constant rounds to 2^64, which no longer fits; converting such a value to
    // U64 would be undefined, so it saturates.
    if (v >= 18446744073709551615.0)
        return ~U64(0);
    // The half rounds to nearest before the cast truncates: 1199999.9999 gives 1200000, not
    // 1199999.
    return U64(v + 0.5);
}

QGroupBox* _Group(QWidget* parent, const char* name, const QString& title, QVBoxLayout* into)
{
    auto* box = new QGroupBox(title, parent);
    box->setObjectName(QLatin1String(name));
    // The constructor installs the layout on the box, which then owns it; later code adds its
    // widgets through box->layout().
    new QVBoxLayout(box);
    into->addWidget(box);
    return box;
}

QLabel* _Label(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// A read-only summary with its "..." button in a frame.
void _SummaryRow(QGroupBox* box, const char* frameName, const char* editName, const char* buttonName, QLineEdit** edit,
                 QToolButton** button)
{
    auto* frame = new QFrame(box);
    frame->setObjectName(QLatin1String(frameName));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    *edit = new QLineEdit(frame);
    (*edit)->setObjectName(QLatin1String(editName));
    row->addWidget(*edit, 1);
    *button = new QToolButton(frame);
    (*button)->setObjectName(QLatin1String(buttonName));
    (*button)->setText(QStringLiteral("..."));
    (*button)->setToolTip(QStringLiteral("Choose via Dialog"));
    (*button)->setIcon(GUI_GetIcon(QStringLiteral("pencil.png")));
    row->addWidget(*button);
    box->layout()->addWidget(frame);
}

// A check box "Auto", a value widget and "Hz" in a frame.
void _AutoRow(QGroupBox* box, const char* frameName, const char* checkName, QCheckBox** check, QWidget* value,
              const char* labelName)
{
    auto* frame = new QFrame(box);
    frame->setObjectName(QLatin1String(frameName));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    *check = new QCheckBox(QStringLiteral("Auto"), frame);
    (*check)->setObjectName(QLatin1String(checkName));
    (*check)->setChecked(true);
    row->addWidget(*check);
    // The callers create the value widget without a parent; from here on the frame owns it.
    value->setParent(frame);
    row->addWidget(value, 1);
    row->addWidget(_Label(frame, labelName, QStringLiteral("Hz")));
    box->layout()->addWidget(frame);
}

} // namespace

// Only builds the widgets; the constructor connects signals afterwards, so filling the boxes here
// runs none of the dialog's slots. Texts such as 200MHz or 1.2M are examples that LoadSettings
// overwrites at the first show.
void Ui_TraceSettingsDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("TraceSettingsDialog"));
    dialog->setWindowTitle(QStringLiteral("Trace Settings"));
    dialog->resize(355, 526);
    auto* layout = new QVBoxLayout(dialog);
    groupBoxTraceSource = _Group(dialog, "groupBoxTraceSource", QStringLiteral("Trace Source"), layout);
    comboBoxTraceSource = new QComboBox(groupBoxTraceSource);
    comboBoxTraceSource->setObjectName(QStringLiteral("comboBoxTraceSource"));
    // The item order matters: the index is used directly as the value of VAR_TRACE_SOURCE and
    // compared with the TRACE_SOURCE constants.
    comboBoxTraceSource->addItems(
        {QStringLiteral("None"), QStringLiteral("Trace Pins"), QStringLiteral("Trace Buffer"), QStringLiteral("SWO")});
    groupBoxTraceSource->layout()->addWidget(comboBoxTraceSource);

    stackedWidget = new QStackedWidget(dialog);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    pageNone = new QWidget(stackedWidget);
    pageNone->setObjectName(QStringLiteral("pageNone"));
    stackedWidget->addWidget(pageNone);

    pageTracePort = new QWidget(stackedWidget);
    pageTracePort->setObjectName(QStringLiteral("pageTracePort"));
    auto* pins = new QVBoxLayout(pageTracePort);
    pins->setContentsMargins(0, 0, 0, 0);
    QGroupBox* box = _Group(pageTracePort, "groupBoxInstrumentation", QStringLiteral("Instrumentation"), pins);
    checkBoxTimestamps = new QCheckBox(QStringLiteral("Timestamps"), box);
    checkBoxTimestamps->setObjectName(QStringLiteral("checkBoxTimestamps"));
    box->layout()->addWidget(checkBoxTimestamps);
    groupBoxCoreClock = _Group(pageTracePort, "groupBoxCoreClock", QStringLiteral("CPU Frequency"), pins);
    editBoxCpuClock = new QLineEdit(QStringLiteral("200MHz"), groupBoxCoreClock);
    editBoxCpuClock->setObjectName(QStringLiteral("editBoxCpuClock"));
    groupBoxCoreClock->layout()->addWidget(editBoxCpuClock);
    groupBoxCoreClock->layout()->addWidget(
        _Label(groupBoxCoreClock, "labelCpuClockInputExample", QStringLiteral("  e.g:   200MHz,     0.2GHz,...")));
    box = _Group(pageTracePort, "groupBoxTracePortWidth", QStringLiteral("Trace Port Width"), pins);
    comboBoxTracePortWidth = new QComboBox(box);
    comboBoxTracePortWidth->setObjectName(QStringLiteral("comboBoxTracePortWidth"));
    // The constructor replaces these items with the variable's own labels; _PortWidth relies on
    // the order 1, 2, 4.
    comboBoxTracePortWidth->addItems({QStringLiteral("1 Bit"), QStringLiteral("2 Bit"), QStringLiteral("4 Bit")});
    box->layout()->addWidget(comboBoxTracePortWidth);
    box = _Group(pageTracePort, "groupBoxMaxInstCnt", QStringLiteral("Maximum Instruction Count"), pins);
    editBoxMaxInstCnt = new QLineEdit(QStringLiteral("1.2M"), box);
    editBoxMaxInstCnt->setObjectName(QStringLiteral("editBoxMaxInstCnt"));
    box->layout()->addWidget(editBoxMaxInstCnt);
    box->layout()->addWidget(_Label(box, "labelExamples", QStringLiteral("  e.g:   4M,     2.2G,...")));
    box = _Group(pageTracePort, "groupBoxTraceTiming", QStringLiteral("Trace Timing"), pins);
    _SummaryRow(box, "frameTraceTimingInner", "editBoxTraceTiming", "buttonTraceTiming", &editBoxTraceTiming,
                &buttonTraceTiming);
    groupBoxTraceFile = _Group(pageTracePort, "groupBoxTraceFile", QStringLiteral("Trace File"), pins);
    _SummaryRow(groupBoxTraceFile, "frameTraceFileInner", "editBoxTraceFile", "buttonTraceFile", &editBoxTraceFile,
                &buttonTraceFile);
    editBoxTraceFile->setText(QStringLiteral("C:/Temp/Trace.log, Max. 4 GB, Keep Start"));
    pins->addStretch(1);
    stackedWidget->addWidget(pageTracePort);

    pageSWO = new QWidget(stackedWidget);
    pageSWO->setObjectName(QStringLiteral("pageSWO"));
    auto* swo = new QVBoxLayout(pageSWO);
    swo->setContentsMargins(0, 0, 0, 0);
    box = _Group(pageSWO, "groupBoxInstrumentationSWO", QStringLiteral("Instrumentation"), swo);
    checkBoxTimestampsSWO = new QCheckBox(QStringLiteral("Timestamps"), box);
    checkBoxTimestampsSWO->setObjectName(QStringLiteral("checkBoxTimestampsSWO"));
    box->layout()->addWidget(checkBoxTimestampsSWO);
    box = _Group(pageSWO, "groupBoxSWOCoreClock", QStringLiteral("CPU Frequency"), swo);
    spinBoxCpuClockSWO = new CSpinBox;
    spinBoxCpuClockSWO->setObjectName(QStringLiteral("spinBoxCpuClockSWO"));
    // A fixed locale keeps the number format independent of the system's settings.
    spinBoxCpuClockSWO->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    _AutoRow(box, "frameCPUClockInner", "checkBoxAutoSelectCpuClock", &checkBoxAutoSelectCpuClock, spinBoxCpuClockSWO,
             "labelCPUClockHz");
    box = _Group(pageSWO, "groupBoxSWOFreq", QStringLiteral("SWO Frequency"), swo);
    comboBoxSWOClock = new QComboBox;
    comboBoxSWOClock->setObjectName(QStringLiteral("comboBoxSWOClock"));
    // Editable, so that a speed missing from the device's list can still be typed and shown.
    comboBoxSWOClock->setEditable(true);
    _AutoRow(box, "frameSWOClockInner", "checkBoxAutoSelectSWOClock", &checkBoxAutoSelectSWOClock, comboBoxSWOClock,
             "labelSWOClockHz");
    swo->addStretch(1);
    stackedWidget->addWidget(pageSWO);
    layout->addWidget(stackedWidget, 1);

    auto* buttons = new QFrame(dialog);
    buttons->setObjectName(QStringLiteral("frameDialogButtons"));
    auto* buttonsLayout = new QVBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, buttons);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonsLayout->addWidget(buttonBox);
    layout->addWidget(buttons);
}

// Creates the sub-dialogs first, then the widgets, then the connections, and registers for device
// events last. The sub-dialogs are children of this dialog and go away with it.
CTraceSettingsDialog::CTraceSettingsDialog(QWidget* parent)
    : CDialog(parent)
{
    m_TimingDialog = new CTraceTimingDialog(this);
    m_FileDialog = new CTraceFileDialog(this);
    Ui.setupUi(this);
    GUI_InitDialog(this);
    Ui.buttonTraceTiming->setMaximumWidth(SUMMARY_BUTTON_WIDTH);
    Ui.buttonTraceFile->setMaximumWidth(SUMMARY_BUTTON_WIDTH);
    for (QLineEdit* summary : {Ui.editBoxTraceTiming, Ui.editBoxTraceFile}) {
        summary->setReadOnly(true);
        summary->setFrame(false);
        summary->setFocusPolicy(Qt::NoFocus);
        summary->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        GUI_SetBackgroundRole(summary, QPalette::Window);
        summary->setEnabled(true);
    }
    // Hiding the group does not take the file settings out: GetCommands and HasTracePinsChanges
    // still ask the file dialog.
    Ui.groupBoxTraceFile->hide();

    connect(Ui.comboBoxTracePortWidth, &QComboBox::currentIndexChanged, this,
            &CTraceSettingsDialog::OnComboBoxTracePortWidthIndexChanged);
    connect(Ui.comboBoxTraceSource, &QComboBox::currentIndexChanged, this,
            &CTraceSettingsDialog::OnComboBoxTraceSourceIndexChanged);
    // Reacts when editing ends, not on each digit, so a half-typed clock does not start a query to
    // the device.
    connect(Ui.spinBoxCpuClockSWO, &QSpinBox::editingFinished, this,
            &CTraceSettingsDialog::OnSpinBoxCPUClockValueChanged);
    connect(Ui.buttonBox->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            &CTraceSettingsDialog::OnButtonSaveClicked);
    connect(Ui.buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
            &CTraceSettingsDialog::OnButtonCloseClicked);
    connect(Ui.buttonTraceTiming, &QToolButton::clicked, this, &CTraceSettingsDialog::OnButtonTraceTimingClicked);
    connect(Ui.buttonTraceFile, &QToolButton::clicked, this, &CTraceSettingsDialog::OnButtonTraceFileClicked);
    connect(Ui.checkBoxAutoSelectSWOClock, &QCheckBox::stateChanged, this,
            &CTraceSettingsDialog::OnActionAutoSelectSWOSpeedTriggered);
    connect(Ui.checkBoxAutoSelectCpuClock, &QCheckBox::stateChanged, this,
            &CTraceSettingsDialog::OnActionAutoSelectCpuSpeedTriggered);
    connect(Ui.checkBoxTimestamps, &QCheckBox::stateChanged, this, &CTraceSettingsDialog::OnCheckBoxTimeStampsClicked);
    connect(Ui.editBoxCpuClock, &QLineEdit::textChanged, this, &CTraceSettingsDialog::OnEditBoxCPUClockTextChanged);

    Ui.spinBoxCpuClockSWO->setRange(0, SPIN_MAX);
    Ui.spinBoxCpuClockSWO->setSingleStep(1);
    // Clearing and refilling moves the current index, which would otherwise run the port width
    // slot for each step.
    Ui.comboBoxTracePortWidth->blockSignals(true);
    Ui.comboBoxTracePortWidth->clear();
    // Labels come from the variable's description, so that LoadTracePinsSettings can find the
    // current value by its text.
    Ui.comboBoxTracePortWidth->addItems(SysVars::GetChoiceLabels(_Row(VAR_TRACE_PORT_WIDTH)));
    Ui.comboBoxTracePortWidth->blockSignals(false);
    // Device events reach the dialog only once it is whole.
    RegisterDeviceListener();
}

// Unregisters before the members are destroyed, so no device event arrives at a partly destroyed
// dialog.
CTraceSettingsDialog::~CTraceSettingsDialog() { UnregisterDeviceListener(); }

bool CTraceSettingsDialog::IsSettingsUnsaved() { return g_SettingsUnsaved; }

// Sets the flag alone; the Save button of an open dialog follows at the next UpdateControls.
void CTraceSettingsDialog::SetSettingsUnsaved(bool unsaved) { g_SettingsUnsaved = unsaved; }

// Translates the item index into bits, so the labels must stay in the order 1, 2, 4. No selection
// (index -1) also gives 4.
int CTraceSettingsDialog::_PortWidth() const
{
    switch (Ui.comboBoxTracePortWidth->currentIndex()) {
    case 0: return 1;
    case 1: return 2;
    default: return 4;
    }
}

// Pins and SWO have a page of their own; any other source, the trace buffer included, shows the
// empty page.
void CTraceSettingsDialog::_ShowSourcePage(int source)
{
    QWidget* page = source == TRACE_SOURCE_PINS  ? Ui.pageTracePort
                    : source == TRACE_SOURCE_SWO ? Ui.pageSWO
                                                 : Ui.pageNone;
    Ui.stackedWidget->setCurrentWidget(page);
}

// ---------------------------------------------------------------- load and update

void CTraceSettingsDialog::showEvent(QShowEvent* event)
{
    // Each show loads the controls again, so variables changed elsewhere in the meantime are
    // picked up and edits that never reached the variables are dropped.
    CDialog::showEvent(event);
    LoadSettings();
    UpdateControls();
    // The size follows the SWO page alone, whichever page is shown: a hint of 200 by 300 gives 320
    // by 399, the fractions cut off.
    const QSize hint =
        Ui.pageSWO ? QSize(int(Ui.pageSWO->sizeHint().width() * 1.6), int(Ui.pageSWO->sizeHint().height() * 1.333))
                   : sizeHint();
    resize(hint);
    // Comes after the resize, so that the position is worked out for the new size.
    move(CDialog::GetCenteredPos(this));
}

void CTraceSettingsDialog::LoadSettings()
{
    // The controls pass through mixed states while they load: only the loaded whole is compared.
    m_Loading = true;
    const int source = int(_Var(VAR_TRACE_SOURCE));
    Ui.comboBoxTraceSource->setCurrentIndex(source);
    // Called explicitly because the combo box sends no signal when the index stays the same.
    _ShowSourcePage(source);
    LoadTracePinsSettings();
    // Also starts a query for the matching SWO speeds; its answer refills the speed list through
    // SetSWOSpeeds, which tries to keep the speed chosen below.
    SetSWOCpuSpeed(U32(_Var(VAR_SWO_CPU_SPEED)));
    SelectSWOSpeed(int(_Var(VAR_SWO_SPEED)));
    // A stored 0 stands for automatic: 0 checks the box, while 168000000 unchecks it and leaves
    // the number editable. GetSWOCpuSpeed and GetSWOSpeed translate back the same way.
    Ui.checkBoxAutoSelectCpuClock->setChecked(_Var(VAR_SWO_CPU_SPEED) == 0);
    Ui.checkBoxAutoSelectSWOClock->setChecked(_Var(VAR_SWO_SPEED) == 0);
    Ui.checkBoxTimestampsSWO->setChecked(_Var(VAR_TRACE_TIMESTAMPS_ENABLED) != 0);
    // Must be cleared before the update, which would otherwise skip its comparison. The flag holds
    // back only that comparison: slots still run during loading and may ask the device for a
    // measurement.
    m_Loading = false;
    UpdateControls();
}

void CTraceSettingsDialog::LoadTracePinsSettings()
{
    // A value text without a matching label gives -1 and leaves the box without a selection, which
    // _PortWidth reads as 4.
    Ui.comboBoxTracePortWidth->setCurrentIndex(
        Ui.comboBoxTracePortWidth->findText(SysVars::GetValueText(_Row(VAR_TRACE_PORT_WIDTH))));
    const U64 count = _Var(VAR_TRACE_MAX_INST_CNT);
    // 99999 stays plain digits, 100000 and above go through the unit formatter; GetMaxInstCount
    // has to read both forms back.
    Ui.editBoxMaxInstCnt->setText(count >= 100000
                                      ? TextUtil::FormatWithUnit(I64(count), -1, false, false, UNIT_KIND_SCALE)
                                      : QString::number(count));
    Ui.editBoxTraceTiming->setText(m_TimingDialog->GetSummaryText());
    Ui.editBoxTraceFile->setText(m_FileDialog->GetSummaryText());
    // The pins page and the SWO page each have a timestamp box, but both stand for this one
    // variable.
    Ui.checkBoxTimestamps->setChecked(_Var(VAR_TRACE_TIMESTAMPS_ENABLED) != 0);
    Ui.editBoxCpuClock->setText(TextUtil::FormatFrequency(I64(_Var(VAR_TRACE_CORE_CLOCK))));
}

// Brings the Save button and the enabled states in line with the controls. Slots call it after a
// change, and LoadSettings once at its end.
void CTraceSettingsDialog::UpdateControls()
{
    // Only ever raises the flag: putting a control back to its old value leaves Save enabled,
    // since earlier changes may still be missing from the project. Hidden or loading controls are
    // not compared.
    if (isVisible() && !m_Loading && HasChanges())
        g_SettingsUnsaved = true;
    Ui.buttonBox->button(QDialogButtonBox::Save)->setEnabled(g_SettingsUnsaved);
    const int source = Ui.comboBoxTraceSource->currentIndex();
    // The clock can be edited only with timestamps on. Disabling the group does not change its
    // text, and GetCommands reads it either way.
    if (source == TRACE_SOURCE_PINS)
        Ui.groupBoxCoreClock->setEnabled(Ui.checkBoxTimestamps->isChecked());
    else if (source == TRACE_SOURCE_SWO)
        UpdateSWOControls();
}

void CTraceSettingsDialog::UpdateSWOControls()
{
    const bool available = CDevice::Instance()->GetHWCapability(HWCAP_SWO) != 0;
    Ui.checkBoxAutoSelectCpuClock->setEnabled(available);
    Ui.checkBoxAutoSelectSWOClock->setEnabled(available);
    Ui.checkBoxTimestampsSWO->setEnabled(available);
    // A speed can be edited only when the device has SWO and its Auto box is off; under Auto the
    // field just displays a value.
    Ui.spinBoxCpuClockSWO->setEnabled(available && !Ui.checkBoxAutoSelectCpuClock->isChecked());
    Ui.comboBoxSWOClock->setEnabled(available && !Ui.checkBoxAutoSelectSWOClock->isChecked());
    if (!available) {
        Ui.spinBoxCpuClockSWO->setRange(0, 0);
        Ui.comboBoxSWOClock->clear();
    }
}

// ---------------------------------------------------------------- SWO speeds

void CTraceSettingsDialog::SetSWOCpuSpeed(U32 hz)
{
    CDevice* device = CDevice::Instance();
    // With 0 (automatic) the measured clock is displayed, but the query below still passes 0. A
    // measured 168000000 thus appears in the box without becoming the requested clock.
    const U64 shown = hz ? hz : device->GetMeasuredCoreSpeed();
    Ui.spinBoxCpuClockSWO->setValue(int(std::min<U64>(shown, SPIN_MAX)));
    device->GetCompatibleSWOSpeedsAsync(hz);
}

// Replaces the speed list while keeping the user's choice, as the answer may come after a speed
// was picked or typed.
void CTraceSettingsDialog::SetSWOSpeeds(U32 count, const U32* speeds)
{
    // Has to be read before the clear, which also empties the edit text.
    int current = GetSWOSpeed();
    // -1 means the text holds no usable speed; the stored variable takes its place.
    if (current == -1)
        current = int(_Var(VAR_SWO_SPEED));
    Ui.comboBoxSWOClock->clear();
    // Bounded by the device's maximum as well, so a larger count does not read past the array.
    for (U32 i = 0; i < count && i < DEVICE_SWO_MAX_SPEEDS; ++i)
        Ui.comboBoxSWOClock->addItem(QString::number(speeds[i]));
    // Under Auto the first entry is displayed; on an empty list index 0 selects nothing.
    if (Ui.checkBoxAutoSelectSWOClock->isChecked()) {
        Ui.comboBoxSWOClock->setCurrentIndex(0);
        return;
    }
    // A speed missing from the new list is not lost: with 4000000 chosen and only 2000000 and
    // 1000000 offered, 4000000 remains as edit text.
    const int index = Ui.comboBoxSWOClock->findText(QString::number(current));
    if (index >= 0)
        Ui.comboBoxSWOClock->setCurrentIndex(index);
    else
        Ui.comboBoxSWOClock->setEditText(QString::number(current));
}

void CTraceSettingsDialog::SelectSWOSpeed(int hz)
{
    // Automatic displays the first speed offered. While the list is still empty the text becomes
    // 0, until the device's answer fills the list.
    if (hz == 0 && Ui.comboBoxSWOClock->count() > 0) {
        Ui.comboBoxSWOClock->setCurrentIndex(0);
        return;
    }
    const int index = Ui.comboBoxSWOClock->findText(QString::number(hz));
    if (index >= 0)
        Ui.comboBoxSWOClock->setCurrentIndex(index);
    else
        Ui.comboBoxSWOClock->setEditText(QString::number(hz));
}

void CTraceSettingsDialog::OnDeviceGetCompatibleSWOSpeedsDone(U32, U32 max, U32* speeds)
{
    // A null array counts as no speeds, so SetSWOSpeeds never reads through it.
    SetSWOSpeeds(speeds ? max : 0, speeds);
}

// Displays the measured clock and asks for the speeds that go with it. While Auto is checked
// GetSWOCpuSpeed still returns 0, so the measurement is not stored as a fixed clock.
void CTraceSettingsDialog::OnDeviceMeasureCoreSpeedDone(U32 hz) { SetSWOCpuSpeed(hz); }

// ---------------------------------------------------------------- values of the controls

U64 CTraceSettingsDialog::GetMaxInstCount() const
{
    QString text = Ui.editBoxMaxInstCnt->text();
    // Grouping commas are dropped before parsing: 1,200,000 reads as 1200000.
    text.remove(QLatin1Char(','));
    bool ok = false;
    const double v = TextUtil::ParseDouble(text, UNIT_KIND_SCALE, &ok);
    // Text that does not parse gives 0, which GetCommands and HasTracePinsChanges take as no value
    // rather than as a count of zero.
    return ok ? _ToU64(v) : 0;
}

// Follows the same convention as GetMaxInstCount: 0 when the text is no frequency.
I64 CTraceSettingsDialog::GetCpuClock() const
{
    bool ok = false;
    const double v = TextUtil::ParseDouble(Ui.editBoxCpuClock->text(), UNIT_KIND_FREQ, &ok);
    return ok ? I64(_ToU64(v)) : 0;
}

U32 CTraceSettingsDialog::GetSWOCpuSpeed() const
{
    // Auto wins over the number in the spin box, which may be just the measured clock.
    return Ui.checkBoxAutoSelectCpuClock->isChecked() ? 0 : U32(Ui.spinBoxCpuClockSWO->value());
}

int CTraceSettingsDialog::GetSWOSpeed() const
{
    if (Ui.checkBoxAutoSelectSWOClock->isChecked())
        return 0;
    // Parses the edit text, not the selected entry, so typed speeds count too. Callers have to
    // expect -1, which SetSWOSpeeds checks for.
    return ScriptConst::ParseSpeed(Ui.comboBoxSWOClock->currentText().toLatin1().constData());
}

// ---------------------------------------------------------------- commands

QStringList CTraceSettingsDialog::GetCommands(int mode)
{
    // Only the selected source adds settings: with None or the trace buffer there is at most the
    // source line, which comes first.
    QStringList lines;
    const int source = Ui.comboBoxTraceSource->currentIndex();
    if (_TestSysVar(VAR_TRACE_SOURCE, U64(source), mode)) {
        ACTION_SetArgsFromVariants(ID_PROJECT_SET_TRACE_SOURCE,
                                   SysVars::GetValueText(_Row(VAR_TRACE_SOURCE), U64(source)));
        lines << ACTION_GetCommandLine(ID_PROJECT_SET_TRACE_SOURCE);
    }
    if (source == TRACE_SOURCE_PINS) {
        const int width = _PortWidth();
        if (_TestSysVar(VAR_TRACE_PORT_WIDTH, U64(width), mode)) {
            ACTION_SetArgsFromVariants(ID_PROJECT_SET_TRACE_PORT_WIDTH, width);
            lines << ACTION_GetCommandLine(ID_PROJECT_SET_TRACE_PORT_WIDTH);
        }
        lines << m_TimingDialog->GetCommands(mode);
        lines << m_FileDialog->GetCommands(mode);
        // A count that is no number would switch the trace store off: it makes no line, as the clock.
        if (const U64 count = GetMaxInstCount())
            lines << _GetSysVarCommand(VAR_TRACE_MAX_INST_CNT, count, mode);
        lines << _GetSysVarCommand(VAR_TRACE_TIMESTAMPS_ENABLED, Ui.checkBoxTimestamps->isChecked() ? 1 : 0, mode);
        if (const I64 clock = GetCpuClock())
            lines << _GetSysVarCommand(VAR_TRACE_CORE_CLOCK, U64(clock), mode);
    } else if (source == TRACE_SOURCE_SWO) {
        const U32 cpu = GetSWOCpuSpeed();
        const int swo = GetSWOSpeed();
        // One command sets both speeds, so a change in either writes both: a new CPU clock repeats
        // the current SWO speed. The cast through I64 keeps the sign of a negative speed for the
        // 32-bit comparison.
        if (_TestSysVar(VAR_SWO_CPU_SPEED, cpu, mode) || _TestSysVar(VAR_SWO_SPEED, U64(I64(swo)), mode)) {
            const QString swoText = QString::fromLatin1(ScriptConst::GetSpeedText(swo, true));
            const QString cpuText = QString::fromLatin1(ScriptConst::GetSpeedText(int(cpu), true));
            ACTION_SetArgsFromVariants(ID_PROJECT_CONFIG_SWO, swoText, cpuText);
            lines << ACTION_GetCommandLine(ID_PROJECT_CONFIG_SWO);
        }
        lines << _GetSysVarCommand(VAR_TRACE_TIMESTAMPS_ENABLED, Ui.checkBoxTimestampsSWO->isChecked() ? 1 : 0, mode);
    }
    return lines;
}

// Compares the controls with the variables for the selected source only; another source than the
// stored one is already a change. It should cover the same settings as GetCommands, or Save and
// the commands disagree.
bool CTraceSettingsDialog::HasChanges()
{
    const int source = Ui.comboBoxTraceSource->currentIndex();
    if (U64(source) != _Var(VAR_TRACE_SOURCE))
        return true;
    if (source == TRACE_SOURCE_PINS)
        return HasTracePinsChanges();
    // The stored speed is widened through U32 and cannot be negative, so a -1 from GetSWOSpeed
    // always differs from it.
    if (source == TRACE_SOURCE_SWO)
        return I64(GetSWOSpeed()) != I64(U32(_Var(VAR_SWO_SPEED))) ||
               GetSWOCpuSpeed() != U32(_Var(VAR_SWO_CPU_SPEED)) ||
               Ui.checkBoxTimestampsSWO->isChecked() != (_Var(VAR_TRACE_TIMESTAMPS_ENABLED) != 0);
    return false;
}

bool CTraceSettingsDialog::HasTracePinsChanges()
{
    const U64 count = GetMaxInstCount();
    const I64 clock = GetCpuClock();
    // A count or clock of 0 comes from unreadable text and is no change, matching GetCommands,
    // which makes no line for it.
    return U64(_PortWidth()) != _Var(VAR_TRACE_PORT_WIDTH) || (count != 0 && count != _Var(VAR_TRACE_MAX_INST_CNT)) ||
           m_TimingDialog->IsChanged() || m_FileDialog->IsChanged() ||
           (clock != 0 && U64(clock) != _Var(VAR_TRACE_CORE_CLOCK)) ||
           Ui.checkBoxTimestamps->isChecked() != (_Var(VAR_TRACE_TIMESTAMPS_ENABLED) != 0);
}

// Runs just the lines that differ from the variables; with nothing to run it succeeds. After a
// failure the other lines remain applied.
bool CTraceSettingsDialog::ApplyChanges()
{
    return TRACE_ExecuteCommandLines(GetCommands(CMD_SELECT_CHANGED)).isEmpty();
}

// ---------------------------------------------------------------- slots

void CTraceSettingsDialog::OnComboBoxTracePortWidthIndexChanged() { UpdateControls(); }

void CTraceSettingsDialog::OnComboBoxTraceSourceIndexChanged()
{
    const int source = Ui.comboBoxTraceSource->currentIndex();
    _ShowSourcePage(source);
    // Choosing SWO with Auto checked measures the core clock right away, so the page does not wait
    // for a click on the box.
    if (source == TRACE_SOURCE_SWO)
        OnActionAutoSelectCpuSpeedTriggered();
    UpdateControls();
}

void CTraceSettingsDialog::OnCheckBoxTimeStampsClicked() { UpdateControls(); }

void CTraceSettingsDialog::OnButtonSaveClicked()
{
    SetResult(1);
    // The project keeps what the variables hold: a line that failed would write a setting not in effect.
    if (!ApplyChanges()) {
        LOG_ErrorMsg(QStringLiteral("Trace settings were not written to the project file: a setting could not be "
                                    "applied"));
        // Leaves Save enabled for the next time the dialog is shown, even if the flag was not
        // raised before.
        g_SettingsUnsaved = true;
        close();
        return;
    }
    // These lines have to be built after ApplyChanges, because this mode selects by the variables,
    // not by the controls. The flag falls only once the project has taken them.
    if (CProject::Instance()->WriteTraceSettings(GetCommands(CMD_SELECT_NON_DEFAULT)))
        g_SettingsUnsaved = false;
    close();
}

void CTraceSettingsDialog::OnButtonCloseClicked()
{
    // Sets the same result as Save, so the result does not tell the two buttons apart.
    SetResult(1);
    // Close does not discard edits: they take effect now but are not written to the project, and
    // the unsaved flag stays as it is.
    ApplyChanges();
    close();
}

void CTraceSettingsDialog::OnButtonTraceTimingClicked()
{
    // Hands over the width chosen here, which may not have been applied to its variable yet.
    m_TimingDialog->PortWidth = _PortWidth();
    GUI_ExecDialog(m_TimingDialog);
    // Refreshed however the dialog was closed; the summary comes from the timing dialog itself.
    Ui.editBoxTraceTiming->setText(m_TimingDialog->GetSummaryText());
}

void CTraceSettingsDialog::OnButtonTraceFileClicked()
{
    GUI_ExecDialog(m_FileDialog);
    Ui.editBoxTraceFile->setText(m_FileDialog->GetSummaryText());
}

void CTraceSettingsDialog::OnSpinBoxCPUClockValueChanged()
{
    // Another clock allows other SWO speeds; the answer arrives in
    // OnDeviceGetCompatibleSWOSpeedsDone. Under Auto the query carries 0, whatever the box
    // displays.
    CDevice::Instance()->GetCompatibleSWOSpeedsAsync(GetSWOCpuSpeed());
}

void CTraceSettingsDialog::OnEditBoxCPUClockTextChanged() {}

void CTraceSettingsDialog::OnActionAutoSelectSWOSpeedTriggered()
{
    // Checking Auto displays the first speed offered; unchecking keeps the entry as a starting
    // point for editing.
    if (Ui.checkBoxAutoSelectSWOClock->isChecked() && Ui.comboBoxSWOClock->count() > 0)
        Ui.comboBoxSWOClock->setCurrentIndex(0);
    UpdateControls();
}

void CTraceSettingsDialog::OnActionAutoSelectCpuSpeedTriggered()
{
    CDevice* device = CDevice::Instance();
    // Measures only when Auto is on and the device is connected and fully started. The result
    // comes back through OnDeviceMeasureCoreSpeedDone; unchecking starts nothing and just makes
    // the spin box editable.
    if (Ui.checkBoxAutoSelectCpuClock->isChecked() && device->IsConnected() && device->IsStartComplete())
        device->MeasureCoreSpeedAsync();
    UpdateControls();
}
