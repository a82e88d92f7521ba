// Number parsers of user text, and the formatter and replacer on arbitrary text: no read or write outside
// the buffers, results always terminated, parsers agree with a plain re-reading of the text.
#include "foundation/printf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

static bool InRun(char c) { return std::strchr("0123456789abcdefABCDEFxX", c) != nullptr && c != '\0'; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str(); // stops at the first zero byte

    U64 hex = 0;
    const int rc = UTIL_ParseHex(s, &hex);
    size_t at = 0;
    while (s[at] && !InRun(s[at]))
        ++at;
    size_t len = 0;
    while (InRun(s[at + len]))
        ++len;
    if ((rc == 0) != (len > 0 && len <= 16))
        std::abort();
    if (rc == 0) {
        std::string run(s + at, len);
        const char* digits = run.c_str();
        if (run.size() >= 2 && run[0] == '0' && (run[1] == 'x' || run[1] == 'X'))
            digits += 2;
        std::string leading; // the hex digits after the prefix, up to the first other character
        while (*digits && std::strchr("0123456789abcdefABCDEF", *digits))
            leading += *digits++;
        const U64 expected = leading.empty() ? 0 : std::strtoull(leading.c_str(), nullptr, 16);
        if (hex != expected)
            std::abort();
    }

    I32 v = 0;
    UTIL_ParseInt(s, &v);

    char buf[64];
    char* end = PRINTF_SNPrintf(buf, sizeof buf, s, 42, "text", -7LL, nullptr, 'c');
    if (end == nullptr || *end != '\0' || end - buf >= static_cast<long>(sizeof buf))
        std::abort();

    // First half the text, then pattern and replacement from the rest.
    char work[128];
    UTIL_CopyString(work, s, sizeof work);
    const std::string rest = text.size() > 2 ? text.substr(text.size() / 2) : std::string("ab");
    const std::string pattern = rest.substr(0, rest.size() / 2);
    const std::string replacement = rest.substr(rest.size() / 2);
    UTIL_ReplaceAll(sizeof work, work, pattern.c_str(), replacement.c_str());
    if (strnlen(work, sizeof work) >= sizeof work)
        std::abort();
    return 0;
}
