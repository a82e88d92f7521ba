// CSymbol: members and children, parents, names and expression texts.
#include "expr/expr_internal.h"
#include "expr/expression.h"
#include "expr/symbol.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"

namespace {

const char* const kInherited = "<inherited members>";

// A reference to a scratch empty symbol: what child and member look-ups give for "none". Reset on every
// use, so a caller that changed it cannot leave a symbol behind.
CSymbol& _NoSymbol()
{
    static CSymbol* none = new CSymbol;
    *none = CSymbol::GetEmptySymbol();
    return *none;
}

// A member search that gives the child index of every level: a direct member by its position, a base
// class by the position of its "<inherited members>" child (after the members), an unnamed aggregate
// member by its position. Direct members first, then base classes, then unnamed members, 10 levels at most.
bool _FindMemberPath(ELF_SYM_HANDLE type, const QString& name, int depth, QList<int>& path)
{
    if (depth >= 10 || !type)
        return false;
    int numMembers = 0, numBases = 0;
    {
        CSymModelQuery q;
        Dwarf_Die die = EXPR_GetDie(type);
        numMembers = die ? ELF_GetNumMembers(die, 0) : 0;
        const int b = q.Ready() ? ELF_GetNumBaseClasses(type) : 0;
        numBases = b > 0 ? b : 0;
    }
    const int limit = int(EXPR_GetMemberLimit());
    const int shown = numMembers < limit ? numMembers : limit;
    for (int i = 0; i < shown; ++i) {
        if (ELFAPI_GetSymName(EXPR_Navigate(ELF_GetMemberAt, type, i), 0) == name) {
            path.append(i);
            return true;
        }
    }
    for (int b = 0; b < numBases; ++b) {
        const ELF_SYM_HANDLE base = EXPR_Navigate(ELF_ResolveType, EXPR_Navigate(ELF_GetBaseClassAt, type, b), 0);
        path.append(shown + b);
        if (_FindMemberPath(base, name, depth + 1, path))
            return true;
        path.removeLast();
    }
    for (int i = 0; i < shown; ++i) {
        const ELF_SYM_HANDLE m = EXPR_Navigate(ELF_GetMemberAt, type, i);
        if (!ELFAPI_GetSymName(m, 0).isEmpty())
            continue;
        const ELF_SYM_HANDLE t = EXPR_Navigate(ELF_ResolveType, m, 0);
        const int tag = ELFAPI_GetSymTag(t);
        if (tag != DW_TAG_structure_type && tag != DW_TAG_union_type && tag != DW_TAG_class_type)
            continue;
        path.append(i);
        if (_FindMemberPath(t, name, depth + 1, path))
            return true;
        path.removeLast();
    }
    return false;
}

} // namespace

CSymbol* CSymbol::FindCachedChild(int index) const
{
    if (!m_Children)
        return nullptr;
    auto it = m_Children->find(index);
    return it == m_Children->end() ? nullptr : it->second.get();
}

CSymbol& CSymbol::GetChild(int index)
{
    const bool pointer = IsPointer();
    if (!pointer && (index < 0 || index >= m_NumMembers + m_NumBases))
        return _NoSymbol();
    if (CSymbol* cached = FindCachedChild(index))
        return *cached;
    CSymbol child = _CreateChild(index);
    if (!child.Exists())
        return _NoSymbol();
    auto stored = std::make_unique<CSymbol>(std::move(child));
    stored->m_Parent = this;
    CSymbol& ref = *stored;
    _StoreChild(index, std::move(stored));
    return ref;
}

CSymbol CSymbol::_CreateChild(int index)
{
    if (IsArray())
        return _CreateElement(index);
    switch (m_Kind) {
    case SYM_KIND_STRUCT:
    case SYM_KIND_CLASS: return _CreateMember(index);
    case SYM_KIND_UNION: return _CreateUnionChild(index);
    default: break;
    }
    if (IsPointer() || IsReference())
        return _CreateTarget(index);
    return CSymbol::GetEmptySymbol();
}

CSymbol CSymbol::_CreateMember(int index) { return _MemberChild(index, false); }

CSymbol CSymbol::_CreateUnionChild(int index) { return _MemberChild(index, true); }

// Member index of a structure, class or union: located as the debug information says, or for a union at
// the union's start.
CSymbol CSymbol::_MemberChild(int index, bool unionMember)
{
    if (index >= m_NumMembers)
        return _CreateBaseClassChild(index - m_NumMembers);
    const ELF_SYM_HANDLE m = EXPR_Navigate(ELF_GetMemberAt, _TypeHandle(), index);
    const EXPR_SYM_FACTS f = EXPR_GetSymFacts(m);
    const ELF_SYM_LOC loc = unionMember ? EXPR_OnePiece(ELF_LOC_MEMBER) : ELFAPI_GetSymLoc(m, -1);
    return CSymbol(m, f.Name, f.TypeText, loc, f.Size, f.IsSigned, index, this);
}

CSymbol CSymbol::_CreateBaseClassChild(int base)
{
    const ELF_SYM_HANDLE d = EXPR_Navigate(ELF_GetBaseClassAt, _TypeHandle(), base);
    const ELF_SYM_HANDLE e = EXPR_Navigate(ELF_ResolveType, d, 0);
    const int size = ELFAPI_GetSymSize(d);
    int isSigned = 0;
    {
        CSymModelQuery q;
        Dwarf_Die die = EXPR_GetDie(d);
        isSigned = die && ELF_IsSignedType(die) ? 1 : 0;
    }
    const QString typeText = ELFAPI_GetTypeText(e);
    // The symbol model gives locations of data symbols only; the offset of a base class is asked of the
    // ELF layer.
    ELF_SYM_LOC loc{};
    {
        CSymModelQuery q;
        if (EXPR_GetDie(d))
            loc = ELF_GetSymLoc(d, 0);
    }
    return CSymbol(d, QString::fromLatin1(kInherited), typeText, loc, size, isSigned, m_NumMembers + base, this);
}

void CSymbol::_ElementFacts(ELF_SYM_HANDLE elementType, ELF_SYM_HANDLE* handle, int* size, int* isSigned) const
{
    if (!m_Children || m_Children->empty()) {
        const EXPR_SYM_FACTS f = EXPR_GetSymFacts(elementType);
        *handle = elementType;
        *size = f.Size;
        *isSigned = f.IsSigned;
        return;
    }
    const CSymbol& first = *m_Children->begin()->second;
    *handle = first.m_Handle;
    *isSigned = first.m_IsSigned;
    *size = first.IsArray() ? int(first.GetArrayInfo().TotalSize) : first.m_ValueSize;
}

CSymbol CSymbol::_CreateElement(int index)
{
    const QString name = GetElementIndexText(index);
    const int bracket = int(m_TypeText.indexOf(QLatin1Char('[')));
    const QString typeText = bracket < 0 ? m_TypeText : m_TypeText.left(bracket);
    ELF_SYM_HANDLE handle = 0;
    int size = 0, isSigned = 0;
    _ElementFacts(GetNumCachedChildren() == 0 ? EXPR_Navigate(ELF_ResolveType, _TypeHandle(), 0) : 0, &handle, &size,
                  &isSigned);
    if (!handle && size == 0 && GetArrayInfo().ElementSize)
        size = int(GetArrayInfo().ElementSize); // an array view without debug information of its elements
    return CSymbol(handle, name, typeText.trimmed(), EXPR_OnePiece(ELF_LOC_MEMBER, 0, I32(I64(index) * size)), size,
                   isSigned, index, this);
}

CSymbol CSymbol::_CreateTarget(int index)
{
    const int tag = ELFAPI_GetSymTag(m_Handle);
    if (m_Kind != SYM_KIND_POINTER && m_Kind != SYM_KIND_REFERENCE && tag != 0x0F && tag != 0x10)
        return CSymbol::GetEmptySymbol();
    const QString name = QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
    // The pointer's own qualifiers follow its "*" ("class Box* const" points to a "class Box").
    QString typeText = m_TypeText.trimmed();
    for (bool again = true; again;) {
        again = false;
        for (const QLatin1String q : {QLatin1String(" const"), QLatin1String(" volatile")})
            if (typeText.endsWith(q)) {
                typeText.chop(q.size());
                again = true;
            }
    }
    if (typeText.endsWith(QLatin1Char('*')) || typeText.endsWith(QLatin1Char('&')))
        typeText.chop(1);
    typeText = typeText.trimmed();
    ELF_SYM_HANDLE handle = 0;
    int size = 0, isSigned = 0;
    _ElementFacts(GetNumCachedChildren() == 0 ? EXPR_Navigate(ELF_ResolveType, _TypeHandle(), 0) : 0, &handle, &size,
                  &isSigned);
    if (!handle && size == 0)
        size = CTypeDesc(typeText).Size; // a pointer without debug information of its target
    return CSymbol(handle, name, typeText, EXPR_OnePiece(ELF_LOC_PARENT_VALUE, 0, I32(I64(index) * size)), size,
                   isSigned, 0, this);
}

CSymbol& CSymbol::GetMember(const QString& name)
{
    if (name.isEmpty())
        return _NoSymbol();
    // The paths found, by type and name, for the loaded program file and the member limit they were found
    // with; an empty path: none.
    typedef QPair<ELF_SYM_HANDLE, QString> PATH_KEY;
    static EXPR_STAMPED_CACHE<PATH_KEY, QList<int>>* paths = new EXPR_STAMPED_CACHE<PATH_KEY, QList<int>>;
    static U32 pathsLimit = 0;
    paths->Validate();
    if (pathsLimit != EXPR_GetMemberLimit()) {
        paths->Entries.clear();
        pathsLimit = EXPR_GetMemberLimit();
    }
    const ELF_SYM_HANDLE type = _TypeHandle();
    auto it = paths->Entries.constFind(PATH_KEY(type, name));
    QList<int> path;
    if (it != paths->Entries.constEnd()) {
        path = it.value();
    } else {
        if (!_FindMemberPath(type, name, 0, path))
            path.clear();
        paths->Entries.insert(PATH_KEY(type, name), path);
    }
    if (path.isEmpty())
        return _NoSymbol();
    CSymbol* s = this;
    for (int index : path) {
        CSymbol& next = s->GetChild(index);
        if (!next.Exists())
            return _NoSymbol();
        s = &next;
    }
    return *s;
}

// ---- parents ----

CSymbol* CSymbol::GetParent(bool force) const
{
    if (m_IsRoot && !force)
        return nullptr;
    if (m_OwnedParent)
        return m_OwnedParent.get();
    return m_Parent;
}

bool CSymbol::HasParent() const { return GetParent(true) != nullptr; }

bool CSymbol::IsTopLevelData() const { return Exists() && !HasParent() && !ELFAPI_IsFunc(m_Handle); }

bool CSymbol::HasPointerAncestor() const
{
    if (m_IsRoot)
        return false;
    for (const CSymbol* p = GetParent(false); p; p = p->GetParent(false)) {
        if (p->m_Kind == SYM_KIND_POINTER || ELFAPI_GetSymTag(p->m_Handle) == 0x0F)
            return true;
        if (p->m_IsRoot)
            return false;
    }
    return false;
}

// ---- names ----

QString CSymbol::GetName() const
{
    if (!m_Name.isEmpty())
        return m_Name;
    return QStringLiteral("<<anonymous>_") + QString::number(GetAnonymousIndex()) + QLatin1Char('>');
}

int CSymbol::GetAnonymousIndex() const
{
    const CSymbol* parent = GetParent(false);
    if (!parent)
        return 0;
    const U32 limit = EXPR_GetMemberLimit();
    int count = 0;
    for (int j = 0; j < m_ChildIndex; ++j) {
        const CSymbol* c = parent->FindCachedChild(j);
        if (!c || c->m_Name.isEmpty()) {
            ++count;
        } else if (U32(j) > limit) {
            break;
        }
    }
    return count;
}

QString CSymbol::GetExpression()
{
    if (m_Expression.isEmpty())
        m_Expression = BuildExpression(0);
    return m_Expression;
}

QString CSymbol::BuildExpression(int depth) const
{
    const QString n = GetName();
    const CSymbol* p = GetParent(false);
    // Inherited members, and members of unnamed structures and unions, read as members of the object
    // that holds them: "o.y", "s.b" ("s.<<anonymous>_1>.b" is no expression).
    for (int i = 0; p && i < 20 && (p->m_Name == QLatin1String(kInherited) || p->m_Name.isEmpty()); ++i)
        p = p->GetParent(false);
    if (depth > 20)
        return n;
    if (!p)
        return QualifySymbolName(n, m_Handle);
    const CSymbol* q = p->GetParent(false);
    // Only the first object behind a pointer is "p->": the third is "p[2].x".
    if (q && p->m_Name != QLatin1String("[0]"))
        q = nullptr;
    auto isPointer = [](const CSymbol* s) {
        return s->m_Kind == SYM_KIND_POINTER || ELFAPI_GetSymTag(s->m_Handle) == 0x0F;
    };
    auto isReference = [](const CSymbol* s) {
        return s->m_Kind == SYM_KIND_REFERENCE || ELFAPI_GetSymTag(s->m_Handle) == 0x10;
    };
    const bool bracket = n.contains(QLatin1Char('['));
    if (q && isPointer(q))
        return q->BuildExpression(depth + 1) + QStringLiteral("->") + n;
    if (q && isReference(q))
        return q->BuildExpression(depth + 1) + QLatin1Char('.') + n;
    if (bracket && (isPointer(p) || isReference(p) || p->IsArray()))
        return p->BuildExpression(depth + 1) + n;
    if (p->IsPointer())
        return p->BuildExpression(depth + 1) + QStringLiteral("->") + n;
    return p->BuildExpression(depth + 1) + QLatin1Char('.') + n;
}
