// The switch marker: its text read back exactly and refused when damaged,
// the digest of the dir records it carries, the check of each file it
// names against what it recorded, and the rules that decide what the next
// run does with a stopped switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_commit.h"
#include "switch_marker.h"

namespace bbs {
namespace {

FileStamp stamp(uint64_t ino, int64_t size, int64_t mtime) {
  FileStamp s;
  s.exists = true;
  s.dev = 2049;
  s.ino = ino;
  s.size = size;
  s.mtime_ns = mtime;
  return s;
}

SwitchEntry entry(SwitchRole role, const std::string& target) {
  SwitchEntry e;
  e.role = role;
  e.target = target;
  e.work = "temp.tmp." + target;
  e.old_target = stamp(10, 5120, 1000);
  e.new_file = stamp(20, 4096, 2000);
  return e;
}

SwitchMarker sample() {
  SwitchMarker m;
  m.compaction = Compaction::kDirectory;
  m.folder = "/srv/bbs store";
  m.texts = "mb.dat";
  m.entries = {entry(SwitchRole::kWp, "wp.dat"), entry(SwitchRole::kDir2, "dir2.dat"),
               entry(SwitchRole::kDir, "dir.dat")};
  m.entries[2].records = 20;
  m.entries[2].digest = 0x0123456789abcdefULL;
  return m;
}

TEST(SwitchMarker, TextReadsBackExactly) {
  SwitchMarker m = sample();
  // Paths are CFG.BBS values (spaces, a trailing blank) or a working
  // folder, which may hold anything.
  m.entries[0].target = "wp .dat ";
  m.entries[1].work = "back\\slash";
  m.folder = "/odd\nfolder\r";
  const auto back = parse_marker(format_marker(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(format_marker(*back), format_marker(m));
  EXPECT_EQ(back->folder, m.folder);
  EXPECT_EQ(back->entries[0].target, "wp .dat ");
  EXPECT_EQ(back->entries[1].work, "back\\slash");
  EXPECT_EQ(back->entries[2].old_target, m.entries[2].old_target);
  EXPECT_EQ(back->entries[2].new_file, m.entries[2].new_file);
  EXPECT_EQ(back->entries[2].digest, m.entries[2].digest);
  EXPECT_EQ(back->entries[2].records, 20u);
  EXPECT_EQ(back->resolve("dir.dat"), "/odd\nfolder\r/dir.dat");
  EXPECT_EQ(back->resolve("/abs/dir.dat"), "/abs/dir.dat");
}

// Who committed the switch, and when: two lines after `texts` that older
// markers lack, and a marker without them reads as one that does not say.
TEST(SwitchMarker, OriginReadsBackAndMayBeMissing) {
  const std::string plain = format_marker(sample());
  const size_t after_texts = plain.find("texts mb.dat\n") + 13;
  struct Case {
    const char* what;
    SwitchOrigin origin;
    std::string lines;
  } cases[] = {
      {.what = "both",
       .origin = {"mbsweep", 4321, "2027-01-02T03:40:22+01:00"},
       .lines = "by mbsweep 4321\nat 2027-01-02T03:40:22+01:00\n"},
      {.what = "program only", .origin = {"mbsweep", 7, ""}, .lines = "by mbsweep 7\n"},
      {.what = "time only",
       .origin = {"", 0, "2027-01-02T03:40:22-05:00"},
       .lines = "at 2027-01-02T03:40:22-05:00\n"},
      {.what = "neither: an older marker", .origin = {}, .lines = ""},
  };
  for (const Case& c : cases) {
    SwitchMarker m = sample();
    m.origin = c.origin;
    std::string want = plain;
    want.insert(after_texts, c.lines);
    EXPECT_EQ(format_marker(m), want) << c.what;
    const auto back = parse_marker(want);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->origin, c.origin) << c.what;
    EXPECT_EQ(back->entries.size(), 3u) << c.what;
  }
  // A line that is there must be whole.
  for (const char* lines :
       {"by mbsweep\n", "by mbsweep x\n", "by  42\n", "by mbsweep 0\n", "by mbsweep -3\n",
        "at\n", "at two words\n",
        "at 2027-01-02T03:40:22+01:00\nby mbsweep 42\n"}) {  // out of order
    std::string text = plain;
    text.insert(after_texts, lines);
    EXPECT_FALSE(parse_marker(text)) << lines;
  }
}

TEST(SwitchMarker, DamagedTextIsNoMarker) {
  const std::string good = format_marker(sample());
  auto without = [&](const std::string& line) {
    std::string t = good;
    t.erase(t.find(line), line.size());
    return t;
  };
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),                 // cut in the last line
      good.substr(0, good.rfind("end\n")),             // cut before "end"
      good.substr(0, good.find("replace")) + "end\n",  // no file at all
      "mbsweep switch 2\n" + good.substr(good.find('\n') + 1),
      without("records 20 0123456789abcdef\n"),  // dir without its digest
      good + "extra\n",
      [&] {
        std::string t = good;
        t.replace(t.find("old 2049"), 8, "old 20x9");
        return t;
      }(),
      [&] {
        std::string t = good;
        t.replace(t.find("replace wp"), 10, "replace xx");
        return t;
      }(),
      [&] {
        std::string t = good;
        t.replace(t.find("texts mb.dat"), 12, "texts mb\\q");
        return t;
      }(),
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_marker(text)) << text;
}

TEST(RecordDigest, EveryByteAndItsPlaceCount) {
  std::string bytes(512, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  auto digest = [](const std::string& b) {
    RecordDigest d;
    d.add(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    return d.value();
  };
  const uint64_t whole = digest(bytes);
  // Added in pieces of any size, the same.
  RecordDigest pieces;
  for (size_t at = 0; at < bytes.size(); at += 3)
    pieces.add(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
               std::min<size_t>(3, bytes.size() - at));
  EXPECT_EQ(pieces.value(), whole);
  for (size_t at : {size_t{0}, size_t{7}, size_t{255}, size_t{511}}) {
    std::string one = bytes;
    one[at] = static_cast<char>(one[at] ^ 1);
    EXPECT_NE(digest(one), whole) << at;
  }
  // The top bit of the same byte in two records: changes that a plain
  // multiply-and-add digest lets cancel out.
  std::string two = bytes;
  two[7] = static_cast<char>(two[7] ^ 0x80);
  two[263] = static_cast<char>(two[263] ^ 0x80);
  EXPECT_NE(digest(two), whole);
  // Two records swapped, and a trailing zero byte.
  EXPECT_NE(digest(bytes.substr(256) + bytes.substr(0, 256)), whole);
  EXPECT_NE(digest(bytes + std::string(1, '\0')), whole);
}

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
