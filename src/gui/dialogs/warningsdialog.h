#pragma once
// The modal list of warnings with an exclamation icon per line: the project file's warnings after a
// project was opened (buttons Edit, Ignore and do not show again, Ignore, Cancel) and a failed download
// (Ok alone). The caller sets the button box's standard buttons and the default button.
#include "gui/framework/dialog.h"

class QAbstractButton;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QListWidget;
class QVBoxLayout;
class QGridLayout;

// The dialog's widgets with their fixed object names.
struct Ui_WarningsDialog
{
    QGridLayout* gridLayout = nullptr;
    QFrame* frame_2 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* labelAbove = nullptr;
    QListWidget* listBox = nullptr;
    QFrame* line_2 = nullptr;
    QFrame* frame = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class CWarningsDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CWarningsDialog(QWidget* parent = nullptr);

    // Labels Open "Edit" and Retry "  Ignore && Do Not Show Again  " where the box has them; again after
    // each change of the standard buttons, which brings Qt's own texts back.
    void SetupButtons();
    void AddWarning(const QString& text);
    // Runs modally under the title (without "..." and "&") and the text: 1 accepted, 0 cancelled or
    // closed, 2 closed with Escape.
    int Exec(const QString& title, const QString& text);

    Ui_WarningsDialog Ui;

private slots:
    void OnButtonClicked(QAbstractButton* button);
};
