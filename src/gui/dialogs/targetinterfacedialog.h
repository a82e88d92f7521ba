#pragma once
// The target interface of the probe settings: interface type, speed and the target's place in a JTAG
// scan chain. Reads and writes the TargetInterface element. While connected only the speed can change.
// On a GDB server the type and scan chain change nothing, yet they are kept in the project all the same.
#include <QDialog>

class QButtonGroup;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

struct Ui_TargetInterfaceDialog
{
    QGridLayout* gridLayout_4 = nullptr;
    QGroupBox* groupBoxTargetIF = nullptr;
    QComboBox* comboBoxTargetIF = nullptr;
    QGroupBox* groupBoxSpeed = nullptr;
    QFrame* frameSpeedAuto = nullptr;
    QRadioButton* radioButtonSpeedAuto = nullptr;
    QFrame* frameSpeedAdaptive = nullptr;
    QRadioButton* radioButtonSpeedAdaptive = nullptr;
    QFrame* frameSpeedManual = nullptr;
    QRadioButton* radioButtonSpeedManual = nullptr;
    QComboBox* comboBoxSpeed = nullptr;
    QGroupBox* groupBoxMultipleTargets = nullptr;
    QFrame* framePosition = nullptr;
    QLabel* labelDRPre = nullptr;
    QComboBox* comboBoxDRPre = nullptr;
    QLabel* labelDescription1 = nullptr;
    QFrame* line = nullptr;
    QFrame* frameIRPre = nullptr;
    QLabel* labelIRPre = nullptr;
    QLineEdit* lineEditIRPre = nullptr;
    QLabel* labelDescription2 = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CTargetInterfaceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CTargetInterfaceDialog(QWidget* parent = nullptr);
    ~CTargetInterfaceDialog() override;

    void SetSettingsText(const QString& text);
    // The TargetInterface element of the controls; empty when it does not fit the device's room.
    QString GetSettingsText() const;
    int GetTargetIF() const;
    int GetSpeed() const;
    void FillSpeedList();
    void UpdateControls();

    Ui_TargetInterfaceDialog Ui;
    bool m_bConnected = false;
    int m_Result = 0;

public slots:
    void OnComboBoxDRPreItemChanged();
    void OnTextBoxIRPreEdited();
    void OnRadioButtonSpeedClicked();
    void OnAcceptButtonClicked();
    void OnRejectButtonClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Init();
    void ConnectSignals();

    QButtonGroup* m_Group = nullptr;
};
