// End-to-end tests of the summary line that a completed run of mbsweep and
// mblift writes on standard error after everything else: each mode on the
// sample stores of tools/mksample and tools/mksample60, whose counts are
// known, and the line of a run that finishes a switch whose marker does not
// say who committed it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switch_fixture.h"
#include "testutil.h"

namespace bbs::test {
namespace {

// 2025-12-15: the sample's bulletins 1 (2025-09-02) and 3 (2025-10-20) are
// older than the month its gm file gives them; private message 5
// (2025-11-05) is from the sysop, whom a keep rule spares anyway.
const std::string kNow = "BBS_TEST_NOW=251215120000";

TEST(Summary, EachModeOnTheSampleStores) {
  // The 0.70 sample: five messages, 2 and 4 marked K, whose texts with
  // their ^Z are 46 and 25 bytes; an empty dir2; three White Pages
  // entries, one deleted. The 0.60 sample: eight messages, 2 and 5 killed;
  // three White Pages entries, which the messages' headers update, and two
  // calls they add.
  struct Case {
    const char* sample;
    std::vector<std::string> argv;
    int code;
    std::string err;
  } cases[] = {
      {.sample = "mksample",
       .argv = {"mbsweep", "0"},
       .code = 0,
       .err = "mbsweep: mode 0: 2 killed records unlinked\n"},
      {.sample = "mksample",
       .argv = {"mbsweep", "1"},
       .code = 0,
       .err = "mbsweep: mode 1: 2 killed records unlinked, 3 texts kept, 71 bytes "
              "reclaimed\n"},
      {.sample = "mksample",
       .argv = {"mbsweep", "2"},
       .code = 0,
       .err = "mbsweep: mode 2: 2 killed records unlinked, 3 texts kept, 71 bytes "
              "reclaimed, 2 records archived, 0 dropped from dir2, messages numbered 1 "
              "to 3\n"},
      {.sample = "mksample",
       .argv = {"mbsweep", "k"},
       .code = 0,
       .err = "mbsweep: mode K: 2 of 3 messages marked K\n"},
      {.sample = "mksample",
       .argv = {"mbsweep", "W"},
       .code = 0,
       .err = "mbsweep: mode W: 1 deleted entry removed, 2 kept\n"},
      {.sample = "mksample60",
       .argv = {"mblift", "w", "wp6.dat"},
       .code = 0,
       .err = "mblift: wp.dat did not exist: created\n"
              "mblift: 3 White Pages entries converted, 0 refused\n"},
      // Before the White Pages are converted, the learning adds all five
      // calls it meets.
      {.sample = "mksample60",
       .argv = {"mblift", "dir6.dat", "mb6.dat"},
       .code = 0,
       .err = "mblift: wp.dat did not exist: created\n"
              "mblift: dir.dat did not exist: created\n"
              "mblift: mb.dat did not exist: created\n"
              "mblift: 6 messages converted, 0 refused, 5 White Pages entries learned (5 "
              "new)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    ScratchDir d;
    ASSERT_EQ(run_program({bin(c.sample), "."}, d.path()).exit_code, 0);
    std::vector<std::string> argv = c.argv;
    argv[0] = bin(argv[0]);
    const RunResult r = run_program(argv, d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
  }
}

// A marker from before it named who committed the switch: the line that
// the switch is finished names no one.
TEST(Summary, AnOlderMarkerIsFinishedWithoutItsOrigin) {
  ScratchDir d;
  d.write("cfg.bbs", cfg_text());
  d.write("dir.dat", records({make_dir(1, 0, 5, 'K'), make_dir(2, 6, 5)}));
  d.write("mb.dat", "gone\r\x1Akept\r\x1A");
  d.write("temp.tmp", "kept\r\x1A");
  d.write("temp.tmp.mbdir", records({make_dir(0, 0, 5, 'K'), make_dir(2, 0, 5)}));
  commit_switch_by_hand(d, Compaction::kMessageBase, mb_switch_files());
  const RunResult r = run_program({bin("mbsweep"), "0"}, d.path(), "", {kNow});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "mbsweep: a stopped run's switch is finished\n"
            "mbsweep: mode 0: 0 killed records unlinked\n");
  EXPECT_EQ(d.read("mb.dat"), "kept\r\x1A");
}

}  // namespace
}  // namespace bbs::test
