/*
 * Pulls register, include and flash region entries out of XML by searching the text for tags,
 * without building a tree. Both parsers move through the document once, let Attribute pick values
 * out of a tag, check them with the small helpers and append what passes to the caller's vectors.
 * An entry that fails a check is skipped and the scan goes on; an unterminated tag ends it,
 * keeping what was already appended.
 */
#include "tdesc.h"

#include <cstdlib>

namespace vantle {

namespace {

// Value of attribute name in a tag's text, or false.
bool Attribute(std::string_view tag, std::string_view name, std::string& value)
{
    size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string_view::npos) {
        // The name must follow white space, so a search for "type" does not stop at "subtype".
        // What follows is checked below: optional white space, then an equals sign.
        bool startOk =
            pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\t' || tag[pos - 1] == '\n' || tag[pos - 1] == '\r');
        size_t p = pos + name.size();
        while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
            ++p;
        if (startOk && p < tag.size() && tag[p] == '=') {
            ++p;
            while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t' || tag[p] == '\n' || tag[p] == '\r'))
                ++p;
            if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
                char quote = tag[p];
                size_t end = tag.find(quote, p + 1);
                if (end == std::string_view::npos)
                    return false;
                // The raw text between the quotes; entities such as &amp; are not decoded.
                value.assign(tag.substr(p + 1, end - p - 1));
                return true;
            }
            return false;
        }
        pos = p;
    }
    return false;
}

bool ParseSmallNumber(const std::string& text, long max, long& out)
{
    // Nine digits at most keep strtol in range even where long has 32 bits: 999999999 is below
    // 2147483647.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out <= max;
}

bool PlainFileName(const std::string& name)
{
    // Refusing a leading dot rules out "." and "..", and the character set below has no slash, so
    // a name cannot lead to another folder.
    if (name.empty() || name.size() > 100 || name[0] == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

bool ParseNumber(const std::string& text, uint64_t& out)
{
    // 18 characters are just enough for "0x" and 16 hex digits, a full 64-bit value.
    if (text.empty() || text.size() > 18)
        return false;
    char* end = nullptr;
    // Base 0 follows the prefix: "0x400" and "1024" both give 1024, while "010" is octal and gives
    // 8.
    out = std::strtoull(text.c_str(), &end, 0);
    return end && *end == 0 && text[0] != '-';
}

} // namespace

void ParseMemoryMap(std::string_view xml, std::vector<FlashRegion>& flash)
{
    size_t pos = 0;
    // This also matches the enclosing <memory-map> tag. It is dropped for want of a flash type,
    // and as pos moves only past that tag, the regions inside are still found.
    while ((pos = xml.find("<memory", pos)) != std::string_view::npos) {
        size_t end = xml.find('>', pos);
        if (end == std::string_view::npos)
            return;
        std::string_view tag = xml.substr(pos + 1, end - pos - 1);
        size_t close = xml.find("</memory>", end);
        std::string_view body =
            close == std::string_view::npos ? std::string_view() : xml.substr(end + 1, close - end - 1);
        pos = end + 1;
        std::string type, start, length;
        uint64_t s = 0, l = 0, b = 0;
        if (!Attribute(tag, "type", type) || type != "flash" || !Attribute(tag, "start", start) ||
            !Attribute(tag, "length", length) || !ParseNumber(start, s) || !ParseNumber(length, l))
            continue;
        // <property name="blocksize">0x400</property>
        size_t prop = body.find("blocksize");
        if (prop == std::string_view::npos)
            continue;
        // From the word blocksize on, the next '>' ends the property's opening tag and the next
        // '<' begins its closing one, with the number in between.
        size_t open = body.find('>', prop), stop = body.find('<', prop);
        if (open == std::string_view::npos || stop == std::string_view::npos || stop < open)
            continue;
        std::string text(body.substr(open + 1, stop - open - 1));
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n'))
            text.pop_back();
        while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
            text.erase(0, 1);
        // The block size must be between 1 and the region's length. A region may end exactly at 4
        // GiB: 0xFFFF0000 + 0x10000 passes.
        if (!ParseNumber(text, b) || b == 0 || b > l || l == 0 || s + l > 0x100000000ull)
            continue;
        flash.push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(l), static_cast<uint32_t>(b)});
    }
}

void ParseTargetDescription(std::string_view xml, std::vector<TdescReg>& regs, std::vector<std::string>& includes)
{
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        // Comments are skipped whole, so a <reg> inside one is not taken for a register.
        if (xml.substr(pos, 4) == "<!--") {
            size_t close = xml.find("-->", pos + 4);
            if (close == std::string_view::npos)
                return;
            pos = close + 3;
            continue;
        }
        size_t end = xml.find('>', pos);
        if (end == std::string_view::npos)
            return;
        std::string_view tag = xml.substr(pos + 1, end - pos - 1);
        pos = end + 1;
        // The white space after "reg" keeps out longer tag names that begin with the same letters.
        if (tag.rfind("reg", 0) == 0 && tag.size() > 3 && (tag[3] == ' ' || tag[3] == '\t' || tag[3] == '\n')) {
            std::string name, bits, num;
            long b = 0, n = -1;
            if (!Attribute(tag, "name", name) || !Attribute(tag, "bitsize", bits) || !ParseSmallNumber(bits, 4096, b))
                continue;
            // A missing regnum is fine and leaves n at -1; one that is present but not a number up
            // to 100000 drops the register.
            if (Attribute(tag, "regnum", num) && !ParseSmallNumber(num, 100000, n))
                continue;
            if (name.size() > 64)
                name.resize(64);
            regs.push_back({name, static_cast<unsigned>(b), static_cast<int>(n)});
        } else if (tag.rfind("xi:include", 0) == 0) {
            std::string href;
            // Names are only collected here, in document order and with duplicates kept; fetching
            // them is up to the caller.
            if (Attribute(tag, "href", href) && PlainFileName(href))
                includes.push_back(href);
        }
    }
}

} // namespace vantle
