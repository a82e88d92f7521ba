#pragma once
// The ELF layer: a plain procedural module that reads a 32-bit ELF program file (either byte order),
// hands its sections to libdwarf through libdwarf's object-access interface and indexes the debug
// information entries. Failures are reported only through ELF_OnError; every query answers an empty
// value (0, -1, null, 0xFFFF) when it cannot answer.
#include "foundation/types.h"
#include "symbols/elf_deps.h"

#include <libdwarf/dwarf.h>
#include <libdwarf/libdwarf.h>

// ---------------------------------------------------------------------------------------------
// 32-bit ELF records, held in host byte order once copied out of the file image.

struct ELF32_EHDR {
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

struct ELF32_PHDR {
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

struct ELF32_SHDR {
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

struct ELF32_SYM {
    U32 st_name;
    U32 st_value;
    U32 st_size;
    U8 st_info;
    U8 st_other;
    U16 st_shndx;
};
static_assert(sizeof(ELF32_SYM) == 16);

struct ELF_RELOC_ENTRY {
    I32 Type;
    U32 Offset;
    U32 SymIndex;
    I32 Addend;
};

// ---------------------------------------------------------------------------------------------
// Containers of the layer.

struct HTAB_BUCKET {
    U64* Values;
    U32* Keys;
    I32 Count;
};

struct HTAB {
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

struct ELF_DIE_INFO {
    I32 Tag;
    I32 ParentOffset;
    I32 DeclOffset;
    I32 DefOffset;
    U8 Visited;
    char* DeclText;
    ARRAY_PTR Locals;
    ARRAY_PTR Members;
    ARRAY_PTR BaseClasses;
};

// One row of a unit's line table together with the section offset of the unit it belongs to.
struct ELF_SRC_LINE {
    U32 UnitOffset;
    Dwarf_Line Line;
};

struct ELF_MACRO {
    int Kind;       // 0 definition (only definitions are stored)
    I64 FileIndex;  // line-table file number that was current at the definition
    I64 Line;
    const char* Text;  // "NAME VALUE", owned by libdwarf's macro context
};

struct ELF_TYPE_UNIT {
    U64 Signature;
    U32 UnitOffset;  // offset of the unit's first DIE in .debug_types
    U32 TypeOffset;  // section offset of the type the unit describes
};

// ---------------------------------------------------------------------------------------------
// One opened ELF file.

struct ELF_CTX {
    I32 State;  // 0 while opening, 1 once opened
    U32 NumSyms;
    U32 NumFuncSyms;
    U32 NumFileSyms;
    I32 FileSize;
    U8* FileData;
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
    HTAB* DieHash;
    Dwarf_Die* DieTable;
    ELF_DIE_INFO** DieInfoTable;
    ARRAY_PTR DieInfoChunks;  // info records are carved from these blocks
    I32 DieInfoChunkLeft;
    ARRAY_PTR InfoUnitStarts;
    ARRAY_PTR TypeUnitStarts;
    ARRAY_PTR GlobalVars;
    ARRAY_PTR Namespaces;
    ARRAY_PTR NamespaceExts;
    ARRAY_PTR Types;
    ARRAY_PTR CompUnits;
    ARRAY_PTR Funcs;
    ARRAY_PTR Inlines;

    // Debug-information load.
    I64 OpenStamp;
    Dwarf_Die MainFunc;
    I32 Language;  // 1 C, 2 C++
    I32 NumDwarfSyms;
    I32 NumTypeUnits;
    ELF_TYPE_UNIT* TypeUnits;  // NumTypeUnits entries, in file order
    ARRAY_PTR SrcLines;        // ELF_SRC_LINE*
    ARRAY_PTR SrcLineBlocks;   // the ELF_SRC_LINE arrays, one per unit
    ARRAY_PTR LineContexts;    // Dwarf_Line_Context, released at the close
    ARRAY_PTR Macros;          // ELF_MACRO*
    ARRAY_PTR MacroContexts;   // Dwarf_Macro_Context, released at the close
    ARRAY_PTR MacinfoBlocks;   // Dwarf_Macro_Details arrays of .debug_macinfo, released at the close

    // Call frame information (fetched at load; its rules are read later).
    I32 NumFdes;
    I32 NumCies;
    Dwarf_Fde* FdeList;
    Dwarf_Cie* CieList;
    I32 RaRegister;
    I32 CfaOffsetFactor;
    U32 CfaCachePc;
};

// ---------------------------------------------------------------------------------------------
// Module state.

typedef int (*ELF_ERROR_CALLBACK)(const ELF_ERROR_INFO* info);
extern ELF_ERROR_CALLBACK ELF_OnError;

struct ELF_ERR_DETAILS_REC {
    I64 Count;
    const char* Details[4];
};
extern ELF_ERR_DETAILS_REC ELF_ERR_DETAILS;

extern ELF_CTX* ELF_Contexts[2];
extern ELF_CTX* ELF_CurrentCtx;
extern bool ELF_Busy;
extern bool ELF_Closing;
extern U32 ELF_InstAlign;

typedef U64 ELF_SYM_HANDLE;

// ---------------------------------------------------------------------------------------------
// Errors.

const char* ELF_GetErrorText(int code);

// ---------------------------------------------------------------------------------------------
// Open and close.

ELF_CTX* ELF_Open(const char* path, bool bDebugInfo);
void ELF_Close(ELF_CTX* ctx);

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
U32 ELF_GetDieHashKey(Dwarf_Die die, int declFlag);
int ELF_GetScopeChain(Dwarf_Die die, ELF_SYM_HANDLE* out);
Dwarf_Die ELF_GetCompUnitDie(int n);
Dwarf_Die ELF_GetFuncDie(int n);
Dwarf_Die ELF_GetInlineDie(int n);
Dwarf_Die ELF_GetTypeDie(int n);
Dwarf_Die ELF_GetGlobalVarDie(int n);
Dwarf_Die ELF_GetNamespaceDie(int n);
int ELF_GetNumFuncs();

// Attribute value with the form rules of the layer (own attribute or inherited, see elf_attr.cpp).
U64 ELF_GetAttrUnsigned(Dwarf_Die die, int attr, int* pFound);
