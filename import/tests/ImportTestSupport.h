#pragma once
// Fixture for the import tests: a fresh workspace (local database with the
// demo rows), the database components connected to it the way the program
// connects, the staging tables with the header's hook installed (counting its
// runs), the program values, a line list, and a known locale.

#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "tests/support/TestWorkspace.h"

#include <QDate>
#include <QLocale>

#include <string>
#include <vector>

class ImportTest : public TestWorkspace {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the line list with these entries.
    void setLines(const std::vector<std::string>& entries);
    // Runs the interpretation on the line list; returns the failure's text,
    // or "" when it ran through.
    std::string interpret();
    // setLines + interpret.
    std::string interpret(const std::vector<std::string>& entries);

    // The `items` column as text, first record first.
    std::vector<std::string> itemsColumn(const char* field);

    // Runs one statement on the local database (windows-1252 bytes).
    void sql(const std::string& statement);

    DbComponents db;
    StagingTables tables;
    ProgramValues values;
    LineList lines;
    int hookRuns = 0;

private:
    QLocale m_previousLocale;
};

// Names as the lines carry them: UTF-8 form and single-byte form of é.
namespace names {
inline const std::string dhDebutUtf8 = "Dh_d\xC3\xA9" "but";
inline const std::string dhDebutSingle = "Dh_d\xE9" "but";
inline const std::string idSejourUtf8 = "Id_s\xC3\xA9jour";
inline const std::string idSejourSingle = "Id_s\xE9jour";
inline const std::string uniteUtf8 = "Unit\xC3\xA9_h\xC3\xA9" "bergement";
inline const std::string uniteSingle = "Unit\xE9_h\xE9" "bergement";
inline const std::string peremptionUtf8 = "Date_p\xC3\xA9remption";
inline const std::string peremptionSingle = "Date_p\xE9remption";
inline const std::string quantiteUtf8 = "Quantit\xC3\xA9_composant_livr\xC3\xA9" "e";
inline const std::string quantiteSingle = "Quantit\xE9_composant_livr\xE9" "e";
} // namespace names

// True when date is today's date, read before or after the import (so a run
// across midnight still counts).
bool isToday(QDate date, QDate before, QDate after);
