/*
 * Gathers a read-only status report for one desktop: whether the local and second databases
 * answer, what is wrong with the intake folder, which files wait there with their latest journal
 * entry, which hand-offs are still owed or unsettled, and whether the journal file can be written.
 * gatherStatus drives everything over a core whose start-up has already run. It reads the
 * configuration fields first, because readLedger builds the owed paths from those folders.
 * readLedger reads the ledger inside one transaction and classifies hand-off rows only after that
 * transaction is committed. Failures of the ledger read and of opening the second database are
 * stored as text in the report.
 */
#include "app/Status.h"

#include "app/Form1Core.h"
#include "core/AppError.h"
#include "core/DbComponents.h"
#include "intake/FolderListing.h"
#include "transfer/NoteLedger.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The hand-offs written down before their calls, read past any transaction
// in limbo (the committed state: the note of a hand-off that rode in the
// note's own transaction has no committed row while that is in limbo).
const char* const kUnsettled =
    "select h.LOCAL_TRA, h.SECOND_TRA, h.ATTACHMENT_ID, h.STARTED_AT, f.INVOICE_ID, f.FILE_NAME "
    "from NOTE_HANDOFFS h left join NOTE_FILES f on f.FILE_HASH = h.FILE_HASH "
    "order by h.LOCAL_TRA";

// Returns the folder part of a path: "." when there is no slash, "/" when the only slash is the
// first byte, else everything before the last slash; "/var/j.log" gives "/var", "j.log" gives ".".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Turns the ledger's owed bit mask into call names, bit 1 for DOINVOICE and bit 2 for DOINVOICE2;
// 3 gives both in that order, 0 gives none, and any other bit is ignored.
std::vector<std::string> owedCalls(int owed)
{
    std::vector<std::string> calls;
    if ((owed & 1) != 0)
        calls.emplace_back("DOINVOICE");
    if ((owed & 2) != 0)
        calls.emplace_back("DOINVOICE2");
    return calls;
}

// Fills report.owed and report.unsettled, so report.intakeFolder and report.archiveFolder must
// already be set. Exceptions from the reads reach the caller, and whatever was pushed before the
// failure stays in the report.
void readLedger(Form1Core& core, StatusReport& report)
{
    Connection& server = core.db().server;
    std::vector<UnsettledHandOff> rows;
    std::set<long long> othersAlive;
    {
        // The committed state, past any hand-off in limbo.
        TransactionGuard reading(server, TransactionGuard::Access::ReadPastLimbo);
        // An owed note's path is its folder, then "/", then its file name; an empty folder
        // therefore yields a path starting with "/".
        for (const NoteLedger::Owed& note : core.ledger().owedNotes()) {
            OwedHandOff owed;
            owed.invoiceId = note.invoiceId;
            owed.archived = note.archived;
            owed.path = (note.archived ? report.archiveFolder : report.intakeFolder) + "/" + note.fileName;
            owed.calls = owedCalls(note.owed);
            owed.lastError = note.lastError;
            report.owed.push_back(std::move(owed));
        }
        // The left join keeps every hand-off row, including one whose file hash matches no
        // NOTE_FILES row.
        Statement unsettled(server, kUnsettled);
        unsettled.open();
        for (; !unsettled.eof(); unsettled.next()) {
            UnsettledHandOff row;
            row.localTransaction = unsettled.value("LOCAL_TRA").toLongLong();
            row.secondTransaction = unsettled.value("SECOND_TRA").toLongLong();
            row.attachment = unsettled.value("ATTACHMENT_ID").toLongLong();
            row.startedAt = unsettled.value("STARTED_AT").toDateTime();
            row.invoiceId = unsettled.asText("INVOICE_ID");
            row.fileName = unsettled.asText("FILE_NAME");
            rows.push_back(std::move(row));
        }
        unsettled.close();
        // The attachments held by other live desktops are read only when there is a row to
        // classify, in the same committed state as the rows.
        if (!rows.empty())
            othersAlive = core.ledger().attachmentsAliveElsewhere();
        // The read transaction ends here, before the per-row transaction-state checks below.
        reading.commit();
    }

    // Each row: in limbo (either side's transaction, as its database tells),
    // in flight (the desktop that wrote it still lives), or a finished
    // hand-off whose record a later one forgets (not told).
    for (UnsettledHandOff& row : rows) {
        // The local transaction is asked first; the second database is asked about the second
        // transaction, under guarded, only when the local one is not in limbo.
        bool inLimbo = transactionState(server, row.localTransaction) == TransactionState::Limbo;
        if (!inLimbo) {
            guarded([&] {
                inLimbo = transactionState(core.db().skua, row.secondTransaction) == TransactionState::Limbo;
            });
        }
        // A row in limbo is kept with inLimbo set, a row whose attachment another live desktop
        // holds is kept as in flight, and any other row is a finished record and is dropped.
        if (inLimbo) {
            row.inLimbo = true;
            report.unsettled.push_back(std::move(row));
        } else if (othersAlive.count(row.attachment) > 0) {
            report.unsettled.push_back(std::move(row));
        }
    }
    // The second database, which the check above may have opened, is closed before returning.
    guarded([&] { core.db().skua.close(); });
}

} // namespace

// Checks, in this order, the configuration row, an empty folder name, stat, the folder type, and
// then read and search permission; the first failing check decides the text, and "" means every
// check passed. errno is read straight after the call that failed.
std::string intakeFolderProblem(bool configRow, const std::string& folder)
{
    if (!configRow)
        return "the local database has no configs row: no intake folder to watch";
    if (folder.empty())
        return "the configs row names no intake folder (MYLINK is empty)";
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "the intake folder " + folder + " does not exist";
        return "the intake folder " + folder + " cannot be read: " + std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode))
        return "the intake folder " + folder + " is not a folder";
    if (::access(folder.c_str(), R_OK | X_OK) != 0)
        return "the intake folder " + folder + " cannot be read: " + std::strerror(errno);
    return {};
}

// Builds one WaitingFile per listed entry and then scans the journal tail once. For each listed
// path it keeps the entry with the greatest last time; on a tie the entry read later wins, because
// of <=. For example, entries with last times 10:00 and 10:05 for the same path leave the 10:05
// one.
std::vector<WaitingFile> waitingFiles(const Journal& journal, const std::string& folder)
{
    std::vector<WaitingFile> waiting;
    const auto entries = folderlisting::listEntries(folder);
    // When the folder cannot be listed, or lists nothing, the result is empty and the journal is
    // not read.
    if (!entries || entries->empty())
        return waiting;
    std::map<std::string, size_t> byPath;
    for (const folderlisting::Entry& entry : *entries) {
        // The key is matched byte for byte against each journal outcome's path, so it is built
        // exactly as folder, "/", then the name.
        byPath.emplace(folder + "/" + entry.name, waiting.size());
        waiting.push_back({folder + "/" + entry.name, std::nullopt});
    }
    JournalFilter recent;
    recent.withinBytes = JournalFile::kTailBytes;
    for (JournalEntry& entry : journal.entries(recent)) {
        const auto found = byPath.find(entry.outcome.path);
        if (found == byPath.end())
            continue;
        std::optional<JournalEntry>& last = waiting[found->second].last;
        if (!last || last->last <= entry.last)
            last = std::move(entry);
    }
    return waiting;
}

// Counts waiting files whose latest entry is a failure kind; a file with no journal entry does not
// count.
int StatusReport::failingCount() const
{
    int failing = 0;
    for (const WaitingFile& file : waiting)
        failing += file.failing() ? 1 : 0;
    return failing;
}

bool StatusReport::needsAttention() const
{
    return !local.reachable || !second.reachable || !intakeProblem.empty() || failingCount() > 0 || !owed.empty()
        || !unsettled.empty() || !ledgerProblem.empty() || !journalProblem.empty();
}

// The local part is filled only when the start-up succeeded and Query1 is open. The second
// database is probed regardless, and the waiting files are listed only when the intake folder has
// no problem.
StatusReport gatherStatus(Form1Core& core, const std::string& startFailure)
{
    StatusReport report;
    DbComponents& db = core.db();
    report.local.name = db.server.param("SERVER NAME").value_or("");
    // When the start-up succeeded but Query1 is closed, the local database is reported unreachable
    // with an empty problem text.
    report.local.reachable = startFailure.empty() && db.Query1.isOpen();
    report.local.problem = report.local.reachable ? "" : startFailure;
    if (report.local.reachable) {
        report.configRow = db.Query1.hasRow();
        report.intakeFolder = db.Query1.field("MYLINK");
        report.archiveFolder = db.Query1.field("MYDROPBOX");
        report.intakeProblem = intakeFolderProblem(report.configRow, report.intakeFolder);
        report.ledger = core.ledgerInUse();
        if (report.ledger) {
            try {
                readLedger(core, report);
            } catch (...) {
                report.ledgerProblem = failureText(std::current_exception());
            }
        }
    }

    report.second.name = db.skua.param("SERVER NAME").value_or("");
    // The second database is opened only to see that it answers; the close below runs whether or
    // not the open succeeded.
    try {
        db.skua.open();
        report.second.reachable = true;
    } catch (...) {
        report.second.problem = failureText(std::current_exception());
    }
    db.skua.close();

    if (report.intakeProblem.empty() && report.local.reachable)
        report.waiting = waitingFiles(core.journal(), report.intakeFolder);
    JournalFilter recent;
    recent.withinBytes = JournalFile::kTailBytes;
    for (const JournalEntry& entry : core.journal().entries(recent)) {
        // lastOutcome starts invalid, so the first entry is always taken; after that only a later
        // last time replaces it.
        if (!report.lastOutcome.isValid() || report.lastOutcome < entry.last)
            report.lastOutcome = entry.last;
    }
    // Only a journal backed by a file has a path to report and check.
    if (const auto* file = dynamic_cast<const JournalFile*>(&core.journal())) {
        report.journalPath = file->path();
        report.journalProblem = journalWritable(file->path());
    }
    return report;
}

// An existing path must be a regular file writable by this process. A missing path needs a folder
// that allows writing and search, so that the file can be created. Any other stat error is
// reported as it stands; for example, a missing "/var/j.log" under an unwritable "/var" gives
// "cannot create /var/j.log: Permission denied".
std::string journalWritable(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode))
            return "cannot write " + path + ": not a regular file";
        if (::access(path.c_str(), W_OK) != 0)
            return "cannot write " + path + ": " + std::strerror(errno);
        return {};
    }
    if (errno != ENOENT)
        return "cannot write " + path + ": " + std::strerror(errno);
    const std::string folder = folderOf(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "cannot create " + path + ": " + std::strerror(errno);
    return {};
}
