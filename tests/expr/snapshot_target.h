// A target double over a program's memory and given register values, shared by the expression tests,
// the fuzz target and the benchmarks.
#pragma once

#include "elf_image.h"
#include "expr/callframe.h"
#include "expr/exprtarget.h"
#include "symbols/elf.h"
#include "symbols/symsearch.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace exprtest {

// A program's memory as its loadable segments lay it out at their run addresses (.bss zero-filled), and
// blocks of RAM of the tests' own.
struct MemImage
{
    std::vector<ElfRunBlock> Blocks;

    bool Load(const std::string& path)
    {
        ElfImage image;
        if (!image.Load(path))
            return false;
        Blocks = image.runBlocks;
        return !Blocks.empty();
    }
    U8* At(U32 addr, U32 count)
    {
        for (ElfRunBlock& b : Blocks)
            if (addr >= b.addr && U64(addr) + count <= U64(b.addr) + b.data.size())
                return b.data.data() + (addr - b.addr);
        return nullptr;
    }
    bool Read(U32 addr, U32 count, U8* out)
    {
        const U8* p = At(addr, count);
        if (!p)
            return false;
        std::memcpy(out, p, count);
        return true;
    }
    template <class T>
    bool Write(U32 addr, T value)
    {
        U8* p = At(addr, sizeof value);
        if (!p)
            return false;
        std::memcpy(p, &value, sizeof value);
        return true;
    }
    void AddRam(U32 addr, U32 size, U8 fill = 0) { Blocks.push_back({addr, std::vector<U8>(size, fill)}); }
};

// The target: connected and halted, memory from the image, registers from a map.
class SnapshotTarget : public IExprTarget
{
public:
    MemImage Memory;
    std::map<int, U32> Regs;
    bool Connected = true;
    bool Halted = true;
    int NumReads = 0;

    bool IsConnected() override { return Connected; }
    bool IsHalted() override { return Halted; }
    int ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char*, U8* value) override
    {
        ++NumReads;
        if (size == 0 || size > 8 || loc.NumPieces != 1)
            return 1;
        const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
        std::memset(value, 0, size);
        switch (p.Kind) {
        case ELF_LOC_CONST: std::memcpy(value, &p.Value, size); return 0;
        case ELF_LOC_MEM:
        case ELF_LOC_MEM_OFFSET: return Memory.Read(p.Addr, size, value) ? 0 : 1;
        case ELF_LOC_REG: {
            auto it = Regs.find(p.Reg);
            if (it == Regs.end())
                return 1;
            const U64 v = it->second;
            std::memcpy(value, &v, size);
            return 0;
        }
        default: return 1;
        }
    }
};

// Registers of the one frame of TestCallStack: from the target double.
class TargetFrameRegs : public IFrameRegisters
{
public:
    explicit TargetFrameRegs(SnapshotTarget* target, bool live, I64 cfa)
        : m_Target(target)
        , m_Live(live)
        , m_Cfa(cfa)
    {}
    bool GetReg(int reg, U64* value) override
    {
        auto it = m_Target->Regs.find(reg);
        if (it == m_Target->Regs.end())
            return false;
        *value = it->second;
        return true;
    }
    bool GetCFA(U64* value) override
    {
        if (m_Cfa < 0)
            return false;
        *value = U64(m_Cfa);
        return true;
    }
    bool AreLiveRegisters() override { return m_Live; }

private:
    SnapshotTarget* m_Target;
    bool m_Live;
    I64 m_Cfa;
};

// A call stack of one selected frame in the function holding the PC register's value.
class TestCallStack : public IExprCallStack
{
public:
    SnapshotTarget* Target = nullptr;
    bool Live = true;
    bool UnsureFrameBase = false;
    I64 Cfa = -1;
    bool HasFrame = true;

    int GetSelectedFrameIndex() override { return HasFrame ? 0 : -1; }
    int GetNumFrames() override { return HasFrame ? 1 : 0; }
    CCallFrame GetFrame(int index, int) override
    {
        if (!HasFrame || index != 0)
            return CCallFrame();
        const U32 pc = Target->Regs.count(15) ? Target->Regs[15] : 0;
        return CCallFrame(ELFAPI_GetFuncByAddr(pc, true), std::make_shared<TargetFrameRegs>(Target, Live, Cfa),
                          UnsureFrameBase);
    }
    int FindFrameIndex(ELF_SYM_HANDLE func) override { return HasFrame && GetFrame(0, 0).GetFunc() == func ? 0 : -1; }
};

} // namespace exprtest
