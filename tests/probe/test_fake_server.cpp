// A small fake GDB server that misbehaves: malformed, truncated, oversized and slow replies, and closing
// mid-session. The library must report an error and never hang or read past what it was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "framing.h"
#include "probe_test_util.h"

using namespace probetest;

namespace {

struct Reply
{
    std::string raw; // bytes sent as they are (a frame, or anything)
    int delayMs = 0;
    bool close = false;  // close the connection after sending
    bool run = false;    // the target runs now: the next interrupt stops it
    int haltDelayMs = 0; // run: the stop reply to that interrupt comes this late
    bool flood = false;  // send raw again and again until the client goes
    int byteMs = 0;      // send one byte every byteMs milliseconds
};

std::string Frame(const std::string& payload) { return vantle::EncodePacket(payload); }

// Target-order hex of a 32-bit register.
std::string Hex32(uint32_t v) { return vantle::ToHex(reinterpret_cast<const uint8_t*>(&v), 4); }

// The 'g' reply of the classic layout (r0-r15, f0-f7, fps, cpsr) with the given SP and PC, the rest zero.
std::string AllRegisters(uint32_t pc, uint32_t sp = 0)
{
    std::string hex(2 * (16 * 4 + 8 * 12 + 4 + 4), '0');
    hex.replace(2 * 13 * 4, 8, Hex32(sp));
    hex.replace(2 * 15 * 4, 8, Hex32(pc));
    return hex;
}

// Serves one connection. The handler answers each packet; unhandled packets get the default answers of a
// plain target (halted, classic register layout, zeroed memory).
class FakeServer
{
public:
    using Handler = std::function<bool(const std::string& packet, Reply& reply)>;

    explicit FakeServer(Handler handler)
        : handler_(std::move(handler))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void Serve()
    {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 50) == 0) {}
        if (stop_)
            return;
        int fd = ::accept(listen_, nullptr, nullptr);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        bool running = false;
        int haltDelayMs = 0;
        while (!stop_) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            for (;;) {
                size_t start = in.find_first_of("$\x03");
                if (start == std::string::npos) {
                    in.clear();
                    break;
                }
                if (in[start] == '\x03') {
                    in.erase(0, start + 1);
                    if (running && !Send(fd, {Frame("T02"), haltDelayMs}))
                        goto done;
                    running = false;
                    continue;
                }
                size_t hash = in.find('#', start);
                if (hash == std::string::npos || hash + 3 > in.size()) {
                    in.erase(0, start);
                    break;
                }
                std::string packet = in.substr(start + 1, hash - start - 1);
                in.erase(0, hash + 3);
                ::write(fd, "+", 1);
                Reply reply;
                if (!handler_(packet, reply))
                    reply = Default(packet, running);
                running = running || reply.run;
                if (reply.run)
                    haltDelayMs = reply.haltDelayMs;
                if (!reply.raw.empty() || reply.close)
                    if (!Send(fd, reply))
                        goto done;
            }
        }
    done:
        ::close(fd);
    }

    // Sends without blocking on a client that no longer reads, so that the server can always be stopped.
    bool Send(int fd, const Reply& reply)
    {
        if (reply.delayMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        do {
            size_t off = 0;
            while (off < reply.raw.size()) {
                if (stop_)
                    return false;
                size_t n = reply.byteMs ? 1 : reply.raw.size() - off;
                ssize_t w = ::send(fd, reply.raw.data() + off, n, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    pollfd q{fd, POLLOUT, 0};
                    ::poll(&q, 1, 50);
                    continue;
                }
                if (w <= 0)
                    return false;
                off += static_cast<size_t>(w);
                if (reply.byteMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.byteMs));
            }
        } while (reply.flood);
        return !reply.close;
    }

    static Reply Default(const std::string& packet, bool& running)
    {
        if (packet.rfind("qSupported", 0) == 0)
            return {Frame("PacketSize=1000")};
        if (packet == "?")
            return {Frame("S05")};
        if (packet[0] == 'm') {
            size_t comma = packet.find(',');
            size_t n = std::strtoul(packet.c_str() + comma + 1, nullptr, 16);
            return {Frame(std::string(2 * n, '0'))};
        }
        if (packet[0] == 'p')
            return {Frame("00000000")};
        if (packet == "g")
            return {Frame(std::string(2 * (16 * 4 + 8 * 12 + 4 + 4), '0'))};
        if (packet == "c") {
            running = true;
            return {};
        }
        if (packet == "s")
            return {Frame("S05")};
        if (packet[0] == 'M' || packet[0] == 'P' || packet[0] == 'Z' || packet[0] == 'z' || packet == "D")
            return {Frame("OK")};
        return {Frame("")};
    }

    Handler handler_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ProbeFakeServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ShortTimeouts(false);
        InstallHandlers();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
    void TearDown() override
    {
        VANTLEARM_Close();
        ::unsetenv("VANTLE_TIMEOUT_MS");
        ::unsetenv("VANTLE_HOST_LOAD");
    }
    // Waits of 300 ms, for the tests of servers that answer late or never; the next Connect takes them. They
    // are kept to the letter however busy the machine is (the host taken as idle), unless hostLoad says
    // otherwise. Every other test keeps the library's own waits: a loaded machine can hold a thread for 300 ms.
    static void ShortTimeouts(bool on = true, const char* hostLoad = "idle")
    {
        if (on) {
            ::setenv("VANTLE_TIMEOUT_MS", "300", 1);
            ::setenv("VANTLE_HOST_LOAD", hostLoad, 1);
        } else {
            ::unsetenv("VANTLE_TIMEOUT_MS");
            ::unsetenv("VANTLE_HOST_LOAD");
        }
    }
    static bool Connect(FakeServer& server)
    {
        return VANTLEARM_SelectIP(server.Address().c_str(), 0) == 0 && VANTLEARM_Connect() == 0;
    }
    // After a protocol fault the session is lost: every call fails, nothing blocks.
    static void ExpectLost()
    {
        EXPECT_LT(VANTLEARM_IsHalted(), 0);
        EXPECT_FALSE(VANTLEARM_IsConnected());
        uint8_t buf[4];
        EXPECT_LT(VANTLEARM_ReadMemEx(0, 4, buf, 0), 0);
        EXPECT_NE(VANTLEARM_Step(), 0);
    }
};

TEST_F(ProbeFakeServer, BadMemoryRepliesAreErrors)
{
    struct Case
    {
        const char* name;
        Reply reply;
        bool timesOut = false; // the read ends by its time-out (a wait for an answer or a resend)
    };
    const Case cases[] = {
        {"not hex", {Frame("zz11")}},
        {"odd length", {Frame("001")}},
        {"more than asked", {Frame("0011223344")}},
        {"bad checksum", {"$0011#00"}, true},
        {"truncated, then closed", {"$00", 0, true}},
        {"closed", {"", 0, true}},
        {"too slow", {Frame("0011"), 1000}, true},
        {"oversized", {"$" + std::string(3 << 20, '0')}, true},
        {"run-length past the limit", {"$" + std::string(1, '0') + std::string(100000, '*') + "#00"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Messages::Get().Clear();
        ShortTimeouts(c.timesOut);
        FakeServer server([&c](const std::string& packet, Reply& reply) {
            if (packet.rfind("m1000,", 0) != 0)
                return false;
            reply = c.reply;
            return true;
        });
        ASSERT_TRUE(Connect(server)) << Messages::Get().AllErrors();
        uint8_t ok[2];
        EXPECT_EQ(VANTLEARM_ReadMemEx(0, 2, ok, 0), 2) << "a good read before the fault";
        uint8_t buf[2] = {0xAA, 0xAA};
        EXPECT_LT(VANTLEARM_ReadMemEx(0x1000, 2, buf, 0), 0);
        EXPECT_FALSE(Messages::Get().AllErrors().empty());
        ExpectLost();
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, ErrorReplyFailsOnlyThatRead)
{
    // "E14" is an answer (memory not accessible), not a protocol fault.
    FakeServer server([](const std::string& packet, Reply& reply) {
        if (packet.rfind("m1000,", 0) != 0)
            return false;
        reply = {Frame("E14")};
        return true;
    });
    ASSERT_TRUE(Connect(server));
    uint8_t buf[4];
    EXPECT_LT(VANTLEARM_ReadMemEx(0x1000, 4, buf, 0), 0);
    EXPECT_EQ(VANTLEARM_IsHalted(), 1);
    EXPECT_EQ(VANTLEARM_ReadMemEx(0, 4, buf, 0), 4);
}

TEST_F(ProbeFakeServer, BadRegisterReplies)
{
    // A 'p' case comes from a server that refuses 'g', so the register is asked for alone.
    struct Case
    {
        char packet;
        const char* reply;
    };
    const Case cases[] = {{'p', "0011"}, {'p', "001122334455"}, {'p', "zzzzzzzz"}, {'g', "zzzzzzzz"}, {'g', "001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.packet) + " " + c.reply);
        FakeServer server([&c](const std::string& packet, Reply& reply) {
            if (packet[0] != 'p' && packet != "g")
                return false;
            reply = {Frame(packet[0] == c.packet ? c.reply : "")};
            return true;
        });
        ASSERT_TRUE(Connect(server));
        uint64_t v = 0;
        EXPECT_NE(VANTLEARM_ReadRegEx(0, &v), 0);
        ExpectLost();
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, RegistersOfAStopInOneRoundTrip)
{
    // After a step the PC and SP come from the stop reply when the server sends them along, else from one
    // 'g'; a server that refuses 'g' is asked register by register, and never asked for 'g' again. A
    // breakpoint set and removed meanwhile asks for none of them again.
    struct Case
    {
        const char* name;
        bool expedite;      // the stop reply carries SP and PC
        const char* gReply; // nullptr: the register packet
        int gAfter, pAfter; // packets of the second step and its reads
    };
    const Case cases[] = {
        {"stop reply with registers", true, nullptr, 0, 0},
        {"register packet", false, nullptr, 1, 0},
        {"register packet not supported", false, "", 0, 2},
        {"register packet refused", false, "E01", 0, 2},
    };
    const uint32_t sp = 0x20001000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::map<char, int> seen;
        int steps = 0;
        FakeServer server([&](const std::string& packet, Reply& reply) {
            std::lock_guard lock(mutex);
            ++seen[packet[0]];
            const uint32_t pc = 0x100 + 2 * uint32_t(steps);
            if (packet == "s") {
                ++steps;
                const uint32_t next = pc + 2;
                reply = {Frame(c.expedite ? "T050d:" + Hex32(sp) + ";0f:" + Hex32(next) + ";thread:01;" : "S05")};
            } else if (packet == "g") {
                reply = {Frame(c.gReply ? c.gReply : AllRegisters(pc, sp))};
            } else if (packet == "pd" || packet == "pf") {
                reply = {Frame(Hex32(packet == "pd" ? sp : pc))};
            } else {
                return false;
            }
            return true;
        });
        ASSERT_TRUE(Connect(server));
        ASSERT_EQ(VANTLEARM_Step(), 0) << Messages::Get().AllErrors();
        {
            std::lock_guard lock(mutex);
            seen.clear();
        }
        ASSERT_EQ(VANTLEARM_Step(), 0) << Messages::Get().AllErrors();
        EXPECT_EQ(Reg("pc"), 0x104u);
        EXPECT_EQ(Reg("sp"), sp);
        EXPECT_EQ(Reg("pc"), 0x104u);
        // Setting and removing a breakpoint leaves the registers as they were.
        const int bp = VANTLEARM_SetBPEx(0x200, VANTLE_BP_TYPE_ANY);
        ASSERT_GT(bp, 0);
        EXPECT_EQ(VANTLEARM_ClrBPEx(bp), 0);
        EXPECT_EQ(Reg("sp"), sp);
        EXPECT_EQ(Reg("pc"), 0x104u);
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen['Z'], 1);
        EXPECT_EQ(seen['z'], 1);
        EXPECT_EQ(seen['s'], 1);
        EXPECT_EQ(seen['g'], c.gAfter);
        EXPECT_EQ(seen['p'], c.pAfter);
        EXPECT_TRUE(Messages::Get().AllErrors().empty()) << Messages::Get().AllErrors();
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, RunningTargetFaults)
{
    struct Case
    {
        const char* name;
        Reply stop;            // what the server does when the target "runs"
        bool timesOut = false; // the wait for a resend ends by its time-out
    };
    const Case cases[] = {
        {"malformed stop reply", {Frame("T"), 20}},
        {"garbage stop reply", {Frame("Q05"), 20}},
        {"closes while running", {"", 20, true}},
        {"bad checksum", {"$S05#00", 20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShortTimeouts(c.timesOut);
        FakeServer server([&c](const std::string& packet, Reply& reply) {
            if (packet != "c")
                return false;
            reply = c.stop;
            return true;
        });
        ASSERT_TRUE(Connect(server));
        VANTLEARM_GoEx(0, 1);
        EXPECT_LT(WaitHalted(3000), 0);
        ExpectLost();
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, WaitForStopComesBackWithTheStopReply)
{
    // The device thread sleeps in this wait while a step runs to its breakpoint: the stop reply must end it (the
    // next IsHalted takes the reply), a silent server lets the time run out, and with nothing to wait for
    // (not connected, halted, lost) it answers at once.
    auto wait = reinterpret_cast<VANTLE_FUNC_WAIT_FOR_STOP*>(VANTLE_GetpFunc(VANTLE_IFUNC_WAIT_FOR_STOP));
    ASSERT_NE(wait, nullptr);
    EXPECT_LT(wait(10000), 0) << "not connected";
    std::atomic<int> runs{0};
    FakeServer server([&](const std::string& packet, Reply& reply) {
        if (packet != "c")
            return false;
        reply = {};
        if (++runs == 1) {
            reply.raw = Frame("T05");
            reply.delayMs = 200;
        } else {
            reply.close = true;
            reply.delayMs = 200;
        }
        return true;
    });
    ASSERT_TRUE(Connect(server));
    EXPECT_LT(wait(10000), 0) << "halted";
    // Whatever comes ends the wait; a stray byte before the reply leaves the target running.
    auto waitForHalt = [&] {
        int halted = 0;
        for (int i = 0; i < 5 && halted == 0; ++i)
            if (wait(10000) == 1)
                halted = VANTLEARM_IsHalted();
        return halted;
    };
    VANTLEARM_GoEx(0, 1);
    EXPECT_EQ(waitForHalt(), 1);
    EXPECT_LT(wait(10000), 0) << "the stop taken";
    VANTLEARM_GoEx(0, 1);
    int early = 1;
    for (int i = 0; i < 5 && early == 1 && VANTLEARM_IsHalted() == 0; ++i)
        early = wait(1);
    EXPECT_EQ(early, 0) << "nothing sent yet";
    EXPECT_LT(waitForHalt(), 0) << "the server went";
    EXPECT_LT(wait(10000), 0) << "lost";
}

TEST_F(ProbeFakeServer, TargetThatDoesNotStop)
{
    // The interrupt goes unanswered: Halt gives up after its time-out and the session is lost.
    ShortTimeouts();
    FakeServer server([](const std::string& packet, Reply& reply) {
        if (packet != "c")
            return false;
        reply = {};
        return true;
    });
    ASSERT_TRUE(Connect(server));
    VANTLEARM_GoEx(0, 1);
    EXPECT_EQ(VANTLEARM_IsHalted(), 0);
    // The fake answers interrupts only while it thinks the target runs; "c" was handled above, so it does not.
    EXPECT_NE(VANTLEARM_Halt(), 0);
    ExpectLost();
}

TEST_F(ProbeFakeServer, ALateAnswerIsWaitedForWhileTheHostIsStarved)
{
    // A busy host delays the server's answers: a reply or a halt that comes after the time-out (300 ms) is
    // waited for while the host is starved, and the session goes on. On a host that is not starved the same
    // lateness loses the connection, and a server that keeps its socket open but never answers is given up
    // on a starved host too, once the longest wait has passed.
    struct Case
    {
        const char* name;
        const char* hostLoad;
        bool halt;   // the late answer is the stop reply to an interrupt, else a memory read's reply
        int delayMs; // -1: no answer at all
        bool kept;
    };
    const Case cases[] = {
        {"late read, starved host", "starved", false, 900, true},
        {"late read, idle host", "idle", false, 900, false},
        {"read never answered, starved host", "starved", false, -1, false},
        {"late halt, starved host", "starved", true, 900, true},
        {"late halt, idle host", "idle", true, 900, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Messages::Get().Clear();
        ShortTimeouts(true, c.hostLoad);
        FakeServer server([&c](const std::string& packet, Reply& reply) {
            if (c.halt && packet == "c") {
                reply = {};
                reply.run = true;
                reply.haltDelayMs = c.delayMs;
                return true;
            }
            if (c.halt || packet != "m1000,4")
                return false;
            reply = c.delayMs < 0 ? Reply{} : Reply{Frame("01020304"), c.delayMs};
            return true;
        });
        ASSERT_TRUE(Connect(server)) << Messages::Get().AllErrors();
        if (c.halt) {
            VANTLEARM_GoEx(0, 1);
            EXPECT_EQ(VANTLEARM_IsHalted(), 0);
            EXPECT_EQ(VANTLEARM_Halt() == 0, c.kept) << Messages::Get().AllErrors();
        } else {
            uint8_t buf[4] = {};
            EXPECT_EQ(VANTLEARM_ReadMemEx(0x1000, 4, buf, 0) == 4, c.kept) << Messages::Get().AllErrors();
            if (c.kept) {
                EXPECT_EQ(buf[3], 4);
            }
        }
        if (c.kept) {
            EXPECT_EQ(VANTLEARM_IsHalted(), 1);
            EXPECT_TRUE(VANTLEARM_IsConnected());
            EXPECT_EQ(Messages::Get().AllErrors(), "");
        } else {
            ExpectLost();
        }
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, StepThatDoesNotEndIsInterrupted)
{
    // The step never reports by itself (an instruction waiting for an interrupt, the PC already past it):
    // the library stops it with an interrupt and the session goes on.
    ShortTimeouts();
    std::atomic<bool> stepped{false};
    FakeServer server([&](const std::string& packet, Reply& reply) {
        if (packet == "g") {
            reply = {Frame(AllRegisters(stepped ? 2 : 0))};
            return true;
        }
        if (packet != "s")
            return false;
        stepped = true;
        reply = {};
        reply.run = true;
        return true;
    });
    ASSERT_TRUE(Connect(server));
    EXPECT_EQ(VANTLEARM_Step(), 0) << Messages::Get().AllErrors();
    EXPECT_EQ(VANTLEARM_IsHalted(), 1);
    EXPECT_TRUE(VANTLEARM_IsConnected());
}

TEST_F(ProbeFakeServer, StepInterruptedBeforeItRanIsNotADoneStep)
{
    // A slow server (a loaded machine) takes the interrupt before it has run the instruction: the PC has
    // not moved. The step is sent once more; a server that never runs it makes the step fail, the
    // target halted and the session kept.
    struct Case
    {
        const char* name;
        int runsOnStep; // the step (1st, 2nd) that the server answers; 0 none
        int result;
        uint32_t pc; // after the step
    };
    const Case cases[] = {
        {"runs on the second step", 2, 0, 2},
        {"never runs", 0, 1, 0},
    };
    ShortTimeouts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Messages::Get().Clear();
        std::atomic<int> steps{0};
        std::atomic<bool> ran{false};
        FakeServer server([&](const std::string& packet, Reply& reply) {
            if (packet == "g") {
                reply = {Frame(AllRegisters(ran ? 2 : 0))};
                return true;
            }
            if (packet != "s")
                return false;
            if (++steps == c.runsOnStep) {
                ran = true;
                reply = {Frame("S05")};
            } else {
                reply = {};
                reply.run = true; // silent until interrupted
            }
            return true;
        });
        ASSERT_TRUE(Connect(server));
        EXPECT_EQ(VANTLEARM_Step(), c.result) << Messages::Get().AllErrors();
        EXPECT_EQ(steps.load(), 2);
        EXPECT_EQ(VANTLEARM_IsHalted(), 1);
        EXPECT_TRUE(VANTLEARM_IsConnected());
        EXPECT_EQ(VANTLEARM_ReadReg(15), c.pc);
        if (c.result != 0) {
            EXPECT_NE(Messages::Get().AllErrors().find("did not execute"), std::string::npos);
        }
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, ServerStillStartingIsWaitedFor)
{
    // The first answer comes after the reply time-out (300 ms here) but within the connection time-out:
    // a simulator starting on a loaded machine. Later replies are held to the reply time-out again.
    ShortTimeouts();
    FakeServer server([](const std::string& packet, Reply& reply) {
        if (packet.rfind("qSupported", 0) == 0) {
            reply = {Frame("PacketSize=1000"), 800};
            return true;
        }
        if (packet == "m0,4") {
            reply = {Frame("00000000"), 800};
            return true;
        }
        return false;
    });
    ASSERT_TRUE(Connect(server)) << Messages::Get().AllErrors();
    uint8_t buf[4];
    EXPECT_LT(VANTLEARM_ReadMemEx(0, 4, buf, 0), 0);
    EXPECT_FALSE(VANTLEARM_IsConnected());
}

TEST_F(ProbeFakeServer, HandshakeFaults)
{
    struct Case
    {
        const char* name;
        const char* packet;
        Reply reply;
    };
    const std::string hugeRegnum =
        R"(l<target><feature name="x"><reg name="r0" bitsize="32" regnum="99999"/></feature></target>)";
    const std::string noPc = R"(l<target><feature name="x"><reg name="r0" bitsize="32"/></feature></target>)";
    const Case cases[] = {
        {"no halt reason", "?", {Frame("S05"), 1000}},
        {"bad halt reason", "?", {Frame("nonsense")}},
        {"register number out of range", "qXfer:features:read:target.xml", {Frame(hugeRegnum)}},
        {"no program counter", "qXfer:features:read:target.xml", {Frame(noPc)}},
        {"description that never ends", "qXfer:features:read:target.xml", {Frame("m<a>")}},
        {"closed at once", "qSupported", {"", 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Messages::Get().Clear();
        ShortTimeouts(c.reply.delayMs > 0);
        FakeServer server([&c](const std::string& packet, Reply& reply) {
            if (packet.rfind("qSupported", 0) == 0 && std::string(c.packet) != "qSupported") {
                reply = {Frame("PacketSize=400;qXfer:features:read+")};
                return true;
            }
            if (packet.rfind(c.packet, 0) != 0)
                return false;
            reply = c.reply;
            return true;
        });
        EXPECT_FALSE(Connect(server));
        EXPECT_FALSE(VANTLEARM_IsConnected());
        EXPECT_FALSE(Messages::Get().AllErrors().empty());
        EXPECT_LT(VANTLEARM_IsHalted(), 0);
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

// A GDB server that takes the connection and then says nothing at all (a frozen one): the connect fails after
// the time-out with one error that names the server, and no warning of a lost connection beside it, since
// no connection was ever made.
TEST_F(ProbeFakeServer, AFrozenServerGivesOneError)
{
    const int frozen = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(frozen, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(frozen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(frozen, 1), 0); // the system accepts; nobody reads or answers
    socklen_t len = sizeof a;
    ::getsockname(frozen, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    Messages::Get().Clear();
    ShortTimeouts();
    ASSERT_EQ(VANTLEARM_SelectIP(address.c_str(), 0), 0);
    EXPECT_NE(VANTLEARM_Connect(), 0);
    ::close(frozen);
    std::vector<std::string> errors, warnings;
    {
        std::lock_guard lock(Messages::Get().mutex);
        errors = Messages::Get().errors;
        warnings = Messages::Get().warnings;
    }
    ASSERT_EQ(errors.size(), 1u) << Messages::Get().AllErrors();
    EXPECT_NE(errors[0].find("GDB server at " + address + " does not answer"), std::string::npos) << errors[0];
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

TEST_F(ProbeFakeServer, ServerThatKeepsTalkingDoesNotHoldACall)
{
    // A broken or hostile server that never stops sending: each call fails within its time-out (300 ms
    // here; console output may stretch a wait to three time-outs in all) and a healthy server works
    // afterwards. Before, these calls did not return at all.
    constexpr int kTimeoutMs = 300;
#ifdef TAVRIN_SANITIZED
    constexpr int kMarginMs = 5000; // instrumented code runs several times slower, on a loaded machine more so
#else
    constexpr int kMarginMs = 1000;
#endif
    struct Case
    {
        const char* name;
        bool handshake; // the fault comes with the halt reason of Connect, else with a memory read
        Reply reply;
        int timeouts; // time-outs the call may take
    };
    const std::string acks(4096, '+');
    std::string output;
    for (int i = 0; i < 64; ++i)
        output += Frame("O68656c6c6f0a"); // "hello\n"
    Reply endlessAcks{acks}, endlessOutput{output}, endlessFrame{std::string(4096, '0')};
    endlessAcks.flood = endlessOutput.flood = endlessFrame.flood = true;
    endlessFrame.raw.insert(0, "$"); // one opening, then digits for ever
    Reply trickle{Frame("00000000")};
    trickle.byteMs = 50;
    const Case cases[] = {
        {"endless acks in the handshake", true, endlessAcks, 1},
        {"endless acks after a read", false, endlessAcks, 1},
        {"endless console output in the handshake", true, endlessOutput, 3},
        {"endless console output after a read", false, endlessOutput, 3},
        {"a frame that never ends", false, endlessFrame, 1},
        {"one byte every 50 ms", false, trickle, 1},
        {"a 64 MB reply", false, {Frame(std::string(64 << 20, '0'))}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Messages::Get().Clear();
        ShortTimeouts();
        {
            FakeServer server([&c](const std::string& packet, Reply& reply) {
                if (packet != (c.handshake ? "?" : "m1000,4"))
                    return false;
                reply = c.reply;
                return true;
            });
            auto start = std::chrono::steady_clock::now();
            if (c.handshake) {
                EXPECT_FALSE(Connect(server));
            } else {
                ASSERT_TRUE(Connect(server)) << Messages::Get().AllErrors();
                start = std::chrono::steady_clock::now();
                uint8_t buf[4];
                EXPECT_LT(VANTLEARM_ReadMemEx(0x1000, 4, buf, 0), 0);
            }
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            EXPECT_LT(ms.count(), c.timeouts * kTimeoutMs + kMarginMs);
            EXPECT_FALSE(Messages::Get().AllErrors().empty());
            ExpectLost();
            VANTLEARM_Close();
        }
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
        ShortTimeouts(false);
        FakeServer healthy([](const std::string&, Reply&) { return false; });
        ASSERT_TRUE(Connect(healthy)) << Messages::Get().AllErrors();
        uint8_t buf[4];
        EXPECT_EQ(VANTLEARM_ReadMemEx(0x1000, 4, buf, 0), 4);
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, RunningTargetThatPrintsWithoutEnd)
{
    // Console output while the target runs: each poll answers "running" at once, and a halt that the
    // server never answers fails after its time-out.
    ShortTimeouts();
    FakeServer server([](const std::string& packet, Reply& reply) {
        if (packet != "c")
            return false;
        std::string output;
        for (int i = 0; i < 64; ++i)
            output += Frame("O6869");
        reply = {output};
        reply.flood = true;
        return true;
    });
    ASSERT_TRUE(Connect(server));
    VANTLEARM_GoEx(0, 1);
    for (int i = 0; i < 20; ++i) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(VANTLEARM_IsHalted(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(VANTLEARM_Halt(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300 + 1000));
    ExpectLost();
}

// A server with flash in its memory map: a download erases and programs the touched blocks with the
// vFlash packets and verifies them; RAM is written at once.
class FlashTarget
{
public:
    std::map<uint32_t, uint8_t> memory;
    std::vector<std::string> flashPackets;
    std::string eraseReply = "OK";
    bool keepFlash = true;

    bool Handle(const std::string& packet, Reply& reply)
    {
        if (packet.rfind("qSupported", 0) == 0) {
            reply = {Frame("PacketSize=200;qXfer:memory-map:read+")};
        } else if (packet.rfind("qXfer:memory-map:read::0,", 0) == 0) {
            reply = {Frame(R"(l<memory-map><memory type="ram" start="0x20000000" length="0x1000"/>)"
                           R"(<memory type="flash" start="0x08000000" length="0x10000">)"
                           R"(<property name="blocksize">0x400</property></memory></memory-map>)")};
        } else if (packet.rfind("vFlashErase:", 0) == 0) {
            flashPackets.push_back(packet);
            reply = {Frame(eraseReply)};
        } else if (packet.rfind("vFlashWrite:", 0) == 0) {
            size_t colon = packet.find(':', 12);
            uint32_t addr = std::strtoul(packet.substr(12, colon - 12).c_str(), nullptr, 16);
            flashPackets.push_back("vFlashWrite");
            std::string body, error;
            vantle::DecodeBody(packet.substr(colon + 1), 1 << 20, body, error);
            if (keepFlash)
                for (size_t i = 0; i < body.size(); ++i)
                    memory[addr + i] = static_cast<uint8_t>(body[i]);
            reply = {Frame("OK")};
        } else if (packet == "vFlashDone") {
            flashPackets.push_back(packet);
            reply = {Frame("OK")};
        } else if (packet[0] == 'X' || packet[0] == 'M') {
            size_t comma = packet.find(','), colon = packet.find(':');
            uint32_t addr = std::strtoul(packet.c_str() + 1, nullptr, 16);
            uint32_t len = std::strtoul(packet.c_str() + comma + 1, nullptr, 16);
            std::string body, error;
            vantle::DecodeBody(packet.substr(colon + 1), 1 << 20, body, error);
            std::vector<uint8_t> bytes;
            if (packet[0] == 'M')
                vantle::ParseHexBytes(body, bytes);
            else
                bytes.assign(body.begin(), body.end());
            if (bytes.size() != len || addr < 0x20000000)
                return reply = {Frame("E01")}, true;
            for (size_t i = 0; i < len; ++i)
                memory[addr + i] = bytes[i];
            reply = {Frame("OK")};
        } else if (packet[0] == 'm') {
            uint32_t addr = std::strtoul(packet.c_str() + 1, nullptr, 16);
            uint32_t len = std::strtoul(packet.c_str() + packet.find(',') + 1, nullptr, 16);
            std::vector<uint8_t> bytes(len);
            for (uint32_t i = 0; i < len; ++i) {
                auto it = memory.find(addr + i);
                bytes[i] = it == memory.end() ? 0xFF : it->second;
            }
            reply = {Frame(vantle::ToHex(bytes.data(), bytes.size()))};
        } else {
            return false;
        }
        return true;
    }
};

TEST_F(ProbeFakeServer, DownloadProgramsFlashBlocks)
{
    struct Case
    {
        const char* name;
        const char* eraseReply;
        bool keepFlash;
        int result;
    };
    const Case cases[] = {
        {"programmed and verified", "OK", true, 0},
        {"erase refused", "E01", true, -3},
        {"flash keeps nothing", "OK", false, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashTarget target;
        target.eraseReply = c.eraseReply;
        target.keepFlash = c.keepFlash;
        FakeServer server([&target](const std::string& packet, Reply& reply) { return target.Handle(packet, reply); });
        ASSERT_TRUE(Connect(server)) << Messages::Get().AllErrors();
        // 3000 bytes from 0x08000100 (blocks 0 to 3 of 1 KiB) with every escaped byte value, and 16 bytes of RAM.
        std::vector<uint8_t> code(3000);
        for (size_t i = 0; i < code.size(); ++i)
            code[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> ram = {'$', '#', '}', '*', 0, 0xFF, 0x03, '$', '$', '$', '$', '$', '}', '}', '#', '*'};
        VANTLEARM_BeginDownload(0);
        EXPECT_EQ(VANTLEARM_WriteMemEx(0x08000100, 1000, code.data(), 0), 1000);
        EXPECT_EQ(VANTLEARM_WriteMemEx(0x080004E8, 2000, code.data() + 1000, 0), 2000);
        EXPECT_EQ(VANTLEARM_WriteMemEx(0x20000000, 16, ram.data(), 0), 16);
        for (size_t i = 0; i < ram.size(); ++i)
            EXPECT_EQ(target.memory[0x20000000 + static_cast<uint32_t>(i)], ram[i]) << "RAM is written at once";
        EXPECT_TRUE(target.flashPackets.empty()) << "flash waits for the end of the download";
        EXPECT_EQ(VANTLEARM_EndDownload(), c.result) << Messages::Get().AllErrors();
        ASSERT_FALSE(target.flashPackets.empty());
        EXPECT_EQ(target.flashPackets[0], "vFlashErase:8000000,1000");
        if (c.result == 0) {
            EXPECT_EQ(target.flashPackets.back(), "vFlashDone");
            for (size_t i = 0; i < code.size(); ++i)
                ASSERT_EQ(target.memory[0x08000100 + static_cast<uint32_t>(i)], code[i]) << i;
            EXPECT_EQ(target.memory[0x08000000], 0xFF) << "unwritten bytes of a block stay erased";
        }
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

// Binary writes fill the server's packet as far as their escaped bytes allow: half as many round trips as hex
// writes of the same bytes, never a packet beyond the size the server gave.
TEST_F(ProbeFakeServer, BinaryWritesFillThePacket)
{
    const struct
    {
        const char* name;
        uint8_t first, second; // alternating byte values
        size_t escapedEach;    // escaped size of a pair
    } cases[] = {
        {"plain bytes", 0x12, 0x34, 2},
        {"bytes that are escaped", '}', '$', 4},
        {"mixed", '#', 0x00, 3},
    };
    constexpr size_t kPacketSize = 0x200, kBytes = 1000; // the server's "PacketSize=200", in hex
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlashTarget target;
        size_t writes = 0, largest = 0;
        FakeServer server([&](const std::string& packet, Reply& reply) {
            if (packet[0] == 'X') {
                ++writes;
                largest = std::max(largest, packet.size());
            }
            return target.Handle(packet, reply);
        });
        ASSERT_TRUE(Connect(server)) << Messages::Get().AllErrors();
        std::vector<uint8_t> data(kBytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = i % 2 ? c.second : c.first;
        VANTLEARM_BeginDownload(0);
        ASSERT_EQ(VANTLEARM_WriteMemEx(0x20000000, kBytes, data.data(), 0), int(kBytes));
        EXPECT_EQ(VANTLEARM_EndDownload(), 0) << Messages::Get().AllErrors();
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(target.memory[0x20000000 + uint32_t(i)], data[i]) << i;
        EXPECT_LE(largest, kPacketSize);
        // At most the longest header ("Xaaaaaaaa,nnnnnnnn:") and the frame's room are not payload.
        const size_t payload = kPacketSize - 27;
        EXPECT_LE(writes, (kBytes / 2 * c.escapedEach + payload - 1) / payload + 1);
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
}

TEST_F(ProbeFakeServer, BreakpointKindsAndFallbacks)
{
    // A server without software breakpoints: "any" falls back to hardware, "soft" fails.
    std::vector<std::string> seen;
    FakeServer server([&seen](const std::string& packet, Reply& reply) {
        if (packet[0] != 'Z' && packet[0] != 'z')
            return false;
        seen.push_back(packet);
        reply = {Frame(packet[1] == '0' ? "" : "OK")};
        return true;
    });
    ASSERT_TRUE(Connect(server));
    ASSERT_EQ(VANTLEARM_EnableSoftBPs(1), 0);
    int any = VANTLEARM_SetBPEx(0x101, VANTLE_BP_TYPE_ANY | 0x1); // Thumb address and mode bits
    ASSERT_GT(any, 0);
    EXPECT_EQ(VANTLEARM_FindBP(0x100), any);
    EXPECT_EQ(seen.back(), "Z1,100,2");
    int hard = VANTLEARM_SetBPEx(0x200, VANTLE_BP_TYPE_HARD);
    ASSERT_GT(hard, 0);
    EXPECT_NE(hard, any) << "distinct handles";
    EXPECT_EQ(VANTLEARM_SetBPEx(0x300, VANTLE_BP_TYPE_SOFT), 0);
    VANTLEARM_BP_INFO info{};
    info.SizeOfStruct = sizeof info;
    info.Handle = static_cast<uint32_t>(any);
    ASSERT_EQ(VANTLEARM_GetBPInfoEx(-1, &info), 2);
    EXPECT_EQ(info.ImpFlags, VANTLE_BP_IMP_HARD);
    info.Handle = 12345;
    EXPECT_LT(VANTLEARM_GetBPInfoEx(-1, &info), 0) << "unknown handle";
    EXPECT_EQ(VANTLEARM_ClrBPEx(-1), 0);
    EXPECT_EQ(VANTLEARM_GetBPInfoEx(-1, nullptr), 0);
    EXPECT_EQ(seen.back(), "z1,200,2");
}

TEST_F(ProbeFakeServer, DataEventRecords)
{
    std::vector<std::string> seen;
    FakeServer server([&seen](const std::string& packet, Reply& reply) {
        if (packet[0] != 'Z' && packet[0] != 'z')
            return false;
        seen.push_back(packet);
        reply = {Frame("OK")};
        return true;
    });
    ASSERT_TRUE(Connect(server));
    struct Case
    {
        const char* name;
        uint32_t addr, addrMask, dataMask;
        uint8_t access, accessMask;
        int result;         // 0 or the error bits
        const char* packet; // Z packet sent
        uint32_t widenedMask;
    };
    const int badAddrMask = static_cast<int>(VANTLE_DE_ERR_INVALID_ADDR_MASK);
    const int badDataMask = static_cast<int>(VANTLE_DE_ERR_INVALID_DATA_MASK);
    const Case cases[] = {
        {"word write", 0x20000010, 0, 0xFFFFFFFF, 1 | 4, 0x10, 0, "Z2,20000010,4", 3},
        {"half-word read", 0x20000012, 0, 0xFFFFFFFF, 2, 0x10, 0, "Z3,20000012,2", 1},
        {"byte, read or write", 0x20000013, 0, 0xFFFFFFFF, 0, 0x11, 0, "Z4,20000013,1", 0},
        {"any width over a 16-byte range", 0x20000020, 0xF, 0xFFFFFFFF, 0, 0x17, 0, "Z4,20000020,10", 0xF},
        {"mask with holes", 0x20000000, 0x5, 0xFFFFFFFF, 0, 0x17, badAddrMask, nullptr, 0},
        {"value on a wide range", 0x20000000, 0xFF, 0, 0, 0x17, badDataMask, nullptr, 0},
    };
    int set = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VANTLEARM_DATA_EVENT ev{sizeof ev, 1, c.addr, c.addrMask, 0, c.dataMask, c.access, c.accessMask, {0, 0}};
        uint32_t handle = 0;
        ASSERT_EQ(VANTLEARM_SetDataEvent(&ev, &handle), c.result);
        if (c.result)
            continue;
        ++set;
        EXPECT_EQ(seen.back(), c.packet);
        VANTLEARM_WP_INFO info{};
        info.SizeOfStruct = sizeof info;
        ASSERT_EQ(VANTLEARM_GetWPInfoEx(set - 1, &info), set);
        EXPECT_EQ(info.Addr, c.addr);
        EXPECT_EQ(info.AddrMask, c.widenedMask);
        EXPECT_EQ(info.Access, c.access);
        EXPECT_EQ(info.AccessMask, c.accessMask);
        EXPECT_EQ(info.Handle, handle);
    }
    VANTLEARM_DATA_EVENT wrongType{sizeof(VANTLEARM_DATA_EVENT), 2, 0, 0, 0, 0, 0, 0, {0, 0}};
    uint32_t handle = 0;
    EXPECT_LT(VANTLEARM_SetDataEvent(&wrongType, &handle), 0);
    EXPECT_NE(VANTLEARM_ClrDataEvent(0x12345), 0) << "unknown handle";
    EXPECT_EQ(VANTLEARM_ClrDataEvent(0xFFFFFFFFu), 0);
    EXPECT_EQ(VANTLEARM_GetWPInfoEx(-1, nullptr), 0);
}

TEST_F(ProbeFakeServer, NoServerListening)
{
    int port;
    {
        FakeServer server([](const std::string&, Reply&) { return false; });
        port = std::atoi(server.Address().substr(10).c_str());
        ASSERT_TRUE(Connect(server));
        VANTLEARM_Close();
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
    }
    // The fake has gone: connecting fails with a text.
    Messages::Get().Clear();
    std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(VANTLEARM_SelectIP(address.c_str(), 0), 0);
    EXPECT_NE(VANTLEARM_Connect(), 0);
    EXPECT_NE(Messages::Get().AllErrors().find("Cannot connect"), std::string::npos);
    EXPECT_EQ(VANTLEARM_SelectIP("127.0.0.1:notaport", 0), 1);
    EXPECT_EQ(VANTLEARM_SelectIP("127.0.0.1:70000", 0), 1);
    EXPECT_EQ(VANTLEARM_SelectIP("", 0), 1);
}

} // namespace
