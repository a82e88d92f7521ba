/*
 * Builds the register tree from description files and serves it to Qt views, whose indexes carry
 * the raw item pointer. Row and Parent of an item must therefore match its place in the tree, and
 * items may be deleted only inside a model reset. Beside the tree, a registry finds items by kind
 * and name, and an index map finds core registers by probe index; the map has to be rebuilt
 * whenever an Index changes. Access to the target goes through small virtual methods at the end,
 * which report failure as -1 or false.
 */
#include "gui/variables/registersmodel.h"

#include "device/coremodule.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "device/vantleapi.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/icons.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tooltip.h"
#include "script/actionregistry.h"
#include "script/commandline.h"

#include <QColor>
#include <cstring>

CRegistersDataModel::CRegistersDataModel(QObject* owner)
    : CTableModel(owner)
{}

// No reset is signalled here, since _ClearAll() only frees the items and empties the containers.
CRegistersDataModel::~CRegistersDataModel() { _ClearAll(); }

// ---------------------------------------------------------------- loading

void CRegistersDataModel::Load(const QStringList& files)
{
    // Stays true while every file loaded so far is also in the new list; then only the added files
    // are parsed and the tree grows. With A and B loaded, a request for A, B, C parses C alone,
    // while A, C discards everything and parses both.
    bool incremental = true;
    for (const QString& f : std::as_const(m_LoadedFiles))
        if (!files.contains(f))
            incremental = false;
    // Every new file is parsed before the model changes: the views keep painting the old tree meanwhile.
    // A file whose reading the user cancelled is left out, and so is every file after it.
    QStringList loaded;
    // Runs parallel to loaded: entry i belongs to file i. Null marks a file that is kept from
    // before or has nothing to read.
    QList<std::shared_ptr<CXmlDocument>> docs;
    {
        CLongWork work(QStringLiteral("Reading register description files..."));
        for (const QString& f : files) {
            if (incremental && m_LoadedFiles.contains(f)) {
                loaded.append(f);
                docs.append(nullptr);
                continue;
            }
            bool cancelled = false;
            std::shared_ptr<CXmlDocument> doc = SVD_ParseFile(f, work, &cancelled);
            if (cancelled) {
                LOG_ErrorMsg(QStringLiteral("Reading of ") + f +
                             QStringLiteral(" cancelled: its registers are not shown"));
                break;
            }
            loaded.append(f);
            docs.append(doc); // null: nothing to read
        }
    }
    ClearCache(CACHE_ITEM_HASH);
    // View indexes hold raw item pointers, so old items may be deleted only between the begin and
    // the end of the reset.
    beginResetModel();
    if (!incremental)
        _ClearAll();
    for (int i = 0; i < loaded.size(); ++i) {
        if (!docs[i])
            continue;
        _ReadCpuFile(loaded[i], docs[i].get());
        _ReadDeviceFile(loaded[i], docs[i].get());
    }
    // New roots may have been added, so all of them are numbered again. IndexOf() and parent()
    // rely on Row, and a null Parent is what marks a root.
    for (int i = 0; i < m_Roots.size(); ++i) {
        m_Roots[i]->Row = U16(i);
        m_Roots[i]->Parent = nullptr;
    }
    // Set after _ClearAll(), which empties this list. Files without content are recorded too, so
    // an incremental load does not parse them again.
    m_LoadedFiles = loaded;
    endResetModel();
}

void CRegistersDataModel::Clear()
{
    ClearCache(CACHE_ITEM_HASH);
    beginResetModel();
    _ClearAll();
    endResetModel();
}

// Frees the items and everything derived from them. Callers with attached views must wrap it in a
// model reset. The CPU mode, the field format and the listener are left as they are.
void CRegistersDataModel::_ClearAll()
{
    // The member list is emptied before the items go, so it never holds pointers to deleted roots.
    const QList<CRegisterItem*> roots = m_Roots;
    m_Roots.clear();
    qDeleteAll(roots);
    // Device items are not in the tree; the registry is their only holder.
    for (CRegisterItem* device : m_Registry.value(RIT_DEVICE).values())
        delete device;
    m_Registry.clear();
    m_LoadedFiles.clear();
    m_FileKinds.clear();
    m_RegIndexMap.clear();
    m_MemValues.clear();
    m_MemStates.clear();
    m_RegValues.clear();
    m_CPRegValues.clear();
    // Keyed by item address: a new item could be given the address of a deleted one and would then
    // inherit its shown value.
    m_ShownValues.clear();
}

// With multi set, items of equal name stand side by side; otherwise the latest entry of that name
// is replaced, without being deleted here. The name is the key, so it must not change while the
// item is registered, or _Unregister() will miss it.
void CRegistersDataModel::_Register(int kind, CRegisterItem* item, bool multi)
{
    QMultiMap<QString, CRegisterItem*>& map = m_Registry[kind];
    if (multi)
        map.insert(item->Name, item);
    else
        map.replace(item->Name, item);
}

// Removes just this item under its name; namesakes stay registered, and the item itself is not
// deleted.
void CRegistersDataModel::_Unregister(int kind, CRegisterItem* item)
{
    auto it = m_Registry.find(kind);
    if (it != m_Registry.end())
        it->remove(item->Name, item);
}

// Among items of equal name the one registered last is found. The comparison is case-sensitive,
// and an unknown kind or name gives null.
CRegisterItem* CRegistersDataModel::_Find(int kind, const QString& name) const
{
    return m_Registry.value(kind).value(name, nullptr);
}

// The list is ordered by name, not by position in the file or in the tree.
QList<CRegisterItem*> CRegistersDataModel::GetItemsOfType(int kind) const { return m_Registry.value(kind).values(); }

bool CRegistersDataModel::HasCpuSvdFile(const QString& path) const
{
    // An empty path asks whether any loaded file is of this kind.
    if (path.isEmpty())
        return m_FileKinds.values().contains(SVD_CPU);
    // The default has to be -1: SVD_CPU is 0, so a default of 0 would turn every unknown path into
    // a CPU file.
    return m_FileKinds.value(SVD_PathKey(path), -1) == SVD_CPU;
}

bool CRegistersDataModel::HasPeripheralSvdFile(const QString& path) const
{
    if (path.isEmpty())
        return m_FileKinds.values().contains(SVD_DEVICE);
    return m_FileKinds.value(SVD_PathKey(path), -1) == SVD_DEVICE;
}

// ---------------------------------------------------------------- item model

CRegisterItem* CRegistersDataModel::ItemOf(const QModelIndex& index)
{
    // Valid only for indexes this model created; an index of a proxy model must be mapped to the
    // source first.
    return index.isValid() ? static_cast<CRegisterItem*>(index.internalPointer()) : nullptr;
}

QModelIndex CRegistersDataModel::IndexOf(const CRegisterItem* item, int column) const
{
    return item ? createIndex(item->Row, column, const_cast<CRegisterItem*>(item)) : QModelIndex();
}

QModelIndex CRegistersDataModel::index(int row, int column, const QModelIndex& parent) const
{
    const QList<CRegisterItem*>* list = &m_Roots;
    if (parent.isValid()) {
        // Children hang off the first column only, as the tree views expect.
        if (parent.column() != 0)
            return QModelIndex();
        CRegisterItem* p = ItemOf(parent);
        if (!p)
            return QModelIndex();
        list = &p->Children;
    }
    if (row < 0 || row >= list->size())
        return QModelIndex();
    return createIndex(row, column, list->at(row));
}

QModelIndex CRegistersDataModel::parent(const QModelIndex& child) const
{
    const CRegisterItem* item = ItemOf(child);
    if (!item || !item->Parent)
        return QModelIndex();
    return createIndex(item->Parent->Row, 0, item->Parent);
}

int CRegistersDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_Roots.size());
    // Rows exist below column 0 only, in agreement with index().
    const CRegisterItem* item = parent.column() == 0 ? ItemOf(parent) : nullptr;
    return item ? int(item->Children.size()) : 0;
}

int CRegistersDataModel::columnCount(const QModelIndex&) const { return REG_NUM_COLUMNS; }

bool CRegistersDataModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant CRegistersDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role == Qt::DisplayRole) {
        // One title per column in the order of the REG_COL_ values. A new column needs an entry
        // here too, because the check below tests against REG_NUM_COLUMNS and not the array's
        // length.
        static const char* const titles[] = {"Name", "Auto", "Value", "Address", "Description"};
        if (section >= 0 && section < REG_NUM_COLUMNS)
            return QString::fromLatin1(titles[section]);
    }
    return CTableModel::headerData(section, orientation, role);
}

QVariant CRegistersDataModel::data(const QModelIndex& index, int role) const
{
    CRegisterItem* item = ItemOf(index);
    switch (role) {
    case Qt::DisplayRole: return GetText(index);
    case Qt::BackgroundRole:
        // Asked by a paint alone (filters and sorting ask for the text too): what the view now shows of the row.
        if (item && index.column() == REG_COL_VALUE)
            m_ShownValues.insert(item, _ShownValue(index));
        return CTableModel::data(index, role);
    case Qt::DecorationRole: {
        if (!item || index.column() != REG_COL_NAME)
            return QVariant();
        const char* icon = nullptr;
        switch (item->Kind) {
        case RIT_CPU:
        case RIT_CPU_GROUP: icon = "cpu2.png"; break;
        case RIT_SUBGROUP:
        case RIT_PERIPHERAL_GROUP: icon = "folder-small-horizontal.png"; break;
        case RIT_FIELD: icon = "flag-small.png"; break;
        case RIT_PERIPHERALS:
        case RIT_PERIPHERAL: icon = "memory2.png"; break;
        default: return QVariant();
        }
        return GUI_GetIcon(QString::fromLatin1(icon));
    }
    case Qt::ToolTipRole: return GetToolTip(index);
    case Qt::CheckStateRole: return GetAutoCheckState(index);
    // An unread value, or an item that is neither register nor field, gives 0, so a reader of this
    // role cannot tell it from a real zero.
    case ROLE_REG_RAW_VALUE: {
        bool valid = false;
        U64 v = 0;
        if (item && item->Kind == RIT_REGISTER)
            v = GetValue(item, &valid);
        else if (item && item->Kind == RIT_FIELD)
            v = GetFieldValue(item, &valid);
        return QVariant::fromValue<quint64>(valid ? v : 0);
    }
    case ROLE_TIP_TITLE_COLUMN: return 0;
    case ROLE_REG_ITEM_KIND: return item ? item->Kind : 0;
    case ROLE_REG_SHOWN_NAME: return GetDisplayText(index);
    case ROLE_INACTIVE: return GetLockState(index);
    default: return CTableModel::data(index, role);
    }
}

bool CRegistersDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role == Qt::CheckStateRole)
        return ToggleAuto(index);
    // Text that SetValueText() does not accept falls through to the base class, which decides the
    // result.
    if (role == Qt::EditRole && SetValueText(index, value.toString()))
        return true;
    return CTableModel::setData(index, value, role);
}

Qt::ItemFlags CRegistersDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = CTableModel::flags(index);
    const CRegisterItem* item = ItemOf(index);
    if (!item)
        return f;
    if (index.column() == REG_COL_VALUE && (item->Access == ACC_WRITE_ONLY || item->Access == ACC_READ_WRITE) &&
        !GetLockState(index))
        f |= Qt::ItemIsEditable;
    // Fields show the box of their register as well, but only the register's own box can be
    // clicked.
    if (index.column() == REG_COL_AUTO && item->Kind == RIT_REGISTER && item->IsInPeripheral())
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QString CRegistersDataModel::GetText(const QModelIndex& index) const
{
    const CRegisterItem* item = ItemOf(index);
    if (!item)
        return QString();
    switch (index.column()) {
    case REG_COL_NAME: return item->GetDisplayName();
    case REG_COL_VALUE: return GetValueText(index);
    case REG_COL_ADDRESS: return GetAddressText(index);
    case REG_COL_DESCRIPTION: return item->Description;
    default: return QString();
    }
}

QString CRegistersDataModel::GetDisplayText(const QModelIndex& index) const
{
    return index.column() == REG_COL_NAME ? GetShownName(index) : GetText(index);
}

QString CRegistersDataModel::GetShownName(const QModelIndex& index) const
{
    const CRegisterItem* item = ItemOf(index);
    if (!item)
        return QString();
    // A CPU group of this name would look the same as the root "Peripherals", so it is told apart
    // in the shown text. The item's Name, the registry key, stays unchanged.
    if (item->Kind == RIT_CPU_GROUP && item->Name == QLatin1String("Peripherals"))
        return QStringLiteral("Peripherals (CPU)");
    return item->GetDisplayName();
}

QString CRegistersDataModel::GetAddressText(const QModelIndex& index) const
{
    const CRegisterItem* item = ItemOf(index);
    bool valid = false;
    const U64 addr = item ? item->GetAddress(&valid) : 0;
    // An item without an address gets an empty cell, which keeps it distinct from address 0.
    return valid ? TextUtil::FormatHex(addr, 8, false, true) : QString();
}

QVariant CRegistersDataModel::GetAutoCheckState(const QModelIndex& index) const
{
    // For a field this is the parent register, so a field mirrors its register's state. The empty
    // variant returned below means that no box is drawn at all.
    CRegister* reg = index.column() == REG_COL_AUTO ? _RegisterOf(ItemOf(index)) : nullptr;
    if (!reg || !reg->IsInPeripheral())
        return QVariant();
    return reg->Auto ? Qt::Checked : Qt::Unchecked;
}

bool CRegistersDataModel::ToggleAuto(const QModelIndex& index)
{
    CRegister* reg = _RegisterOf(ItemOf(index));
    if (!reg)
        return false;
    reg->Auto = !reg->Auto;
    const QModelIndex regIndex = IndexOf(reg, REG_COL_AUTO);
    emit dataChanged(regIndex, regIndex);
    // The field rows mirror the box, so they change as well. For three fields the range runs from
    // row 0, column 0 to row 2, column 4; without fields there would be no valid last row.
    if (!reg->Children.isEmpty())
        emit dataChanged(this->index(0, 0, IndexOf(reg)),
                         this->index(int(reg->Children.size()) - 1, REG_NUM_COLUMNS - 1, IndexOf(reg)));
    return true;
}

bool CRegistersDataModel::GetLockState(const QModelIndex& index) const
{
    const CRegisterItem* item = ItemOf(index);
    if (!item)
        return false;
    // In the "Auto" column of peripherals the item kind alone decides: a register is never locked,
    // a field always is.
    if (index.column() == REG_COL_AUTO && GetAutoCheckState(index).isValid())
        return item->Kind == RIT_FIELD;
    // While this access is available, a peripheral and everything below it is unlocked whatever
    // the base flags say. The walk up the parents finds out whether the item belongs to one; other
    // items fall through to the base flags.
    if (IsBMAAvailable())
        for (const CRegisterItem* x = item; x; x = x->Parent)
            if (x->Kind == RIT_PERIPHERALS || x->Kind == RIT_PERIPHERAL)
                return false;
    // The base class must be named here: this class's own flags() calls GetLockState(), and the
    // two would call each other without end.
    return (int(CTableModel::flags(index)) & ITEM_INACTIVE) != 0;
}

CRegister* CRegistersDataModel::_RegisterOf(CRegisterItem* item) const
{
    if (item && item->Kind == RIT_FIELD)
        item = item->Parent;
    return item && item->Kind == RIT_REGISTER ? static_cast<CRegister*>(item) : nullptr;
}

// Sets the update state back to 0 and leaves the reading to UpdateItem(). Returns 0 when a
// register was marked and -1 when there was nothing to mark or no connection.
int CRegistersDataModel::RefreshItem(const QModelIndex& index)
{
    CRegisterItem* item = ItemOf(index);
    if (!IsTargetConnected() || !item || (item->Kind != RIT_REGISTER && item->Kind != RIT_FIELD))
        return -1;
    // A field has no value of its own to read, so its register is marked in its place.
    if (item->Kind == RIT_FIELD)
        return RefreshItem(index.parent());
    SetItemRoleValue(index.sibling(index.row(), 0), ROLE_UPDATE_STATE, 0, false, true);
    return 0;
}

int CRegistersDataModel::UpdateItem(const QModelIndex& index)
{
    CRegisterItem* item = ItemOf(index);
    if (!IsTargetConnected() || !item || item->Kind != RIT_REGISTER)
        return -1;
    auto* reg = static_cast<CRegister*>(item);
    // Core registers are read with their whole group, so the state is set on the group. A
    // peripheral register is read alone. Unlike in RefreshItem(), a field is refused here.
    if (reg->IsCoreRegister()) {
        SetItemRoleValue(IndexOf(reg->Parent), ROLE_UPDATE_STATE, 2, true, true);
        _ReadGroupRegs(reg->Parent);
    } else {
        SetItemRoleValue(IndexOf(reg), ROLE_UPDATE_STATE, 2, false, true);
        _ReadRegister(reg);
    }
    return 0;
}

// ---------------------------------------------------------------- look-ups

int CRegistersDataModel::GetVantleRegIdx(const QString& name) const
{
    if (name.isEmpty())
        return -1;
    // Compares names and aliases without regard to case, in ascending order of index, so the
    // lowest matching index wins. 0xFFFFFFFF marks a register whose index is not known; it sorts
    // last, so a namesake with a real index is found before it.
    for (auto it = m_RegIndexMap.cbegin(); it != m_RegIndexMap.cend(); ++it) {
        const CRegister* r = it.value();
        if (!r->Name.compare(name, Qt::CaseInsensitive) ||
            (!r->AliasName.isEmpty() && !r->AliasName.compare(name, Qt::CaseInsensitive)))
            return it.key() == 0xFFFFFFFFu ? -1 : int(it.key());
    }
    return -1;
}

QStringList CRegistersDataModel::GetRegNames(int index, bool isProbeIndex) const
{
    // A logical number is first mapped to the probe's index; when that fails, the list is empty
    // and no substitute name is made.
    const int probe = isProbeIndex ? index : MapLogicalReg(U32(index));
    if (probe < 0)
        return QStringList();
    QStringList names;
    const QList<CRegister*> regs = m_RegIndexMap.values(U32(probe));
    // The substitute uses the number the caller passed, not the mapped one: 5 gives "R5" even if
    // it maps to another index.
    if (regs.isEmpty())
        return QStringList(QLatin1Char('R') + QString::number(index));
    // values() gives the latest first; the map's order is the order of insertion.
    for (auto it = regs.crbegin(); it != regs.crend(); ++it) {
        const QString& name = (*it)->Name;
        if (name.isEmpty())
            continue;
        // Brings the shortest name to the front, the earlier one on a tie, since callers use the
        // first entry. "R13", "SP", "MSP" become "SP", "R13", "MSP": "SP" is shorter than "R13"
        // and moves ahead, "MSP" is not shorter than "SP" and is appended.
        if (!names.isEmpty() && name.size() < names.first().size())
            names.prepend(name);
        else
            names.append(name);
    }
    return names;
}

QString CRegistersDataModel::GetRegNameAlias(const QString& name) const
{
    const int index = GetVantleRegIdx(name);
    if (index < 0)
        return QString();
    const QList<CRegister*> regs = m_RegIndexMap.values(U32(index));
    // The first alias in order of insertion is taken from all registers sharing the index, so it
    // may come from a different register than the one named.
    for (auto it = regs.crbegin(); it != regs.crend(); ++it)
        if (!(*it)->AliasName.isEmpty())
            return (*it)->AliasName;
    return QString();
}

CRegister* CRegistersDataModel::GetCPReg(const QString& id) const
{
    const QMultiMap<QString, CRegisterItem*> regs = m_Registry.value(RIT_REGISTER);
    // The id must match exactly. An empty id finds nothing; without that test it would match the
    // registers that have no id.
    for (CRegisterItem* item : regs)
        if (static_cast<CRegister*>(item)->Id == id && !id.isEmpty())
            return static_cast<CRegister*>(item);
    return nullptr;
}

void CRegistersDataModel::RemapCpuModeRegs(U32 mode)
{
    m_CpuMode = mode;
    const QList<CRegisterItem*> groups = GetItemsOfType(RIT_CPU_GROUP);
    for (CRegisterItem* g : groups) {
        if (!static_cast<CRegisterGroup*>(g)->CpuModeDependent)
            continue;
        // The position in the group serves as the logical number: the child at row 13 gets the
        // index mapped from 13. Sub-groups count as positions too, so the order of the children
        // must be kept. A failed mapping of -1 is stored as 0xFFFFFFFF.
        for (int j = 0; j < g->Children.size(); ++j)
            if (g->Children[j]->Kind == RIT_REGISTER)
                static_cast<CRegister*>(g->Children[j])->Index = U32(MapLogicalReg(U32(j)));
    }
    // The map is keyed by Index, so its old entries would lead to the wrong registers.
    _RebuildIndexMap();
}

// Every register without an id below the CPU groups and their sub-groups, under its index. Sub-group
// registers are entered too, so that they stay found by index after a change of CPU mode.
void CRegistersDataModel::_RebuildIndexMap()
{
    m_RegIndexMap.clear();
    // A std::function and not a plain lambda, because it calls itself for nested sub-groups. The
    // map only points to the registers; the tree keeps them.
    std::function<void(CRegisterItem*)> enter = [&](CRegisterItem* g) {
        for (CRegisterItem* c : g->Children) {
            if (c->Kind == RIT_REGISTER && static_cast<CRegister*>(c)->Id.isEmpty())
                m_RegIndexMap.insert(static_cast<CRegister*>(c)->Index, static_cast<CRegister*>(c));
            else if (c->Kind == RIT_SUBGROUP)
                enter(c);
        }
    };
    for (CRegisterItem* g : GetItemsOfType(RIT_CPU_GROUP))
        enter(g);
}

void CRegistersDataModel::ResolveRegIndices()
{
    bool changed = false;
    for (CRegisterItem* item : GetItemsOfType(RIT_REGISTER)) {
        auto* r = static_cast<CRegister*>(item);
        // Left alone are registers whose index came with the file, those addressed by an id and
        // those of peripherals, which are no core registers.
        if (r->HasIndex || !r->Id.isEmpty() || r->IsInPeripheral())
            continue;
        const int found = FindProbeRegIndex(r->Name);
        // A name the probe does not know gets the marker even if it had an index before, so
        // GetVantleRegIdx() then answers -1 for it.
        const U32 index = found >= 0 ? U32(found) : 0xFFFFFFFFu;
        changed = changed || index != r->Index;
        r->Index = index;
    }
    // Rebuilding is needed only if an index moved, for example from 0xFFFFFFFF to 16 once the
    // probe knows the name.
    if (changed)
        _RebuildIndexMap();
}

// ---------------------------------------------------------------- target access

bool CRegistersDataModel::IsTargetConnected() const { return CDevice::Instance()->IsConnected(); }
bool CRegistersDataModel::IsTargetHalted() const { return CDevice::Instance()->IsHalted(); }
bool CRegistersDataModel::IsBMAAvailable() const { return CDevice::Instance()->IsBMAAvailable(); }

I64 CRegistersDataModel::PerformCommand(const QString& name, const QString& arg0, const QString& arg1)
{
    const int id = ACTION_FindIdByName(name);
    // An unknown command name gives -1 without anything being performed.
    return id < 0 ? -1 : ACTION_Perform(id, arg0, arg1);
}

int CRegistersDataModel::FindProbeRegIndex(const QString& name) const
{
    // The converted name is a temporary that lives until the call returns, so the pointer is good
    // for this call only.
    return VantleApi::VL.VANTLEARM_FindReg(name.toLatin1().constData());
}

int CRegistersDataModel::MapLogicalReg(U32 number) const
{
    const CORE_PLUGIN_API* api = Core::API();
    // Without a plugin, or with one that lacks this entry, the answer is -1: GetRegNames() then
    // finds no names for logical numbers, and RemapCpuModeRegs() marks its registers as unknown.
    return api && api->pfMapReg ? api->pfMapReg(number) : -1;
}

void CRegistersDataModel::PrintError(const QString& text)
{
    // Without a console sink the text is dropped silently.
    if (IConsoleSink* sink = HOST_GetConsoleSink())
        sink->Print(text, QColor::fromRgba(HOST_GetLogErrorColor()), 0);
}
