// Symbol lists, searches with filters and the local scope over the fixture programs and a two-file program
// with the same static names in both files, against gdb and nm on the same ELF file.
#include "elf_test_support.h"

#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symlines.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"
#include "symbols/symstate.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using elftest::Fixture;
using elftest::RunCommand;

QString Name(ELF_SYM_HANDLE h) { return ELFAPI_GetSymName(h, 0); }

QStringList Names(const QList<ELF_SYM_HANDLE>& list)
{
    QStringList names;
    for (ELF_SYM_HANDLE h : list)
        names << Name(h);
    return names;
}

// gdb's answers to a list of commands, one block of output per command.
QStringList GdbBlocks(const std::string& elf, const QStringList& commands)
{
    const std::string script =
        std::string(testing::TempDir()) + "lines_search_gdb_" + std::to_string(getpid()) + ".txt";
    {
        std::ofstream out(script);
        for (const QString& c : commands)
            out << c.toStdString() << "\necho @@END\\n\n";
    }
    const QString text =
        QString::fromStdString(RunCommand("gdb-multiarch -batch -nx -x " + script + " " + elf + " 2>&1"));
    QStringList blocks = text.split("@@END\n");
    while (blocks.size() > commands.size())
        blocks.removeLast();
    return blocks;
}

QString GdbOut(const std::string& elf, const QStringList& commands)
{
    std::string cmd = "gdb-multiarch -batch -nx";
    for (const QString& c : commands)
        cmd += " -ex '" + c.toStdString() + "'";
    return QString::fromStdString(RunCommand(cmd + " " + elf + " 2>&1"));
}

ELF_SYM_HANDLE Func(const QString& name)
{
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (Name(f) == name && ELFAPI_GetAddrRange(f).NumBytes && !ELFAPI_IsElfSymHandle(f))
            return f;
    return 0;
}

class SearchFixture : public ::testing::Test
{
protected:
    std::string elf;

    void Load(const std::string& path)
    {
        elf = path;
        ELF_InstAlign = 2;
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(path)), 0) << path;
    }
    void TearDown() override
    {
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
    }
};

// ---- lists ----

TEST_F(SearchFixture, ListsAgreeWithGdb)
{
    Load(Fixture("c-O0-dwarf5.elf"));
    // Every function gdb lists with a source file is in the functions list, once per start address.
    const QString info = GdbOut(elf, {"info functions"});
    static const QRegularExpression defined("^\\d+:\\t.*?(\\w+)\\(", QRegularExpression::MultilineOption);
    QSet<QString> gdbFuncs;
    for (auto it = defined.globalMatch(info.section("Non-debugging symbols:", 0, 0)); it.hasNext();)
        gdbFuncs.insert(it.next().captured(1));
    QSet<QString> ours;
    QSet<U32> starts;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
        ours.insert(Name(f));
        EXPECT_FALSE(starts.contains(ELFAPI_GetAddrRange(f).Addr)) << Name(f).toStdString();
        starts.insert(ELFAPI_GetAddrRange(f).Addr);
    }
    EXPECT_EQ(ours, gdbFuncs);

    // Every variable gdb lists at file level is a global variable, and the other way round.
    const QString vars = GdbOut(elf, {"info variables"}).section("Non-debugging symbols:", 0, 0);
    static const QRegularExpression var("^\\d+:\\t(.*);$", QRegularExpression::MultilineOption);
    QStringList decls;
    for (auto it = var.globalMatch(vars); it.hasNext();)
        decls << it.next().captured(1);
    const QList<ELF_SYM_HANDLE> globals = ELFAPI_GetGlobalVars();
    EXPECT_EQ(globals.size(), decls.size());
    for (ELF_SYM_HANDLE v : globals) {
        const QRegularExpression word("\\b" + Name(v) + "\\b");
        EXPECT_EQ(decls.filter(word).size(), 1) << Name(v).toStdString();
    }

    // Functions without source: those addr2line finds no line for.
    std::string addrs;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        addrs += QString(" 0x%1").arg(ELFAPI_GetAddrRange(f).Addr, 0, 16).toStdString();
    const QStringList where =
        QString::fromStdString(RunCommand("arm-none-eabi-addr2line -e " + elf + addrs)).split('\n', Qt::SkipEmptyParts);
    const QList<ELF_SYM_HANDLE> funcs = ELFAPI_GetFuncs();
    ASSERT_EQ(where.size(), funcs.size());
    QList<ELF_SYM_HANDLE> noSource;
    for (qsizetype i = 0; i < funcs.size(); ++i)
        if (where[i].startsWith("??"))
            noSource << funcs[i];
    EXPECT_EQ(ELFAPI_GetFuncsWithoutSrc(), noSource);
}

TEST_F(SearchFixture, FunctionsWithoutSourceInNewlib)
{
    Load(Fixture("newlib-dwarf5.elf"));
    const QList<ELF_SYM_HANDLE> without = ELFAPI_GetFuncsWithoutSrc();
    // A function that is only ever inlined has no address of its own, so no source file either.
    int inlineOnly = 0;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (ELFAPI_GetAddrRange(f).NumBytes == 0) {
            EXPECT_TRUE(without.contains(f)) << Name(f).toStdString();
            ++inlineOnly;
        }
    EXPECT_GT(inlineOnly, 0);
    // Functions without a file are no source file's functions.
    for (ELF_SYM_HANDLE f : without)
        EXPECT_EQ(ELFAPI_GetSrcFileIndexOfAddr(ELFAPI_GetAddrRange(f).Addr), -1) << Name(f).toStdString();
    // Kept until the file is closed.
    EXPECT_EQ(ELFAPI_GetFuncsWithoutSrc(), without);
}

TEST_F(SearchFixture, InlineExpansionsAndKindFilter)
{
    Load(Fixture("c-O2-dwarf5.elf"));
    // uart_putc is out of line and inlined into uart_puts and uart_put_u32 (addr2line names it there).
    ELF_SYM_HANDLE putc = 0;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (Name(f) == "uart_putc" && !ELFAPI_GetInlineExpansions(f).isEmpty())
            putc = f;
    ASSERT_NE(putc, 0u);
    const QList<ELF_SYM_HANDLE> expansions = ELFAPI_GetInlineExpansions(putc);
    ASSERT_EQ(expansions.size(), 2);
    QStringList callers;
    for (ELF_SYM_HANDLE x : expansions) {
        EXPECT_EQ(ELFAPI_GetSymTag(x), 0x1D);
        const CAddrRange r = ELFAPI_GetAddrRange(x);
        callers << Name(ELFAPI_GetFuncByAddr(r.Addr, true));
        EXPECT_EQ(ELFAPI_GetFuncByAddr(r.Addr, false), x);
        const QString tool = QString::fromStdString(RunCommand(QString("arm-none-eabi-addr2line -i -f -e %1 0x%2")
                                                                   .arg(QString::fromStdString(elf))
                                                                   .arg(r.Addr, 0, 16)
                                                                   .toStdString()));
        EXPECT_TRUE(tool.startsWith("uart_putc\n")) << tool.toStdString();
        // The call site is the line addr2line names next to the inlined function's own line.
        const QStringList chain = tool.split('\n');
        ASSERT_GE(chain.size(), 4);
        const QString site = chain[3].section(' ', 0, 0);
        const CSrcLoc loc = ELFAPI_GetCallSiteSrcLoc(x);
        EXPECT_EQ(QFileInfo(loc.GetFilePath()).fileName() + ":" + QString::number(loc.Line),
                  QFileInfo(site.section(':', 0, -2)).fileName() + ":" + site.section(':', -1));
        EXPECT_EQ(ELFAPI_GetFuncSrcLoc(x), loc);
        EXPECT_EQ(ELFAPI_GetSymFileLine(x), loc);
        // The call-site line is among the lines of the address where the expansion is entered (its entry_pc).
        int hasEntry = 0;
        const U64 entry = ELF_GetAttrUnsigned(ELF_GetDie(x), DW_AT_entry_pc, &hasEntry);
        bool found = false;
        for (const CSrcLoc& l : ELFAPI_GetSrcLocsByAddr(hasEntry ? U32(entry) : r.Addr))
            found |= l.FileIndex == loc.FileIndex && l.Line == loc.Line;
        EXPECT_TRUE(found);
    }
    callers.sort();
    EXPECT_EQ(callers, QStringList({"uart_put_u32", "uart_puts"}));
    EXPECT_TRUE(ELFAPI_GetInlineExpansions(0).isEmpty());

    // Grouped by code in the order asked, whatever the input order.
    const ELF_SYM_HANDLE elfPutc = ELFAPI_FindSymsByName("uart_putc", false, false, false, true, false).value(0);
    ASSERT_TRUE(ELFAPI_IsElfSymHandle(elfPutc));
    const ELF_SYM_HANDLE counter = ELFAPI_FindSymsByName("g_counter", true, false, false, false, false).value(0);
    const QList<ELF_SYM_HANDLE> mixed = {expansions[0], counter, elfPutc, putc, expansions[1]};
    const int funcsFirst[] = {0x2E, 0x1D};
    EXPECT_EQ(ELFAPI_FilterSymsByTag(mixed, 2, funcsFirst),
              QList<ELF_SYM_HANDLE>({elfPutc, putc, expansions[0], elfPutc, expansions[1]}));
    const int variables[] = {0x34};
    EXPECT_EQ(ELFAPI_FilterSymsByTag(mixed, 1, variables), QList<ELF_SYM_HANDLE>({counter}));
    const ELF_SYM_HANDLE elfCounter = ELFAPI_FindSymsByName("g_counter", false, false, false, true, false).value(0);
    EXPECT_EQ(ELFAPI_FilterSymsByTag({elfCounter}, 1, variables), QList<ELF_SYM_HANDLE>({elfCounter}));
}

// ---- searches ----

TEST_F(SearchFixture, FindByNameAndAddress)
{
    Load(Fixture("c-O0-dwarf5.elf"));
    struct Case
    {
        const char* name;
        bool all, locals, types, elf;
        QList<int> tags; // kind codes of the result, in order
    } cases[] = {
        {"main", true, false, false, false, {0x2E}},
        {"main", true, false, false, true, {0x2E, 2}},
        {"g_counter", true, true, true, true, {0x34, 1}},
        {"Point", true, false, false, false, {}},
        {"Point", false, false, true, false, {0x13, 0x13}}, // one per compile unit that uses it
        {"n", true, true, false, false, {}},                // a parameter: no local scope yet
        {"g_counter", false, false, false, false, {}},
        {"", true, true, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ELF_SYM_HANDLE> found = ELFAPI_FindSymsByName(c.name, c.all, c.locals, c.types, c.elf, true);
        QList<int> tags;
        for (ELF_SYM_HANDLE h : found) {
            tags << ELFAPI_GetSymTag(h);
            EXPECT_EQ(Name(h), c.name);
        }
        EXPECT_EQ(tags, c.tags);
    }
    // The ELF symbols are found before the debug information without ordering, after it with.
    const QList<ELF_SYM_HANDLE> unordered = ELFAPI_FindSymsByName("main", true, false, false, true, false);
    ASSERT_EQ(unordered.size(), 2);
    EXPECT_FALSE(ELFAPI_IsElfSymHandle(unordered[0]));

    // By address: gdb's "info symbol" names the symbol at a function's and a variable's address.
    for (const char* name : {"factorial", "g_counter", "g_table", "uart_puts"}) {
        SCOPED_TRACE(name);
        const ELF_SYM_HANDLE h = ELFAPI_FindSymsByName(name, true, false, false, false, false).value(0);
        const I64 addr = ELFAPI_GetSymAddr(h, 1);
        ASSERT_GE(addr, 0);
        const QString gdb = GdbOut(elf, {QString("info symbol 0x%1").arg(addr, 0, 16)});
        EXPECT_TRUE(gdb.startsWith(QString(name) + " in section")) << gdb.toStdString();
        const QList<ELF_SYM_HANDLE> at = ELFAPI_FindSymsByAddr(U32(addr), true, true, true);
        ASSERT_GE(at.size(), 2);
        EXPECT_EQ(at[0], h); // debug information before the ELF symbols
        EXPECT_TRUE(Names(at).mid(1).contains(name));
        for (ELF_SYM_HANDLE e : at.mid(1))
            EXPECT_TRUE(ELFAPI_IsElfSymHandle(e));
        EXPECT_EQ(ELFAPI_FindSymsByAddr(U32(addr), true, false, false), QList<ELF_SYM_HANDLE>({h}));
    }
    // The ELF symbol at a function's address is the function symbol, as nm lists it.
    const QString nm = QString::fromStdString(RunCommand("arm-none-eabi-nm " + elf));
    for (const char* name : {"factorial", "uart_puts", "main", "Reset_Handler"}) {
        static const QRegularExpression row("^([0-9a-f]{8}) [Tt] (\\S+)$", QRegularExpression::MultilineOption);
        for (auto it = row.globalMatch(nm); it.hasNext();) {
            auto m = it.next();
            if (m.captured(2) == name) {
                EXPECT_EQ(Name(ELFAPI_GetElfSymByAddr(m.captured(1).toUInt(nullptr, 16))), name);
            }
        }
    }
    EXPECT_EQ(ELFAPI_GetElfSymByAddr(0x3FFFFF0), 0u);
    EXPECT_TRUE(ELFAPI_FindSymsByAddr(0x3FFFFF0, true, true, true).isEmpty());
    // Outside every function, twice (the empty answer is remembered).
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x3FFFFF0, false), 0u);
    EXPECT_EQ(ELFAPI_GetFuncByAddr(0x3FFFFF0, true), 0u);
}

TEST_F(SearchFixture, SymbolsOfASourceLine)
{
    Load(Fixture("c-O0-dwarf5.elf"));
    // Two lines below factorial's opening line with no declaration between: factorial and its scopes.
    const ELF_SYM_HANDLE fact = Func("factorial");
    ASSERT_NE(fact, 0u);
    const CSrcLoc decl = ELFAPI_GetFuncSrcLoc(fact);
    ASSERT_TRUE(decl.IsValid());
    const QList<ELF_SYM_HANDLE> near = ELFAPI_GetSymsBySrcLoc(CSrcLoc(decl.FileIndex, decl.Line + 2));
    ASSERT_FALSE(near.isEmpty());
    EXPECT_EQ(near.first(), fact);
    EXPECT_EQ(near.mid(1), ELFAPI_GetScopes(fact));
    // The line after a global's declaration names that global.
    const ELF_SYM_HANDLE counter = ELFAPI_FindSymsByName("s_moves", true, false, false, false, false).value(0);
    const CSrcLoc at = ELFAPI_GetSymFileLine(counter);
    const QList<ELF_SYM_HANDLE> byDecl = ELFAPI_GetSymsBySrcLoc(CSrcLoc(at.FileIndex, at.Line + 1));
    EXPECT_TRUE(byDecl.contains(counter));
}

// The lines of symbols: gdb's line of a static variable and of every function; an extern variable's
// declaration in a header names it.
TEST_F(SearchFixture, SymbolLines)
{
    Load(Fixture("c-O0-dwarf5.elf"));
    const QList<ELF_SYM_HANDLE> funcs = ELFAPI_GetFuncs(), vars = ELFAPI_GetGlobalVars();
    // gdb's "File PATH:" sections with "LINE:<tab>declaration;" rows.
    struct Decl
    {
        QString file, text;
        U32 line;
    };
    auto declsOf = [&](const char* command) {
        QList<Decl> decls;
        QString file;
        static const QRegularExpression row("^(\\d+):\\t(.*);$");
        for (const QString& l : GdbOut(elf, {command}).section("Non-debugging symbols:", 0, 0).split('\n')) {
            if (l.startsWith("File ") && l.endsWith(":"))
                file = l.mid(5, l.size() - 6);
            auto m = row.match(l);
            if (m.hasMatch())
                decls.append({file, m.captured(2), m.captured(1).toUInt()});
        }
        return decls;
    };
    const QList<Decl> funcDecls = declsOf("info functions"), varDecls = declsOf("info variables");
    for (ELF_SYM_HANDLE f : funcs) {
        SCOPED_TRACE(Name(f).toStdString());
        const CSrcLoc loc = ELFAPI_GetSymFileLine(f);
        QList<Decl> named;
        for (const Decl& d : funcDecls)
            if (d.text.contains(QRegularExpression("\\b" + Name(f) + "\\(")))
                named << d;
        ASSERT_EQ(named.size(), 1);
        EXPECT_EQ(loc.GetFilePath(), named[0].file);
        EXPECT_EQ(loc.Line, named[0].line);
        EXPECT_EQ(ELFAPI_GetSymSrcLocText(f), QFileInfo(named[0].file).fileName());
    }
    for (qsizetype i = 0; i < vars.size(); ++i) {
        const ELF_SYM_HANDLE v = vars[i];
        SCOPED_TRACE(Name(v).toStdString());
        const CSrcLoc loc = ELFAPI_GetSymFileLine(v);
        ASSERT_TRUE(loc.IsValid());
        QList<Decl> named;
        for (const Decl& d : varDecls)
            if (d.text.contains(QRegularExpression("\\b" + Name(v) + "\\b")))
                named << d;
        ASSERT_EQ(named.size(), 1);
        if (loc.GetFilePath() == named[0].file && loc.Line == named[0].line)
            continue;
        // Otherwise the declaration is an extern one elsewhere: that source line names the variable.
        std::ifstream src(loc.GetFilePath().toStdString());
        std::string text;
        for (U32 n = 0; n < loc.Line && std::getline(src, text); ++n) {}
        EXPECT_NE(text.find("extern"), std::string::npos) << text;
        EXPECT_NE(text.find(Name(v).toStdString()), std::string::npos) << text;
    }
    // A local variable takes its own declaration line.
    const ELF_SYM_HANDLE fib = Func("fibonacci");
    ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(fib).Addr);
    const ELF_SYM_HANDLE a = ELFAPI_FindSymsByName("a", false, true, false, false, false).value(0);
    ASSERT_NE(a, 0u);
    const CSrcLoc aLoc = ELFAPI_GetSymFileLine(a);
    EXPECT_EQ(QFileInfo(aLoc.GetFilePath()).fileName(), "maths.c");
    EXPECT_GT(aLoc.Line, ELFAPI_GetSymFileLine(fib).Line);
}

// ---- local scope ----

// The locals of a function at its first address are the symbols gdb lists in its scope (plus those of
// nested blocks, which gdb lists only from inside them).
TEST_F(SearchFixture, LocalScopeAgreesWithGdbInfoScope)
{
    Load(Fixture("c-O0-dwarf5.elf"));
    QStringList commands;
    QList<ELF_SYM_HANDLE> funcs;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        if (!ELFAPI_IsElfSymHandle(f)) {
            funcs << f;
            commands << QString("info scope *0x%1").arg(ELFAPI_GetAddrRange(f).Addr, 0, 16);
        }
    static const QRegularExpression symbol("^Symbol (\\w+) is", QRegularExpression::MultilineOption);
    const QStringList answers = GdbBlocks(elf, commands);
    ASSERT_EQ(answers.size(), commands.size());
    int compared = 0;
    for (qsizetype i = 0; i < funcs.size(); ++i) {
        const ELF_SYM_HANDLE f = funcs[i];
        SCOPED_TRACE(Name(f).toStdString());
        QSet<QString> gdb;
        for (auto it = symbol.globalMatch(answers[i]); it.hasNext();)
            gdb.insert(it.next().captured(1));
        ELFAPI_SetLocalScope(ELFAPI_GetAddrRange(f).Addr + 2);
        EXPECT_EQ(LocalScopeFunc, f);
        const QStringList locals = Names(ELFAPI_GetLocalVars(true));
        const QSet<QString> ours(locals.begin(), locals.end());
        EXPECT_TRUE(ours.contains(gdb)) << locals.join(",").toStdString();
        compared += !gdb.isEmpty();
        // Each local is found by name in this scope and belongs to this function.
        for (ELF_SYM_HANDLE h : ELFAPI_GetLocalVars(true)) {
            EXPECT_TRUE(ELFAPI_FindSymsByName(Name(h), false, true, false, false, false).contains(h));
            EXPECT_EQ(ELFAPI_GetEnclosingFunc(h), f);
        }
    }
    EXPECT_GT(compared, 10);
}

TEST_F(SearchFixture, LocalScopeChanges)
{
    Load(Fixture("c-O0-dwarf5.elf"));
    EXPECT_EQ(LocalScopeFunc, 0u);
    EXPECT_TRUE(ELFAPI_GetLocalVars(true).isEmpty());
    const ELF_SYM_HANDLE fact = Func("factorial"), fib = Func("fibonacci");
    const U32 inFact = ELFAPI_GetAddrRange(fact).Addr + 4, inFib = ELFAPI_GetAddrRange(fib).Addr + 6;

    ELFAPI_SetLocalScope(inFact);
    const QList<ELF_SYM_HANDLE> factLocals = ELFAPI_GetLocalVars(true);
    EXPECT_EQ(Names(factLocals), QStringList({"n"}));
    const ELF_SYM_HANDLE nFact = ELFAPI_FindSymsByName("n", false, true, false, false, false).value(0);
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(nFact), fact);

    // Another address of the same function keeps the list.
    ELFAPI_SetLocalScope(inFact + 4);
    EXPECT_EQ(ELFAPI_GetLocalVars(true), factLocals);
    EXPECT_EQ(LocalScopeFunc, fact);

    // Moving to another function: its locals, and "n" is now fibonacci's.
    ELFAPI_SetLocalScope(inFib);
    EXPECT_EQ(LocalScopeFunc, fib);
    QStringList fibNames = Names(ELFAPI_GetLocalVars(true));
    fibNames.sort();
    EXPECT_EQ(fibNames, QStringList({"a", "b", "n"}));
    const ELF_SYM_HANDLE nFib = ELFAPI_FindSymsByName("n", false, true, false, false, false).value(0);
    EXPECT_EQ(ELFAPI_GetEnclosingFunc(nFib), fib);
    // Locals come before the globals of the same name.
    EXPECT_EQ(ELFAPI_FindSymsByName("n", true, true, false, false, true).value(0), nFib);

    // Without a call frame, frame-based locals have no address: only the complete list names them.
    for (ELF_SYM_HANDLE h : ELFAPI_GetLocalVars(false))
        EXPECT_NE(ELFAPI_GetSymAddr(h, 0), -1);
    EXPECT_TRUE(ELFAPI_GetLocalVars(true).size() >= ELFAPI_GetLocalVars(false).size());

    // Outside every function: no scope.
    ELFAPI_SetLocalScope(0x3FFFFF0);
    EXPECT_EQ(LocalScopeFunc, 0u);
    EXPECT_TRUE(ELFAPI_GetLocalVars(true).isEmpty());
    EXPECT_TRUE(ELFAPI_FindSymsByName("n", false, true, false, false, false).isEmpty());

    // Closing the file ends the scope.
    ELFAPI_SetLocalScope(inFact);
    ELFAPI_Deinit();
    EXPECT_EQ(LocalScopeFunc, 0u);
    EXPECT_TRUE(ELFAPI_GetLocalVars(true).isEmpty());
}

// ---- the same static names in two files ----

class TwoStatics : public SearchFixture
{
protected:
    void SetUp() override
    {
        const std::string dir = testing::TempDir() + "lines_statics_" + std::to_string(getpid()) + "/";
        RunCommand("mkdir -p " + dir);
        std::ofstream(dir + "alpha.c") << "static int counter = 1;\n"
                                          "static int bump(int v)\n{\n    return v + counter++;\n}\n"
                                          "int alpha(int v)\n{\n    return bump(v);\n}\n";
        std::ofstream(dir + "beta.c")
            << "static int counter = 2;\n"
               "static int bump(int v)\n{\n    return v * counter++;\n}\n"
               "int beta(int v)\n{\n    return bump(v);\n}\n"
               "int alpha(int);\nvoid _start(void)\n{\n    for (;;)\n        beta(alpha(1));\n}\n";
        const std::string out = dir + "statics.elf";
        const std::string log = RunCommand("arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O0 -g -nostdlib -o " + out +
                                           " " + dir + "alpha.c " + dir + "beta.c 2>&1");
        ASSERT_TRUE(QFileInfo(QString::fromStdString(out)).isFile()) << log;
        Load(out);
    }
};

TEST_F(TwoStatics, BothFoundAndTold)
{
    for (const char* name : {"counter", "bump"}) {
        SCOPED_TRACE(name);
        const QList<ELF_SYM_HANDLE> found = ELFAPI_FindSymsByName(name, true, false, false, false, true);
        ASSERT_EQ(found.size(), 2);
        // gdb lists one per file; the display names tell them apart by file.
        QStringList files;
        for (ELF_SYM_HANDLE h : found)
            files << QFileInfo(ELFAPI_GetSymFileLine(h).GetFilePath()).fileName();
        files.sort();
        EXPECT_EQ(files, QStringList({"alpha.c", "beta.c"}));
        QStringList shown = {ELFAPI_GetSymName(found[0], 2), ELFAPI_GetSymName(found[1], 2)};
        shown.sort();
        EXPECT_EQ(shown, QStringList({QString("alpha.c::") + name, QString("beta.c::") + name}));
        const QString gdb =
            GdbOut(elf, {QString(name) == "bump" ? "info functions ^bump$" : "info variables ^counter$"});
        EXPECT_TRUE(gdb.contains("alpha.c:") && gdb.contains("beta.c:")) << gdb.toStdString();
        // With the ELF symbols: the two debug entries first, then the two local ELF symbols.
        const QList<ELF_SYM_HANDLE> withElf = ELFAPI_FindSymsByName(name, true, false, false, true, true);
        ASSERT_EQ(withElf.size(), 4);
        EXPECT_EQ(withElf.mid(0, 2), found);
        EXPECT_TRUE(ELFAPI_IsElfSymHandle(withElf[2]) && ELFAPI_IsElfSymHandle(withElf[3]));
        // Filtered by the scope of one file: that file's symbol alone.
        for (ELF_SYM_HANDLE h : found) {
            const QList<ELF_SYM_HANDLE> chain = ELFAPI_GetScopeChain(h);
            ASSERT_FALSE(chain.isEmpty());
            EXPECT_EQ(ELFAPI_FilterByScopeName(found, chain.last()), QList<ELF_SYM_HANDLE>({h}));
            // At its address: this one, not the other file's.
            const I64 addr = ELFAPI_GetSymAddr(h, 1);
            ASSERT_GE(addr, 0);
            EXPECT_EQ(ELFAPI_FindSymsByAddr(U32(addr), true, false, false), QList<ELF_SYM_HANDLE>({h}));
        }
    }
    // The function at each bump's code is that bump.
    for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByName("bump", true, false, false, false, true))
        EXPECT_EQ(ELFAPI_GetFuncByAddr(ELFAPI_GetAddrRange(h).Addr + 2, false), h);
}

} // namespace
