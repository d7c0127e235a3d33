/*
 * Runs one polling pass: holds the timer, reopens the session and configuration query, lists the
 * intake folder, and for each accepted entry captures the document and runs the import, then
 * reactivates the timer. Each stage catches its own failures and reports them through the optional
 * report callback, so nothing escapes runPollingPass. The listing helpers here match pattern,
 * extension and attribute bits as described in the header.
 */
#include "intake/FolderPolling.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "intake/DocumentCapture.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "intake/ThreadTimer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace folderlisting {

bool matchesXmlPattern(const std::string& name)
{
    static const std::string suffix = ".xml";
    if (name.size() < suffix.size())
        return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[name.size() - suffix.size() + i]);
        if (std::tolower(c) != suffix[i])
            return false;
    }
    return true;
}

bool hasXmlExtension(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot, std::string::npos, ".xml") == 0;
}

std::optional<std::vector<Entry>> listEntries(const std::string& folder)
{
    const std::string dirPath = folder + "/";
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr)
        return std::nullopt;

    std::vector<Entry> entries;
    while (const dirent* found = ::readdir(dir)) {
        const std::string name = found->d_name;
        if (name == "." || name == ".." || !matchesXmlPattern(name))
            continue;
        const std::string path = dirPath + name;
        Entry entry{name, kOtherAttribute};
        struct stat info {};
        // lstat: a symbolic link is reported as itself (a reparse point),
        // never as the file it leads to.
        if (::lstat(path.c_str(), &info) == 0) {
            unsigned attributes = 0;
            if (S_ISREG(info.st_mode)) {
                attributes = kArchive;
                if (::access(path.c_str(), W_OK) != 0)
                    attributes |= kReadOnly;
            } else if (S_ISDIR(info.st_mode)) {
                attributes = kDirectory;
            } else {
                attributes = kOtherAttribute;
            }
            if (name[0] == '.')
                attributes |= kHidden;
            entry.attributes = attributes;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);

    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (entries.empty())
        return std::nullopt; // like a pattern without a match
    return entries;
}

} // namespace folderlisting

namespace {

// Import output lines starting with this text are collected into the "with error lines" report.
const std::string kErrorLinePrefix = " Error To Transfer To ";

void tell(PollingContext& context, const std::string& line)
{
    if (context.report)
        context.report(line);
}

// One listed entry, steps 6.3 to 6.7 of the pass. Failures other than those
// of the capture and of the import reach the caller.
void importEntry(PollingContext& context, const std::string& folder, const std::string& name, bool firstListed)
{
    // Keyed to index 0 of the listing, not the first entry imported: when that entry is filtered
    // out, the list is not cleared in this pass.
    if (firstListed)
        context.lines.clear();
    if (!context.db.Query1.isOpen())
        context.db.Query1.open();
    context.values.CurrentFilePath = folder + "/" + name;
    const std::string path = context.values.CurrentFilePath;

    // A document that the XML view rejects (still being written, malformed,
    // a folder) is passed over and stays for the next pass; the files after
    // it are still taken.
    try {
        context.capture.captureDocument(path);
    } catch (...) {
        tell(context, "skipped " + path + ": " + failureText(std::current_exception()));
        return;
    }

    // Only lines the import adds after the capture are checked for the error prefix.
    const int before = context.lines.count();
    try {
        if (context.RzBitBtn4Click)
            context.RzBitBtn4Click();
    } catch (...) {
        tell(context, "failed " + path + ": " + failureText(std::current_exception()));
        return;
    }
    std::string errors;
    for (int i = before; i < context.lines.count(); ++i) {
        const std::string& line = context.lines.entry(i);
        if (line.compare(0, kErrorLinePrefix.size(), kErrorLinePrefix) == 0)
            errors += (errors.empty() ? "" : ";") + line;
    }
    if (errors.empty())
        tell(context, "imported " + path);
    else
        tell(context, "imported " + path + " with error lines:" + errors);
}

} // namespace

void runPollingPass(PollingContext& context)
{
    // Inactive before any database work, so the timer cannot start a new delay while the pass
    // runs.
    context.MYTIMER.setActive(false);
    try {
        context.db.Session1.close();
        context.db.Query1.open();
    } catch (...) {
        // The pass ends here, but polling goes on: the next pass tries again
        // once the database is back.
        tell(context, "pass failed: " + failureText(std::current_exception()));
        context.MYTIMER.setActive(true);
        context.db.Session1.close();
        return;
    }

    try {
        // The folder path comes from the freshly opened query; an entry X is then read as folder +
        // "/" + X.
        const std::string folder = context.db.Query1.field("MYLINK");
        if (const auto entries = folderlisting::listEntries(folder)) {
            for (size_t i = 0; i < entries->size(); ++i) {
                const auto& entry = (*entries)[i];
                // Any bit above the mask, for example kOtherAttribute (1024) for a fifo or link,
                // excludes the entry; a folder (16) passes this test and is rejected later by the
                // capture.
                if ((entry.attributes & ~folderlisting::kAttributeMask) != 0)
                    continue;
                if (!folderlisting::hasXmlExtension(entry.name))
                    continue;
                importEntry(context, folder, entry.name, i == 0);
            }
        }
    } catch (...) {
        tell(context, "pass failed: " + failureText(std::current_exception()));
    }

    context.MYTIMER.setActive(true);
    context.db.Session1.close();
}
