// The whole check: CFG.BBS, then the dir file with the texts in the mb
// file, the dir2 file and the WP file, each read once; and, when asked,
// what mode K would mark.
#include <optional>
#include <sys/stat.h>

#include "check.h"
#include "io_error.h"
#include "kill_rules.h"
#include "records.h"
#include "store_commit.h"

namespace bbs::check {
namespace {

bool is_file(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

RecordFile read_records(const std::string& path, FileKind kind, size_t record_size) {
  return read_record_file(path, kind, record_file_limit(record_size));
}

// The gm file, read like mode K reads it; none when it is missing (the
// configuration check names it).
std::optional<KillRuleTable> load_gm(const std::string& gm_path, const Clock& clock) {
  if (!is_file(gm_path)) return std::nullopt;
  return load_kill_rules(gm_path, clock);
}

void preview(const std::string& gm_name, const RecordFile& dir,
             const std::optional<KillRuleTable>& gm, KillPreview& out) {
  out.gm_name = gm_name;
  if (!gm) return;
  out.available = true;
  out.ignored = gm->warnings;
  out.marks = preview_kill(dir, *gm);
}

// Work files that say an mbsweep run was stopped after its commit point:
// until the next run finishes it, dir, mb and WP do not yet fit together,
// and findings about them may come from that alone.
void check_pending(const Config& cfg, const UnfinishedRun& run,
                   std::vector<Finding>& out) {
  if (run.directory_switch)
    out.push_back({switch_files(cfg).marker, "temp", 0, "", "pending-switch",
                   "an interrupted mode 2 switch to new dir2, WP and dir files; "
                   "the next mbsweep run finishes it before anything else"});
  if (run.pending_mb)
    out.push_back({pending_mb_path(cfg), "temp", 0, "", "pending-mb",
                   "an interrupted message-base compaction; the next mbsweep "
                   "mode 1 or 2 run finishes it"});
}

}  // namespace

Report check_store(const Config& cfg, const std::string& cfg_name,
                   const std::vector<uint32_t>& lines, const Clock& clock,
                   const CheckOptions& opt) {
  Report rep;
  rep.cfg_name = cfg_name;
  rep.has_summary = true;
  Summary& sum = rep.summary;
  // The files are read where the programs open them; findings name them
  // as CFG.BBS does.
  const Config host = check_config(cfg, cfg_name, lines, opt.drives, rep.findings);
  const std::optional<KillRuleTable> gm = load_gm(host.gm_path, clock);
  if (gm) check_gm(cfg.gm_path, *gm, rep.findings);
  if (!host.temp_path.empty()) check_pending(host, unfinished_run(host), rep.findings);
  dir2_cutoff(clock, cfg.keep_months, sum.cutoff_date, sum.cutoff_time);

  const RecordFile dir = is_file(host.dir_path)
                             ? read_records(host.dir_path, FileKind::kDir, DirRecord::kSize)
                             : RecordFile{};
  check_dir(cfg.dir_path, dir, cfg.mb_path, host.mb_path, is_file(host.mb_path),
            rep.findings, sum);
  if (is_file(host.dir2_path))
    check_dir2(cfg.dir2_path, read_records(host.dir2_path, FileKind::kDir, DirRecord::kSize),
               rep.findings, sum);
  if (is_file(host.wp_path))
    check_wp(cfg.wp_path, read_records(host.wp_path, FileKind::kWp, WpRecord::kSize),
             sum.dir_records, rep.findings, sum);
  if (opt.kill_preview) {
    rep.has_preview = true;
    // Mode K first finishes an interrupted mode 2 switch, which puts the
    // new dir file in place: the preview looks at that one then.
    const std::string new_dir = switch_files(host).new_dir;
    const bool temp_unmapped = !cfg.temp_path.empty() && host.temp_path.empty();
    const bool switching =
        !temp_unmapped && unfinished_run(host).directory_switch && is_file(new_dir);
    preview(cfg.gm_path,
            switching ? read_records(new_dir, FileKind::kDir, DirRecord::kSize) : dir, gm,
            rep.preview);
  }
  return rep;
}

}  // namespace bbs::check
