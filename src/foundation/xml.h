#pragma once
// XML documents over rapidxml. The document owns the text it parses: rapidxml parses in place, so node
// names and values point into that buffer, which lives exactly as long as the document. Nodes made with
// CreateElement and strings from allocate_string live in the document's memory pool.
#include "foundation/types.h"

#include <QByteArray>
#include <QString>

#include <rapidxml/rapidxml.hpp>

typedef rapidxml::xml_node<char> XML_NODE;

class CXmlDocument : public rapidxml::xml_document<char>
{
public:
    CXmlDocument() = default;
    ~CXmlDocument();
    CXmlDocument(const CXmlDocument&) = delete;
    CXmlDocument& operator=(const CXmlDocument&) = delete;

    // Reads the whole file and parses it. A document that does not parse is reported as an error in the
    // program log (file, reason, byte position) and leaves the document empty. A missing file gives an
    // empty document without a message. True when the text parsed.
    bool LoadFile(const char* path);
    // As LoadFile, with the message in error instead of the log (empty when it parsed): for a worker thread.
    bool ReadFile(const char* path, QString* error);
    // Copies size bytes of text and parses them; on failure the document is empty, without a message.
    bool Parse(const char* text, int size);
    // A new, unattached element with copies of name and value (value may be null); null for a null name.
    XML_NODE* CreateElement(const char* name, const char* value = nullptr);

    // Deepest element nesting that is parsed; deeper documents are refused (rapidxml recurses per level).
    enum
    {
        MAX_DEPTH = 1000
    };

private:
    struct PARSE_FAILURE
    {
        const char* sReason; // null when the failure was not a parse error
        int Offset;
    };
    bool _Parse(PARSE_FAILURE* failure);
    void _Clear();

    QByteArray _Buffer;
};

namespace XmlUtil {

// "Error parsing xml document <path>: <reason> at position <offset>" as an error in the program log.
void ReportParseError(const char* path, const char* reason, int offset);
QString ParseErrorText(const char* path, const char* reason, int offset);
// The node's value as an unsigned number (0x hexadecimal, leading 0 octal, else decimal); fallback for a
// null node or a value that does not convert.
U64 GetNodeValueU64(const XML_NODE* node, U64 fallback);
// Child nodes of any kind; 0 for a null node.
int CountChildren(const XML_NODE* node);
// The first child with the name (any child for a null name); else the first hit below each child in
// order. A direct child wins over a deeper one, an earlier subtree over a later one.
XML_NODE* FindElement(const XML_NODE* node, const char* name, bool caseSensitive);

} // namespace XmlUtil
