// Command line of the converter: banner, arguments, CFG.BBS, and the
// conversion that the first argument picks.
#include "cli.h"

#include <cstdio>
#include <string>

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
  if (switch_waits(cfg))
    throw ExitRequest{1, "\aunfinished mbsweep run: run mbsweep first\n", true};
}

}  // namespace

int mblift_main(int argc, const char* const* argv, const Console& con,
                const Clock& clock) {
  return run_main(con, [&]() -> int {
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
      refuse_unfinished_sweep(cfg);
      convert_white_pages(lift);
    } else {
      std::fputs("Make dir & mb\n", con.out);
      refuse_unfinished_sweep(cfg);
      convert_dir_mb(lift);
    }
    // Messages left out were named on standard error; the run says so.
    return lift.refused ? 1 : 0;
  });
}

}  // namespace bbs
