#include "app/PollingPass.h"

#include "app/Form1Core.h"
#include "core/AppError.h"
#include "core/FaultPoint.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "intake/FolderListing.h"
#include "intake/ThreadTimer.h"
#include "transfer/ArchiveMove.h"
#include "transfer/NoteLedger.h"

#include <exception>
#include <optional>
#include <set>

namespace {

const char* const kNotARegularFile = "not a regular file";
const char* const kAFolder = "a folder, not a file";
const char* const kNotLowerCaseXml = "only names ending in .xml (lower case) are read";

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

// Capture and Save of one file, as Open and Save do. Failures other than
// those of the capture and of Save reach the caller.
std::optional<FileOutcome> takeFile(Form1Core& core, const std::string& path, bool firstListed)
{
    if (firstListed)
        core.lines().clear();
    if (!core.db().Query1.isOpen())
        core.db().Query1.open();
    core.values().CurrentFilePath = path;

    const auto facts = notefile::regularFile(path);
    if (!facts)
        return std::nullopt; // gone since the listing: nothing waits
    FileOutcome outcome;
    outcome.path = path;
    outcome.size = facts->size;
    outcome.modifiedMs = facts->modifiedMs;

    try {
        core.captureNote(path);
        faultPoint("after-capture");
    } catch (const NoteRefused& refusal) {
        // Taken away meanwhile (archived by another desktop): no outcome.
        if (!notefile::regularFile(path))
            return std::nullopt;
        outcome.kind = OutcomeKind::Refused;
        outcome.message = refusal.what();
        return outcome;
    } catch (const AppError& rejection) {
        if (!notefile::regularFile(path))
            return std::nullopt;
        outcome.kind = OutcomeKind::Malformed;
        outcome.message = rejection.what();
        return outcome;
    }

    try {
        const FileOutcome saved = outcomeOfSave(core.saveFromIntake(), path);
        outcome.kind = saved.kind;
        outcome.invoiceId = saved.invoiceId;
        outcome.message = saved.message;
    } catch (const NoteRefused& refusal) {
        if (!notefile::regularFile(path))
            return std::nullopt;
        outcome.kind = OutcomeKind::Refused;
        outcome.message = refusal.what();
    } catch (...) {
        outcome.kind = OutcomeKind::Failed;
        outcome.message = failureText(std::current_exception());
        guarded([&] { outcome.invoiceId = core.staging().invoice.asText("id"); });
    }
    return outcome;
}

// The loop over the listed entries; fills report.outcomes.
void takeEntries(Form1Core& core, PassReport& report)
{
    const auto entries = folderlisting::listEntries(report.folder);
    if (!entries)
        return;
    for (size_t i = 0; i < entries->size(); ++i) {
        const folderlisting::Entry& entry = (*entries)[i];
        const std::string path = report.folder + "/" + entry.name;
        std::optional<FileOutcome> outcome;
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
            outcome = passedOver(path, decision.reason);
        } else if (const char* why = reasonToPassOver(entry)) {
            outcome = passedOver(path, why);
        } else {
            try {
                outcome = takeFile(core, path, i == 0);
            } catch (...) {
                outcome = FileOutcome{OutcomeKind::Failed, path, -1, 0, {}, failureText(std::current_exception())};
                endLoop = true;
            }
        }
        if (outcome) {
            core.recordOutcome(*outcome);
            report.outcomes.push_back(std::move(*outcome));
        }
        if (endLoop)
            break;
    }
}

// Before the files: what earlier passes (on any desktop) left unfinished.
// Moves into the archive cut short, hand-offs that died between the two
// phases of their commit, and calls that stored notes still owe (a note
// stored in this pass gets its next try in the next pass).
void settleEarlierWork(Form1Core& core, PassReport& report)
{
    if (!core.ledgerInUse())
        return;
    const std::string archiveFolder = core.db().Query1.field("MYDROPBOX");
    if (!report.folder.empty() && !archiveFolder.empty())
        cleanUpArchiveMoves(report.folder, archiveFolder);
    guarded([&] { core.ledger().recoverHandOffs(); });
    std::vector<NoteLedger::Owed> owed;
    guarded([&] { owed = core.ledger().owedNotes(); });
    for (const NoteLedger::Owed& note : owed) {
        const NoteLedger::HandOff done = core.ledger().handOffOwed(note.hash, core.lines());
        // A note still owing its calls was reported so before: only the
        // completed hand-off is news.
        if (done.kind != NoteLedger::HandOffKind::Done)
            continue;
        FileOutcome outcome;
        outcome.path = report.folder + "/" + note.fileName;
        outcome.invoiceId = note.invoiceId;
        outcome.kind = OutcomeKind::Imported;
        core.recordOutcome(outcome);
        report.outcomes.push_back(std::move(outcome));
    }
}

// What still waits in the folder once the pass is over.
void countWaiting(PassReport& report)
{
    std::set<std::string> failing;
    for (const FileOutcome& outcome : report.outcomes) {
        if (isFailure(outcome.kind))
            failing.insert(outcome.fileName());
    }
    if (const auto entries = folderlisting::listEntries(report.folder)) {
        report.waiting = static_cast<int>(entries->size());
        for (const auto& entry : *entries)
            report.failing += failing.count(entry.name) > 0 ? 1 : 0;
    }
}

} // namespace

PassReport runPollingPass(Form1Core& core)
{
    PassReport report;
    DbComponents& db = core.db();
    core.MYTIMER().setActive(false);
    try {
        db.Session1.close();
        db.Query1.open();
        report.folder = db.Query1.field("MYLINK");
        report.started = true;
    } catch (const DbError& failure) {
        report.startFailure = failure.what();
        report.startFailureCode = failure.code();
    } catch (...) {
        report.startFailure = failureText(std::current_exception());
    }

    if (report.started) {
        settleEarlierWork(core, report);
        takeEntries(core, report);
        countWaiting(report);
    }

    core.MYTIMER().setActive(true);
    db.Session1.close();
    return report;
}
