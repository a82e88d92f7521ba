#pragma once
// The call stack of the halted program: frame 0 from the live registers, then frame after frame outward
// through the save locations the core plugin's unwinder (else the call frame information) gives. An
// unwinding builds its frames in register set 1 while the windows go on showing set 0; when it ends the new
// stack replaces set 0 in one go and UnwindComplete() is emitted. Frames are added for up to 2 ms per
// event-loop turn: the call stack window asks for more after each UnwindNextFrameDone().
//
// The process-wide instance serves the expression layer's call stack and the window framework's selected
// frame once installed. GUI thread only.
#include "device/devicelistener.h"
#include "expr/callframe.h"
#include "gui/framework/guihostif.h"
#include "gui/variables/callframe.h"

#include <QList>
#include <QObject>

enum
{
    STOP_NONE = 0,
    STOP_RETADDR_OUT_OF_RANGE = 1,
    STOP_NO_CFA_RULE = 2,
    STOP_NO_RETADDR_RULE = 3,
    STOP_FRAME_BASE_READ = 4,
    STOP_CFA_READ = 5,
    STOP_RETADDR_READ = 6,
    STOP_CFA_UNSUPPORTED = 7,
    STOP_RETADDR_UNSUPPORTED = 8,
    STOP_PC_OUT_OF_RANGE = 9,
    STOP_DEPTH_LIMIT = 10,
};

class CCallStack : public QObject, public CDeviceEventListener, public IExprCallStack, public IGuiCallStack
{
    Q_OBJECT
public:
    static CCallStack* Instance();
    // Serves the expression layer's call stack and the framework's selected frame, and relays the signals
    // to the framework's relay; Uninstall undoes it.
    static void Install();
    static void Uninstall();

    CCallStack();
    ~CCallStack() override;

    // ---- the shown stack (register set 0) ----
    int GetNumFrames() override { return int(m_Frames.size()); }
    // The record at the index; the default record (no frame) outside the list.
    CFrameRecord GetFrameRecord(int index) const;
    CFrameRecord GetSelectedFrame() const { return GetFrameRecord(m_SelectedFrame); }
    CFrameRecord GetLastFrame() const { return GetFrameRecord(int(m_Frames.size()) - 1); }
    void SetSelectedFrame(int index)
    {
        if (index != m_SelectedFrame)
            ++m_LocStamp;
        m_SelectedFrame = index;
    }
    int FindFrame(ELF_SYM_HANDLE func) const;
    QList<U64> GetCallSitePCs() const override { return m_CallSitePCs; }
    QList<CSrcLoc> GetCallSiteLocs() const override { return m_CallSiteLocs; }
    // Sum of the frame sizes from the outermost frame down to first, restarting below a new stack.
    U32 GetStackUsed(int first) const;
    U32 GetMaxFrameSize() const { return m_MaxFrameSize; }
    int GetStopReason() const { return m_StopReason; }
    QString GetStopText() const;
    static QString StopText(int reason, const CFrameRecord& last, const ELF_SYM_LOC& cfaRule,
                            const ELF_SYM_LOC& retRule);
    void Clear();

    // ---- a task's saved registers as frame 0 ----
    // Frame 0 comes from these registers instead of the CPU's until they are cleared (by the next halt,
    // step or reset); states one per value (0 valid). Empty values clear them.
    void SetTaskRegisters(const QList<U64>& values, const QList<U8>& states);
    bool HasTaskRegisters() const { return !m_TaskValues.isEmpty(); }

    // ---- unwinding ----
    // Frame 0 of the shown stack from the live registers (a task's, while one is loaded).
    void LoadTopFrame();
    // Starts an unwinding in register set 1 from the live registers (nothing while the target runs).
    void BeginUnwind();
    // Adds frames for up to 2 ms; UnwindNextFrameDone() when there may be more, else UnwindComplete().
    void UnwindNextFrame();
    // Ends the unwinding with the frames found so far.
    void FinishUnwind();
    bool IsUnwinding() const { return m_Unwinding; }

    // Reads every register of an outer frame; answered by EvalFrameDone(index).
    void EvalFrame(int index);

    // IExprCallStack
    int GetSelectedFrameIndex() override { return m_Frames.isEmpty() ? -1 : m_SelectedFrame; }
    CCallFrame GetFrame(int index, int registerSet) override;
    int FindFrameIndex(ELF_SYM_HANDLE func) override { return FindFrame(func); }
    // Follows the shown frames, their registers and the selection while the target is halted, on this thread.
    U64 GetLocStamp() override;
    // IGuiCallStack
    ELF_SYM_HANDLE GetSelectedFrameFunction() override { return GetSelectedFrame().hFunc; }
    U64 GetSelectedFrameRegValue(int reg) override;
    U8 GetSelectedFrameRegState(int reg) override;

signals:
    void EvalFrameDone(int frame);
    void EvalFrameFailed(int frame);
    void UnwindNextFrameDone();
    void UnwindComplete();

public slots:
    void OnEvalFrameDone(int frame);
    void OnUnwindNextFrameDone();
    void OnUnwindComplete();

protected:
    // The CPU runs on after these: a task's registers no longer stand for frame 0.
    void OnDeviceHaltDone(U32 pc, HALT_REASONS reason) override;
    void OnDeviceStepped(U32 pc) override;
    void OnDeviceResetDone(U32 pc, RESET_MODES mode) override;
    void OnDeviceDisconnectDone() override;
    // A write may change what a location is worked out from; a resumed target changes it.
    void OnDeviceWriteAccess(bool reg) override;
    void OnDeviceResumeDone(RESUME_MODES mode) override;

private:
    // Fills cell (row, 0) with frame 0's registers: the task's while loaded, else the CPU's.
    bool _LoadTopRegs(U32 row);
    // 0 the frame is known, -1 the unwinding stops (the reason is set).
    int _EvalLastFrame();
    int _AppendCaller();
    void _SetStop(int reason);
    void _UpdateCallSites();
    // A register of a frame being built, from the save location its callee left.
    bool _CallerReg(const CFrameRecord& callee, U32 reg, U64* value);
    bool _EvalRule(const CFrameRecord& frame, const ELF_SYM_LOC& rule, U32 size, U64* value);

    QList<U64> m_TaskValues;
    QList<U8> m_TaskStates;
    QList<CFrameRecord> m_Frames;  // register set 0
    QList<CFrameRecord> m_Pending; // register set 1, while unwinding
    int m_SelectedFrame = 0;
    int m_StopReason = STOP_NONE;
    int m_PendingStop = STOP_NONE;
    U32 m_MaxFrameSize = 0;
    bool m_Unwinding = false;
    QList<U64> m_CallSitePCs;
    QList<CSrcLoc> m_CallSiteLocs;
    // The rules of the last frame of the pending stack, for the stop text.
    ELF_SYM_LOC m_CfaRule{};
    ELF_SYM_LOC m_RetRule{};
    ELF_SYM_LOC m_ShownCfaRule{};
    ELF_SYM_LOC m_ShownRetRule{};
    U64 m_LocStamp = 1;
};
