#pragma once
// Moving a transferred document into the archive folder.
//
// The file goes into the archive folder under its own name or, when that
// name is taken, under the first free name of the form "<stem> (2)<ext>",
// "<stem> (3)<ext>", ... (archiveName below). Nothing in the archive is ever
// replaced: every name is claimed by a call that fails when the name exists
// (a rename that refuses to replace, or a hard link), never by looking
// first, so two processes archiving at once cannot take one name.
//
// Whatever fails, either the file stands in the archive and no longer in its
// folder, or the source stands as it was and nothing new is left in the
// archive. A process killed in the middle of a move leaves one of these two
// states or one of the following, which the next move of the same file, or
// cleanUpArchiveMoves, completes:
// - one file system, killed between the hard link and the removal of the
//   source: the source and an archive entry are one file (one inode); the
//   source is then removed;
// - across file systems, the file is copied to a temporary file named
//   ".archive-move.<file name>.XXXXXX" in the archive folder, flushed to disk,
//   linked under its archive name, and then the source and the temporary
//   name are removed. The mover holds an exclusive lock (flock) on the
//   temporary file throughout, so an unlocked one is left over from a move
//   that was killed. Unlocked and linked nowhere else: the copy never
//   reached the archive; it is removed. Unlocked and linked under an archive
//   name: the copy is complete; when the source still stands with the same
//   size and the same bytes, the source is removed (the move is finished);
//   the temporary name is removed in every case.
// Names longer than 234 bytes do not fit into a temporary name; their
// temporary file is ".archive-move..XXXXXX", which the completion cannot
// relate to a source: such a half-done move leaves the source in place and
// the next move archives it again under a new name.
//
// No call throws. Paths are byte strings passed to the system unchanged.

#include <string>

struct ArchiveMoveResult {
    enum class Status {
        Moved,      // the file stands in the archive under archivedPath and no longer under its own path
        Completed,  // an earlier move of this file had been cut short after its archive copy was
                    // complete; the source is now removed and archivedPath names that copy
        Failed,     // the source stands as it was; nothing new is in the archive
    };
    enum class Failure {
        None,
        SourceMissing,       // no file under the source path (also: another process moved it first)
        NotARegularFile,     // a folder, a symbolic link or another kind of entry
        ArchiveMissing,      // the archive folder does not exist or is no folder
        SourceInArchive,     // the file is already in the archive folder
        NoFreeName,          // every archive name up to kMaxArchiveNumber is taken
        SourceNotRemovable,  // the source could not be removed; the archive entry was taken back
        CrossDevice,         // a single strategy that cannot cross file systems was asked to
        NotSupported,        // a single strategy whose mechanism this file system lacks
        SystemError,         // any other failure of the system; systemError says which
    };

    Status status = Status::Failed;
    Failure failure = Failure::None;
    std::string archivedPath;  // the file's path in the archive; empty when Failed
    int systemError = 0;       // errno of the call that failed, 0 when none did

    bool archived() const { return status != Status::Failed; }
};

// The highest number that archiveName is asked for before a move gives up
// with NoFreeName.
inline constexpr int kMaxArchiveNumber = 9999;

// The archive name number `number` for `fileName`: the name itself for 1;
// otherwise the stem, a blank, the number in parentheses, and the extension,
// the name being split at its last full stop unless that is its first byte
// ("note.xml" -> "note (2).xml", "a.b.xml" -> "a.b (3).xml",
// "README" -> "README (2)", ".xml" -> ".xml (2)").
std::string archiveName(const std::string& fileName, int number);

// Moves the file `source` into the folder `archiveFolder`, under the first
// free archive name of its file name (what follows its last "/"). First
// completes a cut-short earlier move of the same file into that folder (see
// above). Tries a rename that refuses to replace; where the file system
// lacks it, a hard link and the removal of the source; across file systems,
// the locked temporary copy.
ArchiveMoveResult moveIntoArchive(const std::string& source, const std::string& archiveFolder);

// What cleanUpArchiveMoves found and did.
struct ArchiveCleanup {
    int staleCopiesRemoved = 0;  // temporary copies of moves that never reached the archive
    int movesCompleted = 0;      // sources removed because their archive copy was complete
    int busyCopiesLeft = 0;      // temporary files locked by a move that is running now
    int failures = 0;            // entries that could not be examined or changed; left as they were

    bool operator==(const ArchiveCleanup&) const = default;
};

// Completes or undoes every move into `archiveFolder` from `intakeFolder`
// that a killed process left half done (see above), and removes every
// temporary copy that no running move holds. Meant for the start of a
// polling pass; cheap when nothing is left over (one listing of each
// folder). Files that are no part of a move are not touched.
ArchiveCleanup cleanUpArchiveMoves(const std::string& intakeFolder, const std::string& archiveFolder);

// The file name part of path: what follows its last "/" (the whole path
// without one).
std::string fileNameOf(const std::string& path);

// The single strategies of moveIntoArchive, for tests that must reach the
// later ones on a file system where the first works. Same contract, except
// that each fails with CrossDevice or NotSupported where its own mechanism
// cannot work, changing nothing.
namespace archivemove {
ArchiveMoveResult renameNoReplace(const std::string& source, const std::string& archiveFolder);
ArchiveMoveResult linkThenUnlink(const std::string& source, const std::string& archiveFolder);
ArchiveMoveResult copyThenLink(const std::string& source, const std::string& archiveFolder);
} // namespace archivemove
