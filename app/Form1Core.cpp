/*
 * Holds the core that the window and the command line share. FormCreate reads ip.txt into the
 * server parameters, opens Query1 and remembers the intake folder. A chosen file is captured into
 * the line list, then saved through NoteSave, with the interpretation run inside that save. Each
 * outcome is recorded in the journal under the file's absolute path. A thread timer runs polling
 * passes, and their reports track since when the database has been unreachable. m_noteSave is
 * built from m_staging, m_lines, m_values, m_ledger and m_coreClock, so those must already exist
 * when it is made.
 */
#include "app/Form1Core.h"

#include "core/AppError.h"
#include "core/ProgramFolders.h"
#include "core/ServerNameFile.h"
#include "core/StageTimes.h"

#include "import/Classification.h"
#include "import/Interpretation.h"
#include "import/StagingTable.h"
#include "intake/DocumentCapture.h"
#include "intake/FolderListing.h"
#include "intake/ThreadTimer.h"
#include "transfer/LedgerSchema.h"
#include "transfer/NoteLedger.h"
#include "transfer/NoteSave.h"

namespace {

// Raised as NoteRefused before capture whenever the file looks like UTF-16.
const char* const kUtf16Refused = "UTF-16 delivery notes are not supported";

} // namespace

std::string journalPath(const std::string& exeDir)
{
    // The journal is journal.jsonl inside journalFolder(exeDir).
    return journalFolder(exeDir) + "/journal.jsonl";
}

Form1Core::Form1Core(std::string exeDir)
    : m_exeDir(std::move(exeDir))
    , m_staging(std::make_unique<StagingTables>())
    , m_capture(std::make_unique<DocumentCapture>(m_lines))
    , m_timer(std::make_unique<ThreadTimer>(10000))
    , m_journal(std::make_unique<JournalFile>(journalPath(m_exeDir)))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_coreClock(m_clock)
    , m_ledger(std::make_unique<NoteLedger>(m_db))
    , m_noteSave(std::make_unique<NoteSave>(
          NoteSave::Parts{m_db, *m_staging, m_lines, m_values, *m_ledger, m_coreClock}))
{
    m_staging->invoice.setBeforePost([this](StagingTable& invoice) { invoiceBeforePost(invoice, m_db, m_values); });
    // The timer is made with 10000 ms, the default polling delay; each tick runs MYTIMERTimer.
    m_timer->setHandler([this] { MYTIMERTimer(); });
    m_secondIdle.setSingleShot(true);
    // A single-shot timer, restarted by every hand Save, so the second database detaches
    // kSecondDatabaseIdleMs after the last Save.
    m_secondIdle.setInterval(kSecondDatabaseIdleMs);
    QObject::connect(&m_secondIdle, &QTimer::timeout, [this] {
        // A pass that runs (its notes' calls in a transaction of `skua`)
        // keeps the attachment for its own length.
        if (m_db.skua.inTransaction())
            m_secondIdle.start();
        else
            m_db.skua.keepAttached(false);
    });
}

Form1Core::~Form1Core()
{
    // The timer stops first, so no pass starts while the session closes.
    m_timer->setActive(false);
    m_db.Session1.close();
}

void Form1Core::FormCreate()
{
    // An open session is closed first, so a repeated FormCreate applies the server name read now.
    if (m_db.Session1.isOpen())
        m_db.Session1.close();
    const std::string serverName = readServerNameLine(m_exeDir + "/ip.txt");
    // An empty server name removes the parameter rather than setting it to an empty value.
    if (serverName.empty())
        m_db.server.removeParam("SERVER NAME");
    else
        m_db.server.setParam("SERVER NAME", serverName);
    m_db.Query1.open();
    rememberIntakeFolder();
    m_ledgerWarning = ledgerSchemaWarning(m_db.server);
}

bool Form1Core::ledgerInUse()
{
    return m_noteSave->ledgerInUse();
}

bool Form1Core::FormCloseQuery()
{
    m_timer->setActive(false);
    m_db.Session1.close();
    return true;
}

void Form1Core::RzBitBtn2Click(const std::optional<std::string>& chosen)
{
    // When no file was chosen, the line list and the current path stay as they were.
    if (!chosen)
        return;
    m_lines.clear();
    captureNote(*chosen);
    // The path is set only after capture succeeds; a refused UTF-16 file leaves the previous path
    // in place.
    m_values.CurrentFilePath = *chosen;
}

void Form1Core::RzBitBtn3Click()
{
    m_db.Query1.saveChanges();
    rememberIntakeFolder();
}

SaveOutcome Form1Core::RzBitBtn4Click(bool importAgain)
{
    // By hand the second database stays attached for a minute after the
    // last Save (a pass keeps it for its own length).
    m_db.skua.keepAttached(true);
    m_secondIdle.start();
    return save(NoteSave::Mode::ByHand, importAgain);
}

SaveOutcome Form1Core::saveFromIntake()
{
    return save(NoteSave::Mode::FromIntake, false);
}

SaveOutcome Form1Core::save(NoteSave::Mode mode, bool importAgain)
{
    // With nothing captured, NoteSave receives a null pointer.
    const std::optional<CapturedFile>& captured = m_capture->captured();
    // The interpretation runs inside the transaction that claims the note,
    // so the captured file is judged by the line list as it stands now.
    return m_noteSave->save(
        mode,
        [this] {
            StageTimer timer("interpretation");
            interpretOrRefuse();
        },
        captured ? &*captured : nullptr, importAgain);
}

void Form1Core::interpretOrRefuse()
{
    try {
        // Only NoteRefused clears the staging tables; any other exception passes through with them
        // as they are.
        interpretDeliveryNote(m_lines, m_db, *m_staging, m_values, m_coreClock);
    } catch (const NoteRefused&) {
        // A refused note must not look read: its half-filled header and
        // lines leave the grids.
        m_staging->invoice.close();
        m_staging->invoice.open();
        m_staging->items.close();
        m_staging->items.open();
        throw;
    }
}

void Form1Core::CheckBox1Click(bool checked)
{
    m_timer->setActive(checked);
}

void Form1Core::MYTIMERTimer()
{
    if (m_passStartListener)
        m_passStartListener();
    PassReport report = runPollingPass(*this);
    // The report is stamped after the pass ends.
    report.at = m_clock();
    if (report.started)
        m_lastIntakeFolder = report.folder;
    // m_unreachableSince keeps the time of the first failing pass: passes failing at 10:00 and
    // 10:10 leave 10:00, and a reachable pass clears it.
    if (report.reachable()) {
        m_unreachableSince = QDateTime();
    } else if (!m_unreachableSince.isValid()) {
        m_unreachableSince = report.at;
    }
    m_lastPass = report;
    if (m_passListener)
        m_passListener(*m_lastPass);
}

void Form1Core::captureNote(const std::string& path)
{
    // The scanner reads single-byte and UTF-8 text only: a UTF-16 note would
    // capture as nothing and fail later for lack of its key.
    if (notefile::looksLikeUtf16(path))
        throw NoteRefused(kUtf16Refused);
    m_capture->captureDocument(path);
}

SaveOutcome Form1Core::saveAndRecord(Intake fromIntake, bool importAgain)
{
    FileOutcome outcome;
    outcome.path = m_values.CurrentFilePath;
    // Size and modification time are read before the save, so the record describes the file as it
    // was then.
    if (const auto facts = notefile::regularFile(outcome.path)) {
        outcome.size = facts->size;
        outcome.modifiedMs = facts->modifiedMs;
    }
    try {
        const SaveOutcome saved = fromIntake == Intake::Yes ? saveFromIntake() : RzBitBtn4Click(importAgain);
        // Nothing was done yet: the operator's answer decides what to record.
        if (saved.kind == SaveKind::AlreadyStored)
            return saved;
        // A pending outcome is held until endGroup pairs it with the operator's decision.
        if (saved.kind == SaveKind::Pending) {
            m_pendingOutcomes.push_back(outcome);
            return saved;
        }
        recordSaved(outcome, saved);
        return saved;
    } catch (...) {
        const FileOutcome failed = outcomeOfFailure(outcome.path, std::current_exception(), FailedStep::Save);
        outcome.kind = failed.kind;
        outcome.message = failed.message;
        if (failed.kind != OutcomeKind::Refused)
            guarded([&] { outcome.invoiceId = m_staging->invoice.asText("id"); });
        recordOutcome(outcome);
        // The failure is recorded and then rethrown, so the caller still sees it.
        throw;
    }
}

void Form1Core::beginGroup()
{
    m_noteSave->beginGroup();
}

std::vector<SaveOutcome> Form1Core::endGroup()
{
    std::vector<SaveOutcome> decided = m_noteSave->endGroup();
    // After the move, clear puts the member in a known empty state for the next group.
    const std::vector<FileOutcome> pending = std::move(m_pendingOutcomes);
    m_pendingOutcomes.clear();
    // Decisions and held outcomes are paired by index; any surplus on either side is not recorded.
    for (size_t i = 0; i < decided.size() && i < pending.size(); ++i)
        recordSaved(pending[i], decided[i]);
    return decided;
}

void Form1Core::recordSaved(FileOutcome outcome, const SaveOutcome& saved)
{
    const FileOutcome result = outcomeOfSave(saved, outcome.path);
    outcome.kind = result.kind;
    outcome.invoiceId = result.invoiceId;
    outcome.message = result.message;
    recordOutcome(outcome);
}

void Form1Core::recordOutcome(const FileOutcome& outcome)
{
    FileOutcome recorded = outcome;
    // The absolute path lets relative and absolute spellings of one file share a journal entry.
    recorded.path = absolutePath(outcome.path);
    const JournalRecord record = m_journal->record(recorded, m_clock());
    if (m_outcomeListener)
        m_outcomeListener(record);
}

void Form1Core::rememberIntakeFolder()
{
    // When Query1 is closed, the last known intake folder is kept.
    if (m_db.Query1.isOpen())
        m_lastIntakeFolder = m_db.Query1.field("MYLINK");
}
