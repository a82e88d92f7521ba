// The Number, Boolean and Math built-ins. The mathematical functions are those of the C library.
#include "rtos/engine/esconvert.h"
#include "rtos/engine/esnatives.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

// ---- Number ---------------------------------------------------------------------------------------

void ESNativeNumber::Setup(ESNativeNumber* cls, ESContext* cx)
{
    // The ids given to the methods must match the cases in Call: the constructor gets 0 and the
    // methods 2 to 4. There is no case 1, so that id would end in ES_BadCall.
    ESObject* p = cx->numberPrototype;
    p->value = ESValue::Number(0);
    ESObject* ctor = ES_DefineConstructor(cx, cls, "Number", "Number", 1, p);
    ES_Put(cx, ctor, "MAX_VALUE", ESValue::Number(std::numeric_limits<double>::max()));
    // The smallest positive double, about 5e-324, not the most negative number;
    // numeric_limits::min() would give the smallest normal one, about 2.2e-308.
    ES_Put(cx, ctor, "MIN_VALUE", ESValue::Number(std::numeric_limits<double>::denorm_min()));
    ES_Put(cx, ctor, "NaN", ESValue::Number(std::numeric_limits<double>::quiet_NaN()));
    ES_Put(cx, ctor, "NEGATIVE_INFINITY", ESValue::Number(-std::numeric_limits<double>::infinity()));
    ES_Put(cx, ctor, "POSITIVE_INFINITY", ESValue::Number(std::numeric_limits<double>::infinity()));
    ES_DefineMethod(cx, p, cls, "toString", "Number.prototype.toString", 1, 2);
    ES_DefineMethod(cx, p, cls, "toFixed", "Number.prototype.toFixed", 1, 3);
    ES_DefineMethod(cx, p, cls, "valueOf", "Number.prototype.valueOf", 0, 4);
}

// argv[0] is both the first argument and the slot for the result, so each case has to read its
// argument before it stores there.
void ESNativeNumber::Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv)
{
    ESObject* self = ES_This(cx, thisObj);
    // Comparing pointers is enough to recognise a Number object, because there is one class
    // instance per context.
    const bool isNumber = self->cls == static_cast<ESClass*>(this);
    switch (fn->nativeId) {
    case 0: argv[0] = ESValue::Number(cx->ToNumberValue(argv[0])); return;
    case 2: {
        if (!isNumber)
            cx->ThrowTypeError(QStringLiteral("Number.prototype.toString called on non-Number object"));
        // An undefined radix converts to 0, so a call without an argument and toString(0) both
        // give decimal text.
        int radix = cx->ToInt32(argv[0]);
        if (radix == 0)
            radix = 10;
        if (radix < 2 || radix > 36)
            cx->ThrowRangeError(QStringLiteral("toString() radix must be between 2 and 36"));
        argv[0] = cx->NewString(cx->ToString(self->value, radix));
        return;
    }
    case 3: {
        double digits = argv[0].tag == ES_UNDEFINED ? 0 : cx->ToNumberValue(argv[0]);
        // NaN must go before the range test: both comparisons are false for it, and converting it
        // to int below would be undefined.
        if (std::isnan(digits))
            digits = 0;
        // The test sees the value before it is cut to an int: 2.7 passes and gives 2 digits, while
        // 20.5 is refused.
        if (digits < 0 || digits > 20)
            cx->ThrowRangeError(QStringLiteral("fraction digits should 0 through 20"));
        double x = cx->ToNumberValue(self->value);
        // NaN, the infinities and values from 1e21 on take the ordinary number text and ignore the
        // digit count. This also bounds the length of the fixed text below.
        if (std::isnan(x) || std::isinf(x) || std::fabs(x) >= 1e21) {
            argv[0] = cx->NewString(ES_NumberToText(x, 10));
            return;
        }
        if (x == 0)
            x = 0; // no "-0.00"
        // Below 1e21 there are at most 21 integer digits; with a sign, a point and 20 decimals
        // that makes 43 characters, well within the buffer. The width of 40 pads short texts with
        // blanks on the left, which trimmed() removes: 1.5 with 2 digits ends as "1.50".
        char buf[128];
        std::snprintf(buf, sizeof buf, "%40.*f", int(digits), x);
        argv[0] = cx->NewString(QString::fromLatin1(buf).trimmed());
        return;
    }
    case 4:
        if (!isNumber)
            cx->ThrowTypeError(QStringLiteral("Number.prototype.valueOf called on non-Number object"));
        argv[0] = self->value;
        return;
    default: ES_BadCall(cx);
    }
    (void)argc;
}

ESObject* ESNativeNumber::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    return ES_ConstructByCall(cx, fn, argc, argv);
}

// ---- Boolean --------------------------------------------------------------------------------------

void ESNativeBoolean::Setup(ESNativeBoolean* cls, ESContext* cx)
{
    ESObject* p = cx->booleanPrototype;
    p->value = ESValue::Boolean(false);
    ES_Put(cx, p, "length", ESValue::Number(1));
    ES_DefineConstructor(cx, cls, "Boolean", "Boolean", 1, p);
    ES_DefineMethod(cx, p, cls, "toString", "Boolean.prototype.toString", 0, 1);
    ES_DefineMethod(cx, p, cls, "valueOf", "Boolean.prototype.valueOf", 0, 2);
}

void ESNativeBoolean::Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv)
{
    ESObject* self = ES_This(cx, thisObj);
    const bool isBoolean = self->cls == static_cast<ESClass*>(this);
    switch (fn->nativeId) {
    // A call without arguments yields false; argc is tested first, so argv[0] is not looked at
    // then.
    case 0: argv[0] = ESValue::Boolean(argc > 0 && cx->ToBoolean(argv[0])); return;
    case 1:
        if (!isBoolean)
            cx->ThrowTypeError(QStringLiteral("Boolean.prototype.toString called on non-Boolean object"));
        // The two possible results are shared atoms, so no new string object is made.
        argv[0] = ESValue::Atom(cx->ToBoolean(self->value) ? ES_ATOMS.trueAtom : ES_ATOMS.falseAtom);
        return;
    case 2:
        if (!isBoolean)
            cx->ThrowTypeError(QStringLiteral("Boolean.prototype.valueOf called on non-Boolean object"));
        argv[0] = self->value;
        return;
    default: ES_BadCall(cx);
    }
}

ESObject* ESNativeBoolean::Construct(ESContext* cx, ESObject* fn, int argc, ESValue* argv)
{
    return ES_ConstructByCall(cx, fn, argc, argv);
}

// ---- Math -----------------------------------------------------------------------------------------

void ESNativeMath::Setup(ESNativeMath* cls, ESContext* cx)
{
    // Math is a plain object of the Object class. Only its functions are bound to cls, which is
    // how their calls reach ESNativeMath::Call.
    ESObject* math = cx->NewObject(cx->objectPrototype, cx->objectClass);
    ES_Put(cx, cx->globalObject, "Math", ESValue::Object(math));
    ES_Put(cx, math, "E", ESValue::Number(std::exp(1.0)));
    ES_Put(cx, math, "LN10", ESValue::Number(std::log(10.0)));
    ES_Put(cx, math, "LN2", ESValue::Number(std::log(2.0)));
    // The logarithm of e to base 2 is ln e / ln 2, which is 1 / ln 2; the next line does the same
    // for base 10.
    ES_Put(cx, math, "LOG2E", ESValue::Number(1 / std::log(2.0)));
    ES_Put(cx, math, "LOG10E", ESValue::Number(1 / std::log(10.0)));
    ES_Put(cx, math, "PI", ESValue::Number(3.141592653589793));
    ES_Put(cx, math, "SQRT1_2", ESValue::Number(std::sqrt(0.5)));
    ES_Put(cx, math, "SQRT2", ESValue::Number(std::sqrt(2.0)));
    static const ESMethodSpec FUNCTIONS[] = {{"abs", 1},  {"acos", 1}, {"asin", 1}, {"atan", 1},   {"atan2", 2},
                                             {"ceil", 1}, {"cos", 1},  {"exp", 1},  {"floor", 1},  {"log", 1},
                                             {"max", 0},  {"min", 0},  {"pow", 2},  {"random", 0}, {"round", 1},
                                             {"sin", 1},  {"sqrt", 1}, {"tan", 1}};
    // Ids follow the table order from 1 on: abs is 1, max 11, min 12, random 14 and tan 18. Call
    // switches on these numbers, so inserting or moving an entry shifts the ids and means
    // renumbering the cases there.
    ES_DefineMethods(cx, math, cls, "Math.", FUNCTIONS, 1);
}

void ESNativeMath::Call(ESContext* cx, ESObject* fn, ESObject*, int argc, ESValue* argv)
{
    const int id = fn->nativeId;
    if (id == 11 || id == 12) { // max, min over the given arguments
        const bool isMax = id == 11;
        // Starting from the opposite infinity lets any first number win, and is also the result
        // without arguments: max() is -Infinity and min() is Infinity.
        double r = isMax ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        for (int i = 0; i < argc; ++i) {
            const double v = cx->ToNumberValue(argv[i]);
            // One NaN decides the result. It needs its own test because every comparison with NaN
            // is false and would pass it over.
            if (std::isnan(v)) {
                r = v;
                break;
            }
            // The zeros compare equal, so the sign bit has to choose: max(-0, 0) replaces -0 by 0,
            // and min(0, -0) replaces 0 by -0.
            if (v == r && v == 0)
                r = isMax ? (std::signbit(r) ? v : r) : (std::signbit(r) ? r : v);
            else if (isMax ? v > r : v < r)
                r = v;
        }
        argv[0] = ESValue::Number(r);
        return;
    }
    if (id == 14) {
        // Fifteen random bits over 32768 give steps from 0 up to 32767/32768, so 1 is never
        // reached.
        argv[0] = ESValue::Number(double(std::rand() & 0x7FFF) / 32768.0);
        return;
    }
    // Checked before the argument is converted, since that conversion is common to all the
    // remaining functions.
    if (id < 1 || id > 18)
        ES_BadCall(cx);
    const double x = cx->ToNumberValue(argv[0]);
    double r;
    switch (id) {
    // The middle case turns -0 into 0: -0 < 0 is false, so the first test would let it through
    // with its sign.
    case 1: r = x < 0 ? -x : x == 0 ? 0.0 : x; break;
    case 2: r = std::acos(x); break;
    case 3: r = std::asin(x); break;
    case 4: r = std::atan(x); break;
    case 5: r = std::atan2(x, cx->ToNumberValue(argv[1])); break;
    case 6: r = std::ceil(x); break;
    case 7: r = std::cos(x); break;
    case 8: r = std::exp(x); break;
    case 9: r = std::floor(x); break;
    case 10: r = std::log(x); break;
    case 13: r = std::pow(x, cx->ToNumberValue(argv[1])); break;
    // Halves round upwards: 2.5 gives floor(3.0) = 3 and -2.5 gives floor(-2.0) = -2. Inputs from
    // -0.5 up to -0 must give -0, where floor(x + 0.5) would give 0.
    case 15: r = ((x == 0 && std::signbit(x)) || (x >= -0.5 && x < 0)) ? -0.0 : std::floor(x + 0.5); break;
    case 16: r = std::sin(x); break;
    case 17: r = std::sqrt(x); break;
    case 18: r = std::tan(x); break;
    default: ES_BadCall(cx);
    }
    argv[0] = ESValue::Number(r);
}

// Neither Math nor its functions can be used with new; ES_BadConstruct does not return, so there
// is no result to give.
ESObject* ESNativeMath::Construct(ESContext* cx, ESObject*, int, ESValue*) { ES_BadConstruct(cx); }
