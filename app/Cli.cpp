#include "app/Cli.h"

#include "core/StageTimes.h"

#include "core/AppError.h"
#include "core/Cp1252.h"
#include "app/Form1Core.h"
#include "app/Journal.h"
#include "import/StagingTable.h"
#include "intake/ThreadTimer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTime>

#include <array>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <functional>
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
    "                                 one line per outcome: KIND FILE[, invoice ID][: MESSAGE]\n"
    "  Project1 journal [--failed] [--since TIME] [--json]\n"
    "                                 print what happened to each file (oldest first);\n"
    "                                 TIME: YYYY-MM-DD[ HH:MM[:SS]], HH:MM (today), or\n"
    "                                 N followed by m, h or d (that long ago)\n"
    "  Project1 --help                this text\n"
    "\n"
    "The local database is the one named by ip.txt next to the executable; the\n"
    "intake and archive folders come from its configs row.\n"
    "Exit codes: 0 success; 1 a capture or import failed or added an error line;\n"
    "2 wrong arguments.\n";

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

// FormCreate as the window runs it: a failure is shown and start-up goes on.
void startUp(Form1Core& core)
{
    try {
        core.FormCreate();
        if (!core.ledgerWarning().empty())
            printErr(fromCore(core.ledgerWarning()) + QLatin1Char('\n'));
    } catch (...) {
        printErr(QStringLiteral("start-up failed: ") + fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
    }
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
    summary += QStringLiteral(", invoice ") + fromCore(outcome.invoiceId);
    summary += outcome.archived ? QStringLiteral(", archived") : QStringLiteral(", not archived");
    if (outcome.stored && !outcome.archived)
        summary += QStringLiteral(" (") + fromCore(outcome.archiveProblem) + QLatin1Char(')');
    return summary;
}

int runImport(const QStringList& args, const std::string& exeDir)
{
    if (args.size() < 2)
        return usageError(QStringLiteral("import takes at least one FILE"));
    Form1Core core(exeDir);
    startUp(core);
    // The second database stays attached from one note's hand-off to the
    // next.
    core.db().skua.keepAttached(true);

    bool anyFailed = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString shown = args[i];
        try {
            core.RzBitBtn2Click(filePath(shown));
        } catch (...) {
            printOut(shown + QStringLiteral(": failed: ") + fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
            anyFailed = true;
            continue;
        }
        try {
            const SaveOutcome outcome = core.saveAndRecord(Form1Core::Intake::Yes);
            for (const std::string& line : outcome.errorLines)
                printOut(fromCore(line) + QLatin1Char('\n'));
            printOut(importSummary(shown, outcome) + QLatin1Char('\n'));
            anyFailed = anyFailed || !outcome.errorLines.empty();
        } catch (const NoteRefused& refusal) {
            printOut(shown + QStringLiteral(": refused: ") + fromCore(refusal.what()) + QLatin1Char('\n'));
            anyFailed = true;
        } catch (...) {
            printOut(shown + QStringLiteral(": failed: ") + fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
            anyFailed = true;
        }
    }
    core.db().skua.keepAttached(false);
    writeStageTimes();
    return anyFailed ? 1 : 0;
}

// SIGINT and SIGTERM reach the event loop through a pipe: the handler only
// writes one byte, the loop reads it between passes.
int g_signalPipe[2] = {-1, -1};

extern "C" void onStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

void takeStopSignals();

// What watch prints: one line per outcome, once per unchanged file (a
// repeat is counted in the journal, not printed), and one line when the
// database becomes unreachable or reachable again.
void reportPasses(Form1Core& core)
{
    core.setOutcomeListener([](const JournalRecord& record) {
        if (!record.repeated)
            printOut(fromCore(outcomeLine(record.entry.outcome)) + QLatin1Char('\n'));
    });
    auto unreachable = std::make_shared<bool>(false);
    core.setPassListener([unreachable](const PassReport& report) {
        if (!report.reachable() && !*unreachable)
            printOut(QStringLiteral("database unreachable: ") + fromCore(report.startFailure) + QLatin1Char('\n'));
        else if (report.reachable() && *unreachable)
            printOut(QStringLiteral("database reachable again\n"));
        *unreachable = !report.reachable();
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
        if (args[i] == QLatin1String("--delay") && i + 1 < args.size()) {
            bool ok = false;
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
        startUp(core);
        reportPasses(core);
        // The database client, once loaded, shuts every connection down on
        // SIGINT and SIGTERM, which would break the running pass: the stop
        // signals are taken back after start-up and after every pass (see
        // reportPasses; the client may first be loaded by a pass).
        takeStopSignals();
        core.MYTIMER().setDelay(delayMs);

        QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&core] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            // A pass runs to its end on this thread before this is reached.
            core.MYTIMER().setActive(false);
            QCoreApplication::exit(0);
        });

        const QString folder = core.db().Query1.isOpen() ? fromCore(core.db().Query1.field("MYLINK"))
                                                         : QStringLiteral("the intake folder");
        printOut(QStringLiteral("watching %1 every %2 ms (SIGINT or SIGTERM stops)\n").arg(folder).arg(delayMs));
        core.CheckBox1Click(true);
        code = QCoreApplication::exec();
        core.FormCloseQuery();
    }

    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
    printOut(QStringLiteral("stopped\n"));
    return code;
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

bool isCommandLine(const QStringList& args)
{
    if (args.isEmpty())
        return false;
    const QString& first = args.front();
    return isHelp(first) || !first.startsWith(QLatin1Char('-'));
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
    if (command == QLatin1String("capture"))
        return runCapture(args, exeDir);
    if (command == QLatin1String("import"))
        return runImport(args, exeDir);
    if (command == QLatin1String("watch"))
        return runWatch(args, exeDir);
    if (command == QLatin1String("journal"))
        return runJournal(args, exeDir);
    return usageError(QStringLiteral("unknown command: ") + command);
}
