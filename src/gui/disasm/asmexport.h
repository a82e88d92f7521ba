#pragma once
// ASMEXP_: the program's disassembly as GNU assembler source (unified syntax) that assembles back into the
// same section bytes: sections, functions with their directives, literal pools, jump tables, vector table
// and data objects, with symbolic labels where the symbols and the code's targets allow. No widgets: it
// reads the ELF file and decodes through the core module; messages and progress go to two callbacks.
// GUI thread only, one export at a time (the callbacks are module-wide).
#include "foundation/types.h"

#include <ctime>

struct ELF_CTX;

struct ASMEXP_OPTIONS
{
    U32 Flags = 1;        // bit 0: remove NOPs at the end of functions
    U32 MaxFuncAlign = 4; // 1, 2, 4, 8, 16; 0x7FFFFFFF "Default"; 0 no limit
    U32 Version = 0;      // major * 10000 + minor * 100 + patch (1..26 = a..z)
};

constexpr U32 ASMEXP_ALIGN_DEFAULT = 0x7FFFFFFF;

struct ASMEXP_CONTEXT;

// Every message of the module, with the code 1.
typedef void (*ASMEXP_LOG_FUNC)(const char* text, int code);
// Called when the integer part of the accumulated percentage changes.
typedef void (*ASMEXP_PROGRESS_FUNC)(U32 percent, float step);
extern ASMEXP_LOG_FUNC ASMEXP_LogCallback;
extern ASMEXP_PROGRESS_FUNC ASMEXP_ProgressCallback;

// 0 with the context, -1 for a null argument or when the text cannot be built.
int ASMEXP_Create(ELF_CTX* elf, const char* programFileName, const ASMEXP_OPTIONS& options, ASMEXP_CONTEXT** out);
// 0 with the whole text (owned by the context, lines end in "\n"); -1 for a null argument or when a section
// could not be printed completely (the text then holds what was printed, for the log only).
int ASMEXP_Print(ASMEXP_CONTEXT* context, const char* outputPath, const char** text);
int ASMEXP_Free(ASMEXP_CONTEXT* context);

// The date and time the header names; null: the local time now.
void ASMEXP_SetTimeForTests(const std::tm* time);
// "V%u.%u%c" of a version number.
void ASMEXP_FormatVersion(U32 version, char* buffer, int size);
