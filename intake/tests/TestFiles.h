#pragma once
// Files and folders for the intake tests, and waiting on the event loop.

#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

namespace intaketest {

// A temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder();
    // Absolute path without trailing slash.
    const std::string& path() const { return m_path; }
    // Writes bytes to path()/name (creating its folder); returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const;
    // Creates path()/name as a folder; returns the full path.
    std::string makeFolder(const std::string& name) const;

private:
    QTemporaryDir m_dir;
    std::string m_path;
};

// Writes bytes to an absolute path, replacing the file.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Runs the event loop until `done` holds or timeoutMs has passed; returns
// whether it holds.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);
// Runs the event loop for ms milliseconds.
void runEventsFor(int ms);

} // namespace intaketest
