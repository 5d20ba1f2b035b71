// The start of a run, in its one order, and the run's hold on the store.
#include "store_session.h"

#include <sys/stat.h>

#include "file_system.h"
#include "store_users.h"

namespace bbs {
namespace {

PathUse use_of(unsigned line) {
  const CfgValue& value = kCfgValues[line - 1];
  return {value.text, value.kind};
}

// Refuses a run that could not keep the owners of the files it writes
// anew, then gives root's data files back to the store's owner.
void keep_owners(const Config& cfg, const SessionPlan& plan, bool switch_waits,
                 const SessionEvents& events) {
  std::vector<std::string> renewed;
  for (unsigned line : plan.renewed) renewed.push_back(cfg_path(cfg, line));
  // A file with other names is copied before it is changed in place.
  struct stat st;
  if (plan.in_place != 0 && ::lstat(cfg_path(cfg, plan.in_place).c_str(), &st) == 0 &&
      S_ISREG(st.st_mode) && st.st_nlink > 1)
    renewed.push_back(cfg_path(cfg, plan.in_place));
  if (switch_waits) renewed = {cfg.wp_path, cfg.dir2_path, cfg.mb_path, cfg.dir_path};
  const StoreOwner owner = store_owner(cfg);
  refuse_owners_out_of_reach(cfg, owner, renewed);
  // A root run writes and reads only what the store's owner could: a
  // CFG.BBS or a link of that user's never makes it reach further.
  std::vector<std::string> written, read;
  for (unsigned line : plan.files.changed) written.push_back(cfg_path(cfg, line));
  for (unsigned line : plan.files.read) read.push_back(cfg_path(cfg, line));
  if (switch_waits)
    for (unsigned line : {2u, 3u, 4u, 5u}) written.push_back(cfg_path(cfg, line));
  refuse_beyond_owner(cfg, owner, written, read);
  for (const std::string& path : give_back_root_files(cfg, owner))
    if (events.given_back) events.given_back(path, owner);
}

}  // namespace

StoreSession::StoreSession(Config& cfg, const Clock& clock, const SessionPlan& plan,
                           const SessionEvents& events) {
  const DriveMap drives = DriveMap::from_environment();
  if (plan.paths.empty()) {
    // A look at the store: the lock covers the dir file's folder where the
    // programs open it; a path that does not map is the check's to report.
    if (const HostPath dir = map_cfg_path(cfg.dir_path, drives);
        dir.fault == HostPath::kNone)
      cfg.dir_path = dir.path;
  } else {
    // Every file the run may open, where this host has it; a DOS path that
    // cannot be mapped stops the run here, as a failed open would.
    std::vector<PathUse> uses;
    for (unsigned line : plan.paths) uses.push_back(use_of(line));
    const MappedNames moved = map_config_paths(cfg, uses, plan.program, drives);
    if (events.mapped) events.mapped(moved);
    resolve_data_links(cfg);
  }
  // Nothing of the store is read or written before the lock is held and
  // no other process is found at work on it.
  lock_.emplace(cfg, plan.lock);
  // Where no flock is to be had, an exclusive lock is the lock file (or
  // the run is refused); a look goes on without either.
  if (!lock_->held() && lock_->error() != 0 && events.unlocked)
    events.unlocked(lock_->error());
  if (plan.on_switch == OnSwitch::kReport) return;
  if (const InUseCheck seen = refuse_store_in_use(cfg);
      !seen.only_user.empty() && events.unseen)
    events.unseen(seen);

  store_.emplace(cfg, clock);
  store_->on_created = events.created;
  if (plan.program != nullptr) store_->program = plan.program;
  const SwitchFiles& files = store_->switch_files;
  RunFiles run_files = plan.files;
  const bool waits = path_exists(files.marker, FileKind::kTemp);
  // A switch that this run finishes changes its files as well.
  if (waits && plan.on_switch == OnSwitch::kResume)
    run_files.changed.insert(run_files.changed.end(), {2, 3, 4, 5, 12});
  check_run_files(cfg, run_files);
  // A stopped mbsweep run that had committed its switch finishes at the
  // next mbsweep start and would then put its files over what another
  // program writes: that one waits until it has.
  if (waits && plan.on_switch == OnSwitch::kRefuse) throw SwitchPending{};
  if (plan.keep_owners) keep_owners(cfg, plan, waits, events);
  if (plan.dates) check_clock(cfg, clock);
  // A probe that a killed run left is no part of any switch.
  if (plan.on_switch == OnSwitch::kResume) remove_leftover_probes(cfg, files.probe);

  if (plan.work_files && !cfg.temp_path.empty())
    store_->work_files.arm(files.work_names(), files.marker);
  if (plan.on_switch == OnSwitch::kResume) {
    // A switch that a stopped run had committed is finished first (or
    // discarded, or refused), so that no mode works on files of two
    // numberings or two message-base layouts; it is judged by the files
    // as that run left them, before any link is broken.
    const SwitchOutcome done = resume_switch(*store_);
    if (events.resumed) events.resumed(done);
  }
  if (plan.needs_dir) check_dir_for_compaction(cfg);
  if (plan.renumbers) check_files_for_renumbering(cfg);
  if (plan.in_place != 0)
    break_hard_link(cfg_path(cfg, plan.in_place), kCfgValues[plan.in_place - 1].kind);
  // What the run reads and may put a new file in place of, to tell before
  // each commit whether someone else wrote it.
  for (unsigned line : plan.watched)
    store_->watch.watch(cfg_path(cfg, line), kCfgValues[line - 1].kind);
}

}  // namespace bbs
