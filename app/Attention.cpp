/*
 * Finds the intake files that need the operator by keeping each path's latest journal entry. When
 * the folder is known, it matches the entries against a listing of the folder. When the folder is
 * unknown, it keeps the failed entries whose paths still exist. latestPerPath picks each path's
 * entry and newestFirst puts the entries in order.
 */
#include "app/Attention.h"

#include "intake/FolderListing.h"

#include <algorithm>
#include <map>

#include <sys/stat.h>

namespace {

bool newerFirst(const JournalEntry& a, const JournalEntry& b)
{
    // Strictly greater, so entries with equal times count as equivalent and stable_sort keeps
    // their existing order.
    return a.last > b.last;
}

bool exists(const std::string& path)
{
    struct stat info {};
    // lstat tests the path itself, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::vector<JournalEntry> newestFirst(std::vector<JournalEntry> entries)
{
    // Two entries seen in the same millisecond: the one recorded later first.
    std::reverse(entries.begin(), entries.end());
    // Reversing first makes ties come out later-first: for A then B with the same time, the result
    // is B then A.
    std::stable_sort(entries.begin(), entries.end(), newerFirst);
    return entries;
}

std::vector<JournalEntry> latestPerPath(const std::vector<JournalEntry>& journal)
{
    std::map<std::string, size_t> latest;
    for (size_t i = 0; i < journal.size(); ++i) {
        const auto [at, added] = latest.emplace(journal[i].outcome.path, i);
        // emplace keeps the stored index when the path is already present; it is replaced unless
        // the new entry is earlier, so on a tie the later index wins.
        if (!added && !(journal[i].last < journal[at->second].last))
            at->second = i;
    }
    std::vector<size_t> chosen;
    for (const auto& [path, index] : latest)
        chosen.push_back(index);
    // Sorting restores journal order, which newestFirst's tie rule depends on; the map alone would
    // leave the entries in path order.
    std::sort(chosen.begin(), chosen.end());
    std::vector<JournalEntry> out;
    out.reserve(chosen.size());
    for (const size_t index : chosen)
        out.push_back(journal[index]);
    return newestFirst(std::move(out));
}

IntakeAttention intakeAttention(const std::vector<JournalEntry>& journal,
                                const std::optional<std::string>& intakeFolder)
{
    IntakeAttention result;
    const std::vector<JournalEntry> latest = latestPerPath(journal);
    if (!intakeFolder) {
        for (const JournalEntry& entry : latest) {
            if (isFailure(entry.outcome.kind) && !entry.outcome.path.empty() && exists(entry.outcome.path))
                result.needing.push_back(entry);
        }
        return result;
    }

    std::map<std::string, const JournalEntry*> byPath;
    for (const JournalEntry& entry : latest)
        byPath.emplace(entry.outcome.path, &entry);
    result.listed = true;
    // A listing that fails leaves `listed` true with no count, so the folder reads as empty.
    if (const auto entries = folderlisting::listEntries(*intakeFolder)) {
        result.waiting = static_cast<int>(entries->size());
        for (const folderlisting::Entry& listed : *entries) {
            const auto found = byPath.find(*intakeFolder + "/" + listed.name);
            if (found == byPath.end() || !isFailure(found->second->outcome.kind))
                continue;
            ++result.failing;
            result.needing.push_back(*found->second);
        }
    }
    // Listed by name: back into the order of last seen.
    std::stable_sort(result.needing.begin(), result.needing.end(), newerFirst);
    return result;
}
