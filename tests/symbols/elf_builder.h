/*
 * Lays out a 32-bit ELF file in one byte vector: header, optional program header, section
 * contents, symbol and string tables, and the section headers last. Tests fill the public fields
 * of the builder and call Build, which also leaves the table offsets behind for later damage. The
 * file header is written at the end, once the offsets are known. Multi-byte fields go through two
 * store functions that follow the chosen byte order. The helpers at the end write such bytes to a
 * folder of the running process.
 */
#pragma once
// Builds small 32-bit ELF executables in memory, in either byte order, so that tests can state exactly
// which sections, segments and symbols a file has and then damage single fields.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace elftest {

// Build puts a null symbol first, so the first entry given here becomes symbol 1.
struct Sym
{
    std::string name;
    uint32_t value;
    uint32_t size;
    uint8_t type; // STT_*
    uint8_t bind; // STB_*
    // Counts sections as the built file does: the first extra section is 1, as 0 is the null
    // section.
    uint16_t shndx;
};

struct Section
{
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t addr;
    // Copied byte for byte, so multi-byte values in it must already be in the file's byte order.
    std::vector<uint8_t> data;
    uint32_t nobitsSize = 0; // size of an SHT_NOBITS section
};

// Section indexes of the built file: 0 null, then the extra sections in order, then .symtab, .strtab,
// .shstrtab.
class Builder
{
public:
    bool bigEndian = false;
    uint16_t type = 2; // ET_EXEC
    std::vector<Section> sections;
    std::vector<Sym> syms;
    bool withSegment = true;

    // Offsets of the tables in the last build, for tests that damage them.
    uint32_t phoff = 0, shoff = 0, symtabOffset = 0;
    int symtabIndex = 0;

    std::vector<uint8_t> Build()
    {
        // Reserves the 52 bytes of the file header, which is filled in last.
        std::vector<uint8_t> out(52, 0);
        std::vector<std::pair<uint32_t, uint32_t>> placed; // offset, size per extra section
        if (withSegment) {
            phoff = uint32_t(out.size());
            out.resize(out.size() + 32);
        }
        for (auto& s : sections) {
            Align(out, 4);
            // A section of type 8, SHT_NOBITS, gets an offset and a size but adds no bytes to the
            // file.
            placed.push_back({uint32_t(out.size()), s.type == 8 ? s.nobitsSize : uint32_t(s.data.size())});
            if (s.type != 8)
                out.insert(out.end(), s.data.begin(), s.data.end());
        }
        // String table and symbols (first symbol is the null one).
        std::vector<uint8_t> strtab(1, 0);
        // Symbol 0 is the null symbol, 16 zero bytes; likewise the string tables start with a zero
        // byte, so name offset 0 is the empty name.
        std::vector<uint8_t> symtab(16, 0);
        for (auto& s : syms) {
            // Offsets count from the table's start: after a first name "main" at 1, the next name
            // begins at 6.
            uint32_t nameOff = uint32_t(strtab.size());
            strtab.insert(strtab.end(), s.name.begin(), s.name.end());
            strtab.push_back(0);
            uint8_t rec[16] = {};
            Put32(rec, nameOff);
            Put32(rec + 4, s.value);
            Put32(rec + 8, s.size);
            // Bind takes the upper four bits and type the lower: bind 1 with type 2 gives 0x12.
            rec[12] = uint8_t((s.bind << 4) | s.type);
            Put16(rec + 14, s.shndx);
            symtab.insert(symtab.end(), rec, rec + 16);
        }
        std::vector<std::string> names;
        for (auto& s : sections)
            names.push_back(s.name);
        // These three names must keep the order of the table headers written below, which pick
        // their name offsets by position.
        names.push_back(".symtab");
        names.push_back(".strtab");
        names.push_back(".shstrtab");
        std::vector<uint8_t> shstr(1, 0);
        std::vector<uint32_t> nameOffs;
        for (auto& n : names) {
            nameOffs.push_back(uint32_t(shstr.size()));
            shstr.insert(shstr.end(), n.begin(), n.end());
            shstr.push_back(0);
        }
        Align(out, 4);
        symtabOffset = uint32_t(out.size());
        out.insert(out.end(), symtab.begin(), symtab.end());
        uint32_t strtabOffset = uint32_t(out.size());
        out.insert(out.end(), strtab.begin(), strtab.end());
        uint32_t shstrOffset = uint32_t(out.size());
        out.insert(out.end(), shstr.begin(), shstr.end());
        Align(out, 4);
        shoff = uint32_t(out.size());
        // Four more than the extra sections: the null section and the three tables.
        uint16_t shnum = uint16_t(sections.size() + 4);
        // The zero fill already makes a valid null section header, so entry 0 is not written
        // again.
        out.resize(out.size() + 40u * shnum, 0);
        symtabIndex = int(sections.size()) + 1;
        for (size_t i = 0; i < sections.size(); ++i)
            PutSection(out, i + 1, nameOffs[i], sections[i].type, sections[i].flags, sections[i].addr, placed[i].first,
                       placed[i].second, 0, 0, 0);
        size_t k = sections.size();
        // The link names the string table at k + 2, where readers look up symbol names; 16 is the
        // size of one symbol record.
        PutSection(out, k + 1, nameOffs[k], 2, 0, 0, symtabOffset, uint32_t(symtab.size()), uint32_t(k + 2), 1, 16);
        PutSection(out, k + 2, nameOffs[k + 1], 3, 0, 0, strtabOffset, uint32_t(strtab.size()), 0, 0, 0);
        PutSection(out, k + 3, nameOffs[k + 2], 3, 0, 0, shstrOffset, uint32_t(shstr.size()), 0, 0, 0);
        // Header.
        const uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, uint8_t(bigEndian ? 2 : 1), 1};
        std::memcpy(out.data(), ident, 16);
        Put16(&out[16], type);
        Put16(&out[18], 40); // EM_ARM
        Put32(&out[20], 1);
        Put32(&out[24], sections.empty() ? 0 : sections[0].addr);
        Put32(&out[28], withSegment ? phoff : 0);
        Put32(&out[32], shoff);
        Put16(&out[40], 52);
        Put16(&out[42], 32);
        Put16(&out[44], withSegment ? 1 : 0);
        Put16(&out[46], 40);
        Put16(&out[48], shnum);
        Put16(&out[50], uint16_t(k + 3));
        if (withSegment && !sections.empty()) {
            // The one segment is a PT_LOAD entry covering the first extra section. The pointer is
            // taken after the last resize, since growing the vector could move its bytes.
            uint8_t* p = &out[phoff];
            Put32(p, 1);
            Put32(p + 4, placed[0].first);
            Put32(p + 8, sections[0].addr);
            Put32(p + 12, sections[0].addr);
            Put32(p + 16, placed[0].second);
            Put32(p + 20, placed[0].second);
            // Flags 5 mean readable and executable.
            Put32(p + 24, 5);
            Put32(p + 28, 4);
        }
        return out;
    }

    // The value 40 is stored as 28 00 in little-endian and 00 28 in big-endian order, in hex.
    void Put16(uint8_t* p, uint16_t v) const
    {
        p[bigEndian ? 1 : 0] = uint8_t(v);
        p[bigEndian ? 0 : 1] = uint8_t(v >> 8);
    }
    void Put32(uint8_t* p, uint32_t v) const
    {
        for (int i = 0; i < 4; ++i)
            p[bigEndian ? 3 - i : i] = uint8_t(v >> (8 * i));
    }

private:
    static void Align(std::vector<uint8_t>& v, size_t a)
    {
        while (v.size() % a)
            v.push_back(0);
    }
    // Needs shoff set and the header table already reserved in out, because it writes in place.
    void PutSection(std::vector<uint8_t>& out, size_t i, uint32_t name, uint32_t type, uint32_t flags, uint32_t addr,
                    uint32_t off, uint32_t size, uint32_t link, uint32_t info, uint32_t entsize)
    {
        uint8_t* p = &out[shoff + 40 * i];
        Put32(p, name);
        Put32(p + 4, type);
        Put32(p + 8, flags);
        Put32(p + 12, addr);
        Put32(p + 16, off);
        Put32(p + 20, size);
        Put32(p + 24, link);
        Put32(p + 28, info);
        Put32(p + 32, 4);
        Put32(p + 36, entsize);
    }
};

// One folder per process: CTest runs every test case as its own process, in parallel, and two cases
// writing the same file name would read each other's half-written program.
inline std::filesystem::path TestTempDir()
{
    auto dir = std::filesystem::temp_directory_path() / ("tavrin_symbols_tests-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Writing the same name again within a process replaces the earlier file. The stream closes on
// return, so the caller gets the path of a finished file.
inline std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name)
{
    auto dir = TestTempDir();
    auto path = (dir / name).string();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

} // namespace elftest
