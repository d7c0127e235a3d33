#pragma once
// What needs the operator's attention in the intake folder: every file there
// whose last outcome in the journal was not an import, from the journal and a
// fresh listing of the folder. Read at start-up, between passes and after
// Open and Save, whether Auto Read is on or not.

#include "app/Journal.h"

#include <optional>
#include <string>
#include <vector>

struct IntakeAttention {
    bool listed = false;               // the intake folder was known and listed
    int waiting = 0;                   // entries matching "*.xml" in it now
    int failing = 0;                   // of them, those whose last outcome is not imported
    std::vector<JournalEntry> needing; // each file's last entry, newest first (by last seen)
};

// `journal`: the journal's entries in any order. `intakeFolder`: the folder
// as the configuration names it (no trailing "/"), or nullopt when it is not
// known (the database was never reached): the files are then those of the
// journal whose last outcome is not imported and whose path still exists.
// An entry is matched to a listed file by its path (folder + "/" + name).
IntakeAttention intakeAttention(const std::vector<JournalEntry>& journal,
                                const std::optional<std::string>& intakeFolder);

// The entries newest first by last seen; of two seen in the same
// millisecond, the later one in `entries` first.
std::vector<JournalEntry> newestFirst(std::vector<JournalEntry> entries);
// Each path's last entry (by last seen; the later one in `journal` when two
// tie), newest first as newestFirst orders them.
std::vector<JournalEntry> latestPerPath(const std::vector<JournalEntry>& journal);
