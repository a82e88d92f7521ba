// The symbol model's core module adapter over a real program: the image handed over at load, the program
// the core module reads (markers, symbols by address) against arm-none-eabi-nm, and a closed program that
// answers nothing.
#include "device/coremodule.h"
#include "device/symmodel_core.h"
#include "symbols/datafile.h"
#include "symbols/elf.h"
#include "symbols/symmodel.h"
#include "symbols/symstate.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string kDemo = std::string(TAVRIN_FIRMWARE_DIR) + "/demo.elf";
const std::string kArmPlugin = std::string(TAVRIN_RUNTIME_DIR) + "/Plugins/Core/CorePluginARM.so";

// Returns what the command writes to standard output. Its exit status is not looked at, and a pipe
// that cannot be opened gives an empty string, so callers have to check that they got something.
std::string RunTool(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    // p is tested before the read, so a null pipe is never passed to fread; a count of 0, at end
    // of output or on error, ends the loop.
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;)
        out.append(buf, n);
    return out;
}

struct NmSym
{
    U32 addr;
    char type;
    std::string name;
};

// Parses nm's "address letter name" rows. --special-syms is needed because nm otherwise leaves out
// the $t and $d mapping symbols that the marker check relies on.
std::vector<NmSym> Nm(const std::string& file)
{
    std::vector<NmSym> syms;
    std::istringstream in(RunTool("arm-none-eabi-nm --special-syms " + file));
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string addr, type, name;
        // Undefined symbols have no address: "U foo" puts U into addr and foo into type, the third
        // read fails, and the row is dropped before stoul could see it.
        if (!(ls >> addr >> type >> name) || type.size() != 1)
            continue;
        syms.push_back({U32(std::stoul(addr, nullptr, 16)), type[0], name});
    }
    return syms;
}

// Each test starts with the adapter installed and chooses for itself whether the plugin or the
// program comes first.
class SymModelCore : public ::testing::Test
{
protected:
    void SetUp() override { SymModelCore_Install(); }
    // The program is closed while the core module is still up, and the adapter is removed after
    // both. ELF_InstAlign is a global that takes the plugin's value, so it is put back to 1 for
    // the next test.
    void TearDown() override
    {
        ELFAPI_Deinit();
        Core::Exit();
        Core::ClearProgramImage();
        SymModelCore_Uninstall();
        ELF_InstAlign = 1;
    }
    void InitArmPlugin()
    {
        ASSERT_TRUE(QFile::exists(QString::fromStdString(kArmPlugin))) << kArmPlugin;
        CORE_PLUGIN_INIT init;
        // The zero fill also terminates the path, since strncpy below copies at most one byte less
        // than the field holds.
        memset(&init, 0, sizeof(init));
        init.CoreId = 0x0E0000FF;
        strncpy(init.sPluginPath, kArmPlugin.c_str(), sizeof(init.sPluginPath) - 1);
        ASSERT_EQ(Core::Init(&init), 0);
    }
};

} // namespace

TEST_F(SymModelCore, LoadHandsTheImageToTheCoreModule)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(kDemo)), 0);
    EXPECT_EQ(Core::GetAttachedProgram(), nullptr); // no plugin: nothing attached
    const QMemBlocks expected = VFile::ReadDataFile(QString::fromStdString(kDemo), ~0ull);
    ASSERT_FALSE(expected.isEmpty());
    // The sizes must match before the loop, which indexes both lists with the same i.
    ASSERT_EQ(ProgramData.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const CMemBlock& b = expected[i];
        EXPECT_EQ(ProgramData[i].Addr, b.Addr);
        EXPECT_EQ(ProgramData[i].Data, b.Data);
        // The core module reads the same bytes at the run address.
        QByteArray bytes(int(b.NumBytes), 0);
        // Addr is compared above, but the core module is asked by RunAddr, which may differ from
        // it.
        EXPECT_EQ(Core::ReadImageMem(b.RunAddr, b.NumBytes, bytes.data()), int(b.NumBytes));
        EXPECT_EQ(bytes, b.Data);
    }
}

TEST_F(SymModelCore, AttachedProgramAgreesWithNm)
{
    InitArmPlugin();
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(kDemo)), 0);
    ICoreProgram* program = Core::GetAttachedProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(ELF_InstAlign, Core::GetStaticInfo().InstAlign);
    EXPECT_EQ(ELF_SpRegister, I32(Core::GetStaticInfo().SPReg));

    const std::vector<NmSym> syms = Nm(kDemo);
    ASSERT_FALSE(syms.empty());

    // Markers: the mapping symbols in code ($t code, $d data), by address.
    std::map<U32, U8> expectedMarkers;
    // rfind with position 0 tests for a prefix, so "$t.5" counts as well as "$t". Letters t and T
    // keep only symbols in code sections. In both maps a later marker at the same address replaces
    // the earlier one.
    for (const NmSym& s : syms)
        if ((s.type == 't' || s.type == 'T') && (s.name.rfind("$t", 0) == 0 || s.name.rfind("$d", 0) == 0))
            expectedMarkers[s.addr] = s.name[1] == 'd' ? CORE_MARKER_DATA : CORE_MARKER_CODE;
    ASSERT_FALSE(expectedMarkers.empty());
    std::map<U32, U8> markers;
    U64 addr = 0, next = 0;
    U32 symIndex = 0;
    U8 kind = 0;
    const char* name = nullptr;
    // Positions count up from 0 until GetMarker returns false.
    for (I32 pos = 0; Core::GetMarker(pos, &addr, &symIndex, &kind, &name, &next); ++pos)
        markers[U32(addr)] = kind;
    EXPECT_EQ(markers, expectedMarkers);

    // Symbols by address: every function and every object answers with a symbol of that address.
    std::map<U32, std::set<std::string>> funcsAt, objectsAt;
    for (const NmSym& s : syms) {
        if (s.name[0] == '$' || s.name.rfind(".L", 0) == 0)
            continue;
        // Bit 0 is the Thumb bit, so 0x101 and 0x100 share one key. Several names can share an
        // address, as weak aliases do, hence a set.
        if (s.type == 'T' || s.type == 't' || s.type == 'W')
            funcsAt[s.addr & ~1u].insert(s.name);
    }
    // Objects by readelf's symbol type: nm gives linker-defined labels the letters of data too.
    std::istringstream readelf(RunTool("arm-none-eabi-readelf -sW " + kDemo));
    for (std::string line; std::getline(readelf, line);) {
        std::istringstream ls(line);
        std::string num, value, size, type, bind, vis, ndx, symName;
        // The column header also yields eight fields, but its type reads "Type"; only OBJECT rows
        // reach stoul.
        if (ls >> num >> value >> size >> type >> bind >> vis >> ndx >> symName && type == "OBJECT" && ndx != "UND")
            objectsAt[U32(std::stoul(value, nullptr, 16))].insert(symName);
    }
    for (const auto& [at, names] : funcsAt) {
        const char* found = nullptr;
        U64 start = 0, end = 0;
        const I64 index = Core::GetSymbolAtAddr(at, true, -1, &found, &start, &end);
        if (index < 0) {
            // Only objects in code (the vector table) have no function answer.
            EXPECT_TRUE(objectsAt.count(at) || at == 0) << std::hex << at;
            continue;
        }
        EXPECT_EQ(start & ~1ull, at) << *names.begin();
        // Whichever alias the core module picks is accepted. objectsAt[at] would insert an empty
        // entry for a new address, but it is evaluated only when the function names do not contain
        // the answer.
        EXPECT_TRUE(names.count(found) || objectsAt[at].count(found)) << found << " at " << std::hex << at;
    }
    for (const auto& [at, names] : objectsAt) {
        const char* found = nullptr;
        U64 start = 0, end = 0;
        ASSERT_GE(Core::GetSymbolAtAddr(at, true, 1, &found, &start, &end), 0) << *names.begin();
        EXPECT_TRUE(names.count(found)) << found << " at " << std::hex << at;
        EXPECT_EQ(start, at);
    }
    // A named function by its address, the way nm shows it.
    for (const NmSym& s : syms) {
        if (s.name != "main" && s.name != "factorial")
            continue;
        const char* found = nullptr;
        U64 start = 0, end = 0;
        // Asks from inside the function: for one at 0x200 the query is 0x202, so the answer must
        // come from the range the symbol covers, not from a match on its start.
        ASSERT_GE(Core::GetSymbolAtAddr((s.addr & ~1u) + 2, false, 2, &found, &start, &end), 0);
        EXPECT_STREQ(found, s.name.c_str());
    }
}

// The pointer is fetched before the close and used after it, so the adapter object has to outlive
// the program it reads, and each query must give its own empty answer: 0, false, null or -1.
TEST_F(SymModelCore, ClosedProgramAnswersNothing)
{
    InitArmPlugin();
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(kDemo)), 0);
    ICoreProgram* program = Core::GetAttachedProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_GT(program->NumSyms(), 0u);
    ELFAPI_Deinit();
    EXPECT_EQ(program->NumSyms(), 0u);
    CORE_PROG_SYM sym;
    EXPECT_FALSE(program->GetSym(1, &sym));
    EXPECT_EQ(program->Header(), nullptr);
    EXPECT_EQ(program->FindFuncSymIndexByAddr(0x100), -1);
    EXPECT_EQ(program->GetImageDataRelocated(0, 4), nullptr);
}

// The reverse order of AttachedProgramAgreesWithNm: the program is opened first, and initialising
// the plugin must attach it without a second load.
TEST_F(SymModelCore, PluginInitialisedLaterAttachesTheOpenProgram)
{
    ASSERT_EQ(ELFAPI_Init(QString::fromStdString(kDemo)), 0);
    EXPECT_EQ(Core::GetAttachedProgram(), nullptr);
    InitArmPlugin();
    ICoreProgram* program = Core::GetAttachedProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->NumSyms(), ProgramElf->NumSyms);
    // Attachment alone is not enough; code markers must be available on this path too.
    EXPECT_GE(Core::FindCodeMarker(0x100), 0);
}
