// The whole check: CFG.BBS, then the dir file with the texts in the mb
// file, the dir2 file and the WP file, each read once.
#include <sys/stat.h>

#include "check.h"
#include "fileio.h"
#include "program.h"
#include "records.h"

namespace bbs::check {
namespace {

bool is_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that is there but cannot be read is an I/O error, exit code 16.
ExitRequest io_failure(const std::string& path, const IoError& e) {
  const char* verb = "read";
  switch (e.op) {
    case 'o': verb = "open"; break;
    case 'c': verb = "close"; break;
    case 's': verb = "seek in"; break;
  }
  return ExitRequest{16, "mbcheck: cannot " + std::string(verb) + " " + path + "\n"};
}

std::string read_or_exit(const std::string& path, char kind) {
  try {
    return read_whole(path, kind);
  } catch (const IoError& e) {
    throw io_failure(path, e);
  }
}

}  // namespace

Report check_store(const Config& cfg, const std::string& cfg_name,
                   const std::vector<uint32_t>& lines, const Clock& clock) {
  Report rep;
  rep.cfg_name = cfg_name;
  rep.has_summary = true;
  Summary& sum = rep.summary;
  check_config(cfg, cfg_name, lines, rep.findings);
  mode2_cutoff(clock, cfg.keep_months, sum.cutoff_date, sum.cutoff_time);

  const std::string dir =
      is_file(cfg.dir_path) ? read_or_exit(cfg.dir_path, 'd') : std::string();
  try {
    check_dir(cfg.dir_path, dir, cfg.mb_path, cfg.mb_path, is_file(cfg.mb_path),
              rep.findings, sum);
  } catch (const IoError& e) {
    throw io_failure(cfg.mb_path, e);
  }
  if (is_file(cfg.dir2_path))
    check_dir2(cfg.dir2_path, read_or_exit(cfg.dir2_path, 'd'), rep.findings, sum);
  if (is_file(cfg.wp_path))
    check_wp(cfg.wp_path, read_or_exit(cfg.wp_path, 'w'), sum.dir_records,
             rep.findings, sum);
  return rep;
}

}  // namespace bbs::check
