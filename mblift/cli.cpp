// Command line of the converter: banner, arguments, CFG.BBS, and the
// conversion that the first argument picks.
#include "cli.h"

#include <cstdio>
#include <string>

#include "dos_path.h"
#include "lift.h"
#include "store_commit.h"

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
  if (unfinished_run(cfg).any()) throw LiftError{LiftError::Why::kUnfinishedSweep};
}

// The converter's own failures, all with exit code 1; a failing read of the
// mb6 file is the one reported on standard error.
Exit exit_for(const LiftError& e) {
  using Why = LiftError::Why;
  switch (e.why) {
    case Why::kOpenDir6: return {1, "\aopen error dir file\n", true};
    case Why::kOpenMb6: return {1, "\aopen error mb file\n", true};
    case Why::kOpenWp6: return {1, "\aopen error WP file\n", true};
    case Why::kReadDir6: return {1, "\aread error dir\n", true};
    case Why::kReadMb6: return {1, "\aerror mb6\n", false};
    case Why::kReadWp6: return {1, "\aread error WP\n", true};
    case Why::kSourceIsTarget: return {1, "\a0.60 file is a 0.70 file\n", true};
    case Why::kUnfinishedSweep:
      return {1, "\aunfinished mbsweep run: run mbsweep first\n", true};
    case Why::kNumberMismatch: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "error:   ll:%u    dir6:%u\n",
                static_cast<unsigned>(e.position), static_cast<unsigned>(e.number));
  return {1, text, true};
}

// The run; what stops it early ends in mblift_main.
int lift_store(int argc, const char* const* argv, const Console& con, const Clock& clock) {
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
  if (is_wp_switch(lift.dir6_path)) {
    std::fputs("Make WP\n", con.out);
    map_config_paths(cfg, {{&Config::wp_path, FileKind::kWp}, {&Config::temp_path, FileKind::kTemp}},
                     "mblift", DriveMap::from_environment());
    refuse_unfinished_sweep(cfg);
    convert_white_pages(lift);
  } else {
    std::fputs("Make dir & mb\n", con.out);
    map_config_paths(cfg,
                     {{&Config::dir_path, FileKind::kDir}, {&Config::mb_path, FileKind::kMb},
                      {&Config::wp_path, FileKind::kWp}, {&Config::temp_path, FileKind::kTemp}},
                     "mblift", DriveMap::from_environment());
    refuse_unfinished_sweep(cfg);
    convert_dir_mb(lift);
  }
  // Messages left out were named on standard error; the run says so.
  return lift.refused ? 1 : 0;
}

}  // namespace

int mblift_main(int argc, const char* const* argv, const Console& con,
                const Clock& clock) {
  if (const std::string info = help_or_version(argc, argv, "mblift", kUsage); !info.empty()) {
    std::fputs(info.c_str(), con.out);
    return 0;
  }
  return run_program<LiftError>(
      con, [&] { return lift_store(argc, argv, con, clock); }, exit_for);
}

}  // namespace bbs
