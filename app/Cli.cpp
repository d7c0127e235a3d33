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

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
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

int runCapture(const QStringList& args, const std::string& exeDir)
{
    if (args.size() != 2)
        return usageError(QStringLiteral("capture takes one FILE"));
    Form1Core core(exeDir);
    startUp(core);
    try {
        core.RzBitBtn2Click(filePath(args[1]));
    } catch (...) {
        printErr(fromCore(failureText(std::current_exception())) + QLatin1Char('\n'));
        return 1;
    }
    const std::string json = lineListJson(core.lines().lines());
    std::fwrite(json.data(), 1, json.size(), stdout);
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
    QJsonArray array;
    for (const std::string& entry : entries)
        array.append(cp1252ToQString(entry));
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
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
