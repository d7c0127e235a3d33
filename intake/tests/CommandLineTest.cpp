// The command line of the built program, run as a process on a workspace.

#include "core/Cp1252.h"
#include "core/LineList.h"
#include "intake/DocumentCapture.h"
#include "intake/tests/TestFiles.h"
#include "tests/support/ProgramWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using intaketest::fileExists;
using intaketest::writeFile;

namespace {

class CommandLine : public ProgramWorkspace {
protected:
    QString intake(const QString& name) const { return intakeDir() + QLatin1Char('/') + name; }
    QString archive(const QString& name) const { return archiveDir() + QLatin1Char('/') + name; }
};

QStringList jsonStrings(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_TRUE(document.isArray());
    QStringList strings;
    for (const auto& value : document.array()) {
        EXPECT_TRUE(value.isString());
        strings << value.toString();
    }
    return strings;
}

TEST_F(CommandLine, CaptureShowsEachEntryAsWindows1252Characters)
{
    // UTF-8: tag names keep the file's bytes (so é shows as its two bytes),
    // contents are converted to windows-1252.
    const QString utf8 = intake(QStringLiteral("utf8.xml"));
    writeFile(utf8.toStdString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<Patient><Unit\xC3\xA9_h\xC3\xA9" "bergement>P\xC3\xA9" "diatrie \xE2\x82\xAC"
                                  "</Unit\xC3\xA9_h\xC3\xA9" "bergement><Note><![CDATA[a \"b\"\n\\c]]></Note></Patient>");
    // run starts the built program with these arguments and collects its exit code, standard
    // output and standard error; a failing expectation prints standard error to explain it.
    ProcessResult result = run({QStringLiteral("capture"), utf8});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    // Expected order is each start-tag name followed by its content. The CDATA text keeps its
    // quotes, backslash and line break, so the program's JSON escaping must round-trip them
    // exactly.
    EXPECT_EQ(jsonStrings(result.out), (QStringList{QStringLiteral("Patient"),
                                                    QStringLiteral("Unit\u00C3\u00A9_h\u00C3\u00A9bergement"),
                                                    QStringLiteral("P\u00E9diatrie \u20AC"), QStringLiteral("Note"),
                                                    QStringLiteral("a \"b\"\n\\c")}));

    // windows-1252: names and contents are the file's bytes.
    const QString cp1252 = intake(QStringLiteral("cp1252.xml"));
    writeFile(cp1252.toStdString(), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                                    "<Unit\xE9>P\xE9" "diatrie \x80</Unit\xE9>");
    // In a windows-1252 file the name is already the file's bytes, so é comes back as one
    // character here, not two as in the UTF-8 name above.
    result = run({QStringLiteral("capture"), cp1252});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(jsonStrings(result.out), (QStringList{QStringLiteral("Unit\u00E9"), QStringLiteral("P\u00E9diatrie \u20AC")}));
}

// The capture is written out entry by entry; its bytes are those of the
// whole list turned into one JSON document, as Qt writes it indented.
TEST_F(CommandLine, CaptureOutputIsTheJsonDocumentOfTheList)
{
    // The document gathers what JSON output must escape or carry through: quote, backslash, slash,
    // control and high bytes, character references, and CDATA with a tab and CR LF. It also has
    // empty elements and an empty CDATA section.
    const QString special = intake(QStringLiteral("special.xml"));
    writeFile(special.toStdString(), "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
                                     "<r a=\"1\">\"q\" \\ / \x7F \x80\x9F\xA0\xE9\xFF &amp;&#9;"
                                     "<![CDATA[\ttab\r\nline\n]]><e/><x></x><![CDATA[]]></r>");
    // A lone empty root gives a one-entry list, the smallest output the program can print.
    const QString empty = intake(QStringLiteral("empty.xml"));
    writeFile(empty.toStdString(), "<a/>");
    const QString files[] = {
        copySampleToIntake(QStringLiteral("BL-DRG-240315001.xml")),
        copySampleToIntake(QStringLiteral("BL-DRG-240318042.xml")),
        copySampleToIntake(QStringLiteral("BL-PUS-240320007.xml")),
        special,
        empty,
    };
    // For each file the expected bytes are built in-process. The same DocumentCapture runs, each
    // entry is converted from windows-1252 to a QString, and Qt writes the array as indented JSON;
    // any difference in escaping, order or indentation fails.
    for (const QString& file : files) {
        LineList lines;
        DocumentCapture capture(lines);
        capture.captureDocument(file.toStdString());
        QJsonArray array;
        for (const std::string& entry : lines.lines())
            array.append(cp1252ToQString(entry));
        const QByteArray expected = QJsonDocument(array).toJson(QJsonDocument::Indented);

        const ProcessResult result = run({QStringLiteral("capture"), file});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        EXPECT_EQ(result.out.toUtf8(), expected) << file.toStdString();
    }
}

// A failed capture must report through the exit code and standard error alone, never through
// partial output.
TEST_F(CommandLine, CaptureFailurePrintsTheMessageAndExitsOne)
{
    const QString broken = intake(QStringLiteral("broken.xml"));
    writeFile(broken.toStdString(), "<a>\n<b>\n</a>\n");
    // Each case pairs a file with the exact text expected on standard error: the AppError message
    // and one newline.
    struct Case {
        QString file;
        QString message;
    } cases[] = {
        {broken, QStringLiteral("XMLDOM Parsing error 76 on line 3\n")},
        {intake(QStringLiteral("missing.xml")), QStringLiteral("XML file not found\n")},
    };
    for (const auto& c : cases) {
        const ProcessResult result = run({QStringLiteral("capture"), c.file});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.message);
        // Standard output stays empty, so no half-written JSON array reaches whoever reads it.
        EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    }
}

TEST_F(CommandLine, ImportArchivesEachFileAndExitsZero)
{
    const QString first = copySampleToIntake(QStringLiteral("BL-DRG-240315001.xml"));
    const QString second = copySampleToIntake(QStringLiteral("BL-PUS-240320007.xml"));

    // One run imports several files in the order given and prints one line per file.
    const ProcessResult result = run({QStringLiteral("import"), first, second});

    EXPECT_EQ(result.exitCode, 0) << result.out.toStdString() << result.err.toStdString();
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // SkipEmptyParts drops the empty piece after the final newline, so the count is exactly the
    // number of printed lines.
    ASSERT_EQ(lines.size(), 2) << result.out.toStdString();
    // The invoice number comes from the import, so only the path prefix and the ", archived"
    // ending are checked.
    EXPECT_TRUE(lines[0].startsWith(first + QStringLiteral(": imported, invoice "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(", archived"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(second + QStringLiteral(": imported, invoice "))) << lines[1].toStdString();
    // Archiving moves the file: it is gone from the intake folder and present under the same name
    // in the archive folder.
    EXPECT_FALSE(fileExists(first.toStdString()));
    EXPECT_TRUE(fileExists(archive(QStringLiteral("BL-DRG-240315001.xml")).toStdString()));
    EXPECT_TRUE(fileExists(archive(QStringLiteral("BL-PUS-240320007.xml")).toStdString()));
    EXPECT_EQ(secondCalls().size(), 4u);
}

TEST_F(CommandLine, ImportExitsOneOnAnErrorLineOrARejectedFile)
{
    // The trigger raises the exception before every insert into invoice. The note's invoice
    // therefore cannot be stored, and the import prints an error line for it instead.
    execLocal(QStringLiteral("create exception refused 'refused by the test'"));
    execLocal(QStringLiteral("create trigger refuse_invoice for invoice before insert as begin exception refused; end"));
    const QString note = copySampleToIntake(QStringLiteral("BL-DRG-240315001.xml"));
    const QString broken = intake(QStringLiteral("broken.xml"));
    // A lone unclosed start tag is not well-formed, so the view rejects this file before any
    // import.
    writeFile(broken.toStdString(), "<a>");

    const ProcessResult result = run({QStringLiteral("import"), note, broken});

    // Exit code 1 means at least one file failed. Processing still goes on to the next file, as
    // the broken file's own line shows.
    EXPECT_EQ(result.exitCode, 1);
    const QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // There are three lines: the error line printed during the note's import, the note's summary
    // counting that error, and the broken file's rejection.
    ASSERT_EQ(lines.size(), 3) << result.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral(" Error To Transfer To Halcyon inv no : "))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(note + QStringLiteral(": 1 error line, invoice "))) << lines[1].toStdString();
    // A file with an error line is left in the intake folder, as the last check confirms.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(", not archived"))) << lines[1].toStdString();
    // Named as a polling pass names it.
    EXPECT_EQ(lines[2], broken + QStringLiteral(": malformed: XMLDOM Parsing error 77 on line 1"));
    EXPECT_TRUE(fileExists(note.toStdString()));
}

// The parameter is the signal number sent to stop the watcher, so each run checks that one signal
// ends it cleanly.
class CommandLineWatch : public CommandLine, public ::testing::WithParamInterface<int> {
};

TEST_P(CommandLineWatch, ImportsTheIntakeFolderUntilTheSignalThenExitsZero)
{
    const char* samples[] = {"BL-DRG-240315001.xml", "BL-DRG-240318042.xml", "BL-PUS-240320007.xml"};
    for (const char* sample : samples)
        copySampleToIntake(QString::fromLatin1(sample));

    // The watcher runs until it is signalled, so it is started directly with QProcess and its
    // output is read while it runs.
    QProcess process;
    // --delay sets the polling interval in milliseconds, as the "every 20 ms" start line confirms.
    process.start(m_program, {QStringLiteral("watch"), QStringLiteral("--delay"), QStringLiteral("20")});
    ASSERT_TRUE(process.waitForStarted());
    QString out;
    // Reading stops once three imports are reported or the process ends. A 60-second wait with no
    // output breaks the loop, so the following assert shows the output instead of hanging.
    while (out.count(QStringLiteral("imported ")) < 3 && process.state() == QProcess::Running) {
        if (process.waitForReadyRead(60000))
            out += QString::fromUtf8(process.readAllStandardOutput());
        else
            break;
    }
    ASSERT_EQ(out.count(QStringLiteral("imported ")), 3) << out.toStdString()
                                                         << process.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(process.processId()), GetParam());
    ASSERT_TRUE(process.waitForFinished(60000));
    out += QString::fromUtf8(process.readAllStandardOutput());

    // A normal exit with code 0 shows the program catches the signal and ends its loop, rather
    // than being killed by it.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // Every line begins with the date and time.
    const QRegularExpression first(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d watching ")
                                   + QRegularExpression::escape(intakeDir()) + QStringLiteral(" every 20 ms"));
    EXPECT_TRUE(first.match(out).hasMatch()) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("stopped\n"))) << out.toStdString();
    for (const char* sample : samples) {
        EXPECT_TRUE(out.contains(QStringLiteral("imported ") + intake(QString::fromLatin1(sample)) + QStringLiteral(", invoice ")));
        EXPECT_TRUE(fileExists(archive(QString::fromLatin1(sample)).toStdString())) << sample;
    }
}

// The generator turns the signal number into a readable test-name suffix.
INSTANTIATE_TEST_SUITE_P(Signals, CommandLineWatch, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST_F(CommandLine, HelpAndWrongArguments)
{
    ProcessResult result = run({QStringLiteral("--help")});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* command : {"capture FILE", "import FILE...", "watch"})
        EXPECT_TRUE(result.out.contains(QString::fromLatin1(command))) << command;

    // An unknown command, capture or import without a file, and a non-numeric delay all exit with
    // 2 and print usage on standard error.
    for (const QStringList& args : {QStringList{QStringLiteral("frobnicate")}, QStringList{QStringLiteral("capture")},
                                    QStringList{QStringLiteral("import")},
                                    QStringList{QStringLiteral("watch"), QStringLiteral("--delay"), QStringLiteral("soon")}}) {
        result = run(args);
        EXPECT_EQ(result.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(QStringLiteral("Usage:"))) << args.join(' ').toStdString();
    }
}

} // namespace
