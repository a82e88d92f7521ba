/*
 * Formats text printf-style into bounded buffers and offers helpers for C strings, hexadecimal and
 * integer parsing, and time text. The formatter walks the format once, takes packed arguments in
 * order and writes through a cursor that keeps one byte free for the terminator, cutting what does
 * not fit. The time formatter is built on it, and the hexadecimal formatter uses the same digit
 * table. Several functions return a buffer of the calling thread, so a result must be used or
 * copied before that thread calls again; hexadecimal and time text share one such buffer.
 */
#include "foundation/printf.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

const char kDigits[] = "0123456789ABCDEF";

// Widths beyond this only add zeros that no buffer of the program can hold.
constexpr int kMaxDigitCount = 8192;

// Write cursor over the caller's buffer. With size at least 1, pos never passes size - 1, so the
// terminator can be stored at buf[pos] even after the output was cut.
struct Out
{
    char* buf;
    I32 size;
    I32 pos;

    I32 Room() const { return size - 1 - pos; }
    void Put(char c)
    {
        if (pos + 1 < size)
            buf[pos++] = c;
    }
    void PutN(const char* s, size_t n)
    {
        const I32 room = Room();
        if (room <= 0)
            return;
        const size_t k = n < static_cast<size_t>(room) ? n : static_cast<size_t>(room);
        std::memcpy(buf + pos, s, k);
        pos += static_cast<I32>(k);
    }
};

// Writes the digits lowest first into tmp, then copies them out reversed after the zero fill. 64
// characters are ample, as a U64 has at most 20 decimal digits.
void PutNumber(Out& out, U64 magnitude, unsigned base, int minDigits)
{
    char tmp[64];
    int n = 0;
    // Constant divisors, so the compiler multiplies instead of dividing.
    if (base == 16) {
        do {
            tmp[n++] = kDigits[magnitude & 0xF];
            magnitude >>= 4;
        } while (magnitude != 0);
    } else {
        // Divides in 64 bits just until the rest fits 32 bits; the loop below finishes with
        // cheaper 32-bit steps and, being a do-while, still writes one '0' for zero.
        while (magnitude > 0xFFFFFFFFu) {
            tmp[n++] = kDigits[magnitude % 10];
            magnitude /= 10;
        }
        U32 m = static_cast<U32>(magnitude);
        do {
            tmp[n++] = kDigits[m % 10];
            m /= 10;
        } while (m != 0);
    }
    // Stops as soon as the buffer is full, so a large digit count costs no more than the room
    // left.
    for (int i = n; i < minDigits && out.Room() > 0; ++i)
        out.Put('0');
    const I32 room = out.Room();
    if (room <= 0)
        return;
    const int k = n < room ? n : room;
    // When the digits do not fit, the leading ones are kept: 1234 with room for 2 gives "12".
    for (int i = 0; i < k; ++i)
        out.buf[out.pos + i] = tmp[n - 1 - i];
    out.pos += k;
}

} // namespace

char* PRINTF_VSNPrintf(char* buffer, I32 size, const char* format, PRINTF_ARGS args)
{
    if (buffer == nullptr || size < 1)
        return nullptr;
    Out out{buffer, size, 0};
    int nextArg = 0;
    // Hands out the arguments in order and returns null once they are used up; the conversions
    // then write nothing.
    auto take = [&]() -> const PRINTF_ARG* { return nextArg < args.count ? &args.items[nextArg++] : nullptr; };
    const char* p = format ? format : "";
    while (*p != '\0') {
        if (*p != '%') {
            const char* q = p;
            while (*q != '\0' && *q != '%')
                ++q;
            out.PutN(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        ++p;
        if (*p == '%') {
            out.Put('%');
            ++p;
            continue;
        }
        if (*p == '.')
            ++p;
        int minDigits = 0;
        while (*p >= '0' && *p <= '9') {
            minDigits = minDigits * 10 + (*p - '0');
            // Clamping inside the loop also keeps the next multiplication by 10 from overflowing
            // int on a long run of digits.
            if (minDigits > kMaxDigitCount)
                minDigits = kMaxDigitCount;
            ++p;
        }
        int longs = 0;
        while (*p == 'l') {
            ++longs;
            ++p;
        }
        const char conv = *p;
        // A format that ends inside a conversion, such as "50%", ends the output here; stepping
        // over the zero would read past the format.
        if (conv == '\0')
            break;
        ++p;
        const bool wide = longs >= 2;
        switch (conv) {
        case 'd':
        case 'i': {
            const PRINTF_ARG* a = take();
            if (a == nullptr)
                break;
            // The cast through I32 restores the sign of a 32-bit value: 0xFFFFFFFF prints as -1
            // with "%d", but as 4294967295 with "%lld" when it was passed as unsigned.
            const I64 v = wide ? static_cast<I64>(a->value) : static_cast<I64>(static_cast<I32>(a->value));
            U64 magnitude = static_cast<U64>(v);
            if (v < 0) {
                out.Put('-');
                // Negating in unsigned arithmetic also works for the lowest I64, whose magnitude
                // has no signed form. The sign is not part of the digit count, so "%03d" of -5
                // gives "-005".
                magnitude = U64(0) - magnitude;
            }
            PutNumber(out, magnitude, 10, minDigits);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            const PRINTF_ARG* a = take();
            if (a == nullptr)
                break;
            const U64 v = wide ? a->value : static_cast<U32>(a->value);
            PutNumber(out, v, conv == 'u' ? 10 : 16, minDigits);
            break;
        }
        case 'c': {
            const PRINTF_ARG* a = take();
            if (a != nullptr)
                out.Put(static_cast<char>(a->value));
            break;
        }
        case 's': {
            const PRINTF_ARG* a = take();
            // An argument that is no text has already been taken at this point, so the conversions
            // after it still get their own arguments.
            if (a != nullptr && a->isString) {
                const char* s = a->str ? a->str : "(null)";
                out.PutN(s, std::strlen(s));
            }
            break;
        }
        case 'p': {
            const PRINTF_ARG* a = take();
            if (a != nullptr)
                PutNumber(out, static_cast<U32>(a->value), 16, 8);
            break;
        }
        default: break; // not a conversion: nothing written, no argument taken
        }
    }
    buffer[out.pos] = '\0';
    return buffer + out.pos;
}

// String arguments are read while the buffer is being written, so they must not point to the
// result of an earlier call on the same thread.
const char* PRINTF_VStatic(const char* format, PRINTF_ARGS args)
{
    thread_local char buffer[4096];
    PRINTF_VSNPrintf(buffer, sizeof buffer, format, args);
    return buffer;
}

// ---- bounded strings ----

void UTIL_CopyString(char* dest, const char* src, U32 size) { UTIL_CopyStringEx(dest, src, size); }

U64 UTIL_CopyStringEx(char* dest, const char* src, U64 size)
{
    if (dest == nullptr || src == nullptr || size == 0)
        return 0;
    U64 n = 0;
    // The size is tested before src is read, so src needs no terminator within its first size - 1
    // characters. "hello" with size 4 gives "hel" and returns 3.
    while (n + 1 < size && src[n] != '\0') {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = '\0';
    return n;
}

void UTIL_AppendString(char* buffer, const char* src, U32 maxCount, U32 bufferSize)
{
    if (buffer == nullptr || src == nullptr || bufferSize == 0)
        return;
    const size_t len = strnlen(buffer, bufferSize);
    if (len + 1 >= bufferSize)
        return; // unterminated or full
    // One byte stays reserved for the terminator: "abcde" in an 8-byte buffer leaves room for 2
    // more characters, or fewer if maxCount is smaller.
    size_t room = bufferSize - 1 - len;
    if (room > maxCount)
        room = maxCount;
    size_t n = 0;
    while (n < room && src[n] != '\0') {
        buffer[len + n] = src[n];
        ++n;
    }
    buffer[len + n] = '\0';
}

namespace {

// Returns 0 also when the pattern does not occur. The search never goes back before the last
// insertion: replacing all "ab" by "b" in "aab" gives "ab", as the new match starts too early to
// be found.
int Replace(U32 bufferSize, char* text, const char* pattern, const char* replacement, bool all)
{
    if (text == nullptr || pattern == nullptr || replacement == nullptr || *pattern == '\0' || bufferSize == 0)
        return -1;
    const size_t len = strnlen(text, bufferSize);
    if (len >= bufferSize)
        return -1;
    const size_t patLen = std::strlen(pattern);
    const size_t repLen = std::strlen(replacement);
    // Work on a copy so that a result that does not fit leaves the text as it was.
    std::string work(text, len);
    size_t from = 0;
    for (;;) {
        const size_t at = work.find(pattern, from, patLen);
        if (at == std::string::npos)
            break;
        const bool same = work.compare(at, patLen, replacement, repLen) == 0;
        work.replace(at, patLen, replacement, repLen);
        // Tested after each replacement, which also ends the loop when the replacement contains
        // the pattern: "a" to "aa" grows until it no longer fits and returns -1.
        if (work.size() + 1 > bufferSize)
            return -1;
        if (!all)
            break;
        // The search goes on from the inserted text; a replacement that changed nothing would be found
        // again at once, so skip it.
        from = same ? at + repLen : at;
    }
    std::memcpy(text, work.c_str(), work.size() + 1);
    return 0;
}

} // namespace

int UTIL_ReplaceAll(U32 bufferSize, char* text, const char* pattern, const char* replacement)
{
    return Replace(bufferSize, text, pattern, replacement, true);
}

int UTIL_ReplaceFirst(U32 bufferSize, char* text, const char* pattern, const char* replacement)
{
    return Replace(bufferSize, text, pattern, replacement, false);
}

int UTIL_Quote(char* text256)
{
    if (text256 == nullptr)
        return -1;
    const size_t len = strnlen(text256, 256);
    // Two quotes and the terminator must fit too, so the longest text accepted has 253 characters.
    if (len + 2 >= 256)
        return -1;
    // The ranges overlap, so this has to be memmove, and it must run before the opening quote
    // overwrites the first character.
    std::memmove(text256 + 1, text256, len);
    text256[0] = '"';
    text256[len + 1] = '"';
    text256[len + 2] = '\0';
    return 0;
}

const char* UTIL_GetSpaces(int count)
{
    static const char* const kShort[] = {"",       " ",       "  ",       "   ",       "    ",      "     ",
                                         "      ", "       ", "        ", "         ", "          "};
    if (count <= 0)
        return "";
    if (count <= 10)
        return kShort[count];
    thread_local char buffer[1024];
    const int n = count < 1023 ? count : 1023;
    std::memset(buffer, ' ', static_cast<size_t>(n));
    buffer[n] = '\0';
    return buffer;
}

const char* UTIL_GetFileName(const char* path)
{
    if (path == nullptr)
        return "";
    const char* name = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    return name ? name : "";
}

U32 UTIL_LoadU32(const void* bytes, int bigEndian)
{
    const U8* b = static_cast<const U8*>(bytes);
    if (bigEndian)
        return (U32(b[0]) << 24) | (U32(b[1]) << 16) | (U32(b[2]) << 8) | U32(b[3]);
    U32 v;
    // Copying the bytes avoids a direct U32 read, which would need an aligned address.
    std::memcpy(&v, b, 4);
    return v;
}

// ---- numbers ----

int UTIL_GetNumHexDigits(U64 value)
{
    // A non-zero upper half means all 8 lower digits count, so just the upper half is measured:
    // 0x100000000 gives 8 + 1 = 9. Zero counts as one digit.
    if (value >> 32)
        return 8 + UTIL_GetNumHexDigits(value >> 32);
    int n = 1;
    while (n < 8 && (value >> (4 * n)) != 0)
        ++n;
    return n;
}

namespace {
thread_local char t_numberText[2048];
}

char* UTIL_FormatHexN(char* buffer, U64 value, int prefix, int digits)
{
    char* out = buffer ? buffer : t_numberText;
    if (digits <= 0)
        digits = UTIL_GetNumHexDigits(value);
    // Keeps the shift below at 60 or less; shifting a U64 by 64 or more is undefined.
    if (digits > 16)
        digits = 16;
    char* p = out;
    if (prefix) {
        *p++ = '0';
        *p++ = 'x';
    }
    for (int i = digits - 1; i >= 0; --i)
        *p++ = kDigits[(value >> (4 * i)) & 0xF];
    *p = '\0';
    return out;
}

char* UTIL_FormatHex(char* buffer, U64 value) { return UTIL_FormatHexN(buffer, value, 1, 0); }

namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that passed IsHexDigit. Setting bit 0x20 folds upper case to lower, so 'B'
// and 'b' both give 11.
unsigned HexValue(char c)
{
    if (c <= '9')
        return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

} // namespace

int UTIL_ParseHex(const char* text, U64* value)
{
    if (text == nullptr)
        return -1;
    auto inRun = [](char c) { return IsHexDigit(c) || c == 'x' || c == 'X'; };
    const char* s = text;
    while (*s != '\0' && !inRun(*s))
        ++s;
    if (*s == '\0')
        return -1;
    size_t runLen = 0;
    while (inRun(s[runLen]))
        ++runLen;
    // The limit counts the whole run, including a "0x" prefix. For " 0x1F," the run is "0x1F", 4
    // characters long, and the value is 31.
    if (runLen > 16)
        return -1;
    const char* q = s;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))
        q += 2;
    U64 v = 0; // at most 16 digits: no overflow
    while (IsHexDigit(*q))
        v = (v << 4) | HexValue(*q++);
    if (value)
        *value = v;
    return 0;
}

// Signs and leading blanks are refused, and a leading 0 does not mean octal: "010" gives 10.
// Digits gather in a U32 so that wrapping is well defined; "0xFFFFFFFF" gives -1.
int UTIL_ParseInt(const char* text, I32* value)
{
    if (text == nullptr)
        return -1;
    U32 v = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char* p = text + 2;
        if (!IsHexDigit(*p))
            return -1;
        while (IsHexDigit(*p))
            v = (v << 4) | HexValue(*p++);
    } else if (text[0] >= '0' && text[0] <= '9') {
        for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
            v = v * 10u + static_cast<U32>(*p - '0');
    } else {
        return -1;
    }
    if (value)
        *value = static_cast<I32>(v);
    return 0;
}

// Splits the value into groups of three digits below the second, then into seconds, minutes and
// hours, and leaves out leading hours and minutes that are zero. 3723004005006 ns with unit and
// separator gives "1:02:03.004 005 006 s".
const char* UTIL_FormatTimeSpan(U64 value, int unit, int ns, int separator)
{
    const double d = static_cast<double>(value);
    const U64 thousand = 1000;
    U64 n = 0, u, m, secs;
    if (ns) {
        n = value % thousand;
        u = static_cast<U64>(std::trunc(d / 1e3)) % thousand;
        m = static_cast<U64>(std::trunc(d / 1e6)) % thousand;
        secs = static_cast<U64>(std::trunc(d / 1e9));
    } else {
        u = value % thousand;
        m = static_cast<U64>(std::trunc(d / 1e3)) % thousand;
        secs = static_cast<U64>(std::trunc(d / 1e6));
    }
    const U64 s = secs % 60;
    const U64 minutes = secs / 60;
    const U64 mm = minutes % 60;
    const U64 h = minutes / 60;
    const char* sep = separator ? " " : "";
    const char* un = unit ? " s" : "";
    char* buf = t_numberText;
    const I32 size = sizeof t_numberText;
    if (ns) {
        if (h != 0)
            PRINTF_SNPrintf(buf, size, "%u:%02u:%02u.%03u%s%03u%s%03u%s", h, mm, s, m, sep, u, sep, n, un);
        else if (mm != 0)
            PRINTF_SNPrintf(buf, size, "%02u:%02u.%03u%s%03u%s%03u%s", mm, s, m, sep, u, sep, n, un);
        else
            PRINTF_SNPrintf(buf, size, "%u.%03u%s%03u%s%03u%s", s, m, sep, u, sep, n, un);
    } else {
        if (h != 0)
            PRINTF_SNPrintf(buf, size, "%u:%02u:%02u.%03u%s%03u%s", h, mm, s, m, sep, u, un);
        else if (mm != 0)
            PRINTF_SNPrintf(buf, size, "%02u:%02u.%03u%s%03u%s", mm, s, m, sep, u, un);
        else
            PRINTF_SNPrintf(buf, size, "%u.%03u%s%03u%s", s, m, sep, u, un);
    }
    return buf;
}

// The limits are 1000, 100, 10 and 1 hours and 1 minute in nanoseconds, tested from the largest
// down so that the first hit decides; two hours (7.2e12) give 18.
int UTIL_GetTimeTextWidth(U64 timeNs)
{
    const double t = static_cast<double>(timeNs);
    if (t > 3.6e15)
        return 22;
    if (t > 3.6e14)
        return 21;
    if (t > 3.6e13)
        return 20;
    if (t > 3.6e12)
        return 18;
    if (t > 6e10)
        return 16;
    return 13;
}
