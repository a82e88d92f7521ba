// Feeds arbitrary bytes to the location expression decoder (as a variable location, a frame base and a
// member location, at several PCs) and to the CFA offset scan: results stay within two pieces, failures
// come back as numbered reports, and nothing is read outside the input.
#include "symbols/elf_internal.h"

#include <cstdlib>
#include <vector>

namespace {

int Check(const ELF_ERROR_INFO* info)
{
    if (info->Code == 0 && info->Flags != 9)
        std::abort();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ELF_OnError = Check;
    static ELF_CTX* ctx = ELF_Open(FUZZ_SYMLOC_PROGRAM, true);
    if (!ctx || size == 0)
        return 0;
    // A copy of exactly the input, so that a read past its end is seen by the sanitiser.
    std::vector<U8> bytes(data, data + size);
    const U32 pcs[] = {0, 0x100, 0xFFFFFFFFu};
    const int attrs[] = {DW_AT_location, DW_AT_frame_base, DW_AT_data_member_location};
    for (U32 pc : pcs)
        for (int attr : attrs) {
            ELF_SYM_LOC loc = {};
            _DecodeLocBlock(bytes.empty() ? nullptr : bytes.data(), U32(bytes.size()), pc, attr, &loc);
            if (loc.NumPieces > 2)
                std::abort();
            ELF_IsMixedLoc(loc);
            _IsLocAvailable(loc);
        }
    if (_ScanMaxCfaOffset(bytes.data(), bytes.size(), -4) < 0)
        std::abort();
    return 0;
}
