#pragma once
// The services this layer offers to the symbol layer below and asks of the windows above, and the
// start-up registration that connects them.
#include "foundation/types.h"

#include <QString>
#include <QStringList>

// The application-wide tool tip of the windows: a title above rows of labels and values.
class IExprToolTip
{
public:
    virtual ~IExprToolTip() = default;
    virtual void SetTip(const QString& title, const QStringList& labels, const QStringList& values) = 0;
};

// Register names as the registers window shows them, by debug-information register number.
class IExprRegisterNames
{
public:
    virtual ~IExprRegisterNames() = default;
    // Empty when the window has no name for the register.
    virtual QString GetRegName(int reg) = 0;
};

// Null unregisters. A registered object must outlive its registration.
void EXPR_SetToolTip(IExprToolTip* tip);
void EXPR_SetRegisterNames(IExprRegisterNames* names);
void EXPR_ShowToolTip(const QString& title, const QStringList& labels, const QStringList& values);
// The registers window's name of a register, else the core's usual name (R0..R12, SP, LR, PC), else "R"
// and the number.
QString EXPR_GetRegisterName(int reg);

// Start-up: the meta-types "CSymbol" and "QSymbolList" are registered; the symbol layer's expression
// evaluator and selected call frame are served by this layer;
// symbol values read through the device's data cache; until the call stack window registers its own, the
// call stack is frame 0 of the halted target. Idempotent.
void EXPR_RegisterServices();
// Undoes the registration (tests, shut-down).
void EXPR_UnregisterServices();
