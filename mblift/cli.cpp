// Command line of the converter: banner, arguments, CFG.BBS, and the
// conversion that the first argument picks.
#include "cli.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lift.h"
#include "store_session.h"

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

// The converter's own failures, all with exit code 1; a failing read of the
// mb6 file is the one reported on standard error. The note after a failure
// on a 0.60 file names it and says why.
Exit exit_for(const LiftError& e) {
  using Why = LiftError::Why;
  const std::string note =
      file_note("mblift", e.path, e.errnum != 0 ? e.errnum : kFileShrank);
  switch (e.why) {
    case Why::kOpenDir6: return {1, "\aopen error dir file\n", true, note};
    case Why::kOpenMb6: return {1, "\aopen error mb file\n", true, note};
    case Why::kOpenWp6: return {1, "\aopen error WP file\n", true, note};
    case Why::kReadDir6: return {1, "\aread error dir\n", true, note};
    case Why::kReadMb6: return {1, "\aerror mb6\n", false, note};
    case Why::kReadWp6: return {1, "\aread error WP\n", true, note};
    case Why::kSourceIsTarget: return {1, "\a0.60 file is a 0.70 file\n", true};
    case Why::kUnfinishedSweep:
      return {1, "\aunfinished mbsweep run: run mbsweep first\n", true};
    case Why::kNumberMismatch: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "error:   ll:%u    dir6:%u\n",
                static_cast<unsigned>(e.position), static_cast<unsigned>(e.number));
  return {
      1, text, true,
      file_note("mblift", e.path,
                "record " + std::to_string(e.position) + " holds message number " +
                    std::to_string(e.number) + ", not " + std::to_string(e.position))};
}

// The start of the run: the files of the conversion mapped (the dir file
// names the store that the lock covers, in both modes), locked and
// checked.
SessionPlan plan_of(bool wp_only) {
  SessionPlan plan{.program = "mblift"};
  plan.paths =
      wp_only ? std::vector<unsigned>{5, 12, 2} : std::vector<unsigned>{2, 4, 5, 12};
  plan.files.changed =
      wp_only ? std::vector<unsigned>{5} : std::vector<unsigned>{2, 4, 5};
  plan.on_switch = OnSwitch::kRefuse;
  // The learning updates WP entries in place; dir, mb and a converted WP
  // file are emptied, which an open for emptying does to this name alone.
  if (!wp_only) plan.in_place = 5;
  return plan;
}

// "1 message", "2 messages".
std::string count_of(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The line after the conversion that tells what it did.
std::string summary_line(bool wp_only, const Lift& lift) {
  if (wp_only)
    return "mblift: " +
           count_of(lift.converted, "White Pages entry", "White Pages entries") +
           " converted, " + std::to_string(lift.refused) + " refused\n";
  const uint64_t learned = lift.learned.added + lift.learned.updated;
  return "mblift: " + count_of(lift.converted, "message", "messages") + " converted, " +
         std::to_string(lift.refused) + " refused, " +
         count_of(learned, "White Pages entry", "White Pages entries") + " learned" +
         (learned == 0 ? "" : " (" + std::to_string(lift.learned.added) + " new)") + "\n";
}

// The run; what stops it early ends in mblift_main. A conversion that
// runs to its end leaves its summary line in `summary`.
int lift_store(int argc, const char* const* argv, const Console& con, const Clock& clock,
               MappedNames& mapped, std::string& summary) {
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
  const bool wp_only = is_wp_switch(argv[1]);
  std::fputs(wp_only ? "Make WP\n" : "Make dir & mb\n", con.out);
  // The conversion fills the 0.70 files it creates.
  const SessionEvents events = session_lines(con, "mblift", "created", mapped);
  std::optional<StoreSession> session;
  try {
    session.emplace(cfg, clock, plan_of(wp_only), events);
  } catch (const SwitchPending&) {
    // A stopped mbsweep run would put its files over what this run writes.
    throw LiftError{LiftError::Why::kUnfinishedSweep};
  }
  Lift lift(session->store(), con);
  lift.dir6_path = argv[1];
  lift.data6_path = argv[2];
  session->run([&](Store&) {
    if (wp_only)
      convert_white_pages(lift);
    else
      convert_dir_mb(lift);
  });
  summary = summary_line(wp_only, lift);
  // Messages left out were named on standard error; the run says so.
  return lift.refused ? 1 : 0;
}

}  // namespace

int mblift_main(int argc, const char* const* argv, const Console& con,
                const Clock& clock) {
  if (print_help_or_version(con, argc, argv, "mblift", kUsage)) return 0;
  // A reader that goes away (mblift old.dir old.mb | head) must not stop
  // the conversion half way: writes to it fail instead, and the exit code
  // tells.
  std::signal(SIGPIPE, SIG_IGN);
  MappedNames mapped;  // filled once the run has mapped CFG.BBS's paths
  const Invocation run{.program = "mblift",
                       .cfg_name = argc > 3 ? argv[3] : kDefaultCfgName,
                       .cfg_named = argc > 3,
                       .args = {argv + 1, argv + argc},
                       .mapped = &mapped};
  std::string summary;
  const int code = run_program<LiftError>(
      con, run, [&] { return lift_store(argc, argv, con, clock, mapped, summary); },
      exit_for);
  const int end = check_console(con, "mblift", code);
  // The summary comes last, once all of standard output is out: also after
  // a conversion that left messages out (exit code 1), which it counts.
  if (std::ferror(con.out) == 0) std::fputs(summary.c_str(), con.err);
  return end;
}

}  // namespace bbs
