// CSymbol: type, size and tool-tip texts, the icon letter, element index texts and the small setters.
#include "expr/exprhost.h"
#include "expr/symbol.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/symattr.h"

#include <vector>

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
