#pragma once
// The symbol model's lifecycle: loading a program file in twelve timed steps, releasing it, and three
// small questions about the loaded file. Every member lives in symstate.h, guarded by SymModelLock.
#include "foundation/types.h"

#include <QString>

// Loads the program file: 0 on success, -1 on failure (the model is then empty).
int ELFAPI_Init(const QString& path);
// Releases the loaded file and empties the whole state.
void ELFAPI_Deinit();
// Path of the loaded file; empty when none.
QString ELFAPI_GetProgramFileName();
// 0 little-endian, 1 big-endian, 2 other or nothing loaded.
int ELFAPI_GetByteOrder();
// Drops the code analysis caches so that they are recomputed.
void ELFAPI_ClearAnalysisCaches();

// The elapsed-time text of the load messages: whole milliseconds, a colon and the fraction of a
// millisecond as three digits (microseconds), then " ms".
QString SymModel_FormatElapsed(qint64 nanoseconds);
