// What the store needs of the file system beyond one file's bytes: names
// that appear and disappear durably, and the tests that go before a rename.
#pragma once

#include <string>
#include <sys/types.h>

#include "io_error.h"

namespace bbs {

/// The folder that holds the file a path names ("." for a bare name).
std::string folder_of(const std::string& path);

/// Makes the creation, removal or renaming of a name in the folder of
/// `path` durable. A failure is a write error on `kind`.
void sync_folder_of(const std::string& path, FileKind kind);

/// Puts a finished file in place of `target` in one step: rename over the
/// old name, then flush the folder. The old file is never deleted first.
/// A failing rename is a rename error on `kind`.
void replace_file(const std::string& from, const std::string& target,
                  FileKind kind);

/// Whether a rename from one file's folder into the other's can succeed;
/// true when it cannot be told, so that the rename itself reports.
bool same_file_system(const std::string& a, const std::string& b);

/// Whether anything exists under `path`. A name that cannot be looked up
/// for another reason than its absence is an open error on `kind`: a run
/// must not take a work file it cannot see for one that is not there.
bool path_exists(const std::string& path, FileKind kind);

/// The file that `path` names once the symlinks that its last component
/// leads through are followed: `path` itself when it is no symlink. A
/// dangling link gives the name its target would have. Relative targets
/// are taken from the link's folder.
std::string follow_links(const std::string& path);

/// How a file is known for telling whether two names mean one file: its
/// device and inode when it exists, else its absolute name with the folders
/// resolved.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string resolved;
};
FileIdentity identify(const std::string& path);
/// The same file: the same device and inode where both exist, else the
/// same resolved name. An empty name is no file.
bool same_file(const FileIdentity& a, const FileIdentity& b);
bool same_file(const std::string& a, const std::string& b);

/// A regular file with more than one name (a hard-linked backup) is written
/// anew before it is changed in place: a copy beside it, flushed, takes its
/// name, so that the other names keep the old contents. Nothing happens to
/// a file with one name, or to one that does not exist. Throws
/// IoError(kWrite, kind); the copy is removed then and the file is unchanged.
void break_hard_link(const std::string& path, FileKind kind);

}  // namespace bbs
