// What a run read of the store, so that it can tell before each commit
// whether someone else (the BBS, an operator) wrote one of those files
// since: the identity (file, size, modification time) of each file when the
// run started its work, taken anew after each change the run made itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "file_system.h"

namespace bbs {

class StoreWatch {
 public:
  /// Records the file as it is now, before the run reads it.
  void watch(const std::string& path, FileKind kind);
  /// After the run changed a watched file in place: its identity now. A
  /// file that is no longer the same file, or whose size changed, was
  /// written by someone else as well (this run's in-place passes never
  /// change a size), so the old record stays and the change shows.
  void after_own_write(const std::string& path);
  /// After the run opened a watched file that it only reads: an open
  /// creates a missing data file (empty), and that file is the run's own.
  void after_open(const std::string& path);
  /// After the run put a new file in place of a watched one.
  void after_replace(const std::string& path);
  /// The recorded identity of a watched path; null when it is not watched.
  const FileStamp* recorded(const std::string& path) const;
  /// The first watched file that is not as recorded, by its path.
  std::optional<std::string> changed() const;

 private:
  struct Watched {
    std::string path;
    FileKind kind;
    FileStamp id;
  };
  Watched* find(const std::string& path);
  std::vector<Watched> files_;
};

}  // namespace bbs
