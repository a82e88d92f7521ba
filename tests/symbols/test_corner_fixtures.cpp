// The corner programs (tests/firmware/corner) at -O0 and -O2, DWARF 4 and 5, little- and big-endian: bit
// fields past the first storage unit, static data members, a static local of an inlined function whose call
// starts its caller, several line rows at one address, the nearest ELF symbol at a symbol's first byte. Each
// answer is compared with gdb's.
#include "test_model_support.h"

#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QMutexLocker>

#include <cxxabi.h>

#include <map>
#include <regex>
#include <set>

using namespace modeltest;

namespace {

const char* const kCorner[] = {"corner-O0-dwarf4.elf", "corner-O0-dwarf5.elf", "corner-O2-dwarf4.elf",
                               "corner-O2-dwarf5.elf", "corner-be-dwarf4.elf", "corner-be-dwarf5.elf"};

std::string Hex(U64 v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string Str(const QString& s) { return s.toStdString(); }

// gdb's answer to each command, without a target; a command that fails answers its error text.
std::vector<std::string> GdbEach(const std::string& path, const std::vector<std::string>& cmds)
{
    static const char* const kMark = "@@next@@";
    std::string line = "gdb-multiarch -batch -nx";
    for (const std::string& c : cmds)
        line += " -ex 'echo " + std::string(kMark) + "\\n' -ex '" + c + "'";
    const std::string out = elftest::RunCommand(line + " " + path + " 2>&1");
    std::vector<std::string> answers;
    for (size_t at = out.find(kMark); at != std::string::npos;) {
        const size_t from = at + std::strlen(kMark) + 1;
        at = out.find(kMark, from);
        answers.push_back(out.substr(from, at == std::string::npos ? std::string::npos : at - from));
    }
    answers.resize(cmds.size());
    return answers;
}

// A function's name without C++ mangling, parameter list and scope ("Counter::Next(void)" is "Next").
std::string Bare(std::string name)
{
    if (name.rfind("_Z", 0) == 0) {
        int status = 0;
        if (char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            name = plain;
            std::free(plain);
        }
    }
    name = name.substr(0, name.find('('));
    const size_t scope = name.rfind("::");
    return scope == std::string::npos ? name : name.substr(scope + 2);
}

class Corner : public ModelTest, public ::testing::WithParamInterface<const char*>
{
protected:
    std::string Path() const { return elftest::Fixture(GetParam()); }
    void SetUp() override
    {
        ModelTest::SetUp();
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(Path())), 0) << Path();
    }

    static ELF_SYM_HANDLE Type(const char* name)
    {
        for (ELF_SYM_HANDLE h : ELFAPI_FindSymsByName(name, false, false, true, false, true))
            if (ELFAPI_GetSymTag(h) != DW_TAG_typedef)
                return h;
        return 0;
    }
    // The members of a type by name.
    static std::map<std::string, ELF_SYM_HANDLE> Members(ELF_SYM_HANDLE type)
    {
        std::map<std::string, ELF_SYM_HANDLE> out;
        for (int i = 0, n = ELF_GetNumMembers(ELF_GetDie(type), 0); i < n; ++i) {
            const ELF_SYM_HANDLE m = ELF_NavigateDieByIndex(ELF_GetMemberAt, type, i);
            out[Str(ELFAPI_GetSymName(m))] = m;
        }
        return out;
    }
    // An entry of the symbol table by name (readelf's reading), a size of 0 when none.
    ElfSymRow ElfSym(const std::string& name) const
    {
        for (const ElfSymRow& r : ReadElfSyms(Path()))
            if (r.name == name)
                return r;
        return {};
    }
    // Its address, -1 when none.
    I64 ElfSymAddr(const std::string& name) const
    {
        const ElfSymRow r = ElfSym(name);
        return r.name.empty() ? -1 : I64(r.value & ~1u);
    }
};

// How the symbol layer describes one bit field: the byte offset of its storage unit, its position from that
// unit's least significant bit, the unit's size and the field's width.
struct BitField
{
    I64 offset = -1;
    int position = -1;
    U64 size = 0, bits = 0;
    bool isSigned = false;
    bool operator==(const BitField& o) const
    {
        return offset == o.offset && position == o.position && size == o.size && bits == o.bits;
    }
};

std::map<std::string, BitField> PacketFields()
{
    QMutexLocker lock(&SymModelLock);
    std::map<std::string, BitField> out;
    for (int t = 0; Dwarf_Die d = ELF_GetTypeDie(t); ++t) {
        if (!_DieName(d) || std::strcmp(_DieName(d), "Packet") != 0)
            continue;
        for (int i = 0, n = ELF_GetNumMembers(d, 0); i < n; ++i) {
            Dwarf_Die m = ELF_GetMemberAt(d, i);
            BitField f;
            f.offset = ELF_GetDataMemberOffset(m);
            f.position = ELF_GetBitFieldPos(m);
            f.size = _GetDieSize(m);
            f.bits = ELF_GetAttrUnsigned(m, DW_AT_bit_size, nullptr);
            f.isSigned = ELF_IsSignedType(m);
            out[_DieName(m)] = f;
        }
        break;
    }
    return out;
}

} // namespace

// Every bit field of g_packet, read as the layer describes it (size bytes at the offset in the program's
// byte order, shifted by the position) from the ELF's initialised data, has gdb's value.
TEST_P(Corner, BitFieldValuesAgreeWithGdb)
{
    const std::map<std::string, BitField> fields = PacketFields();
    ASSERT_EQ(fields.size(), 12u);
    const I64 packet =
        ELFAPI_GetSymAddr(ELFAPI_FindSymsByName("g_packet", true, false, false, false, true).value(0), 1);
    ASSERT_EQ(packet, ElfSymAddr("g_packet"));
    const int data = ELF_FindSectionByName(".data");
    ASSERT_GE(data, 0);
    const U8* bytes = ELF_GetSectionData(ProgramElf, data);
    const U32 base = ELF_GetSectionAddr(ProgramElf, data);
    const bool big = _IsBigEndian(ProgramElf);

    std::map<std::string, I64> gdb;
    const std::string answer = GdbEach(Path(), {"print/d g_packet"})[0];
    static const std::regex pair(R"((\w+) = (-?\d+))");
    for (std::sregex_iterator it(answer.begin(), answer.end(), pair), end; it != end; ++it)
        gdb[(*it)[1]] = std::stoll((*it)[2]);
    ASSERT_EQ(gdb.size(), fields.size()) << answer;

    for (const auto& [name, f] : fields) {
        SCOPED_TRACE(name + ": offset " + std::to_string(f.offset) + ", position " + std::to_string(f.position) +
                     ", size " + std::to_string(f.size) + ", bits " + std::to_string(f.bits));
        ASSERT_GE(f.offset, 0);
        ASSERT_GE(f.position, 0);
        ASSERT_LE(U64(f.position) + f.bits, f.size * 8);
        ASSERT_LE(f.size, 8u);
        U64 raw = 0;
        for (U64 i = 0; i < f.size; ++i) {
            const U8 b = bytes[U64(packet) - base + U64(f.offset) + i];
            raw |= U64(b) << (8 * (big ? f.size - 1 - i : i));
        }
        I64 value = I64((raw >> f.position) & ((U64(1) << f.bits) - 1));
        if (f.isSigned && (value >> (f.bits - 1)) & 1)
            value -= I64(1) << f.bits;
        EXPECT_EQ(value, gdb[name]);
    }
}

// DWARF 5 places bit fields by their bit offset in the structure; the layer describes them as DWARF 4 does.
TEST(CornerBitFields, Dwarf5DescribesFieldsAsDwarf4)
{
    for (const char* build : {"corner-O0", "corner-O2", "corner-be"}) {
        SCOPED_TRACE(build);
        std::map<std::string, BitField> byVersion[2];
        for (int v : {4, 5}) {
            ELF_InstAlign = 2;
            ASSERT_EQ(ELFAPI_Init(QString::fromStdString(
                          elftest::Fixture(std::string(build) + "-dwarf" + std::to_string(v) + ".elf"))),
                      0);
            byVersion[v - 4] = PacketFields();
            ELFAPI_Deinit();
            ELF_InstAlign = 1;
        }
        ASSERT_EQ(byVersion[0].size(), 12u);
        for (const auto& [name, f] : byVersion[0]) {
            const BitField& g = byVersion[1][name];
            EXPECT_TRUE(f == g) << name << ": DWARF 4 " << f.offset << "/" << f.position << "/" << f.size
                                << ", DWARF 5 " << g.offset << "/" << g.position << "/" << g.size;
        }
    }
}

// The members of a class with static data members as gdb's ptype lists them, "static " in front of the
// static ones, which have gdb's addresses (the constant one has none).
TEST_P(Corner, StaticDataMembersAgreeWithGdbPtype)
{
    const ELF_SYM_HANDLE counter = Type("Counter");
    ASSERT_NE(counter, 0u);
    const std::map<std::string, ELF_SYM_HANDLE> members = Members(counter);

    const std::string ptype = GdbEach(Path(), {"ptype Counter"})[0];
    static const std::regex dataMember(R"(^\s+(static )?[^()]*?(\w+);$)");
    std::map<std::string, bool> gdbMembers; // name: static
    std::istringstream in(ptype);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, dataMember))
            gdbMembers[m[2]] = m[1].matched;
    }
    ASSERT_EQ(gdbMembers.size(), 3u) << ptype;

    std::vector<std::string> cmds;
    for (const auto& [name, isStatic] : gdbMembers)
        cmds.push_back("print &Counter::" + name);
    const std::vector<std::string> addrs = GdbEach(Path(), cmds);
    static const std::regex pointer(R"(\) (0x[0-9a-f]+) <)");
    size_t i = 0;
    for (const auto& [name, isStatic] : gdbMembers) {
        SCOPED_TRACE(name);
        const std::string& answer = addrs[i++];
        auto it = members.find(name);
        ASSERT_NE(it, members.end());
        const std::string text = Str(ELFAPI_GetTypeText(it->second));
        EXPECT_EQ(text.rfind("static ", 0) == 0, isStatic) << text;
        if (!isStatic)
            continue;
        std::smatch m;
        const I64 expected = std::regex_search(answer, m, pointer) ? I64(std::stoull(m[1], nullptr, 16)) : -1;
        EXPECT_EQ(ELFAPI_GetSymAddr(it->second, 1), expected) << answer;
    }
    EXPECT_GE(ElfSymAddr("_ZN7Counter7s_totalE"), 0x20000000);
}

// The static local of the inlined bump is in scope in every copy of bump (each inline expansion and the
// out-of-line copy), as gdb's info scope lists it, at gdb's address.
TEST_P(Corner, InlinedStaticLocalInEveryCopy)
{
    std::vector<U32> starts;
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs()) {
        if (ELFAPI_GetSymName(f) != "bump")
            continue;
        if (const CAddrRange r = ELFAPI_GetAddrRange(f); r.Addr && r.NumBytes)
            starts.push_back(r.Addr);
        for (ELF_SYM_HANDLE x : ELFAPI_GetInlineExpansions(f))
            if (const CAddrRange r = ELFAPI_GetAddrRange(x); r.Addr && r.NumBytes)
                starts.push_back(r.Addr);
    }
    ASSERT_FALSE(starts.empty());
    if (std::string(GetParam()).find("-O2") != std::string::npos) {
        ASSERT_GE(starts.size(), 2u) << "no inline expansion of bump";
    }

    std::vector<std::string> cmds;
    for (U32 a : starts)
        cmds.push_back("info scope *" + Hex(a));
    const std::vector<std::string> scopes = GdbEach(Path(), cmds);
    static const std::regex symbol(R"(Symbol (\w+) is (.*))");
    static const std::regex storage(R"(static storage at address (0x[0-9a-f]+))");
    for (size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(Hex(starts[i]) + ": " + scopes[i]);
        ELFAPI_SetLocalScope(starts[i]);
        std::map<std::string, ELF_SYM_HANDLE> ours;
        for (ELF_SYM_HANDLE h : ELFAPI_GetLocalVars(true))
            ours[Str(ELFAPI_GetSymName(h))] = h;
        std::set<std::string> theirs;
        std::istringstream in(scopes[i]);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, symbol) || m[2].str().rfind("a function", 0) == 0)
                continue;
            const std::string name = m[1];
            theirs.insert(name);
            auto it = ours.find(name);
            if (it == ours.end()) {
                ADD_FAILURE() << name << " is not in scope";
                continue;
            }
            if (std::regex_search(line, m, storage)) {
                EXPECT_EQ(ELFAPI_GetSymAddr(it->second, 1), I64(std::stoull(m[1], nullptr, 16))) << name;
            }
        }
        EXPECT_TRUE(theirs.count("s_count"));
    }
}

// At the first two instruction units of every function, the start of every inline expansion and every
// address of bump_and_scale (whose entry starts an expansion at -O2), the innermost and the outermost
// function are gdb's; every function that gdb finds by name is in the functions list with gdb's address.
TEST_P(Corner, FunctionsAtEntriesAgreeWithGdb)
{
    std::set<U32> set;
    for (const ElfSymRow& r : ReadElfSyms(Path())) {
        if (r.type != "FUNC" || r.size == 0)
            continue;
        const U32 start = r.value & ~1u;
        const U32 end = r.name == "_Z14bump_and_scalei" ? start + r.size : start + std::min(r.size, 4u);
        for (U32 a = start; a < end; a += 2)
            set.insert(a);
    }
    for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
        for (ELF_SYM_HANDLE x : ELFAPI_GetInlineExpansions(f))
            if (const CAddrRange r = ELFAPI_GetAddrRange(x); r.Addr && r.NumBytes)
                set.insert(r.Addr);
    const std::vector<U32> addrs(set.begin(), set.end());
    ASSERT_GT(addrs.size(), 10u);
    std::vector<std::string> cmds = {
        "python exec(\"def fns(a):\\n r = []\\n b = gdb.block_for_pc(a)\\n while b is not None:\\n"
        "  if b.function is not None: r.append(b.function.name)\\n  b = b.superblock\\n print(r)\")"};
    for (U32 a : addrs)
        cmds.push_back("python fns(" + Hex(a) + ")");
    for (const char* name : {"main", "scale", "bump_and_scale"})
        cmds.push_back(std::string("info address ") + name);
    const std::vector<std::string> answers = GdbEach(Path(), cmds);
    static const std::regex quoted(R"('([^']*)')");
    for (size_t i = 0; i < addrs.size(); ++i) {
        const std::string& answer = answers[i + 1];
        std::vector<std::string> chain;
        for (std::sregex_iterator it(answer.begin(), answer.end(), quoted), end; it != end; ++it)
            chain.push_back(Bare((*it)[1]));
        if (chain.empty())
            continue;
        SCOPED_TRACE(Hex(addrs[i]) + ": " + answer);
        EXPECT_EQ(Bare(Str(ELFAPI_GetSymName(ELFAPI_GetFuncByAddr(addrs[i], false)))), chain.front());
        EXPECT_EQ(Bare(Str(ELFAPI_GetSymName(ELFAPI_GetFuncByAddr(addrs[i], true)))), chain.back());
    }
    for (size_t k = 0; k < 3; ++k) {
        const std::string& answer = answers[addrs.size() + 1 + k];
        static const std::regex at(R"(Symbol "(\w+)(\([^"]*\))?" is a function at address (0x[0-9a-f]+))");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(answer, m, at)) << answer;
        const I64 addr = I64(std::stoull(m[3], nullptr, 16));
        bool listed = false;
        for (ELF_SYM_HANDLE f : ELFAPI_GetFuncs())
            listed =
                listed || (ELFAPI_GetSymName(f) == QString::fromStdString(m[1]) && ELFAPI_GetSymAddr(f, 1) == addr);
        EXPECT_TRUE(listed) << m[1];
        bool found = false;
        for (ELF_SYM_HANDLE f : ELFAPI_FindSymsByName(QString::fromStdString(m[1]), true, false, false, false, true))
            found = found || (ELFAPI_IsFunc(f) && ELFAPI_GetSymAddr(f, 1) == addr);
        EXPECT_TRUE(found) << m[1];
    }
}

// At an address with several line rows the line is gdb's (the last row, statements preferred), and every
// line's address that gdb names is among the line's addresses.
TEST_P(Corner, LinesOfSharedAddressesAgreeWithGdb)
{
    struct Row
    {
        long line;
        bool stmt;
    };
    std::map<U32, std::vector<Row>> rows;
    std::set<long> stmtLines;
    std::istringstream in(
        elftest::RunCommand("arm-none-eabi-readelf --debug-dump=decodedline -W " + Path() + " 2>/dev/null"));
    for (std::string text; std::getline(in, text);) {
        std::istringstream ls(text);
        std::string file, line, addr;
        if (!(ls >> file >> line >> addr) || file != "corner.cpp" || line == "-" || addr.rfind("0x", 0) != 0)
            continue;
        std::string last;
        for (std::string t; ls >> t;)
            last = t;
        rows[U32(std::stoul(addr, nullptr, 16))].push_back({std::stol(line), last == "x"});
        if (last == "x")
            stmtLines.insert(std::stol(line));
    }
    std::vector<U32> shared;
    for (const auto& [addr, list] : rows)
        if (list.size() > 1)
            shared.push_back(addr);
    if (std::string(GetParam()).find("-O2") != std::string::npos) {
        ASSERT_GE(shared.size(), 5u);
    }

    std::vector<std::string> cmds;
    for (U32 a : shared)
        cmds.push_back("info line *" + Hex(a));
    for (long l : stmtLines)
        cmds.push_back("info line corner.cpp:" + std::to_string(l));
    const std::vector<std::string> answers = GdbEach(Path(), cmds);
    static const std::regex lineOf(R"(Line (\d+) of "[^"]*corner\.cpp")");
    static const std::regex at(R"(Line (\d+) of "[^"]*corner\.cpp" (?:starts at|is at) address (0x[0-9a-f]+))");

    U32 file = 0;
    for (size_t i = 0; i < shared.size(); ++i) {
        SCOPED_TRACE(Hex(shared[i]) + ": " + answers[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(answers[i], m, lineOf));
        const CSrcLoc ours = ELFAPI_GetBaseSrcLocByAddr(shared[i]);
        EXPECT_EQ(long(ours.Line), std::stol(m[1]));
        file = ours.FileIndex;
    }
    if (!file)
        file = ELFAPI_GetBaseSrcLocByAddr(U32(ElfSymAddr("main"))).FileIndex;
    ASSERT_NE(file, 0u);
    for (size_t i = shared.size(); i < answers.size(); ++i) {
        const std::string& answer = answers[i];
        for (std::sregex_iterator it(answer.begin(), answer.end(), at), end; it != end; ++it) {
            const U32 line = U32(std::stoul((*it)[1]));
            const U32 addr = U32(std::stoul((*it)[2], nullptr, 16));
            const QList<U32> ours = ELFAPI_GetAddrsOfSrcLoc(CSrcLoc(file, line, 0, 0));
            EXPECT_TRUE(ours.contains(addr)) << "line " << line << " lacks " << Hex(addr) << ": " << answer;
        }
    }
}

// The nearest ELF symbol at or below the first byte of every function and object is gdb's info symbol
// answer (the same address and offset), never a mapping or section symbol sharing the address, nor the
// symbol before it; the object at the first RAM address is found as such.
TEST_P(Corner, NearestElfSymbolAgreesWithGdb)
{
    struct Probe
    {
        U32 addr;
        bool object;
    };
    std::vector<Probe> probes;
    for (const ElfSymRow& r : ReadElfSyms(Path())) {
        if ((r.type != "FUNC" && r.type != "OBJECT") || r.ndx == "UND" || r.ndx == "ABS")
            continue;
        const U32 a = r.value & ~1u;
        probes.push_back({a, r.type == "OBJECT"});
        if (r.type == "FUNC" && r.size > 2)
            probes.push_back({a + 2, false});
    }
    ASSERT_GT(probes.size(), 10u);
    std::vector<std::string> cmds;
    for (const Probe& p : probes)
        cmds.push_back("info symbol " + Hex(p.addr));
    cmds.push_back("info address g_first_ram");
    const std::vector<std::string> answers = GdbEach(Path(), cmds);
    static const std::regex named(R"(^(.+?)(?: \+ (\d+))? in section (\S+))");
    for (size_t i = 0; i < probes.size(); ++i) {
        const U32 a = probes[i].addr;
        SCOPED_TRACE(Hex(a) + ": " + answers[i]);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(answers[i], m, named));
        const U32 offset = m[2].matched ? U32(std::stoul(m[2])) : 0;
        const int idx = ELF_FindElfSymAtAddr(ProgramElf, a, 0, -1);
        ASSERT_GE(idx, 0);
        const char* name = _GetElfSymNameOf(ProgramElf, idx);
        ASSERT_TRUE(name && *name && name[0] != '$') << (name ? name : "(none)");
        EXPECT_EQ(a - _GetElfSymAlignedValue(ProgramElf, idx), offset) << name;
        if (probes[i].object) {
            const int object = ELF_FindElfSymAtAddr(ProgramElf, a, 0, 1);
            ASSERT_GE(object, 0);
            EXPECT_EQ(_GetElfSymAlignedValue(ProgramElf, object), a) << _GetElfSymNameOf(ProgramElf, object);
        }
    }
    // The fixture's object at the first RAM address.
    const int data = ELF_FindSectionByName(".data");
    ASSERT_GE(data, 0);
    const U32 ram = ELF_GetSectionAddr(ProgramElf, data);
    EXPECT_NE(answers.back().find("at address " + Hex(ram)), std::string::npos) << answers.back();
    EXPECT_STREQ(_GetElfSymNameOf(ProgramElf, ELF_FindElfSymAtAddr(ProgramElf, ram, 0, 1)), "g_first_ram");
    EXPECT_STREQ(_GetElfSymNameOf(ProgramElf, ELF_FindElfSymAtAddr(ProgramElf, ram, 1, -1)), "g_first_ram");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Corner, ::testing::ValuesIn(kCorner),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return elftest::FixtureTestName(info.param);
                         });
