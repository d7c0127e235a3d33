#include "app/Cli.h"

#include "core/AppError.h"
#include "core/Cp1252.h"
#include "app/Form1Core.h"
#include "import/StagingTable.h"
#include "intake/ThreadTimer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>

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

const std::string kErrorLinePrefix = " Error To Transfer To ";

const char* const kUsage =
    "Usage:\n"
    "  Project1                       the window\n"
    "  Project1 capture FILE          print the line list of FILE as a JSON array\n"
    "  Project1 import FILE...        capture and save each FILE, as Open and Save do\n"
    "  Project1 watch [--delay MS]    poll the intake folder as Auto Read does, until\n"
    "                                 SIGINT or SIGTERM (delay between passes: 10000 ms)\n"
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

int runImport(const QStringList& args, const std::string& exeDir)
{
    if (args.size() < 2)
        return usageError(QStringLiteral("import takes at least one FILE"));
    Form1Core core(exeDir);
    startUp(core);

    bool anyFailed = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString shown = args[i];
        const std::string path = filePath(shown);
        try {
            core.RzBitBtn2Click(path);
        } catch (...) {
            printOut(shown + QStringLiteral(": failed: ") + fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
            anyFailed = true;
            continue;
        }
        const int captured = core.lines().count();
        try {
            core.RzBitBtn4Click();
        } catch (...) {
            printOut(shown + QStringLiteral(": failed: ") + fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
            anyFailed = true;
            continue;
        }

        int errorLines = 0;
        for (int k = captured; k < core.lines().count(); ++k) {
            const std::string& line = core.lines().entry(k);
            if (line.compare(0, kErrorLinePrefix.size(), kErrorLinePrefix) == 0) {
                printOut(fromCore(line) + QLatin1Char('\n'));
                ++errorLines;
            }
        }
        std::string invoiceId;
        guarded([&] { invoiceId = core.staging().invoice.asText("id"); });
        const bool archived = !QFileInfo::exists(QFile::decodeName(QByteArray::fromStdString(path)));

        QString summary = shown + QStringLiteral(": ");
        if (errorLines > 0) {
            summary += QStringLiteral("%1 error line%2").arg(errorLines).arg(errorLines == 1 ? "" : "s");
            anyFailed = true;
        } else {
            summary += QStringLiteral("imported");
        }
        summary += QStringLiteral(", invoice ") + fromCore(invoiceId);
        summary += archived ? QStringLiteral(", archived") : QStringLiteral(", not archived");
        printOut(summary + QLatin1Char('\n'));
    }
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
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);

    int code = 0;
    {
        Form1Core core(exeDir);
        startUp(core);
        core.setPollReport([](const std::string& line) { printOut(fromCore(line) + QLatin1Char('\n')); });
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

} // namespace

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
    return usageError(QStringLiteral("unknown command: ") + command);
}
