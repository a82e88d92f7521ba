// What all built-ins share (definition helpers, dispatch errors), the global object's own functions
// (eval, parseInt, parseFloat, isNaN, isFinite, load), and the Object and Function built-ins.
#include "rtos/engine/escompiler.h"
#include "rtos/engine/esnatives.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <limits>

// The methodId comes back as fn->nativeId in the class's Call, which switches on it.
// ES_DefineConstructor uses 0, so a method needs another number or it would run as the
// constructor.
ESObject* ES_DefineMethod(ESContext* cx, ESObject* target, ESClass* cls, const char* name, const char* text,
                          int paramCount, int methodId)
{
    const ESNativeDescriptor d{
        ESAtom::Intern(QLatin1String(name)), ESAtom::Intern(QLatin1String(text)), paramCount, methodId, 0, nullptr};
    return cx->DefineNative(target, d, cx->functionPrototype, cls);
}

ESObject* ES_DefineConstructor(ESContext* cx, ESClass* cls, const char* name, const char* text, int paramCount,
                               ESObject* prototype)
{
    const ESNativeDescriptor d{
        ESAtom::Intern(QLatin1String(name)), ESAtom::Intern(QLatin1String(text)), paramCount, 0, 1, nullptr};
    ESObject* ctor = cx->DefineNative(cx->globalObject, d, cx->functionPrototype, cls);
    ctor->ownedFunction = ctor->function;
    // Links the pair both ways. With a null prototype neither property is set here.
    if (prototype) {
        ES_Put(cx, ctor, "prototype", ESValue::Object(prototype));
        ES_Put(cx, prototype, "constructor", ESValue::Object(ctor));
    }
    return ctor;
}

// Stores through the object's class, so object->cls must not be null.
void ES_Put(ESContext* cx, ESObject* object, const char* name, const ESValue& value)
{
    object->cls->PutProperty(cx, object, ESAtom::Intern(QLatin1String(name)), value);
}

void ES_BadCall(ESContext* cx) { cx->ThrowPlainError(QStringLiteral("bad signature in builtin call")); }
void ES_BadConstruct(ESContext* cx) { cx->ThrowPlainError(QStringLiteral("bad signature in builtin construct")); }

void ES_CheckTextLength(ESContext* cx, qint64 n)
{
    if (n > ES_MAX_TEXT)
        cx->ThrowRangeError(QStringLiteral("text too long"));
}

void ES_PutAt(ESContext* cx, ESObject* object, double index, const ESValue& value)
{
    // Converting a double outside the 32-bit range to U32 is undefined in C++, hence both bounds.
    // 4294967295 still goes to PutIndex; 4294967296, negative numbers and NaN, which fails both
    // comparisons, are stored under an atom instead. The cast drops a fraction, so index must be
    // whole.
    if (index >= 0 && index < 4294967296.0)
        ESObject::PutIndex(cx, object, U32(index), value);
    else
        object->cls->PutProperty(cx, object, cx->ToAtom(ESValue::Number(index)), value);
}

// Runs the constructor as a plain call and boxes what comes back: a result of 5 becomes an object
// of numberClass holding 5. An object is returned as it is, and a result such as undefined gives a
// null pointer.
ESObject* ES_ConstructByCall(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    if (fn->nativeId != 0)
        ES_BadConstruct(cx);
    ESValue r;
    cx->CallFunction(fn, nullptr, argc, argv, r);
    switch (r.tag) {
    case ES_OBJECT: return r.payload.object;
    case ES_BOOLEAN: return cx->NewValueObject(cx->booleanPrototype, cx->booleanClass, r);
    case ES_NUMBER: return cx->NewValueObject(cx->numberPrototype, cx->numberClass, r);
    case ES_STRING:
    case ES_ATOM: return cx->NewValueObject(cx->stringPrototype, cx->stringClass, r);
    default: return nullptr;
    }
}

// ---- the global object ----------------------------------------------------------------------------

ESNativeGlobal::~ESNativeGlobal() { delete searchPaths; }

void ESNativeGlobal::Setup(ESNativeGlobal* cls, ESContext* cx)
{
    ESObject* g = cx->globalObject;
    ES_Put(cx, g, "NaN", ESValue::Number(std::numeric_limits<double>::quiet_NaN()));
    ES_Put(cx, g, "Infinity", ESValue::Number(std::numeric_limits<double>::infinity()));
    ES_Put(cx, g, "undefined", ES_UNDEFINED_VALUE);
    // The last argument of each definition is the case number in ESNativeGlobal::Call, so both
    // lists must change together.
    ES_DefineMethod(cx, g, cls, "eval", "eval", 1, 1);
    ES_DefineMethod(cx, g, cls, "parseInt", "parseInt", 2, 2);
    ES_DefineMethod(cx, g, cls, "parseFloat", "parseFloat", 1, 3);
    ES_DefineMethod(cx, g, cls, "isNaN", "isNaN", 1, 4);
    ES_DefineMethod(cx, g, cls, "isFinite", "isFinite", 1, 5);
    ES_DefineMethod(cx, g, cls, "load", "load", 1, 6);
}

namespace {

// Runs a script file read as Latin-1 text up to its first zero byte; false when it is no readable file.
bool _LoadFile(ESContext* cx, const QString& path, ESCompletion& completion)
{
    // Only regular files: a device or a pipe would never end.
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    completion = cx->Evaluate(path, QString::fromLatin1(bytes));
    // True says only that the file was read and run. A script that threw also gets here, with the
    // throw recorded in completion.
    return true;
}

} // namespace

// argv[0] is both the first argument and the result slot, so argv needs at least one element even
// when argc is 0, and each case must read its argument before overwriting it.
void ESNativeGlobal::Call(ESContext* cx, ESObject* fn, ESObject*, int argc, ESValue* argv)
{
    switch (fn->nativeId) {
    case 1: { // eval
        ESValue x = argv[0];
        if (ESObject* o = x.GetObject()) {
            // Wrapper objects give way to the primitive they hold: a String object holding 1+1 is
            // run as text and gives 2, while a Number object holding 5 fails the string test below
            // and gives plain 5.
            if (o->cls == static_cast<ESClass*>(cx->stringClass) || o->cls == static_cast<ESClass*>(cx->numberClass) ||
                o->cls == static_cast<ESClass*>(cx->booleanClass))
                x = o->value;
            else
                return; // any other object is the result unchanged
        }
        if (!x.IsString()) {
            argv[0] = x;
            return;
        }
        const ESCompletion c = cx->Evaluate(QString(), x.ToQString());
        // A throw inside the evaluated text becomes undefined here, whereas load below raises it
        // again.
        argv[0] = c.type == ES_COMPLETION_NORMAL ? c.value : ES_UNDEFINED_VALUE;
        return;
    }
    case 2: // parseInt and parseFloat convert their argument and answer nothing
    case 3:
        cx->ToString(argv[0]);
        argv[0] = ES_UNDEFINED_VALUE;
        return;
    case 4: argv[0] = ESValue::Boolean(std::isnan(cx->ToNumberValue(argv[0]))); return;
    case 5: argv[0] = ESValue::Boolean(std::isfinite(cx->ToNumberValue(argv[0]))); return;
    case 6: { // load
        const QString path = cx->ToString(argv[0]);
        ESCompletion c;
        // The path is tried as given, then under each search path in order: with the search path
        // lib, a.js becomes lib/a.js. A file whose script throws still counts as found, so the
        // search stops there.
        bool found = _LoadFile(cx, path, c);
        for (qsizetype i = 0; !found && i < searchPaths->size(); ++i)
            found = _LoadFile(cx, searchPaths->at(i) + QStringLiteral("/") + path, c);
        if (found && c.type == ES_COMPLETION_THROW)
            throw ESException{c.value};
        argv[0] = ESValue::Boolean(found);
        return;
    }
    default: ES_BadCall(cx);
    }
    (void)argc;
}

// There is no return statement, so this depends on ES_BadConstruct not returning.
ESObject* ESNativeGlobal::Construct(ESContext* cx, ESObject*, int, ESValue*) { ES_BadConstruct(cx); }

// ---- Object ---------------------------------------------------------------------------------------

void ESNativeObject::Setup(ESNativeObject* cls, ESContext* cx)
{
    ESObject* p = cx->objectPrototype;
    ES_DefineConstructor(cx, cls, "Object", "Object", 1, p);
    // The methods are numbered from 2 in table order, and Call switches on those numbers: toString
    // is 2, valueOf 4, propertyIsEnumerable 7. An entry added in the middle would shift the ones
    // after it.
    static const ESMethodSpec METHODS[] = {{"toString", 0},       {"toLocaleString", 0}, {"valueOf", 0},
                                           {"hasOwnProperty", 1}, {"isPrototypeOf", 1},  {"propertyIsEnumerable", 1}};
    ES_DefineMethods(cx, p, cls, "Object.prototype.", METHODS, 2);
}

void ESNativeObject::Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv)
{
    ESObject* self = ES_This(cx, thisObj);
    switch (fn->nativeId) {
    case 0: {
        // Undefined and null act like a call without arguments, an object stays in argv[0]
        // untouched, and any other value is wrapped by ToObject, which works in place and so gets
        // a copy.
        const ESValue v = argv[0];
        if (v.tag == ES_UNDEFINED || v.tag == ES_NULL) {
            argv[0] = ESValue::Object(cx->ObjectFromValue(0, nullptr));
        } else if (v.tag != ES_OBJECT) {
            ESValue o = v;
            cx->ToObject(o);
            argv[0] = o;
        }
        return;
    }
    case 2:
    case 3:
        argv[0] = cx->NewString(QStringLiteral("[object ") + QLatin1String(self->cls ? self->cls->name : "Object") +
                                QStringLiteral("]"));
        return;
    case 4:
        if (self->cls == static_cast<ESClass*>(cx->stringClass) ||
            self->cls == static_cast<ESClass*>(cx->numberClass) || self->cls == static_cast<ESClass*>(cx->booleanClass))
            argv[0] = self->value;
        else
            argv[0] = ESValue::Object(self);
        return;
    case 5: argv[0] = ESValue::Boolean(self->FindOwn(cx->ToAtom(argv[0])) >= 0); return;
    case 6: {
        ESObject* v = argv[0].GetObject();
        bool found = false;
        // The walk starts at the argument's prototype, so an object does not count as its own
        // prototype. An argument that is no object gives false.
        for (ESObject* p = v ? v->prototype : nullptr; p && !found; p = p->prototype)
            found = p == self;
        argv[0] = ESValue::Boolean(found);
        return;
    }
    case 7: {
        const int i = self->FindOwn(cx->ToAtom(argv[0]));
        // FindOwn gives an index into properties, negative when there is no match, so that test
        // must come before the flags are read.
        argv[0] = ESValue::Boolean(i >= 0 && !(self->properties[size_t(i)].flags & ES_DONTENUM));
        return;
    }
    default: ES_BadCall(cx);
    }
    (void)argc;
}

ESObject* ESNativeObject::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    if (fn->nativeId != 0)
        ES_BadConstruct(cx);
    return cx->ObjectFromValue(argc, argv);
}

// ---- Function -------------------------------------------------------------------------------------

void ESNativeFunction::Setup(ESNativeFunction* cls, ESContext* cx)
{
    ESObject* p = cx->functionPrototype;
    ES_DefineConstructor(cx, cls, "Function", "Function", 1, p);
    ES_DefineMethod(cx, p, cls, "toString", "Function.prototype.toString", 0, 1);
    ES_Put(cx, p, "length", ESValue::Number(1));
}

void ESNativeFunction::Call(ESContext* cx, ESObject* fn, ESObject*, int argc, ESValue* argv)
{
    switch (fn->nativeId) {
    case 0: {
        // The last argument is the body and those before it are parameter names. Function("a",
        // "b", "return a+b") has argc 3, so the loop joins arguments 0 and 1 to "a,b" and argument
        // 2 is the body. With one argument the loop does not run and params stays empty.
        QString params;
        for (int i = 0; i + 1 < argc; ++i) {
            if (!params.isEmpty())
                params += u',';
            params += cx->ToString(argv[i]);
        }
        const QString body = cx->ToString(argv[argc - 1]);
        ESCompiler compiler(cx);
        argv[0] = ESValue::Object(compiler.CompileFunction(params, body));
        return;
    }
    case 1: argv[0] = ESValue::Atom(ESAtom::Intern(QStringLiteral("<<function>>"))); return;
    default: ES_BadCall(cx);
    }
}

ESObject* ESNativeFunction::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    if (fn->nativeId != 0)
        ES_BadConstruct(cx);
    ESValue r;
    // Calling and constructing give the same result, as this leads back to case 0 of Call.
    cx->CallFunction(fn, nullptr, argc, argv, r);
    return r.GetObject();
}
