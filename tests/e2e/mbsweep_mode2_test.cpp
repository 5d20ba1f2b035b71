// End-to-end tests of mbsweep mode 2: the built program compacts and
// renumbers a store in a scratch folder, and every resulting file is
// compared byte for byte with what the records say it must hold.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "switch_fixture.h"
#include "testutil.h"

namespace bbs::test {
namespace {

const std::string kBanner =
    banner("TARVEN maintenance program",
           "Keeps the message directory, message base and White Pages tidy.");
const std::string kMode0 =
    "mode: 0  phase: 0/2\nmode: 0  phase: 1/2\nmode: 0  phase: 2/2\n";
const std::string kMode1 =
    "mode: 1  phase: 0/2\nmode: 1  phase: 1/2\nmode: 1  phase: 2/2\n";
std::string mode2_phases(int upto) {
  std::string s;
  for (int p = 0; p <= upto; ++p) s += "mode: 2  phase: " + std::to_string(p) + "/4\n";
  return s;
}
const std::string kMode2Out =
    kBanner + "Reading file.\n" + kMode0 + kMode1 + mode2_phases(4) + kMode0 + "End.\n";
const std::string kNow = "BBS_TEST_NOW=250615120000";  // 2025-06-15 12:00:00

// A directory record told apart by its subject, with its own text and the
// date that decides how long it stays in dir2.
DirRecord message(uint16_t number, char status, const std::string& subject,
                  PackedDate r_date, PackedTime r_time = {12, 0, 0}) {
  DirRecord r = make_dir(number, 0, 0, status);
  std::memset(r.chars(dir_off::subject), 0, 80);
  std::memcpy(r.chars(dir_off::subject), subject.data(), subject.size());
  r.set_date(dir_off::r_date, r_date);
  r.set_time(dir_off::r_time, r_time);
  r.bytes[dir_off::mark] = 'E';
  r.set_u16(dir_off::spare_word, 0x5A5A);
  return r;
}

WpRecord wp_entry(char fill, uint16_t p1, uint16_t p2, uint16_t p3, char flag0 = ' ') {
  WpRecord w;
  w.bytes.fill(static_cast<uint8_t>(fill));
  w.bytes[wp_off::flags] = static_cast<uint8_t>(flag0);
  w.set_u16(wp_off::msg_ptr_1, p1);
  w.set_u16(wp_off::msg_ptr_2, p2);
  w.set_u16(wp_off::msg_ptr_3, p3);
  w.set_u16(wp_off::aux_word, 3);  // not a message number
  return w;
}

WpRecord with_ptrs(WpRecord w, uint16_t p1, uint16_t p2, uint16_t p3) {
  w.set_u16(wp_off::msg_ptr_1, p1);
  w.set_u16(wp_off::msg_ptr_2, p2);
  w.set_u16(wp_off::msg_ptr_3, p3);
  return w;
}

std::set<std::string> folder_names(const ScratchDir& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  return names;
}

class Mode2 : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("cfg.bbs", cfg_text()); }  // keep_months 3
  RunResult sweep(const std::string& mode = "2") {
    return run_program({bin("mbsweep"), mode}, dir.path(), "", {kNow});
  }
  ScratchDir dir;
};

// The store of the main case: seven dir records, removed ones at the start
// (killed), in the middle (removed earlier and killed) and at the end; an
// old dir2; White Pages entries pointing everywhere.
struct Store7 {
  std::vector<DirRecord> dir;
  std::vector<std::string> texts;
  std::vector<DirRecord> dir2;
  std::vector<WpRecord> wp;

  Store7() {
    dir = {
        message(1, 'K', "killed first", {25, 1, 1}),  // old, still archived
        message(2, ' ', "live two", {25, 6, 1}),
        message(3, ' ', "live three", {24, 1, 1}),
        message(0, ' ', "removed before", {25, 5, 1}),
        message(5, ' ', "live five", {25, 6, 2}),
        message(6, ' ', "live six", {25, 6, 3}),
        message(7, 'K', "killed last", {25, 6, 10}),
    };
    texts = {"text one\r\n",
             "R:250601/1200Z @:QA1ABC\r\nbody two\r\n",
             "three",
             "gone\r\n",
             std::string(300, 'f') + "\r\n",
             "six\r\n",
             "seven\r\n"};
    uint32_t offset = 5;  // junk in front of the first text
    for (size_t i = 0; i < dir.size(); ++i) {
      dir[i].set_text_offset(offset);
      dir[i].set_text_size(static_cast<uint16_t>(texts[i].size()));
      dir[i].set_new_offset(0xABCD0000u + static_cast<uint32_t>(i));
      offset += static_cast<uint32_t>(texts[i].size()) + 1;
    }
    dir2 = {
        message(0, ' ', "archived old", {25, 1, 1}),
        message(0, ' ', "archived at cut-off", {25, 3, 15}, {12, 0, 0}),
        message(0, ' ', "archived a second early", {25, 3, 15}, {11, 59, 59}),
        message(0, ' ', "archived recent", {25, 6, 1}),
    };
    wp = {
        wp_entry('a', 2, 4, 1),          // live, removed, removed before any live
        wp_entry('b', 0, 0, 0),          // nothing to translate
        wp_entry('c', 7, 6, 3),          // removed last, live, live
        wp_entry('d', 9, 100, 5),        // beyond the directory, beyond, live
        wp_entry('e', 5, 0, 0, 'D'),     // deleted entries are translated too
        wp_entry('f', 40000, 0, 32767),  // far beyond
    };
  }

  Bytes mb() const {
    Bytes s = "junk!";
    for (const auto& t : texts) s += t + "\x1A";
    return s;
  }
};

TEST_F(Mode2, CompactsArchivesAndRenumbers) {
  Store7 s;
  dir.write("dir.dat", records(s.dir) + "partial dir record");
  dir.write("mb.dat", s.mb());
  dir.write("dir2.dat", records(s.dir2) + "xyz");
  dir.write("wp.dat", records(s.wp) + "tail");

  RunResult r = sweep();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kMode2Out);
  EXPECT_EQ(r.err, "");

  // Live positions 2, 3, 5, 6 become messages 1 to 4, texts back to back.
  const size_t live[] = {2, 3, 5, 6};
  std::vector<DirRecord> want_dir;
  Bytes want_mb;
  for (size_t i = 0; i < 4; ++i) {
    DirRecord rec = s.dir[live[i] - 1];
    const uint16_t n = static_cast<uint16_t>(i + 1);
    rec.set_number(n);
    rec.set_text_offset(static_cast<uint32_t>(want_mb.size()));
    rec.set_new_offset(static_cast<uint32_t>(want_mb.size()));
    rec.set_prev(static_cast<uint16_t>(n - 1));
    rec.set_next(static_cast<uint16_t>(n + 1));
    want_dir.push_back(rec);
    want_mb += s.texts[live[i] - 1] + "\x1A";
  }
  EXPECT_EQ(dir.read("dir.dat"), records(want_dir));
  EXPECT_EQ(dir.read("mb.dat"), want_mb);

  // dir2: the kept old records, then the removed ones of dir as the first
  // kill-flag pass left them (number 0, links around them, status kept).
  auto removed = [&](size_t pos, uint16_t prev, uint16_t next) {
    DirRecord rec = s.dir[pos - 1];
    rec.set_number(0);
    rec.set_prev(prev);
    rec.set_next(next);
    return rec;
  };
  EXPECT_EQ(dir.read("dir2.dat"), records({s.dir2[1], s.dir2[3], removed(1, 0, 2),
                                           removed(4, 3, 5), removed(7, 6, 8)}));

  // Old position to new number: 1->0 2->1 3->2 4->2 5->3 6->4 7->4, and
  // anything beyond the directory -> 4. All other bytes stay.
  EXPECT_EQ(dir.read("wp.dat"),
            records({with_ptrs(s.wp[0], 1, 2, 0), s.wp[1], with_ptrs(s.wp[2], 4, 4, 2),
                     with_ptrs(s.wp[3], 4, 4, 3), with_ptrs(s.wp[4], 3, 0, 0),
                     with_ptrs(s.wp[5], 4, 0, 4)}) +
                "tail");

  // No work file is left behind.
  EXPECT_EQ(folder_names(dir), (std::set<std::string>{"cfg.bbs", "dir.dat", "dir2.dat",
                                                      "mb.dat", "wp.dat"}));

  // A second run keeps the store as it is, except that dir2 now applies its
  // cut-off to the records archived last time: the killed first record is
  // older than three months.
  const Bytes wp_after = dir.read("wp.dat");
  r = sweep();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("dir.dat"), records(want_dir));
  EXPECT_EQ(dir.read("mb.dat"), want_mb);
  EXPECT_EQ(dir.read("wp.dat"), wp_after);
  EXPECT_EQ(dir.read("dir2.dat"),
            records({s.dir2[1], s.dir2[3], removed(4, 3, 5), removed(7, 6, 8)}));
}

// The work files are named after the temp file; a store file that happens
// to carry such a name must come out as if all names were apart.
TEST_F(Mode2, WorkNamesNeverTakeAStoreFile) {
  Store7 s;
  auto run = [&](const std::string& dir_name, const std::string& dir2_name,
                 const std::string& wp_name) {
    ScratchDir d;
    d.write("cfg.bbs", cfg_text({{2, dir_name}, {3, dir2_name}, {5, wp_name}}));
    d.write(dir_name, records(s.dir));
    d.write("mb.dat", s.mb());
    d.write(dir2_name, records(s.dir2));
    d.write(wp_name, records(s.wp));
    RunResult r = run_program({bin("mbsweep"), "2"}, d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, kMode2Out);
    return std::vector<Bytes>{d.read(dir_name), d.read(dir2_name), d.read(wp_name),
                              d.read("mb.dat")};
  };
  const auto apart = run("dir.dat", "dir2.dat", "wp.dat");
  EXPECT_EQ(run("temp.tmp.dir", "dir2.dat", "wp.dat"), apart);
  EXPECT_EQ(run("dir.dat", "temp.tmp.dir2", "temp.tmp.wp"), apart);
  EXPECT_EQ(run("./temp.tmp.dir", "temp.tmp.mbdir", "wp.dat"), apart);
  // The marker goes beside dir: a dir2 with that name.
  EXPECT_EQ(run("dir.dat", "dir.dat.switch", "dir.dat.switch.new"), apart);
}

TEST_F(Mode2, NothingRemovedAndNoDir2) {
  // Numbers that differ from the positions are replaced by the positions.
  std::vector<DirRecord> recs = {message(10, ' ', "a", {25, 6, 1}),
                                 message(20, ' ', "b", {25, 6, 1}),
                                 message(30, ' ', "c", {25, 6, 1})};
  Bytes mb;
  for (size_t i = 0; i < recs.size(); ++i) {
    recs[i].set_text_offset(static_cast<uint32_t>(mb.size()));
    recs[i].set_text_size(2);
    mb += "t" + std::to_string(i) + "\x1A";
  }
  dir.write("dir.dat", records(recs));
  dir.write("mb.dat", mb);
  dir.write("wp.dat", "");  // a store without White Pages entries yet

  RunResult r = sweep();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kMode2Out);
  EXPECT_EQ(dir.read("dir2.dat"), "");
  EXPECT_EQ(dir.read("wp.dat"), "");
  std::vector<DirRecord> want = recs;
  for (uint16_t n = 1; n <= 3; ++n) {
    want[n - 1].set_number(n);
    want[n - 1].set_new_offset(want[n - 1].text_offset());
    want[n - 1].set_prev(static_cast<uint16_t>(n - 1));
    want[n - 1].set_next(static_cast<uint16_t>(n + 1));
  }
  EXPECT_EQ(dir.read("dir.dat"), records(want));
  EXPECT_EQ(dir.read("mb.dat"), mb);
}

TEST_F(Mode2, EverythingRemoved) {
  std::vector<DirRecord> recs = {message(1, 'K', "a", {25, 6, 1}),
                                 message(0, ' ', "b", {25, 6, 1})};
  dir.write("dir.dat", records(recs));
  dir.write("mb.dat",
            "a\x1A"
            "b\x1A");
  const WpRecord w = wp_entry('w', 1, 2, 5);
  dir.write("wp.dat", records({w}));

  ASSERT_EQ(sweep().exit_code, 0);
  EXPECT_EQ(dir.read("dir.dat"), "");
  EXPECT_EQ(dir.read("mb.dat"), "");
  EXPECT_EQ(dir.read("wp.dat"), records({with_ptrs(w, 0, 0, 0)}));
  EXPECT_EQ(dir.read("dir2.dat").size(), 2 * DirRecord::kSize);
}

TEST_F(Mode2, KeepMonthsDecidesTheCutOff) {
  struct Case {
    const char* keep_months;
    PackedDate kept_date, dropped_date;
    PackedTime kept_time, dropped_time;
  } cases[] = {
      // 0: the present moment itself is the cut-off.
      {.keep_months = "0",
       .kept_date = {25, 6, 15},
       .dropped_date = {25, 6, 15},
       .kept_time = {12, 0, 0},
       .dropped_time = {11, 59, 59}},
      // 14 months reach back across a year end.
      {.keep_months = "14",
       .kept_date = {24, 4, 15},
       .dropped_date = {24, 4, 14},
       .kept_time = {12, 0, 0},
       .dropped_time = {23, 59, 59}},
      // 200 months, beyond what one 8-bit month subtraction can take: the
      // cut-off is still 16 years and 8 months back, not in the future.
      {.keep_months = "200",
       .kept_date = {8, 10, 15},
       .dropped_date = {8, 10, 15},
       .kept_time = {12, 0, 0},
       .dropped_time = {11, 59, 59}},
  };
  for (const auto& c : cases) {
    dir.write("cfg.bbs", cfg_text({{19, c.keep_months}}));
    const DirRecord kept = message(0, ' ', "kept", c.kept_date, c.kept_time);
    const DirRecord dropped = message(0, ' ', "dropped", c.dropped_date, c.dropped_time);
    dir.write("dir2.dat", records({dropped, kept, dropped}));
    dir.write("dir.dat", "");
    ASSERT_EQ(sweep().exit_code, 0) << c.keep_months;
    EXPECT_EQ(dir.read("dir2.dat"), records({kept})) << c.keep_months;
  }
}

// A run that stops while it builds the new files leaves the White Pages,
// dir2 and the directory's records as they were (only the scratch numbers
// in `prev` changed); the rerun then gives the result of an undisturbed run
// and archives each removed record once.
TEST_F(Mode2, StopWhileBuildingLeavesTheOldFilesAndTheRerunRepairs) {
  Store7 s;
  auto seed = [&](const ScratchDir& d) {
    d.write("cfg.bbs", cfg_text());
    d.write("dir.dat", records(s.dir));
    d.write("mb.dat", s.mb());
    d.write("dir2.dat", records(s.dir2));
    d.write("wp.dat", records(s.wp));
  };
  ScratchDir reference;
  seed(reference);
  ASSERT_EQ(run_program({bin("mbsweep"), "2"}, reference.path(), "", {kNow}).exit_code,
            0);

  struct Case {
    const char* blocked;  // a folder where a work file must go
    int phases_printed;
  } cases[] = {{.blocked = "temp.tmp.dir2", .phases_printed = 0},
               {.blocked = "temp.tmp.wp", .phases_printed = 2},
               {.blocked = "temp.tmp.dir", .phases_printed = 3}};
  for (const auto& c : cases) {
    ScratchDir d;
    seed(d);
    std::filesystem::create_directory(d.file(c.blocked));
    RunResult r = run_program({bin("mbsweep"), "2"}, d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, 16) << c.blocked;
    EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + kMode1 +
                         mode2_phases(c.phases_printed))
        << c.blocked;
    EXPECT_EQ(r.err, "\aFile I/O error:  mode: open file: temp\nAbort end. \nmbsweep: " +
                         std::string(c.blocked) + ": " + reason(EISDIR) + "\n")
        << c.blocked;
    EXPECT_EQ(d.read("dir2.dat"), records(s.dir2)) << c.blocked;
    EXPECT_EQ(d.read("wp.dat"), records(s.wp)) << c.blocked;
    const Bytes stopped_dir = d.read("dir.dat");
    ASSERT_EQ(stopped_dir.size(), s.dir.size() * DirRecord::kSize);
    for (size_t i = 1; i <= s.dir.size(); ++i) {
      DirRecord rec = dir_at(stopped_dir, i);
      EXPECT_EQ(rec.number(), s.dir[i - 1].status() == 'K' ? 0 : s.dir[i - 1].number());
      EXPECT_EQ(std::string(rec.chars(dir_off::subject), 80),
                std::string(s.dir[i - 1].chars(dir_off::subject), 80));
    }

    std::filesystem::remove(d.file(c.blocked));
    r = run_program({bin("mbsweep"), "2"}, d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, 0) << c.blocked;
    for (const char* f : {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"})
      EXPECT_EQ(d.read(f), reference.read(f)) << c.blocked << " " << f;
  }
}

// A switch that a stopped run had committed is finished by the next run of
// any mode before it does its own work: here the White Pages were already
// renamed, the new dir2 and the new dir still wait beside the old files.
TEST_F(Mode2, EveryModeFinishesACommittedSwitchFirst) {
  const DirRecord old_rec = message(5, ' ', "old numbering", {25, 6, 1});
  DirRecord new_rec = message(1, ' ', "new numbering", {25, 6, 1});
  new_rec.set_prev(1);  // the scratch number that the kill-flag pass replaces
  const WpRecord old_wp = wp_entry('o', 5, 0, 0), new_wp = wp_entry('n', 1, 0, 0);
  for (const char* mode : {"0", "1", "2", "K", "W"}) {
    ScratchDir d;
    d.write("cfg.bbs", cfg_text());
    d.write("gm.txt", "");
    d.write("dir.dat", records({old_rec, old_rec}));
    d.write("mb.dat", "one text\x1A");
    d.write("dir2.dat", "the old archive");
    d.write("wp.dat", records({old_wp}));
    d.write("temp.tmp.wp", records({new_wp}));
    d.write("temp.tmp.dir2", "already switched");
    d.write("temp.tmp.dir", records({new_rec}));
    commit_switch_by_hand(d, Compaction::kDirectory, dir_switch_files());
    std::filesystem::rename(d.file("temp.tmp.wp"), d.file("wp.dat"));
    RunResult r = run_program({bin("mbsweep"), mode}, d.path(), "", {kNow});
    EXPECT_EQ(r.exit_code, 0) << mode;
    EXPECT_EQ(r.err, "") << mode;
    EXPECT_EQ(d.read("wp.dat"), records({new_wp})) << mode;
    const Bytes after = d.read("dir.dat");
    ASSERT_EQ(after.size(), DirRecord::kSize) << mode;
    EXPECT_STREQ(dir_at(after, 1).chars(dir_off::subject), "new numbering") << mode;
    if (std::string(mode) != "2") {  // mode 2 drops the partial record
      EXPECT_EQ(d.read("dir2.dat"), "already switched") << mode;
    }
    for (const char* f : {"temp.tmp.wp", "temp.tmp.dir2", "temp.tmp.dir", kMarker})
      EXPECT_FALSE(d.exists(f)) << mode << " " << f;
  }
}

// Work files of a build that never reached its commit are not a switch: the
// next run ignores their content and builds its own.
TEST_F(Mode2, StaleWorkFilesWithoutACommitAreIgnored) {
  std::vector<DirRecord> recs = {message(1, ' ', "a", {25, 6, 1})};
  recs[0].set_text_size(1);
  dir.write("dir.dat", records(recs));
  dir.write("mb.dat", "a\x1A");
  dir.write("wp.dat", records({wp_entry('w', 1, 0, 0)}));
  for (const char* f : {"temp.tmp.dir2", "temp.tmp.wp", "temp.tmp.dir"})
    dir.write(f, "half-written stale work file");
  RunResult r = sweep("0");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("wp.dat"), records({wp_entry('w', 1, 0, 0)}));
  r = sweep();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dir.read("dir2.dat"), "");
  EXPECT_EQ(dir.read("wp.dat"), records({wp_entry('w', 1, 0, 0)}));
  EXPECT_EQ(dir_at(dir.read("dir.dat"), 1).text_offset(), 0u);
  EXPECT_FALSE(dir.exists("temp.tmp.wp"));
}

}  // namespace
}  // namespace bbs::test
