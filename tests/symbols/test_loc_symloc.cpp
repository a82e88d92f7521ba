// Symbol locations and address queries over the fixture programs, checked against gdb, nm and readelf.
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include "test_loc_support.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace loctest;

namespace {

// ---------------------------------------------------------------- register rule texts (no file needed)

ELF_SYM_LOC Piece(int kind, U32 addr, I32 reg, I32 offset)
{
    ELF_SYM_LOC loc{};
    loc.NumPieces = 1;
    loc.Pieces[0].Kind = kind;
    loc.Pieces[0].Addr = addr;
    loc.Pieces[0].Reg = reg;
    loc.Pieces[0].Offset = offset;
    return loc;
}

// The hexadecimal block separator preference: 0 "None", 4 a colon.
void SetHexGrouping(int choice)
{
    SysVars::SetValue(SysVars::GetRow(PREF_HEX_BLOCK_SEPARATOR), choice, false);
    TextUtil::SetHexBlockSeparator(TextUtil::BlockSeparatorOfChoice(choice));
}

TEST(LocRegRuleText, EveryKindWithAndWithoutOffset)
{
    SetHexGrouping(0);
    struct Row
    {
        int kind;
        U32 addr;
        I32 reg;
        I32 offset;
        const char* text;
    };
    const Row rows[] = {
        {ELF_LOC_NONE, 0, 0, 0, "N/A"},
        {ELF_LOC_CONST, 0, 0, 5, "const"},
        {ELF_LOC_MEM, 0x20000000, 0, 0, "[20000000]"},
        {ELF_LOC_MEM, 0x1F0, 0, 12, "[000001F0]"},
        {ELF_LOC_MEM_OFFSET, 0x20000000, 0, 0, "[20000000]"},
        {ELF_LOC_MEM_OFFSET, 0x20000000, 0, 8, "[20000000]+8"},
        {ELF_LOC_MEM_OFFSET, 0x20000000, 0, -8, "[20000000]-8"},
        {ELF_LOC_REG, 0, 3, 0, "R3"},
        {ELF_LOC_REG, 0, 3, 12, "R3"}, // the offset is not shown for a register
        {ELF_LOC_REG, 0, 1034, 0, "<undefined>"},
        {ELF_LOC_REG, 0, 1035, 0, "same as caller"},
        {ELF_LOC_REG_VALUE, 0, 7, 0, "R7"},
        {ELF_LOC_REG_VALUE, 0, 7, -8, "R7 - 8"},
        {ELF_LOC_REG_VALUE, 0, 7, 8, "R7 + 8"},
        {ELF_LOC_MEM_AT_SUB, 0, 2, 0, "[R2]"},
        {ELF_LOC_MEM_AT_SUB, 0, 2, 4, "[R2] + 4"},
        {ELF_LOC_SP_VALUE, 0, 0, 0, "SP"},
        {ELF_LOC_SP_VALUE, 0, 0, 16, "SP + 16"},
        {ELF_LOC_FB_VALUE, 0, 0, -4, "BP - 4"},
        {ELF_LOC_CFA_VALUE, 0, 0, 0, "CFA"},
        {ELF_LOC_CFA_VALUE, 0, 0, 8, "CFA + 8"},
        {ELF_LOC_MEM_SP, 0, 0, 0, "[SP]"},
        {ELF_LOC_MEM_SP, 0, 0, -12, "[SP - 12]"},
        {ELF_LOC_MEM_FB, 0, 0, 0, "[BP]"},
        {ELF_LOC_MEM_FB, 0, 0, -56, "[BP - 56]"},
        {ELF_LOC_MEM_CFA, 0, 0, 16, "[CFA + 16]"},
        {ELF_LOC_MEM_CFA, 0, 0, -4, "[CFA - 4]"},
        {ELF_LOC_PARENT_VALUE, 0, 0, 0, "Parent value"},
        {ELF_LOC_PARENT_VALUE, 0, 0, 2, "Parent value + 2"},
        {ELF_LOC_MEMBER, 0, 0, 0, "Parent loc"},
        {ELF_LOC_MEMBER, 0, 0, 24, "Parent loc + 24"},
        {ELF_LOC_ENTRY_VALUE, 0, 0, 0, "? (on entry)"},
        {ELF_LOC_ENTRY_VALUE, 0, 0, 4, "? (on entry)"},
        {ELF_LOC_STACK_VALUE, 0, 0, 0, "N/A"},
        {99, 0, 0, 3, "N/A"},
        {ELF_LOC_MEM_CFA, 0, 0, INT32_MIN, "[CFA - 2147483648]"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ELFAPI_FormatRegRule(Piece(r.kind, r.addr, r.reg, r.offset)), QString::fromLatin1(r.text))
            << "kind " << r.kind << " offset " << r.offset;

    // Only the first piece is written.
    ELF_SYM_LOC two = Piece(ELF_LOC_REG, 0, 4, 0);
    two.NumPieces = 2;
    two.Pieces[1].Kind = ELF_LOC_MEM;
    EXPECT_EQ(ELFAPI_FormatRegRule(two), "R4");
    SysVars::ResetToDefault(PREF_HEX_BLOCK_SEPARATOR);
}

TEST(LocRegRuleText, AddressIsGroupedWhenThePreferenceAsksForIt)
{
    SetHexGrouping(4);
    EXPECT_EQ(ELFAPI_FormatRegRule(Piece(ELF_LOC_MEM, 0x20000000, 0, 0)), "[2000:0000]");
    SysVars::ResetToDefault(PREF_HEX_BLOCK_SEPARATOR);
    TextUtil::SetHexBlockSeparator(QChar(0x2008));
}

// ---------------------------------------------------------------- nothing loaded

TEST(LocNothingLoaded, EveryQueryAnswersNeutral)
{
    ELFAPI_Deinit();
    EXPECT_EQ(ELFAPI_GetSymLoc(0xE0FE0F0100000010ull, 0).NumPieces, 0u);
    EXPECT_EQ(ELFAPI_GetSymLoc(0xE0FE0F0100000010ull, -1).NumPieces, 0u);
    EXPECT_EQ(ELFAPI_GetSymAddr(0xE0FE0F0100000010ull, 0), -1);
    EXPECT_EQ(ELFAPI_GetSymAddr(0, 1), -1);
    ELF_SYM_LOC rules[16];
    EXPECT_EQ(ELFAPI_GetCFIRegRules(0x100, 16, rules), 0);
    EXPECT_EQ(ELFAPI_GetMainFunc(), 0u);
    EXPECT_EQ(ELFAPI_GetMainFuncAddr(), -1);
    EXPECT_EQ(ELFAPI_GetCodeRange(), CAddrRange(0xFFFFFFFFu, 0));
    EXPECT_EQ(ELFAPI_GetLowestProgramAddr(), -1);
    EXPECT_EQ(ELFAPI_GetProgramData(CAddrRange(0, 4)), nullptr);
    int code = 7;
    EXPECT_EQ(ELFAPI_ParseAddress("main", &code), CAddrRange());
    EXPECT_EQ(code, -1);
    EXPECT_EQ(ELFAPI_GetAddrOfText("main"), -1);
    // A number needs no program.
    EXPECT_EQ(ELFAPI_ParseAddress("20000000", &code), CAddrRange(0x20000000, 0));
    EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------- addresses against gdb

class LocAddresses : public ProgramTest
{};
class LocProgramData : public ProgramTest
{};

struct FixtureNames
{
    const char* program;
    QStringList names;
};

// `info address` of globals, statics and functions in every fixture: ELFAPI_GetSymAddr and
// ELFAPI_ParseAddress agree with gdb, and `info symbol` of the parsed address names the symbol.
TEST_F(LocAddresses, GlobalsStaticsAndFunctionsAgreeWithGdb)
{
    const QStringList demoNames = {"g_counter", "g_ticks",   "g_origin", "g_shapes",     "g_table",  "g_matrix",
                                   "g_wide",    "g_message", "s_moves",  "vector_table", "main",     "Reset_Handler",
                                   "demo_step", "factorial", "checksum", "shape_area",   "uart_putc"};
    const FixtureNames fixtures[] = {
        {"demo.elf", demoNames},
        {"c-O0-dwarf4.elf", demoNames},
        {"c-be-dwarf5.elf", demoNames},
        {"c-O2-dwarf5.elf", {"g_counter", "g_table", "s_moves", "main", "checksum", "uart_putc", "fibonacci"}},
        {"cpp-dwarf5.elf",
         {"g_counter", "g_rect", "g_ring", "g_shapes", "main", "s_instances=tavrin::geometry::Shape::s_instances"}},
        {"newlib-dwarf5.elf", {"main", "malloc", "qsort"}},
    };
    for (const FixtureNames& f : fixtures) {
        SCOPED_TRACE(f.program);
        // "name=qualified": gdb knows a class member only by its qualified name.
        QStringList names, gdbNames;
        for (const QString& n : f.names) {
            names << n.section(QLatin1Char('='), 0, 0);
            gdbNames << n.section(QLatin1Char('='), -1);
        }
        QStringList cmds;
        for (const QString& n : gdbNames)
            cmds << QStringLiteral("info address %1").arg(n);
        const QString gdb = Gdb(f.program, cmds);
        ASSERT_TRUE(Load(f.program));
        QStringList symbolCmds;
        QList<I64> parsed;
        for (int i = 0; i < names.size(); ++i) {
            const QString& n = names[i];
            SCOPED_TRACE(n.toStdString());
            const I64 expected = GdbAddressOf(gdb, gdbNames[i]);
            ASSERT_GE(expected, 0) << gdb.toStdString();
            const ELF_SYM_HANDLE h = Global(n);
            ASSERT_NE(h, 0u);
            EXPECT_EQ(ELFAPI_GetSymAddr(h, 1), expected);
            EXPECT_EQ(ELFAPI_GetSymAddr(h, 0), expected);
            int code = -1;
            const CAddrRange r = ELFAPI_ParseAddress(n, &code);
            EXPECT_EQ(code, ELFAPI_ADDR_SYMBOL);
            EXPECT_EQ(r.Addr, (U32)expected);
            EXPECT_EQ(r.NumBytes, (U32)ELFAPI_GetSymSize(h));
            EXPECT_EQ(ELFAPI_GetAddrOfText(n), expected);
            symbolCmds << QStringLiteral("info symbol 0x%1").arg(r.Addr, 0, 16);
            parsed << r.Addr;
        }
        // gdb names the symbol at the parsed address (functions by their own name, data by theirs).
        const QStringList lines = Gdb(f.program, symbolCmds).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(gdbNames[i] + QStringLiteral(" in section"))) << lines[i].toStdString();
        ELFAPI_Deinit();
    }
}

TEST_F(LocAddresses, MainFunctionCodeRangeAndLowestLoadAddress)
{
    ASSERT_TRUE(Load("demo.elf"));
    const I64 main = GdbAddressOf(Gdb("demo.elf", {"info address main"}), "main");
    EXPECT_EQ(ELFAPI_GetMainFunc(), Global("main"));
    EXPECT_EQ(ELFAPI_GetMainFuncAddr(), main);
    // Code range: lowest function symbol start to highest function symbol end, as nm lists them.
    const QStringList nm = QString::fromStdString(elftest::RunCommand("arm-none-eabi-nm -S --defined-only " +
                                                                      elftest::Fixture("demo.elf")))
                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    U64 lo = ~0ull, hi = 0;
    for (const QString& line : nm) {
        const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.size() == 4 && (w[2] == "T" || w[2] == "t" || w[2] == "W")) {
            const U64 a = w[0].toULongLong(nullptr, 16) & ~1ull;
            lo = std::min<U64>(lo, a);
            hi = std::max<U64>(hi, a + w[1].toULongLong(nullptr, 16));
        }
    }
    EXPECT_EQ(ELFAPI_GetCodeRange(), CAddrRange((U32)lo, (U32)(hi - lo)));
    EXPECT_EQ(ELFAPI_GetLowestProgramAddr(), 0);
}

// A function declared in other units (startup code's extern prototype of main, header prototypes seen by
// callers) is declared where it is defined: gdb's `info functions` lists the defining file and line.
TEST_F(LocAddresses, FunctionDeclaredElsewhereIsDeclaredAtItsDefinition)
{
    const QStringList names = {"main", "uart_puts", "shape_area", "checksum", "Reset_Handler"};
    for (const char* program : {"demo.elf", "c-O0-dwarf4.elf"}) {
        SCOPED_TRACE(program);
        QStringList cmds;
        for (const QString& n : names)
            cmds << QStringLiteral("info functions ^%1$").arg(n);
        const QString gdb = Gdb(program, cmds);
        ASSERT_TRUE(Load(program));
        for (const QString& n : names) {
            SCOPED_TRACE(n.toStdString());
            const QRegularExpression re(
                QStringLiteral("File ([^\\n]*):\\n(\\d+):\\s+[^\\n]*\\b%1\\(").arg(QRegularExpression::escape(n)));
            const QRegularExpressionMatch m = re.match(gdb);
            ASSERT_TRUE(m.hasMatch()) << gdb.toStdString();
            const ELF_SYM_HANDLE h = Global(n);
            ASSERT_NE(h, 0u);
            const CSrcLoc decl = ELFAPI_GetDeclSrcLoc(h);
            EXPECT_EQ(decl.Line, m.captured(2).toUInt());
            EXPECT_EQ(QFileInfo(decl.GetFilePath()).fileName(), QFileInfo(m.captured(1)).fileName());
        }
        const CSrcLoc entry = ELFAPI_GetDeclSrcLoc(ELFAPI_GetMainFunc());
        EXPECT_EQ(QFileInfo(entry.GetFilePath()).fileName(), QStringLiteral("main.c"));
        ELFAPI_Deinit();
    }
}

// Without a line table, globals still have the addresses of their static locations.
TEST_F(LocAddresses, GlobalsWithoutLineInformation)
{
    const std::string stripped = std::string(TAVRIN_BINARY_DIR) + "/loc-demo-no-lines.elf";
    elftest::RunCommand(std::string(TAVRIN_ARM_OBJCOPY_PATH) + " --remove-section=.debug_line " +
                        elftest::Fixture("demo.elf") + " " + stripped);
    const QString gdb = Gdb("demo.elf", {"info address g_counter", "info address s_moves"});
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(stripped)), 0);
    {
        QMutexLocker lock(&SymModelLock);
        EXPECT_TRUE(SrcLocsByAddr.isEmpty());
    }
    for (const char* name : {"g_counter", "s_moves"}) {
        const ELF_SYM_HANDLE h = Global(name);
        ASSERT_NE(h, 0u) << name;
        EXPECT_EQ(ELFAPI_GetSymAddr(h, 1), GdbAddressOf(gdb, name)) << name;
        EXPECT_EQ(ELFAPI_GetSymAddr(h, 0), GdbAddressOf(gdb, name)) << name;
    }
    ELFAPI_Deinit();
    std::remove(stripped.c_str());
}

// With symbol relocations set, data locations and call frame rules are those of the moved program.
TEST_F(LocAddresses, RelocatedDataAndCode)
{
    ASSERT_TRUE(Load("demo.elf"));
    const I64 counter = ELFAPI_GetSymAddr(Global("g_counter"), 1);
    const U32 pc = (U32)ELFAPI_GetSymAddr(Global("demo_step"), 1) + 8;
    ELF_SYM_LOC plain[16] = {};
    ASSERT_EQ(ELFAPI_GetCFIRegRules(pc, 16, plain), 16);
    ELFAPI_Deinit();

    ASSERT_EQ(ELF_AddSymbolRelocation("0x20000000-0x20010000", 0x1000), 0);
    ASSERT_EQ(ELF_AddSymbolRelocation("0x0-0x40000", 0x100000), 0);
    const bool loaded = Load("demo.elf");
    if (loaded) {
        EXPECT_EQ(ELFAPI_GetSymAddr(Global("g_counter"), 1), counter + 0x1000);
        EXPECT_EQ(ELFAPI_GetSymAddr(Global("g_counter"), 0), counter + 0x1000);
        int code = -1;
        EXPECT_EQ(ELFAPI_ParseAddress("g_counter", &code).Addr, (U32)counter + 0x1000);
        EXPECT_EQ(ELFAPI_GetSymAddr(Global("demo_step"), 1), pc - 8 + 0x100000);
        ELF_SYM_LOC moved[16] = {};
        EXPECT_EQ(ELFAPI_GetCFIRegRules(pc + 0x100000, 16, moved), 16);
        for (int r = 0; r < 16; ++r)
            EXPECT_EQ(ELFAPI_FormatRegRule(moved[r]), ELFAPI_FormatRegRule(plain[r])) << "r" << r;
    }
    ELFAPI_Deinit();
    ELF_ClearSymbolRelocations();
    ASSERT_TRUE(loaded);
}

// ---------------------------------------------------------------- program bytes

TEST_F(LocProgramData, BytesOfOneBlockOnly)
{
    ASSERT_TRUE(Load("demo.elf"));
    QMemBlocks blocks;
    {
        QMutexLocker lock(&SymModelLock);
        blocks = ProgramData;
    }
    ASSERT_FALSE(blocks.isEmpty());
    const CMemBlock& b = blocks.first();
    ASSERT_GE(b.NumBytes, 8u);
    const U8* p = ELFAPI_GetProgramData(CAddrRange(b.RunAddr + 4, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, b.Data.constData() + 4, 4), 0);
    EXPECT_NE(ELFAPI_GetProgramData(CAddrRange(b.RunAddr, b.NumBytes)), nullptr);
    EXPECT_EQ(ELFAPI_GetProgramData(CAddrRange(b.RunAddr, 0)), nullptr);
    // Crossing the block's end fails even where another block continues it.
    EXPECT_EQ(ELFAPI_GetProgramData(CAddrRange(b.RunAddr + b.NumBytes - 2, 4)), nullptr);
    EXPECT_EQ(ELFAPI_GetProgramData(CAddrRange(0xFFFFFFF0u, 0x100)), nullptr);
    // The initial stack pointer of the vector table, as readelf shows the section.
    const U8* sp = ELFAPI_GetProgramData(CAddrRange(0, 4));
    ASSERT_NE(sp, nullptr);
    const QString hex = QString::fromStdString(elftest::RunCommand(
        "arm-none-eabi-readelf -x .isr_vector " + elftest::Fixture("demo.elf") + " | grep '0x00000000'"));
    const QStringList words = hex.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_GE(words.size(), 2);
    EXPECT_EQ(QString::asprintf("%02x%02x%02x%02x", sp[0], sp[1], sp[2], sp[3]), words[1]);
}

// ---------------------------------------------------------------- locals through the selected frame

class LocLocals : public ProgramTest
{};

// A -O0 local lives at a frame-base offset: its address is that of the selected frame, and without a frame
// it has none. gdb: "DW_OP_fbreg -56".
TEST_F(LocLocals, FrameBasedAddressFollowsTheSelectedFrame)
{
    const QString scope = Gdb("demo.elf", {"info scope demo_step"});
    const QRegularExpressionMatch m =
        QRegularExpression("Symbol local_table is [^\\n]*\\n\\s*0: DW_OP_fbreg (-?\\d+)").match(scope);
    ASSERT_TRUE(m.hasMatch()) << scope.toStdString();
    const int offset = m.captured(1).toInt();

    ASSERT_TRUE(Load("demo.elf"));
    const ELF_SYM_HANDLE func = Global("demo_step");
    const ELF_SYM_HANDLE local = Local(func, "local_table");
    ASSERT_NE(local, 0u);
    const U32 pc = (U32)ELFAPI_GetSymAddr(func, 1) + 8;
    const ELF_SYM_LOC loc = ELFAPI_GetSymLoc(local, pc);
    ASSERT_EQ(loc.NumPieces, 1u);
    EXPECT_EQ(loc.Pieces[0].Kind, ELF_LOC_MEM_FB);
    EXPECT_EQ(loc.Pieces[0].Offset, offset);
    EXPECT_EQ(ELFAPI_FormatRegRule(loc), QStringLiteral("[BP - %1]").arg(-offset));

    // No call stack: no address, with or without frame.
    EXPECT_EQ(ELFAPI_GetSymAddr(local, 0), -1);
    EXPECT_EQ(ELFAPI_GetSymAddr(local, 1), -1);

    FakeFrames frames;
    FramesGuard guard(&frames);
    frames.Pc = pc;
    frames.FrameBase = 0x20000F00;
    EXPECT_EQ(ELFAPI_GetSymAddr(local, 0), 0x20000F00 + offset);
    frames.FrameBase = 0x20000E00;
    EXPECT_EQ(ELFAPI_GetSymAddr(local, 0), 0x20000E00 + offset);
    EXPECT_EQ(frames.NumEvals, 2);
    // The no-frame flag takes the location at PC 0 and evaluates nothing.
    EXPECT_EQ(ELFAPI_GetSymAddr(local, 1), -1);
    EXPECT_EQ(frames.NumEvals, 2);
    // Globals and functions never ask the frame.
    EXPECT_EQ(ELFAPI_GetSymAddr(Global("g_counter"), 0), ELFAPI_GetSymAddr(Global("g_counter"), 1));
    EXPECT_EQ(ELFAPI_GetSymAddr(func, 0), ELFAPI_GetSymAddr(func, 1));
    EXPECT_EQ(frames.NumEvals, 2);
    // Parameters are found by name through the local scope, and resolve in the frame as well.
    ELFAPI_SetLocalScope(pc);
    int code = -1;
    const CAddrRange r = ELFAPI_ParseAddress("local_table", &code);
    EXPECT_EQ(code, ELFAPI_ADDR_SYMBOL);
    EXPECT_EQ(r, CAddrRange(0x20000E00 + offset, 16));
}

// An optimised local has a location list: the location at PC -1 is the one at the selected frame's PC, and
// every call recomputes it. gdb: sum2 of checksum is the constant 0 up to 0x6ec, then in $r3.
TEST_F(LocLocals, LocationListFollowsThePc)
{
    const QString scope = Gdb("c-O2-dwarf5.elf", {"info scope checksum"});
    const QRegularExpressionMatch m =
        QRegularExpression("Symbol sum2 is multi-location:\\n\\s*Range 0x([0-9a-f]+)-0x[0-9a-f]+: the constant 0\\n\\s*"
                           "Range 0x([0-9a-f]+)-0x[0-9a-f]+: a variable in \\$r(\\d+)")
            .match(scope);
    ASSERT_TRUE(m.hasMatch()) << scope.toStdString();
    const U32 constPc = m.captured(1).toUInt(nullptr, 16);
    const U32 regPc = m.captured(2).toUInt(nullptr, 16);
    const int reg = m.captured(3).toInt();

    ASSERT_TRUE(Load("c-O2-dwarf5.elf"));
    const ELF_SYM_HANDLE sum2 = Local(Global("checksum"), "sum2");
    ASSERT_NE(sum2, 0u);
    EXPECT_TRUE(ELFAPI_IsFrameBased(sum2));
    // The constant is a computed value (DW_OP_lit0, DW_OP_stack_value).
    const int constKind = ELFAPI_GetSymLoc(sum2, constPc).Pieces[0].Kind;
    EXPECT_EQ(constKind, ELF_LOC_STACK_VALUE);
    const ELF_SYM_LOC inReg = ELFAPI_GetSymLoc(sum2, regPc);
    EXPECT_EQ(inReg.Pieces[0].Kind, ELF_LOC_REG);
    EXPECT_EQ(ELFAPI_FormatRegRule(inReg), QStringLiteral("R%1").arg(reg));

    FakeFrames frames;
    FramesGuard guard(&frames);
    frames.Pc = regPc;
    EXPECT_EQ(ELFAPI_GetSymLoc(sum2, -1).Pieces[0].Kind, ELF_LOC_REG);
    frames.Pc = constPc;
    EXPECT_EQ(ELFAPI_GetSymLoc(sum2, -1).Pieces[0].Kind, constKind);
    // A register or a constant has no address.
    EXPECT_EQ(ELFAPI_GetSymAddr(sum2, 0), -1);

    // Non-local data is cached for any PC; handles that are neither data nor functions have no location.
    const ELF_SYM_HANDLE counter = Global("g_counter");
    const ELF_SYM_LOC global = ELFAPI_GetSymLoc(counter, 0);
    ASSERT_EQ(global.NumPieces, 1u);
    EXPECT_EQ(global.Pieces[0].Kind, ELF_LOC_MEM);
    EXPECT_EQ(memcmp(&global, &(const ELF_SYM_LOC&)ELFAPI_GetSymLoc(counter, regPc), sizeof global), 0);
    EXPECT_EQ(ELFAPI_GetSymLoc(0, 0).NumPieces, 0u);
    const QList<ELF_SYM_HANDLE> types = ELFAPI_FindSymsByName("Point", false, false, true, false, true);
    ASSERT_FALSE(types.isEmpty());
    EXPECT_EQ(ELFAPI_GetSymLoc(types.first(), 0).NumPieces, 0u);
    EXPECT_EQ(ELFAPI_GetSymAddr(types.first(), 0), -1);
}

// Locations and addresses are not served from the cache once the program is released, and the handles of
// the next load get their own.
TEST_F(LocLocals, ReleaseEmptiesTheCache)
{
    ASSERT_TRUE(Load("demo.elf"));
    const ELF_SYM_HANDLE counter = Global("g_counter");
    const I64 addr = ELFAPI_GetSymAddr(counter, 1);
    ASSERT_GE(addr, 0);
    ASSERT_EQ(ELFAPI_GetSymLoc(counter, 0).NumPieces, 1u);
    ELFAPI_Deinit();
    EXPECT_EQ(ELFAPI_GetSymLoc(counter, 0).NumPieces, 0u);
    EXPECT_EQ(ELFAPI_GetSymAddr(counter, 1), -1);
    ASSERT_TRUE(Load("demo.elf"));
    EXPECT_EQ(ELFAPI_GetSymLoc(Global("g_counter"), 0).NumPieces, 1u);
    EXPECT_EQ(ELFAPI_GetSymAddr(Global("g_counter"), 1), addr);
}

// ---------------------------------------------------------------- call frame rules against readelf

class LocCfi : public ProgramTest
{};

// The rule texts of every row of readelf's interpreted frame table where a register was saved: "c-N" is
// memory at CFA - N; the return address column is LR (R14).
TEST_F(LocCfi, RuleTextsAgreeWithReadelf)
{
    for (const char* program : {"demo.elf", "c-O2-dwarf5.elf", "c-be-dwarf5.elf"}) {
        SCOPED_TRACE(program);
        const QStringList lines =
            QString::fromStdString(
                elftest::RunCommand("arm-none-eabi-readelf --debug-dump=frames-interp " + elftest::Fixture(program)))
                .split(QLatin1Char('\n'));
        ASSERT_TRUE(Load(program));
        int checked = 0;
        QList<int> columns;
        bool inFde = false; // a CIE's initial rows have no PC of the program
        for (const QString& line : lines) {
            const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (w.size() >= 4 && (w[3] == "FDE" || w[3] == "CIE"))
                inFde = w[3] == "FDE";
            if (w.size() >= 2 && w[0] == "LOC" && w[1] == "CFA") {
                columns.clear();
                for (int i = 2; i < w.size(); ++i)
                    columns << (w[i] == "ra" ? 14 : w[i].mid(1).toInt());
                continue;
            }
            bool isRow = false;
            const U32 pc = w.isEmpty() ? 0 : w[0].toUInt(&isRow, 16);
            if (!inFde || !isRow || w[0].size() != 8 || w.size() != columns.size() + 2)
                continue;
            ELF_SYM_LOC rules[16] = {};
            ASSERT_EQ(ELFAPI_GetCFIRegRules(pc, 16, rules), 16);
            for (int i = 0; i < columns.size(); ++i) {
                const QString cell = w[i + 2];
                QString expected;
                if (cell.startsWith("c-"))
                    expected = "[CFA - " + cell.mid(2) + "]";
                else if (cell.startsWith("c+"))
                    expected = "[CFA + " + cell.mid(2) + "]";
                else
                    continue;
                EXPECT_EQ(ELFAPI_FormatRegRule(rules[columns[i]]), expected)
                    << "pc " << std::hex << pc << " r" << std::dec << columns[i];
                ++checked;
            }
        }
        EXPECT_GT(checked, 50);
        ELFAPI_Deinit();
    }
    ELF_SYM_LOC rules[4];
    EXPECT_EQ(ELFAPI_GetCFIRegRules(0x100, 4, rules), 0);
}

// ---------------------------------------------------------------- address texts

class LocParseAddress : public ProgramTest
{};

// The result codes 0 to 3 and -1, with addresses from gdb's `info line` and `info address`.
TEST_F(LocParseAddress, ResultCodesAgreeWithGdb)
{
    const QString gdb = Gdb("demo.elf", {"info line main.c:90", "info address checksum", "info line maths.c:22"});
    const QRegularExpressionMatch line90 =
        QRegularExpression("Line 90 of \"[^\"]*\" starts at address 0x([0-9a-f]+)").match(gdb);
    const QRegularExpressionMatch line22 =
        QRegularExpression("Line 22 of \"[^\"]*\" starts at address 0x([0-9a-f]+)").match(gdb);
    ASSERT_TRUE(line90.hasMatch() && line22.hasMatch()) << gdb.toStdString();

    ASSERT_TRUE(Load("demo.elf"));
    // File indices are 32-bit hashes of the path: half of them are negative as an int; only -1 is "none".
    const int found = ELFAPI_GetSrcFileIndex("main.c");
    ASSERT_NE(found, -1);
    const U32 mainC = U32(found);
    struct Row
    {
        QString text;
        int code;
        I64 addr;
        I64 size;
    };
    const Row rows[] = {
        {"20000000", ELFAPI_ADDR_HEX, 0x20000000, 0},
        {"0x5dc", ELFAPI_ADDR_HEX, 0x5dc, 0},
        {"add", ELFAPI_ADDR_HEX, 0xadd, 0}, // hexadecimal digits only: a number, whatever else it names
        {"checksum", ELFAPI_ADDR_SYMBOL, GdbAddressOf(gdb, "checksum"), ELFAPI_GetSymSize(Global("checksum"))},
        {"main.c:90", ELFAPI_ADDR_SRCLOC, line90.captured(1).toLongLong(nullptr, 16), 0},
        {QStringLiteral("%1:90").arg(mainC), ELFAPI_ADDR_SRCLOC, line90.captured(1).toLongLong(nullptr, 16), 0},
        {"maths.c:22:5", ELFAPI_ADDR_SRCLOC, line22.captured(1).toLongLong(nullptr, 16), 0},
        {"main.c:1", ELFAPI_ADDR_NONE, 0, 0}, // a line without code
        {"no_such_symbol", ELFAPI_ADDR_NONE, 0, 0},
        {"", ELFAPI_ADDR_NONE, 0, 0},
        {"nosuch.c:12", ELFAPI_ADDR_NONE, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text.toStdString());
        int code = 99;
        const CAddrRange range = ELFAPI_ParseAddress(r.text, &code);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(range, CAddrRange((U32)r.addr, (U32)r.size));
        EXPECT_EQ(ELFAPI_GetAddrOfText(r.text), r.code < 0 ? -1 : r.addr);
    }
    // The result code is optional.
    EXPECT_EQ(ELFAPI_ParseAddress("checksum"),
              CAddrRange((U32)GdbAddressOf(gdb, "checksum"), (U32)ELFAPI_GetSymSize(Global("checksum"))));
}

// A function that exists only inlined has no address of its own: its declaration line with code stands
// for it (code 3).
TEST_F(LocParseAddress, InlinedOnlyFunctionResolvesToItsDeclarationLine)
{
    ASSERT_TRUE(Load("c-O2-dwarf5.elf"));
    const ELF_SYM_HANDLE h = Global("demo_step");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(ELFAPI_GetSymAddr(h, 1), -1);
    const CSrcLoc decl = ELFAPI_GetDeclSrcLoc(h);
    ASSERT_TRUE(decl.IsValid());
    ASSERT_TRUE(ELFAPI_HasSrcLocCode(decl));
    int code = -1;
    EXPECT_EQ(ELFAPI_ParseAddress("demo_step", &code), CAddrRange((U32)ELFAPI_GetAddrBySrcLoc(decl), 0));
    EXPECT_EQ(code, ELFAPI_ADDR_DECL_LINE);
}

} // namespace
