#pragma once
// Functions shared between the files of the ELF layer (and its tests); not for use outside it.
#include "foundation/mappedfile.h"
#include "symbols/elf.h"

#include <atomic>
#include <vector>

// Layer codes beyond the classic ones: a malformed file is refused with one of these.
enum
{
    ELF_ERR_TRUNCATED_HEADER = 134,
    ELF_ERR_PHDRS_OUTSIDE = 135,
    ELF_ERR_SHDRS_OUTSIDE = 136,
    ELF_ERR_SECTION_OUTSIDE = 137,
    ELF_ERR_ENTRY_SIZE = 138,
    ELF_ERR_NOT_ELF32 = 139,
    ELF_ERR_FILE_TOO_LARGE = 140,
    ELF_ERR_NOT_REGULAR_FILE = 141,
    ELF_ERR_DAMAGED_SECTION = 142,
};

// DWARF tags and attributes the layer names.
enum
{
    ELF_TAG_NONE = 0xFFFF,
};

// Line-table row flags beside the ELF_SRC_LINE ones of elf.h: the row is marked as a prologue's end (where
// the function's body starts); the row carries a discriminator other than 0 (one of several blocks of a line,
// as a loop's code has).
enum : U8
{
    ELF_SRC_LINE_PROLOGUE_END = 0x40,
    ELF_SRC_LINE_DISCRIMINATOR = 0x80,
};

// ---------------------------------------------------------------------------------------------
// Reporting.
void _ReportError(int code);
void _LogError(int code);
int _ReportSizeSanity(U32* pSize, U32 address);
void _ReportInfo(const char* text);
// A warning that a damaged debug section was left out: its name, the offset of the bad unit and why.
void _ReportDamagedSection(const char* name, U64 offset, const char* why);
void _DwarfErrorHook(Dwarf_Error error, Dwarf_Ptr arg);
// Raises a DWARF library error on the layer's behalf (codes 1-34); details follow the detail protocol.
void _RaiseDwarfError(int code, const char* function, const char* detail0 = nullptr, const char* detail1 = nullptr);
// Reports a failed libdwarf call (DW_DLV_ERROR) through the hook and releases the error.
int _DwFail(const char* function, Dwarf_Error error);

// Every DIE, attribute, block, error and list taken from libdwarf must be released by the layer: libdwarf's
// own record of allocations is off but for a few calls (see _dwarf_elf_init). Avoid calls that drop an
// error internally without releasing it (dwarf_diename: use dwc_attrval_string).
// Switches libdwarf's (process-wide) record of allocations on or off for a scope; main thread only.
class CDwarfAllocRecord
{
public:
    explicit CDwarfAllocRecord(bool on)
        : m_Was(dwarf_set_de_alloc_flag(on ? 1 : 0))
    {}
    ~CDwarfAllocRecord() { dwarf_set_de_alloc_flag(m_Was); }
    CDwarfAllocRecord(const CDwarfAllocRecord&) = delete;
    CDwarfAllocRecord& operator=(const CDwarfAllocRecord&) = delete;

private:
    int m_Was;
};
// Calls a libdwarf function whose last argument is a Dwarf_Error*; an error goes through the hook.
#define ELF_DW(fn, ...)                                                                                                \
    ([&]() -> int {                                                                                                    \
        Dwarf_Error dwErr_ = nullptr;                                                                                  \
        int dwRes_ = fn(__VA_ARGS__, &dwErr_);                                                                         \
        return dwRes_ == DW_DLV_ERROR ? _DwFail(#fn, dwErr_) : dwRes_;                                                 \
    }())

// ---------------------------------------------------------------------------------------------
// Bounded reads of DWARF data in place (line programs, expression blocks): numbers in the file's byte
// order and LEB128 numbers. A read past the end clears ok and gives 0, so callers check once after a run of
// reads. LEB128 bits beyond 64 are dropped: producers may pad a number with extra bytes.
struct ELF_DWARF_CURSOR
{
    const U8* p;
    const U8* end;
    bool big;
    bool ok = true;

    U64 Fixed(int n)
    {
        if (!ok || end - p < n) {
            ok = false;
            return 0;
        }
        U64 v = 0;
        for (int i = 0; i < n; ++i)
            v |= U64(p[i]) << (8 * (big ? n - 1 - i : i));
        p += n;
        return v;
    }
    // A fixed-size number with its top bit carried up.
    U64 SignedFixed(int n)
    {
        U64 v = Fixed(n);
        if (n < 8 && (v >> (8 * n - 1)) & 1)
            v |= ~U64(0) << (8 * n);
        return v;
    }
    U64 Uleb() { return Leb(false); }
    I64 Sleb() { return I64(Leb(true)); }

private:
    U64 Leb(bool sign)
    {
        U64 v = 0;
        for (int shift = 0; ok; shift += 7) {
            if (p >= end) {
                ok = false;
                break;
            }
            const U8 b = *p++;
            if (shift < 64)
                v |= U64(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                if (sign && (b & 0x40) && shift + 7 < 64)
                    v |= ~U64(0) << (shift + 7);
                return v;
            }
        }
        return 0;
    }
};

// ---------------------------------------------------------------------------------------------
// Containers.
extern void* ELF_FloorVar;
int _ListAdd(ARRAY_PTR* array, void* item);
I64 _ListFind(ARRAY_PTR* array, const void* key);
void _ListInit(ARRAY_PTR* array, int capacity, int (*compare)(const void*, const void*));
void _ListFree(ARRAY_PTR* array);
int _CompareU32(const void* key, const void* element);
int _CompareSymAddr(const void* key, const void* element);

// ---------------------------------------------------------------------------------------------
// Contexts and the object access.
bool _IsSlotCtx(const ELF_CTX* ctx);  // in either slot
bool _IsFirstCtx(const ELF_CTX* ctx); // in slot 0
ELF_CTX* _DwarfCtx();                 // the context whose debug information is loaded
int _dwarf_elf_init(Dwarf_Debug* pDbg, ELF_CTX* ctx);
// A second libdwarf instance over the image, with its own error handler; the caller frees *pIface after
// dwarf_object_finish. 0, or a nonzero code when there is none (not reported).
int _dwarf_elf_init_second(Dwarf_Debug* pDbg, ELF_CTX* ctx, Dwarf_Handler handler, Dwarf_Ptr arg,
                           Dwarf_Obj_Access_Interface** pIface);
// Why a .debug_rnglists or .debug_loclists section cannot be handed to libdwarf (null when it is sound or
// another section), with the offset of its first bad unit in *at.
const char* _DamagedListTable(const ELF_CTX* ctx, int index, U64* at);
int _GetSectionInfo(void* ctx, Dwarf_Half index, Dwarf_Obj_Access_Section* out, int* error);
Dwarf_Endianness _GetByteOrder(void* ctx);
Dwarf_Small _GetPointerSize(void* ctx);
Dwarf_Unsigned _GetSectionCount(void* ctx);
int _LoadSection(void* ctx, Dwarf_Half index, Dwarf_Small** data, int* error);

// ---------------------------------------------------------------------------------------------
// ELF file structure.
int _ParseElfHeader(ELF_CTX* ctx);
int _ReadProgramHeaders(ELF_CTX* ctx);
int _ReadSectionHeaders(ELF_CTX* ctx);
int _ReadSymbolTables(ELF_CTX* ctx);
U32 _GetSectionSize(const ELF_CTX* ctx, int n);
bool _SectionInFile(const ELF_CTX* ctx, int n);
int _FindSection(const ELF_CTX* ctx, const char* name);
// The bytes of the one section of this name, when libdwarf reads that very section in place: true with null
// data when there is none; false when it is compressed or named twice.
bool _PlainSection(const ELF_CTX* ctx, const char* name, const U8** data, U64* size);
int _FindSectionByInfo(const ELF_CTX* ctx, U32 value);
bool _IsBigEndian(const ELF_CTX* ctx);
int _GetElfSymType(const ELF_CTX* ctx, I64 n);
int _GetElfSymBindingOf(const ELF_CTX* ctx, I64 n);
U32 _GetElfSymAlignedValue(const ELF_CTX* ctx, I64 n);
U32 _AlignedValue(const ELF32_SYM* sym);
const char* _GetElfSymNameOf(const ELF_CTX* ctx, I64 n);
const char* _GetSymName(const ELF_CTX* ctx, const ELF32_SYM* sym);
I64 _FindSymAddrPos(const ELF_CTX* ctx, U32 address);
bool _IsLocalLabelSym(const ELF_CTX* ctx, I64 n);
I64 _FindFileSym(const ELF_CTX* ctx, U32 symIndex);
void _FreeElfTables(ELF_CTX* ctx);

// ---------------------------------------------------------------------------------------------
// Debug information entries.
Dwarf_Off _DieOffset(Dwarf_Die die);
int _DieTag(Dwarf_Die die);
bool _DieIsInfo(Dwarf_Die die);
const char* _DieName(Dwarf_Die die); // own DW_AT_name, null when none
Dwarf_Die _GetDieByIndex(U32 index);
ELF_DIE_INFO* _GetDieInfo(U32 index);
// The record of what only some DIEs have, made on first use; null when memory runs out.
ELF_DIE_EXTRA* _DieExtra(ELF_DIE_INFO* info);
U32 _IndexWord(Dwarf_Off offset, bool isInfo);
Dwarf_Die _GetDieAtOffset(Dwarf_Off offset, bool isInfo);
bool _RegisterDie(Dwarf_Die die);
int _GetDieTag(Dwarf_Off offset, bool isInfo);
I32 _GetParentOffset(Dwarf_Off offset, bool isInfo);
int _AddLocal(U32 owner, U32 entry);
int _AddMember(U32 owner, U32 entry);
int _AddBaseClass(U32 owner, U32 entry);
Dwarf_Die _GetLocal(U32 owner, I64 n);
Dwarf_Die _GetMember(U32 owner, I64 n);
Dwarf_Die _GetBaseClass(U32 owner, I64 n);
Dwarf_Die _FetchDie(Dwarf_Off offset, bool isInfo);
Dwarf_Die _CopyDie(Dwarf_Die die);
int _SelectTypeUnit(U64 signature);
Dwarf_Die _FirstChild(Dwarf_Die die);
Dwarf_Die _NextSibling(Dwarf_Die die, bool isInfo);
Dwarf_Die _GetParentDie(Dwarf_Die die);
Dwarf_Die _GetCompUnitOf(Dwarf_Die die);
Dwarf_Off _FindEnclosingDie(Dwarf_Off offset, bool isInfo, const int* tags, int numTags);
Dwarf_Off _FindEnclosingTag(Dwarf_Die die, int tag);
bool _IsInFunction(Dwarf_Die die);
void _FreeDie(Dwarf_Die die);
void _FreeDieMap(ELF_DIE_MAP* map);

// The DIE map: entries by table slot (the index word's position in the sections). Find gives the entry's
// position or -1; Insert adds an entry (no DIE, a zero info record) when the slot has none (-1 when memory
// runs out). Positions, and the places of the DIEs and records, stay valid until the map is freed.
ELF_DIE_MAP* _DieMapCreate(U32 expected);
I64 _DieMapFind(const ELF_DIE_MAP* map, U32 slot);
I64 _DieMapInsert(ELF_DIE_MAP* map, U32 slot);
Dwarf_Die& _DieMapDie(ELF_DIE_MAP* map, I64 entry);
ELF_DIE_INFO* _DieMapInfo(ELF_DIE_MAP* map, I64 entry);
I64 _DieMapCount(const ELF_DIE_MAP* map);
void _DieMapDelete(ELF_DIE_MAP* map);

// Key map: Set replaces the value of a key; Get gives 0 for a key without value.
ELF_KEY_MAP* _KeyMapCreate(U32 expected);
void _KeyMapSet(ELF_KEY_MAP* map, U32 key, U32 value);
U32 _KeyMapGet(const ELF_KEY_MAP* map, U32 key);
void _KeyMapFree(ELF_KEY_MAP* map);

// The info record of an index word (added when missing) and the map entry that holds it.
ELF_DIE_INFO* _GetDieInfoAt(U32 index, I64* pEntry);
// _RegisterDie for the DIE the walk is at, whose map entry and tag the walk already has.
bool _RegisterWalkDie(Dwarf_Die die, I64 entry, int tag);
// The name key of the DIE hash (ELF_GetDieHashKey) from a DIE's name, tag and declaration flag.
U32 _NameHashKey(const char* name, int tag, bool isDecl);
bool _IsDeclaration(Dwarf_Die die);

// What the unit walk knows of the DIE it is at; collectors read it rather than ask libdwarf again. The
// info records stay where they are while the map lives; null when one could not be had.
struct ELF_WALK_DIE
{
    Dwarf_Die Die;
    int Tag;
    bool IsInfo;
    U32 Index;  // index word of the DIE
    I32 Parent; // section offset of the parent, 0 for a unit's first DIE
    ELF_DIE_INFO* ParentInfo;
    I64 Func; // nearest function at or above the DIE, -1 when none
    ELF_DIE_INFO* FuncInfo;
    int Depth;
};

// Collectors run by the unit walk; each returns true when the walk is to keep the DIE.
typedef bool (*ELF_DIE_COLLECTOR)(ELF_CTX* ctx, const ELF_WALK_DIE& w);
bool _OnLocalDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnMemberDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnBaseClassDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnGlobalVarDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnFuncDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnInlineDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnArtificialFuncDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnTypeDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnNamespaceDie(ELF_CTX*, const ELF_WALK_DIE&);
bool _OnNamespaceExtDie(ELF_CTX*, const ELF_WALK_DIE&);

// The DIE the unit walk is at, its own attributes read once from the section (elf_attr.cpp) between
// _WalkDieBegin and _WalkDieEnd; the attribute functions read any other DIE the same way on demand
// (_DieAttrInPlace). A DIE the reader is not sure of is left to libdwarf.
bool _WalkUnitBegin(ELF_CTX* ctx, Dwarf_Die unitDie, bool isInfo);
void _WalkUnitEnd();
void _WalkDieBegin(Dwarf_Die die, Dwarf_Off offset);
void _WalkDieEnd();
// 1 with the form and the value's bytes of the described DIE's own attribute, 0 when it has none, -1
// when die is not the described DIE.
int _WalkDieAttr(Dwarf_Die die, int attr, Dwarf_Half* form, const U8** value);
// An unsigned value of n bytes in the file's byte order.
U64 _ReadFixed(const U8* p, int n, bool big);
int _WalkAddrSize(); // address size of the walked unit, 0 outside a walk
// Size of a reference to another DIE in an expression (DW_OP_implicit_pointer) in the walked unit: the address
// size in version 2, the offset size later; 0 outside a walk.
int _WalkRefSize();
// The described DIE's own location list (attr in DW_FORM_sec_offset) from its first entry to the end of its
// section, and the unit's version (5: DW_LLE entries, older: address pairs); false when libdwarf is to
// read it.
bool _WalkDieLocList(Dwarf_Die die, int attr, const U8** start, const U8** end, int* version);
// True when the described DIE's abbreviation has no children and its values end inside the unit: libdwarf
// would find no child and raise nothing, so the walk need not ask it.
bool _WalkDieIsLeaf(Dwarf_Die die);
// Section offset after the described DIE's values, 0 when it is not the described DIE.
U64 _WalkDieValuesEnd(Dwarf_Die die);
// What lies at a section offset of the walked unit: 1 a DIE whose abbreviation the reader has read, 0 a null
// entry, -1 anything else (outside the unit, an abbreviation not read).
int _WalkEntryAt(U64 offset);

// The own attributes of any DIE read from the section the same way, the last one asked about kept:
// 1 with the form and the value's bytes, 0 when the DIE has no such attribute, -1 when libdwarf is to
// answer. _DieStringInPlace gives a string value as libdwarf would (null with *own 1 when libdwarf is to
// read it); _DieValueInPlace an address, constant, flag or reference (as a section offset) the way
// _AttrValue reads it, -1 for any other form.
int _DieAttrInPlace(Dwarf_Die die, int attr, Dwarf_Half* form, const U8** value);
const char* _DieStringInPlace(Dwarf_Die die, int attr, int* own);
int _DieValueInPlace(Dwarf_Die die, int attr, U64* value);
// The DIE's own range list (DW_AT_ranges of a version 5 unit) read in place: 1 with the cooked bounds of its
// entries (pairs, the base addresses applied, as libdwarf gives them), -1 when libdwarf is to read it.
int _DieRangeListInPlace(Dwarf_Die die, std::vector<U64>* cooked);
// Forgets the units and DIEs read of the program file (called when it is released).
void _WalkForget();
// While one lives, every attribute question goes to libdwarf (tests hold the reader against it).
class CLibdwarfAttrs
{
public:
    CLibdwarfAttrs();
    ~CLibdwarfAttrs();
    CLibdwarfAttrs(const CLibdwarfAttrs&) = delete;
    CLibdwarfAttrs& operator=(const CLibdwarfAttrs&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Attribute access used by the entry index.
Dwarf_Attribute _FindOwnAttr(Dwarf_Die die, int attr, int* pFound);
Dwarf_Attribute _FindAttr(Dwarf_Die die, int attr, int* pFound, int depth);
bool _HasFlag(Dwarf_Die die, int attr); // own attribute with a non-zero flag value
bool _HasAttr(Dwarf_Die die, int attr);
Dwarf_Die _GetRefDie(Dwarf_Die die, int attr);
Dwarf_Die _GetAbstractOrigin(Dwarf_Die die);
Dwarf_Die _LookupDefinition(Dwarf_Die die);
Dwarf_Die _LookupDeclaration(Dwarf_Die die);
bool _IsDeclOrDefined(Dwarf_Die die);
Dwarf_Die _GetDefinition(Dwarf_Die die);
Dwarf_Die _GetDeclaration(Dwarf_Die die);
I64 _FindNamespaceExtension(Dwarf_Off offset);
bool _HasStaticLoc(Dwarf_Die die);
// The walk DIE's own location list read in place, as _EvalLocAttr would answer at pc 0: 1 with the location,
// 0 when libdwarf is to read the list (the load's fast path; tests hold it against libdwarf's answer).
int _WalkDieLocList(Dwarf_Die die, ELF_SYM_LOC* out, bool firstOnly = false);

// Attributes, names, units and ranges.
I64 _GetAttrInteger(Dwarf_Die die, int attr, int* pFound); // own attribute only
I64 _GetEncoding(Dwarf_Die die, int* pFound);
U64 _GetByteSizeAttr(Dwarf_Die die);
const char* _GetDieName(Dwarf_Die die, int depth); // static buffer, valid until the next call
U64 _GetUnitBaseAddr(Dwarf_Die die);
bool _IsRelativePath(const char* text);
int _GetLowHighPc(Dwarf_Die die, int store, U32* pair);
int _GetRangesAttr(Dwarf_Die die, int capacity, U32* pairs);
int _GetDieRanges(Dwarf_Die die, int capacity, U32* pairs);

// Types.
int _ComposeTypeText(Dwarf_Die die, char* buffer); // buffer of 512 bytes
U32 _GetSubrangeCount(Dwarf_Die subrange);
U64 _GetTypeByteSize(Dwarf_Die die);
U64 _GetDieSize(Dwarf_Die die);
Dwarf_Die _FindTypeWithTag(Dwarf_Die die, int tag);
bool _IsStaticDecl(Dwarf_Die die);
bool _GetBitFieldUnit(Dwarf_Die member, U32* byteOffset, int* position);

// libdwarf of this platform spells some consumer functions differently; these keep one spelling.
int dwc_attrval_flag(Dwarf_Die die, Dwarf_Half attr, Dwarf_Bool* value);
int dwc_attrval_unsigned(Dwarf_Die die, Dwarf_Half attr, Dwarf_Unsigned* value);
int dwc_attrval_signed(Dwarf_Die die, Dwarf_Half attr, Dwarf_Signed* value);
int dwc_attrval_string(Dwarf_Die die, Dwarf_Half attr, const char** value);

// ---------------------------------------------------------------------------------------------
// Debug-information load.
int _LoadDebugInfo(ELF_CTX* ctx);
int _ParseUnit(ELF_CTX* ctx, Dwarf_Die unitDie, bool isInfo);
int _WalkUnitDies(ELF_CTX* ctx, Dwarf_Die unitDie, bool isInfo, const ELF_DIE_COLLECTOR* collectors, int count);
int _GetUnitLanguage(Dwarf_Die unitDie);
int _LoadLineTable(ELF_CTX* ctx, Dwarf_Die unitDie);
// Line tables decoded on a worker thread with its own libdwarf instance while the DIEs are walked
// (elf_lines.cpp). Start gives null when there is no second instance: the walk then decodes each table.
// While the worker runs, the walk must not ask libdwarf for file names (dwarf_srcfiles, dwarf_linesrc):
// libdwarf composes them in static buffers.
struct ELF_LINE_WORKER;
ELF_LINE_WORKER* _StartLineWorker(ELF_CTX* ctx);
// One unit's table, as _LoadLineTable gives it (rows, paths and reports); units come in section order.
int _LoadUnitLines(ELF_CTX* ctx, ELF_LINE_WORKER** worker, Dwarf_Die unitDie, Dwarf_Off unitOffset);
// Joins the worker and moves the rows and paths of the units taken into the context.
void _FinishLineWorker(ELF_CTX* ctx, ELF_LINE_WORKER** worker);
// For tests: units each worker decodes before it stops (-1 all; 0 no worker), and the number of workers
// (0: two where there are at least three cores, else one).
extern int ELF_LineWorkerUnits;
extern int ELF_LineWorkerCount;
// For tests: line programs are read from the section where the reader is sure of them (else libdwarf
// decodes them), and how many units were read so.
extern bool ELF_LineDecodeInPlace;
extern std::atomic<int> ELF_LineUnitsInPlace;
Dwarf_Die _FindMainFunc(ELF_CTX* ctx);
int _LoadMacros(ELF_CTX* ctx);
int _LoadFrameInfo(ELF_CTX* ctx);
// Call frame information: the FDEs' ranges, their count and the first CIE's return-address register read in place
// from ".debug_frame"; false (nothing kept) for a section it does not take: none, compressed, 64-bit DWARF, an
// augmentation, a segment selector, an entry it cannot read.
bool _ReadFrameRanges(ELF_CTX* ctx);
// libdwarf's CIE and FDE lists, fetched once (also the counts and the return-address register when the ranges
// were not read in place); false when they cannot be.
bool _LoadFdeList(ELF_CTX* ctx);

// ---------------------------------------------------------------------------------------------
// Symbol locations.
bool _IsLocAvailable(const ELF_SYM_LOC& loc);
ELF_SYM_LOC _EvalDieLoc(Dwarf_Die die, U32 pc);
ELF_SYM_LOC _EvalLocAttr(Dwarf_Die die, U32 pc, int attr);
// Decodes a raw expression block (4-byte addresses) as the value of attribute attr; 0, or -1 when nothing
// decoded.
int _DecodeLocBlock(const void* data, U32 len, U32 pc, int attr, ELF_SYM_LOC* out);

// ---------------------------------------------------------------------------------------------
// Call frame information.
ELF_SYM_LOC _ConvertRegRule(int valueType, int offsetRelevant, int column, I64 offset, int reg);
// Largest absolute CFA offset set by a frame description's instructions.
int _ScanMaxCfaOffset(const U8* instr, U64 len, I64 dataAlign);
