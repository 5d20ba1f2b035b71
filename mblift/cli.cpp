// Command line of the converter: banner, arguments, CFG.BBS, and the
// conversion that the first argument picks.
#include "cli.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_system.h"
#include "lift.h"
#include "store_commit.h"
#include "store_guard.h"

namespace bbs {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "mblift (dir) (mb) [(cfg)]\n"
    "mblift w (wp) [(cfg)]\n"
    "        dir   TARVEN 0.60 dir file\n"
    "        mb    TARVEN 0.60 mb file\n"
    "        w     TARVEN 0.60 WP convert switch\n"
    "        wp    TARVEN 0.60 WP file\n"
    "        cfg   TARVEN configuration file\n";

bool is_wp_switch(const std::string& arg) {
  return arg.size() == 1 && (arg[0] == 'w' || arg[0] == 'W');
}

// A stopped mbsweep run that had committed its switch finishes at the next
// mbsweep start and would then put its new dir, WP or mb file over what
// this conversion writes: the operator must let it finish first.
void refuse_unfinished_sweep(const Config& cfg) {
  if (switch_waits(cfg))
    throw ExitRequest{1, "\aunfinished mbsweep run: run mbsweep first\n", true};
}

// The lock, the in-use check and the checks of the files that the
// conversion writes (by CFG.BBS value line), before anything is opened.
void guard_store(const Config& cfg, const Console& con, StoreLock& lock, bool wp_only) {
  if (lock.error() != 0)
    std::fprintf(con.err, "mblift: store not locked: %s\n", std::strerror(lock.error()));
  refuse_store_in_use(cfg);
  RunFiles files;
  files.changed = wp_only ? std::vector<unsigned>{5} : std::vector<unsigned>{2, 4, 5};
  check_run_files(cfg, files);
  refuse_unfinished_sweep(cfg);
  // The learning updates WP entries in place; dir, mb and a converted WP
  // file are emptied, which an open for emptying does to this name alone.
  if (!wp_only) break_hard_link(cfg.wp_path, 'w');
}

}  // namespace

int mblift_main(int argc, const char* const* argv, const Console& con,
                const Clock& clock) {
  // A reader that goes away (mblift old.dir old.mb | head) must not stop
  // the conversion half way: writes to it fail instead, and the exit code
  // tells.
  std::signal(SIGPIPE, SIG_IGN);
  int code = run_main(con, [&]() -> int {
    print_banner(con, "TARVEN  from 0.60 to 0.70 file converter",
                 "Moves a 0.60 message store and White Pages into the 0.70 layout.");
    if (argc < 3) {
      std::fputs(kUsage, con.out);
      return 1;
    }
    std::fputs("Reading file.\n", con.out);
    // Every name must fit its path buffer before anything is read.
    for (int i = 1; i < argc && i <= 2; ++i) check_name_length(argv[i]);
    Config cfg;
    load_config(cfg, argc > 3 ? argv[3] : nullptr);

    Store store(cfg, clock);
    Lift lift(store, con);
    lift.dir6_path = argv[1];
    lift.data6_path = argv[2];
    const bool wp_only = is_wp_switch(lift.dir6_path);
    std::fputs(wp_only ? "Make WP\n" : "Make dir & mb\n", con.out);
    StoreLock lock(cfg, StoreLock::Mode::kExclusive);
    guard_store(cfg, con, lock, wp_only);
    if (wp_only)
      convert_white_pages(lift);
    else
      convert_dir_mb(lift);
    // Messages left out were named on standard error; the run says so.
    return lift.refused ? 1 : 0;
  });
  if (console_failed(con)) {
    std::fputs("mblift: standard output could not be written\n", con.err);
    if (code == 0) code = 1;
  }
  return code;
}

}  // namespace bbs
