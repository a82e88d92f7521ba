// objdump -d of a fixture, parsed, and the normalisation that puts objdump's and the plugin's spellings of
// one instruction into one form (number bases, register aliases, width suffixes, symbol annotations).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cptest {

struct ObjdumpInst
{
    uint32_t addr = 0;
    uint32_t len = 0;
    std::string function;
    std::string mnemonic, operands, comment;
};

// Instructions of every function in the executable sections (data items left out).
std::vector<ObjdumpInst> RunObjdump(const std::string& elf, std::string& error);

std::string NormaliseObjdump(const ObjdumpInst& inst);
// The plugin's text "MNEMONIC\tOPERANDS ; comment".
std::string NormalisePlugin(const std::string& text);

// Branch or call destination that objdump shows, when the instruction has one.
bool ObjdumpTarget(const ObjdumpInst& inst, uint32_t& target);

} // namespace cptest
