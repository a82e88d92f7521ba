#include "gui/source/findresultswindow.h"

#include "foundation/fileutil.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

namespace {
QPointer<CFindResultsWindow> g_Instance;
}

QList<CFindResultsWindow::MATCH> CFindResultsWindow::m_Matches;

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
    m_ActionShow->setShortcutContext(Qt::WidgetWithChildrenShortcut);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralwidget"));
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_Editor = new QPlainTextEdit(central);
    m_Editor->setObjectName(QStringLiteral("textEditor"));
    m_Editor->setFocusPolicy(Qt::StrongFocus);
    m_Editor->setContextMenuPolicy(Qt::CustomContextMenu);
    m_Editor->setFrameShape(QFrame::Box);
    m_Editor->setUndoRedoEnabled(false);
    m_Editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_Editor->setReadOnly(true);
    m_Editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_Editor);
    setCentralWidget(central);

    ACTION_LinkWidgetActions(this);
    setWindowTitle(QString());
    setFocusProxy(m_Editor);
    m_Editor->setFont(GUI_GetFont(FONT_CONSOLE));
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("Find Results")) + 30);
    setContextMenuPolicy(Qt::CustomContextMenu);
    addAction(actionWinClear);
    addAction(m_ActionShow);

    connect(m_Editor, &QPlainTextEdit::cursorPositionChanged, this, &CFindResultsWindow::OnCursorPositionChanged);
    connect(m_ActionShow, &QAction::triggered, this, &CFindResultsWindow::ShowCurrentMatch);
    m_Editor->installEventFilter(this);
    m_Editor->viewport()->installEventFilter(this);
    connect(this, &CFindResultsWindow::MatchSelected, this,
            [](const QString& path, QPoint pos, int length, qint64 addr) {
                if (CSourceWindow* source = CSourceWindow::Instance())
                    source->SelectTextIn(path, pos, length, addr);
            });

    SetFlag(WINDOW_FLAG_CONTENTS_MODIFIABLE, true);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    Clear();
}

CFindResultsWindow::~CFindResultsWindow() = default;

CFindResultsWindow* CFindResultsWindow::Instance()
{
    if (!g_Instance)
        CWindow::Create<CFindResultsWindow>(nullptr);
    return g_Instance;
}

void CFindResultsWindow::Clear()
{
    m_Editor->clear();
    m_Matches.clear();
    m_CurrentMatch = -1;
    UpdateActions();
    emit ContentChanged();
}

void CFindResultsWindow::ScrollToEnd()
{
    m_Editor->verticalScrollBar()->setValue(m_Editor->verticalScrollBar()->maximum());
    m_Editor->horizontalScrollBar()->setValue(0);
}

void CFindResultsWindow::AppendText(QString text)
{
    text.remove(QLatin1Char('"'));
    m_Editor->appendPlainText(text);
    ScrollToEnd();
    emit ContentChanged();
}

void CFindResultsWindow::AddMatch(const MATCH& match) { m_Matches.append(match); }

void CFindResultsWindow::ShowMatches()
{
    QString text;
    qsizetype size = 0;
    for (const MATCH& m : m_Matches)
        size += m.Path.size() + m.Text.size() + 16;
    text.reserve(size);
    QString path, name;
    for (const MATCH& m : m_Matches) {
        // Matches come file by file: the name is worked out once per file.
        if (m.Path != path) {
            path = m.Path;
            name = m_ShowFilePaths ? path : FileUtil::GetFileName(path);
        }
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1String("  ");
        text += name;
        text += QLatin1Char('(');
        text += QString::number(m.LineNumber);
        text += QLatin1String("): ");
        text += m.Text;
    }
    // One append: a block per match would relayout the editor once per match.
    if (!text.isEmpty())
        m_Editor->appendPlainText(text);
    ScrollToEnd();
    emit ContentChanged();
}

void CFindResultsWindow::OnCursorPositionChanged()
{
    const int index = m_Editor->textCursor().blockNumber() - 1;
    if (index < 0 || index >= m_Matches.size()) {
        m_Editor->setExtraSelections({});
        m_CurrentMatch = -1;
    } else {
        m_CurrentMatch = index;
        QTextEdit::ExtraSelection sel;
        sel.cursor = m_Editor->textCursor();
        sel.cursor.clearSelection();
        sel.format.setProperty(QTextFormat::FullWidthSelection, true);
        const bool active = HasFocus();
        sel.format.setBackground(GUI_GetSelectionColor(active));
        sel.format.setForeground(GUI_GetSelectionTextColor(active));
        m_Editor->setExtraSelections({sel});
    }
    UpdateActions();
}

void CFindResultsWindow::UpdateActions()
{
    QAction* linked = ACTION_GetQAction(ACTION_GetIdOfQAction(m_ActionShow));
    if (linked)
        linked->setEnabled(m_CurrentMatch != -1);
    m_ActionShow->setEnabled(m_CurrentMatch != -1);
}

void CFindResultsWindow::ShowCurrentMatch()
{
    const int index = m_Editor->textCursor().blockNumber() - 1;
    if (index < 0 || index >= m_Matches.size())
        return;
    const MATCH& m = m_Matches[index];
    emit MatchSelected(m.Path, m.Pos, m.Length, m.Addr);
}

void CFindResultsWindow::ShowNextResult()
{
    QTextCursor c = m_Editor->textCursor();
    if (c.atEnd())
        c.movePosition(QTextCursor::Start);
    else if (!c.movePosition(QTextCursor::NextBlock))
        c.movePosition(QTextCursor::End);
    m_Editor->setTextCursor(c);
    ShowCurrentMatch();
}

void CFindResultsWindow::ShowPrevResult()
{
    QTextCursor c = m_Editor->textCursor();
    if (c.atStart())
        c.movePosition(QTextCursor::End);
    else if (!c.movePosition(QTextCursor::PreviousBlock))
        c.movePosition(QTextCursor::Start);
    m_Editor->setTextCursor(c);
    ShowCurrentMatch();
}

bool CFindResultsWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_Editor || watched == m_Editor->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick: ShowCurrentMatch(); return true;
        case QEvent::MouseButtonPress: {
            auto* e = static_cast<QMouseEvent*>(event);
            return OnWindowClicked(e->position().toPoint(), int(e->button()));
        }
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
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
    if (!m_Editor->textCursor().hasSelection())
        m_Editor->setTextCursor(m_Editor->cursorForPosition(pos));
    OnContextMenuRequested(m_Editor->viewport()->mapTo(this, pos));
    return true;
}

void CFindResultsWindow::OnContextMenuRequested(QPoint pos)
{
    QMenu* standard = m_Editor->createStandardContextMenu();
    QList<QAction*> actions = standard->actions();
    auto* menu = new CPopupMenu(this);
    CPopupMenu::AddActions(menu, actions);
    const QList<QAction*> in = menu->actions();
    if (in.size() < 2)
        menu->addAction(m_ActionShow);
    else
        menu->insertAction(in[1], m_ActionShow);
    const QList<QAction*> now = menu->actions();
    if (now.size() < 5)
        menu->addAction(actionWinClear);
    else
        menu->insertAction(now[4], actionWinClear);
    CPopupMenu::PrepareMenu();
    menu->exec(mapToGlobal(pos));
    delete menu;
    delete standard;
}

QPoint CFindResultsWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard)
        return m_Editor->viewport()->mapTo(this, m_Editor->cursorRect().bottomRight());
    return mapFromGlobal(event->globalPos());
}

void CFindResultsWindow::SetFont(int id, QFont& font)
{
    if (id == FONT_CONSOLE)
        m_Editor->setFont(font);
}

bool CFindResultsWindow::IsEscapeKeyOpActive() { return m_Editor->textCursor().hasSelection(); }

void CFindResultsWindow::CancelOperation()
{
    QTextCursor c = m_Editor->textCursor();
    c.movePosition(QTextCursor::StartOfBlock);
    m_Editor->setTextCursor(c);
}

bool CFindResultsWindow::IsEmpty() { return m_Editor->document()->isEmpty(); }

QString CFindResultsWindow::GetEmptyWindowText(DEBUG_STATES) { return QStringLiteral("no find results"); }

void CFindResultsWindow::OnFocusChanged(bool focus)
{
    if (!focus)
        m_Editor->setExtraSelections({});
    OnCursorPositionChanged();
    CDockWindow::SetActive(parentWidget(), focus);
}
