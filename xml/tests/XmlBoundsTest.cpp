// Entity expansion is bounded: at most MaxOpenEntities expansions open at
// once, and at most ExpansionAllowance + ExpansionFactor x document size of
// text produced by expansion in one walk. A reference past a bound reads as
// an undeclared one. These documents would otherwise never end or exhaust
// memory; each test asserts on the text produced, never on time.

#include "xml/tests/TestFiles.h"
#include "xml/XmlParser.h"

#include <gtest/gtest.h>

namespace {

uint64_t limitFor(const TXmlParser& parser)
{
    return TXmlParser::ExpansionAllowance
           + TXmlParser::ExpansionFactor * static_cast<uint64_t>(parser.TextBufferSize());
}

// Walks the document; returns the total size of the texts and attribute
// values it handed out.
uint64_t walk(TXmlParser& parser)
{
    uint64_t handedOut = 0;
    parser.Rewind();
    while (parser.NextPart()) {
        // Tags leave PartText as it was: count it for the parts that set it.
        if (parser.PartKind() == TPartKind::Text || parser.PartKind() == TPartKind::Cdata)
            handedOut += parser.PartText().size();
        // Attribute values count for every part; parts without attributes add nothing.
        for (const auto& attr : parser.PartAttributes())
            handedOut += attr->Value.size();
    }
    return handedOut;
}

std::string billionLaughs(const std::string& body)
{
    // lol0 is three bytes and each of nine higher levels references the level below ten times, so
    // lol9 asks for 3 × 10^9 bytes.
    std::string doc = "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        doc += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            doc += "&lol" + std::to_string(level - 1) + ";";
        doc += "\">\n";
    }
    return doc + "]>\n" + body;
}

std::string quadraticBlowup(const std::string& open, const std::string& close)
{
    // One 51,200-byte entity referenced 50,000 times: a document of about 200 KB asks for 51,200 ×
    // 50,000 = 2.56 × 10^9 bytes of expansion.
    std::string doc = "<!DOCTYPE r [<!ENTITY a \"" + std::string(50 * 1024, 'a') + "\">]>" + open;
    for (int i = 0; i < 50000; ++i)
        doc += "&a;";
    return doc + close;
}

struct BoundCase {
    const char* name;
    std::string document;
};

std::ostream& operator<<(std::ostream& os, const BoundCase& c) { return os << c.name; }

class ProducedTextBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ProducedTextBound, StopsAtTheBudget)
{
    TempDir dir;
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", GetParam().document)));
    const uint64_t limit = limitFor(parser);
    const uint64_t handedOut = walk(parser);
    // Read after the walk, so it covers the whole walk's expansion.
    EXPECT_LE(parser.ExpandedTextSize(), limit);
    // The budget, not something else, ended the expansion.
    EXPECT_GE(parser.ExpandedTextSize(), limit / 2);
    // The extra document size covers text handed out from the document itself, which expansion
    // does not produce.
    EXPECT_LE(handedOut, limit + static_cast<uint64_t>(parser.TextBufferSize()));
    // The next walk has a budget of its own and ends the same way.
    EXPECT_EQ(walk(parser), handedOut);
}

const BoundCase kBudgetCases[] = {
    {"BillionLaughsInText", billionLaughs("<lolz>&lol9;</lolz>")},
    {"BillionLaughsInAttribute", billionLaughs("<lolz a=\"&lol9;\"/>")},
    {"QuadraticBlowupInText", quadraticBlowup("<r>", "</r>")},
    {"QuadraticBlowupInAttribute", quadraticBlowup("<r a=\"", "\"/>")},
};

// Cases are named after their name field, e.g.
// Bounds/ProducedTextBound.StopsAtTheBudget/BillionLaughsInText.
INSTANTIATE_TEST_SUITE_P(Bounds, ProducedTextBound, ::testing::ValuesIn(kBudgetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct DepthCase {
    const char* name;
    std::string document;
    std::string expected; // the text or attribute value t of the element r
};

std::ostream& operator<<(std::ostream& os, const DepthCase& c) { return os << c.name; }

class NestingBound : public ::testing::TestWithParam<DepthCase> {};

TEST_P(NestingBound, EndsWithTheBareName)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer(GetParam().document));
    std::string got;
    parser.Rewind();
    while (parser.NextPart()) {
        if (parser.PartKind() == TPartKind::Text)
            got += parser.PartText();
        // Attribute t is looked up on every part, so text cases and attribute cases both feed got.
        got += parser.PartAttributes().ValueOf("t");
    }
    EXPECT_EQ(got, GetParam().expected);
    // A loose ceiling: the nesting bound stops these small entities long before the budget could.
    EXPECT_LE(parser.ExpandedTextSize(), 1024u);
}

// The depth these cases reach: a self-referring "x&a;" yields one x per open expansion, and the
// innermost reference, past the bound, shows as the bare name a.
const std::string x32(32, 'x');

const DepthCase kDepthCases[] = {
    {"DirectInText", "<!DOCTYPE r [<!ENTITY a \"x&a;\">]><r>&a;</r>", x32 + "a"},
    {"DirectInAttribute", "<!DOCTYPE r [<!ENTITY a \"x&a;\">]><r t=\"&a;\"/>", x32 + "a"},
    {"IndirectInText", "<!DOCTYPE r [<!ENTITY a \"1&b;\"><!ENTITY b \"2&a;\">]><r>&a;</r>", [] {
         // a and b alternate and each adds one byte, giving "12" sixteen times; in
         // IndirectInAttribute only b adds a byte, giving sixteen x's.
         std::string s;
         for (int i = 0; i < 16; ++i)
             s += "12";
         return s + "a";
     }()},
    {"IndirectInAttribute", "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"x&a;\">]><r t=\"&a;\"/>",
     std::string(16, 'x') + "a"},
    {"OnlySelfInText", "<!DOCTYPE r [<!ENTITY a \"&a;\">]><r>&a;</r>", "a"},
};

INSTANTIATE_TEST_SUITE_P(Bounds, NestingBound, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(Bounds, SmallerAllowanceTakesEffectAtRewind)
{
    TXmlParser parser;
    // Set before loading, so the walk after Rewind runs on the factor alone, as limit below
    // assumes.
    parser.setExpansionAllowance(0);
    ASSERT_TRUE(parser.LoadFromBuffer(billionLaughs("<lolz>&lol9;</lolz>")));
    const uint64_t limit = TXmlParser::ExpansionFactor * static_cast<uint64_t>(parser.TextBufferSize());
    std::string text;
    parser.Rewind();
    while (parser.NextPart()) {
        if (parser.PartKind() == TPartKind::Text)
            text = parser.PartText();
    }
    EXPECT_LE(parser.ExpandedTextSize(), limit);
    EXPECT_GE(parser.ExpandedTextSize(), limit / 2);
    EXPECT_LE(text.size(), limit + static_cast<uint64_t>(parser.TextBufferSize()));
    // The text still starts with expanded lol0 text, so expansion ran up to the budget rather than
    // being refused at once.
    EXPECT_EQ(text.substr(0, 9), "lollollol");
}

TEST(Bounds, RecursiveParameterEntities)
{
    TXmlParser parser;
    // %p; refers only to itself and must still end; %q; adds one x per level, in a content model
    // and in a general entity value alike.
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [\n"
                                      "<!ENTITY % p \"%p;\"> %p;\n"
                                      "<!ENTITY % q \"x%q;\">\n"
                                      "<!ELEMENT a (%q;)>\n"
                                      "<!ENTITY g \"[%q;]\">\n"
                                      "]><a>&g;</a>"));
    std::string text;
    parser.Rewind();
    while (parser.NextPart()) {
        if (parser.PartKind() == TPartKind::Text)
            text = parser.PartText();
    }
    // Past the bound the reference stays as written.
    EXPECT_EQ(parser.ElementDecls().FindByName("a")->ContentModel, "(" + x32 + "%q;)");
    // g stores the same expansion, bracketed.
    EXPECT_EQ(text, "[" + x32 + "%q;]");
}

TEST(Bounds, ParameterEntityBillionLaughs)
{
    std::string doc = "<!DOCTYPE a [\n<!ENTITY % l0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        doc += "<!ENTITY % l" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i)
            doc += "&#37;l" + std::to_string(level - 1) + ";";
        doc += "\">\n";
    }
    doc += "<!ENTITY big \"%l9;\">\n<!ELEMENT a (%l9;)>\n%l9;\n]><a>&big;</a>";
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer(doc));
    const uint64_t limit = limitFor(parser);
    walk(parser);
    EXPECT_LE(parser.ExpandedTextSize(), limit);
    EXPECT_GE(parser.ExpandedTextSize(), limit / 2);
    // big holds the expansion of %l9; made at declaration, so its stored size falls under the same
    // limit.
    EXPECT_LE(parser.GeneralEntities().FindByName("big")->Value.size(), limit);
}

TEST(Bounds, ExternalEntityReferringToItsOwnDocumentInText)
{
    TempDir dir;
    // e names the file itself, so each &e; loads and walks the whole document again until
    // MaxOpenEntities copies are open.
    const std::string path = dir.write("self.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM \"self.xml\">]><r>[&e;]</r>");
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(path));
    int starts = 0;
    std::string text;
    parser.Rewind();
    while (parser.NextPart()) {
        // One start tag per copy of the document walked.
        starts += parser.PartKind() == TPartKind::StartTag;
        if (parser.PartKind() == TPartKind::Text)
            text += parser.PartText();
    }
    // The document itself and one open copy per allowed expansion.
    const int n = TXmlParser::MaxOpenEntities;
    EXPECT_EQ(starts, n + 1);
    // Each copy adds one '[' and one ']' around the next; the innermost reference, past the bound,
    // is left as the name e.
    EXPECT_EQ(text, std::string(n + 1, '[') + "e" + std::string(n + 1, ']'));
    EXPECT_LE(parser.ExpandedTextSize(), limitFor(parser));
}

TEST(Bounds, ExternalEntityReferringToItsOwnDocumentInAttribute)
{
    TempDir dir;
    const std::string path =
        dir.write("self.xml", "<!DOCTYPE r [<!ENTITY e SYSTEM \"self.xml\">]><r t=\"[&e;]\">x</r>");
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(path));
    std::string value;
    parser.Rewind();
    while (parser.NextPart()) {
        if (parser.PartKind() == TPartKind::StartTag)
            value = parser.PartAttributes().ValueOf("t");
    }
    // Each copy's walk gives the text x; the copies nest down to the bound.
    EXPECT_EQ(value, "[x]");
    // TextBufferSize minus one is taken as the file's size; each of the MaxOpenEntities nested
    // loads is charged exactly that.
    const uint64_t fileSize = static_cast<uint64_t>(parser.TextBufferSize() - 1);
    EXPECT_EQ(parser.ExpandedTextSize(), fileSize * TXmlParser::MaxOpenEntities);
}

} // namespace
