#pragma once
// The symbol model's lifecycle: loading a program file in twelve timed steps, releasing it, and three
// small questions about the loaded file. Every member lives in symstate.h, guarded by SymModelLock.
#include "foundation/types.h"

#include <QString>

#include <atomic>

// Loads the program file: 0 on success, -1 on failure (the model is then empty). Any thread: the model is
// locked throughout. A stop switch turned on from another thread ends the load at its next unit or step
// with -1 and an empty model, and no error reported.
int ELFAPI_Init(const QString& path, const std::atomic<bool>* stop = nullptr);
// Releases the loaded file and empties the whole state.
void ELFAPI_Deinit();
// Path of the loaded file; empty when none, and while a load runs (answered without waiting for it).
QString ELFAPI_GetProgramFileName();
// 0 little-endian, 1 big-endian, 2 other or nothing loaded.
int ELFAPI_GetByteOrder();
// Drops the code analysis caches so that they are recomputed.
void ELFAPI_ClearAnalysisCaches();

// The elapsed-time text of the load messages: whole milliseconds, a colon and the fraction of a
// millisecond as three digits (microseconds), then " ms".
QString SymModel_FormatElapsed(qint64 nanoseconds);
