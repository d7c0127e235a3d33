// What the built program tells an administrator: the front end chosen
// without touching a display, --version, `status`, what `watch` says at
// start and when the intake folder or the journal fail, the journal of
// `import` (kinds, absolute paths, a journal that cannot be written), names
// with control characters, and a missing ip.txt.

#include "tests/support/ProgramWorkspace.h"
#include "intake/tests/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

using intaketest::fileExists;
using intaketest::writeFile;

namespace {

const QRegularExpression kStamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$"));

// A note of the pharmacy "PH": its invoice id is "SIz" + key + "1".
std::string note(const std::string& key)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Bon_livraison><Id_bon_livraison>" + key
        + "</Id_bon_livraison><Pharmacie>PH</Pharmacie><Id_s\xC3\xA9jour>S1</Id_s\xC3\xA9jour><Ligne>"
          "<Code_composant_1>PARA500</Code_composant_1></Ligne></Bon_livraison>\n";
}

const char* const kMalformed = "<Bon_livraison><Id_bon_livraison>1</Bon_livraison>";

// The lines of a watch without their date and time; every line must have
// them.
QStringList unstamped(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto match = kStamped.match(line);
        EXPECT_TRUE(match.hasMatch()) << "no date and time: " << line.toStdString();
        lines << (match.hasMatch() ? match.captured(1) : line);
    }
    return lines;
}

class CommandLineAdmin : public ProgramWorkspace {
protected:
    QString intake(const QString& name) const { return intakeDir() + QLatin1Char('/') + name; }
    QString archive(const QString& name) const { return archiveDir() + QLatin1Char('/') + name; }
    QString journalPath() const { return binDir() + QStringLiteral("/journal.jsonl"); }

    QJsonObject lastJournalObject() const
    {
        const ProcessResult journal = run({QStringLiteral("journal"), QStringLiteral("--json")});
        const QStringList objects = journal.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return objects.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(objects.last().toUtf8()).object();
    }
};

// A running `watch`: its output gathered until a condition holds.
class Watch {
public:
    Watch(const QString& program, const QStringList& args)
    {
        m_process.start(program, QStringList{QStringLiteral("watch")} + args);
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~Watch()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Reads until `done` holds for the output so far; false when the
    // program ended or a minute passed first.
    bool waitFor(const std::function<bool()>& done)
    {
        QDeadlineTimer deadline(60000);
        for (;;) {
            gather();
            if (done())
                return true;
            if (m_process.state() != QProcess::Running || deadline.hasExpired())
                return false;
            m_process.waitForReadyRead(50);
        }
    }

    // SIGTERM, then the rest of the output; the exit code.
    int stop()
    {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        EXPECT_TRUE(m_process.waitForFinished(60000));
        gather();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    QString out;
    QString err;

private:
    void gather()
    {
        out += QString::fromUtf8(m_process.readAllStandardOutput());
        err += QString::fromUtf8(m_process.readAllStandardError());
    }
    QProcess m_process;
};

// Without any display: a command-line answer for every argument, and a
// plain message instead of Qt's abort when the window has nowhere to go.
TEST_F(CommandLineAdmin, NoArgumentEverReachesADisplayThatIsNotThere)
{
    const std::vector<std::pair<QString, QString>> noDisplay = {
        {QStringLiteral("DISPLAY"), {}}, {QStringLiteral("WAYLAND_DISPLAY"), {}}, {QStringLiteral("QT_QPA_PLATFORM"), {}}};
    struct Case {
        QStringList args;
        int exitCode;
        QString out; // the start of standard output
        QString err; // contained in standard error
    };
    const Case cases[] = {
        {{QStringLiteral("--version")}, 0, QStringLiteral("Project1 "), {}},
        {{QStringLiteral("--frobnicate")}, 2, {}, QStringLiteral("unknown option: --frobnicate\nUsage:")},
        {{QStringLiteral("-x")}, 2, {}, QStringLiteral("unknown option: -x\nUsage:")},
        {{QStringLiteral("--version"), QStringLiteral("extra")}, 2, {}, QStringLiteral("Usage:")},
        {{QStringLiteral("status"), QStringLiteral("--frobnicate")}, 2, {}, QStringLiteral("Usage:")},
        {{QStringLiteral("watch"), QStringLiteral("--delay")}, 2, {}, QStringLiteral("--delay takes a number of milliseconds")},
        {{}, 2, {}, QStringLiteral("no display for the window")},
        {{QStringLiteral("-style"), QStringLiteral("Fusion")}, 2, {}, QStringLiteral("no display for the window")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ProcessResult result = run(c.args, noDisplay);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err.toStdString();
        EXPECT_TRUE(result.out.startsWith(c.out)) << result.out.toStdString();
        if (c.exitCode == 0)
            EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        else
            EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
        EXPECT_TRUE(result.err.contains(c.err)) << result.err.toStdString();
    }
    EXPECT_TRUE(run({QStringLiteral("--help")}).out.contains(QStringLiteral("Project1 status [--json]")));
}

// At start, before its first pass, watch says what already waits and which
// of those files fail, with their last outcome.
TEST_F(CommandLineAdmin, WatchSaysAtStartWhatWaitsAndWhatFails)
{
    writeFile(intake(QStringLiteral("stuck.xml")).toStdString(), kMalformed);
    ASSERT_EQ(run({QStringLiteral("import"), intake(QStringLiteral("stuck.xml"))}).exitCode, 1);
    writeFile(intake(QStringLiteral("new.xml")).toStdString(), note("N1"));

    Watch watch(m_program, {QStringLiteral("--delay"), QStringLiteral("600000")});
    ASSERT_TRUE(watch.waitFor([&] { return watch.out.contains(QStringLiteral("still failing")); })) << watch.out.toStdString();
    EXPECT_EQ(watch.stop(), 0);

    const QStringList lines = unstamped(watch.out);
    ASSERT_EQ(lines.size(), 4) << watch.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("watching ") + intakeDir() + QStringLiteral(" every 600000 ms")));
    EXPECT_EQ(lines[1], QStringLiteral("waiting in ") + intakeDir() + QStringLiteral(": 2 files, 1 of them failing"));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("still failing: malformed ") + intake(QStringLiteral("stuck.xml"))
                                    + QStringLiteral(": XMLDOM Parsing error 76 on line 1 (since ")))
        << lines[2].toStdString();
    EXPECT_EQ(lines[3], QStringLiteral("stopped"));
    EXPECT_TRUE(fileExists(intake(QStringLiteral("new.xml")).toStdString())) << "no pass ran";
}

// status: what waits and fails, what the second database is owed, what is
// unsettled, the last outcome, the databases; exit 1 while anything needs
// attention, 0 on a quiet desktop.
TEST_F(CommandLineAdmin, StatusTellsWhatWaitsFailsIsOwedAndUnsettled)
{
    // A quiet desktop first.
    ProcessResult quiet = run({QStringLiteral("status")});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.out.toStdString() << quiet.err.toStdString();
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("local database ") + localDbPath() + QStringLiteral(": reachable\n")))
        << quiet.out.toStdString();
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("second database skuamarsh_2002: reachable\n")));
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("waiting: 0 files, 0 of them failing\n")));
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("hand-offs owed: 0\n")));
    EXPECT_TRUE(quiet.out.contains(QStringLiteral("last outcome recorded: none\n")));

    // An owed hand-off (DOINVOICE refuses it), a failing file, a new one,
    // and a hand-off left in limbo by a desktop killed between the two
    // phases of its commit.
    execSecond(QStringLiteral("ALTER PROCEDURE DOINVOICE (MID VARCHAR(20)) AS DECLARE VARIABLE n INTEGER; "
                              "BEGIN IF (MID = 'SIzH11') THEN n = 1 / 0; END"));
    writeFile(intake(QStringLiteral("owed.xml")).toStdString(), note("H1"));
    writeFile(intake(QStringLiteral("stuck.xml")).toStdString(), kMalformed);
    run({QStringLiteral("import"), intake(QStringLiteral("owed.xml")), intake(QStringLiteral("stuck.xml"))});
    writeFile(intake(QStringLiteral("limbo.xml")).toStdString(), note("L1"));
    {
        const QString faults = binDir() + QStringLiteral("/Project1-faults");
        ASSERT_TRUE(QFile::copy(QStringLiteral(PROJECT1_FAULTS_PATH), faults));
        QProcess killed;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PROJECT1_FAULT_POINT"), QStringLiteral("between-prepare-and-commit"));
        killed.setProcessEnvironment(environment);
        killed.start(faults, {QStringLiteral("import"), intake(QStringLiteral("limbo.xml"))});
        ASSERT_TRUE(killed.waitForFinished(120000));
        ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit) << "killed at the fault point";
    }
    writeFile(intake(QStringLiteral("new.xml")).toStdString(), note("N1"));

    const ProcessResult json = run({QStringLiteral("status"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 1) << json.err.toStdString();
    const QJsonObject status = QJsonDocument::fromJson(json.out.toUtf8()).object();
    ASSERT_FALSE(status.isEmpty()) << json.out.toStdString();
    EXPECT_TRUE(status[QStringLiteral("local")][QStringLiteral("reachable")].toBool());
    EXPECT_TRUE(status[QStringLiteral("second")][QStringLiteral("reachable")].toBool());
    EXPECT_TRUE(status[QStringLiteral("ledger")].toBool());
    EXPECT_EQ(status[QStringLiteral("intake")][QStringLiteral("folder")].toString(), intakeDir());
    EXPECT_EQ(status[QStringLiteral("failing")].toInt(), 1);
    // The note whose transaction is in limbo (its calls ride in it) is not
    // stored yet as the database last committed: its file still waits.
    const QJsonArray waiting = status[QStringLiteral("waiting")].toArray();
    ASSERT_EQ(waiting.size(), 3) << json.out.toStdString();
    for (const QJsonValue& file : waiting) {
        const QString path = file[QStringLiteral("path")].toString();
        if (path == intake(QStringLiteral("stuck.xml"))) {
            EXPECT_TRUE(file[QStringLiteral("failing")].toBool());
            EXPECT_EQ(file[QStringLiteral("last")][QStringLiteral("kind")].toString(), QStringLiteral("malformed"));
        } else {
            EXPECT_TRUE(path == intake(QStringLiteral("new.xml")) || path == intake(QStringLiteral("limbo.xml")))
                << path.toStdString();
            EXPECT_FALSE(file[QStringLiteral("failing")].toBool());
            EXPECT_TRUE(file[QStringLiteral("last")].isNull());
        }
    }
    const QJsonArray owed = status[QStringLiteral("owed")].toArray();
    ASSERT_EQ(owed.size(), 1) << json.out.toStdString();
    EXPECT_EQ(owed[0][QStringLiteral("invoice")].toString(), QStringLiteral("SIzH11"));
    EXPECT_EQ(owed[0][QStringLiteral("path")].toString(), archive(QStringLiteral("owed.xml")));
    EXPECT_EQ(owed[0][QStringLiteral("calls")].toArray(), QJsonArray{QStringLiteral("DOINVOICE")});
    EXPECT_TRUE(owed[0][QStringLiteral("lastError")].toString().startsWith(QStringLiteral("DOINVOICE: ")));
    // Only the hand-off in limbo is unsettled: the record of the ended one
    // (owed.xml) is not.
    const QJsonArray unsettled = status[QStringLiteral("unsettled")].toArray();
    ASSERT_EQ(unsettled.size(), 1) << json.out.toStdString();
    EXPECT_EQ(unsettled[0][QStringLiteral("state")].toString(), QStringLiteral("in limbo"));
    EXPECT_GT(unsettled[0][QStringLiteral("localTransaction")].toInteger(), 0);
    EXPECT_GT(unsettled[0][QStringLiteral("secondTransaction")].toInteger(), 0);
    EXPECT_FALSE(status[QStringLiteral("lastOutcome")].isNull());
    EXPECT_EQ(status[QStringLiteral("journal")][QStringLiteral("path")].toString(), journalPath());
    EXPECT_TRUE(status[QStringLiteral("needsAttention")].toBool());

    const ProcessResult text = run({QStringLiteral("status")});
    EXPECT_EQ(text.exitCode, 1);
    for (const QString& expected :
         {QStringLiteral("intake folder: ") + intakeDir() + QLatin1Char('\n'),
          QStringLiteral("waiting: 3 files, 1 of them failing\n"),
          QStringLiteral("  failing: malformed ") + intake(QStringLiteral("stuck.xml")) + QStringLiteral(": XMLDOM Parsing error"),
          QStringLiteral("  not taken yet: ") + intake(QStringLiteral("new.xml")) + QLatin1Char('\n'),
          QStringLiteral("  not taken yet: ") + intake(QStringLiteral("limbo.xml")) + QLatin1Char('\n'),
          QStringLiteral("hand-offs owed: 1\n"),
          QStringLiteral("  owed: invoice SIzH11, ") + archive(QStringLiteral("owed.xml")) + QStringLiteral(": DOINVOICE (last failure: "),
          QStringLiteral("hand-offs in flight or in limbo: 1\n"),
          QStringLiteral("  in limbo: ")})
        EXPECT_TRUE(text.out.contains(expected)) << expected.toStdString() << "\n" << text.out.toStdString();
}

// Every file given to import has its outcome in the journal, named as a
// polling pass names it, under its absolute path.
TEST_F(CommandLineAdmin, ImportJournalsEveryOutcomeWithThePassKindsUnderAbsolutePaths)
{
    writeFile(intake(QStringLiteral("good.xml")).toStdString(), note("G1"));
    writeFile(intake(QStringLiteral("bad.xml")).toStdString(), kMalformed);
    ASSERT_TRUE(QDir().mkdir(intake(QStringLiteral("folder.xml"))));

    // Typed relative to the intake folder.
    const ProcessResult result =
        run({QStringLiteral("import"), QStringLiteral("bad.xml"), QStringLiteral("./missing.xml"),
               QStringLiteral("folder.xml"), QStringLiteral("../intake/good.xml")},
              {}, intakeDir());
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    EXPECT_EQ(result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("bad.xml: malformed: XMLDOM Parsing error 76 on line 1"),
                           QStringLiteral("./missing.xml: failed: XML file not found"),
                           QStringLiteral("folder.xml: passed over: a folder, not a file"),
                           QStringLiteral("../intake/good.xml: imported, invoice SIzG11, archived")}));

    const ProcessResult journal = run({QStringLiteral("journal"), QStringLiteral("--json")});
    const QStringList objects = journal.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(objects.size(), 4) << journal.out.toStdString();
    const std::pair<const char*, QString> expected[] = {
        {"malformed", intake(QStringLiteral("bad.xml"))},
        {"failed", intake(QStringLiteral("missing.xml"))},
        {"passed-over", intake(QStringLiteral("folder.xml"))},
        {"imported", intake(QStringLiteral("good.xml"))},
    };
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QJsonObject object = QJsonDocument::fromJson(objects[i].toUtf8()).object();
        EXPECT_EQ(object[QStringLiteral("kind")].toString(), QString::fromLatin1(expected[i].first));
        EXPECT_EQ(object[QStringLiteral("path")].toString(), expected[i].second);
    }
}

// A line feed or an escape in a file name never splits or colours a line.
TEST_F(CommandLineAdmin, ControlCharactersInNamesAreEscaped)
{
    const QString name = QStringLiteral("two\nlines\x1B.xml");
    writeFile(intake(name).toStdString(), kMalformed);

    const ProcessResult result = run({QStringLiteral("import"), intake(name)});
    const QString shown = intake(QStringLiteral("two\\nlines\\x1B.xml"));
    EXPECT_EQ(result.out, shown + QStringLiteral(": malformed: XMLDOM Parsing error 76 on line 1\n"));

    const ProcessResult journal = run({QStringLiteral("journal")});
    const QStringList lines = journal.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << journal.out.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral(" malformed ") + shown + QStringLiteral(": "))) << lines[0].toStdString();
    // The JSON keeps the name as it is.
    EXPECT_EQ(lastJournalObject()[QStringLiteral("file")].toString(), name);
}

// Without ip.txt every command names the file it missed, and import tries
// no database (the built-in server name would only give "host D").
TEST_F(CommandLineAdmin, AMissingIpTxtIsNamedAsMissing)
{
    ASSERT_TRUE(QFile::remove(binDir() + QStringLiteral("/ip.txt")));
    const QString ipTxt = binDir() + QStringLiteral("/ip.txt");
    const QString file = intake(QStringLiteral("a.xml"));
    writeFile(file.toStdString(), note("A1"));

    const ProcessResult result = run({QStringLiteral("import"), file});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, QStringLiteral("start-up failed: File not found (ip.txt not found at ") + ipTxt + QStringLiteral(")\n"));
    EXPECT_EQ(result.out, file + QStringLiteral(": failed: not stored: ip.txt not found at ") + ipTxt + QLatin1Char('\n'));
    EXPECT_TRUE(fileExists(file.toStdString()));
    const QJsonObject last = lastJournalObject();
    EXPECT_EQ(last[QStringLiteral("kind")].toString(), QStringLiteral("failed"));
    EXPECT_EQ(last[QStringLiteral("message")].toString(), QStringLiteral("not stored: ip.txt not found at ") + ipTxt);

    const ProcessResult status = run({QStringLiteral("status")});
    EXPECT_EQ(status.exitCode, 1);
    EXPECT_TRUE(status.out.startsWith(QStringLiteral("local database: unreachable: File not found (ip.txt not found at ")
                                      + ipTxt + QStringLiteral(")\n")))
        << status.out.toStdString();
    // Never the built-in server name, which names nothing here.
    for (const QString& said : {result.out, result.err, status.out})
        EXPECT_FALSE(said.contains(QStringLiteral("D:"))) << said.toStdString();

    Watch watch(m_program, {QStringLiteral("--delay"), QStringLiteral("20")});
    ASSERT_TRUE(watch.waitFor([&] { return watch.out.contains(QStringLiteral("database unreachable")); }))
        << watch.out.toStdString() << watch.err.toStdString();
    watch.stop();
    EXPECT_TRUE(watch.err.contains(QStringLiteral("start-up failed: File not found (ip.txt not found at ") + ipTxt))
        << watch.err.toStdString();
    for (const QString& line : unstamped(watch.out)) {
        if (line.startsWith(QStringLiteral("database unreachable: "))) {
            EXPECT_TRUE(line.endsWith(QStringLiteral("(ip.txt not found at ") + ipTxt + QLatin1Char(')'))) << line.toStdString();
        }
    }
}

// A journal that cannot be written: import still imports, says so on
// standard error and exits 3; watch says it once.
TEST_F(CommandLineAdmin, AJournalThatCannotBeWrittenIsTold)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> spoil;
        const char* why; // in the message
    };
    const Case cases[] = {
        {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }, "cannot open "},
        {"a full disk", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), path)); },
         "cannot write "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = intake(QStringLiteral("n%1.xml").arg(n));
        writeFile(file.toStdString(), note("K" + std::to_string(n++)));
        c.spoil(journalPath());

        const ProcessResult result = run({QStringLiteral("import"), file});
        EXPECT_EQ(result.exitCode, 3) << result.out.toStdString() << result.err.toStdString();
        EXPECT_TRUE(result.err.startsWith(QStringLiteral("journal not written: ") + QString::fromLatin1(c.why) + journalPath()))
            << result.err.toStdString();
        EXPECT_TRUE(result.out.contains(QStringLiteral(": imported, invoice "))) << result.out.toStdString();
        EXPECT_FALSE(fileExists(file.toStdString())) << "imported all the same";
        QFile::remove(journalPath());
        QDir().rmdir(journalPath());
    }

    // watch: said once, however often the stuck file is met again.
    ASSERT_TRUE(QDir().mkdir(journalPath()));
    writeFile(intake(QStringLiteral("stuck.xml")).toStdString(), kMalformed);
    Watch watch(m_program, {QStringLiteral("--delay"), QStringLiteral("20")});
    ASSERT_TRUE(watch.waitFor([&] { return watch.out.count(QStringLiteral("malformed ")) >= 1; })) << watch.out.toStdString();
    // Many more passes.
    QDeadlineTimer more(1500);
    watch.waitFor([&] { return more.hasExpired(); });
    // Once the journal can be written again, that is said too.
    ASSERT_TRUE(QDir().rmdir(journalPath()));
    EXPECT_TRUE(watch.waitFor([&] { return watch.out.contains(QStringLiteral(" journal written again\n")); }))
        << watch.out.toStdString();
    watch.stop();
    // Said at start, before any pass, and not again.
    EXPECT_EQ(watch.err.count(QStringLiteral("journal not written: ")), 1) << watch.err.toStdString();
    EXPECT_TRUE(watch.err.contains(QStringLiteral("journal not written: cannot write ") + journalPath()))
        << watch.err.toStdString();
    EXPECT_EQ(watch.out.count(QStringLiteral("malformed ")), 1) << "a repeat is still told once";
}

// The intake folder's state, said by watch when it changes: no configs
// row, no MYLINK, a folder that is not there, and the folder once it is.
TEST_F(CommandLineAdmin, WatchSaysWhenTheIntakeFolderGoesOrComes)
{
    execLocal(QStringLiteral("delete from configs"));
    Watch watch(m_program, {QStringLiteral("--delay"), QStringLiteral("20")});
    const auto saidOnce = [&](const QString& what) { return watch.err.count(what) == 1; };
    const QString noRow = QStringLiteral("the local database has no configs row: no intake folder to watch");
    ASSERT_TRUE(watch.waitFor([&] { return saidOnce(noRow); })) << watch.err.toStdString();

    const QString missing = intake(QStringLiteral("gone"));
    execLocal(QStringLiteral("insert into configs (ID, MYLINK, MYDROPBOX) values (1, ?, ?)"), {missing, archiveDir()});
    const QString noFolder = QStringLiteral("the intake folder ") + missing + QStringLiteral(" does not exist");
    ASSERT_TRUE(watch.waitFor([&] { return saidOnce(noFolder); })) << watch.err.toStdString();

    execLocal(QStringLiteral("update configs set MYLINK = ''"));
    const QString noLink = QStringLiteral("the configs row names no intake folder (MYLINK is empty)");
    ASSERT_TRUE(watch.waitFor([&] { return saidOnce(noLink); })) << watch.err.toStdString();

    ASSERT_TRUE(QDir().mkdir(missing));
    execLocal(QStringLiteral("update configs set MYLINK = ?"), {missing});
    ASSERT_TRUE(watch.waitFor([&] { return watch.out.contains(QStringLiteral(" watching ") + missing + QLatin1Char('\n')); }))
        << watch.out.toStdString();
    QDeadlineTimer more(500);
    watch.waitFor([&] { return more.hasExpired(); });
    EXPECT_EQ(watch.stop(), 0);

    // Each said once, in order, each line with its date and time.
    const QStringList told = unstamped(watch.err);
    EXPECT_EQ(told, (QStringList{noRow, noFolder, noLink})) << watch.err.toStdString();
    EXPECT_EQ(watch.out.count(QStringLiteral(" watching ") + missing + QLatin1Char('\n')), 1);
}

} // namespace
