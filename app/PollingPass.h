#pragma once
// Folder polling: one pass over the intake folder named by `MYLINK`, taking
// every "*.xml" file found there as Open and Save do, and telling what
// happened to each file.

#include "app/Outcome.h"
#include "intake/FolderListing.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct DbComponents;
struct ProgramValues;
struct StagingTables;
class LineList;
class NoteSave;
class ThreadTimer;

// What one pass did.
struct PassReport {
    QDateTime at;                      // when the pass ended
    bool started = false;              // false: the database or the configuration could not be read
    // The connection to the local database was lost during the pass: the
    // pass stopped there (the file it was on has no outcome).
    bool databaseLost = false;
    std::string startFailure;          // why not started, or why the database was lost
    // The pass could work with the local database to its end.
    bool reachable() const { return started && !databaseLost; }
    std::string folder;                // `MYLINK` as read
    bool configRow = false;            // `configs` had a row (when started)
    std::vector<FileOutcome> outcomes; // one per listed entry, in listing order
    int waiting = 0;                   // entries matching "*.xml" in the folder after the pass
    int failing = 0;                   // of them, those whose outcome in this pass is a failure
    long startFailureCode = 0;         // the database's error code when not started; 0 otherwise
    bool stopped = false;              // the file hook asked to stop before the last entry
};

// What a pass does with the next listed entry, as a file hook decides
// between two notes (Form1Core::setPassFileHook).
enum class PassStep {
    Take,     // as the pass would
    Skip,     // leave it alone, with no outcome
    PassOver, // leave it alone, recorded as passed over with the reason given
    Stop,     // end the file loop here; this entry and those after it wait
};
// The reason the window gives for a file it holds back while the operator
// has unsaved edits of it.
inline constexpr const char* kHeldForEdits = "open in the window with unsaved edits";
struct PassDecision {
    PassStep step = PassStep::Take;
    std::string reason; // for PassOver
};

// A file that a pass refused or found malformed, as it was then: a pass
// that meets it again unchanged (same size, times and content hash) reports
// it again without capturing it (its refusal depends on its bytes alone).
struct KnownFailure {
    notefile::Facts facts;
    std::string hash;
    FileOutcome outcome;
};

// Asked before each listed entry of a pass, between two notes: the index in
// the listing, the number of entries, the entry's path.
using PassFileHook = std::function<PassDecision(int index, int total, const std::string& path)>;

// What a pass needs of the program it runs in (the window's core, Form1Core,
// implements it); the pass knows nothing else of it.
class PassHost {
public:
    virtual ~PassHost() = default;
    virtual DbComponents& db() = 0;
    virtual LineList& lines() = 0;
    virtual ProgramValues& values() = 0;
    virtual StagingTables& staging() = 0;
    virtual ThreadTimer& MYTIMER() = 0;
    // The owner of Save.
    virtual NoteSave& noteSave() = 0;
    // The capture of one note, as Open runs it (NoteRefused, AppError).
    virtual void captureNote(const std::string& path) = 0;
    // Save of the captured note from the intake.
    virtual SaveOutcome saveFromIntake() = 0;
    // Records one outcome (journal, listeners).
    virtual void recordOutcome(const FileOutcome& outcome) = 0;
    // Files refused or found malformed, by path; the pass keeps it.
    virtual std::map<std::string, KnownFailure>& knownFailures() = 0;
    // May be empty: every entry is taken.
    virtual const PassFileHook& passFileHook() const = 0;
};

// `MYTIMERTimer`: one polling pass over `core`. Raises nothing.
//
// In order: `MYTIMER` inactive; close `Session1`; open `Query1` (the
// configuration read afresh); list the folder `MYLINK` (folderlisting); for
// each entry in listing order:
// - passed over, with its reason, when it is not a regular file (a folder
//   named "*.xml" included) or its name does not end in ".xml" exactly;
// - otherwise: the line list cleared when it is the first listed entry,
//   `Query1` opened when closed, `CurrentFilePath` := `MYLINK` + "/" + name,
//   the file captured (Form1Core::captureNote: refused when UTF-16,
//   malformed when the XML view rejects it) and saved (Form1Core::
//   RzBitBtn4Click, whose outcome value decides the kind; a refusal or a
//   failure that leaves Save gives refused or failed);
// - a file that is gone by the time it is reached has no outcome;
// - before each entry, the core's file hook (when set) is asked what to do
//   with it (PassDecision); it runs between two notes, never inside one.
// Each outcome is recorded (Form1Core::recordOutcome) as soon as it is
// known. Then the folder is listed again for the waiting count, `MYTIMER`
// is set active again and `Session1` closed.
//
// Failures:
// - the start (closing the session, opening `Query1`) fails: nothing is
//   listed, the report says why, the timer is still set active again and
//   the session closed, so polling resumes by itself once the database is
//   back;
// - a capture or Save failure is that file's outcome; the pass goes on with
//   the next entry;
// - the connection to the local database lost (network, server gone,
//   database shut down): the pass stops at once, without an outcome for
//   that file or the ones after it (they are not failing: the database is
//   away), and the report says so once;
// - any other failure on an entry (reopening `Query1`) is that entry's
//   failed outcome and ends the loop; the entries after it wait for the
//   next pass.
PassReport runPollingPass(PassHost& core);
