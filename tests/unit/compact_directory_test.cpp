// Mode 2 stopped at every step of its switch to the new dir2, White Pages
// and dir files: the store left behind is either the old one or a committed
// switch, and the next run of mbsweep gives exactly the undisturbed result.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mbsweep/cli.h"
#include "mbsweep/sweep.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::Bytes;
using test::make_dir;
using test::records;

struct Stop {};  // a crash, as far as the files on disk can tell

const FixedClock kClock({25, 6, 15}, {12, 0, 0});

// A CFG.BBS whose paths all lie in the scratch folder, so that the program
// can run in-process from any working folder.
class Scratch {
 public:
  Scratch() {
    cfg.dir_path = dir.file("dir.dat");
    cfg.dir2_path = dir.file("dir2.dat");
    cfg.mb_path = dir.file("mb.dat");
    cfg.wp_path = dir.file("wp.dat");
    cfg.gm_path = dir.file("gm.txt");
    cfg.temp_path = dir.file("temp.tmp");
    cfg.keep_months = 3;
    dir.write("cfg.bbs", test::cfg_text({{2, cfg.dir_path},
                                         {3, cfg.dir2_path},
                                         {4, cfg.mb_path},
                                         {5, cfg.wp_path},
                                         {11, cfg.gm_path},
                                         {12, cfg.temp_path}}));
  }

  // Two live messages around a killed one and a removed one, an old and a
  // recent dir2 record, White Pages entries on both sides.
  void seed() const {
    std::vector<DirRecord> recs = {make_dir(1, 0, 2), make_dir(2, 3, 2, 'K'),
                                   make_dir(0, 6, 2), make_dir(4, 9, 2)};
    DirRecord old2 = make_dir(0), recent2 = make_dir(0);
    old2.set_date(dir_off::r_date, {24, 1, 1});
    dir.write("dir.dat", records(recs));
    dir.write("mb.dat", "t1\x1At2\x1At3\x1At4\x1A");
    dir.write("dir2.dat", records({old2, recent2}));
    WpRecord a, b;
    a.set_u16(wp_off::msg_ptr_1, 4);
    a.set_u16(wp_off::msg_ptr_3, 3);
    b.set_u16(wp_off::msg_ptr_2, 1);
    dir.write("wp.dat", records({a, b}));
  }

  int run_program() const {
    std::FILE* sink = std::tmpfile();
    const std::string cfg_name = dir.file("cfg.bbs");
    const char* argv[] = {"mbsweep", "2", cfg_name.c_str()};
    const int code = mbsweep_main(3, argv, Console{sink, sink}, kClock);
    std::fclose(sink);
    return code;
  }

  // Mode 2 as the driver runs it, with a probe in the switch.
  void run_mode2(const SwitchProbe& probe) const {
    std::FILE* sink = std::tmpfile();
    const Console con{sink, sink};
    Store store(cfg, kClock);
    try {
      resume_switch(store);
      set_kill_flags(store, con);
      compact_message_base(store, con);
      compact_directory(store, con, probe);
      set_kill_flags(store, con);
    } catch (...) {
      std::fclose(sink);
      throw;
    }
    std::fclose(sink);
  }

  Bytes file(const char* name) const { return dir.read(name); }

  test::ScratchDir dir;
  Config cfg;
};

SwitchProbe stop_at(SwitchStep at) {
  return [at](SwitchStep step) {
    if (step == at) throw Stop{};
  };
}

constexpr SwitchStep kSteps[] = {
    SwitchStep::kDir2Built,   SwitchStep::kWpBuilt,    SwitchStep::kDirBuilt,
    SwitchStep::kCommitted,   SwitchStep::kWpReplaced, SwitchStep::kDir2Replaced,
    SwitchStep::kDirReplaced, SwitchStep::kFinished,
};
constexpr const char* kStoreFiles[] = {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"};

class SwitchStop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_LE(reference.dir.file("temp.tmp").size(), kPathMax)
        << "scratch folder path too long";
    reference.seed();
    ASSERT_EQ(reference.run_program(), 0);
  }
  void expect_reference_result(const Scratch& s, int k) const {
    for (const char* f : kStoreFiles)
      EXPECT_EQ(s.file(f), reference.file(f)) << k << " " << f;
    const SwitchFiles work = switch_files(s.cfg);
    for (const std::string* f : {&work.new_mb, &work.mb_dir, &work.new_dir2, &work.new_wp,
                                 &work.new_dir, &work.marker})
      EXPECT_FALSE(std::filesystem::exists(*f)) << k << " " << *f;
  }
  Scratch reference;
};

TEST_F(SwitchStop, EveryStopIsRepairedByTheNextRun) {
  for (int k = 0; k < static_cast<int>(std::size(kSteps)); ++k) {
    Scratch s;
    s.seed();
    const Bytes wp_before = s.file("wp.dat"), dir2_before = s.file("dir2.dat");
    EXPECT_THROW(s.run_mode2(stop_at(kSteps[k])), Stop) << k;

    const bool committed = kSteps[k] >= SwitchStep::kCommitted;
    const bool marker = committed && kSteps[k] < SwitchStep::kFinished;
    EXPECT_EQ(s.dir.exists("dir.dat.switch"), marker) << k;
    if (!committed) {
      // Nothing of the new numbering is visible yet.
      EXPECT_EQ(s.file("wp.dat"), wp_before) << k;
      EXPECT_EQ(s.file("dir2.dat"), dir2_before) << k;
    }
    // Each file is whole: the old one or the new one.
    for (const char* f : {"wp.dat", "dir2.dat"}) {
      const Bytes now = s.file(f);
      EXPECT_TRUE(now == (std::string(f) == "wp.dat" ? wp_before : dir2_before) ||
                  now == reference.file(f))
          << k << " " << f;
    }

    if (kSteps[k] == SwitchStep::kCommitted) {
      // The repair itself can be stopped too, and is repaired in turn.
      Store store(s.cfg, kClock);
      EXPECT_THROW(resume_switch(store, stop_at(SwitchStep::kDir2Replaced)), Stop);
      EXPECT_TRUE(s.dir.exists("dir.dat.switch"));
    }
    EXPECT_EQ(s.run_program(), 0) << k;
    expect_reference_result(s, k);
  }
}

TEST_F(SwitchStop, StaleHalfBuiltWorkFilesAreNotASwitch) {
  // A build that died while writing its work files leaves them behind
  // without a marker; the next run empties and rebuilds them.
  Scratch s;
  s.seed();
  EXPECT_THROW(s.run_mode2(stop_at(SwitchStep::kWpBuilt)), Stop);
  s.dir.write("temp.tmp.wp", "half a White Pages record");
  s.dir.write("temp.tmp.dir", "half a directory record");
  Store store(s.cfg, kClock);
  EXPECT_FALSE(resume_switch(store).found);
  EXPECT_EQ(s.run_program(), 0);
  expect_reference_result(s, -1);
}

TEST_F(SwitchStop, TheProbeSeesEveryStepInOrder) {
  Scratch s;
  s.seed();
  std::vector<SwitchStep> seen;
  s.run_mode2([&](SwitchStep step) { seen.push_back(step); });
  EXPECT_EQ(seen, std::vector<SwitchStep>(std::begin(kSteps), std::end(kSteps)));
  expect_reference_result(s, -1);
}

}  // namespace
}  // namespace bbs
