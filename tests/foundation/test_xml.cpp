/*
 * Checks the XML document class and its lookup helpers, which work on rapidxml nodes: finding
 * elements, reading numbers, refusing malformed or too deeply nested text, creating elements and
 * loading files. Most tests parse a text through ParseText, fetch nodes and compare names, values
 * or counts. The nodes belong to the document and are used only while it lives, and after a failed
 * parse it must have no first node. The file test also listens to the program log through
 * CConsoleRecorder, which has to exist before the load whose messages it collects.
 */
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/xml.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Collects what the program log sends to the console window.
class CConsoleRecorder : public IConsoleSink
{
public:
    // The log is reset before this object becomes the sink, so the recorder starts from a fresh
    // log. The destructor sets the sink to null whatever it was, so two recorders must not
    // overlap.
    CConsoleRecorder()
    {
        LOG_ResetForTest();
        HOST_SetConsoleSink(this);
    }
    // The sink is a plain pointer to this object. Left in place, it would make later log output
    // call a destroyed recorder.
    ~CConsoleRecorder() override { HOST_SetConsoleSink(nullptr); }
    void Post(const QString& text, const QColor&, int) override { Lines.append(text); }
    void Print(const QString& text, const QColor&, int) override { Lines.append(text); }
    QStringList Lines;
};

// The text is built for the lookups below: Speed occurs both nested and as a later direct child of
// the root, once more in lower case, and the values include a leading zero, a number with trailing
// letters and an empty element.
const char* const SETTINGS =
    "<?xml version=\"1.0\"?>\n"
    "<VantleSettings>\n"
    "\t<HostInterface><ConnectMode>0x1</ConnectMode><USBSerialNo>010</USBSerialNo></HostInterface>\n"
    "\t<TargetDevice><CoreIndex>0x20</CoreIndex><DeviceName>12abc</DeviceName></TargetDevice>\n"
    "\t<TargetInterface><Speed>4000</Speed><speed>1</speed><Empty/></TargetInterface>\n"
    "\t<Speed>7</Speed>\n"
    "</VantleSettings>\n";

bool ParseText(CXmlDocument& doc, const std::string& text) { return doc.Parse(text.data(), int(text.size())); }

} // namespace

TEST(Xml, FindElementPrefersDirectChildThenEarlierSubtree)
{
    CXmlDocument doc;
    ASSERT_TRUE(ParseText(doc, SETTINGS));
    XML_NODE* root = XmlUtil::FindElement(&doc, "VantleSettings", true);
    ASSERT_NE(root, nullptr);

    // In text order the 4000 inside TargetInterface comes first, so a plain depth-first search
    // would return that node instead.
    XML_NODE* speed = XmlUtil::FindElement(root, "Speed", true);
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(XmlUtil::GetNodeValueU64(speed, 0), 7u); // direct child wins over the deeper one

    XML_NODE* deep = XmlUtil::FindElement(&doc, "CoreIndex", true); // two levels down
    ASSERT_NE(deep, nullptr);
    EXPECT_STREQ(deep->parent()->name(), "TargetDevice");

    XML_NODE* ti = XmlUtil::FindElement(root, "TargetInterface", true);
    EXPECT_STREQ(XmlUtil::FindElement(ti, "speed", true)->value(), "1");
    // Without regard to case both Speed and speed match, and the earlier one is returned.
    EXPECT_STREQ(XmlUtil::FindElement(ti, "SPEED", false)->value(), "4000");
    EXPECT_EQ(XmlUtil::FindElement(ti, "SPEED", true), nullptr);
    EXPECT_EQ(XmlUtil::FindElement(root, "Missing", false), nullptr);
    EXPECT_EQ(XmlUtil::FindElement(nullptr, "Speed", true), nullptr);
    EXPECT_EQ(XmlUtil::FindElement(root, nullptr, true), root->first_node()); // any first child
}

TEST(Xml, NodeValuesAndChildCounts)
{
    CXmlDocument doc;
    ASSERT_TRUE(ParseText(doc, SETTINGS));
    // 99 occurs nowhere in the text, so it can only come from the fallback. The prefix selects the
    // base: 0x20 gives 32.
    const struct
    {
        const char* sName;
        U64 Value;
    } aCase[] = {
        {"ConnectMode", 1}, {"USBSerialNo", 8}, // leading 0 is octal
        {"CoreIndex", 32},  {"DeviceName", 99}, // 12abc is no number: fallback
        {"Empty", 99},      {"Nowhere", 99},    // no value, no node
    };
    for (const auto& c : aCase)
        EXPECT_EQ(XmlUtil::GetNodeValueU64(XmlUtil::FindElement(&doc, c.sName, true), 99), c.Value) << c.sName;

    // The XML declaration leaves no node, so the first node is already the root. The tabs and line
    // breaks between its children are not counted either, which leaves four: HostInterface,
    // TargetDevice, TargetInterface and Speed.
    XML_NODE* root = doc.first_node();
    EXPECT_EQ(XmlUtil::CountChildren(root), 4);
    EXPECT_EQ(XmlUtil::CountChildren(XmlUtil::FindElement(root, "Empty", true)), 0);
    EXPECT_EQ(XmlUtil::CountChildren(nullptr), 0);
}

TEST(Xml, MalformedAndTruncatedTextsLeaveAnEmptyDocument)
{
    const std::string full = SETTINGS;
    const char* const aBad[] = {
        "<a><b></a>",          "<a>",       "<a b=\"1></a>", "<a></b>", "text only",
        "<a>&#xFFFFFFFF;</a>", "<!-- open", "<![CDATA[ x",   "<a",      "<a x=1/>",
    };
    for (const char* text : aBad) {
        CXmlDocument doc;
        EXPECT_FALSE(ParseText(doc, text)) << text;
        EXPECT_EQ(doc.first_node(), nullptr) << text;
    }
    // Every cut of a valid document either parses or fails cleanly.
    for (size_t n = 0; n < full.size(); ++n) {
        CXmlDocument doc;
        // The buffer goes on after n, so the parser has to obey the length and not look for a
        // terminating zero. A cut that loses only the last line break is still a complete
        // document, which is why success is accepted here.
        if (!doc.Parse(full.data(), int(n))) {
            EXPECT_EQ(doc.first_node(), nullptr) << n;
        }
    }
    CXmlDocument doc;
    // A null text with a length and a negative length are both reported as failures, like
    // malformed text.
    EXPECT_FALSE(doc.Parse(nullptr, 5));
    EXPECT_FALSE(doc.Parse("<a/>", -1));
}

TEST(Xml, ReparseAfterFailureAndSuccess)
{
    CXmlDocument doc;
    ASSERT_TRUE(ParseText(doc, "<a><b>1</b></a>"));
    // The failure must also drop the tree of the parse before it, or lookups would still find the
    // old nodes.
    EXPECT_FALSE(ParseText(doc, "<a><b>1</b>"));
    EXPECT_EQ(doc.first_node(), nullptr);
    ASSERT_TRUE(ParseText(doc, "<c>2</c>"));
    EXPECT_STREQ(doc.first_node()->name(), "c");
    // A sibling here would mean that the new tree was added to an old one instead of replacing it.
    EXPECT_EQ(doc.first_node()->next_sibling(), nullptr);
}

TEST(Xml, DocumentOwnsItsText)
{
    CXmlDocument doc;
    {
        std::string text = "<Root><Item>0x10</Item></Root>";
        ASSERT_TRUE(ParseText(doc, text));
        // The same length lets the string overwrite its characters in place. rapidxml nodes point
        // into the text they were parsed from, so a document that had not copied it would now show
        // Z characters.
        text.assign(text.size(), 'Z'); // the caller's text is gone
    }
    EXPECT_STREQ(doc.first_node()->name(), "Root");
    EXPECT_EQ(XmlUtil::GetNodeValueU64(XmlUtil::FindElement(&doc, "Item", true), 0), 16u);
}

TEST(Xml, DeepNestingIsRefusedWithoutCrashing)
{
    // The <b> in each start tag is attribute text, not an element. A level counter that took it
    // for one would refuse the text of exactly MAX_DEPTH levels, which must still parse.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<a x=\"<b>\">";
        for (int i = 0; i < depth; ++i)
            s += "</a>";
        return s;
    };
    CXmlDocument doc;
    EXPECT_TRUE(ParseText(doc, nested(CXmlDocument::MAX_DEPTH)));
    EXPECT_FALSE(ParseText(doc, nested(CXmlDocument::MAX_DEPTH + 1)));
    EXPECT_FALSE(ParseText(doc, std::string(3000000, '<')));
    std::string opens;
    // A parser that calls itself for each level could run out of stack on a million open tags, so
    // the limit has to take effect before it gets that deep.
    for (int i = 0; i < 1000000; ++i)
        opens += "<a>";
    EXPECT_FALSE(ParseText(doc, opens));
    EXPECT_EQ(doc.first_node(), nullptr);
    // Comments, declarations and empty elements do not count as levels.
    std::string flat = "<!DOCTYPE r [<!ELEMENT r ANY>]><r>";
    // Each round holds <x>, <y> and <z> inside a comment, a CDATA section and a processing
    // instruction. Counted as open tags they would add 15000 levels, while the real nesting stays
    // at the root and its children.
    for (int i = 0; i < 5000; ++i)
        flat += "<!-- <x> --><e/><![CDATA[<y>]]><?pi <z>?>";
    flat += "</r>";
    EXPECT_TRUE(ParseText(doc, flat));
}

TEST(Xml, CreateElementCopiesIntoTheDocument)
{
    CXmlDocument doc;
    EXPECT_EQ(doc.CreateElement(nullptr, "x"), nullptr);
    std::string name = "Speed", value = "4000";
    XML_NODE* node = doc.CreateElement(name.c_str(), value.c_str());
    XML_NODE* empty = doc.CreateElement("UseAdaptive");
    // The new texts have the old lengths, so they normally overwrite the same storage, and a node
    // that kept the caller's pointers would show them.
    name = "xxxxx";
    value = "yyyy";
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->parent(), nullptr); // not attached
    doc.append_node(node);
    doc.append_node(empty);
    EXPECT_STREQ(doc.first_node()->name(), "Speed");
    EXPECT_STREQ(doc.first_node()->value(), "4000");
    EXPECT_STREQ(empty->value(), "");
    EXPECT_EQ(node->type(), rapidxml::node_element);
}

TEST(Xml, LoadFileReportsParseErrorsOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray good = (dir.path() + "/good.xml").toLatin1();
    const QByteArray bad = (dir.path() + "/bad.xml").toLatin1();
    const QByteArray missing = (dir.path() + "/missing.xml").toLatin1();
    // A failed ASSERT_TRUE leaves only this lambda, not the test. The file object closes at the
    // end of the call, so the text is written out before it is loaded.
    auto write = [](const QByteArray& path, const char* text) {
        QFile f(QString::fromLatin1(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    write(good, SETTINGS);
    write(bad, "<a>\n<b></a>");

    CConsoleRecorder console;
    CXmlDocument doc;
    EXPECT_TRUE(doc.LoadFile(good.constData()));
    EXPECT_NE(XmlUtil::FindElement(&doc, "DeviceName", true), nullptr);
    EXPECT_TRUE(console.Lines.isEmpty());

    EXPECT_FALSE(doc.LoadFile(bad.constData()));
    EXPECT_EQ(doc.first_node(), nullptr);
    ASSERT_EQ(console.Lines.size(), 1);
    // Counted from 0, with the line break as one character, 10 is the > right after the mismatched
    // closing name a. The file is written without text mode, so no added carriage return shifts
    // this number.
    EXPECT_EQ(console.Lines[0].toStdString(),
              "Error parsing xml document " + bad.toStdString() + ": invalid closing tag name at position 10");

    // The line from the bad file is removed so that the last check sees only what the missing file
    // causes.
    console.Lines.clear();
    doc.LoadFile(missing.constData()); // callers check existence; a missing file is just empty
    EXPECT_EQ(doc.first_node(), nullptr);
    EXPECT_TRUE(console.Lines.isEmpty());
}
