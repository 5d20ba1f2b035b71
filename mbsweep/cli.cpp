// Command line of the maintenance program: banner, arguments, CFG.BBS, and
// the operations of the chosen mode.
#include "cli.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "store.h"
#include "store_commit.h"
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

// The files each mode reads and may put a new file in place of: what the
// run compares before each commit to tell whether someone else wrote them.
void watch_store(Store& store, int mode) {
  const Config& cfg = store.cfg;
  switch (mode) {
    case '1':
      store.watch.watch(cfg.dir_path, 'd');
      store.watch.watch(cfg.mb_path, 'm');
      break;
    case '2':
      store.watch.watch(cfg.dir_path, 'd');
      store.watch.watch(cfg.mb_path, 'm');
      store.watch.watch(cfg.dir2_path, 'd');
      store.watch.watch(cfg.wp_path, 'w');
      break;
    case 'W':
      store.watch.watch(cfg.wp_path, 'w');
      break;
  }
}

void report_resumed(const Console& con, const SwitchOutcome& done) {
  if (done.discarded)
    std::fprintf(con.err,
                 "mbsweep: a stopped run's switch is discarded, as %s before any file of it was "
                 "put in place; the old files are kept\n",
                 done.reason.c_str());
  report_carried(con, done);
}

void run_mode(Store& store, const Console& con, int mode) {
  // A switch that a stopped run had committed is finished first (or
  // discarded, or refused), so that no mode works on files of two
  // numberings or two message-base layouts.
  report_resumed(con, resume_switch(store));
  watch_store(store, mode);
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

}  // namespace

void report_carried(const Console& con, const SwitchOutcome& done) {
  if (done.carried == 0) return;
  std::fprintf(con.err, "mbsweep: %u record%s appended to %s meanwhile carried over into the new %s\n",
               done.carried, done.carried == 1 ? "" : "s", done.dir.c_str(), done.dir.c_str());
}

int mbsweep_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock) {
  return run_main(con, [&]() -> int {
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

    const int mode = std::toupper(static_cast<unsigned char>(argv[1][0]));
    if (mode == '\0' || std::strchr("012KW", mode) == nullptr) {
      std::fputs("\acommand error", con.out);
      return 1;
    }
    try {
      run_mode(store, con, mode);
    } catch (const StoreChanged& e) {
      throw ExitRequest{1, "\astore changed while mbsweep ran: " + e.path + "; run again\n"};
    } catch (const SwitchRefused& e) {
      throw ExitRequest{1, "\aswitch cannot be finished: " + e.reason +
                               "; nothing changed, see mbcheck\n"};
    }
    std::fputs("End.\n", con.out);
    return 0;
  });
}

}  // namespace bbs
