/*
 * Turns C type texts and base type codes into descriptors that answer size, sign, pointer and
 * array questions. A text goes through Shared, which first validates the per-text cache and runs
 * Parse only on a miss. Parse takes template arguments out, tokenizes, collects modifiers, name
 * and declarators, and then derives base code, array count and size; the order matters because the
 * size is computed from the fields set before it. Sizing an array goes back through the same cache
 * for the element name. Codes have a table of their own that is not emptied. All tables are static
 * and filled without a lock, so concurrent callers would have to serialize themselves.
 */
#include "expr/typedesc.h"

#include "expr/expr_internal.h"
#include "expr/expression.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "symbols/highlight.h"

#include <QHash>

namespace {

// Text and Declarators hold this character wherever the source had "*", so a test for a pointer
// declarator must compare with it and not with "*".
const QString& _Grave()
{
    static const QString g(QChar(0x60));
    return g;
}

bool _IsModifier(const QString& word)
{
    static const QStringList words = {QStringLiteral("const"),   QStringLiteral("restrict"), QStringLiteral("volatile"),
                                      QStringLiteral("static"),  QStringLiteral("register"), QStringLiteral("extern"),
                                      QStringLiteral("typedef"), QStringLiteral("auto")};
    return words.contains(word);
}

bool _IsTagKeyword(const QString& word)
{
    return word == QLatin1String("struct") || word == QLatin1String("union") || word == QLatin1String("class") ||
           word == QLatin1String("enum");
}

// Parsed descriptors by text; emptied when another program file is loaded.
typedef EXPR_STAMPED_CACHE<QString, std::shared_ptr<const CTypeDesc>> TYPE_CACHE;

TYPE_CACHE& _Cache()
{
    static TYPE_CACHE cache;
    return cache;
}

// Has to run before the entries are read, or descriptors parsed for a previous program file would
// be handed out. Descriptors already given to callers live on through their shared pointers when
// the cache is emptied.
void _CheckCache() { _Cache().Validate(); }

} // namespace

CTypeDesc::CTypeDesc(const QString& text) { *this = *Shared(text); }

std::shared_ptr<const CTypeDesc> CTypeDesc::Shared(const QString& text)
{
    _CheckCache();
    TYPE_CACHE& c = _Cache();
    auto it = c.Entries.constFind(text);
    if (it == c.Entries.constEnd()) {
        auto parsed = std::make_shared<CTypeDesc>();
        parsed->Parse(text);
        // Parse can insert an entry of its own while it sizes an array, so the iterator found
        // earlier is no longer usable; it is taken afresh from this insertion.
        it = c.Entries.insert(text, std::move(parsed));
    }
    return it.value();
}

// The reference points into the hash. Copy the text before asking for another code, because a
// later insertion may move the entries.
const QString& EXPR_BaseTypeName(int code)
{
    // Every operator result asks for one: worked out once per code (the text depends on nothing else).
    static QHash<int, QString> names;
    auto it = names.constFind(code);
    if (it == names.constEnd())
        it = names.insert(code, TextUtil::ShortenCTypeName(QString::fromLatin1(TextUtil::GetMetaTypeCName(code))));
    return it.value();
}

CTypeDesc::CTypeDesc(int baseTypeCode) { *this = *Shared(baseTypeCode); }

std::shared_ptr<const CTypeDesc> CTypeDesc::Shared(int baseTypeCode)
{
    // Operator results ask for one each; the descriptor depends on the code alone.
    static QHash<int, std::shared_ptr<const CTypeDesc>> descs;
    auto it = descs.constFind(baseTypeCode);
    if (it == descs.constEnd()) {
        auto d = std::make_shared<CTypeDesc>();
        d->Text = EXPR_BaseTypeName(baseTypeCode);
        // Same spelling as Parse gives, so that both kinds of descriptor can be compared by text.
        d->Text.replace(QLatin1Char('*'), _Grave());
        d->Identifier = d->Text;
        d->BaseType = baseTypeCode;
        d->Size = BaseTypeSize(baseTypeCode);
        it = descs.insert(baseTypeCode, std::move(d));
    }
    return it.value();
}

int CTypeDesc::BaseTypeOfName(const QString& name)
{
    // Longest endings first: "long ulong" and "long long" end with "ulong" and "long" as well.
    static const struct
    {
        const char* Ending;
        int Code;
    } rows[] = {
        {"bool", 1},     {"_Bool", 1},  {"long ulong", 5}, {"long long", 4}, {"uchar", 134},
        {"ushort", 133}, {"uint", 3},   {"ulong", 132},    {"char", 131},    {"short", 130},
        {"int", 2},      {"long", 129}, {"float", 135},    {"double", 6},
    };
    // Whole words only: "struct Point" is no int.
    const QString text = TextUtil::ShortenCTypeName(name).trimmed();
    // The first matching row wins, so order is part of the table. "long ulong" matches its own row
    // and gives 5; were "ulong" listed earlier, the blank before it would make it match there and
    // give 132.
    for (const auto& r : rows) {
        const QLatin1String ending(r.Ending);
        if (text.endsWith(ending) &&
            (text.size() == ending.size() || text.at(text.size() - ending.size() - 1) == QLatin1Char(' ')))
            return r.Code;
    }
    return -1;
}

int CTypeDesc::BaseTypeSize(int code)
{
    switch (code) {
    case 1:
    case 131:
    case 134: return 1;
    case 130:
    case 133: return 2;
    case 2:
    case 3:
    case 128:
    case 129:
    case 132:
    case 135:
    case 257: return 4;
    case 4:
    case 5:
    case 6: return 8;
    default: return 0;
    }
}

namespace {

// C++ type names carry template arguments ("Accumulator<long int, 4>"), which are no C tokens: each
// argument list is cut out and the name gets a mark of its own in its place, put back after the parse.
QString _CutTemplateArgs(const QString& text, QStringList* cut)
{
    // "Accumulator<long int, 4>*" becomes "Accumulator_Tavrin_T0_*" with "<long int, 4>" as entry
    // 0 of the list. Nested brackets are counted, so "A<B<int>>" loses one outer list and not two.
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A "<" opens an argument list only straight after a name character. A mark also ends in
        // an underscore, so it counts as one.
        const bool afterName = !out.isEmpty() && (out.back().isLetterOrNumber() || out.back() == QLatin1Char('_'));
        if (c == QLatin1Char('<') && afterName) {
            int depth = 0;
            int end = i;
            for (; end < text.size(); ++end) {
                if (text.at(end) == QLatin1Char('<'))
                    ++depth;
                else if (text.at(end) == QLatin1Char('>') && --depth == 0)
                    break;
            }
            // Without a matching ">" nothing is cut and the "<" is copied like any other
            // character.
            if (end < text.size()) {
                out += QStringLiteral("_Tavrin_T") + QString::number(cut->size()) + QLatin1Char('_');
                cut->append(text.mid(i, end - i + 1));
                i = end;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString _PutTemplateArgs(QString text, const QStringList& cut)
{
    // The closing underscore of each mark keeps number 1 from matching the start of number 10.
    for (int n = int(cut.size()) - 1; n >= 0; --n)
        text.replace(QStringLiteral("_Tavrin_T") + QString::number(n) + QLatin1Char('_'), cut[n]);
    return text;
}

} // namespace

void CTypeDesc::Parse(const QString& text)
{
    *this = CTypeDesc();
    QStringList templateArgs;
    // Most type texts have no template arguments and no "*": they are used as given, not copied unit by unit.
    QString t = text.contains(QLatin1Char('<')) ? _CutTemplateArgs(text, &templateArgs) : text;
    if (t.contains(QLatin1Char('*')))
        t.replace(QLatin1Char('*'), _Grave());
    const QStringList tokens = CExpression::SplitTokens(t);
    // Only the modifiers in front of the type are recorded; the loop ends at the first other
    // token. Later ones, as in "int const", are skipped by the next loop and do not enter the
    // identifier.
    for (const QString& tok : tokens) {
        if (!_IsModifier(tok))
            break;
        Modifiers.append(tok);
    }
    bool started = false;
    bool qualified = false; // after "::": the next name continues the qualified name
    for (const QString& tok : tokens) {
        if (TextUtil::IsSymbolExpression(tok) && !_IsModifier(tok)) {
            // Words are joined with one blank, but nothing is put in after "::". "long", "int"
            // give "long int"; "std", "::", "string" give "std::string".
            Identifier = Identifier.isEmpty() || qualified ? Identifier + tok : Identifier + QLatin1Char(' ') + tok;
            started = true;
            qualified = false;
        } else if (started && tok == QLatin1String("::")) {
            Identifier += tok;
            qualified = true;
        } else if (started && !_IsModifier(tok)) {
            break;
        }
    }
    for (const QString& tok : tokens) {
        if (tok == QLatin1String("["))
            Declarators.append(QStringLiteral("[]"));
        else if (tok == _Grave())
            Declarators.append(_Grave());
    }
    // Decided while the marks are still in the name, so that words inside template arguments have
    // no say in the base type.
    const int code = BaseTypeOfName(Identifier);
    if (code >= 0)
        BaseType = code;
    else if (Identifier.startsWith(QLatin1String("enum")))
        BaseType = 257;
    if (!templateArgs.isEmpty())
        Identifier = _PutTemplateArgs(Identifier, templateArgs);
    Text = t;
    if (Text.contains(QLatin1Char(' ')))
        Text.remove(QLatin1Char(' '));
    // Runs on the text with marks, so brackets inside template arguments, as in "Box<int[4]>", are
    // not taken for dimensions of this type.
    if (Text.contains(QLatin1Char('['))) {
        int from = 0;
        ArraySize = 0;
        for (;;) {
            const int open = int(Text.indexOf(QLatin1Char('['), from));
            if (open < 0)
                break;
            const int close = int(Text.indexOf(QLatin1Char(']'), open));
            if (close < 0)
                break;
            bool ok = false;
            // Only plain decimal dimensions count. An empty "[]" or a symbolic one ends the loop,
            // and ArraySize keeps the product reached so far, 0 if it was the first.
            const int n = Text.mid(open + 1, close - open - 1).toInt(&ok, 10);
            if (!ok)
                break;
            // Zero means that no dimension was read yet. For "char[4][2]" the value goes from 0 to
            // 4 and then to 8.
            ArraySize = ArraySize == 0 ? n : ArraySize * n;
            from = close;
        }
    }
    // ComputeSize reads Text, Declarators, BaseType, ArraySize and Identifier, so all of them must
    // be set by now.
    Size = ComputeSize();
    if (!templateArgs.isEmpty())
        Text = _PutTemplateArgs(Text, templateArgs);
}

int CTypeDesc::GetBaseTypeSize() const
{
    if (Identifier.isEmpty())
        return 0;
    // The identifier has no declarators of its own, so this nested lookup does not recurse
    // further. It leaves a cache entry for the bare name.
    return CTypeDesc(Identifier).Size;
}

// The last declarator in text order decides: "int*[4]" is an array, while "int**" is a pointer but
// not a single one.
bool CTypeDesc::IsPointer() const { return !Declarators.isEmpty() && Declarators.last() == _Grave(); }

bool CTypeDesc::IsSinglePointer() const { return IsPointer() && Declarators.size() == 1; }

bool CTypeDesc::IsArray() const { return !Declarators.isEmpty() && Declarators.last() == QLatin1String("[]"); }

bool CTypeDesc::IsSigned() const
{
    if (IsPointer())
        return false;
    if (BaseType == 257)
        return true;
    if (!Declarators.isEmpty())
        return false;
    // Codes without a known type (-1, 0) count as unsigned. The default takes in the floating
    // types 6 and 135 as well as the signed integers.
    switch (BaseType) {
    case -1:
    case 0:
    case 3:
    case 5:
    case 128:
    case 132:
    case 133:
    case 134: return false;
    default: return true;
    }
}

bool CTypeDesc::IsInteger() const
{
    if (IsPointer() || BaseType == 257)
        return true;
    return Declarators.isEmpty() && ((BaseType >= 1 && BaseType <= 5) || (BaseType >= 128 && BaseType <= 134));
}

int CTypeDesc::ComputeSize() const
{
    if (Text.isEmpty())
        return 0;
    // Pointers take 4 bytes here whatever the pointer size of the machine this runs on.
    if (IsPointer() || BaseType == 257)
        return 4;
    if (IsArray()) {
        // "char[4][2]" gives 1 * 8 = 8. The product is 0 when the element size or a dimension is
        // unknown, and then 4 is returned.
        const int n = GetBaseTypeSize() * ArraySize;
        return n ? n : 4;
    }
    return BaseType == -1 ? 0 : BaseTypeSize(BaseType);
}

// Changes the identifier alone: BaseType stays 257 for "enum Color" after the keyword is gone.
// Shared descriptors are const, so this works on a caller's own copy.
void CTypeDesc::StripTagKeyword()
{
    Identifier = Identifier.trimmed();
    const int blank = int(Identifier.indexOf(QLatin1Char(' ')));
    if (blank > 0 && _IsTagKeyword(Identifier.left(blank)))
        Identifier = Identifier.mid(blank + 1).trimmed();
}

// Text has no blanks left, so the words are cut off as prefixes in their recorded order:
// "staticconstint" becomes "constint", then "int". Clearing the list keeps a second call from
// cutting into a type name that begins with such a word.
void CTypeDesc::RemoveNonTypeWords()
{
    for (const QString& m : Modifiers)
        if (Text.startsWith(m))
            Text.remove(0, m.size());
    Modifiers.clear();
    Text = Text.trimmed();
}

// Validates first, so entries of a previous program file are not counted. One text can add two
// entries: "int[4]" also brings in "int".
int CTypeDesc::CacheSize()
{
    _CheckCache();
    return int(_Cache().Entries.size());
}
