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
//       For each FILE in turn: capture as Open does, then Save (its outcome
//       recorded in the journal). Prints the error lines that Save appended
//       to the line list and one summary line per file. Exit 1 when any file
//       failed, was refused or added an error line.
//   Project1 watch [--delay MS]
//       Polls the intake folder as Auto Read does (delay 10000 ms unless
//       given) until SIGINT or SIGTERM, which let the running pass finish and
//       then exit 0. Prints one line per outcome (outcomeLine), once per
//       unchanged file, and a line when the database becomes unreachable
//       ("database unreachable: MESSAGE") or reachable again.
//   Project1 journal [--failed] [--since TIME] [--json]
//       Prints the journal beside ip.txt, oldest entry first: one
//       journalEntryLine per entry, or with --json one JSON object per line
//       (journalObject). --failed keeps every kind but imported; --since keeps
//       the entries last recorded at or after TIME (parseSince). Needs no
//       database and runs no start-up. Exit 0.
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

// True when args (without the program name) ask for the command line rather
// than the window: a first argument that is a command, a help option, or any
// other word not starting with '-' (an unknown command, answered with the
// usage). Options starting with '-' other than the help options belong to the
// window (Qt's own, such as -platform).
bool isCommandLine(const QStringList& args);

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
