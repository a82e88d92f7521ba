// The input is QEMU's execution log, fed in pieces whose sizes the input chooses, to a small ring; then every
// reading of the result. The same bytes also go through the monitor's answer parsers of the sampler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qemu.h"
#include "tracelog.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 200000)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    TraceLog log(64);
    log.SetNoteHandler([](const std::string&) {});
    size_t pos = 0, step = size ? data[0] % 97 + 1 : 1;
    while (pos < size) {
        const size_t n = std::min(step, size - pos);
        log.Feed(bytes + pos, n);
        pos += n;
        step = step * 7 % 113 + 1;
        if (step == 42)
            log.Gap("a part left out");
    }
    log.Settle();
    std::vector<uint32_t> items(100);
    std::vector<VANTLE_STRACE_TIMESTAMP_INFO> stamps(100);
    uint32_t nStamps = 0;
    for (uint64_t skip = 0; log.Read(skip, items.data(), 37, stamps.data(), &nStamps) > 0; skip += 37) {}
    std::vector<uint64_t> counters(66);
    log.InstStats(counters.data(), size ? data[size - 1] * 2u : 0, 66);
    log.InstStats(counters.data(), 0xFFFFFFC0u, 66);

    std::string text;
    JsonReturnText(std::string(bytes, size), text);
    uint8_t mem[32];
    std::string error;
    ParseXpBytes(std::string(bytes, size), 0x20000000, sizeof mem, mem, error);
    return 0;
}
