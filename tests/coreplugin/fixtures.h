// The programs the plugin is checked on, with the core each runs on.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace cptest {

constexpr uint32_t kCoreM0 = 0x060000FFu;
constexpr uint32_t kCoreM3 = 0x030000FFu;
constexpr uint32_t kCoreM4 = 0x0E0000FFu;
constexpr uint32_t kCoreM33 = 0x0E0200FFu;

struct Fixture
{
    std::string name; // for test names
    std::string path;
    uint32_t coreId;
    std::string suDir; // folder of the .su files, empty when none
};

inline std::vector<Fixture> AllFixtures()
{
    std::vector<Fixture> f;
    const std::string own = CP_FIXTURE_DIR;
    const std::string shared = TAVRIN_FIRMWARE_DIR;
    struct
    {
        const char* stem;
        uint32_t core;
    } variants[] = {{"m0", kCoreM0}, {"m3", kCoreM3}, {"m4f", kCoreM4}, {"m33", kCoreM33}};
    for (auto& v : variants)
        for (const char* opt : {"O0", "O2"}) {
            std::string stem = std::string(v.stem) + "-" + opt;
            f.push_back({stem, own + "/" + stem + ".elf", v.core, own + "/" + stem});
        }
    f.push_back({"m33-cmse", own + "/m33-cmse.elf", kCoreM33, ""});
    for (const char* name : {"c-O2-dwarf5", "cpp-dwarf5", "newlib-dwarf5", "c-be-dwarf5"})
        f.push_back({name, shared + "/" + name + ".elf", kCoreM3, ""});
    return f;
}

inline std::string FixtureName(const Fixture& f)
{
    std::string n;
    for (char c : f.name)
        n += (c == '-' || c == '.') ? '_' : c;
    return n;
}

// gtest prints a parameter by this.
inline void PrintTo(const Fixture& f, std::ostream* os) { *os << f.name; }

} // namespace cptest
