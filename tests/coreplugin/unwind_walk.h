// A small call-stack walk over the plugin's unwind entry, as the debugger's unwinder drives it: frame
// registers in a cell, save locations evaluated against the CFA and target memory.
#pragma once

#include "core_plugin_api.h"
#include "elf_image.h"

#include <cstdint>
#include <vector>

namespace cptest {

struct WalkFrame
{
    uint32_t pc = 0;
    uint32_t sp = 0;
    bool newStack = false;
    bool exception = false; // the plugin took the frame's caller for one interrupted by an exception
    // Bit r set: the frame's register r is known (the caller's value, recovered by the unwinding).
    uint32_t known = 0xFFFF;
};

// Unwinds from the registers r0-r15 of the innermost frame while the plugin can, at most `limit` frames.
std::vector<WalkFrame> WalkStack(const CORE_PLUGIN_API& api, const ElfImage& image, const uint32_t (&regs)[16],
                                 unsigned limit = 16);

} // namespace cptest
