// Feeds arbitrary text to the S-record reader as a data file and as a single line.
#include "fuzz_datafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzdata::CheckAsFile(data, size, "srec"))
        return 0;
    bool ok = false;
    const VFile::RECORD r = VFile::ParseSRecord(reinterpret_cast<const char*>(data), int(size), ok);
    fuzzdata::CheckRecord(r, ok);
    return 0;
}
