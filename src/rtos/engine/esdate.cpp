// The Date built-in. Time values count milliseconds on the local wall clock from 00:00 of Julian day 0;
// there are no time zones (the UTC methods equal their local twins). Calendar dates come from the Julian
// day number by the Fliegel and Van Flandern conversion.
#include "rtos/engine/esnatives.h"

#include <QDateTime>
#include <cmath>
#include <limits>

namespace {

// 24 * 60 * 60 * 1000.
constexpr double MS_PER_DAY = 86400000.0;
const double NaN = std::numeric_limits<double>::quiet_NaN();

// C integer division (truncating), on doubles.
double _Div(double a, double b) { return std::trunc(a / b); }

// Rounding down keeps the time within the day from 0 to below MS_PER_DAY for negative values too:
// -1 lies in day -1 at 86399999 ms.
double _Day(double t) { return std::floor(t / MS_PER_DAY); }
double _TimeWithinDay(double t) { return t - _Day(t) * MS_PER_DAY; }
double _Hour(double t) { return std::floor(_TimeWithinDay(t) / 3600000.0); }
// Counts the whole minutes of the day and then drops the full hours: 5400000 ms is 90 minutes,
// which is hour 1 and minute 30. Seconds work the same way.
double _Minute(double t) { return std::fmod(std::floor(_TimeWithinDay(t) / 60000.0), 60.0); }
double _Second(double t) { return std::fmod(std::floor(_TimeWithinDay(t) / 1000.0), 60.0); }
double _Millisecond(double t) { return std::fmod(_TimeWithinDay(t), 1000.0); }

// The time value of a Date object (a Date made with arguments holds 0).
double _TimeValue(const ESObject* o) { return o->value.tag == ES_NUMBER ? o->value.payload.number : 0; }

// The time value as the methods see it: whole milliseconds; NaN for values no date has.
double _CurrentTime(double t)
{
    // Infinities become NaN as well, so the methods have just one invalid value to test for.
    if (!std::isfinite(t))
        return NaN;
    return _Day(t) * MS_PER_DAY + std::floor(_TimeWithinDay(t));
}

double _FromDateTime(const QDateTime& dt)
{
    const QDate d = dt.date();
    const QTime tm = dt.time();
    // Built from the calendar fields of the date-time as they read, with no zone offset applied.
    return ESDate::DayNumber(d.year(), d.month(), d.day()) * MS_PER_DAY +
           ((tm.hour() * 3600.0 + tm.minute() * 60.0 + tm.second()) * 1000.0 + tm.msec());
}

// The dependency's date-time of a time value; invalid where its date type has no such date.
QDateTime _ToDateTime(double t)
{
    if (!std::isfinite(t))
        return QDateTime();
    double y, m, d;
    ESDate::FromDayNumber(_Day(t), y, m, d);
    // Keeps the year within int range before the casts below.
    if (std::fabs(y) > 1e8)
        return QDateTime();
    // The braces matter: with parentheses, int(y) could be read as a parameter and the line would
    // declare a function.
    const QDate date{int(y), int(m), int(d)};
    const QTime time{int(_Hour(t)), int(_Minute(t)), int(_Second(t)), int(_Millisecond(t))};
    return QDateTime(date, time);
}

} // namespace

// Takes a month from 1 to 12. For 1970-01-01 the terms are 2472377 + 336 - 51 + 1 - 32075 =
// 2440588.
double ESDate::DayNumber(double year, double month, double day)
{
    // -1 for January and February, otherwise 0: these two months are counted with the previous
    // year, so that a leap day falls at the end of the counted year.
    const double a = _Div(month - 14, 12);
    return _Div(1461 * (year + 4800 + a), 4) + _Div(367 * (month - 2 - 12 * a), 12) -
           _Div(3 * _Div(year + 4900 + a, 100), 4) + day - 32075;
}

// The inverse of DayNumber; the steps reuse l and must stay in this order. For 2440588, n is 68, i
// is 69 and j is 11, which gives day 1, month 1 and year 1970.
void ESDate::FromDayNumber(double dayNumber, double& year, double& month, double& day)
{
    double l = dayNumber + 68569;
    // n counts centuries; 146097 is the number of days in 400 years.
    const double n = _Div(4 * l, 146097);
    l = l - _Div(146097 * n + 3, 4);
    const double i = _Div(4000 * (l + 1), 1461001);
    l = l - _Div(1461 * i, 4) + 31;
    // j counts months from March as 1, so January and February are 11 and 12.
    const double j = _Div(80 * l, 2447);
    day = l - _Div(2447 * j, 80);
    // Now 1 for January and February only, which brings them back to months 1 and 2 and moves them
    // into the following year.
    l = _Div(j, 11);
    month = j + 2 - 12 * l;
    year = 100 * (n - 49) + i + l;
}

// Parts outside their usual range are not rejected but carry over: 90 minutes give 5400000 ms, or
// 01:30. A sum below 0 or beyond a day moves the date once the caller adds the start of the day. A
// NaN part makes the whole NaN.
double ESDate::MakeTime(double h, double m, double s, double ms)
{
    return std::floor(h) * 3600000.0 + std::floor(m) * 60000.0 + std::floor(s) * 1000.0 + std::floor(ms);
}

// Takes a zero-based month, as scripts do, and returns the time value at the start of that day.
// Days and months do not carry over as the time parts do: a combination the calendar lacks, such
// as 30 February, gives NaN.
double ESDate::MakeDay(double year, double month, double date)
{
    if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date))
        return NaN;
    const double y = std::trunc(year);
    const double m = std::trunc(month) + 1;
    const double d = std::trunc(date);
    if (std::fabs(y) > 1e8 || !QDate::isValid(int(y), int(m), int(d)))
        return NaN;
    return DayNumber(y, m, d) * MS_PER_DAY;
}

// NaN fails both tests and comes back unchanged, so an invalid calculation stays invalid when it
// is stored.
double ESDate::TimeClip(double v)
{
    if (v > 8.64e15 && !std::isinf(v))
        return NaN;
    if (v == 0)
        return 0; // no -0
    return v;
}

void ESNativeDate::Setup(ESNativeDate* cls, ESContext* cx)
{
    ESObject* p = cx->datePrototype;
    // The prototype itself stands for no valid date.
    p->value = ESValue::Number(NaN);
    ES_Put(cx, p, "length", ESValue::Number(7));
    ES_DefineConstructor(cx, cls, "Date", "Date", 1, p);
    // The order is fixed: ids are handed out from 1 in this sequence, and Call selects by them, so
    // toString is 1, setTime is 26 and toUTCString is 41. An entry inserted in the middle shifts
    // every later case.
    static const ESMethodSpec METHODS[] = {{"toString", 0},
                                           {"toDateString", 0},
                                           {"toTimeString", 0},
                                           {"toLocaleString", 0},
                                           {"toLocaleDateString", 0},
                                           {"toLocaleTimeString", 0},
                                           {"valueOf", 0},
                                           {"getTime", 0},
                                           {"getFullYear", 0},
                                           {"getUTCFullYear", 0},
                                           {"getMonth", 0},
                                           {"getUTCMonth", 0},
                                           {"getDate", 0},
                                           {"getUTCDate", 0},
                                           {"getDay", 0},
                                           {"getUTCDay", 0},
                                           {"getHours", 0},
                                           {"getUTCHours", 0},
                                           {"getMinutes", 0},
                                           {"getUTCMinutes", 0},
                                           {"getSeconds", 0},
                                           {"getUTCSeconds", 0},
                                           {"getMilliseconds", 0},
                                           {"getUTCMilliseconds", 0},
                                           {"getTimezoneOffset", 0},
                                           {"setTime", 1},
                                           {"setMilliseconds", 1},
                                           {"setUTCMilliseconds", 1},
                                           {"setSeconds", 2},
                                           {"setUTCSeconds", 2},
                                           {"setMinutes", 2},
                                           {"setUTCMinutes", 3},
                                           {"setHours", 4},
                                           {"setUTCHours", 4},
                                           {"setDate", 1},
                                           {"setUTCDate", 1},
                                           {"setMonth", 2},
                                           {"setUTCMonth", 2},
                                           {"setFullYear", 3},
                                           {"setUTCFullYear", 3},
                                           {"toUTCString", 0}};
    ES_DefineMethods(cx, p, cls, "Date.prototype.", METHODS, 1);
}

// argv[0] is both the first argument and the place of the result, so a setter must read all its
// arguments before it stores.
void ESNativeDate::Call(ESContext* cx, ESObject* fn, ESObject* thisObj, int argc, ESValue* argv)
{
    ESObject* self = ES_This(cx, thisObj);
    const int id = fn->nativeId;
    // The offset is 0 because there are no time zones; it is answered before the receiver's class
    // is looked at.
    if (id == 25) {
        argv[0] = ESValue::Number(0);
        return;
    }
    // Replaces the whole value and needs no parts of the old one, so it is the only setter that
    // can make an invalid date valid again.
    if (id == 26) {
        const double v = ESDate::TimeClip(cx->ToNumberValue(argv[0]));
        self->value = ESValue::Number(v);
        argv[0] = ESValue::Number(v);
        return;
    }
    // Id 0 is the constructor's, which Construct accepts, and is not a method.
    if (id < 1 || id > 41)
        ES_BadCall(cx);
    if (self->cls != static_cast<ESClass*>(this))
        cx->ThrowTypeError(QStringLiteral("Date object required"));
    // The parts are taken apart once for all the cases below. With an invalid date they stay NaN,
    // and FromDayNumber is not called.
    const double t = _CurrentTime(_TimeValue(self));
    double year = NaN, month = NaN, day = NaN;
    if (!std::isnan(t))
        ESDate::FromDayNumber(_Day(t), year, month, day);
    // Getters answer NaN for an invalid date, whatever was calculated from it.
    auto number = [&](double v) { argv[0] = ESValue::Number(std::isnan(t) ? NaN : v); };
    // Optional setter arguments: the current component when absent or undefined.
    auto optional = [&](int i, double current) {
        const ESValue& v = ES_Arg(argc, argv, i);
        return v.tag == ES_UNDEFINED ? current : cx->ToNumberValue(v);
    };
    // A setter returns the new time value as well as storing it. Each component setter adds a part
    // of the old time, so NaN in the old value stays NaN.
    auto store = [&](double v) {
        v = ESDate::TimeClip(v);
        self->value = ESValue::Number(v);
        argv[0] = ESValue::Number(v);
    };
    // Local and UTC twins share a case throughout.
    switch (id) {
    case 1:
    case 4:
    case 41:
    case 2:
    case 5:
    case 3:
    case 6: {
        const QDateTime dt = _ToDateTime(t);
        QString text;
        // Covers both a NaN time and a year beyond what _ToDateTime accepts.
        if (!dt.isValid())
            text = QStringLiteral("Invalid Date");
        else if (id == 2 || id == 5)
            text = dt.date().toString(Qt::TextDate);
        else if (id == 3 || id == 6)
            text = dt.time().toString(Qt::TextDate);
        else
            text = dt.toString(Qt::TextDate);
        argv[0] = cx->NewString(text);
        return;
    }
    // Gives the stored number untouched, while getTime below gives whole milliseconds: a stored
    // 1.5 reads as 1.5 here and as 1 there.
    case 7: argv[0] = ESValue::Number(_TimeValue(self)); return;
    case 8: number(t); return;
    case 9:
    case 10: number(year); return;
    // Scripts count months from 0, FromDayNumber from 1.
    case 11:
    case 12: number(month - 1); return;
    case 13:
    case 14: number(day); return;
    case 15:
    case 16: {
        const double dn = _Day(t);
        // Julian day 0 was a Monday. Day 2440588 leaves 3 when divided by 7, so the result is 4,
        // Thursday. Rounding down keeps days before 0 in the same range.
        number(dn - 7 * std::floor(dn / 7) + 1); // Monday 1 to Sunday 7
        return;
    }
    case 17:
    case 18: number(_Hour(t)); return;
    case 19:
    case 20: number(_Minute(t)); return;
    case 21:
    case 22: number(_Second(t)); return;
    case 23:
    case 24: number(_Millisecond(t)); return;
    case 27:
    case 28: {
        const double ms = cx->ToNumberValue(argv[0]);
        // Rebuilds the time of day with one part replaced and puts it back on the same day; 1500
        // ms therefore also advances the second.
        store(ESDate::MakeTime(_Hour(t), _Minute(t), _Second(t), ms) + _Day(t) * MS_PER_DAY);
        return;
    }
    case 29:
    case 30: {
        const double s = cx->ToNumberValue(argv[0]);
        const double ms = optional(1, _Millisecond(t));
        store(ESDate::MakeTime(_Hour(t), _Minute(t), s, ms) + _Day(t) * MS_PER_DAY);
        return;
    }
    case 31:
    case 32: {
        const double m = cx->ToNumberValue(argv[0]);
        const double s = optional(1, _Second(t));
        const double ms = optional(2, _Millisecond(t));
        store(ESDate::MakeTime(_Hour(t), m, s, ms) + _Day(t) * MS_PER_DAY);
        return;
    }
    case 33:
    case 34: {
        const double h = cx->ToNumberValue(argv[0]);
        // Parts not passed keep their current value, so setting the hour alone leaves minutes,
        // seconds and milliseconds as they were.
        const double m = optional(1, _Minute(t));
        const double s = optional(2, _Second(t));
        const double ms = optional(3, _Millisecond(t));
        store(ESDate::MakeTime(h, m, s, ms) + _Day(t) * MS_PER_DAY);
        return;
    }
    case 35:
    case 36: {
        const double d = cx->ToNumberValue(argv[0]);
        // The time of day is carried over unchanged. MakeDay adds 1 to the month, so the current
        // one is passed reduced by 1.
        store(ESDate::MakeDay(year, month - 1, d) + _TimeWithinDay(t));
        return;
    }
    case 37:
    case 38: {
        const double m = cx->ToNumberValue(argv[0]);
        const double d = optional(1, day);
        // The script's month is already zero-based and goes in as it is.
        store(ESDate::MakeDay(year, m, d) + _TimeWithinDay(t));
        return;
    }
    case 39:
    case 40: {
        const double y = cx->ToNumberValue(argv[0]);
        // The kept month is made zero-based to match what a script would pass.
        const double m = optional(1, month - 1);
        const double d = optional(2, day);
        store(ESDate::MakeDay(y, m, d) + _TimeWithinDay(t));
        return;
    }
    default: ES_BadCall(cx);
    }
}

ESObject* ESNativeDate::Construct(ESContext* cx, ESObject* fn, int argc, ESValue*)
{
    // Only the constructor function has id 0; the methods share this class but cannot be used with
    // new.
    if (fn->nativeId != 0)
        ES_BadConstruct(cx);
    const double t = argc == 0 ? _FromDateTime(QDateTime::currentDateTime()) : 0;
    return cx->NewValueObject(cx->datePrototype, cx->dateClass, ESValue::Number(t));
}
