// The names of a switch's files.
#include "switch_files.h"

namespace bbs {

SwitchFiles switch_files(const Config& cfg) {
  SwitchFiles f;
  f.new_mb = cfg.temp_path;
  f.new_wp = work_path(cfg, ".wp");
  f.new_dir2 = work_path(cfg, ".dir2");
  f.mb_dir = work_path(cfg, ".mbdir");
  f.new_dir = work_path(cfg, ".dir");
  f.probe = work_path(cfg, ".probe");
  f.marker = side_path(cfg, cfg.dir_path, ".switch");
  f.marker_draft = side_path(cfg, f.marker, ".new");
  return f;
}

std::vector<std::string> SwitchFiles::work_names() const {
  return {new_mb, mb_dir, new_dir2, new_wp, new_dir, probe, marker_draft};
}

}  // namespace bbs
