#pragma once
// The two sub-dialogs of the trace settings: "Trace Timing" (the sampling delays of the trace port's data
// lines) and "Trace File". Both load from the system variables at every show and apply by running command
// lines through the console; their owner reads a one-line summary, the command line of a selection mode
// and whether the controls differ from the variables. GUI thread only.
#include "gui/framework/dialog.h"

#include "foundation/types.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QLineEdit;
class QRadioButton;
class QToolButton;

struct Ui_TraceTimingDialog
{
    QCheckBox* checkBoxOverrideTimings = nullptr;
    QFrame* frameTraceTiming = nullptr;
    QCheckBox* checkBoxIdenticalDelays = nullptr;
    QFrame* frameDelay[4] = {};
    QComboBox* comboBoxDelay[4] = {};
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CTraceTimingDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CTraceTimingDialog(QWidget* parent = nullptr);

    // Zero or one Project.SetTraceTiming line for a CMD_SELECT_MODES value.
    QStringList GetCommands(int mode) const;
    bool IsChanged() const;
    QString GetSummaryText() const;
    // The delay in ps of data line 0..3 as the controls hold it (2000 without override).
    int GetDelay(int line) const;
    void LoadSettings();
    void UpdateDelayRows();

    // Data lines shown (1, 2 or 4); the owner sets it before each run.
    int PortWidth = 4;
    Ui_TraceTimingDialog Ui;

public slots:
    void OnComboBoxDelayValueChanged();
    void OnButtonOkClicked();
    void OnButtonCancelClicked();
    void OnCheckBoxIdenticalDelaysClicked();
    void OnCheckBoxOverrideTimingsClicked();

protected:
    void showEvent(QShowEvent* event) override;
};

struct Ui_TraceFileDialog
{
    QCheckBox* checkBoxTraceFileEnabled = nullptr;
    QFrame* frameTraceFileSettings = nullptr;
    QFrame* frameFilePath = nullptr;
    QLineEdit* editBoxFilePath = nullptr;
    QToolButton* buttonFilePath = nullptr;
    QLineEdit* editBoxMaxFileSize = nullptr;
    QRadioButton* radioButtonStopRecording = nullptr;
    QRadioButton* radioButtonContinueRecording = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CTraceFileDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CTraceFileDialog(QWidget* parent = nullptr);

    // Zero or one Project.SetTraceFile line for a CMD_SELECT_MODES value.
    QStringList GetCommands(int mode) const;
    bool IsChanged() const;
    QString GetSummaryText() const;
    // The size text in bytes; 0 when it is no number.
    U64 GetMaxFileSize() const;
    void LoadSettings();
    bool IsInputValid() const;
    void UpdateControls();

    Ui_TraceFileDialog Ui;

public slots:
    void OnButtonOkClicked();
    void OnButtonCancelClicked();
    void OnButtonSelectFileClicked();
    void OnCheckBoxEnableTraceFileClicked();
    void OnEditBoxTextChanged();

protected:
    void showEvent(QShowEvent* event) override;
};
