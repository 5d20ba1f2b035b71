// What the store needs of the file system beyond one file's bytes: names
// that appear and disappear durably, which file a name leads to, the stamp
// that tells whether a file changed, and the tests that go before a rename.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string>

#include "io_error.h"

namespace bbs {

/// Reads n bytes at a byte offset of an open file, or up to its end when
/// that comes first, however many calls it takes; -1 with errno set when a
/// call fails.
ssize_t read_full_at(int fd, void* buf, size_t n, uint64_t at);

/// Whether a file opened as a regular one (with O_NONBLOCK, after a stat
/// that found one) still is one, for a swap in between: 0 when it is, else
/// the errnum its open is refused with (fstat's errno, or
/// not_regular_error).
int opened_regular_error(int fd);

/// The folder that holds the file a path names ("." for a bare name).
std::string folder_of(const std::string& path);

/// Makes the creation, removal or renaming of a name in the folder of
/// `path` durable. A failure is a write error on `kind`.
void sync_folder_of(const std::string& path, FileKind kind);

/// Puts a finished file in place of `target` in one step: rename over the
/// old name, then flush the folder. The old file is never deleted first.
/// A failing rename is a rename error on `kind`.
void replace_file(const std::string& from, const std::string& target, FileKind kind);

/// Whether anything exists under `path`. A name that cannot be looked up
/// for another reason than its absence is an open error on `kind`: a run
/// must not take a work file it cannot see for one that is not there.
bool path_exists(const std::string& path, FileKind kind);

/// The file that `path` names once the symlinks that its last component
/// leads through are followed: `path` itself when it is no symlink. A
/// dangling link gives the name its target would have. Relative targets
/// are taken from the link's folder.
std::string follow_links(const std::string& path);

/// Whether a run may follow the symbolic link that `path` ends in: always
/// for a run that is not root (the file system's permissions hold it), and
/// for root only where every link on the way belongs to root or to the
/// owner of the file it leads to, as fs.protected_symlinks rules in sticky
/// folders. A link that another user planted to a file of root's, or a
/// dangling one of another user's, is not followed: the open fails instead.
/// True for a path that is no link.
bool may_follow_link(const std::string& path);

/// The owner, group and permission bits that a file written anew takes
/// from the file it replaces.
struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // permission bits only
};
/// Those of the file `path` leads to; nothing when it does not exist.
std::optional<FileOwner> owner_of(const std::string& path);
/// Those a new file in `folder` takes when there is no file to take them
/// from: the folder's owner and group, its read and write bits.
std::optional<FileOwner> owner_from_folder(const std::string& folder);
/// Gives the open file `fd` that owner, group and mode (the owner and group
/// only where they differ, so that a run that is not root gives its own);
/// whether anything changed. Throws IoError(IoOp::kWrite, kind) on `path`.
bool give_owner(int fd, const FileOwner& owner, FileKind kind, const std::string& path);
/// The same for the file of `path`, opened without following a final link
/// and only when it is a regular file with no other name; a change is
/// flushed to disk.
void give_owner(const std::string& path, const FileOwner& owner, FileKind kind);

/// How a file is known for telling whether two names mean one file: its
/// device and inode when it exists, else its absolute name with the folders
/// resolved, which is worked out only when a comparison needs it (it looks
/// at every folder on the way).
class FileIdentity {
 public:
  FileIdentity() = default;
  explicit FileIdentity(std::string path);
  const std::string& path() const { return path_; }
  bool exists() const { return exists_; }
  const std::string& resolved() const;

  /// The same file: the same device and inode where both exist, else the
  /// same resolved name. An empty name is no file. A name that exists and
  /// one that does not are never the same file (their resolved names
  /// would be one name), so neither is resolved then.
  bool same_file(const FileIdentity& o) const;

 private:
  std::string path_;
  bool exists_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mutable std::string resolved_;
  mutable bool looked_ = false;
};
inline FileIdentity identify(const std::string& path) { return FileIdentity(path); }
inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.same_file(b);
}
bool same_file(const std::string& a, const std::string& b);

/// A regular file with more than one name (a hard-linked backup) is written
/// anew before it is changed in place: a copy beside it, flushed, takes its
/// name, so that the other names keep the old contents. Nothing happens to
/// a file with one name, or to one that does not exist. Throws
/// IoError(kWrite, kind); the copy is removed then and the file is unchanged.
void break_hard_link(const std::string& path, FileKind kind);

/// Exchanges the files of two existing names in one step, so that each
/// name then leads to the other's file; false when the file system cannot
/// (the caller renames instead). Throws IoError(IoOp::kRename, kind) when the
/// exchange fails for another reason.
bool exchange_files(const std::string& a, const std::string& b, FileKind kind);

/// Removes a file if it is there; throws IoError(IoOp::kWrite, kind) when it is
/// there and cannot be removed.
void remove_file(const std::string& path, FileKind kind);

/// Which file a name leads to, and its size and modification time: what a
/// run compares to tell whether someone else has written the file since.
struct FileStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  /// The same file (device and inode), whatever its content.
  bool same_file(const FileStamp& o) const {
    return exists && o.exists && dev == o.dev && ino == o.ino;
  }
  bool operator==(const FileStamp&) const = default;
};

/// The identity of the file `path` leads to (symbolic links followed); not
/// `exists` when nothing is there. Any other failure throws
/// IoError(IoOp::kOpen, kind).
FileStamp file_stamp(const std::string& path, FileKind kind);

/// Makes a file that a run changed in place, or created, durable with its
/// name: flushes the file and its folder. Nothing when it is not there.
/// Throws IoError(IoOp::kWrite, kind).
void make_durable(const std::string& path, FileKind kind);

/// Proves that a file of the folder of `work` can be renamed into the
/// folder of `target` and put over `target`: renames a probe file across
/// and removes it, and refuses a sticky folder where `target` belongs to
/// someone else. Every reason a rename fails (another file system, a bind
/// mount, no write permission, a sticky folder) shows here, before
/// anything has changed. `probe` is a free work name beside `work`.
/// Throws IoError(IoOp::kRename, kind).
void prove_rename(const std::string& probe, const std::string& target, FileKind kind);

}  // namespace bbs
