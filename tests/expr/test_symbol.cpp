// CSymbol over the test firmware: kinds and sizes, the symbol cache, children and their names and
// expression texts, locations and Location texts, value bytes and value texts, and the small texts.
#include "expr_test_support.h"

#include "expr/expr_internal.h"
#include "foundation/numfmt.h"
#include "symbols/symfuncs.h"

#include <QRegularExpression>
#include <QtGlobal>

#include <cstring>

using namespace exprtest;

namespace {

QStringList* g_Warnings = nullptr;

void CollectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (g_Warnings && type == QtWarningMsg)
        g_Warnings->append(text);
}

// A one-piece location of a register, or of a kind with an address word and a value.
ELF_SYM_LOC OnePiece(int kind, U32 addr = 0, int reg = 0, U64 value = 0)
{
    ELF_SYM_LOC loc = EXPR_OnePiece(kind, addr, 0, value);
    loc.Pieces[0].Reg = reg;
    return loc;
}

QByteArray Bytes(std::initializer_list<int> b)
{
    QByteArray out;
    for (int v : b)
        out.append(char(v));
    return out;
}

} // namespace

class SymbolTest : public ProgramTest
{
protected:
    ELF_SYM_HANDLE Handle(const char* name, bool types = false)
    {
        const QList<ELF_SYM_HANDLE> h =
            ELFAPI_FindSymsByName(QString::fromLatin1(name), !types, false, types, false, false);
        return h.isEmpty() ? 0 : h.first();
    }
    // The program symbol of a global, with its bytes read.
    CSymbol Global(const char* name)
    {
        CSymbol s(Handle(name), ~0ull, 0);
        if (s.GetSize() && s.GetSize() <= 8)
            s.ReadData(s.GetAddr(), int(s.GetSize()), int(s.GetSize()), CTokenInfo());
        return s;
    }
};

TEST_F(SymbolTest, KindsAndSizes)
{
    ASSERT_TRUE(Open("demo.elf"));
    const struct
    {
        const char* name;
        int kind;
        U32 size;
        int members;
        bool isSigned;
    } cases[] = {
        {"g_counter", 132, 4, 0, false}, {"g_origin", 19, 8, 2, false}, {"g_shapes", 1, 84, 3, false},
        {"g_color", 4, 1, 0, false},     {"g_table", 1, 32, 8, true},   {"g_matrix", 1, 24, 12, false},
        {"g_flags", 19, 4, 5, false},    {"g_list", 128, 4, 1, false},  {"g_operation", 128, 4, 1, false},
        {"g_wide", 5, 8, 0, false},      {"g_float", 135, 4, 0, false}, {"g_double", 6, 8, 0, false},
        {"g_message", 1, 32, 32, false}, {"main", 46, 184, 0, true},
    };
    for (const auto& c : cases) {
        const CSymbol s(Handle(c.name), ~0ull, 0);
        EXPECT_EQ(s.GetKind(), c.kind) << c.name;
        EXPECT_EQ(s.GetSize(), c.size) << c.name;
        EXPECT_EQ(s.GetNumMembers(), c.members) << c.name;
        // Signed as the debug information says: a signed integer base type (floating types are not).
        EXPECT_EQ(s.IsSigned(), c.isSigned) << c.name;
        EXPECT_EQ(s.GetRawName(), QString::fromLatin1(c.name));
    }
    const CSymbol shapes(Handle("g_shapes"), ~0ull, 0);
    EXPECT_EQ(shapes.GetArrayInfo().ElementSize, 28u);
    EXPECT_EQ(shapes.GetArrayInfo().NumDims, 1u);
    const CSymbol matrix(Handle("g_matrix"), ~0ull, 0);
    EXPECT_EQ(matrix.GetArrayInfo().NumDims, 2u);
    EXPECT_EQ(matrix.GetArrayInfo().aDims[0], 3u);
    EXPECT_EQ(matrix.GetArrayInfo().aDims[1], 4u);
    const CSymbol color(Handle("g_color"), ~0ull, 0);
    EXPECT_EQ(color.GetEnumName(2), QStringLiteral("COLOR_BLUE"));
    EXPECT_EQ(color.GetEnumNames().size(), 4);
    // Base values without debug information.
    const struct
    {
        int code;
        const char* text;
        int size;
        bool isSigned;
    } base[] = {{3, "uint", 4, false},
                {4, "long long", 8, true},
                {5, "long ulong", 8, false},
                {6, "double", 8, true},
                {128, "void*", 4, false}};
    for (const auto& b : base) {
        const CSymbol s(QStringLiteral("v"), b.code, OnePiece(ELF_LOC_CONST, 0, 0, 1));
        EXPECT_EQ(s.GetRawTypeText(), QString::fromLatin1(b.text)) << b.code;
        EXPECT_EQ(s.GetValueSize(), b.size) << b.code;
        EXPECT_EQ(s.IsSigned(), b.isSigned) << b.code;
        EXPECT_EQ(s.GetKind(), b.code);
    }
}

TEST_F(SymbolTest, SymbolCache)
{
    ASSERT_TRUE(Open("demo.elf"));
    const ELF_SYM_HANDLE h = Handle("g_origin");
    const CSymbol a(h, ~0ull, 0), b(h, ~0ull, 0), c(h, ~0ull, 3);
    // A hit is another symbol of the same facts: its own serial number.
    EXPECT_NE(a.GetSerialNo(), b.GetSerialNo());
    EXPECT_EQ(a.GetRawTypeText(), b.GetRawTypeText());
    EXPECT_EQ(a.GetStoredLoc().Pieces[0].Addr, b.GetStoredLoc().Pieces[0].Addr);
    EXPECT_NE(c.GetSerialNo(), a.GetSerialNo());
    EXPECT_EQ(c.GetChildIndex(), 3);
    // Children of different parents are never taken for each other: the parent is no key input, and a
    // hit gets the caller's parent.
    CSymbol p1(h, ~0ull, 0), p2(h, ~0ull, 0);
    EXPECT_EQ(p1.GetChild(1).GetParent(), &p1);
    EXPECT_EQ(p2.GetChild(1).GetParent(), &p2);
    // A watch of an operator's result, evaluated at each halt of a long session with another value each time:
    // the values are no entries of their own.
    const U32 counter = Addr("g_counter");
    ASSERT_NE(counter, 0u);
    U8* bytes = target.Memory.At(counter, 4);
    ASSERT_NE(bytes, nullptr);
    EvalOk(QStringLiteral("g_counter + 1"));
    const int entries = CSymbol::CacheSize();
    for (U32 v = 1; v <= 1000; ++v) {
        std::memcpy(bytes, &v, 4);
        ASSERT_EQ(EvalOk(QStringLiteral("g_counter + 1")).GetValueText(DISPLAY_FORMAT_DEC, false),
                  QString::number(v + 1));
    }
    EXPECT_EQ(CSymbol::CacheSize(), entries);
    // Loading the file again empties the cache.
    ASSERT_GT(CSymbol::CacheSize(), 0);
    ASSERT_TRUE(Open("demo.elf"));
    EXPECT_EQ(CSymbol::CacheSize(), 0);
    const CSymbol d(Handle("g_origin"), ~0ull, 0);
    EXPECT_NE(d.GetSerialNo(), a.GetSerialNo());
}

TEST_F(SymbolTest, ElfSymbolWithoutDebugInformation)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    const QList<ELF_SYM_HANDLE> h =
        ELFAPI_FindSymsByName(QStringLiteral("__bss_start__"), false, false, false, true, false);
    ASSERT_FALSE(h.isEmpty());
    CSymbol s(h.first(), QStringLiteral("given"), QStringLiteral("char"), ELF_SYM_LOC{}, 1, 1, 0, nullptr);
    EXPECT_EQ(s.GetRawName(), QStringLiteral("__bss_start__"));
    EXPECT_EQ(s.GetRawTypeText(), QStringLiteral("uint"));
    EXPECT_EQ(s.GetKind(), 3);
    EXPECT_EQ(s.GetValueSize(), 4);
    EXPECT_FALSE(s.IsSigned());
    ASSERT_EQ(s.ReadData(-1, 4, 4, CTokenInfo()), 0);
    EXPECT_EQ(s.GetValueU64(nullptr, false),
              NmAddresses(Firmware("values-dwarf5.elf")).value(QStringLiteral("__bss_start__")));
    EXPECT_EQ(s.GetLocationText(false), QStringLiteral("const"));
}

TEST_F(SymbolTest, MemberLimitAndWideStructures)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    CSymbol wide(Handle("g_wide600"), ~0ull, 0);
    EXPECT_EQ(wide.GetNumMembers(), 512);
    EXPECT_EQ(wide.GetChild(511).GetRawName(), QStringLiteral("m511"));
    EXPECT_EQ(U64(wide.GetChild(511).GetAddr()), Addr("g_wide600") + 511 * 4);
    EXPECT_FALSE(wide.GetChild(512).Exists());
    EXPECT_EQ(wide.GetNumCachedChildren(), 1);
    {
        PrefScope limit(PREF_MAX_SYMBOL_MEMBERS, 1000);
        CSymbol all(QStringLiteral("x"), 3, ELF_SYM_LOC{}); // another key: not the cached symbol
        const CSymbol more(Handle("g_wide600"), ~0ull, 7);
        EXPECT_EQ(more.GetNumMembers(), 600);
    }
    // A larger array than the limit: its elements stop at the limit.
    CSymbol huge(Handle("g_wide5000"), ~0ull, 0);
    EXPECT_EQ(huge.GetNumMembers(), 512);
    EXPECT_FALSE(huge.GetChild(600).Exists());
}

TEST_F(SymbolTest, EnumeratorsOfEqualValue)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    const CSymbol dup = Global("g_dup");
    EXPECT_EQ(dup.GetEnumName(1), QStringLiteral("DUP_B")); // the later of two names of one value
    EXPECT_EQ(dup.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("DUP_C (2)"));
    EXPECT_EQ(dup.GetValueText(DISPLAY_FORMAT_HEX, false), QStringLiteral("DUP_C (0x2)"));
}

TEST_F(SymbolTest, ArrayView)
{
    ASSERT_TRUE(Open("demo.elf"));
    CSymbol view(CTypeDesc(QStringLiteral("int [10]")), OnePiece(ELF_LOC_CONST, 0, 0, 0x20000000));
    EXPECT_EQ(view.GetRawName(), QStringLiteral("[0]"));
    EXPECT_EQ(view.GetRawTypeText(), QStringLiteral("int[10]"));
    EXPECT_EQ(view.GetArrayInfo().NumElements, 10u);
    EXPECT_EQ(view.GetStoredLoc().Pieces[0].Kind, ELF_LOC_MEM);
    EXPECT_EQ(view.GetStoredLoc().Pieces[0].Addr, 0x20000000u);
    ASSERT_NE(view.FindCachedChild(0), nullptr);
    EXPECT_EQ(view.GetChild(1).GetAddr(), 0x20000004);
    EXPECT_FALSE(CSymbol(CTypeDesc(QStringLiteral("int")), ELF_SYM_LOC{}).Exists());
}

TEST_F(SymbolTest, TextDisplayPreferenceAndScalarValues)
{
    ASSERT_TRUE(Open("demo.elf"));
    const struct
    {
        const char* type;
        bool shown;
    } cases[] = {{"char", true}, {"uchar", true},   {"char*", true},       {"short", false},
                 {"int", false}, {"char**", false}, {"char[4][2]", false}, {"char[8]", true}};
    for (const auto& c : cases) {
        const CSymbol s(0, QStringLiteral("v"), QString::fromLatin1(c.type), ELF_SYM_LOC{}, 1, 0, 0, nullptr);
        EXPECT_EQ(s.IsShownAsText(), c.shown) << c.type;
    }
    CSymbol origin = Global("g_origin");
    origin.SetData(QByteArray(8, 1));
    EXPECT_FALSE(origin.HasScalarValue()); // a structure of 8 bytes is no scalar
    const CSymbol counter(Handle("g_counter"), ~0ull, 0);
    EXPECT_FALSE(counter.HasScalarValue()); // not read, no constant data
    EXPECT_TRUE(Global("g_counter").HasScalarValue());
}

TEST_F(SymbolTest, ChildrenOfStructuresClassesUnionsArraysAndPointers)
{
    ASSERT_TRUE(Open("demo.elf"));
    CSymbol shapes = Global("g_shapes");
    CSymbol& second = shapes.GetChild(1);
    EXPECT_EQ(second.GetRawName(), QStringLiteral("[1]"));
    EXPECT_EQ(&shapes.GetChild(1), &second); // built once
    CSymbol& u = second.GetChild(3);
    EXPECT_EQ(u.GetRawName(), QStringLiteral("u"));
    EXPECT_EQ(u.GetKind(), 23);
    EXPECT_EQ(U64(u.GetChild(1).GetAddr()), U64(u.GetAddr())); // union members start where it does
    EXPECT_EQ(u.GetChild(1).GetChild(1).GetExpression(), QStringLiteral("g_shapes[1].u.size.height"));
    EXPECT_EQ(second.GetChild(4).GetChild(2).GetExpression(), QStringLiteral("g_shapes[1].name[2]"));

    CSymbol list = Global("g_list");
    CSymbol& head = list.GetChild(0);
    EXPECT_EQ(head.GetRawName(), QStringLiteral("[0]"));
    EXPECT_EQ(head.GetRawTypeText(), QStringLiteral("struct Node"));
    EXPECT_EQ(head.GetChild(0).GetExpression(), QStringLiteral("g_list->value"));
    EXPECT_EQ(head.GetExpression(), QStringLiteral("g_list[0]"));
    // Pointers take any index: [-1] is the object before the target.
    CSymbol& before = list.GetChild(-1);
    EXPECT_EQ(before.GetRawName(), QStringLiteral("[-1]"));
    EXPECT_EQ(before.GetAddr(), head.GetAddr() - 8);
    EXPECT_EQ(list.GetChild(2).GetChild(0).GetExpression(), QStringLiteral("g_list[2].value"));
    CSymbol origin = Global("g_origin");
    EXPECT_FALSE(origin.GetChild(-1).Exists());
    EXPECT_FALSE(origin.GetChild(2).Exists());
    EXPECT_EQ(origin.GetNumCachedChildren(), 0);

    // A copy of a parent has equal children whose parent is the copy.
    const CSymbol copy = shapes;
    const CSymbol* copied = copy.FindCachedChild(1);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->GetParent(), &copy);
    EXPECT_EQ(copied->GetSerialNo(), second.GetSerialNo());
    EXPECT_EQ(copied->FindCachedChild(3)->GetParent(), copied);
    // Children stay where they are while others are added.
    CSymbol* first = &shapes.GetChild(0);
    for (int i = 2; i >= 0; --i)
        shapes.GetChild(i).GetChild(4);
    EXPECT_EQ(first, &shapes.GetChild(0));
    EXPECT_EQ(first->GetParent(), &shapes);
}

TEST_F(SymbolTest, MultiDimensionalElementsAndUnnamedMembers)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    CSymbol grid = Global("g_grid");
    CSymbol& last = grid.GetChild(5);
    EXPECT_EQ(last.GetRawName(), QStringLiteral("[1][2]"));
    EXPECT_EQ(last.GetRawTypeText(), QStringLiteral("long"));
    EXPECT_EQ(last.GetStoredLoc().Pieces[0].Kind, ELF_LOC_MEMBER);
    EXPECT_EQ(last.GetStoredLoc().Pieces[0].Offset, 20);
    EXPECT_EQ(last.GetExpression(), QStringLiteral("g_grid[1][2]"));

    CSymbol anon = Global("g_anon");
    QStringList names;
    for (int i = 0; i < anon.GetNumMembers(); ++i)
        names.append(anon.GetChild(i).GetName());
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("a"), QStringLiteral("<<anonymous>_0>"), QStringLiteral("<<anonymous>_1>")}));
    EXPECT_EQ(anon.GetChild(2).GetChild(1).GetExpression(), QStringLiteral("g_anon.e"));
    EXPECT_EQ(anon.GetMember(QStringLiteral("c")).GetRawName(), QStringLiteral("c"));
    EXPECT_EQ(U64(anon.GetMember(QStringLiteral("c")).GetAddr()), Addr("g_anon") + 8);
    EXPECT_FALSE(anon.GetMember(QString()).Exists());
    EXPECT_FALSE(anon.GetMember(QStringLiteral("zz")).Exists());
}

TEST_F(SymbolTest, InheritedMembersAndBaseClasses)
{
    ASSERT_TRUE(Open("cpp-dwarf5.elf"));
    CSymbol square = Global("g_square");
    ASSERT_EQ(square.GetNumBases(), 1);
    const int base = square.GetNumMembers();
    CSymbol& inherited = square.GetChild(base);
    EXPECT_EQ(inherited.GetRawName(), QStringLiteral("<inherited members>"));
    EXPECT_EQ(inherited.GetIconLetter(), 'i');
    EXPECT_EQ(inherited.GetRawTypeText(), QStringLiteral("class Rect"));
    EXPECT_FALSE(square.GetChild(base + 1).Exists());
    // A member reached through two base classes reads as a member of the object.
    CSymbol& origin = square.GetMember(QStringLiteral("origin_"));
    ASSERT_TRUE(origin.Exists());
    EXPECT_EQ(origin.GetExpression(), QStringLiteral("g_square.origin_"));
    EXPECT_EQ(U64(origin.GetAddr()), Addr("g_square") + 8);
    EXPECT_EQ(square.GetBaseClassNames(), QStringLiteral("class Rect"));
}

TEST_F(SymbolTest, DeepExpressionTexts)
{
    ASSERT_TRUE(Open("demo.elf"));
    CSymbol list = Global("g_list");
    CSymbol* s = &list;
    for (int i = 0; i < 30; ++i)
        s = &s->GetChild(0).GetChild(1); // [0], next
    // Within 20 steps the text is built in full; beyond, it starts at the ancestor reached.
    const QString text = s->BuildExpression(0);
    EXPECT_FALSE(text.startsWith(QStringLiteral("g_list")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("next->"))) << text.toStdString();
    EXPECT_TRUE(list.GetChild(0).GetChild(1).GetChild(0).GetChild(0).GetExpression() ==
                QStringLiteral("g_list->next->value"));
}

TEST_F(SymbolTest, LocationsAndLocationTexts)
{
    ASSERT_TRUE(Open("demo.elf"));
    const CSymbol main(Handle("main"), ~0ull, 0);
    EXPECT_EQ(main.GetLoc().Pieces[0].Kind, ELF_LOC_MEM);
    EXPECT_EQ(main.GetLocationText(false), QStringLiteral("000005DC"));
    CSymbol origin = Global("g_origin");
    EXPECT_EQ(origin.GetChild(1).GetLocationText(false), QStringLiteral("20000004"));
    {
        PrefScope hex(PREF_HEX_BLOCK_SEPARATOR, 3); // comma
        TextUtil::SetHexBlockSeparator(QLatin1Char(','));
        EXPECT_EQ(origin.GetChild(1).GetLocationText(true), QStringLiteral("2000,0004"));
        TextUtil::SetHexBlockSeparator(QChar(0));
    }
    // The target of a pointer that was read is where it points.
    CSymbol list = Global("g_list");
    EXPECT_EQ(list.GetChild(0).GetLocationText(false), QStringLiteral("20000030"));
    EXPECT_EQ(list.GetChild(0).GetChild(1).GetLocationText(false), QStringLiteral("20000034"));
    // A pointer without value, or holding 0: its target has no location.
    CSymbol unread(Handle("g_list"), ~0ull, 0);
    EXPECT_EQ(unread.GetChild(0).GetLocationText(false), QStringLiteral("<null>"));
    EXPECT_EQ(unread.GetChild(0).GetAddr(), -1);
    EXPECT_EQ(CSymbol(QStringLiteral("c"), 3, OnePiece(ELF_LOC_CONST, 0, 0, 5)).GetLocationText(false),
              QStringLiteral("const"));
    CSymbol noAddr(0, QStringLiteral("v"), QStringLiteral("int"), OnePiece(ELF_LOC_MEM, 0xFFFFFFFF), 4, 1, 0, nullptr);
    EXPECT_TRUE(noAddr.GetLocationText(false).isEmpty());
    ELF_SYM_LOC twoPieces = OnePiece(ELF_LOC_MEM_OFFSET, 0x100);
    twoPieces.NumPieces = 2;
    twoPieces.Pieces[0].Offset = 8;
    CSymbol mixed(0, QStringLiteral("m"), QStringLiteral("int"), twoPieces, 4, 1, 0, nullptr);
    EXPECT_EQ(mixed.GetLocOffset(), 0);
    CSymbol one(0, QStringLiteral("m"), QStringLiteral("int"), OnePiece(ELF_LOC_MEM_OFFSET, 0x100), 4, 1, 0, nullptr);
    EXPECT_EQ(one.GetLocOffset(), 0);
    // Register texts: a register, register relative, and memory through a register.
    ELF_SYM_LOC relative = OnePiece(ELF_LOC_REG_VALUE, 0, 13);
    relative.Pieces[0].Offset = 0x1c;
    stack.HasFrame = false; // nothing evaluated: the stored pieces show
    EXPECT_EQ(CSymbol(0, QStringLiteral("r"), QStringLiteral("int"), relative, 4, 1, 0, nullptr).GetLocationText(false),
              QStringLiteral("SP+1c"));
    ELF_SYM_LOC indirect{};
    indirect.NumPieces = 1;
    indirect.Pieces[0].Kind = ELF_LOC_MEM_AT_SUB;
    indirect.Pieces[0].SubKind = ELF_LOC_REG_VALUE;
    indirect.Pieces[0].SubReg = 7;
    indirect.Pieces[0].SubOffset = -8;
    EXPECT_EQ(CSymbol(0, QStringLiteral("r"), QStringLiteral("int"), indirect, 4, 1, 0, nullptr).GetLocationText(false),
              QStringLiteral("[R7]-8"));
    EXPECT_EQ(CSymbol(0, QStringLiteral("r"), QStringLiteral("int"), OnePiece(ELF_LOC_REG, 0, 3), 4, 1, 0, nullptr)
                  .GetLocationText(false),
              QStringLiteral("R3"));
    EXPECT_EQ(
        CSymbol(0, QStringLiteral("r"), QStringLiteral("int"), ELF_SYM_LOC{}, 4, 1, 0, nullptr).GetLocationText(false),
        QStringLiteral("<outofscope>"));
}

// A location of its own asks for no call frame (making frame 0 may read the target's registers, and the data
// windows ask for locations while they paint); one that refers to registers is still placed in frame 0.
TEST_F(SymbolTest, OnlyRegisterBasedLocationsAskForAFrame)
{
    ASSERT_TRUE(Open("demo.elf"));
    struct CCountingStack : TestCallStack
    {
        int Frames = 0;
        CCallFrame GetFrame(int index, int set) override
        {
            ++Frames;
            return TestCallStack::GetFrame(index, set);
        }
    } counting;
    counting.Target = &target;
    HaltIn(QStringLiteral("main"));
    EXPR_SetCallStack(&counting);
    // Making a symbol may look for its scope in frame 0; its location afterwards needs none.
    CSymbol origin = Global("g_origin");
    CSymbol list = Global("g_list");
    const CSymbol& y = origin.GetChild(1);
    const CSymbol& next = list.GetChild(0).GetChild(1);
    counting.Frames = 0;
    EXPECT_EQ(y.GetLocationText(false), QStringLiteral("20000004"));
    EXPECT_EQ(next.GetLocationText(false), QStringLiteral("20000034"));
    EXPECT_EQ(counting.Frames, 0);
    ELF_SYM_LOC relative = OnePiece(ELF_LOC_REG_VALUE, 0, 13);
    relative.Pieces[0].Offset = 0x1c;
    const ELF_SYM_LOC placed =
        CSymbol(0, QStringLiteral("r"), QStringLiteral("int"), relative, 4, 1, 0, nullptr).GetLoc();
    EXPECT_GT(counting.Frames, 0);
    EXPECT_EQ(placed.Pieces[0].Kind, ELF_LOC_CONST);
    EXPECT_EQ(placed.Pieces[0].Value, 0x2000FF1Cu);
    EXPR_SetCallStack(&stack);
}

TEST_F(SymbolTest, FrameLocalsAtO0AndO2)
{
    // At -O0 a local lies at the frame base, evaluated in the frame.
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    HaltIn(QStringLiteral("use_shadow"), 8);
    const ELF_SYM_HANDLE local = ELFAPI_FindSymsByName(QStringLiteral("n"), false, true, false, false, false).value(0);
    ASSERT_NE(local, 0u);
    CSymbol n(local, ~0ull, 0);
    EXPECT_TRUE(n.IsLocal());
    EXPECT_EQ(n.GetFrameIndex(), 0);
    EXPECT_EQ(n.GetIconLetter(), 'l');
    EXPECT_EQ(n.GetLocationText(false).size(), 8);
    EXPECT_TRUE(n.GetLocationText(false).startsWith(QStringLiteral("2000F")));
    // Without a frame a frame-base relative local is out of scope.
    stack.HasFrame = false;
    EXPECT_EQ(n.GetLocationText(false), QStringLiteral("<outofscope>"));
    EXPECT_EQ(n.GetFrameIndex(), -1);
    // A frame whose frame base is unsure: one warning per evaluation.
    stack.HasFrame = true;
    stack.UnsureFrameBase = true;
    QStringList warnings;
    g_Warnings = &warnings;
    const QtMessageHandler old = qInstallMessageHandler(CollectWarnings);
    n.GetLoc();
    n.GetLoc();
    qInstallMessageHandler(old);
    g_Warnings = nullptr;
    EXPECT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings.value(0),
              QStringLiteral("Data location of local symbol n depends on unsure frame base pointer"));

    // At -O2 a parameter lives in a register first: its Location text names the register, and an
    // expression that reads it is marked register based.
    ASSERT_TRUE(Open("c-O2-dwarf5.elf"));
    const ELF_SYM_HANDLE func =
        ELFAPI_FindSymsByName(QStringLiteral("clamp"), true, false, false, false, false).value(0);
    ASSERT_NE(func, 0u);
    target.Regs[15] = U32(ELFAPI_GetSymAddr(func, 0));
    target.Regs[0] = 1234;
    target.Regs[13] = 0x2000FF00;
    stack.UnsureFrameBase = false;
    CExpression e(QStringLiteral("value + 1"));
    ASSERT_EQ(e.Evaluate(EVAL_SCOPE()), 4) << e.GetErrorText().toStdString();
    EXPECT_EQ(e.GetResult().GetValueU64(nullptr, true), 1235u);
    EXPECT_TRUE(e.IsRegisterBased());
    EXPECT_EQ(Eval(QStringLiteral("value")).GetLocationText(false), QStringLiteral("R0"));
}

namespace {

// The address after the call of callee in caller ("bl", 4 bytes), by arm-none-eabi-objdump; 0 when none.
U32 ReturnAddressOfCall(const std::string& elf, const char* caller, const char* callee)
{
    const QRegularExpression call(QStringLiteral(R"(^\s*([0-9a-f]+):\s.*\bbl\s+[0-9a-f]+ <%1>)").arg(callee));
    FILE* p = popen((std::string(TAVRIN_ARM_OBJDUMP_PATH) + " -d " + elf + " 2>/dev/null").c_str(), "r");
    char buf[1024];
    bool inCaller = false;
    U32 ret = 0;
    while (p && fgets(buf, sizeof buf, p)) {
        const QString line = QString::fromLatin1(buf);
        if (line.contains(QStringLiteral(">:")))
            inCaller = line.contains(QLatin1Char('<') + QLatin1String(caller) + QStringLiteral(">:"));
        const QRegularExpressionMatch m = call.match(line);
        if (inCaller && m.hasMatch() && !ret)
            ret = m.captured(1).toUInt(nullptr, 16) + 4;
    }
    if (p)
        pclose(p);
    return ret;
}

// A frame at pc with the registers given (SP and PC added): frame 0's live registers, or a caller's (looked up
// inside its call when afterCall).
CCallFrame MapRegsFrame(U32 pc, bool live, bool afterCall, std::map<int, U64> regs)
{
    auto r = std::make_shared<MapRegs>();
    r->Regs = std::move(regs);
    r->Regs[13] = 0x2000FF00;
    r->Regs[15] = pc;
    r->Live = live;
    r->AfterCall = afterCall;
    return CCallFrame(ELFAPI_GetFuncByAddr(pc, true), r);
}

// The local of that name that a PC's scope sees; 0 when none.
ELF_SYM_HANDLE LocalAt(U32 pc, const char* name)
{
    ELFAPI_SetLocalScope(pc);
    for (ELF_SYM_HANDLE h : ELFAPI_GetLocalVars(true))
        if (h && ELFAPI_GetSymName(h) == QLatin1String(name))
            return h;
    return 0;
}

} // namespace

// A variable of optimised code has a place only where an entry of its location list holds, [low, high): at the
// end of an entry it has none, also when its symbol was made where it had one (the local data window keeps the
// rows of a function from stop to stop). A caller is looked up inside its call, where the variables that live in
// the registers the call destroys have none (gdb: <optimized out>); and a register a caller frame does not know
// gives no value (left a register, it would be read as the target's, another frame's). Outside its lexical block
// a variable has none either, though its location list goes on; inside, a value its expression computes is read
// as computed (not as the expression's first operation).
TEST_F(SymbolTest, OptimisedLocalsHaveAPlaceOnlyWhereAnEntryHolds)
{
    const std::string elf = Firmware("tank-O2-dwarf5.elf");
    ASSERT_TRUE(Open("tank-O2-dwarf5.elf"));
    const auto frame = MapRegsFrame;
    // window_mean's i and sum in its inline expansion: the first PC where the variable has a place, and the first
    // after it, still in the expansion, where no entry holds (the loop's end).
    std::map<int, U64> all;
    for (int r = 0; r <= 12; ++r)
        all[r] = U64(r) + 1;
    for (const auto& [func, name] : {std::pair{"window_mean", "i"}, std::pair{"window_mean", "sum"}}) {
        SCOPED_TRACE(name);
        U32 held = 0, end = 0;
        ELF_SYM_HANDLE h = 0;
        const CAddrRange code = ELFAPI_GetCodeRange();
        for (U32 a = code.Addr; a < code.GetEnd() && !end; a += 2) {
            const ELF_SYM_HANDLE in = ELFAPI_GetFuncByAddr(a, false);
            const bool inside = in && ELFAPI_GetSymName(in) == QLatin1String(func);
            if (!held && inside && (h = LocalAt(a, name)) != 0 && ELFAPI_GetSymLoc(h, a).NumPieces > 0)
                held = a;
            else if (held && inside && ELFAPI_GetSymLoc(h, a).NumPieces == 0)
                end = a;
        }
        ASSERT_NE(end, 0u) << "no entry of " << name << " ends inside " << func;
        const CSymbol s(h, held, 0);
        EXPECT_GT(s.GetDataLoc(frame(held, true, false, all)).NumPieces, 0u);
        EXPECT_EQ(s.GetDataLoc(frame(end, true, false, all)).NumPieces, 0u) << std::hex << "0x" << end;
    }

    // main's raw and level live in r1 up to the call of pump_cycle.
    const U32 ret = ReturnAddressOfCall(elf, "main", "pump_cycle");
    ASSERT_NE(ret, 0u);
    for (const char* name : {"raw", "level"}) {
        SCOPED_TRACE(name);
        const ELF_SYM_HANDLE h = LocalAt(ret - 4, name);
        ASSERT_NE(h, 0u);
        const CSymbol s(h, ret - 4, 0);
        // Halted on the call itself (frame 0): in r1.
        EXPECT_GT(s.GetDataLoc(frame(ret - 4, true, false, {{1, 988}})).NumPieces, 0u);
        // The caller of pump_cycle, looked up inside the call: none.
        EXPECT_EQ(s.GetDataLoc(frame(ret, false, true, all)).NumPieces, 0u);
        // A caller frame looked up on the call, whose r1 is not known: no value, not the target's r1.
        EXPECT_EQ(s.GetDataLoc(frame(ret - 4, false, false, {})).NumPieces, 0u);
    }

    // demo_step's step, inlined into main: (iteration & 1) ? 1 : -1, computed with a branch from iteration in r8;
    // its block ends before its location list does.
    ASSERT_TRUE(Open("c-O2-dwarf5.elf"));
    U32 inBlock = 0, pastBlock = 0;
    ELF_SYM_HANDLE step = 0;
    const CAddrRange code = ELFAPI_GetCodeRange();
    for (U32 a = code.Addr; a < code.GetEnd() && !pastBlock; a += 2) {
        const ELF_SYM_HANDLE h = LocalAt(a, "step");
        if (!h || ELFAPI_GetSymLoc(h, a).NumPieces == 0)
            continue;
        const ELF_SYM_HANDLE block = ELFAPI_GetScopeChain(h).value(0);
        const CAddrRange run = ELFAPI_GetAddrRangeAt(block, a);
        const bool inside = a >= run.Addr && U64(a) < U64(run.Addr) + run.NumBytes;
        if (inside && !inBlock)
            inBlock = a;
        if (!inside && inBlock)
            pastBlock = a;
        step = h;
    }
    ASSERT_NE(pastBlock, 0u) << "step's location list does not outlast its block";
    for (const auto& [iteration, value] : {std::pair{U64(4), I64(-1)}, std::pair{U64(5), I64(1)}}) {
        for (const auto& [reg, v] : all)
            target.Regs[reg] = U32(v);
        target.Regs[8] = U32(iteration);
        target.Regs[13] = 0x2000FF00;
        target.Regs[15] = inBlock;
        CSymbol s(step, inBlock, 0);
        ASSERT_EQ(s.ReadData(-1, 4, 4, CTokenInfo()), 0);
        bool ok = false;
        EXPECT_EQ(s.GetValueI64(&ok), value) << "iteration " << iteration;
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(CSymbol(step, inBlock, 0).GetDataLoc(frame(pastBlock, true, false, all)).NumPieces, 0u)
        << std::hex << "0x" << pastBlock;
}

// A caller's variable in a register its callee saved (mix's keep in r4 across its call of settle, optcpp at -O2)
// has that register's value in the caller frame and keeps the register's name for Local Data's Location column
// (gdb's info address: "a variable in $r4"); a register the frame does not know gives no place.
TEST_F(SymbolTest, ACallersValueInASavedRegisterKeepsTheRegistersName)
{
    const std::string elf = Firmware("optcpp-O2-dwarf5.elf");
    ASSERT_TRUE(Open("optcpp-O2-dwarf5.elf"));
    const U32 ret = ReturnAddressOfCall(elf, "_Z3mixll", "settle");
    ASSERT_NE(ret, 0u);
    const ELF_SYM_HANDLE h = LocalAt(ret - 4, "keep");
    ASSERT_NE(h, 0u);
    const CSymbol keep(h, ret - 4, 0);
    const ELF_SYM_LOC loc = keep.GetDataLoc(MapRegsFrame(ret, false, true, {{4, 202}}));
    ASSERT_EQ(loc.NumPieces, 1u);
    EXPECT_EQ(loc.Pieces[0].Kind, ELF_LOC_CONST);
    EXPECT_EQ(loc.Pieces[0].Value, 202u);
    EXPECT_EQ(loc.Pieces[0].SubKind, ELF_LOC_REG);
    EXPECT_EQ(loc.Pieces[0].SubReg, 4);
    EXPECT_EQ(keep.GetDataLoc(MapRegsFrame(ret, false, true, {})).NumPieces, 0u);
}

// A top-level symbol keeps its location while the call stack's stamp stays (the data windows ask at every paint of
// every cell), and works it out again under a new stamp (another stop or frame), after a new location of its own,
// and every time while the stack keeps no stamp. A member works its own out each time.
TEST_F(SymbolTest, LocationKeptWhileTheCallStackStampStays)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    HaltIn(QStringLiteral("use_shadow"), 8);
    struct CStampedStack : TestCallStack
    {
        U64 Stamp = 1;
        U64 GetLocStamp() override { return Stamp; }
    } stamped;
    stamped.Target = &target;
    EXPR_SetCallStack(&stamped);
    const ELF_SYM_HANDLE local = ELFAPI_FindSymsByName(QStringLiteral("n"), false, true, false, false, false).value(0);
    ASSERT_NE(local, 0u);
    CSymbol n(local, ~0ull, 0);
    const QString first = n.GetLocationText(false);
    U64 worked = CSymbol::LocEvaluations();
    for (int i = 0; i < 3; ++i) {
        n.GetLoc();
        n.GetAddr();
        EXPECT_EQ(n.GetLocationText(false), first);
    }
    EXPECT_EQ(CSymbol::LocEvaluations(), worked);
    // The next stop: the frame lies lower.
    target.Regs[13] -= 0x100;
    target.Regs[7] -= 0x100;
    EXPECT_EQ(n.GetLocationText(false), first) << "kept while the stamp stays";
    stamped.Stamp = 2;
    const QString moved = n.GetLocationText(false);
    EXPECT_NE(moved, first);
    EXPECT_EQ(CSymbol::LocEvaluations(), worked + 1);
    // A location of its own.
    n.SetFixedLoc(true);
    n.SetLoc(OnePiece(ELF_LOC_MEM, 0x20000100));
    EXPECT_EQ(n.GetLocationText(false), QStringLiteral("20000100"));
    // No stamp: every question works it out.
    stamped.Stamp = 0;
    worked = CSymbol::LocEvaluations();
    n.GetLoc();
    n.GetLoc();
    EXPECT_EQ(CSymbol::LocEvaluations(), worked + 2);
    // A member, under a stamp.
    stamped.Stamp = 3;
    CSymbol small = Global("g_small");
    const CSymbol& y = small.GetChild(1);
    worked = CSymbol::LocEvaluations();
    y.GetLoc();
    y.GetLoc();
    EXPECT_EQ(CSymbol::LocEvaluations(), worked + 2);
    EXPR_SetCallStack(&stack);
}

// A member of an aggregate held in a register has its own bytes of the register, not the whole.
TEST_F(SymbolTest, MemberOfAggregateInRegister)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    target.Regs[0] = 0x04030201;
    target.Regs[15] = U32(Addr("main"));
    const ELF_SYM_HANDLE small = Handle("Small", true);
    ASSERT_NE(small, 0u);
    CSymbol s(small, QStringLiteral("s"), QStringLiteral("struct Small"), OnePiece(ELF_LOC_REG, 0, 0), 4, 0, 0,
              nullptr);
    ASSERT_EQ(s.GetNumMembers(), 4);
    for (int i = 0; i < 4; ++i) {
        CSymbol& member = s.GetChild(i);
        ASSERT_EQ(member.ReadData(-1, 1, 1, CTokenInfo()), 0) << i;
        EXPECT_EQ(member.GetValueU64(nullptr, false), U64(i + 1)) << i;
        EXPECT_EQ(member.GetLocationText(false), QStringLiteral("R0"));
    }
    // Elements of an array in a register likewise.
    ELF_SYM_LOC reg = OnePiece(ELF_LOC_REG, 0, 0);
    CSymbol bytes(CTypeDesc(QStringLiteral("uchar[4]")), reg);
    bytes.SetLoc(reg);
    ASSERT_EQ(bytes.GetChild(2).ReadData(-1, 1, 1, CTokenInfo()), 0);
    EXPECT_EQ(bytes.GetChild(2).GetValueU64(nullptr, false), 3u);
}

TEST_F(SymbolTest, DataAddressesAndLocals)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    EXPECT_EQ(Global("g_ll").GetDataAddr(), -1);
    EXPECT_EQ(Global("g_flag").GetDataAddr(), I64(Addr("g_flag"))); // one byte: its own address
    EXPECT_EQ(Global("g_text8_ptr").GetDataAddr(), I64(Addr("g_text8")));
    EXPECT_EQ(Global("g_text8").GetDataAddr(), I64(Addr("g_text8")));
    // A member of an object whose root is named "this" is local.
    CSymbol self(0, QStringLiteral("this"), QStringLiteral("struct Pair*"), ELF_SYM_LOC{}, 4, 0, 0, nullptr);
    CSymbol member(0, QStringLiteral("x"), QStringLiteral("int"), ELF_SYM_LOC{}, 4, 1, 0, nullptr);
    member.SetParent(self);
    EXPECT_TRUE(member.IsLocal());
    EXPECT_EQ(member.GetRoot()->GetRawName(), QStringLiteral("this"));
}

TEST_F(SymbolTest, ReadData)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    CSymbol ll(Handle("g_ll"), ~0ull, 0);
    const I64 addr = ll.GetAddr();
    EXPECT_EQ(ll.ReadData(addr, 0, 0, CTokenInfo()), -1);
    EXPECT_EQ(ll.ReadData(addr, 8, 2, CTokenInfo()), -5);
    EXPECT_EQ(ll.ReadData(addr, 8, 9, CTokenInfo()), -5);
    EXPECT_EQ(ll.ReadData(addr, 8, 8, CTokenInfo()), 0);
    EXPECT_EQ(ll.GetValueI64(nullptr), -5);
    // A failed read stores nothing.
    CSymbol pair(Handle("g_pair_ptr"), ~0ull, 0);
    CSymbol& beyond = pair.GetChild(0);
    pair.SetData(Bytes({0, 0, 0, 0x30}));
    EXPECT_EQ(beyond.GetChild(0).ReadData(beyond.GetChild(0).GetAddr(), 4, 4, CTokenInfo()), -4);
    EXPECT_TRUE(beyond.GetChild(0).GetData().isEmpty());
    EXPECT_TRUE(beyond.GetChild(0).IsUnreadable());
    CSymbol anon(Handle("g_anon"), ~0ull, 0);
    EXPECT_EQ(anon.ReadData(anon.GetAddr(), 16, 16, CTokenInfo()), -5); // a 16-byte structure while connected
    CSymbol nowhere(0, QStringLiteral("v"), QStringLiteral("int"), ELF_SYM_LOC{}, 4, 1, 0, nullptr);
    EXPECT_EQ(nowhere.ReadData(-1, 4, 4, CTokenInfo()), -2);
    // Without a target: nothing, and the value says it could not be read.
    target.Connected = false;
    CSymbol offline(Handle("g_ll"), ~0ull, 0);
    EXPECT_EQ(offline.ReadData(addr, 8, 8, CTokenInfo()), -4);
    EXPECT_TRUE(offline.GetData().isEmpty());
    EXPECT_EQ(offline.GetValueText(DISPLAY_FORMAT_DEFAULT, true), QString::fromLatin1(SYMBOL_NOT_READABLE_TEXT));
    // A snapshot: ranges in order, their bytes end to end; outside every range zero bytes.
    const QByteArray snapshot = QByteArray(4, 'a') + Bytes({1, 2, 3, 4, 5, 6, 7, 8});
    CTokenInfo context;
    context.Ranges = {CAddrRange(0x100, 4), CAddrRange(U32(addr), 8)};
    context.Value = U64(uintptr_t(snapshot.constData()));
    EXPECT_EQ(offline.ReadData(addr, 8, 8, context), 0);
    EXPECT_EQ(offline.GetValueU64(nullptr, false), 0x0807060504030201ull);
    CTokenInfo elsewhere;
    elsewhere.Ranges = {CAddrRange(0x100, 4)};
    elsewhere.Value = context.Value;
    EXPECT_EQ(offline.ReadData(addr, 8, 8, elsewhere), 0);
    EXPECT_EQ(offline.GetValueU64(nullptr, false), 0u);
}

TEST_F(SymbolTest, SetDataAndReaders)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    CSymbol i(0, QStringLiteral("i"), QStringLiteral("int"), ELF_SYM_LOC{}, 4, 1, 0, nullptr);
    EXPECT_TRUE(i.SetData(Bytes({1, 2})));
    EXPECT_EQ(i.GetData(), Bytes({1, 2, 0, 0}));
    EXPECT_FALSE(i.SetData(QByteArray(9, 1)));
    EXPECT_EQ(i.GetData(), Bytes({1, 2, 0, 0}));
    i.SetStringData(QByteArray("A", 2));
    EXPECT_FALSE(i.SetData(Bytes({1, 2, 0, 0})));
    EXPECT_FALSE(i.GetStringData().isEmpty()); // unchanged bytes keep the string
    EXPECT_TRUE(i.SetData(Bytes({3, 0, 0, 0})));
    EXPECT_TRUE(i.GetStringData().isEmpty());

    CSymbol b(0, QStringLiteral("b"), QStringLiteral("bool"), ELF_SYM_LOC{}, 1, 0, 0, nullptr);
    b.SetData(Bytes({2}));
    EXPECT_EQ(b.GetValueU64(nullptr, true), 1u);
    EXPECT_EQ(b.GetValueI64(nullptr), 1);
    EXPECT_EQ(b.GetIntegerValue(nullptr), 1);

    CSymbol c(0, QStringLiteral("c"), QStringLiteral("char"), ELF_SYM_LOC{}, 1, 1, 0, nullptr);
    c.SetData(Bytes({0xFF}));
    EXPECT_EQ(c.GetValueU64(nullptr, true), 255u);
    EXPECT_EQ(c.GetValueI64(nullptr), -1);
    EXPECT_EQ(c.GetIntegerValue(nullptr), -1);
    bool ok = true;
    c.GetValueDouble(&ok);
    EXPECT_FALSE(ok);

    CSymbol f(0, QStringLiteral("f"), QStringLiteral("float"), ELF_SYM_LOC{}, 4, 1, 0, nullptr);
    const float half = 0.5f;
    QByteArray fb(4, 0);
    std::memcpy(fb.data(), &half, 4);
    f.SetData(fb);
    f.SetLoc(OnePiece(ELF_LOC_MEM, 0x20000000));
    for (int format : {DISPLAY_FORMAT_DEFAULT, DISPLAY_FORMAT_DEC, DISPLAY_FORMAT_HEX, DISPLAY_FORMAT_BINARY})
        EXPECT_EQ(f.GetValueText(format, false), QStringLiteral("0.5")) << format;
    EXPECT_DOUBLE_EQ(f.GetValueDouble(nullptr), 0.5);
}

TEST_F(SymbolTest, BitFields)
{
    ASSERT_TRUE(Open("demo.elf"));
    // Bit fields: g_flags.mode is 3 bits at position 1, g_flags.offset 8 signed bits at position 8.
    CSymbol flags(Handle("g_flags"), ~0ull, 0);
    CSymbol& mode = flags.GetChild(1);
    ASSERT_EQ(mode.GetBitSize(), 3);
    mode.SetData(Bytes({0xFE, 0xFD, 0, 0}));
    EXPECT_EQ(mode.GetValueU64(nullptr, true), 7u);
    EXPECT_EQ(mode.GetValueU64(nullptr, false), 0xFDFEu);
    CSymbol& offset = flags.GetChild(3);
    ASSERT_EQ(offset.GetBitSize(), 8);
    offset.SetData(Bytes({0, 0xFD, 0, 0}));
    EXPECT_EQ(offset.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("-3"));
    EXPECT_EQ(offset.GetValueText(DISPLAY_FORMAT_HEX, false), QStringLiteral("0xFFFFFFFD"));
    EXPECT_EQ(offset.GetIntegerValue(nullptr), -3);
    EXPECT_EQ(offset.GetTypeText(), QStringLiteral("long[15:8]"));
    EXPECT_EQ(offset.GetSizeText(true), QStringLiteral("8 Bit"));

    // g_flags.level: 4 bits at position 4 of a byte holding 0xF0.
    CSymbol& level = flags.GetChild(2);
    ASSERT_EQ(level.GetBitPos(), 4);
    level.SetData(Bytes({0xF0, 0, 0, 0}));
    EXPECT_EQ(level.GetValueU64(nullptr, true), 15u);
    EXPECT_EQ(level.GetValueU64(nullptr, false), 0xF0u);
    EXPECT_EQ(level.GetTypeText(), QStringLiteral("ulong[7:4]"));
}

TEST_F(SymbolTest, StringsInUtf8AndUtf16)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    CSymbol text8 = Global("g_text8");
    QByteArray raw(16, 0);
    ASSERT_TRUE(target.Memory.Read(Addr("g_text8"), 16, reinterpret_cast<U8*>(raw.data())));
    text8.SetStringData(raw);
    EXPECT_EQ(text8.GetValueText(DISPLAY_FORMAT_DEFAULT, true), QString::fromUtf8("\"Gr\xc3\xbc\xc3\x9f"
                                                                                  "e\\nok\""));
    CSymbol text16 = Global("g_text16");
    raw.resize(16);
    ASSERT_TRUE(target.Memory.Read(Addr("g_text16"), 16, reinterpret_cast<U8*>(raw.data())));
    text16.SetStringData(raw);
    {
        PrefScope shorts(PREF_SHOW_SHORT_PTR_TEXT, 1);
        EXPECT_EQ(text16.GetValueText(DISPLAY_FORMAT_DEFAULT, true), QString::fromUtf8("\"Gr\xc3\xbc\xc3\x9f"
                                                                                       "e\xe2\x82\xac\""));
    }
    EXPECT_TRUE(text16.GetValueText(DISPLAY_FORMAT_DEFAULT, true).isEmpty()); // not shown by default

    CSymbol p(0, QStringLiteral("p"), QStringLiteral("char*"), OnePiece(ELF_LOC_MEM, 0x20000000), 4, 0, 0, nullptr);
    p.SetData(Bytes({0x41, 0, 0, 0x20}));
    p.SetStringData(QByteArray("AB\n", 4));
    EXPECT_EQ(p.GetStringText(), QStringLiteral("\"AB\\n\""));
    p.SetStringData(QByteArray("ABC", 3));
    EXPECT_EQ(p.GetStringText(), QStringLiteral("\"ABC...\""));
    p.SetStringData(QByteArray(1, '\0'));
    EXPECT_EQ(p.GetStringData(), QByteArray(1, '\0'));
    EXPECT_EQ(p.GetStringText(), QStringLiteral("\"\""));
    EXPECT_EQ(p.GetValueText(DISPLAY_FORMAT_HEX, true), QStringLiteral("0x20000041 \"\""));
}

TEST_F(SymbolTest, ValueTextsInEveryFormat)
{
    ASSERT_TRUE(Open("demo.elf"));
    const CSymbol color = Global("g_color");
    ASSERT_TRUE(target.Memory.Write<U8>(Addr("g_color"), 2));
    CSymbol blue(Handle("g_color"), ~0ull, 0);
    blue.ReadData(blue.GetAddr(), 1, 1, CTokenInfo());
    EXPECT_EQ(blue.GetValueText(DISPLAY_FORMAT_DEC, true), QStringLiteral("COLOR_BLUE (2)"));
    EXPECT_EQ(blue.GetValueText(DISPLAY_FORMAT_HEX, true), QStringLiteral("COLOR_BLUE (0x2)"));
    EXPECT_EQ(color.GetValueText(DISPLAY_FORMAT_DEFAULT, true), QStringLiteral("COLOR_GREEN (1)"));

    CSymbol c(0, QStringLiteral("c"), QStringLiteral("char"), OnePiece(ELF_LOC_MEM, 0x20000000), 1, 1, 0, nullptr);
    c.SetData(Bytes({'T'}));
    EXPECT_EQ(c.GetValueText(DISPLAY_FORMAT_DEC, true), QStringLiteral("84 ('T')"));
    EXPECT_EQ(c.GetValueText(DISPLAY_FORMAT_CHAR, true), QStringLiteral("'T'"));
    EXPECT_EQ(c.GetValueText(DISPLAY_FORMAT_BINARY, false), QStringLiteral("b'1010100"));
    const CSymbol counter = Global("g_counter");
    EXPECT_EQ(counter.GetValueText(DISPLAY_FORMAT_DEFAULT, true), QStringLiteral("0"));
    const CSymbol list = Global("g_list");
    EXPECT_EQ(list.GetValueText(DISPLAY_FORMAT_DEFAULT, false), QStringLiteral("0x20000030"));
    const CSymbol wide = Global("g_wide");
    EXPECT_EQ(wide.GetValueText(DISPLAY_FORMAT_HEX, false), QStringLiteral("0x123456789ABCDEF"));
    EXPECT_EQ(wide.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("81985529216486895"));
    TextUtil::SetDecBlockSeparator(QLatin1Char(','));
    EXPECT_EQ(wide.GetValueText(DISPLAY_FORMAT_DEC, false), QStringLiteral("81,985,529,216,486,895"));
    TextUtil::SetDecBlockSeparator(QChar(0));
    EXPECT_DOUBLE_EQ(Global("g_double").GetValueDouble(nullptr), -2.25);
    EXPECT_EQ(Global("g_double").GetValueText(DISPLAY_FORMAT_HEX, false), QStringLiteral("-2.25"));
    // Structures, functions and arrays without text show nothing.
    EXPECT_TRUE(Global("g_origin").GetValueText(DISPLAY_FORMAT_DEFAULT, true).isEmpty());
    EXPECT_TRUE(Global("g_table").GetValueText(DISPLAY_FORMAT_DEFAULT, true).isEmpty());
}

TEST_F(SymbolTest, SizeTypeIconAndToolTipTexts)
{
    ASSERT_TRUE(Open("values-dwarf5.elf"));
    TextUtil::SetDecBlockSeparator(QLatin1Char(' '));
    EXPECT_EQ(Global("g_wide600").GetSizeText(true), QStringLiteral("2 400 Bytes"));
    TextUtil::SetDecBlockSeparator(QChar(0));
    EXPECT_EQ(Global("g_flag").GetSizeText(true), QStringLiteral("1 Bytes"));
    EXPECT_EQ(Global("g_flag").GetSizeText(false), QStringLiteral("1"));
    CSymbol late = Global("g_late");
    EXPECT_EQ(late.GetChild(1).GetSizeText(true), QStringLiteral("3 Bit"));

    EXPECT_EQ(CSymbol().GetIconLetter(), 0);
    EXPECT_EQ(CSymbol(Handle("main"), ~0ull, 0).GetIconLetter(), 'f');
    EXPECT_EQ(late.GetChild(0).GetIconLetter(), 'm');
    EXPECT_EQ(Global("g_ll").GetIconLetter(), 'g');
    EXPECT_EQ(Eval(QStringLiteral("VALUES_BASE")).GetIconLetter(), 'c');

    QStringList labels, values;
    CSymbol anon = Global("g_anon");
    CSymbol flt = anon.GetChild(2).GetChild(1).Detached(); // a float member, kept beyond its parent
    flt.ReadData(flt.GetAddr(), 4, 4, CTokenInfo());
    EXPECT_EQ(flt.GetToolTipText(false, &labels, &values), QStringLiteral("g_anon.e"));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Dec"), QStringLiteral("Loc"), QStringLiteral("Size"),
                                   QStringLiteral("Type")}));
    CSymbol pairs = Global("g_pairs");
    pairs.GetToolTipText(true, &labels, &values);
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Loc"), QStringLiteral("Size"), QStringLiteral("Type"),
                                   QStringLiteral("Scope")}));
    CSymbol named = Global("g_ll");
    named.SetName(QString(40, QLatin1Char('x')));
    EXPECT_EQ(named.GetToolTipText(false), QString(40, QLatin1Char('x')));
    named.SetName(QString(41, QLatin1Char('x')));
    named.SetParent(Global("g_pairs"));
    EXPECT_EQ(named.GetToolTipText(false), QString(41, QLatin1Char('x')));

    CSymbol grid = Global("g_grid");
    EXPECT_EQ(grid.GetElementIndexText(5), QStringLiteral("[1][2]"));
    EXPECT_EQ(Global("g_pairs").GetElementIndexText(3), QStringLiteral("[3]"));
    named.SetParent(CSymbol::GetEmptySymbol());
    EXPECT_FALSE(named.HasParent());
}

TEST_F(SymbolTest, ClearDataAndFindBySerial)
{
    ASSERT_TRUE(Open("demo.elf"));
    CSymbol origin = Global("g_origin");
    CSymbol& y = origin.GetChild(1);
    y.ReadData(y.GetAddr(), 4, 4, CTokenInfo());
    ASSERT_FALSE(y.GetData().isEmpty());
    EXPECT_EQ(&origin.FindBySerial(y.GetSerialNo()), &y);
    EXPECT_FALSE(origin.FindBySerial(origin.GetSerialNo()).Exists());
    origin.ClearData();
    EXPECT_TRUE(y.GetData().isEmpty());
    EXPECT_EQ(origin.GetNumCachedChildren(), 1);
    // The members of two objects of one type are built from the same facts, each its own symbol: the one asked
    // for is found in its own object only, and a copy is the same symbol.
    CSymbol shapes = Global("g_shapes");
    CSymbol& x1 = shapes.GetChild(1).GetChild(2).GetChild(0);
    CSymbol& x2 = shapes.GetChild(2).GetChild(2).GetChild(0);
    ASSERT_EQ(x1.GetExpression(), QStringLiteral("g_shapes[1].origin.x"));
    ASSERT_EQ(x2.GetHandle(), x1.GetHandle());
    CSymbol& originX = origin.GetChild(0);
    for (CSymbol* other : {&x2, &originX})
        EXPECT_NE(other->GetSerialNo(), x1.GetSerialNo()) << other->GetExpression().toStdString();
    EXPECT_EQ(&shapes.FindBySerial(x1.GetSerialNo()), &x1);
    EXPECT_FALSE(origin.FindBySerial(x1.GetSerialNo()).Exists());
    EXPECT_EQ(CSymbol(x1).GetSerialNo(), x1.GetSerialNo());
}

// Bit fields in a second storage unit: the storage unit's offset and the field's position inside it.
class LateBitFields : public SymbolTest, public ::testing::WithParamInterface<const char*>
{};

TEST_P(LateBitFields, ValuesAndTypes)
{
    ASSERT_TRUE(Open(GetParam()));
    CSymbol late = Global("g_late");
    const struct
    {
        int child;
        I64 value;
        const char* type;
    } cases[] = {{1, 5, "ulong[2:0]"}, {2, 100, "ulong[9:3]"}, {3, -7, "long[15:10]"}};
    for (const auto& c : cases) {
        CSymbol& field = late.GetChild(c.child);
        EXPECT_EQ(U64(field.GetAddr()), Addr("g_late") + 4) << c.type;
        ASSERT_EQ(field.ReadData(field.GetAddr(), 4, 4, CTokenInfo()), 0);
        EXPECT_EQ(field.GetIntegerValue(nullptr), c.value) << c.type;
        EXPECT_EQ(field.GetTypeText(), QString::fromLatin1(c.type));
    }
    EXPECT_EQ(Value(QStringLiteral("g_late.mid + g_late.neg")), 93u);
}

INSTANTIATE_TEST_SUITE_P(Dwarf4, LateBitFields, ::testing::Values("values-dwarf4.elf"));
// DWARF 5 places these fields by their bit offset from the structure's start; the symbol layer turns that
// into the storage unit's offset and the position inside it.
INSTANTIATE_TEST_SUITE_P(Dwarf5, LateBitFields, ::testing::Values("values-dwarf5.elf"));
