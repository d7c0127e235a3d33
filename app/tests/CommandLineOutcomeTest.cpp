// What the built program tells about each file: `watch` on an intake folder
// holding one file of every kind, and `journal` reading what was recorded.

#include "app/Journal.h"
#include "intake/tests/TestFiles.h"
#include "tests/support/ProgramWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using intaketest::fileExists;
using intaketest::writeFile;

namespace {

// Fixture that adds to the program workspace the path helpers these tests use: intake and archive
// file names, and the journal the built program writes next to its own copy.
class CommandLineOutcome : public ProgramWorkspace {
protected:
    // The journal is written beside the program's copy.
    void SetUp() override
    {
        ProgramWorkspace::SetUp();
        // binDir() is read only after the base SetUp has run.
        m_journal = (binDir() + QStringLiteral("/journal.jsonl")).toStdString();
    }

    // Joins with a single "/". Expected lines are built from intake(c.name) and compared as exact
    // text, so the program must print the same path. For example, intake("a-good.xml") gives
    // intakeDir() + "/a-good.xml".
    std::string intake(const std::string& name) const { return intakeDir().toStdString() + "/" + name; }
    // Used to fill the archive before the watch starts, so that an archived name is already taken.
    std::string archive(const std::string& name) const { return archiveDir().toStdString() + "/" + name; }

    // Kept as std::string because JournalFile is built from this path in the journal test below.
    std::string m_journal;
};

// A note of the pharmacy "PH" (no site code, no context): its invoice id is
// "SIz" + key + "1", the key line being line 1.
std::string note(const std::string& key, const std::string& stay = "S1")
{
    // The key and the stay are spliced into the XML as they are. Only the d-unstorable case
    // changes the stay, to "FAILME", the value the CHECK constraint added in the first test
    // refuses.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Bon_livraison><Id_bon_livraison>" + key
        + "</Id_bon_livraison><Pharmacie>PH</Pharmacie><Id_s\xC3\xA9jour>" + stay
        + "</Id_s\xC3\xA9jour><Ligne><Code_composant_1>PARA500</Code_composant_1></Ligne></Bon_livraison>\n";
}

// One intake entry and what watch must print and journal for it. The rows are compared with the
// output by index, not by name.
struct FileCase {
    const char* name;
    std::string content;  // empty: a folder of that name
    const char* kind;
    const char* invoice;  // "" when none
    const char* message;  // the line ends with ": " + message; "" for no message
    bool messageIsPrefix; // only the start of the message is fixed
    bool stays;           // still in the intake folder afterwards
};

// One watch run must print exactly one outcome line per file. Files that fail and stay are met
// again on later passes but are only counted in the journal.
TEST_F(CommandLineOutcome, WatchTellsOnceWhatHappenedToEachKindOfFile)
{
    // Names run from a- to j-, so the rows are in alphabetical order. Each printed line is matched
    // to the row of the same position.
    const FileCase cases[] = {
        {"a-good.xml", note("G1"), "imported", "SIzG11", "", false, false},
        // A name already archived: archived as "b-taken (2).xml".
        {"b-taken.xml", note("T1"), "imported", "SIzT11", "", false, false},
        {"c-owed.xml", note("H1"), "hand-off-owed", "SIzH11", "DOINVOICE: ", true, false},
        {"d-unstorable.xml", note("F1", "FAILME"), "failed", "SIzF11", "not stored: ", true, true},
        {"e-malformed.xml", "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>", "malformed", "",
         "XMLDOM Parsing error 76 on line 1", false, true},
        {"f-no-key.xml", "<Bon_livraison><Pharmacie>PH</Pharmacie></Bon_livraison>", "refused", "",
         "No Id_bon_livraison in the delivery note", false, true},
        {"g-empty-key.xml", "<Bon_livraison><Id_bon_livraison></Id_bon_livraison><Pharmacie>PH</Pharmacie></Bon_livraison>",
         "refused", "", "No Id_bon_livraison in the delivery note", false, true},
        {"h-utf16.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "refused", "", "UTF-16 delivery notes are not supported",
         false, true},
        {"i-upper.XML", note("U1"), "passed-over", "", "only names ending in .xml (lower case) are read", false, true},
        {"j-folder.xml", "", "passed-over", "", "a folder, not a file", false, true},
    };
    // Occupying the archive name makes b-taken's archiving pick another name. The test checks only
    // that the file is imported and gone from the intake.
    writeFile(archive("b-taken.xml"), "archived earlier");
    // DOINVOICE divides by zero only for invoice SIzH11. c-owed is then stored and archived, but
    // its hand-off fails, so its line ends with a message starting "DOINVOICE: ".
    execSecond(QStringLiteral("ALTER PROCEDURE DOINVOICE (MID VARCHAR(20)) AS DECLARE VARIABLE n INTEGER; "
                              "BEGIN IF (MID = 'SIzH11') THEN n = 1 / 0; END"));
    // Makes storing the note whose ref is FAILME fail. d-unstorable becomes "failed" with a "not
    // stored: " prefix and stays in the intake.
    execLocal(QStringLiteral("ALTER TABLE invoice ADD CONSTRAINT no_failme CHECK (ref <> 'FAILME')"));
    // An empty content marks the row that must be a folder, not a file.
    for (const FileCase& c : cases) {
        if (c.content.empty())
            ASSERT_TRUE(QDir().mkdir(QString::fromStdString(intake(c.name))));
        else
            writeFile(intake(c.name), c.content);
    }

    QProcess process;
    // A short delay, so that many passes run during the wait below.
    process.start(m_program, {QStringLiteral("watch"), QStringLiteral("--delay"), QStringLiteral("20")});
    ASSERT_TRUE(process.waitForStarted());
    QString out;
    // After the "watching" and "waiting in" lines.
    const auto outcomeLines = [&] { return out.count(QLatin1Char('\n')) - 2; };
    // Stops once every case has its line or the program exits. A 60 s read timeout breaks out so
    // that the assertions report what arrived.
    while (outcomeLines() < static_cast<int>(std::size(cases)) && process.state() == QProcess::Running) {
        if (!process.waitForReadyRead(60000))
            break;
        out += QString::fromUtf8(process.readAllStandardOutput());
    }
    // Many more passes meet the files that stayed: nothing more is printed.
    QThread::msleep(1500);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // The watcher is expected to take SIGTERM as a normal stop: it prints "stopped" and exits with
    // 0.
    ASSERT_TRUE(process.waitForFinished(60000));
    // Collects what was printed between the last read and the exit, including the "stopped" line.
    out += QString::fromUtf8(process.readAllStandardOutput());
    EXPECT_EQ(process.exitCode(), 0);

    // Each line begins with the date and time.
    QStringList lines;
    // Captures what follows a "YYYY-MM-DD HH:MM:SS " stamp. A line without one still adds an empty
    // capture, so the count checks below still see it.
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto match = stamped.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        lines << match.captured(1);
    }
    // The minimum is the "watching", "waiting in" and "stopped" lines.
    ASSERT_GE(lines.size(), 3) << out.toStdString();
    EXPECT_TRUE(lines.takeFirst().startsWith(QStringLiteral("watching ")));
    // The start-up count includes the folder: 10 entries, none yet failing.
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("waiting in ") + intakeDir()
                                     + QStringLiteral(": %1 files, 0 of them failing").arg(std::size(cases)));
    EXPECT_EQ(lines.takeLast(), QStringLiteral("stopped"));
    // Exactly one line per case: passes that meet the staying files again print nothing.
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(std::size(cases))) << out.toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FileCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // Built as kind, a space and the absolute path, then ", invoice X" when there is an
        // invoice, then ": message". For c-owed the prefix is "hand-off-owed <intake>/c-owed.xml,
        // invoice SIzH11: DOINVOICE: ".
        QString expected = QString::fromLatin1(c.kind) + QLatin1Char(' ') + QString::fromStdString(intake(c.name));
        if (*c.invoice)
            expected += QStringLiteral(", invoice ") + QString::fromLatin1(c.invoice);
        // A prefix row gets the ": " even if its fixed part were empty.
        if (*c.message || c.messageIsPrefix)
            expected += QStringLiteral(": ") + QString::fromLatin1(c.message);
        if (c.messageIsPrefix)
            EXPECT_TRUE(lines[static_cast<qsizetype>(i)].startsWith(expected)) << lines[static_cast<qsizetype>(i)].toStdString();
        else
            EXPECT_EQ(lines[static_cast<qsizetype>(i)], expected);
        // Files that were imported or owe a hand-off are gone from the intake. All the others
        // stay.
        EXPECT_EQ(fileExists(intake(c.name)), c.stays);
    }

    // The journal counted the passes that met the files that stayed.
    const ProcessResult journal = run({QStringLiteral("journal"), QStringLiteral("--json")});
    EXPECT_EQ(journal.exitCode, 0) << journal.err.toStdString();
    const QStringList objects = journal.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One object per case, because repeats update an entry instead of adding one.
    ASSERT_EQ(objects.size(), static_cast<qsizetype>(std::size(cases))) << journal.out.toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(objects[static_cast<qsizetype>(i)].toUtf8()).object();
        // "file" holds the bare file name, not the intake path.
        EXPECT_EQ(object.value(QStringLiteral("file")).toString(), QString::fromLatin1(cases[i].name));
        EXPECT_EQ(object.value(QStringLiteral("kind")).toString(), QString::fromLatin1(cases[i].kind));
        // A staying file was met on several passes, so its count is above 1. A file moved on the
        // first pass was met once.
        if (cases[i].stays)
            EXPECT_GT(object.value(QStringLiteral("count")).toInt(), 1) << cases[i].name;
        else
            EXPECT_EQ(object.value(QStringLiteral("count")).toInt(), 1) << cases[i].name;
    }
}

// The journal command's plain output, its --failed and --since filters, --json, and exit code 2
// with the usage text on a wrong argument.
TEST_F(CommandLineOutcome, JournalPrintsFiltersAndExitsZero)
{
    {
        // The block ends this JournalFile before the program reads the same file.
        JournalFile journal(m_journal);
        const QDate day(2024, 3, 15);
        // The fields are kind, path, size, modification time in ms, invoice id and message, as in
        // JournalTest's refused().
        journal.record(FileOutcome{OutcomeKind::Imported, "/in/1.xml", 10, 1, "SIz11", ""}, QDateTime(day, QTime(8, 0)));
        // This record and the next are the same outcome. They make one entry, counted 2, first at
        // 09:00 and last at 09:30.
        journal.record(FileOutcome{OutcomeKind::Malformed, "/in/2.xml", 3, 1, "", "XMLDOM Parsing error 77 on line 1"},
                       QDateTime(day, QTime(9, 0)));
        journal.record(FileOutcome{OutcomeKind::Malformed, "/in/2.xml", 3, 1, "", "XMLDOM Parsing error 77 on line 1"},
                       QDateTime(day, QTime(9, 30)));
        // The path holds a Windows-1252 byte. The refused line below expects it printed as UTF-8
        // "entrée".
        journal.record(FileOutcome{OutcomeKind::Refused, "/in/entr\xE9" "e.xml", 4, 1, "", "No Id_bon_livraison in the delivery note"},
                       QDateTime(day, QTime(10, 0)));
    }
    const QString imported = QStringLiteral("2024-03-15 08:00:00 imported /in/1.xml, invoice SIz11");
    const QString malformed = QStringLiteral("2024-03-15 09:00:00 malformed /in/2.xml: XMLDOM Parsing error 77 on line 1 "
                                             "(2 times, last 2024-03-15 09:30:00)");
    // Built with fromUtf8 because the literal holds a non-ASCII letter.
    const QString refused = QString::fromUtf8("2024-03-15 10:00:00 refused /in/entrée.xml: No Id_bon_livraison in the delivery note");
    struct Case {
        QStringList args;
        QStringList lines;
    };
    // "--since 09:15" keeps malformed because its last time, 09:30, is after the bound, though it
    // began at 09:00. 09:45 leaves only refused. "1h" counts back from the real present time, past
    // every 2024 entry, so nothing is printed.
    const Case cases[] = {
        {{}, {imported, malformed, refused}},
        {{QStringLiteral("--failed")}, {malformed, refused}},
        {{QStringLiteral("--since"), QStringLiteral("2024-03-15 09:15")}, {malformed, refused}},
        {{QStringLiteral("--failed"), QStringLiteral("--since"), QStringLiteral("2024-03-15T09:45")}, {refused}},
        {{QStringLiteral("--since"), QStringLiteral("1h")}, {}},
    };
    for (const Case& c : cases) {
        // The exit code is 0 even when the filter leaves nothing.
        const ProcessResult result = run(QStringList{QStringLiteral("journal")} + c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args.join(' ').toStdString();
        EXPECT_EQ(result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), c.lines) << c.args.join(' ').toStdString();
    }

    // --failed leaves the malformed and refused entries, in journal order.
    const ProcessResult json = run({QStringLiteral("journal"), QStringLiteral("--failed"), QStringLiteral("--json")});
    const QStringList objects = json.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(objects.size(), 2);
    const QJsonObject first = QJsonDocument::fromJson(objects[0].toUtf8()).object();
    EXPECT_EQ(first.value(QStringLiteral("count")).toInt(), 2);
    EXPECT_EQ(first.value(QStringLiteral("kind")).toString(), QStringLiteral("malformed"));
    EXPECT_EQ(first.value(QStringLiteral("size")).toInt(), 3);
    // "last" is ISO text with milliseconds and reads back as 09:30.
    EXPECT_EQ(QDateTime::fromString(first.value(QStringLiteral("last")).toString(), Qt::ISODateWithMs),
              QDateTime(QDate(2024, 3, 15), QTime(9, 30)));
    // In JSON the Windows-1252 name comes out as UTF-8 text.
    EXPECT_EQ(QJsonDocument::fromJson(objects[1].toUtf8()).object().value(QStringLiteral("file")).toString(),
              QString::fromUtf8("entrée.xml"));

    // An unreadable --since value and an unknown option both exit 2 with "Usage:" on stderr.
    for (const QStringList& wrong : {QStringList{QStringLiteral("journal"), QStringLiteral("--since"), QStringLiteral("soon")},
                                     QStringList{QStringLiteral("journal"), QStringLiteral("--all")}}) {
        const ProcessResult result = run(wrong);
        EXPECT_EQ(result.exitCode, 2) << wrong.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("Usage:")));
    }
}

// import prints, per file, why it was refused or why a stored file stayed, and journals both
// outcomes.
TEST_F(CommandLineOutcome, ImportTellsARefusalAndWhyAStoredFileStayed)
{
    const std::string refused = intake("no-key.xml");
    writeFile(refused, "<Bon_livraison><Pharmacie>PH</Pharmacie></Bon_livraison>");
    const std::string taken = intake("taken.xml");
    writeFile(taken, note("T1"));
    // Pointing MYDROPBOX at a folder that does not exist makes archiving fail after the store.
    execLocal(QStringLiteral("update configs set MYDROPBOX = ?"), {archiveDir() + QStringLiteral("/missing")});

    // Both files go to one run. Refused and not-archived are both failures, hence exit code 1.
    const ProcessResult result = run({QStringLiteral("import"), QString::fromStdString(refused), QString::fromStdString(taken)});

    EXPECT_EQ(result.exitCode, 1);
    // import's format differs from watch's: the path comes first, then ": " and what happened.
    EXPECT_EQ(result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QString::fromStdString(refused) + QStringLiteral(": refused: No Id_bon_livraison in the delivery note"),
                           QString::fromStdString(taken) + QStringLiteral(": stored, invoice SIzT11, not archived (the archive "
                                                                          "folder does not exist)")}));
    // Save by hand is journaled as well.
    const ProcessResult journal = run({QStringLiteral("journal")});
    // The journal lists the refusal and the stored but unarchived file under the kind name
    // "not-archived".
    const QStringList lines = journal.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << journal.out.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" refused ") + QString::fromStdString(refused))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" not-archived ") + QString::fromStdString(taken))) << lines[1].toStdString();
}

} // namespace
