#include "intake/DocumentCapture.h"

#include "core/StageTimes.h"

#include "core/LineList.h"
#include "xml/XmlScanner.h"
#include "intake/XmlView.h"

#include "core/AppError.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::optional<std::string> realPath(const std::string& path)
{
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return std::nullopt;
    return std::string(resolved);
}

} // namespace

std::optional<std::string> externalSourceInside(const std::string& documentPath, const std::string& systemId)
{
    std::string id = systemId;
    for (char& c : id) {
        if (c == '\\')
            c = '/';
    }
    // Absolute: a root, a network share or a drive letter.
    if (id.empty() || id[0] == '/' || (id.size() >= 2 && id[1] == ':'))
        return std::nullopt;

    const auto slash = documentPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : documentPath.substr(0, slash);
    const auto base = realPath(folder);
    const auto target = realPath(folder + "/" + id);
    if (!base || !target)
        return std::nullopt;
    const std::string prefix = *base == "/" ? "/" : *base + "/";
    if (target->compare(0, prefix.size(), prefix) != 0 || target->size() == prefix.size())
        return std::nullopt;
    // Only a regular file: a fifo or a device would block or never end. Only
    // one link: a hard link is another name of a file that may lie anywhere.
    struct stat info {};
    if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1)
        return std::nullopt;
    return target;
}

std::unique_ptr<TXmlParser> loadExternalSource(const std::string& documentPath, const std::string& systemId)
{
    auto source = std::make_unique<TXmlParser>();
    const auto path = externalSourceInside(documentPath, systemId);
    if (!path)
        return source;
    // The path has no symbolic link left; one put in its last place since is
    // not followed, and a FIFO is not waited on.
    const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return source;
    struct stat opened {};
    struct stat named {};
    // The opened file must be the accepted one: a folder on the way swapped
    // for a link since the check would have led elsewhere.
    const bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1
                      && ::stat(path->c_str(), &named) == 0 && named.st_dev == opened.st_dev
                      && named.st_ino == opened.st_ino && realPath(*path) == path;
    if (same)
        source->LoadOpenFile(fd, *path);
    ::close(fd);
    return source;
}

DocumentCapture::DocumentCapture(LineList& lines)
    : m_lines(lines)
    , m_eee(std::make_unique<TEasyXmlScanner>())
{
    TEasyXmlScanner& eee = *m_eee;
    eee.setNormalize(true);
    eee.OnStartTag = [this](TCustomXmlScanner& sender, const std::string& tagName, TAttrList& attributes) {
        eeeStartTag(static_cast<TEasyXmlScanner&>(sender), tagName, attributes);
    };
    eee.OnContent = [this](TCustomXmlScanner& sender, const std::string& content) {
        eeeContent(static_cast<TEasyXmlScanner&>(sender), content);
    };
    eee.OnEndTag = [this](TCustomXmlScanner& sender, const std::string& tagName) {
        eeeEndTag(static_cast<TEasyXmlScanner&>(sender), tagName);
    };
    eee.OnLoadExternal = [this](TCustomXmlScanner&, const std::string& systemId, const std::string&,
                                const std::string&, std::unique_ptr<TXmlParser>& result) {
        result = loadExternalSource(m_document, systemId);
    };
}

DocumentCapture::~DocumentCapture() = default;

void DocumentCapture::captureDocument(const std::string& path)
{
    m_captured.reset();
    const std::optional<notefile::Facts> before = notefile::regularFile(path);
    {
        StageTimer timer("xml-view");
        loadXmlView(path);
    }
    StageTimer timer("capture");
    m_lines.clear();
    m_document = path;
    m_eee->setFilename(path);
    if (before) {
        // The bytes the scanner loaded are the note's: hashed here, never
        // read again.
        const TScannerXmlParser& loaded = m_eee->Tokenizer();
        const size_t size = loaded.TextBuffer() && loaded.TextBufferSize() > 0
            ? static_cast<size_t>(loaded.TextBufferSize() - 1) : 0;
        CapturedFile file;
        file.path = path;
        file.hash = notefile::contentHash(std::string_view(loaded.TextBuffer() ? loaded.TextBuffer() : "", size));
        file.facts = *before;
        const std::optional<notefile::Facts> after = notefile::regularFile(path);
        file.steady = after && after->sameState(*before) && static_cast<std::int64_t>(size) == before->size;
        m_captured = std::move(file);
    }
    m_eee->ScanDocument();
    if (m_eee->Tokenizer().ExpansionStopped()) {
        // What was captured before the stop is no reading of the note.
        m_lines.clear();
        throw AppError(kExpansionStopped);
    }
    if (m_captured)
        m_captured->linesHash = notefile::linesHash(m_lines.lines());
        m_captured->lines = &m_lines;
        m_captured->linesRevision = m_lines.revision();
}

void DocumentCapture::eeeStartTag(TEasyXmlScanner&, const std::string& tagName, TAttrList&)
{
    m_lines.append(tagName);
}

void DocumentCapture::eeeContent(TEasyXmlScanner&, const std::string& content)
{
    m_lines.append(content);
}

void DocumentCapture::eeeEndTag(TEasyXmlScanner&, const std::string&)
{
}
