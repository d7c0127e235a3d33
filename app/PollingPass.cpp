#include "app/PollingPass.h"

#include "core/AppError.h"
#include "core/FaultPoint.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "intake/FolderListing.h"
#include "intake/ThreadTimer.h"
#include "transfer/NoteSave.h"

#include <exception>
#include <optional>
#include <set>

namespace {

const char* const kNotARegularFile = "not a regular file";
const char* const kAFolder = "a folder, not a file";
const char* const kNotLowerCaseXml = "only names ending in .xml (lower case) are read";

// The local database went away during the pass.
struct DatabaseLost {
    std::string message;
};

bool isConnectionLoss(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return ::isConnectionLoss(e);
    } catch (...) {
        return false;
    }
}

FileOutcome passedOver(const std::string& path, const std::string& why)
{
    FileOutcome outcome;
    outcome.kind = OutcomeKind::PassedOver;
    outcome.path = path;
    outcome.message = why;
    return outcome;
}

// Why an entry is not taken at all, or nullptr when it is.
const char* reasonToPassOver(const folderlisting::Entry& entry)
{
    if ((entry.attributes & ~folderlisting::kAttributeMask) != 0)
        return kNotARegularFile;
    if ((entry.attributes & folderlisting::kDirectory) != 0)
        return kAFolder;
    if (!folderlisting::hasXmlExtension(entry.name))
        return kNotLowerCaseXml;
    return nullptr;
}

// A file's outcome, or the outcome shell of a note that waits in the
// open group for its commit.
struct Taken {
    FileOutcome outcome;
    bool pending = false;
};

std::optional<Taken> captureAndSave(PassHost& core, const std::string& path, const notefile::Facts& facts,
                                    bool firstListed);

// The content hash of the file at path; "" when it cannot be read.
std::string hashOfFile(const std::string& path)
{
    const auto contents = notefile::readRegularFile(path);
    return contents ? notefile::contentHash(contents->bytes) : std::string();
}

// The outcome of a file refused or found malformed before and unchanged
// since; nullopt otherwise (a changed or new file is forgotten).
std::optional<FileOutcome> knownFailure(PassHost& core, const std::string& path, const notefile::Facts& facts)
{
    auto& known = core.knownFailures();
    const auto it = known.find(path);
    if (it == known.end())
        return std::nullopt;
    if (it->second.facts.sameState(facts)) {
        const std::string hash = hashOfFile(path);
        if (!hash.empty() && hash == it->second.hash)
            return it->second.outcome;
    }
    known.erase(it);
    return std::nullopt;
}

void rememberFailure(PassHost& core, const FileOutcome& outcome, const notefile::Facts& facts)
{
    if (outcome.kind != OutcomeKind::Refused && outcome.kind != OutcomeKind::Malformed)
        return;
    const auto now = notefile::regularFile(outcome.path);
    if (!now || !now->sameState(facts))
        return;
    const std::string hash = hashOfFile(outcome.path);
    if (!hash.empty())
        core.knownFailures()[outcome.path] = KnownFailure{facts, hash, outcome};
}

// Capture and Save of one file, as Open and Save do. Failures other than
// those of the capture and of Save reach the caller.
std::optional<Taken> takeFile(PassHost& core, const std::string& path, bool firstListed)
{
    if (const auto facts = notefile::regularFile(path)) {
        if (auto known = knownFailure(core, path, *facts))
            return Taken{*known};
        auto taken = captureAndSave(core, path, *facts, firstListed);
        if (taken && !taken->pending)
            rememberFailure(core, taken->outcome, *facts);
        return taken;
    }
    return std::nullopt; // gone since the listing: nothing waits
}

// `facts`: the file's state as takeFile found it, a moment before.
std::optional<Taken> captureAndSave(PassHost& core, const std::string& path, const notefile::Facts& facts,
                                    bool firstListed)
{
    if (firstListed)
        core.lines().clear();
    if (!core.db().Query1.isOpen())
        core.db().Query1.open();
    core.values().CurrentFilePath = path;

    FileOutcome outcome;
    outcome.path = path;
    outcome.size = facts.size;
    outcome.modifiedMs = facts.modifiedMs;

    try {
        core.captureNote(path);
        faultPoint("after-capture");
    } catch (const AppError&) {
        // Taken away meanwhile (archived by another desktop): no outcome.
        if (!notefile::regularFile(path))
            return std::nullopt;
        const FileOutcome failed = outcomeOfFailure(path, std::current_exception(), FailedStep::Capture);
        outcome.kind = failed.kind;
        outcome.message = failed.message;
        return Taken{outcome};
    }

    try {
        const SaveOutcome save = core.saveFromIntake();
        if (save.connectionLost)
            throw DatabaseLost{save.transferFailure};
        if (save.kind == SaveKind::Pending)
            return Taken{outcome, true};
        const FileOutcome saved = outcomeOfSave(save, path);
        outcome.kind = saved.kind;
        outcome.invoiceId = saved.invoiceId;
        outcome.message = saved.message;
    } catch (const DatabaseLost&) {
        throw;
    } catch (...) {
        if (isConnectionLoss(std::current_exception()))
            throw DatabaseLost{failureText(std::current_exception())};
        const FileOutcome failed = outcomeOfFailure(path, std::current_exception(), FailedStep::Save);
        // A refused note taken away meanwhile (archived by another
        // desktop) has no outcome.
        if (failed.kind == OutcomeKind::Refused && !notefile::regularFile(path))
            return std::nullopt;
        outcome.kind = failed.kind;
        outcome.message = failed.message;
        if (failed.kind != OutcomeKind::Refused)
            guarded([&] { outcome.invoiceId = core.staging().invoice.asText("id"); });
    }
    return Taken{outcome};
}

// The outcomes of the entries since the open group began, in listing
// order: each is recorded once the group's commit has decided the notes
// that wait in it.
class GroupedOutcomes {
public:
    GroupedOutcomes(PassHost& core, PassReport& report)
        : m_core(core)
        , m_report(report)
    {
    }
    ~GroupedOutcomes() { end(); }

    // Outcomes are recorded in listing order: one with no note waiting
    // before it at once, the others with the group's commit.
    void add(Taken taken)
    {
        m_waiting = m_waiting || taken.pending;
        m_taken.push_back(std::move(taken));
        if (!m_waiting)
            record();
    }
    // Commits the open group when it is full.
    void commitWhenFull()
    {
        if (m_core.noteSave().groupFull())
            commit();
    }
    // Commits the open group, records every outcome held and opens the next
    // group. Raises nothing.
    void commit()
    {
        record();
        m_core.noteSave().beginGroup();
    }
    // The same, with no group after it.
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        record();
        m_core.noteSave().endGroup();
    }

private:
    // The outcomes held, once the open group (when one waits) is committed.
    void record()
    {
        std::vector<SaveOutcome> decided;
        if (m_waiting && m_core.noteSave().groupOpen())
            decided = m_core.noteSave().endGroup();
        m_waiting = false;
        size_t next = 0;
        for (Taken& taken : m_taken) {
            if (taken.pending) {
                if (next >= decided.size())
                    continue;
                const SaveOutcome& save = decided[next++];
                if (save.connectionLost) {
                    // Not stored, and not failing: the database is away.
                    m_report.databaseLost = true;
                    if (m_report.startFailure.empty())
                        m_report.startFailure = save.transferFailure;
                    continue;
                }
                const FileOutcome saved = outcomeOfSave(save, taken.outcome.path);
                taken.outcome.kind = saved.kind;
                taken.outcome.invoiceId = saved.invoiceId;
                taken.outcome.message = saved.message;
            }
            guarded([&] { m_core.recordOutcome(taken.outcome); });
            m_report.outcomes.push_back(std::move(taken.outcome));
        }
        m_taken.clear();
    }

    PassHost& m_core;
    PassReport& m_report;
    std::vector<Taken> m_taken;
    bool m_waiting = false; // a note of m_taken waits in the open group
    bool m_ended = false;
};

// The loop over the listed entries; fills report.outcomes. The notes go in
// in groups (NoteSave::beginGroup).
void takeEntries(PassHost& core, PassReport& report)
{
    const auto entries = folderlisting::listEntries(report.folder);
    if (!entries)
        return;
    core.noteSave().beginGroup();
    GroupedOutcomes grouped(core, report);
    for (size_t i = 0; i < entries->size() && !report.databaseLost; ++i) {
        const folderlisting::Entry& entry = (*entries)[i];
        const std::string path = report.folder + "/" + entry.name;
        std::optional<Taken> taken;
        bool endLoop = false;
        PassDecision decision;
        if (const auto& hook = core.passFileHook())
            decision = hook(static_cast<int>(i), static_cast<int>(entries->size()), path);
        if (decision.step == PassStep::Stop) {
            report.stopped = true;
            break;
        }
        if (decision.step == PassStep::Skip)
            continue;
        if (decision.step == PassStep::PassOver) {
            taken = Taken{passedOver(path, decision.reason)};
        } else if (const char* why = reasonToPassOver(entry)) {
            taken = Taken{passedOver(path, why)};
        } else {
            try {
                taken = takeFile(core, path, i == 0);
            } catch (const DatabaseLost& lost) {
                report.databaseLost = true;
                report.startFailure = lost.message;
                break;
            } catch (...) {
                if (isConnectionLoss(std::current_exception())) {
                    report.databaseLost = true;
                    report.startFailure = failureText(std::current_exception());
                    break;
                }
                taken = Taken{FileOutcome{OutcomeKind::Failed, path, -1, 0, {}, failureText(std::current_exception())}};
                endLoop = true;
            }
        }
        if (taken)
            grouped.add(std::move(*taken));
        if (endLoop)
            break;
        grouped.commitWhenFull();
    }
    grouped.end();
}

// Before the files: what earlier passes (on any desktop) left unfinished.
// Moves into the archive cut short, hand-offs that died between the two
// phases of their commit, and calls that stored notes still owe (a note
// stored in this pass gets its next try in the next pass).
void settleEarlierWork(PassHost& core, PassReport& report)
{
    const std::string archiveFolder = core.db().Query1.field("MYDROPBOX");
    for (const NoteSave::Settled& note : core.noteSave().settleEarlierWork(report.folder, archiveFolder)) {
        // A note still owing its calls was reported so before: only the
        // completed hand-off is news.
        // The file's place now: the archive folder (the ledger holds its
        // name there) or, not archived yet, the intake folder.
        FileOutcome outcome;
        outcome.path = (note.archived ? archiveFolder : report.folder) + "/" + note.fileName;
        outcome.invoiceId = note.invoiceId;
        outcome.kind = OutcomeKind::HandedOffLater;
        core.recordOutcome(outcome);
        report.outcomes.push_back(std::move(outcome));
    }
}

// What still waits in the folder once the pass is over; known failures of
// files no longer there are forgotten.
void countWaiting(PassHost& core, PassReport& report)
{
    std::set<std::string> failing;
    for (const FileOutcome& outcome : report.outcomes) {
        if (isFailure(outcome.kind))
            failing.insert(outcome.fileName());
    }
    std::set<std::string> listed;
    if (const auto entries = folderlisting::listEntries(report.folder)) {
        report.waiting = static_cast<int>(entries->size());
        for (const auto& entry : *entries) {
            report.failing += failing.count(entry.name) > 0 ? 1 : 0;
            listed.insert(report.folder + "/" + entry.name);
        }
    }
    auto& known = core.knownFailures();
    for (auto it = known.begin(); it != known.end();)
        it = listed.count(it->first) > 0 ? std::next(it) : known.erase(it);
}

} // namespace

PassReport runPollingPass(PassHost& core)
{
    PassReport report;
    DbComponents& db = core.db();
    core.MYTIMER().setActive(false);
    try {
        db.Session1.close();
        db.Query1.open();
        report.folder = db.Query1.field("MYLINK");
        report.configRow = db.Query1.hasRow();
        report.started = true;
    } catch (const DbError& failure) {
        report.startFailure = failure.what();
        report.startFailureCode = failure.code();
    } catch (...) {
        report.startFailure = failureText(std::current_exception());
    }

    if (report.started) {
        // The second database stays attached, its calls prepared, from one
        // hand-off of the pass to the next.
        db.skua.keepAttached(true);
        settleEarlierWork(core, report);
        takeEntries(core, report);
        countWaiting(core, report);
    }

    if (report.started)
        core.noteSave().finishRun();
    db.skua.keepAttached(false);
    core.MYTIMER().setActive(true);
    db.Session1.close();
    return report;
}
