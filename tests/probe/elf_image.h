// Minimal ELF32 reader for the tests: loadable segments and symbol addresses of the test firmware.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The bytes of a loadable segment as stored in the file, at its physical (load) address. This is
// what a download writes; zero-filled memory is not included.
struct ElfSegment
{
    uint32_t addr;
    std::vector<uint8_t> data;
};

// A loadable segment at its run address, as the target holds it once the program started: the file's
// bytes, zeros up to the segment's memory size (.bss).
struct ElfRunBlock
{
    uint32_t addr;
    std::vector<uint8_t> data;
};

// Load appends to these containers without clearing them, so use a fresh object for each file.
struct ElfImage
{
    std::vector<ElfSegment> segments;
    std::vector<ElfRunBlock> runBlocks;
    std::map<std::string, uint32_t> symbols;
    std::map<std::string, uint32_t> sizes;

    bool Load(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 52 bytes is the size of an ELF32 header; byte 4 must say 32-bit and byte 5 gives the
        // byte order.
        if (f.size() < 52 ||
            std::memcmp(f.data(),
                        "\x7f"
                        "ELF",
                        4) != 0 ||
            f[4] != 1 || (f[5] != 1 && f[5] != 2))
            return false;
        // Either byte order: the words of a big-endian file are most significant byte first.
        const bool big = f[5] == 2;
        // Example: the bytes 12 34 (hex) give 0x1234 in a big-endian file and 0x3412 in a
        // little-endian one.
        auto word = [&](size_t o, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i)
                v |= uint32_t(f[o + i]) << (8 * (big ? n - 1 - i : i));
            return v;
        };
        // Reads past the end of the file give 0, so a cut-off table yields empty entries.
        auto u16 = [&](size_t o) { return o + 2 <= f.size() ? word(o, 2) : 0u; };
        auto u32 = [&](size_t o) { return o + 4 <= f.size() ? word(o, 4) : 0u; };
        uint32_t phoff = u32(28), shoff = u32(32);
        uint32_t phnum = u16(44), shnum = u16(48);
        for (uint32_t i = 0; i < phnum; ++i) {
            size_t p = phoff + i * 32;
            uint32_t type = u32(p), offset = u32(p + 4), vaddr = u32(p + 8), paddr = u32(p + 12), filesz = u32(p + 16),
                     memsz = u32(p + 20);
            if (type == 1 && filesz > 0 && offset + filesz <= f.size())
                segments.push_back({paddr, std::vector<uint8_t>(f.begin() + offset, f.begin() + offset + filesz)});
            // A segment with memory but no file bytes gets a run block although it has no entry in
            // segments. The limit of 64 MiB keeps a damaged header from causing a huge allocation.
            if (type == 1 && memsz > 0 && memsz <= (64u << 20) && filesz <= memsz && offset + filesz <= f.size()) {
                ElfRunBlock b{vaddr, std::vector<uint8_t>(memsz, 0)};
                std::copy(f.begin() + offset, f.begin() + offset + filesz, b.data.begin());
                runBlocks.push_back(std::move(b));
            }
        }
        for (uint32_t i = 0; i < shnum; ++i) {
            size_t s = shoff + i * 40;
            if (u32(s + 4) != 2) // SHT_SYMTAB
                continue;
            uint32_t off = u32(s + 16), size = u32(s + 20), link = u32(s + 24);
            // The symbol table's link field is the index of the section holding its names; offset
            // 16 in that 40-byte header is the section's file offset.
            size_t strOff = u32(shoff + link * 40 + 16);
            for (uint32_t e = 0; e + 16 <= size; e += 16) {
                uint32_t name = u32(off + e), value = u32(off + e + 4);
                if (strOff + name < f.size()) {
                    // emplace keeps the first entry of a repeated name, in both maps, so address
                    // and size belong to the same symbol.
                    symbols.emplace(reinterpret_cast<const char*>(&f[strOff + name]), value);
                    sizes.emplace(reinterpret_cast<const char*>(&f[strOff + name]), u32(off + e + 8));
                }
            }
        }
        // A file without any bytes to load counts as a failure, even if its symbols were read.
        return !segments.empty();
    }

    uint32_t Symbol(const std::string& name) const
    {
        auto it = symbols.find(name);
        // 0 means unknown, but a symbol at address 0 gives the same answer.
        return it == symbols.end() ? 0 : it->second;
    }
    uint32_t SymbolSize(const std::string& name) const
    {
        auto it = sizes.find(name);
        return it == sizes.end() ? 0 : it->second;
    }
};
