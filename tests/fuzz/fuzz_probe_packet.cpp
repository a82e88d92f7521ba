// The input is what a GDB server sends. First the framing layer alone, split at a position the input
// chooses; then a whole client session whose peer sends exactly these bytes and hangs up.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "client.h"
#include "framing.h"
#include "tdesc.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 60000)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    FrameDecoder decoder(4096);
    std::vector<FrameEvent> events;
    size_t split = size ? data[0] % (size + 1) : 0;
    decoder.Feed(bytes, split, events);
    decoder.Feed(bytes + split, size - split, events);
    for (auto& e : events) {
        std::vector<uint8_t> out;
        ParseHexBytes(e.payload, out);
        std::vector<TdescReg> regs;
        std::vector<std::string> includes;
        ParseTargetDescription(e.payload, regs, includes);
        std::vector<FlashRegion> flash;
        ParseMemoryMap(e.payload, flash);
    }

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    // The peer's whole output is queued, then it hangs up: every wait ends at once.
    size_t off = 0;
    while (off < size) {
        ssize_t w = ::write(sv[1], bytes + off, size - off);
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
    ::shutdown(sv[1], SHUT_WR);
    Timeouts t;
    t.replyMs = t.haltMs = t.connectMs = 50;
    GdbClient client(t);
    std::string error;
    if (client.Attach(Socket(sv[0]), error)) {
        uint8_t mem[64];
        size_t got = 0;
        client.ReadMemory(0x20000000, sizeof mem, mem, got, error);
        uint64_t value = 0;
        for (unsigned i = 0; i < client.Registers().size() && i < 4; ++i)
            client.ReadRegister(i, value, error);
        std::vector<uint8_t> raw;
        client.ReadAllRegisters(raw, error);
        std::string output;
        client.Monitor("reset", output, error);
        StopReply stop;
        client.SendResume("c", error);
        client.PollStop(0, stop, error);
    }
    client.Close();
    ::close(sv[1]);
    return 0;
}
