/*
 * Maps an ELF32 file read-only and answers lookups in it by target address or symbol name. Load
 * has to succeed first: it decodes the section and symbol tables and collects the mapping symbols
 * as sorted address markers. Reads by address go through the section table to file offsets, while
 * the code or data question is settled by the nearest marker at or below the address. Multi-byte
 * fields are put together in the file's byte order, which the header gives.
 */
#include "elf_image.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cptest {

// A field beyond the end of the file reads as 0. Bytes 12 34 give 0x1234 when big_ is set and
// 0x3412 otherwise.
uint16_t ElfImage::U16(size_t off) const
{
    if (off + 2 > data_.size())
        return 0;
    return big_ ? static_cast<uint16_t>(data_[off] << 8 | data_[off + 1])
                : static_cast<uint16_t>(data_[off] | data_[off + 1] << 8);
}

uint32_t ElfImage::U32(size_t off) const
{
    if (off + 4 > data_.size())
        return 0;
    return big_ ? uint32_t(U16(off)) << 16 | U16(off + 2) : U16(off) | uint32_t(U16(off + 2)) << 16;
}

bool ElfImage::Load(const std::string& path, std::string& error)
{
    // Mapped, not read: programs with debug information run to tens of megabytes of which the disassembly
    // touches the code and the symbol table only.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    struct stat st = {};
    // Starting from MAP_FAILED sends a failed fstat, an empty file and a failed mmap to the same
    // error. The descriptor can be closed right away, as a mapping outlives it.
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        error = "not an ELF32 file: " + path;
        return false;
    }
    const size_t length = size_t(st.st_size);
    // munmap needs the length, so the deleter carries it. data_ is only a view of the mapping and
    // must not be used after map_ lets go.
    map_ = std::shared_ptr<const void>(map, [length](const void* p) { ::munmap(const_cast<void*>(p), length); });
    data_ = std::span<const uint8_t>(static_cast<const uint8_t*>(map), length);
    // 52 bytes is the ELF32 header, and class byte 1 means 32-bit. The magic is written as two
    // literals because the E of ELF would otherwise be read as a further digit of the hexadecimal
    // escape.
    if (data_.size() < 52 ||
        std::memcmp(data_.data(),
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        data_[4] != 1) {
        error = "not an ELF32 file: " + path;
        return false;
    }
    big_ = data_[5] == 2;
    entry_ = U32(24);
    uint32_t shoff = U32(32);
    uint16_t shentsize = U16(46), shnum = U16(48), shstrndx = U16(50);
    if (shentsize < 40 || shoff + size_t(shnum) * shentsize > data_.size()) {
        error = "bad section table";
        return false;
    }
    // Names wait for a second pass: the section that holds them may come later in the table.
    std::vector<uint32_t> nameOff(shnum), link(shnum);
    for (uint16_t i = 0; i < shnum; ++i) {
        size_t s = shoff + size_t(i) * shentsize;
        ElfSection sec;
        nameOff[i] = U32(s);
        sec.type = U32(s + 4);
        sec.flags = U32(s + 8);
        sec.addr = U32(s + 12);
        sec.offset = U32(s + 16);
        sec.size = U32(s + 20);
        link[i] = U32(s + 24);
        sections_.push_back(sec);
    }
    auto str = [&](uint32_t table, uint32_t off) -> std::string {
        if (table >= sections_.size())
            return {};
        size_t p = size_t(sections_[table].offset) + off;
        if (p >= data_.size())
            return {};
        size_t e = p;
        while (e < data_.size() && data_[e])
            ++e;
        return std::string(reinterpret_cast<const char*>(&data_[p]), e - p);
    };
    for (uint16_t i = 0; i < shnum; ++i)
        sections_[i].name = str(shstrndx, nameOff[i]);
    for (uint16_t i = 0; i < shnum; ++i) {
        if (sections_[i].type != 2) // SHT_SYMTAB
            continue;
        const ElfSection& st = sections_[i];
        symbols_.reserve(symbols_.size() + st.size / 16);
        // Starts at 16 to skip the reserved first entry; entries are 16 bytes long.
        for (uint32_t off = 16; off + 16 <= st.size; off += 16) {
            size_t s = size_t(st.offset) + off;
            ElfSymbol sym;
            sym.name = str(link[i], U32(s));
            sym.value = U32(s + 4);
            sym.size = U32(s + 8);
            // One byte holds both type and binding: 0x12 splits into type 2, a function, and
            // binding 1, global.
            sym.type = data_[s + 12] & 0xF;
            sym.bind = data_[s + 12] >> 4;
            sym.shndx = U16(s + 14);
            // Takes "$d" and "$t.12" but not "$dx"; whatever is not d is recorded as code.
            if (sym.name.size() >= 2 && sym.name[0] == '$' && (sym.name.size() == 2 || sym.name[2] == '.'))
                mapping_.push_back({sym.value, sym.name[1] == 'd'});
            symbols_.push_back(std::move(sym));
        }
    }
    // MarkerRange searches by bisection and needs this order. At equal addresses false sorts
    // before true, so a data marker wins over a code one.
    std::sort(mapping_.begin(), mapping_.end());
    return true;
}

bool ElfImage::Read(uint64_t addr, uint32_t size, void* out) const
{
    for (const ElfSection& s : sections_) {
        if (!(s.flags & 0x2) || s.type == 8 || s.size == 0) // SHF_ALLOC, not SHT_NOBITS
            continue;
        // The range must lie within one section. Widening to 64 bits keeps the end of a section at
        // the top of the address space from wrapping.
        if (addr >= s.addr && addr + size <= uint64_t(s.addr) + s.size) {
            size_t off = size_t(s.offset) + (addr - s.addr);
            if (off + size > data_.size())
                return false;
            std::memcpy(out, &data_[off], size);
            return true;
        }
    }
    return false;
}

bool ElfImage::ReadU32(uint64_t addr, uint32_t& value) const
{
    uint8_t b[4];
    if (!Read(addr, 4, b))
        return false;
    value = big_ ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                 : b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    return true;
}

const ElfSymbol* ElfImage::FunctionNamed(const std::string& name) const
{
    for (const ElfSymbol& s : symbols_)
        if (s.type == 2 && s.name == name)
            return &s;
    return nullptr;
}

// A function wins over an object at the same address, and of several objects the first is kept.
// Function values are compared without the Thumb bit, so 0x101 matches 0x100.
const ElfSymbol* ElfImage::SymbolAt(uint32_t addr) const
{
    const ElfSymbol* object = nullptr;
    for (const ElfSymbol& s : symbols_) {
        if (s.name.empty() || s.name[0] == '$' || s.name[0] == '.')
            continue;
        if (s.type == 2 && (s.value & ~1u) == addr)
            return &s;
        if (s.type == 1 && s.value == addr && !object)
            object = &s;
    }
    return object;
}

// An address below the first marker counts as not data.
bool ElfImage::IsData(uint32_t addr) const
{
    uint32_t start = 0, end = 0;
    bool data = false;
    return MarkerRange(addr, start, end, data) && data;
}

// With markers at 0x100 (code) and 0x140 (data), 0x120 gives start 0x100, end 0x140 and code;
// 0x150 gives start 0x140 and an open end of 0xFFFFFFFF. Below 0x100 the result is false and the
// outputs are untouched.
bool ElfImage::MarkerRange(uint32_t addr, uint32_t& start, uint32_t& end, bool& data) const
{
    // The last marker at or below addr.
    auto it = std::upper_bound(mapping_.begin(), mapping_.end(), addr,
                               [](uint32_t a, const std::pair<uint32_t, bool>& m) { return a < m.first; });
    if (it == mapping_.begin())
        return false;
    end = it == mapping_.end() ? 0xFFFFFFFFu : it->first;
    --it;
    start = it->first;
    data = it->second;
    return true;
}

} // namespace cptest
