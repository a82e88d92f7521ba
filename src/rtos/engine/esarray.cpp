// The Array built-in: arrays are objects whose elements are properties named by index atoms; the class
// keeps "length" in step with element stores.
#include "rtos/engine/esnatives.h"

#include <cmath>

namespace {

// Works on an object of another class too, so the methods that use it don't need a real array.
// ToUint32 brings whatever the property holds into 0..4294967295, so a loop bound taken from here
// is never negative or fractional.
U32 _Length(ESContext* cx, ESObject* o)
{
    ESValue v;
    o->cls->GetProperty(v, cx, o, ES_ATOMS.length);
    return cx->ToUint32(v);
}

// The store goes through the object's own class, so on an array it passes the length branch of
// PutProperty and ends up as a uint32.
void _SetLength(ESContext* cx, ESObject* o, double n)
{
    o->cls->PutProperty(cx, o, ES_ATOMS.length, ESValue::Number(n));
}

// Tells a missing element from one that is present but undefined, which GetElement can't. The
// lookup makes no atom: an index without one names no property anywhere.
bool _Holds(ESObject* o, U32 index)
{
    ESAtom* a = ESAtom::FindIndex(index);
    return a && ES_ChainHas(o, a);
}

// Stores v at index, or deletes the element there when v is undefined.
void _StoreOrDelete(ESContext* cx, ESObject* o, U32 index, const ESValue& v)
{
    if (v.tag == ES_UNDEFINED)
        ESObject::DeleteIndex(o, index);
    else
        ESObject::PutIndex(cx, o, index, v);
}

// Array.prototype.toString: elements joined by commas, null as an empty text.
QString _ArrayText(ESContext* cx, ESObject* self)
{
    const U32 len = _Length(cx, self);
    QString out;
    for (U32 i = 0; i < len; ++i) {
        // The loop runs to length, not to the number of stored elements: new Array(4000000000)
        // holds nothing yet takes four billion rounds, hence a check in each round.
        ES_CheckRunning(cx, i);
        if (i > 0)
            out += u',';
        ESValue e;
        ESNativeArray::GetElement(cx, self, i, e);
        if (e.tag != ES_NULL)
            out += cx->ToString(e);
        ES_CheckTextLength(cx, out.size());
    }
    return out;
}

// The gap insertion sort: passes with gaps (n + 3) / 5, then (gap + 1) / 3 down to a pass of gap 1.
// Undefined and missing elements collect at the end and stay missing.
void _Sort(ESContext* cx, ESObject* self, const ESValue& comparefn)
{
    ESObject* fn = nullptr;
    if (comparefn.tag != ES_UNDEFINED) {
        // The comparator is checked before the first element is touched, so a bad argument leaves
        // the array as it was.
        fn = comparefn.GetObject();
        if (!fn || !fn->function)
            cx->ThrowPlainError(QStringLiteral("Array.prototype.sort argument is not a function"));
    }
    // Length is read once, so a comparator that changes the array doesn't move the bounds. 64 bits
    // keep n + 3 and j + gap from wrapping for lengths near 4294967295.
    const U64 n = _Length(cx, self);
    auto compare = [&](const ESValue& a, const ESValue& b) -> double {
        if (fn) {
            const ESValue pair[2] = {a, b};
            ESValue r;
            cx->CallFunction(fn, self, 2, pair, r);
            return cx->ToNumberValue(r);
        }
        // Without a comparator elements are ordered by their text, so 10 comes before 9.
        const QString sa = cx->ToString(a);
        const QString sb = cx->ToString(b);
        return sa < sb ? -1 : sb < sa ? 1 : 0;
    };
    U64 steps = 0;
    // For n = 100 the gaps are 20, 7, 2, 1. With n below 2 the first gap is 0 and no pass runs.
    for (U64 gap = (n + 3) / 5; gap >= 1; gap = (gap + 1) / 3) {
        if (n < gap + 1)
            continue;
        // Goes from the back, so the chain s + gap, s + 2 * gap, ... is already sorted when a is
        // inserted into it. Smaller elements move one gap down and i follows the slot left free.
        // [3,1,2] with gap 1: 1 stays before 2, then 3 lets 1 and 2 move down and lands at index
        // 2.
        for (U64 s = n - gap; s-- > 0;) {
            ESValue a;
            ESNativeArray::GetElement(cx, self, U32(s), a);
            U64 i = s;
            bool moved = false;
            for (U64 j = s + gap; j < n; i = j, j += gap) {
                ES_CheckRunning(cx, ++steps);
                ESValue b;
                ESNativeArray::GetElement(cx, self, U32(j), b);
                // An undefined b ends the search because everything behind it in the chain is
                // undefined too. An undefined a is never compared and passes all defined elements,
                // so a comparator never sees undefined.
                if (b.tag == ES_UNDEFINED)
                    break;
                if (a.tag != ES_UNDEFINED && compare(a, b) <= 0)
                    break;
                ESObject::PutIndex(cx, self, U32(i), b);
                moved = true;
            }
            // Until here a lives only in the local copy, its slot having been overwritten by the
            // first move.
            if (moved)
                _StoreOrDelete(cx, self, U32(i), a);
        }
        if (gap == 1)
            break;
    }
}

} // namespace

void ESNativeArray::GetElement(ESContext* cx, ESObject* object, U32 index, ESValue& out)
{
    ESAtom* a = ESAtom::FindIndex(index); // a name nobody made is no property of anything
    if (!a) {
        out = ES_UNDEFINED_VALUE;
        return;
    }
    object->cls->GetProperty(out, cx, object, a);
}

// The value is stored first, then length is adjusted. With length 3, a store at index 5 makes it
// 6, while a store at index 2 leaves it alone.
void ESNativeArray::PutProperty(ESContext* cx, ESObject* object, ESAtom* atom, const ESValue& value)
{
    ESClass::PutProperty(cx, object, atom, value);
    if (atom == ES_ATOMS.length) {
        ESClass::PutProperty(cx, object, atom, ESValue::Number(cx->ToUint32(value)));
    } else if (atom->arrayIndex >= 0) {
        const U32 i = U32(atom->arrayIndex);
        // Looked up after the store above, which may itself have added a property to the object.
        const int at = object->FindOwn(ES_ATOMS.length);
        const ESValue& current = at >= 0 ? object->properties[size_t(at)].value : ES_UNDEFINED_VALUE;
        // The range test must precede the cast, since converting a double outside U32 is
        // undefined. A missing, negative, NaN or non-number length takes the slower conversion in
        // _Length.
        const U32 length =
            current.tag == ES_NUMBER && current.payload.number >= 0 && current.payload.number < 4294967296.0
                ? U32(current.payload.number)
                : _Length(cx, object);
        if (length <= i)
            ESClass::PutProperty(cx, object, ES_ATOMS.length, ESValue::Number(double(i) + 1));
    }
}

void ESNativeArray::Setup(ESNativeArray* cls, ESContext* cx)
{
    ESObject* p = cx->arrayPrototype;
    _SetLength(cx, p, 0);
    ES_DefineConstructor(cx, cls, "Array", "Array", 0, p);
    // The order of this table is tied to the switch in Call: ids count up from 2, so toString is 2
    // and sort is 11. A new method belongs at the end, or the cases must be renumbered.
    static const ESMethodSpec METHODS[] = {
        {"toString", 0}, {"toLocaleString", 0}, {"concat", 0}, {"join", 1},  {"pop", 0},
        {"push", 0},     {"reverse", 0},        {"shift", 0},  {"slice", 2}, {"sort", 1}};
    ES_DefineMethods(cx, p, cls, "Array.prototype.", METHODS, 2);
}

// The result replaces argv[0], so argv needs at least one slot even when argc is 0, and arguments
// must be used before it is written. join, slice and sort read their arguments without looking at
// argc, so absent ones must arrive as undefined.
void ESNativeArray::Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv)
{
    ESObject* self = ES_This(cx, thisObj);
    ESClass* arrayCls = cx->arrayClass;
    switch (fn->nativeId) {
    case 0: {
        // A single number is a length, not an element: Array(3) has length 3 and no elements. 2.5,
        // -1 and NaN don't survive ToUint32 unchanged and raise the range error.
        if (argc == 1 && argv[0].tag == ES_NUMBER) {
            const double n = argv[0].payload.number;
            if (double(cx->ToUint32(argv[0])) != n)
                cx->ThrowRangeError(QStringLiteral("bad length in array constructor"));
            ESObject* a = cx->NewArray(0, nullptr);
            _SetLength(cx, a, n);
            argv[0] = ESValue::Object(a);
        } else {
            argv[0] = ESValue::Object(cx->NewArray(argc, argv));
        }
        return;
    }
    case 2:
    case 3:
        if (self->cls != arrayCls)
            cx->ThrowTypeError(QStringLiteral("Array.prototype.toString requires an array"));
        argv[0] = cx->NewString(_ArrayText(cx, self));
        return;
    case 4: {
        ESObject* result = cx->NewArray(0, nullptr);
        double n = 0;
        U64 steps = 0;
        // Round -1 takes the receiver itself. Arrays are opened one level deep, other values
        // appended whole: [1].concat(4, [5, [6]]) gives [1, 4, 5, [6]].
        for (int k = -1; k < argc; ++k) {
            const ESValue item = k < 0 ? ESValue::Object(self) : argv[k];
            ESObject* o = item.GetObject();
            if (o && o->cls == arrayCls) {
                const U32 len = _Length(cx, o);
                for (U32 i = 0; i < len; ++i) {
                    ES_CheckRunning(cx, ++steps);
                    ESValue e;
                    GetElement(cx, o, i, e);
                    if (e.tag != ES_UNDEFINED)
                        ES_PutAt(cx, result, n++, e);
                }
            } else {
                ES_PutAt(cx, result, n++, item);
            }
        }
        argv[0] = ESValue::Object(result);
        return;
    }
    case 5: {
        const QString separator = argv[0].tag == ES_UNDEFINED ? QStringLiteral(",") : cx->ToString(argv[0]);
        const U32 len = _Length(cx, self);
        QString out;
        for (U32 i = 0; i < len; ++i) {
            ES_CheckRunning(cx, i);
            ESValue e;
            GetElement(cx, self, i, e);
            if (e.tag == ES_UNDEFINED || e.tag == ES_NULL)
                continue;
            if (i > 0)
                out += separator;
            out += cx->ToString(e);
            ES_CheckTextLength(cx, out.size());
        }
        argv[0] = cx->NewString(out);
        return;
    }
    case 6: {
        const U32 len = _Length(cx, self);
        if (len == 0) {
            _SetLength(cx, self, 0);
            argv[0] = ES_UNDEFINED_VALUE;
            return;
        }
        // Read before the delete, or the value to return would be lost.
        ESValue e;
        GetElement(cx, self, len - 1, e);
        ESObject::DeleteIndex(self, len - 1);
        _SetLength(cx, self, len - 1);
        argv[0] = e;
        return;
    }
    case 7: {
        // As a double, len + j can't wrap to 0 at the 32-bit limit and overwrite the first
        // elements.
        const double len = _Length(cx, self);
        for (int j = 0; j < argc; ++j)
            ES_PutAt(cx, self, len + j, argv[j]);
        argv[0] = ESValue::Number(len + argc);
        return;
    }
    case 8: {
        const U32 len = _Length(cx, self);
        // Both ends are read before either is written. With length 5 only i = 0 and 1 run and the
        // middle stays. A missing element is mirrored as a missing one.
        for (U32 i = 0; i < len / 2; ++i) {
            ES_CheckRunning(cx, i);
            ESValue lower, upper;
            GetElement(cx, self, i, lower);
            GetElement(cx, self, len - 1 - i, upper);
            _StoreOrDelete(cx, self, i, upper);
            _StoreOrDelete(cx, self, len - 1 - i, lower);
        }
        argv[0] = ESValue::Object(self);
        return;
    }
    case 9: {
        const U32 len = _Length(cx, self);
        if (len == 0) {
            _SetLength(cx, self, 0);
            argv[0] = ES_UNDEFINED_VALUE;
            return;
        }
        // Saved first because the loop's first round overwrites index 0. Moving upwards reads each
        // element before its slot is reused: [a,b,c] becomes [b,c,c], and the leftover last one is
        // deleted below.
        ESValue first;
        GetElement(cx, self, 0, first);
        for (U32 i = 1; i < len; ++i) {
            ES_CheckRunning(cx, i);
            ESValue e;
            GetElement(cx, self, i, e);
            ESObject::PutIndex(cx, self, i - 1, e);
        }
        ESObject::DeleteIndex(self, len - 1);
        _SetLength(cx, self, len - 1);
        argv[0] = first;
        return;
    }
    case 10: {
        const double len = _Length(cx, self);
        // Negative positions count from the end, and both kinds are clamped to 0..len. With length
        // 5, slice(-2) covers 3 to 5, slice(-9) starts at 0 and slice(1, 9) stops at 5.
        auto position = [&](double v) { return v < 0 ? std::max(len + v, 0.0) : std::min(v, len); };
        const double start = position(cx->ToInt32(argv[0]));
        const double end = argv[1].tag == ES_UNDEFINED ? len : position(cx->ToInt32(argv[1]));
        ESObject* result = cx->NewArray(0, nullptr);
        for (double i = start; i < end; ++i) {
            ES_CheckRunning(cx, U64(i - start));
            // A gap is skipped but keeps its place, as the target index is i - start and not a
            // running count.
            if (!_Holds(self, U32(i)))
                continue;
            ESValue e;
            GetElement(cx, self, U32(i), e);
            ES_PutAt(cx, result, i - start, e);
        }
        argv[0] = ESValue::Object(result);
        return;
    }
    case 11:
        _Sort(cx, self, argv[0]);
        argv[0] = ESValue::Object(self);
        return;
    default: ES_BadCall(cx);
    }
}

ESObject* ESNativeArray::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    return ES_ConstructByCall(cx, fn, argc, argv);
}
