// The whole check: CFG.BBS, then the dir file with the texts in the mb
// file, the dir2 file and the WP file, each read once; and, when asked,
// what mode K would mark.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>

#include "check.h"
#include "fields.h"
#include "io_error.h"
#include "kill_rules.h"
#include "records.h"
#include "run_checks.h"
#include "store_commit.h"
#include "store_owner.h"
#include "switch_files.h"
#include "work_files.h"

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

std::string semicolons(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) out += (out.empty() ? "" : "; ") + item;
  return out;
}

// What a failed read of a data file tells: the finding takes the place of
// the checks of that file.
void unreadable(const std::string& name, const char* kind, const IoError& e,
                std::vector<Finding>& out) {
  const char* verb = e.op == IoOp::kOpen ? "cannot open it" : "cannot read it";
  out.push_back({name, kind, 0, "", "unreadable",
                 std::string(verb) + (e.errnum != 0 ? ": " + io_reason(e.errnum) : "")});
}

// Runs a check that reads `name`; a failed read becomes a finding.
void reading(const std::string& name, const char* kind, std::vector<Finding>& out,
             const std::function<void()>& check) {
  try {
    check();
  } catch (const IoError& e) {
    unreadable(name, kind, e, out);
  }
}

std::string this_user() { return "this user (uid " + std::to_string(::geteuid()) + ")"; }

// Whether this user may do with an existing file or folder what the
// programs do with it (as an open would decide: by the effective IDs); a
// finding when not. `use` says what they do ("mbsweep mode K reads it").
// Returns whether it may be read.
bool check_access(const std::string& name, const char* kind, const std::string& path,
                  bool write, const std::string& use, std::vector<Finding>& out) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return true;  // found elsewhere
  const bool folder = S_ISDIR(st.st_mode);
  const int want = folder ? W_OK | X_OK : R_OK | (write ? W_OK : 0);
  if (::faccessat(AT_FDCWD, path.c_str(), want, AT_EACCESS) == 0) return true;
  const int why = errno;
  const bool may_read =
      folder || ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
  const std::string what = folder      ? ""
                           : !may_read ? (write ? " read or write it" : " read it")
                                       : " write it";
  out.push_back(
      {name, kind, 0, "", "no-access",
       use + ", and " + this_user() + " may not" + what + ": " + io_reason(why)});
  return may_read;
}

// The work files of a run that stopped before its commit, which no switch
// waits for: nothing uses them, and the command that removes them.
void check_work_files(const Config& host, const SwitchFiles& work,
                      const std::string& temp_name, std::vector<Finding>& out) {
  if (host.temp_path.empty()) return;
  const std::vector<std::string> files =
      uncommitted_work_files(work.work_names(), work.marker);
  if (files.empty()) return;
  std::vector<std::string> sized;
  std::string rm = "rm --";
  for (const std::string& f : files) {
    struct stat st;
    const long long bytes = ::lstat(f.c_str(), &st) == 0 ? st.st_size : 0;
    sized.push_back(f + " (" + std::to_string(bytes) + " bytes)");
    rm += " " + shell_word(f);
  }
  out.push_back({temp_name, "temp", 0, "", "work-files",
                 std::string("work file") + (files.size() == 1 ? "" : "s") +
                     " of a run that stopped before its commit, which no switch waits "
                     "for: " +
                     spoken_list(sized) + "; remove " +
                     (files.size() == 1 ? "it" : "them") + " with: " + rm});
}

// A switch that a stopped mbsweep run had committed: until a run finishes
// it, dir, mb and WP do not yet fit together, and findings about them may
// come from that alone. The finding tells what the next mbsweep run will
// do with it and, where that run refuses, the way out.
void check_switch(const SwitchInspection& in, const std::string& marker,
                  std::vector<Finding>& out) {
  if (!in.present) return;
  if (in.earlier) {
    out.push_back(
        {marker, "temp", 0, "", "stuck-switch",
         "a switch marker of an earlier mbsweep, which named files by the paths of the "
         "run that wrote it: mbsweep refuses to run while it is there. Its lines \"work\" "
         "and \"target\" name each new file and the file it replaces; stop the BBS, put "
         "each new file that is still there in place by hand (the files of one switch "
         "belong together), then remove the marker"});
    return;
  }
  if (in.readable && in.place.kind == MarkerPlace::Kind::kNotTrusted) {
    out.push_back({marker, "temp", 0, "", "stuck-switch",
                   "a switch marker that is not trusted (" + in.place.why +
                       "): mbsweep refuses to run while it is there and touches none of "
                       "the files it names; if no mbsweep run wrote it, remove it"});
    return;
  }
  if (in.readable && in.place.kind == MarkerPlace::Kind::kNotHere) {
    out.push_back(
        {marker, "temp", 0, "", "stuck-switch",
         in.place.why + ": mbsweep refuses to run while it is there. Of this store's " +
             "files, " + semicolons(in.holdings) +
             ". Where the files here are the old ones (a copy taken before the original's "
             "switch was finished), remove " +
             marker +
             " and the work files; where some are new, put each new file in place as the "
             "list above tells, then remove " +
             marker});
    return;
  }
  if (!in.readable) {
    out.push_back(
        {marker, "temp", 0, "", "stuck-switch",
         "a switch marker that cannot be read (damaged, or not written by mbsweep); "
         "mbsweep refuses to run while it is there: put the store right from a "
         "backup if the other findings call for it, then remove the marker"});
    return;
  }
  const SwitchMarker& m = in.marker;
  std::vector<std::string> done, waiting, moves;
  for (size_t i = 0; i < m.entries.size(); ++i) {
    const SwitchEntry& e = m.entries[i];
    if (in.checks[i].state == EntryState::kReplaced) {
      done.push_back(e.target);
    } else {
      waiting.push_back(e.target);
      moves.push_back("mv " + e.work + " " + e.target);
    }
  }
  std::string text = std::string("an interrupted ") +
                     (m.compaction == Compaction::kMessageBase ? "message-base (mode 1)"
                                                               : "directory (mode 2)") +
                     " switch of mbsweep (";
  if (!done.empty())
    text += spoken_list(done) + " new already" + (waiting.empty() ? "" : ", ");
  if (!waiting.empty()) text += spoken_list(waiting) + " waiting";
  text += ")";
  const char* code = "pending-switch";
  switch (in.verdict.action) {
    case SwitchVerdict::Action::kFinish:
      text += "; the next mbsweep run finishes it before anything else";
      break;
    case SwitchVerdict::Action::kCarryOver:
      text += "; " + std::to_string(in.appended) + " record" +
              (in.appended == 1 ? " was" : "s were") + " appended to " +
              m.entries.back().target +
              " since: the next mbsweep run carries them over into the new directory and "
              "finishes the switch";
      break;
    case SwitchVerdict::Action::kDiscard:
      code = "stale-switch";
      text += "; " + in.verdict.detail +
              " before any file of it was put in place: the next mbsweep run discards it "
              "(the old files still fit together) and starts afresh";
      break;
    case SwitchVerdict::Action::kRefuse:
      code = "stuck-switch";
      text +=
          "; " + in.verdict.detail +
          ": mbsweep refuses to finish it (exit 1) until the store is put right by hand. "
          "The new files belong together: stop the BBS, ";
      const auto both = std::find_if(in.checks.begin(), in.checks.end(),
                                     [](const EntryCheck& c) { return c.both_written; });
      if (both != in.checks.end() && both + 1 != in.checks.end()) {
        // Not dir: texts on both sides of the exchange, their records in
        // the old dir; no run sorts that out.
        const SwitchEntry& e = m.entries[static_cast<size_t>(both - in.checks.begin())];
        text +=
            "and restore the store from a backup, or move by hand the texts appended "
            "to " +
            e.work + " (the old " + e.target + ") since the commit to the end of " +
            e.target + ", correct the records in " + m.entries.back().target +
            " that point to them, then remove " + e.work + " (both the old and the new " +
            e.target + " were written since the commit)";
      } else if (both != in.checks.end()) {
        // Dir, the last: every other file of the switch is in place.
        const SwitchEntry& e = m.entries.back();
        const std::string after = " after record " + std::to_string(e.records);
        if (both->old_left)
          text += "add by hand at the end of " + e.target +
                  " (the new one) the records of " + e.work + " (the old one)" + after +
                  ", then remove " + e.work + " and " + marker;
        else
          text += "add by hand at the end of " + e.work +
                  " (the new one) the records of " + e.target + " (the old one)" + after +
                  ", then put it in place (mv " + e.work + " " + e.target +
                  ") and remove " + marker;
      } else if (std::any_of(in.checks.begin(), in.checks.end(), [](const EntryCheck& c) {
                   return c.state == EntryState::kLost;
                 })) {
        text +=
            "and restore the store from a backup, as a new file of the switch is lost";
      } else
        text += "put each waiting new file in place (" + semicolons(moves) +
                "), make by hand the changes made since to the old file" +
                (waiting.size() == 1 ? "" : "s") + ", then remove " + marker;
      break;
  }
  out.push_back({marker, "temp", 0, "", code, text});
}

// What the start of an mbsweep run would refuse, in the run's own words: the
// files of modes 1 and 2 that do not belong together, and a clock that
// cannot be right for modes K and 2. A missing dir file has its finding.
void check_start_of_run(const Config& host, const std::string& cfg_name,
                        const std::vector<uint32_t>& lines, const Clock& clock,
                        const std::string& dir_name, std::vector<Finding>& out) {
  auto words = [](const StoreRefusal& r) {
    std::string text = store_refusal_report(r);
    if (!text.empty() && text.front() == '\a') text.erase(0, 1);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  for (const StoreRefusal& r : compaction_refusals(host, true)) {
    if (r.why == StoreRefusal::Why::kNoDir) continue;
    const bool mode2 =
        r.why == StoreRefusal::Why::kNoWp || r.why == StoreRefusal::Why::kKeepMonths;
    const unsigned value = r.line;
    out.push_back({cfg_name, "cfg", value <= lines.size() ? lines[value - 1] : 0,
                   cfg_field(value), "would-refuse",
                   words(r) + (mode2 ? "; mbsweep 2 refuses to run (exit 1)"
                                     : "; mbsweep 1 and 2 refuse to run (exit 1)"),
                   value});
  }
  if (const std::optional<StoreRefusal> r = clock_refusal(host, clock))
    out.push_back({dir_name, "dir", 0, "", "clock-wrong",
                   words(*r) + "; mbsweep K and 2 refuse to run (exit 1)"});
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
  // Run as root on another user's store, the check shows nothing of a file
  // that user could not read.
  refuse_beyond_owner(
      host, store_owner(host), {},
      {host.dir_path, host.dir2_path, host.mb_path, host.wp_path, host.gm_path});
  // What mbsweep and mblift do with each file, for the findings about
  // access; a file this user may not read is not read.
  const std::string both = "mbsweep and mblift read and write it";
  const bool dir_ok =
      check_access(cfg.dir_path, "dir", host.dir_path, true, both, rep.findings);
  const bool dir2_ok = check_access(cfg.dir2_path, "dir2", host.dir2_path, true,
                                    "mbsweep mode 2 reads and writes it", rep.findings);
  const bool mb_ok =
      check_access(cfg.mb_path, "mb", host.mb_path, true, both, rep.findings);
  const bool wp_ok =
      check_access(cfg.wp_path, "wp", host.wp_path, true, both, rep.findings);
  const bool gm_ok = check_access(cfg.gm_path, "gm", host.gm_path, false,
                                  "mbsweep mode K reads it", rep.findings);
  // The marker and the files of a switch are made in these folders.
  const std::string dir_folder = folder_of(host.dir_path);
  const std::string temp_folder = folder_of(host.temp_path);
  if (!host.dir_path.empty())
    check_access(cfg.dir_path, "dir", dir_folder, true,
                 "mbsweep creates and renames files in its folder \"" + dir_folder + "\"",
                 rep.findings);
  if (!host.temp_path.empty() && temp_folder != dir_folder)
    check_access(cfg.temp_path, "temp", temp_folder, true,
                 "mbsweep writes its work files in the folder \"" + temp_folder + "\"",
                 rep.findings);

  std::optional<KillRuleTable> gm;
  if (gm_ok)
    reading(cfg.gm_path, "gm", rep.findings, [&] { gm = load_gm(host.gm_path, clock); });
  if (gm) check_gm(cfg.gm_path, *gm, rep.findings);
  const SwitchFiles files = switch_files(host);
  SwitchInspection pending;
  reading(files.marker, "temp", rep.findings,
          [&] { pending = inspect_switch(host, files.marker); });
  check_switch(pending, files.marker, rep.findings);
  if (!pending.present) check_work_files(host, files, cfg.temp_path, rep.findings);
  check_start_of_run(host, cfg_name, lines, clock, cfg.dir_path, rep.findings);
  dir2_cutoff(clock, cfg.keep_months, sum.cutoff_date, sum.cutoff_time);

  RecordFile dir;
  if (dir_ok && is_file(host.dir_path))
    reading(cfg.dir_path, "dir", rep.findings,
            [&] { dir = read_records(host.dir_path, FileKind::kDir, DirRecord::kSize); });
  reading(cfg.mb_path, "mb", rep.findings, [&] {
    check_dir(cfg.dir_path, dir, cfg.mb_path, host.mb_path,
              mb_ok && is_file(host.mb_path), rep.findings, sum);
  });
  if (dir2_ok && is_file(host.dir2_path))
    reading(cfg.dir2_path, "dir2", rep.findings, [&] {
      check_dir2(cfg.dir2_path,
                 read_records(host.dir2_path, FileKind::kDir, DirRecord::kSize),
                 rep.findings, sum);
    });
  if (wp_ok && is_file(host.wp_path))
    reading(cfg.wp_path, "wp", rep.findings, [&] {
      check_wp(cfg.wp_path, read_records(host.wp_path, FileKind::kWp, WpRecord::kSize),
               sum.dir_records, rep.findings, sum);
    });
  if (opt.kill_preview) {
    rep.has_preview = true;
    // Mode K first finishes an interrupted switch, which puts the new dir
    // file in place (with what the BBS appended meanwhile): the preview
    // looks at that one then.
    const bool finishes =
        pending.readable && (pending.verdict.action == SwitchVerdict::Action::kFinish ||
                             pending.verdict.action == SwitchVerdict::Action::kCarryOver);
    const SwitchEntry* new_dir = nullptr;
    if (finishes)
      for (size_t i = 0; i < pending.marker.entries.size(); ++i)
        if (pending.marker.entries[i].role == SwitchRole::kDir &&
            pending.checks[i].state != EntryState::kReplaced)
          new_dir = &pending.marker.entries[i];
    if (new_dir) {
      RecordFile next;
      reading(new_dir->work, "dir", rep.findings, [&] {
        next = read_records(new_dir->work, FileKind::kDir, DirRecord::kSize);
      });
      next.bytes.resize(next.bytes.size() / DirRecord::kSize * DirRecord::kSize);
      const size_t from = size_t{new_dir->records} * DirRecord::kSize;
      if (from < dir.bytes.size()) next.bytes += dir.bytes.substr(from);
      next.length = next.bytes.size();
      preview(cfg.gm_path, next, gm, rep.preview);
    } else {
      preview(cfg.gm_path, dir, gm, rep.preview);
    }
  }
  return rep;
}

size_t Report::problems() const {
  return static_cast<size_t>(std::count_if(findings.begin(), findings.end(),
                                           [](const Finding& f) { return f.problem; }));
}

}  // namespace bbs::check
