// What kind of outcome a Save that ran to its end is, and the line that
// watch prints for it.

#include "app/Outcome.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The failure texts follow the flags. Not stored sets a transfer failure, stored but not archived
// sets an archive problem, and not handed off sets a hand-off failure. The kind is then derived by
// kindOfStoredNote.
SaveOutcome save(bool stored, bool archived, bool handedOff)
{
    SaveOutcome s;
    s.invoiceId = "SIz47112";
    s.stored = stored;
    s.archived = archived;
    s.handedOff = handedOff;
    if (!stored)
        s.transferFailure = "violation of PRIMARY KEY";
    if (stored && !archived)
        s.archiveProblem = "the archive folder does not exist";
    if (!handedOff)
        s.handOffFailure = "DOINVOICE: no such procedure";
    s.kind = kindOfStoredNote(s);
    return s;
}

// Sets the kind directly, for kinds that do not come from the store, archive and hand-off flags.
SaveOutcome ofKind(SaveKind kind, const char* failure = "")
{
    SaveOutcome s;
    s.invoiceId = "SIz47112";
    s.kind = kind;
    s.transferFailure = failure;
    return s;
}

TEST(Outcome, TheKindOfASave)
{
    struct Case {
        const char* what;
        SaveOutcome save;
        OutcomeKind kind;
        const char* message;
    };
    // Stored and handed off, with no archive problem but a transfer failure. The message becomes
    // that failure, still as NotArchived.
    SaveOutcome afterCommit = save(true, false, true);
    afterCommit.archiveProblem.clear();
    afterCommit.transferFailure = "Field 'MYDROPBOX' not found";
    SaveOutcome dropped = save(true, true, true);
    // The kind is derived again, because save() derived it before droppedLines was set.
    dropped.droppedLines = 2;
    dropped.kind = kindOfStoredNote(dropped);
    SaveOutcome storedBefore = ofKind(SaveKind::AlreadyStored);
    storedBefore.storedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    // A NotArchived message joins the archive problem and the hand-off failure with "; hand-off
    // failed: ". Failed shows only the transfer failure, whatever the hand-off.
    const Case cases[] = {
        {"lines refused", dropped, OutcomeKind::LinesDropped,
         "2 lines were refused by the database for their values and not stored"},
        {"busy elsewhere", ofKind(SaveKind::Busy), OutcomeKind::PassedOver, "being imported by another desktop"},
        {"stored before", storedBefore, OutcomeKind::PassedOver, "stored before on 2026-03-04 05:06:07; not imported again"},
        {"changed", ofKind(SaveKind::ChangedSinceCapture), OutcomeKind::PassedOver,
         "changed since it was read; read again at the next pass"},
        {"all done", save(true, true, true), OutcomeKind::Imported, ""},
        {"stored, the file stayed", save(true, false, true), OutcomeKind::NotArchived, "the archive folder does not exist"},
        {"stored, stayed, not handed off", save(true, false, false), OutcomeKind::NotArchived,
         "the archive folder does not exist; hand-off failed: DOINVOICE: no such procedure"},
        {"a failure after the commit", afterCommit, OutcomeKind::NotArchived, "Field 'MYDROPBOX' not found"},
        {"archived, not handed off", save(true, true, false), OutcomeKind::HandOffOwed, "DOINVOICE: no such procedure"},
        {"not stored", save(false, false, true), OutcomeKind::Failed, "not stored: violation of PRIMARY KEY"},
        {"not stored, not handed off", save(false, false, false), OutcomeKind::Failed,
         "not stored: violation of PRIMARY KEY"},
    };
    for (const Case& c : cases) {
        const FileOutcome outcome = outcomeOfSave(c.save, "/in/a.xml");
        EXPECT_EQ(kindName(outcome.kind), std::string(kindName(c.kind))) << c.what;
        EXPECT_EQ(outcome.message, c.message) << c.what;
        EXPECT_EQ(outcome.invoiceId, "SIz47112") << c.what;
        EXPECT_EQ(outcome.path, "/in/a.xml") << c.what;
    }
}

TEST(Outcome, KindNamesRoundTrip)
{
    for (OutcomeKind kind : {OutcomeKind::Imported, OutcomeKind::LinesDropped, OutcomeKind::NotArchived,
                             OutcomeKind::HandOffOwed, OutcomeKind::Refused, OutcomeKind::Malformed,
                             OutcomeKind::PassedOver, OutcomeKind::Failed, OutcomeKind::HandedOffLater}) {
        // Every name reads back to its kind. Only Imported and HandedOffLater are not failures.
        EXPECT_EQ(kindFromName(kindName(kind)), kind) << kindName(kind);
        EXPECT_EQ(isFailure(kind), kind != OutcomeKind::Imported && kind != OutcomeKind::HandedOffLater)
            << kindName(kind);
    }
    EXPECT_STREQ(kindName(OutcomeKind::HandedOffLater), "handed-off-later");
    // Names must match in case. Empty text is no kind.
    EXPECT_FALSE(kindFromName("Imported").has_value());
    EXPECT_FALSE(kindFromName("").has_value());
}

// A file name with control characters stays on one line of output.
TEST(Outcome, ControlCharactersAreEscapedInTheLine)
{
    struct Case {
        const char* what;
        std::string text;
        std::string escaped;
    };
    // \n, \r and \t become named escapes. Other control bytes, DEL and bytes with no Windows-1252
    // letter become \xHH in upper case. Windows-1252 letters, including \x80, stay as they are.
    const Case cases[] = {
        {"plain", "a b.xml", "a b.xml"},
        {"line feed", "a\nb.xml", "a\\nb.xml"},
        {"carriage return and tab", "a\r\tb", "a\\r\\tb"},
        {"escape and delete", "a\x1B[1m\x7F", "a\\x1B[1m\\x7F"},
        {"windows-1252 letters stay", "entr\xE9" "e \x80", "entr\xE9" "e \x80"},
        {"undefined in windows-1252", "a\x81\x9D", "a\\x81\\x9D"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeControls(c.text), c.escaped) << c.what;

    const FileOutcome outcome{OutcomeKind::Malformed, "/in/two\nlines.xml", 3, 1, "", "bad\x1B"};
    // outcomeLine escapes both the path and the message.
    EXPECT_EQ(outcomeLine(outcome), "malformed /in/two\\nlines.xml: bad\\x1B");
}

TEST(Outcome, PathsAreMadeAbsoluteAndClean)
{
    char cwd[4096];
    // The working directory is where relative paths are expected to be anchored.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    struct Case {
        std::string path;
        std::string absolute;
    };
    // Empty stays empty. Duplicate slashes, "." and ".." collapse. ".." at the root stays "/".
    const Case cases[] = {
        {"", ""},
        {"/in/a.xml", "/in/a.xml"},
        {"/in//./x/../a.xml", "/in/a.xml"},
        {"a.xml", here + "/a.xml"},
        {"./sub/../a.xml", here + "/a.xml"},
        {"/..", "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(absolutePath(c.path), c.absolute) << c.path;
}

} // namespace
