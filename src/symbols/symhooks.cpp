/*
 * Publishes one process-wide pointer atomically; a caller may still receive null.
 */
#include "symbols/symhooks.h"

#include <atomic>

namespace {
std::atomic<ISymCoreHooks*> Hooks{nullptr};
}

void SymModel_SetCoreHooks(ISymCoreHooks* hooks) { Hooks.store(hooks); }

ISymCoreHooks* SymModel_GetCoreHooks() { return Hooks.load(); }
