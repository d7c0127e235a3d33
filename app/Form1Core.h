#pragma once
// The main window's non-visual part: every component the window owns
// (database session, connections, statements, staging tables, line list,
// XML scanner, polling timer, program-wide values, the journal of outcomes)
// and the work behind each handler. The Qt window and the command line bind
// to it; tests drive it without a window.
//
// Handlers raise AppError (or DbError) for failures that the caller shows;
// they run on the user-interface thread only.

#include "app/Journal.h"
#include "app/Outcome.h"
#include "app/PollingPass.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/Clock.h"
#include "core/ProgramValues.h"
#include "intake/FolderListing.h"
#include "transfer/NoteSave.h"

#include <QDateTime>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct StagingTables;
class NoteLedger;
class DocumentCapture;
class ThreadTimer;

class Form1Core : public PassHost {
public:
    // `exeDir` is the folder where `ip.txt` is looked for (the executable's).
    explicit Form1Core(std::string exeDir);
    ~Form1Core() override;
    Form1Core(const Form1Core&) = delete;
    Form1Core& operator=(const Form1Core&) = delete;

    // Start-up: closes the session if open, reads `ip.txt` into the server
    // name (an empty line removes it) and opens `Query1`. Failures propagate;
    // whatever ran before the failure stands.
    void FormCreate();
    // Shut-down: stops the timer and closes the session. Always true.
    bool FormCloseQuery();

    // Open, after the dialog: `chosen` is the operator's file, or nullopt when
    // the dialog was cancelled (nothing changes then). Clears the line list,
    // captures the file (captureNote), then makes it the current file.
    void RzBitBtn2Click(const std::optional<std::string>& chosen);
    // "Save path".
    void RzBitBtn3Click();
    // Save: interpretation, transfer, hand-off of the current document
    // (NoteSave). A note stored before (same bytes or same id, by any
    // desktop) is not saved again unless `importAgain` (the operator
    // confirmed): the outcome is then AlreadyStored with its time.
    // Returns what happened (the error lines it appended included). A
    // failure that leaves Save propagates: NoteRefused for a note that is
    // refused (the staging tables are then emptied, so that the grids do not
    // show it as read), AppError or DbError otherwise (the staging tables
    // keep what was filled).
    SaveOutcome RzBitBtn4Click(bool importAgain = false);
    // Save of a note from the intake (polling pass, import command): as
    // RzBitBtn4Click, but a file whose bytes are already stored is not
    // imported again, only archived and handed off as far as still owed.
    SaveOutcome saveFromIntake() override;
    // Auto Read ticked or unticked.
    void CheckBox1Click(bool checked);
    // One polling pass (runPollingPass); its report then goes to lastPass()
    // and to the pass listener.
    void MYTIMERTimer();

    // The capture of the note at path, as Open and the polling pass run it:
    // a UTF-16 note is refused with NoteRefused "UTF-16 delivery notes are
    // not supported" (the line list untouched); otherwise DocumentCapture::
    // captureDocument.
    void captureNote(const std::string& path) override;
    // Save of the current document by the operator (the Save button, the
    // import command): RzBitBtn4Click, and its outcome for `CurrentFilePath`
    // recorded (not for AlreadyStored, where nothing was done: the operator's
    // answer decides). A failure that leaves Save is recorded as refused or
    // failed and then propagates as it came.
    // From the intake while a group is open (beginGroup), the outcome is
    // Pending and recorded when endGroup() has decided it.
    enum class Intake { No, Yes };
    SaveOutcome saveAndRecord(Intake fromIntake = Intake::No, bool importAgain = false);
    // Notes from the intake saved together (NoteSave::beginGroup), for the
    // import command: endGroup() commits them, records each outcome and
    // returns them in the order saved.
    void beginGroup();
    std::vector<SaveOutcome> endGroup();
    // Records one outcome in the journal, at the clock's time, and tells the
    // outcome listener. A relative path is recorded made absolute
    // (absolutePath), so that the journal names the file wherever it is read.
    void recordOutcome(const FileOutcome& outcome) override;
    // Why the journal could not be written the last time it was; "" while
    // it is written. Recording goes on regardless (windows-1252).
    std::string journalProblem() const { return m_journal->writeProblem(); }

    // The note ledger (claims, stored notes, owed hand-offs) and, when the
    // local database lacks its tables, the start-up's word about it ("" when
    // it has them).
    NoteLedger& ledger() { return *m_ledger; }
    // The owner of Save (and of the work earlier Saves left unfinished).
    NoteSave& noteSave() override { return *m_noteSave; }
    // The time source of the interpretation, the transfer and the journal.
    const Clock& clock() const { return m_coreClock; }
    const std::string& ledgerWarning() const { return m_ledgerWarning; }
    // Whether the ledger is in use for the current attachment of `server`.
    bool ledgerInUse();

    // Files that passes refused or found malformed, by path, as they were
    // then: a pass that meets one again unchanged (same size, times and
    // content hash) reports it again without capturing it (its refusal
    // depends on its bytes alone). Entries of files no longer listed go.
    using KnownFailure = ::KnownFailure;
    std::map<std::string, KnownFailure>& knownFailures() override { return m_knownFailures; }

    // The report of the last polling pass; nullopt before the first.
    const std::optional<PassReport>& lastPass() const { return m_lastPass; }
    // Since when passes have failed to start, one after the other; invalid
    // while the last pass started (or none ran).
    const QDateTime& unreachableSince() const { return m_unreachableSince; }
    // The intake folder as last read from the configuration row ("" before).
    const std::string& lastIntakeFolder() const { return m_lastIntakeFolder; }

    // The journal: by default `journal.jsonl` in exeDir (beside `ip.txt`).
    Journal& journal() { return *m_journal; }
    void setJournal(std::unique_ptr<Journal> journal) { m_journal = std::move(journal); }
    // The time source of the journal and the pass reports.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    // Told each recorded outcome (a repeat included) and each pass report.
    // May be empty.
    void setOutcomeListener(std::function<void(const JournalRecord&)> listener) { m_outcomeListener = std::move(listener); }
    void setPassListener(std::function<void(const PassReport&)> listener) { m_passListener = std::move(listener); }
    // Told when a polling pass starts, before it touches anything. May be
    // empty.
    void setPassStartListener(std::function<void()> listener) { m_passStartListener = std::move(listener); }
    // Asked before each listed entry of a pass, between two notes: the
    // window repaints and shows progress there, and may skip a file or stop
    // the pass (PassDecision). Arguments: the entry's index in the listing,
    // the number of entries, the entry's path. May be empty (every entry is
    // taken).
    using PassFileHook = ::PassFileHook;
    void setPassFileHook(PassFileHook hook) { m_passFileHook = std::move(hook); }
    const PassFileHook& passFileHook() const override { return m_passFileHook; }

    DbComponents& db() override { return m_db; }
    LineList& lines() override { return m_lines; }
    ProgramValues& values() override { return m_values; }
    StagingTables& staging() override { return *m_staging; }
    DocumentCapture& capture() { return *m_capture; }
    ThreadTimer& MYTIMER() override { return *m_timer; }
    const std::string& exeDir() const { return m_exeDir; }

private:
    SaveOutcome save(NoteSave::Mode mode, bool importAgain);
    // The interpretation; a refused note leaves the staging tables empty.
    void interpretOrRefuse();
    void rememberIntakeFolder();
    // Records `outcome` (path, size, time) as what `saved` made of it.
    void recordSaved(FileOutcome outcome, const SaveOutcome& saved);

    std::string m_exeDir;
    DbComponents m_db;
    LineList m_lines;
    ProgramValues m_values;
    std::unique_ptr<StagingTables> m_staging;
    std::unique_ptr<DocumentCapture> m_capture;
    std::unique_ptr<ThreadTimer> m_timer;
    std::unique_ptr<Journal> m_journal;
    std::function<QDateTime()> m_clock;
    // m_clock as the core's Clock.
    struct FunctionClock : Clock {
        explicit FunctionClock(const std::function<QDateTime()>& now) : m_now(now) {}
        QDateTime now() const override { return m_now(); }
        const std::function<QDateTime()>& m_now;
    };
    FunctionClock m_coreClock;
    std::function<void(const JournalRecord&)> m_outcomeListener;
    std::function<void(const PassReport&)> m_passListener;
    std::function<void()> m_passStartListener;
    PassFileHook m_passFileHook;
    std::optional<PassReport> m_lastPass;
    QDateTime m_unreachableSince;
    std::string m_lastIntakeFolder;
    // The outcomes to record for the notes that wait in the open group.
    std::vector<FileOutcome> m_pendingOutcomes;
    std::unique_ptr<NoteLedger> m_ledger;
    std::unique_ptr<NoteSave> m_noteSave;
    // Lets the second database's attachment kept since a Save by hand go
    // after a minute without one.
    static constexpr int kSecondDatabaseIdleMs = 60000;
    QTimer m_secondIdle;
    std::map<std::string, KnownFailure> m_knownFailures;
    std::string m_ledgerWarning;
};

// Where the journal of a program in exeDir lives: "journal.jsonl" in
// journalFolder(exeDir) (core/ProgramFolders.h), by default exeDir.
std::string journalPath(const std::string& exeDir);
