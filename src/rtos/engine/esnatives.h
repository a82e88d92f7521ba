#pragma once
// The built-in classes of the script engine: Object, Function, Array, String, Boolean, Number, Math,
// Date, the six error kinds and the global object. Each class instance is made once per context; its
// Setup installs the constructor and methods, its Call dispatches on the function object's method id.
#include "rtos/engine/escontext.h"

#include <QStringList>

class ESNativeObject : public ESClass
{
public:
    ESNativeObject()
        : ESClass("Object")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeObject* cls, ESContext* cx);
};

class ESNativeFunction : public ESClass
{
public:
    ESNativeFunction()
        : ESClass("Function")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeFunction* cls, ESContext* cx);
};

class ESNativeArray : public ESClass
{
public:
    ESNativeArray()
        : ESClass("Array")
    {}
    void PutProperty(ESContext* cx, ESObject* object, ESAtom* atom, const ESValue& value) override;
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeArray* cls, ESContext* cx);
    // Element index of any object, read through its class (prototypes searched).
    static void GetElement(ESContext* cx, ESObject* object, U32 index, ESValue& out);
};

class ESNativeString : public ESClass
{
public:
    ESNativeString()
        : ESClass("String")
    {}
    void GetProperty(ESValue& out, ESContext* cx, ESObject* object, ESAtom* atom) override;
    void PutProperty(ESContext* cx, ESObject* object, ESAtom* atom, const ESValue& value) override;
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeString* cls, ESContext* cx);
};

class ESNativeBoolean : public ESClass
{
public:
    ESNativeBoolean()
        : ESClass("Boolean")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeBoolean* cls, ESContext* cx);
};

class ESNativeNumber : public ESClass
{
public:
    ESNativeNumber()
        : ESClass("Number")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeNumber* cls, ESContext* cx);
};

class ESNativeMath : public ESClass
{
public:
    ESNativeMath()
        : ESClass("Math")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeMath* cls, ESContext* cx);
};

class ESNativeDate : public ESClass
{
public:
    ESNativeDate()
        : ESClass("Date")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeDate* cls, ESContext* cx);
};

class ESNativeGlobal : public ESClass
{
public:
    ESNativeGlobal()
        : ESClass("global")
    {}
    ~ESNativeGlobal() override;
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    static void Setup(ESNativeGlobal* cls, ESContext* cx);

    QStringList* searchPaths = new QStringList; // directories load() tries after the path itself
};

class ESNativeError : public ESClass
{
public:
    ESNativeError()
        : ESClass("Error")
    {}
    void Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv) override;
    ESObject* Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv) override;
    void Mark(ESContext* cx) override;
    virtual void FinishInstall(ESContext* cx);
    static void Setup(ESNativeError* cls, ESContext* cx);

    ESObject* errorPrototype = nullptr;
    ESObject* errorConstructor = nullptr;

protected:
    // Shared body of the five subclass set-ups.
    static void SetupKind(ESNativeError* cls, ESContext* cx, const char* kindName);
};

class ESNativeEvalError : public ESNativeError
{
public:
    static void Setup(ESNativeEvalError* cls, ESContext* cx) { SetupKind(cls, cx, "EvalError"); }
};
class ESNativeRangeError : public ESNativeError
{
public:
    static void Setup(ESNativeRangeError* cls, ESContext* cx) { SetupKind(cls, cx, "RangeError"); }
};
class ESNativeReferenceError : public ESNativeError
{
public:
    static void Setup(ESNativeReferenceError* cls, ESContext* cx) { SetupKind(cls, cx, "ReferenceError"); }
};
class ESNativeSyntaxError : public ESNativeError
{
public:
    static void Setup(ESNativeSyntaxError* cls, ESContext* cx) { SetupKind(cls, cx, "SyntaxError"); }
};
class ESNativeTypeError : public ESNativeError
{
public:
    static void Setup(ESNativeTypeError* cls, ESContext* cx) { SetupKind(cls, cx, "TypeError"); }
};

class ESActivation : public ESClass
{
public:
    ESActivation()
        : ESClass("activation")
    {}
};

// Defines a native function on target: name, text, parameter count and method id.
ESObject* ES_DefineMethod(ESContext* cx, ESObject* target, ESClass* cls, const char* name, const char* text,
                          int paramCount, int methodId);
// One method of a built-in's table: its name and parameter count; ids count up in table order.
struct ESMethodSpec
{
    const char* name;
    int params;
};
// Defines the methods of a table on target with texts prefix + name and ids from firstId on.
template <size_t N>
void ES_DefineMethods(ESContext* cx, ESObject* target, ESClass* cls, const char* prefix, const ESMethodSpec (&specs)[N],
                      int firstId)
{
    for (size_t i = 0; i < N; ++i) {
        const QByteArray text = QByteArray(prefix) + specs[i].name;
        ES_DefineMethod(cx, target, cls, specs[i].name, text.constData(), specs[i].params, firstId + int(i));
    }
}
// Defines a constructor (method id 0) on the global object and links it with its prototype object.
ESObject* ES_DefineConstructor(ESContext* cx, ESClass* cls, const char* name, const char* text, int paramCount,
                               ESObject* prototype);
// Stores a property through the object's class.
void ES_Put(ESContext* cx, ESObject* object, const char* name, const ESValue& value);
// Texts longer than this (UTF-16 units) are refused with a RangeError instead of exhausting memory.
constexpr qsizetype ES_MAX_TEXT = 16 * 1024 * 1024;
// Raises RangeError "text too long" when a text of length n would pass ES_MAX_TEXT.
void ES_CheckTextLength(ESContext* cx, qint64 n);
// Long loops of the built-ins ask KeepRunning now and then, so that a time limit also stops them.
inline void ES_CheckRunning(ESContext* cx, U64 iteration)
{
    if ((iteration & 63) == 63 && !cx->KeepRunning())
        throw ESStop();
}
// The argument i of a native call, undefined past the given count.
inline const ESValue& ES_Arg(int argc, const ESValue* argv, int i) { return i < argc ? argv[i] : ES_UNDEFINED_VALUE; }
// The this object of a native call; the global object when a caller gave none.
inline ESObject* ES_This(ESContext* cx, ESObject* thisObj) { return thisObj ? thisObj : cx->globalObject; }
// Element store by index of any size (beyond 2^32 - 1 the decimal name is an ordinary property).
void ES_PutAt(ESContext* cx, ESObject* object, double index, const ESValue& value);
// The body of new on Array, Boolean and Number: the call's result, primitives wrapped.
ESObject* ES_ConstructByCall(ESContext* cx, ESObject* fn, int argc, ESValue* argv);
// The dispatch errors of every built-in.
[[noreturn]] void ES_BadCall(ESContext* cx);
[[noreturn]] void ES_BadConstruct(ESContext* cx);

// Calendar arithmetic of the Date built-in on Julian-day time values (esdate.cpp).
namespace ESDate {
double DayNumber(double year, double month, double day);
void FromDayNumber(double dayNumber, double& year, double& month, double& day);
double MakeTime(double h, double m, double s, double ms);
double MakeDay(double year, double month, double date);
double TimeClip(double v);
} // namespace ESDate
