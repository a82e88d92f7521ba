// Value codecs of the system variable types.
#include "foundation/valtype.h"

#include "foundation/printf.h"
#include "foundation/sysvars.h"

#include <algorithm>
#include <cstring>

namespace {

bool _IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool _IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for any other character, the terminating zero included, which is what ends
// the loop in _ReadHex.
int _HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

const char* _SkipBlanks(const char* s)
{
    while (_IsBlank(*s)) {
        s++;
    }
    return s;
}

// Reads hexadecimal digits into 32 bits. Null when there is none.
const char* _ReadHex(const char* s, U32* value)
{
    U32 v = 0;
    const char* start = s;
    for (int d; (d = _HexDigit(*s)) >= 0; s++) {
        v = (v << 4) | U32(d);
    }
    *value = v;
    // Comparing with the start tells "no digits" from a value of 0; otherwise the caller gets the
    // first character after the digits and can read on from there.
    return s == start ? nullptr : s;
}

// Reads decimal digits into 32 bits, wrapping. Null when there is none.
const char* _ReadDec(const char* s, U32* value)
{
    U32 v = 0;
    const char* start = s;
    for (; _IsDigit(*s); s++) {
        v = v * 10u + U32(*s - '0');
    }
    *value = v;
    return s == start ? nullptr : s;
}

// A value of the choices or limits form: "0x" and hex digits, "-" and decimal digits, or decimal
// digits; blanks before the digits. Null when no digit follows.
const char* _ReadValue(const char* s, U32* value)
{
    s = _SkipBlanks(s);
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        return _ReadHex(_SkipBlanks(s + 2), value);
    }
    if (*s == '-') {
        // Negating as unsigned wraps by definition: "-5" gives 0xFFFFFFFB, which a cast to I32
        // turns back into -5.
        U32 v;
        s = _ReadDec(_SkipBlanks(s + 1), &v);
        *value = U32(0) - v;
        return s;
    }
    return _ReadDec(s, value);
}

// One item of a choices text.
struct CHOICE
{
    char acLabel[VALTYPE_MAX_LABEL_LEN + 1];
    I32 Value;
};

// Walks the items of a choices text. Next() gives 1 for an item, 0 at the end, VALTYPE_ERR_UNREADABLE
// for an item that fails.
class CChoiceWalker
{
public:
    explicit CChoiceWalker(const char* choices)
        : _s(choices)
    {}

    // Reads a label up to "=" or ",", then an optional value, and leaves _s at the start of the
    // next item. Items without a value count on from the previous one: "Off,On,Auto=5,Manual"
    // yields 0, 1, 5 and 6. Blanks stay part of the label. After a failure _s stands inside the
    // broken item, so callers must stop there.
    int Next(CHOICE* item)
    {
        if (*_s == 0) {
            return 0;
        }
        int n = 0;
        // Characters beyond the label limit are consumed but dropped, so the scan still reaches
        // the separator and acLabel keeps room for its zero.
        while (*_s != 0 && *_s != '=' && *_s != ',') {
            if (n < VALTYPE_MAX_LABEL_LEN) {
                item->acLabel[n++] = *_s;
            }
            _s++;
        }
        item->acLabel[n] = 0;
        // Stands for "no value given"; a negative number in the text is treated alike and gets the
        // running index.
        I32 value = -1;
        if (*_s == '=') {
            _s++;
            if (*_s == 0 || *_s == ',') {
                return VALTYPE_ERR_UNREADABLE;
            }
            U32 v;
            const char* end = _ReadValue(_s, &v);
            if (end == nullptr) {
                return VALTYPE_ERR_UNREADABLE;
            }
            _s = end;
            value = I32(v);
        }
        // Any character other than the separator starts the next label.
        if (*_s == ',') {
            _s++;
        }
        item->Value = value >= 0 ? value : _RunningIndex;
        _RunningIndex = item->Value + 1;
        return 1;
    }

private:
    // Points into the caller's text, which must outlive the walker.
    const char* _s;
    I32 _RunningIndex = 0;
};

// Ignores ASCII case and moves *s past the key only on a full match. Text shorter than the key
// fails at its terminating zero, so nothing beyond that is read.
bool _MatchKey(const char** s, const char* key)
{
    const char* p = *s;
    for (; *key != 0; key++, p++) {
        char c = *p;
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
        char k = *key;
        if (k >= 'A' && k <= 'Z') {
            k = char(k - 'A' + 'a');
        }
        if (c != k) {
            return false;
        }
    }
    *s = p;
    return true;
}

// Expects the minimum first, then the maximum, with no blanks around the keys:
// "SysVarMin=0,SysVarMax=100" gives 0 and 100. The results are raw 32-bit patterns that the caller
// takes as signed or unsigned. Neither output is written until both values have been read.
int _ParseLimits(const char* limits, U32* min, U32* max)
{
    if (limits == nullptr) {
        return VALTYPE_ERR_UNREADABLE;
    }
    const char* s = limits;
    U32 lo, hi;
    if (!_MatchKey(&s, "SysVarMin=") || (s = _ReadValue(s, &lo)) == nullptr) {
        return VALTYPE_ERR_UNREADABLE;
    }
    if (!_MatchKey(&s, ",SysVarMax=") || (s = _ReadValue(s, &hi)) == nullptr) {
        return VALTYPE_ERR_UNREADABLE;
    }
    *min = lo;
    *max = hi;
    return VALTYPE_OK;
}

// Reads the number of an unsigned or signed row's text into 32 bits.
int _ReadNumber(const char* text, bool allowMinus, U32* value)
{
    if (text[0] == '-') {
        if (!allowMinus) {
            return VALTYPE_ERR_NOT_LISTED;
        }
        U32 v;
        if (_ReadDec(_SkipBlanks(text + 1), &v) == nullptr) {
            return VALTYPE_ERR_UNREADABLE;
        }
        *value = U32(0) - v;
        return VALTYPE_OK;
    }
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return _ReadHex(_SkipBlanks(text + 2), value) ? VALTYPE_OK : VALTYPE_ERR_UNREADABLE;
    }
    return _ReadDec(_SkipBlanks(text), value) ? VALTYPE_OK : VALTYPE_ERR_UNREADABLE;
}

} // namespace

// Stores the number of the first item whose label equals text exactly, case included. An
// unreadable item ends the search, so labels after it cannot be selected, and the result is the
// same "no match" as for an unknown label.
int VALTYPE_SelectionFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr || row->sChoices == nullptr) {
        return VALTYPE_ERR_NO_MATCH;
    }
    CChoiceWalker walker(row->sChoices);
    CHOICE item;
    int r;
    while ((r = walker.Next(&item)) > 0) {
        if (std::strcmp(item.acLabel, text) == 0) {
            return SysVars::StoreValue(row, U32(item.Value), alsoSaved > 0) == 0 ? VALTYPE_OK : VALTYPE_ERR_NO_MATCH;
        }
    }
    return VALTYPE_ERR_NO_MATCH;
}

// Looks the stored number up among the choices; of items with equal numbers the first gives the
// label. A null buffer or a size of 0 still yields the result code, so a caller can just test
// whether the value is listed.
int VALTYPE_SelectionToText(const SYSVAR_DESC* row, int, char* buffer, int size)
{
    if (row == nullptr || !SysVars::HasValueSlot(row) || row->sChoices == nullptr) {
        return VALTYPE_ERR_NO_MATCH;
    }
    const I32 value = I32(U32(SysVars::GetValue(row)));
    CChoiceWalker walker(row->sChoices);
    CHOICE item;
    int r;
    while ((r = walker.Next(&item)) > 0) {
        if (item.Value == value) {
            if (buffer != nullptr && size > 0) {
                const size_t n = std::min(std::strlen(item.acLabel), size_t(size - 1));
                std::memcpy(buffer, item.acLabel, n);
                buffer[n] = 0;
            }
            return VALTYPE_OK;
        }
    }
    // r is 0 when the list ran out and negative when an item could not be read; unlike in
    // VALTYPE_SelectionFromText, the two stay distinct.
    return r < 0 ? r : VALTYPE_ERR_NOT_LISTED;
}

const char* VALTYPE_GetSelectionTypeName() { return "string selection"; }

int VALTYPE_ParseLimitsU32(const char* limits, U32* min, U32* max)
{
    U32 lo, hi;
    const int r = _ParseLimits(limits, &lo, &hi);
    if (r == VALTYPE_OK) {
        if (min) {
            *min = lo;
        }
        if (max) {
            *max = hi;
        }
    }
    return r;
}

// Takes the same bits as signed: "SysVarMin=-10" is read as 0xFFFFFFF6 and comes out as -10.
int VALTYPE_ParseLimitsI32(const char* limits, I32* min, I32* max)
{
    U32 lo, hi;
    const int r = _ParseLimits(limits, &lo, &hi);
    if (r == VALTYPE_OK) {
        if (min) {
            *min = I32(lo);
        }
        if (max) {
            *max = I32(hi);
        }
    }
    return r;
}

// The limits are parsed before the text, so a row without readable limits accepts no value. Both
// limits are inclusive: with 0 and 100, "100" is stored and "101" is out of range.
int VALTYPE_UnsignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr) {
        return VALTYPE_ERR_NO_MATCH;
    }
    U32 min, max, value;
    if (VALTYPE_ParseLimitsU32(row->sChoices, &min, &max) != VALTYPE_OK) {
        return VALTYPE_ERR_UNREADABLE;
    }
    const int r = _ReadNumber(text, false, &value);
    if (r != VALTYPE_OK) {
        return r;
    }
    if (value < min || value > max) {
        return VALTYPE_ERR_OUT_OF_RANGE;
    }
    return SysVars::StoreValue(row, value, alsoSaved > 0) == 0 ? VALTYPE_OK : VALTYPE_ERR_NO_MATCH;
}

// Writes text on the failing range checks as well: 150 with limits 0 and 100 gives "Value 150 is
// out of range (Min: 0, Max: 100)". Callers must go by the return code to know whether the buffer
// holds a plain number.
int VALTYPE_UnsignedToText(const SYSVAR_DESC* row, int, char* buffer, int size)
{
    if (row == nullptr || !SysVars::HasValueSlot(row)) {
        return VALTYPE_ERR_NO_MATCH;
    }
    const U32 value = U32(SysVars::GetValue(row));
    U32 min, max;
    if (VALTYPE_ParseLimitsU32(row->sChoices, &min, &max) != VALTYPE_OK) {
        PRINTF_SNPrintf(buffer, size, "%u (Could not check range).", value);
        return VALTYPE_ERR_UNREADABLE;
    }
    if (value < min || value > max) {
        PRINTF_SNPrintf(buffer, size, "Value %u is out of range (Min: %u, Max: %u)", value, min, max);
        return VALTYPE_ERR_OUT_OF_RANGE;
    }
    PRINTF_SNPrintf(buffer, size, "%u", value);
    return VALTYPE_OK;
}

const char* VALTYPE_GetUnsignedTypeName() { return "unsigned int"; }

// Compares as signed but hands the raw bits to the store: "-1" and "0xFFFFFFFF" both count as -1
// and fit limits of -10 to 10.
int VALTYPE_SignedFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr) {
        return VALTYPE_ERR_NO_MATCH;
    }
    I32 min, max;
    U32 bits;
    if (VALTYPE_ParseLimitsI32(row->sChoices, &min, &max) != VALTYPE_OK) {
        return VALTYPE_ERR_UNREADABLE;
    }
    const int r = _ReadNumber(text, true, &bits);
    if (r != VALTYPE_OK) {
        return r;
    }
    const I32 value = I32(bits);
    if (value < min || value > max) {
        return VALTYPE_ERR_OUT_OF_RANGE;
    }
    return SysVars::StoreValue(row, bits, alsoSaved > 0) == 0 ? VALTYPE_OK : VALTYPE_ERR_NO_MATCH;
}

int VALTYPE_SignedToText(const SYSVAR_DESC* row, int, char* buffer, int size)
{
    if (row == nullptr || !SysVars::HasValueSlot(row)) {
        return VALTYPE_ERR_NO_MATCH;
    }
    const I32 value = I32(U32(SysVars::GetValue(row)));
    I32 min, max;
    if (VALTYPE_ParseLimitsI32(row->sChoices, &min, &max) != VALTYPE_OK) {
        PRINTF_SNPrintf(buffer, size, "%d (Could not check range).", value);
        return VALTYPE_ERR_UNREADABLE;
    }
    if (value < min || value > max) {
        PRINTF_SNPrintf(buffer, size, "Value %d is out of range (Min: %d, Max: %d)", value, min, max);
        return VALTYPE_ERR_OUT_OF_RANGE;
    }
    PRINTF_SNPrintf(buffer, size, "%d", value);
    return VALTYPE_OK;
}

const char* VALTYPE_GetSignedTypeName() { return "signed int"; }

// Accepts a row only if its type reports the name that VALTYPE_GetStringTypeName returns; if just
// one of the two literals changed, rows whose type uses that function would be refused.
int VALTYPE_StringFromText(const SYSVAR_DESC* row, int alsoSaved, const char* text)
{
    if (row == nullptr || text == nullptr || row->pType == nullptr || row->pType->pfGetTypeName == nullptr) {
        return VALTYPE_ERR_NO_MATCH;
    }
    const char* typeName = row->pType->pfGetTypeName();
    if (typeName == nullptr || std::strcmp(typeName, "string") != 0) {
        return VALTYPE_ERR_NO_MATCH;
    }
    if (std::strlen(text) > size_t(SYSVAR_TEXT_SIZE)) {
        return VALTYPE_ERR_NO_MATCH;
    }
    return SysVars::StoreText(row, text, alsoSaved > 0) == 0 ? VALTYPE_OK : VALTYPE_ERR_NO_MATCH;
}

int VALTYPE_StringToText(const SYSVAR_DESC* row, int, char* buffer, int size)
{
    if (row == nullptr || !SysVars::HasValueSlot(row)) {
        return VALTYPE_ERR_NO_MATCH;
    }
    // Without a buffer the call only confirms that the row has a value slot.
    if (buffer == nullptr || size <= 0) {
        return VALTYPE_OK;
    }
    const QByteArray text = SysVars::GetTextValue(row);
    const int n = std::min(int(text.size()), size - 1);
    if (n > 0) {
        std::memcpy(buffer, text.constData(), size_t(n));
        buffer[n] = 0;
    }
    return VALTYPE_OK;
}

const char* VALTYPE_GetStringTypeName() { return "string"; }

const char* VALTYPE_GetU64TypeName() { return "unsigned long long"; }
