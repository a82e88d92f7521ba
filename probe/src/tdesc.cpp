#include "tdesc.h"

#include <cstdlib>

namespace vantle {

namespace {

// Value of attribute name in a tag's text, or false.
bool Attribute(std::string_view tag, std::string_view name, std::string& value)
{
    size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string_view::npos) {
        bool startOk = pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\t' || tag[pos - 1] == '\n' ||
                                   tag[pos - 1] == '\r');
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
    if (name.empty() || name.size() > 100 || name[0] == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return false;
    return true;
}

} // namespace

void ParseTargetDescription(std::string_view xml, std::vector<TdescReg>& regs, std::vector<std::string>& includes)
{
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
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
        if (tag.rfind("reg", 0) == 0 && tag.size() > 3 && (tag[3] == ' ' || tag[3] == '\t' || tag[3] == '\n')) {
            std::string name, bits, num;
            long b = 0, n = -1;
            if (!Attribute(tag, "name", name) || !Attribute(tag, "bitsize", bits) || !ParseSmallNumber(bits, 4096, b))
                continue;
            if (Attribute(tag, "regnum", num) && !ParseSmallNumber(num, 100000, n))
                continue;
            if (name.size() > 64)
                name.resize(64);
            regs.push_back({name, static_cast<unsigned>(b), static_cast<int>(n)});
        } else if (tag.rfind("xi:include", 0) == 0) {
            std::string href;
            if (Attribute(tag, "href", href) && PlainFileName(href))
                includes.push_back(href);
        }
    }
}

} // namespace vantle
