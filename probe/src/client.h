// GDB remote protocol client: the packet vocabulary over one connection (no locking; the session
// serialises). Any protocol fault marks the connection lost: after a time-out or a garbled reply the
// stream can no longer be trusted.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framing.h"
#include "hostload.h"
#include "socket.h"
#include "tdesc.h"

namespace vantle {

struct RegInfo
{
    std::string name;
    unsigned bits = 32;
    size_t offset = 0; // byte offset in the 'g' packet
};

struct StopReply
{
    enum Kind
    {
        None,
        Signal,
        Exited,
        FileIO // a File-I/O request: the CPU waits for its answer
    };
    Kind kind = None;
    int signal = 0;
    bool watch = false;
    uint64_t watchAddr = 0;
    std::string text;
    // FileIO: the call's name and its parameters ("ptr/len" gives two).
    std::string func;
    std::vector<uint64_t> params;
};

struct Timeouts
{
    int connectMs = 5000;
    int replyMs = 3000;
    int haltMs = 2000;
    HostLoadMode hostLoad = HostLoadMode::Measured;
};

class GdbClient
{
public:
    explicit GdbClient(Timeouts t = {})
        : timeouts_(t)
    {}

    // Takes the connection and does the handshake: features, no-ack mode, halt reason, target description.
    bool Attach(Socket socket, std::string& error);
    void Close();

    bool Lost() const { return lost_; }
    // Gives the connection up: every later call fails. Expected: the server ended as it said it would; an
    // unexpected cause given later is still told.
    void MarkLost(const std::string& why, bool expected = false);
    const std::string& LostReason() const { return lostReason_; }
    const Timeouts& GetTimeouts() const { return timeouts_; }
    void SetTimeouts(const Timeouts& t) { timeouts_ = t; }

    // One request, one reply. An "Exx" reply is a reply (check with IsError).
    bool Exchange(const std::string& command, std::string& reply, std::string& error, int timeoutMs = -1);
    static bool IsError(const std::string& reply)
    {
        return reply.size() >= 1 && reply[0] == 'E' && (reply.size() == 3 || (reply.size() > 1 && reply[1] == '.'));
    }

    // Resumption: the stop reply is collected later with PollStop.
    bool SendResume(const std::string& command, std::string& error);
    // 1: stop reply received, 0: still running, -1: lost.
    int PollStop(int timeoutMs, StopReply& stop, std::string& error);
    // PollStop for a stop that is due (a step, an interrupt): the time-out counts only the time the host gave.
    int AwaitStop(int timeoutMs, StopReply& stop, std::string& error);
    bool SendInterrupt(std::string& error);
    // Answers a File-I/O request: "F<result>,<errno>", with ",C" the server stops instead of resuming.
    bool SendFileIOReply(int64_t result, int32_t errnum, bool stop, std::string& error);
    // Parses the payload of a File-I/O request; false when it is malformed.
    static bool ParseFileIO(const std::string& packet, StopReply& stop);
    // Without waiting: false (and lost) when the peer has closed the connection.
    bool CheckPeer();
    // The socket to wait on for a stop reply; -1 when there is nothing to wait for: lost, or complete input
    // already taken in that a poll looks at first.
    int StopWaitFd() const { return lost_ || !pending_.empty() ? -1 : socket_.Fd(); }

    // Memory: reads up to n bytes; got tells how many (a fault stops early).
    bool ReadMemory(uint64_t addr, size_t n, uint8_t* data, size_t& got, std::string& error);
    bool WriteMemory(uint64_t addr, size_t n, const uint8_t* data, std::string& error);
    size_t MaxReadChunk() const;
    // Memory reads in flight at once (1: one request, one reply). Only for servers known to take it.
    void SetPipelineDepth(size_t depth) { pipeline_ = depth ? depth : 1; }
    size_t MaxWriteChunk() const;

    // Registers, numbered as the target description numbers them.
    const std::vector<RegInfo>& Registers() const { return regs_; }
    // A register not yet known since the target last ran comes from the stop reply's registers, else from
    // one 'g' packet (which brings the others along), else from its own 'p' packet.
    bool ReadRegister(unsigned index, uint64_t& value, std::string& error);
    bool ReadAllRegisters(std::vector<uint8_t>& raw, std::string& error);
    bool WriteRegister(unsigned index, uint64_t value, std::string& error);

    // Z/z packets: type 0 software, 1 hardware, 2 write, 3 read, 4 access watchpoint.
    // 1 done, 0 not supported by the server, -1 error.
    int SetBreakWatch(bool insert, int type, uint64_t addr, unsigned kind, std::string& error);

    // Monitor command: output text in output; false on error or an "E" reply.
    bool Monitor(const std::string& command, std::string& output, std::string& error);

    // Flash programming (vFlash packets) and the server's memory map.
    bool ReadMemoryMap(std::vector<FlashRegion>& flash, std::string& error);
    bool FlashErase(uint32_t addr, uint32_t length, std::string& error);
    bool FlashWrite(uint32_t addr, const uint8_t* data, size_t n, std::string& error);
    bool FlashDone(std::string& error);

    const std::string& Features() const { return features_; }
    bool HasFeature(const std::string& name) const;

private:
    bool SendPacket(const std::string& payload, std::string& error);
    // The next frame event; false on time-out (or lost) once the wait is over without one.
    bool ReadEvent(FrameEvent& ev, ReplyWait& wait, std::string& error);
    // Acks, notifications and interrupt bytes at the front of the queue are dropped.
    void DropStrayEvents();
    bool ReadPacket(std::string& payload, int timeoutMs, std::string& error);
    bool LoadTargetDescription(std::string& error);
    // Reads the accessible start of [addr, addr+len): 1 done (got may be 0), -1 lost.
    int ReadPrefix(uint64_t addr, size_t len, uint8_t* data, size_t& got, std::string& error);
    bool ReadXfer(const std::string& object, const std::string& annex, std::string& out, std::string& error);
    bool ParseStop(const std::string& packet, StopReply& stop, std::string& error);
    // Keeps the value of register index given as target-order hex (a 'g' slice, an expedited register).
    void CacheRegister(unsigned index, std::string_view hex);

    Timeouts timeouts_;
    Socket socket_;
    FrameDecoder decoder_{1 << 20};
    std::deque<FrameEvent> pending_;
    bool noAck_ = false;
    bool lost_ = false;
    bool lostQuietly_ = false; // lost as expected (the server's last words): nothing was told but a note
    bool attaching_ = false;   // the handshake: a failure is the caller's to report, no connection was lost
    bool useX_ = true;
    bool useP_ = true;
    bool useG_ = true;
    size_t gBytes_ = 0; // length of the server's 'g' reply once seen: registers past it need 'p'
    std::string lostReason_;
    std::string features_;
    size_t packetSize_ = 400;
    // Registers read since the last packet that may change them (index -> value). A stepping debugger
    // reads the PC several times per instruction; the server answers each with a round trip otherwise.
    std::vector<std::pair<unsigned, uint64_t>> regCache_;
    std::vector<RegInfo> regs_;
    size_t gSize_ = 0;
    size_t pipeline_ = 1;
};

} // namespace vantle
