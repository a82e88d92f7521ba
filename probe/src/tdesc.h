// Target description XML (qXfer:features): the registers and the included files, nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

struct TdescReg
{
    std::string name;
    unsigned bits = 0;
    int regnum = -1; // -1: the next number
};

// Appends the <reg> elements and the <xi:include> file names found in xml. Unknown markup is skipped;
// include names other than plain file names are ignored.
void ParseTargetDescription(std::string_view xml, std::vector<TdescReg>& regs, std::vector<std::string>& includes);

struct FlashRegion
{
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t blockSize = 0;
};

// The flash regions of a memory map (qXfer:memory-map). Regions without a usable block size, or that
// overflow the address space, are left out.
void ParseMemoryMap(std::string_view xml, std::vector<FlashRegion>& flash);

} // namespace vantle
