#pragma once
// The ELF layer: a plain procedural module that reads a 32-bit ELF program file (either byte order),
// hands its sections to libdwarf through libdwarf's object-access interface and indexes the debug
// information entries. Failures are reported only through ELF_OnError; every query answers an empty
// value (0, -1, null, 0xFFFF) when it cannot answer.
#include "foundation/types.h"
#include "symbols/elf_deps.h"

#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>

#include <atomic>
#include <vector>

// ---------------------------------------------------------------------------------------------
// 32-bit ELF records, held in host byte order once copied out of the file image.

struct ELF32_EHDR
{
    U8 e_ident[16];
    U16 e_type;
    U16 e_machine;
    U32 e_version;
    U32 e_entry;
    U32 e_phoff;
    U32 e_shoff;
    U32 e_flags;
    U16 e_ehsize;
    U16 e_phentsize;
    U16 e_phnum;
    U16 e_shentsize;
    U16 e_shnum;
    U16 e_shstrndx;
};
static_assert(sizeof(ELF32_EHDR) == 52);

struct ELF32_PHDR
{
    U32 p_type;
    U32 p_offset;
    U32 p_vaddr;
    U32 p_paddr;
    U32 p_filesz;
    U32 p_memsz;
    U32 p_flags;
    U32 p_align;
};
static_assert(sizeof(ELF32_PHDR) == 32);

struct ELF32_SHDR
{
    U32 sh_name;
    U32 sh_type;
    U32 sh_flags;
    U32 sh_addr;
    U32 sh_offset;
    U32 sh_size;
    U32 sh_link;
    U32 sh_info;
    U32 sh_addralign;
    U32 sh_entsize;
};
static_assert(sizeof(ELF32_SHDR) == 40);

struct ELF32_SYM
{
    U32 st_name;
    U32 st_value;
    U32 st_size;
    U8 st_info;
    U8 st_other;
    U16 st_shndx;
};
static_assert(sizeof(ELF32_SYM) == 16);

struct ELF_RELOC_ENTRY
{
    I32 Type;
    U32 Offset;
    U32 SymIndex;
    I32 Addend;
};

// ---------------------------------------------------------------------------------------------
// Containers of the layer.

struct HTAB_BUCKET
{
    U64* Values;
    U32* Keys;
    I32 Count;
};

struct HTAB
{
    HTAB_BUCKET* Buckets;
    I32 BucketCount;
    I32 BucketLimit;
    I32 NumEntries;
};

constexpr U32 HTAB_DELETED_KEY = 0xFDCB4982u;

HTAB* HTAB_Create(I32 bucketCount, I32 bucketLimit);
void HTAB_Insert(HTAB* table, U64 value, U32 key);
U64 HTAB_Find(const HTAB* table, U32 key);
int HTAB_Grow(HTAB* table);
void HTAB_Free(HTAB* table);

// ---------------------------------------------------------------------------------------------
// Debug information entries.

// A list of index words; only the load appends to it.
struct ELF_INDEX_LIST
{
    U32* Items;
    U32 Count;
    U32 Capacity;
};

// What only some DIEs have: child lists (functions, blocks and aggregates) and a composed type text.
struct ELF_DIE_EXTRA
{
    ELF_INDEX_LIST Locals;
    ELF_INDEX_LIST Members;
    ELF_INDEX_LIST BaseClasses;
    char* DeclText;
};

// One for every DIE of the program (hundreds of thousands): kept small.
struct ELF_DIE_INFO
{
    I32 ParentOffset;
    I32 DeclOffset;
    I32 DefOffset;
    U16 Tag;
    U8 Visited;
    ELF_DIE_EXTRA* Extra; // null until a list gets its first entry or the type text is composed
};

// The registered DIEs and their info records by index word (elf_containers.cpp): a hash table over the
// DIEs met, in place of tables with one slot per byte of the debug sections.
struct ELF_DIE_MAP;

// A look-up from a 32-bit key to a non-zero 32-bit value, open addressing (elf_containers.cpp).
struct ELF_KEY_MAP;

// One row of a unit's line table, decoded at the load (libdwarf's line records are released once read).
// The values are libdwarf's, cut to 32 bits (the column to 24: larger ones read 0xFFFFFF). 16 bytes: a
// large optimised program has over a million rows, so what rows of one unit and file share is kept once,
// in the row's ELF_SRC_LINE_FILE.
struct ELF_SRC_LINE
{
    U32 Addr;
    U32 Line;
    U32 PathIndex; // into ELF_CTX::SrcLinePaths
    U32 Column : 24;
    U32 Flags : 8; // ELF_SRC_LINE_* below
};
static_assert(sizeof(ELF_SRC_LINE) == 16);

// The unit (section offset of its first DIE), file number and composed path of rows: one for each file
// number of a unit, one for each row without a file number. Allocated as one block with its path.
struct ELF_SRC_LINE_FILE
{
    U32 UnitOffset;
    U32 FileNumber;
    bool HasPath; // false when libdwarf composed none (Path is empty then)
    char Path[1];
};

enum : U32
{
    ELF_SRC_LINE_NO_PATH = 0xFFFFFFFFu,
    ELF_SRC_LINE_MAX_COLUMN = 0xFFFFFFu
};
enum : U8
{
    ELF_SRC_LINE_HAS_ADDR = 0x01,
    ELF_SRC_LINE_HAS_LINE = 0x02,
    ELF_SRC_LINE_HAS_COLUMN = 0x04,
    ELF_SRC_LINE_HAS_FILE_NUMBER = 0x08,
    ELF_SRC_LINE_END_SEQUENCE = 0x10,
    ELF_SRC_LINE_IS_STMT = 0x20, // a recommended breakpoint location
};

// All rows of all units in one block, in unit order.
struct ELF_SRC_LINES
{
    ELF_SRC_LINE* items;
    I64 count;
    I64 capacity;
};

struct ELF_MACRO
{
    int Kind;      // 0 definition (only definitions are stored)
    I64 FileIndex; // line-table file number that was current at the definition
    I64 Line;
    const char* Text; // "NAME VALUE", owned by libdwarf's macro context
};

struct ELF_TYPE_UNIT
{
    U64 Signature;
    U32 UnitOffset; // offset of the unit's first DIE in .debug_types
    U32 TypeOffset; // section offset of the type the unit describes
};

// ---------------------------------------------------------------------------------------------
// Symbol locations: a location expression or a call frame rule reduced to at most two pieces.

struct ELF_SYM_LOC_PIECE
{
    I32 Kind; // ELF_LOC_* below
    U32 Addr;
    I32 Reg; // DWARF register number; ELF_REG_UNDEFINED / ELF_REG_SAME_VALUE in call frame rules
    I32 Offset;
    U32 Size; // DW_OP_piece size or the size of an implicit constant; 0 otherwise
    U64 Value;
    // The described part of kinds 6, 15 and 16; of kind 1, ELF_LOC_REG when the value is that of register SubReg.
    I32 SubKind;
    U32 SubAddr;
    I32 SubReg;
    I32 SubOffset;
};

struct ELF_SYM_LOC
{
    U32 NumPieces;
    ELF_SYM_LOC_PIECE Pieces[2]; // pieces beyond NumPieces are all zero
};

enum
{
    ELF_LOC_NONE = 0,
    ELF_LOC_CONST = 1,         // Value
    ELF_LOC_MEM = 2,           // memory at Addr
    ELF_LOC_MEM_OFFSET = 3,    // memory at Addr + Offset
    ELF_LOC_REG = 4,           // register Reg
    ELF_LOC_REG_VALUE = 5,     // the value Reg + Offset
    ELF_LOC_MEM_AT_SUB = 6,    // memory at the address the described part gives
    ELF_LOC_SP_VALUE = 7,      // the value SP + Offset
    ELF_LOC_FB_VALUE = 8,      // the value frame base + Offset
    ELF_LOC_CFA_VALUE = 9,     // the value CFA + Offset
    ELF_LOC_MEM_SP = 10,       // memory at SP + Offset
    ELF_LOC_MEM_FB = 11,       // memory at frame base + Offset
    ELF_LOC_MEM_CFA = 12,      // memory at CFA + Offset
    ELF_LOC_PARENT_VALUE = 13, // the parent's value + Offset
    ELF_LOC_MEMBER = 14,       // Offset bytes into the enclosing object
    ELF_LOC_ENTRY_VALUE = 15,  // the described part's value at function entry
    ELF_LOC_STACK_VALUE = 16,  // the described part's value is the object's value
};

// One operation of a DWARF expression as it stands: its code, its operands (signed ones sign-extended) and
// its operand block (the expression of an entry value, the bytes of an implicit value or typed constant).
struct ELF_LOC_OP
{
    U8 Op = 0;
    U64 Op1 = 0;
    U64 Op2 = 0;
    std::vector<U8> Block;
    U32 Offset = 0; // of the operation in its expression (branches count their targets in bytes)
};

// A parameter of a call site: the register the callee receives it in, the expression of its value in
// the caller's frame at the call, and, for a parameter that points to memory, the expression of the value
// it pointed to then (empty when the call site does not say).
struct ELF_CALL_SITE_PARAM
{
    I32 Reg = -1;
    std::vector<ELF_LOC_OP> Value;
    std::vector<ELF_LOC_OP> DataValue;
};

enum
{
    ELF_REG_UNDEFINED = DW_FRAME_UNDEFINED_VAL, // 1034
    ELF_REG_SAME_VALUE = DW_FRAME_SAME_VAL,     // 1035
};

// The code range an FDE describes, as the file gives it.
struct ELF_FDE_RANGE
{
    U32 Start;
    U32 Length;
};

// ---------------------------------------------------------------------------------------------
// One opened ELF file.

struct ELF_CTX
{
    I32 State; // 0 while opening, 1 once opened
    U32 NumSyms;
    U32 NumFuncSyms;
    U32 NumFileSyms;
    I32 FileSize;
    U8* FileData;
    bool FileMapped; // FileData maps the file (else it is a heap copy)
    ELF32_EHDR* Header;
    ELF32_SHDR* Sections;
    ELF32_PHDR* Segments;
    ELF32_SYM* Syms;
    ELF32_SYM** SymAddrIndex;
    ELF32_SYM** FuncSymIndex;
    ELF32_SYM** FileSyms;
    I32 StrtabIndex;
    I32 SymtabIndex;
    Dwarf_Debug Dwarf;
    Dwarf_Obj_Access_Interface* ObjAccess;
    U16 MaxUnitVersion;

    // Debug information entries.
    I32 DebugInfoSize;
    I32 DebugTypesSize;
    I32 DieTableSize;
    I32 NumDies;
    I32 NumMembers;
    I32 NumLocals;
    ELF_KEY_MAP* DieHash; // name key of a named DIE -> its index word (the last one met)
    ELF_DIE_MAP* DieMap;
    ARRAY_PTR InfoUnitStarts;
    ARRAY_PTR TypeUnitStarts;
    ARRAY_PTR GlobalVars;
    ARRAY_PTR Namespaces;
    ARRAY_PTR NamespaceExts;
    ARRAY_PTR Types;
    ARRAY_PTR CompUnits;
    ARRAY_PTR Funcs;
    ARRAY_PTR Inlines;
    ARRAY_PTR CodeOfArtificialFuncs; // compiler-made subprograms with code (a lambda's body): no Funcs

    // Debug-information load.
    I64 OpenStamp;
    Dwarf_Die MainFunc;
    I32 Language; // 1 C, 2 C++
    I32 NumDwarfSyms;
    I32 NumTypeUnits;
    ELF_TYPE_UNIT* TypeUnits; // NumTypeUnits entries, in file order
    ELF_SRC_LINES SrcLines;
    ARRAY_PTR SrcLinePaths;  // ELF_SRC_LINE_FILE*, owned: the rows' units, file numbers and paths
    ARRAY_PTR Macros;        // ELF_MACRO*
    ARRAY_PTR MacroContexts; // Dwarf_Macro_Context, released at the close
    ARRAY_PTR MacinfoBlocks; // Dwarf_Macro_Details arrays of .debug_macinfo, released at the close

    // Call frame information: at load the FDEs' ranges, read in place; libdwarf's CIE and FDE lists (an allocation
    // per FDE) when the first rule is asked for (FdeListState 0 not yet, 1 fetched, 2 failed).
    I32 NumFdes;
    I32 NumCies;
    ELF_FDE_RANGE* FdeRanges; // NumFdes, in section order; null when libdwarf's list gives them
    U8 FdeListState;
    Dwarf_Signed FdeListCount;
    Dwarf_Signed CieListCount;
    Dwarf_Fde* FdeList;
    Dwarf_Cie* CieList;
    I32 RaRegister;
    I32 CfaOffsetFactor;
    U32 CfaCachePc;
    U8 HandleGen;             // 1-3, carried in bits 39-38 of the handles made for this file
    ELF_SYM_LOC CfaCacheRule; // the CFA rule at CfaCachePc
};

// ---------------------------------------------------------------------------------------------
// Module state.

typedef int (*ELF_ERROR_CALLBACK)(const ELF_ERROR_INFO* info);
extern ELF_ERROR_CALLBACK ELF_OnError;

struct ELF_ERR_DETAILS_REC
{
    I64 Count;
    const char* Details[4];
};
extern ELF_ERR_DETAILS_REC ELF_ERR_DETAILS;

extern ELF_CTX* ELF_Contexts[2];
extern ELF_CTX* ELF_CurrentCtx;
extern bool ELF_Busy;
extern bool ELF_Closing;
extern U32 ELF_InstAlign;

// The first slot's context when it is completely loaded and the layer is neither loading nor closing;
// null otherwise. What layers above use instead of reading the slots and flags themselves.
ELF_CTX* ELF_GetLoadedContext();

typedef U64 ELF_SYM_HANDLE;

// ---------------------------------------------------------------------------------------------
// Errors.

const char* ELF_GetErrorText(int code);

// ---------------------------------------------------------------------------------------------
// Open and close.

ELF_CTX* ELF_Open(const char* path, bool bDebugInfo);
void ELF_Close(ELF_CTX* ctx);
// A switch that another thread may turn on while ELF_Open loads debug information (null: none): the load
// then ends at its next unit and the open fails without an error of its own; whoever stopped it knows why.
// Set by the caller of ELF_Open around the call.
void ELF_SetStopSwitch(const std::atomic<bool>* stop);

// ---------------------------------------------------------------------------------------------
// Sections, segments, symbols.

int ELF_GetNumSections(const ELF_CTX* ctx);
int ELF_GetNumSegments(const ELF_CTX* ctx);
const U8* ELF_GetSectionData(const ELF_CTX* ctx, int n);
const char* ELF_GetSectionName(const ELF_CTX* ctx, int n);
const char* ELF_GetSectionString(const ELF_CTX* ctx, int n, U32 offset);
U32 ELF_GetSectionNumEntries(const ELF_CTX* ctx, int n);
int ELF_GetRelocEntry(const ELF_CTX* ctx, int n, U32 i, ELF_RELOC_ENTRY* out);
const U8* ELF_GetSegmentData(const ELF_CTX* ctx, int n);
U32 ELF_GetSegmentFirstSectionOffset(const ELF_CTX* ctx, int n);
int ELF_GetLowestLoadAddr(const ELF_CTX* ctx, U64* pAddr);
int ELF_GetFuncAddrSyms(const ELF_CTX* ctx, U32 address, int exact, const ELF32_SYM** out);
int ELF_FindElfSymAtAddr(const ELF_CTX* ctx, U32 address, int sameAddress, int type);

// ---------------------------------------------------------------------------------------------
// Debug information entries.

U32 ELF_GetDieIndex(Dwarf_Die die);
ELF_SYM_HANDLE ELF_MakeDieHandle(const ELF_CTX* ctx, Dwarf_Die die);
// The handle of the program's DIE at an offset in .debug_info (a reference of a location expression); 0 when
// there is none.
ELF_SYM_HANDLE ELF_GetDieHandleAt(U64 offset);
U32 ELF_GetDieHashKey(Dwarf_Die die, int declFlag);
int ELF_GetScopeChain(Dwarf_Die die, ELF_SYM_HANDLE* out);
Dwarf_Die ELF_GetCompUnitDie(int n);
Dwarf_Die ELF_GetFuncDie(int n);
Dwarf_Die ELF_GetInlineDie(int n);
Dwarf_Die ELF_GetTypeDie(int n);
Dwarf_Die ELF_GetGlobalVarDie(int n);
Dwarf_Die ELF_GetNamespaceDie(int n);
int ELF_GetNumFuncs();
// The subprograms that the compiler made (DW_AT_artificial) and that have code of their own, such as a
// lambda's body: no functions of the lists, but the function of the addresses of their code.
Dwarf_Die ELF_GetArtificialFuncDie(int n);
int ELF_GetNumArtificialFuncs();

// Attribute value with the form rules of the layer (own attribute or inherited, see elf_attr.cpp).
U64 ELF_GetAttrUnsigned(Dwarf_Die die, int attr, int* pFound);
// Attribute access wherever DWARF put the attribute (DW_AT_specification, abstract origin, definition).
I64 ELF_GetConstValueBlock(Dwarf_Die die, const U8** ppData); // module buffer, valid until the next call
const char* ELF_GetProducer();
const char* ELF_GetCompDir(int n);
int ELF_GetNumCompUnitFiles(int n);
const char* ELF_GetCompUnitFile(int n, int i);
// Calls visit for every entry of unit n's source file list, in list order; the count of the list.
int ELF_VisitCompUnitFiles(int n, void (*visit)(const char* path, void* user), void* user);
const char* ELF_GetDeclFilePath(Dwarf_Die die, int attr);
int ELF_GetVirtuality(Dwarf_Die die);
int ELF_GetAccessibility(Dwarf_Die die);

// ---------------------------------------------------------------------------------------------
// Types and type texts (elf_type.cpp).

struct ELF_ARRAY_INFO
{
    I32 TotalSize;
    I32 ElementSize;
    I32 ElementCount;
    I32 NumDims;
    I32 Dims[10]; // outermost first
};

const char* ELF_GetDeclText(Dwarf_Die die);
int ELF_NormalizeBaseTypeName(char* text);
ELF_ARRAY_INFO ELF_GetArrayInfo(Dwarf_Die die);
int ELF_GetBitFieldPos(Dwarf_Die member);
bool ELF_IsSignedType(Dwarf_Die die);
Dwarf_Die ELF_ResolveType(Dwarf_Die die, int flag);

// ---------------------------------------------------------------------------------------------
// Symbol locations (elf_loc.cpp).

bool ELF_IsMixedLoc(const ELF_SYM_LOC& loc);
bool ELF_IsRegLoc(const ELF_SYM_LOC& loc);
bool ELF_IsMemLoc(const ELF_SYM_LOC& loc);
// The location of a DIE or ELF symbol handle at pc (0 or 0xFFFFFFFF: the first list entry).
ELF_SYM_LOC ELF_EvalSymLoc(ELF_SYM_HANDLE handle, U32 pc);

// ---------------------------------------------------------------------------------------------
// Call frame information (elf_cfi.cpp).

// DWARF number of the stack pointer; the core support sets it when a program is attached.
extern I32 ELF_SpRegister;
constexpr int ELF_MAX_REG_RULES = 16400;
int ELF_GetRegRules(ELF_CTX* ctx, U32 pc, int count, ELF_SYM_LOC* rules);
// The same at a relocated PC, with the rules' address words relocated.
int ELF_GetRelocatedRegRules(ELF_CTX* ctx, U32 pc, int count, ELF_SYM_LOC* rules);
ELF_SYM_LOC ELF_GetCfaRule(ELF_CTX* ctx, U32 pc);
int ELF_GetMaxCfaOffset(ELF_CTX* ctx, U32 pc);
// Bounds of FDE n of the program file, relocated (the end as an end address); 0 for no such FDE.
U32 ELF_GetFdeStart(int n);
U32 ELF_GetFdeEnd(int n);

// ---------------------------------------------------------------------------------------------
// Symbol handles (elf_handle.cpp). Bits 63-40 marker 0xE0FE0F, 39-38 the open generation of the file
// (0 in handles not made by the layer), 37-35 file slot, 34-32 kind (1 DIE, 2 ELF symbol), 31-0 index.

constexpr ELF_SYM_HANDLE ELF_HANDLE_MARKER = 0xE0FE0F0000000000ull;
constexpr ELF_SYM_HANDLE ELF_HANDLE_MARKER_MASK = 0xFFFFFF0000000000ull;

Dwarf_Die ELF_GetDie(ELF_SYM_HANDLE handle);
ELF_SYM_HANDLE ELF_MakeElfSymHandle(const ELF_CTX* ctx, I64 index);
ELF_SYM_HANDLE ELF_NavigateDieByIndex(Dwarf_Die (*callback)(Dwarf_Die, int), ELF_SYM_HANDLE handle, int i);
ELF_SYM_HANDLE ELF_NavigateDie(Dwarf_Die (*callback)(Dwarf_Die), ELF_SYM_HANDLE handle);
int ELF_GetSymTag(ELF_SYM_HANDLE handle);
int ELF_GetElfSymBinding(ELF_SYM_HANDLE handle);
U32 ELF_GetElfSymValue(ELF_SYM_HANDLE handle);
const char* ELF_GetSymName(ELF_SYM_HANDLE handle);
int ELF_GetSymAddrRanges(ELF_SYM_HANDLE handle, int capacity, U32* pairs);
int ELF_GetSymSectionIndex(ELF_SYM_HANDLE handle);
U64 ELF_GetSymSize(ELF_SYM_HANDLE handle);
ELF_SYM_HANDLE ELF_GetSymParent(ELF_SYM_HANDLE handle);

// ---------------------------------------------------------------------------------------------
// Queries, symbol relocation and name search (elf_query.cpp).

struct ELF_SYM_RELOC
{
    U32 Start;
    U32 End; // exclusive
    I32 Offset;
    char acSelector[68];
};

struct ELF_IMAGE_BLOCK
{
    U32 VirtAddr;
    U32 PhysAddr;
    U32 FileSize;
    U32 Type;
    const U8* pData; // the segment's bytes in the file image, null when it has none
};

extern ELF_SYM_RELOC* ELF_SymRelocs;
extern int ELF_NumSymRelocs;
extern ELF_IMAGE_BLOCK* ELF_ImageBlocks;
extern int ELF_NumImageBlocks;
extern U32 ELF_SymExtentLow;
extern U32 ELF_SymExtentEnd;
extern U32 ELF_SymExtentCount;

int ELF_AddSymbolRelocation(const char* selector, I32 offset);
int ELF_ResolveRelocSelector(const char* selector, U32* start, U32* end);
void ELF_ResolveSymbolRelocations();
void ELF_ClearSymbolRelocations();
U32 ELF_RelocateAddr(U32 addr, int below, int above);
U32 ELF_UnrelocateAddr(U32 addr, int below, int above);
void ELF_RelocateSymLoc(ELF_SYM_LOC* dst, const ELF_SYM_LOC* src);
ELF_SYM_LOC ELF_GetRelocatedSymLoc(ELF_SYM_HANDLE handle, U32 pc);
U32 ELF_GetEntryPoint();
U32 ELF_GetSectionAddrRelocated(const ELF_CTX* ctx, int n);
U32 ELF_GetElfSymValueRelocated(ELF_SYM_HANDLE handle);
U32 ELF_GetSrcLineAddr(ELF_CTX* ctx, int row);
const U8* ELF_GetImageDataRelocated(U32 start, U32 end);
int ELF_FindElfSymIndexByAddrRelocated(U32 addr);
void ELF_BuildImageBlocks();
void ELF_FreeImageBlocks();
void ELF_ComputeSymExtent();

ELF_SYM_HANDLE ELF_GetElfSymHandle(const ELF_CTX* ctx, I64 n);
int ELF_FindElfSymIndexByAddr(const ELF_CTX* ctx, U32 addr, int bExact);
U32 ELF_GetSectionFlags(const ELF_CTX* ctx, int n);
U32 ELF_GetSectionType(const ELF_CTX* ctx, int n);
U32 ELF_GetSectionSize(const ELF_CTX* ctx, int n);
U32 ELF_GetSectionAddr(const ELF_CTX* ctx, int n);
U32 ELF_GetSegmentFileSize(const ELF_CTX* ctx, int n);
int ELF_FindElfSymByName(const char* name);
int ELF_FindSectionByName(const char* name);
int ELF_FindSectionByAddr(U32 addr, int type);
int ELF_GetRelocSymAtAddr(U32 addr, const char** name, U32* value);
U32 ELF_GetMaxElfSymSize(int type);
int ELF_FindMBXControlBlock(const ELF_CTX* ctx);
int ELF_GetSrcLineNumber(int row);
int ELF_GetSrcLineColumn(int row);
const char* ELF_GetSrcLineFile(int row);
// The row's unit (section offset of its first DIE) and its file number in that unit's line program, -1
// for no such row; whether the row ends a sequence. With these a caller needs no libdwarf line record.
I64 ELF_GetSrcLineUnitOffset(int row);
I64 ELF_GetSrcLineFileNumber(int row);
bool ELF_IsSrcLineEndSequence(int row);
// Frees the line rows once a reader has built what it needs of them (the symbol model's line mapping, a
// million rows of an optimised program): the row queries then find none.
void ELF_ReleaseSrcLines(ELF_CTX* ctx);
// Hands the rows' block (from malloc) to the caller, who frees it, so that a reader can reuse its memory;
// the row queries then find none. Empty for no rows.
ELF_SRC_LINES ELF_DetachSrcLines(ELF_CTX* ctx);

Dwarf_Die ELF_GetObjectPointerDie(Dwarf_Die die);
Dwarf_Die ELF_GetLocalAt(Dwarf_Die die, int i);
Dwarf_Die ELF_GetMemberAt(Dwarf_Die die, int i);
Dwarf_Die ELF_GetBaseClassAt(Dwarf_Die die, int i);
int ELF_GetNumMembers(Dwarf_Die die, int depth);
int ELF_GetNumFuncLocals(ELF_SYM_HANDLE handle);
int ELF_GetNumBaseClasses(ELF_SYM_HANDLE handle);
int ELF_GetDataMemberOffset(Dwarf_Die die);
ELF_SYM_HANDLE ELF_FindMember(ELF_SYM_HANDLE handle, const char* name, int maxPath, int* path, int depth);
ELF_SYM_LOC ELF_GetSymLoc(ELF_SYM_HANDLE handle, U32 pc);
// The operations of a data symbol's location expression at pc (of the list entry that covers it): 0, or -1
// when it has none there. Expressions whose value the two-piece location cannot hold (arithmetic, entry
// values) are evaluated from these.
int ELF_GetSymLocOps(ELF_SYM_HANDLE handle, U32 pc, std::vector<ELF_LOC_OP>* ops);
// The operations of an expression block (an entry value's expression): 0, or -1 when it cannot be read.
int ELF_ReadLocOps(const U8* data, U32 len, std::vector<ELF_LOC_OP>* ops);
// The parameters of the call site of the function func (inline expansions and blocks included) whose return
// address lies in [low, high]: 0, or -1 when the function has no such call site.
int ELF_GetCallSiteParams(ELF_SYM_HANDLE func, U32 low, U32 high, std::vector<ELF_CALL_SITE_PARAM>* params);

bool ELF_IsMemLocPiece(const ELF_SYM_LOC_PIECE& piece);
bool ELF_IsConstLoc(const ELF_SYM_LOC& loc);
bool ELF_IsLocAvailable(const ELF_SYM_LOC& loc);
bool ELF_IsPseudoFileName(const char* name);
