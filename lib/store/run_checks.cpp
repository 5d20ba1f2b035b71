// Checks of the configuration at the start of a run.
#include "run_checks.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

#include "file_system.h"

namespace bbs {

std::string cfg_file_name(unsigned line) {
  if (line == 0) return "";
  return names_file(line) ? kCfgValues[line - 1].file : "file";
}

std::string store_refusal_report(const StoreRefusal& e) {
  const std::string what =
      cfg_file_name(e.line) + " (CFG.BBS value " + std::to_string(e.line) + ")";
  switch (e.why) {
    case StoreRefusal::Why::kSameFile:
      return "\a" + what + " is the " + cfg_file_name(e.other) + " (value " +
             std::to_string(e.other) + ")\n";
    case StoreRefusal::Why::kNoDir: return "\a" + what + " does not exist\n";
    case StoreRefusal::Why::kEmptyDir:
      return "\a" + what + " holds no record while the mb file holds " +
             std::to_string(e.bytes) + " bytes\n";
  }
  return "\a" + what + "\n";
}

std::vector<StoreRefusal> find_same_files(const Config& cfg, const RunFiles& files) {
  std::vector<unsigned> named;
  for (unsigned line = 1; line <= kCfgValues.size(); ++line)
    if (names_file(line)) named.push_back(line);
  std::vector<FileIdentity> ids(kCfgValues.size() + 1);
  for (unsigned line : named) ids[line] = identify(cfg_path(cfg, line));
  std::vector<StoreRefusal> found;
  auto known = [&](unsigned a, unsigned b) {
    return std::any_of(found.begin(), found.end(), [&](const StoreRefusal& r) {
      return r.line == b && r.other == a;
    });
  };
  // The temp file first: it is the one that takes another file's place.
  std::vector<unsigned> changed_lines = files.changed;
  std::stable_partition(changed_lines.begin(), changed_lines.end(),
                        [](unsigned line) { return line == 12; });
  for (unsigned changed : changed_lines)
    for (unsigned other : named)
      if (other != changed && same_file(ids[changed], ids[other]) &&
          !known(changed, other))
        found.push_back({StoreRefusal::Why::kSameFile, changed, other});
  return found;
}

void check_run_files(const Config& cfg, const RunFiles& files) {
  if (const std::vector<StoreRefusal> same = find_same_files(cfg, files); !same.empty())
    throw same.front();
  for (const std::vector<unsigned>* set : {&files.changed, &files.read})
    for (unsigned line : *set) {
      struct stat st;
      const std::string& path = cfg_path(cfg, line);
      // Refused as the open of that file would refuse it, before anything
      // of the run has changed.
      if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw IoError(IoOp::kOpen, kCfgValues[line - 1].kind, path,
                      not_regular_error(st.st_mode));
    }
}

void check_dir_for_compaction(const Config& cfg) {
  struct stat st;
  if (::stat(cfg.dir_path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw StoreRefusal{StoreRefusal::Why::kNoDir, 2};
    return;  // the dir open reports it
  }
  if (st.st_size >= 256) return;
  struct stat mb;
  if (::stat(cfg.mb_path.c_str(), &mb) == 0 && mb.st_size > 0)
    throw StoreRefusal{StoreRefusal::Why::kEmptyDir, 2, 0,
                       static_cast<uint64_t>(mb.st_size)};
}
}  // namespace bbs
