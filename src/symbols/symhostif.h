#pragma once
// Services that the symbol layer needs from higher layers: the expression evaluator, the call stack and
// the source window. Each higher layer registers its adapter at start-up; until then (and in the tests of
// this layer, which register doubles) every service answers as if that part of the program did not exist.
#include "foundation/hostif.h"
#include "foundation/types.h"
#include "symbols/elf.h"

#include <QString>

class CSrcLoc;

// The expression evaluator: evaluates a C expression text in an empty scope and gives the symbol handle of
// its result (0 when the expression names no symbol). The adapter releases the evaluated value itself.
class ISymExprEvaluator
{
public:
    virtual ~ISymExprEvaluator() = default;
    virtual ELF_SYM_HANDLE EvaluateExpression(const QString& text) = 0;
};

// The call stack's selected frame.
class ISymCallFrames
{
public:
    virtual ~ISymCallFrames() = default;
    // PC of the selected call frame; -1 when no frame is selected or its PC is not available.
    virtual I64 GetCurrentFramePC() = 0;
    // The location with every piece evaluated against the selected frame (frame base, CFA and SP relative
    // pieces become constants or memory locations). Pieces that cannot be evaluated are logged and kept.
    virtual ELF_SYM_LOC EvalSymLoc(const ELF_SYM_LOC& loc) = 0;
};

// The source window's open documents.
class ISymSourceWindow
{
public:
    virtual ~ISymSourceWindow() = default;
    // Index of the tab that shows the file; -1 when it is not open.
    virtual int GetTabNumber(const QString& path) = 0;
    // Opens a document; mode 2 opens it without showing it; line -1: no line selected.
    virtual void Open(const QString& path, int mode, int line) = 0;
    // The first open document whose path, or whose file name alone, equals path without regard to case;
    // a record with IsOpen false when none matches.
    virtual HOST_SRC_DOCUMENT GetFile(const QString& path) = 0;
};

// Registration; null unregisters. A registered object must outlive its registration.
void SYMHOST_SetExprEvaluator(ISymExprEvaluator* evaluator);
ISymExprEvaluator* SYMHOST_GetExprEvaluator();
void SYMHOST_SetCallFrames(ISymCallFrames* frames);
ISymCallFrames* SYMHOST_GetCallFrames();
void SYMHOST_SetSourceWindow(ISymSourceWindow* window);
ISymSourceWindow* SYMHOST_GetSourceWindow();

// Calls through the registered services, with the answer of an absent one.
ELF_SYM_HANDLE SYMHOST_EvaluateExpression(const QString& text);        // 0 without evaluator
I64 SYMHOST_GetCurrentFramePC();                                       // -1 without call stack
ELF_SYM_LOC SYMHOST_EvalSymLocInSelectedFrame(const ELF_SYM_LOC& loc); // loc unchanged without call stack
