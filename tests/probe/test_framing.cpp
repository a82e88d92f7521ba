// Packet framing, hex parsing and target descriptions: the parsers of what the GDB server sends.
#include <gtest/gtest.h>

#include "client.h"
#include "framing.h"
#include "tdesc.h"

using namespace vantle;

namespace {

// Runs the parsers on hand-written input and compares events, values and refusals. Frame puts a
// body on the wire with its correct checksum, and Decode feeds a stream to a decoder and returns
// its events in order, errors among them. The framing tests go through Decode, one of them with
// EncodePacket's own output, so encoder and decoder are held to each other. The hex, target
// description and file request tests call their parsers directly and share no state.
std::vector<FrameEvent> Decode(const std::string& bytes, size_t max = 1 << 20)
{
    // The decoder is new for each call but lives through the whole stream, since a frame's state
    // must carry over from one single-byte Feed to the next.
    FrameDecoder d(max);
    std::vector<FrameEvent> out;
    // Byte by byte: frames split anywhere must decode the same.
    for (char c : bytes)
        d.Feed(&c, 1, out);
    return out;
}

// The body goes out as given, with nothing escaped: a '#' in it would end the frame early. A start
// of '%' makes a notification instead of a packet.
std::string Frame(const std::string& body, char start = '$')
{
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02x", Checksum(body));
    return start + body + "#" + tail;
}

} // namespace

TEST(ProbeFraming, EncodeEscapesAndChecksums)
{
    // The checksum is the sum of the body's bytes in two hex digits: 'g' alone is 0x67, and an
    // empty body sums to 00.
    EXPECT_EQ(EncodePacket("g"), "$g#67");
    EXPECT_EQ(EncodePacket(""), "$#00");
    // '$', '#', '}' and '*' are escaped as '}' followed by the byte xor 0x20.
    std::string framed = EncodePacket("a$b#c}d*");
    // '$' 0x24 becomes 0x04, '#' 0x23 becomes 0x03, '}' 0x7d becomes ']' and '*' 0x2a becomes
    // 0x0a. The literal is split because the 'b' and 'c' that follow are hex digits and would be
    // read as part of the \x escapes.
    EXPECT_EQ(framed.substr(0, 13), "$a}\x04"
                                    "b}\x03"
                                    "c}]d}\x0a");
    auto events = Decode(framed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FrameEvent::Packet);
    EXPECT_EQ(events[0].payload, "a$b#c}d*");
}

TEST(ProbeFraming, DecodesStreamOfFramesAcksAndNotifications)
{
    // Bytes between frames give no event, so " junk" vanishes, while the 0x03 after it counts as
    // an interrupt. That leaves six events.
    auto events = Decode("+-" + Frame("OK") + Frame("Stop:T05", '%') + " junk\x03" + Frame("E01"));
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0].kind, FrameEvent::Ack);
    EXPECT_EQ(events[1].kind, FrameEvent::Nak);
    EXPECT_EQ(events[2].kind, FrameEvent::Packet);
    EXPECT_EQ(events[2].payload, "OK");
    EXPECT_EQ(events[3].kind, FrameEvent::Notification);
    EXPECT_EQ(events[4].kind, FrameEvent::Interrupt);
    EXPECT_EQ(events[5].payload, "E01");
    // The last frame is complete only with its second checksum digit.
    events = Decode("$E01#a");
    EXPECT_TRUE(events.empty());
}

TEST(ProbeFraming, RunLengthEncoding)
{
    // "0* " = '0' plus 3 more (' ' is 32, 32 - 29 = 3).
    std::string body = "0* ";
    char frame[32];
    std::snprintf(frame, sizeof frame, "$%s#%02x", body.c_str(), Checksum(body));
    auto events = Decode(frame);
    ASSERT_EQ(events.size(), 1u);
    // One literal '0' and three repeats make four characters; the checksum was taken over the
    // three encoded bytes, not over these.
    EXPECT_EQ(events[0].payload, "0000");
}

TEST(ProbeFraming, MalformedFramesAreErrors)
{
    struct Case
    {
        const char* name;
        std::string body; // checksummed correctly unless the frame is given whole
        // Sent as it stands when not empty; otherwise the frame is built from the body.
        std::string frame;
        const char* error;
    };
    // "OK" sums to 9a, so #00 is a mismatch. The count byte 0x1e is 30 and would mean 30 - 29 = 1
    // repeat, which is refused as too small. In the last row the second '$' cuts off the packet
    // before it.
    const Case cases[] = {
        {"bad checksum", "", "$OK#00", "checksum mismatch"},
        {"non-hex checksum", "", "$OK#zz", "malformed checksum"},
        {"escape at end", "ab}", "", "packet ends inside an escape"},
        {"run-length first", "*a", "", "malformed run-length encoding"},
        {"run-length count too small", "0*\x1e", "", "invalid run-length count"},
        {"run-length at end", "0*", "", "malformed run-length encoding"},
        {"frame inside frame", "", "$abc$OK#9a", "truncated packet"},
    };
    for (const Case& c : cases) {
        std::string frame = c.frame;
        // The checksum is made correct here so that the decoder gets past it and reports the fault
        // in the body.
        if (frame.empty()) {
            char tail[4];
            std::snprintf(tail, sizeof tail, "%02x", Checksum(c.body));
            frame = "$" + c.body + "#" + tail;
        }
        auto events = Decode(frame);
        ASSERT_FALSE(events.empty()) << c.name;
        // Only the first event is compared, as a good frame may follow the error, like the inner
        // $OK#9a.
        EXPECT_EQ(events[0].kind, FrameEvent::Error) << c.name;
        EXPECT_EQ(events[0].payload, c.error) << c.name;
    }
}

TEST(ProbeFraming, OversizedFramesAreBoundedAndSkipped)
{
    // Raw data beyond the limit is dropped up to the checksum; the next frame decodes again.
    std::string huge(1000, 'a');
    // The checksum 00 is wrong too (1000 times 'a' sums to e8), yet the skipped frame must give
    // one error, not two.
    auto events = Decode("$" + huge + "#00$OK#9a", 100);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, FrameEvent::Error);
    EXPECT_EQ(events[0].payload, "packet too long");
    EXPECT_EQ(events[1].payload, "OK");
    // Run-length expansion is bounded too.
    std::string body;
    // '~' is 126, so each group stands for 1 + (126 - 29) = 98 characters. Ten groups are only 30
    // bytes on the wire but expand to 980, beyond the limit of 500.
    for (int i = 0; i < 10; ++i)
        body += "0*~";
    char tail[4];
    std::snprintf(tail, sizeof tail, "%02x", Checksum(body));
    events = Decode("$" + body + "#" + tail, 500);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FrameEvent::Error);
}

TEST(ProbeFraming, HexParsingIsStrict)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ParseHexBytes("00ff7A", bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xff, 0x7a}));
    // An odd number of digits leaves half a byte over and is refused.
    EXPECT_FALSE(ParseHexBytes("abc", bytes));
    EXPECT_FALSE(ParseHexBytes("0g", bytes));
    uint8_t four[4];
    // The fixed-size form wants exactly the bytes asked for: four digits make two, not four.
    EXPECT_FALSE(ParseHexBytes("0011", four, 4));
    uint64_t v = 0;
    EXPECT_TRUE(ParseHexNumber("20000090", v));
    EXPECT_EQ(v, 0x20000090u);
    EXPECT_FALSE(ParseHexNumber("", v));
    // Seventeen digits do not fit in 64 bits, which hold sixteen.
    EXPECT_FALSE(ParseHexNumber("12345678123456781", v));
    EXPECT_FALSE(ParseHexNumber("-1", v));
    EXPECT_EQ(ToHexNumber(0), "0");
    uint8_t data[] = {0x12, 0xab};
    EXPECT_EQ(ToHex(data, 2), "12ab");
}

TEST(ProbeTargetDescription, RegistersNumbersAndIncludes)
{
    std::vector<TdescReg> regs;
    std::vector<std::string> includes;
    ParseTargetDescription(R"(<?xml version="1.0"?><target>
        <!-- <reg name="commented" bitsize="32"/> -->
        <xi:include href="arm-m-profile.xml"/><xi:include href="../etc/passwd"/>
        <feature name="x"><reg name="r0" bitsize="32"/>
        <reg  bitsize='32' name='xpsr' regnum="25"/>
        <reg name="d0" bitsize="64" type="ieee_double"/>
        <reg name="bad" bitsize="huge"/><reg name="nobits"/></feature></target>)",
                           regs, includes);
    // The commented register, the one with an unreadable size and the one without a size are left
    // out.
    ASSERT_EQ(regs.size(), 3u);
    EXPECT_EQ(regs[0].name, "r0");
    // -1 marks a register whose description gives no number.
    EXPECT_EQ(regs[0].regnum, -1);
    EXPECT_EQ(regs[1].name, "xpsr");
    EXPECT_EQ(regs[1].regnum, 25);
    EXPECT_EQ(regs[2].bits, 64u);
    // The include whose name holds a path is not collected.
    EXPECT_EQ(includes, std::vector<std::string>{"arm-m-profile.xml"});
    // Unterminated markup ends the parse without reading past the text.
    regs.clear();
    // Both attributes are complete, but without the closing '>' the register must not be reported.
    ParseTargetDescription("<reg name=\"r0\" bitsize=\"32\"", regs, includes);
    EXPECT_TRUE(regs.empty());
}

namespace {

// File-I/O requests of a GDB server that forwards semihosting: well-formed ones give the call and its
// parameters; anything else is refused, never read past its end.
TEST(FileIORequest, ParsesCallsAndRefusesMalformedPackets)
{
    struct CASE
    {
        const char* sPacket;
        bool Ok;
        const char* sFunc;
        std::vector<uint64_t> Params;
    };
    // Parameters are hex without a prefix, so 13 is 0x13, and an address/length pair such as
    // 4cc/11 becomes two parameters in a row. Refused are a missing or upper-case name, an empty
    // or non-hex parameter, a pair without its length, seven parameters, a number of 17 digits and
    // an 18-letter name.
    const CASE cases[] = {
        {"Fwrite,2,4a8,13", true, "write", {2, 0x4a8, 0x13}},
        {"Fopen,000004cc/11,00000601,000001a4", true, "open", {0x4cc, 0x11, 0x601, 0x1a4}},
        {"Frename,100/8,200/9", true, "rename", {0x100, 8, 0x200, 9}},
        {"Fgettimeofday", true, "gettimeofday", {}},
        {"Fisatty,ffffffffffffffff", true, "isatty", {~0ull}},
        {"F", false, "", {}},
        {"F,1", false, "", {}},
        {"FWRITE,1", false, "", {}},
        {"Fwrite,", false, "", {}},
        {"Fwrite,1,,3", false, "", {}},
        {"Fwrite,1,zz,3", false, "", {}},
        {"Fopen,100/,0,0", false, "", {}},
        {"Fwrite,1,2,3,4,5,6,7", false, "", {}},
        {"Fisatty,11111111111111111", false, "", {}},
        {"Fverylongcallnamexx,1", false, "", {}},
    };
    for (const CASE& c : cases) {
        StopReply stop;
        EXPECT_EQ(GdbClient::ParseFileIO(c.sPacket, stop), c.Ok) << c.sPacket;
        // After a refusal the contents of the reply are left unchecked; only the false result
        // counts.
        if (!c.Ok)
            continue;
        EXPECT_EQ(stop.kind, StopReply::FileIO) << c.sPacket;
        EXPECT_EQ(stop.func, c.sFunc) << c.sPacket;
        EXPECT_EQ(stop.params, c.Params) << c.sPacket;
    }
}

} // namespace
