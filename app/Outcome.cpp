/*
 * Turns the result of one note's Save, or the exception that ended its capture or Save, into a
 * FileOutcome, and renders outcomes as one escaped line for the operator. A single table maps each
 * OutcomeKind to both its journal word and its window caption, and lookups in either direction
 * scan that table. outcomeOfFailure rethrows the exception to sort it by type and checks the
 * file's present state on disk to tell a malformed file from an entry passed over. absolutePath
 * cleans a path by text alone, without resolving links.
 */
#include "app/Outcome.h"

#include "core/AppError.h"
#include "intake/FolderListing.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

struct KindText {
    OutcomeKind kind;
    const char* name;
    const char* caption;
};

// Row order matters: textOf falls back to the second-to-last row, which must stay Failed, so a new
// row belongs before Failed.
const KindText kKinds[] = {
    {OutcomeKind::Imported, "imported", "imported"},
    {OutcomeKind::LinesDropped, "lines-dropped", "imported, lines dropped"},
    {OutcomeKind::NotArchived, "not-archived", "stored, not archived"},
    {OutcomeKind::HandOffOwed, "hand-off-owed", "stored, hand-off owed"},
    {OutcomeKind::Refused, "refused", "refused"},
    {OutcomeKind::Malformed, "malformed", "malformed"},
    {OutcomeKind::PassedOver, "passed-over", "passed over"},
    {OutcomeKind::Failed, "failed", "failed"},
    {OutcomeKind::HandedOffLater, "handed-off-later", "handed off later"},
};

const KindText& textOf(OutcomeKind kind)
{
    for (const KindText& text : kKinds) {
        if (text.kind == kind)
            return text;
    }
    // A kind that matches no row, such as an out-of-range value cast to OutcomeKind, reads as
    // "failed".
    return kKinds[std::size(kKinds) - 2]; // failed
}

} // namespace

const char* kindName(OutcomeKind kind)
{
    return textOf(kind).name;
}

const char* kindCaption(OutcomeKind kind)
{
    return textOf(kind).caption;
}

std::optional<OutcomeKind> kindFromName(const std::string& name)
{
    // The match is exact and case-sensitive, so "Failed" or "passed over" (the caption) gives
    // nullopt.
    for (const KindText& text : kKinds) {
        if (name == text.name)
            return text.kind;
    }
    return std::nullopt;
}

std::string FileOutcome::fileName() const
{
    const auto slash = path.rfind('/');
    // For example, "/in/a.xml" gives "a.xml", a path with no slash comes back whole, and a
    // trailing slash gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FileOutcome::sameAs(const FileOutcome& other) const
{
    // Every field is compared, so the same file with only a different message counts as news.
    return kind == other.kind && path == other.path && size == other.size && modifiedMs == other.modifiedMs
        && invoiceId == other.invoiceId && message == other.message;
}

FileOutcome outcomeOfSave(const SaveOutcome& save, const std::string& path)
{
    FileOutcome outcome;
    outcome.path = path;
    outcome.invoiceId = save.invoiceId;
    switch (save.kind) {
    case SaveKind::Busy:
        outcome.kind = OutcomeKind::PassedOver;
        outcome.message = "being imported by another desktop";
        break;
    case SaveKind::AlreadyStored:
        outcome.kind = OutcomeKind::PassedOver;
        outcome.message = "stored before";
        // An invalid storedAt leaves just "stored before; not imported again".
        if (save.storedAt.isValid())
            outcome.message += " on " + save.storedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
        outcome.message += "; not imported again";
        break;
    case SaveKind::ChangedSinceCapture:
        outcome.kind = OutcomeKind::PassedOver;
        outcome.message = "changed since it was read; read again at the next pass";
        break;
    case SaveKind::NotStored:
        outcome.kind = OutcomeKind::Failed;
        outcome.message = "not stored: " + save.transferFailure;
        break;
    case SaveKind::NotArchived:
        outcome.kind = OutcomeKind::NotArchived;
        // A failure after the commit (building the archive path) has no
        // problem of the move to tell.
        outcome.message = !save.archiveProblem.empty() ? save.archiveProblem : save.transferFailure;
        if (!save.handedOff)
            outcome.message += "; hand-off failed: " + save.handOffFailure;
        break;
    case SaveKind::HandOffOwed:
        outcome.kind = OutcomeKind::HandOffOwed;
        outcome.message = save.handOffFailure;
        break;
    case SaveKind::LinesDropped:
        outcome.kind = OutcomeKind::LinesDropped;
        // For example, droppedLines 1 gives "1 line was refused by the database for its values and
        // not stored".
        outcome.message = std::to_string(save.droppedLines)
            + (save.droppedLines == 1 ? " line was refused by the database for its values"
                                      : " lines were refused by the database for their values")
            + " and not stored";
        break;
    case SaveKind::Imported:
        // Imported keeps an empty message.
        outcome.kind = OutcomeKind::Imported;
        break;
    }
    return outcome;
}

FileOutcome outcomeOfFailure(const std::string& path, const std::exception_ptr& failure, FailedStep step)
{
    FileOutcome outcome;
    outcome.path = path;
    outcome.message = failureText(failure);
    // The size and time are filled only when the path is a regular file now, and the same facts
    // decide Malformed below.
    const auto facts = notefile::regularFile(path);
    if (facts) {
        outcome.size = facts->size;
        outcome.modifiedMs = facts->modifiedMs;
    }
    try {
        // The exception is rethrown only to sort it by type; NoteRefused is caught first, so it
        // stays Refused even if it also derives from AppError.
        std::rethrow_exception(failure);
    } catch (const NoteRefused&) {
        outcome.kind = OutcomeKind::Refused;
    } catch (const AppError&) {
        outcome.kind = OutcomeKind::Failed;
        // In the capture step, a regular file that failed is Malformed, and an existing entry that
        // is not one is PassedOver with the reason replacing the failure text. When lstat fails
        // too, nothing is there and the kind stays Failed; lstat does not follow links, so a
        // symbolic link counts as "not a regular file".
        if (step == FailedStep::Capture) {
            struct stat info {};
            if (facts) {
                outcome.kind = OutcomeKind::Malformed;
            } else if (::lstat(path.c_str(), &info) == 0) {
                outcome.kind = OutcomeKind::PassedOver;
                outcome.message = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
            }
        }
    } catch (...) {
        outcome.kind = OutcomeKind::Failed;
    }
    return outcome;
}

std::string outcomeLine(const FileOutcome& outcome)
{
    std::string line = kindName(outcome.kind);
    line += ' ';
    line += outcome.path.empty() ? "(typed lines)" : escapeControls(outcome.path);
    if (!outcome.invoiceId.empty())
        line += ", invoice " + escapeControls(outcome.invoiceId);
    if (!outcome.message.empty()) {
        // The database's messages come in several lines: one line here.
        std::string message = outcome.message;
        // Line breaks become blanks before escaping; left as they are, they would show up as "\n"
        // instead.
        for (char& c : message) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        line += ": " + escapeControls(message);
    }
    return line;
}

std::string escapeControls(const std::string& text)
{
    const auto isControl = [](unsigned char c) {
        return c < 32 || c == 127 || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
    };
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!isControl(c)) {
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            const char* const hex = "0123456789ABCDEF";
            out += "\\x";
            // For example, byte 0x1B gives 1 and 11 as its digits, so it is written as "\x1B".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string absolutePath(const std::string& path)
{
    if (path.empty())
        return path;
    std::string whole;
    if (path.front() != '/') {
        std::vector<char> buffer(4096);
        // getcwd fails with ERANGE only when the buffer is too short, so the buffer doubles from
        // 4096 until the path fits; any other error gives up.
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE)
                return path; // no current folder to stand on: left as given
            buffer.resize(buffer.size() * 2);
        }
        whole = buffer.data();
        whole += '/';
    }
    whole += path;

    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" lets the text after the last slash form a part. For example, "/a/./b/../c//" splits
    // into "", "a", ".", "b", "..", "c", "", "" and keeps a and c, giving "/a/c"; a ".." at the
    // root is dropped, so "/../x" gives "/x".
    while (start <= whole.size()) {
        size_t end = whole.find('/', start);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string cleaned;
    for (const std::string& part : parts)
        cleaned += "/" + part;
    // When every part cancels out, the result is the root "/".
    return cleaned.empty() ? "/" : cleaned;
}
