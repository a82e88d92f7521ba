#pragma once
// "Breakpoint Properties": state, permitted implementation, skip count, task, condition and extra actions
// of one code breakpoint. The dialog changes nothing itself; the window carries out the record it returns.
#include "gui/framework/dialog.h"
#include "gui/framework/windowservices.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;

class CBreakpointDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CBreakpointDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void SetData(const CBreakpoint& bp);
    CBreakpoint GetData() const;
    void accept() override;

    QGroupBox* groupBox;
    QLabel* labelLocation;
    QCheckBox* checkBoxEnabled;
    QComboBox* comboBoxType;
    QLineEdit* lineEditSkipCount;
    QCheckBox* checkBoxReloadSkip;
    QComboBox* comboBoxTaskFilter;
    QComboBox* comboBoxExpression;
    QRadioButton* radioButtonTriggerWhenTrue;
    QRadioButton* radioButtonTriggerWhenChanged;
    QGroupBox* groupBoxExtraActions;
    QLineEdit* lineEditMsgBoxText;
    QLineEdit* lineEditConsoleText;
    QLineEdit* lineEditScriptCallback;
    QFrame* frameConsoleText;
    QFrame* frameMessageBox;

public slots:
    void OnCheckBoxExtraActionsStateChanged();
    void OnCheckBoxEnabledStateChanged();
    void OnSizeUpdateTimerTimeout();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _ShowExtraActions(bool expanded);

    QTimer* m_SizeTimer;
    CBreakpoint m_BP;
    // The type entry SetData chose; a record of a type the list lacks keeps it while that entry stays.
    int m_TypeIndexSet = -1;
};
