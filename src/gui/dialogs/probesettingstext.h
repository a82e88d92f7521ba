#pragma once
// Reading and writing the elements of the probe settings text that the group dialogs edit.
#include "foundation/types.h"
#include "foundation/xml.h"

#include <QString>
#include <utility>
#include <vector>

namespace ProbeSettingsText {

// Parses the text into the document; a text that does not parse leaves the document without elements.
void Parse(CXmlDocument& doc, const QString& text);
// The number of the first element of that name below the node (depth-first), else the fallback.
U64 GetNumber(const XML_NODE* node, const char* name, U64 fallback);
// The element's text as written; empty when there is no such element.
QString GetText(const XML_NODE* node, const char* name);
// One element with the children (name, value) in order, printed with tab indentation and with "&quot;"
// turned back into a double quote; empty when the printed element exceeds the 1024-byte room the
// device keeps for it.
QString PrintElement(const char* name, const std::vector<std::pair<const char*, QByteArray>>& children);
// "0x" and upper-case hexadecimal digits without leading zeros.
QByteArray Hex(U32 value);
// A speed in Hz as the interface speed texts spell it ("4 MHz", "Automatic", "Adaptive").
QString SpeedText(int hz);
// The interface name of a TargetIF value; "" for one that has none.
QString TifName(int value);

} // namespace ProbeSettingsText
