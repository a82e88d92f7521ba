/*
 * Builds, copies and frees the records of the register tree, and does the address and bit
 * arithmetic on them. Kind decides which derived record a pointer is cast to, so it must match the
 * class the item was created as. Addresses and field values are found through Parent, which
 * AppendChild sets, so an item has to be attached before they are valid. Widths that are not given
 * fall back to the core register size shared by the whole process.
 */
#include "gui/variables/registeritem.h"

namespace {
int s_CoreRegSize = 4;

// Size is in bits and 0 means no width was given: with 4-byte core registers it becomes 32.
U64 _SizeOrCore(U64 size) { return size ? size : U64(CRegisterItem::GetCoreRegSize()) * 8; }
} // namespace

int CRegisterItem::GetCoreRegSize() { return s_CoreRegSize; }
// Items made earlier keep the Size they were given, so the core size has to be set before the tree
// is built.
void CRegisterItem::SetCoreRegSize(int bytes) { s_CoreRegSize = bytes > 0 ? bytes : 4; }

CRegisterItem::CRegisterItem(const CRegisterItem& other)
    : Kind(other.Kind)
    , Name(other.Name)
    , Description(other.Description)
    , ValueType(other.ValueType)
    , Access(other.Access)
    , Row(other.Row)
{
    for (const CRegisterItem* child : other.Children)
        Children.append(CopyItem(child));
}

CRegisterItem::~CRegisterItem()
{
    qDeleteAll(Children);
    Children.clear();
}

// Creating a plain CRegisterItem for each kind would slice off the derived fields. The copy
// constructors call this again for the children, so the whole subtree is copied.
CRegisterItem* CRegisterItem::CopyItem(const CRegisterItem* item)
{
    switch (item->Kind) {
    case RIT_CPU:
    case RIT_CPU_GROUP:
    case RIT_SUBGROUP:
    case RIT_PERIPHERALS:
    case RIT_PERIPHERAL_GROUP:
    case RIT_DEVICE: return new CRegisterGroup(*static_cast<const CRegisterGroup*>(item));
    case RIT_REGISTER: return new CRegister(*static_cast<const CRegister*>(item));
    case RIT_FIELD: return new CRegisterField(*static_cast<const CRegisterField*>(item));
    case RIT_PERIPHERAL: return new CPeripheral(*static_cast<const CPeripheral*>(item));
    case RIT_ADDRESS_BLOCK: return new CAddressBlock(*static_cast<const CAddressBlock*>(item));
    default: return new CRegisterItem(*item);
    }
}

// Takes ownership: the child is deleted with this item and must not be in another list that
// deletes it. Row is the position before the append and has 16 bits, so it matches the position
// for the first 65536 children only.
void CRegisterItem::AppendChild(CRegisterItem* child)
{
    child->Parent = this;
    child->Row = U16(Children.size());
    Children.append(child);
}

// An invalid address is returned as 0, which is also a possible base address, so callers that care
// must look at valid; it may be null.
U64 CRegisterItem::GetAddress(bool* valid) const
{
    bool ok = false;
    U64 addr = 0;
    switch (Kind) {
    case RIT_PERIPHERAL:
        ok = true;
        addr = static_cast<const CPeripheral*>(this)->BaseAddress;
        break;
    case RIT_ADDRESS_BLOCK:
        if (Parent && Parent->Kind == RIT_PERIPHERAL) {
            ok = true;
            addr =
                static_cast<const CPeripheral*>(Parent)->BaseAddress + static_cast<const CAddressBlock*>(this)->Offset;
        }
        break;
    case RIT_REGISTER:
        if (IsInPeripheral()) {
            // The parent sets ok. Base 0x40000000 and offset 0x14 give 0x40000014; a field of this
            // register reports the same address, without its bit offset.
            addr = Parent->GetAddress(&ok) + static_cast<const CRegister*>(this)->AddressOffset;
        }
        break;
    case RIT_FIELD:
        if (Parent && Parent->Kind == RIT_REGISTER)
            addr = Parent->GetAddress(&ok);
        break;
    default: break;
    }
    if (valid)
        *valid = ok;
    return ok ? addr : 0;
}

QString CRegisterItem::GetDisplayName() const
{
    if (Kind == RIT_REGISTER) {
        const QString& shown = static_cast<const CRegister*>(this)->DisplayName;
        if (!shown.isEmpty())
            return shown;
    }
    return Name;
}

bool CRegisterItem::IsCoreRegister() const
{
    return Kind == RIT_REGISTER && !IsInPeripheral() && static_cast<const CRegister*>(this)->Id.isEmpty();
}

CRegisterGroup::CRegisterGroup(I32 kind, const QString& name)
    : CRegisterItem(kind)
    , Size(U64(GetCoreRegSize()) * 8)
{
    Name = name;
}

CPeripheral::CPeripheral()
    : CRegisterGroup(RIT_PERIPHERAL, QString())
{
    // Undoes the core width set by the base constructor. A register created from this peripheral
    // still gets that width through _SizeOrCore.
    Size = 0;
}

CPeripheral::CPeripheral(const CRegisterGroup& device)
    : CRegisterGroup(device)
{
    // The base copy brought the device's kind along; left so, CopyItem would copy this record as a
    // bare group and lose the base address and the blocks.
    Kind = RIT_PERIPHERAL;
    Size = _SizeOrCore(device.Size);
}

CPeripheral::CPeripheral(const CPeripheral& other)
    : CRegisterGroup(other)
    , GroupName(other.GroupName)
    , BaseAddress(other.BaseAddress)
{
    // Each peripheral deletes its own blocks, so sharing the pointers would free them twice. For
    // the same reason a block must not be in Children as well.
    for (const CAddressBlock* block : other.AddressBlocks)
        AddressBlocks.append(new CAddressBlock(*block));
}

CPeripheral::~CPeripheral() { ClearAddressBlocks(); }

void CPeripheral::ClearAddressBlocks()
{
    qDeleteAll(AddressBlocks);
    AddressBlocks.clear();
}

// Takes over the group's properties as defaults, but not its children.
CRegister::CRegister(const CRegisterGroup& group)
    : CRegisterGroup(RIT_REGISTER, group.Name)
{
    Description = group.Description;
    ValueType = group.ValueType;
    Access = group.Access;
    ResetValue = group.ResetValue;
    Size = _SizeOrCore(group.Size);
}

CRegister::CRegister(const CRegister& other)
    : CRegisterGroup(other)
    , DisplayName(other.DisplayName)
    , GroupName(other.GroupName)
    , AliasName(other.AliasName)
    , Id(other.Id)
    , AddressOffset(other.AddressOffset)
    , Index(other.Index)
    , Auto(other.Auto)
    , HasIndex(other.HasIndex)
    , Constraint(other.Constraint)
    , ModifiedWriteValues(other.ModifiedWriteValues)
    , ReadAction(other.ReadAction)
{
    Size = _SizeOrCore(other.Size);
    Row = 0;
}

U64 CRegister::GetWidthMask() const
{
    const U64 bits = Size % 256;
    // Shifting a 64-bit value by 64 or more is undefined in C++, hence the separate case. 16 bits
    // give 0xFFFF.
    return bits >= 64 ? ~U64(0) : (U64(1) << bits) - 1;
}

CRegisterField::CRegisterField(const CRegister& reg)
    : CRegisterItem(RIT_FIELD)
    , Constraint(reg.Constraint)
    , ModifiedWriteValues(reg.ModifiedWriteValues)
    , ReadAction(reg.ReadAction)
{
    Access = reg.Access;
}

// Keeps Mask in step with width and offset; GetValue relies on both. Width 3 at offset 4 gives
// mask 0x70, and a register value of 0x50 then reads as 5.
void CRegisterField::SetBits(U8 width, U8 offset)
{
    BitWidth = width;
    BitOffset = offset;
    Mask = REGITEM_MakeMask(width, offset);
}

U64 CRegisterField::GetValue(U64 regValue, bool regValid, bool* valid) const
{
    const bool ok = regValid && Parent && Parent->Kind == RIT_REGISTER;
    if (valid)
        *valid = ok;
    return ok ? (regValue & Mask) >> (BitOffset % 64) : 0;
}

const CRegister* CRegisterField::GetRegister() const
{
    return Parent && Parent->Kind == RIT_REGISTER ? static_cast<const CRegister*>(Parent) : nullptr;
}

U64 REGITEM_MakeMask(unsigned width, unsigned offset)
{
    // Without this case a width of 0 would shift by 64 % 64 = 0 and give all ones, the mask of
    // width 64.
    if (width == 0)
        return 0;
    return (~U64(0) >> ((64 - width) % 64)) << (offset % 64);
}

const char* GetReadActionText(U32 action)
{
    switch (action) {
    case RDA_SET: return "set";
    case RDA_CLEAR: return "clear";
    case RDA_MODIFY: return "modify";
    case RDA_MODIFY_EXTERNAL: return "modifyExternal";
    default: return "None";
    }
}

U64 REGITEM_NoEffectBits(U32 mode, U64 c)
{
    switch (mode) {
    case MWV_ONE_TO_CLEAR:
    case MWV_ONE_TO_SET:
    case MWV_ONE_TO_TOGGLE: return 0;
    case MWV_ZERO_TO_CLEAR:
    case MWV_ZERO_TO_SET:
    case MWV_ZERO_TO_TOGGLE: return ~U64(0);
    default: return c;
    }
}

U64 ComputeWriteValue(U64 v, U64 M, U32 s, U64 c, U32 mode)
{
    // Bits of v that do not fit the mask are dropped, so a value too wide cannot spill into
    // neighbouring fields.
    const U64 d = M & (v << (s % 64));
    switch (mode) {
    // These two modes ignore v: with c = 0xFF and M = 0x0F, clear writes 0xF0.
    case MWV_CLEAR: return c & ~M;
    case MWV_SET: return c | M;
    // To clear flag 3 in a one-to-clear register holding 0xFF, v = 1 and s = 3 write 0x08; writing
    // the current bits back would clear the other flags too. A plain modify with c = 0xF0, M =
    // 0x0F and v = 5 at shift 0 writes 0xF5. The result is not cut to the register's width.
    default: return (REGITEM_NoEffectBits(mode, c) & ~M) | d;
    }
}
