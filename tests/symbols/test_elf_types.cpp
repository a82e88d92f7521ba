// Type texts of the fixture programs against gdb's ptype of the same ELF, and the type facts (sizes,
// array dimensions, bit-field positions, signedness) against what the sources declare.
//
// gdb writes C declarators ("long (*)(int32_t, int32_t)", "struct Shape {...} [3]"); the layer writes the
// short postfix form ("long(long, long)*", "struct Shape[3]"). The comparison parses gdb's text into a type
// and prints it with the layer's rules. What the normalisation does to gdb's text, openly:
//  - struct, class, union and enum bodies are dropped, and with them base-class lists, "[with T = ...]"
//    clauses and the underlying type of an "enum class" (which is written as "enum");
//  - typedef names that gdb keeps (inside parameter lists) are replaced by what gdb's ptype gives for them;
//  - namespace qualifiers are dropped on both sides (the layer names types by their DIE name, whose
//    template arguments may be qualified);
//  - base type names go through the layer's base type rewrite ("unsigned long" -> "ulong"), and inside
//    template arguments "long int" is written "long" on both sides;
//  - "static " and "virtual " in front of the layer's text are dropped (gdb's ptype does not show them;
//    the edge-case tests below check them).
// Sizes are compared with gdb's sizeof of the same expression where gdb gives one.
#include "elf_builder.h"
#include "elf_test_support.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

using namespace elftest;

namespace {

// ptype of every expression, in one gdb run; an expression gdb does not know gives "".
std::vector<std::string> Ptype(const std::string& file, const std::vector<std::string>& exprs)
{
    std::string cmd = "gdb-multiarch -nx -batch";
    for (const std::string& e : exprs)
        cmd += " -ex 'echo @@\\n' -ex 'ptype " + e + "'";
    std::string out = RunCommand(cmd + " " + file + " 2>&1");
    std::vector<std::string> result;
    size_t pos = out.find("@@\n");
    while (pos != std::string::npos) {
        size_t next = out.find("@@\n", pos + 3);
        std::string part = out.substr(pos + 3, next == std::string::npos ? std::string::npos : next - pos - 3);
        size_t t = part.find("type = ");
        result.push_back(t == std::string::npos ? "" : part.substr(t + 7));
        pos = next;
    }
    result.resize(exprs.size());
    return result;
}

// sizeof of every expression, in one gdb run; -1 where gdb gives no size (bit-fields, unknown names).
std::vector<long> Sizeof(const std::string& file, const std::vector<std::string>& exprs)
{
    std::string cmd = "gdb-multiarch -nx -batch";
    for (const std::string& e : exprs)
        cmd += " -ex 'echo @@\\n' -ex 'print sizeof(" + e + ")'";
    std::string out = RunCommand(cmd + " " + file + " 2>&1");
    std::vector<long> result;
    std::regex value(R"(^\$\d+ = (\d+))");
    size_t pos = out.find("@@\n");
    while (pos != std::string::npos) {
        size_t next = out.find("@@\n", pos + 3);
        std::string part = out.substr(pos + 3, next == std::string::npos ? std::string::npos : next - pos - 3);
        std::smatch m;
        result.push_back(std::regex_search(part, m, value) ? std::stol(m[1]) : -1);
        pos = next;
    }
    result.resize(exprs.size(), -1);
    return result;
}

// ---------------------------------------------------------------------------------------------
// gdb's declarator text -> a type -> the layer's text

struct Type
{
    enum Kind
    {
        Base,
        Agg,
        Ptr,
        Ref,
        Arr,
        Func,
        Qual
    } kind = Base;
    std::string name; // Base: type name ("void" for void); Agg: keyword and name; Qual: qualifier
    int dim = 0;
    std::vector<std::shared_ptr<Type>> params;
    std::shared_ptr<Type> of;
};
using TypeP = std::shared_ptr<Type>;

TypeP Make(Type::Kind k, TypeP of = nullptr, std::string name = {})
{
    auto t = std::make_shared<Type>();
    t->kind = k;
    t->of = std::move(of);
    t->name = std::move(name);
    return t;
}

std::string DropBodies(std::string s)
{
    s = std::regex_replace(s, std::regex(R"(\s*\[with [^\]]*\])"), "");
    s = std::regex_replace(s, std::regex(R"(\s:\s(public|protected|private)[^{]*\{)"), " {");
    s = std::regex_replace(s, std::regex(R"(enum class ([\w:]+) : [^{]*\{)"), "enum $1 {");
    std::string out;
    int depth = 0;
    for (char c : s) {
        if (c == '{')
            ++depth;
        else if (c == '}')
            --depth;
        else if (depth == 0)
            out += c == '\n' ? ' ' : c;
    }
    return out;
}

std::string LongIntInTemplates(std::string s)
{
    return std::regex_replace(s, std::regex(R"(long int([,>]))"), "long$1");
}

std::string StripNamespaces(const std::string& s) { return std::regex_replace(s, std::regex(R"((\w+::)+)"), ""); }

class GdbTypeParser
{
public:
    // Resolves an identifier gdb left as a typedef or class name to gdb's text for it.
    std::function<std::string(const std::string&)> resolve;

    TypeP Parse(const std::string& text)
    {
        toks_ = Tokens(LongIntInTemplates(DropBodies(text)));
        i_ = 0;
        return Decl();
    }

private:
    std::vector<std::string> toks_;
    size_t i_ = 0;

    static std::vector<std::string> Tokens(const std::string& s)
    {
        std::vector<std::string> t;
        for (size_t i = 0; i < s.size();) {
            char c = s[i];
            if (isspace(static_cast<unsigned char>(c))) {
                ++i;
            } else if (isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':') {
                size_t j = i;
                int angle = 0;
                while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == ':' ||
                                        s[j] == '<' || (angle > 0 && s[j] != '\0'))) {
                    if (s[j] == '<')
                        ++angle;
                    if (s[j] == '>' && --angle == 0) {
                        ++j;
                        break;
                    }
                    ++j;
                }
                t.push_back(s.substr(i, j - i));
                i = j;
            } else {
                t.push_back(std::string(1, c));
                ++i;
            }
        }
        return t;
    }

    const std::string& Peek() const
    {
        static const std::string end;
        return i_ < toks_.size() ? toks_[i_] : end;
    }

    TypeP Decl()
    {
        static const std::set<std::string> baseWords = {"unsigned", "signed", "long", "short", "int",  "char",
                                                        "float",    "double", "void", "bool",  "_Bool"};
        std::string qual, base;
        TypeP type;
        for (;;) {
            const std::string& t = Peek();
            if (t == "const" || t == "volatile") {
                qual = t;
                ++i_;
            } else if (t == "struct" || t == "class" || t == "union" || t == "enum") {
                std::string kw = t;
                ++i_;
                std::string name;
                if (!Peek().empty() && (isalpha(static_cast<unsigned char>(Peek()[0])) || Peek()[0] == '_'))
                    name = StripNamespaces(toks_[i_++]);
                type = Make(Type::Agg, nullptr, name.empty() ? kw : kw + " " + name);
            } else if (baseWords.count(t)) {
                base += (base.empty() ? "" : " ") + t;
                ++i_;
            } else if (!t.empty() && !type && base.empty() &&
                       (isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_')) {
                GdbTypeParser inner;
                inner.resolve = resolve;
                type = inner.Parse(resolve(t));
                ++i_;
            } else {
                break;
            }
        }
        if (!type)
            type = Make(Type::Base, nullptr, base);
        if (!qual.empty())
            type = Make(Type::Qual, type, qual);
        return Declarator(type);
    }

    // Pointer operators, then a parenthesised inner declarator or nothing, then array and parameter
    // suffixes; the suffixes bind before the pointer operators of the inner declarator.
    TypeP Declarator(TypeP type)
    {
        while (Peek() == "*" || Peek() == "&") {
            type = Make(Peek() == "*" ? Type::Ptr : Type::Ref, type);
            ++i_;
            while (Peek() == "const" || Peek() == "volatile")
                type = Make(Type::Qual, type, toks_[i_++]);
        }
        size_t innerStart = 0, innerEnd = 0;
        if (Peek() == "(" && i_ + 1 < toks_.size() && (toks_[i_ + 1] == "*" || toks_[i_ + 1] == "&")) {
            innerStart = ++i_;
            for (int depth = 1; i_ < toks_.size() && depth; ++i_)
                depth += toks_[i_] == "(" ? 1 : toks_[i_] == ")" ? -1 : 0;
            innerEnd = i_ - 1;
        }
        std::vector<std::function<TypeP(TypeP)>> suffixes;
        for (;;) {
            if (Peek() == "[") {
                ++i_;
                int dim = Peek() == "]" ? 1 : std::stoi(toks_[i_++]);
                ++i_;
                suffixes.push_back([dim](TypeP t) {
                    TypeP a = Make(Type::Arr, t);
                    a->dim = dim;
                    return a;
                });
            } else if (Peek() == "(") {
                ++i_;
                std::vector<TypeP> params;
                while (Peek() != ")" && !Peek().empty()) {
                    TypeP p = Decl();
                    if (!(p->kind == Type::Base && p->name == "void"))
                        params.push_back(p);
                    if (Peek() == ",")
                        ++i_;
                }
                ++i_;
                suffixes.push_back([params](TypeP t) {
                    TypeP f = Make(Type::Func, t);
                    f->params = params;
                    return f;
                });
            } else {
                break;
            }
        }
        for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it)
            type = (*it)(type);
        if (innerEnd > innerStart) {
            size_t after = i_;
            std::vector<std::string> saved = toks_;
            toks_.assign(saved.begin() + long(innerStart), saved.begin() + long(innerEnd));
            i_ = 0;
            type = Declarator(type);
            toks_ = saved;
            i_ = after;
        }
        return type;
    }
};

// The layer's composition rules, applied to a parsed type: a pointer's own qualifier follows its "*", the
// qualifier of the type a text ends at comes first.
std::string Emit(const TypeP& start)
{
    std::string out, prefix, qualifier;
    for (TypeP t = start; t;) {
        switch (t->kind) {
        case Type::Qual: qualifier = t->name; break;
        case Type::Ptr:
        case Type::Ref:
            out = (t->kind == Type::Ptr ? "*" : "&") + (qualifier.empty() ? "" : " " + qualifier) + out;
            qualifier.clear();
            break;
        case Type::Arr: {
            // One DWARF array type holds all dimensions of a multi-dimensional array.
            std::string dims;
            for (; t->of && t->kind == Type::Arr; t = t->of)
                dims += (dims.empty() ? "" : "][") + std::to_string(t->dim);
            out = "[" + dims + "]" + out;
            continue;
        }
        case Type::Func: {
            std::string params;
            for (const TypeP& p : t->params)
                params += (params.empty() ? "" : ", ") + Emit(p);
            out = "(" + params + ")" + out;
            if (t->of->kind == Type::Base && t->of->name == "void") {
                out = "void" + out;
                t = nullptr;
                continue;
            }
            break;
        }
        case Type::Agg: {
            size_t blank = t->name.find(' ');
            if (blank != std::string::npos)
                out = t->name.substr(blank + 1) + out;
            out = t->name.substr(0, blank) + (out.empty() ? "" : " ") + out;
            t = nullptr;
            continue;
        }
        case Type::Base:
            if (t->name != "void") {
                char name[128];
                std::snprintf(name, sizeof name, "%s", t->name.c_str());
                ELF_NormalizeBaseTypeName(name);
                out = name + out;
            }
            t = nullptr;
            continue;
        }
        t = t->of;
    }
    if (!qualifier.empty())
        prefix = qualifier + " ";
    if (!out.empty() && out[0] == '*')
        prefix += "void";
    return prefix + out;
}

std::string Ours(const char* text)
{
    std::string s = text ? text : "";
    for (const char* drop : {"virtual ", "static "})
        if (s.rfind(drop, 0) == 0)
            s = s.substr(std::strlen(drop));
    return StripNamespaces(LongIntInTemplates(s));
}

// ---------------------------------------------------------------------------------------------
// Finding the entry of "name", "function::local" or "variable.member.member".

Dwarf_Die FindIn(Dwarf_Die (*get)(int), const std::string& name)
{
    for (int i = 0; Dwarf_Die d = get(i); ++i) {
        const char* n = _GetDieName(d, 0);
        if (n && name == n)
            return d;
    }
    return nullptr;
}

Dwarf_Die FindSymbol(ELF_CTX* ctx, const std::string& path)
{
    size_t scope = path.find("::");
    if (scope != std::string::npos) {
        Dwarf_Die func = FindIn(ELF_GetFuncDie, path.substr(0, scope));
        for (int i = 0; func; ++i) {
            Dwarf_Die local = ELF_GetLocalAt(func, i);
            if (!local)
                break;
            const char* n = _GetDieName(local, 0);
            if (n && path.substr(scope + 2) == n)
                return local;
        }
        return nullptr;
    }
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string p; std::getline(ss, p, '.');)
        parts.push_back(p);
    Dwarf_Die die = FindIn(ELF_GetGlobalVarDie, parts[0]);
    for (size_t i = 1; die && i < parts.size(); ++i) {
        // Members of array elements and pointer targets: the search starts at the aggregate type.
        Dwarf_Die type = ELF_ResolveType(die, 0);
        while (type && (_DieTag(type) == DW_TAG_array_type || _DieTag(type) == DW_TAG_pointer_type))
            type = ELF_ResolveType(type, 0);
        die =
            type ? ELF_GetDie(ELF_FindMember(ELF_MakeDieHandle(ctx, type), parts[i].c_str(), 0, nullptr, 0)) : nullptr;
    }
    return die;
}

struct Program
{
    const char* file;
    std::vector<std::string> symbols;
};

const std::vector<std::string> kCSymbols = {
    "g_counter", "g_ticks", "g_origin", "g_shapes", "g_color", "g_table", "g_matrix", "g_flags", "g_nodes", "g_list",
    "g_operation", "g_wide", "g_float", "g_double", "g_message", "g_last_checksum", "s_moves", "vector_table",
    // members, through unions, nested structures and pointers
    "g_shapes.kind", "g_shapes.origin", "g_shapes.u", "g_shapes.u.radius", "g_shapes.u.size", "g_shapes.name",
    "g_flags.mode", "g_flags.offset", "g_nodes.next", "g_list.value", "g_origin.y",
    // parameters and locals
    "fibonacci::n", "fibonacci::a", "checksum::data", "checksum::length", "demo_step::local_table", "demo_step::result",
    "shape_init::shape", "shape_init::kind", "shape_init::name", "point_distance2::a", "list_sum::head",
    "next_color::color", "clamp::value", "uart_puts::s"};

const std::vector<std::string> kCppSymbols = {"g_rect",
                                              "g_square",
                                              "g_circle",
                                              "g_shapes",
                                              "g_ring",
                                              "g_points",
                                              "g_mode",
                                              "g_counter",
                                              "g_rect.width_",
                                              "g_rect.name_",
                                              "g_rect.origin_",
                                              "g_square.height_",
                                              "g_ring.items_",
                                              "g_ring.head_",
                                              "g_points.items_",
                                              "total_area::shapes",
                                              "total_area::count",
                                              "total_area::total"};

// The newlib program: its own symbols and newlib's (structures with function pointer members, arrays of
// structures, pointers to pointers). Not in the table: compare_records::a, a "const void *" parameter that
// gdb's ptype of the variable shows as "void *" (its ptype of the function shows "const void *").
const std::vector<std::string> kNewlibSymbols = {"g_counter",
                                                 "g_records",
                                                 "g_line",
                                                 "g_records.label",
                                                 "compare_records::left",
                                                 "s_heap_top",
                                                 "_impure_ptr",
                                                 "_global_impure_ptr",
                                                 "_impure_ptr._stdin",
                                                 "_impure_ptr._errno",
                                                 "_impure_ptr.__cleanup",
                                                 "_impure_ptr._stdin._read",
                                                 "_impure_ptr._stdin._bf",
                                                 "qsort::base",
                                                 "qsort::cmp",
                                                 "malloc::s",
                                                 "strlen::str",
                                                 "_write_r::ptr",
                                                 "__sfp::d"};

std::string GdbExpr(const std::string& path)
{
    // gdb reaches members of array elements through element 0.
    std::string e = std::regex_replace(path, std::regex(R"(^(g_shapes|g_nodes)\.)"), "$1[0].");
    e = std::regex_replace(e, std::regex(R"(^g_list\.)"), "g_list->");
    e = std::regex_replace(e, std::regex(R"(^(g_records|_impure_ptr|_impure_ptr->_stdin)\.)"), "$1->");
    e = std::regex_replace(e, std::regex(R"(^(_impure_ptr->_stdin)\.)"), "$1->");
    return e;
}

class ElfTypes : public ElfTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(ElfTypes, TypeTextsAgreeWithGdb)
{
    std::string name = GetParam();
    std::string file = Fixture(name);
    const std::vector<std::string>& symbols = name.rfind("cpp", 0) == 0      ? kCppSymbols
                                              : name.rfind("newlib", 0) == 0 ? kNewlibSymbols
                                                                             : kCSymbols;
    ELF_CTX* ctx = ELF_Open(file.c_str(), true);
    ASSERT_NE(ctx, nullptr);

    std::vector<std::string> exprs;
    for (const std::string& s : symbols)
        exprs.push_back(GdbExpr(s));
    std::vector<std::string> gdb = Ptype(file, exprs);
    std::vector<long> sizes = Sizeof(file, exprs);
    std::map<std::string, std::string> resolved;
    GdbTypeParser parser;
    parser.resolve = [&](const std::string& id) {
        auto it = resolved.find(id);
        if (it == resolved.end())
            it = resolved.emplace(id, Ptype(file, {id})[0]).first;
        return it->second;
    };
    int compared = 0;
    for (size_t i = 0; i < symbols.size(); ++i) {
        SCOPED_TRACE(symbols[i] + " gdb: " + gdb[i]);
        Dwarf_Die die = FindSymbol(ctx, symbols[i]);
        if (gdb[i].empty())
            continue; // gdb finds no such symbol without a frame (a function that exists only inlined)
        EXPECT_NE(die, nullptr);
        if (!die)
            continue;
        EXPECT_EQ(Ours(ELF_GetDeclText(die)), Emit(parser.Parse(gdb[i])));
        if (sizes[i] >= 0) {
            EXPECT_EQ(long(ELF_GetSymSize(ELF_MakeDieHandle(ctx, die))), sizes[i]);
        }
        ++compared;
    }
    RecordProperty("compared", compared);
    EXPECT_GE(compared, int(symbols.size()) - 6);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ElfTypes,
                         ::testing::Values("c-O0-dwarf4.elf", "c-O0-dwarf5.elf", "c-O2-dwarf4.elf", "c-O2-dwarf5.elf",
                                           "c-be-dwarf5.elf", "cpp-dwarf4.elf", "cpp-dwarf5.elf", "newlib-dwarf4.elf",
                                           "newlib-dwarf5.elf"),
                         FixtureParamName);

} // namespace

namespace {

using ElfTypeFacts = ElfTest;

// Texts the layer must produce whatever gdb says: a qualifier of the type first, one of a pointer after its
// "*", function pointers, multi-dimensional arrays, static locals and members, and the base type rewrites.
TEST_F(ElfTypeFacts, TypeTextsOfTheDemo)
{
    ELF_CTX* ctx = ELF_Open(Fixture("c-O0-dwarf5.elf").c_str(), true);
    ASSERT_NE(ctx, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"g_matrix", "const ushort[3][4]"},
        {"g_operation", "long(long, long)*"},
        {"vector_table", "void()* const[48]"},
        {"g_counter", "volatile ulong"},
        {"g_wide", "long ulong"},
        {"g_list", "struct Node*"},
        {"g_shapes", "struct Shape[3]"},
        {"g_shapes.u", "union"},
        {"checksum::data", "const uchar*"},
        {"g_message", "char[32]"},
    };
    for (const auto& [path, text] : cases) {
        Dwarf_Die die = FindSymbol(ctx, path);
        ASSERT_NE(die, nullptr) << path;
        EXPECT_STREQ(ELF_GetDeclText(die), text) << path;
    }
    // The text is composed once and kept.
    Dwarf_Die matrix = FindSymbol(ctx, "g_matrix");
    EXPECT_EQ(ELF_GetDeclText(matrix), ELF_GetDeclText(matrix));

    ELF_ARRAY_INFO a = ELF_GetArrayInfo(ELF_ResolveType(matrix, 0));
    EXPECT_EQ(a.NumDims, 2);
    EXPECT_EQ(a.Dims[0], 3);
    EXPECT_EQ(a.Dims[1], 4);
    EXPECT_EQ(a.ElementCount, 12);
    EXPECT_EQ(a.ElementSize, 2);
    EXPECT_EQ(a.TotalSize, 24);
    EXPECT_EQ(ELF_GetArrayInfo(matrix).NumDims, 0); // the variable itself is no array type

    EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, matrix)), 24u);
    EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, FindSymbol(ctx, "g_shapes"))), 3 * 28u); // short enums
    EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, FindSymbol(ctx, "g_list"))), 4u);

    // Signedness follows the chain to the first base type; a pointer is never signed.
    EXPECT_TRUE(ELF_IsSignedType(FindSymbol(ctx, "g_origin.y")));
    EXPECT_FALSE(ELF_IsSignedType(FindSymbol(ctx, "g_counter")));
    EXPECT_FALSE(ELF_IsSignedType(FindSymbol(ctx, "g_list")));
    EXPECT_TRUE(ELF_IsSignedType(FindSymbol(ctx, "g_flags.offset")));
}

TEST_F(ElfTypeFacts, BitFieldPositionsOfBothDwarfVersions)
{
    // DWARF 4 places bit-fields with DW_AT_bit_offset from the most significant bit, DWARF 5 with
    // DW_AT_data_bit_offset in storage order (from the most significant bit on a big-endian target); all
    // give the position from the least significant bit of the storage unit.
    for (const char* file : {"c-O0-dwarf4.elf", "c-O0-dwarf5.elf", "c-be-dwarf5.elf"}) {
        SCOPED_TRACE(file);
        ELF_CTX* ctx = ELF_Open(Fixture(file).c_str(), true);
        ASSERT_NE(ctx, nullptr);
        const std::pair<const char*, int> fields[] = {{"g_flags.enabled", 0},
                                                      {"g_flags.mode", 1},
                                                      {"g_flags.level", 4},
                                                      {"g_flags.offset", 8},
                                                      {"g_flags.reserved", 16}};
        for (const auto& [path, pos] : fields) {
            Dwarf_Die die = FindSymbol(ctx, path);
            ASSERT_NE(die, nullptr) << path;
            bool bigEndian = std::string(file).find("be") != std::string::npos;
            // Big-endian bit-fields fill the word from its most significant bit.
            int width = std::string(path) == "g_flags.enabled"    ? 1
                        : std::string(path) == "g_flags.mode"     ? 3
                        : std::string(path) == "g_flags.reserved" ? 16
                        : std::string(path) == "g_flags.level"    ? 4
                                                                  : 8;
            EXPECT_EQ(ELF_GetBitFieldPos(die), bigEndian ? 32 - pos - width : pos) << path;
            EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, die)), 4u) << path; // the storage unit
        }
        ELF_Close(ctx);
    }
}

TEST(ElfTypeNames, BaseTypeRewrites)
{
    const std::pair<const char*, const char*> cases[] = {
        {"long unsigned int", "ulong"},
        {"unsigned long long", "long ulong"},
        {"long long unsigned int", "long ulong"},
        {"long long int", "long long"},
        {"long long signed int", "long long"},
        {"short unsigned int", "ushort"},
        {"unsigned char", "uchar"},
        {"signed char", "char"},
        {"char", "char"},
        {"float", "float"},
        {"_Bool", "_Bool"},
        {"long int", "long"},
    };
    for (const auto& [in, out] : cases) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", in);
        EXPECT_EQ(ELF_NormalizeBaseTypeName(text), 0);
        EXPECT_STREQ(text, out) << in;
    }
    EXPECT_EQ(ELF_NormalizeBaseTypeName(nullptr), -1);
}

} // namespace

namespace {

// A small program for the cases the demo does not have.
const char* const kEdgeSource = R"(
typedef struct { int a; int b; } T;
typedef unsigned int u32;
struct Outer { int first; union { short s; long l; }; struct { char inner; }; };
struct Flex { int n; int data[]; };
int (*g_fp)(int, char);
const void *g_cvp;
void *g_vp;
char *const g_cp = 0;
const char *const g_ccp = 0;
char *const *g_cpp;
T g_t;
u32 g_u;
int g_grid[0][5];
int g_grid2[2][0];
struct Outer g_outer;
struct Flex *g_flex;
void nothing(void) {}
int use(int x) { static int counter; counter += x; return counter + g_t.a + g_outer.l; }
int main(void) { nothing(); return use(1); }
)";

std::string BuildEdgeFixture(const char* dwarf)
{
    auto dir = elftest::TestTempDir();
    std::string src = (dir / "types.c").string(), elf = (dir / (std::string("types-") + dwarf + ".elf")).string();
    std::FILE* f = std::fopen(src.c_str(), "w");
    if (!f)
        return "";
    std::fputs(kEdgeSource, f);
    std::fclose(f);
    std::string cmd = std::string("arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -g -") + dwarf +
                      " -O0 -nostdlib -nostartfiles -Wl,-e,main -Wl,--emit-relocs -o " + elf + " " + src;
    return std::system(cmd.c_str()) == 0 ? elf : "";
}

TEST_F(ElfTypeFacts, EdgeCasesOfTheTypeTexts)
{
    for (const char* dwarf : {"gdwarf-4", "gdwarf-5"}) {
        SCOPED_TRACE(dwarf);
        std::string elf = BuildEdgeFixture(dwarf);
        ASSERT_FALSE(elf.empty());
        ELF_CTX* ctx = ELF_Open(elf.c_str(), true);
        ASSERT_NE(ctx, nullptr);
        const std::pair<const char*, const char*> cases[] = {
            {"g_fp", "int(int, char)*"},
            {"g_cvp", "const void*"},
            {"g_vp", "void*"},
            {"g_cp", "char* const"},
            {"g_ccp", "const char* const"},
            {"g_cpp", "char* const*"},
            {"g_t", "struct T"},
            {"g_u", "uint"},
            {"g_flex", "struct Flex*"},
            {"use::counter", "static int"},
            {"g_grid", "int[0][5]"},
            {"g_grid2", "int[2][0]"},
        };
        for (const auto& [path, text] : cases) {
            Dwarf_Die die = FindSymbol(ctx, path);
            ASSERT_NE(die, nullptr) << path;
            EXPECT_STREQ(ELF_GetDeclText(die), text) << path;
        }
        // A function: its own type text, and its size from its return type or else its code.
        Dwarf_Die nothing = FindIn(ELF_GetFuncDie, "nothing");
        Dwarf_Die use = FindIn(ELF_GetFuncDie, "use");
        EXPECT_STREQ(ELF_GetDeclText(nothing), "void()");
        EXPECT_STREQ(ELF_GetDeclText(use), "int(int)");
        U32 range[2] = {};
        ASSERT_EQ(ELF_GetSymAddrRanges(ELF_MakeDieHandle(ctx, nothing), 1, range), 1);
        EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, nothing)), range[1] - range[0]);
        EXPECT_EQ(ELF_GetSymSize(ELF_MakeDieHandle(ctx, use)), 4u);

        // The element count of zero-length dimensions follows the product rule.
        EXPECT_EQ(ELF_GetArrayInfo(ELF_ResolveType(FindSymbol(ctx, "g_grid"), 0)).ElementCount, 5);
        EXPECT_EQ(ELF_GetArrayInfo(ELF_ResolveType(FindSymbol(ctx, "g_grid2"), 0)).ElementCount, 0);
        // A flexible array member has no bound: one element.
        Dwarf_Die flex = ELF_ResolveType(ELF_ResolveType(FindSymbol(ctx, "g_flex"), 0), 0);
        ASSERT_NE(flex, nullptr);
        EXPECT_STREQ(ELF_GetDeclText(ELF_GetDie(ELF_FindMember(ELF_MakeDieHandle(ctx, flex), "data", 0, nullptr, 0))),
                     "int[1]");

        // Members of anonymous unions and structures are found through them; the path gives the position
        // of the anonymous member and then the position inside it.
        Dwarf_Die outer = ELF_ResolveType(FindSymbol(ctx, "g_outer"), 0);
        int path[3] = {-1, -1, -1};
        ELF_SYM_HANDLE l = ELF_FindMember(ELF_MakeDieHandle(ctx, outer), "l", 3, path, 0);
        ASSERT_NE(l, 0u);
        EXPECT_STREQ(ELF_GetSymName(l), "l");
        EXPECT_EQ(path[0], 1);
        EXPECT_EQ(path[1], 1);
        EXPECT_EQ(path[2], -1);
        EXPECT_NE(ELF_FindMember(ELF_MakeDieHandle(ctx, outer), "inner", 3, path, 0), 0u);
        EXPECT_EQ(path[0], 2);
        EXPECT_EQ(path[1], 0);
        EXPECT_EQ(ELF_GetNumMembers(outer, 0), 3);

        // The relocation entry of main's call of nothing() names nothing().
        int rel = _FindSectionByInfo(ctx, U32(_FindSection(ctx, ".text")));
        ASSERT_GE(rel, 0);
        U32 callSite = 0;
        for (U32 i = 0; i < ELF_GetSectionNumEntries(ctx, rel); ++i) {
            ELF_RELOC_ENTRY e;
            ASSERT_EQ(ELF_GetRelocEntry(ctx, rel, i, &e), 0);
            const char* n = _GetElfSymNameOf(ctx, e.SymIndex);
            if (n && std::strcmp(n, "nothing") == 0)
                callSite = e.Offset;
        }
        ASSERT_NE(callSite, 0u);
        const char* target = nullptr;
        U32 value = 0;
        EXPECT_GE(ELF_GetRelocSymAtAddr(callSite, &target, &value), 0);
        EXPECT_STREQ(target, "nothing");
        EXPECT_EQ(value, range[0] | 1); // the Thumb bit stays with instruction alignment 1
        EXPECT_EQ(ELF_GetRelocSymAtAddr(callSite + 1, &target, &value), -1);
        ELF_Close(ctx);
    }
}

} // namespace
