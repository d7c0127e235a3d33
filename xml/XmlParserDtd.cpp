// The DOCTYPE reader of TXmlParser: root name, external and internal subset,
// element, attribute-list, entity and notation declarations, parameter
// entities.
//
// The readers share one cursor over the text being read. Parameter-entity
// references push the entity's value on OpenEntities; the entries above the
// floor taken when the DOCTYPE (or an external subset) began belong to this
// reader, and a NUL at the floor ends what is being read.

#include "xml/XmlParser.h"

#include "xml/XmlByteClass.h"
#include "xml/XmlNumber.h"

#include <cstring>

using namespace xmlbytes;

namespace {

// Handed to CharacterFromCode in expandCharacterReferences together with each code it converts.
constexpr std::string_view kFallback = "\xBF";

// Compacts in place with one write index: bytes isSpace accepts are dropped and the rest keep
// their order, so " ( a | b ) " becomes "(a|b)".
void removeXmlSpace(std::string& s)
{
    size_t out = 0;
    for (const char c : s) {
        if (!isSpace(c))
            s[out++] = c;
    }
    s.resize(out);
}

// Exact, case-sensitive keyword match; anything else, "cdata" included, gives TAttrType::Unknown.
// NOTATION and enumerations are settled by readAttListDecl before this is called.
TAttrType attrTypeFor(std::string_view name)
{
    static const std::pair<std::string_view, TAttrType> types[] = {
        {"CDATA", TAttrType::CDATA},       {"ID", TAttrType::ID},
        {"IDREF", TAttrType::IDREF},       {"IDREFS", TAttrType::IDREFS},
        {"ENTITY", TAttrType::ENTITY},     {"ENTITIES", TAttrType::ENTITIES},
        {"NMTOKEN", TAttrType::NMTOKEN},   {"NMTOKENS", TAttrType::NMTOKENS},
    };
    for (const auto& [text, type] : types) {
        if (name == text)
            return type;
    }
    return TAttrType::Unknown;
}

// Reads the literal that opens at `open` (a quote byte) into out; returns its
// closing quote, or the text's NUL when it has none.
const char* readLiteral(const char* open, std::string& out)
{
    // Only the same quote byte closes, so 'a"b' reads as a"b; an unclosed literal takes the rest
    // of the text.
    const char* close = strchrnul(open + 1, *open);
    out.assign(open + 1, close);
    return close;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

} // namespace

// ---------------------------------------------------------------------------

TExternalID::TExternalID(const char* position) : End(position)
{
    // End starts at position, so text that is neither SYSTEM nor PUBLIC leaves both ids empty and
    // End unmoved.
    const bool system = startsWith(position, "SYSTEM");
    if (!system && !startsWith(position, "PUBLIC"))
        return;
    // Both keywords are six bytes long, so one skip serves either; only a quote where scanTo stops
    // starts a literal.
    const char* p = scanTo(position + 6, IdStop);
    if (isQuote(*p)) {
        p = readLiteral(p, system ? SystemId : PublicId);
        // A PUBLIC id takes a second literal, the system id, looked for only when the public
        // literal was closed.
        if (!system && *p) {
            p = scanTo(p + 1, IdStop);
            if (isQuote(*p))
                p = readLiteral(p, SystemId);
        }
    }
    // End rests on the last byte the id used, such as the closing quote of SYSTEM "a.dtd"; each
    // caller's step() moves past it.
    End = p;
}

// ---------------------------------------------------------------------------

void TXmlParser::announce(const DeclarationInfo& info)
{
    // readDoctype clears m_declaring while it re-reads an entity DOCTYPE an earlier walk analysed;
    // every announcement, errors included, is dropped then.
    if (m_declaring)
        DeclarationFound(info);
}

// Errors are muted together with declarations; End and ErrorPos both mark the offending byte.
void TXmlParser::reportError(const char* begin, const char* position)
{
    announce({.Begin = begin, .End = position, .Kind = TDeclKind::Error, .ErrorPos = position});
}

// Discards expansions above the current floor without resuming into them; entries at or below it
// belong to whoever set it.
const char* TXmlParser::popToFloor(const char* c)
{
    while (aboveFloor())
        m_openEntities.Pop();
    return c;
}

// A later definition of the same name wins. The earlier node moves into retired instead of being
// dropped, so an announced EntityDef or value text pushed by parameterReference stays valid.
template <class Node>
void TXmlParser::replaceDefinition(TNvpList<Node>& list, std::unique_ptr<Node> def,
                                   std::vector<std::unique_ptr<Node>>& retired)
{
    if (Node* old = list.FindByName(def->Name))
        retired.push_back(list.Extract(old));
    list.AddSorted(std::move(def));
}

void TXmlParser::readDoctype()
{
    m_partKind = TPartKind::Doctype;
    // A DOCTYPE analysed in an earlier walk declares and announces nothing
    // again; the part it gives is the same as in that walk.
    const auto at = reinterpret_cast<uintptr_t>(m_partBegin);
    // Compared as integers because m_partBegin may point into an entity buffer unrelated to
    // m_textBuffer, where ordering pointers is unspecified.
    const bool inDocument = m_textBuffer && at >= reinterpret_cast<uintptr_t>(m_textBuffer)
                            && at < reinterpret_cast<uintptr_t>(documentEnd());
    if (inDocument) {
        // Keyed by start address, which stays the same across walks; a hit restores end and root
        // name without reading, so nothing is declared or announced twice.
        const auto seen = m_analysedDoctypes.find(m_partBegin);
        if (seen != m_analysedDoctypes.end()) {
            m_partEnd = seen->second.end;
            m_doctypeName = seen->second.rootName;
            m_partName.clear();
            m_partText.clear();
            return;
        }
        readDoctypeBody();
        m_analysedDoctypes.emplace(m_partBegin, AnalysedDoctype{m_partEnd, m_doctypeName});
        // Keeps the end of the first document DOCTYPE analysed.
        if (!m_doctypeEnd)
            m_doctypeEnd = m_partEnd;
        return;
    }
    // In entity text, whose buffer is new on every walk: read again, for its
    // end and root name only, when an earlier walk analysed it.
    if (++m_entityDoctypesMet > m_entityDoctypesAnalysed) {
        readDoctypeBody();
        m_entityDoctypesAnalysed = m_entityDoctypesMet;
        return;
    }
    // The catch restores m_declaring before rethrowing, so an exception cannot leave later
    // declarations silent.
    m_declaring = false;
    try {
        readDoctypeBody();
    } catch (...) {
        m_declaring = true;
        throw;
    }
    m_declaring = true;
}

void TXmlParser::readDoctypeBody()
{
    // The floor is the count of expansions open on entry: a NUL with nothing above it ends the
    // DOCTYPE, one above it resumes the referencing text. The caller's floor comes back at the
    // end.
    const int savedFloor = m_entityFloor;
    m_entityFloor = m_openEntities.Count();
    const char* c = m_partBegin + 9;
    int state = 0; // 0: before the root name, 1: after it, 2: internal subset, 3: after it
    for (;;) {
        const char ch = *c;
        // '>' ends the DOCTYPE in every state, even inside parameter-entity text; expansions still
        // open then are reported and discarded after the loop.
        if (ch == '>')
            break;
        if (ch == 0) {
            if (!aboveFloor())
                break;
            c = m_openEntities.Pop();
            continue;
        }
        if (ch == '%') {
            c = parameterReference(c);
            continue;
        }
        // readDeclarationList returns on ']', '>' or the final NUL without passing it, so this
        // loop handles that byte next.
        if (ch == '[') {
            state = 2;
            c = readDeclarationList(c + 1, true);
            continue;
        }
        if (ch == ']') {
            state = 3;
            ++c;
            continue;
        }
        if (isSpace(ch)) {
            ++c;
            continue;
        }
        if (state == 0) {
            if (is(ch, NameStart)) {
                const char* end = nameEnd(c, RootNameEnd);
                m_doctypeName.assign(c, end);
                // One byte back because step() at the bottom moves on from the name's last byte.
                c = end - 1;
                state = 1;
            }
        } else if (state == 1) {
            // When muted, the subset is not loaded again; TExternalID only finds where the id
            // ends.
            if (startsWith(c, "SYSTEM") || startsWith(c, "PUBLIC"))
                c = m_declaring ? readExternalSubset(c) : TExternalID(c).End;
        } else {
            // In or after the internal subset, any byte not handled above is reported and reading
            // goes on.
            reportError(m_partBegin, c);
        }
        c = step(c);
    }
    if (aboveFloor())
        reportError(m_partBegin, c);
    popToFloor(c);
    m_entityFloor = savedFloor;
    m_partKind = TPartKind::Doctype;
    m_partName.clear();
    m_partText.clear();
    // A DOCTYPE cut off by the end of the text ends on the byte before the NUL.
    m_partEnd = *c ? c : c - 1;
}

const char* TXmlParser::readExternalSubset(const char* c)
{
    // id.End is returned whether or not the subset loads, so the DOCTYPE reader always continues
    // after the id.
    const TExternalID id(c);
    // Loading counts as expansion work, so a DOCTYPE met again and again
    // inside entity text cannot multiply it.
    std::unique_ptr<TXmlParser> source = loadCharged(id.SystemId, id.PublicId, std::string());
    if (source) {
        const char* text = source->DocumentText();
        // Reading starts at the first "<!", so bytes before it, such as a leading "<?xml ...?>",
        // are not read; a subset without "<!" declares nothing.
        const char* first = std::strstr(text, "<!");
        // The whole subset size is charged before reading; a refused charge means nothing in it is
        // read.
        const auto size = static_cast<uint64_t>(textEnd(text) - text);
        if (first && tryChargeProduced(size)) {
            // A floor of its own makes the subset's final NUL end readDeclarationList instead of
            // popping entries of the referencing DOCTYPE.
            const int savedFloor = m_entityFloor;
            m_entityFloor = m_openEntities.Count();
            forgetSemicolon();
            readDeclarationList(first);
            // Nothing may resume into the subset's buffer once it is freed.
            popToFloor(first);
            m_entityFloor = savedFloor;
            forgetSemicolon();
        }
    }
    return id.End;
}

const char* TXmlParser::readDeclarationList(const char* c, bool strayBytesReported)
{
    for (;;) {
        const char ch = *c;
        if (ch == 0) {
            if (!aboveFloor())
                return c;
            c = m_openEntities.Pop();
            continue;
        }
        if (ch == '%') {
            c = parameterReference(c);
            continue;
        }
        // Neither byte is passed: in an internal subset readDoctypeBody consumes the ']'; in an
        // external subset either ends reading there.
        if (ch == '>' || ch == ']')
            return c;
        if (ch == '<') {
            if (startsWith(c, "<!ELEMENT")) {
                c = readElementDecl(c);
            } else if (startsWith(c, "<!ATTLIST")) {
                c = readAttListDecl(c);
            } else if (startsWith(c, "<!ENTITY")) {
                c = readEntityDecl(c);
            } else if (startsWith(c, "<!NOTATION")) {
                c = readNotationDecl(c);
            } else if (c[1] == '?') {
                // readPI leaves target, content and attributes in the m_part fields, which is why
                // they are announced from there.
                const char* end = readPI(c);
                announce({.Begin = c,
                          .End = end,
                          .Kind = TDeclKind::PI,
                          .Target = m_partName,
                          .Content = m_partText,
                          .Attributes = &m_partAttributes});
                c = end;
            } else if (startsWith(c, "<!--")) {
                const char* end = readCommentEnd(c);
                announce({.Begin = c, .End = end, .Kind = TDeclKind::Comment});
                c = end;
            } else {
                // Only the '<' is passed over; what follows is read as ordinary list bytes.
                reportError(c, c);
            }
        } else if (strayBytesReported && !isSpace(ch)) {
            // A byte that cannot start anything is reported and passed over.
            reportError(c, c);
        }
        c = step(c);
    }
}

const char* TXmlParser::readElementDecl(const char* c)
{
    const char* begin = c;
    auto def = std::make_unique<TElemDef>();
    // Nine bytes of "<!ELEMENT"; the model is everything from the name's end to the next '>' or
    // NUL.
    c += 9;
    for (; *c != '>' && *c != 0; ++c) {
        if (is(*c, NameStart)) {
            const char* end = nameEnd(c, DeclNameEnd);
            def->Name.assign(c, end);
            c = strchrnul(end, '>');
            def->ContentModel.assign(end, c);
            break;
        }
    }
    if (!m_declaring)
        return greaterOrLast(c);
    // Spaces are removed before expansion only, so space inside a parameter value survives in
    // ContentModel.
    removeXmlSpace(def->ContentModel);
    def->ContentModel = expandParameterEntities(def->ContentModel);
    const std::string& model = def->ContentModel;
    // Only the start decides: "(#PCDATA|b)*" is Mixed, "(a,b)" ChildsOnly, and anything else, an
    // empty model included, Any.
    if (model == "EMPTY")
        def->ContentKind = TContentKind::Empty;
    else if (model == "ANY")
        def->ContentKind = TContentKind::Any;
    else if (model.starts_with("(#PCDATA"))
        def->ContentKind = TContentKind::Mixed;
    else if (model.starts_with("("))
        def->ContentKind = TContentKind::ChildsOnly;
    else
        def->ContentKind = TContentKind::Any;
    // Attribute definitions attached to the replaced entry are not carried over.
    if (TElemDef* old = m_elementDecls.FindByName(def->Name))
        m_elementDecls.Remove(old);
    const TElemDef* added = m_elementDecls.AddSorted(std::move(def));

    c = greaterOrLast(c);
    announce({.Begin = begin, .End = c, .Kind = TDeclKind::ElementDecl, .ElemDef = added});
    return c;
}

const char* TXmlParser::readAttListDecl(const char* c)
{
    const char* begin = c;
    c += 9;
    int state = 0; // 0: element name, 1: attribute name, 2: type, 3: notation list, 4: default
    TElemDef* elem = nullptr;
    TAttrDef* attr = nullptr;
    // Being local, it takes a muted read's attributes and drops them at return, leaving
    // m_elementDecls untouched.
    TElemDef unrecorded; // stands in for the element when nothing is recorded
    for (;;) {
        const char ch = *c;
        if (isSpace(ch)) {
            ++c;
            continue;
        }
        if (ch == 0) {
            if (!aboveFloor())
                break;
            c = m_openEntities.Pop();
            continue;
        }
        if (ch == '%') {
            c = parameterReference(c);
            continue;
        }
        // An attribute cut short keeps whichever fields were already set.
        if (ch == '>')
            break;
        switch (state) {
        case 0: {
            const char* end = nameEnd(c, AttlistNameEnd);
            const std::string_view name(c, static_cast<size_t>(end - c));
            // An ATTLIST for an undeclared element creates an ANY entry to hold its attributes; a
            // later ELEMENT of that name replaces it.
            elem = m_declaring ? m_elementDecls.FindByName(name) : &unrecorded;
            if (!elem) {
                auto def = std::make_unique<TElemDef>();
                def->Name.assign(name);
                def->ContentModel = "ANY";
                def->ContentKind = TContentKind::Any;
                elem = m_elementDecls.AddSorted(std::move(def));
            }
            c = end - 1;
            state = 1;
            break;
        }
        case 1: {
            const char* end = nameEnd(c, AttlistNameEnd);
            auto def = std::make_unique<TAttrDef>();
            def->Name.assign(c, end);
            if (TAttrDef* old = elem->FindByName(def->Name))
                elem->Remove(old);
            attr = elem->AddSorted(std::move(def));
            c = end - 1;
            state = 2;
            break;
        }
        case 2:
            // The cursor stays: the type's bytes are passed over in state 4.
            if (ch == '(') {
                // With v declared as " b ", "( a | %v; )" gives "a|%v;", then "a| b ", then "a|b".
                std::string type(c + 1, strchrnul(c + 1, ')'));
                removeXmlSpace(type);
                // Parameter entities bring XML space of their own.
                type = expandParameterEntities(type);
                removeXmlSpace(type);
                attr->TypeText = m_declaring ? expandCharacterReferences(type) : type;
                attr->AttrType = TAttrType::Enumeration;
                state = 4;
            } else if (startsWith(c, "NOTATION")) {
                // step() below passes the byte after "NOTATION"; state 3 takes the byte after the
                // next non-space one as the list's first.
                c += 8;
                attr->AttrType = TAttrType::Notation;
                state = 3;
            } else {
                attr->TypeText.assign(c, nameEnd(c, AttlistNameEnd));
                attr->AttrType = attrTypeFor(attr->TypeText);
                state = 4;
            }
            break;
        case 3: {
            // The cursor stays unless the list runs to the end of the text:
            // the list's bytes are passed over in state 4, where a quote among
            // them opens the default.
            const char* close = strchrnul(c + 1, ')');
            std::string list = expandParameterEntities(std::string_view(c + 1, static_cast<size_t>(close - c - 1)));
            removeXmlSpace(list);
            attr->NotationList = std::move(list);
            if (*close == 0)
                c = close;
            state = 4;
            break;
        }
        case 4:
            // A literal closes the attribute and the next token is a new name; after #FIXED the
            // state stays 4, so the following literal becomes the value.
            if (isQuote(ch)) {
                std::string value;
                c = readLiteral(c, value);
                attr->Value = m_declaring ? expandCharacterReferences(expandParameterEntities(value)) : value;
                state = 1;
            } else if (ch == '#') {
                const char* end = nameEnd(c, EntityNameEnd);
                const std::string word = expandParameterEntities(std::string_view(c, static_cast<size_t>(end - c)));
                c = end - 1;
                // Another '#' word, e.g. "#DEFAULT", leaves the state at 4 and is passed over.
                if (word == "#REQUIRED") {
                    attr->DefaultKind = TDefaultKind::Required;
                    state = 1;
                } else if (word == "#IMPLIED") {
                    attr->DefaultKind = TDefaultKind::Implied;
                    state = 1;
                } else if (word == "#FIXED") {
                    attr->DefaultKind = TDefaultKind::Fixed;
                }
            }
            break;
        }
        c = step(c);
    }
    // elem is null only when '>' came before any element name.
    c = greaterOrLast(c);
    announce({.Begin = begin, .End = c, .Kind = TDeclKind::AttListDecl, .ElemDef = elem});
    return c;
}

const char* TXmlParser::readEntityDecl(const char* c)
{
    const char* begin = c;
    c += 8;
    auto def = std::make_unique<TEntityDef>();
    int state = 0; // 0: name, 1: value or external id, 2: NDATA, 3: notation name, 4: done
    bool parameter = false;
    for (;;) {
        const char ch = *c;
        if (ch == 0 || ch == '>')
            break; // an unterminated declaration ends with its text
        if (isSpace(ch)) {
            ++c;
            continue;
        }
        // A '%' outside a literal marks a parameter entity wherever it stands; one inside a
        // literal is consumed by readLiteral.
        if (ch == '%') {
            parameter = true;
            ++c;
            continue;
        }
        switch (state) {
        case 0:
            if (is(ch, NameStart)) {
                const char* end = nameEnd(c, EntityNameEnd);
                def->Name.assign(c, end);
                c = end - 1;
                state = 1;
            }
            break;
        case 1:
            if (isQuote(ch)) {
                c = readLiteral(c, def->Value);
                state = 4;
            } else if (startsWith(c, "SYSTEM") || startsWith(c, "PUBLIC")) {
                const TExternalID id(c);
                def->SystemId = id.SystemId;
                def->PublicId = id.PublicId;
                c = id.End;
                state = 2;
            }
            break;
        case 2:
            if (startsWith(c, "NDATA")) {
                // "NDATA" is five bytes: c moves four and step() passes the fifth.
                c += 4;
                state = 3;
            }
            break;
        case 3:
            if (is(ch, NameStart)) {
                const char* end = nameEnd(c, DeclNameEnd);
                def->NotationName.assign(c, end);
                c = end - 1;
                state = 4;
            }
            break;
        default:
            break;
        }
        c = step(c);
    }

    if (!m_declaring)
        return greaterOrLast(c);
    // Taken before def is moved; the list then owns the node.
    const TEntityDef* added = def.get();
    if (parameter) {
        // A parameter value gets only character references expanded, so one producing '%' becomes
        // a reference read when the value is used; general values expand parameter references
        // first.
        def->Value = expandCharacterReferences(def->Value);
        replaceDefinition(m_parameterEntities, std::move(def), m_retiredEntities);
    } else {
        def->Value = expandCharacterReferences(expandParameterEntities(def->Value));
        replaceDefinition(m_generalEntities, std::move(def), m_retiredEntities);
    }
    c = greaterOrLast(c);
    announce({.Begin = begin, .End = c, .Kind = TDeclKind::EntityDecl, .EntityDef = added});
    return c;
}

const char* TXmlParser::readNotationDecl(const char* c)
{
    const char* begin = c;
    c += 10;
    auto def = std::make_unique<TNotationDef>();
    int state = 0; // 0: name, 1: external id, 2: done
    for (;;) {
        const char ch = *c;
        if (isSpace(ch)) {
            ++c;
            continue;
        }
        if (ch == 0 || ch == '>')
            break;
        // The first token is the name whatever byte starts it; if the second is neither SYSTEM nor
        // PUBLIC, End stays at c and state 2 passes over the rest.
        if (state == 0) {
            const char* end = nameEnd(c, DeclNameEnd);
            def->Name.assign(c, end);
            c = end - 1;
            state = 1;
        } else if (state == 1) {
            const TExternalID id(c);
            def->Value = id.SystemId;
            def->PublicId = id.PublicId;
            c = id.End;
            state = 2;
        }
        c = step(c);
    }
    if (!m_declaring)
        return greaterOrLast(c);
    // Notations of the same name are all kept.
    const TNotationDef* added = m_notationDecls.AddSorted(std::move(def));
    c = greaterOrLast(c);
    announce({.Begin = begin, .End = c, .Kind = TDeclKind::NotationDecl, .NotationDef = added});
    return c;
}

const char* TXmlParser::parameterReference(const char* c)
{
    const char* semi = findSemicolon(c);
    if (!semi)
        return c + 1; // a '%' without ';' is passed over
    const std::string_view name(c + 1, static_cast<size_t>(semi - c - 1));
    const TEntityDef* entity = m_parameterEntities.FindByName(name);
    // Each expansion is charged its value's size; a refused charge reads like an undeclared name.
    if (!entity || !tryCharge(entity->Value.size()))
        return semi + 1; // the reference vanishes
    // The push keeps the resume point just past ';'; the caller scans the value in place and its
    // NUL pops back there.
    m_openEntities.Push(nullptr, semi + 1);
    return entity->Value.c_str();
}

std::string TXmlParser::expandParameterEntities(std::string_view text)
{
    std::string out;
    appendParameterExpansion(text, out);
    return out;
}

void TXmlParser::appendParameterExpansion(std::string_view text, std::string& out)
{
    size_t i = 0;
    for (;;) {
        const size_t percent = text.find('%', i);
        if (percent == std::string_view::npos)
            break;
        // Searching from percent + 2 gives the name at least one byte; std::min keeps the start
        // inside the text when '%' is among its last two bytes.
        const size_t semi = text.find(';', std::min(percent + 2, text.size()));
        if (semi == std::string_view::npos)
            break; // the rest stays as it is
        out.append(text, i, percent - i);
        const std::string_view name = text.substr(percent + 1, semi - percent - 1);
        const TEntityDef* entity = m_parameterEntities.FindByName(name);
        // Recursion expands references inside the value until tryCharge refuses; with q as "x%q;",
        // "(%q;)" yields x's followed by "%q;)".
        if (entity && tryCharge(entity->Value.size())) {
            ++m_nesting;
            appendParameterExpansion(entity->Value, out);
            --m_nesting;
        } else {
            out.append(text, percent, semi + 1 - percent); // left as written
        }
        i = semi + 1;
    }
    out.append(text, i);
}

std::string TXmlParser::expandCharacterReferences(std::string_view text)
{
    std::string out;
    size_t i = 0;
    for (;;) {
        // "&#" with no ';' after it ends replacement; the rest is copied unchanged.
        const size_t amp = text.find("&#", i);
        if (amp == std::string_view::npos)
            break;
        const size_t semi = text.find(';', std::min(amp + 3, text.size()));
        if (semi == std::string_view::npos)
            break;
        int code = 0;
        // Only lower-case 'x' selects hex, read after the 'x'; otherwise the bytes between "&#"
        // and ';' go to parsePlatformInteger.
        const bool hex = text[amp + 2] == 'x';
        const bool valid = hex ? parseHexDigits(text.substr(amp + 3, semi - amp - 3), code)
                               : parsePlatformInteger(text.substr(amp + 2, semi - amp - 2), code);
        out.append(text, i, amp - i);
        // A reference that does not parse is neither kept nor dropped: it is converted as code 32.
        out += CharacterFromCode(valid ? code : 32, kFallback);
        i = semi + 1;
    }
    out.append(text, i);
    return out;
}
