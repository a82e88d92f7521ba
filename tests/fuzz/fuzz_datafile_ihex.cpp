// Feeds arbitrary text to the Intel HEX reader as a data file and as a single line.
#include "fuzz_datafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzdata::CheckAsFile(data, size, "hex"))
        return 0;
    bool ok = false;
    U32 base = 0;
    const VFile::RECORD r = VFile::ParseHexRecord(reinterpret_cast<const char*>(data), int(size), base, ok);
    fuzzdata::CheckRecord(r, ok);
    return 0;
}
