#pragma once
// The core module: the debugger's side of the target core support plugin. It initialises and shuts down
// the plugin, keeps its static core information, and holds the core-dependent working data the rest of the
// debugger shares: the program image, the register index list, the frame register table, the instruction
// cache and the code/data markers of the attached program.
//
// Threads: initialisation and exit run under the device mutex. The image, the instruction cache and the
// markers are read by the GUI thread and the device thread, so they sit behind the module's own lock. The
// plugin is never called while that lock is held: the plugin calls back into the host, and a host read may
// wait for the device thread, which itself asks the module.
#include "foundation/types.h"

#include "core_plugin_api.h"

#include <atomic>
#include <vector>

// ---- what the module needs of the program file (the symbol model registers an adapter) ----
struct CORE_PROG_SYM
{
    const char* Name = ""; // owned by the program, valid while it is attached
    U64 Value = 0;         // relocated
    U64 Size = 0;
    U8 Type = 0;   // ELF symbol type
    U8 Bind = 0;   // ELF binding
    U16 Shndx = 0; // section index, 0 = none
};

struct CORE_PROG_SECTION
{
    U64 Addr = 0;
    U64 Size = 0;
    U32 Type = 0;
    U32 Flags = 0; // ELF section flags; 0x4 executable
    const char* Name = "";
};

struct CORE_PROG_SEGMENT
{
    U64 VAddr = 0;
    U32 FileSize = 0;
    const U8* FileData = nullptr; // FileSize bytes of the file
};

class ICoreProgram
{
public:
    virtual ~ICoreProgram() = default;
    virtual U32 NumSyms() = 0;
    virtual bool GetSym(U32 index, CORE_PROG_SYM* sym) = 0;
    virtual U32 NumSections() = 0;
    virtual bool GetSection(U32 index, CORE_PROG_SECTION* section) = 0;
    virtual U32 NumSegments() = 0;
    virtual bool GetSegment(U32 index, CORE_PROG_SEGMENT* segment) = 0;
    // End of the program's symbols.
    virtual U64 SymExtentEnd() = 0;
    // The 52-byte ELF file header.
    virtual const U8* Header() = 0;
    // Bytes of the program file at a relocated address range, or null when the file does not hold them all.
    virtual const U8* GetImageDataRelocated(U64 addr, U32 size) = 0;
    // Symbol searches by address; -1 when none.
    virtual I64 FindFuncSymIndexByAddr(U64 addr) = 0;
    virtual I64 FindSymAtAddr(U64 addr, bool sameAddress, int type) = 0;
    virtual I64 GetRelocSymAtAddr(U64 addr) = 0;
    virtual bool HasRelocations() { return false; }
    virtual U64 UnrelocateAddr(U64 addr) { return addr; }
};

// The symbol layer's settings that follow the core, and the program that is open.
class ICoreSymbols
{
public:
    virtual ~ICoreSymbols() = default;
    virtual ICoreProgram* GetOpenProgram() = 0;
    virtual void SetInstAlign(U32 align) = 0;
    virtual void SetStackPointerReg(U32 reg) = 0;
};

// A block of the program image as it is handed in (the data is copied).
struct CORE_IMAGE_BLOCK_IN
{
    U64 LoadAddr = 0;
    U64 RunAddr = 0;
    U32 Size = 0;
    const U8* Data = nullptr;
};

namespace Core {

// The symbol layer registers itself; null: no program, settings not passed on.
void SetSymbols(ICoreSymbols* symbols);

// ---- lifecycle ----
int Init(const CORE_PLUGIN_INIT* init);
int Exit();
int CheckStaticInfo();
bool IsInitialized();
// Empties the data cache, the register cache and the instruction cache.
void ClearAnalysisCaches();
// Used by reconfiguration: a new init record and a fresh read of the static information (0, else -1).
int ApplyReconfiguration(const CORE_PLUGIN_INIT* init);
// A copy of the static core information; the defaults without a plugin.
CORE_STATIC_INFO GetStaticInfo();
CORE_PLUGIN_INIT GetInitRecord();

// ---- program image ----
int SetProgramImage(U32 count, const CORE_IMAGE_BLOCK_IN* blocks);
void ClearProgramImage();
// Copies the image bytes that cover the whole range by run address: length, 0 for length 0, -1.
int ReadImageMem(U64 addr, U32 length, void* buffer);
bool HasImageData(U64 addr, U32 length);
int ReadImageValue(U64 addr, U32 size, U64* value);
U64 GetLowestLoadAddr();
U64 GetLowestRunAddr();

// ---- registers ----
int BuildRegIndexList(U32 n);
std::vector<U32> GetRegIndexList();
void SetRegIndexList(const std::vector<U32>& indexes);
int ReadCoreRegs(U32 count, U32 valueBytes, void* values, U8* status);

// Frame register table: rows are register sets, columns call frames.
int InitFrameRegTable(U32 frames, U32 registers);
void FreeFrameRegTable();
int InitFrameRegCell(U32 row, U32 column);
int ResetFrameRegCell(CORE_FRAME_REGS* cell);
int InvalidateFrameRegCell(U32 row, U32 column);
int SetFrameRegValue(U32 row, U32 column, U32 reg, U64 value, U8 state);
int CopyFrameRegCells(U32 count, U32 srcRow, U32 dstRow);
CORE_FRAME_REGS* GetFrameRegCell(U32 row, U32 column);
// The cell of the frame being unwound; while set, register pieces of locations read from it.
int SetCurrentFrameCell(U32 row, U32 column);
void ClearCurrentFrameCell();
CORE_FRAME_REGS* GetCurrentFrameCell();

// ---- program attachment and markers ----
int AttachProgram(ICoreProgram* program);
ICoreProgram* GetAttachedProgram();
I32 FindCodeMarker(U64 addr);
// The marker at a position of the sorted table: false outside it. next is the next marker's address, or the
// end of the program's symbols for the last.
bool GetMarker(I32 pos, U64* addr, U32* symIndex, U8* kind, const char** name, U64* next);
U32 GetDataItemSize(U64 addr);
U32 GetItemSize(U64 addr);
I64 GetSymbolAtAddr(U64 addr, bool exact, int kind, const char** name, U64* start, U64* end);
I64 GetPointerSymbol(U64 addr, bool exact, int kind, const char** name, U64* value, U64* end);
U32 LimitToMarker(U64 addr, U32 length);
void SetDisasmViewAddr(U64 addr);
bool IsSameInstAddr(U64 a, U64 b);

// ---- instructions ----
U32 AnalyzeAdd(U64 start, U64 end, const U8* programBytes);
int GetCachedInstInfo(CORE_INST_INFO* info, U64 addr);
int AnalyzeInst(U64 addr, CORE_INST_INFO* info);
U8 GetInstLength(U64 addr);
int FindPrevInstAddr(U64 addr, U64* out);
int FindNextInstAddr(U64 addr, U64* out);
bool IsInstAddr(U64 addr);
bool IsStraightLineRange(U64 start, U64 end);
// The IT instruction whose block holds the instruction at addr (found among the up to 4 instructions before
// it); -1 when addr is no instruction of an IT block. A breakpoint on such an instruction may not halt when its
// condition fails; on the IT it always does.
I64 GetITBlockStart(U64 addr);
// The code of the attached program's sections, by its code markers. A stop switch turned on from another thread
// ends it before the next stretch of code (what was analysed stays in the cache).
U32 AnalyzeProgram(const std::atomic<bool>* stop = nullptr);

// ---- disassembly texts ----
int Disassemble(U64 addr, char* buffer, U32 size);
int GetInstBytesText(U64 addr, char* buffer); // 128 bytes
// Disassemble and GetInstBytesText of one address at once; bytes is empty when it has no encoding.
int DisassembleWithBytes(U64 addr, char* buffer, U32 size, char* bytes);

// ---- for the plugin host ----
// The loaded plugin's table (null entries = not offered); null without a plugin.
const CORE_PLUGIN_API* API();
// The message function taken from the debugger table (level 0 error, 1 warning, 2 info).
void Message(const char* text, int level);

} // namespace Core
