#pragma once
// The table that shows rows of the system variable table and changes their values in place: choices
// from a drop-down list, other values in an inline editor, and a reset button per row. Every change is
// stored at once and performed as Edit.SysVar or Edit.Preference, so every window hears of it.
#include "gui/framework/dialog.h"

#include <QList>
#include <QTableWidget>

class QAbstractButton;
class QAction;
class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QPushButton;

class CSysVarsEditor : public QTableWidget
{
    Q_OBJECT
public:
    enum COLUMN
    {
        COL_NAME,
        COL_PREFERENCE,
        COL_VALUE,
        COL_RESET,
        COL_RANGE,
        COL_DESCRIPTION,
        COL_COUNT
    };

    explicit CSysVarsEditor(QWidget* parent = nullptr);

    void SetSysVarIds(const QList<int>& ids);
    QList<int> GetSysVarIds() const { return m_Ids; }
    // The row's reset button; null for a row without one.
    QPushButton* GetResetButton(int row) const;

public slots:
    void OnItemActivated(int row, int column);
    void OnItemTextChanged(QTableWidgetItem* item);
    void OnDropDownMenuRequested(QRect rect, int index);
    void OnMenuItemSelected(QAction* action);
    void OnCurrentItemChanged(int row, int column);
    void OnResetButtonPressed();
    void OnActionResetTriggered(int row);

private:
    void _FillRows();
    void _SetValueText(int row, const QString& text);
    int _GetSysVarIndex(int row) const;
    void _SetResetEnabled(int row, bool enabled);
    QTableWidgetItem* _CreateValueItem(bool editable, bool hasChoices) const;
    QWidget* _CreateResetButton();
    QTableWidgetItem* _CreateTextItem(const QString& text) const;
    void _ResetRow(int row);

    QList<int> m_Ids;
    QTableWidgetItem* m_CurrentItem = nullptr;
    bool m_Filling = false;
};

// The widgets of the system variables dialog with their fixed object names.
struct Ui_SysVarsDialog
{
    QGridLayout* gridLayout = nullptr;
    CSysVarsEditor* tableWidget = nullptr;
    QFrame* line = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

// The modal "System Variables" dialog: the project's system settings in an editor; Save writes them into
// the project file.
class CSysVarsDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CSysVarsDialog(QWidget* parent = nullptr);

    Ui_SysVarsDialog Ui;

public slots:
    void OnButtonClicked(QAbstractButton* button);
};
