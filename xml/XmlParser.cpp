#include "xml/XmlParser.h"

#include "xml/XmlByteClass.h"
#include "xml/XmlNumber.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>

using namespace xmlbytes;

namespace {

// The text of a parser with nothing loaded. The byte before it keeps
// "the byte before the terminating NUL" a valid position.
const char kEmptyText[2] = {0, 0};

constexpr std::string_view kFallback = "\xBF";

// Trims XML space from both ends and turns every inner run of XML space into
// one space byte.
void normalizeText(std::string& s)
{
    char* const base = s.data();
    const char* p = base;
    const char* const end = base + s.size();
    while (p < end && isSpace(*p))
        ++p;
    char* out = base;
    while (p < end) {
        if (!isSpace(*p)) {
            *out++ = *p++;
            continue;
        }
        while (p < end && isSpace(*p))
            ++p;
        if (p == end)
            break;
        *out++ = ' ';
    }
    s.resize(static_cast<size_t>(out - base));
}

// Removes leading and trailing space bytes (32 only) and reduces each run of
// them to one.
void spacePack(std::string& s)
{
    size_t out = 0;
    bool pendingSpace = false;
    for (const char c : s) {
        if (c == ' ') {
            pendingSpace = out > 0;
            continue;
        }
        if (pendingSpace)
            s[out++] = ' ';
        pendingSpace = false;
        s[out++] = c;
    }
    s.resize(out);
}

bool isPredefined(std::string_view name, char& replacement)
{
    if (name == "lt")
        replacement = '<';
    else if (name == "gt")
        replacement = '>';
    else if (name == "amp")
        replacement = '&';
    else if (name == "apos")
        replacement = '\'';
    else if (name == "quot")
        replacement = '"';
    else
        return false;
    return true;
}

bool inRange(const char* p, const char* begin, const char* end)
{
    const auto v = reinterpret_cast<uintptr_t>(p);
    return v >= reinterpret_cast<uintptr_t>(begin) && v <= reinterpret_cast<uintptr_t>(end);
}

} // namespace

// ---------------------------------------------------------------------------
// Display names

const char* displayName(TPartKind kind)
{
    static const char* const names[] = {"",        "XML Prolog", "Comment", "PI",   "DTD Declaration",
                                        "Start Tag", "Empty Tag", "End Tag", "Text", "CDATA"};
    return names[static_cast<int>(kind)];
}

const char* displayName(TValueKind kind)
{
    static const char* const names[] = {"Normal", "Implied", "Fixed", "Default"};
    return names[static_cast<int>(kind)];
}

const char* displayName(TAttrType type)
{
    static const char* const names[] = {"Unknown",  "CDATA",   "ID",       "IDREF",    "IDREFS",     "ENTITY",
                                        "ENTITIES", "NMTOKEN", "NMTOKENS", "Notation", "Enumeration"};
    return names[static_cast<int>(type)];
}

const char* displayName(TDefaultKind kind)
{
    static const char* const names[] = {"Default", "Required", "Implied", "Fixed"};
    return names[static_cast<int>(kind)];
}

const char* displayName(TContentKind kind)
{
    static const char* const names[] = {"Empty", "Any", "Childs only", "Mixed"};
    return names[static_cast<int>(kind)];
}

// ---------------------------------------------------------------------------
// Code page

const uint16_t Win1252CodeTable[256] = {
    // 0x00-0x7F: ASCII
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F,
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
    // 0x80-0x9F: the windows-1252 characters
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    // 0xA0-0xFF: Latin-1
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

int win1252ByteFor(uint32_t code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<int>(code);
    for (int b = 0x80; b < 0xA0; ++b) {
        if (Win1252CodeTable[b] == code)
            return b;
    }
    return -1;
}

namespace {

// appendUtf8ToWin1252; true when a sequence of two or three bytes gave a
// byte below 0x80 (an overlong form, which may be XML space).
bool appendUtf8Decoded(std::string_view raw, char fallback, std::string& out)
{
    bool decodedAscii = false;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const auto* const end = p + raw.size();
    while (p < end) {
        // Copy the ASCII stretch in one go.
        const unsigned char* a = p;
        while (end - a >= 8) {
            uint64_t word;
            std::memcpy(&word, a, 8);
            if (word & 0x8080808080808080ull)
                break;
            a += 8;
        }
        while (a < end && *a < 0x80)
            ++a;
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(a - p));
        p = a;
        if (p == end)
            break;

        const unsigned lead = *p;
        const size_t after = static_cast<size_t>(end - p) - 1;
        uint32_t code;
        if ((lead & 0xE0) == 0xC0 && after >= 1) {
            code = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            p += 2;
        } else if ((lead & 0xF0) == 0xE0 && after >= 2) {
            code = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            p += 3;
        } else {
            // Undecodable: a lead byte takes its announced continuation bytes with it.
            int ones = 0;
            while (ones < 8 && (lead & (0x80u >> ones)))
                ++ones;
            const size_t take = (ones >= 2 && ones <= 7) ? static_cast<size_t>(ones) : 1;
            p += std::min(take, after + 1);
            out += fallback;
            continue;
        }
        decodedAscii |= code < 0x80;
        const int b = win1252ByteFor(code);
        out += b >= 0 ? static_cast<char>(b) : fallback;
    }
    return decodedAscii;
}

} // namespace

void appendUtf8ToWin1252(std::string_view raw, char fallback, std::string& out)
{
    appendUtf8Decoded(raw, fallback, out);
}

std::string Utf8ToWin1252(std::string_view raw, char fallback)
{
    std::string out;
    out.reserve(raw.size());
    appendUtf8ToWin1252(raw, fallback, out);
    return out;
}

// ---------------------------------------------------------------------------
// Lists

std::string TAttrList::ValueOf(std::string_view name) const
{
    const TAttr* attr = FindByName(name);
    return attr ? attr->Value : std::string();
}

TAttrList::~TAttrList()
{
    m_items.clear(); // the shapes and m_extra own the nodes
    for (Shape& shape : m_shapes) {
        for (TAttr* node : shape.nodes)
            delete node;
    }
    for (TAttr* node : m_extra)
        delete node;
}

TAttr* TAttrList::addSorted(std::string_view name, std::string_view value)
{
    TAttr* node;
    if (m_extraUsed == m_extra.size()) {
        node = new TAttr();
        m_extra.push_back(node);
    } else {
        node = m_extra[m_extraUsed];
        node->ValueKind = TValueKind::Normal;
        node->AttrType = TAttrType::Unknown;
    }
    ++m_extraUsed;
    assignBytes(node->Name, name.data(), name.size());
    assignBytes(node->Value, value.data(), value.size());
    insertSorted(node);
    return node;
}

TAttrList::Shape* TAttrList::shapeFor(std::string_view firstName)
{
    for (Shape& candidate : m_shapes) {
        if (candidate.count > 0 && candidate.nodes[0]->Name.size() == firstName.size()
            && sameBytes(candidate.nodes[0]->Name.data(), firstName.data(), firstName.size()))
            return &candidate;
    }
    Shape* oldest = m_shapes;
    for (Shape& candidate : m_shapes) {
        if (candidate.lastUse < oldest->lastUse)
            oldest = &candidate;
    }
    oldest->sorted.clear();
    oldest->count = 0;
    return oldest;
}

// Only the tokenizer in this file reads attributes.
inline TAttr* TAttrList::fillReadNode(TAttr* node, std::string_view value)
{
    node->ValueKind = TValueKind::Normal;
    node->AttrType = TAttrType::Unknown;
    assignBytes(node->Value, value.data(), value.size());
    m_items.push_back(node);
    return node;
}

inline TAttr* TAttrList::addRead(std::string_view name, std::string_view value)
{
    if (m_readCount == 0) {
        m_readShape = shapeFor(name);
        m_readShape->lastUse = ++m_clock;
    }
    Shape& shape = *m_readShape;
    if (m_readCount == shape.nodes.size()) {
        shape.nodes.push_back(new TAttr());
        m_sameNames = false;
    }
    TAttr* node = shape.nodes[m_readCount++];
    if (node->Name.size() != name.size() || !sameBytes(node->Name.data(), name.data(), name.size())) {
        assignBytes(node->Name, name.data(), name.size());
        m_sameNames = false;
    }
    return fillReadNode(node, value);
}

inline const std::string* TAttrList::expectedName() const
{
    if (m_readCount == 0 || m_readCount >= m_readShape->nodes.size())
        return nullptr;
    return &m_readShape->nodes[m_readCount]->Name;
}

inline TAttr* TAttrList::addReadExpected(std::string_view value)
{
    return fillReadNode(m_readShape->nodes[m_readCount++], value);
}

void TAttrList::sortRead()
{
    const size_t count = m_readCount;
    if (count == 0)
        return;
    Shape& shape = *m_readShape;
    if (m_sameNames && count == shape.count && !shape.sorted.empty()) {
        // The same names in the same order of reading sort the same way,
        // equal names included.
        m_items.assign(shape.sorted.begin(), shape.sorted.end());
        return;
    }
    m_items.clear();
    for (size_t i = 0; i < count; ++i)
        insertSorted(shape.nodes[i]);
    shape.sorted.assign(m_items.begin(), m_items.end());
    shape.count = count;
}

void TAttrList::forgetOrders()
{
    for (Shape& shape : m_shapes)
        shape.sorted.clear();
}

TAttr* TAttrList::AddSorted(std::unique_ptr<TAttr> node)
{
    TAttr* raw = node.release();
    m_extra.insert(m_extra.begin() + static_cast<ptrdiff_t>(m_extraUsed), raw);
    ++m_extraUsed;
    insertSorted(raw);
    return raw;
}

std::unique_ptr<TAttr> TAttrList::Extract(const TAttr* node)
{
    const auto item = std::find(m_items.begin(), m_items.end(), node);
    if (item == m_items.end())
        return nullptr;
    m_items.erase(item);
    forgetOrders();
    std::vector<TAttr*>* owner = &m_extra;
    for (Shape& shape : m_shapes) {
        if (std::find(shape.nodes.begin(), shape.nodes.end(), node) != shape.nodes.end()) {
            owner = &shape.nodes;
            shape.count = 0;
        }
    }
    const auto owned = std::find(owner->begin(), owner->end(), node);
    std::unique_ptr<TAttr> taken(*owned);
    if (owner == &m_extra && static_cast<size_t>(owned - m_extra.begin()) < m_extraUsed)
        --m_extraUsed;
    owner->erase(owned);
    return taken;
}

void TAttrList::insertSorted(TAttr* node)
{
    // Attribute lists are short: walk from the last entry down, as AddSorted
    // is defined, and shift the pointers in the same pass.
    const std::string_view key = node->Name;
    size_t at = m_items.size();
    if (at > 16) {
        m_items.insert(m_items.begin() + static_cast<ptrdiff_t>(insertPosition(key)), node);
        return;
    }
    m_items.push_back(node);
    while (at > 0 && compareNames(m_items[at - 1]->Name, key) >= 0) {
        m_items[at] = m_items[at - 1];
        --at;
    }
    m_items[at] = node;
}

// ---------------------------------------------------------------------------
// Entity stack

void TEntityStack::Push(std::unique_ptr<TXmlParser> instance, const char* resumeAt)
{
    m_nodes.push_back({std::move(instance), m_owner.m_activeEncoding, resumeAt});
    m_owner.forgetSemicolon();
}

const char* TEntityStack::Pop()
{
    if (m_nodes.empty())
        return nullptr;
    TEntityStackNode& node = m_nodes.back();
    node.Instance.reset();
    if (!node.SavedEncoding.empty())
        m_owner.setActiveEncoding(std::move(node.SavedEncoding));
    const char* resumeAt = node.ResumeAt;
    m_nodes.pop_back();
    m_owner.forgetSemicolon();
    return resumeAt;
}

void TEntityStack::Clear()
{
    m_nodes.clear();
    m_owner.forgetSemicolon();
}

// ---------------------------------------------------------------------------
// Parser: life cycle

TXmlParser::TXmlParser() : m_openEntities(*this)
{
    ResetDocument();
}

TXmlParser::~TXmlParser()
{
    ResetDocument();
}

void TXmlParser::setActiveEncoding(std::string encoding)
{
    m_activeEncoding = std::move(encoding);
    m_activeIsUtf8 = m_activeEncoding == "UTF-8";
}

// Texts of a few megabytes and more get a mapping of their own on huge-page
// boundaries; the kernel may then back it with huge pages.
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kMapFrom = size_t(4) << 20;

void TXmlParser::TextBlockRelease::operator()(char* block) const
{
    if (mappedSize)
        ::munmap(block, mappedSize);
    else
        delete[] block;
}

TXmlParser::TextBlock TXmlParser::allocateTextBlock(size_t size)
{
    const size_t total = size + 2 + ReadAhead;
    char* block = nullptr;
    size_t mappedSize = 0;
    if (total >= kMapFrom) {
        mappedSize = (total + kHugePage - 1) / kHugePage * kHugePage;
        void* area = ::mmap(nullptr, mappedSize + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area != MAP_FAILED) {
            // Keep the aligned part, give the rest back.
            const auto start = reinterpret_cast<uintptr_t>(area);
            const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
            if (aligned > start)
                ::munmap(area, aligned - start);
            if (const size_t tail = start + kHugePage - aligned)
                ::munmap(reinterpret_cast<void*>(aligned + mappedSize), tail);
            block = reinterpret_cast<char*>(aligned);
#ifdef MADV_HUGEPAGE
            ::madvise(block, mappedSize, MADV_HUGEPAGE);
#endif
        } else {
            mappedSize = 0;
        }
    }
    if (!block) {
        block = new (std::nothrow) char[total];
        if (!block)
            return TextBlock();
        // A fresh mapping is zero already.
        std::memset(block + 1 + size, 0, 1 + ReadAhead);
    }
    block[0] = 0;
    return TextBlock(block, TextBlockRelease{mappedSize});
}

void TXmlParser::ResetDocument()
{
    // The walk positions go first: they may point into what is freed below.
    m_openEntities.Clear();
    m_partKind = TPartKind::None;
    m_partName.clear();
    m_partText.clear();
    m_partBegin = nullptr;
    m_partEnd = nullptr;
    m_partAttributes.Clear();

    m_storage.reset();
    m_paddedBegin = nullptr;
    m_paddedEnd = nullptr;
    m_textBuffer = nullptr;
    m_textBufferSize = 0;
    m_documentEnd = kEmptyText + 1;
    m_sourcePath.clear();
    m_declaredVersion.clear();
    m_doctypeName.clear();
    m_declaredEncoding = "UTF-8";
    setActiveEncoding("UTF-8");
    m_declaredStandalone = false;
    m_doctypeEnd = nullptr;
    m_normalize = true;
    m_elementDecls.Clear();
    m_generalEntities.Clear();
    m_parameterEntities.Clear();
    m_notationDecls.Clear();
    m_retiredEntities.clear();
    m_analysedDoctypes.clear();
    m_entityDoctypesAnalysed = 0;
    m_entityDoctypesMet = 0;
    m_declaring = true;
}

bool TXmlParser::LoadFile(const std::string& path, int /*openMode*/)
{
    ResetDocument();
    // Nothing known not to be a regular file is opened at all; the check on
    // the opened file below covers one swapped in since.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool loaded = readOpenDescriptor(fd, path);
    ::close(fd);
    return loaded;
}

bool TXmlParser::LoadOpenFile(int descriptor, const std::string& path)
{
    ResetDocument();
    return readOpenDescriptor(descriptor, path);
}

bool TXmlParser::readOpenDescriptor(int fd, const std::string& path)
{
    struct stat st {};
    // Only a regular file: a FIFO, device or socket could block or never end.
    // Files of 2 GB and more are outside the design (the size is 32 bits).
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > INT32_MAX - 2)
        return false;
    const size_t size = static_cast<size_t>(st.st_size);
    TextBlock storage = allocateTextBlock(size);
    if (!storage)
        return false;
    // Read at most the size seen, so the NUL always fits (the file may grow
    // meanwhile).
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, storage.get() + 1 + got, size - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A file that shrank meanwhile leaves bytes unread: zeros, like the rest.
    std::memset(storage.get() + 1 + got, 0, size - got + 1);
    m_storage = std::move(storage);
    m_textBuffer = m_storage.get() + 1;
    m_textBufferSize = static_cast<int32_t>(size + 1);
    m_paddedBegin = m_textBuffer;
    m_paddedEnd = m_textBuffer + got + 1;
    m_documentEnd = nullptr;
    m_sourcePath = path;
    return true;
}

bool TXmlParser::LoadFromBuffer(std::string_view bytes)
{
    ResetDocument();
    if (bytes.size() > static_cast<size_t>(INT32_MAX - 2))
        return false;
    TextBlock storage = allocateTextBlock(bytes.size());
    if (!storage)
        return false;
    std::memcpy(storage.get() + 1, bytes.data(), bytes.size());
    storage[1 + bytes.size()] = 0;
    m_storage = std::move(storage);
    m_textBuffer = m_storage.get() + 1;
    m_textBufferSize = static_cast<int32_t>(bytes.size() + 1);
    m_paddedBegin = m_textBuffer;
    m_paddedEnd = m_textBuffer + bytes.size() + 1;
    m_documentEnd = nullptr;
    m_sourcePath = "<memory>";
    return true;
}

void TXmlParser::Rewind()
{
    m_partKind = TPartKind::None;
    m_partName.clear();
    m_partText.clear();
    m_partBegin = nullptr;
    m_partEnd = nullptr;
    m_partAttributes.Clear();
    m_openEntities.Clear();

    m_budget = &m_ownBudget;
    m_ownBudget.produced = 0;
    m_ownBudget.work = 0;
    m_ownBudget.stopped = false;
    m_ownBudget.limit = m_expansionAllowance + ExpansionFactor * static_cast<uint64_t>(m_textBufferSize);
    m_depthBase = 0;
    m_nesting = 0;
    m_entityFloor = 0;
    m_entityDoctypesMet = 0;
    m_declaring = true;
    forgetSemicolon();
}

const char* TXmlParser::DocumentText() const
{
    return m_textBuffer ? m_textBuffer : kEmptyText + 1;
}

const char* TXmlParser::documentEnd() const
{
    if (!m_documentEnd)
        m_documentEnd = textEnd(DocumentText());
    return m_documentEnd;
}

// ---------------------------------------------------------------------------
// Overridable operations: defaults

std::unique_ptr<TXmlParser> TXmlParser::LoadEntitySource(const std::string& SystemId, const std::string& /*PublicId*/,
                                                         const std::string& /*NotationId*/)
{
    std::string path = SystemId;
    const bool absolute = !path.empty() && path[0] == '/';
    if (!absolute && !(m_sourcePath.size() > 0 && m_sourcePath[0] == '<')) {
        const size_t slash = m_sourcePath.rfind('/');
        if (slash != std::string::npos)
            path.insert(0, m_sourcePath, 0, slash + 1);
    }
    auto parser = std::make_unique<TXmlParser>();
    parser->LoadFile(path, 64);
    return parser;
}

void TXmlParser::DecodeText(std::string_view raw, std::string& out)
{
    if (m_activeIsUtf8)
        appendUtf8ToWin1252(raw, '\xBF', out);
    else
        out.append(raw);
}

std::string TXmlParser::CharacterFromCode(int code, std::string_view fallback)
{
    if (code <= 127)
        return std::string(1, static_cast<char>(code & 0xFF));
    const int b = win1252ByteFor(static_cast<uint32_t>(code));
    return b >= 0 ? std::string(1, static_cast<char>(b)) : std::string(fallback);
}

void TXmlParser::DeclarationFound(const DeclarationInfo& /*info*/) {}

bool TXmlParser::isPlainClass() const
{
    const std::type_info& type = typeid(*this);
    return type == typeid(TXmlParser) || type == typeid(TScannerXmlParser);
}

// ---------------------------------------------------------------------------
// Bounds of entity expansion

int TXmlParser::openExpansions() const
{
    return m_depthBase + m_openEntities.Count() + m_nesting;
}

// Every expansion is charged the size of the text it reads (an entity value
// or an external entity's document) before it starts, so whatever expansion
// hands out is bounded by the budget plus the document itself.
bool TXmlParser::tryCharge(uint64_t size)
{
    if (openExpansions() >= MaxOpenEntities)
        return false;
    if (!tryChargeProduced(size))
        return false;
    if (!chargeWork(size)) {
        m_budget->produced -= size;
        return false;
    }
    return true;
}

bool TXmlParser::tryChargeProduced(uint64_t size)
{
    if (m_budget->stopped)
        return false;
    if (m_budget->produced + size > m_budget->limit) {
        m_budget->stopped = true;
        return false;
    }
    m_budget->produced += size;
    return true;
}

bool TXmlParser::chargeWork(uint64_t bytes)
{
    if (m_budget->stopped)
        return false;
    m_budget->work += bytes;
    if (m_budget->work > ExpansionWorkLimit) {
        m_budget->stopped = true;
        return false;
    }
    return true;
}

std::unique_ptr<TXmlParser> TXmlParser::loadCharged(const std::string& systemId, const std::string& publicId,
                                                    const std::string& notationId)
{
    if (m_budget->stopped)
        return nullptr;
    std::unique_ptr<TXmlParser> source = entityLoader().LoadEntitySource(systemId, publicId, notationId);
    if (!source)
        source = std::make_unique<TXmlParser>();
    // Reading it was work, whether it is used or not.
    const char* text = source->DocumentText();
    if (!chargeWork(static_cast<uint64_t>(textEnd(text) - text)))
        return nullptr;
    return source;
}

void TXmlParser::finishWalk()
{
    m_partBegin = documentEnd();
    m_partEnd = m_partBegin - 1;
    m_openEntities.Clear();
}

const char* TXmlParser::findSemicolon(const char* from)
{
    if (m_semiFrom && inRange(from, m_semiFrom, m_semiResult ? m_semiResult : m_semiTextEnd))
        return m_semiResult;
    const char* s = strchrnul(from, ';');
    m_semiFrom = from;
    m_semiResult = *s ? s : nullptr;
    m_semiTextEnd = s;
    return m_semiResult;
}

// ---------------------------------------------------------------------------
// Walking

bool TXmlParser::NextPart()
{
    m_plainDecoding = hasPlainDecoding();
    for (;;) {
        if (m_budget->stopped) {
            // A bound ended the walk in the part before.
            finishWalk();
            return false;
        }
        m_deliver = true;
        if (!m_partBegin) {
            m_partBegin = DocumentText();
            if (startsWith(m_partBegin, "\xEF\xBB\xBF")) {
                m_partBegin += 3;
                m_declaredEncoding = "UTF-8";
            }
        } else {
            m_partBegin = m_partEnd + 1;
        }
        // Continue after every entity whose text ended here (several may end
        // at once when one was the last thing in another).
        while (*m_partBegin == 0) {
            const char* resume = m_openEntities.Pop();
            if (!resume)
                break;
            m_partBegin = resume;
        }
        if (*m_partBegin == 0) {
            finishWalk();
            return false;
        }
        const char* p = m_partBegin;
        if (m_normalize && m_plainDecoding && isSpace(*p)) {
            // XML space up to a tag is a text part that is never delivered:
            // pass over it here.
#ifdef XMLBYTES_BLOCKS
            const char* q = inPaddedText(p) ? blockSkipSpace(p) : p;
#else
            const char* q = p;
#endif
            while (isSpace(*q))
                ++q;
            if (*q == '<') {
                m_partText.clear();
                m_partBegin = p = q;
            }
        }
        m_partEnd = m_partBegin;

        if (*p != '<') {
            readText();
        } else if (p[1] == '?') {
            if (startsWith(p, "<?xml") && isSpace(p[5])) {
                readXmlDeclaration();
            } else {
                m_partKind = TPartKind::PI;
                m_partEnd = readPI(p);
            }
        } else if (p[1] == '!' && startsWith(p, "<!--")) {
            readComment();
        } else if (p[1] == '!' && startsWith(p, "<!DOCTYPE")) {
            readDoctype();
        } else if (p[1] == '!' && startsWith(p, "<![CDATA[")) {
            readCdata();
        } else {
            readTag();
        }
        if (m_deliver)
            return true;
    }
}

void TXmlParser::readXmlDeclaration()
{
    const char* stop = readAttributeList(m_partBegin + 5);
    if (m_openEntities.Count() == 0) {
        m_declaredVersion = m_partAttributes.ValueOf("version");
        m_declaredEncoding = m_partAttributes.ValueOf("encoding");
        m_declaredStandalone = m_partAttributes.ValueOf("standalone") == "yes";
    }
    const char* close = std::strstr(stop, "?>");
    m_partEnd = close ? close + 1 : lastByte(stop);
    std::string encoding = m_partAttributes.ValueOf("encoding");
    for (char& c : encoding) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    setActiveEncoding(encoding.empty() ? std::string("UTF-8") : std::move(encoding));
    m_partKind = TPartKind::XmlDeclaration;
    m_partName.clear();
    m_partText.clear();
}

const char* TXmlParser::readCommentEnd(const char* begin) const
{
    const char* close = std::strstr(begin + 4, "-->");
    return close ? close + 2 : lastByte(begin + 4);
}

void TXmlParser::readComment()
{
    // Name and text stay as they were: the comment is its byte range.
    m_partKind = TPartKind::Comment;
    m_partEnd = readCommentEnd(m_partBegin);
}

const char* TXmlParser::readPI(const char* begin)
{
    const char* close = std::strstr(begin + 2, "?>");
    const char* end = close ? close + 1 : lastByte(begin + 2);
    const char* name = begin + 2;
    const char* afterName = nameEnd(name, PiNameEnd);
    m_partName.assign(name, afterName);
    // The content runs up to the byte before "?>" (two before the end).
    const ptrdiff_t contentLength = (end - 1) - afterName;
    if (contentLength > 0)
        m_partText.assign(afterName, static_cast<size_t>(contentLength));
    else
        m_partText.clear();
    readAttributeList(afterName);
    return end;
}

void TXmlParser::readCdata()
{
    m_partKind = TPartKind::Cdata;
    m_partText.clear();
    const char* content = m_partBegin + 9;
    const char* close = std::strstr(m_partBegin, "]]>");
    if (close) {
        appendDecoded(content, close, m_partText);
        m_partEnd = close + 2;
    } else {
        const char* end = textEnd(content);
        appendDecoded(content, end, m_partText);
        m_partEnd = end - 1;
    }
}

void TXmlParser::readTag()
{
    const char* name = m_partBegin + 1;
    m_partKind = TPartKind::StartTag;
    if (*name == '/') {
        m_partKind = TPartKind::EndTag;
        ++name;
    }
#ifdef XMLBYTES_BLOCKS
    const char* afterName = inPaddedText(name) ? blockNameEnd<'/'>(name, TagNameEnd) : nameEnd(name, TagNameEnd);
#else
    const char* afterName = nameEnd(name, TagNameEnd);
#endif
    assignBytes(m_partName, name, static_cast<size_t>(afterName - name));
    const char* stop = afterName;
    if (*stop == '>') {
        m_partAttributes.Clear(); // no attributes: the list reading would stop right here
        m_attrsToExpand.clear();
    } else {
        stop = readAttributeList(afterName);
    }
    if (*stop == '/')
        m_partKind = TPartKind::EmptyTag;
    m_partEnd = *stop == '>' ? stop : greaterOrLast(stop);
    if (m_partKind != TPartKind::EndTag && !(m_partAttributes.isEmpty() && m_elementDecls.isEmpty()))
        expandTagAttributes();
}

const char* TXmlParser::readAttributeList(const char* p)
{
    m_partAttributes.Clear();
    m_attrsToExpand.clear();
    const char* stop = readAttributes(p, inPaddedText(p));
    m_partAttributes.sortRead();
    return stop;
}

// Where a value ends or needs expanding (the classes ...QuoteEnd and
// ValueWork): its quote, NUL, '&', tab, LF, CR, bytes of 0x80 and more (and,
// for the block test, the other control bytes).
#ifdef XMLBYTES_BLOCKS
template <char Quote>
const char* blockValueScan(const char* p, uint16_t mask)
{
    // A byte of 0x80 and more marks itself (its top bit).
    return blockScan(p, mask, [](__m128i v) {
        return _mm_or_si128(_mm_or_si128(upTo(v, '\r'), v),
                            _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(Quote)), _mm_cmpeq_epi8(v, bytesOf('&'))));
    });
}

template <char Quote>
const char* blockQuoteScan(const char* p)
{
    return blockScan(p, Quote == '"' ? DoubleQuoteEnd : SingleQuoteEnd, [](__m128i v) {
        return _mm_or_si128(_mm_cmpeq_epi8(v, bytesOf(Quote)), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    });
}
#endif

const char* TXmlParser::readAttributes(const char* p, bool blocks)
{
#ifndef XMLBYTES_BLOCKS
    blocks = false;
#endif
    for (;;) {
        // Expecting a name: XML space is passed over; a byte that cannot
        // start a name ends the list (NUL, '>', the '/' of "/>", the '?' of
        // "?>"), the cursor on it.
        while (isSpace(*p))
            ++p;
        if (!is(*p, NameStart))
            return p;
        const char* name = p;
        // Mostly the name is the one the next node holds (the same tag as
        // before): when the bytes say so and '=' follows, that is where the
        // name reading would end. Only in the document buffer, which may be
        // read that far ahead.
        const std::string* expected = blocks ? m_partAttributes.expectedName() : nullptr;
        const bool asExpected = expected && expected->size() < ReadAhead && p[expected->size()] == '='
                                && sameBytes(p, expected->data(), expected->size());
        if (asExpected)
            p += expected->size();
#ifdef XMLBYTES_BLOCKS
        else if (blocks)
            p = blockNameEnd<'/', '='>(p, AttrNameEnd);
#endif
        else
            p = nameEnd(p, AttrNameEnd);
        const char* afterName = p;
        // After the name every byte up to '=' is passed over, and after '='
        // every byte up to a quote: an unquoted value is lost.
        while (*p != '=') {
            if (*p == 0 || *p == '>')
                return p;
            ++p;
        }
        ++p;
        while (*p != '"' && *p != '\'') {
            if (*p == 0 || *p == '>')
                return p;
            ++p;
        }
        const bool doubleQuote = *p == '"';
        const uint16_t endMask = doubleQuote ? DoubleQuoteEnd : SingleQuoteEnd;
        const char* value = p + 1;
        const char* close;
        bool needsWork;
#ifdef XMLBYTES_BLOCKS
        if (blocks) {
            close = doubleQuote ? blockValueScan<'"'>(value, endMask | ValueWork)
                                : blockValueScan<'\''>(value, endMask | ValueWork);
            needsWork = !is(*close, endMask);
            if (needsWork)
                close = doubleQuote ? blockQuoteScan<'"'>(close) : blockQuoteScan<'\''>(close);
        } else
#endif
        {
            close = scanTo(value, endMask | ValueWork);
            needsWork = !is(*close, endMask);
            if (needsWork)
                close = scanTo(close, endMask);
        }
        const std::string_view valueBytes(value, static_cast<size_t>(close - value));
        TAttr* attr = asExpected ? m_partAttributes.addReadExpected(valueBytes)
                                 : m_partAttributes.addRead(std::string_view(name, static_cast<size_t>(afterName - name)),
                                                            valueBytes);
        if (needsWork)
            m_attrsToExpand.push_back(attr);
        if (*close == 0)
            return close;
        p = close + 1;
    }
}

void TXmlParser::expandTagAttributes()
{
    bool all = !m_plainDecoding;
    if (!m_elementDecls.isEmpty()) {
        if (const TElemDef* elem = m_elementDecls.FindByName(m_partName)) {
            applyAttributeDefinitions(*elem);
            all = true;
        }
    }
    auto expand = [this](TAttr& attr) {
        m_scratch.clear();
        expandAttributeValue(attr.Value, true, m_scratch);
        attr.Value.swap(m_scratch);
        if (attr.AttrType >= TAttrType::ID)
            spacePack(attr.Value);
    };
    if (all) {
        for (const auto& attr : m_partAttributes)
            expand(*attr);
    } else {
        for (TAttr* attr : m_attrsToExpand)
            expand(*attr);
    }
}

void TXmlParser::applyAttributeDefinitions(const TElemDef& elem)
{
    for (const auto& def : elem) {
        TAttr* attr = m_partAttributes.FindByName(def->Name);
        // A declared value copied into the tag is work: one long default on
        // many tags would multiply it.
        if (!attr && !def->Value.empty()) {
            if (!chargeWork(def->Value.size()))
                continue;
            attr = m_partAttributes.addSorted(def->Name, def->Value);
            attr->ValueKind = TValueKind::Default;
        }
        if (!attr)
            continue;
        if (def->DefaultKind == TDefaultKind::Implied) {
            attr->ValueKind = TValueKind::Implied;
        } else if (def->DefaultKind == TDefaultKind::Fixed) {
            attr->ValueKind = TValueKind::Fixed;
            if (chargeWork(def->Value.size()))
                attr->Value = def->Value;
        }
        attr->AttrType = def->AttrType;
    }
}

void TXmlParser::appendDecoded(const char* begin, const char* end, std::string& out)
{
    if (m_plainDecoding) {
        if (m_activeIsUtf8)
            appendUtf8ToWin1252(std::string_view(begin, static_cast<size_t>(end - begin)), '\xBF', out);
        else
            out.append(begin, end);
    } else {
        DecodeText(std::string_view(begin, static_cast<size_t>(end - begin)), out);
    }
}

void TXmlParser::appendRun(const char* begin, const char* end, bool decode, std::string& out)
{
    if (decode)
        appendDecoded(begin, end, out);
    else
        out.append(begin, end);
}

void TXmlParser::expandAttributeValue(std::string_view value, bool decode, std::string& out)
{
    const char* p = value.data();
    const char* const end = p + value.size();
    const char* run = p;
    // The last ';' search, reused while it still answers (keeps "&&&&..." linear).
    const char* semiFrom = nullptr;
    const char* semi = end;
    while (p < end) {
        const char c = *p;
        if (c == '\t' || c == '\n' || c == '\r') {
            appendRun(run, p, decode, out);
            out += ' ';
            run = ++p;
            continue;
        }
        if (c != '&') {
            ++p;
            continue;
        }
        appendRun(run, p, decode, out);
        const char* from = std::min(p + 2, end);
        if (!(semiFrom && from >= semiFrom && from <= semi)) {
            semiFrom = from;
            semi = std::find(from, end, ';');
        }
        if (semi == end) {
            run = ++p; // no ';': the '&' is dropped
            continue;
        }
        appendEntityReplacement(std::string_view(p + 1, static_cast<size_t>(semi - p - 1)), out);
        run = p = semi + 1;
    }
    appendRun(run, end, decode, out);
}

void TXmlParser::appendEntityReplacement(std::string_view name, std::string& out)
{
    if (!name.empty() && name[0] == '#') {
        int code = 0;
        const bool valid = name.size() >= 2 && name[1] == 'x' ? parseHexDigits(name.substr(2), code)
                                                              : parsePlatformInteger(name.substr(1), code);
        out += CharacterFromCode(valid ? code : 191, kFallback);
        return;
    }
    char predefined;
    if (isPredefined(name, predefined)) {
        out += predefined;
        return;
    }
    const TEntityDef* entity = m_generalEntities.FindByName(name);
    if (!entity) {
        out += name;
        return;
    }
    if (!entity->Value.empty()) {
        if (!tryCharge(entity->Value.size())) {
            out += name;
            return;
        }
        ++m_nesting;
        expandAttributeValue(entity->Value, true, out);
        --m_nesting;
        return;
    }

    // External entity: the text and CDATA of its own walk, expanded raw.
    if (openExpansions() >= MaxOpenEntities) {
        out += name;
        return;
    }
    std::unique_ptr<TXmlParser> source = loadCharged(entity->SystemId, entity->PublicId, entity->NotationName);
    if (!source) {
        out += name;
        return;
    }
    const char* text = source->DocumentText();
    if (!tryChargeProduced(static_cast<uint64_t>(textEnd(text) - text))) {
        out += name;
        return;
    }
    ++m_nesting;
    // Its walk draws on the same budget, counts as one more open expansion,
    // and has its own external sources loaded by this parser's loader.
    source->m_normalize = m_normalize;
    source->Rewind();
    source->m_budget = m_budget;
    source->m_depthBase = openExpansions();
    source->m_loadHost = this;
    std::string joined;
    while (source->NextPart()) {
        if (source->PartKind() == TPartKind::Text || source->PartKind() == TPartKind::Cdata)
            joined += source->PartText();
    }
    source->m_budget = &source->m_ownBudget;
    source->m_loadHost = nullptr;
    // Its text is read once more below.
    if (chargeWork(joined.size()))
        expandAttributeValue(joined, false, out);
    else
        out += name;
    --m_nesting;
}

void TXmlParser::readText()
{
    m_partKind = TPartKind::Text;
    const char* p = m_partBegin;
#ifdef XMLBYTES_BLOCKS
    const bool blocks = inPaddedText(p);
#endif
    if (m_normalize && m_plainDecoding) {
        // Leading XML space vanishes in normalization; a run of nothing else
        // between two tags is no part at all.
#ifdef XMLBYTES_BLOCKS
        if (blocks)
            p = blockSkipSpace(p);
#endif
        while (isSpace(*p))
            ++p;
        if (*p == '<' || (*p == 0 && m_openEntities.Count() == 0)) {
            m_partText.clear();
            m_partEnd = p - 1;
            m_deliver = false;
            return;
        }
    }
    if (m_plainDecoding) {
        // The common text: one run up to the next tag, without references.
        // Note on the way whether it needs decoding, and whether it has any
        // whitespace other than single blanks between words.
        bool high = false;
        bool irregularSpace = false;
        const char* q = p;
#ifdef XMLBYTES_BLOCKS
        if (blocks) {
            q = blockTextRun(p, high, irregularSpace);
        } else
#endif
        for (;;) {
            q = scanTo(q, TextStop | Space | High);
            const char c = *q;
            if (is(c, TextStop))
                break;
            if (is(c, High))
                high = true;
            else if (c != ' ' || is(q[1], Space | TextStop))
                irregularSpace = true;
            ++q;
        }
        if (*q == '<' || (*q == 0 && m_openEntities.Count() == 0)) {
            // Decoding makes XML space of its own only from overlong forms
            // (C0 A0 is a blank).
            bool decodedAscii = false;
            if (high && m_activeIsUtf8) {
                m_partText.clear();
                decodedAscii = appendUtf8Decoded(std::string_view(p, static_cast<size_t>(q - p)), '\xBF', m_partText);
            } else {
                assignBytes(m_partText, p, static_cast<size_t>(q - p));
            }
            m_partEnd = q - 1;
            if (m_normalize) {
                if (irregularSpace || decodedAscii)
                    normalizeText(m_partText);
                m_deliver = !m_partText.empty();
            }
            return;
        }
    }
    m_partText.clear();
    const char* run = p;
    for (;;) {
        p = scanTo(p, TextStop);
        if (*p == '&') {
            appendDecoded(run, p, m_partText);
            p = readReference(p);
            run = p;
            continue;
        }
        if (*p == 0 && m_openEntities.Count() > 0) {
            appendDecoded(run, p, m_partText);
            p = m_openEntities.Pop();
            run = p;
            continue;
        }
        break;
    }
    appendDecoded(run, p, m_partText);
    m_partEnd = p - 1; // the next part begins at the '<'
    if (m_normalize) {
        normalizeText(m_partText);
        m_deliver = !m_partText.empty();
    }
}

const char* TXmlParser::readReference(const char* amp)
{
    const char* semi = findSemicolon(amp);
    if (!semi)
        return amp + 1; // the '&' is dropped
    const std::string_view name(amp + 1, static_cast<size_t>(semi - amp - 1));
    if (amp[1] == '#') {
        int code = 0;
        const bool valid = amp[2] == 'x' ? parseHexDigits(name.substr(2), code)
                                         : parsePlatformInteger(name.substr(1), code);
        m_partText += CharacterFromCode(valid ? code : 32, kFallback);
        return semi + 1;
    }
    char predefined;
    if (isPredefined(name, predefined)) {
        m_partText += predefined;
        return semi + 1;
    }
    const TEntityDef* entity = m_generalEntities.FindByName(name);
    if (!entity) {
        m_partText += name;
        return semi + 1;
    }
    if (!entity->Value.empty()) {
        if (!tryCharge(entity->Value.size())) {
            m_partText += name;
            return semi + 1;
        }
        m_openEntities.Push(nullptr, semi + 1);
        return entity->Value.c_str();
    }
    if (openExpansions() >= MaxOpenEntities) {
        m_partText += name;
        return semi + 1;
    }
    std::unique_ptr<TXmlParser> source = loadCharged(entity->SystemId, entity->PublicId, entity->NotationName);
    if (!source) {
        m_partText += name;
        return semi + 1;
    }
    const char* text = source->DocumentText();
    const auto size = static_cast<uint64_t>(textEnd(text) - text);
    if (!tryChargeProduced(size)) {
        m_partText += name;
        return semi + 1;
    }
    m_openEntities.Push(std::move(source), semi + 1);
    return text;
}

// ---------------------------------------------------------------------------
// Scanner tokenizer

TScannerXmlParser::TScannerXmlParser(TCustomXmlScanner& scanner) : m_scanner(scanner)
{
    m_translateHook = &scanner.OnTranslateEncoding;
}

std::unique_ptr<TXmlParser> TScannerXmlParser::LoadEntitySource(const std::string& SystemId,
                                                                const std::string& PublicId,
                                                                const std::string& NotationId)
{
    if (!m_scanner.OnLoadExternal)
        return TXmlParser::LoadEntitySource(SystemId, PublicId, NotationId);
    std::unique_ptr<TXmlParser> result;
    m_scanner.OnLoadExternal(m_scanner, SystemId, PublicId, NotationId, result);
    if (!result)
        result = std::make_unique<TXmlParser>(); // nothing given: an empty document
    return result;
}

void TScannerXmlParser::DecodeText(std::string_view raw, std::string& out)
{
    if (m_scanner.OnTranslateEncoding)
        out += m_scanner.OnTranslateEncoding(m_scanner, ActiveEncoding(), std::string(raw));
    else
        TXmlParser::DecodeText(raw, out);
}

std::string TScannerXmlParser::CharacterFromCode(int code, std::string_view fallback)
{
    if (m_scanner.OnCharacterCode)
        return m_scanner.OnCharacterCode(m_scanner, code);
    return TXmlParser::CharacterFromCode(code, fallback);
}

void TScannerXmlParser::DeclarationFound(const DeclarationInfo& info)
{
    // Declarations are still recorded after a stop; they are just not announced.
    if (m_scanner.StopRequested)
        return;
    switch (info.Kind) {
    case TDeclKind::ElementDecl:
        m_scanner.DoElementDecl(info.ElemDef);
        break;
    case TDeclKind::AttListDecl:
        m_scanner.DoAttListDecl(info.ElemDef);
        break;
    case TDeclKind::EntityDecl:
        m_scanner.DoEntityDecl(info.EntityDef);
        break;
    case TDeclKind::NotationDecl:
        m_scanner.DoNotationDecl(info.NotationDef);
        break;
    case TDeclKind::PI:
        m_scanner.DoPI(std::string(info.Target), std::string(info.Content), *info.Attributes);
        break;
    case TDeclKind::Comment:
        m_scanner.DoComment(std::string(info.Begin, info.End + 1));
        break;
    case TDeclKind::Error:
        m_scanner.DoDeclarationError(info.ErrorPos);
        break;
    }
}


// ---------------------------------------------------------------------------
// Scanner

TCustomXmlScanner::TCustomXmlScanner() : m_tokenizer(std::make_unique<TScannerXmlParser>(*this)) {}

TCustomXmlScanner::~TCustomXmlScanner() = default;

const std::string& TCustomXmlScanner::Filename() const
{
    return m_tokenizer->SourcePath();
}

void TCustomXmlScanner::setFilename(const std::string& path)
{
    m_tokenizer->LoadFile(path, 64);
}

bool TCustomXmlScanner::Normalize() const
{
    return m_tokenizer->Normalize();
}

void TCustomXmlScanner::setNormalize(bool normalize)
{
    m_tokenizer->setNormalize(normalize);
}

void TCustomXmlScanner::ScanDocument()
{
    StopRequested = false;
    TScannerXmlParser& t = *m_tokenizer;
    t.Rewind();
    while (t.NextPart()) {
        if (StopRequested)
            return;
        switch (t.PartKind()) {
        case TPartKind::XmlDeclaration:
            DoXmlProlog(t.DeclaredVersion(), t.DeclaredEncoding(), t.DeclaredStandalone());
            break;
        case TPartKind::Comment:
            DoComment(std::string(t.PartBegin(), t.PartEnd() + 1));
            break;
        case TPartKind::PI:
            DoPI(t.PartName(), t.PartText(), t.PartAttributes());
            break;
        case TPartKind::Doctype:
            DoDoctype(t.DoctypeName());
            break;
        case TPartKind::StartTag:
            DoStartTag(t.PartName(), t.PartAttributes());
            break;
        case TPartKind::EmptyTag:
            DoEmptyTag(t.PartName(), t.PartAttributes());
            break;
        case TPartKind::EndTag:
            DoEndTag(t.PartName());
            break;
        case TPartKind::Text:
            DoContent(t.PartText());
            break;
        case TPartKind::Cdata:
            DoCdata(t.PartText());
            break;
        case TPartKind::None:
            break;
        }
    }
}

void TCustomXmlScanner::DoXmlProlog(const std::string& version, const std::string& encoding, bool standalone)
{
    if (OnXmlDeclaration)
        OnXmlDeclaration(*this, version, encoding, standalone);
}

void TCustomXmlScanner::DoComment(const std::string& comment)
{
    if (OnComment)
        OnComment(*this, comment);
}

void TCustomXmlScanner::DoPI(const std::string& target, const std::string& content, TAttrList& attributes)
{
    if (OnPI)
        OnPI(*this, target, content, attributes);
}

void TCustomXmlScanner::DoDoctype(const std::string& rootName)
{
    if (OnDoctype)
        OnDoctype(*this, rootName);
}

void TCustomXmlScanner::DoStartTag(const std::string& tagName, TAttrList& attributes)
{
    if (OnStartTag)
        OnStartTag(*this, tagName, attributes);
}

void TCustomXmlScanner::DoEmptyTag(const std::string& tagName, TAttrList& attributes)
{
    if (OnEmptyTag)
        OnEmptyTag(*this, tagName, attributes);
}

void TCustomXmlScanner::DoEndTag(const std::string& tagName)
{
    if (OnEndTag)
        OnEndTag(*this, tagName);
}

void TCustomXmlScanner::DoContent(const std::string& content)
{
    if (OnContent)
        OnContent(*this, content);
}

void TCustomXmlScanner::DoCdata(const std::string& content)
{
    if (OnCdataSection)
        OnCdataSection(*this, content);
}

void TCustomXmlScanner::DoElementDecl(const TElemDef* elemDef)
{
    if (OnElementDecl)
        OnElementDecl(*this, elemDef);
}

void TCustomXmlScanner::DoAttListDecl(const TElemDef* elemDef)
{
    if (OnAttListDecl)
        OnAttListDecl(*this, elemDef);
}

void TCustomXmlScanner::DoEntityDecl(const TEntityDef* entityDef)
{
    if (OnEntityDecl)
        OnEntityDecl(*this, entityDef);
}

void TCustomXmlScanner::DoNotationDecl(const TNotationDef* notationDef)
{
    if (OnNotationDecl)
        OnNotationDecl(*this, notationDef);
}

void TCustomXmlScanner::DoDeclarationError(const char* position)
{
    if (OnDeclarationError)
        OnDeclarationError(*this, position);
}
