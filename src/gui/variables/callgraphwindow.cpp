/*
 * Shows the static call analysis of the loaded program as a tree of functions with their stack
 * need, call depth and call sites. Reload prepares the analysis under the symbol lock, then
 * Rebuild computes stack use for each top-level node and copies the figures into items, which the
 * model formats for the view. Expanding a row computes again from its top-level function and
 * builds one more level. Items refer back to the analysis by NodeRow, so a new analysis has to be
 * followed by a rebuild. Jumps to a function or a heaviest path are lists of node rows, walked
 * from the top by _ExpandPath.
 */
#include "gui/variables/callgraphwindow.h"

#include "device/stackusage.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QMouseEvent>
#include <QSet>

namespace {

const char* const g_CgHeaders[CG_NUM_COLS] = {"Name",  "Stack Total", "Stack Local",
                                              "Depth", "Called From", "Call Site PC"};
// Compared with a node's NumVisits for the icon in the depth column and for the count that Rebuild
// logs. It is not passed to the analysis, so changing it here moves only the warning.
constexpr U64 kStepLimit = 1000000;
constexpr int ID_SHOW_SOURCE = 141;

// IndexOf and parent() make their indexes from Row and Parent, so this has to run once Children is
// complete and in its final order. The raw Parent pointer stays valid when a vector of items grows
// or is swapped, because the items themselves live on the heap.
void _LinkChildren(CCallGraphItem* item)
{
    for (size_t i = 0; i < item->Children.size(); ++i) {
        item->Children[i]->Row = int(i);
        item->Children[i]->Parent = item;
    }
}

// The message flags are dropped, so every message is logged as a warning.
void _LogCallGraphMsg(const char* text, MSG_FLAGS) { LOG_WarnMsg(QString::fromUtf8(text)); }

} // namespace

// ---- items ----

std::unique_ptr<CCallGraphItem> CCallGraphItem::Make(U32 symIndex)
{
    auto item = std::make_unique<CCallGraphItem>();
    // Until a node is found the item stands for an unknown function: no symbol, and an own stack
    // of -1, which is shown as N/A.
    item->Node.SymIndex = -1;
    item->Node.OwnStack = -1;
    const int row = symIndex == CALLGRAPH_UNKNOWN ? -1 : ELF_GetCallGraphRow(int(symIndex));
    if (const CALLGRAPH_NODE* node = row >= 0 ? ELF_GetCallGraphNode(row) : nullptr) {
        // The node is copied, so the item keeps the figures of this moment. ELF_ComputeStackUsage
        // has to run before Make, as a later computation does not reach items that already exist.
        item->Node = *node;
        item->NodeRow = row;
        item->ImplLoc = ELFAPI_GetFirstSrcLocByAddr(node->StartAddr);
        item->Name = ELFAPI_GetSymName(ELFAPI_GetFuncByAddr(node->StartAddr, false));
    }
    // Covers calls with an unknown target, but also a node whose address gives no symbol name.
    if (item->Name.isEmpty())
        item->Name = QStringLiteral("<fp-call>");
    return item;
}

bool CCallGraphItem::BuildChildren(bool groupCallees)
{
    // Unknown callees and recursion markers have no node row and therefore stay leaves.
    if (Built || NodeRow < 0)
        return false;
    // Set even when the function turns out to call nothing, so that a leaf is not examined again
    // at each expansion.
    Built = true;
    QSet<U32> seen;
    for (U32 i = 0; i < Node.NumCallees; ++i) {
        const U32 callee = Node.paCallees[i];
        const U32 site = Node.paCallSites[i];
        // With grouping, calls to A at 0x100, B at 0x110 and A at 0x120 give two children, and A
        // holds the sites 0x100 and 0x120. Without grouping they give three children in call
        // order.
        if (groupCallees && seen.contains(callee)) {
            for (auto& c : Children)
                if (U32(c->Node.SymIndex) == callee) {
                    c->CallSites.append(site);
                    c->CallerLocs.append(ELFAPI_GetFirstSrcLocByAddr(site));
                    break;
                }
            continue;
        }
        auto child = Make(callee);
        child->CallSites.append(site);
        child->CallerLocs.append(ELFAPI_GetFirstSrcLocByAddr(site));
        // The walk starts at this item, so a function that calls itself is found as well as a
        // longer cycle. For main, a, b, a it is the second a, below b, that matches. An unknown
        // callee is never taken for recursion, since its target cannot be compared.
        bool recursion = false;
        for (const CCallGraphItem* a = this; a && !recursion; a = a->Parent)
            recursion = callee != CALLGRAPH_UNKNOWN && U32(a->Node.SymIndex) == callee;
        if (recursion) {
            // A marker row: the recursion is not followed.
            child->Name += QStringLiteral(" <recursion>");
            // The values make the marker a dead end in every respect: no callees and no node row
            // mean nothing is built below it and its implementation cannot be shown. The negative
            // stack gives N/A in both stack columns, and depth 0 is printed without a suffix.
            child->Node.Flags = CALLGRAPH_FLAG_RECURSION;
            child->Node.MaxDepth = 0;
            child->Node.OwnStack = child->Node.TotalStack = -1;
            child->Node.SymIndex = -1;
            child->Node.NumCallees = 0;
            child->NodeRow = -1;
        }
        Children.push_back(std::move(child));
        seen.insert(callee);
    }
    _LinkChildren(this);
    return true;
}

// ---- model ----

CCallGraphDataModel::CCallGraphDataModel(QObject* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("CallGraphDataModel"));
}

CCallGraphItem* CCallGraphDataModel::GetItem(const QModelIndex& index) const
{
    // The pointer was put there by index() or IndexOf and is valid until the next Clear or
    // Rebuild. The index must be one of this model: an index from the view goes through
    // MapToSource first.
    return index.isValid() ? static_cast<CCallGraphItem*>(index.internalPointer()) : nullptr;
}

QModelIndex CCallGraphDataModel::IndexOf(const CCallGraphItem* item) const
{
    // Column 0, because rowCount and hasChildren report children for that column only.
    return item ? createIndex(item->Row, 0, const_cast<CCallGraphItem*>(item)) : QModelIndex();
}

QModelIndex CCallGraphDataModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= CG_NUM_COLS)
        return QModelIndex();
    if (!parent.isValid())
        return row < int(m_Roots.size()) ? createIndex(row, column, m_Roots[size_t(row)].get()) : QModelIndex();
    CCallGraphItem* p = GetItem(parent);
    if (!p || row >= int(p->Children.size()))
        return QModelIndex();
    return createIndex(row, column, p->Children[size_t(row)].get());
}

QModelIndex CCallGraphDataModel::parent(const QModelIndex& child) const
{
    CCallGraphItem* item = GetItem(child);
    return item && item->Parent ? IndexOf(item->Parent) : QModelIndex();
}

int CCallGraphDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_Roots.size());
    CCallGraphItem* p = GetItem(parent);
    return p && parent.column() == 0 ? int(p->Children.size()) : 0;
}

bool CCallGraphDataModel::hasChildren(const QModelIndex& parent) const
{
    // The invisible root claims children even while there are no rows. Other rows count only
    // children already built, so a row can show as expandable only if its children were made
    // before it is expanded.
    if (!parent.isValid())
        return true;
    CCallGraphItem* p = GetItem(parent);
    return p && parent.column() == 0 && !p->Children.empty();
}

QString CCallGraphDataModel::FormatStack(const CCallGraphItem& item, bool total)
{
    const CALLGRAPH_NODE& n = item.Node;
    // A row without callees or without a node has no separate total, so it falls through to its
    // own stack.
    if (total && n.NumCallees > 0 && item.NodeRow >= 0) {
        // Any flag means part of the call tree could not be counted, so the total is a lower
        // bound: 96 is shown as 96+. A flagged total that is not positive becomes N/A.
        if (n.Flags == 0)
            return TextUtil::FormatInt(n.TotalStack, true);
        return n.TotalStack > 0 ? TextUtil::FormatInt(n.TotalStack, true) + QLatin1Char('+') : QStringLiteral("N/A");
    }
    return n.OwnStack < 0 ? QStringLiteral("N/A") : TextUtil::FormatInt(n.OwnStack, true);
}

QString CCallGraphDataModel::FormatDepth(const CCallGraphItem& item)
{
    const CALLGRAPH_NODE& n = item.Node;
    QString text = QString::number(n.MaxDepth);
    // Depth 0 ends here and never gets a suffix, whatever the flags. Depth 3 with the recursion
    // and external flags reads "3 + R + FP".
    if (n.MaxDepth == 0)
        return text;
    if (n.Flags & CALLGRAPH_FLAG_RECURSION)
        text += QStringLiteral(" + R");
    if (n.Flags & CALLGRAPH_FLAG_EXTERNAL)
        text += QStringLiteral(" + FP");
    if (n.Flags & CALLGRAPH_FLAG_DEPTH_LIMIT)
        text += QStringLiteral(" + ?");
    return text;
}

QString CCallGraphDataModel::CellText(const CCallGraphItem& item, int column) const
{
    switch (column) {
    case CG_COL_NAME: return item.Name;
    case CG_COL_STACK_TOTAL: return FormatStack(item, true);
    case CG_COL_STACK_LOCAL: return FormatStack(item, false);
    case CG_COL_DEPTH: return FormatDepth(item);
    // CallerLocs and CallSites are filled together, so the nth location here belongs to the nth
    // address in the call site column. Top-level rows have neither and stay blank.
    case CG_COL_CALLED_FROM: {
        QStringList parts;
        for (const CSrcLoc& l : item.CallerLocs)
            parts.append(l.ToString());
        return parts.join(QStringLiteral(", "));
    }
    case CG_COL_CALL_SITE_PC: {
        QStringList parts;
        for (U32 pc : item.CallSites)
            parts.append(TextUtil::FormatHex(pc, 8, false, true));
        return parts.join(QStringLiteral(", "));
    }
    default: return QString();
    }
}

QVariant CCallGraphDataModel::data(const QModelIndex& index, int role) const
{
    CCallGraphItem* item = GetItem(index);
    if (!item)
        return QVariant();
    const bool cut = item->Node.NumVisits >= kStepLimit;
    switch (role) {
    case Qt::DisplayRole: return CellText(*item, index.column());
    case Qt::DecorationRole:
        return index.column() == CG_COL_DEPTH && cut ? QVariant(GUI_GetIcon(QStringLiteral("exclamation-small.png")))
                                                     : QVariant();
    case Qt::ToolTipRole:
        return index.column() == CG_COL_DEPTH && cut
                   ? QStringLiteral("Stack usage analysis for this function exceeded the computation limit and was "
                                    "aborted prematurely")
                   : QString();
    // Sorting uses numbers instead of the cell text, so that 96 comes before 1200 and the plus
    // sign has no influence.
    case ROLE_SORT_VALUE:
        switch (index.column()) {
        case CG_COL_STACK_TOTAL:
            // Asking FormatStack keeps the order in step with what is shown: each N/A sorts as -1,
            // below real figures.
            if (item->Node.NumCallees > 0)
                return FormatStack(*item, true) == QLatin1String("N/A") ? -1 : item->Node.TotalStack;
            return item->Node.OwnStack < 0 ? -1 : item->Node.OwnStack;
        case CG_COL_STACK_LOCAL: return item->Node.OwnStack;
        case CG_COL_DEPTH: return int(item->Node.MaxDepth);
        // A grouped row with several call sites sorts by its first one, and a top-level row sorts
        // as 0.
        case CG_COL_CALL_SITE_PC: return item->CallSites.isEmpty() ? 0u : item->CallSites.first();
        default: return CTableModel::data(index, role);
        }
    default: return CTableModel::data(index, role);
    }
}

QVariant CCallGraphDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < CG_NUM_COLS)
        return QString::fromLatin1(g_CgHeaders[section]);
    return CTableModel::headerData(section, orientation, role);
}

void CCallGraphDataModel::Clear()
{
    ClearCache(CACHE_ITEM_HASH);
    BeginReset();
    // The items are freed inside the reset, because the indexes held by the views point straight
    // at them.
    m_Roots.clear();
    endResetModel();
}

void CCallGraphDataModel::Rebuild(bool rootsOnly)
{
    ClearCache(CACHE_ITEM_HASH);
    BeginReset();
    m_Roots.clear();
    int cut = 0;
    const int n = ELF_GetCallGraphNumNodes();
    for (int row = 0; row < n; ++row) {
        const CALLGRAPH_NODE* node = ELF_GetCallGraphNode(row);
        // Leaving out the functions that have callers loses none that a root reaches, as those
        // appear below it.
        if (!node || (rootsOnly && !node->bRoot))
            continue;
        // Has to come before Make, which copies the computed figures out of the node.
        ELF_ComputeStackUsage(row);
        auto item = CCallGraphItem::Make(U32(node->SymIndex));
        // Top-level items do not pass through _LinkChildren: Row is set by hand to the position
        // the item is about to take, and Parent stays null, which marks the top.
        item->Row = int(m_Roots.size());
        // One level is built at once so that hasChildren can answer for the top-level rows.
        item->BuildChildren(GroupCallees);
        // The same threshold as in data(), written differently. The functions are counted so that
        // one log line covers them all.
        if (item->Node.NumVisits > kStepLimit - 1)
            ++cut;
        m_Roots.push_back(std::move(item));
    }
    if (cut)
        LOG_WarnMsg(
            QStringLiteral("Call Graph analysis of %1 function(s) was aborted prematurely at computation limit.")
                .arg(cut));
    endResetModel();
}

void CCallGraphDataModel::BuildGrandChildren(CCallGraphItem* item)
{
    for (auto& c : item->Children) {
        // Built earlier, and its rows were announced then; announcing them again would give the
        // view duplicate rows.
        if (c->Built)
            continue;
        c->BuildChildren(GroupCallees);
        if (!c->Children.empty()) {
            // The rows exist now; the view learns of them as inserted.
            std::vector<std::unique_ptr<CCallGraphItem>> built;
            // Qt expects the row count to be unchanged when beginInsertRows is called. The new
            // children are therefore taken out, announced, and put back: three children are
            // announced as rows 0 to 2. An empty list is skipped above, as its last row would be
            // -1.
            built.swap(c->Children);
            beginInsertRows(IndexOf(c.get()), 0, int(built.size()) - 1);
            c->Children.swap(built);
            endInsertRows();
        }
    }
}

CCallGraphItem* CCallGraphDataModel::FindRoot(int nodeRow) const
{
    for (const auto& r : m_Roots)
        if (r->NodeRow == nodeRow)
            return r.get();
    return nullptr;
}

QList<int> CCallGraphDataModel::GetMaxStackPath(const QModelIndex& index) const
{
    QList<int> rows;
    CCallGraphItem* item = GetItem(index);
    if (!item)
        return rows;
    // Walking upwards and prepending leaves the top-level function first, the order in which
    // _ExpandPath descends.
    for (CCallGraphItem* a = item->Parent; a; a = a->Parent)
        rows.prepend(a->NodeRow);
    int path[CALLGRAPH_MAX_PATH] = {};
    const int n = ELF_GetHeaviestCallPath(item->NodeRow, path);
    // The returned length is also checked against the buffer size, so a longer path is cut off and
    // not read past the array.
    for (int i = 0; i < n && i < CALLGRAPH_MAX_PATH; ++i)
        rows.append(path[i]);
    return rows;
}

// ---- window ----

CCallGraphWindow::CCallGraphWindow(QWidget* parent)
    : CModelViewWindow(parent, QStringLiteral("Call Graph"))
{
    setObjectName(QStringLiteral("Call Graph"));
    m_View = new CTreeView(this, true);
    SetView(m_View, false);
    setCentralWidget(m_View);
    m_Model = new CCallGraphDataModel(this);
    SetModel(m_Model);
    SetColumnFlags(CG_COL_NAME, COLUMN_FLAG_TEXT);
    SetColumnFlags(CG_COL_STACK_TOTAL, COLUMN_FLAG_DEC);
    SetColumnFlags(CG_COL_STACK_LOCAL, COLUMN_FLAG_DEC);
    SetColumnFlags(CG_COL_DEPTH, COLUMN_FLAG_DEC);
    SetColumnFlags(CG_COL_CALLED_FROM, COLUMN_FLAG_TEXT);
    SetColumnFlags(CG_COL_CALL_SITE_PC, COLUMN_FLAG_HEX);
    m_View->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view's own menu request (a right click on the rows) would otherwise end at the view.
    connect(m_View, &QWidget::customContextMenuRequested, this, [this](QPoint pos) { OnContextMenuRequested(pos); });
    // Widget-with-children shortcuts: Ctrl+G, P, I and R of the disassembly window stay its own there.
    auto make = [this](const char* name, const QString& text, const QString& key, bool checkable) {
        auto* a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(QKeySequence(key));
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        a->setCheckable(checkable);
        // Checkable actions start out checked, which matches the initial values of GroupCallees
        // and m_RootsOnly.
        a->setChecked(checkable);
        // The shortcut works only while the action belongs to the widget; being in the context
        // menu alone would not do, as that menu exists only while it is open.
        addAction(a);
        return a;
    };
    actionCallGraphShowCallSite =
        make("actionCallGraphShowCallSite", QStringLiteral("Show &Call Site"), QStringLiteral("Ctrl+L"), false);
    actionCallGraphShowImpl =
        make("actionCallGraphShowImpl", QStringLiteral("Show &Implementation"), QStringLiteral("Ctrl+I"), false);
    actionCallGraphGroupCallees =
        make("actionCallGraphGroupCallees", QStringLiteral("&Group Callees"), QStringLiteral("Ctrl+G"), true);
    actionCallGraphShowMaxPath = make("actionCallGraphShowMaxPath", QStringLiteral("&Show path with max stack usage"),
                                      QStringLiteral("Ctrl+P"), false);
    actionCallGraphGroupByRootFuncs = make("actionCallGraphGroupByRootFuncs",
                                           QStringLiteral("Group By &Root Functions"), QStringLiteral("Ctrl+R"), true);
    actionCallGraphGroupByRootFuncs->setToolTip(QStringLiteral("Show only root function on top level"));
    connect(actionCallGraphShowCallSite, &QAction::triggered, this, &CCallGraphWindow::OnActionShowCallSiteTriggered);
    connect(actionCallGraphShowImpl, &QAction::triggered, this, &CCallGraphWindow::OnActionShowImplementationTriggered);
    connect(actionCallGraphGroupCallees, &QAction::triggered, this, &CCallGraphWindow::OnActionGroupCalleesTriggered);
    connect(actionCallGraphShowMaxPath, &QAction::triggered, this,
            &CCallGraphWindow::OnActionShowStackUsagePathTriggered);
    connect(actionCallGraphGroupByRootFuncs, &QAction::triggered, this, &CCallGraphWindow::OnActionViewModeTriggered);
    WINSVC_SetCallGraph(this);
}

void CCallGraphWindow::SetPreference(int id, I64 value)
{
    if (id != PREF_CG_GROUP_BY_ROOT_FUNCS) {
        CModelViewWindow::SetPreference(id, value);
        return;
    }
    // This is where the grouping really changes. The menu action only edits the preference and
    // relies on being called back here.
    SetGroupedByRoots(value != 0);
    UpdateActions();
}

void CCallGraphWindow::UpdateActions()
{
    // The base may ask before the constructor made the actions.
    if (!actionCallGraphGroupByRootFuncs) {
        CModelViewWindow::UpdateActions();
        return;
    }
    actionCallGraphGroupByRootFuncs->setChecked(m_RootsOnly);
    actionCallGraphGroupCallees->setChecked(m_Model->GroupCallees);
    // The view's current index is mapped to the model's own, because GetItem reads the item
    // pointer from it.
    const CCallGraphItem* item = m_Model->GetItem(MapToSource(GetCurrentIndex()));
    // Top-level rows have no call site, and unknown callees and recursion markers have no
    // implementation or path to show.
    actionCallGraphShowCallSite->setEnabled(item && !item->CallSites.isEmpty());
    actionCallGraphShowImpl->setEnabled(item && item->NodeRow >= 0);
    actionCallGraphShowMaxPath->setEnabled(item && item->NodeRow >= 0);
    CModelViewWindow::UpdateActions();
}

void CCallGraphWindow::OnContextMenuRequested(QPoint pos)
{
    // The menu shares its actions with the shortcuts, so their enabled and checked states are
    // brought up to date before it opens.
    UpdateActions();
    CPopupMenu menu(this);
    menu.addAction(actionCallGraphShowCallSite);
    menu.addAction(actionCallGraphShowImpl);
    menu.addSeparator();
    menu.addAction(actionCallGraphShowMaxPath);
    menu.addSeparator();
    menu.addAction(actionCallGraphGroupByRootFuncs);
    menu.addAction(actionCallGraphGroupCallees);
    if (!SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED))
        menu.addAction(actionToggleFilterBar);
    menu.addSeparator();
    AddExpandCollapseActions(&menu);
    CPopupMenu::PrepareMenu();
    // The position of a scroll area's menu request is relative to its viewport, not to the whole
    // widget.
    CPopupMenu::Exec(&menu, m_View->viewport()->mapToGlobal(pos));
}

void CCallGraphWindow::OnActionShowCallSiteTriggered()
{
    const CCallGraphItem* item = m_Model->GetItem(MapToSource(GetCurrentIndex()));
    // A grouped row goes to the first of its call sites.
    if (item && !item->CallSites.isEmpty())
        ACTION_Perform(ID_SHOW_SOURCE, QStringLiteral("0x") + TextUtil::FormatHex(item->CallSites.first(), 8));
}

void CCallGraphWindow::OnActionShowImplementationTriggered()
{
    const CCallGraphItem* item = m_Model->GetItem(MapToSource(GetCurrentIndex()));
    if (item && item->NodeRow >= 0)
        ACTION_Perform(ID_SHOW_SOURCE, QStringLiteral("0x") + TextUtil::FormatHex(item->Node.StartAddr, 8));
}

void CCallGraphWindow::OnActionGroupCalleesTriggered()
{
    // Invoked without the action (a script, another window) the grouping stays as it is.
    if (auto* action = qobject_cast<QAction*>(sender()))
        m_Model->GroupCallees = action->isChecked();
    // The rows are built anew: what was expanded and in view stays so.
    BackupState(0);
    // Grouping is applied only while children are built, so existing rows cannot be regrouped in
    // place.
    m_Model->Rebuild(m_RootsOnly);
    RestoreState(0);
}

void CCallGraphWindow::OnActionShowStackUsagePathTriggered() { ShowMaxStackPath(MapToSource(GetCurrentIndex())); }

void CCallGraphWindow::OnContentAreaClicked(QMouseEvent* event)
{
    CModelViewWindow::OnContentAreaClicked(event);
    OnMouseButtonPressed(event);
}

void CCallGraphWindow::OnMouseButtonPressed(QMouseEvent* event)
{
    // Without an event only the actions are refreshed and the press position is kept.
    if (event)
        SetPressPos(event->position().toPoint());
    UpdateActions();
}

void CCallGraphWindow::OnItemActivated(QModelIndex index)
{
    if (m_Model->GetItem(index))
        OnActionShowImplementationTriggered();
}

void CCallGraphWindow::OnPluginLoaded(QString path, PLUGIN_TYPES kind)
{
    CModelViewWindow::OnPluginLoaded(path, kind);
    if (kind != PLUGIN_TYPE_CORE)
        return;
    // A closed window analyses when it is opened next.
    if (IsOpen())
        Reload();
    else
        m_Model->Clear();
}

void CCallGraphWindow::OnPluginReconfigured(QString path, PLUGIN_TYPES kind)
{
    CModelViewWindow::OnPluginReconfigured(path, kind);
    if (kind != PLUGIN_TYPE_CORE)
        return;
    // The rows describe an outdated analysis. Once they are cleared, OnOpened finds the window
    // empty and reloads.
    if (!IsOpen()) {
        m_Model->Clear();
        return;
    }
    // The rows come back as they were expanded and in view.
    BackupState(0);
    Reload();
    RestoreState(0);
}

// The switch is a preference: every call graph window follows it through SetPreference.
void CCallGraphWindow::OnActionViewModeTriggered()
{
    ACTION_EditPreference(PREF_CG_GROUP_BY_ROOT_FUNCS, actionCallGraphGroupByRootFuncs->isChecked() ? 1 : 0, false,
                          false);
}

CCallGraphWindow::~CCallGraphWindow()
{
    // Another window may have registered since, and its registration must survive this one's end.
    if (WINSVC_GetCallGraph() == this)
        WINSVC_SetCallGraph(nullptr);
}

bool CCallGraphWindow::IsEmpty() { return m_Model->rowCount() == 0; }

void CCallGraphWindow::Reload()
{
    {
        // The lock covers the set-up of the analysis and is released at the end of this block,
        // before the rows are built. If it is not held or no program is loaded, the window is left
        // empty, so the next opening tries again.
        CSymQueryLock lock;
        if (!lock.Held() || !ProgramElf) {
            m_Model->Clear();
            return;
        }
        // Calls are found by the instruction's destination flag alone: conditional calls count too.
        const CALLGRAPH_OPS ops = UTIL_GetCallGraphOps();
        ELF_InitCallGraph(ProgramElf, &ops);
    }
    // Installed before Rebuild so that messages raised while it computes stack use reach the log.
    ELF_SetCallGraphMsgCallback(_LogCallGraphMsg);
    m_Model->Rebuild(m_RootsOnly);
    NotifyContentChanged();
    ResizeColumns(true);
}

void CCallGraphWindow::SetGroupedByRoots(bool on)
{
    // A rebuild discards the expanded rows, so setting the same value again must do nothing.
    if (on == m_RootsOnly)
        return;
    m_RootsOnly = on;
    m_Model->Rebuild(m_RootsOnly);
}

void CCallGraphWindow::OnOpened()
{
    CModelViewWindow::OnOpened();
    // Rows kept from an earlier opening are shown again without a new analysis.
    if (IsEmpty())
        Reload();
}

void CCallGraphWindow::OnItemExpanded(QModelIndex index)
{
    CModelViewWindow::OnItemExpanded(index);
    CCallGraphItem* item = m_Model->GetItem(MapToSource(index));
    if (!item)
        return;
    // The figures below a row follow the computation from its top-level function.
    const CCallGraphItem* top = item;
    while (top->Parent)
        top = top->Parent;
    // Done before the next level is built, because the new items copy their figures from the nodes
    // as this computation leaves them.
    ELF_ComputeStackUsage(top->NodeRow);
    m_Model->BuildGrandChildren(item);
}

void CCallGraphWindow::_ExpandPath(const QList<int>& rows)
{
    if (rows.isEmpty())
        return;
    CCallGraphItem* item = m_Model->FindRoot(rows.first());
    if (!item)
        return;
    ELF_ComputeStackUsage(rows.first());
    // Each pass expands one row, which builds the level after next, and then looks for the next
    // node row among its children. For the rows 4, 9, 2 it expands root 4, its child 9 and that
    // one's child 2, and ends with 2 selected.
    for (int i = 1;; ++i) {
        const QModelIndex index = MapFromSource(m_Model->IndexOf(item));
        m_View->expand(index);
        // Called directly too, since expand() emits no signal for a row that is already expanded.
        // Building twice does no harm, as Built stops the second attempt.
        OnItemExpanded(index);
        if (i >= rows.size())
            break;
        CCallGraphItem* next = nullptr;
        for (auto& c : item->Children)
            if (c->NodeRow == rows[i]) {
                next = c.get();
                break;
            }
        // If the path leaves the tree, for example at a recursion marker, the deepest row reached
        // so far is selected.
        if (!next)
            break;
        item = next;
    }
    const QModelIndex last = MapFromSource(m_Model->IndexOf(item));
    m_View->setCurrentIndex(last);
    m_View->scrollTo(last);
}

void CCallGraphWindow::ShowMaxStackPath(const QModelIndex& index) { _ExpandPath(m_Model->GetMaxStackPath(index)); }

bool CCallGraphWindow::SelectFunction(const QString& name)
{
    if (IsEmpty())
        Reload();
    // A top-level row of that name first.
    for (int r = 0; r < m_Model->rowCount(); ++r) {
        CCallGraphItem* item = m_Model->GetItem(m_Model->index(r, 0));
        if (item && item->Name == name) {
            _ExpandPath({item->NodeRow});
            return true;
        }
    }
    // Else the first call path from a top-level function down to it.
    int target = -1;
    // Searches all nodes of the analysis, including functions that are not top-level rows. If
    // several share the name, the first node counts.
    for (int row = 0; row < ELF_GetCallGraphNumNodes() && target < 0; ++row)
        if (const CALLGRAPH_NODE* n = ELF_GetCallGraphNode(row))
            if (ELFAPI_GetSymName(ELFAPI_GetFuncByAddr(n->StartAddr, false)) == name)
                target = row;
    if (target < 0)
        return false;
    for (int r = 0; r < m_Model->rowCount(); ++r) {
        CCallGraphItem* root = m_Model->GetItem(m_Model->index(r, 0));
        if (!root || root->NodeRow < 0)
            continue;
        if (root->NodeRow == target) {
            _ExpandPath({target});
            return true;
        }
        // One counter serves all callees of a root and starts again at the next root.
        U32 counter = 0;
        for (U32 i = 0; i < root->Node.NumCallees; ++i) {
            const int callee = ELF_GetCallGraphRow(int(root->Node.paCallees[i]));
            // An unknown callee cannot be followed, and a root that calls itself would lead
            // nowhere new.
            if (callee < 0 || callee == root->NodeRow)
                continue;
            ++counter;
            int path[CALLGRAPH_MAX_PATH] = {};
            const int n = ELF_FindCallPath(callee, target, 1, &counter, CALLGRAPH_MAX_PATH, path);
            if (n > 0) {
                // With n = 4 and 7 and 12 at path indexes 2 and 3, the rows become root, callee,
                // 7, 12. With n = 2 nothing is appended and the callee is the last row.
                QList<int> rows = {root->NodeRow, callee};
                // Started one level down: the levels below the callee are from index 2 on.
                for (int k = 2; k < n && k < CALLGRAPH_MAX_PATH; ++k)
                    rows.append(path[k]);
                _ExpandPath(rows);
                return true;
            }
        }
    }
    // The function is part of the analysis, but no path was found to it from any top-level row.
    return false;
}
