/*
 * Two dialogs edit the trace pin delays and the trace file settings held in system variables. In
 * both, LoadSettings copies the variables into the controls, GetCommands turns the controls into a
 * console command line, and OK runs that line before it stores the override or enable flag. The
 * variables stay the reference: IsChanged compares the controls with them, and showing a dialog
 * loads them again, which drops edits left behind by Cancel. The summary texts draw on both sides,
 * with the flags taken from the variables and other parts from the controls.
 */
#include "gui/trace/tracetimingdialog.h"

#include "gui/trace/tracecmds.h"

#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/commandline.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The two ids name the actions whose arguments are filled and whose command lines are then read
// back. The delay lists run from -5000 to 5000 ps in steps of 50, which gives 201 entries: 0 ps
// sits at index 100 and 1250 ps at index 125.
enum
{
    ID_PROJECT_SET_TRACE_TIMING = 133,
    ID_PROJECT_SET_TRACE_FILE = 134,
    DELAY_MIN_PS = -5000,
    DELAY_MAX_PS = 5000,
    DELAY_STEP_PS = 50,
};

I64 _Var(int index) { return I64(SysVars::GetValueByIndex(index)); }
// Keeps the low 32 bits and reads them as signed, so a negative delay survives: 4294967246
// (0xFFFFFFCE) comes back as -50.
I32 _VarI32(int index) { return I32(U32(SysVars::GetValueByIndex(index))); }

// Whether the delays of the data lines in use are equal, by the variables.
bool _AreDelaysEqual(I64 width)
{
    const I32 d0 = _VarI32(VAR_TRACE_PORT_DELAY_0);
    if (width == 1)
        return true;
    if (width == 2)
        return d0 == _VarI32(VAR_TRACE_PORT_DELAY_1);
    // Widths other than 1 and 2 compare all four lines, so GetSummaryText can pass 4 to ask for
    // the full comparison.
    return d0 == _VarI32(VAR_TRACE_PORT_DELAY_1) && d0 == _VarI32(VAR_TRACE_PORT_DELAY_2) &&
           d0 == _VarI32(VAR_TRACE_PORT_DELAY_3);
}

// A number text read as a count; negative or no number is 0.
U64 _ToU64(double v)
{
    // The negated comparison also catches NaN, which fails every ordered comparison.
    if (!(v >= 0))
        return 0;
    // As a double this literal is 2^64, one more than U64 can hold. Converting a value that large
    // is undefined, so it is capped first.
    if (v >= 18446744073709551615.0)
        return ~U64(0);
    // Adding a half before the fraction is cut off rounds to the nearest count: 1536.4 gives 1536
    // and 1536.5 gives 1537.
    return U64(v + 0.5);
}

// The parent widget owns the line and deletes it; callers just place it in a layout.
QFrame* _Line(QWidget* parent, const char* name)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// ---------------------------------------------------------------- trace timing

void Ui_TraceTimingDialog::setupUi(QDialog* dialog)
{
    // The widgets end up parented under the dialog, so Qt deletes them with it and the Ui pointers
    // own nothing. The tick set below is a starting state that LoadSettings replaces.
    dialog->setObjectName(QStringLiteral("TraceTimingDialog"));
    dialog->setWindowTitle(QStringLiteral("Trace Timing"));
    dialog->resize(272, 229);
    auto* layout = new QVBoxLayout(dialog);
    auto* outer = new QFrame(dialog);
    outer->setObjectName(QStringLiteral("frameTraceTimingOuter"));
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    checkBoxOverrideTimings = new QCheckBox(QStringLiteral("Override Timings"), outer);
    checkBoxOverrideTimings->setObjectName(QStringLiteral("checkBoxOverrideTimings"));
    outerLayout->addWidget(checkBoxOverrideTimings);
    outerLayout->addWidget(_Line(outer, "line"));
    layout->addWidget(outer);
    // Holds all delay controls, so enabling or disabling this one frame switches them together
    // with the override box.
    frameTraceTiming = new QFrame(dialog);
    frameTraceTiming->setObjectName(QStringLiteral("frameTraceTiming"));
    auto* timingLayout = new QVBoxLayout(frameTraceTiming);
    timingLayout->setContentsMargins(0, 0, 0, 0);
    checkBoxIdenticalDelays = new QCheckBox(QStringLiteral("Identical delays for all data lines"), frameTraceTiming);
    checkBoxIdenticalDelays->setObjectName(QStringLiteral("checkBoxIdenticalDelays"));
    checkBoxIdenticalDelays->setChecked(true);
    timingLayout->addWidget(checkBoxIdenticalDelays);
    auto* delays = new QFrame(frameTraceTiming);
    delays->setObjectName(QStringLiteral("frameDelays"));
    auto* delaysLayout = new QVBoxLayout(delays);
    delaysLayout->setContentsMargins(0, 0, 0, 0);
    // Object names count from 1 while labels and array indexes count from 0: frameDelay1 and
    // comboBoxDelay1 belong to line D0.
    for (int n = 0; n < 4; ++n) {
        frameDelay[n] = new QFrame(delays);
        frameDelay[n]->setObjectName(QStringLiteral("frameDelay%1").arg(n + 1));
        auto* row = new QHBoxLayout(frameDelay[n]);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(QStringLiteral("Delay D%1:").arg(n), frameDelay[n]);
        label->setObjectName(QStringLiteral("labelDelay%1").arg(n + 1));
        row->addWidget(label);
        comboBoxDelay[n] = new QComboBox(frameDelay[n]);
        comboBoxDelay[n]->setObjectName(QStringLiteral("comboBoxDelay%1").arg(n + 1));
        comboBoxDelay[n]->setEditable(false);
        row->addWidget(comboBoxDelay[n], 1);
        delaysLayout->addWidget(frameDelay[n]);
    }
    timingLayout->addWidget(delays);
    layout->addWidget(frameTraceTiming);
    layout->addStretch(1);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
}

CTraceTimingDialog::CTraceTimingDialog(QWidget* parent)
    : CDialog(parent)
{
    // Needed before LoadSettings, whose index changes run UpdateDelayRows, and that picks the
    // visible rows by PortWidth.
    PortWidth = int(_Var(VAR_TRACE_PORT_WIDTH));
    Ui.setupUi(this);
    GUI_InitDialog(this);
    Ui.checkBoxOverrideTimings->setEnabled(true);
    connect(Ui.buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &CTraceTimingDialog::OnButtonOkClicked);
    connect(Ui.buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &CTraceTimingDialog::OnButtonCancelClicked);
    for (QComboBox* list : Ui.comboBoxDelay) {
        connect(list, &QComboBox::currentIndexChanged, this, &CTraceTimingDialog::OnComboBoxDelayValueChanged);
        // The first item added to an empty list becomes current and would emit
        // currentIndexChanged. UpdateDelayRows would then run while the later lists are still
        // empty, so signals stay off during the fill.
        list->blockSignals(true);
        list->clear();
        for (int ps = DELAY_MIN_PS; ps <= DELAY_MAX_PS; ps += DELAY_STEP_PS)
            list->addItem(TRACE_FormatDelay(ps, true));
        list->blockSignals(false);
    }
    // The clicked signal follows user action and not setChecked, so LoadSettings can set both
    // boxes without starting these handlers. It has to enable the timing frame itself for the same
    // reason.
    connect(Ui.checkBoxIdenticalDelays, &QCheckBox::clicked, this,
            &CTraceTimingDialog::OnCheckBoxIdenticalDelaysClicked);
    connect(Ui.checkBoxOverrideTimings, &QCheckBox::clicked, this,
            &CTraceTimingDialog::OnCheckBoxOverrideTimingsClicked);
    LoadSettings();
}

void CTraceTimingDialog::LoadSettings()
{
    const I64 width = _Var(VAR_TRACE_PORT_WIDTH);
    const bool equal = _AreDelaysEqual(width);
    const I32 d0 = _VarI32(VAR_TRACE_PORT_DELAY_0);
    Ui.checkBoxIdenticalDelays->setChecked(equal);
    // Unequal or non-default delays tick the box even when the flag is 0. Otherwise GetDelay would
    // report the default and the delays held in the variables would not show.
    Ui.checkBoxOverrideTimings->setChecked(_Var(VAR_TRACE_OVERRIDE_TIMINGS) != 0 || !equal ||
                                           d0 != TRACE_DEFAULT_DELAY_PS);
    Ui.frameTraceTiming->setEnabled(Ui.checkBoxOverrideTimings->isChecked());
    // A stored delay whose text is not in the list, such as one outside the -5000 to 5000 range,
    // is shown as the default delay.
    const int fallback = Ui.comboBoxDelay[0]->findText(TRACE_FormatDelay(TRACE_DEFAULT_DELAY_PS, true));
    for (int n = 0; n < 4; ++n) {
        const int index = Ui.comboBoxDelay[n]->findText(TRACE_FormatDelay(_VarI32(VAR_TRACE_PORT_DELAY_0 + n), true));
        Ui.comboBoxDelay[n]->setCurrentIndex(index >= 0 ? index : fallback);
    }
}

// Width 1 shows D0, width 2 shows D0 and D1, and anything wider shows all four. Hidden rows still
// matter: with identical delays they copy D0, and the command line carries their values too.
void CTraceTimingDialog::UpdateDelayRows()
{
    Ui.frameDelay[1]->setVisible(PortWidth > 1);
    Ui.frameDelay[2]->setVisible(PortWidth > 2);
    Ui.frameDelay[3]->setVisible(PortWidth > 2);
    Ui.checkBoxIdenticalDelays->setVisible(PortWidth > 1);
    const bool identical = Ui.checkBoxIdenticalDelays->isChecked();
    for (int n = 1; n < 4; ++n) {
        Ui.frameDelay[n]->setEnabled(!identical);
        // Setting the same index emits nothing, so this does not recurse.
        if (identical)
            Ui.comboBoxDelay[n]->setCurrentIndex(Ui.comboBoxDelay[0]->currentIndex());
    }
}

int CTraceTimingDialog::GetDelay(int line) const
{
    // Without the override every line counts as default, whatever the disabled lists show.
    // Clearing the box therefore makes the next command line put the default delays back.
    if (!Ui.checkBoxOverrideTimings->isChecked())
        return TRACE_DEFAULT_DELAY_PS;
    const QComboBox* list = Ui.comboBoxDelay[line >= 0 && line < 4 ? line : 0];
    QString text = list->currentText();
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    if (blank >= 0)
        text.truncate(blank);
    if (text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    // The text is a number of nanoseconds: "+1.25 ns" is cut at the blank, loses its plus sign and
    // gives 1250. Rounding keeps a product that lands just below a whole number from losing a
    // picosecond.
    return int(qRound(text.toDouble() * 1000.0));
}

bool CTraceTimingDialog::IsChanged() const
{
    // All four lines are compared whatever the port width, since the command sets all four.
    for (int i = 0; i < 4; ++i)
        if (GetDelay(i) != _VarI32(VAR_TRACE_PORT_DELAY_0 + i))
            return true;
    // Ticking the override while the delays stay at their default is a change too, though no delay
    // differs.
    return Ui.checkBoxOverrideTimings->isChecked() != (_Var(VAR_TRACE_OVERRIDE_TIMINGS) != 0);
}

QStringList CTraceTimingDialog::GetCommands(int mode) const
{
    bool produce = false;
    switch (mode) {
    case CMD_SELECT_ALL: produce = true; break;
    case CMD_SELECT_CHANGED: produce = IsChanged(); break;
    // The delays are judged by the variables but the override by its box, so a ticked box yields a
    // line even when the delays are at their default.
    case CMD_SELECT_NON_DEFAULT: {
        const bool isDefault =
            _AreDelaysEqual(_Var(VAR_TRACE_PORT_WIDTH)) && _VarI32(VAR_TRACE_PORT_DELAY_0) == TRACE_DEFAULT_DELAY_PS;
        produce = !(isDefault && !Ui.checkBoxOverrideTimings->isChecked());
        break;
    }
    default: break;
    }
    if (!produce)
        return {};
    // The arguments go into the action first, because the command line is then read from that
    // action. Delays are passed in picoseconds.
    ACTION_SetArgsFromVariants(ID_PROJECT_SET_TRACE_TIMING, GetDelay(0), GetDelay(1), GetDelay(2), GetDelay(3));
    return {ACTION_GetCommandLine(ID_PROJECT_SET_TRACE_TIMING)};
}

QString CTraceTimingDialog::GetSummaryText() const
{
    if (_Var(VAR_TRACE_OVERRIDE_TIMINGS) == 0)
        return QStringLiteral("Default");
    const I32 d0 = _VarI32(VAR_TRACE_PORT_DELAY_0);
    // Width 1 has one delay to show, width 2 needs D0 and D1 equal, and any other width needs all
    // four equal before a single value can stand for them.
    const bool same = PortWidth == 1 || (PortWidth == 2 && d0 == _VarI32(VAR_TRACE_PORT_DELAY_1)) ||
                      (PortWidth != 2 && _AreDelaysEqual(4));
    if (same)
        return QStringLiteral("Delay ") + TRACE_FormatDelay(d0, true);
    QStringList items;
    // Differing delays are listed per line and come from the lists through GetDelay, whereas the
    // single value above comes from the variable.
    for (int i = 0; i < PortWidth && i < 4; ++i)
        items << QStringLiteral("D%1 ").arg(i) + TRACE_FormatDelay(GetDelay(i), false);
    return items.join(QStringLiteral(", "));
}

void CTraceTimingDialog::OnComboBoxDelayValueChanged() { UpdateDelayRows(); }

// GetCommands has to run before the flag is written, because IsChanged compares the box with it.
// Written first, a change of the box alone would go unnoticed and no command would be produced.
// The dialog closes whether or not the command succeeded.
void CTraceTimingDialog::OnButtonOkClicked()
{
    SetResult(1);
    // The override flag has no command of its own: it is kept only when the delays were applied.
    if (TRACE_ExecuteCommandLines(GetCommands(CMD_SELECT_CHANGED)).isEmpty())
        SysVars::SetValue(SysVars::GetRow(VAR_TRACE_OVERRIDE_TIMINGS), Ui.checkBoxOverrideTimings->isChecked() ? 1 : 0,
                          false);
    close();
}

// Edits stay in the controls until the next showEvent loads the variables over them.
void CTraceTimingDialog::OnButtonCancelClicked()
{
    SetResult(0);
    close();
}

void CTraceTimingDialog::OnCheckBoxIdenticalDelaysClicked() { UpdateDelayRows(); }

void CTraceTimingDialog::OnCheckBoxOverrideTimingsClicked()
{
    Ui.frameTraceTiming->setEnabled(Ui.checkBoxOverrideTimings->isChecked());
}

void CTraceTimingDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    // UpdateDelayRows is called as well because loading an unchanged index emits nothing, so the
    // rows would keep their old visibility and enabled state. PortWidth is not read again here.
    LoadSettings();
    UpdateDelayRows();
    GUI_CenterOnParent(this);
}

// ---------------------------------------------------------------- trace file

void Ui_TraceFileDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("TraceFileDialog"));
    dialog->setWindowTitle(QStringLiteral("Trace File"));
    dialog->resize(280, 310);
    auto* layout = new QVBoxLayout(dialog);
    auto* enableFrame = new QFrame(dialog);
    enableFrame->setObjectName(QStringLiteral("frameEnableTraceFile"));
    auto* enableLayout = new QVBoxLayout(enableFrame);
    enableLayout->setContentsMargins(0, 0, 0, 0);
    checkBoxTraceFileEnabled = new QCheckBox(QStringLiteral("Enable Trace File"), enableFrame);
    checkBoxTraceFileEnabled->setObjectName(QStringLiteral("checkBoxTraceFileEnabled"));
    enableLayout->addWidget(checkBoxTraceFileEnabled);
    enableLayout->addWidget(_Line(enableFrame, "line1"));
    layout->addWidget(enableFrame);

    frameTraceFileSettings = new QFrame(dialog);
    frameTraceFileSettings->setObjectName(QStringLiteral("frameTraceFileSettings"));
    auto* settings = new QVBoxLayout(frameTraceFileSettings);
    settings->setContentsMargins(0, 0, 0, 0);
    auto* pathLabel = new QLabel(QStringLiteral("File Path"), frameTraceFileSettings);
    pathLabel->setObjectName(QStringLiteral("labelFilePath"));
    settings->addWidget(pathLabel);
    // The frame draws the border for the frameless edit and the button inside it, so the two look
    // like one field.
    frameFilePath = new QFrame(frameTraceFileSettings);
    frameFilePath->setObjectName(QStringLiteral("frameFilePath"));
    frameFilePath->setFrameShape(QFrame::StyledPanel);
    frameFilePath->setFrameShadow(QFrame::Sunken);
    auto* pathRow = new QHBoxLayout(frameFilePath);
    pathRow->setContentsMargins(0, 0, 0, 0);
    pathRow->setSpacing(0);
    editBoxFilePath = new QLineEdit(frameFilePath);
    editBoxFilePath->setObjectName(QStringLiteral("editBoxFilePath"));
    editBoxFilePath->setFrame(false);
    editBoxFilePath->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pathRow->addWidget(editBoxFilePath);
    buttonFilePath = new QToolButton(frameFilePath);
    buttonFilePath->setObjectName(QStringLiteral("buttonFilePath"));
    buttonFilePath->setText(QStringLiteral("..."));
    buttonFilePath->setToolTip(QStringLiteral("Choose via Dialog"));
    buttonFilePath->setIcon(GUI_GetIcon(QStringLiteral("pencil.png")));
    pathRow->addWidget(buttonFilePath);
    settings->addWidget(frameFilePath);
    auto* sizeLabel = new QLabel(QStringLiteral("Maximum File Size"), frameTraceFileSettings);
    sizeLabel->setObjectName(QStringLiteral("labelMaxFileSize"));
    settings->addWidget(sizeLabel);
    editBoxMaxFileSize = new QLineEdit(QStringLiteral("4 GB"), frameTraceFileSettings);
    editBoxMaxFileSize->setObjectName(QStringLiteral("editBoxMaxFileSize"));
    settings->addWidget(editBoxMaxFileSize);
    auto* example = new QLabel(QStringLiteral("e.g:    4MB,     2.2GB,..."), frameTraceFileSettings);
    example->setObjectName(QStringLiteral("label_3"));
    settings->addWidget(example);
    auto* overflowFrame = new QFrame(frameTraceFileSettings);
    overflowFrame->setObjectName(QStringLiteral("FrameTraceFileOverflow"));
    auto* overflow = new QVBoxLayout(overflowFrame);
    overflow->setContentsMargins(0, 0, 0, 0);
    auto* overflowLabel = new QLabel(QStringLiteral("On File Size Reached:"), overflowFrame);
    overflowLabel->setObjectName(QStringLiteral("LabelTraceFileOverflow"));
    overflow->addWidget(overflowLabel);
    overflow->addWidget(_Line(overflowFrame, "line2"));
    settings->addWidget(overflowFrame);
    // Both radio buttons have the same parent, so Qt keeps them exclusive and checking one clears
    // the other.
    radioButtonStopRecording = new QRadioButton(QStringLiteral("Stop Recording (Keep Start)"), frameTraceFileSettings);
    radioButtonStopRecording->setObjectName(QStringLiteral("radioButtonStopRecording"));
    radioButtonStopRecording->setChecked(true);
    settings->addWidget(radioButtonStopRecording);
    radioButtonContinueRecording =
        new QRadioButton(QStringLiteral("Continue Recording (Keep End)"), frameTraceFileSettings);
    radioButtonContinueRecording->setObjectName(QStringLiteral("radioButtonContinueRecording"));
    settings->addWidget(radioButtonContinueRecording);
    layout->addWidget(frameTraceFileSettings);
    layout->addStretch(1);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
}

CTraceFileDialog::CTraceFileDialog(QWidget* parent)
    : CDialog(parent)
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    // Limits the path field to about the height of the plain size field, so the button inside
    // cannot stretch the row.
    Ui.frameFilePath->setMaximumHeight(Ui.editBoxMaxFileSize->sizeHint().height() + 1);
    connect(Ui.buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
            &CTraceFileDialog::OnButtonOkClicked);
    connect(Ui.buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this,
            &CTraceFileDialog::OnButtonCancelClicked);
    connect(Ui.buttonFilePath, &QToolButton::clicked, this, &CTraceFileDialog::OnButtonSelectFileClicked);
    connect(Ui.checkBoxTraceFileEnabled, &QCheckBox::clicked, this,
            &CTraceFileDialog::OnCheckBoxEnableTraceFileClicked);
    // Unlike clicked, textChanged also follows setText, so loading settings or picking a file
    // updates the OK button as typing does.
    connect(Ui.editBoxFilePath, &QLineEdit::textChanged, this, &CTraceFileDialog::OnEditBoxTextChanged);
    connect(Ui.editBoxMaxFileSize, &QLineEdit::textChanged, this, &CTraceFileDialog::OnEditBoxTextChanged);
    LoadSettings();
}

void CTraceFileDialog::LoadSettings()
{
    // Set before the texts, because their changes run UpdateControls, which checks the input only
    // while this box is ticked.
    Ui.checkBoxTraceFileEnabled->setChecked(_Var(VAR_TRACE_FILE_ENABLED) != 0);
    Ui.editBoxFilePath->setText(QString::fromLocal8Bit(SysVars::GetTextValue(SysVars::GetRow(VAR_TRACE_FILE_PATH))));
    const U64 size = SysVars::GetValueByIndex(VAR_TRACE_FILE_MAX_SIZE);
    // Sizes below 100000 are written out as plain bytes, so 65536 shows as "65536 Bytes"; larger
    // ones get a size unit.
    Ui.editBoxMaxFileSize->setText(size >= 100000
                                       ? TextUtil::FormatWithUnit(I64(size), -1, false, false, UNIT_KIND_SIZE)
                                       : QString::number(size) + QStringLiteral(" Bytes"));
    const bool keepStart = _Var(VAR_TRACE_FILE_KEEP_START) != 0;
    Ui.radioButtonStopRecording->setChecked(keepStart);
    Ui.radioButtonContinueRecording->setChecked(!keepStart);
}

// Tries the text as UNIT_KIND_SCALE and, if that fails, as UNIT_KIND_SIZE. Text that neither can
// read gives 0, so callers cannot tell it from a typed 0; IsInputValid makes that distinction.
U64 CTraceFileDialog::GetMaxFileSize() const
{
    const QString text = Ui.editBoxMaxFileSize->text();
    bool ok = false;
    double v = TextUtil::ParseDouble(text, UNIT_KIND_SCALE, &ok);
    if (!ok)
        v = TextUtil::ParseDouble(text, UNIT_KIND_SIZE, &ok);
    return ok ? _ToU64(v) : 0;
}

bool CTraceFileDialog::IsInputValid() const
{
    // With the file switched off its settings do not matter, so OK stays usable for turning it off
    // even with an empty path.
    if (!Ui.checkBoxTraceFileEnabled->isChecked())
        return true;
    const QString path = Ui.editBoxFilePath->text();
    // A quote or a line break would end the path's string in the command line and the project file.
    if (path.isEmpty() || path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\n')) ||
        path.contains(QLatin1Char('\r')))
        return false;
    bool ok = false;
    // The same two attempts as in GetMaxFileSize; they must stay alike, or OK could accept a text
    // that is then read as 0.
    TextUtil::ParseDouble(Ui.editBoxMaxFileSize->text(), UNIT_KIND_SCALE, &ok);
    if (!ok)
        TextUtil::ParseDouble(Ui.editBoxMaxFileSize->text(), UNIT_KIND_SIZE, &ok);
    return ok;
}

// Must run after each change of the enable box, the path or the size, since both the settings
// frame and the OK button depend on them.
void CTraceFileDialog::UpdateControls()
{
    Ui.frameTraceFileSettings->setEnabled(Ui.checkBoxTraceFileEnabled->isChecked());
    Ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(IsInputValid());
}

bool CTraceFileDialog::IsChanged() const
{
    // The size is compared as a number, so rewriting it in another form of the same value is no
    // change.
    return Ui.checkBoxTraceFileEnabled->isChecked() != (_Var(VAR_TRACE_FILE_ENABLED) != 0) ||
           Ui.editBoxFilePath->text() !=
               QString::fromLocal8Bit(SysVars::GetTextValue(SysVars::GetRow(VAR_TRACE_FILE_PATH))) ||
           GetMaxFileSize() != SysVars::GetValueByIndex(VAR_TRACE_FILE_MAX_SIZE) ||
           Ui.radioButtonStopRecording->isChecked() != (_Var(VAR_TRACE_FILE_KEEP_START) != 0);
}

QStringList CTraceFileDialog::GetCommands(int mode) const
{
    bool produce = false;
    switch (mode) {
    case CMD_SELECT_ALL: produce = true; break;
    case CMD_SELECT_CHANGED: produce = IsChanged(); break;
    // Judged by the stored flag and not by the box, so an edit that was not applied does not
    // decide whether a line is produced.
    case CMD_SELECT_NON_DEFAULT: produce = _Var(VAR_TRACE_FILE_ENABLED) != 0; break;
    default: break;
    }
    if (!produce)
        return {};
    const bool enabled = Ui.checkBoxTraceFileEnabled->isChecked();
    const QString keepStart =
        Ui.radioButtonStopRecording->isChecked() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    // Switching the file off is expressed as an empty path and size 0, whatever the fields still
    // hold. The size goes out as a plain decimal number without a unit, and the overflow choice is
    // still passed.
    ACTION_SetArgsFromVariants(ID_PROJECT_SET_TRACE_FILE, enabled ? Ui.editBoxFilePath->text() : QString(),
                               QString::number(enabled ? GetMaxFileSize() : 0), keepStart);
    return {ACTION_GetCommandLine(ID_PROJECT_SET_TRACE_FILE)};
}

// The stored flag decides between "Off" and details, which are taken from the controls, as in
// "trace.bin, Max. 4 GB, Keep Start". An empty path is left out together with its comma.
QString CTraceFileDialog::GetSummaryText() const
{
    if (_Var(VAR_TRACE_FILE_ENABLED) == 0)
        return QStringLiteral("Off");
    QString text = Ui.editBoxFilePath->text();
    if (!text.isEmpty())
        text += QStringLiteral(", ");
    text += QStringLiteral("Max. ") + Ui.editBoxMaxFileSize->text() + QStringLiteral(", ");
    text += Ui.radioButtonStopRecording->isChecked() ? QStringLiteral("Keep Start") : QStringLiteral("Keep End");
    return text;
}

void CTraceFileDialog::OnButtonOkClicked()
{
    // Repeats the check behind the OK button's enabled state, so a direct call with bad input
    // leaves the dialog open and changes nothing.
    if (!IsInputValid())
        return;
    SetResult(1);
    // The enable flag has no command of its own: it is kept only when the file settings were applied.
    if (TRACE_ExecuteCommandLines(GetCommands(CMD_SELECT_CHANGED)).isEmpty())
        SysVars::SetValue(SysVars::GetRow(VAR_TRACE_FILE_ENABLED), Ui.checkBoxTraceFileEnabled->isChecked() ? 1 : 0,
                          false);
    close();
}

void CTraceFileDialog::OnButtonCancelClicked()
{
    SetResult(0);
    close();
}

void CTraceFileDialog::OnButtonSelectFileClicked()
{
    // Browsing starts beside the current file if it exists; an empty path, a folder or a missing
    // file starts in the home folder.
    const QFileInfo info(Ui.editBoxFilePath->text());
    const QString dir = info.isFile() ? info.absolutePath() : QDir::homePath();
    const QString path = GUI_GetOpenFileName(GUI_GetMainWindow(), this, QStringLiteral("Open File"), dir, QString());
    // An empty result keeps the current path. A new one reaches UpdateControls through
    // textChanged.
    if (!path.isEmpty())
        Ui.editBoxFilePath->setText(path);
}

void CTraceFileDialog::OnCheckBoxEnableTraceFileClicked() { UpdateControls(); }

void CTraceFileDialog::OnEditBoxTextChanged() { UpdateControls(); }

void CTraceFileDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    // Discards edits left from an earlier cancelled visit. UpdateControls follows explicitly,
    // because setting an equal text or ticking the box from code does not run it.
    LoadSettings();
    UpdateControls();
    GUI_CenterOnParent(this);
}
