// CSymbol: value bytes from the target or a memory snapshot, the number readers and the value texts.
#include "expr/expr_internal.h"
#include "expr/exprtarget.h"
#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"

#include <QStringDecoder>

#include <cstring>
#include <utility>

namespace {

// Adds up to n bytes, least significant first, so the bytes 34 12 give 0x1234. It stops early at
// the end of the array or after 8 bytes, and bytes that are not there count as zero.
U64 _LoadLE(const QByteArray& bytes, int n)
{
    U64 v = 0;
    for (int i = 0; i < n && i < bytes.size() && i < 8; ++i)
        v |= U64(U8(bytes[i])) << (8 * i);
    return v;
}

// The inverse of _LoadLE. n must not exceed 8, since a shift by 64 bits or more is undefined;
// ReadData passes 4 or a count capped at 8.
QByteArray _StoreLE(U64 value, int n)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char(value >> (8 * i));
    return b;
}

// Reads the low bits of value as a two's complement number. With 4 bits and 0xD, the sign bit is
// 8, 13 ^ 8 is 5, and 5 - 8 gives -3. Widths of 0 or less, or of 64 and more, return the value as
// it is, which also keeps the shift below defined.
I64 _SignExtend(U64 value, int bits)
{
    if (bits <= 0 || bits >= 64)
        return I64(value);
    const U64 sign = 1ull << (bits - 1);
    value &= (sign << 1) - 1;
    return I64((value ^ sign) - sign);
}

// The text of a zero-terminated UTF-8 string.
QString _Utf8Text(const QByteArray& bytes)
{
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

} // namespace

// Bytes stored by SetData win; the constant data counts only while there are none.
const QByteArray& CSymbol::_ValueBytes() const { return m_ValueData.isEmpty() ? GetConstData() : m_ValueData; }

// The same precedence for texts. A string read as empty is stored as a single NUL, so it still
// hides the constant data here.
const QByteArray& CSymbol::_StringBytes() const
{
    const SExtras& e = _Extras();
    return e.StringData.isEmpty() ? e.ConstData : e.StringData;
}

// Fills the value from the first source that applies: a constant location, the address for an
// array, the memory snapshot in context, then the target. Returns 0 when done, -1 for a size below
// 1, -5 for a count that does not fit while connected, -2 without an available location and -4
// when nothing could be read.
int CSymbol::ReadData(I64 addr, int size, int count, const CTokenInfo& context)
{
    if (size < 1)
        return -1;
    // A count of -1 stands for the size itself.
    if (count == -1)
        count = size;
    const int n = size < count ? size : count;
    // A constant is the value. A local's place is the one worked out in its frame: the one it was made with
    // belongs to the PC it was made at, and stands for a computed value by the expression's first operation.
    const ELF_SYM_LOC place = m_Handle && !m_IsFixedLoc && IsLocal() ? GetLoc() : GetStoredLoc();
    if (place.NumPieces > 0 && place.Pieces[0].Kind == ELF_LOC_CONST && !ELF_IsMixedLoc(place)) {
        // Capped at 8 bytes because the constant is one 64-bit number; SetData then fits it to the
        // symbol's own size.
        SetData(_StoreLE(place.Pieces[0].Value, n < 8 ? n : 8));
        return 0;
    }
    // The value of an array is its address, stored once as 4 bytes, and its characters are fetched
    // separately. The result is 0 even if no text could be read.
    if (IsArray()) {
        if (m_ValueData.isEmpty())
            SetData(_StoreLE(U64(GetAddr()), 4));
        _FetchString();
        return 0;
    }
    IExprTarget* target = EXPR_GetTarget();
    const bool connected = target->IsConnected();
    // Past this check a connected read has size <= count <= 8, so n equals size and fits the
    // 8-byte buffer below.
    if (connected && (count < 1 || count > 8 || count < size))
        return -5;
    // context.Value holds the address of a buffer in which the bytes of the ranges lie back to
    // back, in list order. With a range of 16 bytes at 0x100 followed by one of 8 bytes at 0x200,
    // address 0x204 is found at buffer offset 16 + 4 = 20. A null buffer, or a value not wholly
    // inside one range, gives zeros and still returns 0.
    if (addr >= 0 && !context.Ranges.isEmpty()) {
        const U8* bytes = reinterpret_cast<const U8*>(uintptr_t(context.Value));
        if (!bytes) {
            SetData(QByteArray(n, 0));
            return 0;
        }
        U64 offset = 0;
        for (const CAddrRange& r : context.Ranges) {
            if (r.Addr <= U64(addr) && r.GetEnd() >= U64(addr) + U64(size)) {
                SetData(_FromMemoryOrder(
                    QByteArray(reinterpret_cast<const char*>(bytes + offset + (U64(addr) - r.Addr)), n)));
                return 0;
            }
            offset += r.NumBytes;
        }
        SetData(QByteArray(n, 0));
        return 0;
    }
    if (!connected) {
        // Nothing is read without a target: the value stays unread and says so.
        m_Unreadable = true;
        return -4;
    }
    ELF_SYM_LOC loc = GetLoc();
    if (loc.NumPieces == 0 || !ELF_IsLocAvailable(loc))
        return -2;
    // A member of an aggregate held in a register: its bytes at its offset in the register.
    int skip = 0;
    // The register is read from its first byte and the leading bytes are dropped afterwards: a
    // 2-byte member at offset 4 reads 6 bytes and keeps the last two. The sum may not pass 8, the
    // size of the buffer.
    if (loc.NumPieces == 1 && loc.Pieces[0].Kind == ELF_LOC_REG && loc.Pieces[0].Offset > 0) {
        skip = loc.Pieces[0].Offset;
        loc.Pieces[0].Offset = 0;
        if (skip + n > 8) {
            m_Unreadable = true;
            return -4;
        }
    }
    U8 buffer[8] = {};
    // Held in a local because the pointer handed to ReadSymData points into it.
    const QByteArray zone = context.sText.toLatin1();
    if (target->ReadSymData(loc, U32(skip + n), zone.isEmpty() ? nullptr : zone.constData(), buffer) != 0) {
        m_Unreadable = true;
        return -4;
    }
    SetData(FromTargetOrder(QByteArray(reinterpret_cast<const char*>(buffer + skip), n), loc));
    return 0;
}

// Only a value held purely in memory has the program's byte order; bytes from registers or mixed
// locations pass unchanged.
QByteArray CSymbol::FromTargetOrder(const QByteArray& bytes, const ELF_SYM_LOC& loc) const
{
    return ELF_IsMemLoc(loc) && !ELF_IsMixedLoc(loc) ? _FromMemoryOrder(bytes) : bytes;
}

QByteArray CSymbol::ToTargetOrder(const QByteArray& bytes, const ELF_SYM_LOC& loc) const
{
    // Reversing the bytes of a number is its own inverse.
    return FromTargetOrder(bytes, loc);
}

QByteArray CSymbol::_FromMemoryOrder(const QByteArray& bytes) const
{
    // A big-endian program keeps its numbers most significant byte first; value bytes are least
    // significant first. An aggregate's bytes are its memory image.
    if (!EXPR_IsBigEndianProgram() || m_Kind == SYM_KIND_STRUCT || m_Kind == SYM_KIND_UNION ||
        m_Kind == SYM_KIND_CLASS || bytes.size() < 2)
        return bytes;
    // For example 00 00 12 34 becomes 34 12 00 00, which _LoadLE reads as 0x1234.
    QByteArray swapped(bytes.size(), 0);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        swapped[i] = bytes[bytes.size() - 1 - i];
    return swapped;
}

// Returns whether the stored bytes changed. Structs, unions and arrays keep the bytes as given;
// other kinds take at most 8 and are fitted to m_ValueSize.
bool CSymbol::SetData(const QByteArray& bytes)
{
    // Empty bytes leave the flag alone, so GetValueText can go on saying that the value is not
    // readable.
    if (!bytes.isEmpty())
        m_Unreadable = false;
    if (m_Kind == SYM_KIND_STRUCT || m_Kind == SYM_KIND_UNION || IsArray()) {
        const bool changed = bytes != m_ValueData;
        // Building from pointer and size makes a deep copy, so the value shares no buffer with the
        // caller's array.
        m_ValueData = QByteArray(bytes.constData(), bytes.size());
        return changed;
    }
    if (bytes.size() > 8)
        return false;
    QByteArray b = bytes;
    // The low bytes come first, so truncating drops the high ones: 34 12 00 00 fitted to 2 bytes
    // is 34 12. Padding adds zeros and does not extend a sign.
    if (!b.isEmpty() && m_ValueSize > 0 && b.size() != m_ValueSize) {
        if (b.size() > m_ValueSize)
            b.truncate(m_ValueSize);
        else
            b.append(QByteArray(m_ValueSize - b.size(), 0));
    }
    const bool changed = b != m_ValueData;
    m_ValueData = QByteArray(b.constData(), b.size());
    // The cached text belongs to the old value; an unchanged value keeps it.
    if (changed)
        _ClearStringData();
    return changed;
}

bool CSymbol::SetStringData(const QByteArray& raw)
{
    _StoreString(raw);
    return true;
}

// Decodes raw characters and caches them as UTF-8. It is const and writes through _MutableExtras,
// so that the const getters can fetch a text on demand. Empty input drops the cached text.
void CSymbol::_StoreString(const QByteArray& raw) const
{
    if (raw.isEmpty()) {
        _ClearStringData();
        return;
    }
    QString text;
    if (_Type().GetBaseTypeSize() == 1) {
        text = _Utf8Text(raw);
    } else {
        QList<char16_t> units;
        // Units are expected low byte first, which is why _FetchString swaps them for a big-endian
        // program. An odd last byte is ignored.
        for (qsizetype i = 0; i + 1 < raw.size(); i += 2)
            units.append(char16_t(U8(raw[i]) | U8(raw[i + 1]) << 8));
        const qsizetype zero = units.indexOf(u'\0');
        if (zero >= 0)
            units.resize(zero);
        text = QString(reinterpret_cast<const QChar*>(units.constData()), units.size());
    }
    if (!text.isEmpty()) {
        text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
        if (!raw.contains('\0'))
            text += QStringLiteral("...");
        _MutableExtras().StringData = text.toUtf8();
    } else {
        // Marks a string that was read and is empty, as distinct from one not read yet.
        _MutableExtras().StringData = QByteArray(1, '\0');
    }
}

void CSymbol::_FetchString() const
{
    // A character array shows its characters up to the first zero; they are read when first asked for,
    // in steps of 8 bytes up to the zero (and at most kMaxStringBytes).
    constexpr U32 kMaxStringBytes = 1024;
    const SYMBOL_ARRAY_INFO& array = GetArrayInfo();
    if (!IsArray() || !GetStringData().isEmpty() || !GetConstData().isEmpty() || array.NumDims != 1 || !IsShownAsText())
        return;
    const U32 unit = array.ElementSize;
    IExprTarget* target = EXPR_GetTarget();
    // Memory is read only while the target is connected and halted.
    if ((unit != 1 && unit != 2) || !target->IsConnected() || !target->IsHalted())
        return;
    bool valid = false;
    const I64 addr = GetAddr(&valid);
    if (!valid || addr < 0)
        return;
    // An array of 20 bytes is read in steps of 8, 8 and 4.
    const U32 total = array.TotalSize < kMaxStringBytes ? array.TotalSize : kMaxStringBytes;
    const bool big = EXPR_IsBigEndianProgram();
    QByteArray raw;
    for (U32 offset = 0; offset < total; offset += 8) {
        const U32 n = total - offset < 8 ? total - offset : 8;
        U8 buffer[8] = {};
        // A failed step ends the loop, but the characters gathered before it are still shown.
        if (target->ReadSymData(EXPR_OnePiece(ELF_LOC_MEM, U32(addr) + offset), n, nullptr, buffer) != 0)
            break;
        bool zero = false;
        // A step of 8 bytes holds whole units of 1 or 2 bytes, so no character is split between
        // steps.
        for (U32 i = 0; i + unit <= n; i += unit) {
            if (unit == 2 && big)
                std::swap(buffer[i], buffer[i + 1]);
            zero |= buffer[i] == 0 && (unit == 1 || buffer[i + 1] == 0);
        }
        // The whole step is kept, even what follows the zero; _StoreString cuts the text there.
        raw.append(reinterpret_cast<const char*>(buffer), n);
        if (zero)
            break;
    }
    if (!raw.isEmpty())
        _StoreString(raw);
}

// Fails, leaving raw untouched, for sizes other than 1, 2, 4 and 8 or when fewer bytes are held
// than the size needs.
bool CSymbol::_RawInteger(U64* raw) const
{
    const QByteArray& bytes = _ValueBytes();
    const int size = m_ValueSize;
    if ((size != 1 && size != 2 && size != 4 && size != 8) || bytes.size() < size)
        return false;
    *raw = _LoadLE(bytes, size);
    return true;
}

// Shifts the field down to bit 0 and masks it: 0xB4 with position 4 and size 3 gives 0xB & 7 = 3.
// The limits at 63 and 64 keep both shifts defined. Callers check for a nonzero m_BitSize first,
// as a width of 0 would mask everything away.
U64 CSymbol::_BitField(U64 raw) const
{
    U64 field = raw >> (m_BitPos < 64 ? m_BitPos : 63);
    if (m_BitSize < 64)
        field &= (1ull << m_BitSize) - 1;
    return field;
}

// The unsigned reading, without sign extension; an array gives its address. On failure it returns
// 0, so only ok tells that apart from a real zero.
U64 CSymbol::GetValueU64(bool* ok, bool extractBitField) const
{
    U64 v = 0;
    const bool good = IsArray() ? (v = U64(GetAddr()), true) : _RawInteger(&v);
    if (good && !IsArray()) {
        if (m_ValueSize == 1 && m_Kind == 1 && m_BitSize == 0)
            v = v != 0;
        if (extractBitField && m_BitSize != 0 && v != 0)
            v = _BitField(v);
    }
    if (ok)
        *ok = good;
    return good ? v : 0;
}

// Extends the sign from the full value size whatever m_IsSigned says, and leaves bit fields
// unextracted. A byte 0xFF gives -1 here, while GetIntegerValue gives 255 if the type is unsigned.
I64 CSymbol::GetValueI64(bool* ok) const
{
    U64 raw = 0;
    I64 v = 0;
    const bool good = IsArray() ? (v = GetAddr(), true) : _RawInteger(&raw);
    if (good && !IsArray())
        v = m_ValueSize == 1 && m_Kind == 1 ? I64(raw != 0) : _SignExtend(raw, m_ValueSize * 8);
    if (ok)
        *ok = good;
    return good ? v : 0;
}

// Follows the declared type: signedness and bit field both count. A 3-bit field holding 101 is -3
// when signed and 5 when not.
I64 CSymbol::GetIntegerValue(bool* ok) const
{
    U64 raw = 0;
    I64 v = 0;
    const bool good = IsArray() ? (v = GetAddr(), true) : _RawInteger(&raw);
    if (good && !IsArray()) {
        if (m_BitSize != 0) // a bit field counts with its own bits only, as C reads it
            v = m_IsSigned ? _SignExtend(_BitField(raw), m_BitSize) : I64(_BitField(raw));
        else if (m_ValueSize == 1)
            v = m_Kind == 1 ? I64(raw != 0) : m_IsSigned ? _SignExtend(raw, 8) : I64(raw);
        else if (m_ValueSize == 8)
            v = I64(raw);
        else
            v = m_IsSigned ? _SignExtend(raw, m_ValueSize * 8) : I64(raw);
    }
    if (ok)
        *ok = good;
    return good ? v : 0;
}

// Reinterprets the stored bits as a float (sizes 4 to 7) or a double (8 and up) and does not
// convert integers; only an array's address is converted. Smaller sizes fail. The value bytes are
// least significant first, so the copy relies on a little-endian host.
double CSymbol::GetValueDouble(bool* ok) const
{
    bool good = false;
    double v = 0;
    if (IsArray()) {
        good = true;
        v = double(GetAddr());
    } else {
        const QByteArray& bytes = _ValueBytes();
        const int size = m_ValueSize;
        if (size >= 4 && bytes.size() >= size) {
            if (size >= 8) {
                double d;
                std::memcpy(&d, bytes.constData(), 8);
                v = d;
            } else {
                float f;
                std::memcpy(&f, bytes.constData(), 4);
                v = double(f);
            }
            good = true;
        }
    }
    if (ok)
        *ok = good;
    return good ? v : 0;
}

// Without fetch only a text already held is shown, and the target is not touched.
QString CSymbol::GetStringText(bool fetch) const
{
    if (fetch)
        _FetchString();
    const QByteArray& s = _StringBytes();
    if (s.isEmpty() || !IsShownAsText())
        return QString();
    return TextUtil::Quote(_Utf8Text(s));
}

QString CSymbol::FormatValue(U64 value, int format, bool showText) const
{
    U8 raw[8];
    for (int i = 0; i < 8; ++i)
        raw[i] = U8(value >> (8 * i));
    QString text;
    const QByteArray& s = _StringBytes();
    // A char of a program whose plain char is unsigned (ARM) shows as the unsigned number it is.
    const int kind = m_Kind == MT_CHAR && !m_IsSigned ? MT_UCHAR : m_Kind;
    // The character format shows the text alone; the others show the number and, if asked, add the
    // quoted string or else the low byte as a character in parentheses.
    if (format == DISPLAY_FORMAT_CHAR) {
        text = !s.isEmpty() ? TextUtil::Quote(_Utf8Text(s)) : TextUtil::FormatValue(raw, kind, format, 0, true, true);
    } else {
        text = TextUtil::FormatValue(raw, kind, format, 0, true, true);
        if (showText && IsShownAsText())
            text +=
                QLatin1Char(' ') + (!s.isEmpty() ? TextUtil::Quote(_Utf8Text(s))
                                                 : QLatin1Char('(') + TextUtil::FormatChar(raw[0]) + QLatin1Char(')'));
    }
    // Enumerators are looked up by the low 32 bits as an int, so a value sign-extended to 64 bits
    // still finds the enumerator -1. The name then leads and the number follows.
    const QHash<int, QString>& names = GetEnumNames();
    auto it = names.constFind(int(U32(value)));
    if (it != names.constEnd())
        text = it.value() + QLatin1Char(' ') + TextUtil::Parenthesize(text);
    return text;
}

QString CSymbol::GetValueText(int format, bool showText, bool fetch) const
{
    if (fetch)
        _FetchString();
    // The not-readable text appears only while no bytes are held.
    if (!HasScalarValue())
        return m_Unreadable && m_ValueData.isEmpty() ? QString::fromLatin1(SYMBOL_NOT_READABLE_TEXT) : QString();
    // An array has no number to show here, so without showText its text is empty.
    if (IsArray())
        return showText ? GetStringText(fetch) : QString();
    bool ok = false;
    U64 v = GetValueU64(&ok, true);
    if (!ok)
        return QString();
    // A signed bit field is a number of its type, with its sign.
    if (m_BitSize != 0 && m_IsSigned)
        v = U64(_SignExtend(v, m_BitSize));
    return FormatValue(v, format, showText);
}
