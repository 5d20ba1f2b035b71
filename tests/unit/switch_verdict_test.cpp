// The verdict on a stopped switch: the check of each file the marker names
// against what it recorded, and the rules that decide what the next run
// does with the switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switch_samples.h"
#include "switch_verdict.h"

namespace bbs {
namespace {

using test::entry;
using test::sample;
using test::stamp;

// Each file of a switch against what the marker recorded: the old file at
// the target's name, the new one at the work file's name.
TEST(SwitchCheck, EachFileAgainstTheMarker) {
  const SwitchEntry e = entry(SwitchRole::kDir, "dir.dat");
  const FileStamp missing;
  struct Case {
    const char* what;
    FileStamp target, work;
    EntryState state;
    bool grew_in_place, old_left, old_written;
    const char* text;
  } cases[] = {
      {"unchanged", e.old_target, e.new_file, EntryState::kWaiting, false, false, false,
       ""},
      {"size changed", stamp(10, 5376, 3000), e.new_file, EntryState::kChanged, true,
       false, false, "dir.dat grew from 5120 bytes to 5376 bytes"},
      {"shorter", stamp(10, 4864, 3000), e.new_file, EntryState::kChanged, false, false,
       false, "dir.dat shrank from 5120 bytes to 4864 bytes"},
      {"mtime changed", stamp(10, 5120, 3000), e.new_file, EntryState::kChanged, true,
       false, false, "dir.dat was written"},
      {"inode changed", stamp(11, 5120, 1000), e.new_file, EntryState::kChanged, false,
       false, false, "dir.dat was replaced by another file"},
      {"target missing", missing, e.new_file, EntryState::kChanged, false, false, false,
       "dir.dat is missing"},
      {"replaced by rename", stamp(20, 4096, 2000), missing, EntryState::kReplaced, false,
       false, false, "dir.dat is the new file already"},
      {"replaced, and written since", stamp(20, 4352, 4000), missing,
       EntryState::kReplaced, false, false, false, "dir.dat is the new file already"},
      {"replaced by exchange", stamp(20, 4096, 2000), e.old_target, EntryState::kReplaced,
       false, true, false, "dir.dat is the new file already"},
      {"exchanged, the old one written just before", stamp(20, 4096, 2000),
       stamp(10, 5376, 3000), EntryState::kReplaced, false, true, true,
       "dir.dat is the new file already"},
      {"new file missing", e.old_target, missing, EntryState::kLost, false, false, false,
       "the new dir.dat (temp.tmp.dir.dat) is missing"},
      {"new file changed", e.old_target, stamp(20, 4352, 4000), EntryState::kLost, false,
       false, false, "the new dir.dat (temp.tmp.dir.dat) is not as it was written"},
  };
  for (const Case& c : cases) {
    const EntryCheck got = check_entry(e, c.target, c.work);
    EXPECT_EQ(got.state, c.state) << c.what;
    EXPECT_EQ(got.grew_in_place, c.grew_in_place) << c.what;
    EXPECT_EQ(got.old_left, c.old_left) << c.what;
    EXPECT_EQ(got.old_written, c.old_written) << c.what;
    EXPECT_EQ(got.what, c.text) << c.what;
  }
}

// What the next run does, from where each file of the directory switch
// (WP, dir2, dir) stands.
TEST(SwitchCheck, TheRulesOfTheNextRun) {
  const SwitchMarker m = sample();
  using A = SwitchVerdict::Action;
  const EntryCheck waiting,
      replaced{EntryState::kReplaced, false, false, false, false, "r"},
      grew{EntryState::kChanged, true, false, false, false, "dir grew"},
      rewritten{EntryState::kChanged,
                false,
                false,
                false,
                false,
                "x was replaced by another file"},
      lost{EntryState::kLost, false, false, false, false, "the new x is missing"};
  struct Case {
    const char* what;
    std::vector<EntryCheck> checks;
    A action;
    size_t replaced;
    const char* changed;
  } cases[] = {
      {"nothing replaced, nothing changed",
       {waiting, waiting, waiting},
       A::kFinish,
       0,
       ""},
      {"some replaced, the rest as recorded",
       {replaced, waiting, waiting},
       A::kFinish,
       1,
       ""},
      {"all replaced", {replaced, replaced, replaced}, A::kFinish, 3, ""},
      {"nothing replaced, dir grew", {waiting, waiting, grew}, A::kDiscard, 0, "dir.dat"},
      {"nothing replaced, WP replaced by someone",
       {rewritten, waiting, waiting},
       A::kDiscard,
       0,
       "wp.dat"},
      {"nothing replaced, a new file lost",
       {waiting, lost, waiting},
       A::kDiscard,
       0,
       "dir2.dat"},
      {"some replaced, dir grew in place",
       {replaced, waiting, grew},
       A::kCarryOver,
       1,
       ""},
      {"all but dir replaced, dir grew in place",
       {replaced, replaced, grew},
       A::kCarryOver,
       2,
       ""},
      {"some replaced, dir replaced by someone",
       {replaced, replaced, rewritten},
       A::kRefuse,
       2,
       "dir.dat"},
      {"some replaced, dir2 changed",
       {replaced, rewritten, waiting},
       A::kRefuse,
       1,
       "dir2.dat"},
      {"some replaced, dir2 and dir changed",
       {replaced, rewritten, grew},
       A::kRefuse,
       1,
       "dir2.dat"},
      {"some replaced, a new file lost",
       {replaced, waiting, lost},
       A::kRefuse,
       1,
       "dir.dat"},
      {"replaced out of order", {waiting, replaced, waiting}, A::kRefuse, 0, "dir2.dat"},
  };
  for (const Case& c : cases) {
    const SwitchVerdict v = judge_switch(m, c.checks);
    EXPECT_EQ(v.action, c.action) << c.what;
    EXPECT_EQ(v.replaced, c.replaced) << c.what;
    if (c.action == A::kDiscard || c.action == A::kRefuse) {
      EXPECT_EQ(v.changed, c.changed) << c.what;
    }
  }
  const SwitchVerdict refused = judge_switch(m, {replaced, replaced, rewritten});
  EXPECT_EQ(
      refused.reason,
      "wp.dat and dir2.dat are the new files already, and x was replaced by another file");
  EXPECT_EQ(refused.detail, "x was replaced by another file");
  // Only dir can take appended records: the message-base switch with the
  // old mb grown and the new one not yet in place is discarded.
  SwitchMarker mb = sample();
  mb.compaction = Compaction::kMessageBase;
  mb.entries = {entry(SwitchRole::kMb, "mb.dat"), entry(SwitchRole::kDir, "dir.dat")};
  EXPECT_EQ(judge_switch(mb, {grew, grew}).action, A::kDiscard);
  EXPECT_EQ(judge_switch(mb, {replaced, grew}).action, A::kCarryOver);
}

}  // namespace
}  // namespace bbs
