// Command line of the maintenance program: banner, arguments, CFG.BBS, and
// the operations of the chosen mode.
#include "cli.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "dos_path.h"
#include "file_system.h"
#include "store.h"
#include "store_commit.h"
#include "store_guard.h"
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
// stopped run that the mode finishes first changes its files as well.
RunFiles files_of_mode(int mode, const UnfinishedRun& waiting) {
  RunFiles f;
  switch (mode) {
    case '0': f.changed = {2}; break;
    case '1': f.changed = {2, 4, 12}; break;
    case '2': f.changed = {2, 3, 4, 5, 12}; break;
    case 'K': f.changed = {2}; f.read = {11}; break;
    case 'W': f.changed = {5, 12}; break;
  }
  if (waiting.directory_switch) f.changed.insert(f.changed.end(), {3, 5, 12});
  if (waiting.pending_mb && (mode == '1' || mode == '2'))
    f.changed.insert(f.changed.end(), {4, 12});
  return f;
}

bool uses_temp(int mode) { return mode == '1' || mode == '2' || mode == 'W'; }

void run_mode(int mode, Store& store, const Console& con) {
  // A mode 2 run stopped in the middle of switching to its new dir2, WP
  // and dir files is finished first, so that no mode works on files of
  // two numberings.
  finish_directory_switch(store);
  switch (mode) {
    case '0':
      set_kill_flags(store, con);
      break;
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
    case 'K':
      kill_old_messages(store, con);
      break;
    case 'W':
      compact_white_pages(store, con);
      break;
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
                   {{&Config::dir_path, FileKind::kDir}, {&Config::dir2_path, FileKind::kDir},
                    {&Config::mb_path, FileKind::kMb}, {&Config::wp_path, FileKind::kWp},
                    {&Config::gm_path, FileKind::kGm}, {&Config::temp_path, FileKind::kTemp}},
                   "mbsweep", DriveMap::from_environment());
  resolve_data_links(cfg);
  // Nothing of the store is read or written before the lock is held and
  // no other process is found at work on it.
  StoreLock lock(cfg, StoreLock::Mode::kExclusive);
  if (lock.error() != 0)
    std::fprintf(con.err, "mbsweep: store not locked: %s\n", std::strerror(lock.error()));
  refuse_store_in_use(cfg);
  check_run_files(cfg, files_of_mode(mode, unfinished_run(cfg)));
  if (mode == '1' || mode == '2') check_dir_for_compaction(cfg);
  // Modes 0, 1, 2 and K write dir in place.
  if (mode != 'W') break_hard_link(cfg.dir_path, FileKind::kDir);
  try {
    run_mode(mode, store, con);
  } catch (...) {
    // A full disk must not stay full of a half-built file.
    if (uses_temp(mode)) remove_uncommitted_work_files(cfg);
    throw;
  }
  std::fputs("End.\n", con.out);
  return 0;
}

// A pending mb file that does not fit is left to the operator: exit code 1.
Exit exit_for(const PendingMbMismatch& e) {
  return {1, "\apending message base " + e.path +
                 " does not fit the directory; compaction refused\n"};
}

}  // namespace

int mbsweep_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock) {
  if (const std::string info = help_or_version(argc, argv, "mbsweep", kUsage); !info.empty()) {
    std::fputs(info.c_str(), con.out);
    return 0;
  }
  // A reader that goes away (mbsweep 2 | head) must not stop a rebuild half
  // way: writes to it fail instead, and the exit code tells.
  std::signal(SIGPIPE, SIG_IGN);
  const Invocation run{"mbsweep", argc == 3 ? argv[2] : kDefaultCfgName};
  int code = run_program<PendingMbMismatch>(
      con, run, [&] { return sweep(argc, argv, con, clock); }, exit_for);
  if (console_failed(con)) {
    std::fputs("mbsweep: standard output could not be written\n", con.err);
    if (code == 0) code = 1;
  }
  return code;
}

}  // namespace bbs
