// Command line of the maintenance program: banner, arguments, CFG.BBS, and
// the operations of the chosen mode.
#include "cli.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "dos_path.h"
#include "file_system.h"
#include "run_checks.h"
#include "store.h"
#include "store_commit.h"
#include "store_lock.h"
#include "store_users.h"
#include "sweep.h"

namespace bbs {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "mbsweep 0|1|2|K|W [(cfg)]\n"
    "        0  set kill flag\n"
    "        1  set kill flag, MB compaction\n"
    "        2  MB & dir compaction\n"
    "        K  kill old message\n"
    "        W  WP compaction\n"
    "        cfg   TARVEN configuration file\n";

// The files (by CFG.BBS value line) that a mode changes and reads; a
// switch that a stopped run left for this one to finish changes its files
// as well.
RunFiles files_of_mode(int mode, bool switch_waits) {
  RunFiles f;
  switch (mode) {
    case '0': f.changed = {2}; break;
    case '1': f.changed = {2, 4, 12}; break;
    case '2': f.changed = {2, 3, 4, 5, 12}; break;
    case 'K':
      f.changed = {2};
      f.read = {11};
      break;
    case 'W': f.changed = {5, 12}; break;
  }
  if (switch_waits) f.changed.insert(f.changed.end(), {2, 3, 4, 5, 12});
  return f;
}

/// Why the run stops with nothing changed, as its text.
struct SweepRefusal {
  std::string text;
};

bool uses_temp(int mode) { return mode == '1' || mode == '2' || mode == 'W'; }

// The files each mode reads and may put a new file in place of: what the
// run compares before each commit to tell whether someone else wrote them.
void watch_store(Store& store, int mode) {
  const Config& cfg = store.cfg;
  switch (mode) {
    case '1':
      store.watch.watch(cfg.dir_path, FileKind::kDir);
      store.watch.watch(cfg.mb_path, FileKind::kMb);
      break;
    case '2':
      store.watch.watch(cfg.dir_path, FileKind::kDir);
      store.watch.watch(cfg.mb_path, FileKind::kMb);
      store.watch.watch(cfg.dir2_path, FileKind::kDir);
      store.watch.watch(cfg.wp_path, FileKind::kWp);
      break;
    case 'W': store.watch.watch(cfg.wp_path, FileKind::kWp); break;
  }
}

// A data file's path as CFG.BBS writes it (a symlinked path is worked on
// where it leads).
std::string as_written(const Config& cfg, const std::string& path) {
  const std::pair<const std::string*, unsigned> lines[] = {
      {&cfg.dir_path, 2}, {&cfg.dir2_path, 3}, {&cfg.mb_path, 4}, {&cfg.wp_path, 5}};
  for (auto [field, line] : lines)
    if (*field == path && !cfg.as_written[line].empty()) return cfg.as_written[line];
  return path;
}

void report_resumed(const Console& con, const SwitchOutcome& done) {
  if (done.discarded)
    std::fprintf(
        con.err,
        "mbsweep: a stopped run's switch is discarded, as %s before any file of it was "
        "put in place; the old files are kept\n",
        done.reason.c_str());
  report_carried(con, done);
}

void run_mode(int mode, Store& store, const Console& con) {
  watch_store(store, mode);
  switch (mode) {
    case '0': set_kill_flags(store, con); break;
    case '1':
      set_kill_flags(store, con);
      compact_message_base(store, con);
      break;
    case '2':
      set_kill_flags(store, con);
      compact_message_base(store, con);
      compact_directory(store, con);
      set_kill_flags(store, con);
      break;
    case 'K': kill_old_messages(store, con); break;
    case 'W': compact_white_pages(store, con); break;
  }
}

// The run; what stops it early ends in mbsweep_main.
int sweep(int argc, const char* const* argv, const Console& con, const Clock& clock) {
  print_banner(con, "TARVEN maintenance program",
               "Keeps the message directory, message base and White Pages tidy.");
  if (argc != 2 && argc != 3) {
    std::fputs(kUsage, con.out);
    return 1;
  }
  std::fputs("Reading file.\n", con.out);
  Config cfg;
  load_config(cfg, argc == 3 ? argv[2] : nullptr);
  Store store(cfg, clock);
  store.on_created = [&](const std::string& path) {
    std::fflush(con.out);
    std::fprintf(con.err, "mbsweep: %s did not exist: created empty\n", path.c_str());
  };

  const int mode = std::toupper(static_cast<unsigned char>(argv[1][0]));
  if (mode == '\0' || std::strchr("012KW", mode) == nullptr)
    return end_run(con, {1, "\acommand error", true,
                         "mbsweep: \"" + std::string(argv[1]) +
                             "\": not a mode: it must start with 0, 1, 2, K or W"});
  // Every file a mode may open, where this host has it; a DOS path that
  // cannot be mapped stops the run here, as a failed open would.
  map_config_paths(cfg,
                   {{&Config::dir_path, FileKind::kDir},
                    {&Config::dir2_path, FileKind::kDir},
                    {&Config::mb_path, FileKind::kMb},
                    {&Config::wp_path, FileKind::kWp},
                    {&Config::gm_path, FileKind::kGm},
                    {&Config::temp_path, FileKind::kTemp}},
                   "mbsweep", DriveMap::from_environment());
  resolve_data_links(cfg);
  // Nothing of the store is read or written before the lock is held and
  // no other process is found at work on it.
  StoreLock lock(cfg, StoreLock::Mode::kExclusive);
  refuse_store_in_use(cfg);
  check_run_files(cfg, files_of_mode(mode, switch_waits(cfg)));
  // Modes K and 2 judge the messages' age: a clock that cannot be right
  // stops them before anything changes.
  if (mode == 'K' || mode == '2') check_clock(cfg, clock);
  remove_leftover_probes(cfg);
  try {
    // A switch that a stopped run had committed is finished first (or
    // discarded, or refused), so that no mode works on files of two
    // numberings or two message-base layouts; it is judged by the files
    // as that run left them, before any link is broken.
    report_resumed(con, resume_switch(store));
    if (mode == '1' || mode == '2') check_dir_for_compaction(cfg);
    if (mode == '2') check_files_for_renumbering(cfg);
    // Modes 0, 1, 2 and K write dir in place.
    if (mode != 'W') break_hard_link(cfg.dir_path, FileKind::kDir);
    run_mode(mode, store, con);
  } catch (const StoreChanged& e) {
    throw SweepRefusal{"\astore changed while mbsweep ran: " + as_written(cfg, e.path) +
                       "; run again\n"};
  } catch (const SwitchRefused& e) {
    throw SweepRefusal{"\aswitch cannot be finished: " + e.reason +
                       "; nothing changed, see mbcheck\n"};
  } catch (...) {
    // A full disk must not stay full of a half-built file.
    if (uses_temp(mode)) remove_uncommitted_work_files(cfg);
    throw;
  }
  std::fputs("End.\n", con.out);
  return 0;
}

// A store that someone else wrote meanwhile, or a stopped run's switch
// that can no longer be finished: exit code 1, nothing changed.
Exit exit_for(const SweepRefusal& e) { return {1, e.text}; }

}  // namespace

void report_carried(const Console& con, const SwitchOutcome& done) {
  if (done.carried == 0) return;
  std::fprintf(
      con.err,
      "mbsweep: %u record%s appended to %s meanwhile carried over into the new %s\n",
      done.carried, done.carried == 1 ? "" : "s", done.dir.c_str(), done.dir.c_str());
}

int mbsweep_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock) {
  if (const std::string info = help_or_version(argc, argv, "mbsweep", kUsage);
      !info.empty()) {
    std::fputs(info.c_str(), con.out);
    return 0;
  }
  // A reader that goes away (mbsweep 2 | head) must not stop a rebuild half
  // way: writes to it fail instead, and the exit code tells.
  std::signal(SIGPIPE, SIG_IGN);
  const Invocation run{"mbsweep", argc == 3 ? argv[2] : kDefaultCfgName};
  const int code = run_program<SweepRefusal>(
      con, run, [&] { return sweep(argc, argv, con, clock); }, exit_for);
  return check_console(con, "mbsweep", code);
}

}  // namespace bbs
