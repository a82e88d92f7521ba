#pragma once
// The host interface of the probe settings: USB, optionally choosing the probe by its serial number, or
// TCP/IP with a host name ("GDB server by IP"). Reads and writes the HostInterface element.
#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

struct Ui_HostInterfaceDialog
{
    QVBoxLayout* verticalLayout_2 = nullptr;
    QGroupBox* groupBoxHostInterface = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QFrame* frameUSB = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QRadioButton* radioButtonUSB = nullptr;
    QCheckBox* checkBoxUseSerialNo = nullptr;
    QLineEdit* lineEditSerialNo = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* frameIP = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QRadioButton* radioButtonIP = nullptr;
    QLabel* labelHostName = nullptr;
    QLineEdit* lineEditHostName = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CHostInterfaceDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CHostInterfaceDialog(QWidget* parent = nullptr);
    ~CHostInterfaceDialog() override;

    void SetSettingsText(const QString& text);
    // The HostInterface element of the controls; empty when it does not fit the device's room.
    QString GetSettingsText() const;
    bool IsInputValid() const;
    void UpdateControls();
    QString GetHostName() const;

    Ui_HostInterfaceDialog Ui;
    int m_Result = 0;

public slots:
    void OnTextBoxSerialNoEdited();
    void OnTextBoxHostNameEdited();
    void OnCheckboxUseSerialNoClicked();
    void OnRadioButtonHostIFClicked();
    void OnAcceptButtonClicked();
    void OnRejectButtonClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Init();
    void ConnectSignals();
    QPoint GetCenteredPos() const;

    QButtonGroup* m_Group = nullptr;
};
