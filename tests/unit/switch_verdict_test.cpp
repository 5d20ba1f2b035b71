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
  // The recorded state that the cases depart from: the old dir.dat has inode 10, 5120 bytes and
  // mtime 1000; the new file, under temp.tmp.dir.dat, has inode 20, 4096 bytes and mtime 2000. The
  // literal stamps in the table repeat these numbers to mean the same file, so changing them in
  // entry() changes what the rows test.
  const SwitchEntry e = entry(SwitchRole::kDir, "dir.dat");
  // A stamp left at its defaults stands for a name with no file behind it; stamp() would set
  // exists.
  const FileStamp missing;
  // The two stamps go straight into check_entry, so a row needs no file on disk and can pick any
  // inode, size and mtime.
  struct Case {
    const char* what;
    FileStamp target, work;
    // The inode at the target's name tells old from new: 20 there gives kReplaced even when size
    // and mtime have moved on to 4352 and 4000, since the new file may be written once it is in
    // place. The same 4352 bytes under the work name, with the old file still at the target, give
    // kLost.
    EntryState state;
    // grew_in_place needs the old inode and a size not below the recorded one: 5376 bytes set it,
    // and so do 5120 with a later mtime, but 4864 bytes or inode 11 do not. old_left says that an
    // exchange left the old file at the work name, old_written that this file no longer matches
    // its stamp, as with 5376 bytes against 5120.
    bool grew_in_place, old_left, old_written;
    // Empty only for a file that stands as recorded. When the new file is at fault, the text gives
    // the work name too, because that is where to look for it.
    const char* text;
  } cases[] = {
      {.what = "unchanged",
       .target = e.old_target,
       .work = e.new_file,
       .state = EntryState::kWaiting,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = ""},
      {.what = "size changed",
       .target = stamp(10, 5376, 3000),
       .work = e.new_file,
       .state = EntryState::kChanged,
       .grew_in_place = true,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat grew from 5120 bytes to 5376 bytes"},
      {.what = "shorter",
       .target = stamp(10, 4864, 3000),
       .work = e.new_file,
       .state = EntryState::kChanged,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat shrank from 5120 bytes to 4864 bytes"},
      {.what = "mtime changed",
       .target = stamp(10, 5120, 3000),
       .work = e.new_file,
       .state = EntryState::kChanged,
       .grew_in_place = true,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat was written"},
      {.what = "inode changed",
       .target = stamp(11, 5120, 1000),
       .work = e.new_file,
       .state = EntryState::kChanged,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat was replaced by another file"},
      {.what = "target missing",
       .target = missing,
       .work = e.new_file,
       .state = EntryState::kChanged,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat is missing"},
      {.what = "replaced by rename",
       .target = stamp(20, 4096, 2000),
       .work = missing,
       .state = EntryState::kReplaced,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat is the new file already"},
      {.what = "replaced, and written since",
       .target = stamp(20, 4352, 4000),
       .work = missing,
       .state = EntryState::kReplaced,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "dir.dat is the new file already"},
      {.what = "replaced by exchange",
       .target = stamp(20, 4096, 2000),
       .work = e.old_target,
       .state = EntryState::kReplaced,
       .grew_in_place = false,
       .old_left = true,
       .old_written = false,
       .text = "dir.dat is the new file already"},
      {.what = "exchanged, the old one written just before",
       .target = stamp(20, 4096, 2000),
       .work = stamp(10, 5376, 3000),
       .state = EntryState::kReplaced,
       .grew_in_place = false,
       .old_left = true,
       .old_written = true,
       .text = "dir.dat is the new file already"},
      {.what = "new file missing",
       .target = e.old_target,
       .work = missing,
       .state = EntryState::kLost,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "the new dir.dat (temp.tmp.dir.dat) is missing"},
      {.what = "new file changed",
       .target = e.old_target,
       .work = stamp(20, 4352, 4000),
       .state = EntryState::kLost,
       .grew_in_place = false,
       .old_left = false,
       .old_written = false,
       .text = "the new dir.dat (temp.tmp.dir.dat) is not as it was written"},
  };
  // Expectations, not assertions, so that one failing row does not hide those after it; c.what
  // tells which row failed.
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
  // The order of its entries matters: the check at an index belongs to the entry at the same
  // index, so each list below reads WP, dir2, dir, and the expected file names come from these
  // entries.
  const SwitchMarker m = sample();
  using A = SwitchVerdict::Action;
  // waiting keeps the defaults of EntryCheck; the others are filled by position, so a member added
  // to or moved in EntryCheck must be followed here. grew and rewritten are both kChanged, and the
  // first flag is what sets them apart.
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
    // Counts the unbroken run of replaced files from the front, not all of them: waiting,
    // replaced, waiting gives 0, and that gap is itself a reason to refuse.
    size_t replaced;
    // The first file that stands in the way: with dir2 rewritten and dir grown it is dir2.dat. It
    // is compared only for kDiscard and kRefuse.
    const char* changed;
  } cases[] = {
      {.what = "nothing replaced, nothing changed",
       .checks = {waiting, waiting, waiting},
       .action = A::kFinish,
       .replaced = 0,
       .changed = ""},
      {.what = "some replaced, the rest as recorded",
       .checks = {replaced, waiting, waiting},
       .action = A::kFinish,
       .replaced = 1,
       .changed = ""},
      {.what = "all replaced",
       .checks = {replaced, replaced, replaced},
       .action = A::kFinish,
       .replaced = 3,
       .changed = ""},
      {.what = "nothing replaced, dir grew",
       .checks = {waiting, waiting, grew},
       .action = A::kDiscard,
       .replaced = 0,
       .changed = "dir.dat"},
      {.what = "nothing replaced, WP replaced by someone",
       .checks = {rewritten, waiting, waiting},
       .action = A::kDiscard,
       .replaced = 0,
       .changed = "wp.dat"},
      {.what = "nothing replaced, a new file lost",
       .checks = {waiting, lost, waiting},
       .action = A::kDiscard,
       .replaced = 0,
       .changed = "dir2.dat"},
      {.what = "some replaced, dir grew in place",
       .checks = {replaced, waiting, grew},
       .action = A::kCarryOver,
       .replaced = 1,
       .changed = ""},
      {.what = "all but dir replaced, dir grew in place",
       .checks = {replaced, replaced, grew},
       .action = A::kCarryOver,
       .replaced = 2,
       .changed = ""},
      {.what = "some replaced, dir replaced by someone",
       .checks = {replaced, replaced, rewritten},
       .action = A::kRefuse,
       .replaced = 2,
       .changed = "dir.dat"},
      {.what = "some replaced, dir2 changed",
       .checks = {replaced, rewritten, waiting},
       .action = A::kRefuse,
       .replaced = 1,
       .changed = "dir2.dat"},
      {.what = "some replaced, dir2 and dir changed",
       .checks = {replaced, rewritten, grew},
       .action = A::kRefuse,
       .replaced = 1,
       .changed = "dir2.dat"},
      {.what = "some replaced, a new file lost",
       .checks = {replaced, waiting, lost},
       .action = A::kRefuse,
       .replaced = 1,
       .changed = "dir.dat"},
      {.what = "replaced out of order",
       .checks = {waiting, replaced, waiting},
       .action = A::kRefuse,
       .replaced = 0,
       .changed = "dir2.dat"},
  };
  for (const Case& c : cases) {
    // While no file is replaced, a changed or lost one only costs the new files, and the switch is
    // discarded. From the first replacement on there is no discard in the table: the switch is
    // finished, carried over when dir alone has grown, or refused.
    const SwitchVerdict v = judge_switch(m, c.checks);
    EXPECT_EQ(v.action, c.action) << c.what;
    EXPECT_EQ(v.replaced, c.replaced) << c.what;
    if (c.action == A::kDiscard || c.action == A::kRefuse) {
      EXPECT_EQ(v.changed, c.changed) << c.what;
    }
  }
  // The reason draws on two sources: the replaced files are named from the marker's entries, and
  // the last clause is the failing check's own text, hence "x" and not dir.dat. The detail is that
  // text alone.
  const SwitchVerdict refused = judge_switch(m, {replaced, replaced, rewritten});
  EXPECT_EQ(
      refused.reason,
      "wp.dat and dir2.dat are the new files already, and x was replaced by another file");
  EXPECT_EQ(refused.detail, "x was replaced by another file");
  // Only dir can take appended records: the message-base switch with the
  // old mb grown and the new one not yet in place is discarded.
  SwitchMarker mb = sample();
  mb.compaction = Compaction::kMessageBase;
  // Two entries for the two checks passed below, with mb first, so the same grew value speaks of
  // mb at index 0 and of dir at index 1.
  mb.entries = {entry(SwitchRole::kMb, "mb.dat"), entry(SwitchRole::kDir, "dir.dat")};
  EXPECT_EQ(judge_switch(mb, {grew, grew}).action, A::kDiscard);
  // With the new mb in place, the only growth left is in dir, so the role at that index allows the
  // carry-over.
  EXPECT_EQ(judge_switch(mb, {replaced, grew}).action, A::kCarryOver);
}

}  // namespace
}  // namespace bbs
