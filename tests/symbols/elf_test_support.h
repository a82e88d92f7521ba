#pragma once
// Shared pieces of the ELF layer tests: an error recorder installed as the layer's callback, and a base
// fixture that leaves no context open behind a test.
#include "symbols/elf_internal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include <string>
#include <vector>

namespace elftest {

// A firmware fixture of the build, by file name.
inline std::string Fixture(const std::string& name) { return std::string(TAVRIN_FIRMWARE_DIR) + "/" + name; }

// A fixture's file name as a test name: letters and digits, the rest '_'.
inline std::string FixtureTestName(std::string name)
{
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}
inline std::string FixtureParamName(const ::testing::TestParamInfo<const char*>& info)
{
    return FixtureTestName(info.param);
}

// Standard output of a reference tool's command line.
inline std::string RunCommand(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0)
        out.append(buf, n);
    return out;
}

// One row of readelf's decoded line table: line -1 for an end-of-sequence row; stmt for a statement (a
// recommended breakpoint location).
struct DecodedLineRow
{
    std::string file;
    long line = 0;
    U32 addr = 0;
    bool stmt = false;
};

inline std::vector<DecodedLineRow> DecodedLineRows(const std::string& path)
{
    std::vector<DecodedLineRow> rows;
    std::istringstream in(RunCommand("arm-none-eabi-readelf --debug-dump=decodedline -W " + path + " 2>/dev/null"));
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream ls(text);
        std::string file, line, addr;
        if (!(ls >> file >> line >> addr) || addr.rfind("0x", 0) != 0)
            continue;
        DecodedLineRow r;
        r.file = file;
        r.line = line == "-" ? -1 : std::stol(line);
        r.addr = U32(std::stoul(addr, nullptr, 16));
        std::string rest;
        for (std::string t; ls >> t;)
            rest = t;
        r.stmt = rest == "x";
        rows.push_back(r);
    }
    return rows;
}

// The line mapping's reading of the rows. Rows of one address come in runs; in the run that enters an
// address (the first run of it at or above lowest, unless its sequence ends at that very address, where
// its rows cover no code) the last statement, else the last row, gives the address its line (lineOf), and
// the other rows' lines keep the address among theirs (alsoAt). A line 0 continues the line before it in the
// same file.
struct LineRowMapping
{
    std::map<U32, DecodedLineRow> lineOf;
    std::vector<DecodedLineRow> alsoAt;
};

inline LineRowMapping MapLineRows(const std::vector<DecodedLineRow>& rows, U32 lowest)
{
    LineRowMapping out;
    std::string prevFile;
    long prevLine = 0;
    std::vector<DecodedLineRow> run;
    auto flush = [&](bool coversCode) {
        if (!run.empty() && coversCode && !out.lineOf.count(run.front().addr)) {
            size_t win = 0;
            bool stmt = false;
            for (size_t k = 0; k < run.size(); ++k) {
                if (run[k].line == 0 && run[k].file == prevFile)
                    run[k].line = prevLine;
                prevFile = run[k].file;
                prevLine = run[k].line;
                if (run[k].stmt || !stmt)
                    win = k;
                stmt = stmt || run[k].stmt;
            }
            out.lineOf[run[win].addr] = run[win];
            for (size_t k = 0; k < run.size(); ++k)
                if (k != win)
                    out.alsoAt.push_back(run[k]);
        }
        run.clear();
    };
    for (const DecodedLineRow& row : rows) {
        const bool skip = row.line < 0 || row.addr < lowest;
        if (skip || (!run.empty() && run.front().addr != row.addr))
            flush(!(row.line < 0 && !run.empty() && run.front().addr == row.addr));
        if (!skip)
            run.push_back(row);
    }
    flush(true);
    return out;
}

struct Report
{
    int code;
    int flags;
    int line;
    std::string text;
    std::string function;
    std::vector<std::string> details;
};

inline std::vector<Report>& Reports()
{
    static std::vector<Report> reports;
    return reports;
}

inline int RecordError(const ELF_ERROR_INFO* info)
{
    Report r{info->Code, info->Flags, info->Line, info->Text ? info->Text : "", info->Function ? info->Function : "",
             {}};
    for (int i = 0; i < info->NumDetails; ++i)
        r.details.push_back(info->Details[i] ? info->Details[i] : "");
    Reports().push_back(r);
    return 0;
}

// Codes of the error reports (info notices, code 0, left out).
inline std::vector<int> ErrorCodes()
{
    std::vector<int> codes;
    for (auto& r : Reports())
        if (r.code)
            codes.push_back(r.code);
    return codes;
}

class ElfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Reports().clear();
        ELF_OnError = RecordError;
        ELF_InstAlign = 1;
    }
    void TearDown() override
    {
        for (ELF_CTX*& c : ELF_Contexts)
            if (c)
                ELF_Close(c);
        ELF_OnError = nullptr;
        ELF_InstAlign = 1;
        ELF_ERR_DETAILS = {};
    }
};

} // namespace elftest
