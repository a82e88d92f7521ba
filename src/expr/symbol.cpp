// CSymbol: construction, the process-wide symbol cache, the kind step and the small queries.
#include "expr/symbol.h"

#include "expr/callframe.h"
#include "expr/expr_internal.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "symbols/highlight.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <unordered_map>

const char* const SYMBOL_NOT_READABLE_TEXT = "<not readable>";

namespace {

std::atomic<U64> s_SerialCounter{0};

bool _PieceEqual(const ELF_SYM_LOC_PIECE& a, const ELF_SYM_LOC_PIECE& b)
{
    return a.Kind == b.Kind && a.Addr == b.Addr && a.Reg == b.Reg && a.Offset == b.Offset && a.Size == b.Size &&
           a.Value == b.Value && a.SubKind == b.SubKind && a.SubAddr == b.SubAddr && a.SubReg == b.SubReg &&
           a.SubOffset == b.SubOffset;
}

bool _LocEqual(const ELF_SYM_LOC& a, const ELF_SYM_LOC& b)
{
    if (a.NumPieces != b.NumPieces)
        return false;
    for (U32 i = 0; i < a.NumPieces && i < 2; ++i)
        if (!_PieceEqual(a.Pieces[i], b.Pieces[i]))
            return false;
    return true;
}

U32 _LocHash(const ELF_SYM_LOC& loc)
{
    U32 h = 23;
    for (U32 i = 0; i < loc.NumPieces && i < 2; ++i) {
        const ELF_SYM_LOC_PIECE& p = loc.Pieces[i];
        for (U32 w : {p.Addr, U32(p.Kind), U32(p.Reg), U32(p.Offset), U32(p.Value), U32(p.Value >> 32), U32(p.SubKind),
                      U32(p.SubOffset), U32(p.SubReg)})
            h = h * 31 + w;
    }
    return h;
}

// A copy of the symbol model's array record with the element count limited to the member limit.
SYMBOL_ARRAY_INFO _LimitedArrayInfo(const ELF_ARRAY_INFO& in)
{
    SYMBOL_ARRAY_INFO a;
    a.TotalSize = U32(in.TotalSize);
    a.ElementSize = U32(in.ElementSize);
    a.NumElements = U32(in.ElementCount);
    a.NumDims = U32(in.NumDims) <= 10 ? U32(in.NumDims) : 10;
    for (U32 i = 0; i < a.NumDims; ++i)
        a.aDims[i] = U32(in.Dims[i]);
    const U32 limit = EXPR_GetMemberLimit();
    if (a.NumElements > limit)
        a.NumElements = limit;
    return a;
}

} // namespace

// ---- layer helpers ----

EXPR_LOAD_STAMP EXPR_GetLoadStamp()
{
    // Every cache check of this layer asks: one lock for the whole answer.
    CSymQueryLock lock;
    EXPR_LOAD_STAMP s;
    if (lock.Held() && SymModel_IsReadyLocked() && ProgramElf) {
        s.Ctx = ProgramElf;
        s.OpenStamp = ProgramElf->OpenStamp;
        s.Generation = ProgramElf->HandleGen;
    }
    return s;
}

Dwarf_Die EXPR_GetDie(ELF_SYM_HANDLE handle) { return handle && SymModel_IsReady() ? ELF_GetDie(handle) : nullptr; }

namespace {

struct NAV_KEY
{
    quintptr Navigator;
    ELF_SYM_HANDLE Handle;
    int Index;
    bool operator==(const NAV_KEY& o) const
    {
        return Navigator == o.Navigator && Handle == o.Handle && Index == o.Index;
    }
};

size_t qHash(const NAV_KEY& k, size_t seed) noexcept { return qHashMulti(seed, k.Navigator, k.Handle, k.Index); }

} // namespace

ELF_SYM_HANDLE EXPR_Navigate(Dwarf_Die (*navigator)(Dwarf_Die, int), ELF_SYM_HANDLE handle, int index)
{
    if (!handle)
        return 0;
    static EXPR_STAMPED_CACHE<NAV_KEY, ELF_SYM_HANDLE>* cache = new EXPR_STAMPED_CACHE<NAV_KEY, ELF_SYM_HANDLE>;
    cache->Validate();
    const NAV_KEY key{quintptr(navigator), handle, index};
    auto it = cache->Entries.constFind(key);
    if (it != cache->Entries.constEnd())
        return it.value();
    CSymModelQuery q;
    if (!q.Ready())
        return 0;
    const ELF_SYM_HANDLE result = ELF_NavigateDieByIndex(navigator, handle, index);
    cache->Entries.insert(key, result);
    return result;
}

bool EXPR_IsBigEndianProgram()
{
    static EXPR_STAMPED_CACHE<int, bool>* cache = new EXPR_STAMPED_CACHE<int, bool>;
    cache->Validate();
    auto it = cache->Entries.constFind(0);
    if (it != cache->Entries.constEnd())
        return it.value();
    const bool big = ELFAPI_GetByteOrder() == 1;
    cache->Entries.insert(0, big);
    return big;
}

U64 EXPR_LoadTarget(const U8* bytes, int n)
{
    const bool big = EXPR_IsBigEndianProgram();
    U64 v = 0;
    for (int i = 0; i < n && i < 8; ++i)
        v |= U64(bytes[i]) << (8 * (big ? n - 1 - i : i));
    return v;
}

U32 EXPR_GetMemberLimit() { return U32(SysVars::GetValueByIndex(PREF_MAX_SYMBOL_MEMBERS)); }

EXPR_SYM_FACTS EXPR_GetSymFacts(ELF_SYM_HANDLE handle)
{
    static EXPR_STAMPED_CACHE<ELF_SYM_HANDLE, EXPR_SYM_FACTS>* cache =
        new EXPR_STAMPED_CACHE<ELF_SYM_HANDLE, EXPR_SYM_FACTS>;
    cache->Validate();
    auto it = cache->Entries.constFind(handle);
    if (it == cache->Entries.constEnd()) {
        EXPR_SYM_FACTS f;
        f.Name = ELFAPI_GetSymName(handle, 0);
        f.TypeText = ELFAPI_GetTypeText(handle);
        f.Size = ELFAPI_GetSymSize(handle);
        f.IsSigned = ELFAPI_IsSignedType(handle) ? 1 : 0;
        it = cache->Entries.insert(handle, f);
    }
    return it.value();
}

int EXPR_MetaTypeOfCType(const QString& typeText)
{
    static EXPR_STAMPED_CACHE<QString, int>* cache = new EXPR_STAMPED_CACHE<QString, int>;
    cache->Validate();
    auto it = cache->Entries.constFind(typeText);
    if (it == cache->Entries.constEnd())
        it = cache->Entries.insert(typeText, TextUtil::GetMetaTypeOfCType(typeText));
    return it.value();
}

// ---- the symbol cache ----

// Everything a constructor builds from; two keys are equal only when all their inputs are. The parent is
// no input: a cached symbol is stored without one and gets the caller's on every hit.
struct CSymbol::CACHE_KEY
{
    int Constructor = 0; // 1 program symbol, 2 base value, 3 full
    ELF_SYM_HANDLE Handle = 0;
    U64 PC = 0;
    int Index = 0;
    int TypeCode = 0;
    QString Name;
    QString TypeText;
    ELF_SYM_LOC Loc{};
    int Size = 0;
    int Signed = 0;

    bool operator==(const CACHE_KEY& o) const
    {
        return Constructor == o.Constructor && Handle == o.Handle && PC == o.PC && Index == o.Index &&
               TypeCode == o.TypeCode && Size == o.Size && Signed == o.Signed && Name == o.Name &&
               TypeText == o.TypeText && _LocEqual(Loc, o.Loc);
    }
};

namespace {

// FNV-1a over the key's numbers and the UTF-16 units of its texts: every symbol built asks once or twice, with
// short names and type texts, where Qt's seeded string hash costs more than the rest of the look-up. Not
// declared noexcept, so that the table keeps each entry's hash code: a look-up then compares codes before
// names and type texts, and growing the table moves entries without hashing their keys again.
struct CACHE_KEY_HASH
{
    static size_t Mix(size_t h, U64 v) { return (h ^ v) * 1099511628211ull; }
    static size_t Text(size_t h, const QString& text)
    {
        const char16_t* u = reinterpret_cast<const char16_t*>(text.constData());
        for (qsizetype i = 0, n = text.size(); i < n; ++i)
            h = Mix(h, u[i]);
        return Mix(h, U64(text.size()));
    }
    size_t operator()(const CSymbol::CACHE_KEY& k) const
    {
        size_t h = 14695981039346656037ull;
        for (U64 v : {U64(k.Constructor), U64(k.Handle), k.PC, U64(k.Index), U64(k.TypeCode), U64(_LocHash(k.Loc)),
                      U64(k.Size)})
            h = Mix(h, v);
        return Text(Text(h, k.Name), k.TypeText);
    }
};

// Entries are shared: a program symbol's two keys (its handle and PC, and the facts they give) hold one
// copy. A table of single nodes: every entry is fresh memory when a program's first views fill it, and
// one that grows by whole blocks of entries touches several times as much.
typedef EXPR_STAMPED_CACHE<CSymbol::CACHE_KEY, std::shared_ptr<const CSymbol>,
                           std::unordered_map<CSymbol::CACHE_KEY, std::shared_ptr<const CSymbol>, CACHE_KEY_HASH>>
    SYMBOL_CACHE;

// The standard library keeps the codes of a hash that may throw.
static_assert(!std::is_nothrow_invocable_v<const CACHE_KEY_HASH&, const CSymbol::CACHE_KEY&>);

SYMBOL_CACHE& _SymbolCache()
{
    // A few hundred entries serve a watch list's first evaluation; the table grows cheaply beyond (the codes
    // are kept), and every bucket reserved up front is fresh memory the first look-up pays for.
    static SYMBOL_CACHE* cache = [] {
        auto* c = new SYMBOL_CACHE; // lives to the end of the process
        c->Entries.reserve(512);
        return c;
    }();
    return *cache;
}

void _ValidateSymbolCache() { _SymbolCache().Validate(); }

} // namespace

std::shared_ptr<const CSymbol> CSymbol::_FindCached(const CACHE_KEY& key, CSymbol* into)
{
    _ValidateSymbolCache();
    const SYMBOL_CACHE& c = _SymbolCache();
    auto it = c.Entries.find(key);
    if (it == c.Entries.end())
        return nullptr;
    *into = *it->second;
    // Built from the same inputs is not the same symbol: the members of two objects of one type share their
    // inputs, and the windows tell their rows apart by serial number.
    into->_TakeSerials();
    return it->second;
}

std::shared_ptr<const CSymbol> CSymbol::_StoreCached(const CACHE_KEY& key, const CSymbol& symbol)
{
    auto copy = std::make_shared<CSymbol>(symbol);
    copy->m_Parent = nullptr;
    copy->m_OwnedParent.reset();
    _StoreCached(key, copy);
    return copy;
}

void CSymbol::_StoreCached(const CACHE_KEY& key, std::shared_ptr<const CSymbol> entry)
{
    _SymbolCache().Entries.insert_or_assign(key, std::move(entry));
}

int CSymbol::CacheSize()
{
    _ValidateSymbolCache();
    return int(_SymbolCache().Entries.size());
}

void CSymbol::ClearCache() { _SymbolCache().Entries.clear(); }

// ---- construction ----

void CSymbol::_TakeSerial() { m_SerialNo = U32(s_SerialCounter.fetch_add(1)); }

void CSymbol::_TakeSerials()
{
    _TakeSerial();
    for (const auto& [index, child] : _ChildMap())
        child->_TakeSerials();
}

CSymbol::CSymbol() { _TakeSerial(); }

CSymbol::CSymbol(const QString& name, int baseTypeCode, const ELF_SYM_LOC& loc)
{
    CACHE_KEY key;
    key.Constructor = 2;
    key.Name = name;
    key.TypeCode = baseTypeCode;
    key.Loc = loc;
    // An operator's result holds its value in its location: keyed by it, each new value would be another entry,
    // and a watch such as "g_counter + 1" would grow the table at every halt for as long as the session runs.
    // Such a result is keyed without its value and gets its location on a hit.
    const bool valueInLoc = loc.NumPieces == 1 && loc.Pieces[0].Kind == ELF_LOC_CONST;
    if (valueInLoc)
        key.Loc.Pieces[0].Value = 0;
    if (_FindCached(key, this)) {
        if (valueInLoc) {
            _StoreLoc(loc);
            m_LocMemo.reset();
        }
        return;
    }
    m_Name = name;
    m_TypeText = EXPR_BaseTypeName(baseTypeCode);
    _StoreLoc(loc);
    m_ValueSize = TextUtil::GetMetaTypeSize(baseTypeCode);
    m_Kind = baseTypeCode;
    m_TypeDesc = CTypeDesc::Shared(baseTypeCode);
    m_IsSigned = m_TypeDesc->IsSigned() ? 1 : 0;
    m_Expression = name;
    _TakeSerial();
    _StoreCached(key, *this);
}

CSymbol::CSymbol(ELF_SYM_HANDLE handle, const QString& name, const QString& typeText, const ELF_SYM_LOC& loc, int size,
                 int isSigned, int childIndex, CSymbol* parent)
{
    _InitFull(handle, name, typeText, loc, size, isSigned, childIndex);
    m_Parent = parent;
}

std::shared_ptr<const CSymbol> CSymbol::_InitFull(ELF_SYM_HANDLE handle, const QString& name, const QString& typeText,
                                                  const ELF_SYM_LOC& loc, int size, int isSigned, int childIndex)
{
    CACHE_KEY key;
    key.Constructor = 3;
    key.Handle = handle;
    key.Name = name;
    key.TypeText = typeText;
    key.Loc = loc;
    key.Size = size;
    key.Signed = isSigned;
    key.Index = childIndex;
    if (auto cached = _FindCached(key, this))
        return cached;
    m_Handle = handle;
    m_ChildIndex = childIndex;
    if (ELFAPI_IsElfSymHandle(handle)) {
        // An ELF symbol-table entry: its value as an unsigned int constant.
        m_Kind = 3;
        m_TypeText = QStringLiteral("uint");
        m_TypeDesc = CTypeDesc::Shared(typeText);
        U32 value = 0;
        {
            CSymModelQuery q;
            m_Name = q.Ready() ? QString::fromLatin1(ELF_GetSymName(handle)) : QString();
            value = q.Ready() ? ELF_GetElfSymValue(handle) : 0;
        }
        m_ValueSize = 4;
        _StoreLoc(EXPR_ConstLoc(value));
        _TakeSerial();
        return _StoreCached(key, *this);
    }
    m_TypeText = typeText;
    m_Name = name;
    m_ValueSize = size;
    _StoreLoc(loc);
    m_IsSigned = isSigned;
    const HANDLE_DWARF_FACTS facts = _DwarfFacts(handle);
    m_BitPos = facts.BitPos;
    m_BitSize = facts.BitSize;
    m_TypeDesc = CTypeDesc::Shared(typeText);
    _TakeSerial();
    if (!facts.ConstData.isEmpty())
        _MutableExtras().ConstData = facts.ConstData;
    _InitKind(handle);
    return _StoreCached(key, *this);
}

CSymbol::HANDLE_DWARF_FACTS CSymbol::_DwarfFacts(ELF_SYM_HANDLE handle)
{
    // The elements of an array, and a member in every object of its structure, share their handle: each is a
    // symbol of its own (its name and location differ), with the same facts from the debug information.
    static auto* cache = new EXPR_STAMPED_CACHE<ELF_SYM_HANDLE, HANDLE_DWARF_FACTS>; // lives to the end of the process
    CSymModelQuery q;
    cache->Validate();
    auto it = cache->Entries.constFind(handle);
    if (it != cache->Entries.constEnd())
        return it.value();
    HANDLE_DWARF_FACTS f;
    if (Dwarf_Die die = EXPR_GetDie(handle)) {
        f.BitPos = ELF_GetBitFieldPos(die);
        int found = 0;
        f.BitSize = int(ELF_GetAttrUnsigned(die, DW_AT_bit_size, &found));
        if (!found)
            f.BitSize = 0;
    }
    f.ConstData = _ReadConstData(handle);
    cache->Entries.insert(handle, f);
    return f;
}

CSymbol::CSymbol(ELF_SYM_HANDLE handle, U64 pc, int index)
{
    CACHE_KEY key;
    key.Constructor = 1;
    key.Handle = handle;
    key.PC = pc;
    key.Index = index;
    if (_FindCached(key, this))
        return;
    const ELF_SYM_LOC loc = ELFAPI_GetSymLoc(handle, I64(pc));
    const EXPR_SYM_FACTS f = EXPR_GetSymFacts(handle);
    _StoreCached(key, _InitFull(handle, f.Name, f.TypeText, loc, f.Size, f.IsSigned, index));
}

CSymbol::CSymbol(const CTypeDesc& arrayType, const ELF_SYM_LOC& loc)
{
    if (!arrayType.IsArray()) {
        *this = GetEmptySymbol();
        return;
    }
    _BuildArrayView(arrayType, loc);
}

void CSymbol::_BuildArrayView(const CTypeDesc& type, const ELF_SYM_LOC& loc)
{
    ELF_SYM_LOC l = loc;
    if (l.NumPieces > 0 && l.Pieces[0].Kind == ELF_LOC_CONST) {
        // An address given as a number is memory at that address.
        l.Pieces[0].Kind = ELF_LOC_MEM;
        l.Pieces[0].Addr = U32(l.Pieces[0].Value);
        l.Pieces[0].Value = 0;
    }
    QString text = type.GetText();
    text.remove(QLatin1Char(' '));
    _InitFull(0, QStringLiteral("[0]"), text, l, type.Size, 0, 0);
    SYMBOL_ARRAY_INFO a;
    const int elementSize = type.GetBaseTypeSize();
    if (type.Declarators.size() == 1) {
        a.TotalSize = U32(type.Size);
        a.ElementSize = U32(elementSize);
        a.NumElements = U32(type.ArraySize);
        const U32 limit = EXPR_GetMemberLimit();
        if (a.NumElements > limit)
            a.NumElements = limit;
        a.NumDims = 1;
        a.aDims[0] = U32(type.ArraySize);
    }
    SetArrayInfo(a);
    m_NumMembers = int(a.NumElements);
    m_ValueSize = 4;
    m_Kind = SYM_KIND_ARRAY;
    const QList<ELF_SYM_HANDLE> found = EXPR_FindSymsByName(type.GetIdentifier(), false, false, true, false);
    CSymbol first(found.isEmpty() ? 0 : found.first(), QStringLiteral("[0]"), type.GetIdentifier(), l, elementSize, 0,
                  0, nullptr);
    SetFirstChild(&first);
}

CSymbol::CSymbol(const CSymbol& other) { _CopyFrom(other); }

CSymbol::CSymbol(CSymbol&& other) noexcept
    : m_Loc(std::move(other.m_Loc))
    , m_TypeDesc(std::move(other.m_TypeDesc))
    , m_Kind(other.m_Kind)
    , m_TypeText(std::move(other.m_TypeText))
    , m_ValueSize(other.m_ValueSize)
    , m_BitSize(other.m_BitSize)
    , m_BitPos(other.m_BitPos)
    , m_SerialNo(other.m_SerialNo)
    , m_IsSigned(other.m_IsSigned)
    , m_ArrayInfo(other.m_ArrayInfo)
    , m_ChildIndex(other.m_ChildIndex)
    , m_NumMembers(other.m_NumMembers)
    , m_NumBases(other.m_NumBases)
    , m_IsRoot(other.m_IsRoot)
    , m_IsFixedLoc(other.m_IsFixedLoc)
    , m_Unreadable(other.m_Unreadable)
    , m_Children(std::move(other.m_Children))
    , m_OwnedParent(std::move(other.m_OwnedParent))
    , m_Parent(other.m_Parent)
    , m_ValueData(std::move(other.m_ValueData))
    , m_Extras(std::move(other.m_Extras))
    , m_Handle(other.m_Handle)
    , m_Name(std::move(other.m_Name))
    , m_Expression(std::move(other.m_Expression))
{
    _AdoptChildren();
}

CSymbol& CSymbol::operator=(const CSymbol& other)
{
    if (this != &other)
        _CopyFrom(other);
    return *this;
}

CSymbol& CSymbol::operator=(CSymbol&& other) noexcept
{
    if (this == &other)
        return *this;
    // The source may be a descendant of this symbol (a child moved into its parent): keep it alive until
    // its fields are taken.
    std::unique_ptr<CHILD_MAP> oldChildren;
    oldChildren.swap(m_Children);
    std::shared_ptr<CSymbol> oldParent = std::move(m_OwnedParent);
    m_Loc = std::move(other.m_Loc);
    m_TypeDesc = std::move(other.m_TypeDesc);
    m_Kind = other.m_Kind;
    m_TypeText = std::move(other.m_TypeText);
    m_ValueSize = other.m_ValueSize;
    m_BitSize = other.m_BitSize;
    m_BitPos = other.m_BitPos;
    m_SerialNo = other.m_SerialNo;
    m_IsSigned = other.m_IsSigned;
    m_ArrayInfo = other.m_ArrayInfo;
    m_ChildIndex = other.m_ChildIndex;
    m_NumMembers = other.m_NumMembers;
    m_NumBases = other.m_NumBases;
    m_IsRoot = other.m_IsRoot;
    m_IsFixedLoc = other.m_IsFixedLoc;
    m_Unreadable = other.m_Unreadable;
    m_Children = std::move(other.m_Children);
    m_OwnedParent = std::move(other.m_OwnedParent);
    m_Parent = other.m_Parent;
    m_ValueData = std::move(other.m_ValueData);
    m_Extras = std::move(other.m_Extras);
    m_Handle = other.m_Handle;
    m_Name = std::move(other.m_Name);
    m_Expression = std::move(other.m_Expression);
    _ForgetLoc();
    _AdoptChildren();
    return *this;
}

CSymbol::~CSymbol() = default;

void CSymbol::_CopyFrom(const CSymbol& other)
{
    // Copy the children first: other may be one of them (a child assigned to its parent).
    std::unique_ptr<CHILD_MAP> children;
    if (other.m_Children) {
        children = std::make_unique<CHILD_MAP>();
        for (const auto& [index, child] : *other.m_Children)
            children->emplace(index, std::make_unique<CSymbol>(*child));
    }
    std::shared_ptr<CSymbol> ownedParent = other.m_OwnedParent;
    m_TypeText = other.m_TypeText;
    m_Name = other.m_Name;
    m_Expression = other.m_Expression;
    m_Kind = other.m_Kind;
    m_ArrayInfo = other.m_ArrayInfo;
    m_Loc = other.m_Loc;
    m_ValueSize = other.m_ValueSize;
    m_IsSigned = other.m_IsSigned;
    m_BitSize = other.m_BitSize;
    m_BitPos = other.m_BitPos;
    m_NumMembers = other.m_NumMembers;
    m_NumBases = other.m_NumBases;
    m_ValueData = other.m_ValueData;
    m_Handle = other.m_Handle;
    m_ChildIndex = other.m_ChildIndex;
    m_SerialNo = other.m_SerialNo;
    m_Parent = other.m_Parent;
    m_IsRoot = other.m_IsRoot;
    m_IsFixedLoc = other.m_IsFixedLoc;
    m_Unreadable = other.m_Unreadable;
    m_Extras = other.m_Extras ? std::make_unique<SExtras>(*other.m_Extras) : nullptr;
    m_TypeDesc = other.m_TypeDesc;
    m_OwnedParent = std::move(ownedParent);
    m_Children.swap(children);
    _ForgetLoc();
    _AdoptChildren();
}

void CSymbol::_AdoptChildren()
{
    for (const auto& [index, child] : _ChildMap())
        child->m_Parent = this;
}

const ELF_SYM_LOC& CSymbol::GetStoredLoc() const
{
    static const ELF_SYM_LOC none{};
    return m_Loc ? *m_Loc : none;
}

void CSymbol::_StoreLoc(const ELF_SYM_LOC& loc)
{
    m_Loc = loc.NumPieces ? std::make_shared<const ELF_SYM_LOC>(loc) : nullptr;
}

const SYMBOL_ARRAY_INFO& CSymbol::GetArrayInfo() const
{
    static const SYMBOL_ARRAY_INFO none;
    return m_ArrayInfo ? *m_ArrayInfo : none;
}

void CSymbol::SetArrayInfo(const SYMBOL_ARRAY_INFO& info)
{
    m_ArrayInfo = std::make_shared<const SYMBOL_ARRAY_INFO>(info);
}

const CSymbol::CHILD_MAP& CSymbol::_ChildMap() const
{
    static const CHILD_MAP* none = new CHILD_MAP; // lives to the end of the process
    return m_Children ? *m_Children : *none;
}

void CSymbol::_StoreChild(int index, std::unique_ptr<CSymbol> child)
{
    if (!m_Children)
        m_Children = std::make_unique<CHILD_MAP>();
    (*m_Children)[index] = std::move(child);
}

const CSymbol::SExtras& CSymbol::_Extras() const
{
    static const SExtras* none = new SExtras; // lives to the end of the process
    return m_Extras ? *m_Extras : *none;
}

CSymbol::SExtras& CSymbol::_MutableExtras() const
{
    if (!m_Extras)
        m_Extras = std::make_unique<SExtras>();
    return *m_Extras;
}

const CTypeDesc& CSymbol::_Type() const
{
    static const CTypeDesc* none = new CTypeDesc; // lives to the end of the process
    return m_TypeDesc ? *m_TypeDesc : *none;
}

const CSymbol& CSymbol::GetEmptySymbol()
{
    static const CSymbol* empty = new CSymbol; // lives to the end of the process
    return *empty;
}

// ---- the kind step ----

ELF_SYM_HANDLE CSymbol::_TypeHandle() const { return EXPR_Navigate(ELF_ResolveType, m_Handle, 1); }

void CSymbol::_InitKind(ELF_SYM_HANDLE handle)
{
    const ELF_SYM_HANDLE type = EXPR_Navigate(ELF_ResolveType, handle, 1);
    if (!handle) {
        m_Kind = EXPR_MetaTypeOfCType(m_TypeText);
        if (m_Kind == SYM_KIND_POINTER || m_Kind == SYM_KIND_REFERENCE)
            m_NumMembers = 1;
        if (m_ValueSize == 0)
            m_ValueSize = TextUtil::GetMetaTypeSize(m_Kind);
        return;
    }
    const int tag = type ? ELFAPI_GetSymTag(type) : 0xFFFF;
    const U32 limit = EXPR_GetMemberLimit();
    auto members = [&] {
        CSymModelQuery q;
        Dwarf_Die die = EXPR_GetDie(type);
        const int n = die ? ELF_GetNumMembers(die, 0) : 0;
        return n > 0 ? n : 0;
    };
    switch (tag) {
    case DW_TAG_array_type:
        SetArrayInfo(_LimitedArrayInfo(ELFAPI_GetArrayInfo(type)));
        m_ValueSize = 4;
        m_Kind = SYM_KIND_ARRAY;
        m_NumMembers = int(GetArrayInfo().NumElements);
        break;
    case DW_TAG_class_type:
    case DW_TAG_structure_type:
        m_ValueSize = ELFAPI_GetSymSize(type);
        m_Kind = tag == DW_TAG_class_type ? SYM_KIND_CLASS : SYM_KIND_STRUCT;
        m_NumMembers = members();
        {
            CSymModelQuery q;
            const int bases = q.Ready() ? ELF_GetNumBaseClasses(type) : 0;
            m_NumBases = bases > 0 ? bases : 0;
        }
        if (QString names = ELFAPI_GetBaseClassNames(type); !names.isEmpty())
            _MutableExtras().BaseClassNames = std::move(names);
        if (U32(m_NumMembers) > limit)
            m_NumMembers = int(limit);
        break;
    case DW_TAG_union_type:
        m_Kind = SYM_KIND_UNION;
        m_ValueSize = ELFAPI_GetSymSize(type);
        m_NumMembers = members();
        if (U32(m_NumMembers) > limit)
            m_NumMembers = int(limit);
        break;
    case DW_TAG_enumeration_type:
        m_Kind = SYM_KIND_ENUM;
        if (m_ValueSize <= 0 || m_ValueSize > 8)
            m_ValueSize = 4;
        _ReadEnumNames(type);
        break;
    case DW_TAG_pointer_type:
        m_Kind = SYM_KIND_POINTER;
        m_ValueSize = 4;
        m_NumMembers = 1;
        break;
    case DW_TAG_reference_type:
    case DW_TAG_rvalue_reference_type:
        m_Kind = SYM_KIND_REFERENCE;
        m_ValueSize = 4;
        m_NumMembers = 1;
        break;
    case DW_TAG_base_type:
        m_Kind = EXPR_MetaTypeOfCType(ELFAPI_GetSymName(type, 0));
        if (m_Kind == SYM_KIND_POINTER || m_Kind == SYM_KIND_REFERENCE)
            m_NumMembers = 1;
        if (m_ValueSize == 0)
            m_ValueSize = TextUtil::GetMetaTypeSize(m_Kind);
        break;
    case DW_TAG_subprogram:
        m_ValueSize = int(ELFAPI_GetAddrRange(handle).NumBytes);
        m_Kind = SYM_KIND_FUNCTION;
        m_NumMembers = 0;
        break;
    default: break;
    }
}

void CSymbol::_ReadEnumNames(ELF_SYM_HANDLE type)
{
    int n = 0;
    {
        CSymModelQuery q;
        Dwarf_Die die = EXPR_GetDie(type);
        n = die ? ELF_GetNumMembers(die, 0) : 0;
    }
    const U32 limit = EXPR_GetMemberLimit();
    for (int i = 0; U32(i) < limit && i < n; ++i) {
        const ELF_SYM_HANDLE e = EXPR_Navigate(ELF_GetMemberAt, type, i);
        const QString name = ELFAPI_GetSymName(e, 0);
        bool have = false;
        U32 value = 0;
        {
            CSymModelQuery q;
            Dwarf_Die die = EXPR_GetDie(e);
            int found = 0;
            const U64 v = die ? ELF_GetAttrUnsigned(die, DW_AT_const_value, &found) : 0;
            if (found) {
                value = U32(v);
                have = true;
            } else if (die) {
                const U8* data = nullptr;
                const I64 len = ELF_GetConstValueBlock(die, &data);
                for (I64 b = 0; data && b < len && b < 4; ++b)
                    value |= U32(data[b]) << (8 * b);
                have = data && len > 0;
            }
        }
        if (!name.isEmpty() && have)
            _MutableExtras().EnumNames.insert(int(value), name);
    }
}

QByteArray CSymbol::_ReadConstData(ELF_SYM_HANDLE handle)
{
    if (!handle)
        return QByteArray();
    CSymModelQuery q;
    Dwarf_Die die = EXPR_GetDie(handle);
    if (!die)
        return QByteArray();
    int found = 0;
    const U64 v = ELF_GetAttrUnsigned(die, DW_AT_const_value, &found);
    if (found) {
        // As wide as the value it stands for, so that a 64-bit constant keeps its upper half.
        const U64 size = ELF_GetSymSize(handle);
        const int n = size >= 1 && size <= 8 ? int(size) : 4;
        QByteArray bytes(n, 0);
        for (int i = 0; i < n; ++i)
            bytes[i] = char(v >> (8 * i));
        return bytes;
    }
    const U8* data = nullptr;
    const I64 len = ELF_GetConstValueBlock(die, &data);
    QByteArray bytes = len > 0 && data ? QByteArray(reinterpret_cast<const char*>(data), qsizetype(len)) : QByteArray();
    // A number of a big-endian program (a double constant), least significant byte first as value bytes are.
    if ((len == 2 || len == 4 || len == 8) && EXPR_IsBigEndianProgram() &&
        ELFAPI_GetSymTag(EXPR_Navigate(ELF_ResolveType, handle, 1)) == DW_TAG_base_type)
        std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// ---- small queries ----

bool CSymbol::IsPointer() const { return m_Kind == SYM_KIND_POINTER || ELFAPI_GetSymTag(m_Handle) == 0x0F; }

bool CSymbol::IsReference() const { return m_Kind == SYM_KIND_REFERENCE || ELFAPI_GetSymTag(m_Handle) == 0x10; }

bool CSymbol::IsShownAsText() const
{
    const CTypeDesc& t = _Type();
    const bool pointerLike = (t.IsPointer() || t.IsArray()) && t.Declarators.size() == 1;
    const bool plain = t.Declarators.isEmpty() && t.BaseType != -1;
    int pointerPref = -1, plainPref = -1;
    switch (t.BaseType) {
    case 131:
    case 134: pointerPref = PREF_SHOW_CHAR_PTR_TEXT, plainPref = PREF_SHOW_CHAR_TEXT; break;
    case 130:
    case 133: pointerPref = PREF_SHOW_SHORT_PTR_TEXT, plainPref = PREF_SHOW_SHORT_TEXT; break;
    case 2:
    case 3: pointerPref = PREF_SHOW_INT_PTR_TEXT, plainPref = PREF_SHOW_INT_TEXT; break;
    default: return false;
    }
    if (pointerLike)
        return SysVars::GetValueByIndex(pointerPref) != 0;
    if (plain)
        return SysVars::GetValueByIndex(plainPref) != 0;
    return false;
}

bool CSymbol::IsConstValue() const
{
    const ELF_SYM_LOC& loc = GetStoredLoc();
    return (loc.NumPieces > 0 && loc.Pieces[0].Kind == ELF_LOC_CONST && !ELF_IsMixedLoc(loc)) ||
           !GetConstData().isEmpty();
}

bool CSymbol::HasScalarValue() const
{
    if (!IsConstValue() && !HasLoc())
        return false;
    if (IsArray())
        return !_StringBytes().isEmpty();
    if (m_ValueSize <= 0 || m_ValueSize > 8 || _ValueBytes().size() < m_ValueSize)
        return false;
    switch (m_Kind) {
    case SYM_KIND_NONE:
    case SYM_KIND_STRUCT:
    case SYM_KIND_UNION:
    case SYM_KIND_FUNCTION:
    case SYM_KIND_CLASS: return false;
    default: return true;
    }
}

void CSymbol::ClearData()
{
    m_ValueData.clear();
    _ClearStringData();
    m_Unreadable = false;
    for (const auto& [index, child] : _ChildMap())
        child->ClearData();
}

void CSymbol::SetUnreadable()
{
    m_ValueData.clear();
    _ClearStringData();
    m_Unreadable = true;
}

CSymbol& CSymbol::FindBySerial(U32 serial)
{
    for (const auto& [index, child] : _ChildMap())
        if (child->m_SerialNo == serial && child->Exists())
            return *child;
    for (const auto& [index, child] : _ChildMap()) {
        CSymbol& found = child->FindBySerial(serial);
        if (found.Exists())
            return found;
    }
    static CSymbol* none = new CSymbol;
    *none = GetEmptySymbol();
    return *none;
}

QString CSymbol::GetEnumName(int value) const { return GetEnumNames().value(value); }

QString CSymbol::GetQualifiedName() const { return ELFAPI_GetSymNameEx(m_Handle); }

QString CSymbol::GetAccessText() const { return ELFAPI_GetAccessText(ELFAPI_GetSymAccess(m_Handle)); }

int CSymbol::GetFrameIndex() const
{
    if (!IsLocal())
        return -1;
    const CSymbol* root = GetRoot();
    const ELF_SYM_HANDLE func = ELFAPI_GetEnclosingFunc(root->m_Handle);
    if (!func)
        return -1;
    // The frame of an inline expansion runs in the function that holds it, at the PC where that function
    // really is (the holder's own frame stands at the expansion's call site): the holder's locals are read
    // there, as gdb reads them.
    auto runsIn = [func](const CCallFrame& f) {
        if (f.GetFunc() == func)
            return true;
        const I64 pc = f.GetLookupPC();
        return pc >= 0 && f.GetFunc() && ELFAPI_GetSymTag(f.GetFunc()) == 0x1D /* inlined subroutine */ &&
               ELFAPI_GetFuncByAddr(U32(pc) & ~1u, true) == func;
    };
    IExprCallStack* stack = EXPR_GetCallStack();
    const int selected = stack->GetSelectedFrameIndex();
    if (selected != -1 && runsIn(stack->GetFrame(selected, 2)))
        return selected;
    if (runsIn(stack->GetFrame(0, 0)))
        return 0;
    return stack->FindFrameIndex(func);
}
