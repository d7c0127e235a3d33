// Walks arbitrary bytes with the scanner (normalization on and off, every
// handler set, twice per document) and with a tokenizer whose overridable
// operations are all replaced. External entities and DTD subsets resolve to
// the input itself, in memory: nothing is read from the file system.

#include "xml/XmlScanner.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Each value the handlers receive is added into this volatile sum, so every string and byte passed
// to them is really read.
volatile uint64_t g_sink;

// The bounds hold whatever the allowance; a small one keeps runs fast.
constexpr uint64_t kAllowance = 256 * 1024;

// Adds the length and every byte read as unsigned; for "ab" that is 2 + 97 + 98 = 197.
void touch(std::string_view s)
{
    uint64_t sum = s.size();
    for (const char c : s)
        sum += static_cast<unsigned char>(c);
    g_sink = g_sink + sum;
}

// Reads the name and the value of each attribute in the list.
void touchAttributes(const TAttrList& attrs)
{
    for (const TAttr* a : attrs) {
        touch(a->Name);
        touch(a->Value);
    }
}

// A tokenizer whose every overridable operation is its own; its external
// sources are the input again.
class InputParser : public TXmlParser {
public:
    // The allowance is set before the buffer is loaded, the same order the entry point uses.
    // m_input is only a view, so the input bytes must outlive the parser; here they are the
    // fuzzer's data for the whole call.
    explicit InputParser(std::string_view input) : m_input(input)
    {
        setExpansionAllowance(kAllowance);
        LoadFromBuffer(input);
    }

    // Each external entity resolves to a fresh parser over the same input with the same allowance.
    // The ids are only read and never used as a path.
    std::unique_ptr<TXmlParser> LoadEntitySource(const std::string& systemId, const std::string& publicId,
                                                 const std::string&) override
    {
        touch(systemId);
        touch(publicId);
        return std::make_unique<InputParser>(m_input);
    }
    // Forwards unchanged to the base, so it counts as an override without changing behaviour.
    void DecodeText(std::string_view raw, std::string& out) override { TXmlParser::DecodeText(raw, out); }
    std::string CharacterFromCode(int code, std::string_view fallback) override
    {
        // Codes divisible by seven give the text "&#" in place of the character: code 14 gives
        // "&#", while code 15 goes to the base.
        return code % 7 == 0 ? std::string("&#") : TXmlParser::CharacterFromCode(code, fallback);
    }
    // Reads the bytes at Begin and End, and reads the error position and the attributes only when
    // they are present.
    void DeclarationFound(const DeclarationInfo& info) override
    {
        g_sink = g_sink + static_cast<unsigned char>(*info.Begin) + static_cast<unsigned char>(*info.End);
        if (info.ErrorPos)
            g_sink = g_sink + static_cast<unsigned char>(*info.ErrorPos);
        if (info.Attributes)
            touchAttributes(*info.Attributes);
    }

private:
    std::string_view m_input;
};

// Sets a handler for each scanner event; each handler only touches what it is given.
class FuzzScanner : public TEasyXmlScanner {
public:
    explicit FuzzScanner(std::string_view input)
    {
        OnXmlDeclaration = [](TCustomXmlScanner&, const std::string& v, const std::string& e, bool) {
            touch(v);
            touch(e);
        };
        OnComment = [](TCustomXmlScanner&, const std::string& c) { touch(c); };
        OnPI = [](TCustomXmlScanner&, const std::string& t, const std::string& c, TAttrList& a) {
            touch(t);
            touch(c);
            touchAttributes(a);
        };
        OnDoctype = [](TCustomXmlScanner&, const std::string& r) { touch(r); };
        OnStartTag = [](TCustomXmlScanner&, const std::string& n, TAttrList& a) {
            touch(n);
            touchAttributes(a);
        };
        // Empty tags and CDATA sections reuse the handlers for start tags and content.
        OnEmptyTag = OnStartTag;
        OnEndTag = [](TCustomXmlScanner&, const std::string& n) { touch(n); };
        OnContent = [](TCustomXmlScanner&, const std::string& c) { touch(c); };
        OnCdataSection = OnContent;
        OnElementDecl = [](TCustomXmlScanner&, const TElemDef* d) {
            touch(d->Name);
            touch(d->ContentModel);
        };
        // The definition may be null here, and only a non-null one is walked.
        OnAttListDecl = [](TCustomXmlScanner&, const TElemDef* d) {
            if (d)
                for (const TAttrDef* a : *d) {
                    touch(a->Name);
                    touch(a->Value);
                }
        };
        OnEntityDecl = [](TCustomXmlScanner&, const TEntityDef* d) { touch(d->Value); };
        OnNotationDecl = [](TCustomXmlScanner&, const TNotationDef* d) { touch(d->Value); };
        OnDeclarationError = [](TCustomXmlScanner&, const char* p) { g_sink = g_sink + static_cast<unsigned char>(*p); };
        // Captures the view by value. An input whose size is a multiple of three gets no external
        // parser, so a size of 9 leaves the result empty and a size of 10 fills it.
        OnLoadExternal = [input](TCustomXmlScanner&, const std::string&, const std::string&, const std::string&,
                                 std::unique_ptr<TXmlParser>& result) {
            if (input.size() % 3 != 0) // sometimes left empty on purpose
                result = std::make_unique<InputParser>(input);
        };
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Scans twice with each normalization setting, running a second scan on the same loaded
    // scanner.
    for (const bool normalize : {true, false}) {
        FuzzScanner scanner(input);
        scanner.Tokenizer().setExpansionAllowance(kAllowance);
        scanner.Tokenizer().LoadFromBuffer(input);
        scanner.setNormalize(normalize);
        scanner.ScanDocument();
        scanner.ScanDocument();
    }

    // Also walks the input part by part with the bare tokenizer, without normalization, from a
    // rewound start until NextPart returns false.
    InputParser parser(input);
    parser.setNormalize(false);
    parser.Rewind();
    while (parser.NextPart()) {
        touch(parser.PartName());
        touch(parser.PartText());
        touchAttributes(parser.PartAttributes());
    }
    return 0;
}
