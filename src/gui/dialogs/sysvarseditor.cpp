/*
 * Shows system variables and preferences as a table with one row each and applies edits at once. A
 * value that is typed, picked from a menu or reset arrives as a text change of its cell;
 * OnItemTextChanged() then stores it, shows it as the variable spells it and performs the edit
 * command. m_Filling marks changes made by the code itself, which must not count as edits. Sorting
 * can move rows, so a row's variable is found by its name and not by its number. The dialog around
 * the table adds Close and Save.
 */
#include "gui/dialogs/sysvarseditor.h"

#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/project.h"
#include "script/systemsettings.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>

namespace {

constexpr int ID_EDIT_PREFERENCE = 16;
constexpr int ID_EDIT_SYSVAR = 17;

// Every text cell starts with one blank, so that the text does not touch the grid line.
const QString CELL_PREFIX = QStringLiteral(" ");

} // namespace

CSysVarsEditor::CSysVarsEditor(QWidget* parent)
    : QTableWidget(parent)
{
    setColumnCount(COL_COUNT);
    const char* const headers[COL_COUNT] = {"Name", "Preference", "Value", "Reset", "Range", "Description"};
    for (int c = 0; c < COL_COUNT; ++c)
        setHorizontalHeaderItem(c, new QTableWidgetItem(QCoreApplication::translate("SysVarsEditor", headers[c])));
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SysVarsEditor"));
    resize(812, 218);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideNone);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setDefaultSectionSize(120);
    horizontalHeader()->setMinimumSectionSize(32);
    ACTION_LinkWidgetActions(this);

    setSortingEnabled(false);
    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setFixedHeight(GUI_GetFontLineHeight(FONT_APP) + 10);
    // The range and, further down, the preference column are hidden but still filled, so they can
    // be shown without refilling the table.
    header->setSectionHidden(COL_RANGE, true);
    verticalHeader()->setDefaultSectionSize(GUI_GetFontLineHeight(FONT_APP) + 7);

    // Stays connected while the rows are filled, so _FillRows() has to set m_Filling to keep the
    // slot quiet.
    connect(this, &QTableWidget::itemChanged, this, &CSysVarsEditor::OnItemTextChanged);
    connect(this, &QTableWidget::cellActivated, this, &CSysVarsEditor::OnItemActivated);
    connect(this, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { OnCurrentItemChanged(row, column); });
    setColumnHidden(COL_PREFERENCE, true);
    setColumnHidden(COL_NAME, false);
    setColumnHidden(COL_DESCRIPTION, false);
    header->setSectionResizeMode(COL_VALUE, QHeaderView::Interactive);
}

void CSysVarsEditor::SetSysVarIds(const QList<int>& ids)
{
    m_Ids = ids;
    _FillRows();
    resizeColumnsToContents();
    horizontalHeader()->setSectionResizeMode(COL_RESET, QHeaderView::Fixed);
    // Takes 70 percent of the fitted width, 100 pixels becoming 70. The Fixed mode set above keeps
    // the user from dragging the column.
    setColumnWidth(COL_RESET, int(columnWidth(COL_RESET) * 0.7));
    // With sorting enabled a move of the indicator sorts the rows, so from here on their order can
    // differ from that of m_Ids.
    horizontalHeader()->setSortIndicator(COL_NAME, Qt::AscendingOrder);
}

// The cell holds a wrapper widget with the button as its child; a row without that widget gives
// null.
QPushButton* CSysVarsEditor::GetResetButton(int row) const
{
    QWidget* cell = cellWidget(row, COL_RESET);
    return cell ? cell->findChild<QPushButton*>() : nullptr;
}

QTableWidgetItem* CSysVarsEditor::_CreateTextItem(const QString& text) const
{
    auto* item = new QTableWidgetItem(CELL_PREFIX + text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setData(Qt::UserRole, false);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Measured with four extra digits, which leaves some room behind the text when the columns are
    // fitted.
    item->setSizeHint(QFontMetrics(font()).size(Qt::TextSingleLine, item->text() + QStringLiteral("0000")));
    return item;
}

// A value with a list of choices cannot be edited in place; OnItemActivated() opens a menu for it
// instead. The size hint is left to _FillRows(), because it depends on the text.
QTableWidgetItem* CSysVarsEditor::_CreateValueItem(bool editable, bool hasChoices) const
{
    auto* item = new QTableWidgetItem;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (editable && !hasChoices)
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    item->setData(Qt::UserRole, hasChoices);
    return item;
}

// The wrapper lets the layout centre the narrow button in its cell. Without a focus policy the
// button does not take the keyboard focus from the table when pressed.
QWidget* CSysVarsEditor::_CreateResetButton()
{
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    auto* button = new QPushButton(GUI_GetIcon(QStringLiteral("reset-11.png")), QString(), cell);
    button->setMaximumWidth(26);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    connect(button, &QPushButton::pressed, this, &CSysVarsEditor::OnResetButtonPressed);
    return cell;
}

// Fills every row with the sorting suspended, so that the six cells of a variable land in one row.
void CSysVarsEditor::_FillRows()
{
    // Writing a value cell raises itemChanged; without the flag each filled value would be
    // performed as an edit command.
    m_Filling = true;
    const bool sorting = isSortingEnabled();
    setSortingEnabled(false);
    clearContents();
    // clearContents() has deleted the items, so the remembered pointer would dangle.
    m_CurrentItem = nullptr;
    setRowCount(int(m_Ids.size()));
    int descriptionWidth = 0;
    for (int r = 0; r < m_Ids.size(); ++r) {
        const SYSVAR_DESC* desc = SysVars::GetRow(m_Ids[r]);
        // An id without a variable leaves its row empty; _GetSysVarIndex() returns -1 for a row
        // without a name.
        if (!desc)
            continue;
        setItem(r, COL_NAME, _CreateTextItem(QString::fromLatin1(desc->sName)));
        setItem(r, COL_PREFERENCE, _CreateTextItem(QString::fromLatin1(desc->sKey)));
        QTableWidgetItem* value = _CreateValueItem(true, SysVars::HasChoices(desc));
        setItem(r, COL_VALUE, value);
        _SetValueText(r, SysVars::GetValueText(desc));
        value->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setSizeHint(QFontMetrics(font()).size(Qt::TextSingleLine, value->text() + QStringLiteral("0000")));
        setItem(r, COL_RANGE, _CreateTextItem(SysVars::GetRangeText(desc)));
        QTableWidgetItem* description = _CreateTextItem(QString::fromLatin1(desc->sDescription));
        descriptionWidth = qMax(descriptionWidth, description->sizeHint().width());
        setItem(r, COL_DESCRIPTION, description);
        setCellWidget(r, COL_RESET, _CreateResetButton());
        _SetResetEnabled(r, SysVars::IsNonDefault(desc));
    }
    setColumnWidth(COL_DESCRIPTION, descriptionWidth);
    // Turning sorting back on sorts the finished rows at once.
    setSortingEnabled(sorting);
    m_Filling = false;
}

// "&&" is how a menu shows one "&"; the cell shows the value itself.
void CSysVarsEditor::_SetValueText(int row, const QString& text)
{
    // Unless m_Filling is set, the new text counts as an edit. OnMenuItemSelected() and
    // _ResetRow() rely on this to get their value stored.
    if (QTableWidgetItem* value = item(row, COL_VALUE)) {
        QString shown = text;
        shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
        value->setText(CELL_PREFIX + shown);
    }
}

// Trims the leading blank and compares the name with those of the variables in turn. The result is
// an index for SysVars::GetRow(), not a table row, and -1 when nothing matches.
int CSysVarsEditor::_GetSysVarIndex(int row) const
{
    const QTableWidgetItem* name = item(row, COL_NAME);
    if (!name)
        return -1;
    const QString text = name->text().trimmed();
    for (int i = 0; i < SYSVAR_COUNT; ++i)
        if (text == QLatin1String(SysVars::GetRow(i)->sName))
            return i;
    return -1;
}

void CSysVarsEditor::_SetResetEnabled(int row, bool enabled)
{
    if (QPushButton* button = GetResetButton(row))
        button->setEnabled(enabled);
}

// Stores the committed text, shows the value as the variable spells it and performs the command, so
// that the change takes the same road as one typed at the console.
void CSysVarsEditor::OnItemTextChanged(QTableWidgetItem* item)
{
    if (!item || item->column() != COL_VALUE || m_Filling)
        return;
    const int row = item->row();
    const int index = _GetSysVarIndex(row);
    if (index < 0)
        return;
    const SYSVAR_DESC* desc = SysVars::GetRow(index);
    // Removes the cell's leading blank and quotes around the typed text.
    const QString text = TextUtil::Unquote(item->text().trimmed());
    // A text the type refuses leaves the value as it was; the cell shows that value again below.
    SysVars::SetValueFromText(desc, TextUtil::ToAscii(text), false);
    const QString valueText = SysVars::GetValueText(desc);
    // Writing the value back raises itemChanged again; the flag stops this slot from calling
    // itself.
    m_Filling = true;
    _SetValueText(row, valueText);
    m_Filling = false;
    const QString name = QString::fromLatin1(desc->sName);
    // Indexes below SYSVAR_FIRST_PREF belong to system variables, the rest to preferences. Each
    // kind has its own command, and the one for preferences takes a third argument.
    if (index < SYSVAR_FIRST_PREF)
        ACTION_Perform(ID_EDIT_SYSVAR, name, valueText);
    else
        ACTION_Perform(ID_EDIT_PREFERENCE, name, valueText, QStringLiteral("1"));
    _SetResetEnabled(row, SysVars::IsNonDefault(desc));
}

void CSysVarsEditor::OnItemActivated(int row, int column)
{
    if (column == COL_VALUE) {
        QTableWidgetItem* value = item(row, COL_VALUE);
        const int index = _GetSysVarIndex(row);
        if (!value || index < 0)
            return;
        if (SysVars::HasChoices(SysVars::GetRow(index)))
            OnDropDownMenuRequested(visualItemRect(value), index);
        else
            editItem(value);
    } else if (column == COL_RESET) {
        // click() also emits pressed, which is the signal the reset is connected to. On a disabled
        // button it does nothing, so a value at its default is left alone.
        if (QPushButton* button = GetResetButton(row))
            button->click();
    }
}

void CSysVarsEditor::OnDropDownMenuRequested(QRect rect, int index)
{
    const QStringList labels = SysVars::GetChoiceLabels(SysVars::GetRow(index));
    if (labels.isEmpty())
        return;
    CPopupMenu menu(QCursor::pos());
    // QRect::right() is left + width - 1, hence the 1: a cell from 100 to 219 gives a menu at
    // least 120 wide.
    menu.setMinimumWidth(rect.right() - rect.left() + 1);
    // A menu takes a single "&" as a shortcut mark, so "A&B" goes in as "A&&B" and _SetValueText()
    // turns it back after the choice. The loop copies each label because replace() changes it in
    // place.
    for (QString label : labels)
        menu.addAction(label.replace(QLatin1Char('&'), QStringLiteral("&&")));
    connect(&menu, &QMenu::triggered, this, &CSysVarsEditor::OnMenuItemSelected);
    CPopupMenu::PrepareMenu();
    // The menu is a local object, so the choice has to arrive while Exec() runs.
    CPopupMenu::Exec(&menu, viewport()->mapToGlobal(rect.bottomLeft()));
}

// Takes the row from the current cell, as the action carries just the label. The text change then
// stores the choice like a typed value.
void CSysVarsEditor::OnMenuItemSelected(QAction* action)
{
    if (action && m_CurrentItem)
        _SetValueText(m_CurrentItem->row(), action->text());
}

// Becomes null where there is no item, as in the reset column, which holds a widget instead.
void CSysVarsEditor::OnCurrentItemChanged(int row, int column) { m_CurrentItem = item(row, column); }

void CSysVarsEditor::OnResetButtonPressed()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button)
        return;
    // The row is looked up at the moment of the press, because sorting can move it after the
    // button was created.
    for (int r = 0; r < rowCount(); ++r)
        if (cellWidget(r, COL_RESET) == button->parentWidget()) {
            _ResetRow(r);
            return;
        }
}

void CSysVarsEditor::OnActionResetTriggered(int row) { _ResetRow(row); }

// The default arrives as a text change, which performs the command and disables the button.
void CSysVarsEditor::_ResetRow(int row)
{
    const int index = _GetSysVarIndex(row);
    if (index < 0)
        return;
    // Comes first, so that the text read back on the next line is the default.
    SysVars::ResetToDefault(index);
    _SetValueText(row, SysVars::GetValueTextByIndex(index));
}

// ---------------------------------------------------------------- system variables dialog

void Ui_SysVarsDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("SysVarsDialog"));
    dialog->resize(659, 347);
    dialog->setModal(true);
    gridLayout = new QGridLayout(dialog);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(8, 8, 8, 8);
    gridLayout->setHorizontalSpacing(8);
    tableWidget = new CSysVarsEditor(dialog);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setFocusPolicy(Qt::StrongFocus);
    // Enabled while the table is still empty; _FillRows() suspends sorting and restores it.
    tableWidget->setSortingEnabled(true);
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    gridLayout->addWidget(tableWidget, 0, 0);
    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gridLayout->addWidget(line, 1, 0);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Close | QDialogButtonBox::Save);
    gridLayout->addWidget(buttonBox, 2, 0);
    dialog->setWindowTitle(QCoreApplication::translate("SysVarsDialog", "System Variables"));
}

CSysVarsDialog::CSysVarsDialog(QWidget* parent)
    : CDialog(parent)
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    ACTION_LinkWidgetActions(this);
    // Light text implies a dark background. Lightness runs from 0 to 255, so white text at 255
    // selects the white icon and black text at 0 the normal one.
    const bool dark = palette().color(QPalette::Text).lightness() >= 100;
    setWindowIcon(
        GUI_GetIcon(dark ? QStringLiteral("edit-mathematics-white.png") : QStringLiteral("edit-mathematics.png")));
    // Must precede the resize, since the header length is the sum of column widths that are fitted
    // to the filled rows. Centring follows because it depends on the final size.
    Ui.tableWidget->SetSysVarIds(GetSystemSettingIds());
    resize(Ui.tableWidget->horizontalHeader()->length(), height());
    GUI_CenterOnParent(this);
    connect(Ui.buttonBox, &QDialogButtonBox::clicked, this, &CSysVarsDialog::OnButtonClicked);
}

void CSysVarsDialog::OnButtonClicked(QAbstractButton* button)
{
    switch (Ui.buttonBox->standardButton(button)) {
    // Edits took effect as they were made, so Close does not undo them; it just leaves out the
    // writing.
    case QDialogButtonBox::Close: close(); break;
    case QDialogButtonBox::Save:
        // Clearing the current index commits an open inline editor before the file is written.
        Ui.tableWidget->setCurrentIndex(QModelIndex());
        CProject::Instance()->WriteSystemSettings();
        close();
        break;
    default: break;
    }
}
