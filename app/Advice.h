#pragma once
// One plain sentence beside each of the system's own failure texts: what
// happened and what to do about it. The window shows it in the outcome list
// and in its message boxes; the command line can print it too. The system's
// texts themselves stay as they are (in the line list, the journal and the
// first line of a message box); the advice is only ever added beside them.
//
// Texts are windows-1252 bytes. No function here raises.

#include "app/Outcome.h"

#include <exception>
#include <string>

// What the operator was doing when a failure reached a message box.
enum class OperatorAction {
    StartUp,  // reading ip.txt and the configuration row
    Open,     // the capture of a chosen file
    SavePath, // storing the folder edits
    Save,     // interpretation, transfer, hand-off
};

// The advice for a file's outcome; "" for a note that was imported (nothing
// to do). Decided by the kind, and within a kind by which of the program's
// own fixed texts the outcome carries (a parse error's line number is
// repeated, so the sentence says where to look).
std::string adviceForOutcome(const FileOutcome& outcome);

// The advice for a failure that left an operator action. `exeDir` is where
// `ip.txt` is looked for. A database failure is told apart by its error code
// (refused password, file not found, server not reached).
std::string adviceForFailure(const std::exception& failure, OperatorAction action, const std::string& exeDir);

// The advice for a polling pass that could not start: `dbCode` is the
// database's error code (0 when the failure was not the database's).
std::string adviceForUnreachable(long dbCode, const std::string& exeDir);
