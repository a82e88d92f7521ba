#pragma once
// The modal "Preferences" dialog: a tree of pages, "General" with one editor of user preferences per
// window kind and "Appearance" with fonts and colours. Every change takes effect at once; the only button
// is Close. The dialog remembers its page across runs and closes itself when the application font
// changes, so that its opener can build it anew with the new font.
#include "gui/framework/dialog.h"

#include <QList>
#include <QString>

class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// One page: its title and the table indices, colour ids and font ids it shows.
struct PREFERENCES_PAGE
{
    QString Title;
    QList<int> Preferences;
    QList<int> Colors;
    QList<int> Fonts;
};

// The dialog's widgets with their fixed object names.
struct Ui_PreferencesDialog
{
    QVBoxLayout* dialogLayout = nullptr;
    QSplitter* splitter = nullptr;
    QFrame* frameTree = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QTreeWidget* treeWidget = nullptr;
    QFrame* frameSettings = nullptr;
    QVBoxLayout* verticalLayout_8 = nullptr;
    QFrame* frameTitle = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* labelPixmap = nullptr;
    QLabel* labelTitle1 = nullptr;
    QLabel* labelSeparator = nullptr;
    QLabel* labelTitle2 = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

class CPreferencesDialog : public CDialog
{
    Q_OBJECT
public:
    enum
    {
        PAGE_GENERAL = 0,
        PAGE_APPLICATION = 1,
        PAGE_APPEARANCE = 14,
        PAGE_APPEARANCE_APPLICATION = 15,
        PAGE_COUNT = 19
    };

    explicit CPreferencesDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CPreferencesDialog() override;

    int _GetPageId(const QTreeWidgetItem* item) const;
    QTreeWidgetItem* _FindTreeItem(int page) const;
    const QList<PREFERENCES_PAGE>& GetPages() const { return m_Pages; }

    Ui_PreferencesDialog Ui;
    // Set when an application font change closed the dialog; the opener builds it anew.
    bool m_bReopen = false;

public slots:
    void OnCurrentTreeItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void OnButtonCloseClicked();
    void OnApplicationFontChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void _BuildPages();
    void _Init();
    void _ConnectSignals();
    void _RestoreState();
    void _SaveState();
    int _GetTreeWidth() const;
    void _UpdateTitle(QTreeWidgetItem* item);

    int m_RecentPage = -1;
    QList<PREFERENCES_PAGE> m_Pages;
};

// Runs the dialog for Tools.Preferences, built anew on the same page after each application font change;
// the last dialog's result (1 after Close).
int PREFERENCES_Exec(QWidget* parent);
