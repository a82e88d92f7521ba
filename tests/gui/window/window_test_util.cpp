/*
 * Builds the fixtures that the window tests run against. A triggered action has its handler fetch
 * the command's arguments, record them, find the named window and act on it. The text model owns
 * its nodes through a tree of unique pointers and turns them into Qt indexes and back, by node
 * pointer in tree mode and by row number alone in flat mode. The model and its window also count
 * or list the calls they receive, which tests compare with what they expect.
 */
#include "window_test_util.h"

#include "foundation/scriptconst.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>

namespace wintest {

CTestMainWindow::CTestMainWindow()
{
    setObjectName(QStringLiteral("MainWindow"));
    resize(1000, 700);
    for (int id : {ID_EDIT_DISPLAY_FORMAT, ID_WINDOW_CLOSE, ID_WINDOW_SET_DISPLAY_FORMAT, ID_WINDOW_CLEAR,
                   ID_WINDOW_EXPAND_ALL, ID_WINDOW_COLLAPSE_ALL}) {
        auto* action = new QAction(this);
        // Each id in the list needs a row in the command table, because the object name is read
        // straight from that row.
        action->setObjectName(ACTION_FindRow(id)->sObjectName);
        addAction(action);
        QObject::connect(action, &QAction::triggered, this, [this, id] {
            const QStringList args = ACTION_GetArgs(id);
            // Recorded before the checks, so a call with a bad argument count or an unknown window
            // still shows up in Calls.
            Calls[id].push_back(args);
            // The edit command ends here after being recorded; its argument count is not even
            // looked at.
            if (id == ID_EDIT_DISPLAY_FORMAT || !ACTION_CheckArgCount(id, 1))
                return;
            CWindow* window = FindWindow(args.value(0));
            if (!window) {
                ACTION_SetResult(id, QStringLiteral("unknown window"), args.value(0));
                return;
            }
            switch (id) {
            case ID_WINDOW_CLEAR: window->Clear(); break;
            case ID_WINDOW_SET_DISPLAY_FORMAT:
                // value(1) gives an empty string when the second argument is missing, so the
                // lookup runs on that instead of reading out of range.
                window->SetDisplayFormat(int(ScriptConst::GetValue(args.value(1))));
                break;
            case ID_WINDOW_EXPAND_ALL: window->ExpandAll(); break;
            case ID_WINDOW_COLLAPSE_ALL: window->CollapseAll(); break;
            case ID_WINDOW_CLOSE:
                // Closing only hides the dock. The window stays in Windows and can still be found
                // by name afterwards.
                if (!RefuseClose && window->GetDock())
                    window->GetDock()->hide();
                break;
            default: break;
            }
        });
    }
    // Comes after the loop, when the six actions exist and carry their object names.
    ACTION_LinkWidgetActions(this);
}

// Unlinks while the actions are still alive; as children they are deleted later, in the base class
// destructor.
CTestMainWindow::~CTestMainWindow() { ACTION_UnlinkWidgetActions(this); }

CWindow* CTestMainWindow::FindWindow(const QString& name) const
{
    // The first match in the order of adding wins. The list holds plain pointers, so a window must
    // outlive its entry.
    for (CWindow* window : Windows)
        if (window->IsMatched(name))
            return window;
    return nullptr;
}

CLogCapture::CLogCapture() { HOST_SetConsoleSink(this); }

// Clears the sink instead of putting back an earlier one, so the end of a nested capture would
// also end the outer one.
CLogCapture::~CLogCapture() { HOST_SetConsoleSink(nullptr); }

bool CLogCapture::Has(const QString& part) const
{
    for (const QString& line : Lines)
        if (line.contains(part))
            return true;
    return false;
}

// ---- the text model ----

CTestModel::CTestModel(QObject* owner, int columns, bool flat)
    : CTableModel(owner)
    , Flat(flat)
    , m_Columns(columns)
{
    for (int c = 0; c < columns; ++c)
        Headers.append(QStringLiteral("Col%1").arg(c));
}

CTestModel::Node* CTestModel::Add(const QStringList& texts, Node* parent, const QVariant& value)
{
    Node* owner = parent ? parent : &m_Root;
    auto node = std::make_unique<Node>();
    node->Texts = texts;
    node->Value = value;
    node->Parent = owner;
    owner->Children.push_back(std::move(node));
    // The node lives on the heap, so the returned pointer stays valid when the vector of children
    // grows.
    return owner->Children.back().get();
}

void CTestModel::Reset(const std::function<void()>& change)
{
    BeginReset();
    change();
    endResetModel();
}

void CTestModel::InsertRows(int row, const QStringList& names, int children)
{
    // The last row is inclusive: three names at row 2 announce rows 2 to 4. An empty list would
    // announce a last row before the first, which Qt does not accept.
    beginInsertRows(QModelIndex(), row, row + int(names.size()) - 1);
    auto at = m_Root.Children.begin() + row;
    for (const QString& name : names) {
        auto node = std::make_unique<Node>();
        node->Texts = QStringList{name, QString(), QString()};
        node->Parent = &m_Root;
        for (int k = 0; k < children; ++k) {
            auto child = std::make_unique<Node>();
            child->Texts = QStringList{name + QStringLiteral(".%1").arg(k), QString(), QString()};
            child->Parent = node.get();
            node->Children.push_back(std::move(child));
        }
        // Inserting can reallocate the vector, so the iterator is taken anew from the result; the
        // step past the new node keeps the names in their given order.
        at = m_Root.Children.insert(at, std::move(node)) + 1;
    }
    endInsertRows();
}

CTestModel::Node* CTestModel::NodeOf(const QModelIndex& index) const
{
    // An invalid index stands for the hidden root, which is how callers reach the top-level rows.
    if (!index.isValid())
        return const_cast<Node*>(&m_Root);
    // Flat indexes carry no pointer, so the row is all there is to go by; a row past the end gives
    // null.
    if (Flat)
        return index.row() < int(m_Root.Children.size()) ? m_Root.Children[size_t(index.row())].get() : nullptr;
    return static_cast<Node*>(index.internalPointer());
}

QModelIndex CTestModel::IndexOf(const Node* node, int column) const
{
    if (!node || node == &m_Root)
        return QModelIndex();
    const Node* parent = node->Parent;
    // Finds the row by searching the parent's children, then recurses upwards for the parent's
    // index until the root gives the invalid index.
    for (size_t i = 0; i < parent->Children.size(); ++i)
        if (parent->Children[i].get() == node)
            return index(int(i), column, IndexOf(parent));
    return QModelIndex();
}

int CTestModel::rowCount(const QModelIndex& parent) const
{
    // Following Qt's convention, only column 0 has children; items of a flat list have none.
    if (parent.isValid() && (Flat || parent.column() != 0))
        return 0;
    const Node* node = NodeOf(parent);
    return node ? int(node->Children.size()) : 0;
}

int CTestModel::columnCount(const QModelIndex&) const { return m_Columns; }

QModelIndex CTestModel::index(int row, int column, const QModelIndex& parent) const
{
    // The check against rowCount also ensures that the parent's node exists and has this row
    // before it is used below.
    if (row < 0 || column < 0 || column >= m_Columns || row >= rowCount(parent))
        return QModelIndex();
    if (Flat)
        return createIndex(row, column, quintptr(0));
    return createIndex(row, column, NodeOf(parent)->Children[size_t(row)].get());
}

QModelIndex CTestModel::parent(const QModelIndex& child) const
{
    if (Flat || !child.isValid())
        return QModelIndex();
    const Node* node = NodeOf(child);
    // A top-level node's Parent is the root, which IndexOf turns into the invalid index that Qt
    // expects there.
    return node && node->Parent ? IndexOf(node->Parent) : QModelIndex();
}

bool CTestModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant CTestModel::data(const QModelIndex& index, int role) const
{
    const Node* node = index.isValid() ? NodeOf(index) : nullptr;
    if (!node)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: ++DisplayCalls; return node->Texts.value(index.column());
    case ROLE_SORT_VALUE: // the item's value, in its first column and in its value column
        // With the defaults (ValueColumn 1, ValueInFirstColumn true) columns 0 and 1 both return
        // the value and column 2 returns nothing.
        return ((index.column() == 0 && ValueInFirstColumn) || index.column() == ValueColumn) && node->Value.isValid()
                   ? node->Value
                   : QVariant();
    case ROLE_KEEP_LAST: return node->KeepLast ? QVariant(true) : QVariant();
    case ROLE_SORT_FIRST: return node->SortFirst ? QVariant(true) : QVariant();
    case ROLE_UPDATE_STATE: ++StateReads; return CTableModel::data(index, role);
    default: return CTableModel::data(index, role);
    }
}

QVariant CTestModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return Headers.value(section);
    // An empty entry counts as unknown and falls through to the base class.
    if (orientation == Qt::Horizontal && role == ROLE_LONGEST_TEXT && !LongestTexts.value(section).isEmpty())
        return LongestTexts.value(section);
    return CTableModel::headerData(section, orientation, role);
}

const std::vector<int>* CTestModel::GetSortPlaces(int column) const
{
    return column == PlacesColumn ? &Places : nullptr;
}

bool CTestModel::removeRows(int row, int count, const QModelIndex& parent)
{
    Node* node = NodeOf(parent);
    if (!node || row < 0 || row + count > int(node->Children.size()))
        return false;
    // Erasing the owning pointers destroys the nodes with their subtrees; Node pointers and
    // indexes to them must not be used afterwards.
    node->Children.erase(node->Children.begin() + row, node->Children.begin() + row + count);
    return true;
}

int CTestModel::UpdateItem(const QModelIndex& index)
{
    if (Answer == ANSWER_NONE || !index.isValid())
        return 0;
    // This reads the display text through data(), so it raises DisplayCalls by one as well.
    Updated.append(index.sibling(index.row(), 0).data().toString());
    setData(index, Answer == ANSWER_NOW ? 1 : 2, ROLE_UPDATE_STATE);
    return 1;
}

// ---- the model-view window ----

CTestModelWindow::CTestModelWindow(QWidget* parent, bool flat, bool filterBar, int columns)
    : CModelViewWindow(parent, QStringLiteral("TestModelWindow"))
    , m_Flat(flat)
{
    View = new CTreeView(this, true);
    SetView(View, filterBar);
    // Without a filter bar the view is made the central widget here.
    if (!filterBar)
        setCentralWidget(View);
    Model = new CTestModel(this, columns, flat);
    SetModel(Model);
}

void CTestModelWindow::UpdateItems()
{
    ++Passes;
    CModelViewWindow::UpdateItems();
}

QDrag* CTestModelWindow::StartItemDrag(const QModelIndex&)
{
    // Only counts the attempt; the null result means there is no drag object to run.
    ++Drags;
    return nullptr;
}

void CTestModelWindow::OnItemClicked(QModelIndex index)
{
    ++Clicks;
    CModelViewWindow::OnItemClicked(index);
}

// Unlike a click, an activation is not passed on to the base class.
void CTestModelWindow::OnItemActivated(QModelIndex) { ++Activations; }

void CTestModelWindow::Update(U32 pc)
{
    UpdatePCs.push_back(pc);
    CModelViewWindow::Update(pc);
}

// ---- helpers ----

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // processing any events.
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void PressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    // sendEvent delivers before it returns, so the event can live on the stack. No release
    // follows.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(widget, &press);
}

} // namespace wintest
