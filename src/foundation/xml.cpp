#include "foundation/xml.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"

#include <QFile>
#include <QString>

#include <cstring>
#include <exception>

namespace {

// rapidxml recurses once per element level, so a hostile or broken file with a million nested tags
// would overflow the stack. This scan follows the same markup rules closely enough to find the
// deepest nesting before rapidxml sees the text; it returns the offset of the first tag that goes too
// deep, or -1.
int _FindTooDeep(const char* text, int maxDepth)
{
    const char* p = text;
    int depth = 0;
    auto skipPast = [&p](const char* end) {
        const char* hit = std::strstr(p, end);
        p = hit ? hit + std::strlen(end) : p + std::strlen(p);
    };
    while (*p) {
        if (*p != '<') {
            ++p;
            continue;
        }
        const char* tag = p;
        if (std::strncmp(p, "<?", 2) == 0) {
            p += 2;
            skipPast("?>");
        } else if (std::strncmp(p, "<!--", 4) == 0) {
            p += 4;
            skipPast("-->");
        } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
            p += 9;
            skipPast("]]>");
        } else if (p[1] == '!') { // declaration, possibly with an internal subset in brackets
            int brackets = 0;
            for (p += 2; *p; ++p) {
                if (*p == '[')
                    ++brackets;
                else if (*p == ']')
                    --brackets;
                else if (*p == '>' && brackets <= 0)
                    break;
            }
            if (*p)
                ++p;
        } else if (p[1] == '/') {
            if (depth > 0) // a stray closing tag must not let later levels go uncounted
                --depth;
            p += 2;
            skipPast(">");
        } else {
            bool empty = false;
            for (++p; *p && *p != '>'; ++p) {
                if (*p == '"' || *p == '\'') {
                    const char* close = std::strchr(p + 1, *p);
                    if (!close)
                        return -1; // unterminated value: rapidxml stops there without going deeper
                    p = close;
                }
                empty = (*p == '/');
            }
            if (*p)
                ++p;
            if (!empty && ++depth > maxDepth)
                return int(tag - text);
        }
    }
    return -1;
}

// Closing tags must match their element: a mismatch is a broken file, not something to guess around.
constexpr int PARSE_FLAGS = rapidxml::parse_default | rapidxml::parse_validate_closing_tags;

} // namespace

CXmlDocument::~CXmlDocument()
{
    // Nodes point into the buffer; both go together (the pool is released by the base class).
    _Buffer.clear();
    clear();
}

void CXmlDocument::_Clear()
{
    clear();
    _Buffer.clear();
}

bool CXmlDocument::_Parse(PARSE_FAILURE* failure)
{
    failure->sReason = nullptr;
    failure->Offset = 0;
    clear();
    // Parsing in place writes into the text; data() detaches and keeps the terminating zero.
    char* text = _Buffer.data();
    const int tooDeep = _FindTooDeep(text, MAX_DEPTH);
    if (tooDeep >= 0) {
        failure->sReason = "elements nested too deeply";
        failure->Offset = tooDeep;
        _Clear();
        return false;
    }
    try {
        parse<PARSE_FLAGS>(text);
        return true;
    } catch (const rapidxml::parse_error& e) {
        failure->sReason = e.what();
        const char* where = e.where<char>();
        const qsizetype offset = (where >= text && where <= text + _Buffer.size()) ? where - text : 0;
        failure->Offset = int(offset);
    } catch (const std::exception&) {}
    _Clear();
    return false;
}

bool CXmlDocument::LoadFile(const char* path)
{
    QString error;
    if (ReadFile(path, &error))
        return true;
    LOG_ErrorMsg(error);
    return false;
}

bool CXmlDocument::ReadFile(const char* path, QString* error)
{
    const QString filePath = QFile::decodeName(path ? path : "");
    PARSE_FAILURE failure;
    try {
        _Buffer = FileUtil::ReadFileBytes(filePath, 0);
    } catch (const std::exception&) {
        _Clear();
        if (error)
            *error = XmlUtil::ParseErrorText(path, "", 0);
        return false;
    }
    if (_Parse(&failure))
        return true;
    if (error)
        *error =
            XmlUtil::ParseErrorText(path, failure.sReason ? failure.sReason : "", failure.sReason ? failure.Offset : 0);
    return false;
}

bool CXmlDocument::Parse(const char* text, int size)
{
    _Clear();
    if (!text || size < 0)
        return false;
    try {
        _Buffer = QByteArray(text, size);
    } catch (const std::exception&) {
        _Clear();
        return false;
    }
    PARSE_FAILURE failure;
    return _Parse(&failure);
}

XML_NODE* CXmlDocument::CreateElement(const char* name, const char* value)
{
    if (!name)
        return nullptr;
    char* n = allocate_string(name, std::strlen(name) + 1);
    char* v = value ? allocate_string(value, std::strlen(value) + 1) : nullptr;
    return allocate_node(rapidxml::node_element, n, v);
}

namespace XmlUtil {

QString ParseErrorText(const char* path, const char* reason, int offset)
{
    return QStringLiteral("Error parsing xml document ") + QFile::decodeName(path ? path : "") + QStringLiteral(": ") +
           QString::fromLatin1(reason ? reason : "") + QStringLiteral(" at position ") + QString::number(offset);
}

void ReportParseError(const char* path, const char* reason, int offset)
{
    LOG_ErrorMsg(ParseErrorText(path, reason, offset));
}

U64 GetNodeValueU64(const XML_NODE* node, U64 fallback)
{
    if (!node)
        return fallback;
    bool ok = false;
    const U64 v = QByteArray(node->value(), qsizetype(node->value_size())).toULongLong(&ok, 0);
    return ok ? v : fallback;
}

int CountChildren(const XML_NODE* node)
{
    int n = 0;
    if (node)
        for (const XML_NODE* c = node->first_node(); c; c = c->next_sibling())
            ++n;
    return n;
}

XML_NODE* FindElement(const XML_NODE* node, const char* name, bool caseSensitive)
{
    if (!node)
        return nullptr;
    if (XML_NODE* hit = node->first_node(name, 0, caseSensitive))
        return hit;
    for (const XML_NODE* c = node->first_node(); c; c = c->next_sibling())
        if (XML_NODE* hit = FindElement(c, name, caseSensitive))
            return hit;
    return nullptr;
}

} // namespace XmlUtil
