#pragma once
// One frame of the call stack as the unwinder found it. The frame's register values live in a cell of the
// core module's frame register table (row = register set, column = frame index); the record adds what the
// unwinder learnt about the frame. Copies with the same coordinates share the cell.
#include "foundation/types.h"
#include "symbols/elf.h"
#include "symbols/srcloc.h"

#include "core_plugin_api.h"

#include <QMetaType>
#include <QString>

// Value states of the record's return address, frame base and CFA.
enum
{
    FRAME_VALUE_VALID = 0,
    FRAME_VALUE_UNAVAILABLE = 1,
    FRAME_VALUE_NOT_EVALUATED = 3,
};

class CFrameRecord
{
public:
    CFrameRecord();

    U32 RegSet = ~0u; // row of the frame register table; all ones: no frame
    U32 Index = ~0u;  // column; 0 is the innermost frame
    bool IsInline = false;
    bool NewStack = false; // the frame runs on another stack than its caller
    bool ExcFrame = false; // the caller was interrupted by an exception: its PC is the stacked PC itself
    U32 FrameSize = 0;
    U32 NumRegs = 0;
    I32 RetAddrReg = 14;
    U64 RetAddr = 0;
    U64 FrameBase = 0;
    U64 CFA = 0;
    U8 RetAddrState = FRAME_VALUE_NOT_EVALUATED;
    U8 FrameBaseState = FRAME_VALUE_NOT_EVALUATED;
    U8 CFAState = FRAME_VALUE_NOT_EVALUATED;
    I32 PluginUnwound = 0;
    ELF_SYM_LOC FrameBaseLoc{};
    ELF_SYM_HANDLE hFunc = 0;
    // The inline expansion this frame called, when its callee is an inline frame: both run the same code at
    // the same PC with the same registers, and this frame's function is the one the expansion was expanded
    // into. 0: the frame's function is the innermost one at its PC.
    ELF_SYM_HANDLE hInlineCallee = 0;
    // The address the call the frame is halted in returns to (a caller of a real frame, and the callers of its
    // inline frames): its variables are looked up inside that call, before it. 0: at its PC.
    U64 CallRetAddr = 0;

    bool IsValid() const { return RegSet != ~0u && Index != ~0u; }
    // The frame's cell; null outside the table (created on first use).
    CORE_FRAME_REGS* GetCell() const;
    U64 GetRegValue(U32 reg) const;
    // 0 valid, 1 unknown (also outside the table), 3 not valid.
    U8 GetRegState(U32 reg) const;
    bool GetReg(U32 reg, U64* value) const;
    void SetReg(U32 reg, U64 value, U8 state) const;
    // The PC, -1 when not valid.
    I64 GetPC() const;
    I64 GetSP() const;
    // Where the frame's variables are looked up: the address before CallRetAddr, as gdb looks callers up (the
    // variables a call destroys have locations that end there), else the PC. Its function and line are those of
    // its PC, the start of that same instruction.
    I64 GetLookupPC() const;

    // Function of the PC (the innermost inline expansion, or the one hInlineCallee was expanded into), the
    // inline flag and the cell's function range.
    void UpdateFunction();
    // Frame base location of the outer function at the PC and its value, read now; SP when it cannot be read.
    void ReadFrameBase();
    // Save locations of the cell: the core plugin's unwinder, else the program's call frame information.
    void Unwind();

    // Source location of the call this frame's callee came from (for frames above 0).
    CSrcLoc GetCallSiteLoc(const CFrameRecord& callee) const;
    // The frame's source location: the call of its inline callee, else the line-table line of its PC.
    CSrcLoc GetSrcLoc() const;
    QString GetFuncText() const;
    QString GetSrcText() const;
    QString GetRetAddrText() const;
};

Q_DECLARE_METATYPE(CFrameRecord)

namespace FrameRegs {
// The core's register numbers and widths (ARM defaults without a plugin).
U32 SP();
U32 LR();
U32 PC();
U32 CFA();
U32 Count();
U32 InstAlign();
} // namespace FrameRegs
