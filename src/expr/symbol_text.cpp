// CSymbol: type, size and tool-tip texts, the icon letter, element index texts and the small setters.
#include "expr/exprhost.h"
#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/symattr.h"

#include <vector>

namespace {

constexpr int kImageElements = 200; // as gdb's "print elements"
constexpr int kImageDepth = 32;

// A character array's bytes as a C string: a trailing NUL is the terminator and left out.
QString _QuotedBytes(QByteArray bytes)
{
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QString out = QStringLiteral("\"");
    for (char c : std::as_const(bytes)) {
        const U8 b = U8(c);
        switch (b) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (b >= 0x20 && b < 0x7F)
                out += QLatin1Char(char(b));
            else
                out += QStringLiteral("\\%1").arg(b, 3, 8, QLatin1Char('0'));
        }
    }
    return out + QLatin1Char('"');
}

QString _Braced(const QStringList& parts)
{
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Element texts in row-major order, nested by the dimensions from the given one on.
QString _Nested(const QStringList& flat, const SYMBOL_ARRAY_INFO& info, U32 dim, qsizetype* next)
{
    QStringList parts;
    for (U32 i = 0; i < info.aDims[dim] && *next < flat.size(); ++i)
        parts.append(dim + 1 < info.NumDims ? _Nested(flat, info, dim + 1, next) : flat[(*next)++]);
    return _Braced(parts);
}

QString _ImageText(CSymbol& s, const QByteArray& image, I64 base, int format, int depth);

// An array from its bytes: its elements, nested by its dimensions; character arrays as a string per row.
QString _ArrayImageText(CSymbol& s, const QByteArray& bytes, const QByteArray& image, I64 base, int format, int depth)
{
    const SYMBOL_ARRAY_INFO& info = s.GetArrayInfo();
    if (info.NumDims == 0 || info.NumDims > 10)
        return QString();
    QStringList flat;
    SYMBOL_ARRAY_INFO rows = info;
    U32 total = info.NumElements;
    if (info.ElementSize == 1 && s.IsShownAsText()) {
        const U32 length = info.aDims[info.NumDims - 1];
        total = length ? info.TotalSize / length : 0;
        for (U32 at = 0; length > 0 && at < info.TotalSize && at < U32(bytes.size()) && flat.size() < kImageElements;
             at += length)
            flat.append(_QuotedBytes(bytes.mid(at, length)));
        if (info.NumDims == 1)
            return flat.value(0);
        --rows.NumDims;
    } else {
        for (U32 i = 0; i < total && i < U32(kImageElements); ++i) {
            const QString value = _ImageText(s.GetChild(int(i)), image, base, format, depth + 1);
            if (value.isEmpty())
                break;
            flat.append(value);
        }
    }
    qsizetype next = 0;
    QString text = _Nested(flat, rows, 0, &next);
    if (total > U32(kImageElements))
        text.insert(text.size() - 1, QStringLiteral(", ..."));
    return text;
}

// The text of a part of an image whose object starts at base; the part is a child of a copy that the caller
// owns, so that its children can be built.
QString _ImageText(CSymbol& s, const QByteArray& image, I64 base, int format, int depth)
{
    bool valid = false;
    const I64 offset = s.GetAddr(&valid) - base;
    if (!valid || offset < 0 || offset >= image.size() || depth > kImageDepth)
        return QString();
    const QByteArray bytes = image.mid(offset);
    if (s.IsArray())
        return _ArrayImageText(s, bytes, image, base, format, depth);
    if (s.GetKind() == SYM_KIND_STRUCT || s.GetKind() == SYM_KIND_UNION || s.GetKind() == SYM_KIND_CLASS) {
        QStringList parts;
        // Base classes first, as C++ builds and gdb prints them; they follow the members as children.
        const int members = s.GetNumMembers(), children = members + s.GetNumBases();
        for (int k = 0; k < children; ++k) {
            CSymbol& child = s.GetChild(k < children - members ? members + k : k - (children - members));
            const QString value = _ImageText(child, image, base, format, depth + 1);
            if (value.isEmpty())
                continue;
            // An unnamed member shows its members in place, as in C.
            const bool named = !child.GetRawName().isEmpty();
            parts.append(named ? child.GetRawName() + QStringLiteral(" = ") + value : value);
        }
        return _Braced(parts);
    }
    const int size = s.GetValueSize();
    if (size < 1 || size > 8 || bytes.size() < size)
        return QString();
    CSymbol value = s;
    value.SetData(value.FromTargetOrder(bytes.left(size), value.GetLoc()));
    return value.GetValueText(value.IsPointer() ? DISPLAY_FORMAT_HEX : format, false, false);
}

} // namespace

QString CSymbol::GetImageText(const QByteArray& image, int format) const
{
    CSymbol whole = Detached();
    bool valid = false;
    const I64 base = whole.GetAddr(&valid);
    return valid ? _ImageText(whole, image, base, format, 0) : QString();
}

QString CSymbol::GetTypeText() const
{
    return m_BitSize ? m_TypeText + TextUtil::FormatBitRange(m_BitPos, m_BitSize) : m_TypeText;
}

QString CSymbol::GetSizeText(bool unit) const
{
    if (m_BitSize)
        return QString::number(m_BitSize) + (unit ? QStringLiteral(" Bit") : QString());
    return TextUtil::FormatUInt(GetSize(), true, QChar(0)) + (unit ? QStringLiteral(" Bytes") : QString());
}

char CSymbol::GetIconLetter() const
{
    if (m_Name.isEmpty() || m_TypeText.isEmpty())
        return 0;
    if (m_Name == QLatin1String("<inherited members>"))
        return 'i';
    if (m_Handle && ELFAPI_IsFunc(m_Handle))
        return 'f';
    if (HasParent())
        return 'm';
    if (IsConstValue())
        return 'c';
    if (IsTopLevelData())
        return IsLocal() ? 'l' : 'g';
    return 0;
}

QString CSymbol::GetToolTipText(bool showScope, QStringList* labels, QStringList* values)
{
    const QString expression = GetExpression();
    const QString title = expression.size() <= 40 ? expression : GetName();
    QString dec = GetValueText(DISPLAY_FORMAT_DEC, false);
    QString hex = GetValueText(DISPLAY_FORMAT_HEX, false);
    QString text = TextUtil::RemoveControlChars(GetValueText(DISPLAY_FORMAT_CHAR, true));
    const CTypeDesc& type = _Type();
    if (type.Declarators.isEmpty() && (type.BaseType == 6 || type.BaseType == 135)) {
        hex.clear();
        text.clear();
    }
    const QString rows[][2] = {
        {QStringLiteral("Dec"), dec},
        {QStringLiteral("Hex"), hex},
        {QStringLiteral("Text"), text},
        {QStringLiteral("Loc"), GetLocationText(true)},
        {QStringLiteral("Size"), GetSizeText(true)},
        {QStringLiteral("Type"), GetTypeText()},
        {QStringLiteral("Scope"), showScope ? ELFAPI_GetSymNameEx(m_Handle) : QString()},
    };
    QStringList l, v;
    for (const auto& row : rows) {
        if (row[1].isEmpty())
            continue;
        l.append(row[0]);
        v.append(row[1]);
    }
    EXPR_ShowToolTip(title, l, v);
    if (labels)
        *labels = l;
    if (values)
        *values = v;
    return title;
}

QString CSymbol::GetElementIndexText(int index) const
{
    const SYMBOL_ARRAY_INFO& array = GetArrayInfo();
    const U32 dims = array.NumDims < 10 ? array.NumDims : 10;
    if (dims == 0)
        return QString();
    // Written in place: every element made asks, and a list of parts joined costs more than the element.
    QString text;
    text.reserve(int(dims) * 8);
    const U64 i = U64(U32(index));
    for (U32 d = 0; d < dims; ++d) {
        U64 m = 1;
        for (U32 e = d + 1; e < dims; ++e)
            if (array.aDims[e])
                m *= array.aDims[e];
        const U64 size = array.aDims[d];
        // A dimension of unknown size takes the whole quotient.
        U64 v = size ? (i / m) % size : i / m;
        char digits[24];
        char* p = digits + sizeof digits;
        *--p = ']';
        do {
            *--p = char('0' + v % 10);
            v /= 10;
        } while (v);
        *--p = '[';
        text.append(QLatin1String(p, digits + sizeof digits));
    }
    return text;
}

void CSymbol::SetName(const QString& name)
{
    m_Name = name;
    m_Expression.clear();
    _ForgetLoc();
}

void CSymbol::SetParent(const CSymbol& parent)
{
    // The copy is taken first: parent may be this symbol's own parent or one of its children.
    std::shared_ptr<CSymbol> owned;
    if (parent.Exists())
        owned = std::make_shared<CSymbol>(parent);
    m_Parent = nullptr;
    m_OwnedParent = std::move(owned);
    m_Expression.clear();
}

CSymbol* CSymbol::SetFirstChild(const CSymbol* child)
{
    if (!child)
        return nullptr;
    auto stored = std::make_unique<CSymbol>(*child);
    stored->m_Parent = this;
    stored->m_OwnedParent.reset(); // a stored child belongs to this symbol
    CSymbol* ref = stored.get();
    _StoreChild(0, std::move(stored));
    return ref;
}

CSymbol CSymbol::Detached() const { return _Detached(nullptr); }

CSymbol CSymbol::DetachedFrom(CSymbol&& ancestor) const { return _Detached(&ancestor); }

CSymbol CSymbol::_Detached(CSymbol* movable) const
{
    CSymbol copy(*this);
    const CSymbol* s = this;
    CSymbol* link = &copy;
    // Walk up the raw links; each parent is copied once (or taken over, when the caller gives it up),
    // nearest first, each owning its own parent. The walk goes on from the new parent: a parent taken over
    // keeps its links there, not in what is left of it.
    std::vector<std::shared_ptr<CSymbol>> chain;
    for (int depth = 0; depth < 1000 && !s->m_OwnedParent && s->m_Parent; ++depth) {
        if (s->m_Parent == movable) {
            chain.push_back(std::make_shared<CSymbol>(std::move(*movable)));
            movable = nullptr;
        } else {
            chain.push_back(std::make_shared<CSymbol>(*s->m_Parent));
        }
        s = chain.back().get();
    }
    for (auto& parent : chain) {
        link->m_Parent = nullptr;
        link->m_OwnedParent = parent;
        link->m_Expression.clear();
        link = parent.get();
    }
    return copy;
}

void CSymbol::TakeChildrenOf(CSymbol& other)
{
    if (&other == this)
        return;
    if (other.m_Children)
        for (auto& [index, child] : *other.m_Children) {
            if (FindCachedChild(index))
                continue;
            child->ClearData();
            _StoreChild(index, std::move(child));
        }
    other.m_Children.reset();
    _AdoptChildren();
}
