// The data breakpoint dialog.
#include "gui/breakpoints/watchpointdialog.h"

#include "gui/breakpoints/bprecords.h"

#include "expr/expression.h"
#include "foundation/appsettings.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The settings path shared by _ReadSettings and _WriteSettings; what one stores the other finds
// only under the same path.
QStringList _Groups() { return {QStringLiteral("AppData"), QStringLiteral("DataBreakpointDialog")}; }

// Presets for the address mask and the value mask. Both boxes are editable, so GetData has to
// parse whatever text stands there.
const char* const g_Masks[] = {"00000000", "000000FF", "0000FFFF", "00FFFFFF",
                               "FFFFFFFF", "FFFFFF00", "FFFF0000", "FF000000"};

// The display text of a script constant. GetData turns the chosen text back into a number with
// ScriptConst::GetValue, so the access lists must be filled with these texts.
QString _ConstText(const char* name) { return QString::fromLatin1(ScriptConst::GetText(name)); }

// A hexadecimal number ("0x" optional) of at most 64 bits; the whole text must read.
bool _ReadHex(const QString& text, U64 bound, U64* value)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    // Sixteen hex digits are 64 bits. An empty or longer text skips the conversion and leaves ok
    // false, so a lone "0x" fails, as do 17 digits with leading zeros, while "0x1F" is cut to "1F"
    // and gives 31.
    const U64 v = t.isEmpty() || t.size() > 16 ? 0 : t.toULongLong(&ok, 16);
    // On failure *value stays as the caller set it.
    if (!ok || v > bound)
        return false;
    *value = v;
    return true;
}

// Returns the widget with its own type, so that creating, naming and assigning it fit in one
// expression.
template <typename T>
T* _Named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QComboBox* _MaskBox(QWidget* parent, const char* name)
{
    auto* box = _Named(new QComboBox(parent), name);
    box->setEditable(true);
    // Without this, pressing Enter would add the typed text to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (const char* m : g_Masks)
        box->addItem(QString::fromLatin1(m));
    return box;
}

// A frame's two rows: a value and its mask, each beside its label.
void _ValueAndMaskGrid(QFrame* frame, QLabel* valueLabel, QWidget* value, QLabel* maskLabel, QWidget* mask)
{
    auto* layout = new QGridLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(valueLabel, 0, 0);
    layout->addWidget(value, 0, 1);
    layout->addWidget(maskLabel, 1, 0);
    layout->addWidget(mask, 1, 1);
}

// Selects the entry with exactly this text. A text that is not in the list, such as a setting
// never stored, leaves the current choice as it is.
void _SelectText(QComboBox* box, const QString& text)
{
    const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        box->setCurrentIndex(i);
}

} // namespace

// Goes from the byte count to an access width, to the constant's name, to its display text. That
// is the form the access size list holds, so _SelectText can look it up there.
QString WPDLG_AccessSizeText(U32 bytes)
{
    return _ConstText(ScriptConst::GetAccessWidthName(BPREC_AccessWidthOfSize(bytes)));
}

// The order matters: widgets first, then the list contents, then the input signals, then the
// stored settings. Filling the lists before connecting keeps the slots from evaluating symbols
// during setup, and restoring settings afterwards lets the slots react to them.
CWatchpointDialog::CWatchpointDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    setObjectName(QStringLiteral("WatchpointDialog"));
    setWindowIcon(GUI_GetIcon(QStringLiteral("watchpoint-add.png")));
    auto* top = new QVBoxLayout(this);

    groupBoxDataLocation = _Named(new QGroupBox(QStringLiteral("Data Location"), this), "groupBoxDataLocation");
    groupBoxDataLocation->setToolTip(QStringLiteral("Data Location"));
    radioButtonExpression =
        _Named(new QRadioButton(QStringLiteral("From Expression  "), groupBoxDataLocation), "radioButtonExpression");
    radioButtonManual = _Named(new QRadioButton(QStringLiteral("Manual"), groupBoxDataLocation), "radioButtonManual");
    auto* buttonGroup = new QButtonGroup(this);
    buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
    buttonGroup->addButton(radioButtonExpression);
    buttonGroup->addButton(radioButtonManual);
    radioButtonExpression->setChecked(true);
    frameExpression = _Named(new QFrame(groupBoxDataLocation), "frameExpression");
    auto* labelExpression = _Named(new QLabel(QStringLiteral("Expression:"), frameExpression), "labelExpression");
    comboBoxExpression = _Named(new QComboBox(frameExpression), "comboBoxExpression");
    comboBoxExpression->setEditable(true);
    comboBoxExpression->setInsertPolicy(QComboBox::NoInsert);
    auto* exprLayout = new QVBoxLayout(frameExpression);
    exprLayout->setContentsMargins(0, 0, 0, 0);
    exprLayout->addWidget(labelExpression);
    exprLayout->addWidget(comboBoxExpression);
    frameAddress = _Named(new QFrame(groupBoxDataLocation), "frameAddress");
    auto* labelAddress = _Named(new QLabel(QStringLiteral("Address:"), frameAddress), "labelAddress");
    editBoxAddress = _Named(new QLineEdit(frameAddress), "editBoxAddress");
    auto* labelAddrMask = _Named(new QLabel(QStringLiteral("Mask:"), frameAddress), "labelAddrMask");
    comboBoxAddrMask = _MaskBox(frameAddress, "comboBoxAddrMask");
    _ValueAndMaskGrid(frameAddress, labelAddress, editBoxAddress, labelAddrMask, comboBoxAddrMask);
    auto* locLayout = new QGridLayout(groupBoxDataLocation);
    locLayout->addWidget(radioButtonExpression, 0, 0);
    locLayout->addWidget(radioButtonManual, 0, 1);
    // Both frames sit side by side in one row; OnInputFieldTextChanged squeezes the one not chosen
    // to zero width.
    auto* frames = new QHBoxLayout;
    frames->addWidget(frameExpression);
    frames->addWidget(frameAddress);
    locLayout->addLayout(frames, 1, 0, 1, 2);
    top->addWidget(groupBoxDataLocation);

    auto* groupBoxAccess = _Named(new QGroupBox(QStringLiteral("Access Condition"), this), "groupBoxAccessCondition");
    groupBoxAccess->setToolTip(QStringLiteral("Access Condition"));
    comboBoxAccessType = _Named(new QComboBox(groupBoxAccess), "comboBoxAccessType");
    auto* labelAccessSize = _Named(new QLabel(QStringLiteral("Access Size:"), groupBoxAccess), "labelAccessSize");
    comboBoxAccessSize = _Named(new QComboBox(groupBoxAccess), "comboBoxAccessSize");
    auto* accessLayout = new QHBoxLayout(groupBoxAccess);
    accessLayout->addWidget(comboBoxAccessType);
    accessLayout->addWidget(labelAccessSize);
    accessLayout->addWidget(comboBoxAccessSize);
    top->addWidget(groupBoxAccess);

    auto* groupBoxValue = _Named(new QGroupBox(QStringLiteral("Value Condition"), this), "groupBoxValueCondition");
    groupBoxValue->setToolTip(QStringLiteral("Value Match Condition"));
    groupBoxValue->setWhatsThis(
        QStringLiteral("The breakpoint is only triggered when it's data matches the given value"));
    checkBoxIgnoreValue = _Named(new QCheckBox(QStringLiteral("Ignored"), groupBoxValue), "checkBoxIgnoreValue");
    checkBoxIgnoreValue->setChecked(true);
    frameValue = _Named(new QFrame(groupBoxValue), "frameValue");
    auto* labelValue = _Named(new QLabel(QStringLiteral("Value (hex):"), frameValue), "labelValue");
    editBoxValue = _Named(new QLineEdit(frameValue), "editBoxValue");
    auto* labelValueMask = _Named(new QLabel(QStringLiteral("Mask (hex):"), frameValue), "labelValueMask");
    comboBoxValueMask = _MaskBox(frameValue, "comboBoxValueMask");
    _ValueAndMaskGrid(frameValue, labelValue, editBoxValue, labelValueMask, comboBoxValueMask);
    auto* valueBoxLayout = new QVBoxLayout(groupBoxValue);
    valueBoxLayout->addWidget(checkBoxIgnoreValue);
    valueBoxLayout->addWidget(frameValue);
    top->addWidget(groupBoxValue);

    auto* buttonBox = _Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CWatchpointDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CWatchpointDialog::reject);
    // Kept as a member because OnInputFieldTextChanged enables it only while the inputs form a
    // usable record.
    okButton = buttonBox->button(QDialogButtonBox::Ok);
    top->addWidget(buttonBox);
    // The tab order as a chain: the loop links each widget to the one before it, so a new input
    // only needs its place in this array.
    QWidget* order[] = {buttonBox,           radioButtonExpression, radioButtonManual,  comboBoxExpression,
                        editBoxAddress,      comboBoxAddrMask,      comboBoxAccessType, comboBoxAccessSize,
                        checkBoxIgnoreValue, editBoxValue,          comboBoxValueMask};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    GUI_InitDialog(this);
    // SetData uses the record's AccessType directly as an index into this list, so the entries
    // must stand in the order of the constants' values.
    for (const char* name : {"AT_READ_ONLY", "AT_WRITE_ONLY", "AT_READ_WRITE"})
        comboBoxAccessType->addItem(_ConstText(name));
    // SetData selects a width only if it is one of these four; a width added here needs adding
    // there too.
    for (const char* name : {"AW_ANY", "AW_BYTE", "AW_HALF_WORD", "AW_WORD"})
        comboBoxAccessSize->addItem(_ConstText(name));
    QStringList names;
    {
        // The lock spans fetching the handles and reading their names; sorting and filling the box
        // work on the collected strings and need no lock.
        CSymQueryLock lock;
        for (ELF_SYM_HANDLE h : ELFAPI_GetLocalVars(false))
            names.append(ELFAPI_GetSymName(h));
        for (ELF_SYM_HANDLE h : ELFAPI_GetGlobalVars())
            names.append(ELFAPI_GetSymName(h));
    }
    // Drops symbols without a name. Equal names stay, so a local and a global variable of the same
    // name give two entries, of which findText returns the first.
    names.removeAll(QString());
    TextUtil::SortCaseInsensitive(names);
    comboBoxExpression->addItems(names);
    // The size hint grows with the longest symbol name. Taking a third of it as the minimum, about
    // 198 for a hint of 600, keeps long names from forcing a wide dialog.
    comboBoxExpression->setMinimumWidth(int(comboBoxExpression->sizeHint().width() * 0.33));
    comboBoxAddrMask->setCurrentIndex(0);
    comboBoxAccessType->setCurrentIndex(0);
    comboBoxAccessSize->setCurrentIndex(0);
    frameValue->hide();
    // One label width for the address and the value frame lines up their input columns.
    const int labelWidth =
        std::max(GUI_GetTextWidth(FONT_APP, labelAddress->text()), GUI_GetTextWidth(FONT_APP, labelAddrMask->text())) +
        25;
    for (QLabel* l : {labelAddress, labelAddrMask, labelValue, labelValueMask})
        l->setFixedWidth(labelWidth);
    okButton->setDefault(true);
    okButton->setFocus();

    // Switching the location kind toggles both buttons and so runs the slot twice. The refresh
    // derives its result from the widgets alone, so the second run just settles the final state.
    connect(radioButtonExpression, &QRadioButton::toggled, this, &CWatchpointDialog::OnRadioGroupSelectionChanged);
    connect(radioButtonManual, &QRadioButton::toggled, this, &CWatchpointDialog::OnRadioGroupSelectionChanged);
    // The signal is clicked, not toggled, so it comes only from the user. Code that calls
    // setChecked on this box has to call OnInputFieldTextChanged itself.
    connect(checkBoxIgnoreValue, &QCheckBox::clicked, this, &CWatchpointDialog::OnCheckboxIgnoreValueClicked);
    // Slots run in the order they were connected: the first adopts the symbol's access size, then
    // the second checks the record with that size.
    connect(comboBoxExpression, &QComboBox::editTextChanged, this, &CWatchpointDialog::OnComboBoxExpressionTextChanged);
    connect(comboBoxExpression, &QComboBox::editTextChanged, this, &CWatchpointDialog::OnInputFieldTextChanged);
    connect(editBoxAddress, &QLineEdit::textChanged, this, &CWatchpointDialog::OnInputFieldTextChanged);
    connect(editBoxValue, &QLineEdit::textChanged, this, &CWatchpointDialog::OnInputFieldTextChanged);
    connect(comboBoxAddrMask, &QComboBox::editTextChanged, this, &CWatchpointDialog::OnInputFieldTextChanged);
    connect(comboBoxValueMask, &QComboBox::editTextChanged, this, &CWatchpointDialog::OnInputFieldTextChanged);
    // The access type and size change the record as well.
    connect(comboBoxAccessType, &QComboBox::currentIndexChanged, this, &CWatchpointDialog::OnInputFieldTextChanged);

    _ReadSettings();
    // Restoring a value equal to the current one emits no signal, and neither does the check box,
    // so the refresh is called explicitly before the dialog is measured.
    OnInputFieldTextChanged();
    adjustSize();
    // A size of 0 is raised to the layout's minimum. The next line widens that minimum by a tenth,
    // from 300 to 330 for example, and again leaves the height at its minimum.
    resize(0, 0);
    resize(int(width() * 1.1), 0);
    SetMode(0);
}

// Saves the inputs however the dialog was closed, Cancel included. The widgets can still be read
// here, as the base classes delete them after this body.
CWatchpointDialog::~CWatchpointDialog() { _WriteSettings(); }

void CWatchpointDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    // Centring waits until the dialog is shown, so that size changes made before then count.
    GUI_CenterOnParent(this);
}

// Restores the inputs of the last dialog. The slots are already connected, so the expression has
// to come before the access size.
void CWatchpointDialog::_ReadSettings()
{
    const QStringList g = _Groups();
    // Relies on the constructor having checked the expression button: true moves the check to
    // Manual, false changes nothing.
    radioButtonManual->setChecked(AppSettings::GetValue(g, QStringLiteral("Manual Data Location"), false).toBool());
    const QString symbol = AppSettings::GetValue(g, QStringLiteral("Symbol Name")).toString();
    const int i = comboBoxExpression->findText(symbol, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // An expression that is not a listed name, whether the symbol is gone or the text was typed
    // freely, falls back to the first entry.
    comboBoxExpression->setCurrentIndex(i >= 0 ? i : 0);
    if (comboBoxExpression->count() == 0)
        comboBoxExpression->setEditText(QString());
    // The key is spelled as in _WriteSettings; changing it in one place only would lose the stored
    // choice.
    checkBoxIgnoreValue->setChecked(AppSettings::GetValue(g, QStringLiteral("Ingnore Value Conditon"), true).toBool());
    editBoxAddress->setText(AppSettings::GetValue(g, QStringLiteral("Address"), QStringLiteral("0")).toString());
    comboBoxAddrMask->setEditText(
        AppSettings::GetValue(g, QStringLiteral("Address Mask"), QStringLiteral("0")).toString());
    _SelectText(comboBoxAccessType, AppSettings::GetValue(g, QStringLiteral("Access Condition")).toString());
    // Restoring the expression may just have selected that symbol's size. A stored size overrides
    // it; without one the symbol's size remains.
    _SelectText(comboBoxAccessSize, AppSettings::GetValue(g, QStringLiteral("Access Size")).toString());
    editBoxValue->setText(AppSettings::GetValue(g, QStringLiteral("Value"), QStringLiteral("0")).toString());
    comboBoxValueMask->setEditText(
        AppSettings::GetValue(g, QStringLiteral("Value Mask"), QStringLiteral("FFFFFFFF")).toString());
}

// Stores the texts as they stand, readable or not; after the next _ReadSettings, GetData judges
// them again.
void CWatchpointDialog::_WriteSettings()
{
    const QStringList g = _Groups();
    AppSettings::SetValue(g, QStringLiteral("Manual Data Location"), radioButtonManual->isChecked());
    AppSettings::SetValue(g, QStringLiteral("Symbol Name"), comboBoxExpression->currentText());
    AppSettings::SetValue(g, QStringLiteral("Ingnore Value Conditon"), checkBoxIgnoreValue->isChecked());
    AppSettings::SetValue(g, QStringLiteral("Address"), editBoxAddress->text());
    AppSettings::SetValue(g, QStringLiteral("Address Mask"), comboBoxAddrMask->currentText());
    // The access choices are stored as text rather than as an index, matching the lookup by
    // _SelectText.
    AppSettings::SetValue(g, QStringLiteral("Access Condition"), comboBoxAccessType->currentText());
    AppSettings::SetValue(g, QStringLiteral("Access Size"), comboBoxAccessSize->currentText());
    AppSettings::SetValue(g, QStringLiteral("Value"), editBoxValue->text());
    AppSettings::SetValue(g, QStringLiteral("Value Mask"), comboBoxValueMask->currentText());
}

// Mode 0 sets a new data breakpoint, mode 1 edits one. Call SetData before mode 1, which takes the
// masks and the value from m_Record.
void CWatchpointDialog::SetMode(int mode)
{
    m_Mode = mode;
    if (mode == 0) {
        setWindowTitle(QStringLiteral("Set Data Beakpoint"));
        groupBoxDataLocation->setEnabled(true);
    } else if (mode == 1) {
        setWindowTitle(QStringLiteral("Edit Data Breakpoint"));
        // The location of an edited breakpoint is fixed. Disabled inputs keep their contents, so
        // GetData still reads the location from them.
        groupBoxDataLocation->setEnabled(false);
        // An edit starts from the breakpoint's own conditions, not from those of the last dialog.
        comboBoxAddrMask->setEditText(TextUtil::FormatHex(m_Record.AddrMask, 8));
        // Only 64 one bits stand for no value condition, the same mark GetData sets. A typed
        // FFFFFFFF is 0x00000000FFFFFFFF and counts as a condition.
        const bool ignored = m_Record.ValueMask == ~U64(0);
        checkBoxIgnoreValue->setChecked(ignored);
        // For an ignored value the boxes keep the texts of the last dialog, which GetData does not
        // read while the box is checked.
        if (!ignored) {
            editBoxValue->setText(TextUtil::FormatHex(m_Record.Value));
            comboBoxValueMask->setEditText(TextUtil::FormatHex(m_Record.ValueMask, 8));
        }
        OnInputFieldTextChanged();
    }
}

// Shows the location, access type and size of a record. The masks and the value appear only once
// SetMode(1) follows.
void CWatchpointDialog::SetData(const CWatchpoint& wp)
{
    m_Record = wp;
    (wp.Symbol.isEmpty() ? radioButtonManual : radioButtonExpression)->setChecked(true);
    editBoxAddress->setText(TextUtil::FormatHex(wp.Addr, 8));
    // Unlike _ReadSettings, a symbol missing from the list is kept as typed text, so the record's
    // own expression is not replaced by another.
    const int i = comboBoxExpression->findText(wp.Symbol, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0)
        comboBoxExpression->setCurrentIndex(i);
    else
        comboBoxExpression->setEditText(wp.Symbol);
    // Comes after the expression, whose slot may have selected the symbol's size; the record's own
    // width has to win. A width not in the list leaves the choice alone.
    if (wp.AccessWidth == AW_ANY || wp.AccessWidth == AW_BYTE || wp.AccessWidth == AW_HALF_WORD ||
        wp.AccessWidth == AW_WORD)
        _SelectText(comboBoxAccessSize, _ConstText(ScriptConst::GetAccessWidthName(wp.AccessWidth)));
    if (wp.AccessType >= AT_READ_ONLY && wp.AccessType <= AT_READ_WRITE)
        comboBoxAccessType->setCurrentIndex(wp.AccessType);
    OnInputFieldTextChanged();
}

void CWatchpointDialog::OnRadioGroupSelectionChanged() { OnInputFieldTextChanged(); }

// The one place that brings the dialog in line with its inputs. It works from the widgets alone,
// so it may be called at any time and repeatedly.
void CWatchpointDialog::OnInputFieldTextChanged()
{
    // Only the frame of the chosen kind takes room.
    auto fit = [](QFrame* frame, bool shown) {
        if (shown) {
            // setFixedWidth(0) sets both the minimum and the maximum, so both are released to
            // bring the frame back.
            frame->setMinimumWidth(0);
            frame->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            frame->setFixedWidth(0);
        }
    };
    fit(frameAddress, radioButtonManual->isChecked());
    fit(frameExpression, radioButtonExpression->isChecked());
    frameValue->setVisible(!checkBoxIgnoreValue->isChecked());
    // GetData returns a default-constructed record for unreadable input, so this test relies on
    // such a record having the state BP_STATE_UNKNOWN.
    okButton->setEnabled(GetData().State != BP_STATE_UNKNOWN);
}

void CWatchpointDialog::OnCheckboxIgnoreValueClicked()
{
    // Painting is off while the frame appears or vanishes and the dialog changes height, which
    // avoids flicker.
    setUpdatesEnabled(false);
    OnInputFieldTextChanged();
    // Lets the layout take in the changed frame first; otherwise the resize below would still use
    // the old minimum height. User input is held back so that no click or key gets in between.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    resize(width(), 0);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    setUpdatesEnabled(true);
}

// Preselects the access size that fits the symbol. When the text yields nothing with an address,
// the user's choice stays.
void CWatchpointDialog::OnComboBoxExpressionTextChanged()
{
    const QString text = comboBoxExpression->currentText();
    if (text.isEmpty())
        return;
    // The size and address are the symbol's whether or not its value could be read (a running target).
    const CSymbol sym = EvaluateExpression(text, EVAL_SCOPE());
    if (sym.GetName().isEmpty() && sym.GetTypeText().isEmpty())
        return;
    // A result without a place in memory, such as a plain number, gives no size to watch; -1
    // counts as no address too.
    bool valid = false;
    const I64 addr = sym.GetAddr(&valid);
    if (!valid || addr == -1)
        return;
    _SelectText(comboBoxAccessSize, WPDLG_AccessSizeText(sym.GetSize()));
}

// Builds the record from the inputs, or returns a default-constructed one as soon as an input does
// not read. It runs on every refresh for the OK button as well as for the final result.
CWatchpoint CWatchpointDialog::GetData() const
{
    const CWatchpoint invalid;
    const I64 type = ScriptConst::GetValue(comboBoxAccessType->currentText());
    // The unsigned cast covers both ends in one test: -1 becomes 0xFFFFFFFFFFFFFFFF and is refused
    // just like 256.
    if (U64(type) > 255)
        return invalid;
    // Unlike the access type, an unknown size does not fail; it means any width.
    I64 width = ScriptConst::GetValue(comboBoxAccessSize->currentText());
    if (width < 0)
        width = AW_ANY;
    U64 value = 0;
    // Value 0 with a mask of all ones is the record's form of an ignored value, and SetMode
    // recognises it by the mask.
    U64 valueMask = ~U64(0);
    // The boxes are read only when the value counts, so leftover text in the hidden frame cannot
    // disable OK.
    if (!checkBoxIgnoreValue->isChecked() && (!_ReadHex(editBoxValue->text(), ~U64(0), &value) ||
                                              !_ReadHex(comboBoxValueMask->currentText(), ~U64(0), &valueMask)))
        return invalid;
    // In this mode the address and mask boxes play no part; the address comes from the expression.
    if (radioButtonExpression->isChecked())
        return BPREC_WatchpointOnExpr(comboBoxExpression->currentText(), BP_STATE_ON, int(type), int(width), U32(value),
                                      valueMask);
    U64 addr = 0;
    U64 mask = 0;
    // The bound keeps address and mask within 32 bits, so the U32 casts below lose nothing:
    // FFFFFFFF passes, 100000000 is refused.
    if (!_ReadHex(editBoxAddress->text(), 0xFFFFFFFFu, &addr) ||
        !_ReadHex(comboBoxAddrMask->currentText(), 0xFFFFFFFFu, &mask))
        return invalid;
    // Symbol is not set on this path; SetData chooses Manual for a record whose Symbol is empty.
    CWatchpoint wp;
    wp.Addr = U32(addr);
    wp.AddrMask = U32(mask);
    wp.AccessType = int(type);
    wp.AccessWidth = int(width);
    wp.Value = U32(value);
    wp.ValueMask = valueMask;
    wp.State = BP_STATE_ON;
    return wp;
}
