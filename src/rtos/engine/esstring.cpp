// The String built-in: wrapper objects, the constructor with fromCharCode and the prototype methods.
// Texts are UTF-16 code units; there are no regular expressions, so match, replace, search and split
// take plain text.
#include "rtos/engine/esnatives.h"

#include <cmath>

namespace {

// The text a String method works on: a String object's own text, any other object's text form.
QString _ThisText(ESContext* cx, ESObject* self)
{
    // Only a String object with a text value skips conversion; one with a function record goes
    // through ToString like a foreign object.
    if (self->cls == static_cast<ESClass*>(cx->stringClass) && !self->function && self->value.IsString())
        return self->value.ToQString();
    return cx->ToString(ESValue::Object(self));
}

// ToInteger saturated to the signed 32-bit range.
qint64 _Saturated(ESContext* cx, const ESValue& v)
{
    // The limits are tested on the double, before the cast, because casting a double that does not
    // fit the integer type is undefined. Callers can add a text length to the result in 64 bits
    // without overflow.
    const double d = cx->ToInteger(v);
    if (d <= -2147483648.0)
        return -2147483648LL;
    if (d >= 2147483647.0)
        return 2147483647LL;
    return qint64(d);
}

// Start position of indexOf and lastIndexOf: a value outside the 32-bit range counts as negative.
qint64 _SearchPosition(ESContext* cx, const ESValue& v)
{
    const double d = cx->ToInteger(v);
    if (d < 0 || d > 2147483647.0)
        return 0;
    return qint64(d);
}

} // namespace

void ESNativeString::GetProperty(ESValue& out, ESContext* cx, ESObject* object, ESAtom* atom)
{
    // The length is worked out from the value on each read and has no property entry. An object
    // with a function record is left to the ordinary lookup, where it can have a length entry of
    // its own.
    if (atom == ES_ATOMS.length && !object->function) {
        out = ESValue::Number(double(object->value.IsString() ? object->value.TextLength() : 0));
        return;
    }
    ESClass::GetProperty(out, cx, object, atom);
}

void ESNativeString::PutProperty(ESContext* cx, ESObject* object, ESAtom* atom, const ESValue& value)
{
    if (atom == ES_ATOMS.length && !object->function)
        return;
    ESClass::PutProperty(cx, object, atom, value);
}

void ESNativeString::Setup(ESNativeString* cls, ESContext* cx)
{
    ESObject* p = cx->stringPrototype;
    p->value = ESValue::Atom(ESAtom::Intern(QString()));
    ES_Put(cx, p, "length", ESValue::Number(1)); // ignored: a String object answers its own length
    ESObject* ctor = ES_DefineConstructor(cx, cls, "String", "String", 1, p);
    ES_DefineMethod(cx, ctor, cls, "fromCharCode", "String.fromCharCode", 0, 1);
    // The position in this table decides the id that Call switches on: ids start at 2, the last
    // argument below, so toString is 2, charAt 4 and trim 20. Reorder or insert entries only
    // together with the case labels. The number beside a name covers the argv entries its case
    // reads without testing argc; concat goes by argc.
    static const ESMethodSpec METHODS[] = {
        {"toString", 0},    {"valueOf", 0},           {"charAt", 1},      {"charCodeAt", 1},
        {"concat", 0},      {"indexOf", 2},           {"lastIndexOf", 2}, {"localeCompare", 1},
        {"match", 1},       {"replace", 2},           {"search", 1},      {"slice", 2},
        {"split", 2},       {"substring", 2},         {"toLowerCase", 0}, {"toLocaleLowerCase", 0},
        {"toUpperCase", 0}, {"toLocaleUpperCase", 0}, {"trim", 0}};
    ES_DefineMethods(cx, p, cls, "String.prototype.", METHODS, 2);
}

void ESNativeString::Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv)
{
    ESObject* self = ES_This(cx, thisObj);
    const int id = fn->nativeId;
    switch (id) {
    case 0: argv[0] = cx->NewString(cx->ToString(argv[0])); return;
    case 1: {
        ES_CheckTextLength(cx, argc);
        QString out;
        out.reserve(argc);
        // Each argument gives one UTF-16 unit, its low 16 bits: 65601 is 0x10041 and gives 0x41,
        // the letter A.
        for (int i = 0; i < argc; ++i)
            out += QChar(char16_t(cx->ToInt32(argv[i]) & 0xFFFF));
        argv[0] = cx->NewString(out);
        return;
    }
    case 2:
    case 3:
        // These two convert nothing: they need an object of this very class and hand back its
        // value as it is.
        if (self->cls != static_cast<ESClass*>(this))
            cx->ThrowTypeError(id == 2 ? QStringLiteral("String.prototype.toString called on non-String object")
                                       : QStringLiteral("String.prototype.valueOf called on non-String object"));
        argv[0] = self->value;
        return;
    default: break;
    }
    if (id < 4 || id > 20)
        ES_BadCall(cx);
    // Text and length are taken once, before the arguments are converted, so the ranges computed
    // below keep fitting s.
    const QString s = _ThisText(cx, self);
    const qint64 len = s.size();
    switch (id) {
    case 4:
    case 5: {
        // The position stays a double until the range test has passed, so a huge one is never
        // cast. For "abc", position 3 is outside: charAt gives an empty text, charCodeAt NaN.
        const double p = cx->ToInteger(argv[0]);
        const bool inside = p >= 0 && p < double(len);
        if (id == 4)
            argv[0] = cx->NewString(inside ? QString(s[qsizetype(p)]) : QString());
        else
            argv[0] = ESValue::Number(inside ? double(s[qsizetype(p)].unicode()) : std::nan(""));
        return;
    }
    case 6: {
        QString out = s;
        for (int i = 0; i < argc; ++i) {
            out += cx->ToString(argv[i]);
            ES_CheckTextLength(cx, out.size());
        }
        argv[0] = cx->NewString(out);
        return;
    }
    case 7: {
        const QString t = cx->ToString(argv[0]);
        const qint64 start = argv[1].tag == ES_UNDEFINED ? 0 : _SearchPosition(cx, argv[1]);
        argv[0] = ESValue::Number(start > len ? -1 : double(s.indexOf(t, start)));
        return;
    }
    case 8: {
        const QString t = cx->ToString(argv[0]);
        const qint64 position = argv[1].tag == ES_UNDEFINED ? len : _SearchPosition(cx, argv[1]);
        // Must come before the subtraction below: a longer t would make from negative, which
        // QString counts from the end of the text.
        if (t.size() > len) {
            argv[0] = ESValue::Number(-1);
            return;
        }
        // The last place where t still fits: with 5 units in s and 2 in t, the default position 5
        // becomes 3.
        const qint64 from = std::min(position, len - t.size());
        argv[0] = ESValue::Number(double(s.lastIndexOf(t, from)));
        return;
    }
    case 9: argv[0] = ESValue::Number(QString::localeAwareCompare(s, cx->ToString(argv[0]))); return;
    case 10: argv[0] = ES_UNDEFINED_VALUE; return;
    case 11: {
        const QString a = cx->ToString(argv[0]);
        const QString b = cx->ToString(argv[1]);
        // An empty a matches before each unit and at the end, hence len + 1. The new length is
        // tested before the text is built: "::" for "-" in "a-b-c" gives 5 + 2 * (2 - 1) = 7.
        const qint64 count = a.isEmpty() ? len + 1 : s.count(a);
        ES_CheckTextLength(cx, len + count * (b.size() - a.size()));
        QString out = s;
        out.replace(a, b);
        argv[0] = cx->NewString(out);
        return;
    }
    case 12: argv[0] = ESValue::Number(double(s.indexOf(cx->ToString(argv[0])))); return;
    case 13:
    case 15: {
        qint64 start = _Saturated(cx, argv[0]);
        qint64 end = argv[1].tag == ES_UNDEFINED ? len : _Saturated(cx, argv[1]);
        // slice counts negative positions from the end: on "abcdef", -3 and -1 become 3 and 5 and
        // give "de". substring takes negatives as 0 and swaps a reversed pair, so 5 and 2 give
        // "cde".
        if (id == 13) {
            start = start < 0 ? std::max(len + start, qint64(0)) : std::min(start, len);
            end = end < 0 ? std::max(len + end, qint64(0)) : std::min(end, len);
        } else {
            start = std::clamp(start, qint64(0), len);
            end = std::clamp(end, qint64(0), len);
            if (start > end)
                std::swap(start, end);
        }
        argv[0] = cx->NewString(end > start ? s.mid(start, end - start) : QString());
        return;
    }
    case 14: {
        const QString separator = cx->ToString(argv[0]);
        std::vector<ESValue> parts;
        U64 steps = 0;
        // Handled apart because QString's own split by an empty text would add an empty part at
        // both ends.
        if (separator.isEmpty()) {
            for (QChar c : s) {
                ES_CheckRunning(cx, ++steps);
                parts.push_back(cx->NewString(QString(c)));
            }
        } else {
            for (const QString& part : s.split(separator, Qt::KeepEmptyParts)) {
                ES_CheckRunning(cx, ++steps);
                parts.push_back(cx->NewString(part));
            }
        }
        argv[0] = ESValue::Object(cx->NewArray(int(parts.size()), parts.data()));
        return;
    }
    case 16:
    case 17: argv[0] = cx->NewString(s.toLower()); return;
    case 18:
    case 19: argv[0] = cx->NewString(s.toUpper()); return;
    case 20: argv[0] = cx->NewString(s.simplified()); return;
    default: ES_BadCall(cx);
    }
}

ESObject* ESNativeString::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    // Of the natives of this class only the constructor has id 0; new on a method ends here.
    if (fn->nativeId != 0)
        ES_BadConstruct(cx);
    const QString text = argc > 0 ? cx->ToString(argv[0]) : QStringLiteral("undefined");
    return cx->NewValueObject(cx->stringPrototype, cx->stringClass, cx->NewString(text));
}
