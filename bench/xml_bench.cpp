// Tokenizing speed of TXmlParser against libxml2 (SAX2), expat and pugixml
// on two generated in-memory documents of about 100 MB each:
//   notes  delivery-note-like elements with UTF-8 French names and contents
//   attrs  generic XML where most of the bytes are attributes
// Each benchmark reports bytes per second of the document.
//
// Two kinds of figure, each timing like work on every side:
//   BM_Tokenize/<parser>/<doc>         the walk over a document already in
//       memory: ours over its loaded buffer, libxml2 and expat over the
//       caller's bytes, pugixml load_buffer_inplace over a fresh copy (the
//       copy and the freeing of the DOM are not timed)
//   BM_LoadAndTokenize/<parser>/<doc>  taking a copy of the bytes and walking
//       it: ours LoadFromBuffer and the walk, pugixml load_buffer (its own
//       copy, the DOM and its freeing)
// At the end, the ratios of ours to pugixml for each pair are printed.

#include "xml/XmlParser.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <libxml/parser.h>
#include <pugixml.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each generator stops once its document reaches at least this size, so the result is slightly
// larger; the reserve adds 4096 spare bytes for that overshoot and the closing tag.
constexpr size_t kTargetSize = 100u * 1000 * 1000;

// A small deterministic generator, so every run reads the same bytes.
struct Lcg {
    // Fixed starting state, and each generator makes its own Lcg, so both documents are the same
    // on every run.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint32_t next(uint32_t bound)
    {
        // Unsigned arithmetic wraps, so the state stays modulo 2^64.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the upper 31 bits and reduces them to 0..bound-1; bound must not be zero.
        return static_cast<uint32_t>(state >> 33) % bound;
    }
};

// count random decimal digits with leading zeros kept: count 3 can give "047".
std::string digits(Lcg& rng, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i)
        s += static_cast<char>('0' + rng.next(10));
    return s;
}

std::string makeNotes()
{
    // é is spelled as its UTF-8 bytes; the literal is split after them because a hex escape takes
    // every following hex digit, and "\xA9decine" would swallow the d, e and c.
    static const char* const units[] = {"M\xC3\xA9" "decine interne B", "Chirurgie digestive",
                                        "R\xC3\xA9" "animation polyvalente", "P\xC3\xA9" "diatrie",
                                        "Unit\xC3\xA9 de soins continus"};
    static const char* const labels[] = {"Parac\xC3\xA9tamol 500 mg comprim\xC3\xA9",
                                         "Amoxicilline 1 g g\xC3\xA9lule", "S\xC3\xA9rum physiologique 0,9 %",
                                         "Compresse st\xC3\xA9rile 10x10", "Seringue 10 ml Luer"};
    Lcg rng;
    // All notes sit under one Livraisons root.
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Livraisons>\n";
    doc.reserve(kTargetSize + 4096);
    while (doc.size() < kTargetSize) {
        doc += "  <Bon_livraison>\n";
        doc += "    <Id_bon_livraison>BL" + digits(rng, 8) + "</Id_bon_livraison>\n";
        doc += "    <Pharmacie>PUI Centre Hospitalier</Pharmacie>\n";
        // Split again before "bergement", since b is a hex digit too; Quantité_composant_livrée is
        // split before its final e for the same reason.
        doc += "    <Unit\xC3\xA9_h\xC3\xA9" "bergement>" + std::string(units[rng.next(5)])
               + "</Unit\xC3\xA9_h\xC3\xA9" "bergement>\n";
        // Day 1 to 28 and month 01 to 09, the month always written as 0 plus one digit.
        doc += "    <Date_livraison>" + std::to_string(1 + rng.next(28)) + "/0" + std::to_string(1 + rng.next(9))
               + "/2024</Date_livraison>\n";
        // Three to eight lines per note.
        const int lines = 3 + static_cast<int>(rng.next(6));
        for (int i = 0; i < lines; ++i) {
            doc += "    <Ligne>\n";
            // A 13-character code: the fixed six-digit start followed by seven random digits.
            doc += "      <Code_composant_1>340093" + digits(rng, 7) + "</Code_composant_1>\n";
            doc += "      <Libell\xC3\xA9>" + std::string(labels[rng.next(5)]) + "</Libell\xC3\xA9>\n";
            doc += "      <Lot>L" + digits(rng, 4) + "A" + digits(rng, 2) + "</Lot>\n";
            doc += "      <Date_p\xC3\xA9remption>31/12/202" + digits(rng, 1) + "</Date_p\xC3\xA9remption>\n";
            doc += "      <Quantit\xC3\xA9_composant_livr\xC3\xA9" "e>" + std::to_string(1 + rng.next(200))
                   + "</Quantit\xC3\xA9_composant_livr\xC3\xA9" "e>\n";
            doc += "      <Nombre>" + std::to_string(1 + rng.next(12)) + "</Nombre>\n";
            doc += "    </Ligne>\n";
        }
        doc += "  </Bon_livraison>\n";
    }
    doc += "</Livraisons>\n";
    return doc;
}

std::string makeAttrs()
{
    static const char* const categories[] = {"tools", "garden", "kitchen", "office", "sports"};
    static const char* const statuses[] = {"active", "retired", "pending"};
    Lcg rng;
    std::string doc = "<?xml version=\"1.0\"?>\n<catalog version=\"3\" source=\"generated\">\n";
    doc.reserve(kTargetSize + 4096);
    int n = 0;
    while (doc.size() < kTargetSize) {
        ++n;
        // The counter n names each group: the third one gets key "g3" and label "Group 3".
        doc += "  <group key=\"g" + std::to_string(n) + "\" label=\"Group " + std::to_string(n)
               + "\" visible=\"true\" order=\"" + std::to_string(rng.next(1000)) + "\">\n";
        // Two to six items per group.
        const int items = 2 + static_cast<int>(rng.next(5));
        for (int i = 0; i < items; ++i) {
            doc += "    <item id=\"i" + digits(rng, 7) + "\" sku=\"SKU-" + digits(rng, 6) + "\" name=\"Widget "
                   + digits(rng, 3) + "\" category=\"" + categories[rng.next(5)] + "\" price=\""
                   + std::to_string(rng.next(500)) + "." + digits(rng, 2) + "\" currency=\"EUR\" qty=\""
                   + std::to_string(rng.next(100)) + "\" status=\"" + statuses[rng.next(3)]
                   + "\" updated=\"2024-0" + std::to_string(1 + rng.next(9)) + "-1" + digits(rng, 1)
                   + "T10:" + digits(rng, 2) + ":00Z\"/>\n";
        }
        // Each group ends with an entity reference and an empty attribute value, so every parser
        // meets both once per group.
        doc += "    <prop name=\"color\" value=\"blue &amp; green\" unit=\"\" type=\"string\"/>\n";
        doc += "  </group>\n";
    }
    doc += "</catalog>\n";
    return doc;
}

// Function-local statics: the first call builds both documents, about 200 MB, and later calls
// reuse them. It is called before a benchmark's timed loop, so generation is not timed. Any name
// but "notes" gives attrs.
const std::string& document(const std::string& which)
{
    static const std::string notes = makeNotes();
    static const std::string attrs = makeAttrs();
    return which == "notes" ? notes : attrs;
}

// Counts parts and touches every name, text and attribute.
struct Tally {
    uint64_t parts = 0;
    uint64_t bytes = 0;
    // Adds the length and the first byte's value, which forces a read of the data itself so the
    // work is not optimized away; an empty string adds nothing.
    void touch(const char* s, size_t n)
    {
        bytes += n;
        if (n)
            bytes += static_cast<unsigned char>(s[0]);
    }
};

// Rewind restarts the walk, so the same loaded parser can be walked again each iteration.
Tally walkOurs(TXmlParser& parser)
{
    Tally t;
    parser.Rewind();
    while (parser.NextPart()) {
        ++t.parts;
        t.touch(parser.PartName().data(), parser.PartName().size());
        t.touch(parser.PartText().data(), parser.PartText().size());
        for (const auto& attr : parser.PartAttributes()) {
            t.touch(attr->Name.data(), attr->Name.size());
            t.touch(attr->Value.data(), attr->Value.size());
        }
    }
    return t;
}

// The walk over a loaded document: like libxml2 and expat here, it reads
// bytes that are already in memory.
void tokenizeOurs(benchmark::State& state, const std::string& doc)
{
    // Loaded once, outside the loop, so only the walk is timed.
    TXmlParser parser;
    parser.LoadFromBuffer(doc);
    for (auto _ : state) {
        Tally t = walkOurs(parser);
        benchmark::DoNotOptimize(t);
        // Overwritten each iteration with the same count, since the document never changes.
        state.counters["parts"] = static_cast<double>(t.parts);
    }
    // The reported rate counts the whole document per iteration: 10 iterations of 100 MB count as
    // 1 GB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The copy into the parser's own buffer as well (as pugixml's load_buffer does).
void loadAndTokenizeOurs(benchmark::State& state, const std::string& doc)
{
    TXmlParser parser;
    for (auto _ : state) {
        // Reloads each iteration, so the copy into the parser's buffer is timed.
        parser.LoadFromBuffer(doc);
        Tally t = walkOurs(parser);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// SAX2 passes five pointers per attribute: local name, prefix, URI, value start and value end. The
// value is not NUL-terminated, so its length comes from end minus start.
void libxmlStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                 int nbAttributes, int, const xmlChar** attributes)
{
    auto* t = static_cast<Tally*>(ctx);
    ++t->parts;
    t->touch(reinterpret_cast<const char*>(localname), std::strlen(reinterpret_cast<const char*>(localname)));
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;
        t->touch(reinterpret_cast<const char*>(a[0]), std::strlen(reinterpret_cast<const char*>(a[0])));
        t->touch(reinterpret_cast<const char*>(a[3]), static_cast<size_t>(a[4] - a[3]));
    }
}

void libxmlEnd(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*)
{
    auto* t = static_cast<Tally*>(ctx);
    ++t->parts;
    t->touch(reinterpret_cast<const char*>(localname), std::strlen(reinterpret_cast<const char*>(localname)));
}

// Each call counts as one part, so a text that arrives in several calls counts more than once.
void libxmlCharacters(void* ctx, const xmlChar* ch, int len)
{
    auto* t = static_cast<Tally*>(ctx);
    ++t->parts;
    t->touch(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

void tokenizeLibxml2Sax(benchmark::State& state, const std::string& doc)
{
    xmlInitParser();
    xmlSAXHandler handler;
    // Zeroing leaves every other callback null; XML_SAX2_MAGIC makes libxml2 call the
    // namespace-aware startElementNs and endElementNs.
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = libxmlStart;
    handler.endElementNs = libxmlEnd;
    handler.characters = libxmlCharacters;
    for (auto _ : state) {
        Tally t;
        // A nonzero return means the parse failed.
        if (xmlSAXUserParseMemory(&handler, &t, doc.data(), static_cast<int>(doc.size())) != 0)
            state.SkipWithError("libxml2 rejected the document");
        benchmark::DoNotOptimize(t);
        state.counters["parts"] = static_cast<double>(t.parts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void XMLCALL expatStart(void* ctx, const XML_Char* name, const XML_Char** attributes)
{
    auto* t = static_cast<Tally*>(ctx);
    ++t->parts;
    t->touch(name, std::strlen(name));
    // The array alternates names and values and ends with a null pointer; both are touched.
    for (const XML_Char** a = attributes; *a; ++a)
        t->touch(*a, std::strlen(*a));
}

void XMLCALL expatEnd(void* ctx, const XML_Char* name)
{
    auto* t = static_cast<Tally*>(ctx);
    ++t->parts;
    t->touch(name, std::strlen(name));
}

void XMLCALL expatCharacters(void* ctx, const XML_Char* s, int len)
{
    auto* t = static_cast<Tally*>(ctx);
    ++t->parts;
    t->touch(s, static_cast<size_t>(len));
}

void tokenizeExpat(benchmark::State& state, const std::string& doc)
{
    for (auto _ : state) {
        Tally t;
        // A new parser every iteration, so creating and freeing it are timed; the final flag 1
        // passes the whole document in one call.
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &t);
        XML_SetElementHandler(parser, expatStart, expatEnd);
        XML_SetCharacterDataHandler(parser, expatCharacters);
        if (XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat rejected the document");
        XML_ParserFree(parser);
        benchmark::DoNotOptimize(t);
        state.counters["parts"] = static_cast<double>(t.parts);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// Parsing in place overwrites the bytes, so every run gets a fresh copy.
void tokenizePugixml(benchmark::State& state, const std::string& doc)
{
    // One buffer reused for all runs; only its refill is outside the timing.
    std::unique_ptr<char[]> copy(new char[doc.size()]);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(copy.get(), doc.data(), doc.size());
        // A fresh document each run, built while timing is paused, so the parse never lands in a
        // previous DOM.
        auto dom = std::make_unique<pugi::xml_document>();
        state.ResumeTiming();
        const pugi::xml_parse_result result = dom->load_buffer_inplace(copy.get(), doc.size(), pugi::parse_default);
        if (!result)
            state.SkipWithError("pugixml rejected the document");
        benchmark::DoNotOptimize(*dom);
        // Freeing the DOM is not timed either.
        state.PauseTiming();
        dom.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void loadAndTokenizePugixml(benchmark::State& state, const std::string& doc)
{
    for (auto _ : state) {
        // Local to the loop body: its destruction at each iteration's end is inside the timing.
        pugi::xml_document dom;
        const pugi::xml_parse_result result = dom.load_buffer(doc.data(), doc.size(), pugi::parse_default);
        if (!result)
            state.SkipWithError("pugixml rejected the document");
        benchmark::DoNotOptimize(dom);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

// The console output, then one line per pair: ours against pugixml.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // OO_Tabular prints user counters such as parts as columns.
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // Prints as usual, then keeps bytes_per_second of each error-free run under its full name,
    // such as BM_Tokenize/Ours/notes; a later run under the same name replaces the earlier value.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && !run.error_occurred)
                m_speed[run.benchmark_name()] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* kind : {"BM_Tokenize", "BM_LoadAndTokenize"}) {
            for (const char* doc : {"notes", "attrs"}) {
                const std::string ours = std::string(kind) + "/Ours/" + doc;
                const std::string theirs = std::string(kind) + "/Pugixml/" + doc;
                // Both sides must have a rate and pugixml's must be positive; a filter that leaves
                // one side out simply drops the line. Above 1 means ours is faster: 400 MB/s
                // against 200 MB/s prints 2.00.
                if (m_speed.count(ours) && m_speed.count(theirs) && m_speed[theirs] > 0)
                    std::printf("%-32s ours / pugixml = %.2f\n", (std::string(kind) + "/" + doc).c_str(),
                                m_speed[ours] / m_speed[theirs]);
            }
        }
        std::fflush(stdout);
    }

private:
    std::map<std::string, double> m_speed;
};

} // namespace

int main(int argc, char** argv)
{
    using Fn = void (*)(benchmark::State&, const std::string&);
    // Used only for BM_Tokenize; the load-and-walk variants exist for Ours and Pugixml alone.
    const std::pair<const char*, Fn> parsers[] = {
        {"Ours", tokenizeOurs},
        {"Libxml2Sax", tokenizeLibxml2Sax},
        {"Expat", tokenizeExpat},
        {"Pugixml", tokenizePugixml},
    };
    auto add = [](const std::string& label, Fn fn, const std::string& docName) {
        // docName is captured by value so it outlives add, and document() runs when the benchmark
        // runs, not at registration.
        benchmark::RegisterBenchmark(label.c_str(), [fn, docName](benchmark::State& s) { fn(s, document(docName)); })
            ->Unit(benchmark::kMillisecond);
    };
    for (const char* which : {"notes", "attrs"}) {
        for (const auto& [name, fn] : parsers)
            add(std::string("BM_Tokenize/") + name + "/" + which, fn, which);
        add(std::string("BM_LoadAndTokenize/Ours/") + which, loadAndTokenizeOurs, which);
        add(std::string("BM_LoadAndTokenize/Pugixml/") + which, loadAndTokenizePugixml, which);
    }
    // Called after registration; it consumes the library's flags, and anything left unrecognized
    // makes main return 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The custom reporter adds the ratio lines after the usual table.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
