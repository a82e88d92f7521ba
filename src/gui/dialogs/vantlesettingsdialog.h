#pragma once
// The probe settings dialog: target device, target interface and host interface as one-line summaries,
// each edited in its own dialog. It works on a copy of the device's probe settings text; an accepted
// group is merged into the copy and applied at once through the group's project commands. Save writes
// the command lines of all groups into the project file.
#include "foundation/types.h"
#include "gui/framework/dialog.h"

#include <QList>
#include <QString>
#include <QStringList>

class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The probe settings as read from a settings text.
struct PROBE_SETTINGS
{
    I32 ConnectMode = 1; // 1 USB, 2 TCP/IP
    I32 UseSerialNo = 0;
    I32 USBSerialNo = 0;
    I32 CoreIndex = 0;
    I32 Endian = 0; // non-zero: big endian
    I32 TargetIF = 1;
    I32 DRPre = 0;
    I32 IRPre = 0;
    I32 Speed = 0; // Hz; 0 automatic, 0xFFFF adaptive
    bool MultipleTargets = false;
    bool UseAdaptive = false;
    bool UseMaxSpeed = false;
    QString HostName;
    QString DeviceName;
};

struct Ui_VantleSettingsDialog
{
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGroupBox* frameVantleInfo = nullptr;
    QLabel* labelModel = nullptr;
    QLabel* labelSerialNo = nullptr;
    QLabel* labelDLLVersion = nullptr;
    QLabel* labelTargetDevice = nullptr;
    QFrame* frameTargetDevice = nullptr;
    QLineEdit* editBoxTargetDevice = nullptr;
    QToolButton* buttonSelectDevice = nullptr;
    QLabel* labelTargetInterface = nullptr;
    QFrame* frameHostInterface = nullptr;
    QLineEdit* editBoxTargetInterface = nullptr;
    QToolButton* buttonSelectTargetIF = nullptr;
    QLabel* labelHostInterface = nullptr;
    QFrame* frameTargetInterface = nullptr;
    QLineEdit* editBoxHostInterface = nullptr;
    QToolButton* buttonSelectHostIF = nullptr;
    QFrame* line = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CVantleSettingsDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CVantleSettingsDialog(QWidget* parent = nullptr);
    ~CVantleSettingsDialog() override;

    QString GetSettingsText() const { return m_SettingsText; }
    int GetResult() override { return m_Result; }

    static bool ParseSettings(const QString& text, PROBE_SETTINGS& settings);
    static bool IsSettingsChanged(const QString& a, const QString& b);
    // Whether an accepted group changed the settings in this process; it alone enables Save.
    static bool IsSettingsChangedFlag();
    static void ResetSettingsChangedFlag(); // tests start a fresh process state

    QString GetTargetDeviceText() const;
    QString GetHostInterfaceText() const;
    QString GetTargetInterfaceText() const;
    // Set the arguments of the group's commands from the working text; the ids of the commands to perform.
    QList<int> GetTargetDeviceSettings() const;
    QList<int> GetHostInterfaceSettings() const;
    QList<int> GetTargetInterfaceSettings() const;
    QStringList GetCommandLines() const;

    // Puts a group dialog's element in place of the working text's element of the same name; false (text
    // kept) when the element's tags are not both found.
    bool ReplaceSettingsBlock(const QString& newText);
    void UpdateTexts();

    Ui_VantleSettingsDialog Ui;

public slots:
    void OnButtonSelectDeviceClicked();
    void OnButtonSelectHostInterfaceClicked();
    void OnButtonSelectTargetInterfaceClicked();
    void OnButtonSaveClicked();
    void OnButtonCloseClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Init();
    void ConnectSignals();
    void FitSize();
    // Merges an accepted group, records whether it changed anything and applies the group's commands.
    void _MergeAndApply(const QString& element, QList<int> (CVantleSettingsDialog::*commands)() const);

    I32 m_Result = 0;
    bool m_bConnected = false;

protected:
    QString m_SettingsText;
};
