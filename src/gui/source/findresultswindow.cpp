#include "gui/source/findresultswindow.h"

#include "foundation/fileutil.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/source/findresultsview.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A QPointer turns null by itself when the window is destroyed, so Instance() then builds a new
// one instead of returning a dangling pointer.
QPointer<CFindResultsWindow> g_Instance;
}

// Static, so the results belong to the class and not to one window object. A hit refers to its
// file by index and to its text by offset, which stays valid because files and line texts are only
// appended until Clear() empties both vectors together.
std::vector<CFindResultsWindow::FILE_HITS> CFindResultsWindow::m_Files;
std::vector<CFindResultsWindow::HIT> CFindResultsWindow::m_Hits;

CFindResultsWindow::CFindResultsWindow(QWidget* parent)
    : CWindow(parent, QStringLiteral("FindResultsWindow"))
{
    g_Instance = this;
    resize(450, 202);
    setFocusPolicy(Qt::StrongFocus);
    setWindowIcon(GUI_GetIcon(QStringLiteral("document-search-result.png")));

    m_ActionShow = new QAction(this);
    m_ActionShow->setObjectName(QStringLiteral("actionFindResultsShow"));
    m_ActionShow->setIcon(GUI_GetIcon(QStringLiteral("app-search.png")));
    m_ActionShow->setText(QStringLiteral("&Show In Source Viewer"));
    m_ActionShow->setToolTip(QStringLiteral("Show Item in Source Viewer"));
    m_ActionShow->setStatusTip(QStringLiteral("Show Item in Source Viewer"));
    m_ActionShow->setShortcut(QKeySequence(Qt::Key_Return));
    // Limits Return to times when the focus is in this window or one of its children, so the key
    // keeps its meaning elsewhere.
    m_ActionShow->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Editor = new CFindResultsView(central);
    m_Editor->setObjectName(QStringLiteral("textEditor"));
    m_Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    m_Editor->setFrameShape(QFrame::Box);
    // The view calls back with a match index whenever it needs that line, so the index must still
    // lie within m_Hits at that time.
    m_Editor->SetItemText([this](int index) { return MatchLine(index); });
    layout->addWidget(m_Editor);
    setCentralWidget(central);

    ACTION_LinkWidgetActions(this);
    setWindowTitle(QString());
    setFocusProxy(m_Editor);
    m_Editor->setFont(GUI_GetFont(FONT_CONSOLE));
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("Find Results")) + 30);
    setContextMenuPolicy(Qt::CustomContextMenu);
    addAction(actionWinClear);
    // Being a child object is not enough for the shortcut to work: Qt takes an action's shortcut
    // into account once the action is added to a widget.
    addAction(m_ActionShow);

    connect(m_Editor, &CFindResultsView::CursorPositionChanged, this, &CFindResultsWindow::OnCursorPositionChanged);
    connect(m_ActionShow, &QAction::triggered, this, &CFindResultsWindow::ShowCurrentMatch);
    m_Editor->installEventFilter(this);
    m_Editor->viewport()->installEventFilter(this);
    connect(this, &CFindResultsWindow::MatchSelected, this,
            [](const QString& path, QPoint pos, int length, qint64 addr) {
                // Without a source window the selection is silently dropped; none is created here.
                if (CSourceWindow* source = CSourceWindow::Instance())
                    source->SelectTextIn(path, pos, length, addr);
            });

    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    // Comes last because it uses both the view and the show action. It also empties the static
    // vectors, so a new window does not start with an empty view over an earlier window's hits.
    Clear();
}

CFindResultsWindow::~CFindResultsWindow() = default;

CFindResultsWindow* CFindResultsWindow::Instance()
{
    // The result of Create is not needed, as the constructor stores the new window in g_Instance.
    if (!g_Instance)
        CWindow::Create<CFindResultsWindow>(nullptr);
    return g_Instance;
}

void CFindResultsWindow::Clear()
{
    // The view is emptied before the records, since its lines are made from m_Hits through the
    // callback.
    m_Editor->Clear();
    // The hits are plain records: clearing them keeps the capacity for the next search and frees nothing
    // per match.
    m_Hits.clear();
    m_Files.clear();
    m_CurrentMatch = -1;
    UpdateActions();
    emit ContentChanged();
}

void CFindResultsWindow::ScrollToEnd() { m_Editor->ScrollToBottomLeft(); }

void CFindResultsWindow::AppendText(QString text)
{
    // Double quotes are dropped from the text before it is shown. Match lines do not pass through
    // here and keep theirs.
    text.remove(QLatin1Char('"'));
    // A text editor's append starts a new line at every line break the text holds.
    m_Editor->AppendLines(text.split(QLatin1Char('\n')));
    ScrollToEnd();
    emit ContentChanged();
}

void CFindResultsWindow::BeginFile(const QString& path) { m_Files.push_back({path, QString()}); }

template <typename View>
void CFindResultsWindow::AddHit(View text, QPoint pos, int length, int lineNumber, qint64 addr)
{
    // A match added before any BeginFile gets a file with an empty path; otherwise its file index
    // would be -1.
    if (m_Files.empty())
        BeginFile(QString());
    QString& lines = m_Files.back().Lines;
    // TextAt is the buffer's length before the append. With 20 characters stored, a 12-character
    // line gets TextAt 20 and the buffer grows to 32.
    HIT hit{int(m_Files.size()) - 1, int(text.size()), lines.size(), pos, length, lineNumber, addr};
    if (!m_Hits.empty()) {
        const HIT& last = m_Hits.back();
        // Only the last hit is compared, which is enough when matches arrive in line order. The
        // cheap number checks come first, and the text check keeps two different texts with the
        // same line number apart.
        if (last.File == hit.File && last.LineNumber == lineNumber && last.TextLength == hit.TextLength &&
            HitText(last).compare(text) == 0) {
            hit.TextAt = last.TextAt;
            m_Hits.push_back(hit);
            return;
        }
    }
    lines.append(text);
    m_Hits.push_back(hit);
}

void CFindResultsWindow::AddMatch(QStringView text, QPoint pos, int length, int lineNumber, qint64 addr)
{
    AddHit(text, pos, length, lineNumber, addr);
}

void CFindResultsWindow::AddMatch(QLatin1StringView text, QPoint pos, int length, int lineNumber, qint64 addr)
{
    AddHit(text, pos, length, lineNumber, addr);
}

// The view points into the file's buffer, so it must not be kept across an AddMatch to that file
// or a Clear().
QStringView CFindResultsWindow::HitText(const HIT& hit) const
{
    return QStringView(m_Files[size_t(hit.File)].Lines).sliced(hit.TextAt, hit.TextLength);
}

// The index is not checked: it must be from 0 to GetMatchCount() - 1. The text is copied out, so
// the result stays usable after the list is cleared.
CFindResultsWindow::MATCH CFindResultsWindow::GetMatch(int index) const
{
    const HIT& h = m_Hits[size_t(index)];
    MATCH m;
    m.Path = m_Files[size_t(h.File)].Path;
    m.Text = HitText(h).toString();
    m.Pos = h.Pos;
    m.Length = h.Length;
    m.LineNumber = h.LineNumber;
    m.Addr = h.Addr;
    return m;
}

QString CFindResultsWindow::MatchLine(int index) const
{
    const HIT& h = m_Hits[size_t(index)];
    const QString& path = m_Files[size_t(h.File)].Path;
    const QString name = m_LinesShowFilePaths ? path : FileUtil::GetFileName(path);
    QString line;
    // The 16 covers six fixed characters and a line number of up to ten digits.
    line.reserve(name.size() + h.TextLength + 16);
    line += QLatin1String("  ");
    line += name;
    line += QLatin1Char('(');
    line += QString::number(h.LineNumber);
    line += QLatin1String("): ");
    line += HitText(h);
    return line;
}

void CFindResultsWindow::ShowMatches()
{
    // The view makes a result line when it shows it: writing tens of thousands of them up front cost more
    // than the search. Only the widest line's length is needed now.
    m_LinesShowFilePaths = m_ShowFilePaths;
    int file = -1;
    int nameLength = 0;
    int widest = 0;
    for (const HIT& h : m_Hits) {
        // The name is worked out once per file.
        if (h.File != file) {
            file = h.File;
            const QString& path = m_Files[size_t(file)].Path;
            nameLength = int((m_ShowFilePaths ? path : FileUtil::GetFileName(path)).size());
        }
        int digits = 1;
        for (int n = h.LineNumber; n >= 10 || n <= -10; n /= 10)
            ++digits;
        // Must add up to what MatchLine writes before the text. For "  main.c(42): " that is 2 + 6
        // + 1 + 2 + 3 = 14, plus one for a minus sign.
        const int prefix = 2 + nameLength + 1 + digits + 3 + (h.LineNumber < 0 ? 1 : 0);
        widest = std::max(widest, CFindResultsView::DisplayLength(HitText(h), prefix));
    }
    m_Editor->AppendItems(0, int(m_Hits.size()), widest);
    ScrollToEnd();
    emit ContentChanged();
}

void CFindResultsWindow::OnCursorPositionChanged()
{
    const int index = m_Editor->GetCursorLine() - 1;
    if (index < 0 || index >= GetMatchCount()) {
        m_Editor->SetLineHighlight(QColor(), QColor());
        m_CurrentMatch = -1;
    } else {
        m_CurrentMatch = index;
        const bool active = HasFocus();
        m_Editor->SetLineHighlight(GUI_GetSelectionColor(active), GUI_GetSelectionTextColor(active));
    }
    UpdateActions();
}

void CFindResultsWindow::UpdateActions()
{
    // The action may have a registered counterpart under the same id; both are switched so that
    // they agree.
    QAction* linked = ACTION_GetQAction(ACTION_GetIdOfQAction(m_ActionShow));
    if (linked)
        linked->setEnabled(m_CurrentMatch != -1);
    m_ActionShow->setEnabled(m_CurrentMatch != -1);
}

void CFindResultsWindow::ShowCurrentMatch()
{
    // Works from the cursor and not from m_CurrentMatch, so callers that have just moved the
    // cursor get the match under it.
    const int index = m_Editor->GetCursorLine() - 1;
    if (index < 0 || index >= GetMatchCount())
        return;
    const HIT& h = m_Hits[size_t(index)];
    emit MatchSelected(m_Files[size_t(h.File)].Path, h.Pos, h.Length, h.Addr);
}

void CFindResultsWindow::ShowNextResult()
{
    const QPoint c = m_Editor->GetCursorPos();
    if (m_Editor->IsAtEnd())
        m_Editor->SetCursorPos(QPoint(0, 0));
    else if (c.y() + 1 < m_Editor->GetLineCount())
        m_Editor->SetCursorPos(QPoint(0, c.y() + 1));
    else
        m_Editor->SetCursorPos(m_Editor->GetEndPos());
    ShowCurrentMatch();
}

// The mirror of ShowNextResult: up a line at a time to column 0, and from the very start of the
// text round to its end.
void CFindResultsWindow::ShowPrevResult()
{
    const QPoint c = m_Editor->GetCursorPos();
    if (m_Editor->IsAtStart())
        m_Editor->SetCursorPos(m_Editor->GetEndPos());
    else if (c.y() > 0)
        m_Editor->SetCursorPos(QPoint(0, c.y() - 1));
    else
        m_Editor->SetCursorPos(QPoint(0, 0));
    ShowCurrentMatch();
}

bool CFindResultsWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Editor || watched == m_Editor->viewport()) {
        switch (event->type()) {
        // Returning true keeps the double click from the view, which would otherwise handle it as
        // well.
        case QEvent::MouseButtonDblClick: ShowCurrentMatch(); return true;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            return OnWindowClicked(e->position().toPoint(), int(e->button()));
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // The action's shortcut is for Return alone, so the keypad's Enter is handled here.
            // The key is still passed on to the view.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                ShowCurrentMatch();
            return false;
        }
        default: break;
        }
    }
    return CWindow::eventFilter(watched, event);
}

bool CFindResultsWindow::OnWindowClicked(QPoint pos, int button)
{
    if (button != Qt::RightButton)
        return false;
    // Moving the cursor makes the clicked line the current match, so the menu acts on it. An
    // existing selection is left alone for the menu's text commands.
    if (!m_Editor->HasSelection())
        m_Editor->SetCursorPos(m_Editor->PosAt(pos));
    // The click is in viewport coordinates, while the menu code maps from this window's.
    OnContextMenuRequested(m_Editor->viewport()->mapTo(this, pos));
    return true;
}

void CFindResultsWindow::OnContextMenuRequested(QPoint pos)
{
    QMenu* standard = m_Editor->CreateStandardContextMenu(this);
    QList<QAction*> actions = standard->actions();
    auto* menu = new CPopupMenu(this);
    CPopupMenu::AddActions(menu, actions);
    const QList<QAction*> in = menu->actions();
    if (in.size() < 2)
        menu->addAction(m_ActionShow);
    else
        menu->insertAction(in[1], m_ActionShow);
    // The list is read again because the first insertion moved the positions. From A B C D, the
    // show action makes A Show B C D, and the clear action then goes in front of D.
    const QList<QAction*> now = menu->actions();
    if (now.size() < 5)
        menu->addAction(actionWinClear);
    else
        menu->insertAction(now[4], actionWinClear);
    CPopupMenu::PrepareMenu();
    menu->exec(mapToGlobal(pos));
    delete menu;
    // The standard menu supplied entries to the popup, so it is kept until the popup has closed.
    // The show action belongs to the window and outlives both.
    delete standard;
}

QPoint CFindResultsWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    // A menu opened by key has no useful mouse position, so it appears at the text cursor.
    if (event->reason() == QContextMenuEvent::Keyboard)
        return m_Editor->viewport()->mapTo(this, m_Editor->CursorRect().bottomRight());
    return mapFromGlobal(event->globalPos());
}

void CFindResultsWindow::SetFont(int id, QFont& font)
{
    if (id == FONT_CONSOLE)
        m_Editor->setFont(font);
}

bool CFindResultsWindow::IsEscapeKeyOpActive() { return m_Editor->HasSelection(); }

// Stays on the same line and goes to column 0, so the current match does not change.
void CFindResultsWindow::CancelOperation() { m_Editor->SetCursorPos(QPoint(0, m_Editor->GetCursorLine())); }

bool CFindResultsWindow::IsEmpty() { return m_Editor->IsEmpty(); }

QString CFindResultsWindow::GetEmptyWindowText(DEBUG_STATES) { return QStringLiteral("no find results"); }

void CFindResultsWindow::OnFocusChanged(bool focus)
{
    if (!focus)
        m_Editor->SetLineHighlight(QColor(), QColor());
    // Runs for both gain and loss of focus: on a match line it puts the highlight back in the
    // colours for the new focus state, and elsewhere it leaves none.
    OnCursorPositionChanged();
    CDockWindow::SetActive(parentWidget(), focus);
}
