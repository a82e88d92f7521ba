#include "gui/source/functionswindow.h"

#include "device/coremodule.h"
#include "device/device.h"
#include "device/disasm.h"
#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/sortfilter.h"
#include "gui/framework/treeview.h"
#include "gui/framework/windowservices.h"
#include "gui/source/sourcewindow.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QMap>
#include <QScopedValueRollback>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace {

const char* const g_FuncHeaders[FUNC_NUM_COLS] = {"Name", "Address", "Size", "#Insts", "Class", "Source"};

constexpr int TAG_INLINED = 0x1D;

QAction* _Cmd(const char* name)
{
    const int id = SOURCE_ActionId(name);
    return id >= 0 ? ACTION_GetQAction(id) : nullptr;
}

// Nearest enclosing structure, class, enumeration or union.
QString _ClassName(ELF_SYM_HANDLE h)
{
    for (ELF_SYM_HANDLE s : ELFAPI_GetScopeChain(h)) {
        const int tag = ELFAPI_GetSymTag(s);
        if (tag == 0x13 || tag == 0x02 || tag == 0x04 || tag == 0x17)
            return ELFAPI_GetSymName(s);
    }
    return QString();
}

// The instructions of the item's code; a function whose only code is inlined elsewhere counts its first
// expansion. Counted on the GUI thread only; 0 until the program's code is analysed.
int _CountInsts(const FUNC_ITEM& item)
{
    const FUNC_ITEM* code = item.Size == 0 && !item.Children.empty() ? item.Children.front().get() : &item;
    if (code->Size == 0 || U64(code->Addr) + code->Size > 0x100000000ull ||
        QThread::currentThread() != QCoreApplication::instance()->thread() || !ELFAPI_IsFunc(code->Handle))
        return 0;
    // Code not analysed yet has no instruction at its entry either: one look instead of a scan of the range,
    // which every cell paint and sort comparison would repeat.
    if (!Core::IsInstAddr(code->Addr))
        return 0;
    return int(Disasm::GetInstCount(code->Addr, U32(code->Addr + code->Size)));
}

// The Name column's text, with "Class::" before member functions when qualified.
QString _NameText(const FUNC_ITEM& item, bool qualified)
{
    const QString name =
        qualified && !item.ClassName.isEmpty() ? item.ClassName + QStringLiteral("::") + item.Name : item.Name;
    return item.Parent ? QStringLiteral("inlined in:  ") + name : name;
}

// The items put in an ascending sort of their texts as the sort proxy orders a text column (equal texts keep
// their order), and their places in it: equal texts share one.
template <class TEXT>
std::vector<int> _SortByText(FUNC_ITEMS& items, TEXT text)
{
    std::vector<QString> texts;
    texts.reserve(items.size());
    for (const auto& item : items)
        texts.push_back(text(*item));
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return CSortFilter::TextKeyLess(texts[size_t(a)], texts[size_t(b)]); });
    FUNC_ITEMS sorted;
    sorted.reserve(items.size());
    std::vector<int> places(items.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const bool same = i > 0 && !CSortFilter::TextKeyLess(texts[size_t(order[i - 1])], texts[size_t(order[i])]);
        places[i] = same ? places[i - 1] : int(i);
        sorted.push_back(std::move(items[size_t(order[i])]));
    }
    items = std::move(sorted);
    return places;
}

QString _SourceText(const FUNC_ITEM& item)
{
    return item.SrcLoc.Line != 0 && item.SrcLoc.Line != 0xFFFFFFFFu && item.SrcLoc.FileIndex != 0 &&
                   item.SrcLoc.FileIndex != 0xFFFFFFFFu
               ? item.SrcLoc.ToString()
               : item.SrcFileName;
}

// The items of a long list go on a thread of the pool, which the application's end waits for: freeing a million
// of them held the GUI thread for a third of a second at the next open.
void _ReleaseElsewhere(FUNC_ITEMS& items)
{
    constexpr size_t MANY = 65536;
    if (items.size() < MANY) {
        FUNC_ITEMS().swap(items);
        return;
    }
    auto* held = new FUNC_ITEMS(std::move(items));
    items = FUNC_ITEMS();
    QThreadPool::globalInstance()->start([held] { delete held; });
}

} // namespace

bool FUNC_ITEM::ContainsAddress(U32 addr) const
{
    for (const auto& c : Children)
        if (addr >= c->Addr && U64(addr) < U64(c->Addr) + c->Size)
            return true;
    return addr >= Addr && U64(addr) < U64(Addr) + Size;
}

// ---- model ----

CFunctionsDataModel::CFunctionsDataModel(QObject* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("FunctionsDataModel"));
}

std::unique_ptr<FUNC_ITEM> CFunctionsDataModel::MakeItem(ELF_SYM_HANDLE h)
{
    auto item = std::make_unique<FUNC_ITEM>();
    if (!h)
        return item;
    item->Handle = h;
    item->Inline = ELFAPI_GetSymTag(h) == TAG_INLINED;
    // An expansion is listed under the function it was inlined into.
    const ELF_SYM_HANDLE owner = item->Inline ? ELFAPI_GetEnclosingFunc(h) : 0;
    item->Name = ELFAPI_GetSymName(owner ? owner : h);
    const CAddrRange range = ELFAPI_GetAddrRange(h);
    // Thumb code is named with bit 0 set; the code starts at the even address.
    item->Addr = U32(range.Addr) & ~1u;
    item->Size = range.NumBytes;
    if (item->Inline && item->Size == 0)
        return std::make_unique<FUNC_ITEM>();
    item->SrcLoc = item->Inline ? ELFAPI_GetCallSiteSrcLoc(h) : ELFAPI_GetFuncSrcLoc(h);
    QString path = item->SrcLoc.GetFilePath();
    if (path.isEmpty())
        path = ELFAPI_GetDeclSrcLoc(h).GetFilePath();
    item->SrcFileName = FileUtil::GetFileName(path);
    if (!item->Inline) {
        for (ELF_SYM_HANDLE e : ELFAPI_GetInlineExpansions(h)) {
            std::unique_ptr<FUNC_ITEM> child = MakeItem(e);
            if (!child->Handle || child->Addr == 0 || child->Size == 0)
                continue;
            bool dup = false;
            for (const auto& c : item->Children)
                dup = dup || c->Handle == child->Handle || (c->Addr == child->Addr && c->Size == child->Size);
            if (!dup)
                item->Children.push_back(std::move(child));
        }
    }
    item->InstCount = _CountInsts(*item);
    item->ClassName = _ClassName(h);
    return item;
}

FUNC_LIST CFunctionsDataModel::ReadFunctions(const std::atomic<bool>* stop, bool namePlaces, bool qualified)
{
    FUNC_LIST list;
    list.Program = HOST_GetProgramFile();
    const QList<ELF_SYM_HANDLE> funcs = ELFAPI_GetFuncs();
    FUNC_ITEMS& items = list.Items;
    items.reserve(size_t(funcs.size()));
    // The first item of each name, for the expansions of a function listed twice.
    QHash<QString, size_t> byName;
    byName.reserve(funcs.size());
    for (qsizetype i = 0; i < funcs.size(); ++i) {
        if (stop && (i & 1023) == 0 && stop->load(std::memory_order_relaxed))
            break;
        const ELF_SYM_HANDLE h = funcs[i];
        if (ELFAPI_GetSymName(h).trimmed().isEmpty())
            continue;
        std::unique_ptr<FUNC_ITEM> item = MakeItem(h);
        const auto same = item->Children.empty() ? byName.constEnd() : byName.constFind(item->Name);
        if (same != byName.constEnd()) {
            for (auto& c : item->Children)
                items[*same]->Children.push_back(std::move(c));
            continue;
        }
        byName.insert(item->Name, items.size());
        items.push_back(std::move(item));
    }
    // In the order of a sort by name: the proxy's sort of the list then finds it sorted, and reads its rows in
    // their order.
    if (namePlaces && !(stop && stop->load(std::memory_order_relaxed)))
        list.NamePlaces = _SortByText(items, [qualified](const FUNC_ITEM& item) { return _NameText(item, qualified); });
    list.NamePlacesQualified = qualified;
    auto keepLonger = [](QString& longest, QString text) {
        if (text.size() > longest.size())
            longest = std::move(text);
    };
    U32 largest = 0;
    list.ChildCounts.reserve(items.size());
    list.ByHandle.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        FUNC_ITEM& item = *items[i];
        item.Row = int(i);
        list.ChildCounts.push_back(int(item.Children.size()));
        list.ByHandle.push_back({item.Handle, int(i), -1});
        for (size_t k = 0; k < item.Children.size(); ++k) {
            item.Children[k]->Parent = &item;
            item.Children[k]->Row = int(k);
            list.ByHandle.push_back({item.Children[k]->Handle, int(i), int(k)});
        }
        keepLonger(list.LongestName, _NameText(item, false));
        keepLonger(list.LongestQualifiedName, _NameText(item, true));
        keepLonger(list.LongestClass, item.ClassName);
        keepLonger(list.LongestSource, _SourceText(item));
        largest = qMax(largest, item.Size);
    }
    if (!items.empty())
        list.LongestSize = TextUtil::FormatUInt(largest, true);
    std::stable_sort(list.ByHandle.begin(), list.ByHandle.end(),
                     [](const auto& a, const auto& b) { return a.Handle < b.Handle; });
    return list;
}

const std::vector<int>* CFunctionsDataModel::GetSortPlaces(int column) const
{
    const std::vector<int>& places = m_Known.NamePlaces;
    // While the list fills, or after its listing was cancelled, the rows listed are the first of the places.
    if (column != FUNC_COL_NAME || places.size() < m_Items.size() || m_Known.NamePlacesQualified != DisplayClassNames)
        return nullptr;
    return &places;
}

bool CFunctionsDataModel::HasPrepared() const
{
    return m_Prepared.Program && m_Prepared.Program == HOST_GetProgramFile();
}

void CFunctionsDataModel::Load()
{
    BeginLoad();
    LoadMore(m_Pending.size());
    EndLoad();
}

void CFunctionsDataModel::BeginLoad()
{
    // Read beforehand for the program loaded now, or read here.
    FUNC_LIST list = HasPrepared() ? std::move(m_Prepared) : ReadFunctions();
    m_Prepared = FUNC_LIST();
    BeginReset();
    _ReleaseElsewhere(m_Items);
    _ReleaseElsewhere(m_Pending);
    m_Pending = std::move(list.Items);
    m_NextPending = 0;
    m_RowsWithChildren.clear();
    m_Marked.clear();
    m_Items.reserve(m_Pending.size());
    m_Known = std::move(list);
    endResetModel();
}

size_t CFunctionsDataModel::LoadMore(size_t count)
{
    const size_t n = std::min(count, m_Pending.size() - m_NextPending);
    if (n > 0) {
        // Appended in the order of the list read (its sort by name when read for one): the proxy places them
        // as one stretch.
        const int first = NumItems();
        beginInsertRows(QModelIndex(), first, first + int(n) - 1);
        for (size_t i = 0; i < n; ++i) {
            if (!m_Pending[m_NextPending]->Children.empty())
                m_RowsWithChildren.push_back(NumItems());
            m_Items.push_back(std::move(m_Pending[m_NextPending++]));
        }
        endInsertRows();
    }
    return m_Pending.size() - m_NextPending;
}

void CFunctionsDataModel::EndLoad()
{
    _ReleaseElsewhere(m_Pending);
    m_NextPending = 0;
}

void CFunctionsDataModel::Clear()
{
    BeginReset();
    _ReleaseElsewhere(m_Items);
    EndLoad();
    m_RowsWithChildren.clear();
    m_Marked.clear();
    m_Known = FUNC_LIST();
    endResetModel();
}

void CFunctionsDataModel::UpdateBreakpointMarks()
{
    std::vector<FUNC_ITEM*> marked;
    // A copy of the device thread's list, taken under its lock.
    for (const BP_INFO& bp : CDevice::Instance()->GetBPList()) {
        if (bp.State != BP_STATE_ON)
            continue;
        const QModelIndex index = FindByHandle(ELFAPI_GetFuncByAddr(bp.Addr, false));
        if (FUNC_ITEM* item = GetItem(index)) {
            marked.push_back(item);
            if (item->Parent)
                marked.push_back(item->Parent);
        }
    }
    // Only the rows whose mark changes are told, and only the items marked before or now are looked at: telling
    // or visiting every row of a large list holds the GUI thread.
    auto setMark = [this](FUNC_ITEM* item, bool mark) {
        if (item->BpMark == mark)
            return;
        item->BpMark = mark;
        const QModelIndex first = createIndex(item->Row, 0, item);
        NotifyDataChanged(first, first.siblingAtColumn(FUNC_NUM_COLS - 1));
    };
    for (FUNC_ITEM* item : m_Marked)
        if (std::find(marked.begin(), marked.end(), item) == marked.end())
            setMark(item, false);
    for (FUNC_ITEM* item : marked)
        setMark(item, true);
    std::sort(marked.begin(), marked.end());
    marked.erase(std::unique(marked.begin(), marked.end()), marked.end());
    m_Marked = std::move(marked);
}

bool CFunctionsDataModel::IsFlat() const { return m_RowsWithChildren.empty(); }

QModelIndex CFunctionsDataModel::FindByHandle(ELF_SYM_HANDLE handle) const
{
    if (!handle)
        return QModelIndex();
    const auto& byHandle = m_Known.ByHandle;
    auto it = std::lower_bound(byHandle.begin(), byHandle.end(), handle,
                               [](const auto& entry, ELF_SYM_HANDLE h) { return entry.Handle < h; });
    // The first listed: after a cancelled listing, the items read are not all listed.
    for (; it != byHandle.end() && it->Handle == handle; ++it) {
        FUNC_ITEM* top = GetTopItem(it->Row);
        if (!top)
            continue;
        FUNC_ITEM* item = it->Child < 0 ? top : top->Children[size_t(it->Child)].get();
        return createIndex(item->Row, 0, item);
    }
    return QModelIndex();
}

int CFunctionsDataModel::FindByName(const QString& name) const
{
    for (size_t i = 0; i < m_Items.size(); ++i)
        if (m_Items[i]->Name == name)
            return int(i);
    return -1;
}

FUNC_ITEM* CFunctionsDataModel::GetItem(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<FUNC_ITEM*>(index.internalPointer()) : nullptr;
}

QModelIndex CFunctionsDataModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= FUNC_NUM_COLS)
        return QModelIndex();
    if (!parent.isValid())
        return row < NumItems() ? createIndex(row, column, m_Items[size_t(row)].get()) : QModelIndex();
    const FUNC_ITEM* p = GetItem(parent);
    if (!p || parent.column() != 0 || row >= int(p->Children.size()))
        return QModelIndex();
    return createIndex(row, column, p->Children[size_t(row)].get());
}

QModelIndex CFunctionsDataModel::parent(const QModelIndex& child) const
{
    const FUNC_ITEM* item = GetItem(child);
    if (!item || IsTopLevel(item, child.row()) || !item->Parent)
        return QModelIndex();
    return createIndex(item->Parent->Row, 0, item->Parent);
}

int CFunctionsDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return NumItems();
    const FUNC_ITEM* p = GetItem(parent);
    if (!p || parent.column() != 0)
        return 0;
    if (IsTopLevel(p, parent.row()) && size_t(parent.row()) < m_Known.ChildCounts.size())
        return m_Known.ChildCounts[size_t(parent.row())];
    return int(p->Children.size());
}

int CFunctionsDataModel::columnCount(const QModelIndex&) const { return FUNC_NUM_COLS; }

bool CFunctionsDataModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0 || !parent.isValid();
}

int CFunctionsDataModel::GetInstCount(const FUNC_ITEM& item) const
{
    // The list is often loaded before the program's code is analysed: a count of 0 over code is taken again.
    if (item.InstCount == 0)
        const_cast<FUNC_ITEM&>(item).InstCount = _CountInsts(item);
    return item.InstCount;
}

QString CFunctionsDataModel::CellText(const FUNC_ITEM& item, int column) const
{
    switch (column) {
    case FUNC_COL_NAME: return _NameText(item, DisplayClassNames);
    case FUNC_COL_ADDR:
        return item.Size == 0 ? QString() : TextUtil::FormatHex(item.Addr, 8, false, TextUtil::IsHexGroupingOn());
    case FUNC_COL_SIZE: return TextUtil::FormatUInt(item.Size, true);
    case FUNC_COL_INSTS: return TextUtil::FormatInt(GetInstCount(item), true);
    case FUNC_COL_CLASS: return item.ClassName;
    case FUNC_COL_SOURCE: return _SourceText(item);
    default: return QString();
    }
}

QVariant CFunctionsDataModel::data(const QModelIndex& index, int role) const
{
    const FUNC_ITEM* item = GetItem(index);
    if (!item)
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    switch (role) {
    case Qt::DisplayRole: return CellText(*item, index.column());
    case Qt::DecorationRole:
        if (index.column() != FUNC_COL_NAME)
            return QVariant();
        if (item->BpMark)
            return GUI_GetIcon(QStringLiteral("breakpoint-small.png"));
        if (item->Parent)
            return GUI_GetIcon(QStringLiteral("edit-vertical-alignment.png"));
        return CTableModel::data(index, role);
    case ROLE_SORT_VALUE:
        if (index.column() == FUNC_COL_ADDR)
            return QVariant(qulonglong(item->Addr));
        if (index.column() == FUNC_COL_SIZE)
            return QVariant(qulonglong(item->Size));
        if (index.column() == FUNC_COL_INSTS)
            return QVariant(GetInstCount(*item));
        return QVariant();
    case ROLE_TIP_TITLE_COLUMN: return QVariant(0);
    default: return CTableModel::data(index, role);
    }
}

Qt::ItemFlags CFunctionsDataModel::flags(const QModelIndex& index) const
{
    // A row without children keeps none until the next load: the view laying out a long list then asks no row
    // for its children.
    // The view asks this of every row at each layout: the item's children are known from the index itself.
    const Qt::ItemFlags flags = CTableModel::flags(index);
    const FUNC_ITEM* item = GetItem(index);
    if (!item)
        return flags;
    const size_t row = size_t(index.row());
    const bool none = IsTopLevel(item, index.row()) && row < m_Known.ChildCounts.size() ? m_Known.ChildCounts[row] == 0
                                                                                        : item->Children.empty();
    return none ? flags | Qt::ItemNeverHasChildren : flags;
}

QVariant CFunctionsDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < FUNC_NUM_COLS)
        return QString::fromLatin1(g_FuncHeaders[section]);
    if (orientation == Qt::Horizontal && role == ROLE_LONGEST_TEXT && !m_Items.empty()) {
        switch (section) {
        case FUNC_COL_NAME: return DisplayClassNames ? m_Known.LongestQualifiedName : m_Known.LongestName;
        case FUNC_COL_SIZE: return m_Known.LongestSize;
        case FUNC_COL_CLASS: return m_Known.LongestClass;
        case FUNC_COL_SOURCE: return m_Known.LongestSource;
        // Addresses are all as long. Instruction counts are not known ahead (each is a function's disassembly):
        // the rows measured stand for them rather than a read of every row.
        default: return QString();
        }
    }
    return CTableModel::headerData(section, orientation, role);
}

// ---- window ----

CFunctionsWindow::CFunctionsWindow(QWidget* parent)
    : CModelViewWindow(parent, QStringLiteral("Functions"))
{
    setObjectName(QStringLiteral("Functions"));
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    auto* view = new CTreeView(this, true);
    SetView(view, true);
    // Above the list, the word that it is incomplete (a cancelled listing).
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_IncompleteLabel = new QLabel(content);
    m_IncompleteLabel->setObjectName(QStringLiteral("labelIncomplete"));
    m_IncompleteLabel->setContentsMargins(4, 2, 4, 2);
    m_IncompleteLabel->hide();
    layout->addWidget(m_IncompleteLabel);
    layout->addWidget(takeCentralWidget());
    setCentralWidget(content);
    m_FuncModel = new CFunctionsDataModel(this);
    SetModel(m_FuncModel);
    resize(220, 294);
    setWindowIcon(GUI_GetIcon(QStringLiteral("function.png")));
    actionFuncSetBP =
        new QAction(GUI_GetIcon(QStringLiteral("breakpoint-17.png")), QStringLiteral("&Set Breakpoint"), this);
    actionFuncSetBP->setObjectName(QStringLiteral("actionFuncSetBP"));
    actionFuncSetBP->setToolTip(QStringLiteral("Set Breakpoint"));
    actionFuncClearAllBP = new QAction(GUI_GetIcon(QStringLiteral("breakpoint-clear-16.png")),
                                       QStringLiteral("&Clear Breakpoint(s)"), this);
    actionFuncClearAllBP->setObjectName(QStringLiteral("actionFuncClearAllBP"));
    actionFuncClearAllBP->setToolTip(QStringLiteral("Clear Breakpoint(s)"));
    for (QAction* a : {actionFuncSetBP, actionFuncClearAllBP}) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        a->setShortcut(QKeySequence(Qt::Key_F9));
        addAction(a);
    }
    ACTION_LinkWidgetActions(this);
    for (const char* name : {"actionShowSource", "actionShowDisassembly", "actionShowCallGraph", "actionShowMemoryMap"})
        if (QAction* a = _Cmd(name))
            addAction(a);
    SetColumnFlags(FUNC_COL_NAME, COLUMN_FLAG_TEXT);
    SetColumnFlags(FUNC_COL_ADDR, COLUMN_FLAG_HEX);
    SetColumnFlags(FUNC_COL_SIZE, COLUMN_FLAG_DEC);
    SetColumnFlags(FUNC_COL_INSTS, COLUMN_FLAG_DEC);
    SetColumnFlags(FUNC_COL_CLASS, COLUMN_FLAG_TEXT);
    SetColumnFlags(FUNC_COL_SOURCE, COLUMN_FLAG_TEXT);
    connect(actionFuncSetBP, &QAction::triggered, this, &CFunctionsWindow::OnActionSetBpTriggered);
    connect(actionFuncClearAllBP, &QAction::triggered, this, &CFunctionsWindow::OnActionClearAllBpTriggered);
}

void CFunctionsWindow::Reload()
{
    // Rows a slice: each slice is a turn of the event loop at most.
    constexpr size_t SLICE = 4096;
    // A reload asked for while the list fills (a plugin loaded meanwhile) is this one: it lists the program
    // loaded now.
    if (m_Filling)
        return;
    const QScopedValueRollback<bool> filling(m_Filling, true);
    QElapsedTimer timer;
    timer.start();
    // Told before the work: shown once it has taken a while, with Cancel.
    CLongWork work(QStringLiteral("Listing functions..."));
    m_FuncModel->BeginLoad();
    m_Incomplete = false;
    // Slices go into the sorted view as one stretch each only when the list comes in the view's order (read sorted
    // by name, or by address as the program lists them); in any other order each slice's rows would be placed one
    // by one, which costs far more than one sort of the whole list.
    const int column = GetSortColumn();
    const bool inOrder = !IsSortingEnabled() || column == FUNC_COL_ADDR ||
                         (column == FUNC_COL_NAME && m_FuncModel->GetSortPlaces(FUNC_COL_NAME));
    const size_t slice = inOrder ? SLICE : m_FuncModel->NumToList();
    // The first slice is laid out and shown while the rest fills; the view lays out each later slice as it is
    // appended. Should one not be an append, the whole list is laid out once at the end.
    CTreeView* view = GetView();
    bool held = false;
    while (m_FuncModel->LoadMore(slice) > 0) {
        if (!held && view) {
            view->doItemsLayout();
            view->HoldLayout(true);
            held = true;
        }
        if (!work.KeepGoing()) {
            m_Incomplete = true;
            break;
        }
    }
    const size_t total = m_FuncModel->NumToList();
    m_FuncModel->EndLoad();
    if (held)
        view->HoldLayout(false);
    if (m_Incomplete) {
        m_IncompleteLabel->setText(
            QStringLiteral("Listing cancelled: %1 of %2 functions listed")
                .arg(TextUtil::FormatInt(m_FuncModel->NumItems(), true), TextUtil::FormatUInt(U64(total), true)));
        LOG_InfoMsg(QStringLiteral("Listing functions was cancelled: the Functions window lists ") +
                    TextUtil::FormatInt(m_FuncModel->NumItems(), true) + QStringLiteral(" of ") +
                    TextUtil::FormatUInt(U64(total), true));
    }
    m_IncompleteLabel->setVisible(m_Incomplete);
    m_FuncModel->UpdateBreakpointMarks();
    const qint64 ns = timer.nsecsElapsed();
    qDebug().noquote() << QStringLiteral("Function window initialized in %1:%2 ms")
                              .arg(ns / 1000000)
                              .arg(ns % 1000, 3, 10, QLatin1Char('0'));
    if (NumberOfRows() > 0)
        buttonFrame->hide();
    NotifyContentChanged();
    emit Initialized();
}

void CFunctionsWindow::Clear()
{
    m_Incomplete = false;
    if (m_IncompleteLabel)
        m_IncompleteLabel->hide();
    CModelViewWindow::Clear();
}

QString CFunctionsWindow::GetEmptyWindowText(DEBUG_STATES)
{
    return m_Incomplete ? QStringLiteral("Listing functions was cancelled") : QStringLiteral("No functions");
}

int CFunctionsWindow::NumberOfRows() const { return m_FuncModel->NumItems(); }

void CFunctionsWindow::OnOpened()
{
    CModelViewWindow::OnOpened();
    if (m_FuncModel->NumItems() == 0)
        Reload();
}

void CFunctionsWindow::OnDeviceBPStateChanged()
{
    m_FuncModel->UpdateBreakpointMarks();
    UpdateActions();
}

FUNC_ITEM* CFunctionsWindow::GetCurrentFunc() { return m_FuncModel->GetItem(MapToSource(GetCurrentIndex())); }

void CFunctionsWindow::UpdateActions()
{
    if (const FUNC_ITEM* item = GetCurrentFunc()) {
        const bool code = item->Size != 0 || !item->Children.empty();
        actionFuncClearAllBP->setVisible(item->BpMark && code);
        actionFuncClearAllBP->setEnabled(item->BpMark && code);
        actionFuncSetBP->setVisible(!item->BpMark && code);
        actionFuncSetBP->setEnabled(!item->BpMark && code);
        // F9 here belongs to this window, not to the source window's breakpoint commands.
        if (HasFocus())
            for (const char* name : {"actionBPSet", "actionBPClear"})
                if (QAction* a = _Cmd(name))
                    a->setVisible(false);
    }
    CModelViewWindow::UpdateActions();
}

QStringList CFunctionsWindow::GetFuncNames() const
{
    QMap<QString, QString> names;
    for (int i = 0; i < m_FuncModel->NumItems(); ++i) {
        const FUNC_ITEM* item = m_FuncModel->GetTopItem(i);
        const QString text =
            item->ClassName.isEmpty() ? item->Name : item->ClassName + QStringLiteral("::") + item->Name;
        names.insert(text.toLower(), text);
    }
    return names.values();
}

bool CFunctionsWindow::SelectFunction(const QString& name)
{
    if (m_FuncModel->NumItems() == 0)
        Reload();
    const int row = m_FuncModel->FindByName(name);
    if (row < 0)
        return false;
    const QModelIndex index = MapFromSource(m_FuncModel->index(row, 0));
    SetCurrentItem(index);
    ScrollToItem(index, 0);
    emit FuncSelected(m_FuncModel->GetTopItem(row)->Handle);
    return true;
}

void CFunctionsWindow::OnItemClicked(QModelIndex index)
{
    UpdateActions();
    const FUNC_ITEM* item = m_FuncModel->GetItem(index);
    emit FuncSelected(item ? item->Handle : 0);
}

void CFunctionsWindow::OnItemActivated(QModelIndex index)
{
    const FUNC_ITEM* item = m_FuncModel->GetItem(index);
    if (!item)
        return;
    UpdateActions();
    const bool found = item->SrcLoc.IsValid() && ELFAPI_IsSrcFileFound(item->SrcLoc.FileIndex);
    if (QAction* a = _Cmd(found ? "actionShowSource" : "actionShowDisassembly"))
        a->trigger();
}

void CFunctionsWindow::OnContextMenuRequested(QPoint pos)
{
    if (IsEmpty())
        return;
    CPopupMenu menu(this);
    UpdateActions();
    if (GetCurrentFunc()) {
        menu.addAction(actionFuncClearAllBP);
        menu.addAction(actionFuncSetBP);
        menu.addSeparator();
        for (const char* name :
             {"actionShowSource", "actionShowDisassembly", "actionShowCallGraph", "actionShowMemoryMap"})
            if (QAction* a = _Cmd(name))
                menu.addAction(a);
        CPopupMenu::SetEditActionIcons(&menu);
    }
    if (!menu.isEmpty()) {
        CPopupMenu::PrepareMenu();
        CPopupMenu::Exec(&menu, mapToGlobal(pos));
    }
}

void CFunctionsWindow::SetDisplayClassNames(bool on)
{
    m_FuncModel->DisplayClassNames = on;
    InvalidateValues();
    if (m_FuncModel->NumItems() > 0)
        m_FuncModel->NotifyDataChanged(m_FuncModel->index(0, FUNC_COL_NAME),
                                       m_FuncModel->index(m_FuncModel->NumItems() - 1, FUNC_COL_NAME));
    // The names sort differently now; the header keeps its column and order.
    if (CSortFilter* proxy = GetProxy())
        proxy->invalidate();
    SetSortIndicator(-1, -1);
}

void CFunctionsWindow::SetPreference(int id, I64 value)
{
    if (id == PREF_PREFIX_FUNC_CLASS_NAMES)
        SetDisplayClassNames(value != 0);
    CModelViewWindow::SetPreference(id, value);
}

void CFunctionsWindow::OnActionSetBpTriggered()
{
    const FUNC_ITEM* item = GetCurrentFunc();
    if (!item)
        return;
    CSrcLoc loc = ELFAPI_GetFirstSrcLocByAddr(item->Addr);
    auto usable = [](const CSrcLoc& l) {
        return l.Line != 0 && l.Line != 0xFFFFFFFFu && l.FileIndex != 0 && l.FileIndex != 0xFFFFFFFFu;
    };
    if (!usable(loc))
        loc = item->SrcLoc;
    const QString addr = TextUtil::FormatHex(item->Addr, 0, true, false);
    if (!item->Parent && usable(loc))
        ACTION_Perform(SOURCE_ActionId("actionBreakSetOnSrc"), loc.GetDescriptor());
    else
        ACTION_Perform(SOURCE_ActionId("actionBreakSet"), addr);
}

void CFunctionsWindow::OnActionClearAllBpTriggered()
{
    const FUNC_ITEM* item = GetCurrentFunc();
    if (!item)
        return;
    IBreakpointService* bps = WINSVC_GetBreakpoints();
    for (const BP_INFO& bp : CDevice::Instance()->GetBPList()) {
        if (!item->ContainsAddress(bp.Addr))
            continue;
        const CBreakpoint record = bps ? bps->GetBreakpointByAddr(bp.Addr) : CBreakpoint();
        if (record.Derived && record.SrcLoc.IsValid())
            ACTION_Perform(SOURCE_ActionId("actionBreakClearOnSrc"), record.SrcLoc.GetDescriptor());
        else
            ACTION_Perform(SOURCE_ActionId("actionBreakClear"), TextUtil::FormatHex(bp.Addr, 0, true, false));
    }
}
