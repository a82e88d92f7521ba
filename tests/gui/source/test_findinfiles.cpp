// Find in files offscreen: the search pattern and its walk through lines, Find over documents with its
// wrap-around, Find All into the find results window against grep over the firmware sources, the results
// window's walk, the dialog's settings, and the anchored placement arithmetic.
#include "gui_test_util.h"

#include "gui/source/findanchor.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/findresultsview.h"
#include "gui/source/findresultswindow.h"
#include "gui/source/findtext.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcdocument.h"

#include "foundation/appsettings.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/statusbar.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList Starts(const QRegularExpression& re, const QString& line)
{
    QStringList out;
    for (const FIND_HIT& h : FIND_AllInLines(re, {line}))
        out << QStringLiteral("%1+%2").arg(h.Pos.x()).arg(h.Length);
    return out;
}

TEST(FindText, PatternsAndAllMatches)
{
    const struct
    {
        const char* Name;
        QString Text;
        bool Word, Case, Wild;
        QString Line;
        QStringList Hits; // column+length of every match
    } cases[] = {
        {"literal, case folded", "Ab", false, false, false, "abab", {"0+2", "2+2"}},
        {"overlapping", "aa", false, false, false, "aaa", {"0+2", "1+2"}},
        {"case sensitive", "Ab", false, true, false, "abAb", {"2+2"}},
        {"whole word", "count", true, false, false, "counter count(x)", {"8+5"}},
        {"wildcard is not a regular expression", "ma*n", false, false, true, "main man", {"0+8", "5+3"}},
        {"wildcard ignores whole word", "ma*n", true, false, true, "xmainx", {"1+4"}},
        {"wildcard set and negation", "[!a]b", false, false, true, "ab cb", {"3+2"}},
        {"wildcard question mark", "c?t", false, false, true, "cat cut ct", {"0+3", "4+3"}},
        // Only matches with text: no empty results on any line.
        {"star alone", "*", false, false, true, "ab", {"0+2", "1+1"}},
        {"star on an empty line", "*", false, false, true, "", {}},
        {"unbalanced bracket literal", "a[i", false, false, false, "x a[i]", {"2+3"}},
        {"unbalanced bracket wildcard", "a[i", false, false, true, "x a[i]", {"2+3"}},
        {"reversed range finds nothing", "[z-a]", false, false, true, "abc", {}},
        {"backslashes literal", "\\d+", false, false, false, "a\\d+b", {"1+3"}},
        {"non-Latin-1", "\u4e2d\u6587", false, false, false, "x \u4e2d\u6587", {"2+2"}},
        {"after a surrogate pair", "x", false, false, false, "\U0001F600x x", {"2+1", "4+1"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Starts(FIND_BuildRegExp(c.Text, c.Word, c.Case, c.Wild), c.Line), c.Hits) << c.Name;

    // Searching the lines as one text finds what searching them one by one finds; no match takes a line
    // break ("[!a]" would).
    QStringList lines;
    for (const auto& c : cases)
        lines << c.Line;
    auto text = [](const QList<FIND_HIT>& hits) {
        QStringList out;
        for (const FIND_HIT& h : hits)
            out << QStringLiteral("%1:%2+%3").arg(h.Pos.y()).arg(h.Pos.x()).arg(h.Length);
        return out;
    };
    for (const auto& c : cases) {
        const QRegularExpression re = FIND_BuildRegExp(c.Text, c.Word, c.Case, c.Wild);
        QStringList lineTexts;
        const QList<FIND_HIT> whole = FIND_AllInText(re, lines.join(QLatin1Char('\n')), &lineTexts);
        EXPECT_EQ(text(whole), text(FIND_AllInLines(re, lines))) << c.Name;
        ASSERT_EQ(lineTexts.size(), whole.size()) << c.Name;
        for (int i = 0; i < whole.size(); ++i)
            EXPECT_EQ(lineTexts[i], lines[whole[i].Pos.y()]) << c.Name;
    }

    // A very long text and a long line neither hang nor crash.
    const QString longText(10000, QLatin1Char('a'));
    EXPECT_EQ(FIND_AllInLines(FIND_BuildRegExp(longText, true, false, false), {longText}).size(), 1);
    EXPECT_TRUE(
        FIND_AllInLines(FIND_BuildRegExp(QStringLiteral("*a*a*a*b"), false, false, true), {longText}).isEmpty());
}

// The byte search of plain ASCII files finds what the decoded text's search finds, for every option; other
// files are left to the decoded search.
TEST(FindText, AsciiBytesFindWhatTheDecodedTextFinds)
{
    const QByteArray files[] = {
        "int a;\nint_b = aint + int;\n(x) x)(x\n\nlast int",
        "\xEF\xBB\xBFint x; /* INT */\n",
        "aaaa\naa\n",
        "",
    };
    const char* texts[] = {"int", "INT", "aa", "(x", "x)", "_b", "a", "int;", "last int"};
    auto listed = [](const QList<FIND_HIT>& hits, const QStringList& lineTexts) {
        QStringList out;
        for (int i = 0; i < hits.size(); ++i)
            out << QStringLiteral("%1:%2+%3 %4")
                       .arg(hits[i].Pos.y())
                       .arg(hits[i].Pos.x())
                       .arg(hits[i].Length)
                       .arg(lineTexts.value(i));
        return out;
    };
    auto spanTexts = [](const QByteArray& bytes, const QList<FIND_SPAN>& spans) {
        QStringList out;
        for (const FIND_SPAN& s : spans)
            out << QString::fromLatin1(bytes.mid(s.Start, s.Length));
        return out;
    };
    for (const QByteArray& bytes : files)
        for (const char* text : texts)
            for (int options = 0; options < 4; ++options) {
                const bool word = options & 1, matchCase = options & 2;
                QList<FIND_HIT> hits;
                QList<FIND_SPAN> spans;
                ASSERT_TRUE(FIND_AllInAsciiBytes(bytes, QString::fromLatin1(text), word, matchCase, &hits, &spans));
                QStringList decodedLines;
                const QList<FIND_HIT> decoded =
                    FIND_AllInText(FIND_BuildRegExp(QString::fromLatin1(text), word, matchCase, false),
                                   SRCDOC_DecodeText(bytes), &decodedLines);
                EXPECT_EQ(listed(hits, spanTexts(bytes, spans)), listed(decoded, decodedLines))
                    << text << " word " << word << " case " << matchCase << " in " << bytes.toStdString();
            }

    const struct
    {
        const char* Name;
        QByteArray Bytes;
        QString Text;
    } others[] = {
        {"CRLF line ends", "int a;\r\nint b;\r\n", "int"},
        {"old Mac line ends", "int a;\rint b;", "int"},
        {"UTF-8 text", "int \xC3\xA9;\n", "int"},
        {"UTF-16 byte-order mark", "\xFF\xFEi\0n\0t\0", "int"},
        {"text outside ASCII", "int a;\n", "\u00e9"},
        {"text with a line break", "a\nb\n", "a\nb"},
        {"no text", "int a;\n", ""},
    };
    for (const auto& o : others) {
        QList<FIND_HIT> hits;
        QList<FIND_SPAN> spans;
        EXPECT_FALSE(FIND_AllInAsciiBytes(o.Bytes, o.Text, false, false, &hits, &spans)) << o.Name;
        EXPECT_TRUE(hits.isEmpty()) << o.Name;
    }
}

TEST(FindText, WalkThroughLines)
{
    const QStringList lines{QStringLiteral("ab x ab"), QStringLiteral(""), QStringLiteral("xab")};
    const QRegularExpression re = FIND_BuildRegExp(QStringLiteral("ab"), false, false, false);
    const struct
    {
        const char* Name;
        QPoint From;
        bool Backward;
        QPoint At; // (-1, -1): none
    } cases[] = {
        {"forward: a match at the position counts", {0, 0}, false, {0, 0}},
        {"forward: next line", {6, 0}, false, {1, 2}},
        {"forward: none after the last", {2, 2}, false, {-1, -1}},
        {"backward: a match starting at the position does not count", {5, 0}, true, {0, 0}},
        {"backward: column 0 starts on the previous line", {0, 2}, true, {5, 0}},
        {"backward: end of a line searches all of it", {-1, 2}, true, {1, 2}},
        {"position below the first line is clamped", {0, -5}, false, {0, 0}},
        {"position beyond the last line is clamped", {-1, 99}, true, {1, 2}},
    };
    for (const auto& c : cases) {
        QPoint pos = c.From;
        const int length = FIND_InLines(re, lines, &pos, c.Backward);
        if (c.At.x() < 0) {
            EXPECT_EQ(length, 0) << c.Name;
            EXPECT_EQ(pos, c.From) << c.Name;
        } else {
            EXPECT_EQ(length, 2) << c.Name;
            EXPECT_EQ(pos, c.At) << c.Name;
        }
    }
}

TEST(FindAnchor, Arithmetic)
{
    const QRect parent(0, 0, 1000, 800);
    // Same size as the parent: every point is at distance 0, the top-left corner wins.
    EXPECT_EQ(FIND_ComputeAnchor(parent, parent, nullptr), 0);
    // Parked near the bottom-right corner.
    const QRect frame(750, 660, 200, 100); // bottom-right at (949, 759)
    QPointF ref;
    EXPECT_EQ(FIND_ComputeAnchor(parent, frame, &ref), 2);
    EXPECT_EQ(ref, QPointF(999, 799));
    const QPointF offset = FIND_AnchorOffset(parent, frame, 2, QPointF(), false);
    EXPECT_DOUBLE_EQ(offset.x(), -0.05);
    EXPECT_DOUBLE_EQ(offset.y(), -0.05);
    // The parent doubles its width: the corner keeps its relative spot.
    const QRect wide(0, 0, 2000, 800);
    const QPoint topLeft = FIND_AnchoredPos(wide, QRect(QPoint(0, 0), frame.size()), 2, offset);
    EXPECT_EQ(QRect(topLeft, frame.size()).bottomRight(), QPoint(1899, 759));
    // Centre only when strictly nearer than every corner.
    EXPECT_EQ(FIND_ComputeAnchor(parent, QRect(400, 350, 200, 100), nullptr), 4);
    // Dragged far beyond the right edge: the popup's offset stops at 1, the dialog's does not.
    const QRect beyond(2500, 0, 200, 100);
    EXPECT_DOUBLE_EQ(FIND_AnchorOffset(parent, beyond, 1, QPointF(), true).x(), 1.0);
    EXPECT_GT(FIND_AnchorOffset(parent, beyond, 1, QPointF(), false).x(), 1.0);
    // A zero-sized parent keeps the old offset.
    EXPECT_EQ(FIND_AnchorOffset(QRect(0, 0, 0, 0), frame, 0, QPointF(0.25, 0.5), false), QPointF(0.25, 0.5));
}

class FindInFiles : public ::testing::Test
{
protected:
    std::unique_ptr<CSourceWindow> window;
    QTemporaryDir dir;

    void SetUp() override
    {
        window = std::make_unique<CSourceWindow>();
        window->resize(700, 400);
        Dialog()->SetLookIn(0);
        Dialog()->SetOptions(false, false, false, false);
        Dialog()->SetBackward(false);
    }
    void TearDown() override
    {
        // The dialog is one for the process: leave it searching the current document only.
        Dialog()->SetLookIn(0);
        Dialog()->SetOptions(false, false, false, false);
        window.reset();
    }
    static CFindReplaceDialog* Dialog() { return CFindReplaceDialog::Instance(); }
    QString Write(const char* name, const char* text)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
};

TEST_F(FindInFiles, FindWrapsAndMovesThroughDocuments)
{
    const QString a = Write("a.c", "int beta;\nint x;\n");
    const QString b = Write("b.c", "beta beta\n");
    window->Open(a);
    CFindReplaceDialog* d = Dialog();
    QSignalSpy found(d, &CFindReplaceDialog::MatchFound);

    // One document, cursor after the only match: found again from the document's start.
    d->SetCurrentDocument(a);
    QPoint pos(0, 1);
    EXPECT_EQ(d->Find(QStringLiteral("beta"), a, &pos), 4);
    EXPECT_EQ(pos, QPoint(4, 0));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0][0].toString(), a);
    EXPECT_EQ(found[0][1].toPoint(), QPoint(4, 0));
    // The source window selected it.
    EXPECT_EQ(window->GetEditor()->GetSelectedText(), QStringLiteral("beta"));

    // Backward through the open documents: b.c is searched from the end of its last line.
    d->SetOpenDocuments({a, b});
    d->SetLookIn(1);
    d->SetBackward(true);
    pos = QPoint(0, 0);
    EXPECT_EQ(d->Find(QString(), a, &pos), 4);
    EXPECT_EQ(pos, QPoint(5, 0));
    EXPECT_EQ(found.last()[0].toString(), b);
    d->SetBackward(false);

    // Absent: nothing emitted, the status bar says so. The dialog and its history are the process's: a text
    // no earlier run has searched for.
    static int run = 0;
    const QString absent = QStringLiteral("zeta%1").arg(++run);
    const int before = int(found.size());
    pos = QPoint(0, 0);
    EXPECT_EQ(d->Find(absent, a, &pos), 0);
    EXPECT_EQ(found.size(), before);
    guitest::Wait(300);
    EXPECT_EQ(CStatusBar::Instance()->GetStatusLabel()->text(),
              QStringLiteral("no occurence of \"%1\" found.").arg(absent));
    // History: newest first, each text once.
    const QStringList history = d->GetHistory();
    EXPECT_EQ(history.value(0), absent);
    EXPECT_EQ(history.count(QStringLiteral("beta")), 1);

    // The source window's Find Next and Find Previous go through the same search.
    window->Open(a);
    window->GetEditor()->SetCursorTextPos(QPoint(0, 1));
    d->SetLookIn(0);
    window->SetFindText(QStringLiteral("int"));
    window->FindNext();
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos(), QPoint(3, 1));
    window->FindPrev();
    EXPECT_EQ(window->GetEditor()->GetCursorTextPos(), QPoint(3, 0));
}

TEST_F(FindInFiles, FindAllHeaderAndResultsWindow)
{
    const QString a = Write("main.c", "x = 1;\nabab\n");
    const QString b = Write("other.c", "\n\n\nab \"q\"\n");
    window->Open(a); // shown; the other file is not open at all
    CFindReplaceDialog* d = Dialog();
    d->SetProjectFiles({a, b, a});
    d->SetLookIn(2);
    d->SetShowFilePaths(false);
    d->SetFindText(QStringLiteral("ab"));
    d->FindAll();
    CFindResultsWindow* r = CFindResultsWindow::Instance();
    const QStringList lines = r->GetEditor()->ToPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Find all 'ab', Current Project"), QStringLiteral("  main.c(2): abab"),
                                  QStringLiteral("  main.c(2): abab"), QStringLiteral("  other.c(4): ab \"q\""),
                                  QStringLiteral("Matching Lines: 3")}));
    EXPECT_EQ(r->GetMatchCount(), 3);

    // Walking: from the end to the header (nothing shown), then the first match.
    QSignalSpy selected(r, &CFindResultsWindow::MatchSelected);
    r->GetEditor()->SetCursorPos(r->GetEditor()->GetEndPos());
    r->ShowNextResult();
    EXPECT_EQ(selected.size(), 0);
    EXPECT_FALSE(r->GetShowAction()->isEnabled());
    r->ShowNextResult();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][1].toPoint(), QPoint(0, 1));
    EXPECT_TRUE(r->GetShowAction()->isEnabled());
    // Back past the header wraps to the count line, then the last match.
    r->ShowPrevResult();
    r->ShowPrevResult();
    EXPECT_EQ(selected.size(), 1);
    r->ShowPrevResult();
    ASSERT_EQ(selected.size(), 2);
    EXPECT_EQ(selected[1][0].toString(), b);
    EXPECT_EQ(selected[1][1].toPoint(), QPoint(0, 3));
    // The source window shows the other file with the match selected.
    EXPECT_EQ(window->GetActiveFile()->Path, b);
    EXPECT_EQ(window->GetEditor()->GetSelectedText(), QStringLiteral("ab"));
    // Enter on a match line and a double click on one show it; the header line shows nothing.
    r->GetEditor()->SetCursorPos(QPoint(3, 1));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
    QApplication::sendEvent(r->GetEditor(), &enter);
    ASSERT_EQ(selected.size(), 3);
    EXPECT_EQ(selected[2][0].toString(), a);
    r->GetEditor()->SetCursorPos(QPoint(0, 0));
    QTest::mouseDClick(r->GetEditor()->viewport(), Qt::LeftButton, Qt::NoModifier,
                       r->GetEditor()->CursorRect().topLeft() + QPoint(1, 2));
    EXPECT_EQ(r->GetEditor()->GetCursorLine(), 0);
    EXPECT_EQ(selected.size(), 3);
    // A selection makes Escape an operation; cancelling drops it and leaves the caret at its line's start.
    r->GetEditor()->SetCursorPos(QPoint(5, 2));
    r->GetEditor()->SetCursorPos(QPoint(9, 2), true);
    EXPECT_EQ(r->GetCurrentMatch(), 1);
    EXPECT_TRUE(r->IsEscapeKeyOpActive());
    r->CancelOperation();
    EXPECT_FALSE(r->IsEscapeKeyOpActive());
    EXPECT_EQ(r->GetEditor()->GetCursorPos(), QPoint(0, 2));

    // The header with every option; text outside Latin-1 becomes question marks there only.
    d->SetOptions(true, true, true, true);
    d->SetShowFilePaths(true);
    d->SetFindText(QStringLiteral("\u4e2d"));
    EXPECT_EQ(d->BuildFindAllHeader(), QStringLiteral("Find all '?', Match Case, Whole Word, Include Inline Assembly "
                                                      "Code, Use Regexp, Show filepaths, Current Project"));
    d->SetOptions(false, false, false, false);

    r->AppendText(QStringLiteral("say \"hi\""));
    EXPECT_TRUE(r->GetEditor()->ToPlainText().endsWith(QStringLiteral("\nsay hi")));
    r->Clear();
    EXPECT_TRUE(r->IsEmpty());
    EXPECT_EQ(r->GetEmptyWindowText(DEBUG_STATE_HALTED), QStringLiteral("no find results"));
    EXPECT_FALSE(r->GetShowAction()->isEnabled());
}

// Files that take the byte search and files that are decoded first, read from the disk one after another:
// each match keeps its own line's text, line and column, whatever line ends the file has.
TEST_F(FindInFiles, FindAllLineTextsAcrossFiles)
{
    const QString files[] = {
        Write("crlf.c", "ab\r\nx\r\nab ab\r\n"),
        Write("tail.c", "ab1\nzz\n\tab2"),
        Write("utf8.c", "\xC3\xA9"
                        "ab\nab\n"),
        Write("bom.c", "\xEF\xBB\xBF"
                       "ab\n"),
    };
    CFindReplaceDialog* d = Dialog();
    d->SetProjectFiles({files[0], files[1], files[2], files[3]});
    d->SetLookIn(2);
    d->SetShowFilePaths(false);
    d->SetFindText(QStringLiteral("ab"));
    d->FindAll();
    CFindResultsWindow* r = CFindResultsWindow::Instance();
    const struct
    {
        int File;
        QString Text;
        QPoint Pos;
    } expected[] = {
        {0, QStringLiteral("ab"), {0, 0}},    {0, QStringLiteral("ab ab"), {0, 2}},
        {0, QStringLiteral("ab ab"), {3, 2}}, {1, QStringLiteral("ab1"), {0, 0}},
        {1, QStringLiteral("\tab2"), {1, 2}}, {2, QStringLiteral("\u00e9ab"), {1, 0}},
        {2, QStringLiteral("ab"), {0, 1}},    {3, QStringLiteral("ab"), {0, 0}},
    };
    ASSERT_EQ(r->GetMatchCount(), int(std::size(expected))) << r->GetEditor()->ToPlainText().toStdString();
    for (int i = 0; i < r->GetMatchCount(); ++i) {
        const CFindResultsWindow::MATCH m = r->GetMatch(i);
        EXPECT_EQ(m.Path, files[expected[i].File]) << i;
        EXPECT_EQ(m.Text, expected[i].Text) << i;
        EXPECT_EQ(m.Pos, expected[i].Pos) << i;
        EXPECT_EQ(m.LineNumber, expected[i].Pos.y() + 1) << i;
        EXPECT_EQ(
            r->GetEditor()->GetLine(i + 1),
            QStringLiteral("  %1(%2): %3").arg(QFileInfo(m.Path).fileName()).arg(m.LineNumber).arg(expected[i].Text))
            << i;
    }
}

// The results view: caret, keyboard selection and copy as a read-only text editor has them.
TEST(FindResultsView, CaretSelectionAndCopy)
{
    CFindResultsView view;
    view.resize(300, 120);
    // An empty line written into an empty view leaves it empty; the next text takes that line.
    view.AppendLines({QString()});
    EXPECT_TRUE(view.IsEmpty());
    view.AppendLines({QStringLiteral("head")});
    EXPECT_EQ(view.GetLineCount(), 1);
    // Appending keeps a caret at the end at the end, and leaves one elsewhere where it is.
    EXPECT_EQ(view.GetCursorPos(), QPoint(4, 0));
    view.AppendLines({QStringLiteral("  a.c(1): x\ty"), QStringLiteral("  b.c(22): zz")});
    EXPECT_EQ(view.GetCursorPos(), QPoint(13, 2));
    view.SetCursorPos(QPoint(2, 1));
    view.AppendLines({QStringLiteral("Matching Lines: 2")});
    EXPECT_EQ(view.GetCursorPos(), QPoint(2, 1));
    EXPECT_EQ(view.ToPlainText(), QStringLiteral("head\n  a.c(1): x\ty\n  b.c(22): zz\nMatching Lines: 2"));
    // Out of range positions are clamped into the text.
    view.SetCursorPos(QPoint(99, -3));
    EXPECT_EQ(view.GetCursorPos(), QPoint(4, 0));

    const struct
    {
        const char* Name;
        QPoint From;
        int Key;
        Qt::KeyboardModifiers Mods;
        QPoint To;
        const char* Selected;
    } cases[] = {
        {"shift end", {0, 1}, Qt::Key_End, Qt::ShiftModifier, {13, 1}, "  a.c(1): x\ty"},
        {"shift down keeps the column", {3, 1}, Qt::Key_Down, Qt::ShiftModifier, {3, 2}, ".c(1): x\ty\n  b"},
        {"shift up on the first line", {2, 0}, Qt::Key_Up, Qt::ShiftModifier, {0, 0}, "he"},
        {"left from a line start", {0, 2}, Qt::Key_Left, Qt::ShiftModifier, {13, 1}, "\n"},
        {"right from a line end", {4, 0}, Qt::Key_Right, Qt::NoModifier, {0, 1}, ""},
        {"down from the last line", {1, 3}, Qt::Key_Down, Qt::NoModifier, {17, 3}, ""},
        {"ctrl home", {5, 2}, Qt::Key_Home, Qt::ControlModifier, {0, 0}, ""},
        {"ctrl shift end",
         {13, 2},
         Qt::Key_End,
         Qt::ControlModifier | Qt::ShiftModifier,
         {17, 3},
         "\nMatching Lines: 2"},
        {"page down", {0, 0}, Qt::Key_PageDown, Qt::NoModifier, {17, 3}, ""},
    };
    for (const auto& c : cases) {
        view.SetCursorPos(c.From);
        QKeyEvent key(QEvent::KeyPress, c.Key, c.Mods);
        QApplication::sendEvent(&view, &key);
        EXPECT_EQ(view.GetCursorPos(), c.To) << c.Name;
        EXPECT_EQ(view.GetSelectedText(), QString::fromLatin1(c.Selected)) << c.Name;
        EXPECT_EQ(view.HasSelection(), *c.Selected != 0) << c.Name;
    }

    // Return is left to the window.
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&view, &ret);
    EXPECT_FALSE(ret.isAccepted());

    // The menu: Copy only with a selection, then Select All.
    view.SetCursorPos(QPoint(0, 0));
    std::unique_ptr<QMenu> menu(view.CreateStandardContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_TRUE(menu->actions()[0]->text().startsWith(QStringLiteral("&Copy\t")));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    EXPECT_TRUE(menu->actions()[2]->text().startsWith(QStringLiteral("Select All\t")));
    menu->actions()[2]->trigger();
    EXPECT_EQ(view.GetSelectedText(), view.ToPlainText());
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    QApplication::sendEvent(&view, &copy);
    EXPECT_EQ(QApplication::clipboard()->text(), view.ToPlainText());

    view.Clear();
    EXPECT_TRUE(view.IsEmpty());
    EXPECT_EQ(view.GetCursorPos(), QPoint(0, 0));
    EXPECT_FALSE(view.HasSelection());
}

// A click lands on the line and column under the pointer, tabs and scrolling included; the caret's line
// highlight spans the whole width.
TEST(FindResultsView, ClicksAndLineHighlight)
{
    CFindResultsView view;
    view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view.resize(320, 160);
    view.show();
    QStringList lines;
    for (int i = 0; i < 1000; ++i)
        lines << QStringLiteral("  f%1.c(%2):\tint v = %3;").arg(i % 7).arg(i).arg(i * 31);
    view.AppendLines(lines);
    view.ScrollToBottomLeft();
    EXPECT_GT(view.verticalScrollBar()->value(), 900);
    view.verticalScrollBar()->setValue(500);
    for (const QPoint p : {QPoint(0, 500), QPoint(4, 501), QPoint(13, 502), QPoint(16, 503)}) {
        view.SetCursorPos(QPoint(0, 0)); // scrolls away, as a caret move does
        view.verticalScrollBar()->setValue(500);
        view.SetCursorPos(p);
        const QPoint at = view.CursorRect().topLeft() + QPoint(0, 2);
        view.SetCursorPos(QPoint(0, 500));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_EQ(view.GetCursorPos(), p);
    }
    // Shift and a click extend the selection from the caret.
    view.SetCursorPos(QPoint(2, 500));
    view.SetCursorPos(QPoint(5, 500), true);
    EXPECT_EQ(view.GetSelectedText(), QStringLiteral("f3."));

    view.SetCursorPos(QPoint(0, 501));
    view.SetLineHighlight(Qt::red, Qt::white);
    const QImage image = view.viewport()->grab().toImage();
    const int y = view.CursorRect().center().y();
    EXPECT_EQ(QColor(image.pixel(image.width() - 2, y)), QColor(Qt::red));
    view.SetLineHighlight(QColor(), QColor());
    EXPECT_NE(QColor(view.viewport()->grab().toImage().pixel(image.width() - 2, y)), QColor(Qt::red));
}

TEST_F(FindInFiles, SettingsRoundTripAndClamp)
{
    const QStringList g{QStringLiteral("AppData"), QStringLiteral("FindReplaceDialog")};
    AppSettings::SetValue(g, QStringLiteral("SearchHistory"),
                          QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
    AppSettings::SetValue(g, QStringLiteral("LookInText"), 7);
    AppSettings::SetValue(g, QStringLiteral("Anchor"), -3);
    AppSettings::SetValue(g, QStringLiteral("MatchCaseChecked"), true);
    CFindReplaceDialog d;
    EXPECT_EQ(d.GetHistory(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(d.GetLookIn(), 2);
    EXPECT_EQ(d.GetAnchor(), 0);
    EXPECT_TRUE(d.GetMatchCase());
    d.SetOptions(false, true, false, false);
    d.SaveSettings();
    EXPECT_FALSE(AppSettings::GetValue(g, QStringLiteral("MatchCaseChecked")).toBool());
    EXPECT_TRUE(AppSettings::GetValue(g, QStringLiteral("MatchWholeWordChecked")).toBool());
    EXPECT_EQ(AppSettings::GetValue(g, QStringLiteral("SearchHistory")).toStringList(),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    AppSettings::SetValue(g, QStringLiteral("MatchWholeWordChecked"), false);
    AppSettings::SetValue(g, QStringLiteral("SearchHistory"), QStringList());
}

// Find All over the firmware sources lists what grep -rn lists: file, line and text.
TEST_F(FindInFiles, FindAllEqualsGrep)
{
    const QString root = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/firmware");
    QStringList files;
    for (const char* sub : {"demo", "common", "cpp"}) {
        QDirIterator it(root + QLatin1Char('/') + QLatin1String(sub),
                        {QStringLiteral("*.c"), QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files);
        while (it.hasNext())
            files << it.next();
    }
    files.sort();
    ASSERT_GT(files.size(), 5);
    // One of them is shown in the source window, the others are not open.
    window->Open(files.last());
    CFindReplaceDialog* d = Dialog();
    d->SetProjectFiles(files);
    d->SetLookIn(2);
    d->SetShowFilePaths(true);
    const struct
    {
        const char* Text;
        bool Case, Word;
    } cases[] = {{"counter", true, false},
                 {"COUNTER", false, false},
                 {"int", true, true},
                 {"uint32_t", true, false},
                 {"area", false, true}};
    for (const auto& c : cases) {
        d->SetOptions(c.Case, c.Word, false, false);
        d->SetFindText(QString::fromLatin1(c.Text));
        d->FindAll();
        QSet<QString> ours;
        CFindResultsWindow* r = CFindResultsWindow::Instance();
        for (int i = 0; i < r->GetMatchCount(); ++i) {
            const CFindResultsWindow::MATCH& m = r->GetMatch(i);
            ours.insert(m.Path + QLatin1Char(':') + QString::number(m.LineNumber) + QLatin1Char(':') + m.Text);
        }
        QStringList args{QStringLiteral("-nHF")};
        if (!c.Case)
            args << QStringLiteral("-i");
        if (c.Word)
            args << QStringLiteral("-w");
        args << QStringLiteral("-e") << QString::fromLatin1(c.Text) << files;
        QProcess grep;
        grep.start(QStringLiteral("grep"), args);
        ASSERT_TRUE(grep.waitForFinished(30000));
        QSet<QString> theirs;
        for (const QString& line : QString::fromUtf8(grep.readAllStandardOutput()).split(QLatin1Char('\n')))
            if (!line.isEmpty())
                theirs.insert(line);
        EXPECT_FALSE(theirs.isEmpty()) << c.Text;
        EXPECT_EQ(ours, theirs) << c.Text;
    }
}

TEST_F(FindInFiles, GoToLineAsksAndPerformsShowLine)
{
    // Show.Line's action as the main window links it, recording its argument.
    static QWidget* holder = new QWidget;
    static QStringList performed;
    if (holder->actions().isEmpty()) {
        auto* action = new QAction(holder);
        action->setObjectName(QStringLiteral("actionShowLine"));
        holder->addAction(action);
        ACTION_LinkWidgetActions(holder);
        QObject::connect(action, &QAction::triggered,
                         [] { performed << ACTION_GetArgs(SOURCE_ActionId("actionShowLine")).join(QLatin1Char(',')); });
    }
    performed.clear();
    QString title;
    {
        guitest::CDialogAnswer cancel([&](QDialog* d) {
            title = d->windowTitle();
            return guitest::ClickButton(d, QDialogButtonBox::Cancel);
        });
        window->GotoLine();
        EXPECT_EQ(cancel.Count, 1);
    }
    EXPECT_EQ(title, QStringLiteral("Go To Line"));
    EXPECT_TRUE(performed.isEmpty());
    {
        guitest::CDialogAnswer ok([](QDialog* d) {
            auto* input = static_cast<CInputDialog*>(d);
            EXPECT_EQ(input->lineEdit->text(), QStringLiteral("1"));
            input->lineEdit->setText(QStringLiteral("120"));
            return guitest::ClickButton(d, QDialogButtonBox::Ok);
        });
        window->GotoLine();
    }
    EXPECT_EQ(performed, QStringList{QStringLiteral("120")});
}

} // namespace
