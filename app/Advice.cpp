/*
 * Turns the program's outcomes and failures into one advice sentence for the operator.
 * adviceForOutcome chooses by the outcome's kind. For refused, malformed and passed-over files it
 * then compares the carried message, exactly, with the fixed texts at the top. adviceForFailure
 * first tells a failure apart by its exception type, then by the action the operator was taking.
 * Both it and adviceForUnreachable ask databaseAdvice for a sentence keyed by the database error
 * code, and fall back to their own sentence when it returns "".
 */
#include "app/Advice.h"

#include "app/PollingPass.h"
#include "core/AppError.h"
#include "intake/DocumentCapture.h"

#include <ibase.h>

#include <sys/stat.h>

namespace {

// The program's own fixed texts that ask for a sentence of their own.
const char* const kNoNoteId = "No Id_bon_livraison in the delivery note";
const char* const kUtf16 = "UTF-16 delivery notes are not supported";
const char* const kXmlNotFound = "XML file not found";
const char* const kParseError = "XMLDOM Parsing error ";
const char* const kOnLine = " on line ";
const char* const kBusyElsewhere = "being imported by another desktop";
const char* const kNotLowerCaseXml = "only names ending in .xml (lower case) are read";
const char* const kAFolder = "a folder, not a file";
const char* const kNotARegularFile = "not a regular file";
const char* const kNotInEditMode = "Dataset not in edit or insert mode";

bool startsWith(const std::string& text, const char* prefix)
{
    // rfind from position 0 can only match at the start, so this is a prefix test that never scans
    // the rest of the text; an empty prefix matches any text.
    return text.rfind(prefix, 0) == 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    // Only success of stat is tested: a missing file and one stat cannot reach (for example, for
    // lack of permission) both count as absent.
    return ::stat(path.c_str(), &info) == 0;
}

std::string ipTxtPath(const std::string& exeDir)
{
    // With exeDir "/opt/p" this gives "/opt/p/ip.txt"; a trailing "/" on exeDir would be doubled.
    return exeDir + "/ip.txt";
}

// The line of a parse error as the XML view reports it ("" when it has none).
std::string parseErrorLine(const std::string& message)
{
    if (!startsWith(message, kParseError))
        return "";
    const size_t at = message.rfind(kOnLine);
    if (at == std::string::npos)
        return "";
    // Everything after the marker is returned as it stands; a message ending at the marker gives
    // "", and the caller then uses its generic sentence.
    return message.substr(at + std::string(kOnLine).size());
}

std::string malformedAdvice(const std::string& message)
{
    // These tests are whole-string equality, so a message with any added text falls through to the
    // general sentences below.
    if (message == kXmlNotFound)
        return "The file vanished or is not a regular file: there is nothing to import.";
    if (message == DocumentCapture::kExpansionStopped)
        return "The note expands its entities beyond the safe limit: ask the sender for a plain file.";
    const std::string line = parseErrorLine(message);
    if (!line.empty())
        return "The XML is invalid at line " + line + ": ask the sender for a corrected file.";
    return "The file is not valid XML: ask the sender for a corrected file.";
}

std::string refusedAdvice(const std::string& message)
{
    if (message == kNoNoteId)
        return "The note has no delivery-note id: ask the sender for a corrected file, or open it, type the id "
               "under Id_bon_livraison and press Save.";
    if (message == kUtf16)
        return "The note is written in UTF-16: ask the sender for it in UTF-8 or windows-1252.";
    return "The note cannot be imported as it stands: ask the sender for a corrected file.";
}

std::string passedOverAdvice(const std::string& message)
{
    if (message == kBusyElsewhere)
        return "Another desktop is importing it: nothing to do.";
    if (message == kHeldForEdits)
        return "Its unsaved edits are kept in the window: press Save (or Open another file) and the next pass "
               "takes it again.";
    if (message == kNotLowerCaseXml)
        return "Rename it to end in .xml (lower case) to have it imported.";
    if (message == kAFolder)
        return "Move the folder out of the intake folder: only files are imported.";
    if (message == kNotARegularFile)
        return "Remove it from the intake folder: only regular files are imported.";
    return "Not taken by the pass; it stays in the intake folder.";
}

// Returns "" for every code without its own sentence, which lets callers put their own fallback in
// its place; `local` only chooses which password variable the sentence names.
std::string databaseAdvice(long code, const std::string& exeDir, bool local)
{
    switch (code) {
    case isc_login:
        return local ? "The password in LOCALDATA_PASSWORD was refused by the local database: set the right one "
                       "and start again."
                     : "The password in SKUA_PASSWORD was refused by the second database: set the right one.";
    // Both codes mean the database file itself could not be opened, so both point at the path in
    // ip.txt.
    case isc_io_error:
    case isc_bad_db_format:
        return "The database file could not be opened: check the path in " + ipTxtPath(exeDir) + ".";
    case isc_network_error:
    case isc_unavailable:
        return "The database server could not be reached: check that it runs and the name in " + ipTxtPath(exeDir)
            + ".";
    default:
        return "";
    }
}

} // namespace

std::string adviceForOutcome(const FileOutcome& outcome)
{
    // Failed breaks out to the sentence after the switch, and so does any value outside the listed
    // kinds.
    switch (outcome.kind) {
    case OutcomeKind::Imported:
        return "";
    case OutcomeKind::NotArchived:
        return "The note is stored but its file stayed in the intake folder: check the archive folder (it must "
               "exist and be writable); the next pass only archives the file.";
    case OutcomeKind::HandOffOwed:
        return "The note is stored and archived, but the second database was not told: check that it is reachable "
               "(and SKUA_PASSWORD); the next pass tries the hand-off again.";
    case OutcomeKind::Refused:
        return refusedAdvice(outcome.message);
    case OutcomeKind::Malformed:
        return malformedAdvice(outcome.message);
    case OutcomeKind::PassedOver:
        return passedOverAdvice(outcome.message);
    case OutcomeKind::Failed:
        break;
    }
    return "The note was not stored and its file stays in the intake folder: the error line in the text box "
           "names the invoice; fix the cause the message gives, then Retry now (or wait for the next pass).";
}

std::string adviceForFailure(const std::exception& failure, OperatorAction action, const std::string& exeDir)
{
    const std::string message = failure.what();
    // NoteRefused is tested before DbError, so a refusal never reaches the database-code path; the
    // pointer form of dynamic_cast yields null rather than throwing on a mismatch.
    if (const auto* refused = dynamic_cast<const NoteRefused*>(&failure))
        return refusedAdvice(refused->what());
    if (const auto* db = dynamic_cast<const DbError*>(&failure)) {
        const std::string known = databaseAdvice(db->code(), exeDir, true);
        if (!known.empty())
            return known;
        // A database code with no sentence of its own gets a start-up sentence only while ip.txt
        // and the configs table are being read.
        if (action == OperatorAction::StartUp)
            return "The local database named in " + ipTxtPath(exeDir)
                + " could not be read: check that name and the configs table.";
        return "The database refused the work: the message says why; nothing was changed by it.";
    }
    switch (action) {
    case OperatorAction::StartUp:
        // The existence test separates a missing ip.txt from one that exists but could not be
        // read, since each needs a different step.
        if (!exists(ipTxtPath(exeDir)))
            return "ip.txt not found at " + ipTxtPath(exeDir)
                + ": create it with the local database's name on its first line, then start again.";
        return "ip.txt could not be read at " + ipTxtPath(exeDir) + ": check the file, then start again.";
    case OperatorAction::Open:
        // A failed Open is a failed capture, so it shares the malformed-file sentences, including
        // the line number of a parse error.
        return malformedAdvice(message);
    case OperatorAction::SavePath:
        if (message == kNotInEditMode)
            return "The configuration is not open (the database was not reachable): wait until it is, type the "
                   "folders again and press Save path.";
        return "The folders were not stored: the message says why.";
    case OperatorAction::Save:
        break;
    }
    return "The note was not saved: the message says why; correct the lines in the text box and press Save again.";
}

std::string adviceForUnreachable(long dbCode, const std::string& exeDir)
{
    // A dbCode of 0 matches no case, so a failure outside the database gets the general sentence
    // below.
    const std::string known = databaseAdvice(dbCode, exeDir, true);
    if (!known.empty())
        return known;
    return "Passes cannot reach the local database: check that it is reachable and " + ipTxtPath(exeDir)
        + "; passes go on by themselves once it is back.";
}
