#pragma once
// Fixture for the transfer and hand-off tests: a fresh workspace (local
// database with the demo rows, intake and archive folders, second database),
// the database components connected the way the program connects, the
// staging tables, the program values and the line list; Save run as the
// window runs it.

#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "tests/support/TestWorkspace.h"
#include "transfer/HandOff.h"
#include "transfer/NoteLedger.h"
#include "transfer/NoteSave.h"
#include "transfer/Transfer.h"

#include <QDate>
#include <QLocale>

#include <optional>
#include <string>
#include <vector>

extern const std::string kHalcyonLine;   // " Error To Transfer To Halcyon inv no : "
extern const std::string kSkuaMarshLine; // " Error To Transfer To SkuaMarsh inv no : "

// One article of a typed delivery note.
struct Article {
    std::string code;
    std::optional<std::string> lot;      // a "Lot" line when set
    std::optional<std::string> quantity; // "Quantité_composant_livrée", "Nombre", value when set
};

// A delivery note as the operator would type it into the text box.
struct Note {
    std::string context = "7";
    std::optional<std::string> deliveryDate = std::string("20240315083000");
    std::string key = "4711";
    std::string pharmacy = "DRG";
    std::string stay = "S-889";
    std::string unit = "MSU";
    std::vector<Article> articles;

    std::vector<std::string> lines() const;
};

// One line for the staging tables filled directly.
struct StagedLine {
    std::string item;
    std::string sttype;
    std::optional<double> qty;
    double price = 0;
    std::optional<double> total;
};

class TransferTest : public TestWorkspace {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a document file into the intake folder and makes it the
    // current document; returns its path.
    std::string placeDocument(const std::string& fileName, const std::string& content);

    // Save as a polling pass runs it: interpretation, then NoteSave (claim,
    // transfer, move, hand-off) on the note's typed lines. Returns the text
    // of a failure that left Save, or "".
    std::string save(const Note& note, NoteSave::Mode mode = NoteSave::Mode::FromIntake, bool importAgain = false);
    // Takes the note ledger's tables out of the local database: Save then
    // runs without it.
    void dropLedger();
    // The entries that the last save() appended after the typed lines.
    std::vector<std::string> appendedLines() const;

    // Fills the staging tables directly (no interpretation, no hook): a
    // header with this id and these lines in table order; opens Query1 when
    // it is closed, as the interpretation does.
    void stage(const std::string& id, const std::vector<StagedLine>& staged);
    // Runs the transfer alone; returns the failure that left it, or "".
    std::string transferOnly();

    // Column values as text for comparison: NULL as "<null>", dates as
    // yyyy-MM-dd, numerics exactly as the database writes them.
    std::vector<std::vector<std::string>> headerRows(const std::string& id);
    std::vector<std::vector<std::string>> itemRows(const std::string& mid);
    std::vector<std::string> storedItemCodes(const std::string& mid);
    std::string storedNet(const std::string& id);
    int headerCount(const std::string& id);
    std::vector<std::string> secondCallTexts();

    std::vector<std::string> intakeFiles() const;
    std::vector<std::string> archiveFiles() const;
    std::string archivedContent(const std::string& fileName) const;

    // What the last save() or transferOnly() reported, when it got that far.
    std::optional<TransferOutcome> transferOutcome;
    std::optional<SaveOutcome> saveOutcome;

    DbComponents db;
    StagingTables tables;
    ProgramValues values;
    LineList lines;
    NoteLedger ledger{db};
    NoteSave noteSave{NoteSave::Parts{db, tables, lines, values, ledger, systemClock()}};
    int typedLineCount = 0;

private:
    QLocale m_previousLocale;
};

std::string today();
