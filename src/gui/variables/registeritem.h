#pragma once
// The items of the register tree: the CPU root with its register groups, the peripherals root with its
// folders and peripherals, registers, bit fields and address blocks. Items are plain records without
// virtual operations; code switches on the kind before it touches a derived record. Every item owns its
// children, a peripheral also its address blocks.
#include "foundation/types.h"

#include <QList>
#include <QMap>
#include <QSharedDataPointer>
#include <QString>

enum REG_ITEM_TYPES
{
    RIT_CPU = 1,
    RIT_CPU_GROUP = 2,
    RIT_SUBGROUP = 3,
    RIT_REGISTER = 5,
    RIT_FIELD = 6,
    RIT_PERIPHERALS = 7,
    RIT_PERIPHERAL_GROUP = 8,
    RIT_PERIPHERAL = 9,
    RIT_ADDRESS_BLOCK = 10,
    RIT_DEVICE = 11,
};

enum REG_ACCESS
{
    ACC_READ_ONLY = 0,
    ACC_WRITE_ONLY = 1,
    ACC_READ_WRITE = 2,
};

enum READ_ACTIONS
{
    RDA_NONE = 0,
    RDA_SET = 1,
    RDA_CLEAR = 2,
    RDA_MODIFY = 3,
    RDA_MODIFY_EXTERNAL = 4,
};

enum MODIFIED_WRITE_VALUES
{
    MWV_MODIFY = 0,
    MWV_ONE_TO_CLEAR = 1,
    MWV_ONE_TO_SET = 2,
    MWV_ONE_TO_TOGGLE = 3,
    MWV_ZERO_TO_CLEAR = 4,
    MWV_ZERO_TO_SET = 5,
    MWV_ZERO_TO_TOGGLE = 6,
    MWV_CLEAR = 7,
    MWV_SET = 8,
};

// The maximum has no bound of its own: the register's or field's width bounds a value.
struct WRITE_CONSTRAINT
{
    U8 WriteAsRead = 0;
    U8 UseEnumeratedValues = 0;
    U64 Minimum = 0;
    U64 Maximum = ~U64(0);
};

struct ENUM_VALUE
{
    QString Name;
    QString Description;
};

class CRegisterItem
{
public:
    CRegisterItem() = default;
    CRegisterItem(const CRegisterItem& other); // deep: copies the children by their kind; no parent
    CRegisterItem& operator=(const CRegisterItem&) = delete;
    virtual ~CRegisterItem(); // deletes the subtree; virtual so that a base pointer deletes a whole record

    I32 Kind = 0;
    QString Name;
    QString Description;
    U32 ValueType = 3; // BASE_TYPE_ID
    U32 Access = ACC_READ_WRITE;
    U16 Row = 0;
    CRegisterItem* Parent = nullptr;
    QList<CRegisterItem*> Children;

    // Address of a peripheral, its address blocks, its registers and their fields; not valid otherwise.
    U64 GetAddress(bool* valid) const;
    QString GetDisplayName() const;
    // Read and written through the probe's register index: not in a peripheral and without an id.
    bool IsCoreRegister() const;
    bool IsRegister() const { return Kind == RIT_REGISTER; }
    bool IsField() const { return Kind == RIT_FIELD; }
    bool IsInPeripheral() const { return Parent && Parent->Kind == RIT_PERIPHERAL; }
    void AppendChild(CRegisterItem* child);

    // Width in bytes of the target core's registers (4 for the ARM cores).
    static int GetCoreRegSize();
    static void SetCoreRegSize(int bytes);
    // Copies an item as the record of its kind.
    static CRegisterItem* CopyItem(const CRegisterItem* item);

protected:
    explicit CRegisterItem(I32 kind)
        : Kind(kind)
    {}
};

class CRegisterGroup : public CRegisterItem
{
public:
    CRegisterGroup(I32 kind, const QString& name);
    CRegisterGroup(const CRegisterGroup& other) = default;

    U64 ResetValue = 0;
    U64 Size = 0; // bits
    bool CpuModeDependent = false;
};

class CAddressBlock : public CRegisterItem
{
public:
    CAddressBlock()
        : CRegisterItem(RIT_ADDRESS_BLOCK)
    {}
    QString Usage;
    U64 Offset = 0;
    U64 Size = 0;
};

class CPeripheral : public CRegisterGroup
{
public:
    CPeripheral();
    explicit CPeripheral(const CRegisterGroup& device); // from the device item of its file
    CPeripheral(const CPeripheral& other);
    ~CPeripheral() override;
    void ClearAddressBlocks();

    QString GroupName;
    U64 BaseAddress = 0;
    QList<CAddressBlock*> AddressBlocks;
};

class CRegister : public CRegisterGroup
{
public:
    explicit CRegister(const CRegisterGroup& group); // inherits from the group it is read into
    CRegister(const CRegister& other);

    QString DisplayName;
    QString GroupName;
    QString AliasName;
    QString Id; // coprocessor register id
    U64 AddressOffset = 0;
    U32 Index = 0;
    bool Auto = false;
    bool HasIndex = false; // the file gave an index
    WRITE_CONSTRAINT Constraint;
    U32 ModifiedWriteValues = MWV_MODIFY;
    U32 ReadAction = RDA_NONE;

    // All ones over the register's width.
    U64 GetWidthMask() const;
};

class CRegisterField : public CRegisterItem
{
public:
    explicit CRegisterField(const CRegister& reg);
    CRegisterField(const CRegisterField& other) = default;

    U64 Mask = 0;
    U8 BitWidth = 0;
    U8 BitOffset = 0;
    QMap<U64, ENUM_VALUE> EnumValues; // implicitly shared between copies
    WRITE_CONSTRAINT Constraint;
    U32 ModifiedWriteValues = MWV_MODIFY;
    U32 ReadAction = RDA_NONE;

    void SetBits(U8 width, U8 offset);
    // (register value AND mask) >> offset; not valid without a register parent or a valid value.
    U64 GetValue(U64 regValue, bool regValid, bool* valid) const;
    const CRegister* GetRegister() const;
};

// Mask of width bits at offset, both shift counts modulo 64.
U64 REGITEM_MakeMask(unsigned width, unsigned offset);
const char* GetReadActionText(U32 action);
// The word to write when the bits of mask M take v << s and the register holds c, with the register's
// modified-write-values mode: bits outside M get the value that leaves them as they are.
U64 ComputeWriteValue(U64 v, U64 M, U32 s, U64 c, U32 mode);
// The value to write into bits of the mode for "no change": 0 for the one-to modes, ones for the zero-to
// modes, the current bits otherwise.
U64 REGITEM_NoEffectBits(U32 mode, U64 c);
