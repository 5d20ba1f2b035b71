// End-to-end tests of mbsweep mode K: the built program applies a gm file
// to a directory in a scratch folder with the clock pinned, and the
// directory is compared byte for byte with the records it started from,
// status K set on exactly the messages the rules kill.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

const std::string kBanner =
    banner("TARVEN maintenance program",
           "Keeps the message directory, message base and White Pages tidy.");
const std::string kDone = kBanner + "Reading file.\nEnd.\n";  // no progress lines
const std::string kNow =
    "BBS_TEST_NOW=250615120000";  // cut-off of 0100: 25-05-15 12:00:00

struct Msg {
  uint16_t number = 1;
  char status = ' ';
  char type = 'P';
  const char* from = "QC3DEF";
  PackedDate date{25, 4, 1};  // older than a month
  PackedTime time{12, 0, 0};
  const char* subject = "subject";
  const char* origin = "";  // all spaces
};

DirRecord build(const Msg& m, uint16_t position) {
  DirRecord r = make_dir(m.number, 0, 0, m.status);
  r.bytes[dir_off::type] = static_cast<uint8_t>(m.type);
  std::memset(r.chars(dir_off::from_call), ' ', 6);
  std::memcpy(r.chars(dir_off::from_call), m.from, std::strlen(m.from));
  r.set_date(dir_off::date, m.date);
  r.set_time(dir_off::time, m.time);
  std::memset(r.chars(dir_off::subject), 0, 80);
  std::memcpy(r.chars(dir_off::subject), m.subject, std::strlen(m.subject));
  std::memcpy(r.chars(dir_off::origin_address), m.origin, std::strlen(m.origin));
  r.set_next(static_cast<uint16_t>(position + 1));
  r.set_prev(static_cast<uint16_t>(position - 1));
  return r;
}

class ModeK : public ::testing::Test {
 protected:
  void SetUp() override { dir.write("cfg.bbs", cfg_text()); }
  RunResult sweep() { return run_program({bin("mbsweep"), "K"}, dir.path(), "", {kNow}); }

  // Runs mode K on the messages and expects status K on the positions in
  // `killed` (from 1) and every other byte unchanged, and the summary line
  // to count the messages tested (live, not killed before) and those
  // newly killed.
  void expect_kills(const std::string& gm, const std::vector<Msg>& msgs,
                    const std::set<size_t>& killed, const std::string& name) {
    std::vector<DirRecord> recs;
    for (size_t i = 0; i < msgs.size(); ++i)
      recs.push_back(build(msgs[i], static_cast<uint16_t>(i + 1)));
    dir.write("gm.txt", gm);
    dir.write("dir.dat", records(recs) + "tail");
    size_t tested = 0, marked = 0;
    for (size_t i = 0; i < msgs.size(); ++i) {
      const bool open = msgs[i].number != 0 && msgs[i].status != 'K';
      tested += open;
      marked += open && killed.contains(i + 1);
    }
    RunResult r = sweep();
    EXPECT_EQ(r.exit_code, 0) << name;
    EXPECT_EQ(r.out, kDone) << name;
    EXPECT_EQ(r.err, "mbsweep: mode K: " + std::to_string(marked) + " of " +
                         std::to_string(tested) +
                         (tested == 1 ? " message" : " messages") + " marked K\n")
        << name;
    for (size_t pos : killed) recs[pos - 1].bytes[dir_off::status] = 'K';
    EXPECT_EQ(dir.read("dir.dat"), records(recs) + "tail") << name;
  }

  ScratchDir dir;
};

const std::string kKillOld = "A0100       >*\r\n";       // every addressee, one month
const std::string kKeepAbc = "A9000       <QA1ABC\r\n";  // keep what QA1ABC sent

TEST_F(ModeK, KillOlderThanAMonthExceptFromOneSender) {
  const std::vector<Msg> msgs = {
      {.number = 1},                       // old: killed
      {.number = 2, .from = "QA1ABC"},     // old, kept by the keep rule
      {.number = 3, .date = {25, 6, 1}},   // recent
      {.number = 4, .date = {25, 5, 15}},  // exactly at the cut-off: killed
      {.number = 5, .date = {25, 5, 15}, .time = {12, 0, 1}},  // a second later
      {.number = 0},                                           // removed: left alone
      {.number = 7, .status = 'K'},                            // already killed
      {.number = 8, .date = {24, 12, 31}},                     // across the year end
  };
  expect_kills("; old messages go\r\n" + kKillOld + kKeepAbc, msgs, {1, 4, 7, 8},
               "kill, keep");
  // The last applying rule decides: kept first, then killed after all.
  expect_kills(kKeepAbc + kKillOld, msgs, {1, 2, 4, 7, 8}, "keep, kill");
}

TEST_F(ModeK, ConditionsOnTheirFields) {
  struct Case {
    const char* name;
    std::string gm;
    std::vector<Msg> msgs;
    std::set<size_t> killed;
  } cases[] = {
      {.name = "S with an empty pattern selects every non-empty subject",
       .gm = "A0100       S\n",
       .msgs = {{.number = 1, .subject = "anything"}, {.number = 2, .subject = ""}},
       .killed = {1}},
      {.name = "S is a substring, spaces included",
       .gm = "A0100       S net re\n",
       .msgs = {{.number = 1, .subject = "weekly net report"},
                {.number = 2, .subject = "network"}},
       .killed = {1}},
      {.name = "# never meets an all-space origin",
       .gm = "A0100       #*\n",
       .msgs = {{.number = 1}, {.number = 2, .origin = "QB1XYZ.#13.JPN.AS"}},
       .killed = {2}},
      {.name = "# by components",
       .gm = "A0100       #Q*.#13\n",
       .msgs = {{.number = 1, .origin = "QB1XYZ.#13.JPN.AS"},
                {.number = 2, .origin = "QB1XYZ.#14.JPN.AS"}},
       .killed = {1}},
      {.name = "type selector",
       .gm = "B0100       >*\n",
       .msgs = {{.number = 1, .type = 'B'}, {.number = 2, .type = 'P'}},
       .killed = {1}},
      {.name = "wildcard sender",
       .gm = "A0100       <QC?D*\n",
       .msgs = {{.number = 1}, {.number = 2, .from = "QC3XYZ"}},
       .killed = {1}},
      {.name = "days on top of months",
       .gm = "A0015       >*\n",
       .msgs =  // cut-off 25-05-31
       {{.number = 1, .date = {25, 5, 31}}, {.number = 2, .date = {25, 6, 1}}},
       .killed = {1}},
      {.name = "unknown condition letter never applies",
       .gm = "A0100       X*\n",
       .msgs = {{.number = 1}},
       .killed = {}},
      {.name = "an empty line ends the rules applied",
       .gm = "A0100       <QZ9ZZZ\n\n" + kKillOld,
       .msgs = {{.number = 1}},
       .killed = {}},
      {.name = "a NUL line ends the file",
       .gm = std::string("A0100       <QZ9ZZZ\n\0", 21) + "\n" + kKillOld,
       .msgs = {{.number = 1}},
       .killed = {}},
      {.name = "^Z ends the file",
       .gm = "A0100       <QZ9ZZZ\n\x1A" + kKillOld,
       .msgs = {{.number = 1}},
       .killed = {}},
      {.name = "comments only",
       .gm = "; nothing here\n;\n",
       .msgs = {{.number = 1}},
       .killed = {}},
  };
  for (const auto& c : cases) expect_kills(c.gm, c.msgs, c.killed, c.name);
}

TEST_F(ModeK, IgnoredRulesWarnAndNeverKill) {
  // Age columns that are not two digits, and rules past the 200th.
  std::string gm = "Ax100       >*\nA01         >*\n";
  for (int i = 0; i < 198; ++i) gm += "A9000       <QZ9ZZZ\n";
  gm += kKillOld + kKillOld;  // rule lines 201 and 202
  std::vector<DirRecord> recs = {build({.number = 1}, 1)};
  dir.write("gm.txt", gm);
  dir.write("dir.dat", records(recs));
  RunResult r = sweep();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kDone);
  EXPECT_EQ(r.err,
            "mbsweep: gm line 1: age is not two digits; rule ignored\n"
            "mbsweep: gm line 2: age is not two digits; rule ignored\n"
            "mbsweep: gm line 201: more than 200 rules; this and later lines ignored\n"
            "mbsweep: mode K: 0 of 1 message marked K\n");
  EXPECT_EQ(dir.read("dir.dat"), records(recs));
}

TEST_F(ModeK, TheWalkNeverGoesBackwards) {
  // Corrupt links: record 2 points back to 1, record 3 at itself, record 4
  // at 0. The walk still visits every record once, in order, and ends.
  std::vector<DirRecord> recs;
  for (uint16_t n = 1; n <= 5; ++n) recs.push_back(build({.number = n}, n));
  recs[1].set_next(1);
  recs[2].set_next(3);
  recs[3].set_next(0);
  dir.write("gm.txt", kKillOld);
  dir.write("dir.dat", records(recs));
  RunResult r = sweep();
  EXPECT_EQ(r.exit_code, 0);
  for (auto& rec : recs) rec.bytes[dir_off::status] = 'K';
  EXPECT_EQ(dir.read("dir.dat"), records(recs));

  // A link that jumps forward skips what it jumps over, as it always has.
  recs.clear();
  for (uint16_t n = 1; n <= 3; ++n) recs.push_back(build({.number = n}, n));
  recs[0].set_next(3);
  dir.write("dir.dat", records(recs));
  ASSERT_EQ(sweep().exit_code, 0);
  recs[0].bytes[dir_off::status] = 'K';
  recs[2].bytes[dir_off::status] = 'K';
  EXPECT_EQ(dir.read("dir.dat"), records(recs));
}

TEST_F(ModeK, MissingGmFileLeavesTheDirectory) {
  const Bytes before = records({build({.number = 1}, 1)});
  dir.write("dir.dat", before);
  RunResult r = sweep();
  EXPECT_EQ(r.exit_code, 16);
  EXPECT_EQ(r.out, kBanner + "Reading file.\n");
  EXPECT_EQ(r.err,
            "\aFile I/O error:  mode: open file: gm\nAbort end. \nmbsweep: gm.txt: " +
                reason(ENOENT) + "; run mbcheck cfg.bbs for the details\n");
  EXPECT_EQ(dir.read("dir.dat"), before);
}

}  // namespace
}  // namespace bbs::test
