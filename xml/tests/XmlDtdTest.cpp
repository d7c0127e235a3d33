// The DOCTYPE reader: internal and external subsets (real files), entity,
// element, attribute-list and notation declarations, parameter entities,
// attribute defaults and types, reported declarations and errors.

#include "xml/tests/PartTrace.h"
#include "xml/tests/TestFiles.h"
#include "xml/XmlParser.h"

#include <gtest/gtest.h>

namespace {

// A parser that writes down every DeclarationFound call.
class RecordingParser : public TXmlParser {
public:
    // One entry per DeclarationFound call, in the order the parser reports them; the tests clear
    // it between walks to check that a second walk reports nothing.
    std::vector<std::string> events;

    // Each declaration kind becomes "kind:detail", with a name taken from the definition object
    // the report carries. For a processing instruction the detail is the target and the content;
    // for a comment it is the raw bytes; for an error it is the single offending byte.
    void DeclarationFound(const DeclarationInfo& info) override
    {
        switch (info.Kind) {
        case TDeclKind::ElementDecl:
            events.push_back("element:" + info.ElemDef->Name);
            break;
        case TDeclKind::AttListDecl:
            // An attribute-list declaration may arrive with no element definition, as "<!ATTLIST>"
            // does in the ordering test; it is written as "-" rather than dereferencing a null
            // pointer.
            events.push_back("attlist:" + (info.ElemDef ? info.ElemDef->Name : std::string("-")));
            break;
        case TDeclKind::EntityDecl:
            events.push_back("entity:" + info.EntityDef->Name);
            break;
        case TDeclKind::NotationDecl:
            events.push_back("notation:" + info.NotationDef->Name);
            break;
        case TDeclKind::PI:
            events.push_back("pi:" + std::string(info.Target) + ":" + std::string(info.Content));
            break;
        case TDeclKind::Comment:
            // End points at the comment's last byte, so End + 1 makes the range include the
            // closing '>'; "<!-- note -->" is recorded whole.
            events.push_back("comment:" + std::string(info.Begin, info.End + 1));
            break;
        case TDeclKind::Error:
            // Only the one byte at ErrorPos is kept, passed through escapeBytes; a stray "x" in a
            // subset is recorded as "error:x".
            events.push_back("error:" + escapeBytes(std::string(1, *info.ErrorPos)));
            break;
        }
    }
};

// Puts " | " only between entries, never before the first; {"a", "b"} gives "a | b" and an empty
// vector gives "".
std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v)
        out += (out.empty() ? "" : " | ") + s;
    return out;
}

// ---------------------------------------------------------------------------
// Documents with an internal subset: document -> parts

struct DtdCase {
    // Becomes the test instance's name through the lambda at the instantiation and is what
    // operator<< prints, so each name must be unique and usable as a test name.
    const char* name;
    std::string document;
    // The whole walk as traceParts writes it, compared for both walks.
    const char* expected;
    // Further files in the document's folder: name, bytes.
    std::vector<std::pair<std::string, std::string>> files = {};
};

std::ostream& operator<<(std::ostream& os, const DtdCase& c) { return os << c.name; }

// In each row the document is written as doc.xml beside its extra files, so SYSTEM literals
// resolve against that folder. Rows whose DOCTYPE never closes still load and yield only the
// DOCTYPE part. "DefaultsInNameOrder" shows defaults added sorted by name, b before z, with the ID
// default " 1 " packed to "1". "LowerCaseKeywordsAreNoDeclarations" shows "<!entity" ending the
// subset early: the rest, "]>", becomes text and "&e;" stays undeclared.
const DtdCase kDtdCases[] = {
    {"InternalEntityInText", "<!DOCTYPE n [<!ENTITY e \"abc\">]><n>&e;</n>", R"(D:n | S:n | T:"abc" | E:n)"},
    {"EntityWithMarkup", "<!DOCTYPE n [<!ENTITY e \"x<b/>y\">]><n>&e;</n>",
     R"(D:n | S:n | T:"x" | M:b | T:"y" | E:n)"},
    {"NestedEntitiesEndingTogether", "<!DOCTYPE n [<!ENTITY f \"<b/>\"><!ENTITY e \"&f;\">]><n>&e;</n>",
     "D:n | S:n | M:b | E:n"},
    {"TagsWithAttributesInEntityText", "<!DOCTYPE n [<!ENTITY e \"<t b='1' a='2'/><t b='3' a='4'/><t b='5' c='6'/>\">]><n>&e;</n>",
     "D:n | S:n | M:t[a=2,b=1] | M:t[a=4,b=3] | M:t[b=5,c=6] | E:n"},
    {"EntityJoinsSurroundingText", "<!DOCTYPE n [<!ENTITY e \"b\">]><n>a&e;c</n>", R"(D:n | S:n | T:"abc" | E:n)"},
    {"EntityValueDecoded", "<!DOCTYPE n [<!ENTITY e \"\xC3\xA9\">]><n a=\"&e;\">&e;</n>",
     R"(D:n | S:n[a=\xE9] | T:"\xE9" | E:n)"},
    {"EntityInAttribute", "<!DOCTYPE n [<!ENTITY e \"a&amp;b\">]><n v=\"[&e;]\"/>", "D:n | M:n[v=[a&b]]"},
    {"SecondDeclarationReplacesFirst", "<!DOCTYPE n [<!ENTITY e \"1\"><!ENTITY e \"2\">]><n>&e;</n>",
     R"(D:n | S:n | T:"2" | E:n)"},
    {"CharacterReferencesExpandedAtDeclaration", "<!DOCTYPE n [<!ENTITY e \"&#65;&#x42;&amp;\">]><n>&e;</n>",
     R"(D:n | S:n | T:"AB&" | E:n)"},
    {"DefaultedAttribute", "<!DOCTYPE a [<!ATTLIST a t CDATA \"x\">]><a/>", "D:a | M:a[t=x{Default/CDATA}]"},
    {"WrittenAttributeKept", "<!DOCTYPE a [<!ATTLIST a t CDATA \"x\">]><a t=\"y\"/>", "D:a | M:a[t=y{Normal/CDATA}]"},
    {"FixedWins", "<!DOCTYPE a [<!ATTLIST a t CDATA #FIXED \"v\">]><a t=\"w\"/><a/>",
     "D:a | M:a[t=v{Fixed/CDATA}] | M:a[t=v{Fixed/CDATA}]"},
    {"ImpliedMarked", "<!DOCTYPE a [<!ATTLIST a t CDATA #IMPLIED>]><a t=\"w\"/><a/>",
     "D:a | M:a[t=w{Implied/CDATA}] | M:a"},
    {"RequiredWithoutValue", "<!DOCTYPE a [<!ATTLIST a t CDATA #REQUIRED>]><a/>", "D:a | M:a"},
    {"NmtokenPacked", "<!DOCTYPE a [<!ATTLIST a tok NMTOKEN #IMPLIED>]><a tok=\"  x   y  \"/>",
     "D:a | M:a[tok=x y{Implied/NMTOKEN}]"},
    {"NmtokensPackedAfterLineBreaks", "<!DOCTYPE a [<!ATTLIST a toks NMTOKENS #IMPLIED>]><a toks=\"\tx\n\ny \"/>",
     "D:a | M:a[toks=x y{Implied/NMTOKENS}]"},
    {"CdataNotPacked", "<!DOCTYPE a [<!ATTLIST a c CDATA #IMPLIED>]><a c=\"  x  \"/>",
     "D:a | M:a[c=  x  {Implied/CDATA}]"},
    {"UndeclaredTypeNotPacked", "<!DOCTYPE a [<!ATTLIST a c FOO #IMPLIED>]><a c=\" x \"/>",
     "D:a | M:a[c= x {Implied/Unknown}]"},
    {"DefaultsInNameOrder", "<!DOCTYPE a [<!ATTLIST a z ID \" 1 \" b CDATA \"&lt;\">]><a/>",
     "D:a | M:a[b=<{Default/CDATA},z=1{Default/ID}]"},
    {"EndTagGetsNoDefaults", "<!DOCTYPE a [<!ATTLIST a t CDATA \"x\">]><a></a>",
     "D:a | S:a[t=x{Default/CDATA}] | E:a"},
    {"OtherElementUntouched", "<!DOCTYPE a [<!ATTLIST a t CDATA \"x\">]><b/>", "D:a | M:b"},
    {"ParameterEntityDeclares", "<!DOCTYPE a [<!ENTITY % d \"<!ENTITY e 'pe'>\"> %d; ]><a>&e;</a>",
     R"(D:a | S:a | T:"pe" | E:a)"},
    {"ParameterEntityInEntityValue", "<!DOCTYPE a [<!ENTITY % p \"xyz\"><!ENTITY g \"a%p;b%q;c\">]><a>&g;</a>",
     R"(D:a | S:a | T:"axyzb%q;c" | E:a)"},
    {"UndeclaredParameterEntityVanishes", "<!DOCTYPE a [ %nothing; <!ENTITY e \"v\">]><a>&e;</a>",
     R"(D:a | S:a | T:"v" | E:a)"},
    {"ParameterEntityInAttlist", "<!DOCTYPE a [<!ENTITY % t \"CDATA\"><!ATTLIST a x %t; \"d\">]><a/>",
     "D:a | M:a[x=d{Default/CDATA}]"},
    {"ParameterEntityInAttlistDefault", "<!DOCTYPE a [<!ENTITY % v \"val\"><!ATTLIST a t CDATA \"[%v;]\">]><a/>",
     "D:a | M:a[t=[val]{Default/CDATA}]"},
    {"EnumerationPacked", "<!DOCTYPE a [<!ATTLIST a e (x|y) #IMPLIED>]><a e=\"  x   y \"/>",
     "D:a | M:a[e=x y{Implied/Enumeration}]"},
    {"NotationPacked", "<!DOCTYPE a [<!ATTLIST a n NOTATION (g) #IMPLIED>]><a n=\" g   h  \"/>",
     "D:a | M:a[n=g h{Implied/Notation}]"},
    // The list's bytes are read again for the default: its quote opens it.
    {"NotationListCutShortByQuote", "<!DOCTYPE a [<!ATTLIST a n NOTATION (x|y\"q) \"d\">]><a/>",
     "D:a | M:a[n=q){Default/Notation}]"},
    {"RepeatedAttlistAttributeReplaces", "<!DOCTYPE a [<!ATTLIST a t CDATA \"1\"><!ATTLIST a t NMTOKEN \"2\">]><a/>",
     "D:a | M:a[t=2{Default/NMTOKEN}]"},
    {"RepeatedAttributeInOneAttlistReplaces", "<!DOCTYPE a [<!ATTLIST a t CDATA \"1\" t ID \" 2 \">]><a/>",
     "D:a | M:a[t=2{Default/ID}]"},
    // Among attributes of one name, the one the binary search meets first.
    {"FixedGoesToTheAttributeFound", "<!DOCTYPE t [<!ATTLIST t b CDATA #FIXED \"F\">]><t a=\"0\" b=\"1\" b=\"2\" b=\"3\" c=\"4\"/>",
     "D:t | M:t[a=0,b=3,b=F{Fixed/CDATA},b=1,c=4]"},
    // General entity values: parameter entities first, then character references.
    {"CharacterReferenceMakesNoParameterEntity", "<!DOCTYPE a [<!ENTITY % p \"X\"><!ENTITY g \"&#37;p;\">]><a>&g;</a>",
     R"(D:a | S:a | T:"%p;" | E:a)"},
    // Parameter entity values keep their references until they are used.
    {"ParameterEntityValueNotExpandedAtDeclaration",
     "<!DOCTYPE a [<!ENTITY % q \"Y\"><!ENTITY % p \"%q;\"><!ENTITY % q \"Z\"><!ENTITY g \"%p;\">]><a>&g;</a>",
     R"(D:a | S:a | T:"Z" | E:a)"},
    {"DecimalOverflowInDeclaration", "<!DOCTYPE a [<!ENTITY e \"[&#4294967361;]\">]><a>&e;</a>",
     R"(D:a | S:a | T:"[ ]" | E:a)"},
    // A character reference's ';' is sought from the third byte after '&'.
    {"CharacterReferenceSemicolonFromThirdByte", "<!DOCTYPE a [<!ENTITY e \"[&#;x;]\">]><a>&e;</a>",
     R"(D:a | S:a | T:"[ ]" | E:a)"},
    // In a declaration's text, from the second byte after '%'.
    {"ParameterEntitySemicolonFromSecondByte", "<!DOCTYPE a [<!ENTITY % p \"X\"><!ENTITY g \"%;%p;\">]><a>&g;</a>",
     R"(D:a | S:a | T:"%;%p;" | E:a)"},
    // In the DTD itself, from the '%'.
    {"ParameterReferenceInDtdEndsAtFirstSemicolon", "<!DOCTYPE a [ %; <!ENTITY e \"v\">; ]><a>&e;</a>",
     R"(D:a | S:a | T:"v" | E:a)"},
    {"UndeclaredParameterEntityBeforeSubset", "<!DOCTYPE a %x>y; [<!ENTITY e \"v\">]><a>&e;</a>",
     R"(D:a | S:a | T:"v" | E:a)"},
    {"ParameterEntityBeforeSubsetOpensIt", "<!DOCTYPE a SYSTEM \"p.dtd\" %open; <!ENTITY e \"v\">]><a>&e;</a>",
     R"(D:a | S:a | T:"v" | E:a)", {{"p.dtd", "<!ENTITY % open \"[\">"}}},
    // In an attribute: the texts and CDATA sections of the entity's own
    // walk, already decoded once.
    {"ExternalEntityInAttributeDecodedOnce", "<!DOCTYPE a [<!ENTITY p SYSTEM \"part.xml\">]><a t=\"&p;\"/>",
     "D:a | M:a[t=caf\\xE9 <x> !]", {{"part.xml", "caf\xC3\xA9<![CDATA[ <x> ]]>!"}}},
    {"LowerCaseKeywordsAreNoDeclarations", "<!DOCTYPE a [<!entity e \"v\">]><a>&e;</a>",
     R"(D:a | T:"]>" | S:a | T:"e" | E:a)"},
    {"DoctypeWithoutSubset", "<!DOCTYPE a><a/>", "D:a | M:a"},
    {"DoctypeUnterminated", "<!DOCTYPE a [<!ENTITY e \"v\">", "D:a"},
    {"EntityDeclUnterminated", "<!DOCTYPE a [<!ENTITY e \"v", "D:a"},
    {"ElementDeclUnterminated", "<!DOCTYPE a [<!ELEMENT a (b", "D:a"},
    {"AttlistUnterminated", "<!DOCTYPE a [<!ATTLIST a t CDATA \"x", "D:a"},
    {"AttlistNoClose", "<!DOCTYPE a [<!ATTLIST a t CDATA", "D:a"},
    {"NotationUnterminated", "<!DOCTYPE a [<!NOTATION n SYSTEM \"s", "D:a"},
    {"PercentWithoutSemicolon", "<!DOCTYPE a [ % % <!ELEMENT a EMPTY>]><a>x</a>", R"(D:a | S:a | T:"x" | E:a)"},
    {"PercentNameRunsToNextSemicolon", "<!DOCTYPE a [ %x <!ENTITY e \"v\">]><a>&e;</a>", "D:a"},
    {"PercentAtEnd", "<!DOCTYPE a [%", "D:a"},
    {"ExternalIdWithoutLiteral", "<!DOCTYPE a SYSTEM", "D:a"},
    {"ExternalIdLiteralUnterminated", "<!DOCTYPE a PUBLIC \"x", "D:a"},
};

class DtdTable : public ::testing::TestWithParam<DtdCase> {};

// The extra files are written before the load so that external subsets and entities named in
// doc.xml exist when they are opened. The walk is made twice and both must match, so whatever the
// first walk builds (declarations, defaults, expanded entities) must not change what the second
// yields.
TEST_P(DtdTable, YieldsExpectedParts)
{
    const DtdCase& c = GetParam();
    TempDir dir;
    for (const auto& [name, bytes] : c.files)
        dir.write(name, bytes);
    TXmlParser parser;
    // LoadFile returns true even for the unterminated-DOCTYPE rows; the damage shows only in the
    // parts.
    ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", c.document)));
    EXPECT_EQ(traceParts(parser), c.expected);
    EXPECT_EQ(traceParts(parser), c.expected) << "second walk";
}

INSTANTIATE_TEST_SUITE_P(Doctype, DtdTable, ::testing::ValuesIn(kDtdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Declaration objects

TEST(Doctype, RootNameAndEnd)
{
    // A DOCTYPE part carries its root name through DoctypeName, not PartName, and has no PartText.
    TXmlParser parser;
    const std::string doc = "<!DOCTYPE note [ ]><note/>";
    ASSERT_TRUE(parser.LoadFromBuffer(doc));
    // The buffer is loaded first, and Rewind puts the walk at its start before the first NextPart.
    parser.Rewind();
    ASSERT_TRUE(parser.NextPart());
    EXPECT_EQ(parser.PartKind(), TPartKind::Doctype);
    EXPECT_EQ(parser.DoctypeName(), "note");
    EXPECT_EQ(parser.PartName(), "");
    EXPECT_EQ(parser.PartText(), "");
    // PartEnd points at the '>' of "]>", the part's last byte rather than one past it, hence
    // find("]>") + 1.
    EXPECT_EQ(parser.PartEnd(), parser.DocumentText() + doc.find("]>") + 1);
    EXPECT_EQ(parser.DoctypeEnd(), parser.PartEnd());
}

// Each row is one declaration, read alone, checked for its name, the model text with XML space
// removed, and the content kind. "( #PCDATA | b )*" becomes "(#PCDATA|b)*". An unknown keyword
// such as "foo" counts as Any. "a(b)" has no space, so the name runs on to "a(b)" and the model is
// empty.
TEST(Doctype, ElementContentKinds)
{
    struct Row {
        const char* decl;
        const char* name;
        const char* model;
        TContentKind kind;
    };
    const Row rows[] = {
        {"<!ELEMENT a EMPTY>", "a", "EMPTY", TContentKind::Empty},
        {"<!ELEMENT a ANY>", "a", "ANY", TContentKind::Any},
        {"<!ELEMENT a ( #PCDATA | b )* >", "a", "(#PCDATA|b)*", TContentKind::Mixed},
        {"<!ELEMENT a (b, c?)>", "a", "(b,c?)", TContentKind::ChildsOnly},
        {"<!ELEMENT a foo>", "a", "foo", TContentKind::Any},
        {"<!ELEMENT a(b)>", "a(b)", "", TContentKind::Any},
        {"<!ENTITY % m \"(#PCDATA)\"><!ELEMENT a %m;>", "a", "(#PCDATA)", TContentKind::Mixed},
    };
    for (const Row& r : rows) {
        TXmlParser parser;
        // There is no root element; the walk runs only to read the subset, and its declarations
        // are checked afterwards.
        ASSERT_TRUE(parser.LoadFromBuffer(std::string("<!DOCTYPE a [") + r.decl + "]>"));
        traceParts(parser);
        // The parameter-entity row declares an entity as well, yet exactly one element declaration
        // is still expected.
        ASSERT_EQ(parser.ElementDecls().Count(), 1) << r.decl;
        const TElemDef* e = parser.ElementDecls()[0];
        EXPECT_EQ(e->Name, r.name) << r.decl;
        EXPECT_EQ(e->ContentModel, r.model) << r.decl;
        EXPECT_EQ(e->ContentKind, r.kind) << r.decl;
    }
}

// Only an ATTLIST names a, yet a definition for a is found with model ANY, so an attribute list on
// its own sets up its element. Seven attributes are declared, so Count must be 7.
TEST(Doctype, AttributeDefinitions)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [<!ENTITY % t \" x | y \"><!ATTLIST a\n"
                                      "  name ID #REQUIRED\n"
                                      "  kind ( x | y ) \"x\"\n"
                                      "  pic NOTATION (gif | png) #IMPLIED\n"
                                      "  ref IDREFS #IMPLIED\n"
                                      "  lang CDATA #FIXED \"fr\"\n"
                                      "  odd FOO \"&#65;\"\n"
                                      "  pe (%t; | z) \"x\">]>"));
    traceParts(parser);
    const TElemDef* a = parser.ElementDecls().FindByName("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ContentModel, "ANY");
    EXPECT_EQ(a->ContentKind, TContentKind::Any);
    ASSERT_EQ(a->Count(), 7);
    const TAttrDef* name = a->FindByName("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->AttrType, TAttrType::ID);
    EXPECT_EQ(name->TypeText, "ID");
    EXPECT_EQ(name->DefaultKind, TDefaultKind::Required);
    const TAttrDef* kind = a->FindByName("kind");
    EXPECT_EQ(kind->AttrType, TAttrType::Enumeration);
    // Spaces inside the enumeration are dropped in TypeText: "( x | y )" is kept as "x|y".
    EXPECT_EQ(kind->TypeText, "x|y");
    EXPECT_EQ(kind->Value, "x");
    EXPECT_EQ(kind->DefaultKind, TDefaultKind::Default);
    const TAttrDef* pic = a->FindByName("pic");
    EXPECT_EQ(pic->AttrType, TAttrType::Notation);
    EXPECT_EQ(pic->NotationList, "gif|png");
    EXPECT_EQ(pic->DefaultKind, TDefaultKind::Implied);
    EXPECT_EQ(a->FindByName("ref")->AttrType, TAttrType::IDREFS);
    const TAttrDef* lang = a->FindByName("lang");
    EXPECT_EQ(lang->DefaultKind, TDefaultKind::Fixed);
    EXPECT_EQ(lang->Value, "fr");
    const TAttrDef* odd = a->FindByName("odd");
    EXPECT_EQ(odd->AttrType, TAttrType::Unknown);
    EXPECT_EQ(odd->TypeText, "FOO");
    // An unknown type keeps its text "FOO", and its default still has its character reference
    // decoded: "&#65;" becomes "A".
    EXPECT_EQ(odd->Value, "A");
    // XML space brought in by a parameter entity goes too.
    EXPECT_EQ(a->FindByName("pe")->TypeText, "x|y|z");
}

// An ELEMENT declaration after an ATTLIST for the same name leaves the definition with no
// attributes, so the default t="x" is no longer added to <a/>.
TEST(Doctype, ElementDeclarationDropsEarlierAttributes)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [<!ATTLIST a t CDATA \"x\"><!ELEMENT a EMPTY>]><a/>"));
    EXPECT_EQ(traceParts(parser), "D:a | M:a");
    EXPECT_EQ(parser.ElementDecls()[0]->Count(), 0);
}

// The two gif notations are both kept, while the two declarations of e collapse to one. The
// parameter entity pe goes to its own table, and its "&#37;x" is stored decoded as "%x". The NDATA
// entity logo keeps its notation name and has an empty Value.
TEST(Doctype, EntityAndNotationObjects)
{
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [\n"
                                      "<!NOTATION gif SYSTEM \"viewer\">\n"
                                      "<!NOTATION gif PUBLIC \"-//pub\" \"other\">\n"
                                      "<!ENTITY logo SYSTEM \"logo.gif\" NDATA gif>\n"
                                      "<!ENTITY pub PUBLIC 'id' 'file.xml'>\n"
                                      "<!ENTITY % pe \"&#37;x\">\n"
                                      "<!ENTITY e \"1\"><!ENTITY e \"2\">\n"
                                      "]>"));
    traceParts(parser);
    // Duplicate notations are not merged: both gif declarations stay, giving a count of 2.
    ASSERT_EQ(parser.NotationDecls().Count(), 2);
    // The later one stands first.
    EXPECT_EQ(parser.NotationDecls()[0]->Value, "other");
    EXPECT_EQ(parser.NotationDecls()[0]->PublicId, "-//pub");
    EXPECT_EQ(parser.NotationDecls()[1]->Value, "viewer");
    const TEntityDef* logo = parser.GeneralEntities().FindByName("logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->SystemId, "logo.gif");
    EXPECT_EQ(logo->NotationName, "gif");
    EXPECT_EQ(logo->Value, "");
    const TEntityDef* pub = parser.GeneralEntities().FindByName("pub");
    EXPECT_EQ(pub->PublicId, "id");
    EXPECT_EQ(pub->SystemId, "file.xml");
    EXPECT_EQ(parser.ParameterEntities().FindByName("pe")->Value, "%x");
    // Three general entities: logo, pub and one e; pe is not counted here.
    EXPECT_EQ(parser.GeneralEntities().Count(), 3);
    EXPECT_EQ(parser.GeneralEntities().FindByName("e")->Value, "2");
}

// Declarations produce no parts of their own, so the walk is only "D:a | M:a", while the first
// walk reports each declaration in document order. A nameless "<!ATTLIST>" is reported with no
// element, and a lone "<" followed by space is reported as an error at the '<'.
TEST(Doctype, DeclarationsReportedInOrderOnlyInFirstWalk)
{
    RecordingParser parser;
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [\n"
                                      "<!ELEMENT a ANY>\n"
                                      "<!ATTLIST a t CDATA #IMPLIED>\n"
                                      "<!ENTITY e \"v\">\n"
                                      "<!NOTATION n SYSTEM \"s\">\n"
                                      "<?pi some data?>\n"
                                      "<!-- note -->\n"
                                      "<!ATTLIST>\n"
                                      "< \n"
                                      "]><a/>"));
    const std::string first = traceParts(parser);
    // The processing instruction's content keeps the space after its target: "pi:pi: some data".
    EXPECT_EQ(joined(parser.events), "element:a | attlist:a | entity:e | notation:n | pi:pi: some data | "
                                     "comment:<!-- note --> | attlist:- | error:<");
    // The list is cleared so that any report made by the second walk would show on its own.
    parser.events.clear();
    EXPECT_EQ(traceParts(parser), first);
    EXPECT_TRUE(parser.events.empty());
    EXPECT_EQ(first, "D:a | M:a");
}

// A DOCTYPE in entity text is analysed in the first walk only; every walk
// yields the same parts, each DOCTYPE part with its own root name.
TEST(Doctype, DoctypeInEntityTextDeclaresOnlyInFirstWalk)
{
    // In the "External" and "Internal" rows, &d; brings in a DOCTYPE for q that declares z, and
    // the &z; after it then reads as "Z". In "Twice", d is expanded twice, giving two D:q parts,
    // and z is reported once per expansion in the first walk.
    struct Row {
        const char* name;
        std::string document;
        const char* parts;
        const char* firstEvents;
    };
    const Row rows[] = {
        {"External", "<!DOCTYPE a [<!ENTITY d SYSTEM \"dt.ent\">]><a>&d;&z;</a>",
         R"(D:a | S:a | D:q | T:"Z" | E:a)", "entity:d | entity:z"},
        {"Internal", "<!DOCTYPE a [<!ENTITY d \"<!DOCTYPE q [<!ENTITY z 'Z'>]>\">]><a>&d;&z;</a>",
         R"(D:a | S:a | D:q | T:"Z" | E:a)", "entity:d | entity:z"},
        {"Twice", "<!DOCTYPE a [<!ENTITY d SYSTEM \"dt.ent\">]><a>&d;&d;&z;</a>",
         R"(D:a | S:a | D:q | D:q | T:"Z" | E:a)", "entity:d | entity:z | entity:z"},
    };
    for (const Row& r : rows) {
        TempDir dir;
        // dt.ent is written for every row, though only "External" and "Twice" name it.
        dir.write("dt.ent", "<!DOCTYPE q [<!ENTITY z \"Z\">]>");
        RecordingParser parser;
        ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", r.document)));
        EXPECT_EQ(traceParts(parser), r.parts) << r.name;
        EXPECT_EQ(joined(parser.events), r.firstEvents) << r.name;
        parser.events.clear();
        EXPECT_EQ(traceParts(parser), r.parts) << r.name << ", second walk";
        EXPECT_EQ(joined(parser.events), "") << r.name << ", second walk";
    }
}

// An error is reported for the first byte of each stray run in the internal subset. "<x" gives two
// errors, one for '<' and one for 'x'. A parameter entity whose text is "x" gives an error in the
// internal subset but none in the external one. The "%p;>" after "]>" is outside the DOCTYPE and
// reports nothing.
TEST(Doctype, ErrorsForStrayBytes)
{
    struct Row {
        const char* document;
        const char* errors;
        // Defaults to empty, so rows that never name ext.dtd still write an empty file.
        const char* externalSubset = ""; // the file ext.dtd
    };
    const Row rows[] = {
        {"<!DOCTYPE a [ x ]><a/>", "error:x"},
        {"<!DOCTYPE a [ ] x><a/>", "error:x"},
        {"<!DOCTYPE a [<x]>", "error:< | error:x"},
        {"<!DOCTYPE a [ <!ENTITY e \"v\"> ]>", ""},
        {"<!DOCTYPE a [<!ENTITY % p \"<!ENTITY e 'v'>\">]> %p;>", ""},
        {"<!DOCTYPE a [<!ENTITY % p \"x\"> %p; ]>", "error:x"},
        // The external subset passes stray bytes over in silence; a '<'
        // that starts nothing is an error there too.
        {"<!DOCTYPE a SYSTEM \"ext.dtd\"><a/>", "", "<!ENTITY e \"v\"> x ; <!ELEMENT a ANY> y"},
        {"<!DOCTYPE a SYSTEM \"ext.dtd\"><a/>", "error:<", "<!ENTITY e \"v\"> <x"},
        {"<!DOCTYPE a SYSTEM \"ext.dtd\"><a/>", "", "<!ENTITY % p \"x\"> %p;"},
    };
    for (const Row& r : rows) {
        TempDir dir;
        dir.write("ext.dtd", r.externalSubset);
        RecordingParser parser;
        ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", r.document)));
        traceParts(parser);
        std::vector<std::string> errors;
        for (const auto& e : parser.events) {
            // Only error reports are compared; the declarations these documents also make are
            // dropped.
            if (e.starts_with("error:"))
                errors.push_back(e);
        }
        EXPECT_EQ(joined(errors), r.errors) << r.document;
    }
}

TEST(Doctype, ParameterEntityOpenAtEndIsError)
{
    RecordingParser parser;
    // The DOCTYPE ends at a '>' inside the parameter entity.
    ASSERT_TRUE(parser.LoadFromBuffer("<!DOCTYPE a [<!ENTITY % p \"> tail\">] %p; <a/>"));
    const std::string parts = traceParts(parser);
    // %p; sits between "]" and the closing '>', so the '>' that ends the DOCTYPE is the first byte
    // of p's value; the parser reports it as an error because the entity is still open.
    EXPECT_EQ(joined(parser.events), "entity:p | error:>");
    // What follows the '>' in the entity is read on; the document ends with it.
    EXPECT_EQ(parts, R"(D:a | T:"tail")");
}

// ---------------------------------------------------------------------------
// External subsets and external entities, from real files

TEST(Doctype, ExternalSubsetRelativeToDocument)
{
    // The subset path "dtd/note.dtd" is resolved against the folder of note.xml. The events show
    // the external subset read first, so the internal subset's who, declared later, replaces it
    // and the text reads "internal", while kept comes only from the external file. The NMTOKEN
    // default "fr" from the external ATTLIST is added to note.
    TempDir dir;
    dir.write("dtd/note.dtd", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!ENTITY who \"external\">\n"
                              "<!ENTITY kept \"from dtd\">\n"
                              "<!ATTLIST note lang NMTOKEN \"fr\">\n");
    const std::string doc = dir.write("note.xml", "<!DOCTYPE note SYSTEM \"dtd/note.dtd\" [\n"
                                                  "  <!ENTITY who \"internal\">\n"
                                                  "]>\n"
                                                  "<note>&who; &kept;</note>");
    RecordingParser parser;
    ASSERT_TRUE(parser.LoadFile(doc));
    EXPECT_EQ(traceParts(parser), R"(D:note | S:note[lang=fr{Default/NMTOKEN}] | T:"internal from dtd" | E:note)");
    // Reading starts at the subset's first "<!": its text declaration is passed over.
    EXPECT_EQ(joined(parser.events), "entity:who | entity:kept | attlist:note | entity:who");
}

TEST(Doctype, ExternalSubsetAbsolutePathAndPublicId)
{
    TempDir dir;
    // write returns the full path. The document sits in sub/, so only the absolute literal can
    // reach abs.dtd; the public id "-//x" does not stop the system literal from being used.
    const std::string dtd = dir.write("abs.dtd", "<!ENTITY e \"absolute\">");
    const std::string doc =
        dir.write("sub/doc.xml", "<!DOCTYPE a PUBLIC \"-//x\" \"" + dtd + "\"><a>&e;</a>");
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(doc));
    EXPECT_EQ(traceParts(parser), R"(D:a | S:a | T:"absolute" | E:a)");
}

TEST(Doctype, MissingExternalSubsetYieldsNothing)
{
    TempDir dir;
    TXmlParser parser;
    // With the subset file absent, loading still succeeds and e stays undeclared, so the expected
    // text is "e".
    ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", "<!DOCTYPE a SYSTEM \"none.dtd\"><a>&e;</a>")));
    EXPECT_EQ(traceParts(parser), R"(D:a | S:a | T:"e" | E:a)");
}

// In the attribute, the entity's markup is dropped and only its texts remain. With normalizing on,
// the texts "hello" and "world" are trimmed and joined without a space; with it off, their spaces
// stay.
TEST(Doctype, ExternalEntityInTextAndAttribute)
{
    TempDir dir;
    dir.write("part.xml", "hello <b x=\"1\"/> world");
    const std::string doc = dir.write("doc.xml", "<!DOCTYPE a [<!ENTITY p SYSTEM \"part.xml\">]>"
                                                 "<a t=\"[&p;]\">&p;</a>");
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(doc));
    // In an attribute: the texts of the entity's own walk, joined.
    EXPECT_EQ(traceParts(parser),
              R"(D:a | S:a[t=[helloworld]] | T:"hello" | M:b[x=1] | T:"world" | E:a)");
    // Takes effect on the next walk without reloading.
    parser.setNormalize(false);
    EXPECT_EQ(traceParts(parser),
              R"(D:a | S:a[t=[hello  world]] | T:"hello " | M:b[x=1] | T:" world" | E:a)");
}

// latin.xml declares ISO-8859-1, so its single byte E9 reads as é. The document's own UTF-8 bytes
// C3 A9 after <b/> must read as é too, which holds only if the document's encoding is back in
// force once the entity ends. The entity's XML declaration appears as a "?xml" part.
TEST(Doctype, ExternalEntityEncodingRestoredAfterIt)
{
    TempDir dir;
    dir.write("latin.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xE9");
    const std::string doc = dir.write("doc.xml", "<!DOCTYPE a [<!ENTITY l SYSTEM \"latin.xml\">]>"
                                                 "<a>&l;<b/>\xC3\xA9</a>");
    TXmlParser parser;
    ASSERT_TRUE(parser.LoadFile(doc));
    EXPECT_EQ(traceParts(parser), R"(D:a | S:a | ?xml | T:"\xE9" | M:b | T:"\xE9" | E:a)");
    // The entity's declaration does not change the document's fields.
    EXPECT_EQ(parser.DeclaredEncoding(), "UTF-8");
    EXPECT_EQ(parser.ActiveEncoding(), "UTF-8");
}

TEST(Doctype, EmptyEntityReadsAsExternal)
{
    TempDir dir;
    TXmlParser parser;
    // The empty value yields no part of its own, so "x" and "y" join into one text "xy".
    ASSERT_TRUE(parser.LoadFile(dir.write("doc.xml", "<!DOCTYPE a [<!ENTITY e \"\">]><a>x&e;y</a>")));
    EXPECT_EQ(traceParts(parser), R"(D:a | S:a | T:"xy" | E:a)");
}

} // namespace
