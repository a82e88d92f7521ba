/*
 * Converts between payloads and the wire form of the GDB remote protocol. Outgoing payloads pass
 * through EncodePacket, which escapes them and appends the checksum. Incoming bytes pass through
 * FrameDecoder::Feed, a state machine that gathers the raw body; Finish then compares the checksum
 * and has DecodeBody expand the body. The checksum covers the escaped bytes as sent, so it has to
 * be checked before decoding. State is kept between Feed calls, so a frame may arrive in pieces.
 */
#include "framing.h"

#include <cstdio>

namespace vantle {

// Sum of the bytes modulo 256. "OK" gives 0x4f + 0x4b = 0x9a, so it is framed as "$OK#9a".
uint8_t Checksum(std::string_view raw)
{
    uint8_t sum = 0;
    for (char c : raw)
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    return sum;
}

// The one list of special characters for both encoders and EscapedPrefix, so predicted and real
// lengths agree. '*' is in it because a receiver would read it as run-length encoding.
static bool NeedsEscape(char c) { return c == '$' || c == '#' || c == '}' || c == '*'; }

std::string EscapeBinary(const uint8_t* data, size_t n)
{
    std::string out;
    out.reserve(n + n / 8);
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(data[i]);
        if (NeedsEscape(c)) {
            out.push_back('}');
            // '#' (0x23) goes out as '}' and 0x03; DecodeBody undoes it with the same XOR.
            out.push_back(static_cast<char>(c ^ 0x20));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Counts whole escape pairs, so a pair is not split at the limit. With the bytes "a#b" and room 2,
// 'a' uses 1 and '#' would bring it to 3, so the result is 1.
size_t EscapedPrefix(const uint8_t* data, size_t n, size_t room)
{
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        used += NeedsEscape(static_cast<char>(data[i])) ? 2 : 1;
        if (used > room)
            return i;
    }
    return n;
}

std::string EncodePacket(std::string_view payload)
{
    std::string body;
    body.reserve(payload.size() + 8);
    for (char c : payload) {
        if (NeedsEscape(c)) {
            body.push_back('}');
            body.push_back(static_cast<char>(c ^ 0x20));
        } else {
            body.push_back(c);
        }
    }
    // Exactly '#', two digits and the terminating null.
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", Checksum(body));
    return "$" + body + tail;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes before a bad digit have already been written when this returns false, so out must not be
// used then.
bool ParseHexBytes(std::string_view hex, uint8_t* out, size_t n)
{
    if (hex.size() != 2 * n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Empty input succeeds with an empty vector.
bool ParseHexBytes(std::string_view hex, std::vector<uint8_t>& out)
{
    if (hex.size() % 2)
        return false;
    out.resize(hex.size() / 2);
    return ParseHexBytes(hex, out.data(), out.size());
}

// Sixteen digits fill 64 bits, so the shift loses nothing. On a bad digit value holds the part
// read so far: "12g" leaves 0x12.
bool ParseHexNumber(std::string_view hex, uint64_t& value)
{
    if (hex.empty() || hex.size() > 16)
        return false;
    value = 0;
    for (char c : hex) {
        int d = HexDigit(c);
        if (d < 0)
            return false;
        value = value << 4 | static_cast<uint64_t>(d);
    }
    return true;
}

std::string ToHex(const uint8_t* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

// No padding or prefix: 0 becomes "0", and the longest result is 16 digits.
std::string ToHexNumber(uint64_t value)
{
    char buf[20];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}

bool DecodeBody(std::string_view raw, size_t maxLen, std::string& out, std::string& error)
{
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '}') {
            if (i + 1 >= raw.size()) {
                error = "packet ends inside an escape";
                return false;
            }
            // Stepping past the escaped byte here keeps it literal, so an escaped '*' starts no
            // run.
            out.push_back(static_cast<char>(raw[++i] ^ 0x20));
        } else if (c == '*') {
            // Run-length: the previous character repeated (count char - 29) more times.
            if (out.empty() || i + 1 >= raw.size()) {
                error = "malformed run-length encoding";
                return false;
            }
            // "0* " decodes to "0000": the space is 32, and 32 - 29 = 3 further zeros.
            int repeat = static_cast<uint8_t>(raw[++i]) - 29;
            if (repeat < 3 || repeat > 97) {
                error = "invalid run-length count";
                return false;
            }
            // Checked before appending, so the output does not grow past the limit first.
            if (out.size() + static_cast<size_t>(repeat) > maxLen) {
                error = "packet too long";
                return false;
            }
            out.append(static_cast<size_t>(repeat), out.back());
        } else {
            out.push_back(c);
        }
        if (out.size() > maxLen) {
            error = "packet too long";
            return false;
        }
    }
    return true;
}

// The other members need no clearing, as each new frame sets them before they are read.
void FrameDecoder::Reset()
{
    state_ = State::Idle;
    raw_.clear();
}

// Good or bad, the frame yields one event and the decoder returns to Idle, ready for the next.
void FrameDecoder::Finish(std::vector<FrameEvent>& out)
{
    int hi = HexDigit(check_[0]), lo = HexDigit(check_[1]);
    if (hi < 0 || lo < 0) {
        out.push_back({FrameEvent::Error, "malformed checksum"});
    } else if (static_cast<uint8_t>(hi << 4 | lo) != Checksum(raw_)) {
        out.push_back({FrameEvent::Error, "checksum mismatch"});
    } else {
        std::string payload, error;
        if (!DecodeBody(raw_, maxPayload_, payload, error))
            out.push_back({FrameEvent::Error, error});
        else
            out.push_back({notification_ ? FrameEvent::Notification : FrameEvent::Packet, std::move(payload)});
    }
    raw_.clear();
    state_ = State::Idle;
}

// Appends to out without clearing it, so events from earlier calls stay in order.
void FrameDecoder::Feed(const char* data, size_t n, std::vector<FrameEvent>& out)
{
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        switch (state_) {
        case State::Idle:
            if (c == '$' || c == '%') {
                notification_ = c == '%';
                raw_.clear();
                state_ = State::Body;
            } else if (c == '+') {
                out.push_back({FrameEvent::Ack, {}});
            } else if (c == '-') {
                out.push_back({FrameEvent::Nak, {}});
            } else if (c == '\x03') {
                // Counts as an interrupt just between frames; within a body 0x03 is data, such as
                // the second half of an escaped '#'.
                out.push_back({FrameEvent::Interrupt, {}});
            }
            break;
        case State::Body:
            if (c == '#') {
                state_ = State::Check1;
            } else if (c == '$') {
                // A new frame inside a frame: the old one was truncated.
                out.push_back({FrameEvent::Error, "truncated packet"});
                raw_.clear();
                // The cut-off frame may have been a notification, but '$' starts an ordinary
                // packet.
                notification_ = false;
            } else if (raw_.size() >= 2 * maxPayload_ + 16) {
                // Escaping at most doubles a payload, hence a raw limit of twice the maximum plus
                // a little slack. The error is reported once, on entering Skip.
                out.push_back({FrameEvent::Error, "packet too long"});
                raw_.clear();
                state_ = State::Skip;
            } else {
                raw_.push_back(c);
            }
            break;
        case State::Check1:
            // Stored unchecked; Finish rejects anything that is not a hex digit.
            check_[0] = c;
            state_ = State::Check2;
            break;
        case State::Check2:
            check_[1] = c;
            Finish(out);
            break;
        case State::Skip:
            // Drop the rest of an oversized frame, including its checksum.
            if (c == '#')
                state_ = State::SkipCheck1;
            break;
        case State::SkipCheck1: state_ = State::SkipCheck2; break;
        case State::SkipCheck2: state_ = State::Idle; break;
        }
    }
}

} // namespace vantle
