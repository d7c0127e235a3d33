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

} // namespace

void loadXmlView(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw AppError("XML file not found");

    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            throw AppError("XML file not found"); // vanished since the check
        parsingError(XML_IO_LOAD_ERROR, 0);
    }

    xmlInitParser();
    QuietGenericErrors quiet;
    xmlResetLastError();

    // The parser's own SAX2 handlers, except that elements, text and the
    // other content events build nothing: only the document type's
    // declarations are kept (internal entities must resolve), so memory stays
    // flat however large the file is, while the checks, the error codes and
    // the lines are those of a full DOM load.
    xmlSAXHandler sax;
    xmlSAXVersion(&sax, 2);
    sax.startElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                            const xmlChar**) {};
    sax.endElementNs = [](void*, const xmlChar*, const xmlChar*, const xmlChar*) {};
    sax.characters = [](void*, const xmlChar*, int) {};
    sax.ignorableWhitespace = [](void*, const xmlChar*, int) {};
    sax.cdataBlock = [](void*, const xmlChar*, int) {};
    sax.comment = [](void*, const xmlChar*) {};
    sax.processingInstruction = [](void*, const xmlChar*, const xmlChar*) {};
    sax.reference = [](void*, const xmlChar*) {};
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
