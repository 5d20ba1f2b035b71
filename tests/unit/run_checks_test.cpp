// The refusals of the checks at the start of a run, as the programs print them.
#include <gtest/gtest.h>

#include "run_checks.h"

namespace bbs {
namespace {

TEST(RunChecks, RefusalTexts) {
  using Why = StoreRefusal::Why;
  struct Case {
    StoreRefusal e;
    const char* text;
  } cases[] = {
      {{Why::kSameFile, 12, 4},
       "\atemp file (CFG.BBS value 12) is the mb file (value 4)\n"},
      {{Why::kSameFile, 5, 24},
       "\aWP file (CFG.BBS value 5) is the line24 file (value 24)\n"},
      {{Why::kNoDir, 2}, "\adir file (CFG.BBS value 2) does not exist\n"},
      {{Why::kEmptyDir, 2, 0, 52471},
       "\adir file (CFG.BBS value 2) holds no record while the mb file holds 52471 bytes\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(store_refusal_report(c.e), c.text);
}

}  // namespace
}  // namespace bbs
