#include "app/Cli.h"

#include "core/StageTimes.h"

#include "core/AppError.h"
#include "core/Cp1252.h"
#include "app/Form1Core.h"
#include "app/Journal.h"
#include "app/Status.h"
#include "core/ServerNameFile.h"
#include "import/StagingTable.h"
#include "intake/FolderListing.h"
#include "intake/ThreadTimer.h"

#include <algorithm>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTime>

#include <array>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace {

const char* const kUsage =
    "Usage:\n"
    "  Project1                       the window\n"
    "  Project1 capture FILE          print the line list of FILE as a JSON array\n"
    "  Project1 import FILE...        capture and save each FILE, as Open and Save do\n"
    "  Project1 watch [--delay MS]    poll the intake folder as Auto Read does, until\n"
    "                                 SIGINT or SIGTERM (delay between passes: 10000 ms);\n"
    "                                 one line per outcome: DATE TIME KIND FILE[, invoice ID][: MESSAGE]\n"
    "  Project1 status [--json]       what waits in the intake folder and what fails there,\n"
    "                                 hand-offs owed or unsettled, the last outcome recorded,\n"
    "                                 and whether the databases answer\n"
    "  Project1 journal [--failed] [--since TIME] [--json]\n"
    "                                 print what happened to each file (oldest first);\n"
    "                                 TIME: YYYY-MM-DD[ HH:MM[:SS]], HH:MM (today), or\n"
    "                                 N followed by m, h or d (that long ago)\n"
    "  Project1 --version             the program's version\n"
    "  Project1 --help                this text\n"
    "\n"
    "The local database is the one named by ip.txt next to the executable; the\n"
    "intake and archive folders come from its configs row.\n"
    "Exit codes: 0 success; 1 a capture or import failed or added an error line\n"
    "(status: something needs attention); 2 wrong arguments, or no display for the\n"
    "window; 3 import could not write the journal.\n";

#ifndef PROJECT1_VERSION
#define PROJECT1_VERSION "unknown"
#endif

// Qt's own options of a window program, which the window takes (those of
// the first list with a value, as "-platform offscreen" or "-style=Fusion").
const char* const kWindowOptionsWithValue[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin",
                                               "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-session",
                                               "-display", "-geometry", "-style", "-stylesheet", "-name", "-title"};
const char* const kWindowFlags[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};

// How many arguments from args[i] on make one window option; 0 when args[i]
// is none.
qsizetype windowOptionLength(const QStringList& args, qsizetype i)
{
    const QString& arg = args[i];
    const QString name = arg.section(QLatin1Char('='), 0, 0);
    for (const char* option : kWindowOptionsWithValue) {
        if (name == QLatin1String(option))
            return arg.contains(QLatin1Char('=')) ? 1 : (i + 1 < args.size() ? 2 : 0);
    }
    for (const char* flag : kWindowFlags) {
        if (arg == QLatin1String(flag))
            return 1;
    }
    return 0;
}

// Only Qt's window options (or nothing at all).
bool onlyWindowOptions(const QStringList& args)
{
    for (qsizetype i = 0; i < args.size();) {
        const qsizetype length = windowOptionLength(args, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

bool envSet(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool isHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h") || arg == QLatin1String("help");
}

void printOut(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void printErr(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Windows-1252 text from the core, for the terminal.
QString fromCore(const std::string& text)
{
    return cp1252ToQString(text);
}

int usageError(const QString& problem)
{
    printErr(QStringLiteral("Project1: ") + problem + QLatin1Char('\n') + QString::fromLatin1(kUsage));
    return 2;
}

// "yyyy-MM-dd HH:mm:ss " of now, local time: the start of every line of
// watch.
QString stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "));
}

// What FormCreate left: its failure (the window's own text), and for a
// missing or unreadable ip.txt the sentence that names the file.
struct StartUp {
    std::string failure; // "" when it succeeded
    std::string ipHint;  // "ip.txt not found at PATH", ...; "" otherwise

    bool failed() const { return !failure.empty(); }
    // "File not found (ip.txt not found at /opt/p/ip.txt)".
    std::string shown() const { return ipHint.empty() ? failure : failure + " (" + ipHint + ")"; }
};

// FormCreate as the window runs it: a failure is returned and start-up goes
// on. The ledger's warning goes to standard error.
StartUp runStartUp(Form1Core& core, const QString& prefix = {})
{
    StartUp result;
    try {
        core.FormCreate();
        if (!core.ledgerWarning().empty())
            printErr(prefix + fromCore(core.ledgerWarning()) + QLatin1Char('\n'));
    } catch (const ServerNameFileError& missing) {
        result.failure = missing.what();
        result.ipHint = missing.hint();
    } catch (...) {
        result.failure = failureText(std::current_exception());
    }
    return result;
}

// runStartUp, its failure printed on standard error.
StartUp startUp(Form1Core& core, const QString& prefix = {})
{
    StartUp result = runStartUp(core, prefix);
    if (result.failed())
        printErr(prefix + QStringLiteral("start-up failed: ") + fromCore(result.shown()) + QLatin1Char('\n'));
    return result;
}

// A path, a file name or any text from outside shown on one line.
QString shownText(const std::string& bytes)
{
    return fromCore(escapeControls(bytes));
}

// An argument as typed, shown on one line: its control characters escaped
// as escapeControls does.
QString shownArgument(const QString& arg)
{
    QString shown;
    for (const QChar c : arg) {
        const char16_t u = c.unicode();
        if (u >= 32 && u != 127 && !(u >= 0x80 && u < 0xA0)) {
            shown += c;
        } else if (u == '\n') {
            shown += QStringLiteral("\\n");
        } else if (u == '\r') {
            shown += QStringLiteral("\\r");
        } else if (u == '\t') {
            shown += QStringLiteral("\\t");
        } else {
            shown += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        }
    }
    return shown;
}

// A path from the command line as the file system's own bytes.
std::string filePath(const QString& arg)
{
    return QFile::encodeName(arg).toStdString();
}

// The JSON text of each windows-1252 byte as a character of a JSON string:
// Qt's own escaping, asked once per byte (a character's escape never depends
// on its neighbours).
struct JsonEscapes {
    std::array<std::string, 256> text;
    std::array<bool, 256> asItIs{}; // the byte stands for itself
};

const JsonEscapes& jsonEscapes()
{
    static const JsonEscapes escapes = [] {
        JsonEscapes e;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            QJsonArray one;
            one.append(cp1252ToQString(std::string_view(&byte, 1)));
            const QByteArray json = QJsonDocument(one).toJson(QJsonDocument::Compact); // ["..."]
            e.text[b] = json.mid(2, json.size() - 4).toStdString();
            e.asItIs[b] = e.text[b] == std::string(1, byte);
        }
        return e;
    }();
    return escapes;
}

// Writes the JSON array of line-list entries entry by entry, in the bytes
// that QJsonDocument::toJson(Indented) gives for the array of the entries as
// windows-1252 characters, without holding the array.
class LineListJsonWriter {
public:
    explicit LineListJsonWriter(std::function<void(std::string_view)> write) : m_write(std::move(write))
    {
        m_buffer.reserve(kChunk + 1024);
    }

    void add(std::string_view entry)
    {
        const JsonEscapes& escapes = jsonEscapes();
        m_buffer += m_count++ == 0 ? "[\n    \"" : ",\n    \"";
        const char* p = entry.data();
        const char* const end = p + entry.size();
        while (p < end) {
            const char* run = p;
            while (p < end && escapes.asItIs[static_cast<unsigned char>(*p)])
                ++p;
            m_buffer.append(run, p);
            if (p < end)
                m_buffer += escapes.text[static_cast<unsigned char>(*p++)];
        }
        m_buffer += '"';
        if (m_buffer.size() >= kChunk)
            flush();
    }

    void finish()
    {
        m_buffer += m_count == 0 ? "[\n]\n" : "\n]\n";
        flush();
    }

private:
    static constexpr size_t kChunk = 64 * 1024;

    void flush()
    {
        m_write(m_buffer);
        m_buffer.clear();
    }

    std::function<void(std::string_view)> m_write;
    std::string m_buffer;
    size_t m_count = 0;
};

int runCapture(const QStringList& args, const std::string& exeDir)
{
    if (args.size() != 2)
        return usageError(QStringLiteral("capture takes one FILE"));
    Form1Core core(exeDir);
    startUp(core);
    // Each entry goes out as the scan makes it: neither the list nor the JSON
    // text is ever held whole. A failed capture has made no entry (the XML
    // view fails before the scan), so nothing has been written then.
    LineListJsonWriter json([](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); });
    core.lines().setAppendSink([&json](const std::string& entry) { json.add(entry); });
    try {
        core.RzBitBtn2Click(filePath(args[1]));
    } catch (...) {
        core.lines().setAppendSink({});
        printErr(fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
        return 1;
    }
    core.lines().setAppendSink({});
    json.finish();
    std::fflush(stdout);
    return 0;
}

// The summary line of one imported file.
QString importSummary(const QString& shown, const SaveOutcome& outcome)
{
    QString summary = shown + QStringLiteral(": ");
    if (outcome.kind == SaveKind::Busy)
        return summary + QStringLiteral("passed over, being imported by another desktop");
    if (outcome.kind == SaveKind::ChangedSinceCapture)
        return summary + QStringLiteral("passed over, changed since it was read");
    const auto errorLines = outcome.errorLines.size();
    // "imported" only for a file that left the intake folder.
    if (errorLines > 0)
        summary += QStringLiteral("%1 error line%2").arg(errorLines).arg(errorLines == 1 ? "" : "s");
    else
        summary += outcome.storedBefore ? QStringLiteral("stored before")
                   : outcome.archived   ? QStringLiteral("imported")
                                        : QStringLiteral("stored");
    summary += QStringLiteral(", invoice ") + shownText(outcome.invoiceId);
    summary += outcome.archived ? QStringLiteral(", archived") : QStringLiteral(", not archived");
    if (outcome.stored && !outcome.archived)
        summary += QStringLiteral(" (") + shownText(outcome.archiveProblem) + QLatin1Char(')');
    if (outcome.droppedLines > 0)
        summary += QStringLiteral(", %1 line%2 refused by the database")
                       .arg(outcome.droppedLines)
                       .arg(outcome.droppedLines == 1 ? "" : "s");
    return summary;
}

// Decided by a Save's kind: a note stored short, not archived, not (fully)
// handed off or not stored needs a look (exit code 1).
bool needsALook(SaveKind kind)
{
    return kind == SaveKind::NotStored || kind == SaveKind::NotArchived || kind == SaveKind::HandOffOwed
        || kind == SaveKind::LinesDropped;
}

// The outcome of a file whose capture failed, as a polling pass names it:
// refused (NoteRefused), malformed (the XML view rejected a regular file),
// passed over (not a regular file) or failed (no such file, or anything
// else).
FileOutcome captureFailure(const std::string& path, const std::exception_ptr& failure)
{
    return outcomeOfFailure(path, failure, FailedStep::Capture);
}

// The word of the summary line for a capture's outcome.
QString captureWord(OutcomeKind kind)
{
    switch (kind) {
    case OutcomeKind::Refused: return QStringLiteral("refused");
    case OutcomeKind::Malformed: return QStringLiteral("malformed");
    case OutcomeKind::PassedOver: return QStringLiteral("passed over");
    default: return QStringLiteral("failed");
    }
}

int runImport(const QStringList& args, const std::string& exeDir)
{
    if (args.size() < 2)
        return usageError(QStringLiteral("import takes at least one FILE"));
    Form1Core core(exeDir);
    const StartUp start = startUp(core);
    // The second database stays attached from one note's hand-off to the
    // next.
    core.db().skua.keepAttached(true);

    bool anyFailed = false;
    std::string journalProblem;
    const auto checkJournal = [&] {
        const std::string problem = core.journalProblem();
        if (!problem.empty() && problem != journalProblem)
            printErr(QStringLiteral("journal not written: ") + fromCore(problem) + QLatin1Char('\n'));
        if (!problem.empty())
            journalProblem = problem;
    };
    // What each file prints, in argument order: a note that waits in the
    // open group is printed once the group's commit has decided it.
    struct Said {
        QString text;
        QString shown; // a note in the group: printed from its outcome
    };
    std::vector<Said> said;
    // Commits the open group (the notes of up to NoteSave::kGroupSize files
    // go in together) and prints what every file held did.
    const auto commitGroup = [&] {
        const std::vector<SaveOutcome> decided = core.endGroup();
        checkJournal();
        size_t next = 0;
        for (const Said& one : said) {
            if (one.shown.isEmpty()) {
                printOut(one.text);
                continue;
            }
            if (next >= decided.size())
                continue;
            const SaveOutcome& outcome = decided[next++];
            for (const std::string& line : outcome.errorLines)
                printOut(shownText(line) + QLatin1Char('\n'));
            printOut(importSummary(one.shown, outcome) + QLatin1Char('\n'));
            anyFailed = anyFailed || needsALook(outcome.kind);
        }
        said.clear();
    };
    // Printed at once while no note waits in the group.
    const auto sayWhatIsKnown = [&] {
        if (std::any_of(said.begin(), said.end(), [](const Said& one) { return !one.shown.isEmpty(); }))
            return;
        for (const Said& one : said)
            printOut(one.text);
        said.clear();
    };
    core.beginGroup();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString shown = shownArgument(args[i]);
        const std::string path = absolutePath(filePath(args[i]));
        // Without ip.txt the server name is the built-in default, which
        // names no database of this machine: no file is tried against it.
        if (!start.ipHint.empty()) {
            FileOutcome outcome;
            outcome.kind = OutcomeKind::Failed;
            outcome.path = path;
            outcome.message = "not stored: " + start.ipHint;
            core.recordOutcome(outcome);
            checkJournal();
            said.push_back({shown + QStringLiteral(": failed: ") + shownText(outcome.message) + QLatin1Char('\n'), {}});
            anyFailed = true;
            continue;
        }
        try {
            core.RzBitBtn2Click(path);
        } catch (...) {
            const FileOutcome outcome = captureFailure(path, std::current_exception());
            core.recordOutcome(outcome);
            checkJournal();
            said.push_back({shown + QStringLiteral(": ") + captureWord(outcome.kind) + QStringLiteral(": ")
                                + shownText(outcome.message) + QLatin1Char('\n'),
                            {}});
            anyFailed = true;
            continue;
        }
        try {
            const SaveOutcome outcome = core.saveAndRecord(Form1Core::Intake::Yes);
            checkJournal();
            if (outcome.kind == SaveKind::Pending) {
                said.push_back({{}, shown});
            } else {
                QString text;
                for (const std::string& line : outcome.errorLines)
                    text += shownText(line) + QLatin1Char('\n');
                said.push_back({text + importSummary(shown, outcome) + QLatin1Char('\n'), {}});
                anyFailed = anyFailed || needsALook(outcome.kind);
            }
        } catch (const NoteRefused& refusal) {
            checkJournal();
            said.push_back({shown + QStringLiteral(": refused: ") + shownText(refusal.what()) + QLatin1Char('\n'), {}});
            anyFailed = true;
        } catch (...) {
            checkJournal();
            said.push_back({shown + QStringLiteral(": failed: ") + shownText(failureText(std::current_exception()))
                                + QLatin1Char('\n'),
                            {}});
            anyFailed = true;
        }
        if (core.noteSave().groupFull()) {
            commitGroup();
            core.beginGroup();
        }
        sayWhatIsKnown();
    }
    commitGroup();
    core.noteSave().finishRun();
    core.db().skua.keepAttached(false);
    writeStageTimes();
    if (!journalProblem.empty())
        return 3;
    return anyFailed ? 1 : 0;
}

// SIGINT and SIGTERM reach the event loop through a pipe: the handler only
// writes one byte, the loop reads it between passes, and a running pass
// stops after its current note when it sees it.
int g_signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void takeStopSignals();

// What watch has told, so that it tells only changes.
struct WatchState {
    StartUp start;
    bool unreachable = false;
    std::optional<std::string> folderState; // intakeFolderProblem, or "\x01" + folder when fine
    bool folderNamed = false;               // the start line named the folder
    std::string journalProblem;
};

void watchOut(const QString& text)
{
    printOut(stamp() + text + QLatin1Char('\n'));
}

void watchErr(const QString& text)
{
    printErr(stamp() + text + QLatin1Char('\n'));
}

// A journal that cannot be written is said once when it starts failing, and
// once when it is written again.
void tellJournal(Form1Core& core, WatchState& state)
{
    const std::string problem = core.journalProblem();
    if (problem.empty() == state.journalProblem.empty())
        return;
    if (!problem.empty())
        watchErr(QStringLiteral("journal not written: ") + fromCore(problem));
    else
        watchOut(QStringLiteral("journal written again"));
    state.journalProblem = problem;
}

// The intake folder's state, said when it changes: a missing configs row,
// an empty MYLINK, a folder that is not there, and the folder watched once
// it is fine again (or another one).
void tellFolder(WatchState& state, bool configRow, const std::string& folder)
{
    const bool startNamedIt = state.folderNamed;
    state.folderNamed = false;
    const std::string problem = intakeFolderProblem(configRow, folder);
    const std::string now = problem.empty() ? "\x01" + folder : problem;
    if (state.folderState && *state.folderState == now)
        return;
    state.folderState = now;
    if (!problem.empty())
        watchErr(shownText(problem));
    else if (!startNamedIt)
        watchOut(QStringLiteral("watching ") + shownText(folder));
}

// At start: what already waits in the intake folder, and every file there
// whose last outcome was a failure.
void tellWaiting(Form1Core& core, const std::string& folder)
{
    const std::vector<WaitingFile> waiting = waitingFiles(core.journal(), folder);
    int failing = 0;
    for (const WaitingFile& file : waiting)
        failing += file.failing() ? 1 : 0;
    watchOut(QStringLiteral("waiting in %1: %2 file%3, %4 of them failing")
                 .arg(shownText(folder))
                 .arg(waiting.size())
                 .arg(waiting.size() == 1 ? "" : "s")
                 .arg(failing));
    for (const WaitingFile& file : waiting) {
        if (!file.failing())
            continue;
        const JournalEntry& last = *file.last;
        QString line = QStringLiteral("still failing: ") + fromCore(outcomeLine(last.outcome)) + QStringLiteral(" (since ")
            + last.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (last.count > 1)
            line += QStringLiteral(", %1 times").arg(last.count);
        watchOut(line + QLatin1Char(')'));
    }
}

// What watch prints: one line per outcome, once per unchanged file (a
// repeat is counted in the journal, not printed), one line when the
// database becomes unreachable or reachable again, and the changes of the
// intake folder's state and of the journal's.
void reportPasses(Form1Core& core, const std::shared_ptr<WatchState>& state)
{
    core.setOutcomeListener([&core, state](const JournalRecord& record) {
        if (!record.repeated)
            watchOut(fromCore(outcomeLine(record.entry.outcome)));
        tellJournal(core, *state);
    });
    core.setPassListener([&core, state](const PassReport& report) {
        if (!report.reachable() && !state->unreachable) {
            // Without ip.txt the server name is the built-in default: say so
            // beside the database's words about it.
            std::string message = report.startFailure;
            if (!state->start.ipHint.empty())
                message += " (" + state->start.ipHint + ")";
            watchOut(QStringLiteral("database unreachable: ") + shownText(message));
        } else if (report.reachable() && state->unreachable) {
            watchOut(QStringLiteral("database reachable again"));
        }
        state->unreachable = !report.reachable();
        if (report.started)
            tellFolder(*state, report.configRow, report.folder);
        tellJournal(core, *state);
        takeStopSignals();
    });
}

void takeStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int runWatch(const QStringList& args, const std::string& exeDir)
{
    int delayMs = 10000;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--delay")) {
            bool ok = false;
            if (i + 1 < args.size())
                delayMs = args[++i].toInt(&ok);
            if (!ok || delayMs < 0)
                return usageError(QStringLiteral("--delay takes a number of milliseconds"));
        } else {
            return usageError(QStringLiteral("unknown argument for watch: ") + args[i]);
        }
    }

    std::unique_ptr<QCoreApplication> ownApp;
    static int fakeArgc = 1;
    static char fakeName[] = "Project1";
    static char* fakeArgv[] = {fakeName, nullptr};
    if (QCoreApplication::instance() == nullptr)
        ownApp = std::make_unique<QCoreApplication>(fakeArgc, fakeArgv);

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        printErr(QStringLiteral("cannot create a pipe for the signals\n"));
        return 1;
    }
    struct sigaction oldInt {}, oldTerm {};
    ::sigaction(SIGINT, nullptr, &oldInt);
    ::sigaction(SIGTERM, nullptr, &oldTerm);

    int code = 0;
    {
        Form1Core core(exeDir);
        auto state = std::make_shared<WatchState>();
        state->start = startUp(core, stamp());
        reportPasses(core, state);
        // The database client, once loaded, shuts every connection down on
        // SIGINT and SIGTERM, which would break the running pass: the stop
        // signals are taken back after start-up and after every pass (see
        // reportPasses; the client may first be loaded by a pass).
        takeStopSignals();
        core.MYTIMER().setDelay(delayMs);
        // A stop signal ends a running pass after its current note.
        core.setPassFileHook([](int, int, const std::string&) {
            pollfd waiting{g_signalPipe[0], POLLIN, 0};
            PassDecision decision;
            if (::poll(&waiting, 1, 0) > 0)
                decision.step = PassStep::Stop;
            return decision;
        });

        QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&core] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            // A pass runs to its end on this thread before this is reached.
            core.MYTIMER().setActive(false);
            QCoreApplication::exit(0);
        });

        const bool configRead = core.db().Query1.isOpen();
        const std::string folder = core.db().Query1.field("MYLINK");
        watchOut(QStringLiteral("watching %1every %2 ms (SIGINT or SIGTERM stops)")
                     .arg(configRead && !folder.empty() ? shownText(folder) + QLatin1Char(' ') : QString())
                     .arg(delayMs));
        // A journal that cannot be written is said before the first pass.
        if (const auto* journal = dynamic_cast<const JournalFile*>(&core.journal())) {
            state->journalProblem = journalWritable(journal->path());
            if (!state->journalProblem.empty())
                watchErr(QStringLiteral("journal not written: ") + fromCore(state->journalProblem));
        }
        if (configRead) {
            state->folderNamed = !folder.empty();
            tellFolder(*state, core.db().Query1.hasRow(), folder);
            if (intakeFolderProblem(true, folder).empty() && core.db().Query1.hasRow())
                tellWaiting(core, folder);
        }
        core.CheckBox1Click(true);
        code = QCoreApplication::exec();
        core.FormCloseQuery();
    }

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
    watchOut(QStringLiteral("stopped"));
    return code;
}

QString shownTime(const QDateTime& time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QJsonValue jsonTime(const QDateTime& time)
{
    return time.isValid() ? QJsonValue(QString::fromStdString(journalTime(time))) : QJsonValue();
}

QJsonObject databaseObject(const DatabaseState& state)
{
    QJsonObject object;
    object.insert(QStringLiteral("name"), fromCore(state.name));
    object.insert(QStringLiteral("reachable"), state.reachable);
    if (!state.reachable)
        object.insert(QStringLiteral("problem"), fromCore(state.problem));
    return object;
}

QJsonObject statusObject(const StatusReport& report)
{
    QJsonObject object;
    object.insert(QStringLiteral("local"), databaseObject(report.local));
    object.insert(QStringLiteral("second"), databaseObject(report.second));
    object.insert(QStringLiteral("ledger"), report.ledger);
    if (!report.ledgerProblem.empty())
        object.insert(QStringLiteral("ledgerProblem"), fromCore(report.ledgerProblem));
    QJsonObject intake;
    intake.insert(QStringLiteral("folder"), fromCore(report.intakeFolder));
    if (!report.intakeProblem.empty())
        intake.insert(QStringLiteral("problem"), fromCore(report.intakeProblem));
    object.insert(QStringLiteral("intake"), intake);

    QJsonArray waiting;
    for (const WaitingFile& file : report.waiting) {
        QJsonObject one;
        one.insert(QStringLiteral("path"), fromCore(file.path));
        one.insert(QStringLiteral("failing"), file.failing());
        one.insert(QStringLiteral("last"), file.last ? QJsonValue(journalObject(*file.last)) : QJsonValue());
        waiting.append(one);
    }
    object.insert(QStringLiteral("waiting"), waiting);
    object.insert(QStringLiteral("failing"), report.failingCount());

    QJsonArray owed;
    for (const OwedHandOff& note : report.owed) {
        QJsonObject one;
        one.insert(QStringLiteral("invoice"), fromCore(note.invoiceId));
        one.insert(QStringLiteral("path"), fromCore(note.path));
        one.insert(QStringLiteral("archived"), note.archived);
        QJsonArray calls;
        for (const std::string& call : note.calls)
            calls.append(QString::fromStdString(call));
        one.insert(QStringLiteral("calls"), calls);
        if (!note.lastError.empty())
            one.insert(QStringLiteral("lastError"), fromCore(note.lastError));
        owed.append(one);
    }
    object.insert(QStringLiteral("owed"), owed);

    QJsonArray unsettled;
    for (const UnsettledHandOff& row : report.unsettled) {
        QJsonObject one;
        one.insert(QStringLiteral("invoice"), fromCore(row.invoiceId));
        one.insert(QStringLiteral("file"), fromCore(row.fileName));
        one.insert(QStringLiteral("localTransaction"), static_cast<double>(row.localTransaction));
        one.insert(QStringLiteral("secondTransaction"), static_cast<double>(row.secondTransaction));
        one.insert(QStringLiteral("attachment"), static_cast<double>(row.attachment));
        one.insert(QStringLiteral("startedAt"), jsonTime(row.startedAt));
        one.insert(QStringLiteral("state"), row.inLimbo ? QStringLiteral("in limbo") : QStringLiteral("in flight"));
        unsettled.append(one);
    }
    object.insert(QStringLiteral("unsettled"), unsettled);
    object.insert(QStringLiteral("lastOutcome"), jsonTime(report.lastOutcome));
    QJsonObject journal;
    journal.insert(QStringLiteral("path"), fromCore(report.journalPath));
    if (!report.journalProblem.empty())
        journal.insert(QStringLiteral("problem"), fromCore(report.journalProblem));
    object.insert(QStringLiteral("journal"), journal);
    object.insert(QStringLiteral("needsAttention"), report.needsAttention());
    return object;
}

QString databaseLine(const char* label, const DatabaseState& state)
{
    return QString::fromLatin1(label) + (state.name.empty() ? QString() : QLatin1Char(' ') + shownText(state.name))
        + (state.reachable ? QStringLiteral(": reachable") : QStringLiteral(": unreachable: ") + shownText(state.problem))
        + QLatin1Char('\n');
}

QString statusText(const StatusReport& report)
{
    QString text;
    text += databaseLine("local database", report.local);
    text += databaseLine("second database", report.second);
    if (!report.local.reachable)
        ; // nothing more is known of the local database
    else if (!report.ledger)
        text += QStringLiteral("note ledger: none in this database (no record of owed hand-offs)\n");
    else if (!report.ledgerProblem.empty())
        text += QStringLiteral("note ledger: cannot be read: ") + shownText(report.ledgerProblem) + QLatin1Char('\n');

    if (report.local.reachable) {
        if (!report.intakeProblem.empty()) {
            text += QStringLiteral("intake folder: ") + shownText(report.intakeProblem) + QLatin1Char('\n');
        } else {
            text += QStringLiteral("intake folder: ") + shownText(report.intakeFolder) + QLatin1Char('\n');
            const int failing = report.failingCount();
            text += QStringLiteral("waiting: %1 file%2, %3 of them failing\n")
                        .arg(report.waiting.size())
                        .arg(report.waiting.size() == 1 ? "" : "s")
                        .arg(failing);
            for (const WaitingFile& file : report.waiting) {
                if (!file.failing())
                    continue;
                const JournalEntry& last = *file.last;
                text += QStringLiteral("  failing: ") + fromCore(outcomeLine(last.outcome)) + QStringLiteral(" (since ")
                    + shownTime(last.time);
                if (last.count > 1)
                    text += QStringLiteral(", %1 times, last %2").arg(last.count).arg(shownTime(last.last));
                text += QStringLiteral(")\n");
            }
            for (const WaitingFile& file : report.waiting) {
                if (!file.last)
                    text += QStringLiteral("  not taken yet: ") + shownText(file.path) + QLatin1Char('\n');
            }
        }
    }
    if (report.ledger && report.ledgerProblem.empty()) {
        text += QStringLiteral("hand-offs owed: %1\n").arg(report.owed.size());
        for (const OwedHandOff& note : report.owed) {
            QStringList calls;
            for (const std::string& call : note.calls)
                calls << QString::fromStdString(call);
            text += QStringLiteral("  owed: invoice ") + shownText(note.invoiceId) + QStringLiteral(", ")
                + shownText(note.path) + QStringLiteral(": ") + calls.join(QStringLiteral(" and "));
            if (!note.lastError.empty()) {
                std::string error = note.lastError;
                for (char& c : error) {
                    if (c == '\n' || c == '\r')
                        c = ' ';
                }
                text += QStringLiteral(" (last failure: ") + shownText(error) + QLatin1Char(')');
            }
            text += QLatin1Char('\n');
        }
        text += QStringLiteral("hand-offs in flight or in limbo: %1\n").arg(report.unsettled.size());
        for (const UnsettledHandOff& row : report.unsettled) {
            text += row.inLimbo ? QStringLiteral("  in limbo: ") : QStringLiteral("  in flight: ");
            // A note whose calls ride in its own transaction has no
            // committed row while that transaction is open or in limbo.
            text += row.invoiceId.empty()
                ? QStringLiteral("a note not committed yet")
                : QStringLiteral("invoice ") + shownText(row.invoiceId) + QStringLiteral(", ") + shownText(row.fileName);
            text += QStringLiteral(", local transaction %1, second transaction %2, attachment %3, started %4\n")
                      .arg(row.localTransaction)
                      .arg(row.secondTransaction)
                      .arg(row.attachment)
                      .arg(row.startedAt.isValid() ? shownTime(row.startedAt) : QStringLiteral("?"));
        }
    }
    text += QStringLiteral("last outcome recorded: ")
        + (report.lastOutcome.isValid() ? shownTime(report.lastOutcome) : QStringLiteral("none")) + QLatin1Char('\n');
    text += QStringLiteral("journal: ") + shownText(report.journalPath);
    if (!report.journalProblem.empty())
        text += QStringLiteral(": ") + shownText(report.journalProblem);
    text += QLatin1Char('\n');
    return text;
}

// status [--json]: what a desktop has waiting, failing and owed, and
// whether it reaches its databases. Exit 0 when nothing needs attention, 1
// when something does.
int runStatus(const QStringList& args, const std::string& exeDir)
{
    bool json = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--json"))
            json = true;
        else
            return usageError(QStringLiteral("unknown argument for status: ") + args[i]);
    }
    Form1Core core(exeDir);
    const StartUp start = runStartUp(core);
    StatusReport report = gatherStatus(core, start.shown());
    // Without ip.txt the server name is only the built-in default.
    if (!start.ipHint.empty())
        report.local.name.clear();
    if (json)
        printOut(QString::fromUtf8(QJsonDocument(statusObject(report)).toJson(QJsonDocument::Indented)));
    else
        printOut(statusText(report));
    core.FormCloseQuery();
    return report.needsAttention() ? 1 : 0;
}

// journal [--failed] [--since TIME] [--json]: reads the journal beside
// ip.txt; needs no database.
int runJournal(const QStringList& args, const std::string& exeDir)
{
    JournalFilter filter;
    bool json = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--failed")) {
            filter.failedOnly = true;
        } else if (args[i] == QLatin1String("--json")) {
            json = true;
        } else if (args[i] == QLatin1String("--since") && i + 1 < args.size()) {
            filter.since = parseSince(args[++i], QDateTime::currentDateTime());
            if (!filter.since.isValid())
                return usageError(QStringLiteral("--since takes a time such as 2024-03-15, \"2024-03-15 08:00\", 08:00 or 2h"));
        } else {
            return usageError(QStringLiteral("unknown argument for journal: ") + args[i]);
        }
    }
    const JournalFile journal(journalPath(exeDir));
    for (const JournalEntry& entry : journal.entries(filter)) {
        if (json) {
            printOut(QString::fromUtf8(QJsonDocument(journalObject(entry)).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
        } else {
            printOut(fromCore(journalEntryLine(entry)) + QLatin1Char('\n'));
        }
    }
    return 0;
}

} // namespace

std::string journalEntryLine(const JournalEntry& entry)
{
    const auto shown = [](const QDateTime& time) { return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString(); };
    std::string line = shown(entry.time) + " " + outcomeLine(entry.outcome);
    if (entry.count > 1)
        line += " (" + std::to_string(entry.count) + " times, last " + shown(entry.last) + ")";
    return line;
}

QDateTime parseSince(const QString& text, const QDateTime& now)
{
    const QString t = text.trimmed();
    // N minutes, hours or days ago.
    static const QRegularExpression relative(QStringLiteral("^(\\d{1,6})([mhd])$"));
    if (const auto match = relative.match(t); match.hasMatch()) {
        const qint64 n = match.captured(1).toLongLong();
        const QChar unit = match.captured(2).at(0);
        const qint64 seconds = unit == QLatin1Char('m') ? 60 : unit == QLatin1Char('h') ? 3600 : 86400;
        return now.addSecs(-n * seconds);
    }
    // A time of day today.
    for (const char* format : {"H:mm", "H:mm:ss"}) {
        const QTime time = QTime::fromString(t, QString::fromLatin1(format));
        if (time.isValid())
            return QDateTime(now.toLocalTime().date(), time);
    }
    // A day, with or without a time of day (a blank or a T between them).
    QString dateTime = t;
    dateTime.replace(QLatin1Char('T'), QLatin1Char(' '));
    for (const char* format : {"yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss"}) {
        const QDateTime parsed = QDateTime::fromString(dateTime, QString::fromLatin1(format));
        if (parsed.isValid())
            return parsed;
    }
    return {};
}

std::string lineListJson(const std::vector<std::string>& entries)
{
    std::string out;
    LineListJsonWriter json([&out](std::string_view bytes) { out.append(bytes); });
    for (const std::string& entry : entries)
        json.add(entry);
    json.finish();
    return out;
}

Front chooseFront(const QStringList& args, bool displayAvailable)
{
    if (!onlyWindowOptions(args))
        return Front::CommandLine;
    return displayAvailable ? Front::Window : Front::NoDisplay;
}

bool displayAvailable(const QStringList& args)
{
    if (envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM"))
        return true;
    for (const QString& arg : args) {
        if (arg == QLatin1String("-platform") || arg.startsWith(QLatin1String("-platform=")))
            return true;
    }
    return false;
}

int reportNoDisplay()
{
    printErr(QStringLiteral("Project1: no display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                            "Without a display, run a command instead, such as \"Project1 watch\" to import\n"
                            "the intake folder or \"Project1 status\"; \"Project1 --help\" lists them.\n"));
    return 2;
}

int runCommandLine(const QStringList& args, const std::string& exeDir)
{
    if (args.isEmpty())
        return usageError(QStringLiteral("no command"));
    const QString& command = args.front();
    if (isHelp(command)) {
        printOut(QString::fromLatin1(kUsage));
        return 0;
    }
    if (command == QLatin1String("--version") && args.size() == 1) {
        printOut(QStringLiteral("Project1 %1\n").arg(QString::fromLatin1(PROJECT1_VERSION)));
        return 0;
    }
    if (command == QLatin1String("capture"))
        return runCapture(args, exeDir);
    if (command == QLatin1String("import"))
        return runImport(args, exeDir);
    if (command == QLatin1String("watch"))
        return runWatch(args, exeDir);
    if (command == QLatin1String("status"))
        return runStatus(args, exeDir);
    if (command == QLatin1String("journal"))
        return runJournal(args, exeDir);
    if (command.startsWith(QLatin1Char('-')))
        return usageError(QStringLiteral("unknown option: ") + shownArgument(command));
    return usageError(QStringLiteral("unknown command: ") + shownArgument(command));
}
