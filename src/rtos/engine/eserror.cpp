// The Error built-in and its five kinds. Every error object has class Error; its kind shows only in its
// prototype (and so in "name"). The engine raises its own errors through these constructors.
#include "rtos/engine/esnatives.h"

void ESNativeError::Setup(ESNativeError* cls, ESContext* cx)
{
    ESObject* proto = cx->NewObject(cx->objectPrototype, cls);
    cls->errorPrototype = proto;
    ES_Put(cx, proto, "name", ESValue::Atom(ESAtom::Intern(QStringLiteral("Error"))));
    ES_Put(cx, proto, "message", ESValue::Atom(ESAtom::Intern(QString())));
    cls->errorConstructor = ES_DefineConstructor(cx, cls, "Error", "Error", 1, proto);
    cls->FinishInstall(cx);
}

void ESNativeError::SetupKind(ESNativeError* cls, ESContext* cx, const char* kindName)
{
    ESObject* proto = cx->NewObject(cx->errorClass->errorPrototype, cls);
    cls->errorPrototype = proto;
    ES_Put(cx, proto, "name", ESValue::Atom(ESAtom::Intern(QLatin1String(kindName))));
    cls->errorConstructor = ES_DefineConstructor(cx, cls, kindName, "Error", 1, proto);
}

void ESNativeError::FinishInstall(ESContext*) {}

void ESNativeError::Mark(ESContext* cx)
{
    cx->MarkObject(errorPrototype);
    cx->MarkObject(errorConstructor);
}

ESObject* ESNativeError::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    if (fn->nativeId != 0)
        ES_BadConstruct(cx);
    ESObject* error = cx->NewObject(errorPrototype, cx->errorClass);
    if (argc > 0 && argv[0].tag != ES_UNDEFINED)
        error->cls->PutProperty(cx, error, ES_ATOMS.message, argv[0]);
    return error;
}

void ESNativeError::Call(ESContext* cx, ESObject* fn, ESObject*, int argc, ESValue* argv)
{
    if (fn->nativeId != 0)
        ES_BadCall(cx);
    argv[0] = ESValue::Object(Construct(cx, fn, argc, argv));
}
