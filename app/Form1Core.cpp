#include "app/Form1Core.h"

#include "core/AppError.h"
#include "core/ServerNameFile.h"
#include "core/StageTimes.h"

#include "import/Classification.h"
#include "import/Interpretation.h"
#include "import/StagingTable.h"
#include "intake/DocumentCapture.h"
#include "intake/FolderListing.h"
#include "intake/ThreadTimer.h"
#include "transfer/HandOff.h"
#include "transfer/NoteLedger.h"
#include "transfer/Transfer.h"

namespace {

const char* const kUtf16Refused = "UTF-16 delivery notes are not supported";
const char* const kNoLedger =
    "The local database has no NOTE_FILES table: notes are imported without the record that keeps several "
    "desktops from importing a note twice and keeps hand-offs owed across failures (scripts/add-note-files.sh "
    "adds it).";

// The transfer's part of a Save's outcome, and the error lines that the
// transfer and the hand-off appended from `before` on.
void takeTransferAndLines(SaveOutcome& outcome, const TransferOutcome& transfer, const LineList& lines, int before)
{
    outcome.stored = transfer.stored;
    outcome.archived = transfer.archived;
    outcome.transferFailure = transfer.failure;
    outcome.archiveProblem = transfer.archiveProblem;
    outcome.errorLines.assign(lines.lines().begin() + before, lines.lines().end());
    if (!outcome.errorLines.empty())
        outcome.firstErrorLine = before;
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string journalPath(const std::string& exeDir)
{
    return exeDir + "/journal.jsonl";
}

Form1Core::Form1Core(std::string exeDir)
    : m_exeDir(std::move(exeDir))
    , m_staging(std::make_unique<StagingTables>())
    , m_capture(std::make_unique<DocumentCapture>(m_lines))
    , m_timer(std::make_unique<ThreadTimer>(10000))
    , m_journal(std::make_unique<JournalFile>(journalPath(m_exeDir)))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_ledger(std::make_unique<NoteLedger>(m_db))
{
    m_staging->invoice.setBeforePost([this](StagingTable& invoice) { invoiceBeforePost(invoice, m_db, m_values); });
    m_timer->setHandler([this] { MYTIMERTimer(); });
}

Form1Core::~Form1Core()
{
    m_timer->setActive(false);
    m_db.Session1.close();
}

void Form1Core::FormCreate()
{
    if (m_db.Session1.isOpen())
        m_db.Session1.close();
    const std::string serverName = readServerNameLine(m_exeDir + "/ip.txt");
    if (serverName.empty())
        m_db.server.removeParam("SERVER NAME");
    else
        m_db.server.setParam("SERVER NAME", serverName);
    m_db.Query1.open();
    rememberIntakeFolder();
    m_ledgerWarning = ledgerInUse() ? "" : kNoLedger;
}

bool Form1Core::ledgerInUse()
{
    try {
        return m_ledger->available();
    } catch (const std::exception&) {
        return false;
    }
}

bool Form1Core::FormCloseQuery()
{
    m_timer->setActive(false);
    m_db.Session1.close();
    return true;
}

void Form1Core::RzBitBtn2Click(const std::optional<std::string>& chosen)
{
    if (!chosen)
        return;
    m_lines.clear();
    captureNote(*chosen);
    m_values.CurrentFilePath = *chosen;
}

void Form1Core::RzBitBtn3Click()
{
    m_db.Query1.saveChanges();
    rememberIntakeFolder();
}

SaveOutcome Form1Core::RzBitBtn4Click()
{
    return save(SaveMode::ByHand);
}

SaveOutcome Form1Core::saveFromIntake()
{
    return save(SaveMode::FromIntake);
}

SaveOutcome Form1Core::save(SaveMode mode)
{
    // The current file's bytes identify the note in the ledger; typed lines
    // (no file, or a file no longer there) are saved without it.
    std::optional<notefile::Contents> file;
    if (!m_values.CurrentFilePath.empty() && ledgerInUse()) {
        file = notefile::readRegularFile(m_values.CurrentFilePath);
        // From the intake, a file gone since its capture was taken by
        // another desktop: importing its lines without the ledger could
        // store and hand off the note a second time.
        if (!file && mode == SaveMode::FromIntake) {
            SaveOutcome outcome;
            outcome.busyElsewhere = true;
            return outcome;
        }
    }

    {
        StageTimer timer("interpretation");
        interpretOrRefuse();
    }
    if (file)
        return saveWithLedger(mode, contentHash(file->bytes), static_cast<long long>(file->bytes.size()));

    const int before = m_lines.count();
    const TransferOutcome transfer = transferNote(m_db, *m_staging, m_lines, m_values);
    std::optional<StageTimer> handingOff(std::in_place, "hand-off");
    const HandOffOutcome handOffDone = handOff(m_db, m_staging->invoice, m_lines);
    handingOff.reset();

    SaveOutcome outcome;
    guarded([&] { outcome.invoiceId = m_staging->invoice.asText("id"); });
    outcome.handedOff = handOffDone.done();
    outcome.handOffFailure = handOffDone.failure;
    takeTransferAndLines(outcome, transfer, m_lines, before);
    return outcome;
}

SaveOutcome Form1Core::saveWithLedger(SaveMode mode, const std::string& hash, long long size)
{
    const int before = m_lines.count();
    const std::string name = fileNameOf(m_values.CurrentFilePath);
    SaveOutcome outcome;
    guarded([&] { outcome.invoiceId = m_staging->invoice.asText("id"); });

    // The claim: a row lock in the transaction that stores the note.
    TransferOutcome transfer;
    {
        TransactionGuard claim(m_db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        std::optional<StageTimer> claiming(std::in_place, "claim");
        const NoteLedger::Claim taken = m_ledger->claim(hash, name, size);
        claiming.reset();
        if (taken.kind == NoteLedger::ClaimKind::Busy) {
            outcome.busyElsewhere = true;
            return outcome;
        }
        if (taken.kind == NoteLedger::ClaimKind::AlreadyStored && mode == SaveMode::FromIntake) {
            // Only read: the lock's copy of the row must never be committed
            // over a hand-off that another desktop records meanwhile.
            claim.rollback();
            outcome.storedBefore = true;
            outcome.invoiceId = taken.invoiceId;
            transfer.stored = true;
            const ArchiveStep archive = archiveCurrentFile(m_db, m_values);
            transfer.archived = archive.archived;
            transfer.archivedPath = archive.archivedPath;
            transfer.archiveProblem = archive.problem;
        } else {
            try {
                transfer = transferNote(m_db, *m_staging, m_lines, m_values,
                                        {[&](const std::string& id) { m_ledger->recordStored(hash, id); }});
            } catch (const std::exception& e) {
                m_ledger->recordFailure(hash, name, size, e.what());
                throw;
            }
        }
    }
    if (!transfer.stored)
        m_ledger->recordFailure(hash, name, size, transfer.failure);

    if (transfer.stored) {
        // The calls this note owes, made and recorded as one step.
        StageTimer timer("hand-off");
        const NoteLedger::HandOff done =
            m_ledger->handOffOwed(hash, m_lines, transfer.archived ? fileNameOf(transfer.archivedPath) : "");
        outcome.handedOff = done.kind == NoteLedger::HandOffKind::Done;
        outcome.handOffFailure = done.kind == NoteLedger::HandOffKind::Busy ? "being handed off by another desktop"
                                                                            : done.failure;
    } else {
        // Not stored: the hand-off still runs, as after any caught transfer
        // failure, and owes nothing later.
        const HandOffOutcome done = handOff(m_db, m_staging->invoice, m_lines);
        outcome.handedOff = done.done();
        outcome.handOffFailure = done.failure;
    }
    takeTransferAndLines(outcome, transfer, m_lines, before);
    return outcome;
}

void Form1Core::interpretOrRefuse()
{
    try {
        interpretDeliveryNote(m_lines, m_db, *m_staging, m_values);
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
    report.at = m_clock();
    if (report.started) {
        m_unreachableSince = QDateTime();
        m_lastIntakeFolder = report.folder;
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

SaveOutcome Form1Core::saveAndRecord(Intake fromIntake)
{
    FileOutcome outcome;
    outcome.path = m_values.CurrentFilePath;
    if (const auto facts = notefile::regularFile(outcome.path)) {
        outcome.size = facts->size;
        outcome.modifiedMs = facts->modifiedMs;
    }
    try {
        const SaveOutcome saved = fromIntake == Intake::Yes ? saveFromIntake() : RzBitBtn4Click();
        const FileOutcome result = outcomeOfSave(saved, outcome.path);
        outcome.kind = result.kind;
        outcome.invoiceId = result.invoiceId;
        outcome.message = result.message;
        recordOutcome(outcome);
        return saved;
    } catch (const NoteRefused& refusal) {
        outcome.kind = OutcomeKind::Refused;
        outcome.message = refusal.what();
        recordOutcome(outcome);
        throw;
    } catch (...) {
        outcome.kind = OutcomeKind::Failed;
        outcome.message = failureText(std::current_exception());
        guarded([&] { outcome.invoiceId = m_staging->invoice.asText("id"); });
        recordOutcome(outcome);
        throw;
    }
}

void Form1Core::recordOutcome(const FileOutcome& outcome)
{
    const JournalRecord record = m_journal->record(outcome, m_clock());
    if (m_outcomeListener)
        m_outcomeListener(record);
}

void Form1Core::rememberIntakeFolder()
{
    if (m_db.Query1.isOpen())
        m_lastIntakeFolder = m_db.Query1.field("MYLINK");
}
