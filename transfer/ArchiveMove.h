#pragma once
// Moving a transferred document into the archive folder.
//
// The move never replaces a file that already exists under the target name
// and never loses the source: whatever fails, either the file stands under
// the target name only (success), or the source stands as it was and nothing
// new is left under the target name (failure).

#include <string>

// Moves the file `source` to the path `target` (a file name inside an
// existing folder). Returns true when the file now stands under `target` and
// no longer under `source`; false on any failure (target exists, folder
// missing, no permission, source missing, ...), with the source intact.
// Never throws. Paths are byte strings passed to the system unchanged.
//
// How: one rename that refuses to replace, where the file system supports
// it; otherwise a hard link under the target name, then the source removed.
// Across file systems, the file is copied to a temporary name in the target
// folder and flushed to disk, then linked under the target name (which fails
// when that name exists), then the source and the temporary name are removed.
bool moveWithoutReplace(const std::string& source, const std::string& target);

// The single strategies, for tests that must reach the fallbacks on a file
// system where the first choice works. Same contract as moveWithoutReplace,
// except that each fails where its own mechanism is unavailable (for
// instance linkThenUnlink across file systems).
namespace archivemove {
bool renameNoReplace(const std::string& source, const std::string& target);
bool linkThenUnlink(const std::string& source, const std::string& target);
bool copyThenLink(const std::string& source, const std::string& target);
} // namespace archivemove
