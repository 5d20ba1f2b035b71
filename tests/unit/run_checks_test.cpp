// The refusals of the checks at the start of a run, as the programs print them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "run_checks.h"
#include "testutil.h"

namespace bbs {
namespace {

TEST(RunChecks, RefusalTexts) {
  using Why = StoreRefusal::Why;
  struct Case {
    StoreRefusal e;
    const char* text;
  } cases[] = {
      {.e = {Why::kSameFile, 12, 4},
       .text = "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {.e = {Why::kSameFile, 5, 24},
       .text = "\aWP file (CFG.BBS value 5) is the line24 file (value 24)\n"},
      {.e = {Why::kNoDir, 2}, .text = "\adir file (CFG.BBS value 2) does not exist\n"},
      {.e = {Why::kEmptyDir, 2, 0, 52471},
       .text =
           "\adir file (CFG.BBS value 2) holds no record while the mb file holds 52471 bytes\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(store_refusal_report(c.e), c.text);
}

// A system clock pinned to a moment, whatever date the records are
// compared with.
struct PinnedClock : FixedClock {
  int64_t at;
  explicit PinnedClock(int64_t at) : FixedClock({25, 6, 15}, {12, 0, 0}), at(at) {}
  int64_t seconds() const override { return at; }
};

// Before 2000 is wrong whatever the files say; behind dir by more than a
// day is wrong, a day or less is not. The records' dates play no part.
TEST(RunChecks, TheClockAgainstTheDirFile) {
  test::ScratchDir d;
  d.write("dir.dat", "");
  Config cfg;
  cfg.dir_path = d.file("dir.dat");
  const int64_t written = 1750000000;  // 2025-06-15, by the file system
  const struct timespec times[2] = {{written, 0}, {written, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, cfg.dir_path.c_str(), times, 0), 0);
  constexpr int64_t kDay = 24 * 60 * 60;
  using Why = StoreRefusal::Why;
  struct Case {
    int64_t now;
    std::optional<Why> why;
  } cases[] = {
      {.now = 0, .why = Why::kClockEarly},                     // 1970
      {.now = 946684800 - 2 * kDay, .why = Why::kClockEarly},  // the last days of 1999
      {.now = 946684800 + kDay, .why = Why::kClockBehind},     // 2000-01-02
      {.now = written - kDay - 1, .why = Why::kClockBehind},
      {.now = written - kDay, .why = std::nullopt},
      {.now = written - 3600, .why = std::nullopt},
      {.now = written + 365 * kDay, .why = std::nullopt},  // ahead: no file tells
  };
  for (const Case& c : cases) {
    const std::optional<StoreRefusal> r = clock_refusal(cfg, PinnedClock(c.now));
    ASSERT_EQ(r.has_value(), c.why.has_value()) << c.now;
    if (!r) continue;
    EXPECT_EQ(r->why, *c.why) << c.now;
    EXPECT_EQ(r->now, c.now);
    EXPECT_EQ(r->written, written);
  }
  // Without a dir file, only the year counts.
  cfg.dir_path = d.file("missing.dat");
  EXPECT_FALSE(clock_refusal(cfg, PinnedClock(written - 30 * kDay)));
  EXPECT_TRUE(clock_refusal(cfg, PinnedClock(0)));
}

}  // namespace
}  // namespace bbs
