#pragma once
// CGenericMemoryDialog: asks for a file (load, save) or a fill value, a start address, an end address and a
// size, keeping the three address fields consistent while the user types. It runs no command itself: the
// caller sets the mode and the values, runs it modally and reads the values back. It remembers the last
// save and load paths in the settings store.
#include "foundation/types.h"
#include "gui/framework/dialog.h"

class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

enum MEMORY_DIALOG_MODES
{
    MEMORY_DIALOG_LOAD = 0,
    MEMORY_DIALOG_SAVE = 1,
    MEMORY_DIALOG_FILL = 2,
};

class CGenericMemoryDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CGenericMemoryDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CGenericMemoryDialog() override;

    int Mode = MEMORY_DIALOG_LOAD;

    void SetGenericValue(const QString& value);
    void SetStartAddress(U64 addr);
    void SetNumBytes(U64 count);
    QString GetGenericValue() const { return m_GenericValue; }
    U64 GetStartAddress() const;
    U64 GetNumBytes() const;
    QString GetSavePath() const { return m_SavePath; }
    QString GetLoadPath() const { return m_LoadPath; }

    QFrame* frameGenericValue;
    QLabel* labelFile;
    QLineEdit* editBoxGenVal;
    QToolButton* buttonSelectFile;
    QFrame* frameAddress;
    QLabel* labelAddress;
    QLineEdit* editBoxAddress;
    QFrame* frameEndAddr;
    QLabel* labelEndAddr;
    QLineEdit* editBoxEndAddr;
    QFrame* frameSize;
    QLabel* labelSize;
    QLineEdit* editBoxSize;
    QDialogButtonBox* buttonBox;

public slots:
    void showEvent(QShowEvent* event) override;
    void OnButtonLoadSaveClicked();
    void OnButtonCancelClicked();
    void OnButtonSelectFileClicked();
    void OnEditboxGenericValTextChanged(const QString& text);
    void OnEditboxStartAddrTextChanged(const QString& text);
    void OnEditboxEndAddrTextChanged(const QString& text);
    void OnEditboxNumBytesTextChanged(const QString& text);

private:
    void _SetupForm();
    void _InitDialog();
    void _ConnectSignals();
    void _LoadSettings();
    void _SaveSettings();
    void _UpdateControls();
    void _UpdateEnd();

    QString m_GenericValue;
    QString m_SavePath;
    QString m_LoadPath;
};
