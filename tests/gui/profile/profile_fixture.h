#pragma once
// A fixture program opened in the symbol model with the ARM core plugin analysing its instructions, and
// the reference tools' view of it (nm symbols, objdump instructions).
#include "foundation/types.h"

#include <QString>

#include <map>
#include <string>
#include <vector>

namespace proftest {

std::string FirmwarePath(const char* name);

// Opens the program and initialises the core plugin; false (with a message) when either fails.
bool OpenProgram(const std::string& elf, std::string* error);
void CloseProgram();

struct NM_SYM
{
    U32 Addr = 0;
    U32 Size = 0;
};
// Function symbols by name (Thumb bit cleared).
std::map<std::string, NM_SYM> NmFunctions(const std::string& elf);

struct OBJDUMP_INST
{
    U32 Addr = 0;
    std::string Mnemonic; // lower case, without the width suffix
    std::string Text;
};
std::vector<OBJDUMP_INST> ObjdumpInsts(const std::string& elf);

std::string RunTool(const std::string& command);
// Source line numbers of addresses by arm-none-eabi-addr2line (0 when it knows none).
std::map<U32, U32> Addr2Line(const std::string& elf, const std::vector<U32>& addrs);

} // namespace proftest
