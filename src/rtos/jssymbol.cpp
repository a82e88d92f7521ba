/*
 * Turns a symbol of the debugged program into values a script can use. BuildJavaScriptObjectRec
 * walks the symbol: a structure, union or array becomes an engine object that is hung into its
 * parent and then filled by recursion, while a leaf goes to BuildJavaScriptValue, which reads the
 * target and converts by kind. The sort of object made for the parent decides how _Put files a
 * child, by name or by index. A number that cannot be read reaches the script as 0, not as an
 * error.
 */
#include "rtos/jssymbol.h"

#include "device/datamanager.h"
#include "expr/symbol.h"
#include "foundation/log.h"
#include "rtos/engine/escontext.h"
#include "rtos/engine/esnatives.h"

#include <cstring>

namespace {

enum
{
    KIND_VOID = 0,
    KIND_BOOL = 1,
    KIND_INT = 2,
    KIND_UINT = 3,
    KIND_LONGLONG = 4,
    KIND_ULONGLONG = 5,
    KIND_DOUBLE = 6,
    KIND_POINTER_TYPE = 15,
    KIND_REFERENCE_TYPE = 16,
    KIND_STRUCT = 19,
    KIND_SUBROUTINE_TYPE = 21,
    KIND_UNION = 23,
    KIND_INLINE = 29,
    KIND_FUNCTION = 46,
    KIND_POINTER = 128,
    KIND_LONG = 129,
    KIND_SHORT = 130,
    KIND_CHAR = 131,
    KIND_ULONG = 132,
    KIND_USHORT = 133,
    KIND_UCHAR = 134,
    KIND_FLOAT = 135,
    KIND_AGGREGATE = 65547,
};

bool _IsAggregateKind(int kind) { return kind == KIND_STRUCT || kind == KIND_UNION || kind == KIND_AGGREGATE; }

// The prototype tells the two sorts of parent apart: a plain object takes the value under name, an
// array under index. Without a parent object nothing is stored and the caller has the result in
// out alone.
void _Put(ESContext* cx, const ESValue* parent, const QString& name, int index, const ESValue& value)
{
    ESObject* p = parent ? parent->GetObject() : nullptr;
    if (!p)
        return;
    if (p->prototype == cx->objectPrototype)
        p->cls->PutProperty(cx, p, ESAtom::Intern(name), value);
    else if (p->prototype == cx->arrayPrototype)
        ESObject::PutIndex(cx, p, U32(index), value);
}

// Reads the symbol's value bytes anew (scalars of 1 to 8 bytes).
void _ReadValue(CSymbol& s)
{
    const int size = int(s.GetSize());
    if (size >= 1 && size <= 8)
        s.ReadData(s.GetAddr(), size, size, CTokenInfo());
}

} // namespace

ESValue& BuildJavaScriptValue(ESValue& out, ESContext* cx, CSymbol* symbol, int kind, bool asString)
{
    out = ESValue::Undefined();
    if (!cx || !symbol)
        return out;
    CSymbol& s = *symbol;
    _ReadValue(s);
    bool ok = false;
    // An enumeration arrives as this kind with names attached and gives the name of its value. A
    // value that has no name falls through to the switch and gives the number.
    if (kind == KIND_LONGLONG && !s.GetEnumNames().isEmpty()) {
        const QString name = s.GetEnumName(int(s.GetValueU64(&ok, true)));
        if (ok && !name.isEmpty()) {
            out = ESValue::Atom(ESAtom::Intern(name));
            return out;
        }
    }
    // A double holds integers exactly up to 2^53; larger 64-bit values are rounded.
    double number = 0;
    switch (kind) {
    case KIND_VOID: return out;
    case KIND_BOOL:
        out = ESValue::Boolean(s.GetValueI64(&ok) != 0);
        // An unreadable boolean gives the number 0 rather than false.
        if (!ok)
            out = ESValue::Number(0);
        return out;
    case KIND_INT: number = double(I32(s.GetIntegerValue(&ok))); break;
    case KIND_UINT:
    case KIND_ULONG: number = double(U32(s.GetValueU64(&ok, true))); break;
    case KIND_LONG: number = double(I32(s.GetValueI64(&ok))); break;
    case KIND_SHORT: number = double(I16(s.GetValueI64(&ok))); break;
    // The cast to the width of the type settles the sign: a byte 0xFF gives -1 here and 255 as
    // KIND_UCHAR.
    case KIND_CHAR: number = double(I8(s.GetValueI64(&ok))); break;
    case KIND_USHORT: number = double(U16(s.GetValueU64(&ok, true))); break;
    case KIND_UCHAR: number = double(U8(s.GetValueU64(&ok, true))); break;
    case KIND_LONGLONG: number = double(s.GetValueI64(&ok)); break;
    case KIND_ULONGLONG: number = double(s.GetValueU64(&ok, true)); break;
    case KIND_DOUBLE: number = s.GetValueDouble(&ok); break;
    case KIND_FLOAT: number = double(float(s.GetValueDouble(&ok))); break;
    case KIND_POINTER_TYPE:
    case KIND_REFERENCE_TYPE:
    case KIND_POINTER: {
        const CTypeDesc type = s.GetType();
        const U64 value = s.GetValueU64(&ok, true);
        // A char pointer gives a string in each case: the target's text with asString and a
        // non-null address, else an empty one. Other pointers give their address as a 32-bit
        // number.
        if (type.IsSinglePointer() && type.BaseType == KIND_CHAR) {
            QByteArray text;
            if (asString && ok && U32(value) != 0)
                CDeviceDataManager::Instance()->ReadCString(U32(value), &text);
            out = ESValue::Atom(ESAtom::Intern(QString::fromLatin1(text.constData())));
            return out;
        }
        number = double(U32(value));
        break;
    }
    case KIND_SUBROUTINE_TYPE:
    case KIND_INLINE:
    case KIND_FUNCTION: {
        // A function's value is its own address; one without an address gives 0.
        const I64 addr = s.GetAddr(&ok);
        number = ok && addr != -1 ? double(U32(addr)) : 0;
        break;
    }
    default: return out;
    }
    out = ESValue::Number(ok ? number : 0);
    return out;
}

ESValue& BuildJavaScriptObjectRec(ESValue& out, ESContext* cx, const ESValue* parent, CSymbol& symbol, int index,
                                  int depth)
{
    const QString name = symbol.GetName();
    const int kind = symbol.GetKind();
    ESObject* aggregate = nullptr;
    if (_IsAggregateKind(kind))
        aggregate = cx->NewObject(cx->objectPrototype, cx->objectClass);
    else if (symbol.GetArrayInfo().NumElements > 0)
        aggregate = cx->NewArray(0, nullptr);
    if (!aggregate) {
        // Only the symbol asked for itself has depth 0, so text behind char pointers is fetched
        // for it and not for pointers inside an aggregate.
        BuildJavaScriptValue(out, cx, &symbol, kind, depth == 0);
        _Put(cx, parent, name, index, out);
        return out;
    }
    // The object carries the target address of the aggregate as its own value, cut to 32 bits.
    aggregate->value = ESValue::Number(double(U32(symbol.GetAddr())));
    out = ESValue::Object(aggregate);
    // Stored before its children are built, so that the parent keeps it alive meanwhile.
    _Put(cx, parent, name, index, out);
    const int children =
        symbol.IsArray() ? int(symbol.GetArrayInfo().NumElements) : symbol.GetNumMembers() + symbol.GetNumBases();
    if (children <= 0)
        return out;
    // At depth 100 the object stays in its parent with its address, but without members and
    // without a length.
    if (depth >= RTOS_SYMBOL_MAX_DEPTH) {
        LOG_ErrorMsg(QStringLiteral("in function BuildJavaScriptObjectRec: recursion limit reached"));
        return out;
    }
    const ESValue self = out;
    for (int i = 0; i < children; ++i) {
        ESValue child = ESValue::Undefined();
        BuildJavaScriptObjectRec(child, cx, &self, symbol.GetChild(i), i, depth + 1);
    }
    // Structures get a length as well: one with three members and one base has length 4.
    aggregate->cls->PutProperty(cx, aggregate, ES_ATOMS.length, ESValue::Number(children));
    out = self;
    return out;
}
