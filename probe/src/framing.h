// GDB remote serial protocol framing: "$payload#cc" packets, checksums, escapes, run-length encoding.
// The peer is outside input: every length is bounded and every malformed frame is reported, never trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

uint8_t Checksum(std::string_view raw);

// Frames a payload, escaping '$', '#', '}' and '*'.
std::string EncodePacket(std::string_view payload);

struct FrameEvent
{
    enum Kind
    {
        Packet,
        Ack,
        Nak,
        Notification,
        Interrupt,
        Error
    };
    Kind kind;
    std::string payload; // decoded payload (Packet, Notification) or error text (Error)
};

// Turns a byte stream into frame events. Bytes between frames other than acks are ignored.
class FrameDecoder
{
public:
    explicit FrameDecoder(size_t maxPayload = 1 << 20)
        : maxPayload_(maxPayload)
    {}
    void Feed(const char* data, size_t n, std::vector<FrameEvent>& out);
    void Reset();
    // Bytes of an unfinished frame are pending.
    bool InFrame() const { return state_ != State::Idle; }

private:
    enum class State
    {
        Idle,
        Body,
        Check1,
        Check2,
        Skip,
        SkipCheck1,
        SkipCheck2
    };
    void Finish(std::vector<FrameEvent>& out);

    size_t maxPayload_;
    State state_ = State::Idle;
    bool notification_ = false;
    std::string raw_;
    char check_[2] = {0, 0};
};

// Decodes escapes and run-length encoding of a frame body; false with an error text on malformed input
// or when the result would exceed maxLen.
bool DecodeBody(std::string_view raw, size_t maxLen, std::string& out, std::string& error);

// Hex helpers. Parsing is strict: only hex digits, even length where bytes are decoded.
int HexDigit(char c);
bool ParseHexBytes(std::string_view hex, std::vector<uint8_t>& out);
bool ParseHexBytes(std::string_view hex, uint8_t* out, size_t n); // exactly 2n digits
bool ParseHexNumber(std::string_view hex, uint64_t& value);       // 1..16 digits
std::string ToHex(const uint8_t* data, size_t n);
std::string ToHexNumber(uint64_t value);

// Escapes binary data for the X packet.
std::string EscapeBinary(const uint8_t* data, size_t n);
// How many bytes from the start of data fit room once escaped.
size_t EscapedPrefix(const uint8_t* data, size_t n, size_t room);

} // namespace vantle
