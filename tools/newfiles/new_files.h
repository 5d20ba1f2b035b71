// Where the developer tools write: new files in a folder named on their
// command line, never over a file that is there already, so that a tool run
// in the wrong place (or with --help) cannot destroy a store.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bbs {

/// A file to write: its name inside the folder, and its bytes.
using NewFile = std::pair<std::string, std::string>;

/// Makes `folder` (one level) when it is missing; true when it is a folder
/// afterwards, else `error` says why.
bool ensure_folder(const std::string& folder, std::string& error);

/// Writes every file into `folder` (made when missing) when none of their
/// names exists there yet; otherwise, or when a write fails, nothing is
/// left behind and `error` says why ("FOLDER/NAME already exists").
bool write_new_files(const std::string& folder, const std::vector<NewFile>& files,
                     std::string& error);

/// Opens `path` for writing as a new file: fails when anything exists under
/// that name (a symbolic link included). Returns the descriptor or -1 with
/// errno set.
int create_new_file(const std::string& path);

/// The answer to a command line of FOLDER and at most `most - 1` further
/// arguments: 0 once the usage is on standard output (--help, -h), 2 once it
/// is on standard error (a wrong command line), -1 when the run goes on.
int usage_answer(int argc, const char* const* argv, const char* usage, int most);

/// The text of errno `e`, as the tools' messages give it.
std::string reason_of(int e);

}  // namespace bbs
