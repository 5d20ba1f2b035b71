// The commit marker of a switch: the small text file whose appearance
// commits mbsweep to putting a set of new files in place of old ones. It
// belongs to its store: it names the store's folders by identity (the file
// system's id from statfs and the folder's inode, which survive a remount,
// a bind mount and a move within the file system) and every file by its
// name in one of them, so that a run finds the same files however the
// store is reached, and never a file outside it; a marker that lies in
// another folder than the one it names (a copy, a restored backup, a store
// moved to another file system) is never finished there.
//
//   mbsweep switch 2
//   compaction mb                 mb: message base (mode 1); dir: directory (mode 2)
//   folder FSID INO               the store's folders; the first is the
//   folder FSID INO                 marker's own, beside dir
//   temp 1 temp.tmp               CFG.BBS value 12: the work names derive from it
//   texts 0 mb.dat                the mb file, where dir records find their texts
//   by mbsweep 4321               the program and PID that committed it (optional)
//   at 2027-01-02T03:40:22+01:00  when, local time with its offset (optional)
//   replace mb                    one block per file, in the order of the renames:
//   work 1 temp.tmp                 the new file (folder number, name),
//   target 0 mb.dat                 the file it replaces,
//   old INO SIZE MTIME_NS           the replaced file at the commit,
//   new INO SIZE MTIME_NS DIGEST    the new file at the commit, and its bytes' digest
//   records COUNT DIGEST            (dir only) its whole records and their digest
//   ...
//   end
//
// Names are written with backslash, CR and LF escaped (\\, \r, \n) and
// hold no slash; numbers are decimal, the file-system id and the digests
// hexadecimal. Markers written before the `by` and `at` lines were kept
// lack them.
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

/// A folder as the marker knows it: the id of its file system (statfs) and
/// its inode.
struct FolderId {
  uint64_t fsid = 0;
  uint64_t ino = 0;
  bool operator==(const FolderId&) const = default;
};
/// The identity of `folder`; nothing when it cannot be taken.
std::optional<FolderId> folder_id(const std::string& folder);

/// A file as the marker names it: a folder of the marker's list, and a
/// name there (no slash, never "." or "..").
struct MarkerName {
  uint32_t folder = 0;
  std::string name;
  bool operator==(const MarkerName&) const = default;
};

struct SwitchEntry {
  SwitchRole role = SwitchRole::kDir;
  MarkerName work_at, target_at;  // as the marker names them
  std::string work, target;       // their paths for this run, once placed
  FileStamp old_target;           // the file that `target` named at the commit
  FileStamp new_file;             // the work file at the commit
  uint64_t new_digest = 0;        // RecordDigest of the work file's bytes
  uint32_t records = 0;           // dir: whole records of the old file
  uint64_t digest = 0;            // dir: RecordDigest of those records
};

enum class Compaction : uint8_t { kMessageBase, kDirectory };

/// Who committed a switch and when, for the line of the run that finishes
/// or discards it; empty (0) where the marker does not say.
struct SwitchOrigin {
  std::string program;  // a name without blanks: "mbsweep"
  long pid = 0;         // with program
  std::string at;       // ISO 8601: 2027-01-02T03:40:22+01:00
  bool operator==(const SwitchOrigin&) const = default;
};

struct SwitchMarker {
  Compaction compaction = Compaction::kMessageBase;
  std::vector<FolderId> folders;     // [0]: the folder the marker lies in
  MarkerName temp;                   // CFG.BBS value 12 at the commit
  MarkerName texts_at;               // the mb file
  std::string texts;                 // its path for this run, once placed
  SwitchOrigin origin;               // who committed it, when
  std::vector<SwitchEntry> entries;  // in the order they are put in place
};

/// Stamps in a marker carry no device number (it may change at a remount
/// while the folders' file-system ids stay): the identity of the file that
/// `path` leads to without it.
FileStamp marker_stamp(const std::string& path, FileKind kind);

std::string format_marker(const SwitchMarker& m);
/// The marker that `text` holds, or nothing when it is not a whole marker
/// in this format (damaged, cut short, or another program's file).
std::optional<SwitchMarker> parse_marker(const std::string& text);
/// Whether `text` is a marker of the format before this one, which named
/// files by the paths of the committing run: never trusted now.
bool earlier_marker_format(const std::string& text);

/// A digest of a run of bytes (records) that tells whether they are the
/// same as before: every byte counts, and so does its place.
class RecordDigest {
 public:
  void add(const uint8_t* p, size_t n);
  uint64_t value() const;

 private:
  // Eight independent chains over the words of each 64-byte block: a
  // whole message base is digested at the commit, and one chain would leave
  // the processor waiting on each multiplication.
  static constexpr int kLanes = 8;
  static constexpr size_t kBlock = 8 * kLanes;
  uint64_t h_[kLanes] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL,
                         0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
                         0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                         0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  uint8_t tail_[kBlock] = {};
  size_t fill_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace bbs
