/*
 * Decides whether a display name is selected by a filter text, and turns such a text into an
 * address. Both share one strict hexadecimal parser, which takes the largest allowed value as a
 * parameter: 32 bits when names are compared, 64 bits when an address is resolved.
 */
#include "gui/profile/cpfiltertext.h"

#include "symbols/srcloc.h"
#include "symbols/symsrclines.h"

namespace {

// Strict: an optional "0x" or "0X", then hexadecimal digits only, and a value not above the limit.
bool _ParseHex(const QString& text, U64 limit, U64* value)
{
    qsizetype i = 0;
    if (text.size() > 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X'))
        i = 2;
    if (i >= text.size())
        return false;
    U64 v = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return false;
        // Tests before multiplying, so v cannot wrap. With limit 0xFFFFFFFF, v = 0x0FFFFFFF and
        // digit F still pass, while v = 0x10000000 fails with any further digit.
        if (v > (limit - U64(d)) / 16)
            return false;
        v = v * 16 + U64(d);
    }
    *value = v;
    return true;
}

} // namespace

bool CPFilter_ParseHex32(const QString& text, U32* value)
{
    U64 v = 0;
    if (!_ParseHex(text, 0xFFFFFFFFull, &v))
        return false;
    *value = U32(v);
    return true;
}

bool CPFilter_MatchText(const QString& name, const QString& text)
{
    if (text == u"*")
        return true;
    const bool lead = text.startsWith(u'*');
    const bool trail = text.endsWith(u'*');
    if (lead && trail && text.size() >= 2)
        return name.contains(QStringView(text).mid(1, text.size() - 2));
    if (lead)
        return name.endsWith(QStringView(text).mid(1));
    if (trail)
        return name.startsWith(QStringView(text).left(text.size() - 1));
    // Spelling may differ if the value is equal: "0x1F" selects "0000001f".
    U32 a = 0, b = 0;
    if (CPFilter_ParseHex32(name, &a) && CPFilter_ParseHex32(text, &b) && a == b)
        return true;
    return name == text;
}

U64 CPFilter_ResolveAddr(const QString& text)
{
    U64 addr = 0;
    // Hexadecimal wins over symbols: "add" gives address 0xADD and is not looked up.
    if (_ParseHex(text, ~U64(0), &addr))
        return addr;
    const CSrcLoc loc = CSrcLoc::Parse(text, true);
    const I64 first = ELFAPI_GetAddrBySrcLoc(loc);
    return first == -1 ? CP_FILTER_NO_ADDR : U64(first);
}
