#pragma once
// The new project wizard: target device and peripheral file, target and host interface, program file, on
// three pages. Finish asks the device thread for the device's core and hands the project's command lines
// out through Finished. The last entries are remembered in the settings store.
#include "device/devicelistener.h"
#include "foundation/types.h"
#include "gui/framework/dialog.h"

#include <QStringList>

#include <functional>

class QComboBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// What the wizard needs of the application above it, set by its opener.
struct PROJECT_WIZARD_HOOKS
{
    std::function<bool()> IsCorePluginReady;        // the core support plugin is initialised
    std::function<void(U32 coreId)> InitCorePlugin; // (re)initialise it for a core
    std::function<QString(U32 coreId)> CpuSvdFile;  // the CPU register file of a core, empty for none
    std::function<QString(const QString&)> FileDir; // start folder of a file dialog for a path
};

struct Ui_ProjectWizard
{
    QFrame* frameTitle = nullptr;
    QLabel* labelTitle = nullptr;
    QLabel* labelSubTitle = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QLineEdit* editBoxTargetDevice = nullptr;
    QToolButton* buttonSelectDevice = nullptr;
    QFrame* frameTargetDeviceEditBox = nullptr;
    QLineEdit* editBoxTargetPeripherals = nullptr;
    QToolButton* buttonSelectPeripherals = nullptr;
    QFrame* framePeripheralsEditBox = nullptr;
    QComboBox* comboBoxTargetInterface = nullptr;
    QComboBox* comboBoxTIFSpeed = nullptr;
    QComboBox* comboBoxHostInterface = nullptr;
    QLabel* labelHostOption = nullptr;
    QLineEdit* editBoxHostOption = nullptr;
    QLineEdit* editBoxDataFile = nullptr;
    QToolButton* buttonSelectDataFile = nullptr;
    QFrame* frameProgramFileEditBox = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CProjectWizard : public CDialog, public CDeviceEventListener
{
    Q_OBJECT
public:
    explicit CProjectWizard(QWidget* parent = nullptr, PROJECT_WIZARD_HOOKS hooks = {});
    ~CProjectWizard() override;

    QString GetDeviceName() const;
    QString GetPeripheralFile() const;
    QString GetDataFile() const;
    QPushButton* BackButton() const;
    QPushButton* NextButton() const;

    void OnDeviceGetDeviceInfoDone(const char* device, U32 coreId) override;
    void OnDeviceGetDeviceInfoFailed(const char* device) override;

    Ui_ProjectWizard Ui;

signals:
    void Finished(QStringList& lines);

public slots:
    void ValidatePageTargetSettings();
    void ValidatePageConnectionSettings() {}
    void ValidatePageDataFile() {}
    void finish(const char* deviceName, U32 coreId);
    void accept() override {}
    void reject() override {}
    void OnCurrentPageChanged(int index);
    void OnButtonSelectDevicePressed();
    void OnButtonSelectDataFilePressed();
    void OnButtonSelectPeripheralsPressed();
    void OnComboBoxHostInterfaceItemChanged();
    void OnButtonNextPressed();
    void OnButtonBackPressed();
    void OnButtonFinishPressed();
    void OnButtonCancelPressed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent*) override {}

private:
    void Init();
    void ConnectSignals();
    void LoadSettings();
    void SaveSettings();
    QString _AskFile(const QString& filter, const QString& current, const QString& fallback);

    PROJECT_WIZARD_HOOKS m_Hooks;
};
