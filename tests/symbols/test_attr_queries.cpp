// Symbol attribute queries, indexes, scopes and qualified names over the fixture programs, against
// gdb-multiarch on the same ELF: sizes and types, info scope, names found by name (statics of the same name
// in two files, C++ qualified names and overloads), this, accessibility; neutral answers with nothing
// loaded, after close, and while the ELF layer is busy (never kept once it is usable again).
#include "test_model_support.h"

#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symindex.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <map>
#include <regex>
#include <set>
#include <sstream>

using namespace modeltest;

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

// Output of one gdb run over the file with the commands in order.
std::string Gdb(const std::string& file, const std::vector<std::string>& commands)
{
    std::string cmd = "gdb-multiarch -nx -batch";
    for (const std::string& c : commands)
        cmd += " -ex \"" + c + "\"";
    return elftest::RunCommand(cmd + " " + file + " 2>&1");
}

// The "$N = value" lines of a gdb run, one per command (empty where gdb printed no value).
std::vector<std::string> GdbValues(const std::string& file, const std::vector<std::string>& exprs)
{
    std::vector<std::string> commands;
    for (size_t i = 0; i < exprs.size(); ++i) {
        commands.push_back("echo @" + std::to_string(i) + "\\n");
        commands.push_back(exprs[i]);
    }
    std::vector<std::string> values(exprs.size());
    std::istringstream in(Gdb(file, commands));
    int current = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 1 && line[0] == '@') {
            current = std::stoi(line.substr(1));
            continue;
        }
        if (current >= 0 && values[current].empty())
            values[current] = line;
    }
    return values;
}

std::string NoBlanks(std::string s)
{
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

ELF_SYM_HANDLE Global(const QString& name, int tag = -1)
{
    for (ELF_SYM_HANDLE h : _ELFAPI_FindGlobalSymsByName(name))
        if (tag < 0 || ELFAPI_GetSymTag(h) == tag)
            return h;
    return 0;
}

ELF_SYM_HANDLE Type(const QString& name)
{
    const QList<ELF_SYM_HANDLE> found = _ELFAPI_FindTypesByName(name);
    return found.isEmpty() ? 0 : found.first();
}

ELF_SYM_HANDLE FuncNamed(const QString& qualified)
{
    for (ELF_SYM_HANDLE h : FuncList)
        if (!ELFAPI_IsElfSymHandle(h) && ELFAPI_GetSymName(h, 1) == qualified)
            return h;
    return 0;
}

class AttrTest : public ModelTest
{
protected:
    void Load(const std::string& file)
    {
        path_ = elftest::Fixture(file);
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path_)), 0) << file;
    }
    std::string path_;
};

// ------------------------------------------------------------------------------------------- neutral answers

// Every query's neutral answer for the handle (0 or a handle of a file that is not usable now).
void ExpectNeutral(ELF_SYM_HANDLE h)
{
    EXPECT_EQ(ELFAPI_GetSymTag(h), 0xFFFF);
    EXPECT_FALSE(ELFAPI_IsFunc(h));
    EXPECT_FALSE(ELFAPI_IsDataSym(h));
    EXPECT_TRUE(ELFAPI_GetSymName(h, 0).isEmpty());
    EXPECT_TRUE(ELFAPI_GetSymName(h, 1).isEmpty());
    EXPECT_TRUE(ELFAPI_GetSymName(h, 2).isEmpty());
    EXPECT_TRUE(ELFAPI_GetSymNameEx(h).isEmpty());
    EXPECT_EQ(ELFAPI_GetSymSize(h), 0);
    EXPECT_TRUE(ELFAPI_GetTypeText(h).isEmpty());
    EXPECT_FALSE(ELFAPI_IsSignedType(h));
    EXPECT_EQ(ELFAPI_GetArrayInfo(h).TotalSize, 0);
    EXPECT_EQ(ELFAPI_GetArrayInfo(h).NumDims, 0);
    EXPECT_TRUE(ELFAPI_GetBaseClassNames(h).isEmpty());
    EXPECT_EQ(ELFAPI_GetSymAccess(h), 0);
    EXPECT_TRUE(ELFAPI_GetScopeChain(h).isEmpty());
    EXPECT_TRUE(ELFAPI_GetScopes(h).isEmpty());
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(h), 0u);
    EXPECT_FALSE(ELFAPI_IsFrameBased(h));
    EXPECT_EQ(ELFAPI_GetThisSym(h), 0u);
}

void ExpectFindersEmpty()
{
    EXPECT_TRUE(_ELFAPI_FindGlobalSymsByName("g_counter").isEmpty());
    EXPECT_TRUE(_ELFAPI_FindTypesByName("Point").isEmpty());
    EXPECT_TRUE(_ELFAPI_FindElfSymsByName("main").isEmpty());
    EXPECT_TRUE(_ELFAPI_FindLocalSymsByName("this").isEmpty());
    EXPECT_TRUE(_ELFAPI_FindGlobalSymsByAddr(0).isEmpty());
    EXPECT_TRUE(_ELFAPI_FindElfSymsByAddr(0).isEmpty());
    EXPECT_EQ(_ELFAPI_FindLocalSymByAddr(0), 0u);
    EXPECT_TRUE(_ELFAPI_FindSymsByDeclLine(CSrcLoc(1, 1)).isEmpty());
    EXPECT_TRUE(_ELFAPI_FindSymsNearSrcLoc(CSrcLoc(1, 10)).isEmpty());
    EXPECT_TRUE(ELFAPI_GetMacroValue("DEMO_SHAPE_COUNT").isEmpty());
}

TEST_F(AttrTest, NeutralWithNothingLoadedAndAfterClose)
{
    ExpectNeutral(0);
    ExpectNeutral(0xE0FE0F4100000100ull);
    ExpectFindersEmpty();

    Load("demo.elf");
    const ELF_SYM_HANDLE counter = Global("g_counter");
    ASSERT_NE(counter, 0u);
    ExpectNeutral(0);
    EXPECT_EQ(ELFAPI_GetSymTag(counter), 0x34);
    EXPECT_EQ(ELFAPI_GetSymName(counter), "g_counter");

    ELFAPI_Deinit();
    ExpectNeutral(counter);
    ExpectFindersEmpty();
    EXPECT_TRUE(ScopePrefixes.isEmpty());
    EXPECT_TRUE(EnclosingFuncs.isEmpty());
    EXPECT_TRUE(SymsByName.isEmpty());
}

// The known fault: answers computed while the file could not be read were kept and served once it could.
TEST_F(AttrTest, NeutralAnswersWhileTheElfLayerIsBusyAreNotKept)
{
    Load("demo.elf");
    // Handles nothing has asked about yet: the locals of a function (the name index asks about every
    // symbol of AllSymList, and those answers are rightly kept).
    const ELF_SYM_HANDLE step = Global("demo_step", 0x2E);
    ASSERT_NE(step, 0u);
    const ELF_SYM_HANDLE table = ELF_NavigateDieByIndex(ELF_GetLocalAt, step, 2);
    const ELF_SYM_HANDLE iteration = ELF_NavigateDieByIndex(ELF_GetLocalAt, step, 0);
    ASSERT_NE(table, 0u);
    ASSERT_NE(iteration, 0u);

    ELF_Busy = true;
    ExpectNeutral(table);
    ExpectNeutral(iteration);
    EXPECT_TRUE(_ELFAPI_MakeSymName(table).isEmpty());
    ELF_Busy = false;

    EXPECT_EQ(ELFAPI_GetSymTag(table), 0x34);
    EXPECT_TRUE(ELFAPI_IsDataSym(table));
    EXPECT_EQ(ELFAPI_GetSymName(table), "local_table");
    EXPECT_EQ(ELFAPI_GetSymName(table, 1), "main.c::demo_step::local_table");
    EXPECT_EQ(ELFAPI_GetSymNameEx(table), "main.c::demo_step");
    EXPECT_EQ(ELFAPI_GetSymSize(table), 16);
    EXPECT_EQ(ELFAPI_GetTypeText(table), "long[4]");
    EXPECT_EQ(ELFAPI_GetScopeChain(table).size(), 2);
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(table), step);
    EXPECT_TRUE(ELFAPI_IsFrameBased(table));
    EXPECT_EQ(ELFAPI_GetSymTag(iteration), 0x05);
    EXPECT_EQ(ELFAPI_GetSymName(iteration, 1), "main.c::demo_step::iteration");
}

// While the model is still loading (busy), no index is built over the half-filled lists; queries answer
// from the ELF layer without keeping anything.
TEST_F(AttrTest, NothingIsKeptBeforeTheModelIsReady)
{
    Load("demo.elf");
    const ELF_SYM_HANDLE h = GlobalVarList.value(1);
    bSymModelBusy = 1;
    EXPECT_TRUE(_ELFAPI_FindGlobalSymsByName("g_counter").isEmpty());
    EXPECT_TRUE(SymsByName.isEmpty());
    EXPECT_EQ(ELFAPI_GetSymName(h), "g_counter"); // the load steps need real answers
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(h), 0u);
    EXPECT_TRUE(EnclosingFuncs.isEmpty());
    EXPECT_TRUE(ScopePrefixes.isEmpty());
    EXPECT_TRUE(ELFAPI_GetMacroValue("DEMO_SHAPE_COUNT").isEmpty());
    EXPECT_TRUE(MacroTable.isEmpty());
    bSymModelBusy = 0;
    EXPECT_EQ(_ELFAPI_FindGlobalSymsByName("g_counter"), QList<ELF_SYM_HANDLE>{h});
    EXPECT_EQ(ELFAPI_GetMacroValue("DEMO_SHAPE_COUNT"), "3");
}

TEST(AttrPlain, AccessTextsAndHandleForms)
{
    const std::vector<std::pair<int, QString>> texts = {{0, ""},        {1, "public"}, {2, "protected"},
                                                        {3, "private"}, {4, ""},       {-1, ""}};
    for (const auto& [code, text] : texts)
        EXPECT_EQ(ELFAPI_GetAccessText(code), text) << code;

    const std::vector<std::pair<ELF_SYM_HANDLE, bool>> forms = {
        {0, false},
        {0xE0FE0F0200000005ull, true},  // ELF symbol, generation 0
        {0xE0FE0F4200000005ull, true},  // ELF symbol, generation 1
        {0xE0FE0F4100000005ull, false}, // DIE
        {0xE0FE0E4200000005ull, false}, // wrong marker
        {0x0000000200000005ull, false},
    };
    for (const auto& [h, isElf] : forms)
        EXPECT_EQ(ELFAPI_IsElfSymHandle(h), isElf) << std::hex << h;

    QList<ELF_SYM_HANDLE> one = {0xE0FE0F4200000005ull};
    ELFAPI_OrderSymList(one);
    EXPECT_EQ(one.size(), 1);
}

// ------------------------------------------------------------------------------------------- the C demo

TEST_F(AttrTest, GlobalSizesAndTypesAgreeWithGdb)
{
    Load("demo.elf");
    std::vector<ELF_SYM_HANDLE> vars;
    std::vector<std::string> exprs, whatis;
    for (ELF_SYM_HANDLE h : GlobalVarList) {
        const QString name = ELFAPI_GetSymName(h);
        const QString scoped = "'" + ELFAPI_GetSymNameEx(h) + "'::" + name;
        vars.push_back(h);
        exprs.push_back("print sizeof(" + Str(scoped) + ")");
        whatis.push_back("whatis " + Str(scoped));
    }
    ASSERT_GE(vars.size(), 18u);
    const std::vector<std::string> sizes = GdbValues(path_, exprs);
    const std::vector<std::string> types = GdbValues(path_, whatis);
    // Type texts where gdb's notation and ours coincide but for blanks (typedef names and declarators differ).
    const std::set<std::string> sameNotation = {"g_origin", "g_color", "g_flags",  "g_nodes",
                                                "g_list",   "g_float", "g_double", "g_message"};
    int typesCompared = 0;
    for (size_t i = 0; i < vars.size(); ++i) {
        const ELF_SYM_HANDLE h = vars[i];
        const std::string name = Str(ELFAPI_GetSymName(h));
        SCOPED_TRACE(name + " gdb: " + sizes[i] + " / " + types[i]);
        EXPECT_EQ(ELFAPI_GetSymTag(h), 0x34);
        EXPECT_TRUE(ELFAPI_IsDataSym(h));
        EXPECT_FALSE(ELFAPI_IsFunc(h));
        EXPECT_FALSE(ELFAPI_IsFrameBased(h));
        EXPECT_EQ(ELFAPI_GetEnclosingFunc(h), 0u);
        EXPECT_EQ(ELFAPI_GetSymAccess(h), 0);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(sizes[i], m, std::regex(R"(= (\d+))")));
        EXPECT_EQ(ELFAPI_GetSymSize(h), std::stoi(m[1]));
        if (sameNotation.count(name)) {
            ++typesCompared;
            EXPECT_EQ("type=" + NoBlanks(Str(ELFAPI_GetTypeText(h))), NoBlanks(types[i]));
        }
    }
    EXPECT_EQ(typesCompared, int(sameNotation.size()));

    // Array layout is read from the array type itself.
    const ELF_SYM_HANDLE matrix = ELF_MakeDieHandle(ProgramElf, ELF_ResolveType(ELF_GetDie(Global("g_matrix")), 0));
    const ELF_ARRAY_INFO info = ELFAPI_GetArrayInfo(matrix);
    EXPECT_EQ(info.NumDims, 2);
    EXPECT_EQ(info.Dims[0], 3);
    EXPECT_EQ(info.Dims[1], 4);
    EXPECT_EQ(info.TotalSize, 24);
    EXPECT_TRUE(ELFAPI_IsSignedType(Global("g_table")));
    EXPECT_FALSE(ELFAPI_IsSignedType(Global("g_last_checksum")));
}

// gdb's "Symbol NAME is ..., length N." entries of info scope.
std::multiset<std::pair<std::string, int>> GdbScope(const std::string& file, const std::string& func)
{
    const std::string out = Gdb(file, {"info scope " + func});
    std::multiset<std::pair<std::string, int>> result;
    static const std::regex entry(R"(Symbol (\S+) is [\s\S]*?length (\d+)\.)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), entry); it != std::sregex_iterator(); ++it)
        result.insert({(*it)[1].str(), std::stoi((*it)[2].str())});
    return result;
}

TEST_F(AttrTest, LocalsOfFunctionsAgreeWithGdbInfoScope)
{
    Load("demo.elf");
    for (const char* name :
         {"demo_step", "main", "checksum", "fibonacci", "shape_init", "list_sum", "shape_area", "uart_put_u32"}) {
        SCOPED_TRACE(name);
        const ELF_SYM_HANDLE f = Global(name, 0x2E);
        ASSERT_NE(f, 0u);
        EXPECT_TRUE(ELFAPI_IsFunc(f));
        EXPECT_FALSE(ELFAPI_IsDataSym(f));
        ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(f).Addr);
        ASSERT_EQ(LocalScopeFunc, f);

        // gdb lists the function's outermost block; locals of nested blocks have a block in front.
        std::multiset<std::pair<std::string, int>> ours;
        for (ELF_SYM_HANDLE local : LocalSymList) {
            if (ELFAPI_GetScopeChain(local).value(0) == f)
                ours.insert({Str(ELFAPI_GetSymName(local)), ELFAPI_GetSymSize(local)});
            EXPECT_TRUE(ELFAPI_IsDataSym(local));
            EXPECT_TRUE(ELFAPI_IsFrameBased(local));
            EXPECT_EQ(ELFAPI_GetEnclosingFunc(local), f);
            EXPECT_EQ(ELFAPI_GetScopes(local).value(0), f);
            EXPECT_EQ(ELFAPI_GetSymName(local, 1), QString::fromLatin1(name).prepend(ELFAPI_GetSymNameEx(f) + "::") +
                                                       "::" + ELFAPI_GetSymName(local));
            EXPECT_TRUE(_ELFAPI_FindLocalSymsByName(ELFAPI_GetSymName(local)).contains(local));
        }
        EXPECT_EQ(ours, GdbScope(path_, name));
    }
}

TEST_F(AttrTest, ScopePrefixesDeclLinesAndSymbolsNearALine)
{
    Load("demo.elf");
    const ELF_SYM_HANDLE moves = Global("s_moves");
    const ELF_SYM_HANDLE dist = Global("point_distance2", 0x2E);
    ASSERT_NE(moves, 0u);
    ASSERT_NE(dist, 0u);
    EXPECT_EQ(ELFAPI_GetSymNameEx(moves), "shapes.c");
    EXPECT_EQ(ELFAPI_GetSymName(moves, 2), "s_moves"); // unique: not decorated
    EXPECT_EQ(ELFAPI_GetSymName(moves, 7), "s_moves");
    EXPECT_EQ(ELFAPI_GetSymName(moves, 1), "shapes.c::s_moves");
    const QList<ELF_SYM_HANDLE> scopes = ELFAPI_GetScopes(dist);
    ASSERT_EQ(scopes.size(), 1);
    EXPECT_EQ(ELFAPI_GetSymTag(scopes[0]), 0x11);
    EXPECT_EQ(ELFAPI_GetSymNameEx(scopes[0]), "");
    EXPECT_EQ(ELFAPI_GetSymNames({0, moves, dist}), QStringList({"s_moves", "point_distance2"}));

    // point_distance2 is declared on line 41, its body opens on 42, its first local on 43.
    const U32 file = ELFAPI_GetFirstSrcLocByAddr(ELFAPI_GetAddrRange(dist).Addr).FileIndex;
    ASSERT_NE(file, 0u);
    EXPECT_TRUE(_ELFAPI_FindSymsByDeclLine(CSrcLoc(file, 41)).contains(dist));
    EXPECT_EQ(_ELFAPI_FindSymsNearSrcLoc(CSrcLoc(file, 43)), QList<ELF_SYM_HANDLE>({dist, scopes[0]}));
    // A line number far beyond the file's end costs nothing and finds the file's last symbols.
    EXPECT_FALSE(_ELFAPI_FindSymsNearSrcLoc(CSrcLoc(file, 0xFFFFFFF0u)).isEmpty());

    // Addresses: functions by their start, globals by their memory location.
    const I64 addr = ELFAPI_GetSymAddr(moves, 1);
    ASSERT_GT(addr, 0);
    EXPECT_EQ(_ELFAPI_FindGlobalSymsByAddr(U32(addr)), QList<ELF_SYM_HANDLE>{moves});
    EXPECT_EQ(_ELFAPI_FindGlobalSymsByAddr(ELFAPI_GetAddrRange(dist).Addr), QList<ELF_SYM_HANDLE>{dist});
    const QList<ELF_SYM_HANDLE> elfAtDist = _ELFAPI_FindElfSymsByAddr(ELFAPI_GetAddrRange(dist).Addr);
    ASSERT_FALSE(elfAtDist.isEmpty());
    EXPECT_TRUE(ELFAPI_IsElfSymHandle(elfAtDist[0]));
    EXPECT_EQ(_ELFAPI_FindElfSymsByName("point_distance2"), QList<ELF_SYM_HANDLE>{elfAtDist[0]});
    EXPECT_TRUE(ELFAPI_IsFunc(elfAtDist[0]));
    EXPECT_EQ(ELFAPI_GetSymTag(elfAtDist[0]), 2);
    const QList<ELF_SYM_HANDLE> elfCounter = _ELFAPI_FindElfSymsByName("g_counter");
    ASSERT_EQ(elfCounter.size(), 1);
    EXPECT_EQ(ELFAPI_GetSymTag(elfCounter[0]), 1);
    EXPECT_FALSE(ELFAPI_IsDataSym(elfCounter[0])); // an ELF object symbol is not a data symbol
    EXPECT_FALSE(ELFAPI_IsFunc(elfCounter[0]));

    // A compile unit is found by its file name as well as by its path.
    const QList<ELF_SYM_HANDLE> units = _ELFAPI_FindGlobalSymsByName("shapes.c");
    ASSERT_EQ(units.size(), 1);
    EXPECT_EQ(ELFAPI_GetSymTag(units[0]), 0x11);
    EXPECT_EQ(_ELFAPI_FindGlobalSymsByName(ELFAPI_GetSymName(units[0])), units);

    EXPECT_EQ(ELFAPI_GetMacroValue("DEMO_TABLE_LEN"), "8");
    EXPECT_TRUE(ELFAPI_GetMacroValue("NO_SUCH_MACRO").isEmpty());
}

TEST_F(AttrTest, OrderPutsInlineExpansionsFirstAndElfSymbolsLast)
{
    Load("c-O2-dwarf5.elf");
    QList<ELF_SYM_HANDLE> inlines;
    for (auto it = InlineExpansions.cbegin(); it != InlineExpansions.cend() && inlines.size() < 2; ++it)
        inlines.append(it.value());
    ASSERT_EQ(inlines.size(), 2);
    const ELF_SYM_HANDLE global = GlobalVarList.value(0), elf = ElfSymList.value(0);
    for (ELF_SYM_HANDLE x : inlines) {
        EXPECT_EQ(ELFAPI_GetSymTag(x), 0x1D);
        EXPECT_TRUE(ELFAPI_IsFunc(x));
    }
    QList<ELF_SYM_HANDLE> list = {global, elf, inlines[0], inlines[1]};
    ELFAPI_OrderSymList(list);
    EXPECT_EQ(list, QList<ELF_SYM_HANDLE>({inlines[1], inlines[0], global, elf}));

    // A local of an inline expansion: its enclosing function is the subprogram of the chain when there is one.
    const ELF_SYM_HANDLE main = Global("main", 0x2E);
    ASSERT_NE(main, 0u);
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(inlines[0]),
              ELFAPI_FilterSymsByTag(ELFAPI_GetScopeChain(inlines[0]), 1, std::array<int, 1>{0x2E}.data()).value(0));
}

// ------------------------------------------------------------------------------------------- statics in two files

// A small program with a static variable and a static function of the same names in two files, built
// with the cross compiler of the fixtures.
class AttrDuplicates : public AttrTest
{
protected:
    static void SetUpTestSuite()
    {
        dir_ = new QTemporaryDir;
        ASSERT_TRUE(dir_->isValid());
        auto write = [](const char* name, const char* text) {
            QFile f(dir_->filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write("dup_a.c", "static int s_dup = 1;\n"
                         "static int helper(int v)\n{\n    return v + s_dup;\n}\n"
                         "int call_a(int v)\n{\n    static int a_count;\n    ++a_count;\n    return helper(v);\n}\n"
                         "int with_this(int this)\n{\n    return this;\n}\n");
        write("dup_b.c", "static int s_dup = 2;\n"
                         "static int helper(int v)\n{\n    return v * s_dup;\n}\n"
                         "int call_b(int v)\n{\n    static int b_count;\n    ++b_count;\n    return helper(v);\n}\n"
                         "int unique_var;\n"
                         "int use_both(void);\nint from_stdin(int v);\n"
                         "int main(void)\n{\n    return call_a(1) + call_b(2) + unique_var + with_this(3) + use_both()"
                         " + from_stdin(4);\n}\n");
        // Two base classes.
        write("multi.cpp", "struct BaseA { int a; };\nstruct BaseB { int b; };\n"
                           "struct Both : BaseA, BaseB { int c; };\nBoth g_both;\n"
                           "extern \"C\" int use_both(void)\n{\n    return g_both.a + g_both.b + g_both.c;\n}\n");
        // A unit the compiler names "<stdin>", whose code lies in a real file.
        write("stdin.txt", "#line 1 \"from_stdin.c\"\nint from_stdin(int v)\n{\n    return v + 1;\n}\n");
        const std::string d = dir_->path().toStdString();
        const std::string flags = " -mcpu=cortex-m3 -mthumb -g -O0 -fno-exceptions -fno-rtti -c ";
        const std::string out = elftest::RunCommand(
            "cd " + d + " && arm-none-eabi-gcc" + flags + "dup_a.c dup_b.c 2>&1 && arm-none-eabi-g++" + flags +
            "multi.cpp 2>&1 && arm-none-eabi-gcc" + flags +
            "-x c - -o stdin.o < stdin.txt 2>&1 && "
            "arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -nostdlib -Wl,-e,main -Wl,-Ttext=0x1000 "
            "-Wl,-Tdata=0x20000000 -o dup.elf dup_a.o dup_b.o multi.o stdin.o 2>&1 && echo built");
        ASSERT_NE(out.find("built"), std::string::npos) << out;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void LoadDup()
    {
        path_ = dir_->filePath("dup.elf").toStdString();
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path_)), 0);
    }
    static QTemporaryDir* dir_;
};
QTemporaryDir* AttrDuplicates::dir_ = nullptr;

TEST_F(AttrDuplicates, StaticsOfTheSameNameAgreeWithGdb)
{
    LoadDup();
    for (const char* name : {"s_dup", "helper"}) {
        SCOPED_TRACE(name);
        const QList<ELF_SYM_HANDLE> found = _ELFAPI_FindGlobalSymsByName(name);
        ASSERT_EQ(found.size(), 2);
        // In AllSymList order, each named by its file in the lists shown to the user.
        EXPECT_LT(AllSymList.indexOf(found[0]), AllSymList.indexOf(found[1]));
        QStringList shown;
        std::vector<std::string> exprs;
        for (ELF_SYM_HANDLE h : found) {
            shown << ELFAPI_GetSymName(h, 2);
            exprs.push_back("print &'" + Str(ELFAPI_GetSymNameEx(h)) + "'::" + name);
        }
        shown.sort();
        EXPECT_EQ(shown, QStringList({QString("dup_a.c::") + name, QString("dup_b.c::") + name}));
        EXPECT_EQ(ELFAPI_FindSymsByName(name, true, true, false, false, true).size(), 2);
        const std::vector<std::string> gdb = GdbValues(path_, exprs);
        for (size_t i = 0; i < exprs.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(gdb[i], m, std::regex(R"(0x([0-9a-f]+))"))) << gdb[i];
            EXPECT_EQ(ELFAPI_GetSymAddr(found[int(i)], 1), I64(std::stoull(m[1], nullptr, 16))) << exprs[i];
        }
    }
    EXPECT_EQ(ELFAPI_GetSymName(Global("unique_var"), 2), "unique_var");
    EXPECT_EQ(ELFAPI_GetSymName(Global("call_a"), 2), "call_a");
    EXPECT_EQ(ELFAPI_GetSymName(Global("call_a"), 1), "dup_a.c::call_a");
    // Built without macro information: no value, and the table stays empty.
    EXPECT_TRUE(ELFAPI_GetMacroValue("s_dup").isEmpty());
    EXPECT_TRUE(MacroTable.isEmpty());
}

TEST_F(AttrDuplicates, LocalsByAddressFollowTheScope)
{
    LoadDup();
    const ELF_SYM_HANDLE callA = Global("call_a", 0x2E), callB = Global("call_b", 0x2E);
    ASSERT_NE(callA, 0u);
    ASSERT_NE(callB, 0u);
    ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(callA).Addr);
    const QList<ELF_SYM_HANDLE> a = _ELFAPI_FindLocalSymsByName("a_count");
    ASSERT_EQ(a.size(), 1);
    const I64 aAddr = ELFAPI_GetSymAddr(a[0], 1);
    ASSERT_GT(aAddr, 0);
    EXPECT_EQ(_ELFAPI_FindLocalSymByAddr(U32(aAddr)), a[0]);
    EXPECT_EQ(ELFAPI_GetSymName(a[0], 1), "dup_a.c::call_a::a_count");

    ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(callB).Addr);
    EXPECT_TRUE(_ELFAPI_FindLocalSymsByName("a_count").isEmpty());
    EXPECT_EQ(_ELFAPI_FindLocalSymByAddr(U32(aAddr)), 0u);
    const QList<ELF_SYM_HANDLE> b = _ELFAPI_FindLocalSymsByName("b_count");
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(_ELFAPI_FindLocalSymByAddr(U32(ELFAPI_GetSymAddr(b[0], 1))), b[0]);
    const std::vector<std::string> gdb = GdbValues(path_, {"print &'dup_b.c'::call_b::b_count"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(gdb[0], m, std::regex(R"(0x([0-9a-f]+))"))) << gdb[0];
    EXPECT_EQ(ELFAPI_GetSymAddr(b[0], 1), I64(std::stoull(m[1], nullptr, 16)));
}

// A C function whose parameter is named "this" and has no object pointer: that parameter is "this".
TEST_F(AttrDuplicates, ThisWithoutObjectPointerIsTheParameterOfThatName)
{
    LoadDup();
    const ELF_SYM_HANDLE f = Global("with_this", 0x2E);
    ASSERT_NE(f, 0u);
    ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(f).Addr);
    const ELF_SYM_HANDLE self = ELFAPI_GetThisSym(f);
    ASSERT_NE(self, 0u);
    EXPECT_EQ(ELFAPI_GetSymName(self), "this");
    EXPECT_EQ(ELFAPI_GetSymTag(self), 0x05);
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(self), f);
    EXPECT_EQ(ELFAPI_GetThisSym(0), self);
}

TEST_F(AttrDuplicates, TwoBaseClassesAndAUnitNamedStdin)
{
    LoadDup();
    const ELF_SYM_HANDLE both = _ELFAPI_FindTypesByName("Both").value(0);
    ASSERT_NE(both, 0u);
    const std::string header = Gdb(path_, {"ptype struct Both"});
    EXPECT_NE(header.find("struct Both : public BaseA, public BaseB {"), std::string::npos) << header;
    EXPECT_EQ(ELFAPI_GetBaseClassNames(both), "struct BaseA, struct BaseB");
    EXPECT_TRUE(ELFAPI_GetBaseClassNames(_ELFAPI_FindTypesByName("BaseA").value(0)).isEmpty());

    // The unit's pseudo name gives way to the file of its code.
    const ELF_SYM_HANDLE func = Global("from_stdin", 0x2E);
    ASSERT_NE(func, 0u);
    const ELF_SYM_HANDLE unit = ELFAPI_GetScopes(func).value(0);
    ASSERT_EQ(ELFAPI_GetSymTag(unit), 0x11);
    EXPECT_STREQ(ELF_GetSymName(unit), "<stdin>");
    const QString name = ELFAPI_GetSymName(unit);
    EXPECT_TRUE(name.endsWith("/from_stdin.c")) << Str(name);
    EXPECT_EQ(ELFAPI_GetSymName(func, 1), "from_stdin.c::from_stdin");
}

// ------------------------------------------------------------------------------------------- C++

TEST_F(AttrTest, CppQualifiedNamesAgreeWithGdbInfoSymbol)
{
    Load("cpp-dwarf5.elf");
    std::vector<ELF_SYM_HANDLE> funcs;
    std::vector<std::string> exprs;
    for (ELF_SYM_HANDLE h : FuncList) {
        if (ELFAPI_IsElfSymHandle(h) || ELFAPI_GetSymTag(h) != 0x2E)
            continue;
        // gdb writes template arguments its own way ("long" for "long int", "8u" for "8").
        if (ELFAPI_GetSymName(h, 1).contains('<'))
            continue;
        funcs.push_back(h);
        exprs.push_back("info symbol " + std::to_string(ELFAPI_GetAddrRange(h).Addr));
    }
    ASSERT_GE(funcs.size(), 15u);
    std::vector<std::string> gdb;
    {
        std::vector<std::string> commands;
        for (size_t i = 0; i < exprs.size(); ++i) {
            commands.push_back("echo @\\n");
            commands.push_back(exprs[i]);
        }
        std::istringstream in(Gdb(path_, commands));
        for (std::string line; std::getline(in, line);)
            if (line == "@")
                gdb.emplace_back();
            else if (!gdb.empty() && gdb.back().empty())
                gdb.back() = line;
    }
    ASSERT_EQ(gdb.size(), funcs.size());
    int qualified = 0;
    for (size_t i = 0; i < funcs.size(); ++i) {
        const ELF_SYM_HANDLE h = funcs[i];
        std::string name = gdb[i].substr(0, gdb[i].find(" in section"));
        name = name.substr(0, name.find('('));
        SCOPED_TRACE(gdb[i]);
        const QString prefix = ELFAPI_GetSymNameEx(h);
        if (prefix.endsWith(".c"))
            continue; // the C start-up and UART units (gdb may name an alias at the same address)
        if (prefix.endsWith(".cpp")) {
            // File-scope functions: gdb names them alone; we qualify them with their file.
            EXPECT_EQ(Str(ELFAPI_GetSymName(h)), name);
            EXPECT_EQ(ELFAPI_GetSymName(h, 1), prefix + "::" + ELFAPI_GetSymName(h));
        } else {
            ++qualified;
            EXPECT_EQ(Str(ELFAPI_GetSymName(h, 1)), name);
        }
    }
    EXPECT_GE(qualified, 10);

    // Overloads: both operator delete functions, at the addresses nm gives them.
    const QList<ELF_SYM_HANDLE> deletes = _ELFAPI_FindGlobalSymsByName("operator delete");
    ASSERT_EQ(deletes.size(), 2);
    std::set<U32> ours, nm;
    for (ELF_SYM_HANDLE h : deletes)
        ours.insert(ELFAPI_GetAddrRange(h).Addr);
    std::istringstream in(elftest::RunCommand("arm-none-eabi-nm -C " + path_));
    for (std::string line; std::getline(in, line);)
        if (line.find(" operator delete(") != std::string::npos)
            nm.insert(U32(std::stoul(line.substr(0, 8), nullptr, 16)));
    EXPECT_EQ(ours, nm);
    // Methods of one name in three classes are all found and told apart by their classes.
    QStringList kinds;
    for (ELF_SYM_HANDLE h : _ELFAPI_FindGlobalSymsByName("kind"))
        kinds << ELFAPI_GetSymName(h, 2);
    kinds.sort();
    EXPECT_EQ(kinds, QStringList({"tavrin::geometry::Rect::kind", "tavrin::geometry::Shape::kind",
                                  "tavrin::geometry::Square::kind"}));
    // A namespace is qualified by its enclosing namespace, never by its file.
    for (ELF_SYM_HANDLE h : _ELFAPI_FindGlobalSymsByName("geometry"))
        EXPECT_EQ(ELFAPI_GetSymName(h, 1), "tavrin::geometry");
}

TEST_F(AttrTest, CppThisScopesAndBaseClasses)
{
    Load("cpp-dwarf5.elf");
    const ELF_SYM_HANDLE move = FuncNamed("tavrin::geometry::Shape::move");
    ASSERT_NE(move, 0u);
    const ELF_SYM_HANDLE self = ELFAPI_GetThisSym(move);
    ASSERT_NE(self, 0u);
    EXPECT_EQ(ELFAPI_GetSymName(self), "this");
    EXPECT_EQ(ELFAPI_GetSymTag(self), 0x05);
    // The layer's chain of a parameter leads through the method's declaration in its class.
    EXPECT_EQ(ELFAPI_GetSymName(ELFAPI_GetEnclosingFunc(self), 1), "tavrin::geometry::Shape::move");
    EXPECT_TRUE(ELFAPI_IsFrameBased(self));
    const auto gdb = GdbScope(path_, "tavrin::geometry::Shape::move");
    EXPECT_EQ(gdb.count({"this", ELFAPI_GetSymSize(self)}), 1u);

    // The current local scope's this, directly and through the name finder.
    ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(move).Addr);
    EXPECT_EQ(ELFAPI_GetThisSym(0), self);
    EXPECT_EQ(_ELFAPI_FindLocalSymsByName("this"), QList<ELF_SYM_HANDLE>{self});
    // A function without object pointer and without a local named this.
    const ELF_SYM_HANDLE mainFunc = Global("main", 0x2E);
    ASSERT_NE(mainFunc, 0u);
    ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(mainFunc).Addr);
    EXPECT_EQ(ELFAPI_GetThisSym(0), 0u);
    EXPECT_EQ(ELFAPI_GetThisSym(mainFunc), 0u);

    // Scopes of the method: its class, the two namespaces, the unit; grouped by kind.
    const QList<ELF_SYM_HANDLE> scopes = ELFAPI_GetScopes(move);
    QStringList names;
    for (ELF_SYM_HANDLE s : scopes)
        names << QString::number(ELFAPI_GetSymTag(s), 16) + ":" + ELFAPI_GetSymName(s);
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names.mid(0, 3), QStringList({"2:Shape", "39:geometry", "39:tavrin"}));
    EXPECT_TRUE(names[3].startsWith("11:"));
    EXPECT_EQ(ELFAPI_GetSymNameEx(move), "tavrin::geometry::Shape");

    // Base classes against gdb's ptype header ("class X : public Y {").
    for (const char* cls : {"Shape", "Rect", "Square", "Circle"}) {
        SCOPED_TRACE(cls);
        const ELF_SYM_HANDLE h = Type(cls);
        ASSERT_NE(h, 0u);
        const std::string header = Gdb(path_, {std::string("ptype tavrin::geometry::") + cls});
        std::smatch m;
        std::string base;
        if (std::regex_search(header, m, std::regex(R"(: public tavrin::geometry::(\w+) \{)")))
            base = m[1];
        const QString ours = ELFAPI_GetBaseClassNames(h);
        if (base.empty())
            EXPECT_TRUE(ours.isEmpty()) << Str(ours);
        else
            EXPECT_TRUE(ours == QString::fromStdString(base) || ours.endsWith(" " + QString::fromStdString(base)))
                << Str(ours);
    }
}

TEST_F(AttrTest, CppMemberAccessAgreesWithGdbPtype)
{
    Load("cpp-dwarf5.elf");
    int compared = 0;
    for (const char* cls : {"Shape", "Rect", "Square", "Circle", "Vec2"}) {
        SCOPED_TRACE(cls);
        const ELF_SYM_HANDLE h = Type(cls);
        ASSERT_NE(h, 0u);
        // gdb: "  public:" labels, then one member per line; a class starts private, a struct public.
        std::map<std::string, std::string> access;
        const std::string out = Gdb(path_, {std::string("ptype tavrin::geometry::") + cls});
        std::istringstream in(out);
        std::string current = out.find("type = struct") != std::string::npos ? "public" : "private";
        static const std::regex label(R"(^\s+(public|protected|private):\s*$)");
        static const std::regex member(R"((~?\w+)(\(|;|\[))");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, label)) {
                current = m[1];
                continue;
            }
            if (line.rfind("    ", 0) == 0 && std::regex_search(line, m, member))
                access[m[1]] = current;
        }
        const int n = ELF_GetNumMembers(ELF_GetDie(h), 0);
        ASSERT_GT(n, 0);
        for (int i = 0; i < n; ++i) {
            const ELF_SYM_HANDLE mh = ELF_NavigateDieByIndex(ELF_GetMemberAt, h, i);
            const std::string name = Str(ELFAPI_GetSymName(mh));
            auto it = access.find(name);
            if (it == access.end())
                continue;
            ++compared;
            EXPECT_EQ(Str(ELFAPI_GetAccessText(ELFAPI_GetSymAccess(mh))), it->second) << name;
        }
    }
    EXPECT_GE(compared, 15);
    EXPECT_EQ(ELFAPI_GetSymAccess(Global("g_rect")), 0);
}

} // namespace
