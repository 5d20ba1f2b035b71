// Checks of the configuration at the start of a run: files that overlap or
// are no regular files, and the dir file a compaction needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"

namespace bbs {

/// What one run does with the files CFG.BBS names, by value line (1-12).
struct RunFiles {
  std::vector<unsigned> changed = {};  // rebuilt, written or emptied (temp included)
  std::vector<unsigned> read = {};     // read only
};

/// Why a run refuses to start, found before it has opened anything for
/// writing; the run ends with exit code 1 and store_refusal_report.
struct StoreRefusal : Error {
  enum class Why {
    kSameFile,  // `line` (changed) is the file of `other`
    kNoDir,     // modes 1 and 2: the dir file is missing
    kEmptyDir,  // modes 1 and 2: no record in dir while mb holds `bytes`
  };
  StoreRefusal(Why why, unsigned line, unsigned other = 0, uint64_t bytes = 0)
      : Error("store refused"), why(why), line(line), other(other), bytes(bytes) {}
  Why why;
  unsigned line = 0;
  unsigned other = 0;
  uint64_t bytes = 0;
};

/// "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n" and the
/// like; value lines numbered from 1, as the documentation numbers them.
std::string store_refusal_report(const StoreRefusal& e);

/// What the file of value line n (1-12, 24) is called in messages: "dir
/// file", "temp file".
std::string cfg_file_name(unsigned line);

/// Every file that `files.changed` names which is also another file that
/// CFG.BBS names (values 1-12 and 24), each pair once; the temp file counts
/// among the changed ones of every run that uses it, and so its work files.
std::vector<StoreRefusal> find_same_files(const Config& cfg, const RunFiles& files);

/// Throws StoreRefusal when a changed file is another named file, and the
/// open report (IoError(kOpen, kind)) when a file of the run exists and is no
/// regular file (a FIFO, a device, a folder): tested with stat, so nothing
/// is opened and nothing blocks.
void check_run_files(const Config& cfg, const RunFiles& files);

/// Modes 1 and 2: the dir file must exist, and must hold a record when the
/// mb file holds bytes; otherwise the compaction would empty the message
/// base. Throws StoreRefusal.
void check_dir_for_compaction(const Config& cfg);
}  // namespace bbs
