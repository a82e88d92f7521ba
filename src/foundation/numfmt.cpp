/*
 * Turns numbers into display text and typed text back into numbers: hexadecimal, binary, decimal,
 * amounts with units, durations, and raw little-endian values described by an MT_ type id. The
 * formatters put block separators from three process-wide settings into the text, and
 * NormalizeNumberText takes the same separators out before parsing, so grouped text reads back
 * while the settings stay unchanged. One unit table serves both directions. Parsers must fetch the
 * unit factor before they normalize, because normalizing cuts the suffix off. Input that cannot be
 * converted is reported through an ok flag, a false result or an empty result.
 */
#include "foundation/numfmt.h"

#include "foundation/printf.h"
#include "foundation/sysvars.h"

#include <QLocale>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

// U+2008 lies outside Latin-1, so grouped text has to stay a QString; converting it with toLatin1
// would lose the separator.
const char16_t _PunctuationSpace = 0x2008;

// Zero in any of these means no separator. Relaxed access is enough because each value stands
// alone and no other data is published through it.
std::atomic<char16_t> _HexSep{_PunctuationSpace};
std::atomic<char16_t> _DecSep{_PunctuationSpace};
std::atomic<char16_t> _BinSep{_PunctuationSpace};

// The first matching row wins, so the order of the rows matters as much as their content.
struct UNIT_ROW
{
    // A UNIT_KIND_ value; a search skips the rows of other kinds, which is why "M" for a scale and
    // "m" for a time can coexist.
    int Kind;
    // Parsing compares this with the end of the text and ignores case, so a suffix that ends in
    // another one needs the earlier row: "5ms" must meet "ms" before "s".
    const char* sSuffix;
    // Multiplier down to the kind's smallest unit: nanoseconds for time, hertz for frequency,
    // bytes for size. Formatting looks for an exactly equal factor.
    U64 Factor;
};

// Searched in this order by formatting and parsing.
const UNIT_ROW _aUnit[] = {
    {UNIT_KIND_SCALE, "k", 1000ull},
    {UNIT_KIND_SCALE, "M", 1000000ull},
    {UNIT_KIND_SCALE, "G", 1000000000ull},
    {UNIT_KIND_SCALE, "T", 1000000000000ull},
    {UNIT_KIND_SCALE, "P", 1000000000000000ull},
    {UNIT_KIND_TIME, "ns", 1ull},
    {UNIT_KIND_TIME, "us", 1000ull},
    {UNIT_KIND_TIME, "ms", 1000000ull},
    {UNIT_KIND_TIME, "s", 1000000000ull},
    {UNIT_KIND_TIME, "min", 60000000000ull},
    {UNIT_KIND_TIME, "m", 60000000000ull},
    {UNIT_KIND_TIME, "kSec", 1000000000000ull},
    {UNIT_KIND_TIME, "MSec", 1000000000000000ull},
    {UNIT_KIND_TIME, "TSec", 1000000000000000000ull},
    {UNIT_KIND_TIME, "h", 3600000000000ull},
    {UNIT_KIND_FREQ, "kHz", 1000ull},
    {UNIT_KIND_FREQ, "MHz", 1000000ull},
    {UNIT_KIND_FREQ, "GHz", 1000000000ull},
    {UNIT_KIND_FREQ, "Hz", 1ull},
    {UNIT_KIND_SIZE, "byte", 1ull},
    {UNIT_KIND_SIZE, "bytes", 1ull},
    {UNIT_KIND_SIZE, "kB", 1000ull},
    {UNIT_KIND_SIZE, "MB", 1000000ull},
    {UNIT_KIND_SIZE, "GB", 1000000000ull},
    {UNIT_KIND_SIZE, "TB", 1000000000000ull},
    {UNIT_KIND_SIZE, "PB", 1000000000000000ull},
};

QChar _Sep(const std::atomic<char16_t>& sep) { return QChar(sep.load(std::memory_order_relaxed)); }

// Little-endian value of n bytes, zero-extended.
U64 _LoadLE(const void* data, int n)
{
    const U8* p = static_cast<const U8*>(data);
    U64 v = 0;
    // Starting at the last byte leaves p[0] in the lowest bits: the bytes 34 12 with n = 2 give
    // 0x1234. Reading single bytes also puts no alignment demand on the data.
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Replaces the content of out with the low n bytes of v. Higher bits are dropped, so a caller that
// cares about range checks it first; a negative number arrives in two's complement, and -2 in two
// bytes becomes FE FF.
void _StoreLE(QByteArray& out, U64 v, int n)
{
    out.resize(n);
    for (int i = 0; i < n; ++i)
        out[i] = char(U8(v >> (8 * i)));
}

// Byte width that the hexadecimal and binary displays read for a base type; 0 when it has none.
int _RawWidth(int typeId)
{
    switch (typeId) {
    case MT_VOID:
    case MT_LONGLONG:
    case MT_ULONGLONG:
    case MT_VOIDSTAR: return 8;
    case MT_INT:
    case MT_UINT:
    case MT_LONG:
    case MT_ULONG: return 4;
    case MT_SHORT:
    case MT_USHORT: return 2;
    case MT_CHAR:
    case MT_UCHAR: return 1;
    default: return 0;
    }
}

// Decimal digits of a magnitude, with the separator between thousands groups (none when it is 0), as
// the comma-grouped English form with the commas replaced would read.
QString _FormatDecimal(U64 magnitude, bool negative, bool group, QChar sep)
{
    // A null separator with grouping on asks for the shared decimal separator; if that is null
    // too, the digits run together.
    if (group && sep.isNull())
        sep = TextUtil::GetDecBlockSeparator();
    const bool separate = group && magnitude >= 1000 && !sep.isNull();
    // Room for the longest case: the 20 digits of the largest U64, the six separators between
    // them, and a sign.
    char16_t acText[20 + 6 + 1];
    int pos = int(std::size(acText));
    int digits = 0;
    // Digits are produced from the right, so the buffer fills backwards and a separator goes in
    // before the 4th, 7th, 10th digit and so on. The loop runs at least once, which makes 0 read
    // "0".
    do {
        if (separate && digits > 0 && digits % 3 == 0)
            acText[--pos] = sep.unicode();
        acText[--pos] = char16_t('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude);
    if (negative)
        acText[--pos] = u'-';
    // The text is the tail of the buffer from pos on; there is no terminator, so the length must
    // be passed.
    return QString(reinterpret_cast<const QChar*>(acText + pos), qsizetype(std::size(acText)) - pos);
}

// A cheap test of the first character only. Hexadecimal letters pass, so a word like "face" gets
// through here and the real conversion decides.
bool _IsNumberStart(QChar c, bool allowDotsAndPlus)
{
    const char16_t u = c.unicode();
    if ((u >= '0' && u <= '9') || u == 'X' || u == 'x' || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f') || u == '-')
        return true;
    return allowDotsAndPlus && (u == '.' || u == ',' || u == '+');
}

bool _EndsWithNoCase(const QString& text, const char* suffix)
{
    return text.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// Units end in a letter, so this lets plain numbers skip the table search.
bool _LastIsLetter(const QString& text) { return !text.isEmpty() && text.back().isLetter(); }

// Truncates a double to I64, saturating instead of overflowing.
I64 _ToI64(double d)
{
    // Converting NaN, or a value outside the range, to an integer is undefined in C++, hence the
    // tests before the cast.
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so the
    // comparison has to include equality.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return I64(d);
}

// Qt's conversions take base 0 or 2 to 36. Anything else falls back to 0, which picks the base
// from the prefix of the text.
int _ValidBase(int base) { return (base == 0 || (base >= 2 && base <= 36)) ? base : 0; }

} // namespace

namespace TextUtil {

// ---- block separators ----

QChar BlockSeparatorOfChoice(int choice)
{
    switch (choice) {
    case 0: return QChar(0);
    case 2: return QLatin1Char(' ');
    case 3: return QLatin1Char(',');
    case 4: return QLatin1Char(':');
    // Choice 1 and unknown values share the default separator.
    default: return QChar(_PunctuationSpace);
    }
}

// Takes effect for later formatting and parsing alike: text grouped with the former separator is
// no longer cleaned by NormalizeNumberText unless another setting still uses that character.
void SetHexBlockSeparator(QChar c) { _HexSep.store(c.unicode(), std::memory_order_relaxed); }

void SetDecBlockSeparator(QChar c) { _DecSep.store(c.unicode(), std::memory_order_relaxed); }

void SetBinBlockSeparator(QChar c) { _BinSep.store(c.unicode(), std::memory_order_relaxed); }

QChar GetHexBlockSeparator() { return _Sep(_HexSep); }

QChar GetDecBlockSeparator() { return _Sep(_DecSep); }

QChar GetBinBlockSeparator() { return _Sep(_BinSep); }

bool IsHexGroupingOn() { return SysVars::GetValueByIndex(PREF_HEX_BLOCK_SEPARATOR) != 0; }

// ---- hexadecimal and binary ----

QString FormatHex(U64 value, int digits, bool prefix, bool group)
{
    // The user's preference can only switch grouping off here; FormatHexText groups without asking
    // it.
    return FormatHexText(value, digits, prefix, group && IsHexGroupingOn());
}

QString FormatHexText(U64 value, int digits, bool prefix, bool group)
{
    if (!group)
        return QString::fromLatin1(FormatHexC(value, digits, prefix));
    if (digits <= 0)
        digits = UTIL_GetNumHexDigits(value);
    // With grouping on, prefix is not consulted: up to five digits get "0x" and no separator,
    // longer numbers get blocks and no "0x".
    if (digits <= 5)
        return QString::fromLatin1(FormatHexC(value, digits, true));
    // Digits are rounded up to whole blocks of four, at most the 16 nibbles of a U64: 0x123456
    // with 6 digits gives two blocks, "0012" and "3456". Nibbles above the chosen blocks are not
    // shown.
    const int blocks = std::min((digits + 3) / 4, 4);
    const QChar sep = GetHexBlockSeparator();
    static const char acDigits[] = "0123456789ABCDEF";
    // Sixteen digits and the three separators between four blocks.
    char16_t acText[4 * 4 + 3];
    int n = 0;
    for (int b = blocks - 1; b >= 0; --b) {
        for (int d = 3; d >= 0; --d)
            acText[n++] = char16_t(acDigits[(value >> (16 * b + 4 * d)) & 0xF]);
        if (b > 0 && !sep.isNull())
            acText[n++] = sep.unicode();
    }
    return QString(reinterpret_cast<const QChar*>(acText), n);
}

// The result points into a buffer that the next call on the same thread overwrites, so copy it
// before formatting another number.
const char* FormatHexC(U64 value, int digits, bool prefix)
{
    // One buffer per thread instead of one for the GUI thread and one shared by all others: any number
    // of threads may format at once.
    thread_local char acBuf[24];
    if (digits < 0)
        digits = 0;
    // The cap keeps the text inside acBuf: two prefix characters, 20 digits and a terminator take
    // 23 of its 24 bytes.
    if (digits > 20)
        digits = 20;
    char* p = acBuf;
    if (prefix) {
        *p++ = '0';
        *p++ = 'x';
    }
    for (; digits > 16; --digits) // beyond the 16 nibbles of a U64 only leading zeros remain
        *p++ = '0';
    UTIL_FormatHexN(p, value, 0, digits);
    return acBuf;
}

// Shows a number of which only some nibbles are known: F in nibbleMask marks a known nibble, 0 an
// unknown one that reads X. Value 0x120 with mask 0xFF0 gives "12X".
QString FormatMaskedHex(U64 value, U64 nibbleMask, bool prefix, bool group)
{
    // With everything known this is an ordinary number, and it gets the prefix whatever the caller
    // asked for.
    if (nibbleMask == ~0ull)
        return FormatHex(value, 0, true, group);
    if (nibbleMask == 0)
        return QString();
    // floor(log2(value)) / 4 + 1, from the bit length so that exact powers of two keep their digit.
    const int digits = value == 0 ? 1 : int(double(std::bit_width(value) - 1) / 4 + 1);
    static const char acDigits[] = "0123456789ABCDEF";
    QString text;
    // Works from the lowest nibble up and prepends each character. The length comes from value
    // alone, so unknown nibbles above its highest set bit do not appear. A partly known nibble has
    // no digit to stand for it and makes the whole result empty.
    for (int i = 0; i < digits; ++i) {
        const unsigned m = unsigned(nibbleMask >> (4 * i)) & 0xF;
        if (m == 0)
            text.prepend(QLatin1Char('X'));
        else if (m == 0xF)
            text.prepend(QLatin1Char(acDigits[(value >> (4 * i)) & 0xF]));
        else
            return QString();
    }
    // One separator, four digits from the right, for texts of eight digits or more. It has to go
    // in before the prefix, whose two characters would count in the size.
    const QChar sep = GetHexBlockSeparator();
    if (group && text.size() > 7 && !sep.isNull())
        text.insert(text.size() - 4, sep);
    if (prefix)
        text.prepend(QLatin1String("0x"));
    return text;
}

QString FormatHexBytes(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ').toUpper()); }

QString FormatAddrRange(U64 start, U64 end)
{
    // A range without extent has no text.
    if (start == end)
        return QString();
    // At least 8 digits: a range ending at 2^32 must not read as ending at 0.
    auto addr = [](U64 v) { return QString::fromLatin1(FormatHexC(v, std::max(8, UTIL_GetNumHexDigits(v)), false)); };
    return addr(start) + QLatin1Char('-') + addr(end);
}

QString FormatBinary(U64 value, int digits, bool prefix, int groupLength)
{
    // bit_width(0) is 0, yet zero still needs one digit.
    const int needed = std::max(1, int(std::bit_width(value)));
    // digits can widen the number but never cut it: 5 with digits 2 reads "101", with digits 8
    // "00000101".
    const int n = std::clamp(digits, needed, 64);
    QString text;
    // The inner max avoids a division by zero when grouping is off.
    text.reserve(n + n / std::max(groupLength, 1) + 2);
    for (int i = n - 1, written = 0; i >= 0; --i) {
        // Groups are counted from the highest digit, so ten digits in groups of four come out as
        // 4, 4 and 2.
        if (groupLength > 0 && written > 0 && written % groupLength == 0)
            text += QLatin1Char(' ');
        text += QLatin1Char(((value >> i) & 1) ? '1' : '0');
        ++written;
    }
    // The marker that GetNumberBase recognizes as base 2 and NormalizeNumberText removes.
    if (prefix)
        text.prepend(QLatin1String("b'"));
    return text;
}

// Highest bit first, both ends included: offset 4 and width 3 give "[6:4]".
QString FormatBitRange(int offset, int width)
{
    if (width <= 0)
        return QString();
    return QStringLiteral("[%1:%2]").arg(offset + width - 1).arg(offset);
}

// ---- decimal ----

QString FormatInt(I32 value, bool group, QChar sep) { return FormatI64(value, group, sep); }

QString FormatUInt(U32 value, bool group, QChar sep) { return FormatU64(value, group, sep); }

QString FormatI64(I64 value, bool group, QChar sep)
{
    const bool negative = value < 0;
    // Negating as unsigned also works for INT64_MIN, whose magnitude 2^63 does not fit an I64.
    const U64 magnitude = negative ? 0 - U64(value) : U64(value);
    return _FormatDecimal(magnitude, negative, group, sep);
}

QString FormatU64(U64 value, bool group, QChar sep) { return _FormatDecimal(value, false, group, sep); }

// Expects text already grouped with commas. Unlike in the number formatters, a null separator here
// means removing the commas, not using the shared setting.
QString ApplyGroupSeparator(const QString& text, bool group, QChar sep)
{
    if (!group || sep == QLatin1Char(','))
        return text;
    QString s = text;
    if (sep.isNull())
        s.remove(QLatin1Char(','));
    else
        s.replace(QLatin1Char(','), sep);
    return s;
}

QString FormatDouble(double value, QChar sep)
{
    // The comparison is negated so that NaN, which fails every comparison, takes the plain path
    // too. Below 1000 there is nothing to group.
    if (!(std::fabs(std::trunc(value)) >= 1000) || !std::isfinite(value))
        return QString::number(value, 'g', 6);
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Same exponent letter as the plain form.
    const QString text = english.toString(value, 'g', 6).replace(QLatin1Char('E'), QLatin1Char('e'));
    // The null case is resolved before the call, because ApplyGroupSeparator would take null as a
    // request to drop the commas.
    return ApplyGroupSeparator(text, true, sep.isNull() ? GetDecBlockSeparator() : sep);
}

// A double needs at most 17 significant digits to be restored exactly, so 20 lose nothing.
QString FormatDoubleFull(double value) { return QString::number(value, 'g', 20); }

QString FormatPercent(float value, int decimals)
{
    // Leading spaces line up values below 10, below 100 and from 100 on: "  5.0%", " 50.0%",
    // "100.0%".
    QString text = QString::number(double(value), 'f', std::max(decimals, 0)) + QLatin1Char('%');
    if (value < 10)
        text.prepend(QLatin1String("  "));
    else if (value < 100)
        text.prepend(QLatin1Char(' '));
    return text;
}

// ---- units, times and dates ----

QString GetUnitSuffix(U64 factor, int unitKind)
{
    // Several names may share a factor and the first row gives the text: 60000000000 for a time
    // becomes "min", not "m".
    for (const UNIT_ROW& row : _aUnit)
        if (row.Kind == unitKind && row.Factor == factor)
            return QLatin1String(row.sSuffix);
    // Reached when no row has the factor, as with factor 1 of UNIT_KIND_SCALE, where the number
    // stands without a suffix.
    switch (unitKind) {
    case UNIT_KIND_TIME: return QStringLiteral("s");
    case UNIT_KIND_FREQ: return QStringLiteral("Hz");
    case UNIT_KIND_SIZE: return QStringLiteral("byte");
    default: return QString();
    }
}

QString FormatWithUnit(I64 value, int precision, bool isSigned, bool blank, int unitKind)
{
    const U64 magnitude = (isSigned && value < 0) ? 0 - U64(value) : U64(value);
    U64 factor = 1000000000000000ull;
    // Picks the first factor that leaves fewer than 1000 units, and 10^15 when none does: 1500000
    // gets 10^6 and reads 1.5. The steps are powers of 1000, so a time is never shown in minutes
    // or hours here; 90 seconds stay "90 s".
    for (U64 f : {1ull, 1000ull, 1000000ull, 1000000000ull, 1000000000000ull}) {
        if (magnitude < f * 1000) {
            factor = f;
            break;
        }
    }
    QString text;
    // Exact multiples are printed as integers and ignore precision: 2000000 Hz reads "2 MHz". The
    // factor is cast for the signed case because dividing by a U64 would turn a negative value
    // into a huge one.
    if (magnitude % factor == 0) {
        text = isSigned ? QString::number(value / I64(factor)) : QString::number(U64(value) / factor);
    } else {
        const double q = (isSigned ? double(value) : double(U64(value))) / double(factor);
        // A negative precision means up to ten significant digits without trailing zeros.
        text = precision < 0 ? QString::number(q, 'g', 10) : QString::number(q, 'f', precision);
    }
    if (blank)
        text += QLatin1Char(' ');
    return text + GetUnitSuffix(factor, unitKind);
}

QString FormatFrequency(I64 hz) { return FormatWithUnit(hz, -1, false, true, UNIT_KIND_FREQ); }

QString FormatTime(I64 ns, int precision) { return FormatWithUnit(ns, precision, true, true, UNIT_KIND_TIME); }

QString FormatTimeSpan(U64 value, bool unit, bool nanoseconds, bool separator)
{
    return QString::fromLatin1(UTIL_FormatTimeSpan(value, unit, nanoseconds, separator));
}

// Splits microseconds into hours, minutes, seconds, milliseconds and the rest, and leaves out the
// parts that are zero. Neighbouring small parts merge into one decimal number: 1500000 gives
// "1.5s", 1500 gives "1.5ms", 1001500 gives "1.0015s". Without milliseconds in between they stay
// apart: 1000005 gives "1s 5us".
QString FormatDuration(U64 us)
{
    if (us == 0)
        return QStringLiteral("0");
    const double v = double(us);
    const U64 u = us % 1000;
    const U64 ms = U64(std::trunc(v / 1000)) % 1000;
    const U64 total = U64(std::trunc(v / 1e6));
    const U64 s = total % 60;
    const U64 totalMin = total / 60;
    const U64 m = totalMin % 60;
    const U64 h = totalMin / 60;
    QString text;
    auto part = [&text](const QString& p) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += p;
    };
    if (h)
        part(QString::number(h) + QLatin1Char('h'));
    if (m)
        part(QString::number(m) + QLatin1String("min"));
    if (s) {
        part(QString::number(s));
        // What follows the seconds depends on the next part: a decimal point when milliseconds
        // continue the number, otherwise the unit, with a space if microseconds come after it.
        text += ms ? QLatin1String(".") : u ? QLatin1String("s ") : QLatin1String("s");
    }
    if (ms) {
        if (!text.isEmpty() && !s)
            text += QLatin1Char(' ');
        // After seconds the milliseconds are decimals and need their leading zeros. Trailing zeros
        // may go only if no microseconds follow, since those continue the same digits.
        text += FormatSubSecond(int(ms), s != 0, s != 0 && u == 0);
        if (u && !s)
            text += QLatin1Char('.');
        else if (!u)
            text += s ? QLatin1String("s") : QLatin1String("ms");
    }
    if (u) {
        if (!text.isEmpty() && !s && !ms)
            text += QLatin1Char(' ');
        // Microseconds after milliseconds are the last decimals, so they are padded and trimmed;
        // alone they are a whole number, and 500 must stay "500us".
        text += FormatSubSecond(int(u), ms != 0, ms != 0);
        text += (s && ms) ? QLatin1String("s") : ms ? QLatin1String("ms") : QLatin1String("us");
    }
    return text;
}

// pad and trim are meant for digits behind a decimal point: 5 padded is "005", 500 trimmed is "5".
// Trimming a whole number would change its value. At least one digit remains.
QString FormatSubSecond(int value, bool pad, bool trim)
{
    QString text = QString::number(value);
    if (pad)
        text = text.rightJustified(3, QLatin1Char('0'));
    if (trim)
        while (text.size() > 1 && text.endsWith(QLatin1Char('0')))
            text.chop(1);
    return text;
}

// Two digits each for year, month and day. The remainder of a negative year is negative, hence the
// abs.
QString FormatDateShort(const QDate& date)
{
    return QString::asprintf("%02d%02d%02d", std::abs(date.year() % 100), date.month(), date.day());
}

// ---- raw values ----

QString FormatValue(const void* data, int typeId, int format, int digits, bool prefix, bool group)
{
    // For other values data must hold as many bytes as the type and format read, up to 8; it needs
    // no alignment, as values are copied out bytewise.
    if (!data)
        return QString();
    if (format == DISPLAY_FORMAT_DEFAULT)
        format = (typeId == MT_VOID || typeId == MT_VOIDSTAR) ? DISPLAY_FORMAT_HEX : DISPLAY_FORMAT_DEC;
    // Float, double and bool have one display each, so they are handled before format is looked
    // at.
    if (typeId == MT_FLOAT) {
        float f;
        std::memcpy(&f, data, sizeof(f));
        return FormatDoubleFull(double(f));
    }
    if (typeId == MT_DOUBLE) {
        double d;
        std::memcpy(&d, data, sizeof(d));
        return FormatDoubleFull(d);
    }
    if (typeId == MT_BOOL)
        return FormatBinary(_LoadLE(data, 1), 1, false, 0);
    const int width = _RawWidth(typeId);
    switch (format) {
    case DISPLAY_FORMAT_HEX: return width ? FormatHex(_LoadLE(data, width), digits, prefix, group) : QString();
    case DISPLAY_FORMAT_DEC: {
        const QChar sep = GetDecBlockSeparator();
        switch (typeId) {
        case MT_VOID: return FormatU64(_LoadLE(data, 8), false);
        case MT_INT:
        // _LoadLE extends with zeros, so the sign has to come from the cast to the narrow signed
        // type: FF FF FF FF reads 4294967295 first and -1 after it.
        case MT_LONG: return FormatInt(I32(U32(_LoadLE(data, 4))), group, sep);
        case MT_UINT:
        case MT_ULONG: return FormatUInt(U32(_LoadLE(data, 4)), group, sep);
        case MT_LONGLONG: return FormatI64(I64(_LoadLE(data, 8)), group, sep);
        case MT_ULONGLONG:
        case MT_VOIDSTAR: return FormatU64(_LoadLE(data, 8), group, sep);
        case MT_SHORT: return FormatInt(I16(U16(_LoadLE(data, 2))), group, sep);
        case MT_USHORT: return FormatInt(I32(U16(_LoadLE(data, 2))), group, sep);
        case MT_CHAR: return QString::number(I8(U8(_LoadLE(data, 1))));
        case MT_UCHAR: return QString::number(U8(_LoadLE(data, 1)));
        default: return QString();
        }
    }
    // Shows the first byte only, whatever the type's width.
    case DISPLAY_FORMAT_CHAR: return FormatChar(*static_cast<const U8*>(data));
    case DISPLAY_FORMAT_BINARY: return width ? FormatBinary(_LoadLE(data, width), digits, prefix, 0) : QString();
    default: return QString();
    }
}

QString FormatChar(U8 c)
{
    switch (c) {
    case '\n': return QStringLiteral("'\\n'");
    case '\r': return QStringLiteral("'\\r'");
    case 0: return QStringLiteral("'\\0'");
    default: break;
    }
    // Bytes are taken as Latin-1, so printable characters above 127 show as themselves. The rest
    // become a three-digit decimal code, not an octal one: 27 reads '\027'.
    const QChar ch = QChar::fromLatin1(char(c));
    if (ch.isPrint())
        return QLatin1Char('\'') + ch + QLatin1Char('\'');
    return QString::asprintf("'\\%03d'", int(c));
}

// Adds to a little-endian integer in place and leaves raw exactly size bytes long, or empty when
// size is not 1 to 8.
void AddToRawValue(QByteArray& raw, I64 addend, int size)
{
    if (size < 1 || size > 8) {
        raw.clear();
        return;
    }
    U8 acBytes[8] = {};
    // A shorter raw is extended with zero bytes at its high end, a longer one is cut to size.
    std::memcpy(acBytes, raw.constData(), size_t(std::min<qsizetype>(raw.size(), size)));
    // Unsigned arithmetic wraps within size bytes, so FF plus 1 in one byte gives 00, and a
    // negative addend subtracts.
    _StoreLE(raw, _LoadLE(acBytes, size) + U64(addend), size);
}

bool SwapBytes(int size, void* out, const void* in)
{
    if (!in || !out || (size != 2 && size != 4 && size != 8))
        return false;
    // Going through a local buffer lets in and out be the same memory.
    U8 acTmp[8];
    std::memcpy(acTmp, in, size_t(size));
    std::reverse(acTmp, acTmp + size);
    std::memcpy(out, acTmp, size_t(size));
    return true;
}

// Fixed sizes rather than the host's sizeof: MT_LONG counts 4 bytes even where a host long has 8.
// Types without a size here give 0. The integer and float sizes that ParseValue writes agree with
// these.
int GetMetaTypeSize(int typeId)
{
    switch (typeId) {
    case MT_BOOL:
    case MT_CHAR:
    case MT_UCHAR: return 1;
    case MT_SHORT:
    case MT_USHORT: return 2;
    case MT_INT:
    case MT_UINT:
    case MT_KIND_16:
    case MT_VOIDSTAR:
    case MT_LONG:
    case MT_ULONG:
    case MT_FLOAT: return 4;
    case MT_LONGLONG:
    case MT_ULONGLONG:
    case MT_DOUBLE:
    case MT_KIND_23: return 8;
    default: return 0;
    }
}

const char* GetMetaTypeCName(int typeId)
{
    switch (typeId) {
    case MT_BOOL: return "bool";
    case MT_INT: return "int";
    case MT_UINT: return "unsigned int";
    case MT_LONGLONG: return "long long int";
    case MT_ULONGLONG: return "long long unsigned int";
    case MT_DOUBLE: return "double";
    case MT_KIND_16:
    case MT_VOIDSTAR: return "void*";
    case MT_LONG: return "long int";
    case MT_SHORT: return "short";
    case MT_CHAR: return "char";
    case MT_ULONG: return "long unsigned int";
    case MT_USHORT: return "unsigned short";
    case MT_UCHAR: return "unsigned char";
    case MT_FLOAT: return "float";
    // An empty string rather than null, so the result can be printed without a test.
    default: return "";
    }
}

// ---- scales ----

int GetDecimalExponent(U64 value)
{
    int e = 0;
    for (; value >= 10; value /= 10)
        ++e;
    return e;
}

U64 Pow10(int exponent)
{
    // 10^19 is the largest power of ten that fits a U64.
    if (exponent < 0 || exponent > 19)
        return 1;
    U64 v = 1;
    while (exponent-- > 0)
        v *= 10;
    return v;
}

// Rounds x to 1, 2, 5 or 10 times a power of ten, as for the ticks of an axis: 30 gives 50 upwards
// and 20 downwards. An x that is not positive and finite gives 0 and leaves mantissa unset.
double GetNiceStep(double x, bool roundUp, int* mantissa)
{
    if (!(x > 0) || !std::isfinite(x))
        return 0;
    // Values below 1 are handled through their reciprocal, which reverses the direction of
    // rounding: 0.3 upwards becomes 3.33 downwards, which gives 2, and the result is 1 / 2 = 0.5.
    const bool below1 = x < 1;
    const double value = below1 ? 1 / x : x;
    if (below1)
        roundUp = !roundUp;
    // Beyond the U64 range the exponent stops at 19 (and the mantissa step at 10).
    const double t = std::trunc(value);
    const U64 whole = t >= 18446744073709551615.0 ? ~0ull : U64(t);
    const double e = double(Pow10(GetDecimalExponent(whole)));
    const double b = value / e;
    int m;
    if (roundUp)
        m = b <= 1 ? 1 : b <= 2 ? 2 : b <= 5 ? 5 : 10;
    else
        m = b < 2 ? 1 : b < 5 ? 2 : b < 10 ? 5 : 10;
    // Below 1 this is the mantissa of the reciprocal, so a step of 0.5 reports 2.
    if (mantissa)
        *mantissa = m;
    const double step = m * e;
    return below1 ? 1 / step : step;
}

// ---- parsing ----

void NormalizeNumberText(QString& text, int unitKind, bool decimalComma)
{
    if (text.isEmpty())
        return;
    // Must come before the separators are removed: if the comma is also a separator, "1,5" would
    // otherwise turn into 15 instead of 1.5.
    if (decimalComma && text.contains(QLatin1Char(',')))
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    const QChar hex = GetHexBlockSeparator();
    const QChar dec = GetDecBlockSeparator();
    const QChar bin = GetBinBlockSeparator();
    if (!hex.isNull())
        text.remove(hex);
    if (!dec.isNull() && dec != hex)
        text.remove(dec);
    if (!bin.isNull() && bin != dec)
        text.remove(bin);
    // Only the marker goes; "b'101" leaves "101", and the caller has to supply base 2.
    if (text.startsWith(QLatin1String("b'")))
        text.remove(QLatin1String("b'"));
    // From here on the unit is lost, so GetUnitFactor has to be called on the text beforehand.
    RemoveUnitSuffix(text, unitKind);
    RemoveIntSuffix(text);
}

// Returns 0 when the text has no unit of this kind, and callers then skip the multiplication. Case
// is ignored, so "5m" as a scale means 5000000, while as a time it means five minutes.
U64 GetUnitFactor(const QString& text, int unitKind)
{
    if (!_LastIsLetter(text))
        return 0;
    for (const UNIT_ROW& row : _aUnit)
        if (row.Kind == unitKind && _EndsWithNoCase(text, row.sSuffix))
            return row.Factor;
    return 0;
}

void RemoveUnitSuffix(QString& text, int unitKind)
{
    if (!_LastIsLetter(text))
        return;
    // For "5ms" the row "ms" comes before "s", so both letters go at once and "5" remains.
    for (const UNIT_ROW& row : _aUnit)
        if (row.Kind == unitKind && _EndsWithNoCase(text, row.sSuffix))
            text.chop(qsizetype(std::strlen(row.sSuffix)));
}

// Drops the letters of a C integer suffix, at most two of them in either case: "10UL" becomes
// "10".
void RemoveIntSuffix(QString& text)
{
    auto isSuffix = [&text]() {
        if (text.isEmpty())
            return false;
        const char16_t c = text.back().unicode();
        return c == 'l' || c == 'L' || c == 'u' || c == 'U';
    };
    if (isSuffix()) {
        text.chop(1);
        if (isSuffix())
            text.chop(1);
    }
}

I64 ParseInt(const QString& input, int base, bool* ok)
{
    if (ok)
        *ok = false;
    QString text = input;
    if (text.isEmpty())
        return 0;
    if (text.front().isSpace())
        text = text.trimmed();
    if (text.isEmpty() || !_IsNumberStart(text.front(), false))
        return 0;
    const U64 factor = GetUnitFactor(text, UNIT_KIND_SCALE);
    NormalizeNumberText(text, UNIT_KIND_SCALE, false);
    bool converted = false;
    // Base 16 is read unsigned, so all 64 bits can be given and FFFFFFFFFFFFFFFF returns -1. Any
    // other base value leaves the choice to the prefix of the text.
    const U64 value = base == 16 ? text.toULongLong(&converted, 16) : U64(text.toLongLong(&converted, 0));
    if (ok)
        *ok = converted;
    if (!converted)
        return 0;
    // Multiplying in U64 gives the right bits for negative numbers as well: "-2k" returns -2000.
    return I64(factor ? value * factor : value);
}

double ParseDouble(const QString& input, int unitKind, bool* ok)
{
    if (ok)
        *ok = false;
    QString text = input;
    if (text.isEmpty())
        return 0;
    if (text.front().isSpace())
        text = text.trimmed();
    if (text.isEmpty())
        return 0;
    const char16_t c = text.front().unicode();
    if (!((c >= '0' && c <= '9') || c == '-'))
        return 0;
    const U64 factor = GetUnitFactor(text, unitKind);
    // A comma counts as a decimal point here: "1,5ms" as a time leaves "1.5", and its factor of
    // 1000000 makes it 1500000.
    NormalizeNumberText(text, unitKind, true);
    bool converted = false;
    const double value = text.toDouble(&converted);
    if (ok)
        *ok = converted;
    if (!converted)
        return 0;
    return factor ? value * double(factor) : value;
}

// The result is in nanoseconds: "2min" gives 120000000000. Fractions of a nanosecond are cut off
// and values out of range stop at the limits of I64.
I64 ParseTime(const QString& text, bool* ok) { return _ToI64(ParseDouble(text, UNIT_KIND_TIME, ok)); }

I64 ParseFrequency(const QString& text, bool* ok) { return _ToI64(ParseDouble(text, UNIT_KIND_FREQ, ok)); }

// Compares whole words without regard to case and does not trim. An unknown word also returns
// false, so only ok tells it from a real "off".
bool ParseBool(const QString& text, bool* ok)
{
    static const char* const aTrue[] = {"true", "on", "1", "0x1", "enabled", "active", "yes"};
    static const char* const aFalse[] = {"false", "off", "0", "0x0", "disabled", "inactive", "no"};
    const QString lower = text.toLower();
    for (const char* w : aTrue) {
        if (lower == QLatin1String(w)) {
            if (ok)
                *ok = true;
            return true;
        }
    }
    for (const char* w : aFalse) {
        if (lower == QLatin1String(w)) {
            if (ok)
                *ok = true;
            return false;
        }
    }
    if (ok)
        *ok = false;
    return false;
}

// Gives the little-endian bytes of the value in the type's size, or an empty array when the text
// does not fit the type.
QByteArray ParseValue(const QString& input, int typeId, int base)
{
    QByteArray out;
    if (input.isEmpty())
        return out;
    if (typeId == MT_STRING) {
        // A string is stored as typed: number normalising would cut letters such as a final "l" or "k".
        const QByteArray bytes = input.toLatin1();
        // A length of four bytes precedes the characters: "ab" is stored as 02 00 00 00 61 62.
        _StoreLE(out, U64(bytes.size()), 4);
        out += bytes;
        return out;
    }
    const bool isFloat = typeId == MT_FLOAT || typeId == MT_DOUBLE;
    QString text = input;
    // A unit suffix multiplies, as everywhere else numbers are read; dropping it would store 1 for "1k".
    const U64 factor = GetUnitFactor(text, UNIT_KIND_SCALE);
    NormalizeNumberText(text, UNIT_KIND_SCALE, isFloat);
    if (text.isEmpty())
        return out;
    base = _ValidBase(base);

    if (isFloat) {
        bool ok = false;
        if (typeId == MT_DOUBLE) {
            double d = text.toDouble(&ok);
            if (!ok)
                return out;
            if (factor)
                d *= double(factor);
            out.resize(8);
            std::memcpy(out.data(), &d, 8);
        } else {
            float f = text.toFloat(&ok);
            if (!ok)
                return out;
            // Scaled as a double so that the product is rounded to float only once.
            if (factor)
                f = float(double(f) * double(factor));
            out.resize(4);
            std::memcpy(out.data(), &f, 4);
        }
        return out;
    }

    // Integers: value in 64 bits, then scaled and checked against the type's range.
    bool ok = false;
    // Tells how to read value: when set, it holds the two's complement of a negative number and
    // has to be compared and scaled as I64.
    bool isNegative = false;
    U64 value = 0;
    // Tries the signed reading first and then the unsigned one, so that MT_LONG also takes
    // 0xFFFFFFFF, which toInt refuses. For types with a smaller max the range check below still
    // rejects such a number.
    auto asSigned = [&](bool allowUnsigned, bool wide) {
        const I64 v = wide ? text.toLongLong(&ok, base) : I64(text.toInt(&ok, base));
        if (ok) {
            isNegative = v < 0;
            value = U64(v);
        } else if (allowUnsigned) {
            value = wide ? text.toULongLong(&ok, base) : U64(text.toUInt(&ok, base));
        }
    };
    auto asUnsigned = [&](bool wide) { value = wide ? text.toULongLong(&ok, base) : U64(text.toUInt(&ok, base)); };
    // Consulted for negative values only, so the unsigned types can leave it at 0.
    I64 min = 0;
    U64 max = 0;
    int size = 0;
    switch (typeId) {
    case MT_BOOL: asUnsigned(false), max = 1, size = 1; break;
    case MT_INT: asSigned(true, false), min = INT32_MIN, max = INT32_MAX, size = 4; break;
    case MT_UINT:
    case MT_VOIDSTAR:
    case MT_ULONG: asUnsigned(false), max = UINT32_MAX, size = 4; break;
    case MT_LONGLONG: asSigned(true, true), min = INT64_MIN, max = UINT64_MAX, size = 8; break;
    case MT_ULONGLONG:
    case MT_KIND_23: asUnsigned(true), max = UINT64_MAX, size = 8; break;
    case MT_LONG: asSigned(true, false), min = INT32_MIN, max = UINT32_MAX, size = 4; break;
    case MT_SHORT: asSigned(true, false), min = INT16_MIN, max = INT16_MAX, size = 2; break;
    case MT_CHAR: asSigned(true, false), min = INT8_MIN, max = INT8_MAX, size = 1; break;
    case MT_USHORT: value = text.toUShort(&ok, base), max = UINT16_MAX, size = 2; break;
    case MT_UCHAR: asUnsigned(false), max = UINT8_MAX, size = 1; break;
    default: return out;
    }
    if (!ok)
        return out;
    // Scales before the range check, so "40k" is refused for MT_SHORT although 40 alone would fit.
    // An overflow of 64 bits is caught here, because the wrapped product could pass that check.
    if (factor) {
        if (isNegative) {
            I64 scaled;
            if (__builtin_mul_overflow(I64(value), I64(factor), &scaled))
                return out;
            value = U64(scaled);
        } else if (__builtin_mul_overflow(value, factor, &value)) {
            return out;
        }
    }
    if (isNegative ? I64(value) < min : value > max)
        return out;
    // The range check above makes sure that cutting value to size bytes loses nothing.
    _StoreLE(out, value, size);
    return out;
}

// Reads "start-end" or "start,size"; a comma decides for the second form. "1000,0x20" gives 0x1000
// and 0x1020.
bool ParseAddrRange(const QString& text, U64* start, U64* end)
{
    QChar sep;
    if (text.contains(QLatin1Char(',')))
        sep = QLatin1Char(',');
    else if (text.contains(QLatin1Char('-')))
        sep = QLatin1Char('-');
    else
        return false;
    // Empty parts are kept so that "1000-" still splits in two and then fails in the conversion,
    // while "1-2-3" fails on the count.
    const QStringList parts = text.split(sep, Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    bool ok = false;
    const U64 a = parts[0].toULongLong(&ok, 16);
    if (!ok)
        return false;
    const bool isSize = sep == QLatin1Char(',');
    // Addresses are hexadecimal with or without a prefix, but a size follows its prefix, so "32"
    // is decimal there.
    const U64 b = parts[1].toULongLong(&ok, isSize ? 0 : 16);
    if (!ok)
        return false;
    // Written only after both parts have converted, so a failed call leaves the caller's values
    // alone. Either pointer may be null.
    if (start)
        *start = a;
    if (end)
        *end = isSize ? a + b : b;
    return true;
}

bool IsFloatNumber(const QString& text)
{
    if (text.isEmpty() || !_IsNumberStart(text.front(), true))
        return false;
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

bool IsUnsignedNumber(const QString& text)
{
    // A minus sign passes this test, but toULongLong then refuses the negative number.
    if (text.isEmpty() || !_IsNumberStart(text.front(), false))
        return false;
    bool ok = false;
    text.toULongLong(&ok, 0);
    return ok;
}

bool IsNumber(const QString& text, bool normalize)
{
    if (text.isEmpty())
        return false;
    if (_IsNumberStart(text.front(), false)) {
        bool ok = false;
        text.toULongLong(&ok, 16);
        if (ok)
            return true;
        text.toDouble(&ok);
        if (ok)
            return true;
    }
    if (!normalize)
        return false;
    QString copy = text;
    NormalizeNumberText(copy, UNIT_KIND_SCALE, true);
    // Passing false ends the recursion after one more attempt: "1.5k" fails as typed and passes as
    // "1.5".
    return IsNumber(copy, false);
}

// Guesses the base from the look of the text; 0 means undecided, which the parsers take as a
// choice by prefix.
int GetNumberBase(const QString& text)
{
    if (text.contains(QLatin1String("b'")))
        return 2;
    if (text.contains(QLatin1String("0x")))
        return 16;
    const QChar dec = GetDecBlockSeparator();
    const QChar hex = GetHexBlockSeparator();
    qsizetype pos = dec.isNull() ? -1 : text.lastIndexOf(dec);
    if (pos < 0 && !hex.isNull())
        pos = text.lastIndexOf(hex);
    // A last separator after four characters suggests a hexadecimal block ("0012 3456"), after
    // three a thousands group ("123 456"). Other positions, such as in "12 345" or with several
    // separators, stay undecided.
    return pos == 4 ? 16 : pos == 3 ? 10 : 0;
}

} // namespace TextUtil
