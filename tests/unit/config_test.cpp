/*
 * Checks how CFG.BBS text becomes a Config and how names for work files are derived from it. The
 * parsing tests hand text, mostly built by cfg_text() or lines(), to cfg_parse() through an
 * in-memory DosTextStream. The CfgLoad tests read real files instead, with the file's name put in
 * msg_path before the call. The WorkPath tests need a filled Config first, since a work name
 * depends on the paths that are already taken.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "config.h"
#include "file_system.h"
#include "io_error.h"
#include "testutil.h"

namespace bbs {
namespace {

// Outcome of loading a CFG.BBS text.
enum class Outcome { kLoaded, kReadError, kOverLength };

// Turns the two expected exceptions into an Outcome so that a table can list them; another
// exception type escapes and fails the test. Look at cfg only after kLoaded.
Outcome load(const std::string& text, Config& cfg) {
  DosTextStream in;
  in.open_memory(text);
  try {
    cfg_parse(in, cfg);
    return Outcome::kLoaded;
  } catch (const IoError& e) {
    EXPECT_EQ(io_code(e), "rC");
    return Outcome::kReadError;
  } catch (const CfgOverLength&) {
    return Outcome::kOverLength;
  }
}

// The count matters more than the content: tests join these blocks around one special line to
// reach, or just miss, 24 values.
std::string lines(int n, const std::string& eol = "\r\n") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "0" + eol;  // fits every line's limit
  return s;
}

// Exactly 24 values are needed, and lines starting with a semicolon do not count: two comments
// around 22 values fall short. A ^Z ends the text even inside a line, so 10 lines, the line
// holding ^Z and 13 more give a read error although they add up to 24. After the 24th value it
// does no harm.
TEST(CfgParse, ValueLinesAreCountedAroundComments) {
  struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
  } cases[] = {
      {.name = "24 lines", .text = test::cfg_text(), .outcome = Outcome::kLoaded},
      {.name = "23 lines", .text = lines(23), .outcome = Outcome::kReadError},
      {.name = "25 lines, the last ignored",
       .text = lines(25),
       .outcome = Outcome::kLoaded},
      {.name = "LF only", .text = lines(24, "\n"), .outcome = Outcome::kLoaded},
      {.name = "no final line feed",
       .text = lines(23) + "x",
       .outcome = Outcome::kLoaded},
      {.name = "comment in place of a value",
       .text = ";c\n" + lines(22) + ";c\n",
       .outcome = Outcome::kReadError},
      {.name = "^Z after the 24th value",
       .text = lines(24) + "\x1Arest\n",
       .outcome = Outcome::kLoaded},
      {.name = "^Z at the start of a line before the 24th",
       .text = lines(20) + "\x1A" + lines(4),
       .outcome = Outcome::kReadError},
      {.name = "^Z inside an earlier value",
       .text = lines(10) +
               "ab\x1A"
               "cd\n" +
               lines(13),
       .outcome = Outcome::kReadError},
      {.name = "empty file", .text = "", .outcome = Outcome::kReadError},
      {.name = "path of 64 characters",
       .text = std::string(64, 'p') + "\n" + lines(23),
       .outcome = Outcome::kLoaded},
      {.name = "path of 65 characters",
       .text = std::string(65, 'p') + "\n" + lines(23),
       .outcome = Outcome::kOverLength},
      {.name = "call of 7 characters",
       .text = lines(12) + "QA1ABCD\n" + lines(11),
       .outcome = Outcome::kOverLength},
      // A line over 199 characters comes as pieces: the continuation of a
      // long comment is the next value line.
      {.name = "long comment continues as a value",
       .text = ";" + std::string(270, 'c') + "\n" + lines(23),
       .outcome = Outcome::kOverLength},
  };
  for (const auto& c : cases) {
    Config cfg;
    EXPECT_EQ(load(c.text, cfg), c.outcome) << c.name;
  }
}

TEST(CfgParse, FieldsTakeTheirLinesVerbatim) {
  Config cfg;
  std::string text =
      "; head\r\n" +
      test::cfg_text({{2, " dir with blanks "}, {13, "QA1ABC"}, {19, ""}}) + "; tail\r\n";
  ASSERT_EQ(load(text, cfg), Outcome::kLoaded);
  EXPECT_EQ(cfg.msg_path, "msg.dat");
  EXPECT_EQ(cfg.dir_path, " dir with blanks ");
  EXPECT_EQ(cfg.temp_path, "temp.tmp");
  EXPECT_EQ(cfg.bbs_call, "QA1ABC");
  EXPECT_EQ(cfg.keep_months, 0);  // empty value
  EXPECT_EQ(cfg.line24_path, "line24");
}

// Leading blanks or a tab, then one sign, then digits up to the first other character. The result
// is kept modulo 256: 999 is 3 * 256 + 231, and -9 becomes 247 (0xF7). A blank after the sign ends
// the number, so "- 1" gives 0. The digits flag tells a written "0" from text without a number.
TEST(CfgNumber, ConvertsLikeTheBbs) {
  struct Case {
    const char* text;
    uint8_t value;
    bool digits;  // a number at all, rather than 0 for want of one
  } cases[] = {{.text = "-9", .value = 0xF7, .digits = true},
               {.text = " 7", .value = 7, .digits = true},
               {.text = "+5", .value = 5, .digits = true},
               {.text = "x", .value = 0, .digits = false},
               {.text = "999", .value = 231, .digits = true},
               {.text = "", .value = 0, .digits = false},
               {.text = "\t12a", .value = 12, .digits = true},
               {.text = "-", .value = 0, .digits = false},
               {.text = "3 4", .value = 3, .digits = true},
               {.text = "0", .value = 0, .digits = true},
               {.text = " +x", .value = 0, .digits = false},
               {.text = "- 1", .value = 0, .digits = false}};
  for (const auto& c : cases) {
    EXPECT_EQ(cfg_number(c.text), c.value) << c.text;
    EXPECT_EQ(cfg_number_has_digits(c.text), c.digits) << c.text;
  }
}

TEST(CfgParse, LetterSetsKeepTheirPositions) {
  struct Case {
    const char* l22;
    const char* l23;
    std::array<uint8_t, 4> set22, set23;
  } cases[] = {
      {.l22 = "TXSM",
       .l23 = "ABAB",
       .set22 = {'T', 0, 'S', 'M'},
       .set23 = {'A', 0, 'A', 'B'}},
      {.l22 = "TxM", .l23 = "SSSS", .set22 = {'T', 0, 'M', 0}, .set23 = {'S', 0, 'S', 0}},
      {.l22 = "tsm", .l23 = "ABS", .set22 = {0, 0, 0, 0}, .set23 = {0, 0, 0, 0}},
      {.l22 = "", .l23 = "", .set22 = {0, 0, 0, 0}, .set23 = {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Config cfg;
    ASSERT_EQ(load(test::cfg_text({{22, c.l22}, {23, c.l23}}), cfg), Outcome::kLoaded);
    EXPECT_EQ(cfg.line22_letters, c.set22) << c.l22;
    EXPECT_EQ(cfg.line23_letters, c.set23) << c.l23;
  }
}

TEST(CfgParse, NulByteEndsTheValue) {
  Config cfg;
  // The explicit length 4 keeps the NUL and the r in the string; without it the literal would end
  // at "di" and the test would prove nothing.
  std::string text = test::cfg_text({{2, std::string("di\0r", 4)}});
  ASSERT_EQ(load(text, cfg), Outcome::kLoaded);
  EXPECT_EQ(cfg.dir_path, "di");
}

TEST(CfgLoad, MissingFileIsAnOpenError) {
  test::ScratchDir dir;
  Config cfg;
  cfg.msg_path = dir.file("none.bbs");
  try {
    cfg_load(cfg);
    // Without this, a load that throws nothing would pass, as the check of the report sits in the
    // handler.
    FAIL() << "loaded a missing file";
  } catch (const IoError& e) {
    EXPECT_EQ(io_error_report(e), "\aFile I/O error:  mode: open file: cfg\nAbort end. ");
  }
}

}  // namespace
}  // namespace bbs

namespace bbs {
namespace {

// Ties the example in docs to these values: a change to either needs the same change in the other.
TEST(CfgLoad, TheDocumentedExampleLoads) {
  Config cfg;
  cfg.msg_path = std::string(BBS_SOURCE_DIR) + "/docs/cfg.bbs.example";
  cfg_load(cfg);
  EXPECT_EQ(cfg.dir_path, "dir.dat");
  EXPECT_EQ(cfg.gm_path, "gm.txt");
  EXPECT_EQ(cfg.temp_path, "temp.tmp");
  EXPECT_EQ(cfg.bbs_call, "QA1ABC");
  EXPECT_EQ(cfg.keep_months, 6);
  EXPECT_EQ(cfg.line24_path, "line24.dat");
}

}  // namespace
}  // namespace bbs

namespace bbs {
namespace {

TEST(WorkPath, NeverNamesAConfiguredFile) {
  struct Case {
    std::map<int, std::string> lines;
    const char* suffix;
    const char* want;
  } cases[] = {
      {.lines = {}, .suffix = ".mb", .want = "temp.tmp.mb"},
      {.lines = {{12, "t"}, {2, "t.dir"}}, .suffix = ".dir", .want = "t.dir.dir"},
      {.lines = {{12, "t"}, {4, "./t.mb"}}, .suffix = ".mb", .want = "t.mb.mb"},
      {.lines = {{12, "t"}, {4, "t.mb"}, {5, "t.mb.mb"}},
       .suffix = ".mb",
       .want = "t.mb.mb.mb"},
      {.lines = {{12, "w/t"}, {5, "w//t.wp"}}, .suffix = ".wp", .want = "w/t.wp.wp"},
      {.lines = {{12, "t"}, {2, "t.dir"}}, .suffix = ".wp", .want = "t.wp"},
  };
  for (const auto& c : cases) {
    Config cfg;
    DosTextStream in;
    const std::string text = test::cfg_text(c.lines);
    in.open_memory(text);
    cfg_parse(in, cfg);
    EXPECT_EQ(work_path(cfg, c.suffix), c.want) << c.want;
  }
}

TEST(WorkPath, NeverNamesAFileThatALinkLeadsTo) {
  namespace fs = std::filesystem;
  test::ScratchDir dir;
  fs::create_directory(dir.file("data"));
  // The target has to exist, because the last check relies on comparing the files themselves.
  dir.write("data/dir2.dat", "archive");
  // The dir2 file is reached through a link named like a work file.
  fs::create_symlink("data/dir2.dat", dir.file("t.dir2"));
  Config cfg;
  cfg.temp_path = dir.file("t");
  // dir2_path holds the link's target, so comparing it as text with t.dir2 finds no match. Writing
  // a work file under that name would go through the link into the archive.
  cfg.dir2_path = follow_links(dir.file("t.dir2"));
  cfg.as_written[3] = dir.file("t.dir2");
  EXPECT_EQ(work_path(cfg, ".dir2"), dir.file("t.dir2.dir2"));
  cfg.as_written[3].clear();  // found by the file's identity alone
  EXPECT_EQ(work_path(cfg, ".dir2"), dir.file("t.dir2.dir2"));
}

}  // namespace
}  // namespace bbs
