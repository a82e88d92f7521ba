// A small ELF32 reader for the tests' host table: allocated section contents by address, symbols, mapping
// symbols. Either byte order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace cptest {

struct ElfSection
{
    std::string name;
    uint32_t type = 0, flags = 0, addr = 0, size = 0, offset = 0;
};

struct ElfSymbol
{
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t type = 0, bind = 0;
    uint16_t shndx = 0;
};

class ElfImage
{
public:
    bool Load(const std::string& path, std::string& error);
    bool Read(uint64_t addr, uint32_t size, void* out) const;
    bool ReadU32(uint64_t addr, uint32_t& value) const; // in the file's byte order
    const std::vector<ElfSection>& Sections() const { return sections_; }
    const std::vector<ElfSymbol>& Symbols() const { return symbols_; }
    const ElfSymbol* FunctionNamed(const std::string& name) const;
    const ElfSymbol* SymbolAt(uint32_t addr) const; // a function or object symbol starting there
    bool BigEndian() const { return big_; }
    const uint8_t* Header() const { return data_.data(); }
    uint32_t Entry() const { return entry_; }
    // True when addr lies in a data region of the mapping symbols ($d).
    bool IsData(uint32_t addr) const;
    // The mapping-symbol region that covers addr: its start and the next marker's address.
    bool MarkerRange(uint32_t addr, uint32_t& start, uint32_t& end, bool& data) const;

private:
    uint16_t U16(size_t off) const;
    uint32_t U32(size_t off) const;
    std::shared_ptr<const void> map_; // the file, mapped read-only
    std::span<const uint8_t> data_;
    bool big_ = false;
    uint32_t entry_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
    std::vector<std::pair<uint32_t, bool>> mapping_; // address, data?
};

} // namespace cptest
