// The tokenizer: parts, names, texts, attributes, references, decoding and
// the ends of unterminated constructs. Documents are real files.

#include "xml/tests/PartTrace.h"
#include "xml/tests/TestFiles.h"
#include "xml/XmlParser.h"

#include <gtest/gtest.h>

namespace {

struct PartCase {
    const char* name;
    std::string document;
    bool normalize;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const PartCase& c) { return os << c.name; }

const PartCase kPartCases[] = {
    // Structure
    {"Element", "<a>x</a>", true, R"(S:a | T:"x" | E:a)"},
    {"EmptyTag", "<a/>", true, "M:a"},
    {"EmptyTagWithBlank", "<a />", true, "M:a"},
    {"EmptyTagWithAttribute", "<a b=\"1\"/>", true, "M:a[b=1]"},
    {"EndTagWithSlashIsEmptyTag", "</a/>", true, "M:a"},
    {"NameEndsAtTab", "<a\tb=\"1\">", true, "S:a[b=1]"},
    {"NameWithoutValueIsNoAttribute", "<a b/>", true, "S:a"},
    {"NameWithoutValueTakesNextValue", "<a b c=\"1\">", true, "S:a[b=1]"},
    {"DuplicateNamesKeptNewestFirst", "<t b=\"2\" a=\"1\" b=\"3\"/>", true, "M:t[a=1,b=3,b=2]"},
    {"EndTagKeepsRawValues", "</a b=\"&lt;\">", true, "E:a[b=&lt;]"},
    {"LowerCaseDoctypeIsTag", "<!doctype a>", true, "S:!doctype"},
    {"NameStartsWhateverFollowsLess", "<>x</>", true, "M:>x<"},
    {"NulEndsDocument", std::string("<a>x</a>\0<b/>", 13), true, R"(S:a | T:"x" | E:a)"},

    // Whitespace
    {"BlanksBetweenTagsNormalized", "<a>\n  <b/></a>", true, "S:a | M:b | E:a"},
    {"BlanksBetweenTagsKept", "<a>\n  <b/></a>", false, R"(S:a | T:"\x0A  " | M:b | E:a)"},
    {"TextTrimmedAndCollapsed", "<a>  x \t y  </a>", true, R"(S:a | T:"x y" | E:a)"},
    {"TextUnchanged", "<a>  x \t y  </a>", false, R"(S:a | T:"  x \x09 y  " | E:a)"},
    {"OnlyBlanksNormalized", "<a>  </a>", true, "S:a | E:a"},
    {"SingleBlanksKept", "<a>x y z</a>", true, R"(S:a | T:"x y z" | E:a)"},
    {"TrailingBlankTrimmed", "<a>x y </a>", true, R"(S:a | T:"x y" | E:a)"},
    {"DecodedBlanksNormalized", "<a>\xC0\xA0x \xC0\xA0y\xC0\xA0</a>", true, R"(S:a | T:"x y" | E:a)"},
    {"DecodedBlanksKept", "<a>\xC0\xA0x \xC0\xA0y</a>", false, R"(S:a | T:" x  y" | E:a)"},
    // 0xA0 (no-break space) is no XML space, decoded or raw.
    {"NoBreakSpaceKeptLatin1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xA0 x \xA0</a>", true,
     R"(?xml | S:a | T:"\xA0 x \xA0" | E:a)"},
    {"NoBreakSpaceKeptUtf8", "<a>\xC2\xA0x \xC2\xA0</a><b>\xC2\xA0</b>", true,
     R"(S:a | T:"\xA0x \xA0" | E:a | S:b | T:"\xA0" | E:b)"},

    // References in text
    {"PredefinedEntity", "<a>a&lt;b</a>", true, R"(S:a | T:"a<b" | E:a)"},
    {"AllPredefined", "<a>&lt;&gt;&amp;&apos;&quot;</a>", true, R"(S:a | T:"<>&'"" | E:a)"},
    {"Decimal233", "<a>&#233;</a>", true, R"(S:a | T:"\xE9" | E:a)"},
    {"Decimal8364IsEuro", "<a>&#8364;</a>", true, R"(S:a | T:"\x80" | E:a)"},
    {"HexLowerX", "<a>&#x41;</a>", true, R"(S:a | T:"A" | E:a)"},
    {"HexUpperX", "<a>&#X41;</a>", true, R"(S:a | T:"A" | E:a)"},
    {"HexZeroXPrefix", "<a>&#0x41;&#$42;&# 67;&#+68;</a>", true, R"(S:a | T:"ABCD" | E:a)"},
    {"Decimal150HasNoByte", "<a>&#150;</a>", true, R"(S:a | T:"\xBF" | E:a)"},
    {"UnassignedByteOwnCode", "<a>&#129;</a>", true, R"(S:a | T:"\x81" | E:a)"},
    {"NegativeCodeLowBits", "<a>&#-65;</a>", true, R"(S:a | T:"\xBF" | E:a)"},
    // 4294967361 is 2^32 + 65: too large, not 'A'.
    {"DecimalOverflowIsNoNumber", "<a>x&#4294967361;y</a>", false, R"(S:a | T:"x y" | E:a)"},
    {"DecimalOverflowInValue", "<t a=\"&#4294967361;\"/>", true, "M:t[a=\\xBF]"},
    {"LettersAreNoNumber", "<a>x&#abc;y</a>", false, R"(S:a | T:"x y" | E:a)"},
    {"EmptyHexIsNoNumber", "<a>x&#x;y</a>", false, R"(S:a | T:"x y" | E:a)"},
    {"UndeclaredEntityBareName", "<a>&foo;</a>", true, R"(S:a | T:"foo" | E:a)"},
    {"EmptyEntityName", "<a>x&;y</a>", true, R"(S:a | T:"xy" | E:a)"},
    {"AmpersandToSemicolonIsReference", "<a>Tom & Jerry; x</a>", false, R"(S:a | T:"Tom  Jerry x" | E:a)"},
    {"AmpersandWithoutSemicolonDropped", "<a>x & y</a>", false, R"(S:a | T:"x  y" | E:a)"},
    {"AmpersandAtEnd", "<a>x&", false, R"(S:a | T:"x")"},
    {"ManyAmpersands", "<a>&&&&&&;x</a>", false, R"(S:a | T:"&&&&&x" | E:a)"},

    // References and whitespace in attribute values
    {"AttributeQuotesAndBlanks", "<t a = 'x' b=\"y\"/>", true, "M:t[a=x,b=y]"},
    {"UnquotedValueLost", "<t a=x b='y'/>", true, "M:t[a=y]"},
    {"LineFeedInValue", "<t a=\"1\n2\r3\t4\"/>", true, "M:t[a=1 2 3 4]"},
    {"ValueBlanksKept", "<t a=\"  x  \"/>", true, "M:t[a=  x  ]"},
    {"ValueReferences", "<t a=\"&#8364;&lt;&#abc;&foo;\"/>", true, "M:t[a=\\x80<\\xBFfoo]"},
    {"ValueAmpersandWithoutSemicolon", "<t a=\"x&y\"/>", true, "M:t[a=xy]"},
    {"ValueSemicolonSearchSkipsOneByte", "<t a=\"&;\" b=\"&a;b;\"/>", true, "M:t[a=;,b=ab;]"},
    {"ValueUtf8Decoded", "<t a=\"\xC3\xA9t\xC3\xA9\"/>", true, "M:t[a=\\xE9t\\xE9]"},

    // Tag after tag: the list keeps the order of names read before, and
    // reads each name afresh where it differs.
    {"RepeatedTagsSorted", "<t b=\"1\" a=\"2\"/><t b=\"3\" a=\"4\"/><t b=\"5\" a=\"6\" c=\"7\"/><t b=\"8\"/><t b=\"9\" a=\"0\"/>",
     true, "M:t[a=2,b=1] | M:t[a=4,b=3] | M:t[a=6,b=5,c=7] | M:t[b=8] | M:t[a=0,b=9]"},
    {"NamesNearTheLastOnes", "<t ab=\"1\" c=\"2\"/><t ab=\"3\" cd=\"4\"/><t ab=\"5\" c =\"6\"/><t ab=\"7\" c\tx=\"8\"/><t a=\"9\" b=\"0\"/>",
     true, "M:t[ab=1,c=2] | M:t[ab=3,cd=4] | M:t[ab=5,c=6] | M:t[ab=7,c=8] | M:t[a=9,b=0]"},
    {"RepeatedDuplicateNames", "<t c=\"1\" c=\"2\" a=\"3\"/><t c=\"4\" c=\"5\" a=\"6\"/>", true,
     "M:t[a=3,c=2,c=1] | M:t[a=6,c=5,c=4]"},
    {"MoreShapesThanKept", "<a x=\"1\" b=\"2\"/><b y=\"1\" a=\"2\"/><c z=\"1\" a=\"2\"/><d w=\"1\" a=\"2\"/><e v=\"1\" a=\"2\"/>"
                           "<a x=\"3\" b=\"4\"/><e v=\"3\" a=\"4\"/><b y=\"3\" a=\"4\"/>",
     true, "M:a[b=2,x=1] | M:b[a=2,y=1] | M:c[a=2,z=1] | M:d[a=2,w=1] | M:e[a=2,v=1] | M:a[b=4,x=3] | M:e[a=4,v=3] | M:b[a=4,y=3]"},
    {"ValuesNeedingWorkTagAfterTag", "<t a=\"x&amp;y\" b=\"\xC3\xA9\"/><t a=\"&lt;\" b=\"z\"/>", true,
     "M:t[a=x&y,b=\\xE9] | M:t[a=<,b=z]"},
    {"EndsInsideAnExpectedName", "<t ab=\"1\" cd=\"2\"/><t ab=\"3\" c", true, "M:t[ab=1,cd=2] | S:t[ab=3]"},

    // Decoding
    {"Utf8TextDecodedNameKept", "<caf\xC3\xA9>\xC3\xA9</caf\xC3\xA9>", true,
     R"(S:caf\xC3\xA9 | T:"\xE9" | E:caf\xC3\xA9)"},
    {"Utf8Euro", "<a>\xE2\x82\xAC</a>", true, R"(S:a | T:"\x80" | E:a)"},
    {"Latin1ByteInUtf8DocIsFallback", "<a>\xE9te</a>", true, R"(S:a | T:"\xBF" | E:a)"},
    {"StrayContinuationByte", "<a>x\xA9y</a>", true, R"(S:a | T:"x\xBFy" | E:a)"},
    {"FourByteSequenceConsumedWhole", "<a>x\xF0\x9F\x98\x80y</a>", true, R"(S:a | T:"x\xBFy" | E:a)"},
    {"OverlongTwoByte", "<a>\xC1\x81</a>", true, R"(S:a | T:"A" | E:a)"},
    {"Iso88591Raw", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9te</a>", true,
     R"(?xml | S:a | T:"\xE9te" | E:a)"},
    {"Utf8AnyCase", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xC3\xA9</a>", true,
     R"(?xml | S:a | T:"\xE9" | E:a)"},
    {"Utf8WithoutHyphenRaw", "<?xml version=\"1.0\" encoding=\"UTF8\"?><a>\xC3\xA9</a>", true,
     R"(?xml | S:a | T:"\xC3\xA9" | E:a)"},
    {"ByteOrderMarkSkipped", "\xEF\xBB\xBF<a>x</a>", true, R"(S:a | T:"x" | E:a)"},

    // Other parts
    {"CommentSplitsText", "<r>ab<!--c-->cd</r>", true, R"(S:r | T:"ab" | C:<!--c--> | T:"cd" | E:r)"},
    {"CommentDashes", "<!---->x", true, R"(C:<!----> | T:"x")"},
    {"CdataUntouched", "<a><![CDATA[  <x>  ]]></a>", true, R"(S:a | CD:"  <x>  " | E:a)"},
    {"EmptyCdataDelivered", "<a><![CDATA[]]></a>", true, R"(S:a | CD:"" | E:a)"},
    {"CdataDecoded", "<a><![CDATA[\xC3\xA9&lt;]]></a>", true, R"(S:a | CD:"\xE9&lt;" | E:a)"},
    {"ProcessingInstruction", "<?pi data?>", true, R"(P:pi:" data")"},
    {"PiPseudoAttributes", "<?xml-stylesheet href=\"a.xsl\"?>", true,
     R"(P:xml-stylesheet:" href="a.xsl""[href=a.xsl])"},
    {"PiWithoutContent", "<?pi?>", true, R"(P:pi:"")"},
    {"XmlDeclarationAnywhere", "<a/><?xml version=\"1.0\"?>", true, "M:a | ?xml"},
    {"XmlWithoutBlankIsPi", "<?xmlfoo?>", true, R"(P:xmlfoo:"")"},

    // Unterminated constructs end with their text
    {"LessAtEnd", "<a>x<", true, R"(S:a | T:"x" | S:)"},
    {"EndTagOpenAtEnd", "<a>x</", true, R"(S:a | T:"x" | E:)"},
    {"PiOpenAtEnd", "<a>x<?", true, R"(S:a | T:"x" | P::"")"},
    {"TagWithoutClose", "<a b=\"1\"", true, "S:a[b=1]"},
    {"ValueWithoutQuote", "<a b=\"unterminated", true, "S:a[b=unterminated]"},
    {"CommentWithoutClose", "x<!-- abc", true, R"(T:"x" | C:<!-- abc)"},
    {"CdataWithoutClose", "<![CDATA[abc", true, R"(CD:"abc")"},
    {"PiWithoutCloseLosesTwoBytes", "<?pi abcd", true, R"(P:pi:" ab")"},
    {"DeclarationWithoutClose", "<?xml version=\"1.0\"", true, "?xml"},
    {"EmptyDocument", "", true, ""},
};

class PartTable : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartTable, YieldsExpectedParts)
{
    const PartCase& c = GetParam();
    TempDir dir;
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", c.document)));
    parser.setNormalize(c.normalize);
    EXPECT_EQ(traceParts(parser), c.expected);
    // A second walk yields the same parts.
    EXPECT_EQ(traceParts(parser), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Tokenizer, PartTable, ::testing::ValuesIn(kPartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(Tokenizer, XmlDeclarationFields)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<?xml version=\"1.1\" encoding=\"iso-8859-1\" standalone=\"yes\"?><a/>"));
    parser.Rewind();
    ASSERT_TRUE(parser.NextPart());
    EXPECT_EQ(parser.PartKind(), TPartKind::XmlDeclaration);
    EXPECT_EQ(parser.DeclaredVersion(), "1.1");
    EXPECT_EQ(parser.DeclaredEncoding(), "iso-8859-1");
    EXPECT_TRUE(parser.DeclaredStandalone());
    EXPECT_EQ(parser.ActiveEncoding(), "ISO-8859-1");
    EXPECT_EQ(parser.PartAttributes().ValueOf("version"), "1.1");
    EXPECT_EQ(*parser.PartEnd(), '>');
    EXPECT_EQ(parser.PartEnd()[-1], '?');

    ASSERT_TRUE(parser.LoadFromBuffer("<?xml version=\"1.0\" standalone=\"YES\"?>"));
    parser.Rewind();
    ASSERT_TRUE(parser.NextPart());
    EXPECT_FALSE(parser.DeclaredStandalone());
    EXPECT_EQ(parser.DeclaredEncoding(), "");
    EXPECT_EQ(parser.ActiveEncoding(), "UTF-8");
}

TEST(Tokenizer, ByteOrderMarkSetsDeclaredEncoding)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("\xEF\xBB\xBF<a>\xC3\xA9</a>"));
    parser.Rewind();
    ASSERT_TRUE(parser.NextPart());
    EXPECT_EQ(parser.DeclaredEncoding(), "UTF-8");
    EXPECT_EQ(parser.PartBegin(), parser.DocumentText() + 3);
}

TEST(Tokenizer, PositionsCoverEachPart)
{
    TXmlParser parser;
    const std::string doc = "<a x=\"1\">text<!--c--></a>";
    ASSERT_TRUE(parser.LoadFromBuffer(doc));
    parser.Rewind();
    std::vector<std::string> ranges;
    while (parser.NextPart())
        ranges.emplace_back(parser.PartBegin(), parser.PartEnd() + 1);
    EXPECT_EQ(ranges, (std::vector<std::string>{"<a x=\"1\">", "text", "<!--c-->", "</a>"}));
    // At the end: the document's NUL and the byte before it, again and again.
    EXPECT_EQ(parser.PartBegin(), parser.DocumentText() + doc.size());
    EXPECT_EQ(parser.PartEnd(), parser.DocumentText() + doc.size() - 1);
    EXPECT_FALSE(parser.NextPart());
    EXPECT_FALSE(parser.NextPart());
    EXPECT_EQ(parser.PartBegin(), parser.DocumentText() + doc.size());
}

TEST(Tokenizer, UnreadableFileGivesEmptyDocument)
{
    TempDir dir;
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(dir.write("ok.xml", "<a/>")));
    parser.setNormalize(false);
    EXPECT_FALSE(parser.LoadFile(dir.path() + "/missing.xml"));
    EXPECT_EQ(parser.SourcePath(), "");
    EXPECT_EQ(parser.TextBuffer(), nullptr);
    EXPECT_EQ(parser.TextBufferSize(), 0);
    EXPECT_TRUE(parser.Normalize());
    EXPECT_EQ(traceParts(parser), "");
    // A folder opens but cannot be read.
    EXPECT_FALSE(parser.LoadFile(dir.path()));
    EXPECT_EQ(traceParts(parser), "");
}

TEST(Tokenizer, LoadFileKeepsPathAndSize)
{
    TempDir dir;
    TXmlParser parser;
    const std::string path = dir.write("n.xml", "<a/>");
    ASSERT_TRUE(parser.LoadFile(path, 64));
    EXPECT_EQ(parser.SourcePath(), path);
    EXPECT_EQ(parser.TextBufferSize(), 5);
    EXPECT_EQ(std::string(parser.DocumentText()), "<a/>");
}

TEST(Tokenizer, LoadDropsEarlierDeclarations)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>"));
    EXPECT_EQ(traceParts(parser), R"(D:a | S:a | T:"v" | E:a)");
    EXPECT_EQ(parser.GeneralEntities().Count(), 1);
    ASSERT_TRUE(parser.LoadFromBuffer("<a>&e;</a>"));
    EXPECT_EQ(parser.GeneralEntities().Count(), 0);
    EXPECT_EQ(parser.DoctypeEnd(), nullptr);
    EXPECT_EQ(traceParts(parser), R"(S:a | T:"e" | E:a)");
}

TEST(Tokenizer, RewindKeepsActiveEncoding)
{
    TXmlParser parser;
    // The declaration stands after the text: the first walk decodes the text
    // as UTF-8, the second with the encoding the declaration left active.
    ASSERT_TRUE(parser.LoadFromBuffer("<a>\xE9</a><?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
    EXPECT_EQ(traceParts(parser), R"(S:a | T:"\xBF" | E:a | ?xml)");
    EXPECT_EQ(parser.ActiveEncoding(), "ISO-8859-1");
    EXPECT_EQ(traceParts(parser), R"(S:a | T:"\xE9" | E:a | ?xml)");
}

// A comment sets neither PartName nor PartText: they keep what the part
// before it left.
TEST(Tokenizer, CommentLeavesNameAndText)
{
    struct Row {
        const char* document;
        const char* name;
        const char* text;
    };
    const Row rows[] = {
        {"<!--c-->", "", ""},
        {"<a>x</a><!--c-->", "a", "x"},
        {"<?pi data?><!--c-->", "pi", " data"},
        {"<![CDATA[z]]><b/><!--c-->", "b", "z"},
    };
    for (const Row& r : rows) {
        TXmlParser parser;
        ASSERT_TRUE(parser.LoadFromBuffer(r.document));
        parser.Rewind();
        while (parser.NextPart() && parser.PartKind() != TPartKind::Comment) {
        }
        ASSERT_EQ(parser.PartKind(), TPartKind::Comment) << r.document;
        EXPECT_EQ(parser.PartName(), r.name) << r.document;
        EXPECT_EQ(parser.PartText(), r.text) << r.document;
    }
}

TEST(Tokenizer, AttributeListLookup)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<t zeta=\"3\" alpha=\"1\" mid=\"2\"/>"));
    parser.Rewind();
    ASSERT_TRUE(parser.NextPart());
    const TAttrList& attrs = parser.PartAttributes();
    ASSERT_EQ(attrs.Count(), 3);
    EXPECT_EQ(attrs[0]->Name, "alpha");
    EXPECT_EQ(attrs[2]->Name, "zeta");
    EXPECT_EQ(attrs.ValueOf("mid"), "2");
    EXPECT_EQ(attrs.ValueOf("zeta"), "3");
    EXPECT_EQ(attrs.ValueOf("none"), "");
    EXPECT_EQ(attrs.FindByName("Alpha"), nullptr); // case-sensitive
}

// ---------------------------------------------------------------------------
// Lists, code page, display names

TEST(NvpList, AddSortedPutsEqualNamesFirstAndFindsEveryName)
{
    TNvpList<TNvpNode> list;
    EXPECT_EQ(list.FindByName("a"), nullptr);
    const char* names[] = {"m", "c", "x", "c", "a", "\xE9", "B"};
    for (const char* n : names)
        list.AddSorted(std::make_unique<TNvpNode>(TNvpNode{n, std::to_string(list.Count())}));
    std::string order;
    for (const auto& node : list)
        order += node->Name + node->Value + " ";
    // Byte order ('B' < 'a' < 0xE9); the later "c" stands before the earlier.
    EXPECT_EQ(order, "B6 a4 c3 c1 m0 x2 \xE9" "5 ");
    for (const char* n : names)
        ASSERT_NE(list.FindByName(n), nullptr) << n;
    EXPECT_EQ(list.FindByName("b"), nullptr);
    EXPECT_EQ(list.FindByName("zz"), nullptr);
    EXPECT_EQ(list.FindByName(""), nullptr);
    list.Remove(list.FindByName("m"));
    EXPECT_EQ(list.Count(), 6);
    EXPECT_EQ(list.FindByName("m"), nullptr);
}

// Among entries of the same name, FindByName gives the one its probes meet
// first: probe (low + high) / 2, low or high moved to the probe.
TEST(NvpList, FindByNameAmongEqualNames)
{
    struct Row {
        std::vector<const char*> added; // in this order; each one's value is its index here
        const char* name;
        const char* found;              // the value of the entry found
    };
    const Row rows[] = {
        {{"b", "b"}, "b", "0"},                         // [b1 b0]: probe 1
        {{"b", "b", "b"}, "b", "1"},                    // [b2 b1 b0]: probe 1
        {{"a", "b", "b", "b", "c"}, "b", "2"},          // [a b3 b2 b1 c]: probe 2
        {{"a", "b", "b", "c"}, "b", "1"},               // [a b2 b1 c]: probe 2
        {{"a", "b", "c", "d", "e", "e", "e"}, "e", "5"}, // [a b c d e6 e5 e4]: probes 3, 5
        {{"a", "a", "b", "c", "d", "e", "f"}, "a", "0"}, // [a1 a0 b c d e f]: probes 3, 1
    };
    for (const Row& r : rows) {
        TNvpList<TNvpNode> list;
        for (size_t i = 0; i < r.added.size(); ++i)
            list.AddSorted(std::make_unique<TNvpNode>(TNvpNode{r.added[i], std::to_string(i)}));
        const TNvpNode* found = list.FindByName(r.name);
        ASSERT_NE(found, nullptr) << r.name;
        std::string order;
        for (const auto& node : list)
            order += node->Name + node->Value + " ";
        EXPECT_EQ(found->Value, r.found) << order;
    }
    // The attribute list and the XML declaration read through it.
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<?xml version=\"1.0\" encoding=\"A\" encoding=\"B\" encoding=\"C\"?>"));
    parser.Rewind();
    ASSERT_TRUE(parser.NextPart());
    // [encoding=C encoding=B encoding=A version]: probe 2.
    EXPECT_EQ(parser.DeclaredEncoding(), "A");
}

TEST(CodePage, Utf8ToWin1252Rules)
{
    struct Row {
        std::string raw;
        std::string expected;
    };
    const Row rows[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xE9"},
        {"\xE2\x82\xAC", "\x80"},
        {"\xE2\x80\x93", "\x96"},          // en dash
        {"\xC2\x81", "\x81"},              // unassigned byte maps to itself
        {"\xC2\x80", "\xBF"},              // U+0080 has no byte
        {"\xC3", "\xBF"},                  // lead without its byte
        {"\xE2\x82", "\xBF"},              // three-byte lead with one byte: one unit of two
        {"\xF0\x9F\x98\x80z", "\xBFz"},    // four-byte lead takes three more
        {"\xFFz", "\xBFz"},                // 0xFF alone
        {"\xC3(", "\xE8"},                 // continuation bits are not checked
        // Lead bytes with five, six and seven leading one-bits take four,
        // five and six bytes with them, whatever those are.
        {"\xF8" "abcd" "z", "\xBFz"},
        {"\xFC" "abcde" "z", "\xBFz"},
        {"\xFE" "abcdef" "z", "\xBFz"},
        {"\xFE" "ab", "\xBF"},             // fewer bytes than announced: all of them
    };
    for (const Row& r : rows)
        EXPECT_EQ(Utf8ToWin1252(r.raw, '\xBF'), r.expected) << escapeBytes(r.raw);
}

// The windows-1252 index of the WHATWG Encoding Standard, bytes 0x80-0x9F;
// the other bytes map to the code point of the same value.
const std::pair<unsigned, unsigned> kWhatwgIndex80To9F[] = {
    {0x80, 0x20AC}, // EURO SIGN
    {0x81, 0x0081}, // <control>
    {0x82, 0x201A}, // SINGLE LOW-9 QUOTATION MARK
    {0x83, 0x0192}, // LATIN SMALL LETTER F WITH HOOK
    {0x84, 0x201E}, // DOUBLE LOW-9 QUOTATION MARK
    {0x85, 0x2026}, // HORIZONTAL ELLIPSIS
    {0x86, 0x2020}, // DAGGER
    {0x87, 0x2021}, // DOUBLE DAGGER
    {0x88, 0x02C6}, // MODIFIER LETTER CIRCUMFLEX ACCENT
    {0x89, 0x2030}, // PER MILLE SIGN
    {0x8A, 0x0160}, // LATIN CAPITAL LETTER S WITH CARON
    {0x8B, 0x2039}, // SINGLE LEFT-POINTING ANGLE QUOTATION MARK
    {0x8C, 0x0152}, // LATIN CAPITAL LIGATURE OE
    {0x8D, 0x008D}, // <control>
    {0x8E, 0x017D}, // LATIN CAPITAL LETTER Z WITH CARON
    {0x8F, 0x008F}, // <control>
    {0x90, 0x0090}, // <control>
    {0x91, 0x2018}, // LEFT SINGLE QUOTATION MARK
    {0x92, 0x2019}, // RIGHT SINGLE QUOTATION MARK
    {0x93, 0x201C}, // LEFT DOUBLE QUOTATION MARK
    {0x94, 0x201D}, // RIGHT DOUBLE QUOTATION MARK
    {0x95, 0x2022}, // BULLET
    {0x96, 0x2013}, // EN DASH
    {0x97, 0x2014}, // EM DASH
    {0x98, 0x02DC}, // SMALL TILDE
    {0x99, 0x2122}, // TRADE MARK SIGN
    {0x9A, 0x0161}, // LATIN SMALL LETTER S WITH CARON
    {0x9B, 0x203A}, // SINGLE RIGHT-POINTING ANGLE QUOTATION MARK
    {0x9C, 0x0153}, // LATIN SMALL LIGATURE OE
    {0x9D, 0x009D}, // <control>
    {0x9E, 0x017E}, // LATIN SMALL LETTER Z WITH CARON
    {0x9F, 0x0178}, // LATIN CAPITAL LETTER Y WITH DIAERESIS
};

std::string utf8(unsigned code)
{
    std::string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else if (code < 0x800) {
        s += static_cast<char>(0xC0 | (code >> 6));
        s += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (code >> 12));
        s += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (code & 0x3F));
    }
    return s;
}

// Every byte: its code point, the byte a character reference to that code
// point gives, and the byte its UTF-8 form decodes to. Every code point from
// 0x80 to 0xFF that no byte has gives the fallback.
TEST(CodePage, WholeTableAgainstTheWhatwgIndex)
{
    unsigned reference[256];
    for (unsigned b = 0; b < 256; ++b)
        reference[b] = b;
    for (const auto& [byte, code] : kWhatwgIndex80To9F)
        reference[byte] = code;
    bool hasByte[256] = {};
    TXmlParser parser;
    for (unsigned b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        EXPECT_EQ(Win1252CodeTable[b], reference[b]) << "byte " << b;
        EXPECT_EQ(parser.CharacterFromCode(static_cast<int>(reference[b]), "\xBF"), byte) << "byte " << b;
        EXPECT_EQ(Utf8ToWin1252(utf8(reference[b]), '\xBF'), byte) << "byte " << b;
        if (reference[b] < 256)
            hasByte[reference[b]] = true;
    }
    int without = 0;
    for (unsigned code = 0x80; code < 0x100; ++code) {
        if (hasByte[code])
            continue;
        ++without;
        EXPECT_EQ(parser.CharacterFromCode(static_cast<int>(code), "\xBF"), "\xBF") << "code " << code;
        EXPECT_EQ(Utf8ToWin1252(utf8(code), '\xBF'), "\xBF") << "code " << code;
    }
    EXPECT_EQ(without, 27);
}

TEST(CodePage, CharacterFromCodeRules)
{
    TXmlParser parser;
    EXPECT_EQ(parser.CharacterFromCode(65, "\xBF"), "A");
    EXPECT_EQ(parser.CharacterFromCode(0, "\xBF"), std::string(1, '\0'));
    EXPECT_EQ(parser.CharacterFromCode(-1, "\xBF"), "\xFF");
    EXPECT_EQ(parser.CharacterFromCode(0x152, "\xBF"), "\x8C");
    EXPECT_EQ(parser.CharacterFromCode(0xFF, "\xBF"), "\xFF");
    EXPECT_EQ(parser.CharacterFromCode(0x100, "\xBF"), "\xBF");
    EXPECT_EQ(Win1252CodeTable[0x80], 0x20AC);
    EXPECT_EQ(Win1252CodeTable[0x9D], 0x9D);
}

TEST(DisplayNames, MatchTheSystemNames)
{
    EXPECT_STREQ(displayName(TPartKind::None), "");
    EXPECT_STREQ(displayName(TPartKind::XmlDeclaration), "XML Prolog");
    EXPECT_STREQ(displayName(TPartKind::Doctype), "DTD Declaration");
    EXPECT_STREQ(displayName(TPartKind::Cdata), "CDATA");
    EXPECT_STREQ(displayName(TValueKind::Default), "Default");
    EXPECT_STREQ(displayName(TAttrType::Enumeration), "Enumeration");
    EXPECT_STREQ(displayName(TDefaultKind::Required), "Required");
    EXPECT_STREQ(displayName(TContentKind::ChildsOnly), "Childs only");
}

} // namespace
