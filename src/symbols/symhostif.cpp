/*
 * Keeps three independent atomic pointers, one per service, and forwards calls through them; a
 * null pointer selects the fallback answer instead.
 */
#include "symbols/symhostif.h"

#include <atomic>

namespace {
std::atomic<ISymExprEvaluator*> g_evaluator{nullptr};
std::atomic<ISymCallFrames*> g_frames{nullptr};
std::atomic<ISymSourceWindow*> g_sourceWindow{nullptr};
} // namespace

void SYMHOST_SetExprEvaluator(ISymExprEvaluator* evaluator) { g_evaluator.store(evaluator); }
ISymExprEvaluator* SYMHOST_GetExprEvaluator() { return g_evaluator.load(); }
void SYMHOST_SetCallFrames(ISymCallFrames* frames) { g_frames.store(frames); }
ISymCallFrames* SYMHOST_GetCallFrames() { return g_frames.load(); }
void SYMHOST_SetSourceWindow(ISymSourceWindow* window) { g_sourceWindow.store(window); }
ISymSourceWindow* SYMHOST_GetSourceWindow() { return g_sourceWindow.load(); }

ELF_SYM_HANDLE SYMHOST_EvaluateExpression(const QString& text)
{
    // Loaded once into a local, so the null test and the call use the same pointer even if another
    // thread unregisters meanwhile.
    ISymExprEvaluator* e = g_evaluator.load();
    return e ? e->EvaluateExpression(text) : 0;
}

I64 SYMHOST_GetCurrentFramePC()
{
    ISymCallFrames* f = g_frames.load();
    // In I64, -1 stays distinct from every U32 address: 0xFFFFFFFF would be 4294967295.
    return f ? f->GetCurrentFramePC() : -1;
}

ELF_SYM_LOC SYMHOST_EvalSymLocInSelectedFrame(const ELF_SYM_LOC& loc)
{
    ISymCallFrames* f = g_frames.load();
    return f ? f->EvalSymLoc(loc) : loc;
}
