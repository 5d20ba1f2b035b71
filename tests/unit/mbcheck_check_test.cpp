// Unit tests of the store checker's parts: where CFG.BBS values stand in
// the file, the text scan of the mb file across its read chunks, dates, gm
// rules with tabs, and JSON strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mbcheck/check.h"
#include "mbcheck/report.h"
#include "testutil.h"
#include "textstream.h"

namespace bbs::check {
namespace {

// Scans a text held in memory, so these tests need no file on disk.
CfgScan scan(const std::string& text) {
  DosTextStream in;
  in.open_memory(text);
  return scan_config(in, "cfg.bbs");
}

// The numbers only say which values the lines stand for and how many there are: values(2, 24)
// gives 23 lines of 0. Nothing in the text itself marks a line's place.
std::string values(int from, int to, const std::string& eol = "\n") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "0" + eol;  // fits every limit
  return s;
}

TEST(ScanConfig, FileLinesOfTheValues) {
  const std::string long_comment = ";" + std::string(248, 'c') + "\n";  // 199 + 50
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> first_lines;  // file lines of values 1, 2, 3 ...
    uint32_t line24;
  } cases[] = {
      {.name = "plain", .text = values(1, 24), .first_lines = {1, 2, 3}, .line24 = 24},
      {.name = "CR LF and comments",
       .text = "; head\r\n" + values(1, 2, "\r\n") + ";\r\n;\r\n" + values(3, 24),
       .first_lines = {2, 3, 6},
       .line24 = 27},
      {.name = "the rest of a long comment is a value",
       .text = long_comment + values(2, 24),
       .first_lines = {1, 2, 3},
       .line24 = 24},
      {.name = "a ^Z after the last value",
       .text = values(1, 24) + "\x1A"
                               "junk\n",
       .first_lines = {1, 2, 3},
       .line24 = 24},
  };
  for (const Case& c : cases) {
    const CfgScan s = scan(c.text);
    EXPECT_TRUE(s.fatal.empty()) << c.name;
    // Must stop the test on failure, because entries up to index 23 are read below.
    ASSERT_EQ(s.lines.size(), 24u) << c.name;
    for (size_t i = 0; i < c.first_lines.size(); ++i)
      EXPECT_EQ(s.lines[i], c.first_lines[i]) << c.name << " value " << i + 1;
    EXPECT_EQ(s.lines[23], c.line24) << c.name;
  }
}

TEST(ScanConfig, FaultsThatStopEveryProgram) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t line;
    const char* field;
    const char* code;
    unsigned value;  // the value number, comment lines not counted
  } cases[] = {
      {.name = "65 characters of a path",
       .text = "; c\n" + std::string(65, 'd') + "\n" + values(2, 24),
       .line = 2,
       .field = "msg_path",
       .code = "over-length",
       .value = 1},
      {.name = "7 characters of a call",
       .text = values(1, 12) + "QA1ABCD\n" + values(14, 24),
       .line = 13,
       .field = "bbs_call",
       .code = "over-length",
       .value = 13},
      {.name = "7 characters of a call after comments",
       .text = ";\n;\n" + values(1, 12) + "QA1ABCD\n" + values(14, 24),
       .line = 15,
       .field = "bbs_call",
       .code = "over-length",
       .value = 13},
      {.name = "23 value lines",
       .text = values(1, 23),
       .line = 24,
       .field = "line24_text",
       .code = "short-file",
       .value = 24},
      {.name = "^Z inside the file",
       .text = values(1, 10) + "\x1A" + values(11, 24),
       .line = 11,
       .field = "gm_path",
       .code = "short-file",
       .value = 11},
  };
  for (const Case& c : cases) {
    const CfgScan s = scan(c.text);
    // One fault is expected even where many values are absent, as behind the ^Z.
    ASSERT_EQ(s.fatal.size(), 1u) << c.name;
    EXPECT_EQ(s.fatal[0].place, c.line) << c.name;
    EXPECT_EQ(s.fatal[0].value, c.value) << c.name;
    EXPECT_EQ(s.fatal[0].field, c.field) << c.name;
    EXPECT_EQ(s.fatal[0].code, c.code) << c.name;
  }
  // A value of exactly its limit is fine.
  EXPECT_TRUE(scan(std::string(64, 'd') + "\n" + values(2, 24)).fatal.empty());
}

// Texts of 60000 bytes back to back over several megabytes, so that some
// straddle the scanner's read chunks; the records come in another order
// than their texts, and two records share one text.
// The standard CFG.BBS of the tests with one value line taken out, or one
// more put in after value `at` (a copy of it).
std::string cfg_without(int value, std::string text = test::cfg_text()) {
  // The comment line must be the only one and stand first, for the loop then counts plain lines to
  // reach the value. The erased span includes the newline, so the values below move up by one.
  // Removing value 4 twice takes out the old values 4 and 5.
  size_t at = text.find('\n') + 1;  // after the comment line
  for (int i = 1; i < value; ++i) at = text.find('\n', at) + 1;
  return text.erase(at, text.find('\n', at) + 1 - at);
}
std::string cfg_doubling(int value) {
  std::string text = test::cfg_text();
  size_t at = text.find('\n') + 1;
  for (int i = 1; i < value; ++i) at = text.find('\n', at) + 1;
  // Points behind the newline, so the copy goes in as a whole line directly after the original and
  // the later values move down by one.
  const size_t end = text.find('\n', at) + 1;
  return text.insert(end, text.substr(at, end - at));
}

TEST(ScanConfig, ValuesShiftedByAMissingOrAnExtraLineAreTold) {
  struct Case {
    const char* name;
    std::string text;
    std::string hint;  // empty: none
    uint32_t line = 0;
  } const cases[] = {
      {.name = "as it should be", .text = test::cfg_text(), .hint = ""},
      {.name = "a path line missing",
       .text = cfg_without(4),
       .hint = "values 16 to 20 hold numbers, which belong to values 17 (hour_offset) to "
               "21 (line21_digit): the values look shifted, as if a line were missing "
               "above line 17; the first value out of place is value 12 (temp_path) on "
               "line 13, \"QA1ABC\"; compare the file with the table of values in man 5 "
               "cfg.bbs",
       .line = 13},
      {.name = "a path line twice",
       .text = cfg_doubling(4),
       .hint =
           "values 18 to 22 hold numbers, which belong to values 17 (hour_offset) to "
           "21 (line21_digit): the values look shifted, as if an extra line stood "
           "above line 19; the first value out of place is value 13 (bbs_call) on "
           "line 14, \"temp.tmp\"; compare the file with the table of values in man 5 "
           "cfg.bbs",
       .line = 14},
      {.name = "two path lines missing",
       .text = cfg_without(4, cfg_without(4)),
       .hint = "values 15 to 19 hold numbers, which belong to values 17 (hour_offset) to "
               "21 (line21_digit): the values look shifted, as if 2 lines were missing "
               "above line 16; the first value out of place is value 11 (gm_path) on "
               "line 12, \"QA1ABC\"; compare the file with the table of values in man 5 "
               "cfg.bbs",
       .line = 12},
      {.name = "a number missing",
       .text = cfg_without(19),
       .hint =
           "values 17 to 20 hold numbers, which belong to values 17 (hour_offset) to "
           "21 (line21_digit): a line among lines 18 to 22 looks missing or extra; the "
           "first value out of place is value 21 (line21_digit) on line 22, \"TSM\"; "
           "compare the file with the table of values in man 5 cfg.bbs",
       .line = 22},
      {.name = "a number as the value before the numbers",
       .text = test::cfg_text({{16, "42"}}),
       .hint = ""},
      // Numbers everywhere are no shift that could be told.
      {.name = "every value a number", .text = values(1, 24), .hint = ""},
  };
  for (const Case& c : cases) {
    const CfgScan s = scan(c.text);
    if (c.hint.empty()) {
      // The streamed part is evaluated only if the expectation fails, so front() is not called on
      // an empty list.
      EXPECT_TRUE(s.hints.empty()) << c.name << ": " << s.hints.front().text;
      continue;
    }
    ASSERT_EQ(s.hints.size(), 1u) << c.name;
    EXPECT_EQ(s.hints[0].text, c.hint) << c.name;
    EXPECT_EQ(s.hints[0].place, c.line) << c.name;
    EXPECT_EQ(s.hints[0].code, "shifted-values") << c.name;
  }
}

// Each text takes 60001 bytes with its ^Z, so text i starts at i * 60001 and the file comes to
// 2400040 bytes. Only the records at index 25 and 33 are given a wrong size; the swapped order and
// the shared text must bring no finding.
TEST(CheckDir, TextsAcrossReadChunks) {
  test::ScratchDir dir;
  constexpr uint16_t kSize = 60000;
  constexpr uint32_t kTexts = 40;
  std::string mb;
  std::vector<DirRecord> recs;
  for (uint32_t i = 0; i < kTexts; ++i) {
    const uint32_t at = static_cast<uint32_t>(mb.size());
    mb += std::string(kSize, static_cast<char>('a' + i % 26)) + "\x1A";
    recs.push_back(test::make_dir(static_cast<uint16_t>(i + 1), at, kSize));
  }
  std::swap(recs[3], recs[30]);
  recs[20].set_text_offset(recs[19].text_offset());  // shares record 20's text
  recs[25].set_text_size(kSize - 1);                 // its ^Z is one byte later
  recs[33].set_text_size(kSize + 1);                 // reads over its ^Z
  // The swap above moved two records together with their numbers and links, so these are set again
  // from the positions. The last record's link points to 41, one past the end.
  for (uint16_t n = 1; n <= kTexts; ++n) {  // positions, as a kill-flag pass sets them
    recs[n - 1].set_number(n);
    recs[n - 1].set_prev(static_cast<uint16_t>(n - 1));
    recs[n - 1].set_next(static_cast<uint16_t>(n + 1));
    recs[n - 1].set_body_size(0);
  }
  dir.write("mb.dat", mb);
  RecordFile file;
  file.bytes = test::records(recs);
  file.length = file.bytes.size();

  std::vector<Finding> found;
  Summary sum;
  check_dir("dir.dat", file, "mb.dat", dir.file("mb.dat"), true, found, sum);
  // Two findings and no more, in the order of the records. Places count from 1, so index 25 is
  // reported as 26 and index 33 as 34.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].place, 26u);
  EXPECT_EQ(found[0].code, "no-eot");
  EXPECT_EQ(found[0].text, "no ^Z right after the text at offset " +
                               std::to_string(25u * 60001 + kSize - 1) +
                               " of mb.dat; the next ^Z is at offset " +
                               std::to_string(25u * 60001 + kSize));
  EXPECT_EQ(found[1].place, 34u);
  EXPECT_EQ(found[1].code, "eot-inside-text");
  EXPECT_EQ(sum.live, kTexts);
  EXPECT_EQ(sum.mb_bytes, mb.size());
  // Mode 1 copies each record's text up to its ^Z, the shared one twice.
  EXPECT_EQ(sum.text_in_use, uint64_t{kTexts} * (kSize + 1));
  // The text at index 20 has no record left that points to it, but the one at index 19 counts
  // twice, so the bytes in use equal the 2400040 of the file and nothing remains to be gained.
  EXPECT_EQ(sum.reclaimable, 0u);
}

// The year is 2000 plus the stored byte with no turn of the century, so 99 gives 2099. The parts
// are printed without a check of their range.
TEST(FormatDatetime, Iso8601WithTheYearInTheOrderTheProgramsCompare) {
  struct Case {
    PackedDate d;
    PackedTime t;
    const char* text;
  } cases[] = {
      {.d = {26, 6, 24}, .t = {19, 27, 30}, .text = "2026-06-24T19:27:30"},
      {.d = {0, 1, 1}, .t = {0, 0, 0}, .text = "2000-01-01T00:00:00"},
      {.d = {99, 12, 31}, .t = {23, 59, 59}, .text = "2099-12-31T23:59:59"},
      // A cut-off carried back from year 0 is the byte 255, later than
      // every stored year when compared; the bytes of a damaged record
      // show as they are.
      {.d = {255, 11, 15}, .t = {12, 0, 0}, .text = "2255-11-15T12:00:00"},
      {.d = {25, 0, 99}, .t = {24, 60, 7}, .text = "2025-00-99T24:60:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_datetime(c.d, c.t), c.text);
}

TEST(CheckGm, ATabInARuleIsAWarningByLine) {
  const FixedClock clock({25, 6, 15}, {12, 0, 0});
  const KillRuleTable table = parse_kill_rules_text(
      "; a comment\twith a tab is no rule\n"
      "A0100       >*\n"
      "A0100\t>*\n"
      "A0100       Sfor\tsale\n"
      "\n"
      "\tB0100       >*\n",
      clock);
  std::vector<Finding> found;
  check_gm("gm.txt", table, found);
  ASSERT_EQ(found.size(), 3u);
  const unsigned lines[] = {3, 4, 6};
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].file, "gm.txt");
    EXPECT_EQ(found[i].kind, "gm");
    EXPECT_EQ(found[i].place, lines[i]);
    EXPECT_EQ(found[i].code, "gm-tab");
  }
}

TEST(JsonString, EscapesQuotesBackslashesAndControlBytes) {
  EXPECT_EQ(json_string("plain"), "\"plain\"");
  EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // The length 5 has to be given, because a string made from the literal alone would stop at the
  // \0. Control characters get the long form even where JSON has a short one, as for the newline,
  // and a byte above 0x7F is escaped by its own value.
  EXPECT_EQ(json_string(std::string("\a\n\0\x7F\xE9", 5)),
            "\"\\u0007\\u000A\\u0000\\u007F\\u00E9\"");
}

}  // namespace
}  // namespace bbs::check
