// Folder polling with Auto Read on a real workspace: the timer with a delay
// of a few milliseconds, real intake and archive folders, real databases;
// what each pass did is read from its outcome values and the journal.

#include "app/Form1Core.h"
#include "app/Journal.h"
#include "core/AppError.h"
#include "core/FaultPoint.h"
#include "intake/ThreadTimer.h"
#include "intake/tests/TestFiles.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using intaketest::fileExists;
using intaketest::runEventsFor;
using intaketest::waitUntil;
using intaketest::writeFile;

namespace {

const char* const kSamples[] = {"BL-DRG-240315001.xml", "BL-DRG-240318042.xml", "BL-PUS-240320007.xml"};

// One outcome as the tests compare it.
struct Seen {
    std::string kind;
    std::string file;
    std::string message;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << seen.kind << " " << seen.file << ": " << seen.message;
}

class PollingPass : public TestWorkspace {
protected:
    void SetUp() override
    {
        writeFile(root().toStdString() + "/ip.txt", localDbPath().toStdString() + "\r\n");
        startCore();
    }

    void TearDown() override
    {
        m_core->FormCloseQuery();
        m_core.reset();
    }

    // A program start: a new core over the same folder (and journal).
    void startCore()
    {
        if (m_core)
            m_core->FormCloseQuery();
        m_core = std::make_unique<Form1Core>(root().toStdString());
        m_core->FormCreate();
        m_core->MYTIMER().setDelay(5);
        m_core->setOutcomeListener([this](const JournalRecord& record) {
            if (!record.repeated)
                m_seen.push_back(seen(record.entry.outcome));
            if (m_onOutcome)
                m_onOutcome();
        });
        // The core's own pass, counted, with a hook after each one.
        m_core->MYTIMER().setHandler([this] {
            ++m_depth;
            m_deepest = std::max(m_deepest, m_depth);
            m_core->MYTIMERTimer();
            ++m_passes;
            if (m_afterPass)
                m_afterPass(m_passes);
            if (m_passes == m_stopAfter)
                m_core->CheckBox1Click(false);
            --m_depth;
        });
    }

    static Seen seen(const FileOutcome& outcome)
    {
        return {kindName(outcome.kind), outcome.fileName(), outcome.message};
    }

    // Ticks Auto Read and lets exactly `count` passes run.
    void runPasses(int count)
    {
        m_stopAfter = m_passes + count;
        m_core->CheckBox1Click(true);
        ASSERT_TRUE(waitUntil([&] { return m_passes >= m_stopAfter && !m_core->MYTIMER().isRunning(); }));
        runEventsFor(30);
        EXPECT_EQ(m_passes, m_stopAfter) << "a pass ran after Auto Read was unticked";
    }

    std::string intake(const std::string& name) const { return intakeDir().toStdString() + "/" + name; }
    std::string archive(const std::string& name) const { return archiveDir().toStdString() + "/" + name; }

    void copySample(const char* sample, const std::string& name) const
    {
        ASSERT_TRUE(QFile::copy(testsupport::samplesDir() + "/" + sample, QString::fromStdString(intake(name))));
    }

    int invoiceCount() const { return valueLocal(QStringLiteral("select count(*) from invoice")).toInt(); }

    std::unique_ptr<Form1Core> m_core;
    std::vector<Seen> m_seen; // new outcomes, in order
    std::function<void()> m_onOutcome;
    std::function<void(int)> m_afterPass;
    int m_passes = 0;
    int m_stopAfter = -1;
    int m_depth = 0;
    int m_deepest = 0;
};

TEST_F(PollingPass, ImportsLowerCaseXmlFilesAndPassesOverOtherCases)
{
    copySample(kSamples[0], "1.xml");
    copySample(kSamples[1], "2.XML");
    copySample(kSamples[2], "3.xml");
    const int before = invoiceCount();

    runPasses(1);

    EXPECT_EQ(m_seen, (std::vector<Seen>{
                          {"imported", "1.xml", ""},
                          {"passed-over", "2.XML", "only names ending in .xml (lower case) are read"},
                          {"imported", "3.xml", ""},
                      }));
    EXPECT_TRUE(fileExists(archive("1.xml")));
    EXPECT_TRUE(fileExists(archive("3.xml")));
    EXPECT_TRUE(fileExists(intake("2.XML")));
    EXPECT_EQ(invoiceCount(), before + 2);
    EXPECT_EQ(secondCalls().size(), 4u);
    EXPECT_EQ(m_core->values().CurrentFilePath, intake("3.xml"));
    ASSERT_TRUE(m_core->lastPass());
    EXPECT_EQ(m_core->lastPass()->waiting, 1);
    EXPECT_EQ(m_core->lastPass()->failing, 1);
    // The pass leaves the session closed.
    EXPECT_FALSE(m_core->db().Query1.isOpen());
    EXPECT_FALSE(m_core->db().Session1.isOpen());
}

TEST_F(PollingPass, EachKindOfFileGetsItsOutcomeAndTheRestIsImportedInOnePass)
{
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(intake("0-folder.xml"))));
    copySample(kSamples[0], "1-good.xml");
    writeFile(intake("2-malformed.xml"), "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>");
    writeFile(intake("3-no-key.xml"), "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    writeFile(intake("4-empty-key.xml"), "<Bon_livraison><Id_bon_livraison></Id_bon_livraison>"
                                         "<Pharmacie>DRG</Pharmacie></Bon_livraison>");
    writeFile(intake("5-utf16.xml"), std::string("\xFF\xFE<\0B\0/\0>\0", 10));
    copySample(kSamples[1], "6-good.xml");
    const int before = invoiceCount();

    runPasses(1);

    const std::string noKey = "No Id_bon_livraison in the delivery note";
    EXPECT_EQ(m_seen, (std::vector<Seen>{
                          {"passed-over", "0-folder.xml", "a folder, not a file"},
                          {"imported", "1-good.xml", ""},
                          {"malformed", "2-malformed.xml", "XMLDOM Parsing error 76 on line 1"},
                          {"refused", "3-no-key.xml", noKey},
                          {"refused", "4-empty-key.xml", noKey},
                          {"refused", "5-utf16.xml", "UTF-16 delivery notes are not supported"},
                          {"imported", "6-good.xml", ""},
                      }));
    EXPECT_EQ(invoiceCount(), before + 2);
    EXPECT_TRUE(fileExists(archive("1-good.xml")));
    EXPECT_TRUE(fileExists(archive("6-good.xml")));
    for (const char* stays : {"2-malformed.xml", "3-no-key.xml", "4-empty-key.xml", "5-utf16.xml"})
        EXPECT_TRUE(fileExists(intake(stays))) << stays;
    ASSERT_TRUE(m_core->lastPass());
    EXPECT_EQ(m_core->lastPass()->waiting, 5);
    EXPECT_EQ(m_core->lastPass()->failing, 5);
}

// A note stored but not archived is not imported again at the next pass,
// only archived; a note whose hand-off failed is not imported again either,
// and gets its calls at a later pass, each once.
TEST_F(PollingPass, StoredNotesThatStayOrOweTheHandOffAreNeverImported)
{
    const QString archiveFolder = archiveDir();
    // Pass 1: no archive folder: stored, but the file stays.
    execLocal(QStringLiteral("update configs set MYDROPBOX = ?"), {archiveFolder + QStringLiteral("/missing")});
    copySample(kSamples[0], "1.xml");
    m_afterPass = [&](int pass) {
        if (pass == 1) {
            // Pass 2: the archive is back; the second database refuses
            // every DOINVOICE for a new note.
            execLocal(QStringLiteral("update configs set MYDROPBOX = ?"), {archiveFolder});
            execSecond(QStringLiteral("ALTER PROCEDURE DOINVOICE (MID VARCHAR(20)) AS DECLARE VARIABLE n INTEGER; "
                                      "BEGIN IF (MID NOT STARTING WITH 'TRz') THEN n = 1 / 0; END"));
            copySample(kSamples[1], "2.xml");
        }
        if (pass == 2) {
            // Pass 3: the second database takes the calls again.
            execSecond(QStringLiteral("ALTER PROCEDURE DOINVOICE (MID VARCHAR(20)) AS "
                                      "BEGIN INSERT INTO CALLS (PROCNAME, MID, CALLED_AT) VALUES ('DOINVOICE', :MID, CURRENT_TIMESTAMP); END"));
        }
    };
    const int before = invoiceCount();

    runPasses(3);

    ASSERT_EQ(m_seen.size(), 4u);
    EXPECT_EQ(m_seen[0], (Seen{"not-archived", "1.xml", "the archive folder does not exist"}));
    EXPECT_EQ(m_seen[1], (Seen{"imported", "1.xml", ""})) << "archived at the next pass";
    EXPECT_EQ(m_seen[2].kind, "hand-off-owed");
    EXPECT_EQ(m_seen[2].file, "2.xml");
    EXPECT_EQ(m_seen[3], (Seen{"handed-off-later", "2.xml", ""})) << "the owed call made at the next pass";
    // Told where the file is now: in the archive.
    ASSERT_TRUE(m_core->lastPass());
    ASSERT_FALSE(m_core->lastPass()->outcomes.empty());
    EXPECT_EQ(m_core->lastPass()->outcomes[0].path, archive("2.xml"));
    EXPECT_EQ(m_core->lastPass()->outcomes[0].kind, OutcomeKind::HandedOffLater);
    EXPECT_FALSE(fileExists(intake("1.xml")));
    EXPECT_TRUE(fileExists(archive("1.xml")));
    EXPECT_TRUE(fileExists(archive("2.xml")));
    EXPECT_EQ(invoiceCount(), before + 2) << "each note stored once";

    // Each procedure called once per note.
    std::map<std::string, int> calls;
    for (const auto& call : secondCalls())
        ++calls[call.procName.toStdString() + " " + call.mid.toStdString()];
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& [call, count] : calls)
        EXPECT_EQ(count, 1) << call;
}

TEST_F(PollingPass, FileWhoseTransferFailedIsFailedThenImportedAtTheNextPass)
{
    execLocal(QStringLiteral("create exception refused 'refused by the test'"));
    execLocal(QStringLiteral("create trigger refuse_invoice for invoice before insert as begin exception refused; end"));
    copySample(kSamples[0], "1.xml");
    m_afterPass = [&](int pass) {
        if (pass == 1) {
            EXPECT_TRUE(fileExists(intake("1.xml")));
            execLocal(QStringLiteral("drop trigger refuse_invoice"));
        }
    };
    const int before = invoiceCount();

    runPasses(2);

    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[0].kind, "failed");
    EXPECT_EQ(m_seen[0].message.rfind("not stored: ", 0), 0u) << m_seen[0].message;
    EXPECT_EQ(m_seen[1], (Seen{"imported", "1.xml", ""}));
    EXPECT_TRUE(fileExists(archive("1.xml")));
    EXPECT_EQ(invoiceCount(), before + 1);
}

TEST_F(PollingPass, AStuckFileIsRecordedOnceWithACountAlsoAcrossARestart)
{
    writeFile(intake("stuck.xml"), "<a>");
    runPasses(3);
    startCore();
    runPasses(2);

    EXPECT_EQ(m_seen.size(), 1u) << "a repeat is news only once";
    auto entries = m_core->journal().entries({});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].count, 5);
    EXPECT_EQ(entries[0].outcome.kind, OutcomeKind::Malformed);
    EXPECT_LT(entries[0].time, entries[0].last);

    // Repaired, it is news again.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(intake("stuck.xml"))));
    copySample(kSamples[0], "stuck.xml");
    runPasses(1);
    entries = m_core->journal().entries({});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].outcome.kind, OutcomeKind::Imported);
    EXPECT_EQ(entries[1].count, 1);
}

TEST_F(PollingPass, PollingResumesAfterAPassThatCouldNotReachTheDatabase)
{
    copySample(kSamples[0], "1.xml");
    const QString away = localDbPath() + QStringLiteral(".away");
    ASSERT_TRUE(QFile::rename(localDbPath(), away));
    m_afterPass = [&](int pass) {
        if (pass == 1) {
            EXPECT_TRUE(m_core->MYTIMER().isActive()) << "polling must go on after a failed start";
            ASSERT_TRUE(m_core->lastPass());
            EXPECT_FALSE(m_core->lastPass()->started);
            EXPECT_FALSE(m_core->lastPass()->startFailure.empty());
            EXPECT_TRUE(m_core->unreachableSince().isValid());
            EXPECT_TRUE(fileExists(intake("1.xml")));
            EXPECT_TRUE(QFile::rename(away, localDbPath()));
        }
    };

    runPasses(2);

    EXPECT_EQ(m_seen, (std::vector<Seen>{{"imported", "1.xml", ""}}));
    EXPECT_TRUE(m_core->lastPass()->started);
    EXPECT_FALSE(m_core->unreachableSince().isValid());
    EXPECT_TRUE(fileExists(archive("1.xml")));
}

TEST_F(PollingPass, PassesNeverOverlapWhileAPassProcessesEvents)
{
    writeFile(intake("stays.xml"), "<a>");
    // Each outcome runs a nested event loop for many delays, as a message box would.
    m_onOutcome = [] { runEventsFor(20); };

    runPasses(3);

    EXPECT_EQ(m_deepest, 1);
    EXPECT_EQ(m_core->journal().entries({}).at(0).count, 3);
}

TEST_F(PollingPass, UntickingAutoReadStopsFurtherPasses)
{
    m_core->CheckBox1Click(true);
    ASSERT_TRUE(waitUntil([&] { return m_passes >= 2; }));
    m_core->CheckBox1Click(false);
    const int passes = m_passes;
    EXPECT_FALSE(m_core->MYTIMER().isActive());
    runEventsFor(100);
    EXPECT_EQ(m_passes, passes);
}

TEST_F(PollingPass, ClosingTheWindowStopsTheTimer)
{
    m_core->CheckBox1Click(true);
    ASSERT_TRUE(waitUntil([&] { return m_passes >= 1; }));
    EXPECT_TRUE(m_core->FormCloseQuery());
    EXPECT_FALSE(m_core->MYTIMER().isActive());
    EXPECT_FALSE(m_core->db().Session1.isOpen());
    const int passes = m_passes;
    copySample(kSamples[0], "1.xml");
    runEventsFor(100);
    EXPECT_EQ(m_passes, passes);
    EXPECT_TRUE(fileExists(intake("1.xml")));
}

TEST_F(PollingPass, MissingIntakeFolderImportsNothingAndPollingGoesOn)
{
    execLocal(QStringLiteral("update configs set MYLINK = ?"), {root() + QStringLiteral("/no-such-folder")});
    m_afterPass = [&](int) {
        EXPECT_TRUE(m_core->MYTIMER().isActive());
        EXPECT_EQ(m_core->lastPass()->waiting, 0);
    };

    runPasses(2);

    EXPECT_TRUE(m_seen.empty());
}

// A journal that cannot be written stops no pass, and the core says why
// for the window, until it is written again.
TEST_F(PollingPass, AJournalThatCannotBeWrittenIsToldUntilItIsWrittenAgain)
{
    const QString journal = root() + QStringLiteral("/journal.jsonl");
    ASSERT_TRUE(QDir().mkdir(journal));
    writeFile(intake("stuck.xml"), "<Bon_livraison>");
    copySample(kSamples[0], "1.xml");

    runPasses(1);

    EXPECT_EQ(m_seen.size(), 2u) << "every outcome still told";
    EXPECT_TRUE(fileExists(archive("1.xml")));
    const std::string problem = m_core->journalProblem();
    EXPECT_EQ(problem.rfind("cannot open " + journal.toStdString() + ": ", 0), 0u) << problem;

    ASSERT_TRUE(QDir().rmdir(journal));
    runPasses(1);
    EXPECT_EQ(m_core->journalProblem(), "");
}

// The pass says whether the configuration had a row at all.
TEST_F(PollingPass, TheReportSaysWhetherConfigsHadARow)
{
    runPasses(1);
    EXPECT_TRUE(m_core->lastPass()->configRow);
    execLocal(QStringLiteral("delete from configs"));
    runPasses(1);
    EXPECT_TRUE(m_core->lastPass()->started);
    EXPECT_FALSE(m_core->lastPass()->configRow);
    EXPECT_EQ(m_core->lastPass()->folder, "");
}

} // namespace

namespace {

// A pass that loses its database stops at once: one unreachable report for
// the pass, the waiting files not each recorded as failed, and the next pass
// imports them once the database is back.
TEST_F(PollingPass, APassThatLosesTheDatabaseStopsThere)
{
    copySample(kSamples[0], "1.xml");
    copySample(kSamples[1], "2.xml");
    copySample(kSamples[2], "3.xml");
    setFaultHandler([](const char* name) {
        if (std::string(name) == "before-line-insert")
            throw DbError("Error writing data to the connection.", 335544727L /* isc_net_write_err */);
    });
    runPasses(1);
    setFaultHandler(nullptr);
    EXPECT_EQ(m_seen, std::vector<Seen>{});
    ASSERT_TRUE(m_core->lastPass());
    EXPECT_TRUE(m_core->lastPass()->started);
    EXPECT_TRUE(m_core->lastPass()->databaseLost);
    EXPECT_FALSE(m_core->lastPass()->reachable());
    EXPECT_TRUE(m_core->unreachableSince().isValid());
    EXPECT_EQ(invoiceCount(), 0);
    EXPECT_EQ(secondCalls().size(), 0u);

    runPasses(1);
    EXPECT_EQ(m_seen, (std::vector<Seen>{{"imported", "1.xml", ""}, {"imported", "2.xml", ""}, {"imported", "3.xml", ""}}));
    EXPECT_TRUE(m_core->lastPass()->reachable());
    EXPECT_FALSE(m_core->unreachableSince().isValid());
}

} // namespace

namespace {

// A file refused or found malformed is not read anew while it stays as it
// was: the next pass reports it again from what it knows; a changed file is
// taken again.
TEST_F(PollingPass, UnchangedFailingFilesAreNotCapturedAgain)
{
    writeFile(intake("1-no-key.xml"), "<Bon_livraison><Pharmacie>DRG</Pharmacie></Bon_livraison>");
    writeFile(intake("2-malformed.xml"), "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>");
    runPasses(1);
    ASSERT_EQ(m_seen.size(), 2u);
    EXPECT_EQ(m_seen[0].kind, "refused");
    EXPECT_EQ(m_seen[1].kind, "malformed");
    EXPECT_EQ(m_core->knownFailures().size(), 2u);

    m_core->lines().clear();
    m_core->lines().append("typed");
    runPasses(1);
    EXPECT_EQ(m_core->lines().lines(), std::vector<std::string>{"typed"}) << "nothing was captured";
    EXPECT_EQ(m_seen.size(), 2u) << "the same outcomes, counted as repeats";
    EXPECT_EQ(m_core->lastPass()->outcomes.size(), 2u);
    EXPECT_EQ(m_core->lastPass()->failing, 2);

    writeFile(intake("1-no-key.xml"), "<Bon_livraison><Pharmacie>MSU</Pharmacie></Bon_livraison>");
    runPasses(1);
    EXPECT_NE(m_core->lines().lines(), std::vector<std::string>{"typed"}) << "the changed file was captured";
    QFile::remove(QString::fromStdString(intake("2-malformed.xml")));
    runPasses(1);
    EXPECT_EQ(m_core->knownFailures().size(), 1u) << "a file gone is forgotten";
}

} // namespace

// The file hook between two notes: each entry is announced before it is
// taken, and the hook may skip it, pass it over with a reason, or stop the
// pass there.
TEST_F(PollingPass, TheFileHookIsAskedBetweenNotesAndDecides)
{
    for (const char* name : {"a.xml", "b.xml", "c.xml", "d.xml"})
        copySample(kSamples[0], name);
    struct Asked {
        int index;
        int total;
        std::string file;
        int outcomesBefore;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;
    m_core->setPassStartListener([&] { asked.push_back({-1, 0, "start", static_cast<int>(m_seen.size())}); });
    m_core->setPassFileHook([&](int index, int total, const std::string& path) {
        const std::string file = path.substr(path.rfind('/') + 1);
        asked.push_back({index, total, file, static_cast<int>(m_seen.size())});
        if (file == "a.xml")
            return PassDecision{PassStep::Skip, {}};
        if (file == "b.xml")
            return PassDecision{PassStep::PassOver, kHeldForEdits};
        if (file == "d.xml")
            return PassDecision{PassStep::Stop, {}};
        return PassDecision{};
    });

    m_core->MYTIMERTimer();

    EXPECT_EQ(asked.size(), 5u);
    // c.xml waits in the pass's group of notes until its commit, at the end
    // of the pass: its outcome comes after the hook stopped at d.xml.
    EXPECT_TRUE((asked == std::vector<Asked>{{-1, 0, "start", 0}, {0, 4, "a.xml", 0}, {1, 4, "b.xml", 0},
                                            {2, 4, "c.xml", 1}, {3, 4, "d.xml", 1}}));
    EXPECT_EQ(m_seen, (std::vector<Seen>{{"passed-over", "b.xml", kHeldForEdits}, {"imported", "c.xml", ""}}));
    ASSERT_TRUE(m_core->lastPass());
    EXPECT_TRUE(m_core->lastPass()->stopped);
    EXPECT_TRUE(fileExists(intake("a.xml")));
    EXPECT_TRUE(fileExists(intake("d.xml")));
}

TEST_F(PollingPass, APassThatCannotStartKeepsTheDatabasesErrorCode)
{
    ASSERT_TRUE(QFile::rename(localDbPath(), localDbPath() + ".away"));
    m_core->MYTIMERTimer();
    ASSERT_TRUE(m_core->lastPass());
    EXPECT_FALSE(m_core->lastPass()->started);
    EXPECT_NE(m_core->lastPass()->startFailureCode, 0);
    ASSERT_TRUE(QFile::rename(localDbPath() + ".away", localDbPath()));
}
