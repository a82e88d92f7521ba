/*
 * Shows symbols as a tree of rows and lets their values be edited on the target. Top rows are
 * copies owned by the model; deeper rows are children held by those symbols. UpdateItem plans a
 * row's read, marks the row pending and sends an asynchronous request; the window hands the
 * device's answer back to the model, which matches it to waiting rows, stores it and starts the
 * reads that depend on it. Painting takes values from what was stored. The per-row lists of names,
 * formats, zones and refresh texts share the symbols' row numbers, so insertions and removals must
 * keep them in step.
 */
#include "gui/variables/symbolswindow.h"

#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/exprtoken.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/treeview.h"
#include "script/actionregistry.h"
#include "symbols/symattr.h"

#include <QAction>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QMimeData>

#include <cstring>

namespace {

// headerData indexes this by column number, so the order of the texts must follow the SYM_COL_
// values.
const char* const g_SymHeaders[SYM_NUM_COLS] = {"Name",    "Value", "Location", "Size",
                                                "Refresh", "Type",  "Access",   "Scope"};

// DWARF tag numbers, compared with what ELFAPI_GetSymTag returns when the Scope cell is built.
constexpr int TAG_COMPILE_UNIT = 0x11;
constexpr int TAG_INLINED_SUBROUTINE = 0x1D;
constexpr int TAG_LEXICAL_BLOCK = 0x0B;

// Children beyond this many are not listed (a huge array stays browsable without building it all).
constexpr int kMaxChildren = 1000;

// Command ids of Window.Add, Window.Insert and Window.Remove.
constexpr int ID_WINDOW_ADD = 93;
constexpr int ID_WINDOW_INSERT = 94;
constexpr int ID_WINDOW_REMOVE = 95;
constexpr int ID_SHOW_SOURCE = 141;
constexpr int ID_WATCH_ADD = 225;

// The stricter of the two tests: background access is not enough. WriteValue relies on it, so an
// edit is refused while the target runs.
bool _CanRead()
{
    CDevice* d = CDevice::Instance();
    return d->IsConnected() && d->IsHalted();
}

// Reads of rows whose values were dropped (watch rows refreshed while the target runs) need background access.
bool _CanReadNow()
{
    CDevice* d = CDevice::Instance();
    return d->IsConnected() && (d->IsHalted() || d->IsBMAAvailable());
}

// A data breakpoint that is on watches the address.
bool _IsWatched(I64 addr)
{
    // A negative number stands for no address, as it does in WriteValue and _PlanRead.
    if (addr < 0)
        return false;
    // Kept between calls because the icon of a name cell asks this again and again while the view
    // paints. GetWatchpoints gets a bare pointer, so the buffer has to hold DEVICE_NUM_BPS
    // entries. Only the first n are valid after a call; the rest may be left over from an earlier
    // one.
    static thread_local std::vector<WP> list(DEVICE_NUM_BPS);
    const int n = CDevice::Instance()->GetWatchpoints(list.data());
    for (int i = 0; i < n; ++i)
        if (list[size_t(i)].State == BP_STATE_ON && I64(list[size_t(i)].Addr) == addr)
            return true;
    return false;
}

} // namespace

// ---- model ----

CSymbolsDataModel::CSymbolsDataModel(QObject* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("SymbolsDataModel"));
}

CSymbolsDataModel::~CSymbolsDataModel() = default;

// The answer -1 doubles as the test for "not a top-level row", which parent() and CellText depend
// on. The map is keyed by symbol address, so it must be rebuilt whenever a symbol is added,
// removed or replaced.
int CSymbolsDataModel::_TopRow(const CSymbol* s) const { return m_TopRows.value(s, -1); }

// The minimum is taken as U32 before the cast, so an array claiming 0xFFFFFFFF elements gives 1000
// and not -1. A negative member count becomes 0.
int CSymbolsDataModel::_NumChildren(const CSymbol& s) const
{
    // Arrays list their elements, structures their members, pointers their target.
    if (s.IsArray())
        return int(std::min<U32>(s.GetArrayInfo().NumElements, kMaxChildren));
    return std::min(std::max(s.GetNumMembers(), 0), kMaxChildren);
}

// Built anew each time, since one insertion or removal shifts the number of every row below it.
void CSymbolsDataModel::_IndexRows()
{
    m_TopRows.clear();
    m_TopRows.reserve(qsizetype(m_Symbols.size()));
    for (size_t i = 0; i < m_Symbols.size(); ++i)
        m_TopRows.insert(m_Symbols[i].get(), int(i));
}

// Gives null for a row out of range. The model keeps ownership, and the pointer ends with the
// row's removal or replacement.
CSymbol* CSymbolsDataModel::GetTopSymbol(int row) const
{
    return row >= 0 && row < int(m_Symbols.size()) ? m_Symbols[size_t(row)].get() : nullptr;
}

CSymbol* CSymbolsDataModel::GetSymbol(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<CSymbol*>(index.internalPointer()) : nullptr;
}

// Each index carries the address of its symbol. Top symbols sit behind unique_ptr, so they keep
// that address when the vector grows or shifts. Children are limited by _NumChildren, so an array
// of 5000 elements gives no index for row 1000 and beyond.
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

// Being in the top-row map decides that a symbol has no parent row; only other symbols are asked
// for their parent. Parent indexes use column 0, the one column that rowCount gives children to.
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
    // The parent is itself a child, so its row is its place among its own parent's children.
    return createIndex(p->GetChildIndex(), 0, p);
}

int CSymbolsDataModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_Symbols.size());
    // Children hang on the first column only, the usual rule for Qt tree models.
    if (parent.column() != 0)
        return 0;
    CSymbol* p = GetSymbol(parent);
    return p ? _NumChildren(*p) : 0;
}

int CSymbolsDataModel::columnCount(const QModelIndex&) const { return SYM_NUM_COLS; }

// The invisible root says yes even while the model is empty; rowCount tells the real number.
bool CSymbolsDataModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    CSymbol* p = GetSymbol(parent);
    return p && parent.column() == 0 && _NumChildren(*p) > 0;
}

// Reads a value at once, for WriteValue, and only when the symbol holds none. Bytes already held
// are trusted as they are, so a caller that wants fresh ones has to clear them first. Arrays are
// left out because their text is fetched by UpdateItem.
void CSymbolsDataModel::ReadValue(CSymbol& s, const QString& zone)
{
    // A row of its own zone is not evaluated through it: it reads here, also while the target runs.
    if (!s.GetData().isEmpty() || s.IsUnreadable() || !(zone.isEmpty() ? _CanRead() : _CanReadNow()) || s.IsArray())
        return;
    const int size = int(s.GetSize());
    // The memory zone travels to ReadData as the text of a token; an empty text means no zone was
    // given.
    CTokenInfo context;
    context.sText = zone;
    if (size >= 1 && size <= 8)
        s.ReadData(s.GetAddr(), size, size, context);
}

// Decides both whether a cell offers an editor and whether WriteValue goes ahead. Arrays are
// settled before the kind and size tests, because a text array may be longer than the 8 bytes a
// single value may have.
bool CSymbolsDataModel::IsWritable(const CSymbol& s)
{
    if (s.IsConstValue() || !s.HasLoc())
        return false;
    // Character arrays take text.
    if (s.IsArray())
        return s.IsShownAsText();
    switch (s.GetKind()) {
    case SYM_KIND_NONE:
    case SYM_KIND_STRUCT:
    case SYM_KIND_UNION:
    case SYM_KIND_FUNCTION:
    case SYM_KIND_CLASS: return false;
    default: break;
    }
    const U32 size = s.GetSize();
    return size >= 1 && size <= 8;
}

// Turns typed text into bytes, low byte first for a bit field. An empty result means the input is
// not valid. When isText comes back true, the bytes belong at the symbol's data address and not at
// its own location. The length may differ from the symbol's size; WriteValue fits numbers to it.
QByteArray CSymbolsDataModel::EncodeValueText(const CSymbol& s, const QString& input, int format, bool* isText)
{
    *isText = false;
    const QString text = input.trimmed();
    if (text.isEmpty())
        return QByteArray();
    if (s.GetBitSize() != 0) {
        // A bit field: the other bits of its storage unit stay as they are.
        bool ok = false;
        const I64 n = TextUtil::ParseInt(text, 0, &ok);
        bool read = false;
        // This needs the symbol's bytes, which WriteValue reads beforehand. Without them the other
        // bits of the unit would be unknown, so the input is rejected.
        const U64 current = s.GetValueU64(&read, false);
        if (!ok || !read)
            return QByteArray();
        // Shifting a 64-bit number by 64 is undefined in C++, so the full width gets its own case.
        const U64 mask = s.GetBitSize() >= 64 ? ~0ull : (1ull << s.GetBitSize()) - 1;
        // With 3 bits at position 4, a unit of 0xFF and the input 2, the mask is 7: 0xFF loses
        // 0x70 and becomes 0x8F, then 0x20 is put in, giving 0xAF. Input too large for the field
        // is cut to its low bits, so -1 stores 7.
        const U64 value = (current & ~(mask << s.GetBitPos())) | ((U64(n) & mask) << s.GetBitPos());
        // The unit's real size is not looked at here; eight bytes go out and WriteValue cuts them
        // to it.
        QByteArray bytes(8, 0);
        for (int i = 0; i < 8; ++i)
            bytes[i] = char(value >> (8 * i));
        return bytes;
    }
    // A base found in the text itself comes first, then the cell's hex, decimal or binary format,
    // whose constant is passed on as the base. Failing both, a pointer is read as hex, so "10"
    // typed there means 0x10, and other kinds leave the choice to ParseValue.
    int base = TextUtil::GetNumberBase(text);
    if (base == 0)
        base = format == DISPLAY_FORMAT_HEX || format == DISPLAY_FORMAT_DEC || format == DISPLAY_FORMAT_BINARY
                   ? format
                   : (s.IsPointer() ? 16 : 0);
    QByteArray bytes = s.IsArray() ? QByteArray() : TextUtil::ParseValue(text, s.GetKind(), base);
    // Text is the fallback for input that did not parse as a number, and the only way for arrays.
    // Strings behind arrays and pointers get a closing zero byte; a single character does not.
    if (bytes.isEmpty() && s.IsShownAsText()) {
        bytes = text.toLatin1();
        if (s.IsArray() || s.IsPointer())
            bytes.append('\0');
        *isText = true;
    }
    return bytes;
}

// Returns an empty string once the write was accepted, else the reason for refusing it. Numbers go
// to the symbol's location, text to its data address. The order matters: read the old value,
// encode, compare, take off the offset, then change the byte order.
QString CSymbolsDataModel::WriteValue(CSymbol& s, const QString& text, const QString& zone, int format)
{
    if (!_CanRead())
        return QStringLiteral("target is not halted");
    if (!IsWritable(s))
        return QStringLiteral("value cannot be written");
    // A bit field needs the rest of its unit and the "unchanged" test needs the old bytes. If the
    // read brings nothing, that test is passed over, as the sizes then differ.
    ReadValue(s, zone);
    bool isText = false;
    QByteArray bytes = EncodeValueText(s, text, format, &isText);
    if (bytes.isEmpty())
        return QStringLiteral("invalid value \"%1\"").arg(text.trimmed());
    CDeviceDataManager* data = CDeviceDataManager::Instance();
    // zoneName points into z, so z has to live until the request has been made. A null name stands
    // for no zone.
    const QByteArray z = zone.toLatin1();
    const char* zoneName = z.isEmpty() ? nullptr : z.constData();
    if (isText) {
        // For a pointer this is the address it points to, the same one OnReadMemDone matches its
        // text by, so the string is changed and the pointer is not.
        const I64 addr = s.GetDataAddr();
        if (addr < 0)
            return QStringLiteral("value cannot be written");
        if (data->WriteMemAsync(U32(addr), U32(bytes.size()), reinterpret_cast<const U8*>(bytes.constData()), 0, 0,
                                0x20, zoneName) < 0)
            return QStringLiteral("cannot write %1 bytes at 0x%2").arg(bytes.size()).arg(U64(addr), 8, 16, QChar('0'));
        s.ClearData();
        return QString();
    }
    const int size = int(s.GetSize());
    // The low byte is first, so zeros are added at the high end and cutting drops high bytes. The
    // eight bytes made for a bit field in a 4-byte unit come down to the first four.
    if (bytes.size() < size)
        bytes.append(QByteArray(size - bytes.size(), 0));
    bytes.truncate(size);
    // Reported like a failure: setData then returns false and sends no change notice. The
    // comparison comes before the offset and byte order steps, while both sides are still in the
    // form the symbol stores.
    if (s.GetData().size() == size && s.GetData() == bytes)
        return QStringLiteral("value unchanged");
    // With an offset of 8, typing 0x108 puts 0x100 into the register, and the next read shows
    // 0x108 again.
    if (const int offset = s.GetLocOffset()) {
        // A value kept in a register with an offset: reading adds it, so writing takes it off.
        U64 v = 0;
        std::memcpy(&v, bytes.constData(), size_t(std::min(size, 8)));
        v -= U64(I64(offset));
        std::memcpy(bytes.data(), &v, size_t(std::min(size, 8)));
    }
    ELF_SYM_LOC loc = s.GetLoc();
    // In the target's byte order, as reading takes it.
    bytes = s.ToTargetOrder(bytes, loc);
    // The data manager takes its own location type. The assertion stops the build if the two sizes
    // ever drift apart, which would make the copy below read or write too much.
    DATA_SYM_LOC target;
    static_assert(sizeof target == sizeof loc);
    std::memcpy(&target, &loc, sizeof target);
    if (data->WriteSymDataAsync(&target, U32(size), zoneName, reinterpret_cast<const U8*>(bytes.constData())) < 0)
        return QStringLiteral("cannot write %1 bytes at %2").arg(size).arg(s.GetLocationText(false));
    // Read again, so the cell shows what the target holds.
    s.ClearData();
    return QString();
}

// Climbs to the top-level row, whose number picks the entry in the per-row lists. An index that is
// already at the top comes back unchanged, and an invalid one stays invalid with row -1, which
// callers here check for.
QModelIndex CSymbolsDataModel::_TopIndex(QModelIndex index) const
{
    while (index.parent().isValid())
        index = index.parent();
    return index;
}

// The nearest format wins: the row's own, then that of each ancestor, then the top row's entry in
// RowFormats. A member without a setting inside a structure set to hex is therefore shown in hex.
// 0 means that none was set.
int CSymbolsDataModel::OwnFormatOf(const QModelIndex& index) const
{
    for (QModelIndex i = index.sibling(index.row(), 0); i.isValid(); i = i.parent()) {
        const int own = CTableModel::data(i, ROLE_DISPLAY_FORMAT).toInt();
        if (own > 0)
            return own;
    }
    const int top = _TopIndex(index).row();
    return top >= 0 && top < RowFormats.size() && RowFormats[top] > 0 ? RowFormats[top] : 0;
}

int CSymbolsDataModel::FormatOf(const QModelIndex& index) const
{
    const int own = OwnFormatOf(index);
    // Display All As: the window's format for every cell without one of its own.
    return own > 0 ? own : GetOwner() ? GetOwner()->GetDisplayFormat() : 0;
}

// Looks at the row itself and then at the top row's entry in RowZones. Unlike a format, a zone set
// on a row in between is not inherited.
QString CSymbolsDataModel::ZoneOf(const QModelIndex& index) const
{
    const QString own = CTableModel::data(index.sibling(index.row(), 0), ROLE_MEMORY_ZONE).toString();
    if (!own.isEmpty())
        return own;
    const int top = _TopIndex(index).row();
    return top >= 0 && top < RowZones.size() ? RowZones[top] : QString();
}

Qt::ItemFlags CSymbolsDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = CTableModel::flags(index);
    CSymbol* s = GetSymbol(index);
    // The target's state plays no part here, so an editor can open while the target runs;
    // WriteValue then refuses the text.
    if (index.column() == SYM_COL_VALUE && s && IsWritable(*s))
        f |= Qt::ItemIsEditable;
    if (index.column() == SYM_COL_NAME)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

// Gives the text of one cell without needing an index, so the caller passes the format in. Entries
// of the per-row lists apply to top rows only; for a member _TopRow gives -1 and the symbol's own
// text is used.
QString CSymbolsDataModel::CellText(const CSymbol& s, int column, int format) const
{
    // A row without a value shows its text and why; it has no place, size or type.
    if (column != SYM_COL_NAME && column != SYM_COL_REFRESH) {
        const int top = _TopRow(&s);
        if (const QString failure = top >= 0 ? GetRowFailure(top) : QString(); !failure.isEmpty())
            return column == SYM_COL_VALUE ? failure : QString();
    }
    switch (column) {
    case SYM_COL_NAME: {
        // An entry in RowNames replaces the symbol's name. An empty entry, or a list too short to
        // have one, leaves the name as it is.
        const int top = _TopRow(&s);
        if (top >= 0 && top < RowNames.size() && !RowNames[top].isEmpty())
            return RowNames[top];
        return s.GetName();
    }
    // Only what was read: a text not read yet comes with the row's next read, never from the paint.
    case SYM_COL_VALUE: return s.GetValueText(format, true, false);
    case SYM_COL_LOCATION: return s.GetLocationText(true);
    case SYM_COL_SIZE: return s.GetSizeText(false);
    case SYM_COL_REFRESH: {
        const int top = _TopRow(&s);
        return top >= 0 && top < RowRefresh.size() ? RowRefresh[top] : QString();
    }
    case SYM_COL_TYPE: return s.GetTypeText();
    case SYM_COL_ACCESS: return s.GetAccessText();
    case SYM_COL_SCOPE: {
        // A member has the scope of the variable it belongs to, so the root is asked. A root
        // without a handle leaves the cell empty.
        const CSymbol* root = s.GetRoot();
        const ELF_SYM_HANDLE h = root ? root->GetHandle() : 0;
        // A variable of an inline expansion belongs to the inlined function, as the call stack names its frame.
        for (ELF_SYM_HANDLE scope : h ? ELFAPI_GetScopeChain(h) : QList<ELF_SYM_HANDLE>()) {
            // Lexical blocks are stepped over until something else turns up. A variable in a block
            // of an inlined function gets that function's name; in an ordinary function the walk
            // stops at the function and the scope list below decides.
            const int tag = ELFAPI_GetSymTag(scope);
            if (tag == TAG_INLINED_SUBROUTINE)
                return ELFAPI_GetSymName(scope);
            if (tag != TAG_LEXICAL_BLOCK)
                break;
        }
        const QList<ELF_SYM_HANDLE> scopes = h ? ELFAPI_GetScopes(h) : QList<ELF_SYM_HANDLE>();
        if (scopes.isEmpty())
            return QString();
        const QString name = ELFAPI_GetSymName(scopes.first());
        if (ELFAPI_GetSymTag(scopes.first()) != TAG_COMPILE_UNIT)
            return name;
        // A unit is named by the path it was built from: show where the file is found now (the project's
        // path substitutes applied), looked up once per path.
        auto known = m_UnitPaths.constFind(name);
        // A path that was not found is stored under its own name, so a missing file is not
        // searched for on every paint. The entries last until Clear, so a file found elsewhere
        // later shows only after that.
        if (known == m_UnitPaths.constEnd()) {
            const QString found = CFileFinder::Instance()->ResolveFilePath(name);
            known = m_UnitPaths.insert(name, found.isEmpty() ? name : found);
        }
        return known.value();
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
    case Qt::DisplayRole:
    case Qt::EditRole:
        // Display and edit roles share this branch, so an editor opens with the text the cell
        // shows.
        if (index.column() == SYM_COL_VALUE) {
            if (const auto* window = qobject_cast<const CSymbolsWindow*>(GetOwner());
                window && window->IsRowStale(_TopIndex(index).row()))
                return QString();
            // A character array's text comes with its row's read: fetching it here would wait for the target
            // while the view paints.
            if (s->IsArray() && s->IsShownAsText() && _MayRead() &&
                CTableModel::data(index.sibling(index.row(), 0), ROLE_UPDATE_STATE).toInt() != 1)
                return QString();
            return CellText(*s, index.column(), FormatOf(index));
        }
        if (index.column() == SYM_COL_TYPE) {
            const QString zone = ZoneOf(index);
            const QString type = CellText(*s, index.column());
            return zone.isEmpty() ? type : type + QStringLiteral(" via ") + zone;
        }
        return CellText(*s, index.column());
    case ROLE_SORT_VALUE:
        // The name column answers the value too: a row's change mark is decided from the first cell of the
        // rows a value notice names, and sorting and filtering by name go by the text.
        if (index.column() == SYM_COL_NAME || index.column() == SYM_COL_VALUE) {
            // An int of -1 marks a row without a value; real values are unsigned 64-bit, so the
            // two differ in type.
            bool ok = false;
            const U64 v = s->GetValueU64(&ok, true);
            return ok ? QVariant(qulonglong(v)) : QVariant(-1);
        }
        if (index.column() == SYM_COL_LOCATION)
            return QVariant(qlonglong(s->GetAddr()));
        if (index.column() == SYM_COL_SIZE)
            return QVariant(qulonglong(s->GetSize()));
        return QVariant();
    // The first column uses the expression built by the symbol and not the cell text, so a label
    // from RowNames does not enter the hash.
    case ROLE_HASH_TEXT: return index.column() == 0 ? s->BuildExpression(64) : CellText(*s, index.column());
    case Qt::DecorationRole: {
        if (index.column() != SYM_COL_NAME)
            return QVariant();
        // A data breakpoint that is on takes the place of the kind letter. The valid flag keeps a
        // symbol without a usable address from being compared with the breakpoints.
        bool valid = false;
        const I64 addr = s->GetAddr(&valid);
        if (valid && _IsWatched(addr))
            return GUI_GetIcon(QStringLiteral("watchpoint-small.png"));
        // The kind letter; functions always, the other kinds while symbol icons are switched on.
        const char letter = s->GetIconLetter();
        if (!letter)
            return QVariant();
        ICON_STYLE style;
        GetIconStyle(style, index);
        const QColor dimmed = GUI_GetTextColor(false);
        // A row whose text is drawn dimmed gets its icon in the same dimmed colour.
        if (CTableModel::data(index, Qt::ForegroundRole).value<QColor>() == dimmed)
            style.Color = dimmed.rgba();
        const QPixmap& icon = GUI_GetSymbolIcon(letter, style, letter == 'f');
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    default: return CTableModel::data(index, role);
    }
}

// Only an edit of the Value column writes to the target. Everything else goes to the base class,
// which is also how _SetUpdateState stores a row's state.
bool CSymbolsDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    CSymbol* s = GetSymbol(index);
    if (role != Qt::EditRole || index.column() != SYM_COL_VALUE || !s)
        return CTableModel::setData(index, value, role);
    // The reason stays in LastWriteError, since Qt's bool result cannot carry it. A successful
    // write leaves it empty.
    LastWriteError = WriteValue(*s, value.toString(), ZoneOf(index), FormatOf(index));
    if (!LastWriteError.isEmpty())
        return false;
    // The whole row is announced, from the first column to the last, and not just the edited cell.
    NotifyDataChanged(index.sibling(index.row(), 0), index.sibling(index.row(), SYM_NUM_COLS - 1));
    return true;
}

QVariant CSymbolsDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check also guards the lookup in g_SymHeaders. HeaderName, when set, renames the
    // first column only.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < SYM_NUM_COLS) {
        if (section == SYM_COL_NAME && !HeaderName.isEmpty())
            return HeaderName;
        return QString::fromLatin1(g_SymHeaders[section]);
    }
    return CTableModel::headerData(section, orientation, role);
}

// The lists that run parallel to the rows go together with the symbols, so that no old name or
// format lands on a row added later. Found unit paths are dropped too and will be looked up again.
void CSymbolsDataModel::Clear()
{
    BeginReset();
    m_Symbols.clear();
    m_TopRows.clear();
    RowNames.clear();
    RowRefresh.clear();
    RowFormats.clear();
    RowZones.clear();
    m_UnitPaths.clear();
    endResetModel();
}

// The rows become detached copies, so later changes to the caller's list do not reach the model.
// The per-row lists are left alone: a caller that changes which symbol sits in which row has to
// set them to match.
void CSymbolsDataModel::SetSymbols(const QSymbolList& symbols)
{
    BeginReset();
    m_Symbols.clear();
    for (const CSymbol& s : symbols)
        m_Symbols.push_back(std::make_unique<CSymbol>(s.Detached()));
    _IndexRows();
    endResetModel();
}

void CSymbolsDataModel::InsertSymbol(const CSymbol& symbol, int row)
{
    // A negative row inserts at the top and one past the end appends.
    row = std::clamp(row, 0, int(m_Symbols.size()));
    beginInsertRows(QModelIndex(), row, row);
    // The per-row texts move with their rows, so the rows below keep their names during the insertion.
    const int before = int(m_Symbols.size());
    // A list is moved along only when it has one entry for each row. An unused, empty list stays
    // empty, and its readers then fall back to their defaults.
    if (RowNames.size() == before)
        RowNames.insert(row, QString());
    if (RowRefresh.size() == before)
        RowRefresh.insert(row, QString());
    if (RowFormats.size() == before)
        RowFormats.insert(row, 0);
    if (RowZones.size() == before)
        RowZones.insert(row, QString());
    m_Symbols.insert(m_Symbols.begin() + row, std::make_unique<CSymbol>(symbol.Detached()));
    _IndexRows();
    endInsertRows();
}

void CSymbolsDataModel::RemoveSymbol(int row)
{
    if (row < 0 || row >= int(m_Symbols.size()))
        return;
    // Qt requires the change to happen between the begin and end calls, with the row still present
    // at the begin call. The lists may be shorter than the symbols, so each is checked separately.
    beginRemoveRows(QModelIndex(), row, row);
    m_Symbols.erase(m_Symbols.begin() + row);
    _IndexRows();
    if (row < RowNames.size())
        RowNames.removeAt(row);
    if (row < RowRefresh.size())
        RowRefresh.removeAt(row);
    if (row < RowFormats.size())
        RowFormats.removeAt(row);
    if (row < RowZones.size())
        RowZones.removeAt(row);
    endRemoveRows();
}

// Puts a new symbol in an existing row and keeps that row's name, format and zone, as the lists
// are not touched.
void CSymbolsDataModel::ReplaceSymbol(int row, const CSymbol& symbol)
{
    if (row < 0 || row >= int(m_Symbols.size()))
        return;
    // A new row structure: the view must not keep indexes into the old symbol's children.
    BeginReset();
    auto fresh = std::make_unique<CSymbol>(symbol.Detached());
    // The children must be taken over before the next statement, which destroys the old symbol.
    // The row map is rebuilt afterwards because the symbol's address has changed.
    fresh->TakeChildrenOf(*m_Symbols[size_t(row)]);
    m_Symbols[size_t(row)] = std::move(fresh);
    _IndexRows();
    endResetModel();
}

// Visits cached children only, so clearing a large array does not build its elements just to empty
// them.
static void _ForgetData(CSymbol& s)
{
    s.ClearData();
    for (int i = 0; i < s.GetNumCachedChildren() + 64; ++i)
        if (CSymbol* c = s.FindCachedChild(i))
            _ForgetData(*c);
}

// Drops the stored bytes and sends no change notice; the window's method of the same name calls
// the base class for the rest.
void CSymbolsDataModel::InvalidateValues()
{
    for (auto& s : m_Symbols)
        _ForgetData(*s);
}

// Covers the top-level rows only. With no rows the last index would be invalid, hence the check.
void CSymbolsDataModel::NotifyAllChanged()
{
    if (!m_Symbols.empty())
        NotifyDataChanged(index(0, 0), index(int(m_Symbols.size()) - 1, SYM_NUM_COLS - 1));
}

// ---- reads ----

namespace {

// What a row's value read asks the data manager for: the location, the bytes (a member of an aggregate kept
// in a register: the register's bytes up to the member's end) and how many of them lead the member's.
struct VALUE_READ
{
    ELF_SYM_LOC Loc{};
    U32 Size = 0;
    int Skip = 0;
};

// Only the last two plans lead to a request. UpdateItem settles the others on the spot and marks
// the row current.
enum READ_PLAN
{
    PLAN_KEEP,       // never read as a whole (structures, unions, functions, values over 8 bytes)
    PLAN_LOCAL,      // known without the target: a constant, the address of a plain array
    PLAN_EMPTY,      // no location: no value
    PLAN_UNREADABLE, // a location that cannot be read
    PLAN_VALUE,      // a value of at most 8 bytes at a location
    PLAN_TEXT,       // up to 32 bytes of text at the array's address
};

// Limits the requests and the answers alike: an array of 100 characters asks for 32 bytes, and
// OnReadMemDone ignores an answer longer than this.
constexpr U32 kTextBytes = 32;

// Compares raw bytes, so an answer matches only if it carries its location just as it was sent. At
// most the first two pieces are looked at.
bool _SameLoc(const ELF_SYM_LOC& a, const ELF_SYM_LOC& b)
{
    if (a.NumPieces != b.NumPieces)
        return false;
    for (U32 i = 0; i < a.NumPieces && i < 2; ++i)
        if (std::memcmp(&a.Pieces[i], &b.Pieces[i], sizeof a.Pieces[i]) != 0)
            return false;
    return true;
}

// The zone of an answer or a row: the empty name and "Default" are the default zone.
bool _SameZone(const QString& a, const QString& b)
{
    const auto plain = [](const QString& z) {
        return z.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0 ? QString() : z;
    };
    return plain(a).compare(plain(b), Qt::CaseInsensitive) == 0;
}

// What a row's value needs: nothing of the target for some, else one read.
READ_PLAN _PlanRead(const CSymbol& s, VALUE_READ* read)
{
    // Arrays go first, or their size would send most long ones to PLAN_KEEP. A 20-character array
    // with an address gets its text read; an array of numbers needs only its address, as its
    // elements are rows of their own.
    if (s.IsArray())
        return s.IsShownAsText() && s.GetAddr() >= 0 ? PLAN_TEXT : PLAN_LOCAL;
    const int kind = s.GetKind();
    const U32 size = s.GetSize();
    // Eight bytes is the most a single value can hold here. Structures and unions keep no bytes
    // themselves; their members are read row by row.
    if (kind == SYM_KIND_STRUCT || kind == SYM_KIND_UNION || kind == SYM_KIND_FUNCTION || size == 0 || size > 8)
        return PLAN_KEEP;
    ELF_SYM_LOC loc = s.GetLoc();
    if (loc.NumPieces == 0)
        return PLAN_EMPTY;
    // A constant is recognised before the availability test, as it needs no readable place. One
    // that is mixed with other pieces goes on to the normal read.
    if (loc.Pieces[0].Kind == ELF_LOC_CONST && !ELF_IsMixedLoc(loc))
        return PLAN_LOCAL;
    if (!ELF_IsLocAvailable(loc))
        return PLAN_UNREADABLE;
    int skip = 0;
    // A 2-byte member at byte 2 of a register is asked for as 4 bytes from the register's start
    // with Skip 2, and OnReadLocDone drops the first two. At byte 6 a 4-byte member would need 10
    // bytes, so it counts as unreadable. The offset is cleared in the copy, and since request and
    // answer are both planned here, the two locations still compare equal.
    if (loc.NumPieces == 1 && loc.Pieces[0].Kind == ELF_LOC_REG && loc.Pieces[0].Offset > 0) {
        skip = loc.Pieces[0].Offset;
        loc.Pieces[0].Offset = 0;
        if (skip + int(size) > 8)
            return PLAN_UNREADABLE;
    }
    read->Loc = loc;
    read->Size = U32(skip) + size;
    read->Skip = skip;
    return PLAN_VALUE;
}

// A pointer whose target is shown as text also reads the text once its own value is known.
bool _ReadsPointerText(const CSymbol& s) { return s.IsPointer() && s.IsShownAsText(); }

} // namespace

// While the target runs, the window must have background updates switched on and the device must
// offer the access. A model without an owner window never reads.
bool CSymbolsDataModel::_MayRead() const
{
    CModelViewWindow* owner = GetOwner();
    CDevice* d = CDevice::Instance();
    if (!owner || !d->IsConnected())
        return false;
    return d->IsHalted() || (owner->TestFlag(WINDOW_FLAG_BACKGROUND_UPDATE) && d->IsBMAAvailable());
}

// The state sits on the row's first column: 0 asks for a read, 2 waits for an answer, 1 is
// current.
void CSymbolsDataModel::_SetUpdateState(const QModelIndex& index, int state)
{
    setData(index.sibling(index.row(), 0), state, ROLE_UPDATE_STATE);
}

// Returns 1 when the row was settled during the call and can be repainted, and 0 when it was not
// read or its answer is still to come.
int CSymbolsDataModel::UpdateItem(const QModelIndex& index)
{
    if (!_MayRead())
        return 0;
    const QModelIndex row = index.sibling(index.row(), 0);
    CSymbol* s = GetSymbol(row);
    if (!s || !s->Exists())
        return 0;
    // A row of an earlier halt's frame would read the value at that frame's location: it asks once it is current.
    if (const auto* window = qobject_cast<const CSymbolsWindow*>(GetOwner());
        window && window->IsRowStale(_TopIndex(row).row()))
        return 0;
    // A member of a pointer's target is read once the pointer's own value is current.
    for (QModelIndex a = row.parent(); a.isValid(); a = a.parent()) {
        CSymbol* p = GetSymbol(a);
        if (!p || !(p->IsPointer() || p->IsReference()))
            continue;
        // While the pointer is pending or unread, its old value could lead to the wrong address,
        // so this row gives up for now. For p->q->x with nothing read, x asks for q, q finds p
        // unread and asks for p; each answer then starts the next level through UpdateChildren.
        const int state = a.data(ROLE_UPDATE_STATE).toInt();
        if (state == 2)
            return 0;
        if (state == 0) {
            UpdateItem(a);
            return 0;
        }
    }
    VALUE_READ read;
    const READ_PLAN plan = _PlanRead(*s, &read);
    switch (plan) {
    case PLAN_LOCAL: s->ReadData(s->GetAddr(), int(s->GetSize()), int(s->GetSize()), CTokenInfo()); break;
    case PLAN_EMPTY: s->ClearData(); break;
    case PLAN_UNREADABLE: s->SetUnreadable(); break;
    default: break;
    }
    // Nothing is needed from the target, so the row is marked current at once and not asked for
    // again and again.
    if (plan != PLAN_VALUE && plan != PLAN_TEXT) {
        _SetUpdateState(row, 1);
        return 1;
    }
    const QByteArray zone = ZoneOf(row).toLatin1();
    const char* zoneName = zone.isEmpty() ? nullptr : zone.constData();
    CDeviceDataManager* data = CDeviceDataManager::Instance();
    // Must come before the request: an answer arriving inside the call marks the row current, and
    // setting the state afterwards would turn it back to pending.
    _SetUpdateState(row, 2);
    // An answer from the cache comes before the request returns.
    m_Asking = row;
    int r = 1;
    if (plan == PLAN_TEXT) {
        const U32 count = std::min<U32>(s->GetSize(), kTextBytes);
        r = data->ReadMemAsync(GetOwner(), U32(s->GetAddr()), count, zoneName, 0,
                               I8(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH)), 0);
    } else {
        DATA_SYM_LOC loc;
        std::memcpy(&loc, &read.Loc, sizeof loc);
        // A result of 1 from a location read marks the value unreadable, while 2 means the answer
        // comes later.
        r = data->ReadSymDataAsync(GetOwner(), &loc, read.Size, zoneName);
        if (r == 1)
            s->SetUnreadable();
    }
    // Has to be reset before any later answer arrives, or that answer would be offered to this row
    // alone.
    m_Asking = QModelIndex();
    if (r == 2)
        return 0;
    // Answered from the cache (the answer is stored already) or refused: the row is current as it is.
    _SetUpdateState(row, 1);
    return 1;
}

// Lists the rows an answer may belong to. Device callbacks name a location or an address but no
// row, so the handlers search these candidates.
QModelIndexList CSymbolsDataModel::_RowsAwaitingAnswers() const
{
    QModelIndexList rows;
    CModelViewWindow* owner = GetOwner();
    if (!owner)
        return rows;
    // An answer from the cache belongs to the row that is asking.
    if (m_Asking.isValid())
        return {m_Asking};
    rows = owner->GetItemsToUpdate(0);
    // The pointers whose targets are in view may be out of view themselves.
    const int shown = int(rows.size());
    // The count was taken before the loop starts to append, so added pointers are not walked
    // themselves. The contains test keeps a pointer shared by several visible members from being
    // listed twice.
    for (int i = 0; i < shown; ++i)
        for (QModelIndex a = rows[i].parent(); a.isValid(); a = a.parent())
            if (CSymbol* p = GetSymbol(a); p && (p->IsPointer() || p->IsReference()) && !rows.contains(a))
                rows.append(a);
    return rows;
}

// Hands one answer to each waiting row that would have made the same request, so a variable listed
// twice is filled by a single read.
void CSymbolsDataModel::OnReadLocDone(const ELF_SYM_LOC& loc, U32 size, const char* zone, const U8* data, bool failed)
{
    if (!data || size < 1 || size > 8)
        return;
    const QString answerZone = zone ? QString::fromLatin1(zone) : QString();
    for (const QModelIndex& row : _RowsAwaitingAnswers()) {
        CSymbol* s = GetSymbol(row);
        // A row that is already current has no open request, so the answer is not applied to it
        // again.
        if (!s || row.data(ROLE_UPDATE_STATE).toInt() == 1)
            continue;
        // The plan is worked out again instead of being stored with the request. If the row's
        // symbol or location changed in the meantime, the comparison fails and the late answer is
        // dropped.
        VALUE_READ read;
        if (_PlanRead(*s, &read) != PLAN_VALUE || read.Size != size || !_SameLoc(read.Loc, loc) ||
            !_SameZone(answerZone, ZoneOf(row)))
            continue;
        // Kept to tell whether a pointer has moved, which decides if its text must be fetched
        // again.
        const QByteArray before = s->GetData();
        if (failed)
            s->SetUnreadable();
        else
            s->SetData(s->FromTargetOrder(
                QByteArray(reinterpret_cast<const char*>(data) + read.Skip, int(size) - read.Skip), read.Loc));
        _SetUpdateState(row, 1);
        NotifyRowsChanged(row, row);
        if (s->IsPointer() || s->IsReference()) {
            // Text is fetched when the pointer changed or has no text yet. A null pointer, or one
            // whose value could not be read, asks for nothing.
            if (_ReadsPointerText(*s) && (s->GetData() != before || s->GetStringData().isEmpty())) {
                bool ok = false;
                const U64 target = s->GetValueU64(&ok, true);
                if (ok && target != 0) {
                    const QByteArray z = ZoneOf(row).toLatin1();
                    CDeviceDataManager::Instance()->ReadMemAsync(GetOwner(), U32(target), kTextBytes,
                                                                 z.isEmpty() ? nullptr : z.constData(), 0,
                                                                 I8(SysVars::GetValueByIndex(VAR_ACCESS_WIDTH)), 0);
                }
            }
            // The target's members read again from the new value.
            SetItemRoleValue(row, ROLE_UPDATE_STATE, 0, true, false);
            // Takes up the members that UpdateItem turned away while this pointer's value was
            // missing. A collapsed row has none in view and starts no reads.
            UpdateChildren(row);
        }
    }
}

// Stores text for arrays and for the targets of pointers. There is no failure flag: an answer
// without data is ignored.
void CSymbolsDataModel::OnReadMemDone(U32 addr, U32 count, const char* zone, const U8* data)
{
    if (!data || count > kTextBytes)
        return;
    const QString answerZone = zone ? QString::fromLatin1(zone) : QString();
    for (const QModelIndex& row : _RowsAwaitingAnswers()) {
        CSymbol* s = GetSymbol(row);
        // Rows are matched by the address their text lies at: the array's own, or the one a
        // pointer holds now. An answer for a pointer that has moved on therefore finds no match.
        if (!s || !s->IsShownAsText() || s->GetDataAddr() != I64(addr) || !_SameZone(answerZone, ZoneOf(row)))
            continue;
        // An array must get the count UpdateItem asked for: 10 bytes for 10 characters, 32 for
        // 100. A pointer gives no length to compare with.
        if (!s->IsPointer() && std::min<U32>(s->GetSize(), kTextBytes) != count)
            continue;
        s->SetStringData(QByteArray(reinterpret_cast<const char*>(data), int(count)));
        _SetUpdateState(row, 1);
        NotifyRowsChanged(row, row);
    }
}

// Goes through one level of an expanded row. Rows settled at once are repainted here; pending ones
// are repainted when their answers arrive.
void CSymbolsDataModel::UpdateChildren(const QModelIndex& index)
{
    CModelViewWindow* owner = GetOwner();
    if (!owner || !index.data(ROLE_EXPANDED).toBool())
        return;
    const int rows = rowCount(index);
    for (int i = 0; i < rows; ++i) {
        // The parameter hides the method of the same name, hence this->.
        const QModelIndex child = this->index(i, 0, index);
        if (owner->IsItemUpdateRequired(child) && UpdateItem(child))
            NotifyRowsChanged(child, child);
    }
}

// ---- window ----

CSymbolsWindow::CSymbolsWindow(QWidget* parent, const QString& name, const MODEL_FACTORY& factory)
    : CModelViewWindow(parent, name)
{
    resize(220, 198);
    m_View = new CTreeView(this, true);
    SetView(m_View, false);
    setCentralWidget(m_View);
    // A factory lets the creator of the window put in another model; without one the plain symbols
    // model is used. The column settings below follow SetModel.
    m_Model = factory ? factory(this) : new CSymbolsDataModel(this);
    SetModel(m_Model);
    actionSymRemove = new QAction(GUI_GetIcon(QStringLiteral("cross-script.png")), QStringLiteral("&Remove"), this);
    actionSymRemove->setObjectName(QStringLiteral("actionSymRemove"));
    // The key then works while the focus is in this window or one of its children, so several
    // windows can use the same key without clashing.
    actionSymRemove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actionSymAutoMode = new QAction(QStringLiteral("&Auto Mode"), this);
    actionSymAutoMode->setObjectName(QStringLiteral("actionSymAutoMode"));
    actionSymAutoMode->setCheckable(true);
    actionSymAutoMode->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    SetColumnFlags(SYM_COL_NAME, COLUMN_FLAG_TEXT);
    SetColumnFlags(SYM_COL_VALUE, COLUMN_FLAG_VALUE_FONT | COLUMN_FLAG_NUMBER);
    SetColumnOption(SYM_COL_VALUE, 1); // values drawn in the colours of their change state
    SetColumnFlags(SYM_COL_LOCATION, COLUMN_FLAG_VALUE_FONT);
    SetColumnFlags(SYM_COL_SIZE, COLUMN_FLAG_DEC);
    SetColumnFlags(SYM_COL_TYPE, COLUMN_FLAG_TEXT);
    SetColumnFlags(SYM_COL_ACCESS, COLUMN_FLAG_TEXT);
    SetColumnFlags(SYM_COL_SCOPE, COLUMN_FLAG_TEXT);
    // Access is shown again by SetSrcLanguage when the language calls for it.
    m_View->setColumnHidden(SYM_COL_ACCESS, true);
    m_View->setColumnHidden(SYM_COL_REFRESH, true);
    m_View->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view's own menu request (a right click on the rows) would otherwise end at the view.
    connect(m_View, &QWidget::customContextMenuRequested, this, [this](QPoint pos) { OnContextMenuRequested(pos); });
    // Qt honours an action's shortcut only once the action has been added to a widget.
    addAction(actionSymRemove);
    connect(actionSymRemove, &QAction::triggered, this, &CSymbolsWindow::OnActionRemoveTriggered);
    // Each action's key and tips are its command's: Remove is Del, the window's Clear Alt+Del.
    ACTION_LinkWidgetActions(this);
}

// Shows the Access column for LANG_CPP and hides it for any other language. Calling it again after
// a change of language is enough to switch the column.
void CSymbolsWindow::SetSrcLanguage(ELF_SRC_LANG language)
{
    CModelViewWindow::SetSrcLanguage(language);
    constexpr ELF_SRC_LANG LANG_CPP = 2;
    m_View->setColumnHidden(SYM_COL_ACCESS, language != LANG_CPP);
}

// Gives the text that names a row in commands and drags: the label of a top row, else the path of
// the symbol, else what the name cell shows. Remove, Insert and dragging all use it, so they agree
// on what a row is called.
QString CSymbolsWindow::ExpressionOf(const QModelIndex& index) const
{
    const QModelIndex first = index.sibling(index.row(), 0);
    if (!first.parent().isValid() && first.row() < m_Model->RowNames.size() &&
        !m_Model->RowNames[first.row()].isEmpty())
        return m_Model->RowNames[first.row()];
    // A member or element by its path from the top-level row ("g_shapes[1]", "g_origin.x"), as its menu names it.
    CSymbol* s = m_Model->GetSymbol(first);
    const QString path = s ? s->GetExpression() : QString();
    return path.isEmpty() ? first.data(Qt::DisplayRole).toString() : path;
}

QList<int> CSymbolsWindow::GetStateKeys() { return CModelViewWindow::GetStateKeys() << STATE_KEY_DISPLAY_FORMAT; }

// Writes the format by its script name, which ParseStateValue turns back into the number.
QString CSymbolsWindow::GetStateValueText(int id)
{
    if (id != STATE_KEY_DISPLAY_FORMAT)
        return CModelViewWindow::GetStateValueText(id);
    // The default is no setting: the item is left out.
    const int format = GetDisplayFormat();
    return format == DISPLAY_FORMAT_DEFAULT ? QString()
                                            : QString::fromLatin1(ScriptConst::GetDisplayFormatName(format));
}

// Accepts four formats by their script names, quoted or not. Any other text gives the default
// format, so an unknown setting does not reach the cells.
int CSymbolsWindow::ParseStateValue(int id, QString text)
{
    if (id != STATE_KEY_DISPLAY_FORMAT)
        return CModelViewWindow::ParseStateValue(id, text);
    const I64 format = ScriptConst::GetValue(TextUtil::Unquote(text));
    return format == DISPLAY_FORMAT_BINARY || format == DISPLAY_FORMAT_CHAR || format == DISPLAY_FORMAT_DEC ||
                   format == DISPLAY_FORMAT_HEX
               ? int(format)
               : DISPLAY_FORMAT_DEFAULT;
}

// The base class has to restore the stored values first, since the display format is then fetched
// from them.
void CSymbolsWindow::RestoreWindowState(CUserFile* file)
{
    CModelViewWindow::RestoreWindowState(file);
    _SetOwnDisplayFormat(GetStateValue(STATE_KEY_DISPLAY_FORMAT, true));
}

// Back to the default, so the closed project's format does not carry over into the next one.
void CSymbolsWindow::OnProjectFileClosed(QString path)
{
    CModelViewWindow::OnProjectFileClosed(path);
    _SetOwnDisplayFormat(DISPLAY_FORMAT_DEFAULT);
}

// Set as the window's own without Display All As, which would take the formats the rows have.
void CSymbolsWindow::_SetOwnDisplayFormat(int format)
{
    if (format == GetDisplayFormat())
        return;
    CWindow::SetDisplayFormat(format);
    Repaint();
}

void CSymbolsWindow::OnActionRemoveTriggered()
{
    // The view may show sorted or filtered rows, so its index is mapped to the model's before the
    // row is looked at. Members cannot be removed on their own, only top-level rows.
    QModelIndex current = MapToSource(GetCurrentIndex());
    if (!current.isValid() || current.parent().isValid() || !IsContentsModifiable())
        return;
    const QString name = ExpressionOf(current);
    // Removal runs as a command that names the window and the row, the way a script would ask for
    // it; the model is not changed here directly.
    if (!name.isEmpty())
        ACTION_Perform(ID_WINDOW_REMOVE, GetName(), name);
}

QDrag* CSymbolsWindow::StartItemDrag(const QModelIndex& index)
{
    QDrag* drag = CModelViewWindow::StartItemDrag(index);
    const QModelIndex source = MapToSource(index);
    // Puts the full path in place of the text set by the base class, since a member's bare name
    // would not identify it where it is dropped.
    if (drag && drag->mimeData() && source.column() == SYM_COL_NAME) {
        const QString path = ExpressionOf(source);
        if (!path.isEmpty())
            drag->mimeData()->setText(path);
    }
    return drag;
}

void CSymbolsWindow::OnDragEnter(QDragEnterEvent* event)
{
    if (event && acceptDrops() && event->mimeData() &&
        (event->mimeData()->hasText() || event->mimeData()->hasFormat(QStringLiteral(".symbol"))))
        event->acceptProposedAction();
}

void CSymbolsWindow::OnDragDrop(QDropEvent* event)
{
    if (!event || !acceptDrops() || !event->mimeData() || !event->mimeData()->hasText())
        return;
    const QString text = event->mimeData()->text().trimmed();
    if (text.isEmpty())
        return;
    // The event's position is relative to this window, while indexAt expects coordinates of the
    // view's viewport.
    const QPoint at = m_View->viewport()->mapFrom(this, event->position().toPoint());
    const QModelIndex target = MapToSource(m_View->indexAt(at));
    // Dropping on a top-level row inserts in front of it. Empty space, or a row marked to stay
    // last, adds the text without a position.
    if (target.isValid() && !target.data(ROLE_KEEP_LAST).toBool()) {
        const QModelIndex top = target.parent().isValid() ? QModelIndex() : target;
        const QString before = top.isValid() ? ExpressionOf(top) : target.data(Qt::DisplayRole).toString();
        ACTION_Perform(ID_WINDOW_INSERT, GetName(), text, before);
    } else {
        ACTION_Perform(ID_WINDOW_ADD, GetName(), text);
    }
    event->acceptProposedAction();
}

// Returns null for a name that has no command, so callers test the result.
QAction* CSymbolsWindow::CommandAction(const char* name)
{
    const int id = ACTION_FindIdByObjectName(QString::fromLatin1(name));
    return id >= 0 ? ACTION_GetQAction(id) : nullptr;
}

// A null name stands for a separator, and names without an action are passed over, so one list
// serves wherever some commands are missing.
void CSymbolsWindow::AddCommandEntries(QMenu* menu, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (!name)
            menu->addSeparator();
        else if (QAction* a = CommandAction(name))
            menu->addAction(a);
    }
}

// Offers either Clear or Set, depending on whether the Clear command is visible at the moment.
void CSymbolsWindow::AddDataBreakpointEntries(QMenu* menu)
{
    QAction* clear = CommandAction("actionBPClearWP");
    AddCommandEntries(menu,
                      {clear && clear->isVisible() ? "actionBPClearWP" : "actionBPSetWP", "actionBPEditDialogWP"});
}

// For a row the call goes through this class's menu; otherwise the CWindow version is named
// explicitly, which sets the format of the whole window.
void CSymbolsWindow::AddFormatMenu(QPoint pos, QMenu* menu, bool forRow)
{
    if (forRow)
        AddDisplayFormatMenu(pos, menu);
    else
        CWindow::AddDisplayFormatMenu(pos, menu);
}

void CSymbolsWindow::AddFilterBarEntry(QMenu* menu)
{
    if (SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED))
        return;
    // The separator is left out of an empty menu, where it would stand at the top.
    if (!menu->isEmpty())
        menu->addSeparator();
    menu->addAction(actionToggleFilterBar);
}

// The position is relative to the viewport, as the view's menu request delivers it, and is turned
// into screen coordinates for the popup. An empty menu is not opened.
void CSymbolsWindow::ExecContextMenu(QMenu* menu, QPoint pos)
{
    if (menu->isEmpty())
        return;
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(menu, m_View->viewport()->mapToGlobal(pos));
}

// Adding the shared command actions to the window lets their keys work here as well.
void CSymbolsWindow::OnGuiInitComplete()
{
    CModelViewWindow::OnGuiInitComplete();
    for (const char* name : {"actionDataGraphAdd", "actionBPClearWP", "actionBPSetWP", "actionBPEditDialogWP"})
        if (QAction* a = CommandAction(name))
            addAction(a);
}

void CSymbolsWindow::OnItemClicked(QModelIndex index)
{
    CModelViewWindow::OnItemClicked(index);
    ACTION_ResetArgs(ID_WATCH_ADD);
    // The symbol is taken from the pointer inside the index, so the index must belong to this
    // model and not to a sorting or filtering one. Serial number 0 reports that nothing is
    // selected, in line with GetSymbol, which finds nothing for 0.
    if (CSymbol* s = m_Model->GetSymbol(index)) {
        emit InstSelected(-1);
        emit SymbolSelected(s->GetSerialNo());
    } else {
        emit SymbolSelected(0);
    }
}

// Value cells and cells that can be edited are left to the editor; activating another cell shows
// the source.
void CSymbolsWindow::OnItemActivated(QModelIndex index)
{
    if (index.isValid() && index.column() != SYM_COL_VALUE && !(m_Model->flags(index) & Qt::ItemIsEditable))
        ACTION_Perform(ID_SHOW_SOURCE);
}

// Replaces the whole model content with the old symbols followed by the new ones, so existing rows
// keep their numbers but the view is reset.
void CSymbolsWindow::AddSymbols(const QSymbolList& symbols)
{
    QSymbolList all = GetSymbols();
    all += symbols;
    m_Model->SetSymbols(all);
    NotifyContentChanged();
    HideEmptyPanel();
}

// Returns copies, so changing the list does not change the rows.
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

// Top-level rows are searched before their members, so a direct hit needs no descent. The pointer
// belongs to the model.
CSymbol* CSymbolsWindow::GetSymbol(U64 key) const
{
    if (!key)
        return nullptr;
    for (int i = 0; i < m_Model->NumSymbols(); ++i)
        if (m_Model->GetTopSymbol(i)->GetSerialNo() == key)
            return m_Model->GetTopSymbol(i);
    for (int i = 0; i < m_Model->NumSymbols(); ++i) {
        // The member search takes 32 bits, so the full key is compared afterwards: 0x100000005
        // would be looked up as 5, and the symbol found must not pass for it.
        CSymbol& member = m_Model->GetTopSymbol(i)->FindBySerial(U32(key));
        if (member.Exists() && member.GetSerialNo() == key)
            return &member;
    }
    return nullptr;
}

// Compares the symbols' own names and not the labels in RowNames, and returns the first match or
// -1.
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

// True while no top-level row can be expanded, which includes an empty window. Pointers count as
// expandable when they report members.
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

// The name icons ask for the active data breakpoints while painting, so a repaint is enough to
// show the change.
void CSymbolsWindow::OnDeviceSetWPsDone(U32, void*) { Repaint(); }
void CSymbolsWindow::OnDeviceClearWPsDone(U32, void*) { Repaint(); }
void CSymbolsWindow::OnDeviceClearAllWPsDone() { Repaint(); }

void CSymbolsWindow::SetPreference(int id, I64 value)
{
    // Relies on these preference ids being consecutive. Clearing the update states makes the rows
    // ask for their values again, as text may now be needed where it was not.
    if (id >= PREF_SHOW_CHAR_TEXT && id <= PREF_SHOW_INT_PTR_TEXT) {
        m_Model->ClearCache(CACHE_UPDATE_STATE);
        OnUpdateTimerTimeout();
    }
    CModelViewWindow::SetPreference(id, value);
}

// The same condition as the model's _MayRead. The two should change together, or the window would
// ask for updates that UpdateItem turns down.
bool CSymbolsWindow::IsAcceptingUpdates()
{
    CDevice* d = CDevice::Instance();
    return d->IsConnected() && (d->IsHalted() || (TestFlag(WINDOW_FLAG_BACKGROUND_UPDATE) && d->IsBMAAvailable()));
}

// When updates are not accepted although the target is halted, the timer is started for another
// try; a running target starts none here.
void CSymbolsWindow::OnUpdateTimerTimeout()
{
    if (IsAcceptingUpdates())
        UpdateItems();
    else if (CDevice::Instance()->IsHalted())
        GetUpdateTimer()->start();
}

U8 CSymbolsWindow::GetItemDisplayFormat(const QModelIndex& index)
{
    // Callers may pass an index of this model or of the view's model, and only the latter needs
    // mapping.
    const QModelIndex source = index.model() == m_Model ? index : MapToSource(index);
    const int format = m_Model->FormatOf(source);
    if (format != DISPLAY_FORMAT_DEFAULT)
        return U8(format);
    // With no format set anywhere, addresses read best in hex: pointers, references and arrays get
    // it, plain numbers get decimal.
    const CSymbol* s = m_Model->GetSymbol(source);
    return s && (s->IsPointer() || s->IsReference() || s->IsArray()) ? DISPLAY_FORMAT_HEX : DISPLAY_FORMAT_DEC;
}

// Answers of the data cache to the rows' requests; the answer given at once from the cache comes here
// before the request returns.
void CSymbolsWindow::OnDeviceReadLocDone(const void* loc, U32 size, const char* zone, U8* data)
{
    if (!loc)
        return;
    ELF_SYM_LOC l;
    // The location arrives as an untyped pointer, so its bytes are copied into a proper structure
    // before use.
    std::memcpy(&l, loc, sizeof l);
    // Has to be fetched before the model handles the answer: the model may send new requests, and
    // one answered from the cache would replace the state of this answer.
    const bool failed = CDeviceDataManager::Instance()->GetLastLocAnswerState() == DATACACHE_STATE_FAILED;
    m_Model->OnReadLocDone(l, size, zone, data, failed);
}

void CSymbolsWindow::OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8*)
{
    m_Model->OnReadMemDone(addr, count, zone, data);
}
