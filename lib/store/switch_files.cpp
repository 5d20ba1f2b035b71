// The names of a switch's files.
#include "switch_files.h"

namespace bbs {

SwitchFiles switch_files(const Config& cfg) {
  // The configured files are looked at once for all the names.
  const ConfiguredNames names(cfg);
  SwitchFiles f;
  f.new_mb = cfg.temp_path;
  f.new_wp = side_path(names, cfg.temp_path, ".wp");
  f.new_dir2 = side_path(names, cfg.temp_path, ".dir2");
  f.mb_dir = side_path(names, cfg.temp_path, ".mbdir");
  f.new_dir = side_path(names, cfg.temp_path, ".dir");
  f.probe = side_path(names, cfg.temp_path, ".probe");
  f.marker = side_path(names, cfg.dir_path, ".switch");
  f.marker_draft = side_path(names, f.marker, ".new");
  return f;
}

std::vector<std::string> SwitchFiles::work_names() const {
  return {new_mb, mb_dir, new_dir2, new_wp, new_dir, probe, marker_draft};
}

}  // namespace bbs
