// The sentence of advice beside each failure text, for outcomes and for the
// failures that reach a message box.

#include "app/Advice.h"
#include "app/PollingPass.h"
#include "core/AppError.h"
#include "intake/tests/TestFiles.h"

#include <ibase.h>

#include <gtest/gtest.h>

using intaketest::TempFolder;

namespace {

// One row of the outcome table: an outcome kind and its failure text, paired with the exact advice
// sentence expected for them; name only labels the row when an expectation fails.
struct OutcomeCase {
    const char* name;
    OutcomeKind kind;
    const char* message;
    const char* advice;
};

const OutcomeCase kOutcomeCases[] = {
    {"imported", OutcomeKind::Imported, "", ""},
    {"parse error", OutcomeKind::Malformed, "XMLDOM Parsing error 73 on line 19",
     "The XML is invalid at line 19: ask the sender for a corrected file."},
    {"vanished", OutcomeKind::Malformed, "XML file not found",
     "The file vanished or is not a regular file: there is nothing to import."},
    {"expansion", OutcomeKind::Malformed, "XML entity expansion exceeds its limit",
     "The note expands its entities beyond the safe limit: ask the sender for a plain file."},
    {"no key", OutcomeKind::Refused, "No Id_bon_livraison in the delivery note",
     "The note has no delivery-note id: ask the sender for a corrected file, or open it, type the id under "
     "Id_bon_livraison and press Save."},
    {"utf-16", OutcomeKind::Refused, "UTF-16 delivery notes are not supported",
     "The note is written in UTF-16: ask the sender for it in UTF-8 or windows-1252."},
    {"upper case", OutcomeKind::PassedOver, "only names ending in .xml (lower case) are read",
     "Rename it to end in .xml (lower case) to have it imported."},
    {"folder", OutcomeKind::PassedOver, "a folder, not a file",
     "Move the folder out of the intake folder: only files are imported."},
    {"other desktop", OutcomeKind::PassedOver, "being imported by another desktop",
     "Another desktop is importing it: nothing to do."},
    {"held for edits", OutcomeKind::PassedOver, kHeldForEdits,
     "Its unsaved edits are kept in the window: press Save (or Open another file) and the next pass takes it again."},
    {"not archived", OutcomeKind::NotArchived, "the archive folder does not exist",
     "The note is stored but its file stayed in the intake folder: check the archive folder (it must exist and be "
     "writable); the next pass only archives the file."},
    {"hand-off owed", OutcomeKind::HandOffOwed, "DOINVOICE: lock conflict",
     "The note is stored and archived, but the second database was not told: check that it is reachable (and "
     "SKUA_PASSWORD); the next pass tries the hand-off again."},
    {"failed", OutcomeKind::Failed, "not stored: deadlock",
     "The note was not stored and its file stays in the intake folder: the error line in the text box names the "
     "invoice; fix the cause the message gives, then Retry now (or wait for the next pass)."},
};

} // namespace

// Every row gets the same path, so any difference between the sentences comes only from the kind
// and the message.
TEST(Advice, EveryOutcomeKindGetsItsSentence)
{
    for (const OutcomeCase& c : kOutcomeCases) {
        FileOutcome outcome;
        outcome.kind = c.kind;
        outcome.path = "/in/a.xml";
        outcome.message = c.message;
        // Streaming the row's name makes a failing expectation say which row broke.
        EXPECT_EQ(adviceForOutcome(outcome), c.advice) << c.name;
    }
}

// adviceForFailure takes the exception, the operator's action and the folder where ip.txt is
// looked for. Several expected sentences embed ip.txt's full path under that folder.
TEST(Advice, FailuresInMessageBoxesSayWhatToDo)
{
    // No ip.txt is written here until the last check, so the first case meets a folder without it.
    TempFolder exe;
    const std::string ipTxt = exe.path() + "/ip.txt";
    // Each failure is held as an exception_ptr so that AppError, DbError and NoteRefused, which
    // are different types, fit in one array.
    struct Case {
        const char* name;
        std::exception_ptr failure;
        OperatorAction action;
        std::string advice;
    };
    // The three DbError cases are told apart by the isc_ code from ibase.h given with them, not
    // only by their text. The malformed-open and refused-on-Save cases expect the same sentences
    // as the matching rows of the outcome table.
    const Case cases[] = {
        {"ip.txt missing", std::make_exception_ptr(AppError("File not found")), OperatorAction::StartUp,
         "ip.txt not found at " + ipTxt + ": create it with the local database's name on its first line, then start again."},
        {"password refused", std::make_exception_ptr(DbError("Your user name and password are not defined", isc_login)),
         OperatorAction::StartUp,
         "The password in LOCALDATA_PASSWORD was refused by the local database: set the right one and start again."},
        {"database file", std::make_exception_ptr(DbError("I/O error during \"open\" operation", isc_io_error)),
         OperatorAction::StartUp, "The database file could not be opened: check the path in " + ipTxt + "."},
        {"server", std::make_exception_ptr(DbError("Unable to complete network request", isc_network_error)),
         OperatorAction::Save, "The database server could not be reached: check that it runs and the name in " + ipTxt + "."},
        {"open of a malformed file", std::make_exception_ptr(AppError("XMLDOM Parsing error 5 on line 2")),
         OperatorAction::Open, "The XML is invalid at line 2: ask the sender for a corrected file."},
        {"refused on Save", std::make_exception_ptr(NoteRefused("No Id_bon_livraison in the delivery note")),
         OperatorAction::Save,
         "The note has no delivery-note id: ask the sender for a corrected file, or open it, type the id under "
         "Id_bon_livraison and press Save."},
        {"save path closed", std::make_exception_ptr(AppError("Dataset not in edit or insert mode")),
         OperatorAction::SavePath,
         "The configuration is not open (the database was not reachable): wait until it is, type the folders again "
         "and press Save path."},
    };
    // Rethrowing and catching by std::exception reference hands adviceForFailure each failure
    // through its base type, whatever its concrete class.
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.failure);
        } catch (const std::exception& failure) {
            EXPECT_EQ(adviceForFailure(failure, c.action, exe.path()), c.advice) << c.name;
        }
    }
    // Once ip.txt exists (empty here), a start-up failure is expected to get the "could not be
    // read" sentence instead of "not found".
    exe.write("ip.txt", "");
    EXPECT_EQ(adviceForFailure(AppError("Permission denied"), OperatorAction::StartUp, exe.path()),
              "ip.txt could not be read at " + ipTxt + ": check the file, then start again.");
}

// adviceForUnreachable takes a raw database error code and the program folder. isc_login is
// expected to name the password variable. Any other code, here 0, gets the general sentence, whose
// ip.txt path is the folder followed by "/ip.txt".
TEST(Advice, APassThatCannotStartNamesThePassword)
{
    EXPECT_EQ(adviceForUnreachable(isc_login, "/opt/p"),
              "The password in LOCALDATA_PASSWORD was refused by the local database: set the right one and start again.");
    EXPECT_EQ(adviceForUnreachable(0, "/opt/p"),
              "Passes cannot reach the local database: check that it is reachable and /opt/p/ip.txt; passes go on by "
              "themselves once it is back.");
}
