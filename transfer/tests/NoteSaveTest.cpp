// Saving notes from real files on two desktops (two sets of connections to
// the same databases): what may never happen to the stock, the calls or the
// files, whatever the other desktop or the file does meanwhile. Each test
// checks headers, lines, calls and where the file is.

#include "core/AppError.h"
#include "core/Database.h"
#include "core/DbComponents.h"
#include "core/FaultPoint.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/Classification.h"
#include "import/Interpretation.h"
#include "import/StagingTable.h"
#include "intake/DocumentCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"
#include "transfer/NoteLedger.h"
#include "transfer/NoteSave.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Mode = NoteSave::Mode;

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One desktop: its own connections, line list, staging tables and capture.
struct Desk {
    Desk(const std::string& local, const std::string& second)
    {
        db.server.setParam("SERVER NAME", local);
        db.skua.setParam("SERVER NAME", second);
        db.skuaIdle.setParam("SERVER NAME", second);
        tables.invoice.setBeforePost([this](StagingTable& t) { invoiceBeforePost(t, db, values); });
    }
    ~Desk() { db.Session1.close(); }

    // Open (or a pass's capture), then Save.
    SaveOutcome take(const std::string& path, Mode mode, bool importAgain = false)
    {
        capture(path);
        return saveCaptured(mode, importAgain);
    }
    void capture(const std::string& path)
    {
        lines.clear();
        capturing.captureDocument(path);
        values.CurrentFilePath = path;
    }
    SaveOutcome saveCaptured(Mode mode, bool importAgain = false)
    {
        interpretDeliveryNote(lines, db, tables, values);
        const auto& file = capturing.captured();
        return save.save(mode, file ? &*file : nullptr, importAgain);
    }

    DbComponents db;
    LineList lines;
    ProgramValues values;
    StagingTables tables;
    DocumentCapture capturing{lines};
    NoteLedger ledger{db};
    NoteSave save{NoteSave::Parts{db, tables, lines, values, ledger, systemClock()}};
};

class NoteSaveTest : public TestWorkspace {
protected:
    void SetUp() override
    {
        m_locale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        a = desk();
        b = desk();
        note = intakeDir().toStdString() + "/BL-DRG-240315001.xml";
        copySampleToIntake(QStringLiteral("BL-DRG-240315001.xml"));
        original = readAll(note);
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        QLocale::setDefault(m_locale);
    }
    std::unique_ptr<Desk> desk()
    {
        return std::make_unique<Desk>(localDbPath().toStdString(), testsupport::kSecondAlias);
    }

    // The same note with other bytes (as a re-sent file) and, when given,
    // another quantity for its first article.
    std::string version(const std::string& extra, const char* quantity = nullptr) const
    {
        std::string bytes = original + extra;
        if (quantity) {
            const std::string from = "<Nombre>48</Nombre>";
            bytes.replace(bytes.find(from), from.size(), std::string("<Nombre>") + quantity + "</Nombre>");
        }
        return bytes;
    }

    int headers() { return valueLocal(QStringLiteral("select count(*) from invoice")).toInt(); }
    std::map<std::string, std::string> storedQuantities()
    {
        std::map<std::string, std::string> out;
        for (const auto& row : queryLocal(QStringLiteral("select item, cast(cast(frac as integer) as varchar(30)) from items")))
            out[row.at(0).toString().toStdString()] += (out.count(row.at(0).toString().toStdString()) ? "," : "") +
                                                      row.at(1).toString().toStdString();
        return out;
    }
    int calls(const char* procedure)
    {
        int n = 0;
        for (const auto& call : secondCalls())
            n += call.procName == QLatin1String(procedure) ? 1 : 0;
        return n;
    }
    // The sample as another note, id `id`, in the intake; its path.
    std::string noteWithId(const std::string& id) const
    {
        std::string bytes = original;
        const std::string from = "<Id_bon_livraison>240315001</Id_bon_livraison>";
        bytes.replace(bytes.find(from), from.size(), "<Id_bon_livraison>" + id + "</Id_bon_livraison>");
        const std::string path = intakeDir().toStdString() + "/BL-" + id + ".xml";
        writeAll(path, bytes);
        return path;
    }
    // The calls that arrived for one note id, in order.
    std::vector<std::string> callsFor(const std::string& id)
    {
        std::vector<std::string> out;
        for (const auto& call : secondCalls())
            if (call.mid.toStdString().find(id) != std::string::npos)
                out.push_back(call.procName.toStdString());
        return out;
    }
    bool inIntake(const std::string& name = "BL-DRG-240315001.xml") const
    {
        return fs::exists(intakeDir().toStdString() + "/" + name);
    }
    std::string archived(const std::string& name = "BL-DRG-240315001.xml") const
    {
        return readAll(archiveDir().toStdString() + "/" + name);
    }

    std::unique_ptr<Desk> a, b;
    std::string note;
    std::string original;

private:
    QLocale m_locale;
};

TEST_F(NoteSaveTest, ANoteIsStoredArchivedAndHandedOffOnce)
{
    const SaveOutcome done = a->take(note, Mode::FromIntake);
    EXPECT_EQ(done.kind, SaveKind::Imported) << done.transferFailure << done.handOffFailure;
    EXPECT_EQ(headers(), 1);
    EXPECT_EQ(storedQuantities(), (std::map<std::string, std::string>{{"NACL09-100", "20"}, {"PARA500", "48"}}));
    EXPECT_FALSE(inIntake());
    EXPECT_EQ(archived(), original);
    EXPECT_EQ(calls("DOINVOICE"), 1);
    EXPECT_EQ(calls("DOINVOICE2"), 1);
}

// Once the cause of a failed line insert is gone, the next try stores the
// note whole; until then nothing of it is stored, archived or called.
TEST_F(NoteSaveTest, ANoteThatCouldNotBeStoredWholeIsStoredWholeLater)
{
    execLocal(QStringLiteral("revoke insert on items from public"));
    const SaveOutcome refused = a->take(note, Mode::FromIntake);
    EXPECT_EQ(refused.kind, SaveKind::NotStored);
    EXPECT_EQ(headers(), 0);
    EXPECT_TRUE(inIntake());
    EXPECT_EQ(calls("DOINVOICE") + calls("DOINVOICE2"), 0);

    execLocal(QStringLiteral("grant insert on items to public"));
    a->db.Session1.close();
    const SaveOutcome stored = a->take(note, Mode::FromIntake);
    EXPECT_EQ(stored.kind, SaveKind::Imported) << stored.transferFailure;
    EXPECT_EQ(storedQuantities(), (std::map<std::string, std::string>{{"NACL09-100", "20"}, {"PARA500", "48"}}));
    EXPECT_FALSE(inIntake());
    EXPECT_EQ(calls("DOINVOICE"), 1);
    EXPECT_EQ(calls("DOINVOICE2"), 1);
}

// While one desktop holds a note's id, another desktop's version of the same
// note (other bytes) waits; taken later it replaces the first, as a note
// imported again does, and is handed off again.
TEST_F(NoteSaveTest, TwoVersionsOfOneNoteNeverGoInTogether)
{
    ASSERT_EQ(a->take(note, Mode::FromIntake).kind, SaveKind::Imported);
    const std::string id = a->tables.invoice.asText("id");
    const std::string resent = intakeDir().toStdString() + "/BL-DRG-240315001-resent.xml";
    writeAll(resent, version("\n", "50"));

    {
        TransactionGuard holding(a->db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
        ASSERT_FALSE(a->ledger.claimId(id).busy);
        const SaveOutcome waiting = b->take(resent, Mode::FromIntake);
        EXPECT_EQ(waiting.kind, SaveKind::Busy);
        EXPECT_TRUE(inIntake("BL-DRG-240315001-resent.xml"));
    }
    const SaveOutcome later = b->take(resent, Mode::FromIntake);
    EXPECT_EQ(later.kind, SaveKind::Imported) << later.transferFailure;
    EXPECT_EQ(headers(), 1);
    EXPECT_EQ(storedQuantities(), (std::map<std::string, std::string>{{"NACL09-100", "20"}, {"PARA500", "50"}}));
    EXPECT_FALSE(inIntake("BL-DRG-240315001-resent.xml"));
    EXPECT_EQ(calls("DOINVOICE"), 2);
    EXPECT_EQ(calls("DOINVOICE2"), 2);
}

// From the intake, a file rewritten between its capture and its Save is not
// stored as it was read: it stays and the next pass imports it as it is.
TEST_F(NoteSaveTest, AFileChangedAfterItsCaptureIsImportedAsItIsNow)
{
    a->capture(note);
    writeAll(note, version("", "60"));
    const SaveOutcome changed = a->saveCaptured(Mode::FromIntake);
    EXPECT_EQ(changed.kind, SaveKind::ChangedSinceCapture);
    EXPECT_EQ(headers(), 0);
    EXPECT_TRUE(inIntake());
    EXPECT_EQ(calls("DOINVOICE") + calls("DOINVOICE2"), 0);

    const SaveOutcome next = a->take(note, Mode::FromIntake);
    EXPECT_EQ(next.kind, SaveKind::Imported) << next.transferFailure;
    EXPECT_EQ(storedQuantities(), (std::map<std::string, std::string>{{"NACL09-100", "20"}, {"PARA500", "60"}}));
    EXPECT_EQ(archived(), version("", "60"));
    EXPECT_EQ(calls("DOINVOICE"), 1);
}

// By hand the note on screen is saved, but a file changed since Open is not
// archived as if it were that note: it stays for the next pass.
TEST_F(NoteSaveTest, ByHandAFileChangedSinceOpenStaysInTheIntake)
{
    a->capture(note);
    writeAll(note, version("", "60"));
    const SaveOutcome saved = a->saveCaptured(Mode::ByHand);
    EXPECT_EQ(saved.kind, SaveKind::NotArchived);
    EXPECT_TRUE(inIntake());
    EXPECT_EQ(storedQuantities(), (std::map<std::string, std::string>{{"NACL09-100", "20"}, {"PARA500", "48"}}));
    EXPECT_EQ(calls("DOINVOICE"), 1);
}

// Save by hand of a note that is stored already (the same bytes, or the same
// id, by any desktop) does nothing until the operator confirms.
TEST_F(NoteSaveTest, SaveByHandOfAStoredNoteAsksFirst)
{
    a->capture(note);
    ASSERT_EQ(b->take(note, Mode::FromIntake).kind, SaveKind::Imported);

    struct Case {
        const char* what;
        std::function<SaveOutcome()> save;
    };
    const std::string resent = intakeDir().toStdString() + "/resent.xml";
    writeAll(resent, version("\n"));
    const Case cases[] = {
        {"Open before another desktop imported it", [&] { return a->saveCaptured(Mode::ByHand); }},
        {"the archived file opened", [&] { return a->take(archiveDir().toStdString() + "/BL-DRG-240315001.xml", Mode::ByHand); }},
        {"Save pressed again", [&] { return b->saveCaptured(Mode::ByHand); }},
        {"another version of the note", [&] { return a->take(resent, Mode::ByHand); }},
    };
    for (const Case& c : cases) {
        const SaveOutcome asked = c.save();
        EXPECT_EQ(asked.kind, SaveKind::AlreadyStored) << c.what;
        EXPECT_TRUE(asked.storedAt.isValid()) << c.what;
        EXPECT_EQ(headers(), 1) << c.what;
        EXPECT_EQ(calls("DOINVOICE"), 1) << c.what;
        EXPECT_EQ(calls("DOINVOICE2"), 1) << c.what;
    }
    EXPECT_TRUE(inIntake("resent.xml"));

    // Confirmed: saved again, replacing the stored note, and handed off again.
    const SaveOutcome again = a->take(resent, Mode::ByHand, true);
    EXPECT_EQ(again.kind, SaveKind::Imported) << again.transferFailure;
    EXPECT_EQ(headers(), 1);
    EXPECT_EQ(storedQuantities(), (std::map<std::string, std::string>{{"NACL09-100", "20"}, {"PARA500", "48"}}));
    EXPECT_EQ(calls("DOINVOICE"), 2);
    EXPECT_EQ(calls("DOINVOICE2"), 2);
}

// From the intake the same bytes are never imported twice, whichever desktop
// meets them: they are only archived.
TEST_F(NoteSaveTest, TheSameBytesFromTheIntakeAreStoredOnce)
{
    ASSERT_EQ(a->take(note, Mode::FromIntake).kind, SaveKind::Imported);
    writeAll(note, original);
    const SaveOutcome again = b->take(note, Mode::FromIntake);
    EXPECT_TRUE(again.storedBefore);
    EXPECT_EQ(again.kind, SaveKind::Imported);
    EXPECT_EQ(headers(), 1);
    EXPECT_FALSE(inIntake());
    EXPECT_EQ(archived("BL-DRG-240315001 (2).xml"), original);
    EXPECT_EQ(calls("DOINVOICE"), 1);
    EXPECT_EQ(calls("DOINVOICE2"), 1);
}

// Typed lines (no file) are known by their bytes too.
TEST_F(NoteSaveTest, TypedLinesSavedTwiceByHandAskTheSecondTime)
{
    a->capture(note);
    a->values.CurrentFilePath.clear();
    const std::vector<std::string> typed = a->lines.lines();
    interpretDeliveryNote(a->lines, a->db, a->tables, a->values);
    const SaveOutcome first = a->save.save(Mode::ByHand, nullptr);
    ASSERT_EQ(first.kind, SaveKind::NotArchived) << first.transferFailure; // no file to move
    EXPECT_TRUE(first.handedOff);
    a->lines.clear();
    for (const std::string& line : typed)
        a->lines.append(line);
    interpretDeliveryNote(a->lines, a->db, a->tables, a->values);
    EXPECT_EQ(a->save.save(Mode::ByHand, nullptr).kind, SaveKind::AlreadyStored);
    EXPECT_EQ(calls("DOINVOICE"), 1);
}

} // namespace

// Notes from the intake saved in one group go in with one commit: nothing of
// them is seen (stored, called or archived) before it, all of it after, each
// note once and in its order.
TEST_F(NoteSaveTest, TheNotesOfAGroupAreCommittedTogether)
{
    const std::vector<std::string> ids{"1001", "1002", "1003"};
    a->save.beginGroup();
    for (const std::string& id : ids)
        EXPECT_EQ(a->take(noteWithId(id), Mode::FromIntake).kind, SaveKind::Pending);
    EXPECT_FALSE(a->save.groupFull());
    EXPECT_EQ(headers(), 0);
    EXPECT_TRUE(secondCalls().empty());
    EXPECT_TRUE(inIntake("BL-1002.xml"));

    const std::vector<SaveOutcome> done = a->save.endGroup();
    EXPECT_FALSE(a->save.groupOpen());
    ASSERT_EQ(done.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(done[i].kind, SaveKind::Imported) << done[i].transferFailure << done[i].handOffFailure;
        EXPECT_NE(done[i].invoiceId.find(ids[i]), std::string::npos) << done[i].invoiceId;
        EXPECT_FALSE(inIntake("BL-" + ids[i] + ".xml"));
        EXPECT_EQ(callsFor(ids[i]), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    }
    EXPECT_EQ(headers(), 3);
    a->save.finishRun();
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from NOTE_FILES where ARCHIVED = 1 and OWED = 0")).toInt(), 3);
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from NOTE_HANDOFFS")).toInt(), 1)
        << "one intent for the group's transaction pair, deleted by the next hand-off";
}

// A note that fails inside a group is undone alone and told at once: the
// notes before and after it are stored, archived and handed off, it is not
// (its file stays, nothing is called for it); a note already stored is only
// archived; one that another desktop holds is passed over.
TEST_F(NoteSaveTest, AFailingNoteInsideAGroupLeavesTheOthersStoredAndHandedOff)
{
    execLocal(QStringLiteral("CREATE EXCEPTION no_lines_for_2002 'lines of 2002 refused'"));
    execLocal(QStringLiteral("CREATE TRIGGER no_lines_for_2002 FOR items BEFORE INSERT AS BEGIN "
                             "IF (NEW.mid CONTAINING '2002') THEN EXCEPTION no_lines_for_2002; END"));
    execLocal(QStringLiteral("GRANT USAGE ON EXCEPTION no_lines_for_2002 TO PUBLIC"));
    ASSERT_EQ(a->take(noteWithId("2004"), Mode::FromIntake).kind, SaveKind::Imported);
    const std::string again = noteWithId("2004"); // the same bytes, back in the intake
    const std::string held = noteWithId("2005");
    b->capture(held);
    TransactionGuard holding(b->db.server, TransactionGuard::Access::ReadWrite, TransactionGuard::Locks::NoWait);
    ASSERT_EQ(b->ledger.claim(b->capturing.captured()->hash, "BL-2005.xml", 1).kind, NoteLedger::ClaimKind::Taken);

    a->save.beginGroup();
    EXPECT_EQ(a->take(noteWithId("2001"), Mode::FromIntake).kind, SaveKind::Pending);
    const SaveOutcome failed = a->take(noteWithId("2002"), Mode::FromIntake);
    EXPECT_EQ(failed.kind, SaveKind::NotStored);
    EXPECT_NE(failed.transferFailure.find("2002"), std::string::npos) << failed.transferFailure;
    EXPECT_EQ(failed.errorLines.size(), 1u);
    EXPECT_EQ(a->take(held, Mode::FromIntake).kind, SaveKind::Busy);
    EXPECT_EQ(a->take(again, Mode::FromIntake).kind, SaveKind::Pending);
    EXPECT_EQ(a->take(noteWithId("2003"), Mode::FromIntake).kind, SaveKind::Pending);
    const std::vector<SaveOutcome> done = a->save.endGroup();
    holding.rollback();

    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].kind, SaveKind::Imported) << done[0].transferFailure;
    EXPECT_EQ(done[1].kind, SaveKind::Imported) << done[1].transferFailure;
    EXPECT_TRUE(done[1].storedBefore);
    EXPECT_EQ(done[2].kind, SaveKind::Imported) << done[2].transferFailure;
    for (const char* id : {"2001", "2003", "2004"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(inIntake(std::string("BL-") + id + ".xml"));
        EXPECT_EQ(callsFor(id), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    }
    EXPECT_TRUE(inIntake("BL-2002.xml"));
    EXPECT_TRUE(inIntake("BL-2005.xml"));
    EXPECT_TRUE(callsFor("2002").empty());
    EXPECT_TRUE(callsFor("2005").empty());
    EXPECT_EQ(headers(), 3);
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from invoice where id containing '2002'")).toInt(), 0);
    EXPECT_EQ(valueLocal(QStringLiteral("select ATTEMPTS from NOTE_FILES where FILE_NAME = 'BL-2002.xml'")).toInt(), 1)
        << "the failure is recorded with the group";
}

// A call that fails inside a group leaves only that note's call owed; the
// next settling makes it once.
TEST_F(NoteSaveTest, AFailedCallInsideAGroupIsOwedByItsNoteAlone)
{
    execSecond(QStringLiteral("CREATE EXCEPTION refused_3002 'DOINVOICE2 refused for 3002'"));
    execSecond(QStringLiteral("CREATE TRIGGER refuse_3002 FOR CALLS BEFORE INSERT AS BEGIN "
                              "IF (NEW.MID CONTAINING '3002' AND NEW.PROCNAME = 'DOINVOICE2') THEN "
                              "EXCEPTION refused_3002; END"));
    execSecond(QStringLiteral("GRANT USAGE ON EXCEPTION refused_3002 TO PUBLIC"));
    a->save.beginGroup();
    for (const char* id : {"3001", "3002", "3003"})
        EXPECT_EQ(a->take(noteWithId(id), Mode::FromIntake).kind, SaveKind::Pending);
    const std::vector<SaveOutcome> done = a->save.endGroup();
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0].kind, SaveKind::Imported);
    EXPECT_EQ(done[1].kind, SaveKind::HandOffOwed);
    EXPECT_EQ(done[1].errorLines.size(), 1u);
    EXPECT_EQ(done[2].kind, SaveKind::Imported);
    EXPECT_EQ(callsFor("3002"), (std::vector<std::string>{"DOINVOICE"}));

    execSecond(QStringLiteral("DROP TRIGGER refuse_3002"));
    a->db.Session1.close();
    const auto settled = a->save.settleEarlierWork({}, {});
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(callsFor("3002"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    EXPECT_EQ(callsFor("3001"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    EXPECT_EQ(callsFor("3003"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
}

// A group whose commit fails stores none of its notes: each is told not
// stored with the failure, nothing is called, every file stays; the next
// run stores each once.
TEST_F(NoteSaveTest, AGroupWhoseCommitFailsStoresNothingAndIsTakenAgain)
{
    // The intent of the group's transaction pair cannot be written.
    execLocal(QStringLiteral("REVOKE EXECUTE ON PROCEDURE NOTE_HANDOFF_BEGIN FROM PUBLIC"));
    a->save.beginGroup();
    for (const char* id : {"4001", "4002"})
        EXPECT_EQ(a->take(noteWithId(id), Mode::FromIntake).kind, SaveKind::Pending);
    const std::vector<SaveOutcome> done = a->save.endGroup();
    ASSERT_EQ(done.size(), 2u);
    for (const SaveOutcome& one : done) {
        EXPECT_EQ(one.kind, SaveKind::NotStored);
        EXPECT_NE(one.transferFailure.find("NOTE_HANDOFF_BEGIN"), std::string::npos) << one.transferFailure;
        EXPECT_FALSE(one.connectionLost);
        EXPECT_EQ(one.errorLines.size(), 1u);
    }
    EXPECT_EQ(headers(), 0);
    EXPECT_TRUE(secondCalls().empty());
    EXPECT_TRUE(inIntake("BL-4001.xml"));
    EXPECT_TRUE(inIntake("BL-4002.xml"));

    execLocal(QStringLiteral("GRANT EXECUTE ON PROCEDURE NOTE_HANDOFF_BEGIN TO PUBLIC"));
    a = desk();
    a->save.beginGroup();
    for (const char* id : {"4001", "4002"})
        EXPECT_EQ(a->take(intakeDir().toStdString() + "/BL-" + id + ".xml", Mode::FromIntake).kind, SaveKind::Pending);
    for (const SaveOutcome& one : a->save.endGroup())
        EXPECT_EQ(one.kind, SaveKind::Imported) << one.transferFailure;
    EXPECT_EQ(headers(), 2);
    EXPECT_EQ(callsFor("4001"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    EXPECT_EQ(callsFor("4002"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
}

// The second database restarts under a group (between two of its notes):
// the calls made so far go with it, so the notes go in alone, archived,
// every call owed; the next settling makes each pair once.
TEST_F(NoteSaveTest, TheSecondDatabaseRestartingUnderAGroupLeavesItsCallsOwed)
{
    a->save.beginGroup();
    EXPECT_EQ(a->take(noteWithId("5001"), Mode::FromIntake).kind, SaveKind::Pending);
    cutSecondAttachments();
    EXPECT_EQ(a->take(noteWithId("5002"), Mode::FromIntake).kind, SaveKind::Pending);
    const std::vector<SaveOutcome> done = a->save.endGroup();
    ASSERT_EQ(done.size(), 2u);
    for (const SaveOutcome& one : done) {
        EXPECT_EQ(one.kind, SaveKind::HandOffOwed) << one.transferFailure;
        EXPECT_TRUE(one.archived);
        EXPECT_FALSE(one.errorLines.empty());
    }
    EXPECT_EQ(headers(), 2);
    EXPECT_TRUE(secondCalls().empty());

    a->db.Session1.close();
    EXPECT_EQ(a->save.settleEarlierWork({}, {}).size(), 2u);
    EXPECT_EQ(callsFor("5001"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    EXPECT_EQ(callsFor("5002"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
}

// The second database restarts after the last note of a group, before its
// commit: the notes go in alone, archived, their calls owed and made later
// once each.
TEST_F(NoteSaveTest, TheSecondDatabaseGoneAtAGroupsCommitLeavesItsCallsOwed)
{
    a->save.beginGroup();
    for (const char* id : {"7001", "7002"})
        EXPECT_EQ(a->take(noteWithId(id), Mode::FromIntake).kind, SaveKind::Pending);
    cutSecondAttachments();
    const std::vector<SaveOutcome> done = a->save.endGroup();
    ASSERT_EQ(done.size(), 2u);
    for (const SaveOutcome& one : done) {
        EXPECT_EQ(one.kind, SaveKind::HandOffOwed) << one.transferFailure;
        EXPECT_TRUE(one.archived);
    }
    EXPECT_EQ(headers(), 2);
    EXPECT_TRUE(secondCalls().empty());
    EXPECT_EQ(valueLocal(QStringLiteral("select count(*) from NOTE_HANDOFFS")).toInt(), 0);
    a->db.Session1.close();
    EXPECT_EQ(a->save.settleEarlierWork({}, {}).size(), 2u);
    EXPECT_EQ(callsFor("7001"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    EXPECT_EQ(callsFor("7002"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
}

// The second side's commit fails after the notes' side is committed (it is
// left prepared): the notes are stored and archived, told that their calls
// are settled by the next pass, whose recovery commits the second side: each
// call once, for a group and for a note alone.
TEST_F(NoteSaveTest, ASecondSideLeftPreparedAtTheCommitIsSettledByTheNextPass)
{
    setFaultHandler([](const char* name) {
        if (std::string(name) == "between-commits")
            throw DbError("Error writing data to the connection.", 335544727L /* isc_net_write_err */);
    });
    a->save.beginGroup();
    for (const char* id : {"8001", "8002"})
        EXPECT_EQ(a->take(noteWithId(id), Mode::FromIntake).kind, SaveKind::Pending);
    const std::vector<SaveOutcome> grouped = a->save.endGroup();
    const SaveOutcome alone = a->take(noteWithId("8003"), Mode::FromIntake);
    setFaultHandler(nullptr);
    ASSERT_EQ(grouped.size(), 2u);
    for (const SaveOutcome& one : {grouped[0], grouped[1], alone}) {
        EXPECT_EQ(one.kind, SaveKind::HandOffOwed) << one.transferFailure;
        EXPECT_TRUE(one.archived);
        EXPECT_FALSE(one.connectionLost);
    }
    EXPECT_EQ(headers(), 3);

    a = desk(); // the process that left them is gone
    a->db.Session1.close();
    a->save.settleEarlierWork({}, {});
    for (const char* id : {"8001", "8002", "8003"})
        EXPECT_EQ(callsFor(id), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"})) << id;
}

// The attachment to the second database kept between Saves (by hand, or
// through a pass) is replaced when the second database restarted meanwhile:
// the next note is handed off once, on a new attachment, and nothing is
// called twice.
TEST_F(NoteSaveTest, AKeptAttachmentIsReplacedAfterTheSecondDatabaseRestarts)
{
    a->db.skua.keepAttached(true);
    EXPECT_EQ(a->take(noteWithId("6001"), Mode::FromIntake).kind, SaveKind::Imported);
    cutSecondAttachments();
    const SaveOutcome next = a->take(noteWithId("6002"), Mode::FromIntake);
    EXPECT_EQ(next.kind, SaveKind::Imported) << next.handOffFailure;
    EXPECT_TRUE(next.errorLines.empty());
    a->db.skua.keepAttached(false);
    EXPECT_EQ(callsFor("6001"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
    EXPECT_EQ(callsFor("6002"), (std::vector<std::string>{"DOINVOICE", "DOINVOICE2"}));
}
