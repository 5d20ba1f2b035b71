// End-to-end tests of mbsweep's command line and of modes 0, 1 and W: the
// built program runs in a scratch folder and every stream and file is
// compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

// Checks the sweep program from the outside: a test writes a configuration and small store files
// into a scratch folder, runs the binary, then compares exit code, output streams and the bytes
// left on disk. The fixture supplies the folder and a default configuration, and tests that need
// other paths overwrite it or name a second one. Expected output is put together from the shared
// string pieces below in the order the program prints them, so a missing phase line shows how far
// a failed run got. Offsets and links in the expected records are worked out by hand from the
// input bytes, so changing an input text means recomputing them.
const std::string kBanner =
    banner("TARVEN maintenance program",
           "Keeps the message directory, message base and White Pages tidy.");
const std::string kUsage =
    "Usage:\n"
    "mbsweep 0|1|2|K|W [(cfg)]\n"
    "        0  set kill flag\n"
    "        1  set kill flag, MB compaction\n"
    "        2  MB & dir compaction\n"
    "        K  kill old message\n"
    "        W  WP compaction\n"
    "        cfg   TARVEN configuration file\n";
const std::string kMode0 =
    "mode: 0  phase: 0/2\nmode: 0  phase: 1/2\nmode: 0  phase: 2/2\n";
// A mode 1 run prints the mode 0 lines before these, because it does the kill-flag pass first.
const std::string kMode1 =
    "mode: 1  phase: 0/2\nmode: 1  phase: 1/2\nmode: 1  phase: 2/2\n";
// Begins with the closing quote: the expected text supplies the opening quote and the argument
// itself, which may be empty.
const std::string kNotAMode = "\": not a mode: it must start with 0, 1, 2, K or W\n";
// Names cfg.bbs outright, so it fits only runs that use the default configuration name.
const std::string kDetails = "; run mbcheck cfg.bbs for the details\n";

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
class Mbsweep : public ::testing::Test {
 protected:
  Mbsweep() { dir.write("cfg.bbs", cfg_text()); }
  // The arguments hold only what follows the program name. When no configuration is named, the run
  // reads the cfg.bbs written by the constructor.
  RunResult sweep(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin("mbsweep")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path());
  }
  ScratchDir dir;
};

// The cases pin the order of the checks. A wrong argument count gives the usage text before
// "Reading file." appears; a bad mode is reported only after that line. A 65-character name is
// refused for its length with code 1, while a name that cannot be opened ends with code 16.
TEST_F(Mbsweep, CommandLineErrors) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {.args = {}, .code = 1, .out = kBanner + kUsage, .err = ""},
      {.args = {"0", "cfg.bbs", "x"}, .code = 1, .out = kBanner + kUsage, .err = ""},
      {.args = {"3"},
       .code = 1,
       .out = kBanner + "Reading file.\n\acommand error",
       .err = "mbsweep: \"3" + kNotAMode},
      {.args = {""},
       .code = 1,
       .out = kBanner + "Reading file.\n\acommand error",
       .err = "mbsweep: \"" + kNotAMode},
      {.args = {"0", "other.cfg"},
       .code = 16,
       .out = kBanner + "Reading file.\n",
       .err =
           "\aFile I/O error:  mode: open file: cfg\nAbort end. \nmbsweep: other.cfg: " +
           reason(ENOENT) + "\n"},
      {.args = {"0", std::string(65, 'c')},
       .code = 1,
       .out = kBanner + "Reading file.\n",
       .err = "\afile name too long\nmbsweep: " + std::string(65, 'c') +
              ": 65 characters, more than 64\n"},
      // A folder is not a file that can be opened as CFG.BBS.
      {.args = {"0", "."},
       .code = 16,
       .out = kBanner + "Reading file.\n",
       .err = "\aFile I/O error:  mode: open file: cfg\nAbort end. \nmbsweep: .: " +
              reason(EISDIR) + "\n"},
  };
  for (const auto& c : cases) {
    RunResult r = sweep(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args.size();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // Mode 0 creates a missing dir.dat, so its absence after all the cases shows that none of them
  // got as far as doing a mode's work.
  EXPECT_FALSE(dir.exists("dir.dat"));  // nothing was touched
}

TEST_F(Mbsweep, ConfigurationErrorsComeBeforeTheMode) {
  // Value 2 is the directory path; 65 characters is one more than the limit.
  dir.write("long.cfg", cfg_text({{2, std::string(65, 'd')}}));
  // Mode 3 is invalid as well, yet the expected error is about the configuration, which proves
  // that it is read first.
  RunResult r = sweep({"3", "long.cfg"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n");
  EXPECT_EQ(
      r.err,
      "\aover length record CFG.BBS file\nmbsweep: long.cfg: value 2 (dir_path) is 65 "
      "characters, more than 64; run mbcheck long.cfg for the details\n");

  dir.write("short.cfg", "; only a comment\n");
  r = sweep({"w", "short.cfg"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(
      r.err,
      "\aFile I/O error:  mode: read file: cfg\nAbort end. \nmbsweep: short.cfg: ends "
      "before value 1 (msg_path); run mbcheck short.cfg for the details\n");
}

TEST_F(Mbsweep, Mode0MarksKilledRecordsRemovedAndRelinks) {
  std::vector<DirRecord> recs;
  // Odd numbers get status K, so records 1 and 3 are killed while 2 and 4 stay live.
  for (uint16_t n = 1; n <= 4; ++n)
    recs.push_back(make_dir(n, n * 10u, 5, n % 2 ? 'K' : ' '));
  // The trailing bytes are too few for a record; mode 0 must leave them in place.
  dir.write("dir.dat", records(recs) + "partial");

  RunResult r = sweep({"0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + "End.\n");
  EXPECT_EQ(r.err, "");

  // Records 1 and 3 were killed.
  struct Want {
    // A link holds the position of the nearest live record on that side, for removed records too.
    // Without one, prev is 0 and next is the record count plus one. Record 3 lies between live 2
    // and 4, so it gets prev 2 and next 4; record 4 is the last, so its next is 5.
    uint16_t number, prev, next;
  } want[] = {{.number = 0, .prev = 0, .next = 2},
              {.number = 2, .prev = 0, .next = 4},
              {.number = 0, .prev = 2, .next = 4},
              {.number = 4, .prev = 2, .next = 5}};
  std::vector<DirRecord> expected = recs;
  for (size_t i = 0; i < 4; ++i) {
    expected[i].set_number(want[i].number);
    expected[i].set_prev(want[i].prev);
    expected[i].set_next(want[i].next);
  }
  EXPECT_EQ(dir.read("dir.dat"), records(expected) + "partial");
  // Removal clears the number but keeps the status, so a later pass meets a record with number 0
  // that still says K.
  EXPECT_EQ(dir_at(dir.read("dir.dat"), 1).status(), 'K');

  // A second pass changes nothing.
  r = sweep({"0"});
  EXPECT_EQ(dir.read("dir.dat"), records(expected) + "partial");
}

TEST_F(Mbsweep, Mode0AllKilledAndRemoved) {
  // The middle record is removed by its number 0 alone, without status K, and must be treated like
  // the killed ones.
  std::vector<DirRecord> recs = {make_dir(1, 0, 0, 'K'), make_dir(0, 0, 0, ' '),
                                 make_dir(3, 0, 0, 'K')};
  dir.write("dir.dat", records(recs));
  ASSERT_EQ(sweep({"0"}).exit_code, 0);
  Bytes after = dir.read("dir.dat");
  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(dir_at(after, i).number(), 0);
    EXPECT_EQ(dir_at(after, i).prev(), 0);
    // Three records and none live, so next is 3 + 1.
    EXPECT_EQ(dir_at(after, i).next(), 4);
  }
}

TEST_F(Mbsweep, Mode0CreatesAMissingDirectory) {
  RunResult r = sweep({"0"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + "End.\n");
  EXPECT_EQ(dir.read("dir.dat"), "");
}

TEST_F(Mbsweep, Mode1CopiesLiveTextsBackToBack) {
  const std::string t1 = "0123456789";  // 10 bytes
  const std::string t2 = "removed text\r\n";
  const std::string t3 = std::string(450, 'L') + "\r\nno LF";  // long line, no final LF
  // The explicit length keeps the NUL inside the text; building from the literal alone would stop
  // after "nul".
  const std::string t4 = std::string("nul\0inside\r\n", 12);
  Bytes mb = "junk" + t1 + "\x1A" + t2 + "\x1A" + t3 + "\x1A" + t4 + "\x1A";
  // Offsets count the 4 junk bytes and one ^Z per text: t1 fills 4 to 13 with its ^Z at 14, t2
  // starts at 15 and its 14 bytes put the next ^Z at 29, so t3 starts at 30. The fourth text
  // follows t3 and its ^Z, at 31 plus the length of t3.
  std::vector<DirRecord> recs = {
      make_dir(1, 4, 10),
      make_dir(2, 15, 14, 'K'),
      make_dir(3, 30, static_cast<uint16_t>(t3.size())),
      make_dir(4, static_cast<uint32_t>(31 + t3.size()), 12),
  };
  // A recognisable value, so that the check at the end can tell an untouched field from a
  // rewritten one.
  recs[1].set_new_offset(0xDEAD);
  dir.write("dir.dat", records(recs));
  dir.write("mb.dat", mb);

  // Only the first character selects the mode, so the letters after it change nothing.
  RunResult r = sweep({"1abc"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + kMode1 + "End.\n");
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(dir.read("mb.dat"), t1 + "\x1A" + t3 + "\x1A" + t4 + "\x1A");
  EXPECT_FALSE(dir.exists("temp.tmp"));
  Bytes after = dir.read("dir.dat");
  EXPECT_EQ(dir_at(after, 1).text_offset(), 0u);
  EXPECT_EQ(dir_at(after, 3).text_offset(), 11u);
  // The 10 bytes of t1 and its ^Z put t3 at 11; adding t3 and its own ^Z gives 12 plus the length
  // of t3.
  EXPECT_EQ(dir_at(after, 4).text_offset(), 12u + t3.size());
  EXPECT_EQ(dir_at(after, 4).new_offset(), 12u + t3.size());
  // The removed record keeps its old offsets.
  EXPECT_EQ(dir_at(after, 2).number(), 0);
  EXPECT_EQ(dir_at(after, 2).text_offset(), 15u);
  EXPECT_EQ(dir_at(after, 2).new_offset(), 0xDEADu);
}

TEST_F(Mbsweep, Mode1EdgeTexts) {
  // Record 1 shares record 3's text; record 2 starts at a ^Z (an empty
  // text); the last text has no ^Z before the end of the file.
  Bytes mb =
      "shared\x1A"
      "last";
  std::vector<DirRecord> recs = {make_dir(1, 0, 6), make_dir(2, 6, 0), make_dir(3, 0, 6),
                                 make_dir(4, 7, 4)};
  dir.write("dir.dat", records(recs));
  dir.write("mb.dat", mb);
  ASSERT_EQ(sweep({"1"}).exit_code, 0);
  // Texts are written once per live record in directory order, so the shared text appears twice.
  // The empty text leaves just its ^Z at 7, the second copy starts at 8, its ^Z is at 14 and
  // "last" starts at 15. The final ^Z is added although the input had none.
  EXPECT_EQ(dir.read("mb.dat"), "shared\x1A\x1Ashared\x1Alast\x1A");
  Bytes after = dir.read("dir.dat");
  EXPECT_EQ(dir_at(after, 2).text_offset(), 7u);
  EXPECT_EQ(dir_at(after, 3).text_offset(), 8u);
  EXPECT_EQ(dir_at(after, 4).text_offset(), 15u);
}

TEST_F(Mbsweep, Mode1WithNoLiveRecordEmptiesTheMessageBase) {
  dir.write("dir.dat", records({make_dir(1, 0, 3, 'K')}));
  dir.write("mb.dat", "abc\x1A");
  ASSERT_EQ(sweep({"1"}).exit_code, 0);
  EXPECT_EQ(dir.read("mb.dat"), "");
}

// The names of mode 1's new dir and of the marker must never be one of the
// store's own files: the result is that of a store whose names are all
// apart.
TEST_F(Mbsweep, Mode1WorkNameNeverTakesAStoreFile) {
  const Bytes mb =
      "first\r\n\x1A"
      "gone\x1A"
      "third\x1A";
  const std::vector<DirRecord> recs = {make_dir(1, 0, 7), make_dir(2, 8, 4, 'K'),
                                       make_dir(3, 13, 5)};
  // Returns contents rather than names, so stores with different file names can be compared
  // directly. The second run starts from the first one's result and must succeed just as cleanly.
  auto run_twice = [&](const std::string& dir_name, const std::string& mb_name) {
    ScratchDir d;
    d.write("cfg.bbs", cfg_text({{2, dir_name}, {4, mb_name}}));
    d.write(dir_name, records(recs));
    d.write(mb_name, mb);
    for (int run = 0; run < 2; ++run) {
      RunResult r = run_program({bin("mbsweep"), "1"}, d.path());
      EXPECT_EQ(r.exit_code, 0) << dir_name << " " << mb_name;
      EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + kMode1 + "End.\n");
      EXPECT_EQ(r.err, "");
    }
    return std::pair{d.read(dir_name), d.read(mb_name)};
  };
  const auto apart = run_twice("dir.dat", "mb.dat");
  EXPECT_EQ(apart.second,
            "first\r\n\x1A"
            "third\x1A");
  // The "./" spelling names the same file as the plain one, so comparing names as bare strings
  // would miss that clash.
  for (auto [dir_name, mb_name] :
       {std::pair{"dir.dat", "temp.tmp.mbdir"}, std::pair{"temp.tmp.mbdir", "mb.dat"},
        std::pair{"./temp.tmp.mbdir", "mb.dat"}, std::pair{"dir.dat", "dir.dat.switch"}})
    EXPECT_EQ(run_twice(dir_name, mb_name), apart) << dir_name << " " << mb_name;
}

// A temp file on another file system than the message base: the new file
// cannot take the old one's name, so the run stops before the directory
// is moved to it, and dir and mb still agree.
TEST_F(Mbsweep, Mode1TempOnAnotherFileSystemChangesNoOffset) {
  struct stat here, shm;
  // Equal device numbers mean one file system, where the rename would succeed and there would be
  // nothing to test.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // The process id keeps test processes running at the same time from sharing this file, which
  // lies outside the scratch folder.
  const std::string temp = "/dev/shm/mbsweep-test-" + std::to_string(::getpid()) + ".tmp";
  dir.write("cfg.bbs", cfg_text({{12, temp}}));
  const Bytes mb =
      "gone\x1A"
      "kept\x1A";
  dir.write("mb.dat", mb);
  dir.write("dir.dat", records({make_dir(1, 0, 4, 'K'), make_dir(2, 5, 4)}));
  RunResult r = sweep({"1"});
  ::unlink(temp.c_str());
  ::unlink((temp + ".mb").c_str());
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + "mode: 1  phase: 0/2\n");
  // The line names the work file beside the temp file, where the rename
  // was tried.
  EXPECT_EQ(r.err.substr(0, 61 + temp.size()),
            "\aFile I/O error:  mode: rename file: mb\nAbort end. \nmbsweep: " + temp);
  // The suffix that the program adds to the temp name is left out of the comparison; only the
  // reason at the end of the line is looked for.
  EXPECT_NE(r.err.find(": " + reason(EXDEV) + "\n"), std::string::npos);
  EXPECT_EQ(dir.read("mb.dat"), mb);
  // "gone" and its ^Z take 5 bytes, so 5 is the offset in the old message base; in a compacted one
  // it would be 0.
  EXPECT_EQ(dir_at(dir.read("dir.dat"), 2).text_offset(), 5u);
}

TEST_F(Mbsweep, ModeWDropsDeletedEntries) {
  auto entry = [](char c, const char* flags) {
    WpRecord w;
    w.bytes.fill(static_cast<uint8_t>(c));
    std::memcpy(w.chars(wp_off::flags), flags, 5);
    return w;
  };
  // Only a D in the first flag position deletes an entry: b and d go, while c keeps its place
  // despite a D in two later positions.
  std::vector<WpRecord> wp = {entry('a', "     "), entry('b', "D    "),
                              entry('c', " D  D"), entry('d', "D I  "),
                              entry('e', "    I")};
  dir.write("wp.dat", records(wp) + "tail");
  RunResult r = sweep({"w"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading file.\nEnd.\n");
  // The incomplete bytes at the end are dropped here, whereas mode 0 keeps them in dir.dat.
  EXPECT_EQ(dir.read("wp.dat"), records({wp[0], wp[2], wp[4]}));

  dir.write("wp.dat", records({wp[1], wp[3]}));
  ASSERT_EQ(sweep({"W"}).exit_code, 0);
  EXPECT_EQ(dir.read("wp.dat"), "");
}

TEST_F(Mbsweep, ModeWCreatesAMissingFile) {
  ASSERT_EQ(sweep({"W"}).exit_code, 0);
  EXPECT_EQ(dir.read("wp.dat"), "");
}

TEST_F(Mbsweep, FileErrorsEndWithTheReport) {
  // Value 4 is the message base path; its folder does not exist, so opening it fails after the
  // kill-flag pass has finished.
  dir.write("cfg.bbs", cfg_text({{4, "missing/mb.dat"}}));
  dir.write("dir.dat", records({make_dir(1, 0, 1, 'K'), make_dir(2, 0, 1)}));
  RunResult r = sweep({"1"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n" + kMode0 + "mode: 1  phase: 0/2\n");
  EXPECT_EQ(
      r.err,
      "\aFile I/O error:  mode: open file: mb\nAbort end. \nmbsweep: missing/mb.dat: " +
          reason(ENOENT) + kDetails);
  // The kill-flag pass before it stays done.
  EXPECT_EQ(dir_at(dir.read("dir.dat"), 1).number(), 0);

  // Rewriting the whole configuration also puts the message base path back to its default; now
  // only the temp file, value 12, is in a missing folder.
  dir.write("cfg.bbs", cfg_text({{12, "missing/temp.tmp"}}));
  dir.write("wp.dat", records({WpRecord{}}));
  r = sweep({"W"});
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(
      r.err,
      "\aFile I/O error:  mode: open file: temp\nAbort end. \nmbsweep: missing/temp.tmp: " +
          reason(ENOENT) + "\n");
  // The work file could not be opened, and the old White Pages must still be whole.
  EXPECT_EQ(dir.read("wp.dat"), records({WpRecord{}}));
}

}  // namespace
}  // namespace bbs::test
