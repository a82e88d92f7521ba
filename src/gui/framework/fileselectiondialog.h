#pragma once
// Asks for a file (a target core support plugin the program could not find) and remembers the last one
// under "AppData/<object name>/LastInputFilePath".
#include <QDialog>

class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QToolButton;

class CFileSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CFileSelectionDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    QString GetFilePath() const;

    QFrame* frame;
    QLabel* label;
    QFrame* frameFileOuter;
    QFrame* frameFile;
    QLineEdit* editBoxFile;
    QToolButton* buttonSelectFile;
    QDialogButtonBox* buttonBox;

public slots:
    void OnButtonSelectFileClicked();
    void OnAcceptButtonClicked();
    void OnRejectButtonClicked();

private:
    QStringList SettingsGroups() const;

    QString m_Path;
};
