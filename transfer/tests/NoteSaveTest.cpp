// Saving notes from real files on two desktops (two sets of connections to
// the same databases): what may never happen to the stock, the calls or the
// files, whatever the other desktop or the file does meanwhile. Each test
// checks headers, lines, calls and where the file is.

#include "core/AppError.h"
#include "core/Database.h"
#include "core/DbComponents.h"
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
