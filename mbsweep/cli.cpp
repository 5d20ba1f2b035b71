// Command line of the maintenance program: banner, arguments, CFG.BBS, and
// the operations of the chosen mode.
#include "cli.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <vector>

#include "store_owner.h"
#include "store_session.h"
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

/// Why the run stops with nothing changed, as its text.
struct SweepRefusal : Error {
  explicit SweepRefusal(std::string text)
      : Error("sweep refused"), text(std::move(text)) {}
  std::string text;
};

// Mode 1 and 2's passes, in their order.
void compact_mb(Store& store, const Console& con) {
  set_kill_flags(store, con);
  compact_message_base(store, con);
}
void compact_all(Store& store, const Console& con) {
  compact_mb(store, con);
  compact_directory(store, con);
  set_kill_flags(store, con);
}

/// One mode: its letter, the files (by CFG.BBS value line) that it changes
/// and reads, those it reads and may put a new file in place of (the
/// watch, in the order it compares them), and its operation.
struct SweepMode {
  char letter;
  RunFiles files;
  std::vector<unsigned> watched;
  std::vector<unsigned> renewed;  // written anew, each in place of an old file
  bool work_files;                // builds new files beside the temp file
  bool compaction;                // needs a dir that holds what mb holds
  bool writes_dir;                // writes dir in place
  bool renumbers;                 // needs a White Pages file and a keep_months beside
  bool dates;                     // judges the messages' age by the clock
  void (*run)(Store&, const Console&);
};

const SweepMode kModes[] = {
    {.letter = '0',
     .files = {.changed = {2}},
     .watched = {},
     .renewed = {},
     .work_files = false,
     .compaction = false,
     .writes_dir = true,
     .renumbers = false,
     .dates = false,
     .run = set_kill_flags},
    {.letter = '1',
     .files = {.changed = {2, 4, 12}},
     .watched = {2, 4},
     .renewed = {4, 2},
     .work_files = true,
     .compaction = true,
     .writes_dir = true,
     .renumbers = false,
     .dates = false,
     .run = compact_mb},
    {.letter = '2',
     .files = {.changed = {2, 3, 4, 5, 12}},
     .watched = {2, 4, 3, 5},
     .renewed = {5, 3, 4, 2},
     .work_files = true,
     .compaction = true,
     .writes_dir = true,
     .renumbers = true,
     .dates = true,
     .run = compact_all},
    {.letter = 'K',
     .files = {.changed = {2}, .read = {11}},
     .watched = {},
     .renewed = {},
     .work_files = false,
     .compaction = false,
     .writes_dir = true,
     .renumbers = false,
     .dates = true,
     .run = kill_old_messages},
    {.letter = 'W',
     .files = {.changed = {5, 12}},
     .watched = {5},
     .renewed = {5},
     .work_files = true,
     .compaction = false,
     .writes_dir = false,
     .renumbers = false,
     .dates = false,
     .run = compact_white_pages},
};

// The mode that the first argument starts with, in either case; null for
// none.
const SweepMode* find_mode(const char* arg) {
  const int letter = std::toupper(static_cast<unsigned char>(arg[0]));
  for (const SweepMode& m : kModes)
    if (m.letter == letter) return &m;
  return nullptr;
}

// The start of the run for a mode: every file a mode may open is mapped.
SessionPlan plan_of(const SweepMode& mode) {
  SessionPlan plan{.program = "mbsweep"};
  plan.paths = opened_values();
  plan.files = mode.files;
  plan.on_switch = OnSwitch::kResume;
  plan.work_files = mode.work_files;
  plan.needs_dir = mode.compaction;
  plan.renumbers = mode.renumbers;
  plan.dates = mode.dates;
  if (mode.writes_dir) plan.in_place = 2;
  plan.watched = mode.watched;
  plan.keep_owners = true;
  plan.renewed = mode.renewed;
  return plan;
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

// The run; what stops it early ends in mbsweep_main.
int sweep(int argc, const char* const* argv, const Console& con, const Clock& clock,
          MappedNames& mapped) {
  print_banner(con, "TARVEN maintenance program",
               "Keeps the message directory, message base and White Pages tidy.");
  if (argc != 2 && argc != 3) {
    std::fputs(kUsage, con.out);
    return 1;
  }
  std::fputs("Reading file.\n", con.out);
  Config cfg;
  load_config(cfg, argc == 3 ? argv[2] : nullptr);
  const SweepMode* mode = find_mode(argv[1]);
  if (mode == nullptr)
    return end_run(con, {1, "\acommand error", true,
                         "mbsweep: \"" + std::string(argv[1]) +
                             "\": not a mode: it must start with 0, 1, 2, K or W"});
  SessionEvents events = session_lines(con, "mbsweep", "created empty", mapped);
  events.resumed = [&](const SwitchOutcome& done) { report_resumed(con, done); };
  events.given_back = [&](const std::string& path, const StoreOwner& owner) {
    std::fflush(con.out);
    std::fprintf(con.err, "mbsweep: %s belonged to root: given back to %s:%s\n",
                 path.c_str(), user_name(owner.uid).c_str(),
                 group_name(owner.gid).c_str());
  };
  try {
    StoreSession session(cfg, clock, plan_of(*mode), events);
    session.run([&](Store& store) { mode->run(store, con); });
  } catch (const StoreChanged& e) {
    throw SweepRefusal{"\astore changed while mbsweep ran: " + as_written(cfg, e.path) +
                       "; run again\n"};
  } catch (const SwitchRefused& e) {
    throw SweepRefusal{"\aswitch cannot be finished: " + e.reason +
                       "; nothing changed, see mbcheck\n"};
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
  if (print_help_or_version(con, argc, argv, "mbsweep", kUsage)) return 0;
  // A reader that goes away (mbsweep 2 | head) must not stop a rebuild half
  // way: writes to it fail instead, and the exit code tells.
  std::signal(SIGPIPE, SIG_IGN);
  MappedNames mapped;  // filled once the run has mapped CFG.BBS's paths
  const Invocation run{.program = "mbsweep",
                       .cfg_name = argc == 3 ? argv[2] : kDefaultCfgName,
                       .cfg_named = argc == 3,
                       .args = {argv + 1, argv + argc},
                       .mapped = &mapped};
  const int code = run_program<SweepRefusal>(
      con, run, [&] { return sweep(argc, argv, con, clock, mapped); }, exit_for);
  return check_console(con, "mbsweep", code);
}

}  // namespace bbs
