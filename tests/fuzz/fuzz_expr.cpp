// Parses and evaluates arbitrary expression texts over a fixed program, halted in a function, with its
// memory as a snapshot: every text ends in a value or an error code, never in a crash or a hang, and the
// result's texts, children and members can be asked for.
#include "expr/callframe.h"
#include "expr/expression.h"
#include "expr/exprtarget.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "symbols/elf.h"
#include "symbols/symloc.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace {

// The program's loadable segments at their run addresses, a stack area, and the registers of a halt.
class CSnapshot : public IExprTarget, public IFrameRegisters, public IExprCallStack
{
public:
    struct BLOCK
    {
        U32 Addr;
        std::vector<U8> Bytes;
    };
    std::vector<BLOCK> Blocks;
    std::map<int, U32> Regs;

    bool Load(const char* path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<U8> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (f.size() < 52)
            return false;
        auto u32 = [&](size_t o) {
            return o + 4 <= f.size() ? U32(f[o] | f[o + 1] << 8 | f[o + 2] << 16 | U32(f[o + 3]) << 24) : 0u;
        };
        const U32 phoff = u32(28), phnum = U32(f[44] | f[45] << 8);
        for (U32 i = 0; i < phnum; ++i) {
            const size_t p = phoff + i * 32;
            const U32 offset = u32(p + 4), filesz = u32(p + 16), memsz = u32(p + 20);
            if (u32(p) != 1 || memsz == 0 || memsz > 0x100000 || offset + filesz > f.size() || filesz > memsz)
                continue;
            BLOCK b{u32(p + 8), std::vector<U8>(memsz, 0)};
            std::memcpy(b.Bytes.data(), f.data() + offset, filesz);
            Blocks.push_back(std::move(b));
        }
        Blocks.push_back({0x2000F000, std::vector<U8>(0x1000, 0xA5)});
        return true;
    }

    // IExprTarget
    bool IsConnected() override { return true; }
    bool IsHalted() override { return true; }
    int ReadSymData(const ELF_SYM_LOC& loc, U32 size, const char*, U8* value) override
    {
        if (size == 0 || size > 8 || loc.NumPieces != 1)
            return 1;
        const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
        if (p.Kind == ELF_LOC_REG) {
            auto it = Regs.find(p.Reg);
            if (it == Regs.end())
                return 1;
            const U64 v = it->second;
            std::memcpy(value, &v, size);
            return 0;
        }
        if (p.Kind != ELF_LOC_MEM && p.Kind != ELF_LOC_MEM_OFFSET)
            return 1;
        for (const BLOCK& b : Blocks)
            if (p.Addr >= b.Addr && U64(p.Addr) + size <= U64(b.Addr) + b.Bytes.size()) {
                std::memcpy(value, b.Bytes.data() + (p.Addr - b.Addr), size);
                return 0;
            }
        return 1;
    }

    // IFrameRegisters
    bool GetReg(int reg, U64* value) override
    {
        auto it = Regs.find(reg);
        if (it == Regs.end())
            return false;
        *value = it->second;
        return true;
    }
    bool GetCFA(U64* value) override
    {
        *value = 0x2000FF10;
        return true;
    }
    bool AreLiveRegisters() override { return true; }

    // IExprCallStack
    int GetSelectedFrameIndex() override { return 0; }
    int GetNumFrames() override { return 1; }
    CCallFrame GetFrame(int index, int) override
    {
        if (index != 0)
            return CCallFrame();
        return CCallFrame(ELFAPI_GetFuncByAddr(Regs[15], true), std::shared_ptr<IFrameRegisters>(this, [](auto*) {}));
    }
    int FindFrameIndex(ELF_SYM_HANDLE func) override { return GetFrame(0, 0).GetFunc() == func ? 0 : -1; }
};

CSnapshot* Setup()
{
    static CSnapshot* snapshot = [] {
        auto* s = new CSnapshot;
        for (int i = 0; i < 88; ++i)
            if (i < VAR_TIF_SPEED || i > VAR_TIF_SCAN_CHAIN_LEN)
                SysVars::ResetToDefault(i);
        ELF_InstAlign = 2;
        if (!s->Load(FUZZ_EXPR_PROGRAM) || ELFAPI_Init(QString::fromLatin1(FUZZ_EXPR_PROGRAM)) != 0)
            std::abort();
        // Halted in checksum(), its frame at the top of the stack area.
        s->Regs[15] = U32(ELFAPI_GetAddrOfText(QStringLiteral("checksum"))) + 8;
        s->Regs[13] = 0x2000FF00;
        s->Regs[7] = 0x2000FF00;
        s->Regs[0] = 0x20000000;
        EXPR_SetTarget(s);
        EXPR_SetCallStack(s);
        return s;
    }();
    return snapshot;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    CExpression e(text);
    const int r = e.Evaluate(EVAL_SCOPE());
    if (r < -5)
        std::abort();
    CExpression copy(e);
    copy.Evaluate(EVAL_SCOPE(1, 1));
    CSymbol result = e.GetResult();
    for (int format :
         {DISPLAY_FORMAT_DEFAULT, DISPLAY_FORMAT_BINARY, DISPLAY_FORMAT_CHAR, DISPLAY_FORMAT_DEC, DISPLAY_FORMAT_HEX})
        result.GetValueText(format, true);
    result.GetLocationText(true);
    result.GetTypeText();
    result.GetSizeText(true);
    result.GetToolTipText(true);
    for (int i = -1; i < 3; ++i) {
        CSymbol& child = result.GetChild(i);
        child.GetExpression();
        child.GetLocationText(false);
        child.ReadData(child.GetAddr(), int(child.GetSize()), int(child.GetSize()), CTokenInfo());
        child.GetValueText(DISPLAY_FORMAT_DEFAULT, true);
    }
    result.GetMember(QStringLiteral("x")).GetExpression();
    return 0;
}
