#include "intake/XmlView.h"

#include "core/AppError.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/SAX2.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct ErrorSite {
    bool found = false;
    int code = 0;
    int line = 0;
};

// The first fatal error (one that breaks well-formedness) and the first error
// of any kind; errors that are not fatal (an undeclared entity next to an
// unread external subset, a namespace or URI problem) leave the document
// loadable.
struct FirstErrors {
    ErrorSite fatal;
    ErrorSite any;
};

// The parser hands its own context to the handler (the SAX2 handlers need it
// as their user data); the first error is kept in its _private slot.
void recordError(void* context, xmlErrorPtr error)
{
    auto* first = static_cast<FirstErrors*>(static_cast<xmlParserCtxtPtr>(context)->_private);
    if (error == nullptr || error->level < XML_ERR_ERROR)
        return;
    const ErrorSite here{true, error->code, error->line};
    if (error->level == XML_ERR_FATAL && !first->fatal.found)
        first->fatal = here;
    if (!first->any.found)
        first->any = here;
}

// Errors that libxml2 raises without a parser context go to the generic
// handler, which prints to stderr by default; the view keeps quiet instead.
void ignoreGenericError(void*, const char*, ...) {}

class QuietGenericErrors {
public:
    QuietGenericErrors()
        : m_handler(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

private:
    xmlGenericErrorFunc m_handler;
    void* m_context;
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void parsingError(int code, int line)
{
    throw AppError("XMLDOM Parsing error " + std::to_string(code) + " on line " + std::to_string(line));
}

// Inside the first expansion of an entity the parser builds the entity's
// content under a node of its own (the main document never gets one: its
// element handlers build nothing). That content is what lets the parser take
// every later reference to the entity as a reference; without it the parser
// would walk the entity's text again at each one.
bool buildingEntityContent(void* context)
{
    return static_cast<xmlParserCtxtPtr>(context)->node != nullptr;
}

} // namespace

void loadXmlView(const std::string& path)
{
    // Nothing known not to be a regular file is opened at all.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw AppError("XML file not found");

    // Non-blocking, and checked once open: a FIFO or device swapped in since
    // the check is not waited on.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO)
            throw AppError("XML file not found"); // vanished or replaced since the check
        parsingError(XML_IO_LOAD_ERROR, 0);
    }
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw AppError("XML file not found");

    xmlInitParser();
    QuietGenericErrors quiet;
    xmlResetLastError();

    // The parser's own SAX2 handlers, except that elements, text and the
    // other content events of the document build nothing: only the document
    // type's declarations and the content of the entities it references are
    // kept (internal entities must resolve), so memory stays flat however
    // large the file is, while the checks, the error codes and the lines are
    // those of a full DOM load. Each entity's content is built once, as a DOM
    // load does, so a note that references a large entity many times costs
    // one reading of it, not one per reference.
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = [](void* c, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                            int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int nbDefaulted,
                            const xmlChar** attributes) {
        if (buildingEntityContent(c))
            xmlSAX2StartElementNs(c, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                                  attributes);
    };
    sax.endElementNs = [](void* c, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
        if (buildingEntityContent(c))
            xmlSAX2EndElementNs(c, localname, prefix, uri);
    };
    sax.characters = [](void* c, const xmlChar* text, int length) {
        if (buildingEntityContent(c))
            xmlSAX2Characters(c, text, length);
    };
    sax.ignorableWhitespace = sax.characters;
    sax.cdataBlock = [](void* c, const xmlChar* text, int length) {
        if (buildingEntityContent(c))
            xmlSAX2CDataBlock(c, text, length);
    };
    sax.comment = [](void* c, const xmlChar* text) {
        if (buildingEntityContent(c))
            xmlSAX2Comment(c, text);
    };
    sax.processingInstruction = [](void* c, const xmlChar* target, const xmlChar* data) {
        if (buildingEntityContent(c))
            xmlSAX2ProcessingInstruction(c, target, data);
    };
    sax.reference = [](void* c, const xmlChar* name) {
        if (buildingEntityContent(c))
            xmlSAX2Reference(c, name);
    };
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
    FirstErrors first;
    sax.serror = recordError;

    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (context == nullptr)
        throw AppError("XMLDOM server component not found");
    xmlSAXHandler* ownSax = context->sax;
    context->sax = &sax;
    context->userData = context; // the SAX2 handlers expect the context here
    context->_private = &first;
    // NONET: never the network. Without NOENT, DTDLOAD, DTDATTR and DTDVALID
    // no external entity or external DTD subset is ever opened.
    const int options = XML_PARSE_NONET | XML_PARSE_NOWARNING;
    xmlDocPtr document = xmlCtxtReadFd(context, file.get(), path.c_str(), nullptr, options);
    // Loadable exactly when a DOM load would give a document.
    const bool wellFormed = context->wellFormed != 0;
    const int contextLine = context->input != nullptr ? context->input->line : 0;
    const xmlError contextError = context->lastError;
    // xmlCtxtReadFd leaves the document to the caller when it is well-formed
    // and frees it otherwise.
    if (document != nullptr)
        xmlFreeDoc(document);
    if (context->myDoc != nullptr && context->myDoc != document)
        xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    context->sax = ownSax;
    xmlFreeParserCtxt(context);

    if (wellFormed)
        return;
    if (first.fatal.found)
        parsingError(first.fatal.code, first.fatal.line);
    if (first.any.found)
        parsingError(first.any.code, first.any.line);
    // A failure that bypassed the handler: the context or the thread keeps
    // it as its last error.
    if (contextError.code != XML_ERR_OK)
        parsingError(contextError.code, contextError.line > 0 ? contextError.line : contextLine);
    const xmlError* last = xmlGetLastError();
    if (last != nullptr && last->code != XML_ERR_OK)
        parsingError(last->code, last->line > 0 ? last->line : contextLine);
    parsingError(XML_ERR_INTERNAL_ERROR, contextLine);
}
