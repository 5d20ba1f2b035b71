// What the store needs of the file system beyond one file's bytes: names
// that appear and disappear durably, and the tests that go before a rename.
#pragma once

#include <string>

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

}  // namespace bbs
