#pragma once
// XML reading: the pull tokenizer `TXmlParser` with its DOCTYPE reader, the
// declaration objects it records, and the event scanner base
// `TCustomXmlScanner` that turns the tokenizer's parts into callbacks.
//
// Text model: everything is 8-bit bytes in std::string. Names (tags,
// attributes, PI targets) keep the document's bytes; character data goes
// through `DecodeText`, which turns UTF-8 into windows-1252 while the active
// encoding is "UTF-8".
//
// Positions (`const char*`) point into the text being read at that moment:
// the document buffer, the value of an internal entity or the buffer of an
// external entity's parser. Every such text ends with a NUL byte and no read
// goes past it. A position stays valid until the document is reset or
// reloaded; one into an external entity's buffer only while that entity is
// open.
//
// Nothing here validates or throws for document content: malformed input
// always gets some reading. Exceptions only come from handlers and from
// memory exhaustion.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TXmlParser;
class TCustomXmlScanner;

// ---------------------------------------------------------------------------
// Kinds and their display names

enum class TPartKind : uint8_t {
    None,           // before the first part
    XmlDeclaration, // <?xml ...?>
    Comment,        // <!-- ... -->
    PI,             // <?target ...?>
    Doctype,        // <!DOCTYPE ...>
    StartTag,       // <a ...>
    EmptyTag,       // <a .../>
    EndTag,         // </a>
    Text,           // character data between markup
    Cdata           // <![CDATA[ ... ]]>
};

// How an attribute got its value.
enum class TValueKind : uint8_t { Normal, Implied, Fixed, Default };

// The declared type of an attribute (Unknown when undeclared).
enum class TAttrType : uint8_t {
    Unknown, CDATA, ID, IDREF, IDREFS, ENTITY, ENTITIES, NMTOKEN, NMTOKENS, Notation, Enumeration
};

// The default declaration of an attribute definition.
enum class TDefaultKind : uint8_t { Default, Required, Implied, Fixed };

// The content model of an element declaration.
enum class TContentKind : uint8_t { Empty, Any, ChildsOnly, Mixed };

// What a `DeclarationInfo` reports.
enum class TDeclKind : uint8_t { ElementDecl, AttListDecl, EntityDecl, NotationDecl, PI, Comment, Error };

// Display names: "", "XML Prolog", "Comment", "PI", "DTD Declaration",
// "Start Tag", "Empty Tag", "End Tag", "Text", "CDATA".
const char* displayName(TPartKind kind);
// "Normal", "Implied", "Fixed", "Default".
const char* displayName(TValueKind kind);
// "Unknown", "CDATA", "ID", ..., "NMTOKENS", "Notation", "Enumeration".
const char* displayName(TAttrType type);
// "Default", "Required", "Implied", "Fixed".
const char* displayName(TDefaultKind kind);
// "Empty", "Any", "Childs only", "Mixed".
const char* displayName(TContentKind kind);

// ---------------------------------------------------------------------------
// Code page helpers

// Byte value -> Unicode code point of windows-1252 (the WHATWG index; the five
// unassigned bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D map to themselves). Read-only.
extern const uint16_t Win1252CodeTable[256];

// The windows-1252 byte whose code point is `code`, or -1 when there is none.
// Codes below 0x80 are their own byte.
int win1252ByteFor(uint32_t code);

// Appends to `out` the windows-1252 form of UTF-8 bytes: one byte per decoded
// unit, `fallback` for every unit that has no windows-1252 byte or is no
// 1-, 2- or 3-byte sequence (continuation bits are not checked).
void appendUtf8ToWin1252(std::string_view raw, char fallback, std::string& out);
std::string Utf8ToWin1252(std::string_view raw, char fallback);

// ---------------------------------------------------------------------------
// Name/value lists

struct TNvpNode {
    std::string Name;
    std::string Value;
};

// An attribute of a tag, PI or XML declaration.
struct TAttr : TNvpNode {
    TValueKind ValueKind = TValueKind::Normal;
    TAttrType AttrType = TAttrType::Unknown;
};

// An owning list kept in ascending byte order of `Name` (duplicates allowed).
// Removing or clearing frees the nodes; pointers handed out stay valid until
// then. Iterating yields the nodes (Node*) in order.
template <class Node>
class TNvpList {
public:
    TNvpList() = default;
    TNvpList(const TNvpList&) = delete;
    TNvpList& operator=(const TNvpList&) = delete;
    ~TNvpList() { Clear(); }

    int Count() const { return static_cast<int>(m_items.size()); }
    bool isEmpty() const { return m_items.empty(); }
    Node* operator[](int index) const { return m_items[static_cast<size_t>(index)]; }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

    // Inserts in front of every entry whose name is not smaller, so a node
    // lands before existing nodes of the same name. Returns the node.
    Node* AddSorted(std::unique_ptr<Node> node)
    {
        Node* raw = node.get();
        const size_t at = insertPosition(raw->Name);
        m_items.insert(m_items.begin() + static_cast<ptrdiff_t>(at), raw);
        node.release();
        return raw;
    }

    // Byte-wise, case-sensitive comparison of names (first byte inline: most
    // names differ there).
    static int compareNames(std::string_view a, std::string_view b)
    {
        if (!a.empty() && !b.empty() && a[0] != b[0])
            return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
        return a.compare(b);
    }

    // Binary search with byte-wise, case-sensitive comparison; returns one
    // entry of that name or nullptr. The probe walk stops when a probe repeats.
    Node* FindByName(std::string_view name) const
    {
        int low = 0;
        int high = Count();
        int previous = -1;
        while (high > 0) {
            const int probe = (low + high) / 2;
            if (probe == previous)
                break;
            previous = probe;
            const int cmp = compareNames(m_items[static_cast<size_t>(probe)]->Name, name);
            if (cmp == 0)
                return m_items[static_cast<size_t>(probe)];
            if (cmp < 0)
                low = probe;
            else
                high = probe;
        }
        return nullptr;
    }

    // Takes `node` out of the list without freeing it; nullptr when absent.
    std::unique_ptr<Node> Extract(const Node* node)
    {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (*it == node) {
                std::unique_ptr<Node> taken(*it);
                m_items.erase(it);
                return taken;
            }
        }
        return nullptr;
    }

    // Removes and frees `node` (no effect when absent).
    void Remove(const Node* node) { Extract(node); }

    void Clear()
    {
        for (Node* node : m_items)
            delete node;
        m_items.clear();
    }

protected:
    // Index of the first entry whose name is not smaller than `name`.
    size_t insertPosition(std::string_view name) const
    {
        size_t low = 0;
        size_t high = m_items.size();
        while (low < high) {
            const size_t mid = (low + high) / 2;
            if (compareNames(m_items[mid]->Name, name) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // Owned; plain pointers so that inserting moves them as bytes.
    std::vector<Node*> m_items;
};

// The attribute list of a part. Its nodes are kept for reuse: the list
// remembers the last few shapes of attribute list it read (by the first
// name) with their nodes and their order, so that the next tag of a shape
// fills the same nodes, mostly with the same names, and needs no sorting.
// An attribute pointer is valid until the list is cleared (the next part).
// The names in a list the tokenizer filled are its own: a handler may change
// values, kinds and types, not names (the tokenizer reads the next tags
// against them).
//
// The list owns its nodes in its own way: add, take out and remove through
// TAttrList, not through a TNvpList<TAttr> reference.
class TAttrList : public TNvpList<TAttr> {
public:
    TAttrList() = default;
    ~TAttrList();

    // The value of the attribute found by FindByName, or "".
    std::string ValueOf(std::string_view name) const;

    void Clear()
    {
        m_items.clear();
        m_extraUsed = 0;
        m_readCount = 0;
        m_sameNames = true;
    }

    // Adds (sorted) an attribute with ValueKind Normal and AttrType Unknown.
    TAttr* addSorted(std::string_view name, std::string_view value);

    // As in TNvpList, for nodes of this list.
    TAttr* AddSorted(std::unique_ptr<TAttr> node);
    std::unique_ptr<TAttr> Extract(const TAttr* node);
    void Remove(const TAttr* node) { Extract(node); }

private:
    friend class TXmlParser;

    // Reading a part's attributes (the tokenizer): after Clear, addRead for
    // each attribute in the order read, then sortRead, which leaves the list
    // as addSorted for each would have. In between the list is not in order.
    // expectedName is the name the node for the next attribute holds (null
    // for the first); addReadExpected adds an attribute of that name.
    TAttr* addRead(std::string_view name, std::string_view value);
    const std::string* expectedName() const;
    TAttr* addReadExpected(std::string_view value);
    TAttr* fillReadNode(TAttr* node, std::string_view value);
    void sortRead();

    struct Shape {
        std::vector<TAttr*> nodes;  // owned, in the order read
        std::vector<TAttr*> sorted; // the first `count` nodes in list order; empty when not known
        size_t count = 0;
        unsigned lastUse = 0;
    };
    static constexpr int ShapeCount = 4;

    void insertSorted(TAttr* node);
    void forgetOrders();
    Shape* shapeFor(std::string_view firstName);

    Shape m_shapes[ShapeCount];
    Shape* m_readShape = m_shapes;
    size_t m_readCount = 0;
    bool m_sameNames = true; // every name read since Clear was the one its node held
    unsigned m_clock = 0;
    std::vector<TAttr*> m_extra; // owned; the first m_extraUsed are in the list (added one by one)
    size_t m_extraUsed = 0;
};

// ---------------------------------------------------------------------------
// Declaration objects (owned by the parser's lists)

struct TAttrDef : TNvpNode {                   // Value: the default value, "" when none
    std::string TypeText;                      // type name, or the enumeration without XML space
    std::string NotationList;                  // names of a NOTATION type without XML space
    TAttrType AttrType = TAttrType::Unknown;
    TDefaultKind DefaultKind = TDefaultKind::Default;
};

// An element declaration; as a list it owns its attribute definitions.
class TElemDef : public TNvpList<TAttrDef> {
public:
    std::string Name;
    TContentKind ContentKind = TContentKind::Any;
    std::string ContentModel;                  // the content model without XML space
};

class TElemList : public TNvpList<TElemDef> {};

struct TEntityDef : TNvpNode {                 // Value: replacement text; "" for an external entity
    std::string SystemId;
    std::string PublicId;
    std::string NotationName;                  // from NDATA
};

struct TNotationDef : TNvpNode {               // Value: the system identifier
    std::string PublicId;
};

// Reads an external identifier ("SYSTEM" literal, or "PUBLIC" literal
// literal) at a position. `End` is the last byte consumed: the closing quote
// of the last literal, or the byte where the search stopped; it never passes
// the text's NUL. Any other text leaves both ids empty and End at position.
struct TExternalID {
    explicit TExternalID(const char* position);
    std::string PublicId;
    std::string SystemId;
    const char* End;
};

// What the DTD reader reports through `DeclarationFound`. Pointers are valid
// during the call only (the definitions stay owned by the parser).
struct DeclarationInfo {
    const char* Begin = nullptr;
    const char* End = nullptr;
    TDeclKind Kind = TDeclKind::Error;
    const TElemDef* ElemDef = nullptr;         // ElementDecl, AttListDecl (null for an ATTLIST without element name)
    const TEntityDef* EntityDef = nullptr;     // EntityDecl
    const TNotationDef* NotationDef = nullptr; // NotationDecl
    std::string_view Target;                   // PI
    std::string_view Content;                  // PI
    TAttrList* Attributes = nullptr;           // PI
    const char* ErrorPos = nullptr;            // Error
};

// ---------------------------------------------------------------------------
// Open entity expansions

// The stack of entity texts being read; each entry remembers where to resume.
class TEntityStack {
public:
    explicit TEntityStack(TXmlParser& owner) : m_owner(owner) {}
    TEntityStack(const TEntityStack&) = delete;
    TEntityStack& operator=(const TEntityStack&) = delete;

    // Records the owner's ActiveEncoding with `resumeAt`; takes `instance`
    // (the external entity's parser, or null) to free it when popped.
    void Push(std::unique_ptr<TXmlParser> instance, const char* resumeAt);

    // Null when empty. Otherwise frees the last entry's instance, restores the
    // owner's ActiveEncoding (unless the saved one is empty) and returns the
    // entry's resume position.
    const char* Pop();

    // Frees every entry; ActiveEncoding is left as it is.
    void Clear();

    int Count() const { return static_cast<int>(m_nodes.size()); }

private:
    struct TEntityStackNode {
        std::unique_ptr<TXmlParser> Instance;
        std::string SavedEncoding;
        const char* ResumeAt;
    };
    std::vector<TEntityStackNode> m_nodes;
    TXmlParser& m_owner;
};

// ---------------------------------------------------------------------------
// The tokenizer

class TXmlParser {
public:
    // Bounds of entity expansion, per walk (from Rewind to the end).
    //
    // Nesting: at most this many entity expansions are open at once (stacked
    // texts and recursive expansions of attribute values and declaration
    // texts). A reference past it reads like a reference to an undeclared
    // entity, and the walk goes on.
    static constexpr int MaxOpenEntities = 32;
    // Produced text: the texts that expansion hands out (entity values and
    // external documents opened) are bounded by ExpansionAllowance plus
    // ExpansionFactor times the document's size.
    static constexpr uint64_t ExpansionAllowance = 10u * 1024 * 1024;
    static constexpr uint64_t ExpansionFactor = 10;
    // Work: the bytes that expansion reads or copies are bounded by this
    // fixed amount (64 MiB), whatever the document's size. Counted: every
    // entity value and parameter-entity value expanded; every external
    // entity or DTD subset loaded, whether it is then used or not; the text
    // of an external entity's walk that an attribute value expands again;
    // every declared default or fixed attribute value copied into a tag.
    // Documents without a DOCTYPE count nothing.
    static constexpr uint64_t ExpansionWorkLimit = 64u * 1024 * 1024;
    // A reference that would pass the produced-text or the work bound reads
    // like a reference to an undeclared entity (an external one is then not
    // loaded), the part being read is finished that way and delivered, and
    // the walk stops there: the next NextPart returns false, as at the end
    // of the document, and ExpansionStopped() is true until the next Rewind.

    TXmlParser();
    virtual ~TXmlParser();
    TXmlParser(const TXmlParser&) = delete;
    TXmlParser& operator=(const TXmlParser&) = delete;

    // --- Overridable operations -------------------------------------------

    // A new parser holding the external entity or DTD subset `SystemId`; the
    // caller owns it. Default: an absolute SystemId (starting with '/') is
    // used as it is, a relative one is resolved against the folder of
    // SourcePath (unless SourcePath starts with '<'); the file is loaded with
    // LoadFile, and the parser is returned even when the load failed (it is
    // then empty). PublicId and NotationId are not used. A null result is
    // read as an empty document.
    //
    // Every load at any depth goes through the parser whose walk began it
    // all: when an attribute value expands an external entity, the entity's
    // parser walks it with its own loads (a DOCTYPE's external subset, its
    // own external entities, ...) handed to the outer parser's
    // LoadEntitySource, so an override (a confined loader) holds at every
    // depth and relative ids resolve against the outer parser's SourcePath.
    virtual std::unique_ptr<TXmlParser> LoadEntitySource(const std::string& SystemId,
                                                         const std::string& PublicId,
                                                         const std::string& NotationId);

    // Appends to `out` the 8-bit text for a run of raw document bytes.
    // Default: windows-1252 from UTF-8 (fallback 0xBF) while ActiveEncoding is
    // exactly "UTF-8", the raw bytes otherwise.
    virtual void DecodeText(std::string_view raw, std::string& out);

    // The text for the code of a character reference. Default: a code up to
    // 127 (negative ones included) gives the byte of its low 8 bits, a larger
    // one its windows-1252 byte, else `fallback` (always the byte 0xBF here).
    virtual std::string CharacterFromCode(int code, std::string_view fallback);

    // Called for each declaration, PI, comment and error the DTD reader
    // meets, in the first walk that reads the DOCTYPE: a later walk passes
    // over it (a DOCTYPE in entity text is read again, for its end and root
    // name only) and declares nothing anew. Default: nothing.
    virtual void DeclarationFound(const DeclarationInfo& info);

    // --- Loading and walking ------------------------------------------------

    // Frees the document and every declaration; Normalize back on.
    void ResetDocument();

    // Resets, then reads the whole file (openMode is kept for the callers'
    // sake; reading never locks others out). Only a regular file is read:
    // the path is opened without blocking (O_NONBLOCK) and the opened file
    // checked (fstat), so a FIFO, device, socket or folder, also one swapped
    // in at the last moment, gives false at once. False, with an empty
    // document, when the file cannot be opened or read. A NUL byte in the
    // file ends the document there.
    bool LoadFile(const std::string& path, int openMode = 64);

    // Resets, then reads the whole file open on `descriptor` (read from its
    // current offset to the size fstat gives), recording `path` as
    // SourcePath. The descriptor stays the caller's (not closed). False, with
    // an empty document, when it is no regular file or cannot be read.
    bool LoadOpenFile(int descriptor, const std::string& path);

    // Resets, then takes a copy of `bytes` as the document; SourcePath becomes
    // "<memory>" (relative external ids are then used as they are). For tests,
    // fuzzing and benchmarks.
    bool LoadFromBuffer(std::string_view bytes);

    // Positions before the first part of the loaded document. Declarations,
    // ActiveEncoding, DoctypeEnd and Normalize stay.
    void Rewind();

    // Reads the next part into PartKind, PartName, PartText, PartBegin,
    // PartEnd and PartAttributes. False at the end of the document (and on
    // every later call until Rewind).
    bool NextPart();

    // The start of the document, or of an empty text when none is loaded.
    const char* DocumentText() const;

    // --- Fields (read access) -------------------------------------------------

    const char* TextBuffer() const { return m_textBuffer; }
    int32_t TextBufferSize() const { return m_textBufferSize; }
    const std::string& SourcePath() const { return m_sourcePath; }
    const std::string& DeclaredVersion() const { return m_declaredVersion; }
    const std::string& DeclaredEncoding() const { return m_declaredEncoding; }
    bool DeclaredStandalone() const { return m_declaredStandalone; }
    const std::string& DoctypeName() const { return m_doctypeName; }
    const char* DoctypeEnd() const { return m_doctypeEnd; }
    bool Normalize() const { return m_normalize; }
    void setNormalize(bool normalize) { m_normalize = normalize; }
    const TEntityStack& OpenEntities() const { return m_openEntities; }
    const std::string& ActiveEncoding() const { return m_activeEncoding; }
    const TElemList& ElementDecls() const { return m_elementDecls; }
    const TNvpList<TEntityDef>& GeneralEntities() const { return m_generalEntities; }
    const TNvpList<TEntityDef>& ParameterEntities() const { return m_parameterEntities; }
    const TNvpList<TNotationDef>& NotationDecls() const { return m_notationDecls; }
    TPartKind PartKind() const { return m_partKind; }
    const std::string& PartName() const { return m_partName; }
    const std::string& PartText() const { return m_partText; }
    const char* PartBegin() const { return m_partBegin; }
    const char* PartEnd() const { return m_partEnd; }
    TAttrList& PartAttributes() { return m_partAttributes; }
    const TAttrList& PartAttributes() const { return m_partAttributes; }

    // The fixed part of the expansion budget (ExpansionAllowance unless
    // changed; tests and the fuzzer use smaller ones). Takes effect at Rewind.
    uint64_t expansionAllowance() const { return m_expansionAllowance; }
    void setExpansionAllowance(uint64_t bytes) { m_expansionAllowance = bytes; }

    // Bytes of text expansion has read in the current walk: the sizes of the
    // entity values and external documents it opened (shared with the walks
    // of external entities that attribute values triggered).
    uint64_t ExpandedTextSize() const { return m_budget->produced; }

    // The work counted against ExpansionWorkLimit in the current walk, and
    // whether a bound stopped the walk (see ExpansionWorkLimit).
    uint64_t ExpansionWork() const { return m_budget->work; }
    bool ExpansionStopped() const { return m_budget->stopped; }

private:
    friend class TEntityStack;
    friend class TScannerXmlParser;

    // True when DecodeText is known to behave like the default (this class
    // or a scanner's tokenizer without OnTranslateEncoding), which lets the
    // reader copy or decode runs itself instead of calling it.
    bool hasPlainDecoding()
    {
        if (m_plainClass < 0)
            m_plainClass = isPlainClass();
        return m_plainClass && !(m_translateHook && *m_translateHook);
    }
    bool isPlainClass() const;

    struct ExpansionBudget {
        uint64_t produced = 0;
        uint64_t limit = 0;
        uint64_t work = 0;
        bool stopped = false;
    };

    void setActiveEncoding(std::string encoding);
    const char* documentEnd() const;

    // Part readers; each sets PartEnd to the part's last byte.
    void readXmlDeclaration();
    void readComment();
    const char* readCommentEnd(const char* begin) const;
    const char* readPI(const char* begin);
    void readCdata();
    void readTag();
    void readText();
    const char* readReference(const char* amp);
    const char* readAttributeList(const char* p);
    const char* readAttributes(const char* p, bool blocks);
    void expandTagAttributes();
    void applyAttributeDefinitions(const TElemDef& elem);

    // Attribute value expansion into `out` (which must not alias `value`).
    void expandAttributeValue(std::string_view value, bool decode, std::string& out);
    void appendEntityReplacement(std::string_view name, std::string& out);
    void appendDecoded(const char* begin, const char* end, std::string& out);
    void appendRun(const char* begin, const char* end, bool decode, std::string& out);

    // Bounds.
    int openExpansions() const;
    // Charges `size` to the budget when one more expansion of that size fits
    // every bound; false (nothing charged) when it does not, and the walk
    // stops when the produced-text or the work bound refused it.
    bool tryCharge(uint64_t size);
    // Produced text only (the work was charged when the text was loaded).
    bool tryChargeProduced(uint64_t size);
    // Counts `bytes` of work; false, and the walk stops, once the work bound
    // is passed (or the walk has stopped already).
    bool chargeWork(uint64_t bytes);
    // Ends the walk as at the end of the document.
    void finishWalk();
    // The parser that loads external sources for this one's walk.
    TXmlParser& entityLoader() { return m_loadHost ? m_loadHost->entityLoader() : *this; }
    // Loads an external entity or DTD subset through entityLoader() and
    // charges its size as work; null (nothing loaded) once the walk has
    // stopped, and null when the load passed the work bound.
    std::unique_ptr<TXmlParser> loadCharged(const std::string& systemId, const std::string& publicId,
                                            const std::string& notationId);
    bool readOpenDescriptor(int descriptor, const std::string& path);

    // Search for ';' from `from` within the current text, remembering the
    // last result so that runs of '&' or '%' without ';' stay linear.
    const char* findSemicolon(const char* from);
    void forgetSemicolon() { m_semiFrom = nullptr; }

    // DTD reader.
    void readDoctype();
    void readDoctypeBody();
    // Reads declarations from c until ']', '>' or the end of the text. A byte
    // that cannot start anything is reported as an error only in the
    // internal subset; elsewhere it is passed over in silence.
    const char* readDeclarationList(const char* c, bool strayBytesReported = false);
    const char* readExternalSubset(const char* c);
    const char* readElementDecl(const char* c);
    const char* readAttListDecl(const char* c);
    const char* readEntityDecl(const char* c);
    const char* readNotationDecl(const char* c);
    const char* parameterReference(const char* c);
    const char* popToFloor(const char* c);
    bool aboveFloor() const { return m_openEntities.Count() > m_entityFloor; }
    void reportError(const char* begin, const char* position);
    // DeclarationFound, unless the DOCTYPE is only being read again for its
    // end (m_declaring off).
    void announce(const DeclarationInfo& info);
    std::string expandParameterEntities(std::string_view text);
    void appendParameterExpansion(std::string_view text, std::string& out);
    std::string expandCharacterReferences(std::string_view text);
    template <class Node>
    void replaceDefinition(TNvpList<Node>& list, std::unique_ptr<Node> def,
                           std::vector<std::unique_ptr<Node>>& retired);

    // Document. The block holds one pad byte, the file, its NUL and then
    // ReadAhead zero bytes, so that a scan may load a whole block of bytes at
    // any position up to the NUL. Large blocks are mapped on huge-page
    // boundaries (fewer page faults while the file is read in).
    static constexpr size_t ReadAhead = 64;
    struct TextBlockRelease {
        size_t mappedSize; // 0: allocated with new[] (a value-initialized deleter)
        void operator()(char* block) const;
    };
    using TextBlock = std::unique_ptr<char[], TextBlockRelease>;
    // A block for a text of `size` bytes with its pad byte, NUL and read-ahead
    // zeros in place; null when there is no memory for it.
    static TextBlock allocateTextBlock(size_t size);
    // True when ReadAhead bytes may be loaded at p: p lies in the document
    // buffer, at or before its terminating NUL. (Any text position may be
    // asked about, hence addresses rather than pointer arithmetic.)
    bool inPaddedText(const char* p) const
    {
        const auto begin = reinterpret_cast<uintptr_t>(m_paddedBegin);
        return reinterpret_cast<uintptr_t>(p) - begin < reinterpret_cast<uintptr_t>(m_paddedEnd) - begin;
    }
    TextBlock m_storage;
    const char* m_paddedBegin = nullptr;       // the document buffer, when it is a block
    const char* m_paddedEnd = nullptr;         // one past its terminating NUL
    char* m_textBuffer = nullptr;
    int32_t m_textBufferSize = 0;
    mutable const char* m_documentEnd = nullptr; // the document's first NUL, found when first needed
    std::string m_sourcePath;
    std::string m_declaredVersion;
    std::string m_declaredEncoding;
    bool m_declaredStandalone = false;
    std::string m_doctypeName;
    const char* m_doctypeEnd = nullptr;
    bool m_normalize = true;
    TEntityStack m_openEntities;
    std::string m_activeEncoding;
    bool m_activeIsUtf8 = true;
    TElemList m_elementDecls;
    TNvpList<TEntityDef> m_generalEntities;
    TNvpList<TEntityDef> m_parameterEntities;
    TNvpList<TNotationDef> m_notationDecls;
    // Replaced entity definitions live on until the document is reset: their
    // values may still be being read.
    std::vector<std::unique_ptr<TEntityDef>> m_retiredEntities;
    // DOCTYPEs of the document buffer analysed in an earlier walk, by their
    // first byte.
    struct AnalysedDoctype {
        const char* end;
        std::string rootName;
    };
    std::unordered_map<const char*, AnalysedDoctype> m_analysedDoctypes;
    // DOCTYPEs met in entity text: their texts are loaded afresh on every
    // walk, so they are known by their order in the walk. The first
    // m_entityDoctypesAnalysed of them were analysed in an earlier walk.
    int m_entityDoctypesAnalysed = 0;
    int m_entityDoctypesMet = 0;
    // Off while a DOCTYPE analysed in an earlier walk is read again only to
    // find its end and root name: nothing is recorded, loaded or reported.
    bool m_declaring = true;

    // Current part.
    TPartKind m_partKind = TPartKind::None;
    std::string m_partName;
    std::string m_partText;
    const char* m_partBegin = nullptr;
    const char* m_partEnd = nullptr;
    TAttrList m_partAttributes;
    bool m_deliver = true;

    // Walk state.
    bool m_plainDecoding = true;
    int8_t m_plainClass = -1;                  // this object's class decodes as the default: unknown, no, yes
    const std::function<std::string(TCustomXmlScanner&, const std::string&, const std::string&)>*
        m_translateHook = nullptr;             // a scanner's OnTranslateEncoding slot
    std::vector<TAttr*> m_attrsToExpand;
    std::string m_scratch;
    int m_entityFloor = 0;
    const char* m_semiFrom = nullptr;
    const char* m_semiResult = nullptr;
    const char* m_semiTextEnd = nullptr;

    // Expansion bounds: the budget may be shared with a parent parser whose
    // attribute value is expanding this one's text.
    uint64_t m_expansionAllowance = ExpansionAllowance;
    ExpansionBudget m_ownBudget;
    ExpansionBudget* m_budget = &m_ownBudget;
    int m_depthBase = 0;
    int m_nesting = 0;
    // The parser whose walk is expanding this one's text (an attribute value
    // naming this external entity); it loads this walk's external sources.
    TXmlParser* m_loadHost = nullptr;
};

// ---------------------------------------------------------------------------
// The event scanner

// Handler types. Every handler gets the scanner as Sender. Attribute lists
// are the tokenizer's and valid during the call only.
using TXmlDeclarationEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& Version,
                                                const std::string& Encoding, bool Standalone)>;
using TCommentEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& Comment)>;
using TPIEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& Target,
                                    const std::string& Content, TAttrList& Attributes)>;
using TDoctypeEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& RootName)>;
using TStartTagEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& TagName,
                                          TAttrList& Attributes)>;
using TEndTagEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& TagName)>;
using TContentEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& Content)>;
using TCdataEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& Content)>;
using TElementEvent = std::function<void(TCustomXmlScanner& Sender, const TElemDef* ElemDef)>;
using TEntityEvent = std::function<void(TCustomXmlScanner& Sender, const TEntityDef* EntityDef)>;
using TNotationEvent = std::function<void(TCustomXmlScanner& Sender, const TNotationDef* NotationDef)>;
using TErrorEvent = std::function<void(TCustomXmlScanner& Sender, const char* Position)>;
// Must put a parser into Result (an empty one when it has nothing to give);
// a Result left empty reads as an empty document.
using TExternalEvent = std::function<void(TCustomXmlScanner& Sender, const std::string& SystemId,
                                          const std::string& PublicId, const std::string& NotationId,
                                          std::unique_ptr<TXmlParser>& Result)>;
using TEncodingEvent = std::function<std::string(TCustomXmlScanner& Sender, const std::string& CurrentEncoding,
                                                 const std::string& Source)>;
using TCharacterCodeEvent = std::function<std::string(TCustomXmlScanner& Sender, int Code)>;

// The tokenizer of a scanner: its overridable operations consult the
// scanner's OnLoadExternal, OnTranslateEncoding and OnCharacterCode slots and
// turn DTD declarations into the scanner's events.
class TScannerXmlParser : public TXmlParser {
public:
    explicit TScannerXmlParser(TCustomXmlScanner& scanner);

    std::unique_ptr<TXmlParser> LoadEntitySource(const std::string& SystemId, const std::string& PublicId,
                                                 const std::string& NotationId) override;
    void DecodeText(std::string_view raw, std::string& out) override;
    std::string CharacterFromCode(int code, std::string_view fallback) override;
    void DeclarationFound(const DeclarationInfo& info) override;

private:
    TCustomXmlScanner& m_scanner;
};

// Walks a loaded document and fires one handler per part, synchronously and
// in document order. Handler slots are protected here; TEasyXmlScanner
// publishes the ones the window uses. A handler's exception ends the walk and
// reaches the caller of ScanDocument; the document stays loaded.
class TCustomXmlScanner {
public:
    TCustomXmlScanner();
    virtual ~TCustomXmlScanner();
    TCustomXmlScanner(const TCustomXmlScanner&) = delete;
    TCustomXmlScanner& operator=(const TCustomXmlScanner&) = delete;

    // Walks the loaded document once from its start; may be called again.
    // Must not be called from one of this scanner's handlers.
    void ScanDocument();

    TScannerXmlParser& Tokenizer() { return *m_tokenizer; }
    const TScannerXmlParser& Tokenizer() const { return *m_tokenizer; }

    // A handler sets this to end the scan: no further event fires.
    bool StopRequested = false;

protected:
    friend class TScannerXmlParser;

    // The loaded document's path; "" when nothing could be loaded.
    const std::string& Filename() const;
    // Loads the whole file (an unreadable one leaves an empty document);
    // switches Normalize back on.
    void setFilename(const std::string& path);
    bool Normalize() const;
    void setNormalize(bool normalize);

    // Overridable operations: each calls its handler slot, if set.
    virtual void DoXmlProlog(const std::string& version, const std::string& encoding, bool standalone);
    virtual void DoComment(const std::string& comment);
    virtual void DoPI(const std::string& target, const std::string& content, TAttrList& attributes);
    virtual void DoDoctype(const std::string& rootName);
    virtual void DoStartTag(const std::string& tagName, TAttrList& attributes);
    virtual void DoEmptyTag(const std::string& tagName, TAttrList& attributes);
    virtual void DoEndTag(const std::string& tagName);
    virtual void DoContent(const std::string& content);
    virtual void DoCdata(const std::string& content);
    virtual void DoElementDecl(const TElemDef* elemDef);
    virtual void DoAttListDecl(const TElemDef* elemDef);
    virtual void DoEntityDecl(const TEntityDef* entityDef);
    virtual void DoNotationDecl(const TNotationDef* notationDef);
    virtual void DoDeclarationError(const char* position);

    std::unique_ptr<TScannerXmlParser> m_tokenizer;

    TXmlDeclarationEvent OnXmlDeclaration;
    TCommentEvent OnComment;
    TPIEvent OnPI;
    TDoctypeEvent OnDoctype;
    TStartTagEvent OnStartTag;
    TStartTagEvent OnEmptyTag;
    TEndTagEvent OnEndTag;
    TContentEvent OnContent;
    TCdataEvent OnCdataSection;
    TElementEvent OnElementDecl;
    TElementEvent OnAttListDecl;
    TEntityEvent OnEntityDecl;
    TNotationEvent OnNotationDecl;
    TErrorEvent OnDeclarationError;
    TExternalEvent OnLoadExternal;
    TEncodingEvent OnTranslateEncoding;
    TCharacterCodeEvent OnCharacterCode;
};
