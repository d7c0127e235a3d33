#pragma once
// The command line of `Project1`: the same core as the window, without a
// window.
//
//   Project1 capture FILE
//       Captures FILE as Open does and prints the line list as a JSON array
//       of strings (UTF-8; each entry's windows-1252 bytes shown as their
//       Unicode characters). Exit 0; a failed capture prints its message on
//       standard error and exits 1.
//   Project1 import FILE...
//       For each FILE in turn: capture as Open does, then Save. Every outcome
//       is recorded in the journal under the file's absolute path, with the
//       kinds of a polling pass (a file the XML view rejects is malformed,
//       one that is not there failed). Prints the error lines that Save
//       appended to the line list and one summary line per file. Exit 1 when
//       any file failed, was refused or added an error line; 3 when the
//       journal could not be written (said on standard error). Without
//       ip.txt no file is tried: each fails with "not stored: ip.txt not
//       found at PATH".
//   Project1 watch [--delay MS]
//       Polls the intake folder as Auto Read does (delay 10000 ms unless
//       given) until SIGINT or SIGTERM, which let the running pass finish and
//       then exit 0. Every line begins with the local date and time
//       ("yyyy-MM-dd HH:mm:ss "). At start: the folder watched, what waits
//       there and every file whose last outcome was a failure. Then one line
//       per outcome (outcomeLine), once per unchanged file; a line when the
//       database becomes unreachable ("database unreachable: MESSAGE") or
//       reachable again; on standard error, a line when the intake folder's
//       state changes (no configs row, MYLINK empty, no such folder) and when
//       the journal cannot be written.
//   Project1 status [--json]
//       What waits in the intake folder and which of those files fail (with
//       the journal's last outcome of each), the hand-offs owed and those
//       unsettled (NOTE_HANDOFFS), when the last outcome was recorded, and
//       whether the two databases answer and the journal can be written; as
//       text, or one JSON object. Exit 0 when nothing needs attention, 1
//       when something does.
//   Project1 journal [--failed] [--since TIME] [--json]
//       Prints the journal beside ip.txt, oldest entry first: one
//       journalEntryLine per entry, or with --json one JSON object per line
//       (journalObject). --failed keeps every kind but imported; --since keeps
//       the entries last recorded at or after TIME (parseSince). Needs no
//       database and runs no start-up. Exit 0.
//   Project1 --version
//       Prints "Project1 VERSION".
//   Project1 --help
//       Lists the commands.
//
// Each command builds its own Form1Core over `exeDir` and runs FormCreate; a
// start-up failure is printed on standard error and the command goes on,
// as the window does. A wrong command or argument prints the usage on
// standard error and exits 2.

#include <QDateTime>
#include <QStringList>

#include <string>
#include <vector>

struct JournalEntry;

// Which front end args (without the program name) ask for: the window for
// no argument, or only Qt's own window options ("-platform offscreen",
// "-style=Fusion", ...), when a display is available (NoDisplay when not);
// the command line for anything else, an unknown option or command included
// (answered with the usage on standard error and exit 2, before anything
// touches a display).
enum class Front { Window, CommandLine, NoDisplay };
Front chooseFront(const QStringList& args, bool displayAvailable);
// Whether the window can find a display: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM set and not empty, or a -platform option among args.
bool displayAvailable(const QStringList& args);
// Says on standard error that the window has no display and which commands
// run without one; returns the exit code, 2.
int reportNoDisplay();

// Runs the command in args (without the program name); returns the exit
// code. Needs a QCoreApplication for watch (makes one when none exists).
// Output goes to the process's standard output and error.
int runCommandLine(const QStringList& args, const std::string& exeDir);

// The JSON array printed by capture for a list of windows-1252 entries, with
// a final line break.
std::string lineListJson(const std::vector<std::string>& entries);

// One journal entry for the operator: "yyyy-MM-dd HH:mm:ss " (first recorded,
// local time) + outcomeLine, then " (N times, last yyyy-MM-dd HH:mm:ss)" when
// it was recorded more than once. Windows-1252.
std::string journalEntryLine(const JournalEntry& entry);

// The time that --since names, read against now (local time): "YYYY-MM-DD",
// "YYYY-MM-DD HH:MM[:SS]" (or with a T in place of the blank), "HH:MM[:SS]"
// (today; the hour may have one digit), or a whole number followed by m, h
// or d (that many minutes, hours or days before now). Invalid for anything
// else.
QDateTime parseSince(const QString& text, const QDateTime& now);
