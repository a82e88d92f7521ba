#pragma once
// Shared pieces of the ELF layer tests: an error recorder installed as the layer's callback, and a base
// fixture that leaves no context open behind a test.
#include "symbols/elf_internal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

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
