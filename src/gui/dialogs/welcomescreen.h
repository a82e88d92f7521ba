#pragma once
// The start dialog when the program starts without a project: an empty project, a new one, an existing
// one, or a recent one. It only records the choice; the main window carries it out.
#include "foundation/types.h"

#include <QDialog>
#include <QList>
#include <QString>

class QAction;
class QMenu;
class QPushButton;
class QToolButton;

struct Ui_WelcomeScreen
{
    QPushButton* buttonStartEmpty = nullptr;
    QPushButton* buttonCreateNew = nullptr;
    QPushButton* buttonLoadExisting = nullptr;
    QPushButton* buttonLoadRecent = nullptr;
    QToolButton* buttonDropDown = nullptr;

    void setupUi(QDialog* dialog);
};

class CWelcomeScreen : public QDialog
{
    Q_OBJECT
public:
    enum CHOICE
    {
        CHOICE_EMPTY = 0,
        CHOICE_NEW = 1,
        CHOICE_EXISTING = 2,
        CHOICE_RECENT = 3
    };

    explicit CWelcomeScreen(QWidget* parent = nullptr);
    ~CWelcomeScreen() override;

    void SetRecentProjects(const QList<QAction*>& actions);
    void ApplyFont(const QFont& font);
    QString GetProjectPath() const { return m_ProjectPath; }
    QMenu* RecentMenu() const { return m_RecentMenu; }

    Ui_WelcomeScreen Ui;
    // Closing by the title bar sets no choice: -1 does nothing.
    I32 m_Choice = -1;

public slots:
    void OnButtonLoadRecentDropDownIndicatorClicked();
    void OnMenuItemRecentProjectClicked(QAction* action);
    void OnButtonStartEmptyClicked();
    void OnButtonCreateNewClicked();
    void OnButtonLoadExistingClicked();
    void OnButtonLoadRecentClicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Init();
    void ConnectSignals();
    void _Choose(int choice, const QString& path = QString());

    QMenu* m_RecentMenu = nullptr;
    QString m_ProjectPath;
};
