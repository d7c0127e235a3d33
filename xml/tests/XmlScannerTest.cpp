// The event scanners: which handler fires for which part, in which order,
// with which arguments; Filename, Normalize, StopRequested and the three
// slots the tokenizer consults.

#include "xml/tests/PartTrace.h"
#include "xml/tests/TestFiles.h"
#include "xml/XmlScanner.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Records the events of the handler slots TEasyXmlScanner publishes.
struct EasyRecorder {
    // The handlers below capture this, so a recorder must stay where it was built; a copy would
    // keep feeding the original's events.
    TEasyXmlScanner scanner;
    std::vector<std::string> events;

    // With allHandlers false, OnEmptyTag, OnComment and OnPI stay unset; the table shows that an
    // empty element then yields no event at all, not a start and end pair.
    explicit EasyRecorder(bool allHandlers = true)
    {
        scanner.OnStartTag = [this](TCustomXmlScanner&, const std::string& name, TAttrList& attrs) {
            // escapeBytes shows non-ASCII name bytes as \xNN, so a UTF-8 name like Unit\xC3\xA9
            // stays readable in the expected strings.
            events.push_back("S:" + escapeBytes(name) + traceAttributes(attrs));
        };
        scanner.OnEndTag = [this](TCustomXmlScanner&, const std::string& name) {
            events.push_back("E:" + escapeBytes(name));
        };
        scanner.OnContent = [this](TCustomXmlScanner&, const std::string& text) {
            events.push_back("T:\"" + escapeBytes(text) + "\"");
        };
        if (!allHandlers)
            return;
        scanner.OnEmptyTag = [this](TCustomXmlScanner&, const std::string& name, TAttrList& attrs) {
            events.push_back("M:" + escapeBytes(name) + traceAttributes(attrs));
        };
        scanner.OnComment = [this](TCustomXmlScanner&, const std::string& text) {
            events.push_back("C:" + escapeBytes(text));
        };
        scanner.OnPI = [this](TCustomXmlScanner&, const std::string& target, const std::string& content,
                              TAttrList& attrs) {
            // Unlike the other events, target and content are not passed through escapeBytes.
            events.push_back("P:" + target + ":\"" + content + "\"" + traceAttributes(attrs));
        };
    }

    // Clearing first means each call reports only its own run, so the same recorder can scan
    // repeatedly; when nothing fires the result is the empty string.
    std::string scan()
    {
        events.clear();
        scanner.ScanDocument();
        std::string out;
        for (const auto& e : events)
            out += (out.empty() ? "" : " | ") + e;
        return out;
    }
};

// allHandlers goes to the EasyRecorder constructor, normalize to setNormalize, and expected is the
// joined trace that scan returns.
struct ScanCase {
    const char* name;
    std::string document;
    bool allHandlers;
    bool normalize;
    const char* expected;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << c.name; }

// In DescribedExample, normalizing drops the whitespace-only text inside D and the newlines
// between elements, and collapses "y   z" to "y z".
const ScanCase kScanCases[] = {
    {"DescribedExample", "<A>\n  <B>x</B>\n  <C/>\n  <D> </D>\n  <E>y   z</E>\n</A>\n", true, true,
     R"(S:A | S:B | T:"x" | E:B | M:C | S:D | E:D | S:E | T:"y z" | E:E | E:A)"},
    {"EmptyElementUnseenWithoutItsHandler", "<a><b/></a>", false, true, "S:a | E:a"},
    {"EmptyElementSeen", "<a><b/></a>", true, true, "S:a | M:b | E:a"},
    {"BlanksNotDelivered", "<a>  </a>", true, true, "S:a | E:a"},
    {"BlanksDeliveredWithoutNormalize", "<a>  </a>", true, false, R"(S:a | T:"  " | E:a)"},
    {"CdataIsContent", "<a><![CDATA[ <x> ]]></a>", true, true, R"(S:a | T:" <x> " | E:a)"},
    {"EmptyCdataIsContent", "<a><![CDATA[]]></a>", false, true, R"(S:a | T:"" | E:a)"},
    {"CommentWholeMarkup", "<a><!-- note --></a>", true, true, "S:a | C:<!-- note --> | E:a"},
    {"XmlDeclarationSilentPiFires", "<?xml version=\"1.0\"?><?pi data?><a/>", true, true, R"(P:pi:" data" | M:a)"},
    {"DoctypeSilent", "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", true, true, R"(S:a | T:"v" | E:a)"},
    {"AttributesReachHandler", "<a x=\"1\" y='&lt;'>t</a>", true, true, R"(S:a[x=1,y=<] | T:"t" | E:a)"},
    {"Utf8NamesKeptContentDecoded", "<Unit\xC3\xA9>Unit\xC3\xA9</Unit\xC3\xA9>", true, true,
     R"(S:Unit\xC3\xA9 | T:"Unit\xE9" | E:Unit\xC3\xA9)"},
    {"NothingPairedOrChecked", "</x><y>", true, true, "E:x | S:y"},
};

class ScanTable : public ::testing::TestWithParam<ScanCase> {};

// Each case is scanned twice to show that rescanning an already loaded file repeats the same
// events.
TEST_P(ScanTable, FiresExpectedEvents)
{
    const ScanCase& c = GetParam();
    TempDir dir;
    EasyRecorder r(c.allHandlers);
    // setFilename comes before setNormalize because loading a file resets Normalize to true, as
    // FilenameLoadsAndResetsNormalize shows.
    r.scanner.setFilename(dir.write("doc.xml", c.document));
    r.scanner.setNormalize(c.normalize);
    EXPECT_EQ(r.scan(), c.expected);
    EXPECT_EQ(r.scan(), c.expected) << "second scan";
}

INSTANTIATE_TEST_SUITE_P(EasyScanner, ScanTable, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(EasyScanner, DtdCommentsAndPisOnlyInFirstScan)
{
    TempDir dir;
    EasyRecorder r;
    r.scanner.setFilename(dir.write("doc.xml", "<!DOCTYPE a [<!-- in dtd --><?p x?>]><!--doc--><a/>"));
    // On the first scan, the comment and PI inside the internal subset fire before the document's
    // own comment.
    EXPECT_EQ(r.scan(), R"(C:<!-- in dtd --> | P:p:" x" | C:<!--doc--> | M:a)");
    // On later scans only the comment outside the DOCTYPE fires again.
    EXPECT_EQ(r.scan(), R"(C:<!--doc--> | M:a)");
}

// CDATA reaches OnContent past an overridden DoContent, which sees text only.
TEST(EasyScanner, CdataBypassesAnOverriddenDoContent)
{
    struct Overriding : TEasyXmlScanner {
        std::vector<std::string> seen;
        // Records what reaches DoContent and then forwards to the base, so OnContent still fires
        // for plain text.
        void DoContent(const std::string& content) override
        {
            seen.push_back(content);
            TEasyXmlScanner::DoContent(content);
        }
    };
    TempDir dir;
    Overriding scanner;
    std::vector<std::string> delivered;
    scanner.OnContent = [&delivered](TCustomXmlScanner&, const std::string& text) { delivered.push_back(text); };
    scanner.setFilename(dir.write("doc.xml", "<a>t<![CDATA[c]]></a>"));
    scanner.ScanDocument();
    EXPECT_EQ(delivered, (std::vector<std::string>{"t", "c"}));
    // "c" reached OnContent without passing through DoContent.
    EXPECT_EQ(scanner.seen, std::vector<std::string>{"t"});
}

TEST(EasyScanner, FilenameLoadsAndResetsNormalize)
{
    TempDir dir;
    const std::string path = dir.write("doc.xml", "<a>  </a>");
    EasyRecorder r;
    // This setting is undone by the setFilename that follows.
    r.scanner.setNormalize(false);
    r.scanner.setFilename(path);
    EXPECT_TRUE(r.scanner.Normalize());
    EXPECT_EQ(r.scanner.Filename(), path);
    // Because Normalize is true again, the two blanks are not delivered.
    EXPECT_EQ(r.scan(), "S:a | E:a");
}

TEST(EasyScanner, UnreadableFileFiresNothing)
{
    TempDir dir;
    EasyRecorder r;
    r.scanner.setFilename(dir.write("doc.xml", "<a/>"));
    // A failed load clears Filename and also drops the document loaded just before, so the scan
    // fires nothing.
    r.scanner.setFilename(dir.path() + "/missing.xml");
    EXPECT_EQ(r.scanner.Filename(), "");
    EXPECT_EQ(r.scan(), "");
}

TEST(EasyScanner, StopRequestedEndsTheScan)
{
    TempDir dir;
    EasyRecorder r;
    r.scanner.setFilename(dir.write("doc.xml", "<a><b>x</b><c/><d/></a>"));
    // Replaces the recorder's end-tag handler and sets the stop flag through sender once b has
    // ended; c and d are never reported.
    r.scanner.OnEndTag = [&r](TCustomXmlScanner& sender, const std::string& name) {
        r.events.push_back("E:" + name);
        if (name == "b")
            sender.StopRequested = true;
    };
    EXPECT_EQ(r.scan(), R"(S:a | S:b | T:"x" | E:b)");
    // The next scan starts afresh.
    EXPECT_EQ(r.scan(), R"(S:a | S:b | T:"x" | E:b)");
}

TEST(EasyScanner, HandlerErrorReachesCallerAndDocumentStays)
{
    TempDir dir;
    EasyRecorder r;
    r.scanner.setFilename(dir.write("doc.xml", "<a><b/></a>"));
    bool fail = true;
    // The first scan throws at b; S:a was already recorded by then, and r.scan() clears it before
    // the retry.
    r.scanner.OnEmptyTag = [&](TCustomXmlScanner&, const std::string&, TAttrList&) {
        if (fail)
            throw std::runtime_error("handler failed");
        r.events.push_back("M");
    };
    EXPECT_THROW(r.scanner.ScanDocument(), std::runtime_error);
    fail = false;
    // The retry needs no new setFilename: the loaded document survived the exception.
    EXPECT_EQ(r.scan(), "S:a | M | E:a");
}

TEST(EasyScanner, LoadExternalSuppliesEntities)
{
    TempDir dir;
    EasyRecorder r;
    std::vector<std::string> asked;
    // Called for the external DTD subset and for each external entity, in that order, with the
    // system, public and notation ids; an empty id appears as nothing between the bars.
    r.scanner.OnLoadExternal = [&asked](TCustomXmlScanner&, const std::string& systemId,
                                        const std::string& publicId, const std::string& notationId,
                                        std::unique_ptr<TXmlParser>& result) {
        asked.push_back(systemId + "|" + publicId + "|" + notationId);
        if (systemId == "given.xml") {
            result = std::make_unique<TXmlParser>();
            result->LoadFromBuffer("<g>given</g>");
        }
        // Anything else: left empty, read as an empty document.
    };
    r.scanner.setFilename(dir.write("doc.xml", "<!DOCTYPE a SYSTEM \"ext.dtd\" [\n"
                                               "<!ENTITY g SYSTEM \"given.xml\">\n"
                                               "<!ENTITY n PUBLIC \"pub\" \"none.xml\">\n"
                                               "]><a>&g;[&n;]</a>"));
    // The entity g's text is scanned as markup, giving its own tag events; n expands to nothing,
    // so "[" and "]" arrive as one run.
    EXPECT_EQ(r.scan(), R"(S:a | S:g | T:"given" | E:g | T:"[]" | E:a)");
    EXPECT_EQ(asked, (std::vector<std::string>{"ext.dtd||", "given.xml||", "none.xml|pub|"}));
}

TEST(EasyScanner, TranslateEncodingReplacesDecoding)
{
    TempDir dir;
    EasyRecorder r;
    std::vector<std::string> encodings;
    // Receives the current encoding name and one raw text run and returns its replacement;
    // wrapping each run in angle brackets makes every run visible, attribute values included.
    r.scanner.OnTranslateEncoding = [&encodings](TCustomXmlScanner&, const std::string& current,
                                                 const std::string& source) {
        encodings.push_back(current);
        return "<" + source + ">";
    };
    r.scanner.setFilename(dir.write("doc.xml", "<?xml version=\"1.0\" encoding=\"latin1\"?>"
                                               "<a v=\"q\">x&amp;y</a><b>&amp;</b>"));
    // Every run is handed over, empty ones included.
    EXPECT_EQ(r.scan(), R"(S:a[v=<q>] | T:"<x>&<y>" | E:a | S:b | T:"<>&<>" | E:b)");
    ASSERT_FALSE(encodings.empty());
    // The declared "latin1" reaches the handler as "LATIN1".
    EXPECT_EQ(encodings.back(), "LATIN1");
}

// ---------------------------------------------------------------------------
// TCustomXmlScanner with every slot

class FullScanner : public TCustomXmlScanner {
public:
    using TCustomXmlScanner::setFilename;
    using TCustomXmlScanner::OnEntityDecl;
    std::vector<std::string> events;

    // The using-declarations above make setFilename and OnEntityDecl public, so the tests can call
    // the one and reassign the other.
    FullScanner()
    {
        OnXmlDeclaration = [this](TCustomXmlScanner&, const std::string& v, const std::string& e, bool s) {
            events.push_back("xml:" + v + "," + e + "," + (s ? "yes" : "no"));
        };
        OnDoctype = [this](TCustomXmlScanner&, const std::string& root) { events.push_back("doctype:" + root); };
        OnCdataSection = [this](TCustomXmlScanner&, const std::string& t) { events.push_back("cdata:" + t); };
        OnContent = [this](TCustomXmlScanner&, const std::string& t) { events.push_back("content:" + t); };
        OnElementDecl = [this](TCustomXmlScanner&, const TElemDef* d) { events.push_back("element:" + d->Name); };
        OnAttListDecl = [this](TCustomXmlScanner&, const TElemDef* d) { events.push_back("attlist:" + d->Name); };
        OnEntityDecl = [this](TCustomXmlScanner&, const TEntityDef* d) { events.push_back("entity:" + d->Name); };
        OnNotationDecl = [this](TCustomXmlScanner&, const TNotationDef* d) {
            events.push_back("notation:" + d->Name);
        };
        OnDeclarationError = [this](TCustomXmlScanner& s, const char* pos) {
            // pos points into the tokenizer's document text, so subtracting its start gives a byte
            // offset that the test can compute with find.
            events.push_back("error@" + std::to_string(pos - s.Tokenizer().DocumentText()));
        };
        // The returned text replaces each character reference, so &#65; becomes "#65", including
        // inside the value of entity e.
        OnCharacterCode = [](TCustomXmlScanner&, int code) { return "#" + std::to_string(code); };
    }
};

TEST(CustomScanner, EverySlotFiresAndDeclarationsOnlyOnce)
{
    TempDir dir;
    FullScanner s;
    const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                            "<!DOCTYPE r [<!ELEMENT r ANY><!ATTLIST r a CDATA #IMPLIED>"
                            "<!ENTITY e \"&#65;\"><!NOTATION n SYSTEM \"s\"> x ]>"
                            "<r><![CDATA[c]]>&e;&#66;</r>";
    s.setFilename(dir.write("doc.xml", doc));
    s.ScanDocument();
    // The stray " x " in the internal subset raises the error; find returns the space, and +1
    // moves to the x.
    const std::string error = "error@" + std::to_string(doc.find(" x ]") + 1);
    // Declaration events fire while the internal subset is read, before doctype:r; the entity and
    // character reference merge into one content run.
    const std::vector<std::string> first = {"xml:1.0,UTF-8,yes", "element:r", "attlist:r", "entity:e",
                                            "notation:n", error, "doctype:r", "cdata:c", "content:#65#66"};
    EXPECT_EQ(s.events, first);
    s.events.clear();
    s.ScanDocument();
    // A second scan fires no declaration or error events, but the XML declaration, DOCTYPE, CDATA
    // and content events fire again.
    EXPECT_EQ(s.events, (std::vector<std::string>{"xml:1.0,UTF-8,yes", "doctype:r", "cdata:c", "content:#65#66"}));
}

TEST(CustomScanner, DoctypeInEntityTextAnnouncedOnlyInFirstScan)
{
    TempDir dir;
    // Written beside doc.xml; no OnLoadExternal is set here, and the expected events show the
    // tokenizer reading this file itself for entity d.
    dir.write("dt.ent", "<!DOCTYPE q [<!ENTITY z \"Z\">]>");
    FullScanner s;
    s.setFilename(dir.write("doc.xml", "<!DOCTYPE a [<!ENTITY d SYSTEM \"dt.ent\">]><a>&d;&z;</a>"));
    s.ScanDocument();
    // Expanding &d; inside the element declares z and announces doctype:q; &d; itself adds no
    // content, and &z; gives "Z".
    EXPECT_EQ(s.events,
              (std::vector<std::string>{"entity:d", "doctype:a", "entity:z", "doctype:q", "content:Z"}));
    s.events.clear();
    s.ScanDocument();
    // Both DOCTYPEs are announced again, but the declaration of z is not.
    EXPECT_EQ(s.events, (std::vector<std::string>{"doctype:a", "doctype:q", "content:Z"}));
}

TEST(CustomScanner, StopDuringDeclarationsSilencesTheRest)
{
    TempDir dir;
    FullScanner s;
    s.setFilename(dir.write("doc.xml", "<!DOCTYPE r [<!ENTITY a \"1\"><!ENTITY b \"2\">]><r/>"));
    // Stops at the first entity declaration, so neither the second declaration nor the DOCTYPE nor
    // the element fires; the tokenizer still stores both entities, as the count check shows.
    s.OnEntityDecl = [&s](TCustomXmlScanner& sender, const TEntityDef* d) {
        s.events.push_back("entity:" + d->Name);
        sender.StopRequested = true;
    };
    s.ScanDocument();
    EXPECT_EQ(s.events, std::vector<std::string>{"entity:a"});
    // The declarations were still recorded.
    EXPECT_EQ(s.Tokenizer().GeneralEntities().Count(), 2);
}

} // namespace
