#pragma once
// The memory map: the address regions the memory usage window shows, in three lists (memory segments of the
// target, sections and symbols of the loaded program), laid out for display (a row per nesting level, and
// an axis on which address ranges that no outermost region covers are collapsed), searched by address, and
// filled from memory-map XML files. One process-wide instance; GUI thread only; no widgets. Operations
// answer 0 for success and -1 for failure unless stated otherwise; messages go to the error hook.
#include "foundation/types.h"

#include <functional>

enum REGION_TYPES
{
    REGION_SEGMENT = 0,
    REGION_SECTION = 1,
    REGION_SYMBOL = 2,
    REGION_ALL = 4,
};

struct MEMMAP_REGION
{
    U64 Start;
    U64 Size;
    U64 DisplayStart;
    I32 NameIndex;
    I32 AliasIndex;
    U32 ListIndex;
    U32 Access; // segments: 1 read only, 2 read/write, 4 write only, 0 not given
    U8 Type;
    U8 Row;
    U8 Depth;
    U8 GapBefore;
};

struct MEMMAP_XML_ATTR
{
    char* Name;
    char* Value;
    int NameLen;
    int ValueLen;
    MEMMAP_XML_ATTR* Prev;
    MEMMAP_XML_ATTR* Next;
};

struct MEMMAP_XML_ELEM
{
    char* Name;
    int NameLen;
    MEMMAP_XML_ATTR* Attrs;
    MEMMAP_XML_ELEM* Parent;
    MEMMAP_XML_ELEM* Prev;
    MEMMAP_XML_ELEM* Next;
    MEMMAP_XML_ELEM* Child;
};

struct MEMMAP_XML_DOC
{
    MEMMAP_XML_ELEM* Root;
};

struct MEMMAP_BOUNDS
{
    U64 LowestStart;
    U64 HighestStart;
    U64 DisplayExtent;
    U32 RegionCount;
};

using MEMMAP_ERROR_HOOK = std::function<void(const char* text, int flags)>;

int MEMMAP_Init();
int MEMMAP_Exit();
int MEMMAP_ClearRegions(int type);
// The hook that receives the messages (null: nothing is reported).
void MEMMAP_SetErrorHook(MEMMAP_ERROR_HOOK hook);

int MEMMAP_AddRegion(const MEMMAP_REGION* region, const char* name);
// Sections and symbols of the program file loaded now; how many were added.
U32 MEMMAP_AddSections();
U32 MEMMAP_AddSymbols();
int MEMMAP_LoadProgramRegions();
// Segments gained (negative when alias removal also took earlier ones); -1 without a path.
I64 MEMMAP_ImportFile(const char* path);

int MEMMAP_RemoveAliases(int type);
int MEMMAP_AssignRows();
int MEMMAP_CollapseGaps();
int MEMMAP_NumberRegions();
int MEMMAP_UpdateBounds();
// Sort by start, rows, gaps, numbering and bounds: what follows every change.
int MEMMAP_Relayout(int type);

U32 MEMMAP_GetRegionCount(int type);
int MEMMAP_GetRegion(int type, U32 index, MEMMAP_REGION** region);
int MEMMAP_GetRegionName(const MEMMAP_REGION* region, const char** name);
const char* MEMMAP_GetSymbolName(I32 index);
int MEMMAP_FindRegion(int type, int key, U64 value);
int MEMMAP_BSearch(int key, U64 value, U32 count, MEMMAP_REGION* const* regions);
U32 MEMMAP_FindRegionsOnRow(int type, U32 index, U32 row, U32 max, U32* out);
MEMMAP_BOUNDS MEMMAP_GetBounds();
U32 MEMMAP_GetMaxRow(int type);

int MEMMAP_CompareStart(const MEMMAP_REGION* a, const MEMMAP_REGION* b);
int MEMMAP_CompareEnd(const MEMMAP_REGION* a, const MEMMAP_REGION* b);
int MEMMAP_CompareDisplay(const MEMMAP_REGION* a, const MEMMAP_REGION* b);

// The XML reader of memory-map files.
MEMMAP_XML_DOC* MEMMAP_XmlLoadFile(const char* path);
MEMMAP_XML_ELEM* MEMMAP_XmlParse(const char* text);
void MEMMAP_XmlFreeDoc(MEMMAP_XML_DOC* doc);
void MEMMAP_XmlFreeElement(MEMMAP_XML_ELEM* elem);
int MEMMAP_GetAttribute(const MEMMAP_XML_ELEM* elem, const char* name, const char** value);
int MEMMAP_ParseSegment(const MEMMAP_XML_ELEM* elem, MEMMAP_REGION* region, const char** name);
int MEMMAP_ParseAccess(const char* text, U32* access);
