#pragma once
// The project script interpreter. It builds no syntax tree: a function is remembered as the position
// of its body in the text, and every call reads the body again, executing each statement while it
// reads it. All memory comes from one arena that the caller provides: the context stands at its
// start, what lives until the interpreter is discarded (names, types, functions, string literals)
// grows from the low end, and the locals of running calls grow down from the high end and are
// released when the call returns. Failures are reported through the context's error flag, message
// and callback, never by exceptions; a host function may still throw, and the interpreter's state is
// restored while the exception passes through.
#include "foundation/types.h"

#include <cstddef>

// The host's arena size.
constexpr size_t SCR_ARENA_SIZE = 1000000;
// Slots of an argument block; a function may declare at most this many parameters.
constexpr int SCR_MAX_ARGS = 32;
// Host functions take at most this many arguments; one declaring more is not called (value 0).
constexpr int SCR_MAX_HOST_ARGS = 8;
// Error texts are formatted into a buffer of this size.
constexpr int SCR_ERROR_TEXT_SIZE = 200;
// Nesting bounds that keep runaway recursion off the native stack.
constexpr int SCR_MAX_CALL_DEPTH = 200;
constexpr int SCR_MAX_NESTING = 1000;

struct SCR_CONTEXT;
struct SCR_OBJECT;

// Entry point of a host function: called with one 64-bit value per declared parameter after a cast
// to the matching signature, int (*)(I64, ...).
typedef int (*SCR_HOST_FN)();
// Called whenever an error is reported; the context holds the message and the line.
typedef void (*SCR_ERROR_FN)(SCR_CONTEXT* pContext);
// Called when the running calls have used up their steps: the further steps they may take; 0 ends
// them with "statement limit reached", a negative value with "stopped by the user".
typedef I64 (*SCR_STEP_FN)(SCR_CONTEXT* pContext);

enum SCR_KIND
{
    SCR_KIND_BASE_TYPE,
    SCR_KIND_QUALIFIER,
    SCR_KIND_ATTRIBUTE,
    SCR_KIND_CONSTANT,
    SCR_KIND_POINTER_TYPE,
    SCR_KIND_ARRAY_TYPE,
    SCR_KIND_RETURN_TYPE,
    SCR_KIND_VARIABLE,
    SCR_KIND_FUNCTION,
};

enum SCR_QUALIFIER_CODE
{
    SCR_VOLATILE = 1,
    SCR_CONST = 2,
    SCR_SIGNED = 3,
    SCR_UNSIGNED = 4
};
enum SCR_ATTRIBUTE_CODE
{
    SCR_API = 0
};

struct SCR_LIST_ENTRY
{
    SCR_LIST_ENTRY* pNext;
    SCR_OBJECT* pItem;
};

enum SCR_OBJECT_FLAGS
{
    SCR_FLAG_UNSIGNED = 1, // variable: reads zero-extended
    SCR_FLAG_HOST = 2,     // function: body is a host entry point
};

struct SCR_OBJECT
{
    SCR_OBJECT* pNext;
    SCR_LIST_ENTRY* pQualifiers; // qualifier or attribute list
    const char* sName;           // "" for unnamed objects
    int NameLength;
    int Kind;
    int Flags;
    int NumParams;           // function
    SCR_OBJECT* pHashNext;   // chain of the global name index or of the literal cache
    I64 Value;               // base type: size; qualifier, attribute: code; constant: value; array: count
    SCR_OBJECT* pType;       // pointer, array, return type: element or base type; variable: its type;
                             // function: its return-type descriptor
    U8* pStorage;            // variable
    SCR_OBJECT* pFirstParam; // function: parameters (variables without storage) in order
    const char* pBody;       // script function: text after the header's ")"; declaration: its start
    const char* pBodyLineStart;
    int BodyLine;
    SCR_HOST_FN pfnHost; // host function
};

struct SCR_ARGS
{
    int Count;
    I64 aSlot[SCR_MAX_ARGS];
};

struct SCR_CONTEXT
{
    U8* pLow;  // first free byte of the low end
    U8* pHigh; // first used byte of the high end
    const char* pText;
    const char* pPos;
    const char* pLineStart;
    int Line;
    int ErrorFlag;
    int StopFlag;
    const char* sError;
    SCR_ERROR_FN pfnError;
    SCR_OBJECT* pFirstGlobal;
    SCR_OBJECT* pLastGlobal;
    SCR_OBJECT* pFirstLocal;
    SCR_OBJECT* pLastLocal;
    SCR_OBJECT* pConstChar;
    SCR_OBJECT* pConstQualifier;
    // Bookkeeping of the reader and the limits.
    U8* pArenaStart;
    U8* pArenaEnd;
    SCR_OBJECT** apGlobalIndex;  // hash buckets of the global names
    SCR_OBJECT** apLiteralCache; // string literals by text position
    int CallDepth;
    int Nesting;
    int FatalError; // the error ends the call even inside a statement's argument (resources, limits)
    int Returned;   // an executed return ended the running call
    I64 ReturnValue;
    I64 StepsLeft;        // statements left before the call is stopped; negative: no limit
    SCR_STEP_FN pfnSteps; // asked for more when StepsLeft runs out; null: the call stops
    // Set after a host function returned: it may have taken long (a file opened, a target waited for), so
    // the step handler is asked at the next statement whatever is left of the count.
    int AskSteps;
    char acErrorText[SCR_ERROR_TEXT_SIZE];
};

// Places the context at the start of the arena (which is zeroed first) and creates the predefined
// names. Null for a null text or an arena too small to hold the context.
SCR_CONTEXT* SCR_Create(void* pArena, size_t arenaSize, const char* pText, SCR_ERROR_FN pfnError);
// Appends a constant (value truncated to 32 bits); nothing happens when there is no room.
void SCR_AddConstant(SCR_CONTEXT* pContext, const char* sName, I64 value);
// Reads a prototype ("__api__ int Name (int a);") and appends it as a host function. 0 or -1.
int SCR_RegisterApi(SCR_CONTEXT* pContext, const char* sPrototype, SCR_HOST_FN pfnEntry);
// Reads the program: function definitions only. 0 or -1.
int SCR_ParseProgram(SCR_CONTEXT* pContext);
// The first object of the running call's locals, then of the globals, with that name.
SCR_OBJECT* SCR_Lookup(SCR_CONTEXT* pContext, const char* name, int length);
// The script function of that name among the globals, or null (a constant, type or host function
// of that name is not one).
SCR_OBJECT* SCR_FindScriptFunction(SCR_CONTEXT* pContext, const char* name);
// Calls a script function without arguments: 0, -2 when there is no script function of that name,
// -1 on failure (the error flag then stays set and later calls by name are refused).
int SCR_CallByName(SCR_CONTEXT* pContext, const char* name);
// Calls a script function with up to 32 values (missing parameters read 0, extra values are
// ignored): 0 with the result in *pOut, -2 for no such function, -1 on failure (the error flag is
// cleared before it returns).
int SCR_CallWithArgs(SCR_CONTEXT* pContext, const char* name, int count, const I64* pValues, I64* pOut);
// Ends every running call and refuses new ones.
void SCR_SetStop(SCR_CONTEXT* pContext);
// Bounds the statements that calls may still execute (negative: no limit); when they are used up, and at
// the statement after each host function call, the step handler, if any, decides whether the calls go on
// (StepsLeft then tells how many of the count were not used).
void SCR_SetStepLimit(SCR_CONTEXT* pContext, I64 steps);
void SCR_SetStepHandler(SCR_CONTEXT* pContext, SCR_STEP_FN pfnSteps);
// Bytes free between the two ends of the arena.
size_t SCR_GetFreeBytes(const SCR_CONTEXT* pContext);
