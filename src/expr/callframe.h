#pragma once
// Call frames as symbol values see them: the function of a frame, its registers, and the evaluation of a
// location in it (frame base, CFA, stack pointer and register relative pieces become addresses or
// values). The call stack is a service of a higher layer; it registers itself at start-up. Until it
// exists, CFrameZeroCallStack serves the frame the target is halted in (frame 0).
#include "foundation/types.h"
#include "symbols/elf.h"

#include <memory>

// The registers of one call frame.
class IFrameRegisters
{
public:
    virtual ~IFrameRegisters() = default;
    // Value of a register (debug-information number) in this frame; false when unknown.
    virtual bool GetReg(int reg, U64* value) = 0;
    // The frame's canonical frame address; false when unknown.
    virtual bool GetCFA(U64* value) = 0;
    // True when the register values are the target's live registers (frame 0): register pieces then stay
    // registers, read through the target data cache; otherwise they become the frame's values.
    virtual bool AreLiveRegisters() = 0;
    // Where the frame is looked up (its function, lines, locations, rules), given its PC: the PC itself, or for
    // a frame halted in a call (a caller) the address before the one the call returns to, inside the call, as
    // gdb looks callers up: a variable the call destroys has a location that ends there.
    virtual I64 GetLookupPC(I64 pc) { return pc; }
};

// A call frame, copied by value; copies share the frame's registers.
class CCallFrame
{
public:
    CCallFrame() = default;
    CCallFrame(ELF_SYM_HANDLE func, std::shared_ptr<IFrameRegisters> regs, bool unsureFrameBase = false)
        : m_Func(func)
        , m_UnsureFrameBase(unsureFrameBase)
        , m_Regs(std::move(regs))
    {}

    ELF_SYM_HANDLE GetFunc() const { return m_Func; }
    bool IsFrameBaseUnsure() const { return m_UnsureFrameBase; }
    bool IsValid() const { return m_Regs != nullptr; }
    // The register's value in this frame; 0 when the frame or the register is unknown.
    U64 GetRegValue(int reg) const;
    bool GetReg(int reg, U64* value) const;
    // The frame's PC; -1 when unknown.
    I64 GetPC() const;
    // Where the frame is looked up (its function, locations, rules): its PC, or for a frame halted in a call
    // the address before the one the call returns to, as gdb looks up caller frames; -1 when unknown.
    I64 GetLookupPC() const;
    // The location with every piece evaluated in this frame where the frame knows what it needs; other
    // pieces are unchanged.
    ELF_SYM_LOC EvalSymLoc(const ELF_SYM_LOC& loc) const;
    // The frame base of the frame's function at its PC; false when unknown.
    bool GetFrameBase(U64* value) const;
    // The frame's canonical frame address; false when unknown.
    bool GetCFA(U64* value) const { return m_Regs && value && m_Regs->GetCFA(value); }
    // The frame of the function that called this frame's function, its registers recovered through the
    // program's call frame information (those the callee saved or left as they were); an invalid frame when
    // it cannot be found.
    CCallFrame UnwindCaller() const;

    // Debug-information numbers of the PC and SP registers (from the core plugin, ARM's by default).
    static int PCReg();
    static int SPReg();
    // A register a called function may change without restoring it (ARM's procedure call standard: r0-r3 and
    // r12): in a caller frame it holds the callee's value unless the callee's rules say where it was saved.
    static bool IsCallClobberedReg(int reg);

private:
    ELF_SYM_HANDLE m_Func = 0;
    bool m_UnsureFrameBase = false;
    std::shared_ptr<IFrameRegisters> m_Regs;
};

// The call stack: its frames, the selected one, and the frame of a function.
class IExprCallStack
{
public:
    virtual ~IExprCallStack() = default;
    // Index of the selected frame; -1 when none is selected.
    virtual int GetSelectedFrameIndex() = 0;
    virtual int GetNumFrames() = 0;
    // The frame of that index in a register set (0 primary, 1 its twin, 2 or more the current set); the
    // default frame for an index out of range.
    virtual CCallFrame GetFrame(int index, int registerSet) = 0;
    // Index of the first frame of the function; -1 when none.
    virtual int FindFrameIndex(ELF_SYM_HANDLE func) = 0;
    // Changes whenever a frame's registers, the frames or the selected frame may have changed; 0 when that is
    // not followed (nothing worked out from the frames may then be kept).
    virtual U64 GetLocStamp() { return 0; }
};

// Null unregisters. A registered object must outlive its registration.
void EXPR_SetCallStack(IExprCallStack* stack);
IExprCallStack* EXPR_GetCallStack(); // never null: an empty stack when none is registered
bool EXPR_IsCallStackRegistered();
// The PC of the selected frame; -1 when no frame is selected or its PC is unknown.
I64 EXPR_GetCurrentFramePC();
// The function whose locals the selected frame sees when it is a caller frame (the callers of an inline frame
// share its PC, each with a function of its own); 0 for frame 0, whose locals are those of the innermost
// function at its PC, and when no frame is selected.
ELF_SYM_HANDLE EXPR_GetCurrentFrameScopeFunc();

// The call stack of a halted target without an unwinder: frame 0 alone, its registers read through the
// target data cache, its CFA from the program's call frame information or else from the core plugin's
// unwinder. No frame while the target is not connected or runs, nor on another thread than the GUI thread.
class CFrameZeroCallStack : public IExprCallStack
{
public:
    int GetSelectedFrameIndex() override;
    int GetNumFrames() override;
    CCallFrame GetFrame(int index, int registerSet) override;
    int FindFrameIndex(ELF_SYM_HANDLE func) override;
};
