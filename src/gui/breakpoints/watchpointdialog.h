#pragma once
// The data breakpoint dialog: the watched data by expression or by address and mask, the access that
// triggers, and an optional value condition. Its inputs persist from one use to the next.
#include "gui/framework/dialog.h"
#include "gui/framework/windowservices.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CWatchpointDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CWatchpointDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    // Writes the inputs for the next dialog, whether it was accepted or not.
    ~CWatchpointDialog() override;

    void SetData(const CWatchpoint& wp);
    // 0 set, 1 edit (the data location is fixed, the record's masks and value are shown).
    void SetMode(int mode);
    int GetMode() const { return m_Mode; }
    // The record of the inputs; the default record (state unknown) while they do not describe one.
    CWatchpoint GetData() const;

    QGroupBox* groupBoxDataLocation;
    QRadioButton* radioButtonExpression;
    QRadioButton* radioButtonManual;
    QFrame* frameExpression;
    QComboBox* comboBoxExpression;
    QFrame* frameAddress;
    QLineEdit* editBoxAddress;
    QComboBox* comboBoxAddrMask;
    QComboBox* comboBoxAccessType;
    QComboBox* comboBoxAccessSize;
    QCheckBox* checkBoxIgnoreValue;
    QFrame* frameValue;
    QLineEdit* editBoxValue;
    QComboBox* comboBoxValueMask;
    QPushButton* okButton;

public slots:
    void OnRadioGroupSelectionChanged();
    void OnCheckboxIgnoreValueClicked();
    void OnComboBoxExpressionTextChanged();
    void OnInputFieldTextChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _ReadSettings();
    void _WriteSettings();

    int m_Mode = 0;
    CWatchpoint m_Record;
};

// The watched data's access size entry for an object of that many bytes.
QString WPDLG_AccessSizeText(U32 bytes);
