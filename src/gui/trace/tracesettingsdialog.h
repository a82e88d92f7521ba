#pragma once
// CTraceSettingsDialog: "Trace Settings", where instruction trace comes from (none, trace pins, trace buffer,
// SWO) and the settings of that source. The controls become command lines run through the console, so the
// main window's handlers set the system variables; Save also writes the settings off their defaults into
// the project file. While open it listens to the device for compatible SWO speeds and a measured core
// speed. GUI thread only.
#include "gui/framework/dialog.h"

#include "device/devicelistener.h"
#include "foundation/types.h"

#include <QString>
#include <QStringList>

class CSpinBox;
class CTraceFileDialog;
class CTraceTimingDialog;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QWidget;

struct Ui_TraceSettingsDialog
{
    QGroupBox* groupBoxTraceSource = nullptr;
    QComboBox* comboBoxTraceSource = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QWidget* pageNone = nullptr;
    QWidget* pageTracePort = nullptr;
    QWidget* pageSWO = nullptr;
    QCheckBox* checkBoxTimestamps = nullptr;
    QGroupBox* groupBoxCoreClock = nullptr;
    QLineEdit* editBoxCpuClock = nullptr;
    QComboBox* comboBoxTracePortWidth = nullptr;
    QLineEdit* editBoxMaxInstCnt = nullptr;
    QLineEdit* editBoxTraceTiming = nullptr;
    QToolButton* buttonTraceTiming = nullptr;
    QGroupBox* groupBoxTraceFile = nullptr;
    QLineEdit* editBoxTraceFile = nullptr;
    QToolButton* buttonTraceFile = nullptr;
    QCheckBox* checkBoxTimestampsSWO = nullptr;
    QCheckBox* checkBoxAutoSelectCpuClock = nullptr;
    CSpinBox* spinBoxCpuClockSWO = nullptr;
    QCheckBox* checkBoxAutoSelectSWOClock = nullptr;
    QComboBox* comboBoxSWOClock = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CTraceSettingsDialog : public CDialog, public CDeviceEventListener
{
    Q_OBJECT
public:
    explicit CTraceSettingsDialog(QWidget* parent = nullptr);
    ~CTraceSettingsDialog() override;

    // The command lines of a CMD_SELECT_MODES value, in the order they are applied.
    QStringList GetCommands(int mode);
    bool HasChanges();
    bool HasTracePinsChanges();
    U64 GetMaxInstCount() const;
    I64 GetCpuClock() const;
    U32 GetSWOCpuSpeed() const;
    // -1 when the text is no speed.
    int GetSWOSpeed() const;
    void SetSWOCpuSpeed(U32 hz);
    void SetSWOSpeeds(U32 count, const U32* speeds);
    void SelectSWOSpeed(int hz);
    void LoadSettings();
    void LoadTracePinsSettings();
    void UpdateControls();
    void UpdateSWOControls();
    // Runs the changed settings' lines; false when one failed.
    bool ApplyChanges();

    // Settings applied or changed in this run of the program but not saved in the project.
    static bool IsSettingsUnsaved();
    static void SetSettingsUnsaved(bool unsaved);

    CTraceTimingDialog* GetTimingDialog() const { return m_TimingDialog; }
    CTraceFileDialog* GetFileDialog() const { return m_FileDialog; }
    Ui_TraceSettingsDialog Ui;

    void OnDeviceGetCompatibleSWOSpeedsDone(U32 coreHz, U32 max, U32* speeds) override;
    void OnDeviceMeasureCoreSpeedDone(U32 hz) override;

public slots:
    void OnComboBoxTracePortWidthIndexChanged();
    void OnComboBoxTraceSourceIndexChanged();
    void OnCheckBoxTimeStampsClicked();
    void OnButtonSaveClicked();
    void OnButtonCloseClicked();
    void OnButtonTraceTimingClicked();
    void OnButtonTraceFileClicked();
    void OnSpinBoxCPUClockValueChanged();
    void OnEditBoxCPUClockTextChanged();
    void OnActionAutoSelectSWOSpeedTriggered();
    void OnActionAutoSelectCpuSpeedTriggered();

protected:
    void showEvent(QShowEvent* event) override;

private:
    int _PortWidth() const;
    void _ShowSourcePage(int source);

    CTraceTimingDialog* m_TimingDialog = nullptr;
    CTraceFileDialog* m_FileDialog = nullptr;
    bool m_Loading = false;
};
