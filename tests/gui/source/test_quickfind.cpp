// Quick find offscreen: the match order and filter, the candidates of files and of same-name C++
// functions, the Text mode's preview, Escape and Return in the source window, the hotkey escalation and
// the settings.
#include "gui_test_util.h"

#include "gui/source/findreplacedialog.h"
#include "gui/source/quickfind.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"

#include "foundation/appsettings.h"
#include "gui/framework/colors.h"
#include "gui/framework/palette.h"
#include "script/actionregistry.h"
#include "symbols/symmodel.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPointer>
#include <QSizeGrip>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

QStringList Ordered(int mode, const QStringList& candidates, const QRegularExpression& re)
{
    QStringListModel model(candidates);
    CCompletionModel proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester tester(&proxy);
    proxy.SetSearch(mode, re);
    proxy.invalidate();
    proxy.sort(0, Qt::AscendingOrder);
    QStringList out;
    for (int r = 0; r < proxy.rowCount(); ++r)
        out << proxy.index(r, 0).data().toString();
    return out;
}

TEST(QuickFind, OrderAndFilter)
{
    const QStringList funcs{QStringLiteral("Init"), QStringLiteral("board_init"), QStringLiteral("initClock"),
                            QStringLiteral("main")};
    // Exact case at 0, exact case at 6, then a match that differs in case.
    EXPECT_EQ(Ordered(QF_FUNCTION, funcs, FIND_BuildRegExp(QStringLiteral("init"), false, false, false, true)),
              (QStringList{QStringLiteral("initClock"), QStringLiteral("board_init"), QStringLiteral("Init")}));
    // An empty pattern lists everything, except in Text mode.
    EXPECT_EQ(Ordered(QF_FUNCTION, funcs, QRegularExpression()).size(), 4);
    EXPECT_TRUE(Ordered(QF_TEXT, funcs, QRegularExpression()).isEmpty());
    // Text mode keeps the document's order.
    EXPECT_EQ(Ordered(QF_TEXT, funcs, FIND_BuildRegExp(QStringLiteral("i"), false, false, false, true)), funcs);
}

TEST(QuickFind, SourceFileNames)
{
    QStringList sorted, names;
    QF_SortSourceFiles({QStringLiteral("/p/d2/main.c"), QStringLiteral("/p/b.c"), QStringLiteral("/p/d1/main.c"),
                        QStringLiteral("/p/x/Main.c")},
                       &sorted, &names);
    // The later of equal lower-cased names first; equal names are told apart by folder, Main.c differs
    // in case only and is not decorated.
    EXPECT_EQ(names, (QStringList{QStringLiteral("b.c"), QStringLiteral("Main.c"), QStringLiteral("main.c (/p/d1)"),
                                  QStringLiteral("main.c (/p/d2)")}));
    EXPECT_EQ(sorted[2], QStringLiteral("/p/d1/main.c"));
}

TEST(QuickFind, SameNameFunctionsAreDecorated)
{
    ASSERT_EQ(ELFAPI_Init(QStringLiteral(TAVRIN_FIRMWARE_DIR "/cpp-dwarf5.elf")), 0);
    QStringList texts;
    QList<ELF_SYM_HANDLE> handles;
    QF_BuildSymbolCandidates(QF_FUNCTION, &texts, &handles);
    ASSERT_EQ(texts.size(), handles.size());
    QStringList areas;
    for (const QString& t : texts)
        if (t.startsWith(QStringLiteral("area")))
            areas << t;
    ASSERT_EQ(areas.size(), 2) << areas.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(areas[0], areas[1]);
    EXPECT_TRUE(areas[0].startsWith(QStringLiteral("area (")));
    EXPECT_TRUE(texts.contains(QStringLiteral("total_area"))) << texts.join(QLatin1Char('|')).toStdString();
    ELFAPI_Deinit();
}

class QuickFindText : public ::testing::Test
{
protected:
    std::unique_ptr<CSourceWindow> window;
    QTemporaryDir dir;
    QString path;

    void SetUp() override
    {
        window = std::make_unique<CSourceWindow>();
        window->resize(700, 400);
        path = dir.filePath(QStringLiteral("q.c"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("int x;\n    x = x + xx;\nint y;\n");
        f.close();
        window->Open(path);
        window->GetEditor()->SetCursorTextPos(QPoint(0, 1));
    }
    void TearDown() override
    {
        if (CQuickFindWidget* open = CQuickFindWidget::Instance())
            delete open;
        window.reset();
    }
    CQuickFindWidget* Open()
    {
        auto* popup = new CQuickFindWidget(QF_TEXT);
        popup->SetDockParent(window->GetEditor());
        popup->SetSavedEditorPos(window->GetEditor()->GetCursorTextPos());
        popup->show();
        return popup;
    }
    static void Key(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &e);
    }
};

TEST_F(QuickFindText, PreviewEscapeAndReturn)
{
    CQuickFindWidget* popup = Open();
    EXPECT_EQ(popup->GetTitle(), QStringLiteral("Find Text"));
    EXPECT_EQ(popup->GetMatchInfo(), QStringLiteral("No Matches"));
    popup->GetLineEdit()->setText(QStringLiteral("x"));
    // A row per match: "x" three times on line 2 (and in "xx" twice), once on line 1.
    EXPECT_EQ(popup->GetMatchTexts().size(), 5);
    // The first match at or after the cursor is current and selected in the editor, indentation counted.
    EXPECT_EQ(popup->GetCurrentRow(), 1);
    EXPECT_EQ(popup->GetMatchInfo(), QStringLiteral("2 of 5"));
    CSourceEditor* editor = window->GetEditor();
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(5, 1));
    popup->FindNextRow();
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(9, 1));
    // F3 through the source window steps the popup; on the last row it wraps to the first.
    window->FindNext();
    window->FindNext();
    window->FindNext();
    EXPECT_EQ(popup->GetCurrentRow(), 0);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(5, 0));
    // Up in the line edit and Down move through the list.
    Key(popup->GetLineEdit(), Qt::Key_Down);
    EXPECT_EQ(popup->GetCurrentRow(), 1);

    // Escape: the editor goes back to where it was.
    QPointer<CQuickFindWidget> guard(popup);
    Key(popup->GetLineEdit(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(CQuickFindWidget::Instance(), nullptr);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(0, 1));
    EXPECT_FALSE(editor->HasSelection());

    // Return keeps the match and hands the text to the Find In Files dialog for F3.
    popup = Open();
    popup->GetLineEdit()->setText(QStringLiteral("int"));
    Key(popup->GetLineEdit(), Qt::Key_Return);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CQuickFindWidget::Instance(), nullptr);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(3, 2));
    EXPECT_EQ(CFindReplaceDialog::Instance()->GetFindText(), QStringLiteral("int"));
    EXPECT_EQ(CFindReplaceDialog::Instance()->GetLookIn(), 0);
    window->FindNext();
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(3, 0));
}

TEST_F(QuickFindText, BadInputAndEmptyMatches)
{
    CQuickFindWidget* popup = Open();
    popup->GetOptionButton("buttonUseRegexp")->setChecked(true);
    // Matching as little as it can, "*" matches only empty strings: no rows rather than empty results.
    popup->GetLineEdit()->setText(QStringLiteral("*"));
    EXPECT_EQ(popup->GetMatchInfo(), QStringLiteral("No Matches"));
    popup->GetLineEdit()->setText(QStringLiteral("x*"));
    EXPECT_EQ(popup->GetMatchTexts().size(), 5);
    for (const QString& text :
         {QStringLiteral("["), QStringLiteral("\\"), QString(10000, QLatin1Char('x')), QStringLiteral("\u4e2d[z-a]")}) {
        popup->GetLineEdit()->setText(text);
        EXPECT_EQ(popup->GetMatchInfo(), QStringLiteral("No Matches"));
    }
    popup->GetOptionButton("buttonUseRegexp")->setChecked(false);
}

TEST_F(QuickFindText, HotkeyEscalationAndSettings)
{
    const QStringList g{QStringLiteral("AppData"), QStringLiteral("QuickFind")};
    AppSettings::SetValue(g, QStringLiteral("AnchorOffset"), QPointF(5.0, -7.0));
    AppSettings::SetValue(g, QStringLiteral("Anchor"), 9);
    CQuickFindWidget* popup = Open();
    popup->GetOptionButton("buttonMatchCase")->setChecked(true);
    // The Function hotkey switches the mode, the second press escalates and closes.
    // The command's hotkey is known once its action is linked, as the main window does.
    static QWidget* holder = new QWidget;
    if (holder->actions().isEmpty()) {
        auto* action = new QAction(holder);
        action->setObjectName(QStringLiteral("actionFindFunc"));
        holder->addAction(action);
        ACTION_LinkWidgetActions(holder);
    }
    const int findFunc = SOURCE_ActionId("actionFindFunc");
    ASSERT_GE(findFunc, 0);
    const QKeySequence hotkey(ACTION_GetHotkey(findFunc));
    ASSERT_FALSE(hotkey.isEmpty());
    const QKeyCombination combo = hotkey[0];
    Key(popup->GetLineEdit(), combo.key(), combo.keyboardModifiers());
    EXPECT_EQ(popup->GetMode(), QF_FUNCTION);
    EXPECT_EQ(popup->GetTitle(), QStringLiteral("Find Function"));
    EXPECT_FALSE(popup->GetOptionButton("buttonMatchCase")->isChecked());
    Key(popup->GetLineEdit(), combo.key(), combo.keyboardModifiers());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CQuickFindWidget::Instance(), nullptr);
    // The Text options came back; the stored offsets were brought into range.
    EXPECT_TRUE(AppSettings::GetValue(g, QStringLiteral("MatchCase")).toBool());
    const QPointF offset = AppSettings::GetValue(g, QStringLiteral("AnchorOffset")).toPointF();
    EXPECT_LE(std::abs(offset.x()), 1.0);
    EXPECT_LE(std::abs(offset.y()), 1.0);
    popup = Open();
    EXPECT_TRUE(popup->GetOptionButton("buttonMatchCase")->isChecked());
    popup->GetOptionButton("buttonMatchCase")->setChecked(false);
}

// Pixels of a colour in a rectangle of a widget's picture; text is antialiased, so near the colour.
int CountColour(QWidget* w, const QRect& rect, const QColor& c)
{
    const QImage image = w->grab().toImage();
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom() && y < image.height(); ++y)
        for (int x = rect.left(); x <= rect.right() && x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 &&
                std::abs(p.blue() - c.blue()) < 40)
                ++n;
        }
    return n;
}

TEST_F(QuickFindText, ViewButtonsContextListHighlightsAndGrips)
{
    const QStringList g{QStringLiteral("AppData"), QStringLiteral("QuickFind")};
    AppSettings::SetValue(g, QStringLiteral("ShowMatches"), false);
    AppSettings::SetValue(g, QStringLiteral("ShowCurrentMatch"), false);
    CQuickFindWidget* popup = Open();
    QToolButton* matches = popup->GetOptionButton("buttonShowMatches");
    QToolButton* current = popup->GetOptionButton("buttonShowCurrentMatch");
    ASSERT_TRUE(matches && current);
    // Neither list: no title and no growing taller than the minimum.
    EXPECT_FALSE(popup->GetMatchList()->isVisible());
    EXPECT_FALSE(popup->GetContextList()->isVisible());
    EXPECT_EQ(popup->GetMatchesLabel(), QString());
    EXPECT_EQ(popup->maximumHeight(), popup->minimumSizeHint().height());

    popup->GetLineEdit()->setText(QStringLiteral("x"));
    current->setChecked(true);
    EXPECT_EQ(popup->GetMatchesLabel(), QStringLiteral("Current Match"));
    QListWidget* context = popup->GetContextList();
    EXPECT_TRUE(context->isVisible());
    // Nine lines around the match's line, with its indentation; lines outside the document are empty.
    ASSERT_EQ(context->count(), 9);
    EXPECT_EQ(context->currentRow(), 4);
    EXPECT_EQ(context->item(4)->text(), QStringLiteral("    x = x + xx;"));
    EXPECT_EQ(context->item(3)->text(), QStringLiteral("int x;"));
    EXPECT_EQ(context->item(2)->text(), QString());
    popup->FindNextRow();
    EXPECT_EQ(context->item(4)->text(), QStringLiteral("    x = x + xx;"));

    matches->setChecked(true);
    EXPECT_EQ(popup->GetMatchesLabel(), QStringLiteral("Matches"));
    EXPECT_TRUE(popup->GetMatchList()->isVisible());
    EXPECT_TRUE(popup->findChild<QLabel*>(QStringLiteral("labelCurrentMatch"))->isVisible());
    EXPECT_EQ(popup->maximumHeight(), QWIDGETSIZE_MAX);

    // The grips sit in the bottom corners after a resize.
    popup->resize(420, 460);
    EXPECT_EQ(popup->GetSizeGrip(true)->geometry().bottomLeft(), QPoint(0, popup->height() - 1));
    EXPECT_EQ(popup->GetSizeGrip(false)->geometry().bottomRight(), QPoint(popup->width() - 1, popup->height() - 1));

    // Matches are drawn in the filter colour in rows that are not current, and not over the selection.
    QListView* list = popup->GetMatchList();
    const QColor filter = GUI_GetColor(COLOR_TABLE_FILTER_MATCH);
    ASSERT_EQ(popup->GetCurrentRow(), 2);
    const QRect row0 = list->visualRect(list->model()->index(0, 0)).translated(list->viewport()->pos());
    const QRect row2 = list->visualRect(list->model()->index(2, 0)).translated(list->viewport()->pos());
    EXPECT_GT(CountColour(list, row0, filter), 0);
    EXPECT_EQ(CountColour(list, row2, filter), 0);
    // The context list fills the current match with the selection colour; other lines' matches are drawn
    // in the filter colour.
    const QRect mid = context->visualItemRect(context->item(4)).translated(context->viewport()->pos());
    const QRect above = context->visualItemRect(context->item(3)).translated(context->viewport()->pos());
    EXPECT_GT(CountColour(context, mid, GUI_GetSelectionColor(true)), 0);
    EXPECT_GT(CountColour(context, above, filter), 0);

    // The view buttons come back with the next Text-mode popup.
    Key(popup->GetLineEdit(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    popup = Open();
    EXPECT_TRUE(popup->GetOptionButton("buttonShowMatches")->isChecked());
    EXPECT_TRUE(popup->GetOptionButton("buttonShowCurrentMatch")->isChecked());
}

TEST_F(QuickFindText, LosingActivation)
{
    CSourceEditor* editor = window->GetEditor();
    // Function mode: the popup cancels and the editor goes back to where it was.
    auto* popup = new CQuickFindWidget(QF_FUNCTION);
    popup->SetDockParent(editor);
    popup->SetSavedEditorPos(editor->GetCursorTextPos());
    popup->show();
    editor->SetCursorTextPos(QPoint(2, 2));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(popup, &deactivate);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CQuickFindWidget::Instance(), nullptr);
    EXPECT_EQ(editor->GetCursorTextPos(), QPoint(0, 1));

    // Text mode: the match stays selected and F3 goes on with it.
    popup = Open();
    popup->GetLineEdit()->setText(QStringLiteral("y"));
    QApplication::sendEvent(popup, &deactivate);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CQuickFindWidget::Instance(), nullptr);
    EXPECT_EQ(editor->GetSelectedText(), QStringLiteral("y"));
    EXPECT_EQ(CFindReplaceDialog::Instance()->GetFindText(), QStringLiteral("y"));
}

} // namespace
