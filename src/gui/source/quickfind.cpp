/*
 * Implements the quick find popup: a line edit above a filtered match list, with modes for
 * functions, global data, source files and the text of the active document. Refresh is the hub: it
 * builds the pattern, rebuilds the candidate rows where needed, lets the proxy filter and sort
 * them, and picks a row. The selected row then drives the editor, the counter and the context
 * list. Proxy rows are mapped back to source rows, which index the parallel lists of handles,
 * paths or lines. Accept and Cancel end the popup and set m_Closing, so that the events of closing
 * do not start them again.
 */
#include "gui/source/quickfind.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/source/findanchor.h"
#include "gui/source/findreplacedialog.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The popup made last, or null. A new popup can be made before a closed one is deleted, so the
// destructor clears this only when it still points to the popup being destroyed.
CQuickFindWidget* g_Popup = nullptr;

const QStringList& _Groups()
{
    static const QStringList groups{QStringLiteral("AppData"), QStringLiteral("QuickFind")};
    return groups;
}

// The window a second press of a mode's hotkey shows.
const char* const g_WindowNames[] = {"Functions", "Global Data", "Source Files", ""};
// Indexed by mode like g_WindowNames, so both must keep the order of the mode numbers: 0 function,
// 1 global data, 2 source file, 3 text.
const char* const g_FindCommands[] = {"actionFindFunc", "actionFindGlobalData", "actionFindSrcFile", "actionFindText"};

// Ordered by key, the later of equal keys first.
template <class T>
QList<T> _OrderByKey(const QList<T>& items, const QStringList& keys)
{
    // Holds indices rather than items, so that keys can be looked up by the original position;
    // keys must be as long as items.
    QList<int> order;
    for (int i = int(items.size()) - 1; i >= 0; --i)
        order << i;
    // The indices start in reverse and the sort is stable, which is what puts the later of equal
    // keys first. With keys b, a, a the order starts as 2, 1, 0 and stays so: the last a, the
    // first a, then b.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
    QList<T> out;
    for (int i : order)
        out << items[i];
    return out;
}

// Stands in for a missing icon. The lookup goes by the button's object name, and a name not in the
// table gives "...".
QString _ShortText(const char* buttonName)
{
    static const struct
    {
        const char* Name;
        const char* Text;
    } texts[] = {{"buttonFindText", "T"},       {"buttonFindFunc", "F"},  {"buttonFindGlobalData", "G"},
                 {"buttonFindSrcFile", "S"},    {"buttonFindPrev", "<"},  {"buttonFindNext", ">"},
                 {"buttonMatchCase", "Aa"},     {"buttonMatchWord", "W"}, {"buttonUseRegexp", "*"},
                 {"buttonSearchInlineAsm", "A"}};
    for (const auto& t : texts)
        if (qstrcmp(t.Name, buttonName) == 0)
            return QString::fromLatin1(t.Text);
    return QStringLiteral("...");
}

// A miss is returned as the largest int, so that in an ascending sort it falls behind any real
// position and needs no case of its own.
int _Pos(const QRegularExpression& re, const QString& text)
{
    int length = 0;
    const int at = FIND_IndexIn(re, text, 0, &length);
    return at < 0 ? 2147483647 : at;
}

} // namespace

// A mode outside 0 to 3 gives a null string rather than reading past the table.
QString QF_GetModeName(int mode)
{
    static const char* const names[] = {"Function", "Global Data", "Source File", "Text"};
    return mode >= 0 && mode < 4 ? QString::fromLatin1(names[mode]) : QString();
}

// Fills two parallel lists: the text at a position belongs to the handle at the same position.
// Accept relies on this when it turns the chosen source row into a handle. Sorting ignores case.
void QF_BuildSymbolCandidates(int mode, QStringList* texts, QList<ELF_SYM_HANDLE>* handles)
{
    const QList<ELF_SYM_HANDLE> all = mode == QF_FUNCTION ? ELFAPI_GetFuncs() : ELFAPI_GetGlobalVars();
    QStringList keys;
    for (ELF_SYM_HANDLE h : all)
        keys << ELFAPI_GetSymName(h, 0).toLower();
    *handles = _OrderByKey(all, keys);
    // Names several candidates share are told apart by their qualified text; counted here once rather
    // than looked up per symbol, which takes seconds over a large program.
    QHash<QString, int> uses;
    for (ELF_SYM_HANDLE h : *handles)
        ++uses[ELFAPI_GetSymName(h, 0)];
    texts->clear();
    for (ELF_SYM_HANDLE h : *handles) {
        const QString name = ELFAPI_GetSymName(h, 0);
        QString text = name;
        // Two functions "Init" with the qualified names "A::Init" and "B::Init" show as "Init
        // (A::Init)" and "Init (B::Init)", while a name used once stays plain. If no qualified
        // name is to be had, the plain one is kept although it is shared.
        if (uses.value(name) > 1) {
            const QString qualified = ELFAPI_GetSymNameEx(h);
            if (!qualified.isEmpty())
                text = name + QStringLiteral(" (") + qualified + QLatin1Char(')');
        }
        *texts << text;
    }
}

// Gives two parallel lists, the cleaned paths and the texts shown for them, sorted by file name
// without regard to case. The row chosen in the popup indexes both.
void QF_SortSourceFiles(const QStringList& paths, QStringList* sorted, QStringList* names)
{
    QStringList clean;
    QStringList keys;
    for (const QString& p : paths) {
        clean << FileUtil::CleanPath(p);
        keys << FileUtil::GetFileName(clean.last()).toLower();
    }
    *sorted = _OrderByKey(clean, keys);
    names->clear();
    for (int i = 0; i < sorted->size(); ++i) {
        // The sort brings equal file names together, so a row is compared only with the rows
        // beside it. With /a/main.c and /b/main.c both rows show their directory in brackets; a
        // lone util.c shows just its name.
        const QString name = FileUtil::GetFileName((*sorted)[i]);
        const QString prev = i > 0 ? FileUtil::GetFileName((*sorted)[i - 1]) : QString();
        const QString next = i + 1 < sorted->size() ? FileUtil::GetFileName((*sorted)[i + 1]) : QString();
        *names << (name == prev || name == next
                       ? name + QStringLiteral(" (") + FileUtil::GetDirectory((*sorted)[i]) + QLatin1Char(')')
                       : name);
    }
}

// Works out each source row's sort and filter key once, so that the many comparisons of a sort
// need no pattern matching. The keys are stored by source row: call this again after the source
// model's rows change, and before the proxy is invalidated and sorted.
void CCompletionModel::SetSearch(int mode, const QRegularExpression& re)
{
    m_Mode = mode;
    m_Re = re;
    m_Keys.clear();
    // Without a pattern the keys stay empty; the filter then decides by mode alone and lessThan
    // keeps the source order.
    if (!sourceModel() || re.pattern().isEmpty())
        return;
    const bool folded = re.patternOptions() & QRegularExpression::CaseInsensitiveOption;
    // The same pattern with only the case option taken away, used to rank matches in the typed
    // case higher.
    const QRegularExpression exact(re.pattern(), re.patternOptions() & ~QRegularExpression::CaseInsensitiveOption);
    const int rows = sourceModel()->rowCount();
    m_Keys.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        const QString text = sourceModel()->index(r, 0).data(Qt::DisplayRole).toString();
        // For "init" without case, "init" gets the key (0, 0), "Init_init" gets (5, 0), as its
        // exact match starts at 5, and "MyInit" gets the largest int and 2. They are listed in
        // that order.
        const int pos = _Pos(re, text);
        // A text without any match has no exact-case one either.
        m_Keys.append({folded && pos != 2147483647 ? _Pos(exact, text) : pos, pos});
    }
}

bool CCompletionModel::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    // With nothing typed, Text mode lists no rows at all and the other modes list all their
    // candidates.
    if (m_Re.pattern().isEmpty())
        return m_Mode != QF_TEXT;
    // Rows beyond the stored keys, as when the source model has grown and SetSearch has not run
    // yet, are matched directly below.
    if (row < m_Keys.size())
        return m_Keys[row].second != 2147483647;
    const QString text = sourceModel()->index(row, 0, parent).data(Qt::DisplayRole).toString();
    return _Pos(m_Re, text) != 2147483647;
}

bool CCompletionModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Text rows keep the order of the document, so that stepping to the next match moves down the
    // file.
    if (m_Mode == QF_TEXT || m_Keys.isEmpty())
        return left.row() < right.row();
    const QPair<int, int>& l = m_Keys[left.row()];
    const QPair<int, int>& r = m_Keys[right.row()];
    // Exact-case matches first, then the earlier ones.
    if (l.first != r.first)
        return l.first < r.first;
    return l.second < r.second;
}

// ---------------------------------------------------------------------------------------------------------

CQuickFindWidget::CQuickFindWidget(int mode)
    : CDockablePopup(nullptr, Qt::Popup)
{
    g_Popup = this;
    m_Model = new QStringListModel(this);
    BuildForm();
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusProxy(m_LineEdit);
    // The popup filters its own events as well: showing, hiding, resizing, losing activation and
    // closing are all handled in eventFilter.
    installEventFilter(this);
    m_LineEdit->installEventFilter(this);
    m_List->installEventFilter(this);
    connect(this, &CQuickFindWidget::MatchSelected, this, [](const QString& path, QPoint pos, int length, qint64 addr) {
        if (CSourceWindow* source = CSourceWindow::Instance())
            source->SelectTextIn(path, pos, length, addr);
    });
    // Loaded ahead of SetMode, which begins by saving the options of the mode it leaves; button
    // states not yet loaded could otherwise overwrite the stored ones.
    LoadSettings();
    SetMode(mode);
    // The stored size is only a wish: a stored height of 0, which is also the default, comes out
    // as the smallest height the layout allows.
    resize(std::max(m_Width, minimumSizeHint().width()), std::max(m_Height, minimumSizeHint().height()));
}

CQuickFindWidget::~CQuickFindWidget()
{
    if (g_Popup == this)
        g_Popup = nullptr;
    // The child widgets are deleted later, by the base class destructor, so the buttons can still
    // be read here.
    SaveSettings(true);
}

CQuickFindWidget* CQuickFindWidget::Instance() { return g_Popup; }

void CQuickFindWidget::BuildForm()
{
    setObjectName(QStringLiteral("QuickFindWidget"));
    resize(308, 410);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frameDialog"));
    frame->setFrameShape(QFrame::Box);
    outer->addWidget(frame);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(4);

    auto button = [this](QWidget* parent, const char* name, const char* icon, const QString& tip) {
        auto* b = new QToolButton(parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        b->setIcon(GUI_GetIcon(QString::fromLatin1(icon)));
        // Without its icon the button says what it does in short.
        b->setText(b->icon().isNull() ? _ShortText(name) : QStringLiteral("..."));
        b->setToolTip(tip);
        b->setMaximumSize(21, 21);
        // Clicking a button must not take the focus from the line edit, so typing goes on
        // undisturbed.
        b->setFocusPolicy(Qt::NoFocus);
        Q_UNUSED(this);
        return b;
    };
    auto* titleBar = new QFrame(frame);
    titleBar->setObjectName(QStringLiteral("frameTitleBar"));
    auto* t = new QHBoxLayout(titleBar);
    t->setContentsMargins(0, 0, 0, 0);
    m_Title = new QLabel(titleBar);
    m_Title->setObjectName(QStringLiteral("labelTitle"));
    m_Title->setMargin(1);
    m_Title->setMinimumWidth(m_Title->fontMetrics().horizontalAdvance(QStringLiteral(" Find Global Data ")));
    t->addWidget(m_Title);
    t->addStretch(1);
    m_ModeButtons[QF_TEXT] = button(titleBar, "buttonFindText", "document-search-text.png", "Find Text (Ctrl+F)");
    m_ModeButtons[QF_FUNCTION] =
        button(titleBar, "buttonFindFunc", "document-search-func.png", "Find Function (Ctrl+M)");
    m_ModeButtons[QF_GLOBAL_DATA] =
        button(titleBar, "buttonFindGlobalData", "document-search-symbol.png", "Find Global Data (Ctrl+J)");
    m_ModeButtons[QF_SOURCE_FILE] =
        button(titleBar, "buttonFindSrcFile", "document-search-file.png", "Find Source File (Ctrl+K)");
    for (int m : {QF_TEXT, QF_FUNCTION, QF_GLOBAL_DATA, QF_SOURCE_FILE}) {
        t->addWidget(m_ModeButtons[m]);
        // Passing false makes a click on the current mode's button do nothing, whereas its hotkey
        // goes on to the full window or dialog.
        connect(m_ModeButtons[m], &QToolButton::pressed, this, [this, m] { OnModeButton(m, false); });
    }
    QToolButton* prev = button(titleBar, "buttonFindPrev", "arrow-left.png", "Previous Match (Shift+F3)");
    QToolButton* next = button(titleBar, "buttonFindNext", "arrow-right.png", "Next Match (F3)");
    // Holding the button down keeps stepping through the matches.
    prev->setAutoRepeat(true);
    next->setAutoRepeat(true);
    connect(prev, &QToolButton::pressed, this, &CQuickFindWidget::FindPrevRow);
    connect(next, &QToolButton::pressed, this, &CQuickFindWidget::FindNextRow);
    t->addWidget(prev);
    t->addWidget(next);
    v->addWidget(titleBar);

    auto* edit = new QFrame(frame);
    edit->setObjectName(QStringLiteral("frameLineEdit"));
    edit->setAutoFillBackground(true);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::WindowText, QColor(143, 143, 143));
    pal.setColor(QPalette::Button, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(106, 104, 100));
    edit->setPalette(pal);
    auto* e = new QHBoxLayout(edit);
    e->setContentsMargins(0, 0, 0, 0);
    m_LineEdit = new QLineEdit(edit);
    m_LineEdit->setObjectName(QStringLiteral("lineEdit"));
    m_LineEdit->setFrame(false);
    m_MatchInfo = new QLabel(QStringLiteral("3 of 3"), edit);
    m_MatchInfo->setObjectName(QStringLiteral("labelMatchInfo"));
    m_MatchInfo->setStyleSheet(QStringLiteral("QLabel{padding-left: 4px; padding-right:4px; margin-top:2px; "
                                              "margin-bottom:2px; border-radius: 5px; background:palette(button)}"));
    e->addWidget(m_LineEdit, 1);
    e->addWidget(m_MatchInfo);
    v->addWidget(edit);

    m_OptionsFrame = new QFrame(frame);
    m_OptionsFrame->setObjectName(QStringLiteral("frameOptions"));
    auto* o = new QHBoxLayout(m_OptionsFrame);
    o->setContentsMargins(0, 0, 0, 0);
    m_MatchesLabel = new QLabel(QStringLiteral("Matches"), m_OptionsFrame);
    m_MatchesLabel->setObjectName(QStringLiteral("labelMatches"));
    o->addWidget(m_MatchesLabel);
    o->addStretch(1);
    auto* optionButtons = new QFrame(m_OptionsFrame);
    optionButtons->setObjectName(QStringLiteral("frameOptionButtons"));
    auto* ob = new QHBoxLayout(optionButtons);
    ob->setContentsMargins(0, 0, 0, 0);
    o->addWidget(optionButtons);
    auto option = [&](const char* name, const char* icon, const char* tip, int iconSize) {
        QToolButton* b = button(optionButtons, name, icon, QString::fromLatin1(tip));
        b->setCheckable(true);
        b->setStatusTip(QString::fromLatin1(tip));
        b->setIconSize(QSize(iconSize, iconSize));
        ob->addWidget(b);
        // Each option changes the pattern or the lines searched, so a toggle refreshes at once.
        // Code that sets several of these buttons blocks their signals to avoid a refresh for
        // each.
        connect(b, &QToolButton::toggled, this, [this] { Refresh(false); });
        return b;
    };
    m_MatchCase = option("buttonMatchCase", "match-case.png", "Match Case", 19);
    m_MatchWord = option("buttonMatchWord", "match-word.png", "Match Whole Word", 19);
    m_UseRegexp = option("buttonUseRegexp", "match-regexp.png", "Use Regular Expressions", 19);
    m_SearchAsm = option("buttonSearchInlineAsm", "match-inline-disassembly.png", "Search Inline Disassembly", 16);
    m_ViewButtonsFrame = new QFrame(m_OptionsFrame);
    m_ViewButtonsFrame->setObjectName(QStringLiteral("frameViewButtons"));
    auto* vb = new QHBoxLayout(m_ViewButtonsFrame);
    vb->setContentsMargins(0, 0, 0, 0);
    o->addWidget(m_ViewButtonsFrame);
    auto view = [&](const char* name, const char* icon, const char* tip, const char* status, const char* key) {
        QToolButton* b = button(m_ViewButtonsFrame, name, icon, QString::fromLatin1(tip));
        b->setCheckable(true);
        b->setStatusTip(QString::fromLatin1(status));
        b->setFixedSize(21, 21);
        // Qt does not fire the shortcut of a hidden button, so these keys work only while the
        // frame is shown, which SetMode does in Text mode.
        b->setShortcut(QKeySequence(QString::fromLatin1(key)));
        vb->addWidget(b);
        return b;
    };
    m_ShowMatches = view("buttonShowMatches", "rows.png", "Show Matches (Ctrl+1)", "Show Matches", "Ctrl+1");
    m_ShowCurrentMatch =
        view("buttonShowCurrentMatch", "edit-rule.png", "Show Current Match (Ctrl+2)", "Show Current Match", "Ctrl+2");
    // The frame is shown or hidden first, because OnDisplayModeChanged sizes the popup by what the
    // layout then contains.
    connect(m_ShowMatches, &QToolButton::toggled, this, [this](bool on) {
        m_MatchListFrame->setVisible(on);
        OnDisplayModeChanged();
    });
    connect(m_ShowCurrentMatch, &QToolButton::toggled, this, [this](bool on) {
        m_CurrentMatchFrame->setVisible(on);
        OnDisplayModeChanged();
    });
    v->addWidget(m_OptionsFrame);

    m_MatchListFrame = new QFrame(frame);
    m_MatchListFrame->setObjectName(QStringLiteral("frameMatchList"));
    auto* ml = new QVBoxLayout(m_MatchListFrame);
    ml->setContentsMargins(0, 0, 0, 0);
    m_List = new QListView(m_MatchListFrame);
    m_List->setObjectName(QStringLiteral("listView"));
    m_List->setFrameShape(QFrame::NoFrame);
    m_List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_List->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_List->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets the view ask for the size of one row only; the delegate gives the same size for all of
    // them.
    m_List->setUniformItemSizes(true);
    m_List->setTextElideMode(Qt::ElideNone);
    m_List->setItemDelegate(new CQuickFindWidgetItemDelegate(this, CQuickFindWidgetItemDelegate::KIND_MATCHES));
    m_Proxy = new CCompletionModel(this);
    m_Proxy->setSourceModel(m_Model);
    m_List->setModel(m_Proxy);
    // Keeps room for five rows and a horizontal scroll bar.
    m_List->setMinimumHeight(m_List->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                             5 * m_List->fontMetrics().lineSpacing());
    ml->addWidget(m_List);
    v->addWidget(m_MatchListFrame, 1);

    m_CurrentMatchFrame = new QFrame(frame);
    m_CurrentMatchFrame->setObjectName(QStringLiteral("frameCurrentMatch"));
    auto* cm = new QVBoxLayout(m_CurrentMatchFrame);
    cm->setContentsMargins(0, 0, 0, 0);
    m_CurrentMatchLabel = new QLabel(QStringLiteral("Current Match"), m_CurrentMatchFrame);
    m_CurrentMatchLabel->setObjectName(QStringLiteral("labelCurrentMatch"));
    cm->addWidget(m_CurrentMatchLabel);
    m_Context = new QListWidget(m_CurrentMatchFrame);
    m_Context->setObjectName(QStringLiteral("listWidgetContext"));
    m_Context->setFocusPolicy(Qt::NoFocus);
    m_Context->setFrameShape(QFrame::NoFrame);
    m_Context->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_Context->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_Context->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_Context->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Context->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_Context->setUniformItemSizes(true);
    m_Context->setTextElideMode(Qt::ElideNone);
    m_Context->setItemDelegate(new CQuickFindWidgetItemDelegate(this, CQuickFindWidgetItemDelegate::KIND_CONTEXT));
    cm->addWidget(m_Context);
    v->addWidget(m_CurrentMatchFrame, 1);

    // The match list selects in the selection colours; the context list always in the inactive ones.
    QPalette listPal = m_List->palette();
    listPal.setColor(QPalette::Highlight, GUI_GetSelectionColor(true));
    listPal.setColor(QPalette::HighlightedText, GUI_GetSelectionTextColor(true));
    m_List->setPalette(listPal);
    QPalette contextPal = m_Context->palette();
    const QColor inactive = contextPal.color(QPalette::Inactive, QPalette::Highlight);
    const QColor inactiveText = contextPal.color(QPalette::Inactive, QPalette::HighlightedText);
    contextPal.setColor(QPalette::Highlight, inactive);
    contextPal.setColor(QPalette::HighlightedText, inactiveText);
    m_Context->setPalette(contextPal);

    // Resizing from the bottom-left corner; the right-hand grip works but is not drawn.
    for (QSizeGrip*& grip : m_Grips) {
        grip = new QSizeGrip(this);
        grip->resize(grip->sizeHint());
    }
    // eventFilter swallows this grip's paint events, which hides it while it still takes the
    // mouse.
    m_Grips[1]->installEventFilter(this);
    setTabOrder(m_LineEdit, m_List);

    // Changes made before the popup is shown are not followed here; PlaceOnShow refreshes once for
    // them.
    connect(m_LineEdit, &QLineEdit::textChanged, this, [this] {
        if (isVisible())
            Refresh(false);
    });
    connect(m_LineEdit, &QLineEdit::returnPressed, this, [this] {
        if (isVisible())
            Accept();
    });
    connect(m_List, &QListView::activated, this, [this] {
        if (isVisible())
            Accept();
    });
    // Connected after setModel, since that call gives the view a new selection model. Setting
    // another model later would need this connection made again.
    connect(m_List->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CQuickFindWidget::OnSelectionChanged);
}

QToolButton* CQuickFindWidget::GetOptionButton(const char* name) const
{
    return findChild<QToolButton*>(QString::fromLatin1(name));
}

QString CQuickFindWidget::GetTitle() const { return m_Title->text(); }

QString CQuickFindWidget::GetMatchInfo() const { return m_MatchInfo->text(); }

// The texts as listed, after filtering and in sorted order, not the whole candidate list.
QStringList CQuickFindWidget::GetMatchTexts() const
{
    QStringList out;
    for (int r = 0; r < m_Proxy->rowCount(); ++r)
        out << m_Proxy->index(r, 0).data().toString();
    return out;
}

// A row of the proxy, not of the source model; -1 when there is no current row.
int CQuickFindWidget::GetCurrentRow() const
{
    const QModelIndex i = m_List->currentIndex();
    return i.isValid() ? i.row() : -1;
}

void CQuickFindWidget::SetSourceFiles(const QStringList& paths)
{
    // The names shown and the paths opened come from one call, so that they stay parallel. The
    // other modes only keep them until the popup switches to source files.
    QF_SortSourceFiles(paths, &m_Paths, &m_FileNames);
    if (m_Mode == QF_SOURCE_FILE)
        Refresh(true);
}

void CQuickFindWidget::SetText(const QString& text)
{
    m_LineEdit->setText(text);
    // Needed while the popup is hidden, when the text change itself triggers no refresh.
    Refresh(false);
}

// Switches the popup over in a fixed order: save the old mode's options, set the buttons for the
// new mode, load its stored options, then refresh with them. The frames are adjusted last.
void CQuickFindWidget::SetMode(int mode)
{
    // Must come before m_Mode changes: only Text mode's options are stored, and they are about to
    // be cleared for the other modes.
    SaveSettings(false);
    m_Mode = std::clamp(mode, int(QF_FUNCTION), int(QF_TEXT));
    const QFont font = GUI_GetFont(m_Mode == QF_TEXT ? FONT_SRC_CODE : FONT_APP);
    m_List->setFont(font);
    m_List->viewport()->setFont(font);
    m_List->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (m_Mode != QF_TEXT) {
        // Plain, case-insensitive matching outside Text mode.
        for (QToolButton* b : {m_MatchCase, m_MatchWord, m_UseRegexp, m_SearchAsm}) {
            // Without the blocker each change would refresh the list in the middle of the switch.
            const QSignalBlocker block(b);
            b->setChecked(false);
        }
    }
    if (m_Mode != QF_TEXT) {
        // Only the match list outside Text mode.
        const QSignalBlocker blockMatches(m_ShowMatches);
        const QSignalBlocker blockCurrent(m_ShowCurrentMatch);
        m_ShowMatches->setChecked(true);
        m_ShowCurrentMatch->setChecked(false);
    }
    m_OptionsFrame->setVisible(m_Mode == QF_TEXT);
    m_ViewButtonsFrame->setVisible(m_Mode == QF_TEXT);
    // For Text mode this restores the options the other modes cleared. Refresh reads the buttons,
    // so it has to follow.
    LoadSettings();
    m_Title->setText(QStringLiteral("Find ") + QF_GetModeName(m_Mode));
    Refresh(true);
    // The buttons changed with their signals blocked, so what their handlers would do for the
    // frames is done here.
    m_CurrentMatchFrame->setVisible(m_ShowCurrentMatch->isChecked());
    m_MatchListFrame->setVisible(m_ShowMatches->isChecked());
    OnDisplayModeChanged();
}

void CQuickFindWidget::UpdateRegExp()
{
    const QString text = m_LineEdit->text();
    if (text.isEmpty()) {
        // An empty pattern stands for "no search"; the filter, the match positions and the
        // highlighting all test for it.
        m_Re = QRegularExpression();
        return;
    }
    m_Re = FIND_BuildRegExp(text, m_MatchWord->isChecked(), m_MatchCase->isChecked(), m_UseRegexp->isChecked(), true);
}

// Builds the rows of the source model and the lists that run parallel to it. In Text mode
// m_RowLine and m_RowOffset tell, for each row, its line and where in the trimmed line to start
// looking for its match.
void CQuickFindWidget::BuildMatchList()
{
    QStringList texts;
    m_RowLine.clear();
    m_RowOffset.clear();
    if (m_Mode == QF_FUNCTION || m_Mode == QF_GLOBAL_DATA) {
        QF_BuildSymbolCandidates(m_Mode, &texts, &m_Handles);
    } else if (m_Mode == QF_SOURCE_FILE) {
        texts = m_FileNames;
    } else {
        CSourceWindow* source = CSourceWindow::Instance();
        const CSourceWindow::DOC* doc = source ? source->GetActiveFile() : nullptr;
        // Without an active file the path is empty, and so the list has no lines.
        m_DocPath = doc ? doc->Path : QString();
        m_DocLines = m_DocPath.isEmpty() ? QList<FIND_LINE>()
                                         : CFindReplaceDialog::GetDocLines(m_DocPath, m_SearchAsm->isChecked());
        m_Leading.clear();
        for (int i = 0; i < m_DocLines.size(); ++i) {
            const QString& line = m_DocLines[i].Text;
            const QString trimmed = line.trimmed();
            // The rows show trimmed lines; this count of leading characters turns a position in
            // the trimmed text back into a column of the line. A blank line counts as 0.
            m_Leading << (trimmed.isEmpty() ? 0 : int(line.indexOf(trimmed)));
            // One row per match (empty matches do not count), at least one per line.
            int count = 0;
            int length = 0;
            int from = 0;
            if (!m_Re.pattern().isEmpty()) {
                for (int a = FIND_IndexIn(m_Re, trimmed, 0, &length); a >= 0;
                     a = FIND_IndexIn(m_Re, trimmed, from, &length)) {
                    // Stores where the search for this match began, not where the match lies;
                    // GetMatchPos searches again from there. "x = x + 1" searched for x gives two
                    // rows of the same text, the first with offset 0 and the second with the place
                    // FIND_After returned for the first match.
                    m_RowOffset << from;
                    m_RowLine << i;
                    texts << trimmed;
                    ++count;
                    from = FIND_After(trimmed, a);
                }
            }
            // Such a row keeps the parallel lists complete, but the proxy filters it out because
            // it has no match.
            if (count == 0) {
                m_RowOffset << 0;
                m_RowLine << i;
                texts << trimmed;
            }
        }
    }
    m_Model->setStringList(texts);
    UpdateItemSize();
}

// Gives the column of the row's match in x, or -1 without one, and the source row in y; in Text
// mode y is an index into m_DocLines instead. The length stays 0 when there is no pattern.
QPoint CQuickFindWidget::GetMatchPos(int proxyRow, int* length) const
{
    *length = 0;
    const QModelIndex index = m_Proxy->index(proxyRow, 0);
    const int s = index.isValid() ? m_Proxy->mapToSource(index).row() : -1;
    const QString text = s >= 0 ? m_Model->stringList().value(s) : QString();
    // QList::value answers an invalid row with 0 rather than failing.
    const int from = m_Mode == QF_TEXT ? m_RowOffset.value(s) : 0;
    int x = m_Re.pattern().isEmpty() ? -1 : FIND_IndexIn(m_Re, text, from, length);
    if (m_Mode != QF_TEXT)
        return QPoint(x, s);
    const int line = s < 0 ? -1 : m_RowLine.value(s, int(m_DocLines.size()) - 1);
    // In "    x = x + 1" the second row's match is at 4 in the trimmed text; with 4 leading spaces
    // the editor column is 8.
    if (x >= 0)
        x += m_Leading.value(line);
    return QPoint(x, line);
}

void CQuickFindWidget::SelectCurrentMatch(int length)
{
    // The popup also refreshes while hidden, as during construction; the editor must not move
    // then.
    if (!isVisible() || m_Mode != QF_TEXT)
        return;
    CSourceWindow* source = CSourceWindow::Instance();
    if (length < 1 || m_MatchPos.y() < 0 || m_MatchPos.y() >= m_DocLines.size()) {
        // No match: the editor goes back to where it was.
        if (source && source->GetEditor()->HasDocument()) {
            source->GetEditor()->ClearSelection();
            source->GetEditor()->SetCursorTextPos(m_SavedEditorPos);
        }
        return;
    }
    const FIND_LINE& line = m_DocLines[m_MatchPos.y()];
    // m_MatchPos.y() indexes m_DocLines, which can hold instruction lines too, so the document's
    // own line number is sent. Instruction lines also send their address and source lines send -1.
    emit MatchSelected(m_DocPath, QPoint(m_MatchPos.x(), line.Line), length, line.Inst ? qint64(line.Addr) : -1);
}

// The steps depend on each other: the text rows are built from the pattern, the proxy's keys from
// the rows, and the filtering and sorting from the keys. Only then can a current row be chosen.
void CQuickFindWidget::Refresh(bool rebuild)
{
    UpdateRegExp();
    // Text rows follow the pattern and the document; the other lists only the mode and the files.
    if (rebuild || m_Mode == QF_TEXT)
        BuildMatchList();
    m_Proxy->SetSearch(m_Mode, m_Re);
    m_Proxy->invalidate();
    m_Proxy->sort(0, Qt::AscendingOrder);
    ChooseCurrentRow();
    UpdateMatchInfo();
}

void CQuickFindWidget::ChooseCurrentRow()
{
    int row = m_Proxy->rowCount() > 0 ? 0 : -1;
    if (m_Mode == QF_TEXT && row == 0) {
        // The first match at or after where the editor's cursor was.
        QPoint saved = m_SavedEditorPos;
        CSourceWindow* source = CSourceWindow::Instance();
        // Match positions count document lines, so the editor's row is converted to one. When
        // inline disassembly is searched the row is compared as it is.
        if (source && !m_SearchAsm->isChecked()) {
            const CSourceEditor::ROW r = source->GetEditor()->GetRow(saved.y());
            saved.setY(r.Line);
        }
        for (int i = 0; i < m_Proxy->rowCount(); ++i) {
            int length = 0;
            const QPoint p = GetMatchPos(i, &length);
            if (p.y() > saved.y() || (p.y() == saved.y() && p.x() >= saved.x())) {
                row = i;
                break;
            }
        }
    }
    const QModelIndex index = m_Proxy->index(row, 0);
    // Setting a new current index brings OnSelectionChanged about through the signal. With the
    // same index or none there is no signal, so it is called by hand; the pattern, and with it the
    // match length, may have changed.
    if (index.isValid() && index != m_List->currentIndex())
        m_List->setCurrentIndex(index);
    else
        OnSelectionChanged();
    if (index.isValid())
        m_List->scrollTo(index, QAbstractItemView::PositionAtTop);
}

void CQuickFindWidget::OnSelectionChanged()
{
    int length = 0;
    // Set first, because the editor selection and the context list below both read it.
    m_MatchPos = GetMatchPos(GetCurrentRow(), &length);
    SelectCurrentMatch(length);
    UpdateMatchInfo();
    UpdateContextList();
}

void CQuickFindWidget::UpdateMatchInfo()
{
    const int rows = m_Proxy->rowCount();
    m_MatchInfo->setText(rows > 0
                             ? QString::number(GetCurrentRow() + 1) + QStringLiteral(" of ") + QString::number(rows)
                             : QStringLiteral("No Matches"));
}

void CQuickFindWidget::FindNextRow()
{
    const QModelIndex current = m_List->currentIndex();
    if (!current.isValid())
        return;
    const int rows = m_Proxy->rowCount();
    // After the last row comes the first again. Setting the current index is enough: the selection
    // signal moves the editor and updates the counter.
    m_List->setCurrentIndex(current.siblingAtRow(current.row() < rows - 1 ? current.row() + 1 : 0));
}

void CQuickFindWidget::FindPrevRow()
{
    const QModelIndex current = m_List->currentIndex();
    if (!current.isValid())
        return;
    const int rows = m_Proxy->rowCount();
    // From the first row this goes to the last: with 3 rows, row 0 leads to row 2.
    m_List->setCurrentIndex(current.siblingAtRow(current.row() < 1 ? rows - 1 : current.row() - 1));
}

// Carries out the choice for the current mode and closes the popup. It can be reached from Return,
// from activating a row and from losing activation, so m_Closing lets only the first call through.
void CQuickFindWidget::Accept()
{
    if (m_Closing)
        return;
    const int y = m_MatchPos.y();
    if (m_Mode == QF_FUNCTION || m_Mode == QF_GLOBAL_DATA) {
        // Outside Text mode y is the source row. Without a current row it is -1, the handle
        // becomes 0 and the popup just closes.
        const ELF_SYM_HANDLE h = y >= 0 && y < m_Handles.size() ? m_Handles[y] : ELF_SYM_HANDLE(0);
        // Set before close(), whose Close event would otherwise lead through OnDeactivated into
        // Cancel. Closing only schedules the deletion, so members such as m_Mode can still be read
        // afterwards.
        m_Closing = true;
        close();
        if (!h)
            return;
        const QString name = ELFAPI_GetSymName(h, 2);
        const CSrcLoc loc = ELFAPI_GetDeclSrcLoc(h);
        if (loc.IsValid())
            ACTION_Perform(SOURCE_ActionId("actionShowSource"), name);
        else
            LOG_InfoMsg(QStringLiteral("Show.Source (\"") + name + QStringLiteral("\"): no source info"));
        // A function with no source location, or whose file is not on disk, is shown in the
        // disassembly. With a location but no file both actions run; global data has no such
        // second step.
        if (m_Mode == QF_FUNCTION && (!loc.IsValid() || !QFileInfo::exists(loc.GetFilePath())))
            ACTION_Perform(SOURCE_ActionId("actionShowDisassembly"), name);
    } else if (m_Mode == QF_SOURCE_FILE) {
        const QString path = m_Paths.value(y);
        // Unlike the symbol modes, the popup stays open when no file is chosen.
        if (path.isEmpty())
            return;
        m_Closing = true;
        close();
        ACTION_Perform(SOURCE_ActionId("actionFileOpen"), path);
    } else {
        // F3 goes on from here with the Find In Files dialog in the current document.
        CFindReplaceDialog* dialog = CFindReplaceDialog::Instance();
        // The editor already stands on the match, as each change of row selected it there, so only
        // the search is handed on.
        dialog->SetFindText(m_LineEdit->text());
        dialog->SetLookIn(0);
        m_Closing = true;
        close();
    }
}

void CQuickFindWidget::Cancel()
{
    if (m_Closing)
        return;
    m_Closing = true;
    CSourceWindow* source = CSourceWindow::Instance();
    const bool restore = source && source->GetEditor()->HasDocument();
    // Copied before close(), so that nothing is read from the popup once it is closing.
    const QPoint saved = m_SavedEditorPos;
    close();
    if (restore) {
        source->GetEditor()->ClearSelection();
        source->GetEditor()->SetCursorTextPos(saved);
    }
}

void CQuickFindWidget::OnModeButton(int mode, bool byHotkey)
{
    if (mode != m_Mode) {
        {
            // Clearing the text would otherwise refresh the list in the old mode and could move
            // the editor; SetMode refreshes once in the new one.
            const QSignalBlocker block(m_LineEdit);
            m_LineEdit->clear();
        }
        SetMode(mode);
        return;
    }
    if (!byHotkey)
        return;
    // The same hotkey again: the full window or dialog.
    const QString text = m_LineEdit->text();
    if (mode == QF_TEXT) {
        // The editor's position is restored before the dialog opens. The text was copied above,
        // ahead of closing.
        Cancel();
        ACTION_Perform(SOURCE_ActionId("actionFindTextInFiles"), text);
    } else {
        ACTION_Perform(SOURCE_ActionId("actionWindowShow"), QString::fromLatin1(g_WindowNames[mode]),
                       QStringLiteral("1"));
        // If showing the window has already taken the activation from the popup, OnDeactivated has
        // cancelled it and this call returns at once.
        Cancel();
    }
}

// Handles a key for the popup and returns true when it is used up; otherwise the widget that
// received it handles it as usual.
bool CQuickFindWidget::OnKey(QKeyEvent* event, bool lineEdit)
{
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (key == Qt::Key_Escape) {
        Cancel();
        return true;
    }
    if (lineEdit) {
        // These keys move through the list while the focus stays in the line edit. Home and End do
        // so only with Ctrl, since alone they move the text cursor.
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
            ((key == Qt::Key_Home || key == Qt::Key_End) && ctrl)) {
            QKeyEvent copy(event->type(), key, event->modifiers());
            // The copy passes through eventFilter again, now as a key of the list. Up on the first
            // row then merely puts the focus back in the line edit.
            QApplication::sendEvent(m_List, &copy);
            return true;
        }
    } else if (key == Qt::Key_Up && GetCurrentRow() == 0) {
        // Moving up from the first row leads back to the line edit.
        m_LineEdit->setFocus();
        return true;
    }
    const QKeySequence pressed(event->keyCombination());
    if (pressed == QKeySequence(Qt::Key_F3)) {
        FindNextRow();
        return true;
    }
    if (pressed == QKeySequence(Qt::SHIFT | Qt::Key_F3)) {
        FindPrevRow();
        return true;
    }
    for (int mode : {QF_TEXT, QF_FUNCTION, QF_SOURCE_FILE, QF_GLOBAL_DATA}) {
        const int id = SOURCE_ActionId(g_FindCommands[mode]);
        // The hotkey is looked up at each key press, so a changed assignment takes effect at once.
        // Commands without an id or hotkey are skipped.
        const QString hotkey = id >= 0 ? ACTION_GetHotkey(id) : QString();
        if (!hotkey.isEmpty() && QKeySequence(hotkey) == pressed) {
            OnModeButton(mode, true);
            return true;
        }
    }
    return false;
}

bool CQuickFindWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == m_LineEdit || watched == m_List || watched == this)) {
        if (OnKey(static_cast<QKeyEvent*>(event), watched == m_LineEdit))
            return true;
    } else if (watched == m_Grips[1] && event->type() == QEvent::Paint) {
        // Returning true drops the event, so the grip is never painted.
        return true;
    } else if (watched == this) {
        switch (event->type()) {
        case QEvent::Show: PlaceOnShow(); break;
        // The place relative to the parent is taken on hiding, while the popup still has it; the
        // destructor then stores it.
        case QEvent::Hide: FIND_SaveAnchor(this, GetDockParent(), &m_Anchor, &m_AnchorOffset, true); break;
        case QEvent::Resize: PlaceSizeGrips(); break;
        case QEvent::WindowDeactivate: OnDeactivated(); break;
        case QEvent::Close:
            // Qt closes a popup itself on a click outside it: that is losing activation too.
            OnDeactivated();
            break;
        default: break;
        }
    }
    // The popup's own events are only observed above, so they still reach the base class.
    return CDockablePopup::eventFilter(watched, event);
}

void CQuickFindWidget::OnDeactivated()
{
    // Accept and Cancel set m_Closing before they close, so this acts only when something else
    // closes or deactivates the popup.
    if (m_Closing || !isVisible())
        return;
    // Text mode keeps the match the user went to; the other modes leave the editor as it was.
    if (m_Mode == QF_TEXT)
        Accept();
    else
        Cancel();
}

void CQuickFindWidget::PlaceSizeGrips()
{
    for (QSizeGrip* grip : m_Grips)
        grip->resize(grip->sizeHint());
    m_Grips[0]->move(0, height() - m_Grips[0]->height());
    m_Grips[1]->move(width() - m_Grips[1]->width(), height() - m_Grips[1]->height());
    // The frame fills the whole popup, so the grips must lie above it to be reached by the mouse.
    m_Grips[0]->raise();
    m_Grips[1]->raise();
}

QString CQuickFindWidget::GetMatchesLabel() const { return m_MatchesLabel->text(); }

// The offset at which the search for the row's match starts, not the match itself. The delegate
// searches from there, so rows with the same text highlight different matches.
int CQuickFindWidget::GetMatchStart(const QModelIndex& proxyIndex) const
{
    if (m_Mode != QF_TEXT || !proxyIndex.isValid())
        return 0;
    return m_RowOffset.value(m_Proxy->mapToSource(proxyIndex).row());
}

// Fits the popup's height to the frames shown. With the match list the height is free; without it
// the popup shrinks to the context list or, with neither, to the bare controls.
void CQuickFindWidget::OnDisplayModeChanged()
{
    if (m_ShowMatches->isChecked()) {
        m_MatchesLabel->setText(QStringLiteral("Matches"));
        m_CurrentMatchLabel->setVisible(true);
        setMaximumHeight(QWIDGETSIZE_MAX);
        return;
    }
    m_MatchesLabel->setText(m_ShowCurrentMatch->isChecked() ? QStringLiteral("Current Match") : QString());
    m_CurrentMatchLabel->setVisible(false);
    // Shrink to what is left: the layout works out its new minimum at once.
    setMaximumHeight(QWIDGETSIZE_MAX);
    if (layout())
        layout()->activate();
    // Qt does not go below the layout's minimum, so asking for height 0 gives the smallest
    // possible popup.
    resize(width(), 0);
    // With neither frame shown nothing could use more height, so the popup is kept from growing.
    if (!m_ShowCurrentMatch->isChecked())
        setMaximumHeight(minimumSizeHint().height());
}

void CQuickFindWidget::UpdateContextList()
{
    if (m_Mode != QF_TEXT)
        return;
    m_Context->clear();
    const int y = m_MatchPos.y();
    if (y < 0)
        return;
    for (int line = y - 4; line <= y + 4; ++line) {
        const bool inside = line >= 0 && line < m_DocLines.size();
        // The indentation is put back as one space per leading character, tabs included, so that
        // the match's column fits this text too.
        m_Context->addItem(inside ? QString(m_Leading.value(line), QLatin1Char(' ')) + m_DocLines[line].Text.trimmed()
                                  : QString());
    }
    m_Context->setCurrentRow(4);
    // The match in the middle of the list's width.
    const int zero = QFontMetrics(GUI_GetFont(FONT_SRC_CODE)).horizontalAdvance(QLatin1Char('0'));
    // Relies on the source font's characters being equally wide. At column 60 with 8 pixels each
    // and a list 300 wide the value is 480 - 150 = 330; near the line start it is negative and the
    // scroll bar stops at 0.
    m_Context->horizontalScrollBar()->setValue(std::max(0, m_MatchPos.x()) * zero - m_Context->width() / 2);
}

void CQuickFindWidget::UpdateItemSize()
{
    const QFontMetrics metrics(m_List->font());
    // Only texts longer than every one before them can be the widest; measuring all of a large program's
    // names would cost more than the list itself.
    int longest = -1;
    int widest = 0;
    // With lengths 5, 3, 8 and 8 only the first and third texts are measured.
    for (const QString& text : m_Model->stringList()) {
        if (text.size() <= longest)
            continue;
        longest = int(text.size());
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // One size for all rows: both lists take it through the delegate, so it must be worked out
    // again whenever the texts or the font change.
    m_RowSize = QSize(12 + widest, metrics.lineSpacing());
    m_Context->setMinimumHeight(m_Context->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 9 * m_RowSize.height());
}

// ---------------------------------------------------------------------------------------------------------

CQuickFindWidgetItemDelegate::CQuickFindWidgetItemDelegate(CQuickFindWidget* popup, int kind)
    : QItemDelegate(popup)
    , m_Popup(popup)
    , m_Kind(kind)
{}

// drawDisplay is not told which row it draws, so the index is kept in m_Index while the base class
// paints. It is reset afterwards, and without it drawDisplay adds no highlight.
void CQuickFindWidgetItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const
{
    m_Index = index;
    QItemDelegate::paint(painter, option, index);
    m_Index = QModelIndex();
}

QSize CQuickFindWidgetItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return m_Popup->GetRowSize();
}

// The base class draws the whole text first; then one match is drawn over it in its own colour.
// That only lines up if the same font and alignment are used for both.
void CQuickFindWidgetItemDelegate::drawDisplay(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect,
                                               const QString& text) const
{
    QItemDelegate::drawDisplay(painter, option, rect, text);
    const QRegularExpression& re = m_Popup->GetRegExp();
    if (re.pattern().isEmpty() || !m_Index.isValid())
        return;
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const bool current = view && view->currentIndex() == m_Index;
    int from = 0;
    if (m_Kind == KIND_CONTEXT) {
        // The current context line starts at the selected match, so that an earlier match on the
        // line is not marked instead. The other context lines mark their first match.
        if (current)
            from = std::max(0, m_Popup->GetCurrentMatchPos().x());
    } else {
        if (current)
            return; // the selection shows it
        from = m_Popup->GetMatchStart(m_Index);
    }
    int length = 0;
    const int at = FIND_IndexIn(re, text, from, &length);
    if (at < 0)
        return;
    const QFontMetrics metrics(option.font);
    const QString match = text.mid(at, length);
    // Moves the box right by the width of the text before the match: for "bar" in "foo(bar)" that
    // is the width of "foo(" and the fixed 3 pixels.
    QRect box = rect.translated(metrics.horizontalAdvance(text.left(at)) + 3, 0);
    painter->save();
    painter->setFont(option.font);
    if (m_Kind == KIND_CONTEXT && current) {
        // The right edge of a QRect is its last pixel, hence the -1: a match 20 pixels wide from
        // 10 ends at 29.
        box.setRight(box.left() + metrics.horizontalAdvance(match) - 1);
        painter->fillRect(box, GUI_GetSelectionColor(true));
        painter->setPen(GUI_GetSelectionTextColor(true));
    } else {
        painter->setPen(GUI_GetColor(COLOR_TABLE_FILTER_MATCH));
    }
    painter->drawText(box, option.displayAlignment.toInt() | Qt::TextSingleLine, match);
    painter->restore();
}

void CQuickFindWidget::PlaceOnShow()
{
    // Catches up with the text and cursor position set while the popup was hidden; from now on the
    // selection also moves the editor.
    Refresh(false);
    m_LineEdit->selectAll();
    // Goes to the line edit, which is the popup's focus proxy; its selected text is replaced by
    // typing.
    setFocus();
    if (QWidget* parent = GetDockParent())
        MoveTo(FIND_GetAnchoredGlobalPos(this, parent, m_Anchor, m_AnchorOffset));
}

// Reads the stored options and placement. The option buttons are touched only in Text mode, since
// SetMode fixes them in the others.
void CQuickFindWidget::LoadSettings()
{
    const QStringList& g = _Groups();
    if (m_Mode == QF_TEXT) {
        const struct
        {
            const char* Key;
            QToolButton* Button;
        } options[] = {{"ShowMatches", m_ShowMatches}, {"ShowCurrentMatch", m_ShowCurrentMatch},
                       {"MatchCase", m_MatchCase},     {"MatchWord", m_MatchWord},
                       {"UseRegexp", m_UseRegexp},     {"SearchInlineAsm", m_SearchAsm}};
        for (const auto& o : options) {
            // A toggle would refresh or resize the popup for each option; SetMode does that once
            // at the end.
            const QSignalBlocker block(o.Button);
            o.Button->setChecked(AppSettings::GetValue(g, QString::fromLatin1(o.Key), 0).toInt() != 0);
        }
    }
    const QPointF offset = AppSettings::GetValue(g, QStringLiteral("AnchorOffset"), QPointF()).toPointF();
    // Offsets out of range (a hand-edited store) would place the popup far off its parent.
    m_AnchorOffset = QPointF(std::clamp(offset.x(), -1.0, 1.0), std::clamp(offset.y(), -1.0, 1.0));
    m_Anchor = AppSettings::GetValue(g, QStringLiteral("Anchor"), 1).toInt();
    // Only 0 to 4 are accepted; a stored 7 or -1 falls back to the default 1.
    if (m_Anchor < 0 || m_Anchor > 4)
        m_Anchor = 1;
    // Used once, by the constructor, which raises them to the layout's minimum.
    m_Width = std::clamp(AppSettings::GetValue(g, QStringLiteral("Width"), 200).toInt(), 0, 10000);
    m_Height = std::clamp(AppSettings::GetValue(g, QStringLiteral("Height"), 0).toInt(), 0, 10000);
}

void CQuickFindWidget::SaveSettings(bool geometry)
{
    const QStringList& g = _Groups();
    // In the other modes the buttons hold forced values, and storing those would lose the user's
    // choices for Text mode.
    if (m_Mode == QF_TEXT) {
        AppSettings::SetValue(g, QStringLiteral("ShowMatches"), m_ShowMatches->isChecked());
        AppSettings::SetValue(g, QStringLiteral("ShowCurrentMatch"), m_ShowCurrentMatch->isChecked());
        AppSettings::SetValue(g, QStringLiteral("MatchCase"), m_MatchCase->isChecked());
        AppSettings::SetValue(g, QStringLiteral("MatchWord"), m_MatchWord->isChecked());
        AppSettings::SetValue(g, QStringLiteral("UseRegexp"), m_UseRegexp->isChecked());
        AppSettings::SetValue(g, QStringLiteral("SearchInlineAsm"), m_SearchAsm->isChecked());
    }
    // Left out on a change of mode and done by the destructor, with the popup's size at that time
    // rather than the size loaded.
    if (geometry) {
        AppSettings::SetValue(g, QStringLiteral("AnchorOffset"), m_AnchorOffset);
        AppSettings::SetValue(g, QStringLiteral("Anchor"), m_Anchor);
        AppSettings::SetValue(g, QStringLiteral("Width"), width());
        AppSettings::SetValue(g, QStringLiteral("Height"), height());
    }
}
