/*
 * Reads and writes small XML elements held as Qt text. Parse() fills a document that GetNumber()
 * and GetText() then search below a given node; PrintElement() goes the other way, building a
 * document around one element and printing it. The text crosses as Latin-1 in both directions.
 */
#include "gui/dialogs/probesettingstext.h"

#include "foundation/printf.h"
#include "foundation/scriptconst.h"
#include "foundation/textutil.h"

#include <rapidxml/rapidxml_print.hpp>

#include <iterator>
#include <string>

namespace ProbeSettingsText {

namespace {

constexpr int ELEMENT_ROOM = 1024;

} // namespace

void Parse(CXmlDocument& doc, const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    if (!bytes.isEmpty())
        doc.Parse(bytes.constData(), int(bytes.size()));
}

U64 GetNumber(const XML_NODE* node, const char* name, U64 fallback)
{
    // A null node counts as not found, so the result of a failed lookup can be passed straight in.
    const XML_NODE* element = node ? XmlUtil::FindElement(node, name, true) : nullptr;
    return element ? XmlUtil::GetNodeValueU64(element, fallback) : fallback;
}

QString GetText(const XML_NODE* node, const char* name)
{
    const XML_NODE* element = node ? XmlUtil::FindElement(node, name, true) : nullptr;
    return element ? QString::fromLatin1(element->value(), int(element->value_size())) : QString();
}

QString PrintElement(const char* name, const std::vector<std::pair<const char*, QByteArray>>& children)
{
    CXmlDocument doc;
    XML_NODE* element = doc.CreateElement(name);
    doc.append_node(element);
    for (const auto& [child, value] : children)
        element->append_node(doc.CreateElement(child, value.constData()));
    std::string text;
    rapidxml::print(std::back_inserter(text), doc);
    QByteArray printed = QByteArray::fromStdString(text);
    printed.replace("&quot;", "\"");
    // From the start tag to the line break after the end tag; the printer adds a blank line.
    const QByteArray endTag = QByteArray("</") + name + '>';
    // For an element A the print ends in "</A>", a line break and a blank line; keeping the 4
    // characters of the tag plus 1 drops only the blank line.
    const qsizetype end = printed.lastIndexOf(endTag);
    if (end >= 0)
        printed.truncate(end + endTag.size() + 1);
    // The limit is exclusive: 1023 bytes still pass, 1024 give the empty text.
    if (printed.size() >= ELEMENT_ROOM)
        return QString();
    return QString::fromLatin1(printed);
}

QByteArray Hex(U32 value)
{
    char buffer[24];
    return QByteArray(UTIL_FormatHex(buffer, value));
}

QString SpeedText(int hz) { return QString::fromLatin1(ScriptConst::GetSpeedText(hz, true)); }

QString TifName(int value) { return QString::fromLatin1(ScriptConst::GetTifName(value)); }

} // namespace ProbeSettingsText
