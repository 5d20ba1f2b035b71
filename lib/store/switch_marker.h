// The commit marker of a switch: the small text file whose appearance
// commits mbsweep to putting a set of new files in place of old ones. It
// names every file it replaces and the identity each old file had at the
// commit, so that the next run can finish the switch whatever CFG.BBS says
// by then, and can tell whether someone else wrote a file since.
//
//   mbsweep switch 1
//   compaction mb                 mb: message base (mode 1); dir: directory (mode 2)
//   folder /srv/bbs               working folder of the run; relative paths start here
//   texts mb.dat                  the mb file, where dir records find their texts
//   replace mb                    one block per file, in the order of the renames:
//   work temp.tmp                   the new file,
//   target mb.dat                   the file it replaces,
//   old DEV INO SIZE MTIME_NS       the replaced file at the commit,
//   new DEV INO SIZE MTIME_NS       the new file at the commit,
//   records COUNT DIGEST            (dir only) its whole records and their digest
//   ...
//   end
//
// Paths are written as the run used them, with backslash, CR and LF
// escaped (\\, \r, \n); numbers are decimal, the digest hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_system.h"

namespace bbs {

/// The data file that one block of a switch replaces.
enum class SwitchRole : uint8_t { kMb, kWp, kDir2, kDir };
const char* role_name(SwitchRole role);
/// The file kind letter of the I/O error report for a role.
FileKind role_kind(SwitchRole role);

struct SwitchEntry {
  SwitchRole role = SwitchRole::kDir;
  std::string work, target;  // paths as the run used them
  FileStamp old_target;      // the file that `target` named at the commit
  FileStamp new_file;        // the work file at the commit
  uint32_t records = 0;      // dir: whole records of the old file
  uint64_t digest = 0;       // dir: record_digest of those records
};

enum class Compaction : uint8_t { kMessageBase, kDirectory };

struct SwitchMarker {
  Compaction compaction = Compaction::kMessageBase;
  std::string folder;                // absolute working folder of the committing run
  std::string texts;                 // the mb file
  std::vector<SwitchEntry> entries;  // in the order they are put in place

  /// A path of the marker as the file system needs it: relative paths are
  /// taken from the committing run's working folder.
  std::string resolve(const std::string& path) const;
};

std::string format_marker(const SwitchMarker& m);
/// The marker that `text` holds, or nothing when it is not a whole marker
/// in this format (damaged, cut short, or another program's file).
std::optional<SwitchMarker> parse_marker(const std::string& text);

/// A digest of a run of bytes (records) that tells whether they are the
/// same as before: every byte counts, and so does its place.
class RecordDigest {
 public:
  void add(const uint8_t* p, size_t n);
  uint64_t value() const;

 private:
  uint64_t h_ = 0x6a09e667f3bcc908ULL;
  uint64_t word_ = 0;
  unsigned fill_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace bbs
