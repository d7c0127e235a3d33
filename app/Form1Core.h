#pragma once
// The main window's non-visual part: every component the window owns
// (database session, connections, statements, staging tables, line list,
// XML scanner, polling timer, program-wide values) and the work behind each
// handler. The Qt window and the command line bind to it; tests drive it
// without a window.
//
// Handlers raise AppError (or DbError) for failures that the caller shows;
// they run on the user-interface thread only.

#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct StagingTables;
class DocumentCapture;
class ThreadTimer;

class Form1Core {
public:
    // `exeDir` is the folder where `ip.txt` is looked for (the executable's).
    explicit Form1Core(std::string exeDir);
    ~Form1Core();
    Form1Core(const Form1Core&) = delete;
    Form1Core& operator=(const Form1Core&) = delete;

    // Start-up: closes the session if open, reads `ip.txt` into the server
    // name (an empty line removes it) and opens `Query1`. Failures propagate;
    // whatever ran before the failure stands.
    void FormCreate();
    // Shut-down: stops the timer and closes the session. Always true.
    bool FormCloseQuery();

    // Open, after the dialog: `chosen` is the operator's file, or nullopt when
    // the dialog was cancelled (nothing changes then). Clears the line list,
    // captures the file, then makes it the current file.
    void RzBitBtn2Click(const std::optional<std::string>& chosen);
    // "Save path".
    void RzBitBtn3Click();
    // Save: interpretation, transfer, hand-off of the current document.
    void RzBitBtn4Click();
    // Auto Read ticked or unticked.
    void CheckBox1Click(bool checked);
    // One polling pass.
    void MYTIMERTimer();

    DbComponents& db() { return m_db; }
    LineList& lines() { return m_lines; }
    ProgramValues& values() { return m_values; }
    StagingTables& staging() { return *m_staging; }
    DocumentCapture& capture() { return *m_capture; }
    ThreadTimer& MYTIMER() { return *m_timer; }
    const std::string& exeDir() const { return m_exeDir; }

    // Told about each file a polling pass imported and each failure it
    // dropped (for the headless watcher). May be empty.
    void setPollReport(std::function<void(const std::string&)> report) { m_pollReport = std::move(report); }

private:
    std::string m_exeDir;
    DbComponents m_db;
    LineList m_lines;
    ProgramValues m_values;
    std::unique_ptr<StagingTables> m_staging;
    std::unique_ptr<DocumentCapture> m_capture;
    std::unique_ptr<ThreadTimer> m_timer;
    std::function<void(const std::string&)> m_pollReport;
};
