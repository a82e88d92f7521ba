// ELF file structure over small built files: refusal of malformed files, symbol sizes and indexes,
// section, segment and relocation queries, in both byte orders.
#include "elf_builder.h"
#include "elf_test_support.h"

#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace elftest;

namespace {

// Checks how the ELF reader opens and queries small files that are built in memory. BasicBuilder
// describes a valid program; a test alters that description or patches the built bytes at offsets
// the builder exposes, and OpenBytes writes the result to a temporary file and opens it. Outcomes
// are read from the returned context, from the global context slots and busy flag, and from the
// messages gathered by Reports() and ErrorCodes(). Slots and messages are shared by successive
// opens, so a test that opens several files in turn has to clear the messages between checks and
// stay within two open contexts.
constexpr uint8_t kNotype = 0, kObject = 1, kFunc = 2, kFile = 4;
// Section indexes in the built file: index 0 is the ELF null section, so the first section pushed
// by BasicBuilder is 1. Pushing a section ahead of these three would shift the numbers.
constexpr uint16_t kText = 1, kData = 2, kBss = 3;

// The valid starting point that the tests vary. The order of sections and symbols matters, because
// tests address both by index: a section pushed later becomes index 4.
Builder BasicBuilder(bool bigEndian = false)
{
    Builder b;
    b.bigEndian = bigEndian;
    b.sections.push_back({".text", 1, 6, 0x1000, std::vector<uint8_t>(0x40, 0xAA)});
    b.sections.push_back({".data", 1, 3, 0x20000000, std::vector<uint8_t>(0x20, 0x11)});
    b.sections.push_back({".bss", 8, 3, 0x20000100, {}, 0x100});
    // Fields are name, value, size, type, binding, section. The zero sizes on main, tail, g_a and
    // g_last are there to be filled in at open. Three untyped symbols share main's address 0x1010
    // to compete with it in address look-ups, and util.c stands in the middle so that the table
    // has two file ranges.
    b.syms = {
        {"main.c", 0, 0, kFile, 0, 0xFFF1},           {"reset", 0x1000, 0x10, kFunc, 1, kText},
        {"main", 0x1010, 0, kFunc, 1, kText},         {"tail", 0x1030, 0, kFunc, 1, kText},
        {"g_a", 0x20000000, 0, kObject, 1, kData},    {"g_b", 0x20000008, 4, kObject, 1, kData},
        {"g_last", 0x20000018, 0, kObject, 1, kData}, {"util.c", 0, 0, kFile, 0, 0xFFF1},
        {"$t", 0x1010, 0, kNotype, 0, kText},         {".Lfoo", 0x1010, 0, kNotype, 0, kText},
        {"label", 0x1010, 0, kNotype, 0, kText},
    };
    return b;
}

// Two files that are open together in one test get different names, since the default name would
// be written twice.
ELF_CTX* OpenBytes(const std::vector<uint8_t>& bytes, const char* name = "t.elf", bool debug = false)
{
    // The temporary path string lives until the end of this full expression, so c_str() stays
    // valid for the whole call.
    return ELF_Open(WriteTemp(bytes, name).c_str(), debug);
}

// Returns the first match in table order, or -1. The signed 64-bit result has room for every U32
// index as well as the -1.
I64 SymIndex(const ELF_CTX* ctx, const char* name)
{
    for (U32 i = 0; i < ctx->NumSyms; ++i) {
        // The name is null when its offset lies outside the string table, and strcmp must not be
        // given null.
        const char* n = _GetElfSymNameOf(ctx, i);
        if (n && std::strcmp(n, name) == 0)
            return i;
    }
    return -1;
}

const ELF32_SYM* SymNamed(const ELF_CTX* ctx, const char* name)
{
    I64 i = SymIndex(ctx, name);
    // Points into the context's own table, not to a copy, so changes to the table show through it.
    return i < 0 ? nullptr : &ctx->Syms[i];
}

using ElfFile = ElfTest;

TEST_F(ElfFile, MalformedFilesAreRefusedWithTheirCode)
{
    // One kind of damage and the single code it must give. The damage function gets the builder as
    // well as the bytes because it needs the byte order and the offsets of the built tables.
    struct Case
    {
        const char* what;
        std::function<void(Builder&, std::vector<uint8_t>&)> damage;
        int code;
        bool littleEndianOnly = false;
    };
    // Multi-byte fields are patched through the builder so that they land in the file's byte
    // order; one table of cases then serves both orders.
    auto put16 = [](Builder& b, std::vector<uint8_t>& v, size_t at, uint16_t x) { b.Put16(&v[at], x); };
    auto put32 = [](Builder& b, std::vector<uint8_t>& v, size_t at, uint32_t x) { b.Put32(&v[at], x); };
    // Fixed offsets are ELF32 header fields: 16 e_type, 20 e_version, 28 e_phoff, 32 e_shoff, 42
    // e_phentsize, 46 e_shentsize, 48 e_shnum. Section headers take 40 bytes, with sh_offset at
    // +16, sh_size at +20 and sh_entsize at +36. For example, e_shnum 0xFFFF would need 65535 * 40
    // = 2621400 bytes of headers, far more than the file holds, hence 136.
    const Case cases[] = {
        {"no magic", [](Builder&, std::vector<uint8_t>& v) { v[1] = 'X'; }, 118},
        {"three bytes", [](Builder&, std::vector<uint8_t>& v) { v.resize(3); }, 118},
        {"header cut short", [](Builder&, std::vector<uint8_t>& v) { v.resize(40); }, 134},
        {"relocatable object", [&](Builder& b, std::vector<uint8_t>& v) { put16(b, v, 16, 1); }, 119},
        {"class none", [](Builder&, std::vector<uint8_t>& v) { v[4] = 0; }, 120},
        // Without a byte order the header stays unswapped, so a big-endian file fails its type check first.
        {"data encoding none", [](Builder&, std::vector<uint8_t>& v) { v[5] = 0; }, 121, true},
        {"ident version 0", [](Builder&, std::vector<uint8_t>& v) { v[6] = 0; }, 122},
        {"e_version 0", [&](Builder& b, std::vector<uint8_t>& v) { put32(b, v, 20, 0); }, 123},
        {"64-bit class", [](Builder&, std::vector<uint8_t>& v) { v[4] = 2; }, 139},
        {"program headers beyond the file", [&](Builder& b, std::vector<uint8_t>& v) { put32(b, v, 28, 0xFFFFFFF0); },
         135},
        {"program header entry too small", [&](Builder& b, std::vector<uint8_t>& v) { put16(b, v, 42, 16); }, 138},
        {"section headers beyond the file",
         [&](Builder& b, std::vector<uint8_t>& v) { put32(b, v, 32, uint32_t(v.size())); }, 136},
        {"too many section headers", [&](Builder& b, std::vector<uint8_t>& v) { put16(b, v, 48, 0xFFFF); }, 136},
        {"section header entry too small", [&](Builder& b, std::vector<uint8_t>& v) { put16(b, v, 46, 20); }, 138},
        {"symbol table beyond the file",
         [&](Builder& b, std::vector<uint8_t>& v) { put32(b, v, b.shoff + 40 * b.symtabIndex + 16, 0x7FFFFFF0); }, 137},
        {"symbol table larger than the file",
         [&](Builder& b, std::vector<uint8_t>& v) { put32(b, v, b.shoff + 40 * b.symtabIndex + 20, 0xFFFFFFF0); }, 137},
        {"symbol entry size 8",
         [&](Builder& b, std::vector<uint8_t>& v) { put32(b, v, b.shoff + 40 * b.symtabIndex + 36, 8); }, 138},
    };
    for (bool be : {false, true}) {
        for (const Case& c : cases) {
            if (be && c.littleEndianOnly)
                continue;
            SCOPED_TRACE(std::string(c.what) + (be ? " (big-endian)" : ""));
            // Messages add up across opens; without this the codes of earlier cases would show up
            // in this one's list.
            Reports().clear();
            Builder b = BasicBuilder(be);
            // A fresh file for each case, so damage does not accumulate. It is built before the
            // damage, which reads b.shoff and b.symtabIndex to find its target.
            std::vector<uint8_t> bytes = b.Build();
            c.damage(b, bytes);
            EXPECT_EQ(OpenBytes(bytes), nullptr);
            // Compares the whole list, so a second error reported after the first would fail the
            // case too.
            EXPECT_EQ(ErrorCodes(), std::vector<int>{c.code});
            // Stops here when nothing was reported, because the next line indexes element 0.
            ASSERT_FALSE(Reports().empty());
            EXPECT_FALSE(Reports()[0].text.empty());
            // A refused file must give its slot back and clear the busy flag. With two slots,
            // leaked ones would soon make later cases fail with 124 instead of their own code.
            EXPECT_EQ(ELF_Contexts[0], nullptr);
            EXPECT_EQ(ELF_Contexts[1], nullptr);
            EXPECT_FALSE(ELF_Busy);
        }
    }
}

TEST_F(ElfFile, MissingAndEmptyFiles)
{
    EXPECT_EQ(ELF_Open("/nonexistent/dir/none.elf", false), nullptr);
    EXPECT_EQ(ELF_Open(WriteTemp({}, "empty.elf").c_str(), false), nullptr);
    EXPECT_EQ(ELF_Open(std::filesystem::temp_directory_path().c_str(), false), nullptr);
    EXPECT_EQ(ELF_Open(nullptr, false), nullptr);
    // The codes follow the order of the four calls; a null path gives the same 125 as a missing
    // file. The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(ErrorCodes(), (std::vector<int>{125, 126, ELF_ERR_NOT_REGULAR_FILE, 125}));
    EXPECT_FALSE(ELF_Busy);
}

// Peak resident size of the process, in kB.
long PeakKb()
{
    // ru_maxrss is a high-water mark that does not fall when memory is released, so the difference
    // of two readings shows growth beyond the earlier peak.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

TEST_F(ElfFile, HostileFilesAreRefusedWithoutReadingThem)
{
    // Anything but a regular file is refused before it is opened (a FIFO blocked the open for ever, a
    // device was read without end), and a 2 GiB file is judged by its header before the rest is read.
    const std::filesystem::path dir = TestTempDir();
    const std::string fifo = (dir / "fifo.elf").string(), zero = (dir / "zero.elf").string();
    // Leftovers of an interrupted run would make mkfifo and create_symlink fail. remove() deletes
    // a symbolic link itself, not the device it points to.
    std::filesystem::remove(fifo);
    std::filesystem::remove(zero);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    std::vector<uint8_t> header = BasicBuilder().Build();
    header.resize(52); // the ELF header of a valid program
    // Both large files get the same size, but this one fails on its magic (118), while the one
    // with a valid header gets as far as the size check. That shows the order of the two checks.
    const std::string notElf = WriteTemp({'n', 'o', 't', ' ', 'E', 'L', 'F'}, "sparse.elf");
    const std::string bigElf = WriteTemp(header, "sparse2.elf");
    for (const std::string& path : {notElf, bigElf})
        std::filesystem::resize_file(path, (2ull << 30) + 4096); // sparse: nothing on disk
    struct Case
    {
        std::string path;
        int code;
    };
    // The link to /dev/zero and the device itself must give the same code, so the file type has to
    // be judged after following links.
    const Case cases[] = {
        {fifo, ELF_ERR_NOT_REGULAR_FILE},
        {zero, ELF_ERR_NOT_REGULAR_FILE},
        {"/dev/zero", ELF_ERR_NOT_REGULAR_FILE},
        {dir.string(), ELF_ERR_NOT_REGULAR_FILE},
        {notElf, 118},
        {bigElf, ELF_ERR_FILE_TOO_LARGE},
    };
    // Taken after the setup so that the test's own allocations are not counted.
    const long peak = PeakKb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Reports().clear();
        EXPECT_EQ(ELF_Open(c.path.c_str(), true), nullptr);
        EXPECT_EQ(ErrorCodes(), std::vector<int>{c.code});
        ASSERT_FALSE(Reports().empty());
        EXPECT_FALSE(Reports()[0].text.empty());
        EXPECT_FALSE(ELF_Busy);
    }
    // The limit is 64 MiB: room for ordinary growth, yet far below the roughly 2 million kB that
    // reading one of the large files would add.
    EXPECT_LT(PeakKb() - peak, 64 * 1024) << "no file was read whole";
    for (const std::string& path : {fifo, zero, notElf, bigElf})
        std::filesystem::remove(path);
}

TEST_F(ElfFile, DamagedNamesAndNobitsAreToleratedWithoutReadingOutside)
{
    Builder b = BasicBuilder();
    std::vector<uint8_t> bytes = b.Build();
    // Name offset of .text beyond the section name table, a symbol name beyond the string table.
    b.Put32(&bytes[b.shoff + 40 * 1], 0xFFFFFF00);
    // Symbol entries are 16 bytes and begin with st_name. Entry 0 is the null symbol, so entry 1
    // is main.c, whose name is then null below.
    b.Put32(&bytes[b.symtabOffset + 16 * 1], 0x7FFFFFFF);
    ELF_CTX* ctx = OpenBytes(bytes);
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(ErrorCodes().empty());
    EXPECT_EQ(ELF_GetSectionName(ctx, 1), nullptr);
    EXPECT_STREQ(ELF_GetSectionName(ctx, 2), ".data");
    EXPECT_EQ(_GetElfSymNameOf(ctx, 1), nullptr);
    EXPECT_EQ(ELF_GetSectionData(ctx, kBss), nullptr); // NOBITS: no bytes in the file
    EXPECT_NE(ELF_GetSectionData(ctx, kData), nullptr);
    // Indexes past the end and below zero answer null instead of reading outside the section
    // table.
    EXPECT_EQ(ELF_GetSectionData(ctx, 99), nullptr);
    EXPECT_EQ(ELF_GetSectionName(ctx, -1), nullptr);
    ELF_Close(ctx);

    // A section name table index out of range leaves every name unreadable.
    bytes = b.Build();
    // Offset 50 is e_shstrndx, and 200 is well above the number of sections. The bytes were
    // rebuilt just before, so this is the sole damage.
    b.Put16(&bytes[50], 200);
    ctx = OpenBytes(bytes);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ELF_GetSectionName(ctx, 1), nullptr);
    // The symbol names are lost along with the section names, although the symbol string table
    // itself was not touched.
    EXPECT_EQ(ctx->StrtabIndex, -1);
    EXPECT_EQ(ctx->NumFuncSyms, 0u); // names unreadable: nothing enters the function index
}

TEST_F(ElfFile, BigEndianFileReadsLikeItsLittleEndianTwin)
{
    // Both files stay open side by side, which uses both slots.
    ELF_CTX* le = OpenBytes(BasicBuilder(false).Build(), "le.elf");
    ELF_CTX* be = OpenBytes(BasicBuilder(true).Build(), "be.elf");
    ASSERT_NE(le, nullptr);
    ASSERT_NE(be, nullptr);
    EXPECT_FALSE(_IsBigEndian(le));
    EXPECT_TRUE(_IsBigEndian(be));
    // Has to hold before the loop, which uses one file's count to index both tables.
    ASSERT_EQ(le->NumSyms, be->NumSyms);
    for (U32 i = 0; i < le->NumSyms; ++i) {
        EXPECT_EQ(le->Syms[i].st_value, be->Syms[i].st_value) << i;
        EXPECT_EQ(le->Syms[i].st_size, be->Syms[i].st_size) << i;
        EXPECT_EQ(le->Syms[i].st_shndx, be->Syms[i].st_shndx) << i;
        EXPECT_STREQ(_GetElfSymNameOf(le, i), _GetElfSymNameOf(be, i));
    }
    ASSERT_EQ(ELF_GetNumSections(le), ELF_GetNumSections(be));
    for (int i = 0; i < ELF_GetNumSections(le); ++i) {
        // Compares complete headers, file offsets included, so the twins must have the same layout
        // and every field must have been swapped.
        EXPECT_EQ(std::memcmp(&le->Sections[i], &be->Sections[i], sizeof(ELF32_SHDR)), 0) << i;
        EXPECT_STREQ(ELF_GetSectionName(le, i), ELF_GetSectionName(be, i));
    }
    EXPECT_EQ(std::memcmp(le->Segments, be->Segments, sizeof(ELF32_PHDR)), 0);
    // 40 is EM_ARM. On a little-endian host an unswapped field would read 0x2800, that is 10240.
    EXPECT_EQ(be->Header->e_machine, 40);
}

TEST_F(ElfFile, ZeroSizesAreFilledFromNeighboursAndSections)
{
    ELF_CTX* ctx = OpenBytes(BasicBuilder().Build());
    ASSERT_NE(ctx, nullptr);
    // For main, the next function starts at 0x1030, giving 0x1030 - 0x1010 = 0x20; the labels at
    // 0x1010 itself do not cut it to zero. For g_last, .data ends at 0x20000020, but an object is
    // not extended to the section end as a function is.
    struct
    {
        const char* name;
        U32 size;
    } cases[] = {
        {"reset", 0x10}, // as stored
        {"main", 0x20},  // up to the next function
        {"tail", 0x10},  // last function: up to the end of .text (0x1040)
        {"g_a", 8},      // up to the next higher symbol
        {"g_b", 4},      // as stored
        {"g_last", 0},   // no higher symbol follows: stays 0
    };
    for (auto& c : cases) {
        const ELF32_SYM* s = SymNamed(ctx, c.name);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->st_size, c.size) << c.name;
    }
}

TEST_F(ElfFile, ImplausibleSizesAreDroppedWithANotice)
{
    Builder b = BasicBuilder();
    // Becomes section 4 and is large enough to contain both symbols below.
    b.sections.push_back({".big", 8, 3, 0x30000000, {}, 0x2000000});
    // The gap to "far" would make "huge" 0x31000000 - 0x30000000 = 0x1000000 bytes, or 16 MiB.
    // That is judged implausible, so the size stays 0 and the open still succeeds.
    b.syms = {{"huge", 0x30000000, 0, kObject, 1, 4}, {"far", 0x31000000, 4, kObject, 1, 4}};
    ELF_CTX* ctx = OpenBytes(b.Build());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SymNamed(ctx, "huge")->st_size, 0u);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].text, "Symbol at 30000000: did not pass allocation size sanity check");
}

TEST_F(ElfFile, FunctionIndexKeepsOneSymbolPerAddress)
{
    Builder b = BasicBuilder();
    // Pairs at one address test the choice: with equal sizes the earlier entry stays (first over
    // second), otherwise the larger one wins (bigger with 8 over small with 4). "$t" and "?x" are
    // typed as functions, so their names alone keep them out of the function index.
    b.syms = {
        {"first", 0x1000, 8, kFunc, 1, kText}, {"second", 0x1000, 8, kFunc, 1, kText},
        {"small", 0x1010, 4, kFunc, 1, kText}, {"bigger", 0x1010, 8, kFunc, 1, kText},
        {"$t", 0x1020, 4, kFunc, 0, kText},    {"?x", 0x1024, 4, kFunc, 0, kText},
        {"thumb", 0x1031, 4, kFunc, 1, kText},
    };
    // Set before the open so that the index is built with it. Alignment 2 drops the low address
    // bit: thumb at 0x1031 counts as 0x1030, while its stored value stays 0x1031.
    ELF_InstAlign = 2;
    ELF_CTX* ctx = OpenBytes(b.Build());
    ASSERT_NE(ctx, nullptr);
    std::vector<std::string> index;
    for (U32 i = 0; i < ctx->NumFuncSyms; ++i)
        index.push_back(_GetSymName(ctx, ctx->FuncSymIndex[i]));
    EXPECT_EQ(index, (std::vector<std::string>{"first", "bigger", "thumb"}));
    // Seven symbols from the list plus the null symbol at index 0.
    EXPECT_EQ(ctx->NumSyms, 8u); // "$t" and "?x" stay in the address index
    EXPECT_EQ(_GetElfSymAlignedValue(ctx, SymIndex(ctx, "thumb")), 0x1030u);
    EXPECT_EQ(SymNamed(ctx, "thumb")->st_value, 0x1031u);

    // With exact set, the address must lie inside the symbol's size: first covers 0x1000 to
    // 0x1007, so 0x1009 finds nothing. Without it, the nearest function below answers, even past
    // its end: 0x1018 still gives bigger, which ends there. Below the first function there is no
    // answer in either mode.
    struct
    {
        U32 addr;
        int exact;
        const char* expect;
    } lookups[] = {
        {0x1004, 1, "first"}, {0x1009, 1, nullptr}, {0x1009, 0, "first"},
        {0x1032, 1, "thumb"}, {0x0FFF, 0, nullptr}, {0x1018, 0, "bigger"},
    };
    for (auto& l : lookups) {
        const ELF32_SYM* found = nullptr;
        int n = ELF_GetFuncAddrSyms(ctx, l.addr, l.exact, &found);
        if (!l.expect) {
            EXPECT_EQ(n, 0) << std::hex << l.addr;
        } else {
            // found is set only on a hit, so a miss has to stop the test before the name is read
            // through it.
            ASSERT_EQ(n, 1) << std::hex << l.addr;
            EXPECT_STREQ(_GetSymName(ctx, found), l.expect);
        }
    }
}

TEST_F(ElfFile, SymbolAtAddressSkipsLocalLabels)
{
    ELF_CTX* ctx = OpenBytes(BasicBuilder().Build());
    ASSERT_NE(ctx, nullptr);
    auto name = [&](int i) { return i < 0 ? std::string("-") : std::string(_GetElfSymNameOf(ctx, i)); };
    // The last two arguments are an exact flag and a symbol type, with -1 for any type. Type 0 has
    // to pass over "$t" and ".Lfoo", which come earlier in the table at the same address.
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1010, 1, 0)), "label");
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1010, 1, 2)), "main");
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1012, 0, 2)), "main");
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1012, 0, -1)), "main"); // a function before a label there
    // Exact means the symbol's start here, unlike in ELF_GetFuncAddrSyms: 0x1012 lies inside main
    // but gives no answer.
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1012, 1, -1)), "-");
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x0FFF, 0, 2)), "-");
    EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x20000004, 0, 1)), "g_a");
}

// Section and mapping symbols share the first byte of the function or object they mark; whatever the order
// of the symbol table, that address is the function's or object's own, never the symbol before it plus an
// offset.
TEST_F(ElfFile, SymbolAtFirstByteIsNeverAMarkerOrThePreviousSymbol)
{
    constexpr uint8_t kSection = 3;
    const std::vector<Sym> markers = {
        {"", 0x1010, 0, kSection, 0, kText},     {"$t", 0x1010, 0, kNotype, 0, kText},
        {"$d", 0x1010, 0, kNotype, 0, kText},    {".Lx", 0x1010, 0, kNotype, 0, kText},
        {"", 0x20000000, 0, kSection, 0, kData}, {"$d", 0x20000000, 0, kNotype, 0, kData}};
    const std::vector<Sym> named = {{"before", 0x1000, 0x10, kFunc, 1, kText},
                                    {"func", 0x1010, 0x10, kFunc, 1, kText},
                                    {"flash_obj", 0x1020, 4, kObject, 1, kText},
                                    {"ram_first", 0x20000000, 4, kObject, 1, kData}};
    // Layout 0 interleaves with a marker first, 1 puts all markers last, 2 interleaves with the
    // markers reversed, and 3 with the named symbols reversed.
    for (int layout = 0; layout < 4; ++layout) {
        SCOPED_TRACE(layout);
        Builder b = BasicBuilder();
        b.syms.clear();
        // Markers before, after, around and between the named symbols in the table.
        std::vector<Sym> order;
        // There are six markers and four named symbols, so the last two rounds add markers alone.
        // In layout 2 the first round takes markers[5], in layout 3 it takes named[3].
        for (size_t i = 0; i < std::max(markers.size(), named.size()); ++i) {
            if (layout != 1 && i < markers.size())
                order.push_back(markers[layout == 2 ? markers.size() - 1 - i : i]);
            if (i < named.size())
                order.push_back(named[layout == 3 ? named.size() - 1 - i : i]);
        }
        if (layout == 1)
            order.insert(order.end(), markers.begin(), markers.end());
        b.syms = order;
        ELF_CTX* ctx = OpenBytes(b.Build());
        ASSERT_NE(ctx, nullptr);
        // "-" marks no result, because a section symbol has an empty name and must remain
        // distinguishable from it.
        auto name = [&](int i) { return i < 0 ? std::string("-") : std::string(_GetElfSymNameOf(ctx, i)); };
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1010, 0, -1)), "func");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1012, 0, -1)), "func");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1010, 0, 2)), "func");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1010, 1, -1)), "func");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x20000000, 0, 1)), "ram_first");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x20000000, 0, -1)), "ram_first");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x20000000, 1, -1)), "ram_first");
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x20000002, 0, 1)), "ram_first");
        // A marker still answers where nothing else is.
        EXPECT_EQ(name(ELF_FindElfSymAtAddr(ctx, 0x1010, 1, 3)), "");
        // Four layouts are opened in turn but there are two slots; without the close, the third
        // open would be refused.
        ELF_Close(ctx);
    }
}

TEST_F(ElfFile, FileSymbolsMapEverySymbolToItsFile)
{
    ELF_CTX* ctx = OpenBytes(BasicBuilder().Build());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->NumFileSyms, 2u);
    // The result is a position in the list of file symbols, not a symbol index. main is symbol 3,
    // after main.c at 1, giving 0; label is symbol 11, after util.c at 8, giving 1.
    EXPECT_EQ(_FindFileSym(ctx, U32(SymIndex(ctx, "main"))), 0);
    EXPECT_EQ(_FindFileSym(ctx, U32(SymIndex(ctx, "label"))), 1);
    EXPECT_EQ(_FindFileSym(ctx, 0), 0); // the null symbol precedes every file symbol
}

TEST_F(ElfFile, SegmentsAndLoadAddress)
{
    Builder b = BasicBuilder();
    ELF_CTX* ctx = OpenBytes(b.Build());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ELF_GetNumSegments(ctx), 1);
    const U8* data = ELF_GetSegmentData(ctx, 0);
    ASSERT_NE(data, nullptr);
    // 0xAA is the fill byte of .text, so the segment starts with that section's content.
    EXPECT_EQ(data[0], 0xAA);
    EXPECT_EQ(ELF_GetSegmentData(ctx, 1), nullptr);
    EXPECT_EQ(ELF_GetSegmentFirstSectionOffset(ctx, 0), 0u);
    U64 lowest = 0;
    EXPECT_EQ(ELF_GetLowestLoadAddr(ctx, &lowest), 0);
    EXPECT_EQ(lowest, 0x1000u);
    ELF_Close(ctx);

    // A segment whose bytes lie beyond the file has no data; PT_LOAD with p_filesz 0 gives no address.
    std::vector<uint8_t> bytes = b.Build();
    // In an ELF32 program header p_offset is at +4 and p_filesz at +16. Such a segment does not
    // stop the file from opening; the queries below have to cope with it.
    b.Put32(&bytes[b.phoff + 4], 0x7FFFFF00);
    b.Put32(&bytes[b.phoff + 16], 0);
    ctx = OpenBytes(bytes);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ELF_GetSegmentData(ctx, 0), nullptr);
    EXPECT_EQ(ELF_GetLowestLoadAddr(ctx, &lowest), -1);
    // When there are segments but none qualifies, the output is set to all ones despite the -1.
    EXPECT_EQ(lowest, ~U64(0));
    ELF_Close(ctx);

    b.withSegment = false;
    ctx = OpenBytes(b.Build());
    ASSERT_NE(ctx, nullptr);
    // A recognisable value: with no program headers the output is left untouched. Callers must
    // therefore go by the return value, not by the address.
    lowest = 7;
    EXPECT_EQ(ELF_GetLowestLoadAddr(ctx, &lowest), -1);
    EXPECT_EQ(lowest, 7u);
}

TEST_F(ElfFile, RelocationEntriesInBothByteOrders)
{
    for (bool be : {false, true}) {
        SCOPED_TRACE(be ? "big-endian" : "little-endian");
        Builder b = BasicBuilder(be);
        std::vector<uint8_t> rel(16);
        b.Put32(&rel[0], 0x1004);
        // r_info holds the symbol index above the low 8 bits and the type in them. The second
        // entry, (7 << 8) | 30 = 0x71E, must come back as symbol 7 and type 30.
        b.Put32(&rel[4], (5u << 8) | 2u);
        b.Put32(&rel[8], 0x1008);
        b.Put32(&rel[12], (7u << 8) | 30u);
        // Type 9 is SHT_REL, whose 8-byte entries carry no addend, so Addend is expected to be 0.
        b.sections.push_back({".rel.text", 9, 0, 0, rel});
        std::vector<uint8_t> bytes = b.Build();
        int relIndex = 4;
        // Patched after the build, at the header's final place. The entry count comes from this
        // field: 16 bytes / 8 = 2, which makes index 2 the first one refused.
        b.Put32(&bytes[b.shoff + 40 * relIndex + 36], 8); // sh_entsize
        b.Put32(&bytes[b.shoff + 40 * relIndex + 28], 1); // sh_info: applies to .text
        ELF_CTX* ctx = OpenBytes(bytes, be ? "relbe.elf" : "relle.elf");
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ELF_GetSectionNumEntries(ctx, relIndex), 2u);
        EXPECT_EQ(_FindSectionByInfo(ctx, 1), relIndex);
        ELF_RELOC_ENTRY e;
        ASSERT_EQ(ELF_GetRelocEntry(ctx, relIndex, 1, &e), 0);
        EXPECT_EQ(e.Offset, 0x1008u);
        EXPECT_EQ(e.Type, 30);
        EXPECT_EQ(e.SymIndex, 7u);
        EXPECT_EQ(e.Addend, 0);
        EXPECT_EQ(ELF_GetRelocEntry(ctx, relIndex, 2, &e), -1);
        EXPECT_EQ(ELF_GetRelocEntry(ctx, 1, 0, &e), -1); // .text has no entry size
        ELF_Close(ctx);
    }
}

TEST_F(ElfFile, SecondSlotIsServedAndReleasedAloneAndAThirdFileIsRefused)
{
    std::string path = WriteTemp(BasicBuilder().Build(), "slots.elf");
    // Opening the same path twice gives two separate contexts, each with its own slot.
    ELF_CTX* first = ELF_Open(path.c_str(), false);
    ELF_CTX* second = ELF_Open(path.c_str(), false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ELF_Contexts[0], first);
    EXPECT_EQ(ELF_Contexts[1], second);
    // The latest successful open becomes the current context.
    EXPECT_EQ(ELF_CurrentCtx, second);
    EXPECT_EQ(ELF_GetNumSegments(second), 1);
    EXPECT_NE(ELF_GetSegmentData(second, 0), nullptr);

    EXPECT_EQ(ELF_Open(path.c_str(), false), nullptr);
    EXPECT_EQ(ErrorCodes(), std::vector<int>{124});
    // The refused third open must not disturb either of the files already open.
    EXPECT_EQ(ELF_Contexts[0], first);
    EXPECT_EQ(ELF_Contexts[1], second);

    ELF_Close(second);
    EXPECT_EQ(ELF_Contexts[0], first);
    EXPECT_EQ(ELF_Contexts[1], nullptr);
    // The first file must still answer after its neighbour is closed. Its 7 sections are the null
    // section, the three from BasicBuilder and three added by the build.
    EXPECT_EQ(ELF_GetNumSections(first), 7);
    // A local object that was never opened: closing it must neither release it nor clear a slot.
    ELF_CTX stranger{};
    ELF_Close(&stranger); // not an open context: ignored
    EXPECT_EQ(ELF_Contexts[0], first);
}

} // namespace
