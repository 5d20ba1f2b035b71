/*
 * Checks how the text of a gm file becomes a table of kill rules and how that table decides over
 * directory records. The tests go from the parts to the whole: address components and patterns,
 * one rule against one record, parsing into cut-offs, kinds and warnings, the decision of a table,
 * and the walk that marks records in a dir file. Rule text goes through parse_kill_rules_text with
 * a FixedClock, and the table it returns is handed on with a record built in memory. The cut-offs
 * are worked out during parsing, so the pinned clock must be there before the parse and keeps the
 * expected dates the same on any day.
 */
#include "kill_rules.h"
#include "mbsweep/sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs {
namespace {

using test::make_dir;

// A rule line laid out by columns: selector, months, days, seven free
// columns, condition, pattern.
std::string rule(const char* head5, char cond, const std::string& pattern) {
  // head5 must be exactly five characters: the selector, two digits of months and two of days.
  // With the seven spaces that makes 12, so the condition stands in column 13 and the pattern
  // starts in column 14. A shorter head would move the condition out of its column.
  return std::string(head5) + "       " + cond + pattern;
}

// Fills the whole field with pad before the value is laid over its start, so that nothing of
// make_dir's own content is left behind a shorter value. The value must not be longer than width,
// since the second copy has no bound of its own. Callers choose NUL or space as pad because the
// rules have to cope with both.
DirRecord record_with(size_t off, const std::string& value, size_t width, char pad) {
  DirRecord r = make_dir(1);
  std::memset(r.chars(off), pad, width);
  std::memcpy(r.chars(off), value.data(), value.size());
  return r;
}

// Components count from 1 and are parted by full stops. Asking for one past the last gives an
// empty string, the same answer as for a component that is there but empty, so a caller can't tell
// the two apart by the result.
TEST(AddressComponent, CutsOutTheNthComponent) {
  struct Case {
    const char* text;
    unsigned n;
    const char* want;
  } cases[] = {
      {.text = "QB1XYZ.#13.JPN.AS", .n = 1, .want = "QB1XYZ"},
      {.text = "QB1XYZ.#13.JPN.AS", .n = 3, .want = "JPN"},
      {.text = "QB1XYZ.#13.JPN.AS", .n = 4, .want = "AS"},
      {.text = "QB1XYZ.#13.JPN.AS", .n = 5, .want = ""},
      {.text = "QB1XYZ.#13 JPN.AS", .n = 3, .want = ""},  // a space ends the address
      {.text = "A..B", .n = 2, .want = ""},               // empty between two full stops
      {.text = "A..B", .n = 3, .want = "B"},
      {.text = "", .n = 1, .want = ""},
      {.text = ".A", .n = 1, .want = ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(address_component(c.text, c.n), c.want) << c.text << " " << c.n;
  // At most 36 characters are scanned.
  const std::string long_text(40, 'X');
  EXPECT_EQ(address_component(long_text, 1), std::string(36, 'X'));
}

TEST(AddressMatch, PatternsAgainstAField) {
  std::string field = "QB1XYZ.#13.JPN.AS";
  // Padded with spaces to 36 characters, the width the address fields have in the records of the
  // next test.
  field.resize(36, ' ');
  struct Case {
    const char* pattern;
    bool match;
  } cases[] = {
      {.pattern = "JPN", .match = true},
      {.pattern = "#13.JPN", .match = true},
      {.pattern = "QB1XYZ", .match = true},
      {.pattern = "Q*.#13", .match = true},
      {.pattern = "JPN.EU", .match = false},
      {.pattern = "EU", .match = false},
      {.pattern = "", .match = false},
      {.pattern = "*", .match = true},
      {.pattern = "AS.XX.YY", .match = true},
      {.pattern = "J?N", .match = true},
      {.pattern = "JP", .match = false},
      {.pattern = "#13.JPN.AS.EU", .match = true},
      {.pattern = "QB1XYZ.JPN", .match = false},  // components must follow one another
      {.pattern = "JPN ; note", .match = true},   // the first word only
  };
  for (const auto& c : cases)
    EXPECT_EQ(address_match(c.pattern, field), c.match) << c.pattern;

  // A field of spaces only has no component to start from, so not even * matches it. A # or @ rule
  // with * therefore passes over messages whose address is blank.
  const std::string blank(36, ' ');
  EXPECT_FALSE(address_match("*", blank));
  EXPECT_FALSE(address_match("", blank));
}

TEST(KillRuleApplies, ConditionsOnTheirFields) {
  std::string subject = "Weekly net report";
  struct Case {
    const char* name;
    // Held without its newline, which the loop adds. The selector A leaves the type open in these
    // cases, while the P and B cases rest on the type that make_dir gives its record.
    std::string line;
    DirRecord rec;
    bool applies;
  } cases[] = {
      {.name = "S in the middle",
       .line = rule("A0100", 'S', "net"),
       .rec = record_with(dir_off::subject, subject, 80, '\0'),
       .applies = true},
      {.name = "S keeps spaces",
       .line = rule("A0100", 'S', "net re"),
       .rec = record_with(dir_off::subject, subject, 80, '\0'),
       .applies = true},
      {.name = "S is case-sensitive",
       .line = rule("A0100", 'S', "Net"),
       .rec = record_with(dir_off::subject, subject, 80, '\0'),
       .applies = false},
      {.name = "S empty pattern, subject",
       .line = rule("A0100", 'S', ""),
       .rec = record_with(dir_off::subject, subject, 80, '\0'),
       .applies = true},
      {.name = "S empty pattern, empty subject",
       .line = rule("A0100", 'S', ""),
       .rec = record_with(dir_off::subject, "", 80, '\0'),
       .applies = false},
      {.name = "S over a full 80-byte subject",
       .line = rule("A0100", 'S', "ZZ"),
       .rec = record_with(dir_off::subject, std::string(78, 'a') + "ZZ", 80, '\0'),
       .applies = true},
      {.name = "I wildcard",
       .line = rule("A0100", 'I', "1234*"),
       .rec = record_with(dir_off::bid, "1234_QA1ABC", 12, '\0'),
       .applies = true},
      {.name = "I exact, longer bid",
       .line = rule("A0100", 'I', "1234"),
       .rec = record_with(dir_off::bid, "1234_QA1ABC", 12, '\0'),
       .applies = false},
      {.name = "< JA?* on JA",
       .line = rule("A0100", '<', "JA?*"),
       .rec = record_with(dir_off::from_call, "JA", 6, '\0'),
       .applies = true},
      {.name = "< JA?* on JA1XYZ",
       .line = rule("A0100", '<', "JA?*"),
       .rec = record_with(dir_off::from_call, "JA1XYZ", 6, ' '),
       .applies = true},
      {.name = "< JA?* on J",
       .line = rule("A0100", '<', "JA?*"),
       .rec = record_with(dir_off::from_call, "J", 6, ' '),
       .applies = false},
      {.name = "< ABC on ABC padded",
       .line = rule("A0100", '<', "ABC   "),
       .rec = record_with(dir_off::from_call, "ABC", 6, '\0'),
       .applies = true},
      {.name = "< ABC on ABCD",
       .line = rule("A0100", '<', "ABC"),
       .rec = record_with(dir_off::from_call, "ABCD", 6, '\0'),
       .applies = false},
      {.name = "> any addressee",
       .line = rule("A0100", '>', "*"),
       .rec = record_with(dir_off::to_call, "QB2XYZ", 6, ' '),
       .applies = true},
      {.name = "> empty pattern",
       .line = rule("A0100", '>', ""),
       .rec = record_with(dir_off::to_call, "QB2XYZ", 6, ' '),
       .applies = false},
      {.name = "> empty pattern, blank addressee",
       .line = rule("A0100", '>', ""),
       .rec = record_with(dir_off::to_call, "", 6, ' '),
       .applies = true},
      {.name = "@ routing address",
       .line = rule("A0100", '@', "JPN"),
       .rec = record_with(dir_off::at_address, "QB1XYZ.#13.JPN.AS", 36, ' '),
       .applies = true},
      {.name = "# all-space origin",
       .line = rule("A0100", '#', "*"),
       .rec = record_with(dir_off::origin_address, "", 36, ' '),
       .applies = false},
      {.name = "unknown condition letter",
       .line = rule("A0100", 'X', "*"),
       .rec = make_dir(1),
       .applies = false},
      {.name = "type selector P",
       .line = rule("P0100", '>', "*"),
       .rec = make_dir(1),
       .applies = true},
      {.name = "type selector B",
       .line = rule("B0100", '>', "*"),
       .rec = make_dir(1),
       .applies = false},
      {.name = "short line, no condition",
       .line = "A0100",
       .rec = make_dir(1),
       .applies = false},
  };
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  for (const auto& c : cases) {
    KillRuleTable t = parse_kill_rules_text(c.line + "\n", clock);
    // A line that can never apply, such as one with the letter X or with no condition at all,
    // still takes a place in the table. The assertion also guards the use of rules[0] below.
    ASSERT_EQ(t.rules.size(), 1u) << c.name;
    EXPECT_EQ(kill_rule_applies(t.rules[0], c.rec), c.applies) << c.name;
  }
}

// Months are taken off first with the day kept, a day the month lacks runs over into the next one,
// and then the days come off. From 31 March 2025 one month gives 31 February, which becomes 3
// March, or 2 March in a leap year. With 0131 another 31 days lead to 31 January; days first would
// give 28 January. For 8999, 89 months before 15 June 2025 is 15 January 2018, and 99 days before
// that is 8 October 2017.
TEST(ParseKillRules, CutoffsFromThePinnedClock) {
  struct Case {
    const char* name;
    PackedDate now;
    const char* ages;  // columns 2 to 5
    PackedDate cutoff;
  } cases[] = {
      {.name = "one month", .now = {25, 6, 15}, .ages = "0100", .cutoff = {25, 5, 15}},
      {.name = "across the year end",
       .now = {25, 2, 10},
       .ages = "0300",
       .cutoff = {24, 11, 10}},
      {.name = "31 March minus a month",
       .now = {25, 3, 31},
       .ages = "0100",
       .cutoff = {25, 3, 3}},
      {.name = "31 March minus a month, leap year",
       .now = {24, 3, 31},
       .ages = "0100",
       .cutoff = {24, 3, 2}},
      {.name = "months then days",
       .now = {25, 3, 31},
       .ages = "0131",
       .cutoff = {25, 1, 31}},
      {.name = "days only", .now = {25, 1, 5}, .ages = "0010", .cutoff = {24, 12, 26}},
      {.name = "89 months 99 days",
       .now = {25, 6, 15},
       .ages = "8999",
       .cutoff = {17, 10, 8}},
      {.name = "nothing", .now = {25, 6, 15}, .ages = "0000", .cutoff = {25, 6, 15}},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.now, {8, 30, 5});
    KillRuleTable t =
        parse_kill_rules_text(std::string("A") + c.ages + "       >*\n", clock);
    ASSERT_EQ(t.rules.size(), 1u) << c.name;
    const KillRule& r = t.rules[0];
    EXPECT_EQ(r.kind, KillRule::Kind::kCutoff) << c.name;
    // The parts of a date are bytes, and int() makes the failure message show numbers where a
    // stream would print characters.
    EXPECT_EQ(r.cutoff_date, c.cutoff)
        << c.name << ": " << int(r.cutoff_date.year) << "-" << int(r.cutoff_date.month)
        << "-" << int(r.cutoff_date.day);
    // The time of day is taken from the clock unchanged, since ages are whole months and days.
    EXPECT_EQ(r.cutoff_time, (PackedTime{8, 30, 5})) << c.name;
    EXPECT_TRUE(t.warnings.empty()) << c.name;
  }
}

TEST(ParseKillRules, TableLayoutLinesAndWarnings) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  // The literal is broken after \x1A because a hex escape takes in as many hex digits as follow,
  // and the A0100 behind it would become part of the number. The ^Z ends the text, yet the rule
  // before it counts although its line has no newline.
  const std::string gm =
      "; kill rules\r\n"         // 1
      "A0100       >*\r\n"       // 2
      "A9000       <QA1ABC\r\n"  // 3
      "Ax100       >*\r\n"       // 4 ignored
      "A01         >*\r\n"       // 5 ignored
      "\r\n"                     // 6 end
      "P0200       S" +
      std::string(60, 'x') +
      "\r\n"  // 7 cut at 49
      "A0100       >*\x1A"
      "A0100       >* after the end of the file\n";
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  ASSERT_EQ(t.rules.size(), 7u);
  const unsigned lines[] = {2, 3, 4, 5, 6, 7, 8};
  using K = KillRule::Kind;
  const K kinds[] = {K::kCutoff, K::kKeep,   K::kIgnored, K::kIgnored,
                     K::kEnd,    K::kCutoff, K::kCutoff};
  for (size_t i = 0; i < t.rules.size(); ++i) {
    EXPECT_EQ(t.rules[i].line, lines[i]) << i;
    EXPECT_EQ(t.rules[i].kind, kinds[i]) << i;
  }
  EXPECT_STREQ(t.rules[0].pattern(), "*");
  EXPECT_STREQ(t.rules[1].pattern(), "QA1ABC");
  EXPECT_EQ(std::strlen(t.rules[5].text.data()), kRuleColumns);
  // Of the 60 letters x only 36 are kept: 49 columns less the 13 taken by selector, ages, free
  // columns and condition. The cut gives no warning, as the count of two below shows.
  EXPECT_EQ(std::strlen(t.rules[5].pattern()), 36u);
  ASSERT_EQ(t.warnings.size(), 2u);
  EXPECT_EQ(t.warnings[0].line, 4u);
  EXPECT_EQ(t.warnings[1].line, 5u);
}

TEST(ParseKillRules, ExampleOfTheDocs) {
  // The example the package ships: every rule applies, none is ignored,
  // no tab, and its last rule keeps the club's bulletins of the sale rule.
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  const std::string gm =
      test::read_file(std::string(BBS_SOURCE_DIR) + "/docs/gm.example");
  // An empty text has no tabs and gives no warnings, so the checks that follow would say little if
  // the example could not be read.
  ASSERT_FALSE(gm.empty());
  EXPECT_EQ(gm.find('\t'), std::string::npos);
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  EXPECT_TRUE(t.warnings.empty());
  using K = KillRule::Kind;
  const std::vector<K> kinds = {K::kCutoff, K::kCutoff, K::kCutoff, K::kCutoff, K::kKeep};
  ASSERT_EQ(t.rules.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(t.rules[i].kind, kinds[i]) << i;
  // One sale bulletin is tested under two senders, and nothing but the call changes between the
  // two decisions. It is dated 1 May, 45 days before the pinned clock. The calls are six
  // characters and fill the field, so no padding or terminator is copied with them.
  DirRecord sale = record_with(dir_off::subject, "FOR SALE rig", 80, '\0');
  sale.bytes[dir_off::type] = 'B';
  sale.set_date(dir_off::date, {25, 5, 1});
  std::memcpy(sale.chars(dir_off::from_call), "QA1ABC", 6);
  EXPECT_TRUE(decide_kill(t, sale).killed());
  std::memcpy(sale.chars(dir_off::from_call), "QC3DEF", 6);
  EXPECT_EQ(decide_kill(t, sale).outcome, KillDecision::Outcome::kKept);
}

TEST(ParseKillRules, LongLinesComeInPieces) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  // 199 characters, then the rest of the same line as a rule of its own.
  const std::string gm =
      "A0100       S" + std::string(186, 'y') + "A0200       >*\n" + "A0300       >*\n";
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  ASSERT_EQ(t.rules.size(), 3u);
  EXPECT_EQ(t.rules[0].line, 1u);
  EXPECT_EQ(t.rules[1].line, 1u);
  EXPECT_EQ(t.rules[1].cutoff_date, (PackedDate{25, 4, 15}));
  EXPECT_EQ(t.rules[2].line, 2u);
}

TEST(ParseKillRules, AtMostTwoHundredRules) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  std::string gm;
  for (int i = 0; i < 205; ++i) gm += "A0100       >*\n";
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  EXPECT_EQ(t.rules.size(), kMaxKillRules);
  // The five rules too many bring one warning between them, placed at the first line that did not
  // fit.
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0].line, 201u);

  // Exactly 200 with trailing empty lines is no overflow.
  std::string full;
  // An empty line would otherwise become a kEnd rule and need a place of its own; in a full table
  // the two at the end are dropped without a word.
  for (int i = 0; i < 200; ++i) full += "A0100       >*\n";
  EXPECT_TRUE(parse_kill_rules_text(full + "\n\n", clock).warnings.empty());
}

// Rules are weighed in file order and a later one that applies overrides an earlier one, whether
// it kills or keeps, so swapping the same two lines turns kKept into kKilled. The cut-off itself
// still counts as old enough: with this clock A0100 gives 15 May 12:00:00, and a message of
// 12:00:01 is too recent.
TEST(DecideKill, LastApplyingRuleDecides) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  // Copies six bytes whatever the length of from, so the call passed in must have at least six
  // characters. The number 7 only has to be something other than 0, as a record numbered 0 is not
  // tested.
  auto dated = [](PackedDate d, PackedTime t, const char* from) {
    DirRecord r = make_dir(7);
    r.set_date(dir_off::date, d);
    r.set_time(dir_off::time, t);
    std::memcpy(r.chars(dir_off::from_call), from, 6);
    return r;
  };
  const std::string kill_all = "A0100       >*\n";
  const std::string keep_abc = "A9000       <QA1ABC\n";
  using O = KillDecision::Outcome;
  struct Case {
    const char* name;
    std::string gm;
    DirRecord rec;
    O outcome;
    // The line of the rule that decided, also when it found the message too recent, and 0 when
    // none applied.
    unsigned line;
  } cases[] = {
      {.name = "old, kill then keep",
       .gm = kill_all + keep_abc,
       .rec = dated({25, 4, 1}, {0, 0, 0}, "QC3DEF"),
       .outcome = O::kKilled,
       .line = 1},
      {.name = "old from QA1ABC, kill then keep",
       .gm = kill_all + keep_abc,
       .rec = dated({25, 4, 1}, {0, 0, 0}, "QA1ABC"),
       .outcome = O::kKept,
       .line = 2},
      {.name = "old from QA1ABC, keep then kill",
       .gm = keep_abc + kill_all,
       .rec = dated({25, 4, 1}, {0, 0, 0}, "QA1ABC"),
       .outcome = O::kKilled,
       .line = 2},
      {.name = "exactly at the cut-off",
       .gm = kill_all,
       .rec = dated({25, 5, 15}, {12, 0, 0}, "QC3DEF"),
       .outcome = O::kKilled,
       .line = 1},
      {.name = "one second after the cut-off",
       .gm = kill_all,
       .rec = dated({25, 5, 15}, {12, 0, 1}, "QC3DEF"),
       .outcome = O::kTooRecent,
       .line = 1},
      {.name = "rules after the decider that never apply",
       .gm = kill_all + "Ax100       >*\nA0100       X*\n",
       .rec = dated({25, 4, 1}, {0, 0, 0}, "QC3DEF"),
       .outcome = O::kKilled,
       .line = 1},
      {.name = "no rule applies",
       .gm = "A0100       <QZ9ZZZ\n",
       .rec = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"),
       .outcome = O::kNoRule,
       .line = 0},
      {.name = "empty line ends the list",
       .gm = "\n" + kill_all,
       .rec = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"),
       .outcome = O::kNoRule,
       .line = 0},
      {.name = "ignored rule never applies",
       .gm = "Ax100       >*\n",
       .rec = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"),
       .outcome = O::kNoRule,
       .line = 0},
      {.name = "comments only",
       .gm = "; nothing\n",
       .rec = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"),
       .outcome = O::kNoRule,
       .line = 0},
  };
  for (const auto& c : cases) {
    KillRuleTable t = parse_kill_rules_text(c.gm, clock);
    KillDecision d = decide_kill(t, c.rec);
    EXPECT_EQ(d.outcome, c.outcome) << c.name;
    EXPECT_EQ(d.line, c.line) << c.name;
    EXPECT_EQ(d.killed(), c.outcome == O::kKilled) << c.name;
  }

  // Both records are old enough for the rule to kill them, so it is the status K in the first and
  // the number 0 in the second that keep them from being tested.
  KillRuleTable t = parse_kill_rules_text(kill_all, clock);
  DirRecord killed = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF");
  killed.bytes[dir_off::status] = 'K';
  EXPECT_EQ(decide_kill(t, killed).outcome, O::kNotTested);
  DirRecord removed = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF");
  removed.set_number(0);
  EXPECT_EQ(decide_kill(t, removed).outcome, O::kNotTested);
}

TEST(ApplyKillRules, WalkNeverGoesBackwards) {
  test::ScratchDir dir;
  Config cfg;
  cfg.dir_path = dir.file("dir.dat");
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  // Record 2 links back to record 1: the walk goes on at record 3.
  DirRecord r1 = make_dir(1), r2 = make_dir(2), r3 = make_dir(3);
  // Followed as it stands, this link would lead from record 2 to record 1 and round again without
  // end.
  r2.set_next(1);
  r1.set_date(dir_off::date, {20, 1, 1});
  r3.set_date(dir_off::date, {20, 1, 1});
  dir.write("dir.dat", test::records({r1, r2, r3}));
  Store store(cfg, clock);
  // S with an empty pattern applies to any message that has a subject, so the dates decide. Record
  // 2 keeps the date from make_dir and must come out unmarked.
  apply_kill_rules(store, parse_kill_rules_text("A0100       S\n", clock));
  // The file is read back while the store is still open, so the marks have to be on disk by the
  // time apply_kill_rules returns. Comparing whole records also shows that nothing but the status
  // byte was changed.
  const test::Bytes out = dir.read("dir.dat");
  r1.bytes[dir_off::status] = 'K';
  r3.bytes[dir_off::status] = 'K';
  EXPECT_EQ(out, test::records({r1, r2, r3}));
}

TEST(LoadKillRules, ReportsAMissingFile) {
  test::ScratchDir dir;
  Config cfg;
  cfg.gm_path = dir.file("missing.txt");
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  try {
    load_kill_rules(cfg.gm_path, clock);
    // Reached only if load_kill_rules returns, which would mean that a missing file passed for an
    // empty list of rules.
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(io_code(e), "oG");
    // The path travels in the error itself, beside the operation and the kind that make up the
    // code.
    EXPECT_EQ(e.path, cfg.gm_path);
  }
}

}  // namespace
}  // namespace bbs
