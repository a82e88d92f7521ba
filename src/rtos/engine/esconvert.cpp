// Conversions between value kinds, in one place for the virtual machine, the built-ins and the host.
// They follow the ECMAScript conversions in outline with the engine's own settled details: NaN is true,
// an empty text is NaN, hexadecimal text has at most 32 bits, fractions print with six significant
// digits and integral numbers print through 64-bit integers.
#include "rtos/engine/esconvert.h"

#include "rtos/engine/escontext.h"
#include "rtos/engine/esnatives.h"

#include <cmath>
#include <limits>

namespace {

// A digit's value is its index here, so the 36 characters cover radix 36, the largest one; both
// the 64-bit formatter and _IntegralDigits read from it.
const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// Room for the longest result: 64 binary digits, a sign and the terminator take 66 bytes. Callers
// here copy the text into a QString at once, because the next number formatted overwrites it.
char g_FormatBuffer[80];

constexpr double TWO_63 = 9223372036854775808.0;
constexpr double TWO_64 = 18446744073709551616.0;

// Hexadecimal digits after "0x": at most 32 bits of value, NaN for anything else.
double _HexText(const QString& t, qsizetype from)
{
    // A bare "0x" has no digits and is not a number, rather than zero.
    if (from >= t.size())
        return std::numeric_limits<double>::quiet_NaN();
    U64 v = 0;
    for (qsizetype i = from; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::numeric_limits<double>::quiet_NaN();
        // The bound is tested after each digit, so v never exceeds 32 bits before the
        // multiplication and cannot overflow. Leading zeros cost nothing: "0x00000000ff" is 255,
        // while "0x100000000" is NaN.
        v = v * 16 + U64(d);
        if (v > 0xFFFFFFFFull)
            return std::numeric_limits<double>::quiet_NaN();
    }
    return double(v);
}

// Exact digits of an integral double of any size in a radix (2 to 36).
QString _IntegralDigits(double x, int radix)
{
    QString out;
    const bool negative = x < 0;
    x = std::fabs(x);
    // Splits off the lowest digit each round and prepends it: 255 in radix 16 gives q = 15 and
    // digit f, then q = 0 and digit f, so "ff". An infinity would never get below 1;
    // ES_NumberToText returns for infinities before it comes here.
    do {
        const double q = std::floor(x / radix);
        int d = int(x - q * radix);
        if (d < 0 || d >= radix)
            d = 0; // rounding of enormous values; the digit is zero there
        out.prepend(QChar(DIGITS[d]));
        x = q;
    } while (x >= 1);
    if (negative)
        out.prepend(u'-');
    return out;
}

} // namespace

// Fills the buffer from its end towards the front, so the returned pointer usually lies inside the
// buffer and not at its start. At most 65 bytes are used, which leaves room in front for the sign
// that ESFormatInt adds.
const char* ESFormatUInt(U64 value, int radix)
{
    char* p = g_FormatBuffer + sizeof g_FormatBuffer - 1;
    *p = 0;
    // The test comes after the first digit so that 0 yields "0" and not an empty text.
    do {
        *--p = DIGITS[value % U64(radix)];
        value /= U64(radix);
    } while (value);
    return p;
}

const char* ESFormatInt(I64 value, int radix)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest I64, whose magnitude 2^63 has no
    // positive I64 counterpart.
    const U64 magnitude = negative ? U64(0) - U64(value) : U64(value);
    // The cast is valid because the pointer leads into the writable g_FormatBuffer; the sign goes
    // into the free byte just before the first digit.
    char* p = const_cast<char*>(ESFormatUInt(magnitude, radix));
    if (negative)
        *--p = '-';
    return p;
}

double ES_TextToNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::numeric_limits<double>::quiet_NaN();
    // The prefix must be the first thing in the trimmed text, so a signed "-0x10" is not read as
    // hexadecimal and goes on to the decimal conversion.
    if (t.size() >= 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X'))
        return _HexText(t, 2);
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (ok)
        return d;
    if (t == QLatin1String("Infinity") || t == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (t == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

QString ES_NumberToText(double x, int radix)
{
    if (std::isnan(x))
        return QStringLiteral("NaN");
    // Negative zero compares equal to 0 as well and therefore prints without a sign.
    if (x == 0)
        return QStringLiteral("0");
    if (std::isinf(x))
        return x > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Fractions ignore the radix: 0.5 prints as "0.5" in radix 2 too, and 1234567.5 becomes
    // "1.23457e+06".
    if (x != std::trunc(x))
        return QString::number(x, 'g', 6);
    if (radix == 10) {
        // The upper bound is exclusive because 2^63 itself does not fit an I64, and converting it
        // would be undefined. Integral values outside the range take the six-digit form, so 1e20
        // prints as "1e+20".
        if (x >= -TWO_63 && x < TWO_63)
            return QString::fromLatin1(ESFormatInt(I64(x), 10));
        return QString::number(x, 'g', 6);
    }
    // In a radix other than 10 a negative number shows its bit pattern instead of a sign: -255 in
    // radix 16 is "ffffffffffffff01". Only values below -2^63 reach _IntegralDigits and get a
    // minus.
    if (x >= -TWO_63 && x < 0)
        return QString::fromLatin1(ESFormatUInt(U64(I64(x)), radix)); // 64-bit two's complement
    if (x > 0 && x < TWO_64)
        return QString::fromLatin1(ESFormatUInt(U64(x), radix));
    return _IntegralDigits(x, radix);
}

bool ESContext::ToBoolean(const ESValue& v)
{
    switch (v.tag) {
    case ES_UNDEFINED:
    case ES_NULL: return false;
    case ES_BOOLEAN:
    // Written as a negated comparison so that NaN, which equals nothing, counts as true; both
    // zeros are false.
    case ES_NUMBER: return !(v.payload.number == 0);
    case ES_STRING: return v.payload.string->Length() != 0;
    case ES_ATOM: return !v.payload.atom->name.isEmpty();
    case ES_OBJECT: return true;
    default: Fatal(QStringLiteral("bad type in toBoolean"));
    }
}

// Converts in place. Every path that returns leaves the tag at ES_NUMBER, which ToNumberValue
// relies on when it reads the payload.
void ESContext::ToNumber(ESValue& v)
{
    switch (v.tag) {
    case ES_UNDEFINED: v = ESValue::Number(std::numeric_limits<double>::quiet_NaN()); return;
    case ES_NULL: v = ESValue::Number(0); return;
    // A boolean already keeps its value in payload.number, so changing the tag is the whole
    // conversion.
    case ES_BOOLEAN: v.tag = ES_NUMBER; return;
    case ES_NUMBER: return;
    case ES_STRING:
    case ES_ATOM: v = ESValue::Number(ES_TextToNumber(v.ToQString())); return;
    case ES_OBJECT:
        // ToPrimitive never leaves an object behind, so the second ToNumber goes no deeper: an
        // object whose valueOf returns "12" first becomes that text and then 12. This step can run
        // script code and can throw.
        ToPrimitive(v, ES_NUMBER);
        if (v.tag != ES_NUMBER)
            ToNumber(v);
        return;
    default: Fatal(QStringLiteral("bad type in toNumber"));
    }
}

double ESContext::ToNumberValue(const ESValue& v)
{
    if (v.tag == ES_NUMBER || v.tag == ES_BOOLEAN)
        return v.payload.number;
    // Works on a copy so that the caller's value keeps its kind; numbers and booleans are answered
    // above without one.
    ESValue copy = v;
    ToNumber(copy);
    return copy.payload.number;
}

double ESContext::ToInteger(const ESValue& v)
{
    const double x = ToNumberValue(v);
    if (std::isnan(x))
        return 0;
    // Infinities and the sign of zero survive; callers that need a bounded integer must clamp the
    // result themselves.
    if (x == 0 || std::isinf(x))
        return x;
    return std::trunc(x);
}

U32 ESContext::ToUint32(const ESValue& v)
{
    const double x = ToNumberValue(v);
    if (std::isnan(x) || std::isinf(x) || x == 0)
        return 0;
    // Reduces modulo 2^32. fmod keeps the sign of its first operand, so negative remainders are
    // lifted into range: -1 becomes 4294967295, and 4294967298 becomes 2. The result is then
    // always below 2^32, as the cast requires.
    double r = std::fmod(std::trunc(x), 4294967296.0);
    if (r < 0)
        r += 4294967296.0;
    return U32(r);
}

// Takes the same 32 bits and reads the upper half as negative: 4294967295 becomes -1.
I32 ESContext::ToInt32(const ESValue& v) { return I32(ToUint32(v)); }

// The radix matters only for a number passed directly; an object's primitive value is always
// printed in radix 10.
QString ESContext::ToString(const ESValue& v, int radix)
{
    switch (v.tag) {
    case ES_UNDEFINED: return QStringLiteral("undefined");
    case ES_NULL: return QStringLiteral("null");
    case ES_BOOLEAN: return v.payload.number == 0 ? QStringLiteral("false") : QStringLiteral("true");
    case ES_NUMBER: return ES_NumberToText(v.payload.number, radix);
    case ES_STRING: return v.payload.string->Text();
    case ES_ATOM: return v.payload.atom->name;
    case ES_OBJECT: {
        // The global object has a fixed text, so none of its script-visible methods are called for
        // it; ToPrimitive makes the same exception.
        if (v.payload.object == globalObject)
            return QStringLiteral("[object global]");
        ESValue p;
        DefaultValue(v.payload.object, ES_STRING, p);
        return ToString(p, 10);
    }
    default: Fatal(QStringLiteral("unknown type in toString"));
    }
}

ESAtom* ESContext::ToAtom(const ESValue& v)
{
    if (v.tag == ES_NUMBER) {
        const double d = v.payload.number;
        // Integral numbers in this range skip the text conversion. The comparisons also turn away
        // NaN and negatives, and -0 passes as index 0. Everything else, such as 1.5 or -1, is
        // interned by its printed text.
        if (d >= 0 && d <= 2147483646.0 && d == std::trunc(d))
            return ESAtom::FromIndex(U32(d)); // the same atom as the interned decimal text
    }
    if (v.tag == ES_ATOM)
        return v.payload.atom;
    if (v.tag == ES_STRING)
        return ESAtom::Intern(v.payload.string->Text());
    return ESAtom::Intern(ToString(v, 10));
}

// Wraps a primitive in an object of its class that holds the value. The throwing cases do not fall
// through, since ThrowTypeError never returns.
void ESContext::ToObject(ESValue& v)
{
    switch (v.tag) {
    case ES_UNDEFINED: ThrowTypeError(QStringLiteral("can't convert undefined to an object"));
    case ES_NULL: ThrowTypeError(QStringLiteral("can't convert null to an object"));
    case ES_BOOLEAN:
        v = ESValue::Object(NewValueObject(booleanPrototype, booleanClass, ESValue::Boolean(v.payload.number != 0)));
        return;
    case ES_NUMBER: v = ESValue::Object(NewValueObject(numberPrototype, numberClass, v)); return;
    case ES_STRING:
    case ES_ATOM: v = ESValue::Object(NewValueObject(stringPrototype, stringClass, v)); return;
    case ES_OBJECT: return;
    default: Fatal(QStringLiteral("unknown type in toObject"));
    }
}

void ESContext::ToPrimitive(ESValue& v, int hint)
{
    if (v.tag != ES_OBJECT)
        return;
    if (v.payload.object == globalObject) {
        v = NewString(QStringLiteral("[object global]"));
        return;
    }
    ESValue out;
    DefaultValue(v.payload.object, hint, out);
    // DefaultValue rejects object results itself, so this only guards the promise that callers
    // such as ToNumber depend on.
    if (out.tag == ES_OBJECT)
        Fatal(QStringLiteral("bad type in toPrimitive"));
    v = out;
}

void ESContext::DefaultValue(ESObject* object, int hint, ESValue& out)
{
    // With no preference given, a Date goes to text first and other objects to their number first.
    const bool stringFirst = hint == ES_STRING || (hint == ES_ANY && object->cls == static_cast<ESClass*>(dateClass));
    ESAtom* order[2] = {ES_ATOMS.valueOf, ES_ATOMS.toString};
    if (stringFirst)
        std::swap(order[0], order[1]);
    // A property that is missing or not callable is passed over, and so is a method that returns
    // undefined or an object; the other name then gets its turn. If valueOf returns the object
    // itself, for instance, toString decides. null counts as a usable result.
    for (ESAtom* name : order) {
        ESValue method;
        object->cls->GetProperty(method, this, object, name);
        ESObject* fn = method.GetObject();
        if (fn && fn->function) {
            ESValue r;
            CallFunction(fn, object, 0, nullptr, r);
            if (r.tag != ES_UNDEFINED && r.tag != ES_OBJECT) {
                out = r;
                return;
            }
        }
    }
    ThrowTypeError(QStringLiteral("type error: no default value"));
}

bool ESContext::StrictEquals(const ESValue& a, const ESValue& b)
{
    // Texts come in two kinds, run-time strings and atoms, and must compare equal across them, so
    // this has to precede the tag comparison. Two atoms with the same text are the same atom,
    // which makes the pointer comparison enough.
    if (a.IsString() && b.IsString()) {
        if (a.tag == ES_ATOM && b.tag == ES_ATOM)
            return a.payload.atom == b.payload.atom;
        return a.ToQString() == b.ToQString();
    }
    if (a.tag != b.tag)
        return false;
    switch (a.tag) {
    case ES_UNDEFINED:
    case ES_NULL: return true;
    case ES_BOOLEAN:
    case ES_NUMBER: return a.payload.number == b.payload.number; // NaN compares unequal
    case ES_OBJECT: return a.payload.object == b.payload.object;
    default: return false;
    }
}
