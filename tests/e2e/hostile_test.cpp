// Hostile files: damaged, oversized and hand-edited inputs that operators'
// programs meet. Each case runs a built program on them and states its whole
// outcome: exit code, the key message, and what the files hold afterwards.
// Whatever the input, a program ends with one of its own exit codes (never
// a signal) and loses nothing silently.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

// Runs the built programs on prepared bad inputs and compares what they leave with exact
// expectations. Most tests are tables: a case holds the input bytes, and a loop writes them to a
// scratch folder, runs one program there, then compares exit code, messages and files. Small
// builders make the records, rule lines and old-format blocks, so a case spells out just the bytes
// that matter. The last test also needs a serial device, which a helper thread plays on a
// pseudo-terminal while the program runs.
constexpr char kZ = '\x1A';
// Every dated decision is taken at this moment; the records are older.
const std::vector<std::string> kNow = {"BBS_TEST_NOW=250615120000"};

// Takes the record by value and returns the changed copy, so a case can build a damaged link
// inside its initializer without a named variable. The link isn't compared with the record's own
// number or the size of the file, since links to itself and backwards are what the cases need.
DirRecord with_next(DirRecord r, uint16_t next) {
  r.set_next(next);
  return r;
}

// Both copies write characters without a terminating NUL, as the fields have a fixed width. The
// call is blank-padded to 6 characters by hand; of the address only strlen(at) bytes change and
// the rest keeps what make_dir put there. The caller must pass an address that fits the field.
DirRecord addressed(DirRecord r, const char* at) {
  std::memcpy(r.chars(dir_off::to_call), "ALL   ", 6);
  std::memcpy(r.chars(dir_off::at_address), at, std::strlen(at));
  return r;
}

// Copies exactly 6 bytes of the call, so a shorter call sign must be padded with blanks by the
// caller or the copy reads past its end. p1 to p3 are message numbers and may lie beyond the
// directory on purpose.
WpRecord wp_entry(const char* call, uint16_t p1, uint16_t p2, uint16_t p3) {
  WpRecord w;
  std::memcpy(w.chars(wp_off::call), call, 6);
  std::memset(w.chars(wp_off::flags), ' ', 5);
  w.set_u16(wp_off::msg_ptr_1, p1);
  w.set_u16(wp_off::msg_ptr_2, p2);
  w.set_u16(wp_off::msg_ptr_3, p3);
  return w;
}

// Builds one fixed-column line: with 4 characters of ages, cond falls on column 13 and the pattern
// starts on column 14. Ages of another length would shift both. Nothing requires digits here,
// which lets GmFiles pass "xx00".
std::string gm_rule(const std::string& ages, char cond, const std::string& pattern) {
  return "A" + ages + "       " + cond + pattern + "\r\n";
}

// GoogleTest constructs a new fixture for each TEST_F, so dir is a folder of that test alone.
// Table loops that need a clean folder per case declare a ScratchDir of their own and call
// run_program directly instead of run().
class Hostile : public ::testing::Test {
 protected:
  // Puts the path of the built program in front of the arguments and runs it inside dir, which is
  // why the tests can pass plain file names such as old.wp.
  RunResult run(const std::string& prog, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {bin(prog)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path(), "", env);
  }
  ScratchDir dir;
};

// A store case: the files before, the mode, and what must come out.
struct StoreCase {
  const char* name;
  std::string mode;
  // Contents of the four input files, written as given. The names in the folder are dir.dat,
  // mb.dat, wp.dat and gm.txt, which the text from cfg_text() has to agree with.
  Bytes dir, mb, wp, gm;
  int code;
  std::string err;  // exact standard error
  // Called for each case, also for those that must fail, so it has to be set: calling an empty
  // std::function throws. Lambdas that capture by reference work because the table and the locals
  // they use live in the same test body.
  std::function<void(const ScratchDir&)> check;
};

TEST_F(Hostile, DamagedStores) {
  const Bytes hello = "HELLO\r\n";
  // Each text is 7 characters and its ^Z, 8 bytes, so the first starts at offset 0 and the second
  // at 8. The make_dir calls below repeat these numbers: make_dir(2, 8, 7) is record 2 with the 7
  // characters of WORLD and its line end.
  const Bytes two_texts = hello + kZ + "WORLD\r\n" + kZ;
  std::vector<DirRecord> three = {make_dir(1, 0, 7), make_dir(2, 8, 7),
                                  make_dir(3, 0, 7)};

  // 32767 records are what a directory can address; the partial record
  // after them is no record and stays as it is.
  Bytes full_dir;
  // The 7 extra bytes are the length of "partial", which a later case cuts off again with
  // full_dir.size() - 7 before it appends a whole record. Changing that word means changing both
  // numbers and the substr in the check.
  full_dir.reserve(32767 * DirRecord::kSize + 7);
  for (uint32_t n = 1; n <= 32767; ++n)
    full_dir += to_bytes(make_dir(static_cast<uint16_t>(n), 0, 7, n == 2 ? 'K' : ' '));
  full_dir += "partial";

  StoreCase cases[] = {
      {.name = "next pointing backwards and at itself: mode K visits every record",
       .mode = "K",
       .dir = records({with_next(make_dir(1, 0, 7), 1), with_next(make_dir(2, 0, 7), 1),
                       with_next(make_dir(3, 0, 7), 2)}),
       .mb = two_texts,
       .wp = "",
       .gm = gm_rule("0000", '>', "*"),
       .code = 0,
       .err = "",
       .check =
           [](const ScratchDir& d) {
             // The links run 1 to 1, 2 to 1 and 3 to 2. A run that followed them from record 1
             // would stay there for ever and leave 2 and 3 unmarked, so three K's show that
             // records are taken by their position in the file.
             Bytes f = d.read("dir.dat");
             ASSERT_EQ(f.size(), 3 * DirRecord::kSize);
             for (size_t n = 1; n <= 3; ++n) EXPECT_EQ(dir_at(f, n).status(), 'K') << n;
           }},
      {.name = "next pointing backwards: mode 1 relinks first and keeps every text",
       .mode = "1",
       .dir = records({with_next(make_dir(1, 0, 7), 1), with_next(make_dir(2, 8, 7), 0)}),
       .mb = two_texts,
       .wp = "",
       .gm = "",
       .code = 0,
       .err = "",
       .check =
           [&](const ScratchDir& d) {
             // Nothing is deleted ahead of record 2, so its text has no reason to move: the mb
             // file stays identical and the offset stays 8.
             EXPECT_EQ(d.read("mb.dat"), two_texts);
             EXPECT_EQ(dir_at(d.read("dir.dat"), 2).text_offset(), 8u);
           }},
      {.name = "text_offset beyond the end of the mb file: refused, as a wrong mb file",
       .mode = "1",
       .dir = records({make_dir(1, 0, 7), make_dir(2, 5000, 7)}),
       .mb = hello + kZ,
       .wp = "",
       .gm = "",
       .code = 1,
       .err =
           "\amb file (CFG.BBS value 4) holds 8 bytes, but the text of record 2 of the "
           "dir file starts at byte 5000; check value 4\n",
       .check =
           [&](const ScratchDir& d) {
             // The refusal has to come before the first write. Comparing both files in full shows
             // that record 1, which is sound, wasn't processed either.
             EXPECT_EQ(d.read("mb.dat"), hello + kZ);
             EXPECT_EQ(d.read("dir.dat"),
                       records({make_dir(1, 0, 7), make_dir(2, 5000, 7)}));
           }},
      {.name = "a last text without ^Z ends at the end of the file",
       .mode = "1",
       .dir = records({make_dir(1, 0, 7), make_dir(2, 8, 7)}),
       .mb = hello + kZ + "WORLD\r\n",
       .wp = "",
       .gm = "",
       .code = 0,
       .err = "",
       .check = [&](const ScratchDir& d) { EXPECT_EQ(d.read("mb.dat"), two_texts); }},
      {.name = "text_size larger than the text: the text ends at its ^Z",
       .mode = "1",
       .dir = records({make_dir(1, 0, 900), make_dir(2, 8, 7)}),
       .mb = two_texts,
       .wp = "",
       .gm = "",
       .code = 0,
       .err = "",
       .check =
           [&](const ScratchDir& d) {
             // Record 1 claims 900 characters, but the whole file has 16 bytes. Going by the
             // claimed size would run into WORLD; ending at ^Z leaves record 2 at offset 8.
             EXPECT_EQ(d.read("mb.dat"), two_texts);
             EXPECT_EQ(dir_at(d.read("dir.dat"), 2).text_offset(), 8u);
           }},
      {.name = "32767 records and a partial record",
       .mode = "0",
       .dir = full_dir,
       .mb = "",
       .wp = "",
       .gm = "",
       .code = 0,
       .err = "",
       .check =
           [&](const ScratchDir& d) {
             Bytes f = d.read("dir.dat");
             ASSERT_EQ(f.size(), full_dir.size());
             EXPECT_EQ(f.substr(f.size() - 7), "partial");
             // Record 2 was the one built with status K. Mode 0 sets its number to 0 and takes it
             // out of the chain, so record 1 now points past it to 3.
             EXPECT_EQ(dir_at(f, 2).number(), 0);
             EXPECT_EQ(dir_at(f, 1).next(), 3);
             // The last record points one past the end, 32768, which fits an unsigned 16-bit field
             // but would be negative in a signed one.
             EXPECT_EQ(dir_at(f, 32767).next(), 32768);
             EXPECT_EQ(dir_at(f, 32767).prev(), 32766);
           }},
      {.name = "a record number past 32767 cannot be reached: seek error, nothing lost",
       .mode = "1",
       .dir = full_dir.substr(0, full_dir.size() - 7) + to_bytes(make_dir(32768, 0, 7)),
       .mb = hello + kZ,
       .wp = "",
       .gm = "",
       .code = 16,
       .err = "\aFile I/O error:  mode: seek file: dir\nAbort end. \nmbsweep: dir.dat: " +
              reason(EFBIG) + "; run mbcheck cfg.bbs for the details\n",
       .check = [&](const ScratchDir& d) { EXPECT_EQ(d.read("mb.dat"), hello + kZ); }},
      {.name = "WP message numbers beyond the directory become the last live number",
       .mode = "2",
       .dir = records(three),
       .mb = two_texts,
       .wp = to_bytes(wp_entry("QA1ABC", 4, 60000, 3)) +
             to_bytes(wp_entry("QB2XYZ", 0, 2, 0)),
       .gm = "",
       .code = 0,
       .err = "mbsweep: dir2.dat did not exist: created empty\n",
       .check =
           [&](const ScratchDir& d) {
             Bytes wp = d.read("wp.dat");
             ASSERT_EQ(wp.size(), 2 * WpRecord::kSize);
             // The last live number is 3. In the first entry 4 and 60000 both become 3 and the 3
             // stays; in the second entry 2 is a live number and must come through unchanged.
             WpRecord a = wp_at(wp, 1), b = wp_at(wp, 2);
             EXPECT_EQ(a.u16(wp_off::msg_ptr_1), 3);
             EXPECT_EQ(a.u16(wp_off::msg_ptr_2), 3);
             EXPECT_EQ(a.u16(wp_off::msg_ptr_3), 3);
             EXPECT_EQ(b.u16(wp_off::msg_ptr_2), 2);
           }},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    d.write("cfg.bbs", cfg_text());
    d.write("dir.dat", c.dir);
    d.write("mb.dat", c.mb);
    // A case without WP bytes gets no wp.dat at all, whereas the other files are written even when
    // they have no content.
    if (!c.wp.empty()) d.write("wp.dat", c.wp);
    d.write("gm.txt", c.gm);
    RunResult r = run_program({bin("mbsweep"), c.mode}, d.path(), "", kNow);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    // The closing line is expected of successful runs; for the others the exact error text above
    // already fixes how the run ended.
    if (c.code == 0) {
      EXPECT_TRUE(r.out.ends_with("End.\n")) << r.out;
    }
    c.check(d);
  }
}

TEST_F(Hostile, GmFiles) {
  const std::vector<DirRecord> recs = {addressed(make_dir(1, 0, 7), "EU.#13"),
                                       addressed(make_dir(2, 8, 7), "JPN")};
  // 200 rules that match neither record, one malformed line as number 201, then 49 rules with the
  // pattern "*", 250 in all. If reading went on past 200, those last rules would mark both records
  // K, so two blank statuses prove the cut.
  std::string many;
  for (int i = 0; i < 200; ++i) many += gm_rule("0000", '>', "NOBODY");
  many += std::string(49, 'x') + "\r\n";  // rule 201 and later: ignored
  for (int i = 0; i < 49; ++i) many += gm_rule("0000", '>', "*");

  struct Case {
    const char* name;
    std::string gm;
    std::string err_has;  // a warning names the gm line
    // Expected status by position: element 0 belongs to record 1. In the last case the "*" rule
    // has a letter in its ages and is skipped, then "@" with JPN marks record 2 and leaves record
    // 1, addressed to EU.#13, blank.
    std::vector<char> status;
  } cases[] = {
      {.name = "250 rules: those after the 200th are ignored with a warning",
       .gm = many,
       .err_has = "gm line 201",
       .status = {' ', ' '}},
      {.name = "non-digit ages: the rule never applies",
       .gm = gm_rule("xx00", '>', "*") + gm_rule("01y0", '@', "*"),
       .err_has = "gm line 1",
       .status = {' ', ' '}},
      {.name = "a sound rule after a non-digit one still applies",
       .gm = gm_rule("0a00", '>', "*") + gm_rule("0000", '@', "JPN"),
       .err_has = "gm line 1",
       .status = {' ', 'K'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("cfg.bbs", cfg_text());
    // The folder is shared by all rounds here, so the records are written afresh each time; a K
    // set in one round would otherwise still be there in the next.
    dir.write("dir.dat", records(recs));
    dir.write("mb.dat", Bytes("HELLO\r\n") + kZ + "WORLD\r\n" + kZ);
    dir.write("gm.txt", c.gm);
    RunResult r = run("mbsweep", {"K"}, kNow);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    Bytes f = dir.read("dir.dat");
    for (size_t n = 1; n <= c.status.size(); ++n)
      EXPECT_EQ(dir_at(f, n).status(), c.status[n - 1]);
  }
}

TEST_F(Hostile, ConfigurationFiles) {
  const std::string details = "; run mbcheck cfg.bbs for the details\n";
  const std::string made = "mbsweep: dir.dat did not exist: created empty\n";
  // Builds the complete expected message for an over-length value. length is passed as text
  // because a value that fills a whole read can be reported only as "199 characters or more".
  auto over = [&](const std::string& value, const std::string& length, int limit) {
    return "\aover length record CFG.BBS file\nmbsweep: cfg.bbs: value " + value +
           " is " + length + ", more than " + std::to_string(limit) + details;
  };
  std::string base = cfg_text();
  // The last line is "line24" with CR and LF, 8 characters in total. Cutting 2 removes the line
  // end; the ^Z case further down cuts all 8, puts ^Z there and adds the line again behind it.
  std::string no_final_lf = base.substr(0, base.size() - 2);
  // The explicit lengths, 12 here and 8 below, are needed because a std::string made from a plain
  // literal would stop at the NUL and the byte under test would be lost.
  std::string nul_in_value = cfg_text({{2, std::string("dir.dat\0junk", 12)}});
  std::string nul_line = cfg_text({{2, std::string("\0dir.dat", 8)}});
  struct Case {
    const char* name;
    // For the long comments, count the semicolon too. With 197 c's and the line feed one read
    // takes 199 characters. With 198 the line feed is left over, with 199 "c" and the line feed
    // are; either way one extra value comes first, so value 13 receives the 8 characters meant for
    // value 12 and breaks its limit of 6.
    std::string cfg;
    int code;
    std::string err;
    const char* dir_file;  // the dir file mode 0 must have made, or null
  } cases[] = {
      {.name = "a NUL byte ends the value",
       .cfg = nul_in_value,
       .code = 0,
       .err = made,
       .dir_file = "dir.dat"},
      {.name = "a NUL byte first: an empty path cannot be opened",
       .cfg = nul_line,
       .code = 16,
       .err =
           "\aFile I/O error:  mode: open file: dir\nAbort end. \nmbsweep: empty path: " +
           reason(ENOENT) + details,
       .dir_file = nullptr},
      // One read takes at most 199 characters, the line feed included.
      {.name = "a comment of 198 characters and its line feed is one read",
       .cfg = ";" + std::string(197, 'c') + "\n" + base,
       .code = 0,
       .err = made,
       .dir_file = "dir.dat"},
      {.name =
           "a comment of 199 characters leaves its line feed as an empty value, shifting the rest",
       .cfg = ";" + std::string(198, 'c') + "\n" + base,
       .code = 16,
       .err = over("13 (bbs_call)", "8 characters", 6),
       .dir_file = nullptr},
      {.name = "a comment of 200 characters continues as a value line, shifting the rest",
       .cfg = ";" + std::string(199, 'c') + "\n" + base,
       .code = 16,
       .err = over("13 (bbs_call)", "8 characters", 6),
       .dir_file = nullptr},
      // One read holds 199 characters: the line may go on beyond them.
      {.name = "a value of 199 characters is over length",
       .cfg = cfg_text({{2, std::string(199, 'd')}}),
       .code = 16,
       .err = over("2 (dir_path)", "199 characters or more", 64),
       .dir_file = nullptr},
      {.name = "a value of 200 characters is over length",
       .cfg = cfg_text({{5, std::string(200, 'w')}}),
       .code = 16,
       .err = over("5 (wp_path)", "199 characters or more", 64),
       .dir_file = nullptr},
      {.name = "no line feed after the last value",
       .cfg = no_final_lf,
       .code = 0,
       .err = made,
       .dir_file = "dir.dat"},
      {.name = "^Z before the last value",
       .cfg = base.substr(0, base.size() - 8) + kZ + "line24\r\n",
       .code = 16,
       .err =
           "\aFile I/O error:  mode: read file: cfg\nAbort end. \nmbsweep: cfg.bbs: ends after value 23 "
           "(line23_letters) of 24" +
           details,
       .dir_file = nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    d.write("cfg.bbs", c.cfg);
    // The folder holds nothing but cfg.bbs, so a dir.dat found afterwards was made by this run and
    // shows that value 2 was read as intended.
    RunResult r = run_program({bin("mbsweep"), "0"}, d.path());
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    if (c.dir_file) {
      EXPECT_TRUE(d.exists(c.dir_file));
    }
  }
}

// A 0.60 dir record with its digit fields written as given.
Bytes dir6(const std::string& seqno, const std::string& pn, char status = ' ') {
  // Starts from 256 blanks and overwrites fixed positions. Each replace removes as many characters
  // as it inserts, which keeps the record at 256 bytes; a literal of another length would shift
  // every field behind it. seqno and pn may have up to 5 characters, and shorter ones are followed
  // by blanks.
  Bytes r(256, ' ');
  r.replace(0, seqno.size(), seqno);
  r[5] = 'B';
  r[8] = status;
  r.replace(13, 18, "ALL   QB2XYZQA1ABC");
  r.replace(31, 10, "9512312359");
  r.replace(71, 12, "1234_QA1ABC ");
  r.replace(87, pn.size(), pn);
  return r;
}

// Pads with NUL bytes to a multiple of 128. The outer remainder keeps a text that already fills
// its blocks from gaining another: 128 bytes get 0 more, 130 get 126.
Bytes block(const Bytes& text) {
  return text + Bytes((128 - text.size() % 128) % 128, '\0');
}

TEST_F(Hostile, VersionSixtyFiles) {
  // 27 characters up to the blank after the address and 273 x's make 300. The first message is
  // then 4 + 300 + 6 + 1 = 311 bytes, padded to 384, or 3 blocks, so the second starts at block 4.
  // That is the pn the cases use to reach "Two", as blocks count from 1.
  const std::string r300 = "R:950102/0930Z @:QA1BCD.EU " + std::string(273, 'x');
  const Bytes mb6 =
      block(Bytes("One\r") + r300 + "\rBody\r" + kZ) +
      block(Bytes("Two\rR:950102/0930Z [ @:QB2XYZ\rR:950103/1000 1234567@QC3DEF\rB\r") +
            kZ);
  struct Case {
    const char* name;
    Bytes dir;
    int code;
    std::string err, out_has;
    size_t records;
    // May be null, unlike in StoreCase: exit code, messages and record count are then the whole
    // expectation. In the first case non-digits are skipped, not taken as an end: "0a0b1" gives 1
    // and " 0 4 " gives 4.
    std::function<void(const Bytes& dir, const Bytes& mb)> check;
  } cases[] = {
      {.name = "digits among blanks and letters",
       .dir = dir6(" 1 x ", "0a0b1") + dir6("00002", " 0 4 "),
       .code = 0,
       .err = "",
       .out_has = "seqno:     2   pn:4",
       .records = 2,
       .check = [&](const Bytes& d,
                    const Bytes&) { EXPECT_EQ(dir_at(d, 2).number(), 2); }},
      {.name = "pn 0 is refused and named; the others are converted",
       .dir = dir6("1", "1") + dir6("2", "    0") + dir6("3", "00004"),
       .code = 1,
       .err = "\amessage 2 not converted: pn 0 names no block of the mb6 file\n",
       .out_has = "",
       .records = 2,
       .check = nullptr},
      {.name = "pn beyond the file: an empty subject and text",
       .dir = dir6("1", "99999"),
       .code = 0,
       .err = "",
       .out_has = "subject: \n",
       .records = 1,
       .check =
           [](const Bytes& d, const Bytes& mb) {
             EXPECT_EQ(dir_at(d, 1).text_size(), 0);
             // No text was found, yet the store still gets the ^Z that ends one, so the message
             // occupies one byte.
             EXPECT_EQ(mb, Bytes(1, kZ));
           }},
      {.name = "a letter seqno is 0: the number check stops the run",
       .dir = dir6("abcde", "1"),
       .code = 1,
       .err = "mblift: old.dir: record 1 holds message number 0, not 1\n",
       .out_has = "error:   ll:1    dir6:0",
       .records = 0,
       .check = nullptr},
      {.name = "an R: line of 300 characters: its first piece is the header",
       .dir = dir6("1", "1") + "partial",
       .code = 0,
       .err = "",
       .out_has = "",
       .records = 1,
       .check =
           [&](const Bytes& d, const Bytes& mb) {
             DirRecord r = dir_at(d, 1);
             EXPECT_EQ(Bytes(r.chars(dir_off::origin_address), 9), "QA1BCD.EU");
             // Line ends grow from CR to CR LF: 300 + 2 for the R: line and 6 for Body give 308.
             // With a header of 200 the body counts 108, made of the remaining 102 characters of
             // the long line and the 6 of Body. The split affects only these counts; the line
             // itself is stored unbroken.
             EXPECT_EQ(r.text_size(), 302 + 6);
             EXPECT_EQ(r.text_size() - r.body_size(), 200);  // the first piece
             EXPECT_EQ(mb.substr(0, 302), r300 + "\r\n");
           }},
      {.name = "an unterminated [ and a 7-digit number",
       .dir = dir6("1", "4"),
       .code = 0,
       .err = "",
       .out_has = "subject: Two",
       .records = 1,
       .check =
           [](const Bytes& d, const Bytes& mb) {
             DirRecord r = dir_at(d, 1);
             // "[" hides the address of the first line, whose call is then no
             // call sign: every line is body text.
             EXPECT_EQ(Bytes(r.chars(dir_off::origin_address), 36), Bytes(36, ' '));
             EXPECT_EQ(r.body_size(), r.text_size());
             EXPECT_EQ(mb.size(), r.text_size() + 1u);
           }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    d.write("cfg.bbs", cfg_text());
    d.write("old.dir", c.dir);
    d.write("old.mb", mb6);
    for (const char* f : {"dir.dat", "mb.dat", "wp.dat"})
      d.write(f, "");  // a store set up before
    RunResult r = run_program({bin("mblift"), "old.dir", "old.mb"}, d.path());
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    Bytes out_dir = d.read("dir.dat"), out_mb = d.read("mb.dat");
    // An exact size shows both that refused messages left no record and that the trailing
    // "partial" of one input didn't become one.
    EXPECT_EQ(out_dir.size(), c.records * DirRecord::kSize);
    if (c.check) c.check(out_dir, out_mb);
  }
}

TEST_F(Hostile, VersionSixtyWhitePages) {
  Bytes rec(128, ' ');
  rec.replace(0, 6, "QA1ABC");
  rec.replace(6, 18, "9x5y01??????1 2 3 ");
  rec.replace(24, 5, "6553a");
  rec.replace(34, 1, "?");
  rec.replace(66, 1, "?");
  dir.write("cfg.bbs", cfg_text());
  dir.write("old.wp", rec + "partial");
  dir.write("wp.dat", "stale");
  RunResult r = run("mblift", {"w", "old.wp"});
  EXPECT_EQ(r.exit_code, 0);
  Bytes wp = dir.read("wp.dat");
  // Exactly one record: the "stale" bytes were replaced, not appended to, and the incomplete
  // record at the end of old.wp was dropped.
  ASSERT_EQ(wp.size(), WpRecord::kSize);
  WpRecord w = wp_at(wp, 1);
  EXPECT_EQ(w.get_date(wp_off::first_date), (PackedDate{9, 5, 1}));
  EXPECT_EQ(w.get_date(wp_off::update_date), (PackedDate{0, 0, 0}));
  EXPECT_EQ(w.get_date(wp_off::extra_date), (PackedDate{1, 2, 3}));
  EXPECT_EQ(w.u16(wp_off::counter), 6553);
  EXPECT_EQ(Bytes(w.chars(wp_off::text_a), 16), Bytes(16, '\0'));
  EXPECT_EQ(Bytes(w.chars(wp_off::zip_code), 6), Bytes(6, '\0'));
}

// Record files of 65,536 records and more: their count no longer fits 16
// bits, and a mode that took the low bits would rebuild the file from a
// handful of records and call it done. Whatever the message, the run must
// fail and leave every file as it was.
TEST_F(Hostile, RecordFilesBeyondWhatA16BitCountHolds) {
  const Bytes text = Bytes("HELLO\r\n") + kZ;
  Bytes big_dir;
  // 65537 is 65536 + 1, so its low 16 bits are 1 and a truncated count would see a single record.
  // The loop counter has to be 32 bits wide, as a 16-bit one would wrap and never pass the limit.
  // The remainder keeps the record numbers themselves between 1 and 32767.
  big_dir.reserve(65537 * DirRecord::kSize);
  for (uint32_t n = 1; n <= 65537; ++n)
    big_dir += to_bytes(make_dir(static_cast<uint16_t>(n % 32767 + 1), 0, 7));
  Bytes big_wp;
  for (uint32_t n = 1; n <= 65537; ++n) big_wp += to_bytes(wp_entry("QA1ABC", 1, 0, 0));
  struct Case {
    const char* name;
    std::string mode;
    bool big_dir, big_wp;
  } cases[] = {
      {.name = "mode 1 on a dir file of 65537 records",
       .mode = "1",
       .big_dir = true,
       .big_wp = false},
      {.name = "mode 2 on a dir file of 65537 records",
       .mode = "2",
       .big_dir = true,
       .big_wp = false},
      {.name = "mode W on a WP file of 65537 records",
       .mode = "W",
       .big_dir = false,
       .big_wp = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    d.write("cfg.bbs", cfg_text());
    const Bytes dir_bytes = c.big_dir ? big_dir : records({make_dir(1, 0, 7)});
    const Bytes wp_bytes = c.big_wp ? big_wp : to_bytes(wp_entry("QA1ABC", 1, 0, 0));
    d.write("dir.dat", dir_bytes);
    d.write("mb.dat", text);
    d.write("wp.dat", wp_bytes);
    RunResult r = run_program({bin("mbsweep"), c.mode}, d.path(), "", kNow);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_LT(r.exit_code, 128) << "ended by a signal";
    EXPECT_FALSE(r.err.empty());
    // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both contents on a
    // difference, and these may hold 65537 records.
    EXPECT_TRUE(d.read("dir.dat") == dir_bytes);
    EXPECT_EQ(d.read("mb.dat"), text);
    EXPECT_TRUE(d.read("wp.dat") == wp_bytes);
  }
}

// A TNC on a pseudo-terminal that answers every carriage return with the
// prompt and keeps what it received.
class PtyTnc {
 public:
  // On failure the constructor returns early with device_ empty and no thread, which the test
  // asserts on before it goes further. The thread starts last, once the members that serve() uses
  // are set.
  PtyTnc() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    device_ = ptsname(master_);
    // Held open so that the master never sees a hang-up between the runs
    // of the program that uses the device.
    slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the descriptors are closed, since serve() may still be polling or
  // writing to master_. The two checks also cover an object whose constructor gave up early.
  ~PtyTnc() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  const std::string& device() const { return device_; }
  // Stops and joins the thread before reading, which is what makes received_ usable without a
  // lock. The terminal answers nothing afterwards, so call it once the program has ended. The
  // destructor can still follow, as a joined thread is no longer joinable.
  std::string received() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The timeout only lets the loop see stop_.
      if (poll(&p, 1, 50) <= 0 || !(p.revents & POLLIN)) continue;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) {
        received_.push_back(buf[i]);
        // The 6 is the length of CR, LF and "cmd:". A short or failed write ends the thread, and
        // with it all further prompts.
        if (buf[i] == '\r' && write(master_, "\r\ncmd:", 6) != 6) return;
      }
    }
  }
  int master_ = -1, slave_ = -1;
  std::string device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string received_;
};

TEST_F(Hostile, CommandsFileWithALineOf1000Characters) {
  PtyTnc tnc;
  ASSERT_FALSE(tnc.device().empty());
  std::string line(1000, 'a');
  // Each tenth character becomes the hundreds digit of its position, 0 to 9, so the pieces differ
  // from one another and a lost, repeated or swapped one shows up in the comparison.
  for (size_t i = 0; i < line.size(); i += 10) line[i] = static_cast<char>('0' + i / 100);
  dir.write("cfg.bbs", cfg_text());
  dir.write("tnc.cmd", line + "\n");
  RunResult r = run("nodeprep", {"tnc.cmd"}, {"MBBIOS_PORT0=" + tnc.device()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // Pieces of 199 characters, each sent as a command of its own.
  std::string want;
  // 1000 characters make five pieces of 199 and a last one of 5, to which substr shortens itself.
  // Each piece ends in a carriage return, which is also what draws the next prompt from PtyTnc.
  for (size_t i = 0; i < line.size(); i += 199) want += line.substr(i, 199) + "\r";
  EXPECT_EQ(tnc.received(), want);
}

}  // namespace
}  // namespace bbs::test
