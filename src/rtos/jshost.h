#pragma once
// The objects an RTOS awareness script sees besides the built-ins: Threads fills the task window, Debug
// evaluates C expressions of the program and names functions, TargetInterface reads target memory. Each
// is a plain object whose methods are natives of one class, dispatched by method id. Refused calls are
// reported through the script manager and raise no script exception.
#include "rtos/engine/esvalue.h"

#include <QList>
#include <QMap>

// Largest block peekBytes, findByte and findNotByte read at once.
constexpr U32 RTOS_MAX_PEEK_SIZE = 0x10000;

class CJavaScriptThreadsClass : public ESClass
{
public:
    CJavaScriptThreadsClass()
        : ESClass("Threads")
    {}
    void Call(ESContext* cx, ESObject* function, ESObject* thisObject, int argc, ESValue* argv) override;
    ESObject* Install(ESContext* cx) override;

    QMap<int, QList<U32>> rowRegisters;
    QMap<int, U32> rowRegRefs;

private:
    void _Add(ESContext* cx, int argc, ESValue* argv);
    void _Add2(ESContext* cx, int argc, ESValue* argv);
    void _SetColumns(ESContext* cx, int argc, ESValue* argv);
    void _SetActiveTask(ESContext* cx, int row);
};

class CJavaScriptDebugClass : public ESClass
{
public:
    CJavaScriptDebugClass()
        : ESClass("Debug")
    {}
    void Call(ESContext* cx, ESObject* function, ESObject* thisObject, int argc, ESValue* argv) override;
    ESObject* Install(ESContext* cx) override;
};

class CJavaScriptTargetInterfaceClass : public ESClass
{
public:
    CJavaScriptTargetInterfaceClass()
        : ESClass("TargetInterface")
    {}
    void Call(ESContext* cx, ESObject* function, ESObject* thisObject, int argc, ESValue* argv) override;
    ESObject* Install(ESContext* cx) override;
};
