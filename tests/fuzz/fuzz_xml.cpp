// Any byte string given to the XML access must parse or fail cleanly; a parsed tree must be safe to
// search, read and print.
#include "foundation/xml.h"

#include <rapidxml/rapidxml_print.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace {

U64 Walk(const XML_NODE* node, int depth)
{
    U64 sum = U64(XmlUtil::CountChildren(node)) + XmlUtil::GetNodeValueU64(node, 1);
    for (const rapidxml::xml_attribute<char>* a = node->first_attribute(); a; a = a->next_attribute())
        sum += a->name_size() + a->value_size();
    for (const XML_NODE* c = node->first_node(); c; c = c->next_sibling())
        sum += Walk(c, depth + 1);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    CXmlDocument doc;
    if (!doc.Parse(reinterpret_cast<const char*>(data), int(size))) {
        if (doc.first_node())
            __builtin_trap(); // a failed parse must leave no nodes behind
        return 0;
    }
    volatile U64 sink = Walk(&doc, 0);
    static const char* const aName[] = {"VantleSettings", "Speed", "device", "register", "a", nullptr};
    for (const char* name : aName) {
        sink = sink + XmlUtil::GetNodeValueU64(XmlUtil::FindElement(&doc, name, true), 0);
        sink = sink + XmlUtil::GetNodeValueU64(XmlUtil::FindElement(&doc, name, false), 0);
    }
    if (XML_NODE* root = doc.first_node()) {
        root->append_node(doc.CreateElement("Added", "0x10"));
        std::string text;
        rapidxml::print(std::back_inserter(text), doc);
        sink = sink + text.size();
    }
    (void)sink;
    return 0;
}
