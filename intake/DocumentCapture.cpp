#include "intake/DocumentCapture.h"

#include "core/LineList.h"
#include "xml/XmlScanner.h"
#include "intake/XmlView.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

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
    // Only a regular file: a fifo or a device would block or never end.
    struct stat info {};
    if (::stat(target->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return target;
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
        auto source = std::make_unique<TXmlParser>();
        if (const auto path = externalSourceInside(m_document, systemId))
            source->LoadFile(*path, 64);
        result = std::move(source);
    };
}

DocumentCapture::~DocumentCapture() = default;

void DocumentCapture::captureDocument(const std::string& path)
{
    loadXmlView(path);
    m_lines.clear();
    m_document = path;
    m_eee->setFilename(path);
    m_eee->ScanDocument();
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
