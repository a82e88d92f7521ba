#pragma once
// Shared pieces of the code analysis and source file tests: a double of the core module (instruction
// alignment and code/data markers read from the fixture's mapping symbols), a double of the disassembler's
// instruction count (objdump's instruction lines), and readers of the reference tools' output.
#include "elf_test_support.h"

#include "foundation/hostif.h"
#include "symbols/symanalysis.h"
#include "symbols/symmodel.h"
#include "symbols/symsrcfiles.h"

#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace analysistest {

inline std::string ToolPath(const char* tool) { return std::string("arm-none-eabi-") + tool; }

// The core module as the analysis sees it: code/data markers by address ($d data, $t/$a code).
class CoreDouble : public ISymCoreAnalysis
{
public:
    bool Initialized = true;
    U32 Align = 2;
    std::map<U32, bool> Markers; // address -> data
    mutable int MarkerLookups = 0;

    bool IsCoreInitialized() override { return Initialized; }
    U32 GetInstAlign() override { return Align; }
    bool IsDataMarkerAt(U32 addr) override
    {
        ++MarkerLookups;
        auto it = Markers.upper_bound(addr);
        if (it == Markers.begin())
            return false;
        return std::prev(it)->second;
    }
};

// The mapping symbols of a program ($d, $t, $a) as markers.
inline std::map<U32, bool> ReadMarkers(const std::string& elf)
{
    std::map<U32, bool> markers;
    std::istringstream in(elftest::RunCommand(ToolPath("readelf") + " -sW " + elf));
    std::regex row(R"(^\s*\d+:\s+([0-9a-f]+)\s+\d+\s+NOTYPE\s+LOCAL\s+\S+\s+\S+\s+\$([adt])(\.\S*)?$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row))
            markers[U32(std::stoul(m[1], nullptr, 16))] = m[2] == "d";
    return markers;
}

struct Func
{
    std::string Name;
    U32 Addr = 0;
    U32 Size = 0;
    std::string File; // source path, empty when nm knows none
};

// Function symbols with a size, by address (one per address: the longest), from nm.
inline std::vector<Func> ReadFuncs(const std::string& elf)
{
    std::map<U32, Func> byAddr;
    std::istringstream in(elftest::RunCommand(ToolPath("nm") + " -S -l -n " + elf));
    std::regex row(R"(^([0-9a-f]+) ([0-9a-f]+) [TtWw] (\S+)(\s+(\S+):\d+)?$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, row))
            continue;
        Func f{m[3], U32(std::stoul(m[1], nullptr, 16)) & ~1u, U32(std::stoul(m[2], nullptr, 16)), m[5]};
        if (f.Size == 0)
            continue;
        auto it = byAddr.find(f.Addr);
        if (it == byAddr.end() || it->second.Size < f.Size)
            byAddr[f.Addr] = f;
    }
    std::vector<Func> funcs;
    for (auto& [addr, f] : byAddr)
        funcs.push_back(f);
    return funcs;
}

// The line table as the symbol model enters it: the line of each address (elftest::MapLineRows).
struct LineRow
{
    std::string File;
    U32 Line = 0;
};

inline std::map<U32, LineRow> ReadLineRows(const std::string& elf)
{
    std::map<U32, LineRow> rows;
    for (const auto& [addr, row] : elftest::MapLineRows(elftest::DecodedLineRows(elf), 0).lineOf)
        rows[addr] = {row.file, U32(row.line)};
    return rows;
}

// Start addresses of the inline expansions (entry or low pc) of a program.
inline std::vector<U32> ReadInlineStarts(const std::string& elf)
{
    std::vector<U32> starts;
    std::istringstream in(elftest::RunCommand(ToolPath("readelf") + " --debug-dump=info " + elf));
    std::regex pc(R"(DW_AT_(entry_pc|low_pc)\s*:\s*0x([0-9a-f]+))");
    std::string line;
    std::smatch m;
    bool inInline = false;
    while (std::getline(in, line)) {
        if (line.find("DW_TAG_") != std::string::npos)
            inInline = line.find("DW_TAG_inlined_subroutine") != std::string::npos;
        else if (inInline && std::regex_search(line, m, pc))
            starts.push_back(U32(std::stoul(m[2], nullptr, 16)));
    }
    return starts;
}

// Inline expansions directly inside a function (depth 2 of readelf's tree): start and call line.
struct Inline
{
    U32 Start = 0;
    U32 CallLine = 0;
};

inline std::vector<Inline> ReadOuterInlines(const std::string& elf)
{
    std::vector<Inline> inlines;
    std::istringstream in(elftest::RunCommand(ToolPath("readelf") + " --debug-dump=info " + elf));
    std::regex pc(R"(DW_AT_(entry_pc|low_pc)\s*:\s*0x([0-9a-f]+))");
    std::regex callLine(R"(DW_AT_call_line\s*:\s*(\d+))");
    std::string line;
    std::smatch m;
    bool in2 = false;
    while (std::getline(in, line)) {
        if (line.find("DW_TAG_") != std::string::npos || line.find("Abbrev Number: 0") != std::string::npos) {
            in2 = line.find(" <2>") != std::string::npos && line.find("DW_TAG_inlined_subroutine") != std::string::npos;
            if (in2)
                inlines.push_back({});
        } else if (in2 && std::regex_search(line, m, pc) && inlines.back().Start == 0) {
            inlines.back().Start = U32(std::stoul(m[2], nullptr, 16));
        } else if (in2 && std::regex_search(line, m, callLine)) {
            inlines.back().CallLine = U32(std::stoul(m[1]));
        }
    }
    return inlines;
}

// Data items of objdump's disassembly ($d areas shown as .word/.short/.byte): address -> size.
inline std::map<U32, U32> ReadObjdumpData(const std::string& elf)
{
    std::map<U32, U32> data;
    std::istringstream in(elftest::RunCommand(ToolPath("objdump") + " -d " + elf));
    std::regex row(R"(^\s*([0-9a-f]+):\s+[0-9a-f ]+\s+\.(word|short|byte)\s.*$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row))
            data[U32(std::stoul(m[1], nullptr, 16))] = m[2] == "word" ? 4 : m[2] == "short" ? 2 : 1;
    return data;
}

// The data items in [start, end), contiguous ones merged.
inline QAddrRanges DataIn(const std::map<U32, U32>& items, U32 start, U32 end)
{
    QAddrRanges data;
    for (auto it = items.lower_bound(start); it != items.end() && it->first < end; ++it) {
        if (!data.isEmpty() && data.last().GetEnd() == it->first)
            data.last().NumBytes += it->second;
        else
            data << CAddrRange(it->first, it->second);
    }
    return data;
}

// Instruction addresses of objdump's disassembly of a program (code only).
inline std::set<U32> ReadObjdumpInsts(const std::string& elf)
{
    std::set<U32> insts;
    std::istringstream in(elftest::RunCommand(ToolPath("objdump") + " -d " + elf));
    std::regex row(R"(^\s*([0-9a-f]+):\s+[0-9a-f]+( [0-9a-f]+)?\s+\t?([a-z][a-z0-9.]*)(\s.*)?$)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, row) && m[3].str()[0] != '.')
            insts.insert(U32(std::stoul(m[1], nullptr, 16)));
    return insts;
}

// The disassembler's instruction count over objdump's instruction addresses.
class DisasmDouble : public ISymDisasm
{
public:
    std::set<U32> Insts;
    int Calls = 0;
    U32 GetInstCountOfRanges(int numPairs, const U32* pairs) override
    {
        ++Calls;
        U32 n = 0;
        for (int i = 0; i < numPairs; ++i) {
            const U64 end = pairs[2 * i + 1] ? pairs[2 * i + 1] : 0x100000000ull;
            for (auto it = Insts.lower_bound(pairs[2 * i]); it != Insts.end() && *it < end; ++it)
                ++n;
        }
        return n;
    }
};

// Loads a fixture with the core double registered (alignment 2, so Thumb bits leave function addresses
// as the core module would), and releases everything afterwards.
class AnalysisTest : public ::testing::Test
{
protected:
    CoreDouble Core;

    void Load(const std::string& name)
    {
        Elf = elftest::Fixture(name);
        Core.Markers = ReadMarkers(Elf);
        ASSERT_EQ(ELFAPI_Init(QString::fromStdString(Elf)), 0) << name;
    }
    void SetUp() override
    {
        ELF_InstAlign = 2;
        SymModel_SetCoreAnalysis(&Core);
        HOST_SetGuiThread();
    }
    void TearDown() override
    {
        ELFAPI_Deinit();
        SymModel_SetCoreAnalysis(nullptr);
        SymModel_SetDisasm(nullptr);
        ELF_InstAlign = 1;
    }
    std::string Elf;
};

} // namespace analysistest
