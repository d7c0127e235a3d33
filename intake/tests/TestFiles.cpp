/*
 * Test helpers that create a temporary folder, write and read whole files, and run the Qt event
 * loop for a time or until a condition holds. TempFolder resolves its canonical path once, at
 * construction, and write and makeFolder build every path from it.
 */
#include "intake/tests/TestFiles.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace intaketest {

TempFolder::TempFolder()
    : m_dir(QDir::tempPath() + QStringLiteral("/intake-XXXXXX"))
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // The canonical path, so that paths compare with what realpath gives.
    m_path = QDir(m_dir.path()).canonicalPath().toStdString();
}

std::string TempFolder::write(const std::string& name, const std::string& bytes) const
{
    const std::string full = m_path + "/" + name;
    // Creates the parent folders of a nested name: "a/b/x.xml" makes path()/a/b.
    QDir().mkpath(QString::fromStdString(full.substr(0, full.rfind('/'))));
    writeFile(full, bytes);
    return full;
}

std::string TempFolder::makeFolder(const std::string& name) const
{
    const std::string full = m_path + "/" + name;
    if (!QDir().mkpath(QString::fromStdString(full)))
        throw std::runtime_error("cannot create " + full);
    return full;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Checks the stream only after writing, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A missing file gives an empty string, not an error.
    all << in.rdbuf();
    return all.str();
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    // lstat does not follow symbolic links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &info) == 0;
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // done is checked before the deadline, so a condition that already holds returns true even
    // when timeoutMs is zero.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void runEventsFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

} // namespace intaketest
