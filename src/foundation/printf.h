#pragma once
// The program's own printf-style formatter and the bounded text primitives of the C modules.
//
// Formatter conversions: '%' [.] [N] [l...] conv, conv one of d i u x X c s p; "%%" writes '%'.
// N is the minimum digit count (zero-filled); "ll" (two or more 'l') makes a number 64 bits wide,
// otherwise its lower 32 bits are used. Hex digits are always upper case. Any other conversion
// character writes nothing and takes no argument. There are no flags, widths for text, or
// floating-point conversions.
//
// Arguments are packed into a typed array by the templates below, so a mismatch between format and
// arguments can never read outside what the caller passed: a conversion without an argument left
// writes nothing, '%s' of a value that is no text writes nothing, '%s' of a null text writes "(null)".
// Floating-point arguments do not compile.
#include "foundation/types.h"

#include <cstddef>
#include <type_traits>

// One packed argument: integers sign- or zero-extended to 64 bits, pointers by address.
struct PRINTF_ARG
{
    U64 value;
    const char* str; // the text of a string argument
    U8 isString;
};

struct PRINTF_ARGS
{
    const PRINTF_ARG* items;
    int count;
};

template <class T>
constexpr PRINTF_ARG PRINTF_MakeArg(const T& v)
{
    using D = std::decay_t<T>;
    using E = std::remove_cv_t<std::remove_pointer_t<D>>;
    if constexpr (std::is_pointer_v<D> &&
                  (std::is_same_v<E, char> || std::is_same_v<E, signed char> || std::is_same_v<E, unsigned char>)) {
        // Text of any 8-bit character type (char, signed char, U8).
        return PRINTF_ARG{static_cast<U64>(reinterpret_cast<uintptr_t>(v)), reinterpret_cast<const char*>(v), 1};
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        return PRINTF_ARG{0, nullptr, 1};
    } else if constexpr (std::is_pointer_v<D>) {
        return PRINTF_ARG{static_cast<U64>(reinterpret_cast<uintptr_t>(v)), nullptr, 0};
    } else if constexpr (std::is_enum_v<D>) {
        return PRINTF_MakeArg(static_cast<std::underlying_type_t<D>>(v));
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        return PRINTF_ARG{static_cast<U64>(static_cast<I64>(v)), nullptr, 0};
    } else if constexpr (std::is_integral_v<D>) {
        return PRINTF_ARG{static_cast<U64>(v), nullptr, 0};
    } else {
        static_assert(std::is_integral_v<D>, "the formatter takes integers, pointers and C strings only");
        return PRINTF_ARG{};
    }
}

// Formats into buffer (size bytes, always terminated, cut silently). Returns a pointer to the terminating
// zero; null when the buffer is missing or the size is below 1.
char* PRINTF_VSNPrintf(char* buffer, I32 size, const char* format, PRINTF_ARGS args);

template <class... A>
inline char* PRINTF_SNPrintf(char* buffer, I32 size, const char* format, const A&... a)
{
    const PRINTF_ARG items[sizeof...(A) + 1] = {PRINTF_MakeArg(a)..., PRINTF_ARG{0, nullptr, 0}};
    return PRINTF_VSNPrintf(buffer, size, format, PRINTF_ARGS{items, static_cast<int>(sizeof...(A))});
}

// Formats into a 4096-byte buffer of the calling thread, valid until its next PRINTF_Static call.
const char* PRINTF_VStatic(const char* format, PRINTF_ARGS args);

template <class... A>
inline const char* PRINTF_Static(const char* format, const A&... a)
{
    const PRINTF_ARG items[sizeof...(A) + 1] = {PRINTF_MakeArg(a)..., PRINTF_ARG{0, nullptr, 0}};
    return PRINTF_VStatic(format, PRINTF_ARGS{items, static_cast<int>(sizeof...(A))});
}

// ---- bounded strings ----

// Copies at most size - 1 characters and terminates; nothing when a string is missing or size is 0.
void UTIL_CopyString(char* dest, const char* src, U32 size);
// Same; returns the number of characters copied.
U64 UTIL_CopyStringEx(char* dest, const char* src, U64 size);
// Appends at most maxCount characters of src to the text in buffer, cut to fit bufferSize.
void UTIL_AppendString(char* buffer, const char* src, U32 maxCount, U32 bufferSize);
// Replace in place; -1 (text unchanged) for a missing or empty pattern, a missing text or replacement,
// or when the result would not fit bufferSize. ReplaceAll searches again from the start of each
// inserted replacement.
int UTIL_ReplaceAll(U32 bufferSize, char* text, const char* pattern, const char* replacement);
int UTIL_ReplaceFirst(U32 bufferSize, char* text, const char* pattern, const char* replacement);
// Puts the text of a 256-byte buffer in double quotes; -1 when it would not fit.
int UTIL_Quote(char* text256);
// count blanks (at most 1023); valid until the calling thread's next call.
const char* UTIL_GetSpaces(int count);
// The part after the last '/' or '\'; "" for a missing path or one without separator.
const char* UTIL_GetFileName(const char* path);
// 32-bit value of 4 bytes, big-endian when asked, else in host order.
U32 UTIL_LoadU32(const void* bytes, int bigEndian);

// ---- numbers ----

int UTIL_GetNumHexDigits(U64 value);
// "0x" when prefix is set, then the lowest digits nibbles (0: as many as needed, at most 16).
// With a null buffer (at least 19 bytes otherwise) the calling thread's number text buffer is used.
char* UTIL_FormatHexN(char* buffer, U64 value, int prefix, int digits);
char* UTIL_FormatHex(char* buffer, U64 value);
// Parses the first run of hex digits and 'x'/'X' in text (at most 16 characters; "0x" skipped). The full
// value is kept, so 0xE000E000 reads as it stands. 0, or -1 when there is no run or it is too long.
int UTIL_ParseHex(const char* text, U64* value);
// "0x"/"0X" and hex digits, or decimal digits; stops at the first other character; wraps at 32 bits.
// 0, or -1 (value untouched) for anything else.
int UTIL_ParseInt(const char* text, I32* value);
// Time span as "[H:]MM:SS.mmm uuu nnn s"; nanoseconds when ns is set, else microseconds. Uses the
// calling thread's number text buffer, shared with UTIL_FormatHexN.
const char* UTIL_FormatTimeSpan(U64 value, int unit, int ns, int separator);
int UTIL_GetTimeTextWidth(U64 timeNs);
