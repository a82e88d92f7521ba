#pragma once
// A core for the execution history without a program: the branch target and flags of the instructions listed
// in a table (the flags the core plugin reports); every other address is a plain instruction.
#include "gui/trace/hist.h"

#include <map>

namespace histtest {

constexpr U32 NOFALL = 0x01, TARGET = 0x04, CALL = 0x08, RET = 0x10;

struct FAKE_INST
{
    U64 Target;
    U32 Flags;
};

class CFakeHistCore : public IHistCore
{
public:
    std::map<U64, FAKE_INST> Insts;
    bool GetInstInfo(U64 addr, U64* target, U32* flags) override
    {
        const auto it = Insts.find(addr);
        *target = it == Insts.end() ? 0 : it->second.Target;
        *flags = it == Insts.end() ? 0 : it->second.Flags;
        return true;
    }
    bool IsHandler(U64) override { return false; }
    bool ReadMem(U64, U32, U64*) override { return false; }
    U32 GetInstAlign() override { return 2; }
    U32 GetMaxInstLen() override { return 4; }
    U32 GetMaxDataSize() override { return 4; }
};

} // namespace histtest
