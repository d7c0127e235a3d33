#pragma once
// The folders where the program finds `ip.txt` and keeps its journal. By
// default both are the executable's own folder; two environment variables
// move them, for an installed program whose folder is not writable and for
// one service per workspace:
//   PROJECT1_CONFIG_DIR   the folder of `ip.txt` (and of the journal, unless
//                         the next one is set)
//   PROJECT1_JOURNAL_DIR  the folder of `journal.jsonl`
// An unset or empty variable counts as absent. Neither folder is created.

#include <string>

// $PROJECT1_CONFIG_DIR, or `exeDir` when it is unset or empty.
std::string configFolder(const std::string& exeDir);

// $PROJECT1_JOURNAL_DIR, or `configDir` when it is unset or empty.
std::string journalFolder(const std::string& configDir);
