// End-to-end tests of mblift: the command line, and the sample 0.60 file
// set converted and then swept by mbsweep 2 into a sound store.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

// Expected at the head of stdout in every mblift run whose output is compared, whether the run
// succeeds or fails.
const std::string kBanner =
    banner("TARVEN  from 0.60 to 0.70 file converter",
           "Moves a 0.60 message store and White Pages into the 0.70 layout.");
// Expected on stdout, with exit code 1 and nothing on stderr, when the command line has fewer than
// two arguments, so a lone w gets it too.
const std::string kUsage =
    "Usage:\n"
    "mblift (dir) (mb) [(cfg)]\n"
    "mblift w (wp) [(cfg)]\n"
    "        dir   TARVEN 0.60 dir file\n"
    "        mb    TARVEN 0.60 mb file\n"
    "        w     TARVEN 0.60 WP convert switch\n"
    "        wp    TARVEN 0.60 WP file\n"
    "        cfg   TARVEN configuration file\n";
// Pins the clock for every program the tests start. The update dates of {25, 12, 31} expected in
// the White Pages below come from this value, so change them together.
const std::vector<std::string> kNow = {"BBS_TEST_NOW=251231120000"};

// googletest builds a new fixture object for each test, so each one starts with its own ScratchDir
// and files left by one cannot reach the other.
class Mblift : public ::testing::Test {
 protected:
  // Runs the program inside the scratch directory, which is why the tests can pass bare file names
  // and then read the results through dir.
  RunResult run(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {bin(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path(), "", kNow);
  }
  RunResult lift(const std::vector<std::string>& args) { return run("mblift", args); }
  ScratchDir dir;
};

// The rows share one directory and run in order. The row that converts old.wp expects wp.dat to be
// newly created, so no earlier row may leave a wp.dat behind.
TEST_F(Mblift, CommandLine) {
  dir.write("other.cfg", cfg_text());
  // One record's worth of blanks: 128 bytes are reported as one converted entry and give a wp.dat
  // of 128 bytes.
  dir.write("old.wp", std::string(128, ' '));
  const std::string read = kBanner + "Reading file.\n";
  auto missing = [](const std::string& name) {
    return "mblift: " + name + ": " + reason(ENOENT) + "\n";
  };
  // The 65 is fixed in the text, so pass only names of exactly that length, the shortest that
  // breaks the limit of 64. These rows expect no "Make WP" line: the length is refused before
  // conversion is announced.
  auto too_long = [](const std::string& name) {
    return "\afile name too long\nmblift: " + name + ": 65 characters, more than 64\n";
  };
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {.args = {}, .code = 1, .out = kBanner + kUsage, .err = ""},
      {.args = {"w"}, .code = 1, .out = kBanner + kUsage, .err = ""},
      // No cfg.bbs here: the configuration fails before any 0.60 file is opened.
      {.args = {"missing.dir", "missing.mb"},
       .code = 16,
       .out = read,
       .err =
           "\aFile I/O error:  mode: open file: cfg\nAbort end. \n" + missing("cfg.bbs")},
      {.args = {"missing.dir", "missing.mb", "other.cfg"},
       .code = 1,
       .out = read + "Make dir & mb\n\aopen error dir file\n",
       .err = missing("missing.dir")},
      // Only a single w or W is the switch.
      {.args = {"wp", "old.wp", "other.cfg"},
       .code = 1,
       .out = read + "Make dir & mb\n\aopen error dir file\n",
       .err = missing("wp")},
      {.args = {"W", "missing.wp", "other.cfg"},
       .code = 1,
       .out = read + "Make WP\n\aopen error WP file\n",
       .err = missing("missing.wp")},
      {.args = {"w", "old.wp", "other.cfg", "ignored"},
       .code = 0,
       .out = read + "Make WP\n",
       .err = "mblift: wp.dat did not exist: created\nmblift: 1 White Pages entry "
              "converted, 0 refused\n"},
      {.args = {"w", std::string(65, 'n'), "other.cfg"},
       .code = 1,
       .out = read,
       .err = too_long(std::string(65, 'n'))},
      {.args = {"w", "old.wp", std::string(65, 'c')},
       .code = 1,
       .out = read,
       .err = too_long(std::string(65, 'c'))},
  };
  for (const auto& c : cases) {
    // Labels a failure with the first argument and the argument count, for example "w ... (4)" for
    // the row with the ignored extra argument.
    std::string name = c.args.empty()
                           ? "(none)"
                           : c.args[0] + " ... (" + std::to_string(c.args.size()) + ")";
    RunResult r = lift(c.args);
    EXPECT_EQ(r.exit_code, c.code) << name;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
  }
  // Only the run that converted wrote a 0.70 file.
  EXPECT_FALSE(dir.exists("dir.dat") || dir.exists("mb.dat"));
  // Still one record: the two rows after the successful one fail on a name's length and must leave
  // its output alone.
  EXPECT_EQ(dir.read("wp.dat").size(), 128u);
}

// Follows the store as mbsweep 2 leaves it: every live record numbered by
// its position and linked to its neighbours, every text where its record
// says, back to back, and every White Pages message number in range.
void expect_sound_store(const ScratchDir& dir, size_t messages) {
  const Bytes d = dir.read("dir.dat"), mb = dir.read("mb.dat"), wp = dir.read("wp.dat");
  // A failed ASSERT leaves only this helper, not the calling test. It stops here so that the loop
  // does not read records that are not there.
  ASSERT_EQ(d.size(), messages * DirRecord::kSize);
  // Running sum of the text lengths plus one end byte each. It is where the next text has to
  // start.
  uint32_t offset = 0;
  // Positions count from 1, so the first record's prev is 0 and the last one's next is one past
  // the end, 7 for six messages.
  for (size_t n = 1; n <= messages; ++n) {
    const DirRecord r = dir_at(d, n);
    EXPECT_EQ(r.number(), n);
    EXPECT_EQ(r.prev(), n - 1);
    EXPECT_EQ(r.next(), n + 1);
    EXPECT_EQ(r.text_offset(), offset) << n;
    EXPECT_LE(r.body_size(), r.text_size()) << n;
    // Guards the substr and the index below. The extra 1 is the \x1A that ends each text and is
    // not counted in text_size.
    ASSERT_LE(offset + r.text_size() + 1u, mb.size()) << n;
    const std::string text = mb.substr(offset, r.text_size());
    EXPECT_EQ(text.find('\x1A'), std::string::npos) << n;
    EXPECT_EQ(mb[offset + r.text_size()], '\x1A') << n;
    offset += r.text_size() + 1u;
  }
  // Nothing may follow the last end byte, such as text left over from a dropped message.
  EXPECT_EQ(offset, mb.size());
  ASSERT_EQ(wp.size() % WpRecord::kSize, 0u);
  for (size_t i = 1; i <= wp.size() / WpRecord::kSize; ++i) {
    const WpRecord w = wp_at(wp, i);
    // Only the upper bound is checked, so a pointer of 0 passes.
    for (size_t off : {wp_off::msg_ptr_1, wp_off::msg_ptr_2, wp_off::msg_ptr_3})
      EXPECT_LE(w.u16(off), messages) << "entry " << i;
  }
}

TEST_F(Mblift, SampleConvertsAndSweepsSound) {
  // The later steps all work on the files this run puts in the scratch directory, so the test
  // stops if it fails.
  RunResult r = run("mksample60", {"."});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // The White Pages go first because the message run adds to them: its expected counts, 5 learned
  // and 2 new, assume these three entries are already there.
  r = lift({"w", "wp6.dat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Reading file.\nMake WP\n");
  EXPECT_EQ(r.err,
            "mblift: wp.dat did not exist: created\n"
            "mblift: 3 White Pages entries converted, 0 refused\n");
  EXPECT_EQ(dir.read("wp.dat").size(), 3u * WpRecord::kSize);

  r = lift({"dir6.dat", "mb6.dat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(
      r.err,
      "mblift: dir.dat did not exist: created\nmblift: mb.dat did not exist: created\n"
      // The three entries there are updated, two are added (below).
      "mblift: 6 messages converted, 0 refused, 5 White Pages entries learned (2 new)\n");
  // Messages 2 and 5 are killed and not converted.
  EXPECT_EQ(r.out, kBanner +
                       "Reading file.\nMake dir & mb\n"
                       "seqno:     1   pn:1\nsubject: Club meeting on Friday\n"
                       "seqno:     3   pn:4\nsubject: Antenna for sale\n"
                       "seqno:     4   pn:7\nsubject: Re: Club meeting\n"
                       "seqno:     6   pn:9\nsubject: Net tonight\n"
                       "seqno:     7   pn:10\nsubject: No text, just a subject\n"
                       "seqno:     8   pn:11\nsubject: Hello from a new station\n");
  // The top R: line carries the 10:12 expected in the record's date and time fields; the bottom
  // one carries the 09:30 and the 815@QC3DEF expected in r_time and origin_id.
  const std::string t1 =
      "R:250902/1012Z @:QB2XYZ.#13.JPN.AS #:4711 Z:123-45\r\n"
      "R:250902/0930Z 815@QC3DEF.#13.JPN.AS\r\n";
  const std::string b1 =
      "Hello all,\r\nthe club meets on Friday at 19:00.\r\n73 de QC3DEF\r\n";
  // 244 characters with no line end inside; the text file must hold it unbroken.
  const std::string long_line =
      "A line longer than one piece: " + std::string(200, '=') + " and its tail.";
  // Six texts in message order, each closed by \x1A. The \x1A standing alone is message 7, which
  // has only a subject.
  EXPECT_EQ(
      dir.read("mb.dat"),
      t1 + b1 + "\x1A" +
          "R:251021/0700 99@QF6MNO.#27.JPN.AS Z:567-89\r\n"
          "A three-element yagi, hardly used.\r\n" +
          long_line +
          "\r\n\x1A"
          "I will be there.\r\nQA1ABC\r\n\x1A"
          "R:251111/1100Z @:QX.#13.JPN.AS\r\nNet at 21:00 on the usual frequency.\r\n\x1A"
          "\x1A"
          "R:251201/0800Z @:QB2XYZ.#13.JPN.AS #:5120\r\nFirst message from here. 73\r\n\x1A");
  // Taken before mbsweep runs, since the checks below describe the directory as mblift leaves it.
  const Bytes converted = dir.read("dir.dat");
  ASSERT_EQ(converted.size(), 6u * DirRecord::kSize);
  {
    // The whole record is compared byte by byte, so a field not set here must come out as a
    // default DirRecord has it.
    DirRecord want;
    // Pads or cuts the text to exactly the field width and copies it without a terminator: "ALL"
    // in 6 becomes "ALL" and three blanks. The pad differs between fields, and a wrong one fails
    // the comparison.
    auto put = [&](size_t off, const std::string& text, size_t width, char pad) {
      std::string f = text;
      f.resize(width, pad);
      std::memcpy(want.chars(off), f.data(), width);
    };
    want.set_number(1);
    put(dir_off::type, "B  ", 3, ' ');
    // 90 bytes of R: lines and 62 of body give 152. The \x1A is not counted, so the next text
    // starts at 153.
    want.set_text_size(static_cast<uint16_t>(t1.size() + b1.size()));
    want.set_body_size(static_cast<uint16_t>(b1.size()));
    put(dir_off::to_call, "ALL", 6, ' ');
    put(dir_off::at_address, "JPN", 36, ' ');
    put(dir_off::from_call, "QC3DEF", 6, ' ');
    put(dir_off::origin_address, "QC3DEF.#13.JPN.AS", 36, ' ');
    want.set_date(dir_off::date, {25, 9, 2});
    want.set_time(dir_off::time, {10, 12, 0});
    put(dir_off::subject, "Club meeting on Friday", 80, '\0');
    put(dir_off::bid, "815_QC3DEF", 12, '\0');
    want.set_date(dir_off::r_date, {25, 9, 2});
    want.set_time(dir_off::r_time, {9, 30, 0});
    put(dir_off::origin_id, "815@QC3DEF", 16, '\0');
    put(dir_off::spare_text, "", 10, ' ');
    put(dir_off::local_call, "QA1ABC", 6, '\0');
    put(dir_off::mark, "E", 1, ' ');
    // Message 2 was killed and left out, yet the link still names it.
    want.set_next(2);
    EXPECT_EQ(converted.substr(0, DirRecord::kSize), to_bytes(want));
  }
  // Numbers still say 0.60 positions until the directory is compacted.
  EXPECT_EQ(dir_at(converted, 2).number(), 3);
  EXPECT_EQ(dir_at(converted, 2).next(), 4);
  EXPECT_EQ(dir_at(converted, 2).prev(), 2);
  const DirRecord first = dir_at(converted, 1);
  EXPECT_EQ(std::string(first.chars(dir_off::origin_id), 16),
            std::string("815@QC3DEF\0\0\0\0\0\0", 16));
  // The R: line without Z moved by the hour offset of -9.
  const DirRecord third = dir_at(converted, 2);
  // 07:00 on 21 October less nine hours is 22:00 on the 20th, so the date has to move along with
  // the time.
  EXPECT_EQ(third.get_date(dir_off::r_date), (PackedDate{25, 10, 20}));
  EXPECT_EQ(third.get_time(dir_off::r_time), (PackedTime{22, 0, 0}));
  // Learning added the BBS of entry QF6MNO and the new sender QG7PQR.
  const Bytes wp = dir.read("wp.dat");
  ASSERT_EQ(wp.size(), 5u * WpRecord::kSize);
  {
    // A new BBS of entry: the date of its R: line after the hour shift.
    WpRecord want;
    std::memcpy(want.chars(wp_off::call), "QF6MNO", 6);
    want.set_date(wp_off::first_date, {25, 10, 20});
    want.set_date(wp_off::update_date, {25, 12, 31});
    want.set_date(wp_off::extra_date, {88, 1, 1});
    std::memcpy(want.chars(wp_off::flags), "    I", 5);
    std::memcpy(want.chars(wp_off::zip_code), "567-89", 6);
    std::string home = "QF6MNO.#27.JPN.AS";
    home.resize(36, ' ');
    std::memcpy(want.chars(wp_off::home_address), home.data(), 36);
    want.set_u16(wp_off::msg_ptr_3, 1);
    want.bytes[wp_off::aux_d] = 20;
    // Entries 1 to 3 came from wp6.dat, so the learned ones follow as 4 and 5.
    EXPECT_EQ(to_bytes(wp_at(wp, 4)), to_bytes(want));
  }
  EXPECT_EQ(std::string(wp_at(wp, 5).chars(wp_off::call), 6), "QG7PQR");
  // An entry that was already there gets the pinned current date when a message updates it.
  EXPECT_EQ(wp_at(wp, 1).get_date(wp_off::update_date), (PackedDate{25, 12, 31}));

  r = run("mbsweep", {"2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Still six: the killed messages were dropped by mblift, so the sweep has none to remove.
  expect_sound_store(dir, 6);
  // A second judgement on the swept store by a separate program, whose output is shown if it
  // objects.
  r = run("mbcheck", {});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace
}  // namespace bbs::test
