// Register values: reads asked of the target, their results, the texts of the "Value" column, the tool
// tips, and the writing of edited values.
#include "gui/variables/registersmodel.h"

#include "device/coremodule.h"
#include "device/datamanager.h"
#include "expr/callframe.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/tooltip.h"

#include <cstring>

namespace {
// Stands in the cell while a target is connected but the value is unknown or would need a read
// with a side effect. Without a connection the same cells stay empty.
const QString g_NoValue = QStringLiteral("--------");
enum
{
    // In bytes, while the items give their sizes in bits. A longer register has just its first 128
    // bytes cached.
    MAX_MEM_VALUE = 128,
    MAX_GROUP_READ = 255,
    MEM_FLAG_REREAD = 4,
    // The logical register numbers 0 to 63 are asked of an unwound frame.
    MAX_FRAME_REGS = 64,
};

// Integers wider than 32 bits need a 64-bit type, or the formatter would be told to show a
// narrower number than the register holds. MT_UINT with 64 bits becomes MT_ULONGLONG, with 32 bits
// it stays as it is; floating point types pass unchanged.
int _FormatType(U32 type, unsigned bits)
{
    if (bits > 32 && (type == MT_UINT || type == MT_VOID))
        return MT_ULONGLONG;
    if (bits > 32 && type == MT_INT)
        return MT_LONGLONG;
    return int(type);
}

// Makes the key of m_CPRegValues. GetValue hashes the register's Id with the same
// TextUtil::HashText, and the two must stay alike or stored answers are no longer found.
U32 _HashId(const char* id) { return TextUtil::HashText(QString::fromLatin1(id)); }

bool _IsCpuSide(const CRegisterItem* item)
{
    return item && (item->Kind == RIT_CPU_GROUP || item->Kind == RIT_SUBGROUP);
}

} // namespace

// The test of Kind comes first because the casts to CRegister hold for registers alone. The
// window's periodic refresh uses this to pick its rows.
bool CRegistersDataModel::IsAutoRefreshed(const CRegisterItem* item)
{
    return item && item->Kind == RIT_REGISTER && item->IsInPeripheral() && static_cast<const CRegister*>(item)->Auto &&
           static_cast<const CRegister*>(item)->ReadAction == RDA_NONE;
}

// The rows the window shows (every item without a window).
QList<CRegisterItem*> CRegistersDataModel::_ShownItems(int column) const
{
    QList<CRegisterItem*> items;
    if (CModelViewWindow* w = GetOwner()) {
        for (const QModelIndex& index : w->GetShownItems(column, true))
            if (CRegisterItem* item = ItemOf(index))
                items.append(item);
        return items;
    }
    // The lambda calls itself through the captured variable, which needs a std::function instead
    // of auto. A parent is listed before its children, collapsed or not.
    std::function<void(const QList<CRegisterItem*>&)> walk = [&](const QList<CRegisterItem*>& list) {
        for (CRegisterItem* item : list) {
            items.append(item);
            walk(item->Children);
        }
    };
    walk(m_Roots);
    return items;
}

// The row's value is current, and so are those of the rows shown under it. Of these only the rows a view
// would now draw differently are notified, cell by cell: at a step most registers keep their value and
// their mark, and a notification over a range of cells repaints the whole view. A row a view has drawn
// before differs in its value cell alone (the other columns do not follow the value), so only that cell is
// painted again. The notification also has the window compare the value for its change mark.
void CRegistersDataModel::_MarkCurrent(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // State 1 means current. WriteValue sets 2 while a write is under way and 0 to have a row read
    // again.
    SetItemRoleValue(index, ROLE_UPDATE_STATE, 1, true, true);
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& row) {
        if (_IsShownOutdated(row)) {
            // A row without an entry in m_ShownValues has not been drawn yet, so all its cells are
            // notified; a known row needs its value cell alone.
            const bool drawn = m_ShownValues.contains(ItemOf(row));
            const int first = drawn ? REG_COL_VALUE : 0;
            const int last = drawn ? REG_COL_VALUE : REG_NUM_COLUMNS - 1;
            for (int column = first; column <= last; ++column) {
                const QModelIndex cell = row.sibling(row.row(), column);
                emit dataChanged(cell, cell);
            }
        }
        // The children of a collapsed row are not on screen, so the walk ends there.
        if (row.data(ROLE_EXPANDED).toBool())
            for (int i = 0; i < rowCount(row); ++i)
                walk(this->index(i, 0, row));
    };
    // The caller may pass any cell of the row. The walk starts from column 0 and reaches the other
    // cells as its siblings.
    walk(index.sibling(index.row(), 0));
}

// The row's value cell as a view would draw it now differs from what a view was last given, or its value
// is still to be compared for the change mark.
bool CRegistersDataModel::_IsShownOutdated(const QModelIndex& index) const
{
    // A missing entry counts as outdated, and testing for it first keeps the end iterator from
    // being dereferenced.
    const auto shown = m_ShownValues.constFind(ItemOf(index));
    return shown == m_ShownValues.cend() || !(*shown == _ShownValue(index.sibling(index.row(), REG_COL_VALUE))) ||
           IsMarkDue(index, data(index, ROLE_REG_RAW_VALUE).toULongLong());
}

// The two colours belong to the comparison: a row whose text stays the same but whose change mark
// fades must still be painted again. The qualified calls go straight to CTableModel's data.
CRegistersDataModel::SShownValue CRegistersDataModel::_ShownValue(const QModelIndex& cell) const
{
    return {GetValueText(cell), CTableModel::data(cell, Qt::ForegroundRole).value<QColor>().rgba(),
            CTableModel::data(cell, Qt::BackgroundRole).value<QColor>().rgba()};
}

// Takes the answer for several core registers, or the values of an unwound frame, into the cache
// and then marks the groups concerned as current. The states and values arrays may be null:
// without states every entry counts as good, without values a good entry is stored with all bits
// set.
void CRegistersDataModel::SetRegValues(U32 count, const U32* indices, const U64* values, const U8* states,
                                       bool onlyMatchingGroups)
{
    if (!indices)
        return;
    QList<CRegisterItem*> groups;
    for (U32 i = 0; i < count; ++i) {
        // A non-zero state forgets the old value instead of keeping it. With indices {0, 1} and
        // states {0, 1}, register 0 is stored and register 1 shows as unknown.
        if (states && states[i])
            m_RegValues.remove(indices[i]);
        else
            m_RegValues.insert(indices[i], values ? values[i] : ~U64(0));
        // Several registers can share one probe index, so all of them are looked up. Each group is
        // collected once, which keeps it from being walked again for every register it holds.
        for (CRegister* r : m_RegIndexMap.values(indices[i]))
            if (r->Parent && r->Parent->Kind == RIT_CPU_GROUP && !groups.contains(r->Parent))
                groups.append(r->Parent);
    }
    const QList<CRegisterItem*> shown = _ShownItems(0);
    // The number of entries tells whether the answer belongs to the group. A group that reads 17
    // registers becomes current with an answer of 17 entries; an answer for 1 register stores its
    // value but leaves the group's state alone.
    for (CRegisterItem* g : std::as_const(groups)) {
        // A read of another group (or of one register) does not make this group current.
        if (onlyMatchingGroups && _GroupReadIndices(g).size() != count)
            continue;
        // The values of a group out of view are stored all the same; it just needs no
        // notification.
        if (shown.contains(g))
            _MarkCurrent(IndexOf(g));
    }
}

// Takes the answer for one core register. The register's own rows are marked, not the group,
// because the other registers of the group were not read with it. A failure removes the value, so
// the row shows it as unknown.
void CRegistersDataModel::OnReadRegDone(U32 index, U64 value, bool failed)
{
    if (failed)
        m_RegValues.remove(index);
    else
        m_RegValues.insert(index, value);
    for (CRegisterItem* item : _ShownItems(REG_COL_VALUE))
        if (item->IsCoreRegister() && static_cast<CRegister*>(item)->Index == index)
            _MarkCurrent(IndexOf(item));
}

// The value is stored under the hash of the id, but the rows are found by comparing the id text
// itself.
void CRegistersDataModel::OnReadCPRegDone(const char* id, U64 value, bool failed)
{
    const U32 key = _HashId(id);
    if (failed)
        m_CPRegValues.remove(key);
    else
        m_CPRegValues.insert(key, value);
    const QString text = QString::fromLatin1(id);
    for (CRegisterItem* item : _ShownItems(REG_COL_VALUE))
        if (item->Kind == RIT_REGISTER && static_cast<CRegister*>(item)->Id == text)
            _MarkCurrent(IndexOf(item));
}

// Spreads a memory answer over the shown peripheral registers it overlaps. Answers are matched by
// address and not by request, so one of them can serve several registers. Sizes other than 1, 2, 4
// and 8 bytes are ignored.
void CRegistersDataModel::OnReadMemDone(U32 addr, U32 count, const U8* data, const U8* states)
{
    if (!data || (count != 1 && count != 2 && count != 4 && count != 8))
        return;
    QList<CRegisterItem*> done;
    for (CRegisterItem* item : _ShownItems(0)) {
        // The row of a field leads to its register too, so an expanded register turns up several
        // times; the list of finished ones keeps it from being filled and marked again.
        CRegister* reg = _RegisterOf(item);
        bool valid = false;
        const U64 a = reg && reg->IsInPeripheral() ? reg->GetAddress(&valid) : 0;
        if (!valid || done.contains(reg))
            continue;
        const U64 n = qMin<U64>(reg->Size / 8, MAX_MEM_VALUE);
        // The part both ranges have in common, computed in 64 bits so that an end at the top of
        // the 32-bit address space does not wrap. A 4-byte answer at 0x1000 and a 16-bit register
        // at 0x1002 give lo 0x1002 and hi 0x1004: two bytes, taken from offset 2 of the answer and
        // put at offset 0 of the register.
        const U64 lo = qMax<U64>(a, addr), hi = qMin<U64>(a + n, U64(addr) + count);
        if (lo >= hi)
            continue;
        done.append(reg);
        // The first answer for an address finds an empty array, which is brought to the register's
        // size with zeros before the overlapping bytes are copied in.
        QByteArray& bytes = m_MemValues[a];
        if (U64(bytes.size()) != n)
            bytes = QByteArray(int(n), '\0');
        std::memcpy(bytes.data() + (lo - a), data + (lo - addr), size_t(hi - lo));
        // One state per value byte, at the same offset. GetValue looks for the state 1 here and
        // refuses the register when it finds one.
        QByteArray& st = m_MemStates[a];
        if (U64(st.size()) != n)
            st = QByteArray(int(n), '\0');
        if (states)
            std::memcpy(st.data() + (lo - a), states + (lo - addr), size_t(hi - lo));
        _MarkCurrent(IndexOf(reg));
    }
}

// Empties the value caches but not the update states, so a caller that wants the rows read again
// has to clear CACHE_UPDATE_STATE as well. The record of the drawn values stays too; it is what
// the coming answers are compared with.
void CRegistersDataModel::ResetValues()
{
    m_MemValues.clear();
    m_MemStates.clear();
    m_RegValues.clear();
    m_CPRegValues.clear();
    // The rows keep what they show until the answers come: each answer repaints the rows it changes.
}

// The probe indices a group's read asks for: its core registers that have one, at most 255 of them.
std::vector<U32> CRegistersDataModel::_GroupReadIndices(const CRegisterItem* group)
{
    std::vector<U32> indices;
    for (const CRegisterItem* c : group->Children) {
        if (!c->IsCoreRegister())
            continue;
        const U32 index = static_cast<const CRegister*>(c)->Index;
        // This index marks a core register the probe has no number for.
        if (index == 0xFFFFFFFFu)
            continue;
        // The whole list is dropped, not cut short: a group with 255 readable registers is read,
        // one with 256 gives an empty list and no read is asked for.
        if (indices.size() >= MAX_GROUP_READ)
            return {};
        indices.push_back(index);
    }
    return indices;
}

// Asks for the core registers of a group in one request. The call returns before the values are
// there; they come back through the listener and end in SetRegValues.
void CRegistersDataModel::_ReadGroupRegs(CRegisterItem* group)
{
    if (!IsTargetHalted() || !group || group->Kind != RIT_CPU_GROUP || !m_Listener)
        return;
    // The probe knows the CPU's present registers. For a caller's frame or another task these
    // would be the wrong values, so the unwinder supplies them.
    if (!IsCurrentFrameShown()) {
        _LoadFrameRegs();
        return;
    }
    // SetRegValues calls the same function again to compare the number of registers with the
    // answer. Both have to build the list by the same rules, or the group would not become
    // current.
    const std::vector<U32> indices = _GroupReadIndices(group);
    if (!indices.empty())
        CDeviceDataManager::Instance()->ReadRegsAsync(m_Listener, U32(indices.size()), indices.data());
}

// An activated task's frame 0 is its saved registers, not the CPU's.
bool CRegistersDataModel::IsCurrentFrameShown() const
{
    // An index below 1, a negative one included, counts as the innermost frame.
    return EXPR_GetCallStack()->GetSelectedFrameIndex() < 1 && GUIHOST_GetActiveTaskHandle() == 0;
}

// The registers of the selected caller's frame as the unwinder recovered them; those it does not know lose
// their value.
void CRegistersDataModel::_LoadFrameRegs()
{
    IExprCallStack* stack = EXPR_GetCallStack();
    const CCallFrame frame = stack->GetFrame(stack->GetSelectedFrameIndex(), 0);
    U64 pc = 0, sp = 0;
    // A frame without both PC and SP is not used, and the cached values stay as they are. The two
    // values serve as a test here and are not needed afterwards.
    if (!frame.IsValid() || !frame.GetReg(CCallFrame::PCReg(), &pc) || !frame.GetReg(CCallFrame::SPReg(), &sp))
        return;
    std::vector<U32> indices;
    std::vector<U64> values;
    std::vector<U8> states;
    for (U32 i = 0; i < MAX_FRAME_REGS; ++i) {
        // The frame is asked by logical register number while the cache is keyed by probe index. A
        // number without a probe index is left out.
        const int index = MapLogicalReg(i);
        if (index < 0)
            continue;
        U64 v = 0;
        const bool known = frame.GetReg(int(i), &v);
        indices.push_back(U32(index));
        values.push_back(v);
        states.push_back(known ? 0 : 1);
    }
    // The entries follow the logical registers and not the list of a group, so the count must not
    // be compared; with true, a group of another size would not be marked as current.
    SetRegValues(U32(indices.size()), indices.data(), values.data(), states.data(), false);
}

// Asks for one register: a peripheral register by its address, another one by its id. Registers
// with a read action are refused here, since the read itself would change the target. One with
// neither a usable address nor an id is not asked for.
void CRegistersDataModel::_ReadRegister(CRegister* reg)
{
    if (reg->ReadAction != RDA_NONE || !m_Listener)
        return;
    bool valid = false;
    const U64 addr = reg->GetAddress(&valid);
    if (reg->IsInPeripheral() && valid)
        CDeviceDataManager::Instance()->ReadMemAsync(m_Listener, U32(addr), U32(reg->Size / 8), nullptr, 0, 0,
                                                     MEM_FLAG_REREAD);
    else if (!reg->Id.isEmpty())
        CDeviceDataManager::Instance()->ReadCPRegAsync(m_Listener, reg->Id.toLatin1().constData());
}

// An unknown register gives all bits set, which is also a possible real value, so a caller has to
// look at known. The sign is tested as well because -1 would otherwise be looked up as 0xFFFFFFFF.
U64 CRegistersDataModel::GetRegValue(int index, bool* known) const
{
    const auto it = m_RegValues.constFind(U32(index));
    const bool ok = index >= 0 && it != m_RegValues.cend();
    if (known)
        *known = ok;
    return ok ? it.value() : ~U64(0);
}

// Answers from the caches without asking the target. The parent decides which cache applies: core
// registers go by probe index, other CPU registers by the hash of their id, peripheral registers
// by address. Without a usable value the result is 0 and valid is false.
U64 CRegistersDataModel::GetValue(const CRegisterItem* item, bool* valid) const
{
    bool ok = false;
    U64 value = 0;
    if (item && item->Kind == RIT_REGISTER && item->Parent) {
        const auto* reg = static_cast<const CRegister*>(item);
        if (_IsCpuSide(reg->Parent)) {
            if (reg->IsCoreRegister()) {
                const auto it = m_RegValues.constFind(reg->Index);
                ok = it != m_RegValues.cend();
                value = ok ? it.value() : 0;
            } else {
                const auto it = m_CPRegValues.constFind(TextUtil::HashText(reg->Id));
                ok = it != m_CPRegValues.cend();
                value = ok ? it.value() : 0;
            }
        } else if (reg->IsInPeripheral()) {
            bool addrValid = false;
            const U64 a = reg->GetAddress(&addrValid);
            const QByteArray states = m_MemStates.value(a);
            // No states means that no answer has come for this address. One failed byte makes the
            // whole register unknown, as a value with a hole in it would look real.
            if (addrValid && !states.isEmpty() && !states.contains('\1')) {
                const QByteArray bytes = m_MemValues.value(a);
                const int n = int(qMin<U64>(U64(bytes.size()), reg->Size / 8));
                // Puts the little-endian bytes together from the highest down: 78 56 34 12 becomes
                // 0x12, 0x1234 and so on up to 0x12345678. At most eight bytes fit into the
                // result.
                for (int i = qMin(n, 8) - 1; i >= 0; --i)
                    value = (value << 8) | U8(bytes[i]);
                ok = true;
            }
        }
    }
    if (valid)
        *valid = ok;
    return ok ? value : 0;
}

// A field has no cache entry of its own. Its value is cut out of the register's, so it is valid
// only if the register is known. Items of other kinds give 0 and not valid.
U64 CRegistersDataModel::GetFieldValue(const CRegisterItem* item, bool* valid) const
{
    if (!item || item->Kind != RIT_FIELD) {
        if (valid)
            *valid = false;
        return 0;
    }
    bool regValid = false;
    const U64 regValue = GetValue(item->Parent, &regValid);
    return static_cast<const CRegisterField*>(item)->GetValue(regValue, regValid, valid);
}

// Gives one letter for each named one-bit field, upper case when the bit is set and lower case
// when it is clear. Fields N, Z, C and V with the values 1, 0, 1 and 0 give "NzCv". With more than
// ten such fields the text is left empty.
QString CRegistersDataModel::GetFlagsText(const CRegisterItem* reg) const
{
    QList<const CRegisterField*> flags;
    for (const CRegisterItem* c : reg->Children)
        if (c->Kind == RIT_FIELD && static_cast<const CRegisterField*>(c)->BitWidth == 1)
            flags.append(static_cast<const CRegisterField*>(c));
    if (flags.size() > 10)
        return QString();
    bool valid = false;
    const U64 value = GetValue(reg, &valid);
    QString text;
    if (!valid)
        return text;
    for (const CRegisterField* f : flags)
        if (!f->Name.isEmpty())
            text += (value & f->Mask) ? f->Name.at(0).toUpper() : f->Name.at(0).toLower();
    return text;
}

QString CRegistersDataModel::GetValueText(const QModelIndex& index) const
{
    const CRegisterItem* item = ItemOf(index);
    if (!item)
        return QString();
    const bool connected = IsTargetConnected();
    // A group that depends on the CPU mode shows the name of the mode in place of a value. A
    // negative result of the plugin leaves the cell empty.
    if (item->Kind == RIT_CPU_GROUP && static_cast<const CRegisterGroup*>(item)->CpuModeDependent) {
        const CORE_PLUGIN_API* api = Core::API();
        char buffer[64] = {0};
        if (api && api->pfGetModeName && api->pfGetModeName(m_CpuMode, buffer, sizeof(buffer), 0) >= 0)
            return QString::fromLatin1(buffer);
        return QString();
    }
    if (item->Kind != RIT_REGISTER && item->Kind != RIT_FIELD)
        return QString();
    const bool isField = item->Kind == RIT_FIELD;
    const U32 action = isField ? static_cast<const CRegisterField*>(item)->ReadAction
                               : static_cast<const CRegister*>(item)->ReadAction;
    if (action != RDA_NONE)
        return connected ? g_NoValue : QString();
    bool valid = false;
    const U64 value = isField ? GetFieldValue(item, &valid) : GetValue(item, &valid);
    if (!valid)
        return connected ? g_NoValue : QString();
    // The fields share one display format, kept in the model, while the window keeps a format for
    // each register.
    int format = m_FieldFormat;
    if (!isField) {
        CModelViewWindow* w = GetOwner();
        format = w ? int(w->GetItemDisplayFormat(index)) : int(DISPLAY_FORMAT_HEX);
    }
    if (format == DISPLAY_FORMAT_DEFAULT)
        format = DISPLAY_FORMAT_HEX;
    const unsigned bits = isField ? static_cast<const CRegisterField*>(item)->BitWidth
                                  : unsigned(static_cast<const CRegister*>(item)->Size % 256);
    int digits = 0;
    // Hexadecimal digits are rounded up, so that the leading zeros show the width: 32 bits give 8
    // digits, 5 bits give 1 + 1 = 2.
    if (format == DISPLAY_FORMAT_HEX)
        digits = int(bits / 4 + (bits % 4 ? 1 : 0));
    else if (format == DISPLAY_FORMAT_BINARY)
        digits = int(bits);
    if (isField) {
        const auto* f = static_cast<const CRegisterField*>(item);
        // The name of an enumerated value takes precedence over the number, whatever the display
        // format is.
        const auto it = f->EnumValues.constFind(value);
        if (it != f->EnumValues.cend() && !it->Name.isEmpty())
            return it->Name;
    }
    QString text = TextUtil::FormatValue(&value, _FormatType(item->ValueType, bits), format, digits, true, true);
    if (!isField && !item->IsInPeripheral()) {
        const QString flags = GetFlagsText(item);
        if (!flags.isEmpty())
            text += QStringLiteral(" (") + flags + QLatin1Char(')');
    }
    // Blocks of four bits are split off from the right, so an insertion does not move the
    // positions still to come. The limit of 6 keeps the two characters of the prefix and at least
    // four digits together: for 8 bits the text has 10 characters, and the one separator goes in
    // at position 6.
    if (format == DISPLAY_FORMAT_BINARY && isField) {
        const QChar sep = TextUtil::GetBinBlockSeparator();
        if (!sep.isNull())
            for (int pos = int(text.size()) - 4; pos >= 6; pos -= 4)
                text.insert(pos, sep);
    }
    return text;
}

// ---------------------------------------------------------------- tool tips

QString CRegistersDataModel::GetToolTip(const QModelIndex& index) const
{
    const CRegisterItem* item = ItemOf(index);
    if (!item)
        return QString();
    // A cell with a check box gets this fixed text and leaves the shared tool tip untouched.
    if (GetAutoCheckState(index).isValid())
        return QStringLiteral("Check to update SFR while CPU is running");
    if (item->Kind != RIT_REGISTER && item->Kind != RIT_FIELD && item->Kind != RIT_PERIPHERAL)
        return QString();
    QStringList labels, values;
    auto add = [&](const char* label, const QString& value) {
        labels.append(QString::fromLatin1(label));
        values.append(value);
    };
    auto printable = [](U64 v) { return QChar(char16_t(v & 0xFF)).isPrint(); };
    if (item->Kind == RIT_REGISTER) {
        const auto* reg = static_cast<const CRegister*>(item);
        bool valid = false;
        const U64 value = GetValue(reg, &valid);
        // For a register that a read changes, the tip names the side effect instead of a value.
        if (reg->ReadAction != RDA_NONE) {
            add("read side effect", QString::fromLatin1(GetReadActionText(reg->ReadAction)));
        } else if (valid) {
            // A floating point register that has fields is still shown as an integer, since its
            // bits have a meaning of their own.
            if ((reg->ValueType != MT_FLOAT && reg->ValueType != MT_DOUBLE) || !reg->Children.isEmpty()) {
                add("hex", TextUtil::FormatHex(value, 8, true, true));
                add("dec", TextUtil::FormatU64(value, true));
                if (value > 0 && value < 255 && printable(value))
                    add("ascii", QString(QChar(char16_t(value))));
            } else {
                add("value", TextUtil::FormatValue(&value, int(reg->ValueType), DISPLAY_FORMAT_DEC, 0, false, false));
            }
        }
        bool addrValid = false;
        const U64 addr = reg->GetAddress(&addrValid);
        if (reg->IsInPeripheral() && addrValid)
            add("Address", TextUtil::FormatHex(addr, 8, true, true));
    } else if (item->Kind == RIT_FIELD) {
        const auto* f = static_cast<const CRegisterField*>(item);
        bool valid = false;
        const U64 value = GetFieldValue(f, &valid);
        if (f->ReadAction != RDA_NONE) {
            add("read side effect", QString::fromLatin1(GetReadActionText(f->ReadAction)));
        } else if (valid) {
            const auto it = f->EnumValues.constFind(value);
            // An enumerated value shows its number and then its description, as in "2 (Output)".
            if (it != f->EnumValues.cend()) {
                const QString desc = it->Description.isEmpty() ? QString() : TextUtil::Parenthesize(it->Description);
                add("value", QString::number(value) + QLatin1Char(' ') + desc);
            } else if (value > 1) {
                // 0 and 1 look the same in each of these notations, so the smaller values get a
                // single line further down.
                add("hex", TextUtil::FormatHex(value, f->BitWidth / 8, true, true));
                add("dec", TextUtil::FormatU64(value, true));
                add("bin", TextUtil::FormatBinary(value, f->BitWidth, false, 4));
                if (value != 0 && value != ~U64(0) && printable(value))
                    add("ascii", QString(QChar(char16_t(value & 0xFF))));
            } else {
                add("value", QString::number(value));
            }
        }
    } else {
        add("Address", TextUtil::FormatHex(static_cast<const CPeripheral*>(item)->BaseAddress, 8, true, true));
    }
    // The tip is a shared object. Asking for the text also fills it, and it has to be cleared
    // first or entries of the last item could remain.
    CToolTip* tip = CToolTip::Instance();
    tip->Clear();
    tip->Text = item->GetDisplayName();
    tip->SetDescription(item->Description);
    if (!labels.isEmpty())
        tip->SetItems(labels, values);
    // The same as plain text, for views that show Qt's own tip.
    QStringList lines(tip->Text);
    if (!tip->Description.isEmpty())
        lines.append(tip->Description);
    for (int i = 0; i < labels.size(); ++i)
        lines.append(labels[i] + QStringLiteral(": ") + values[i]);
    return lines.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- writing

bool CRegistersDataModel::ParseValue(const QModelIndex& index, const QString& text, U64* value) const
{
    const CRegisterItem* item = ItemOf(index);
    bool ok = false;
    *value = 0;
    if (!item)
        return false;
    // The value handed on is the bit pattern of the number and not the number rounded: "1.0" gives
    // 0x3F800000. Copying the bytes avoids reading a float through an integer pointer.
    if (item->ValueType == MT_FLOAT) {
        const float f = text.toFloat(&ok);
        U32 bits = 0;
        std::memcpy(&bits, &f, sizeof(bits));
        *value = ok ? bits : 0;
        return ok;
    }
    if (item->ValueType == MT_DOUBLE) {
        const double d = text.toDouble(&ok);
        U64 bits = 0;
        std::memcpy(&bits, &d, sizeof(bits));
        *value = ok ? bits : 0;
        return ok;
    }
    // The text is read in the notation the cell is shown in, so the code of the display format
    // serves as the number base.
    int base = item->Kind == RIT_FIELD ? m_FieldFormat : 16;
    if (item->Kind != RIT_FIELD)
        if (CModelViewWindow* w = GetOwner())
            base = w->GetItemDisplayFormat(index);
    // These formats name no number base. Hexadecimal fits the default one, which GetValueText
    // shows as hexadecimal too.
    if (base == 0 || base == DISPLAY_FORMAT_CHAR)
        base = 16;
    QString t = text;
    I64 v = 0;
    if (base == DISPLAY_FORMAT_BINARY) {
        // As the value column shows it ("b'"), or as C writes it.
        if (t.startsWith(QLatin1String("b'"), Qt::CaseInsensitive) ||
            t.startsWith(QLatin1String("0b"), Qt::CaseInsensitive))
            t = t.mid(2);
        v = I64(t.toULongLong(&ok, 2));
    } else {
        v = TextUtil::ParseInt(t, base, &ok);
    }
    *value = ok ? U64(v) : 0;
    return ok;
}

bool CRegistersDataModel::SetValueText(const QModelIndex& index, const QString& edited)
{
    CRegisterItem* item = ItemOf(index);
    if (!item)
        return false;
    QString text = edited;
    // Blanks and block separators are part of the shown text and not of the number. Without them a
    // value can be edited just as the cell displays it.
    text.remove(QLatin1Char(' ')).remove(TextUtil::GetHexBlockSeparator()).remove(TextUtil::GetBinBlockSeparator());
    U64 value = 0;
    if (!ParseValue(index, text, &value))
        return false;
    CRegister* reg = _RegisterOf(item);
    if (!reg)
        return true; // a group's cell: nothing to write
    bool valid = false;
    const U64 current = GetValue(reg, &valid);
    // A field hands on its mask and offset so that WriteValue can place it in the register's word.
    // A whole register covers all bits from offset 0.
    if (item->Kind == RIT_FIELD) {
        const auto* f = static_cast<const CRegisterField*>(item);
        return WriteValue(item, value, f->Mask, f->BitOffset, valid ? current : 0);
    }
    return WriteValue(item, value, ~U64(0), 0, valid ? current : 0);
}

// Compares the new value v with the constraint of the item; u is the value it has now. An
// unchanged value gives false without a message, a refused one gives false with an error printed.
bool CRegistersDataModel::CheckWriteConstraint(const CRegisterItem* item, U64 v, U64 u) const
{
    if (!item)
        return false;
    if (v == u)
        return false;
    WRITE_CONSTRAINT c;
    U64 widthMask = ~U64(0);
    const CRegister* reg = nullptr;
    const CRegisterField* field = nullptr;
    if (item->Kind == RIT_REGISTER) {
        reg = static_cast<const CRegister*>(item);
        c = reg->Constraint;
        widthMask = reg->GetWidthMask();
    } else if (item->Kind == RIT_FIELD) {
        field = static_cast<const CRegisterField*>(item);
        c = field->Constraint;
        widthMask = REGITEM_MakeMask(field->BitWidth, 0);
        reg = field->GetRegister();
    }
    // The last test catches values too wide for the item: a 4-bit field has the mask 0xF, and 0x12
    // leaves 0x10 outside it. Enumerated values are demanded of fields alone.
    const bool refused = (c.UseEnumeratedValues && field && !field->EnumValues.contains(v)) || c.WriteAsRead ||
                         v < c.Minimum || v > c.Maximum || (v & ~widthMask);
    if (!refused)
        return true;
    const QString name = reg ? reg->Name : item->Name;
    const_cast<CRegistersDataModel*>(this)->PrintError(QStringLiteral("Cannot write register \"") + name +
                                                       QStringLiteral("\": value ") + TextUtil::FormatHex(v, 0, true) +
                                                       QStringLiteral(" does not fulfill write constraint."));
    return false;
}

// Writes v to the bits M at offset s of the register, with c as the register's present word. The
// constraint is checked against the old value of the same bits: with M 0xF0, s 4 and c 0x35 that
// is 3.
bool CRegistersDataModel::WriteValue(CRegisterItem* item, U64 v, U64 M, U32 s, U64 c)
{
    CRegister* reg = _RegisterOf(item);
    if (!reg)
        return false;
    // A field is checked against its own constraint (its width, enumeration and range), a register against
    // the register's.
    if (!CheckWriteConstraint(item, v, (c & M) >> (s % 64)))
        return false;
    U64 word = ComputeWriteValue(v, M, s, c, reg->ModifiedWriteValues);
    // The other fields keep what their own modes count as "no change".
    if (reg->ModifiedWriteValues != MWV_CLEAR && reg->ModifiedWriteValues != MWV_SET)
        for (const CRegisterItem* child : reg->Children) {
            if (child->Kind != RIT_FIELD || child == item)
                continue;
            const auto* f = static_cast<const CRegisterField*>(child);
            // Bits that the written field shares with this one are left out, so an overlapping
            // field does not undo the new value.
            const U64 bits = f->Mask & ~M;
            // A field with the register's own mode needs no correction, as ComputeWriteValue was
            // given that mode.
            if (bits && f->ModifiedWriteValues != reg->ModifiedWriteValues)
                word = (word & ~bits) | (REGITEM_NoEffectBits(f->ModifiedWriteValues, c) & bits);
        }
    word &= reg->GetWidthMask();
    const QModelIndex parentIndex = IndexOf(reg->Parent);
    if (parentIndex.isValid())
        SetItemRoleValue(parentIndex, ROLE_UPDATE_STATE, 2, true, true);
    if (_WriteRegister(reg, word)) {
        // Read again once the write is done: the queue keeps the order.
        const QModelIndex row = reg->IsCoreRegister() ? parentIndex : IndexOf(reg);
        if (row.isValid())
            SetItemRoleValue(row, ROLE_UPDATE_STATE, 0, true, true);
        return true;
    }
    PrintError(QStringLiteral("Cannot write register \"") + reg->Name +
               QStringLiteral("\": the target refused the value ") + TextUtil::FormatHex(word, 0, true) +
               QLatin1Char('.'));
    // The row shows the value the target holds again.
    if (parentIndex.isValid())
        SetItemRoleValue(parentIndex, ROLE_UPDATE_STATE, 0, true, true);
    // The cache was not touched by the attempt, so the row can be marked as current with its old
    // value.
    _MarkCurrent(IndexOf(reg));
    return false;
}

// Sends the finished word as a command and returns whether it was accepted. Memory is written with
// the access width of the register, so a 16-bit register gets one 16-bit write.
bool CRegistersDataModel::_WriteRegister(CRegister* reg, U64 word)
{
    const QString text = TextUtil::FormatHex(word, 0, true, false);
    if (!reg->IsInPeripheral()) {
        // Core registers by name, coprocessor registers by id; the command queues the write.
        const QString name = reg->Id.isEmpty() ? reg->Name : reg->Id;
        return PerformCommand(QStringLiteral("Target.SetReg"), name, text) == 0;
    }
    bool valid = false;
    const U64 addr = reg->GetAddress(&valid);
    if (!valid)
        return false;
    const U64 bytes = reg->Size / 8;
    auto write = [&](const char* cmd, U64 a, U64 v) {
        return PerformCommand(QString::fromLatin1(cmd), TextUtil::FormatHex(a, 0, true, false),
                              TextUtil::FormatHex(v, 0, true, false)) == 0;
    };
    switch (bytes) {
    // With the word 0x1122334455667788 at 0x4000, 0x55667788 goes to 0x4000 and then 0x11223344 to
    // 0x4004. The second write is sent only if the first was accepted.
    case 8:
        // Two words, the low one first (the targets are little-endian).
        return write("Target.WriteU32", addr, word & 0xFFFFFFFFu) && write("Target.WriteU32", addr + 4, word >> 32);
    case 4: return write("Target.WriteU32", addr, word);
    case 2: return write("Target.WriteU16", addr, word & 0xFFFF);
    case 1: return write("Target.WriteU8", addr, word & 0xFF);
    // No single access fits another size; WriteValue then reports the refusal.
    default: return false;
    }
}
