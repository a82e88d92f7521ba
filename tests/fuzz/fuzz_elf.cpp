// Feeds arbitrary bytes to the ELF reader as a program file (with its debug information) and as a second,
// data file, and walks what was read: nothing may be read outside the file, and every failure must come
// back as a numbered report.
#include "symbols/elf_internal.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Installed as the error callback of the reader. Aborting turns a failure reported without a code
// into a crash, which the fuzzer records together with the input.
int Check(const ELF_ERROR_INFO* info)
{
    // A failure always carries a code; only the informational notices go without one.
    if (info->Code == 0 && info->Flags != 9)
        std::abort();
    return 0;
}

// Creates one in-memory file on the first call and reuses it for later inputs. Its /proc/self/fd
// name lets ELF_Open open it by path with nothing written to disk. If creation fails the name ends
// in -1, and the next call tries again.
std::string Path()
{
    static int fd = -1;
    if (fd < 0)
        fd = memfd_create("fuzz_elf", 0);
    return "/proc/self/fd/" + std::to_string(fd);
}

void Exercise(ELF_CTX* ctx)
{
    // Bytes are added to a volatile variable so that the compiler cannot drop the reads, which are
    // what a memory checker has to see.
    volatile U32 sink = 0;
    for (int i = 0; i < ELF_GetNumSections(ctx); ++i) {
        if (const char* name = ELF_GetSectionName(ctx, i))
            sink = sink + U32(name[0]);
        // The last byte is read because a section reaching past the end of the file goes wrong
        // there first. The size is tested before, as 0 - 1 would wrap to a huge index.
        if (const U8* data = ELF_GetSectionData(ctx, i); data && _GetSectionSize(ctx, i))
            sink = sink + data[_GetSectionSize(ctx, i) - 1];
        ELF_RELOC_ENTRY e;
        ELF_GetRelocEntry(ctx, i, 0, &e);
    }
    for (int i = 0; i < ELF_GetNumSegments(ctx); ++i) {
        // p_filesz is the number of bytes stored in the file. The size in memory can be larger, as
        // with zero-initialised data, and has no file bytes behind it.
        if (const U8* data = ELF_GetSegmentData(ctx, i))
            sink = sink + data[ctx->Segments[i].p_filesz - 1];
        ELF_GetSegmentFirstSectionOffset(ctx, i);
    }
    U64 low;
    ELF_GetLowestLoadAddr(ctx, &low);
    // The limit of 64 bounds the time of one run, since each symbol starts several lookups.
    for (U32 i = 0; i < ctx->NumSyms && i < 64; ++i) {
        U32 v = _GetElfSymAlignedValue(ctx, i);
        ELF_FindElfSymAtAddr(ctx, v, 1, -1);
        ELF_FindElfSymAtAddr(ctx, v + 1, 0, 0);
        const ELF32_SYM* f = nullptr;
        ELF_GetFuncAddrSyms(ctx, v, 0, &f);
        _FindFileSym(ctx, i);
        if (const char* n = _GetElfSymNameOf(ctx, i))
            sink = sink + U32(n[0]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Set before the files are opened, so that errors found while opening reach Check too.
    ELF_OnError = Check;
    std::string path = Path();
    // Takes the descriptor back out of the path: "/proc/self/fd/7" gives 7. After a failed
    // creation it is -1, and the calls below fail and skip the input.
    int fd = std::stoi(path.substr(path.rfind('/') + 1));
    // Emptying the file first keeps a short input from being followed by old bytes: 40 bytes
    // written over 100 would leave 60 of the earlier input.
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    ELF_CTX* program = ELF_Open(path.c_str(), true);
    ELF_CTX* dataFile = ELF_Open(path.c_str(), false);
    if (program) {
        Exercise(program);
        for (int i = 0; i < ELF_GetNumFuncs() && i < 32; ++i) {
            Dwarf_Die die = ELF_GetFuncDie(i);
            ELF_GetScopeChain(die, nullptr);
            _IsInFunction(die);
            for (int k = 0; k < 4; ++k)
                _GetLocal(ELF_GetDieIndex(die), k);
            _GetCompUnitOf(die);
        }
        // Indexes 0 to 7 are asked for without looking at the counts, so a small program also gets
        // requests past the end of its lists.
        for (int i = 0; i < 8; ++i) {
            ELF_GetTypeDie(i);
            ELF_GetGlobalVarDie(i);
            ELF_GetCompUnitDie(i);
        }
        // Type texts, sizes, ranges, names and member search over the entries of each list.
        volatile U32 sink = 0;
        // The four accessors share one signature, so one loop body serves them all. A null entry
        // ends a list early, and at most 16 entries of each are visited.
        for (Dwarf_Die (*list)(int) : {ELF_GetFuncDie, ELF_GetGlobalVarDie, ELF_GetTypeDie, ELF_GetCompUnitDie}) {
            for (int i = 0; i < 16; ++i) {
                Dwarf_Die die = list(i);
                if (!die)
                    break;
                ELF_SYM_HANDLE h = ELF_MakeDieHandle(program, die);
                if (const char* text = ELF_GetDeclText(die))
                    sink = sink + U32(text[0]);
                U32 ranges[8];
                sink = sink + U32(ELF_GetSymSize(h)) + U32(ELF_GetSymAddrRanges(h, 4, ranges));
                if (const char* name = ELF_GetSymName(h))
                    sink = sink + U32(name[0]);
                sink = sink + U32(ELF_GetDeclFilePath(die, DW_AT_decl_file)[0]);
                ELF_ARRAY_INFO a = ELF_GetArrayInfo(ELF_ResolveType(die, 0));
                sink = sink + U32(a.NumDims) + U32(ELF_IsSignedType(die)) + U32(ELF_GetBitFieldPos(die));
                ELF_FindMember(h, "x", 0, nullptr, 0);
                ELF_GetNumMembers(ELF_ResolveType(die, 1), 0);
                ELF_GetAccessibility(die);
                ELF_GetSymParent(h);
            }
        }
        sink = sink + U32(ELF_GetProducer()[0]) + U32(ELF_GetEntryPoint());
        for (int i = 0; i < ELF_GetNumCompUnitFiles(0) && i < 4; ++i)
            ELF_GetCompUnitFile(0, i);
    }
    if (dataFile)
        Exercise(dataFile);
    // Either pointer is null if its open failed, and is passed on all the same. Closing both after
    // each input keeps contexts from piling up over a long run.
    ELF_Close(dataFile);
    ELF_Close(program);
    return 0;
}
