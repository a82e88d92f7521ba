// The preferences dialog: its pages, the remembered page, the title line, the result of Close and
// Escape, and the new dialog after an application font change.
#include "gui_test_util.h"

#include "foundation/appsettings.h"
#include "foundation/sysvars.h"
#include "gui/dialogs/preferencesdialog.h"
#include "gui/dialogs/sysvarseditor.h"
#include "gui/framework/colorbox.h"
#include "gui/framework/fontbox.h"
#include "gui/framework/fonts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace guitest;

namespace {

// Drives the preferences dialog directly and through PREFERENCES_Exec, where a CDialogAnswer
// callback plays the user while the dialog is open. A page id is the page's index in the stacked
// widget; choosing a page's tree item shows that page, while choosing a group keeps the current
// one. The id of the last page passes from one run to the next through the RecentPageID setting
// under STATE_GROUPS, so the tests that depend on the starting page store it first.
const QStringList STATE_GROUPS = {QStringLiteral("AppData"), QStringLiteral("PreferencesDialog")};

// Searches the whole tree by text and then compares the parent, because titles such as Application
// and Source Viewer stand under both General and Appearance. Group items have no parent and never
// match; the result is null when nothing fits.
QTreeWidgetItem* _Item(CPreferencesDialog& dialog, const QString& group, const QString& text)
{
    for (QTreeWidgetItem* item : dialog.Ui.treeWidget->findItems(text, Qt::MatchExactly | Qt::MatchRecursive))
        if (item->parent() && item->parent()->text(0) == group)
            return item;
    return nullptr;
}

int _ShownPage(QDialog* d) { return static_cast<CPreferencesDialog*>(d)->Ui.stackedWidget->currentIndex(); }

} // namespace

TEST(PreferencesDialog, PagesFollowTheTitlesNotTheTreeOrder)
{
    CPreferencesDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Preferences"));
    ASSERT_EQ(dialog.GetPages().size(), 19);
    ASSERT_EQ(dialog.Ui.stackedWidget->count(), 19);
    const struct
    {
        const char* group;
        const char* text;
        int page;
    } cases[] = {
        {"General", "Application", 1},       {"General", "Callgraph Window", 2}, {"General", "Callstack Window", 3},
        {"General", "Timeline Window", 13},  {"Appearance", "Application", 15},  {"Appearance", "Source Viewer", 17},
        {"Appearance", "Table Windows", 18},
    };
    for (const auto& c : cases) {
        QTreeWidgetItem* item = _Item(dialog, QString::fromLatin1(c.group), QString::fromLatin1(c.text));
        ASSERT_NE(item, nullptr) << c.text;
        EXPECT_EQ(dialog._GetPageId(item), c.page) << c.group << "/" << c.text;
        EXPECT_EQ(dialog._FindTreeItem(c.page), item);
    }
    QTreeWidget* tree = dialog.Ui.treeWidget;
    // The second child of General has page id 3, so a position in the tree cannot serve as an id.
    EXPECT_EQ(tree->topLevelItem(0)->child(1)->text(0), QStringLiteral("Callstack Window"));
    EXPECT_EQ(dialog._GetPageId(tree->topLevelItem(0)), -1);
    EXPECT_EQ(dialog._GetPageId(nullptr), -1);
    // 14 is a valid index among the 19 pages but has no tree item, so callers of _FindTreeItem
    // have to expect null.
    EXPECT_EQ(dialog._FindTreeItem(14), nullptr);

    // A preference page shows its labels in list order; an appearance page its fonts and colours.
    auto* editor = dialog.Ui.stackedWidget->widget(8)->findChild<CSysVarsEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetSysVarIds(), QList<int>({PREF_SHOW_ENCODINGS_ITRACE, PREF_TIMESTAMP_FORMAT}));
    // The editor shows a preference by its label, in COL_PREFERENCE, and hides the column with its
    // name.
    EXPECT_TRUE(editor->isColumnHidden(CSysVarsEditor::COL_NAME));
    EXPECT_FALSE(editor->isColumnHidden(CSysVarsEditor::COL_PREFERENCE));
    EXPECT_EQ(editor->item(1, CSysVarsEditor::COL_PREFERENCE)->text().trimmed(),
              QString::fromLatin1(SysVars::GetRow(PREF_TIMESTAMP_FORMAT)->sKey));
    auto* fonts = dialog.Ui.stackedWidget->widget(17)->findChild<CFontBox*>();
    auto* colors = dialog.Ui.stackedWidget->widget(17)->findChild<CColorBox*>();
    ASSERT_TRUE(fonts && colors);
    EXPECT_EQ(fonts->comboBoxFont->count(), 3);
    EXPECT_EQ(colors->comboBoxColor->count(), 10);
}

TEST(PreferencesDialog, TitleLineAndTopLevelItems)
{
    CPreferencesDialog dialog;
    QTreeWidget* tree = dialog.Ui.treeWidget;
    tree->setCurrentItem(_Item(dialog, QStringLiteral("General"), QStringLiteral("Source Viewer")));
    EXPECT_EQ(dialog.Ui.stackedWidget->currentIndex(), 10);
    EXPECT_EQ(dialog.Ui.labelTitle1->text(), QStringLiteral("General"));
    EXPECT_EQ(dialog.Ui.labelTitle2->text(), QStringLiteral("Source Viewer"));
    // The dialog is never shown here, so isVisible() would be false in any case; isHidden() tells
    // whether the separator itself was hidden.
    EXPECT_FALSE(dialog.Ui.labelSeparator->isHidden());
    tree->setCurrentItem(tree->topLevelItem(1));
    EXPECT_EQ(dialog.Ui.stackedWidget->currentIndex(), 10) << "a group shows no page of its own";
    EXPECT_EQ(dialog.Ui.labelTitle2->text(), QStringLiteral("Source Viewer"));
}

TEST(PreferencesDialog, RemembersThePageAndAnswersCloseAndEscape)
{
    // -1 stands for no remembered page, which makes the dialog start as on a first run.
    AppSettings::SetValue(STATE_GROUPS, QStringLiteral("RecentPageID"), -1);
    int shown = -1;
    {
        CDialogAnswer answer([&](QDialog* d) {
            d->show();
            shown = _ShownPage(d);
            auto* dialog = static_cast<CPreferencesDialog*>(d);
            dialog->Ui.treeWidget->setCurrentItem(
                _Item(*dialog, QStringLiteral("Appearance"), QStringLiteral("Source Viewer")));
            return ClickButton(d, QDialogButtonBox::Close);
        });
        EXPECT_EQ(PREFERENCES_Exec(nullptr), 1);
    }
    EXPECT_EQ(shown, 1) << "first run: General / Application";
    EXPECT_EQ(AppSettings::GetValue(STATE_GROUPS, QStringLiteral("RecentPageID")).toInt(), 17);
    {
        CDialogAnswer answer([&](QDialog* d) {
            d->show();
            shown = _ShownPage(d);
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(d, &escape);
            // 2 is neither the 1 of Close nor the 0 of Escape, so it cannot be mistaken for
            // either. The key event was sent synchronously and has been handled by now.
            return 2;
        });
        EXPECT_EQ(PREFERENCES_Exec(nullptr), 0) << "Escape is no Close";
    }
    EXPECT_EQ(shown, 17);
}

TEST(PreferencesDialog, FontChangeBuildsTheDialogAnewOnTheSamePage)
{
    AppSettings::SetValue(STATE_GROUPS, QStringLiteral("RecentPageID"), 16);
    const QFont original = QApplication::font();
    QList<int> pages;
    QList<int> treeWidths;
    CDialogAnswer answer([&](QDialog* d) {
        d->show();
        pages.append(_ShownPage(d));
        // Taken after show(), since the splitter has its real sizes only once the dialog is laid
        // out.
        treeWidths.append(static_cast<CPreferencesDialog*>(d)->Ui.splitter->sizes().value(0));
        // Only the first dialog changes the font. The second call of this callback meets the
        // rebuilt dialog and closes it; otherwise each new dialog would ask for another.
        if (pages.size() == 1) {
            QFont larger = original;
            larger.setPointSize(original.pointSize() * 2);
            // The new font has to be set before the event goes out, because the dialog reacts to
            // the event at once. The result it then holds is passed on, and PREFERENCES_Exec opens
            // the next dialog.
            GUI_SetFont(FONT_APP, larger, false);
            // The application sends this only from its running event loop.
            QEvent change(QEvent::ApplicationFontChange);
            QApplication::sendEvent(d, &change);
            return d->result();
        }
        return ClickButton(d, QDialogButtonBox::Close);
    });
    EXPECT_EQ(PREFERENCES_Exec(nullptr), 1);
    // The application font is shared by the whole test program, so it is put back before the
    // checks, of which the ASSERT could leave the test early.
    GUI_SetFont(FONT_APP, original, false);
    EXPECT_EQ(answer.Count, 2);
    EXPECT_EQ(pages, QList<int>({16, 16}));
    ASSERT_EQ(treeWidths.size(), 2);
    EXPECT_GT(treeWidths[1], treeWidths[0]) << "the tree follows the new font";
}
