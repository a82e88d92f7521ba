#pragma once
// CSymbol: the value object of the debugger. Every row of the watch, locals and globals windows and every
// operand and result of an expression is one: name, type (text and parsed), data location, sizes, bit
// field, array shape, value bytes, enumerator names, its children (members, elements, the object behind a
// pointer) built on demand, and its parent.
//
// Children live in nodes of their own, so a child's link to its parent and references to children stay
// valid while other children are added; a copy of a symbol copies its whole cached subtree, whose parent
// links lead into the copy. A copy of a child links to the same parent as the child: to keep it beyond
// its parent's life, keep Detached() of it (or give it its parent with SetParent). Symbols are built and
// used on the GUI thread.
#include "expr/typedesc.h"
#include "foundation/types.h"
#include "foundation/valuetypes.h"
#include "symbols/elf.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>

class CCallFrame;
class CSymbol;
struct EXPR_DWARF_RESULT;
typedef QList<CSymbol> QSymbolList;

// Kind codes: base type codes for base types, debug-information tag numbers for aggregates.
enum SYMBOL_KIND
{
    SYM_KIND_NONE = 0,
    SYM_KIND_ARRAY = 1, // also bool; an array is told by its array record
    SYM_KIND_ENUM = 4,  // also long long; an enumeration is told by its enumerator table
    SYM_KIND_REFERENCE = 16,
    SYM_KIND_STRUCT = 19,
    SYM_KIND_UNION = 23,
    SYM_KIND_FUNCTION = 46,
    SYM_KIND_POINTER = 128,
    SYM_KIND_CLASS = 65547,
};

// Shape of an array: total byte size, element size, element count (limited to the member limit),
// dimension count and the dimension sizes, outermost first.
struct SYMBOL_ARRAY_INFO
{
    U32 TotalSize = 0;
    U32 ElementSize = 0;
    U32 NumElements = 0;
    U32 NumDims = 0;
    U32 aDims[10] = {};
};

// Value text of a value that could not be read (no target, or the read failed).
extern const char* const SYMBOL_NOT_READABLE_TEXT;

class CSymbol
{
public:
    // ---- construction ----
    CSymbol();
    // A value of a base type without debug information (operator results, literals).
    CSymbol(const QString& name, int baseTypeCode, const ELF_SYM_LOC& loc);
    // A symbol from given facts, completed from the debug information of the handle (children, literals,
    // type names). The parent, when given, must be the symbol that will store this one as a child.
    CSymbol(ELF_SYM_HANDLE handle, const QString& name, const QString& typeText, const ELF_SYM_LOC& loc, int size,
            int isSigned, int childIndex, CSymbol* parent);
    // A program variable, parameter or function as the symbol model describes it at pc (all ones: the PC
    // of the selected call frame).
    CSymbol(ELF_SYM_HANDLE handle, U64 pc, int index);
    // An array of the given array type at a location (casts to array types); the empty symbol for other
    // types.
    CSymbol(const CTypeDesc& arrayType, const ELF_SYM_LOC& loc);
    CSymbol(const CSymbol& other);
    CSymbol(CSymbol&& other) noexcept;
    CSymbol& operator=(const CSymbol& other);
    CSymbol& operator=(CSymbol&& other) noexcept;
    ~CSymbol();

    // A symbol exists when it has a name or a type text.
    bool Exists() const { return !m_Name.isEmpty() || !m_TypeText.isEmpty(); }

    static const CSymbol& GetEmptySymbol();

    // ---- plain fields ----
    ELF_SYM_HANDLE GetHandle() const { return m_Handle; }
    int GetKind() const { return m_Kind; }
    QString GetRawName() const { return m_Name; }
    QString GetRawTypeText() const { return m_TypeText; }
    const ELF_SYM_LOC& GetStoredLoc() const;
    int GetValueSize() const { return m_ValueSize; }
    int GetBitSize() const { return m_BitSize; }
    int GetBitPos() const { return m_BitPos; }
    // The symbol's identity: every symbol built has its own (one taken from the symbol cache too), a copy
    // keeps it.
    U32 GetSerialNo() const { return m_SerialNo; }
    bool IsSigned() const { return m_IsSigned != 0; }
    const SYMBOL_ARRAY_INFO& GetArrayInfo() const;
    bool IsArray() const { return m_ArrayInfo && m_ArrayInfo->NumElements != 0; }
    int GetChildIndex() const { return m_ChildIndex; }
    int GetNumMembers() const { return m_NumMembers; }
    int GetNumBases() const { return m_NumBases; }
    bool IsRoot() const { return m_IsRoot != 0; }
    bool IsFixedLoc() const { return m_IsFixedLoc != 0; }
    QString GetBaseClassNames() const { return _Extras().BaseClassNames; }
    const QByteArray& GetData() const { return m_ValueData; }
    const QByteArray& GetConstData() const { return _Extras().ConstData; }
    const QByteArray& GetStringData() const { return _Extras().StringData; }
    const QHash<int, QString>& GetEnumNames() const { return _Extras().EnumNames; }
    QVariant GetUserValue() const { return _Extras().UserValue; }
    // True after a read of the value failed (no target, or the target did not answer); a successful
    // read or new bytes clear it.
    bool IsUnreadable() const { return m_Unreadable; }
    int GetNumCachedChildren() const { return m_Children ? int(m_Children->size()) : 0; }

    // Set by the watch window on the top symbol of a row, and by the evaluator on the symbols it makes.
    void SetRoot(bool root) { m_IsRoot = root ? 1 : 0; }
    void SetUserValue(const QVariant& v) { _MutableExtras().UserValue = v; }
    void SetFixedLoc(bool fixed)
    {
        m_IsFixedLoc = fixed ? 1 : 0;
        _ForgetLoc();
    }
    void SetLoc(const ELF_SYM_LOC& loc)
    {
        _StoreLoc(loc);
        _ForgetLoc();
    }
    void SetKind(int kind) { m_Kind = kind; }
    void SetValueSize(int size) { m_ValueSize = size; }
    void SetArrayInfo(const SYMBOL_ARRAY_INFO& info);
    void SetNumMembers(int n) { m_NumMembers = n; }

    // ---- small queries ----
    bool IsPointer() const;
    bool IsReference() const;
    bool IsShownAsText() const;
    bool HasScalarValue() const;
    bool IsConstValue() const;
    void ClearData();
    // A read of the value failed: the value bytes go and the value text says it cannot be read.
    void SetUnreadable();
    CSymbol& FindBySerial(U32 serial);
    QString GetEnumName(int value) const;
    QString GetQualifiedName() const;
    QString GetAccessText() const;
    int GetFrameIndex() const;

    // ---- members and children ----
    CSymbol& GetChild(int index);
    CSymbol& GetMember(const QString& name);
    // A cached child without building it; null when not built.
    CSymbol* FindCachedChild(int index) const;
    CSymbol* GetParent(bool force = false) const;
    bool HasParent() const;
    bool IsTopLevelData() const;
    bool HasPointerAncestor() const;
    QString GetName() const;
    int GetAnonymousIndex() const;
    QString GetExpression();
    QString BuildExpression(int depth) const;

    // ---- locations ----
    ELF_SYM_LOC GetLoc() const;
    ELF_SYM_LOC GetDataLoc(const CCallFrame& frame) const;
    I64 GetAddr(bool* valid = nullptr) const;
    // The same, for a caller that has worked out the location (GetLoc()) already.
    I64 GetAddrAt(const ELF_SYM_LOC& loc, bool* valid = nullptr) const;
    I64 GetDataAddr() const;
    U32 GetSize() const;
    int GetLocOffset() const;
    bool HasLoc() const;
    bool IsLocal() const;
    const CSymbol* GetRoot() const;
    QString GetLocationText(bool group) const;

    // ---- value bytes and texts ----
    int ReadData(I64 addr, int size, int count, const CTokenInfo& context);
    bool SetData(const QByteArray& bytes);
    // Value bytes (least significant first) from the bytes read at a location, and the bytes to write there
    // for value bytes: a big-endian program keeps its numbers in memory most significant byte first, a
    // register holds them as numbers.
    QByteArray FromTargetOrder(const QByteArray& bytes, const ELF_SYM_LOC& loc) const;
    QByteArray ToTargetOrder(const QByteArray& bytes, const ELF_SYM_LOC& loc) const;
    bool SetStringData(const QByteArray& raw);
    U64 GetValueU64(bool* ok, bool extractBitField) const;
    I64 GetValueI64(bool* ok) const;
    I64 GetIntegerValue(bool* ok) const;
    double GetValueDouble(bool* ok) const;
    // A character array's text is read from the target when first asked for, unless fetch is false (the
    // windows' paints, which show only what was read).
    QString GetStringText(bool fetch = true) const;
    QString FormatValue(U64 value, int format, bool showText) const;
    QString GetValueText(int format, bool showText, bool fetch = true) const;
    // The whole value that a memory image of the object (its bytes from its address, in memory order) gives, as
    // gdb prints one: members as {name = value, ...}, elements as {value, ...} (the first 200), character arrays
    // as quoted strings with escapes for the bytes that are not text; numbers in the format (pointers in
    // hexadecimal). Parts past the image's end are left out. Reads nothing from the target.
    QString GetImageText(const QByteArray& image, int format) const;

    // ---- texts and small operations ----
    QString GetTypeText() const;
    QString GetSizeText(bool unit) const;
    char GetIconLetter() const;
    CTypeDesc GetType() const { return _Type(); }
    // The tool tip of the symbol: its title (returned), and the labels and values of its rows. The tip is
    // also handed to the registered tool tip (see exprhost.h).
    QString GetToolTipText(bool showScope, QStringList* labels = nullptr, QStringList* values = nullptr);
    QString GetElementIndexText(int index) const;
    void SetName(const QString& name);
    void SetParent(const CSymbol& parent);
    CSymbol* SetFirstChild(const CSymbol* child);
    // A copy that keeps its ancestors itself: a link into a parent's children (valid only as long as that
    // parent lives) becomes an owned copy of the parent, up to the first ancestor that already owns its.
    CSymbol Detached() const;
    // Detached() of a descendant of ancestor, which the caller gives up: it becomes one of the owned
    // parents as it is instead of a copy (moving it leaves this symbol where it was).
    CSymbol DetachedFrom(CSymbol&& ancestor) const;
    // Takes over the children that other has built (their bytes emptied), so that a symbol built anew
    // keeps what a window expanded of the previous one.
    void TakeChildrenOf(CSymbol& other);

    // ---- process-wide symbol cache (tests and benchmarks) ----
    static int CacheSize();
    static void ClearCache();
    // How often a location was worked out from the debugging information rather than kept from before.
    static U64 LocEvaluations();

    // Key of the symbol cache (symbol.cpp).
    struct CACHE_KEY;

private:
    // Builds the symbol (or takes it from the cache); the cache's entry for it.
    std::shared_ptr<const CSymbol> _InitFull(ELF_SYM_HANDLE handle, const QString& name, const QString& typeText,
                                             const ELF_SYM_LOC& loc, int size, int isSigned, int childIndex);
    void _CopyFrom(const CSymbol& other);
    // Detached(); movable, an ancestor, is moved into the owned parents instead of copied.
    CSymbol _Detached(CSymbol* movable) const;
    void _AdoptChildren();
    void _TakeSerial();
    // New serial numbers for this symbol and its cached children.
    void _TakeSerials();
    // On a hit copies the cached symbol into into; the entry, or null.
    static std::shared_ptr<const CSymbol> _FindCached(const CACHE_KEY& key, CSymbol* into);
    // Stores a copy of symbol (without its parent); the new entry.
    static std::shared_ptr<const CSymbol> _StoreCached(const CACHE_KEY& key, const CSymbol& symbol);
    static void _StoreCached(const CACHE_KEY& key, std::shared_ptr<const CSymbol> entry);
    void _InitKind(ELF_SYM_HANDLE handle);
    void _ReadEnumNames(ELF_SYM_HANDLE type);
    static QByteArray _ReadConstData(ELF_SYM_HANDLE handle);
    // What the debug information says of a handle's bit field and constant value, read once per handle for
    // the loaded program.
    struct HANDLE_DWARF_FACTS
    {
        int BitPos = 0;
        int BitSize = 0;
        QByteArray ConstData;
    };
    static HANDLE_DWARF_FACTS _DwarfFacts(ELF_SYM_HANDLE handle);
    void _BuildArrayView(const CTypeDesc& type, const ELF_SYM_LOC& loc);
    const QByteArray& _ValueBytes() const;
    // Bytes read from target memory in the order value bytes keep.
    QByteArray _FromMemoryOrder(const QByteArray& bytes) const;
    // The value bytes of an integer of 1, 2, 4 or 8 bytes, little-endian; false when there are fewer.
    bool _RawInteger(U64* raw) const;
    U64 _BitField(U64 raw) const;
    const QByteArray& _StringBytes() const;
    void _StoreString(const QByteArray& raw) const;
    // Reads a character array's characters into the string data when it has none.
    void _FetchString() const;
    const CSymbol* _LocParent() const;
    ELF_SYM_LOC _GetDataLoc(const CCallFrame& frame, int depth) const;
    // The location of an object the location expression makes of pieces.
    ELF_SYM_LOC _CompositeLoc(const EXPR_DWARF_RESULT& r, const CCallFrame& frame) const;
    // A local pointer the compiler did away with: the object it points into and where; false otherwise.
    bool _ImplicitTarget(const CCallFrame& frame, ELF_SYM_HANDLE* target, I64* offset) const;
    ELF_SYM_LOC _WorkOutLoc() const;
    I64 _AddrOf(bool func, const ELF_SYM_LOC& loc, bool* valid) const;
    ELF_SYM_HANDLE _TypeHandle() const;

    CSymbol _CreateChild(int index);
    CSymbol _CreateMember(int index);
    CSymbol _CreateUnionChild(int index);
    CSymbol _MemberChild(int index, bool unionMember);
    CSymbol _CreateBaseClassChild(int base);
    CSymbol _CreateElement(int index);
    CSymbol _CreateTarget(int index);
    void _ElementFacts(ELF_SYM_HANDLE elementType, ELF_SYM_HANDLE* handle, int* size, int* isSigned) const;

    // The stored location, shared by copies (most come from the symbol cache); null: none.
    std::shared_ptr<const ELF_SYM_LOC> m_Loc;
    void _StoreLoc(const ELF_SYM_LOC& loc);
    // GetLoc's answer while the location stamp stays; never copied (a copy works its own out). Made when
    // first used: only top-level symbols use it, most symbols are members, elements and operands, and a
    // small symbol is cheap to build, copy and keep.
    struct SLocMemo
    {
        ELF_SYM_LOC Loc{};
        U64 Stamp = 0;
    };
    mutable std::unique_ptr<SLocMemo> m_LocMemo;
    void _ForgetLoc() const
    {
        if (m_LocMemo)
            m_LocMemo->Stamp = 0;
    }
    // The parsed type, shared with the descriptor cache; null: the empty descriptor.
    std::shared_ptr<const CTypeDesc> m_TypeDesc;
    const CTypeDesc& _Type() const;
    int m_Kind = 0;
    QString m_TypeText;
    int m_ValueSize = 0;
    int m_BitSize = 0;
    int m_BitPos = 0;
    U32 m_SerialNo = 0;
    int m_IsSigned = 0;
    // Arrays only, shared by copies; null: no array.
    std::shared_ptr<const SYMBOL_ARRAY_INFO> m_ArrayInfo;
    int m_ChildIndex = 0;
    int m_NumMembers = 0;
    int m_NumBases = 0;
    U8 m_IsRoot = 0;
    U8 m_IsFixedLoc = 0;
    bool m_Unreadable = false;
    // The children built so far, by index; made with the first (most symbols never have any).
    typedef std::map<int, std::unique_ptr<CSymbol>> CHILD_MAP;
    std::unique_ptr<CHILD_MAP> m_Children;
    const CHILD_MAP& _ChildMap() const;
    void _StoreChild(int index, std::unique_ptr<CSymbol> child);
    std::shared_ptr<CSymbol> m_OwnedParent; // a copy of the parent that this symbol keeps; shared by copies
    CSymbol* m_Parent = nullptr;
    QByteArray m_ValueData;
    // What few symbols have, kept apart (a copy copies it): base class names, a constant's bytes, the text
    // of a character array (read on first use, _FetchString), enumerator names, the window's value.
    struct SExtras
    {
        QString BaseClassNames;
        QByteArray ConstData;
        QByteArray StringData;
        QHash<int, QString> EnumNames;
        QVariant UserValue;
    };
    mutable std::unique_ptr<SExtras> m_Extras;
    const SExtras& _Extras() const;
    SExtras& _MutableExtras() const;
    void _ClearStringData() const
    {
        if (m_Extras)
            m_Extras->StringData.clear();
    }
    ELF_SYM_HANDLE m_Handle = 0;
    QString m_Name;
    QString m_Expression;
};

Q_DECLARE_METATYPE(CSymbol)
Q_DECLARE_METATYPE(QSymbolList)
