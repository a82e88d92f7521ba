// The breakpoint properties dialog.
#include "gui/breakpoints/breakpointdialog.h"

#include "gui/breakpoints/bptasks.h"

#include "foundation/appsettings.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"
#include "symbols/symstate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The settings path under which accept() stores the dialog's last input.
QStringList _Groups() { return {QStringLiteral("AppData"), QStringLiteral("BreakpointDialog")}; }

// The type combo box is filled, searched and read back through this text: SetData looks an entry
// up by it and GetData turns it into a number again, so the three must keep using the same
// wording.
QString _TypeText(int type) { return QString::fromLatin1(ScriptConst::GetText(ScriptConst::GetBPTypeName(type))); }

// One labelled line edit in a frame of its own, so that the row can be hidden whole.
QFrame* _Row(QWidget* parent, const char* frameName, QLabel* label, QLineEdit* edit)
{
    // The label and the edit arrive without a parent, and the frame takes them over here. The
    // stretch of 1 gives the edit all the width the label does not need.
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(frameName));
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    label->setParent(frame);
    edit->setParent(frame);
    layout->addWidget(label);
    layout->addWidget(edit, 1);
    return frame;
}

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression.
template <typename T>
T* _Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// Builds the widgets first, then fills the task and type lists, and connects the signals last, so
// that filling the lists runs no slot. A caller then passes a record to SetData and reads the
// edited one with GetData.
CBreakpointDialog::CBreakpointDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    setObjectName(QStringLiteral("BreakpointDialog"));
    setWindowTitle(QStringLiteral("Breakpoint Properties"));
    setWindowIcon(GUI_GetIcon(QStringLiteral("breakpoint-edit.png")));
    auto* top = new QVBoxLayout(this);

    groupBox = _Named(new QGroupBox(QStringLiteral("Breakpoint"), this), "groupBox");
    QPalette white = groupBox->palette();
    // Qt picks a colour by the state of the window, so all three groups need the white; otherwise
    // the header would change colour when the dialog loses the focus or is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        white.setColor(g, QPalette::Base, Qt::white);
        white.setColor(g, QPalette::Window, Qt::white);
    }
    groupBox->setPalette(white);
    // A child widget does not fill its background by default; without this the white Window colour
    // would not be painted.
    groupBox->setAutoFillBackground(true);
    auto* header = new QGridLayout(groupBox);
    header->addWidget(_Named(new QLabel(QStringLiteral("Location:"), groupBox), "labelLocationStatic"), 0, 0);
    labelLocation = _Named(new QLabel(QString(), groupBox), "labelLocation");
    header->addWidget(labelLocation, 0, 1);
    header->setColumnStretch(1, 1);
    top->addWidget(groupBox);

    auto* row2 = new QHBoxLayout;
    auto* groupBoxState = _Named(new QGroupBox(QStringLiteral("State"), this), "groupBoxState");
    checkBoxEnabled = _Named(new QCheckBox(QStringLiteral("Enabled"), groupBoxState), "checkBoxEnabled");
    (new QVBoxLayout(groupBoxState))->addWidget(checkBoxEnabled);
    auto* groupBoxType = _Named(new QGroupBox(QStringLiteral("Permitted Impl."), this), "groupBoxType");
    comboBoxType = _Named(new QComboBox(groupBoxType), "comboBoxType");
    (new QVBoxLayout(groupBoxType))->addWidget(comboBoxType);
    // The same 4 to 7 split as in the next row, so that the two columns of boxes line up.
    row2->addWidget(groupBoxState, 4);
    row2->addWidget(groupBoxType, 7);
    top->addLayout(row2);

    auto* row3 = new QHBoxLayout;
    auto* groupBoxSkip = _Named(new QGroupBox(QStringLiteral("Skip #"), this), "groupBoxSkipCount");
    lineEditSkipCount = _Named(new QLineEdit(QStringLiteral("0"), groupBoxSkip), "lineEditSkipCount");
    checkBoxReloadSkip = _Named(new QCheckBox(QStringLiteral("Reload"), groupBoxSkip), "checkBoxReloadSkip");
    auto* skipLayout = new QHBoxLayout(groupBoxSkip);
    skipLayout->addWidget(lineEditSkipCount);
    skipLayout->addWidget(checkBoxReloadSkip);
    auto* groupBoxTask = _Named(new QGroupBox(QStringLiteral("Task"), this), "groupBoxTaskFilter");
    comboBoxTaskFilter = _Named(new QComboBox(groupBoxTask), "comboBoxTaskFilter");
    // Editable, so that a task that is not in the list, or a task handle, can be typed and shown.
    comboBoxTaskFilter->setEditable(true);
    (new QVBoxLayout(groupBoxTask))->addWidget(comboBoxTaskFilter);
    row3->addWidget(groupBoxSkip, 4);
    row3->addWidget(groupBoxTask, 7);
    top->addLayout(row3);

    auto* groupBoxExpression = _Named(new QGroupBox(QStringLiteral("Condition"), this), "groupBoxExpression");
    comboBoxExpression = _Named(new QComboBox(groupBoxExpression), "comboBoxExpression");
    comboBoxExpression->setEditable(true);
    radioButtonTriggerWhenTrue =
        _Named(new QRadioButton(QStringLiteral("Trigger when true"), groupBoxExpression), "radioButtonTriggerWhenTrue");
    radioButtonTriggerWhenChanged = _Named(new QRadioButton(QStringLiteral("Trigger on change"), groupBoxExpression),
                                           "radioButtonTriggerWhenChanged");
    // Both radio buttons have the same parent, so Qt keeps them exclusive: checking one unchecks
    // the other.
    radioButtonTriggerWhenTrue->setChecked(true);
    auto* exprLayout = new QVBoxLayout(groupBoxExpression);
    exprLayout->addWidget(comboBoxExpression);
    auto* triggers = new QHBoxLayout;
    triggers->addWidget(radioButtonTriggerWhenTrue);
    triggers->addWidget(radioButtonTriggerWhenChanged);
    exprLayout->addLayout(triggers);
    top->addWidget(groupBoxExpression);

    groupBoxExtraActions = _Named(new QGroupBox(QStringLiteral(" Extra Actions"), this), "groupBoxExtraActions");
    groupBoxExtraActions->setCheckable(true);
    groupBoxExtraActions->setChecked(true);
    // The labels and edits of this group start without a parent; _Row puts each pair into its
    // frame.
    auto* labelMsgBox = _Named(new QLabel(QStringLiteral("Popup Message:")), "labelMsgBox");
    auto* labelConsole = _Named(new QLabel(QStringLiteral("Console Message: ")), "labelConsoleMsg");
    auto* labelScript = _Named(new QLabel(QStringLiteral("Script Callback:")), "labelScriptCallback");
    lineEditMsgBoxText = _Named(new QLineEdit, "lineEditMsgBoxText");
    lineEditConsoleText = _Named(new QLineEdit, "lineEditConsoleText");
    lineEditScriptCallback = _Named(new QLineEdit, "lineEditScriptCallback");
    auto* extraLayout = new QVBoxLayout(groupBoxExtraActions);
    extraLayout->addWidget(_Row(groupBoxExtraActions, "frameMessageBox_2", labelMsgBox, lineEditMsgBoxText));
    frameConsoleText = _Row(groupBoxExtraActions, "frameConsoleText", labelConsole, lineEditConsoleText);
    frameMessageBox = _Row(groupBoxExtraActions, "frameMessageBox", labelScript, lineEditScriptCallback);
    extraLayout->addWidget(frameConsoleText);
    extraLayout->addWidget(frameMessageBox);
    top->addWidget(groupBoxExtraActions);

    auto* buttonBox = _Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CBreakpointDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CBreakpointDialog::reject);
    top->addWidget(buttonBox);
    // Each call places its second widget right after the first, so the chain has to be built from
    // front to back: the buttons, then the check box, then the array in its order. The array
    // visits the task filter before "Reload", unlike the layout.
    setTabOrder(buttonBox, checkBoxEnabled);
    QWidget* order[] = {
        checkBoxEnabled,      comboBoxType,       lineEditSkipCount,          comboBoxTaskFilter,
        checkBoxReloadSkip,   comboBoxExpression, radioButtonTriggerWhenTrue, radioButtonTriggerWhenChanged,
        groupBoxExtraActions, lineEditMsgBoxText, lineEditConsoleText,        lineEditScriptCallback};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    GUI_InitDialog(this);
    m_SizeTimer = new QTimer(this);
    m_SizeTimer->setSingleShot(true);
    // A click on the group restarts these 100 ms, so that several quick clicks lead to one resize.
    m_SizeTimer->setInterval(100);
    // The widest label sets the minimum width of all three, so that the edits of the separate
    // frames start at the same column.
    const int labelWidth =
        std::max({labelMsgBox->sizeHint().width(), labelConsole->sizeHint().width(), labelScript->sizeHint().width()});
    for (QLabel* l : {labelMsgBox, labelConsole, labelScript})
        l->setMinimumWidth(labelWidth);
    comboBoxTaskFilter->clear();
    // The empty data is what SetData finds for a breakpoint without a task filter; GetData turns
    // the text "none" back into an empty name.
    comboBoxTaskFilter->addItem(QStringLiteral("none"), QString());
    BP_TASK_LIST tasks;
    // Without a task list "none" stays the sole entry, and a task can still be typed.
    if (BPWIN_GetTaskList(&tasks))
        for (int r = 0; r < tasks.Tasks.size(); ++r) {
            const BP_TASK& t = tasks.Tasks[r];
            // The entry reads like "Idle (0x20000100)" while its data is the bare name "Idle".
            // SetData searches the data, and GetData cuts the parenthesised handle off the text.
            const QString text = t.Name + QLatin1Char(' ') +
                                 TextUtil::Parenthesize(QStringLiteral("0x") + TextUtil::FormatHex(t.Handle, 8));
            comboBoxTaskFilter->addItem(r == tasks.ActiveRow ? GUI_GetIcon(QStringLiteral("arrow-pc.png")) : QIcon(),
                                        text, t.Name);
        }
    for (int type : {BP_TYPE_ANY, BP_TYPE_HARD, BP_TYPE_SOFT})
        comboBoxType->addItem(_TypeText(type));
    // The height of 0 is below what the layout needs, so the dialog opens as low as its contents
    // allow.
    resize(260, 0);
    // clicked comes from the user alone, not from setChecked. SetData therefore has to call
    // _ShowExtraActions itself after it sets the check mark.
    connect(groupBoxExtraActions, &QGroupBox::clicked, this, &CBreakpointDialog::OnCheckBoxExtraActionsStateChanged);
    connect(checkBoxEnabled, &QCheckBox::stateChanged, this, &CBreakpointDialog::OnCheckBoxEnabledStateChanged);
    connect(m_SizeTimer, &QTimer::timeout, this, &CBreakpointDialog::OnSizeUpdateTimerTimeout);
    _ShowExtraActions(groupBoxExtraActions->isChecked());
}

void CBreakpointDialog::showEvent(QShowEvent* event)
{
    // Centring follows the base class's handling and is repeated each time the dialog is shown.
    CDialog::showEvent(event);
    GUI_CenterOnParent(this);
}

// Collapsed, the group shows only its title line with the check box.
void CBreakpointDialog::_ShowExtraActions(bool expanded)
{
    groupBoxExtraActions->setFlat(!expanded);
    frameConsoleText->setVisible(expanded);
    frameMessageBox->setVisible(expanded);
    // setFixedHeight below sets both the minimum and the maximum height, so expanding has to undo
    // both; with the maximum left in place the group would stay one line high.
    if (expanded) {
        groupBoxExtraActions->setMinimumHeight(0);
        groupBoxExtraActions->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // Just over the height of a check box line: a hint of 20 pixels gives int(21.0), that is
        // 21.
        groupBoxExtraActions->setFixedHeight(int(checkBoxEnabled->sizeHint().height() * 1.05));
    }
}

void CBreakpointDialog::OnCheckBoxExtraActionsStateChanged() { m_SizeTimer->start(); }

void CBreakpointDialog::OnCheckBoxEnabledStateChanged() {}

void CBreakpointDialog::OnSizeUpdateTimerTimeout()
{
    // The rows are shown or hidden first, because the size computed next depends on which of them
    // are visible.
    _ShowExtraActions(groupBoxExtraActions->isChecked());
    adjustSize();
    // A height of 10 is less than the layout's minimum, so the dialog shrinks to that minimum
    // after a collapse while the width returns to 260.
    resize(260, 10);
    update();
}

void CBreakpointDialog::SetData(const CBreakpoint& bp)
{
    groupBox->setTitle(bp.Derived ? QStringLiteral("Derived Breakpoint") : QStringLiteral("Breakpoint"));
    QString where;
    // A valid source location takes precedence over the address. The address is cut to 32 bits and
    // shown with eight digits, so 0x100 appears as 0x00000100.
    if (bp.SrcLoc.IsValid()) {
        CSymQueryLock lock;
        where = bp.SrcLoc.ToString();
    } else {
        where = QStringLiteral("0x") + TextUtil::FormatHex(U64(bp.Addr) & 0xFFFFFFFFu, 8);
    }
    labelLocation->setText(where);
    // Case counts, since expressions differing only in case may name different symbols. An
    // expression that is not in the list is put into the edit field without becoming an entry.
    const int expr = comboBoxExpression->findText(bp.Condition.Expr, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (expr >= 0)
        comboBoxExpression->setCurrentIndex(expr);
    else
        comboBoxExpression->setEditText(bp.Condition.Expr);
    const int type = comboBoxType->findText(_TypeText(bp.PermittedType), Qt::MatchExactly);
    // A type that is not offered gives -1, which becomes entry 0, BP_TYPE_ANY. The chosen index is
    // remembered so that GetData can tell an untouched entry from a new choice.
    comboBoxType->setCurrentIndex(std::max(type, 0));
    m_TypeIndexSet = comboBoxType->currentIndex();
    // Every state but disabled shows as checked, a mixed one included; confirming the dialog then
    // returns BP_STATE_ON.
    checkBoxEnabled->setChecked(bp.State != BP_STATE_DISABLED);
    (bp.Condition.TriggerOnChange ? radioButtonTriggerWhenChanged : radioButtonTriggerWhenTrue)->setChecked(true);
    lineEditSkipCount->setText(QString::number(bp.Condition.SkipCount));
    checkBoxReloadSkip->setChecked(bp.Condition.Reload);
    // Searched by the entry's data, the task name, not by the displayed text with its handle. A
    // filter given as a number normally has no entry and goes into the edit field.
    const int task = comboBoxTaskFilter->findData(bp.Condition.Task);
    if (task >= 0)
        comboBoxTaskFilter->setCurrentIndex(task);
    else
        comboBoxTaskFilter->setEditText(bp.Condition.Task);
    if (!bp.Actions.ConsoleMsg.isEmpty())
        lineEditConsoleText->setText(bp.Actions.ConsoleMsg);
    if (!bp.Actions.PopupMsg.isEmpty())
        lineEditMsgBoxText->setText(bp.Actions.PopupMsg);
    if (!bp.Actions.ScriptFunc.isEmpty())
        lineEditScriptCallback->setText(bp.Actions.ScriptFunc);
    // One non-empty action is enough to open the group; with none, it is collapsed.
    groupBoxExtraActions->setChecked(!bp.Actions.ConsoleMsg.isEmpty() || !bp.Actions.PopupMsg.isEmpty() ||
                                     !bp.Actions.ScriptFunc.isEmpty());
    // Kept for GetData, which takes the address, the source location and possibly the permitted
    // type from it, as the widgets cannot supply them.
    m_BP = bp;
    _ShowExtraActions(groupBoxExtraActions->isChecked());
}

CBreakpoint CBreakpointDialog::GetData() const
{
    // Starts from a fresh record: fields that are neither set below nor copied from m_BP, such as
    // the hit count, have their defaults and are not those of the breakpoint passed to SetData.
    CBreakpoint bp;
    bp.ImplType = BP_TYPE_HARD;
    bp.Condition.Expr = comboBoxExpression->currentText();
    bp.Condition.TriggerOnChange = radioButtonTriggerWhenChanged->isChecked();
    bool ok = false;
    const uint skip = lineEditSkipCount->text().trimmed().toUInt(&ok, 10);
    // Text that is no unsigned decimal number counts as no skipping: "12" gives 12 and "010" gives
    // 10, but "abc", "-1" and an empty field give 0.
    bp.Condition.SkipCount = ok ? skip : 0;
    bp.Condition.Reload = checkBoxReloadSkip->isChecked();
    // "Idle (0x20000100)" becomes "Idle"; simplified() also removes the space left before the
    // handle.
    QString task = TextUtil::RemoveEnclosed(comboBoxTaskFilter->currentText(), QStringLiteral("()")).simplified();
    if (task.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        task.clear();
    bp.Condition.Task = task;
    // With the group unchecked the three actions stay empty in the result, even if the hidden
    // edits still hold text.
    if (groupBoxExtraActions->isChecked()) {
        bp.Actions.ConsoleMsg = lineEditConsoleText->text();
        bp.Actions.PopupMsg = lineEditMsgBoxText->text();
        bp.Actions.ScriptFunc = lineEditScriptCallback->text();
    }
    bp.Addr = m_BP.Addr;
    bp.SrcLoc = m_BP.SrcLoc;
    bp.State = checkBoxEnabled->isChecked() ? BP_STATE_ON : BP_STATE_DISABLED;
    // The value is narrowed to 16 signed bits before the test, so 0xFFFF reads as -1 and becomes
    // BP_TYPE_ANY.
    const I64 type = I16(ScriptConst::GetValue(comboBoxType->currentText()));
    bp.PermittedType = type < 0 ? BP_TYPE_ANY : int(type);
    // A type the list does not offer (Flash, RAM) stays unless another entry was chosen.
    if (comboBoxType->currentIndex() == m_TypeIndexSet &&
        comboBoxType->currentText() != _TypeText(m_BP.PermittedType) && m_BP.Exists())
        bp.PermittedType = m_BP.PermittedType;
    return bp;
}

void CBreakpointDialog::accept()
{
    // The current expression goes in front and removeDuplicates keeps the first occurrence, so a
    // reused one moves to the top: with a, b, c listed and b current, b, a, b, c becomes b, a, c.
    QStringList recent{comboBoxExpression->currentText()};
    for (int i = 0; i < comboBoxExpression->count(); ++i)
        recent.append(comboBoxExpression->itemText(i));
    recent.removeDuplicates();
    AppSettings::SetValue(_Groups(), QStringLiteral("RecentExpressionsList"), recent);
    AppSettings::SetValue(_Groups(), QStringLiteral("DoTriggerOnChange"), radioButtonTriggerWhenChanged->isChecked());
    AppSettings::SetValue(_Groups(), QStringLiteral("SkipCount"), lineEditSkipCount->text());
    AppSettings::SetValue(_Groups(), QStringLiteral("FilterTaskID"), comboBoxTaskFilter->currentData());
    AppSettings::SetValue(_Groups(), QStringLiteral("ExtraActionMsgBoxText"), lineEditMsgBoxText->text());
    AppSettings::SetValue(_Groups(), QStringLiteral("ExtraActionConsoleText"), lineEditConsoleText->text());
    AppSettings::SetValue(_Groups(), QStringLiteral("ScriptCallback"), lineEditScriptCallback->text());
    // The base class closes the dialog with the accepted result, so it comes after the widgets
    // have been read.
    CDialog::accept();
}
