/*
 * Speaks the GDB remote serial protocol over one socket: it frames requests, matches replies to
 * them and turns stop packets into StopReply values. Received bytes pass through decoder_ into the
 * pending_ queue, ReadEvent hands them out one event at a time, and ReadPacket picks the packets
 * from them. Most commands go through Exchange, which is SendPacket followed by ReadPacket. Attach
 * must succeed first, since it sets the packet size, the acknowledgement mode and the register
 * layout the other calls use. MarkLost ends a connection whose request and reply streams can no
 * longer be matched, and later sends then fail at once.
 */
#include "client.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "log.h"
#include "tdesc.h"

namespace vantle {

namespace {
constexpr size_t kMaxPacketSize = 1 << 16; // cap on what the server may claim
// Limits the text ReadXfer gathers for one object, whichever object is read, so the memory map is
// bounded by it too.
constexpr size_t kMaxXmlSize = 1 << 20;
// Counts repeats after the first try: SendPacket sends a frame at most four times, and ReadPacket
// asks for a repeat three times before the fourth bad frame in one call ends the connection.
constexpr int kMaxRetransmits = 3;
// Console output ('O' packets) shows that the target is alive and may stretch the wait for an answer,
// but to no more than this many time-outs in all: a server that prints without end must not hold a call.
constexpr int kOutputStretch = 3;
const char* const kTimedOut = "no answer from the GDB server (timed out)";

Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// "OK" also begins with 'O' and has to be ruled out, or a plain success reply would be swallowed
// as output. "O48690a" is output, the text "Hi" and a line feed.
bool IsConsoleOutput(const std::string& packet) { return packet.size() > 1 && packet[0] == 'O' && packet != "OK"; }

// Text that is not valid hex is dropped without an error: output is only a by-product here, and
// the caller goes on waiting for its real answer.
void LogConsoleOutput(const std::string& packet)
{
    std::vector<uint8_t> text;
    if (ParseHexBytes(std::string_view(packet).substr(1), text))
        log::Debug("target: " + std::string(text.begin(), text.end()));
}
} // namespace

// Records why the connection ended and closes the socket. The first cause wins, so follow-up
// failures on the closed socket do not replace it; the one exception is an unexpected cause after
// an expected one. An expected end, or any end during Attach, is logged as a diagnostic instead of
// a warning.
void GdbClient::MarkLost(const std::string& why, bool expected)
{
    // A close that was taken for the server's expected end is told after all once a cause says otherwise.
    if (!lost_ || (lostQuietly_ && !expected)) {
        lost_ = true;
        lostReason_ = why;
        lostQuietly_ = expected;
        if (expected || attaching_)
            log::Diag("connection closed: " + why);
        else
            log::Warn("connection lost: " + why);
    }
    socket_.Close();
}

// Drops queued events and half-decoded input along with the socket, so nothing from this
// connection can be read as an answer on the next. lost_ and lostReason_ stay as they are: a later
// SendPacket still names the cause if there was one and otherwise says "not connected".
void GdbClient::Close()
{
    regCache_.clear();
    socket_.Close();
    pending_.clear();
    decoder_.Reset();
}

// Compares whole items of the ';' separated list, so a feature reported with '-' does not match a
// name that ends in '+', and neither does a longer name that merely contains it.
bool GdbClient::HasFeature(const std::string& name) const
{
    size_t pos = 0;
    // The "<=" lets the last item, which has no ';' after it, be compared as well. With "a;b" pos
    // takes the values 0 and 2, then 4, which is past the size of 3 and ends the loop.
    while (pos <= features_.size()) {
        size_t end = features_.find(';', pos);
        if (end == std::string::npos)
            end = features_.size();
        if (features_.compare(pos, end - pos, name) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

// Hands out the oldest queued event and reads the socket only when the queue is empty. False has
// two meanings: after a socket failure lost_ is set, after a time-out the connection is still open
// and the caller decides what to do. SendPacket and ReadPacket both test lost_ for this reason.
bool GdbClient::ReadEvent(FrameEvent& ev, ReplyWait& wait, std::string& error)
{
    while (pending_.empty()) {
        char buffer[16384];
        long n = socket_.Receive(buffer, sizeof buffer, wait.NextMs(), error);
        if (n < 0) {
            MarkLost(error);
            return false;
        }
        if (n > 0) {
            std::vector<FrameEvent> events;
            // One read may complete several frames or none. The surplus stays in pending_ for
            // later calls, and an unfinished frame stays in the decoder until more bytes arrive.
            decoder_.Feed(buffer, static_cast<size_t>(n), events);
            for (auto& e : events)
                pending_.push_back(std::move(e));
        }
        // Bytes that finish no frame (a trickle, a frame without end, an oversized one being skipped) count
        // for no more than silence.
        if (pending_.empty() && wait.Over()) {
            error = kTimedOut;
            return false;
        }
    }
    ev = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

// Stops at the first packet or bad frame and leaves it in place. Bad frames must stay because
// ReadPacket has to answer them with a request to repeat.
void GdbClient::DropStrayEvents()
{
    while (!pending_.empty() && pending_.front().kind != FrameEvent::Packet &&
           pending_.front().kind != FrameEvent::Error)
        pending_.pop_front();
}

// Frames and sends one command and, unless acknowledgements are off, waits until the server
// confirms it. It does not read the reply: a caller that expects one must call ReadPacket next, or
// the following command would take the leftover reply as its own.
bool GdbClient::SendPacket(const std::string& payload, std::string& error)
{
    if (lost_ || !socket_.IsOpen()) {
        error = lostReason_.empty() ? "not connected" : "connection lost: " + lostReason_;
        return false;
    }
    // Only reads and breakpoint changes leave the target's registers as they were: anything else
    // (resumption, writes, monitor commands, thread selection, File-I/O replies) may change them. A source
    // step removes its hidden breakpoint right after the stop: its registers stay known.
    const char kind = payload.empty() ? 0 : payload[0];
    // Cleared before the send, so that even a command whose outcome is unknown leaves no stale
    // values behind. An empty payload has kind 0 and clears the cache too.
    if (kind != 'p' && kind != 'g' && kind != 'm' && kind != 'x' && kind != 'Z' && kind != 'z')
        regCache_.clear();
    std::string frame = EncodePacket(payload);
    if (log::PacketsEnabled())
        log::Packet("-> " + log::Printable(frame));
    for (int attempt = 0; attempt <= kMaxRetransmits; ++attempt) {
        if (!socket_.SendAll(frame.data(), frame.size(), timeouts_.replyMs, error)) {
            MarkLost(error);
            return false;
        }
        // Without acknowledgements nothing confirms the arrival, so a lost command shows only as a
        // time-out in ReadPacket.
        if (noAck_)
            return true;
        // Wait for the acknowledgement. A reply that comes first counts as one (some servers skip it).
        ReplyWait wait(timeouts_.replyMs, timeouts_.hostLoad);
        bool resend = false;
        while (!resend) {
            FrameEvent ev;
            if (!ReadEvent(ev, wait, error)) {
                // A time-out from ReadEvent leaves lost_ unset, and its general text is replaced
                // by one that names the missing acknowledgement. A socket failure keeps its own
                // cause.
                error = lost_ ? error : "no acknowledgement from the GDB server";
                MarkLost(error);
                return false;
            }
            switch (ev.kind) {
            case FrameEvent::Ack: wait.Answered(); return true;
            // Ends only the inner loop, so the outer one sends the same frame again with a fresh
            // wait. After the last attempt the loop runs out and the connection is given up.
            case FrameEvent::Nak: resend = true; break;
            case FrameEvent::Packet:
            // Put back at the front, not the end, so that ReadPacket sees it before anything that
            // arrived later and the order of replies is kept.
            case FrameEvent::Error: pending_.push_front(std::move(ev)); return true;
            default:
                // Notifications and stray bytes are no acknowledgement: the clock runs on.
                if (wait.Over()) {
                    error = "no acknowledgement from the GDB server";
                    MarkLost(error);
                    return false;
                }
                break;
            }
        }
    }
    error = "GDB server rejects our packets";
    MarkLost(error);
    return false;
}

// Returns the next whole packet, acknowledging it if acknowledgements are on. Each failure here
// leaves the connection marked as lost, time-outs included: a reply that came late would otherwise
// be taken for the answer to the next command.
bool GdbClient::ReadPacket(std::string& payload, int timeoutMs, std::string& error)
{
    ReplyWait wait(timeoutMs, timeouts_.hostLoad);
    // Counted over the whole call, so good and bad traffic mixed together does not give the server
    // more attempts.
    int naks = 0;
    for (;;) {
        FrameEvent ev;
        if (!ReadEvent(ev, wait, error)) {
            if (!lost_)
                MarkLost(error);
            return false;
        }
        switch (ev.kind) {
        case FrameEvent::Packet:
            if (!noAck_) {
                // A packet received whole stays valid when its ack cannot go out: the server's last words
                // (the program's exit) come just before it closes the connection.
                std::string e2;
                if (!socket_.SendAll("+", 1, timeouts_.replyMs, e2)) {
                    // 'W' and 'X' report that the program has ended, after which a closed
                    // connection is normal. The failure text goes into e2 because the call still
                    // succeeds and error must not suggest otherwise.
                    const bool last = !ev.payload.empty() && (ev.payload[0] == 'W' || ev.payload[0] == 'X');
                    MarkLost(e2, last);
                }
            }
            if (log::PacketsEnabled())
                log::Packet("<- " + log::Printable(ev.payload));
            payload = std::move(ev.payload);
            wait.Answered();
            return true;
        case FrameEvent::Error:
            log::Packet("<- bad frame: " + ev.payload);
            // Once acknowledgements are off there is no way to ask for a repeat, so the first bad
            // frame is final.
            if (noAck_ || ++naks > kMaxRetransmits) {
                error = "malformed reply from the GDB server: " + ev.payload;
                MarkLost(error);
                return false;
            }
            if (!socket_.SendAll("-", 1, timeouts_.replyMs, error)) {
                MarkLost(error);
                return false;
            }
            break;
        default:
            // Stray acks and notifications answer nothing: a peer that sends only those has not answered.
            if (wait.Over()) {
                error = kTimedOut;
                MarkLost(error);
                return false;
            }
            break;
        }
    }
}

// Sends a command and returns its answer, skipping console output in between. A negative timeoutMs
// selects the usual reply time-out. True means only that some packet came: an empty reply (command
// not known) or an error reply also counts, and the caller has to tell them apart.
bool GdbClient::Exchange(const std::string& command, std::string& reply, std::string& error, int timeoutMs)
{
    if (!SendPacket(command, error))
        return false;
    const int wait = timeoutMs < 0 ? timeouts_.replyMs : timeoutMs;
    // Widened to 64 bits before the multiplication, so a large time-out cannot overflow int. With
    // a wait of 2000 ms, output may stretch the call to 6000 ms in all, while each single read
    // still waits at most 2000 ms.
    const auto limit = Clock::now() + std::chrono::milliseconds(int64_t(wait) * kOutputStretch);
    for (;;) {
        if (!ReadPacket(reply, std::min(wait, MsLeft(limit)), error))
            return false;
        // Console output is not an answer (it comes with monitor commands).
        if (IsConsoleOutput(reply) && command.rfind("qRcmd", 0) != 0) {
            LogConsoleOutput(reply);
            if (MsLeft(limit) == 0) {
                error = "the GDB server sends console output without end";
                // The real answer may still be on its way, and the next command would read it as
                // its own reply, so the connection cannot be kept.
                MarkLost(error);
                return false;
            }
            continue;
        }
        return true;
    }
}

// Takes over the socket, resets the state of the previous connection and runs the handshake:
// features, acknowledgement mode, halt reason, register layout. The order matters, as the feature
// list decides whether the acknowledgement mode is requested and where the register layout comes
// from.
bool GdbClient::Attach(Socket socket, std::string& error)
{
    // Resets attaching_ on every way out, the early returns included. The assignment in the
    // initializer yields a reference to attaching_, so it both sets the member and binds flag to
    // it.
    struct Handshake
    {
        bool& flag;
        ~Handshake() { flag = false; }
    } handshake{attaching_ = true};
    socket_ = std::move(socket);
    regCache_.clear();
    lost_ = false;
    lostQuietly_ = false;
    lostReason_.clear();
    pending_.clear();
    decoder_.Reset();
    noAck_ = false;
    // A fresh server may expect an ack of something; a '+' is harmless.
    if (!socket_.SendAll("+", 1, timeouts_.replyMs, error)) {
        MarkLost(error);
        return false;
    }
    std::string reply;
    // The first answer waits for a server still starting up (a simulator on a loaded machine): the
    // connection time-out, not the reply time-out.
    const Timeouts usual = timeouts_;
    timeouts_.replyMs = std::max(timeouts_.replyMs, timeouts_.connectMs);
    bool answered = Exchange("qSupported:swbreak+;hwbreak+;xmlRegisters=arm;vContSupported+", reply, error);
    // Restored before the result is looked at, so a failed first exchange does not leave the
    // longer time-out in force.
    timeouts_ = usual;
    if (!answered)
        return false;
    features_ = reply;
    // Used when the server names no size or an unreadable one.
    packetSize_ = 400;
    size_t p = features_.find("PacketSize=");
    if (p != std::string::npos) {
        size_t end = features_.find(';', p);
        uint64_t v = 0;
        // The value is hexadecimal and starts 11 characters in, after "PacketSize=".
        // "PacketSize=1000" gives 4096, while "PacketSize=10" gives 16 and is raised to 64, so
        // that the code that subtracts header room keeps space for data.
        if (ParseHexNumber(features_.substr(p + 11, end == std::string::npos ? std::string::npos : end - p - 11), v))
            packetSize_ = static_cast<size_t>(std::clamp<uint64_t>(v, 64, kMaxPacketSize));
    }
    if (HasFeature("QStartNoAckMode+")) {
        if (Exchange("QStartNoAckMode", reply, error) && reply == "OK")
            noAck_ = true;
        else if (lost_)
            return false;
    }
    if (!Exchange("?", reply, error))
        return false;
    // Serves only to check that the answer has the form of a stop reply. Its content is not passed
    // on, and a reply saying that the program has exited is accepted as well.
    StopReply stop;
    if (!ParseStop(reply, stop, error)) {
        error = "unexpected halt reason from the GDB server: " + log::Printable(reply, 60);
        MarkLost(error);
        return false;
    }
    if (!LoadTargetDescription(error)) {
        MarkLost(error);
        return false;
    }
    // The halt reason's registers were taken against the previous description.
    regCache_.clear();
    // A refusal of 'g' by the previous server says nothing about this one. A gBytes_ of zero means
    // that the size of its 'g' reply is not known yet.
    useG_ = true;
    gBytes_ = 0;
    return true;
}

// Reads one object in parts, each asked for at the offset reached so far. The first character of a
// reply is a marker and not data: 'm' means that more follows, 'l' that this was the last part. On
// failure out may hold the parts already read, and the connection may still be usable.
bool GdbClient::ReadXfer(const std::string& object, const std::string& annex, std::string& out, std::string& error)
{
    out.clear();
    // Keeps 16 bytes for the marker and the frame: a packet size of 400 asks for 384 bytes at a
    // time. The lower bound of 64 covers very small packet sizes.
    size_t chunk = std::max<size_t>(packetSize_ > 16 ? packetSize_ - 16 : 64, 64);
    // A server that sends tiny parts forever, or each just before the time-out, must not keep us here.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.replyMs * 10);
    for (int part = 0;; ++part) {
        if (part >= 256 || MsLeft(deadline) == 0) {
            error = annex + " from the GDB server does not end";
            return false;
        }
        std::string reply;
        if (!Exchange("qXfer:" + object + ":read:" + annex + ":" + ToHexNumber(out.size()) + "," + ToHexNumber(chunk),
                      reply, error))
            return false;
        if (reply.empty() || (reply[0] != 'l' && reply[0] != 'm')) {
            error = "cannot read " + annex + " from the GDB server: " + log::Printable(reply, 60);
            return false;
        }
        out.append(reply, 1, std::string::npos);
        if (out.size() > kMaxXmlSize) {
            error = "target description too large";
            return false;
        }
        if (reply[0] == 'l')
            return true;
        // An 'm' without data leaves the offset where it was, so the next request would be the
        // same one again.
        if (reply.size() == 1) {
            error = "GDB server sends an empty part of " + annex;
            return false;
        }
    }
}

// Fills regs_, indexed by register number, and computes where each register lies in a 'g' reply.
// Without an offered description, or with one that yields no registers, a fixed layout is used. On
// an invalid register regs_ is left half built, and Attach then gives up the connection.
bool GdbClient::LoadTargetDescription(std::string& error)
{
    std::vector<TdescReg> found;
    if (HasFeature("qXfer:features:read+")) {
        std::string xml;
        if (!ReadXfer("features", "target.xml", xml, error))
            return false;
        std::vector<std::string> includes;
        ParseTargetDescription(xml, found, includes);
        int fetched = 0;
        // The size is read anew on each pass because parsing a part is handed the same list and
        // may extend it. The count of 32 also stops files that include each other in a circle.
        for (size_t i = 0; i < includes.size(); ++i) {
            if (++fetched > 32) {
                error = "too many files in the target description";
                return false;
            }
            std::string part;
            if (!ReadXfer("features", includes[i], part, error))
                return false;
            ParseTargetDescription(part, found, includes);
        }
    }
    regs_.clear();
    if (found.empty()) {
        // No description: the classic ARM 'g' layout (r0-r15, f0-f7, fps, cpsr).
        static const char* names[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                      "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
        // The -1 asks for the next free number, which gives r0 to pc 0-15, f0 to f7 16-23, fps 24
        // and xpsr 25. The sizes add up to 64 + 96 + 4 + 4 = 168 bytes.
        for (unsigned i = 0; i < 16; ++i)
            found.push_back({names[i], 32, -1});
        for (unsigned i = 0; i < 8; ++i)
            found.push_back({"f" + std::to_string(i), 96, -1});
        found.push_back({"fps", 32, -1});
        found.push_back({"xpsr", 32, -1});
    }
    int next = 0;
    for (auto& r : found) {
        // A register without a number follows the one before it: after one numbered 25, the next
        // unnumbered one becomes 26.
        int num = r.regnum >= 0 ? r.regnum : next;
        // The bound on the number keeps a bad description from growing regs_ without limit, and
        // sizes must be whole bytes because offsets are counted in bytes.
        if (num > 4096 || r.bits == 0 || r.bits > 512 || r.bits % 8) {
            error = "invalid register in the target description: " + r.name;
            return false;
        }
        next = num + 1;
        // Numbers that are skipped get entries of zero bits. The register functions treat those as
        // "no register", and they take no space in the offsets below.
        if (static_cast<size_t>(num) >= regs_.size())
            regs_.resize(static_cast<size_t>(num) + 1, RegInfo{"", 0, 0});
        regs_[static_cast<size_t>(num)] = RegInfo{r.name, r.bits, 0};
    }
    // Offsets follow the register number, not the order in the description, so they can only be
    // computed once all registers are in place. With 32-bit registers 0 and 1 and then 3, register
    // 3 starts at byte 8.
    size_t offset = 0;
    for (auto& r : regs_) {
        r.offset = offset;
        offset += r.bits / 8;
    }
    gSize_ = offset;
    log::Diag("target description: " + std::to_string(found.size()) + " registers");
    return true;
}

// Decodes a stop reply and, as a side effect, puts the register values it carries into the cache.
// The layout must be loaded for that: values for unknown registers or of the wrong length are
// ignored. It does not touch the connection; the callers decide whether a bad reply ends it.
bool GdbClient::ParseStop(const std::string& packet, StopReply& stop, std::string& error)
{
    stop = StopReply{};
    stop.text = packet;
    // The shortest valid form is a letter and two hex digits, as in "S05". The check also keeps
    // the substr calls below in range.
    if (packet.size() < 3) {
        error = "malformed stop reply";
        return false;
    }
    uint64_t sig = 0;
    if (!ParseHexNumber(std::string_view(packet).substr(1, 2), sig)) {
        error = "malformed stop reply";
        return false;
    }
    // Set before the kind is known, so for 'W' the field holds the exit status instead of a signal
    // number.
    stop.signal = static_cast<int>(sig);
    switch (packet[0]) {
    case 'S': stop.kind = StopReply::Signal; return packet.size() == 3 || (error = "malformed stop reply", false);
    case 'T': {
        stop.kind = StopReply::Signal;
        std::string_view rest = std::string_view(packet).substr(3);
        while (!rest.empty()) {
            size_t semi = rest.find(';');
            std::string_view pair = rest.substr(0, semi);
            rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
            size_t colon = pair.find(':');
            if (colon == std::string_view::npos)
                continue;
            std::string_view key = pair.substr(0, colon), value = pair.substr(colon + 1);
            uint64_t regnum = 0;
            // In "T050d:00100020;" the signal is 5 and the key 0d is register 13, whose bytes,
            // lowest first, give 0x20001000. Names that are neither hex nor a watch key are
            // skipped, so additions by a server do no harm.
            if (key.size() <= 4 && ParseHexNumber(key, regnum)) {
                // An expedited register: known without asking until the target runs again.
                CacheRegister(static_cast<unsigned>(regnum), value);
                continue;
            }
            if (key == "watch" || key == "rwatch" || key == "awatch") {
                uint64_t a = 0;
                // An unreadable address leaves watch unset, and the stop is still reported as an
                // ordinary one.
                if (ParseHexNumber(value, a)) {
                    stop.watch = true;
                    stop.watchAddr = a;
                }
            }
        }
        return true;
    }
    case 'W':
    case 'X': stop.kind = StopReply::Exited; return true;
    default: error = "malformed stop reply"; return false;
    }
}

// Returns once the command is sent, without waiting for a stop: that comes later through PollStop
// or AwaitStop. Exchange would not do here, as it would give up a target that simply runs longer
// than the reply time-out.
bool GdbClient::SendResume(const std::string& command, std::string& error) { return SendPacket(command, error); }

// Parses a request such as "Fopen,8000/9,0,1b6" into the name "open" and the values 0x8000, 9, 0
// and 0x1b6: a pointer/length pair becomes two entries. The packet must not be empty. On failure
// stop has already been overwritten, and its kind has not been set to FileIO.
bool GdbClient::ParseFileIO(const std::string& packet, StopReply& stop)
{
    stop = StopReply{};
    stop.text = packet;
    std::string_view rest = std::string_view(packet).substr(1);
    size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    // The name must be 1 to 15 lowercase letters; anything else counts as malformed.
    if (name.empty() || name.size() >= 16)
        return false;
    for (char c : name)
        if (!(c >= 'a' && c <= 'z'))
            return false;
    stop.func = std::string(name);
    if (comma == std::string_view::npos) {
        stop.kind = StopReply::FileIO;
        return true;
    }
    rest = rest.substr(comma + 1);
    for (;;) {
        comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        size_t slash = item.find('/');
        std::string_view parts[2] = {item.substr(0, slash),
                                     slash == std::string_view::npos ? std::string_view() : item.substr(slash + 1)};
        for (int i = 0; i < (slash == std::string_view::npos ? 1 : 2); ++i) {
            uint64_t v = 0;
            // At most six values are taken, with both halves of a pair counted, and none may be
            // empty, so a trailing comma or slash makes the request malformed.
            if (parts[i].empty() || parts[i].size() > 16 || !ParseHexNumber(parts[i], v) || stop.params.size() >= 6)
                return false;
            stop.params.push_back(v);
        }
        if (comma == std::string_view::npos)
            break;
        rest = rest.substr(comma + 1);
    }
    stop.kind = StopReply::FileIO;
    return true;
}

// Answers a File-I/O request. The reply lets the target go on, so no answer is read here; the next
// packet comes through PollStop. Result -1 with error 4 and stop set gives "F-1,4,C".
bool GdbClient::SendFileIOReply(int64_t result, int32_t errnum, bool stop, std::string& error)
{
    char buffer[64];
    // The subtraction is done unsigned because the smallest int64_t has no positive counterpart
    // and negating it would overflow.
    const uint64_t magnitude = result < 0 ? uint64_t(0) - uint64_t(result) : uint64_t(result);
    int n = std::snprintf(buffer, sizeof buffer, "F%s%llx", result < 0 ? "-" : "", (unsigned long long)magnitude);
    if (errnum)
        n += std::snprintf(buffer + n, sizeof buffer - size_t(n), ",%x", unsigned(errnum));
    if (stop)
        std::snprintf(buffer + n, sizeof buffer - size_t(n), "%s,C", errnum ? "" : ",0");
    return SendPacket(buffer, error);
}

// Sends one bare byte outside the packet framing, so there is no acknowledgement to wait for. The
// stop it causes arrives like any other and must be fetched with PollStop or AwaitStop.
bool GdbClient::SendInterrupt(std::string& error)
{
    if (lost_ || !socket_.IsOpen()) {
        error = "not connected";
        return false;
    }
    log::Packet("-> \\x03");
    if (!socket_.SendAll("\x03", 1, timeouts_.replyMs, error)) {
        MarkLost(error);
        return false;
    }
    return true;
}

// Returns 1 with stop filled in, 0 if the target still runs when the time is up, and -1 on
// failure. A File-I/O request also counts as a stop, so callers have to look at stop.kind.
int GdbClient::PollStop(int timeoutMs, StopReply& stop, std::string& error)
{
    if (lost_) {
        error = "connection lost: " + lostReason_;
        return -1;
    }
    auto deadline = After(timeoutMs);
    for (;;) {
        // Acks and notifications answer nothing while the target runs. Take only complete input; a poll
        // must not block on a half-received packet.
        DropStrayEvents();
        if (pending_.empty()) {
            char buffer[16384];
            long n = socket_.Receive(buffer, sizeof buffer, MsLeft(deadline), error);
            if (n < 0) {
                MarkLost(error);
                return -1;
            }
            if (n > 0) {
                std::vector<FrameEvent> events;
                decoder_.Feed(buffer, static_cast<size_t>(n), events);
                for (auto& e : events)
                    pending_.push_back(std::move(e));
                DropStrayEvents();
            }
            if (pending_.empty()) {
                // Checked only after a read, so a time-out of 0 still looks at the socket once.
                if (MsLeft(deadline) == 0)
                    return 0;
                continue;
            }
        }
        std::string packet;
        // The queue now starts with a packet or a bad frame. For a packet this returns without
        // reading from the socket; for a bad frame it waits up to the reply time-out for the
        // repeat, which may exceed the time given to the poll.
        if (!ReadPacket(packet, timeouts_.replyMs, error))
            return -1;
        // Output of a running target: it still runs, and a poll ends on time however much it prints.
        if (IsConsoleOutput(packet)) {
            LogConsoleOutput(packet);
            if (MsLeft(deadline) == 0)
                return 0;
            continue;
        }
        // Has to come before ParseStop, which knows no 'F' and would make the caller end the
        // connection over a valid request.
        if (!packet.empty() && packet[0] == 'F') {
            // File-I/O request: the CPU waits for the answer, which the debugger gives at the next resume.
            if (ParseFileIO(packet, stop))
                return 1;
            // Malformed: refuse it and let the target run on.
            log::Warn("malformed File-I/O request: " + log::Printable(packet, 60));
            std::string e2;
            if (!SendPacket("F-1,16", e2)) {
                error = e2;
                return -1;
            }
            if (MsLeft(deadline) == 0)
                return 0;
            continue;
        }
        if (!ParseStop(packet, stop, error)) {
            error = "malformed stop reply from the GDB server: " + log::Printable(packet, 60);
            MarkLost(error);
            return -1;
        }
        return 1;
    }
}

// Polls in slices chosen by ReplyWait until there is a stop, a failure or the wait is over. The
// results are those of PollStop, so 0 means that the target is still running.
int GdbClient::AwaitStop(int timeoutMs, StopReply& stop, std::string& error)
{
    ReplyWait wait(timeoutMs, timeouts_.hostLoad);
    for (;;) {
        const int r = PollStop(wait.NextMs(), stop, error);
        if (r == 1)
            wait.Answered();
        if (r != 0 || wait.Over())
            return r;
    }
}

// Notices a closed connection between commands, without waiting. The byte is only peeked at and
// stays in the socket for the next real read.
bool GdbClient::CheckPeer()
{
    if (lost_ || !socket_.IsOpen())
        return false;
    char c;
    ssize_t r = ::recv(socket_.Fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    // A result of 0 is an orderly close by the peer. "Would block" means an open connection with
    // nothing to read, and an interrupted call says nothing about the peer, so neither ends the
    // connection.
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        MarkLost("connection closed by the peer");
        return false;
    }
    return true;
}

size_t GdbClient::MaxReadChunk() const
{
    // Reply: hex digits of the data; leave room for the frame.
    size_t n = packetSize_ / 2;
    return std::max<size_t>(n, 16);
}

size_t GdbClient::MaxWriteChunk() const
{
    // "Maaaaaaaa,nnnn:" plus hex digits.
    size_t n = packetSize_ > 32 ? (packetSize_ - 32) / 2 : 16;
    return std::max<size_t>(n, 16);
}

// Reads up to n bytes into data, which must have room for all of them. It succeeds with got below
// n when only the start of the range is readable, so callers must check got; it fails if nothing
// could be read. Up to pipeline_ requests are under way at once.
bool GdbClient::ReadMemory(uint64_t addr, size_t n, uint8_t* data, size_t& got, std::string& error)
{
    got = 0;
    if (lost_ || !socket_.IsOpen()) {
        error = lostReason_.empty() ? "not connected" : "connection lost: " + lostReason_;
        return false;
    }
    // Requests go out ahead of the replies, which come in order; after a short or refused reply the rest
    // of the replies in flight are read and dropped.
    size_t chunk = MaxReadChunk();
    std::deque<size_t> inflight; // lengths asked
    size_t next = 0, refused = 0;
    bool stop = false;
    std::string refusal;
    for (;;) {
        while (!stop && inflight.size() < pipeline_ && next < n) {
            size_t len = std::min(chunk, n - next);
            std::string request = "m" + ToHexNumber(addr + next) + "," + ToHexNumber(len);
            // SendPacket would wait for an acknowledgement after each request and so undo the
            // overlap. Here the acknowledgements are left in the stream, and ReadPacket skips them
            // while it looks for the replies.
            if (pipeline_ > 1) {
                std::string frame = EncodePacket(request);
                if (log::PacketsEnabled())
                    log::Packet("-> " + log::Printable(frame));
                if (!socket_.SendAll(frame.data(), frame.size(), timeouts_.replyMs, error)) {
                    MarkLost(error);
                    return false;
                }
            } else if (!SendPacket(request, error)) {
                return false;
            }
            inflight.push_back(len);
            next += len;
        }
        if (inflight.empty())
            break;
        size_t len = inflight.front();
        inflight.pop_front();
        std::string reply;
        if (!ReadPacket(reply, timeouts_.replyMs, error))
            return false;
        // The reply was still read off the stream, which keeps later commands in step. Its data
        // must not be used, as it would leave a gap in the buffer.
        if (stop)
            continue;
        if (IsError(reply) || reply.empty()) {
            stop = true;
            // With 200-byte requests and the third one refused, got is 400 and refused is 200, so
            // the search below starts at addr + 400.
            refused = len;
            refusal = reply;
            continue;
        }
        // A reply may be shorter than asked but not longer: the length check keeps it from being
        // written past the part of the buffer meant for it.
        if (reply.size() % 2 || reply.size() > 2 * len || !ParseHexBytes(reply, data + got, reply.size() / 2)) {
            error = "malformed memory reply from the GDB server";
            MarkLost(error);
            return false;
        }
        got += reply.size() / 2;
        if (reply.size() < 2 * len)
            stop = true; // short read: the rest is not accessible
    }
    // A refused request may still hold readable bytes before the inaccessible ones: narrow it down.
    if (refused > 1) {
        size_t more = 0;
        if (ReadPrefix(addr + got, refused, data + got, more, error) < 0)
            return false;
        got += more;
    }
    if (got == 0 && n > 0) {
        error = "memory at 0x" + ToHexNumber(addr) + " cannot be read (" + refusal + ")";
        return false;
    }
    return true;
}

// Finds how many bytes from addr on are readable by asking for ever smaller halves. Returns -1 on
// failure, 0 if a single byte is refused and 1 otherwise, where got may still be 0. With 5 of 16
// bytes readable it asks for 16, 8, 4, 4, 2, 1 and 1 bytes and ends with got = 5.
int GdbClient::ReadPrefix(uint64_t addr, size_t len, uint8_t* data, size_t& got, std::string& error)
{
    got = 0;
    std::string reply;
    if (!Exchange("m" + ToHexNumber(addr) + "," + ToHexNumber(len), reply, error))
        return -1;
    if (!IsError(reply) && !reply.empty()) {
        if (reply.size() % 2 || reply.size() > 2 * len || !ParseHexBytes(reply, data, reply.size() / 2)) {
            error = "malformed memory reply from the GDB server";
            MarkLost(error);
            return -1;
        }
        got = reply.size() / 2;
        return 1;
    }
    if (len <= 1)
        return 0;
    // Halves: the readable part is a prefix.
    size_t half = len / 2, first = 0, second = 0;
    int r = ReadPrefix(addr, half, data, first, error);
    if (r < 0)
        return -1;
    got = first;
    // The first half already ends early, so the readable part ends there and the second half need
    // not be asked for.
    if (first < half)
        return 1;
    r = ReadPrefix(addr + half, len - half, data + half, second, error);
    if (r < 0)
        return -1;
    got += second;
    return 1;
}

// Writes the range piece by piece and stops at the first refusal. Pieces written before that stay
// written, and the message names the address of the piece that failed. Sending a write also
// empties the register cache.
bool GdbClient::WriteMemory(uint64_t addr, size_t n, const uint8_t* data, std::string& error)
{
    size_t done = 0;
    while (done < n) {
        size_t len = std::min(MaxWriteChunk(), n - done);
        std::string reply;
        bool sent = false;
        if (useX_) {
            // Binary writes halve the traffic, and each fills the packet as far as its escaped bytes allow (a
            // packet round trip costs more than its bytes); hex when the server does not know them. Room is left
            // for the longest header ("Xaaaaaaaa,nnnnnnnn:") and the frame.
            constexpr size_t kHeaderRoom = 19 + 8;
            const size_t room = packetSize_ > kHeaderRoom + 16 ? packetSize_ - kHeaderRoom : 16;
            // The number of data bytes whose escaped form fits into room. With a packet size of
            // 400, room is 400 - 27 = 373, so that many bytes fit if none needs escaping.
            const size_t fit = EscapedPrefix(data + done, n - done, room);
            if (fit > 0) {
                std::string header = ToHexNumber(addr + done) + "," + ToHexNumber(fit) + ":";
                if (!Exchange("X" + header + std::string(reinterpret_cast<const char*>(data + done), fit), reply,
                              error))
                    return false;
                if (reply.empty())
                    useX_ = false;
                else {
                    sent = true;
                    len = fit;
                }
            }
        }
        if (!sent) {
            if (!Exchange("M" + ToHexNumber(addr + done) + "," + ToHexNumber(len) + ":" + ToHex(data + done, len),
                          reply, error))
                return false;
        }
        if (reply != "OK") {
            error =
                "memory at 0x" + ToHexNumber(addr + done) + " cannot be written (" + log::Printable(reply, 40) + ")";
            return false;
        }
        done += len;
    }
    return true;
}

// Stores a register value sent as hex, lowest byte first: "78563412" becomes 0x12345678. Values
// whose length does not match the register are ignored. Of registers wider than 64 bits only the
// low 8 bytes are kept.
void GdbClient::CacheRegister(unsigned index, std::string_view hex)
{
    if (index >= regs_.size() || regs_[index].bits == 0 || hex.size() != regs_[index].bits / 4)
        return;
    std::vector<uint8_t> buf;
    // 'x' digits: the server cannot read it now; its own 'p' says so.
    if (hex.find('x') != std::string_view::npos || !ParseHexBytes(hex, buf))
        return;
    uint64_t value = 0;
    for (size_t i = 0; i < buf.size() && i < 8; ++i)
        value |= static_cast<uint64_t>(buf[i]) << (8 * i);
    // Overwrites an existing entry, so that each register appears once and a lookup cannot find an
    // older value first.
    for (auto& [cached, v] : regCache_)
        if (cached == index) {
            v = value;
            return;
        }
    regCache_.emplace_back(index, value);
}

// Reads all registers with one 'g', returns the raw bytes and caches each register the reply
// covers. gBytes_ remembers how much this server sends, which may be less than the layout
// describes.
bool GdbClient::ReadAllRegisters(std::vector<uint8_t>& raw, std::string& error)
{
    std::string reply;
    if (!Exchange("g", reply, error))
        return false;
    if (reply.empty() || IsError(reply)) {
        error = "registers cannot be read (" + (reply.empty() ? std::string("not supported") : reply) + ")";
        return false;
    }
    // Unavailable registers come as 'x'; read them as zero.
    std::string digits = reply;
    for (char& c : digits)
        if (c == 'x')
            c = '0';
    if (!ParseHexBytes(digits, raw)) {
        error = "malformed register reply from the GDB server";
        MarkLost(error);
        return false;
    }
    gBytes_ = raw.size();
    for (unsigned i = 0; i < regs_.size(); ++i) {
        const RegInfo& r = regs_[i];
        // Cut from the reply as received, not from the zeroed copy, so CacheRegister still sees
        // the 'x' digits and does not store an unavailable register as 0. Two digits per byte: a
        // 32-bit register at byte offset 4 lies at characters 8 to 15.
        if (r.bits && r.offset + r.bits / 8 <= raw.size())
            CacheRegister(i, std::string_view(reply).substr(2 * r.offset, r.bits / 4));
    }
    return true;
}

// Tries the cache first, then one 'g' for all registers, then a 'p' for this one alone. As with
// the cache, only the low 64 bits of a wider register are returned.
bool GdbClient::ReadRegister(unsigned index, uint64_t& value, std::string& error)
{
    if (index >= regs_.size() || regs_[index].bits == 0) {
        error = "no register " + std::to_string(index);
        return false;
    }
    auto cached = [&] {
        for (const auto& [i, v] : regCache_)
            if (i == index && !lost_) {
                value = v;
                return true;
            }
        return false;
    };
    if (cached())
        return true;
    const RegInfo& r = regs_[index];
    size_t bytes = r.bits / 8;
    // After a stop one 'g' answers for the PC, SP and the rest that a halt needs; a server that refuses it
    // is asked register by register from then on.
    if (useG_ && (gBytes_ == 0 || r.offset + bytes <= gBytes_)) {
        std::vector<uint8_t> all;
        if (ReadAllRegisters(all, error)) {
            // A successful 'g' may still lack this register, if it came as 'x' digits or past the
            // end of the reply; then 'p' is tried.
            if (cached())
                return true;
        } else if (lost_) {
            return false;
        } else {
            log::Diag("registers are read one by one: " + error);
            useG_ = false;
        }
    }
    if (!useP_) {
        error = "register " + r.name + " is not in the register packet";
        return false;
    }
    std::string reply;
    if (!Exchange("p" + ToHexNumber(index), reply, error))
        return false;
    if (reply.empty()) {
        // An empty reply means that the command itself is unknown, so it is not tried again for
        // other registers. An error reply concerns only this register and leaves 'p' in use.
        useP_ = false;
        error = "register " + r.name + " cannot be read (not supported)";
        return false;
    }
    if (IsError(reply)) {
        error = "register " + r.name + " cannot be read (" + reply + ")";
        return false;
    }
    if (reply.find('x') != std::string::npos) {
        error = "register " + r.name + " is not available";
        return false;
    }
    std::vector<uint8_t> buf;
    if (reply.size() != 2 * bytes || !ParseHexBytes(reply, buf)) {
        error = "malformed register reply from the GDB server";
        MarkLost(error);
        return false;
    }
    value = 0;
    for (size_t i = 0; i < bytes && i < 8; ++i)
        value |= static_cast<uint64_t>(buf[i]) << (8 * i);
    regCache_.emplace_back(index, value);
    return true;
}

// Sends the value lowest byte first, in the full width of the register. Bytes past the eighth go
// out as zero, and value bits above the register's width are dropped. The new value is not cached:
// sending 'P' empties the cache, so the next read shows what the target really holds.
bool GdbClient::WriteRegister(unsigned index, uint64_t value, std::string& error)
{
    if (index >= regs_.size() || regs_[index].bits == 0) {
        error = "no register " + std::to_string(index);
        return false;
    }
    size_t bytes = regs_[index].bits / 8;
    std::vector<uint8_t> buf(bytes, 0);
    for (size_t i = 0; i < bytes && i < 8; ++i)
        buf[i] = static_cast<uint8_t>(value >> (8 * i));
    std::string reply;
    if (!Exchange("P" + ToHexNumber(index) + "=" + ToHex(buf.data(), buf.size()), reply, error))
        return false;
    if (reply != "OK") {
        error = "register " + regs_[index].name + " cannot be written (" + log::Printable(reply, 40) + ")";
        return false;
    }
    return true;
}

// Returns 1 if the server accepted the request, 0 if it does not support this type and -1 with
// error set otherwise. A refusal gives -1 too, with the connection still usable. The type must be
// 0 to 9, as it is sent as a single digit.
int GdbClient::SetBreakWatch(bool insert, int type, uint64_t addr, unsigned kind, std::string& error)
{
    std::string reply;
    std::string cmd =
        std::string(insert ? "Z" : "z") + char('0' + type) + "," + ToHexNumber(addr) + "," + ToHexNumber(kind);
    if (!Exchange(cmd, reply, error))
        return -1;
    if (reply == "OK")
        return 1;
    if (reply.empty())
        return 0;
    error = "the GDB server refused " + cmd + " (" + log::Printable(reply, 40) + ")";
    return -1;
}

// A server that offers no memory map is no failure: the result is true with an empty list.
bool GdbClient::ReadMemoryMap(std::vector<FlashRegion>& flash, std::string& error)
{
    flash.clear();
    if (!HasFeature("qXfer:memory-map:read+"))
        return true;
    std::string xml;
    if (!ReadXfer("memory-map", "", xml, error))
        return false;
    ParseMemoryMap(xml, flash);
    return true;
}

bool GdbClient::FlashErase(uint32_t addr, uint32_t length, std::string& error)
{
    std::string reply;
    // Erasing is slow, so this waits up to 20 times the usual reply time-out.
    if (!Exchange("vFlashErase:" + ToHexNumber(addr) + "," + ToHexNumber(length), reply, error, timeouts_.replyMs * 20))
        return false;
    if (reply != "OK") {
        error = "flash at 0x" + ToHexNumber(addr) + " cannot be erased (" + log::Printable(reply, 40) + ")";
        return false;
    }
    return true;
}

// Sends the data in pieces, each filled as far as escaping allows. With a packet size of 400 and
// an 8-digit address, room is 400 - 21 - 8 = 371, enough for 371 plain bytes or 185 that all need
// escaping.
bool GdbClient::FlashWrite(uint32_t addr, const uint8_t* data, size_t n, std::string& error)
{
    size_t done = 0;
    while (done < n) {
        // As much as fits in one packet after escaping.
        std::string header = "vFlashWrite:" + ToHexNumber(addr + done) + ":";
        size_t room = packetSize_ > header.size() + 8 ? packetSize_ - header.size() - 8 : 16;
        size_t len = 0, escaped = 0;
        while (done + len < n) {
            uint8_t c = data[done + len];
            size_t cost = (c == '$' || c == '#' || c == '}' || c == '*') ? 2 : 1;
            // Tested before the byte is added, so an escaped pair is never split across two
            // packets. After Attach the packet size is at least 64, so room holds more than one
            // pair and each pass makes progress.
            if (escaped + cost > room)
                break;
            escaped += cost;
            ++len;
        }
        std::string reply;
        std::string body(reinterpret_cast<const char*>(data + done), len); // escaped by the framing
        if (!Exchange(header + body, reply, error, timeouts_.replyMs * 5))
            return false;
        if (reply != "OK") {
            error = "flash at 0x" + ToHexNumber(addr + done) + " cannot be written (" + log::Printable(reply, 40) + ")";
            return false;
        }
        done += len;
    }
    return true;
}

// Ends a run of erases and writes. The protocol lets a server put off the actual programming until
// this packet, so a failure may show up only here.
bool GdbClient::FlashDone(std::string& error)
{
    std::string reply;
    if (!Exchange("vFlashDone", reply, error, timeouts_.replyMs * 20))
        return false;
    if (reply != "OK") {
        error = "flash programming failed (" + log::Printable(reply, 40) + ")";
        return false;
    }
    return true;
}

// Runs a monitor command and gathers its text. It reads the packets itself instead of using
// Exchange, as console output is here the result. Complete answers, such as an error or an empty
// reply, leave the connection usable; where more packets may follow, it is marked as lost.
bool GdbClient::Monitor(const std::string& command, std::string& output, std::string& error)
{
    output.clear();
    if (!SendPacket("qRcmd," + ToHex(reinterpret_cast<const uint8_t*>(command.data()), command.size()), error))
        return false;
    // Monitor commands may take a while (flash erase), but not forever.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.replyMs * 20);
    for (int parts = 0; parts < 100000; ++parts) {
        std::string reply;
        // Each wait is at most three reply time-outs and never past the deadline; the lower bound
        // of 1 ms still gives the last read a moment.
        if (!ReadPacket(reply, std::max(1, std::min(timeouts_.replyMs * 3, MsLeft(deadline))), error))
            return false;
        // Has to come before the test for 'O', or the final "OK" would be read as malformed
        // output.
        if (reply == "OK")
            return true;
        if (reply.empty()) {
            error = "the GDB server has no monitor commands";
            return false;
        }
        if (reply[0] == 'O') {
            std::vector<uint8_t> text;
            if (!ParseHexBytes(std::string_view(reply).substr(1), text)) {
                error = "malformed monitor output";
                MarkLost(error);
                return false;
            }
            output.append(text.begin(), text.end());
            if (output.size() > (1 << 20)) {
                error = "monitor output too long";
                MarkLost(error);
                return false;
            }
            if (MsLeft(deadline) == 0) {
                // The answer is still to come: the stream would be out of step with our requests.
                error = "monitor command does not end";
                MarkLost(error);
                return false;
            }
            continue;
        }
        if (IsError(reply)) {
            error = "monitor command failed (" + reply + ")";
            return false;
        }
        // Some servers answer with hex text instead of O packets.
        std::vector<uint8_t> text;
        if (ParseHexBytes(reply, text)) {
            output.append(text.begin(), text.end());
            return true;
        }
        error = "unexpected monitor reply";
        return false;
    }
    error = "monitor output too long";
    MarkLost(error);
    return false;
}

} // namespace vantle
