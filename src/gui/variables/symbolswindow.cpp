#include "gui/variables/symbolswindow.h"

#include "device/device.h"
#include "expr/exprtoken.h"
#include "gui/framework/icons.h"
#include "gui/framework/treeview.h"
#include "symbols/symattr.h"

#include <QAction>
#include <QFrame>

namespace {

const char* const g_SymHeaders[SYM_NUM_COLS] = {"Name",    "Value", "Location", "Size",
                                                "Refresh", "Type",  "Access",   "Scope"};

// Children beyond this many are not listed (a huge array stays browsable without building it all).
constexpr int kMaxChildren = 1000;

bool _CanRead()
{
    CDevice* d = CDevice::Instance();
    return d->IsConnected() && d->IsHalted();
}

} // namespace

// ---- model ----

CSymbolsDataModel::CSymbolsDataModel(QObject* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("SymbolsDataModel"));
}

CSymbolsDataModel::~CSymbolsDataModel() = default;

int CSymbolsDataModel::_TopRow(const CSymbol* s) const
{
    for (size_t i = 0; i < m_Symbols.size(); ++i)
        if (m_Symbols[i].get() == s)
            return int(i);
    return -1;
}

int CSymbolsDataModel::_NumChildren(const CSymbol& s) const
{
    // Arrays list their elements, structures their members, pointers their target.
    if (s.IsArray())
        return int(std::min<U32>(s.GetArrayInfo().NumElements, kMaxChildren));
    return std::min(std::max(s.GetNumMembers(), 0), kMaxChildren);
}

CSymbol* CSymbolsDataModel::GetTopSymbol(int row) const
{
    return row >= 0 && row < int(m_Symbols.size()) ? m_Symbols[size_t(row)].get() : nullptr;
}

CSymbol* CSymbolsDataModel::GetSymbol(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<CSymbol*>(index.internalPointer()) : nullptr;
}

QModelIndex CSymbolsDataModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= SYM_NUM_COLS)
        return QModelIndex();
    if (!parent.isValid())
        return row < int(m_Symbols.size()) ? createIndex(row, column, m_Symbols[size_t(row)].get()) : QModelIndex();
    CSymbol* p = GetSymbol(parent);
    if (!p || row >= _NumChildren(*p))
        return QModelIndex();
    return createIndex(row, column, &p->GetChild(row));
}

QModelIndex CSymbolsDataModel::parent(const QModelIndex& child) const
{
    CSymbol* s = GetSymbol(child);
    if (!s || _TopRow(s) >= 0)
        return QModelIndex();
    CSymbol* p = s->GetParent();
    if (!p)
        return QModelIndex();
    const int top = _TopRow(p);
    if (top >= 0)
        return createIndex(top, 0, p);
    return createIndex(p->GetChildIndex(), 0, p);
}

int CSymbolsDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_Symbols.size());
    if (parent.column() != 0)
        return 0;
    CSymbol* p = GetSymbol(parent);
    return p ? _NumChildren(*p) : 0;
}

int CSymbolsDataModel::columnCount(const QModelIndex&) const { return SYM_NUM_COLS; }

bool CSymbolsDataModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    CSymbol* p = GetSymbol(parent);
    return p && parent.column() == 0 && _NumChildren(*p) > 0;
}

void CSymbolsDataModel::ReadValue(CSymbol& s)
{
    if (!s.GetData().isEmpty() || s.IsUnreadable() || !_CanRead() || s.IsArray())
        return;
    const int size = int(s.GetSize());
    if (size >= 1 && size <= 8)
        s.ReadData(s.GetAddr(), size, size, CTokenInfo());
}

QString CSymbolsDataModel::CellText(const CSymbol& s, int column) const
{
    switch (column) {
    case SYM_COL_NAME: {
        const int top = _TopRow(&s);
        if (top >= 0 && top < RowNames.size() && !RowNames[top].isEmpty())
            return RowNames[top];
        return s.GetName();
    }
    case SYM_COL_VALUE: {
        ReadValue(const_cast<CSymbol&>(s));
        return s.GetValueText(0, true);
    }
    case SYM_COL_LOCATION: return s.GetLocationText(true);
    case SYM_COL_SIZE: return s.GetSizeText(false);
    case SYM_COL_REFRESH: {
        const int top = _TopRow(&s);
        return top >= 0 && top < RowRefresh.size() ? RowRefresh[top] : QString();
    }
    case SYM_COL_TYPE: return s.GetTypeText();
    case SYM_COL_ACCESS: return s.GetAccessText();
    case SYM_COL_SCOPE: {
        const CSymbol* root = s.GetRoot();
        const ELF_SYM_HANDLE h = root ? root->GetHandle() : 0;
        const QList<ELF_SYM_HANDLE> scopes = h ? ELFAPI_GetScopes(h) : QList<ELF_SYM_HANDLE>();
        return scopes.isEmpty() ? QString() : ELFAPI_GetSymName(scopes.first());
    }
    default: return QString();
    }
}

QVariant CSymbolsDataModel::data(const QModelIndex& index, int role) const
{
    CSymbol* s = GetSymbol(index);
    if (!s)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole: return CellText(*s, index.column());
    case Qt::EditRole: return CellText(*s, index.column());
    case ROLE_SORT_VALUE:
        if (index.column() == SYM_COL_VALUE) {
            bool ok = false;
            const U64 v = s->GetValueU64(&ok, true);
            return ok ? QVariant(qulonglong(v)) : QVariant(-1);
        }
        if (index.column() == SYM_COL_LOCATION)
            return QVariant(qlonglong(s->GetAddr()));
        if (index.column() == SYM_COL_SIZE)
            return QVariant(qulonglong(s->GetSize()));
        return QVariant();
    case ROLE_HASH_TEXT: return index.column() == 0 ? s->BuildExpression(64) : CellText(*s, index.column());
    default: return CTableModel::data(index, role);
    }
}

bool CSymbolsDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    return CTableModel::setData(index, value, role);
}

QVariant CSymbolsDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < SYM_NUM_COLS) {
        if (section == SYM_COL_NAME && !HeaderName.isEmpty())
            return HeaderName;
        return QString::fromLatin1(g_SymHeaders[section]);
    }
    return CTableModel::headerData(section, orientation, role);
}

void CSymbolsDataModel::Clear()
{
    BeginReset();
    m_Symbols.clear();
    RowNames.clear();
    RowRefresh.clear();
    endResetModel();
}

void CSymbolsDataModel::SetSymbols(const QSymbolList& symbols)
{
    BeginReset();
    m_Symbols.clear();
    for (const CSymbol& s : symbols)
        m_Symbols.push_back(std::make_unique<CSymbol>(s.Detached()));
    endResetModel();
}

void CSymbolsDataModel::InsertSymbol(const CSymbol& symbol, int row)
{
    row = std::clamp(row, 0, int(m_Symbols.size()));
    beginInsertRows(QModelIndex(), row, row);
    m_Symbols.insert(m_Symbols.begin() + row, std::make_unique<CSymbol>(symbol.Detached()));
    endInsertRows();
}

void CSymbolsDataModel::RemoveSymbol(int row)
{
    if (row < 0 || row >= int(m_Symbols.size()))
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_Symbols.erase(m_Symbols.begin() + row);
    if (row < RowNames.size())
        RowNames.removeAt(row);
    if (row < RowRefresh.size())
        RowRefresh.removeAt(row);
    endRemoveRows();
}

void CSymbolsDataModel::ReplaceSymbol(int row, const CSymbol& symbol)
{
    if (row < 0 || row >= int(m_Symbols.size()))
        return;
    // A new row structure: the view must not keep indexes into the old symbol's children.
    BeginReset();
    auto fresh = std::make_unique<CSymbol>(symbol.Detached());
    fresh->TakeChildrenOf(*m_Symbols[size_t(row)]);
    m_Symbols[size_t(row)] = std::move(fresh);
    endResetModel();
}

static void _ForgetData(CSymbol& s)
{
    s.ClearData();
    for (int i = 0; i < s.GetNumCachedChildren() + 64; ++i)
        if (CSymbol* c = s.FindCachedChild(i))
            _ForgetData(*c);
}

void CSymbolsDataModel::InvalidateValues()
{
    for (auto& s : m_Symbols)
        _ForgetData(*s);
}

void CSymbolsDataModel::NotifyAllChanged()
{
    if (!m_Symbols.empty())
        NotifyDataChanged(index(0, 0), index(int(m_Symbols.size()) - 1, SYM_NUM_COLS - 1));
}

// ---- window ----

CSymbolsWindow::CSymbolsWindow(QWidget* parent, const QString& name)
    : CModelViewWindow(parent, name)
{
    resize(220, 198);
    m_View = new CTreeView(this, true);
    SetView(m_View, false);
    setCentralWidget(m_View);
    m_Model = new CSymbolsDataModel(this);
    SetModel(m_Model);
    actionSymRemove = new QAction(GUI_GetIcon(QStringLiteral("cross-script.png")), QStringLiteral("&Remove"), this);
    actionSymRemove->setObjectName(QStringLiteral("actionSymRemove"));
    actionSymRemove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actionSymAutoMode = new QAction(QStringLiteral("&Auto Mode"), this);
    actionSymAutoMode->setObjectName(QStringLiteral("actionSymAutoMode"));
    actionSymAutoMode->setCheckable(true);
    actionSymAutoMode->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    SetColumnFlags(SYM_COL_NAME, COLUMN_FLAG_TEXT);
    SetColumnFlags(SYM_COL_VALUE, COLUMN_FLAG_VALUE_FONT | COLUMN_FLAG_NUMBER);
    SetColumnFlags(SYM_COL_LOCATION, COLUMN_FLAG_VALUE_FONT);
    SetColumnFlags(SYM_COL_SIZE, COLUMN_FLAG_DEC);
    SetColumnFlags(SYM_COL_TYPE, COLUMN_FLAG_TEXT);
    SetColumnFlags(SYM_COL_ACCESS, COLUMN_FLAG_TEXT);
    SetColumnFlags(SYM_COL_SCOPE, COLUMN_FLAG_TEXT);
    m_View->setColumnHidden(SYM_COL_ACCESS, true);
    m_View->setColumnHidden(SYM_COL_REFRESH, true);
}

void CSymbolsWindow::AddSymbols(const QSymbolList& symbols)
{
    QSymbolList all = GetSymbols();
    all += symbols;
    m_Model->SetSymbols(all);
    NotifyContentChanged();
    HideEmptyPanel();
}

QSymbolList CSymbolsWindow::GetSymbols() const
{
    QSymbolList list;
    for (int i = 0; i < m_Model->NumSymbols(); ++i)
        list.append(*m_Model->GetTopSymbol(i));
    return list;
}

QStringList CSymbolsWindow::GetSymbolNames() const
{
    QStringList names;
    for (int i = 0; i < m_Model->NumSymbols(); ++i)
        names.append(m_Model->GetTopSymbol(i)->GetName());
    return names;
}

int CSymbolsWindow::FindSymbol(const QString& name, Qt::CaseSensitivity cs) const
{
    for (int i = 0; i < m_Model->NumSymbols(); ++i)
        if (m_Model->GetTopSymbol(i)->GetName().compare(name, cs) == 0)
            return i;
    return -1;
}

void CSymbolsWindow::Clear()
{
    m_Model->Clear();
    CModelViewWindow::Clear();
}

void CSymbolsWindow::HideEmptyPanel()
{
    if (!IsEmpty())
        buttonFrame->hide();
}

bool CSymbolsWindow::IsEmpty() { return m_Model->NumSymbols() == 0; }

bool CSymbolsWindow::IsFlatList()
{
    for (int i = 0; i < m_Model->NumSymbols(); ++i)
        if (m_Model->GetTopSymbol(i)->GetNumMembers() > 0 || m_Model->GetTopSymbol(i)->IsArray())
            return false;
    return true;
}

void CSymbolsWindow::InvalidateValues()
{
    m_Model->InvalidateValues();
    CModelViewWindow::InvalidateValues();
}

void CSymbolsWindow::Update(U32 pc)
{
    m_Model->InvalidateValues();
    m_Model->NotifyAllChanged();
    CModelViewWindow::Update(pc);
}
