/*
 * Takes kill rules from text to their effect on directory records. Rule lines are parsed into a
 * table under a pinned clock, because the cut-off dates are worked out while parsing; a rule is
 * then matched against one record, or the whole table decides on it. The last tests run the table
 * over a directory file, where a killed record gets status 'K', and load rules from a missing
 * path. Small helpers build rule lines by column and records with one chosen field, so that a case
 * differs from its neighbours in little else.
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
  // The condition lands in column 13 and the pattern starts in column 14. This holds only if head5
  // has exactly five characters, as nothing pads it.
  return std::string(head5) + "       " + cond + pattern;
}

// Fills the whole field with pad before copying value over its start, so no bytes from make_dir
// remain behind a short value. No terminator is added, and value must not be longer than width, or
// it would run into the next field.
DirRecord record_with(size_t off, const std::string& value, size_t width, char pad) {
  DirRecord r = make_dir(1);
  std::memset(r.chars(off), pad, width);
  std::memcpy(r.chars(off), value.data(), value.size());
  return r;
}

// Components are split at full stops and counted from 1. A number past the last one gives an empty
// string, the same result as an empty component.
TEST(AddressComponent, CutsOutTheNthComponent) {
  struct Case {
    const char* text;
    unsigned n;
    const char* want;
  } cases[] = {
      {"QB1XYZ.#13.JPN.AS", 1, "QB1XYZ"},
      {"QB1XYZ.#13.JPN.AS", 3, "JPN"},
      {"QB1XYZ.#13.JPN.AS", 4, "AS"},
      {"QB1XYZ.#13.JPN.AS", 5, ""},
      {"QB1XYZ.#13 JPN.AS", 3, ""},  // a space ends the address
      {"A..B", 2, ""},               // empty between two full stops
      {"A..B", 3, "B"},
      {"", 1, ""},
      {".A", 1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(address_component(c.text, c.n), c.want) << c.text << " " << c.n;
  // At most 36 characters are scanned.
  const std::string long_text(40, 'X');
  // With no full stop in 40 characters, the cut comes from the scan limit, which equals the
  // 36-byte width of the address fields.
  EXPECT_EQ(address_component(long_text, 1), std::string(36, 'X'));
}

// A pattern may start at any component, and from there its components are compared one by one. It
// may run past the end of the field: AS.XX.YY matches because the field ends after AS, while
// JPN.EU fails because AS stands where EU is wanted. A component must match whole, so JP doesn't
// match JPN.
TEST(AddressMatch, PatternsAgainstAField) {
  std::string field = "QB1XYZ.#13.JPN.AS";
  // Stored addresses are padded with spaces to 36 bytes, so the match has to stop at the padding.
  field.resize(36, ' ');
  struct Case {
    const char* pattern;
    bool match;
  } cases[] = {
      {"JPN", true},         {"#13.JPN", true}, {"QB1XYZ", true}, {"Q*.#13", true},
      {"JPN.EU", false},     {"EU", false},     {"", false},      {"*", true},
      {"AS.XX.YY", true},    {"J?N", true},     {"JP", false},    {"#13.JPN.AS.EU", true},
      {"QB1XYZ.JPN", false},  // components must follow one another
      {"JPN ; note", true},   // the first word only
  };
  for (const auto& c : cases)
    EXPECT_EQ(address_match(c.pattern, field), c.match) << c.pattern;

  // A blank field matches nothing, not even "*", so a catch-all address rule passes over records
  // without an address.
  const std::string blank(36, ' ');
  EXPECT_FALSE(address_match("*", blank));
  EXPECT_FALSE(address_match("", blank));
}

// S searches anywhere in the subject; the other conditions compare the pattern with the start of
// their field or its components. Empty patterns differ: with S they apply to a subject that isn't
// empty, with > to an addressee that is blank. In JA?* the question mark also accepts the end of
// the call, so JA matches but J doesn't.
TEST(KillRuleApplies, ConditionsOnTheirFields) {
  std::string subject = "Weekly net report";
  struct Case {
    const char* name;
    std::string line;
    DirRecord rec;
    bool applies;
  } cases[] = {
      {"S in the middle", rule("A0100", 'S', "net"),
       record_with(dir_off::subject, subject, 80, '\0'), true},
      {"S keeps spaces", rule("A0100", 'S', "net re"),
       record_with(dir_off::subject, subject, 80, '\0'), true},
      {"S is case-sensitive", rule("A0100", 'S', "Net"),
       record_with(dir_off::subject, subject, 80, '\0'), false},
      {"S empty pattern, subject", rule("A0100", 'S', ""),
       record_with(dir_off::subject, subject, 80, '\0'), true},
      {"S empty pattern, empty subject", rule("A0100", 'S', ""),
       record_with(dir_off::subject, "", 80, '\0'), false},
      {"S over a full 80-byte subject", rule("A0100", 'S', "ZZ"),
       record_with(dir_off::subject, std::string(78, 'a') + "ZZ", 80, '\0'), true},
      {"I wildcard", rule("A0100", 'I', "1234*"),
       record_with(dir_off::bid, "1234_QA1ABC", 12, '\0'), true},
      {"I exact, longer bid", rule("A0100", 'I', "1234"),
       record_with(dir_off::bid, "1234_QA1ABC", 12, '\0'), false},
      {"< JA?* on JA", rule("A0100", '<', "JA?*"),
       record_with(dir_off::from_call, "JA", 6, '\0'), true},
      {"< JA?* on JA1XYZ", rule("A0100", '<', "JA?*"),
       record_with(dir_off::from_call, "JA1XYZ", 6, ' '), true},
      {"< JA?* on J", rule("A0100", '<', "JA?*"),
       record_with(dir_off::from_call, "J", 6, ' '), false},
      {"< ABC on ABC padded", rule("A0100", '<', "ABC   "),
       record_with(dir_off::from_call, "ABC", 6, '\0'), true},
      {"< ABC on ABCD", rule("A0100", '<', "ABC"),
       record_with(dir_off::from_call, "ABCD", 6, '\0'), false},
      {"> any addressee", rule("A0100", '>', "*"),
       record_with(dir_off::to_call, "QB2XYZ", 6, ' '), true},
      {"> empty pattern", rule("A0100", '>', ""),
       record_with(dir_off::to_call, "QB2XYZ", 6, ' '), false},
      {"> empty pattern, blank addressee", rule("A0100", '>', ""),
       record_with(dir_off::to_call, "", 6, ' '), true},
      {"@ routing address", rule("A0100", '@', "JPN"),
       record_with(dir_off::at_address, "QB1XYZ.#13.JPN.AS", 36, ' '), true},
      {"# all-space origin", rule("A0100", '#', "*"),
       record_with(dir_off::origin_address, "", 36, ' '), false},
      {"unknown condition letter", rule("A0100", 'X', "*"), make_dir(1), false},
      {"type selector P", rule("P0100", '>', "*"), make_dir(1), true},
      {"type selector B", rule("B0100", '>', "*"), make_dir(1), false},
      {"short line, no condition", "A0100", make_dir(1), false},
  };
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  for (const auto& c : cases) {
    // Going through the parser tests the column layout too. Even a line too short to hold a
    // condition yields one rule, which then applies to nothing.
    KillRuleTable t = parse_kill_rules_text(c.line + "\n", clock);
    ASSERT_EQ(t.rules.size(), 1u) << c.name;
    EXPECT_EQ(kill_rule_applies(t.rules[0], c.rec), c.applies) << c.name;
  }
}

// Months are subtracted first, and a day the resulting month lacks runs over into the next: 31
// March less a month is 31 February, which becomes 3 March, or 2 March in a leap year. Days
// follow: 3 March less 31 days is 31 January. For 89 months and 99 days, 15 June 2025 goes to 15
// January 2018 and then to 8 October 2017.
TEST(ParseKillRules, CutoffsFromThePinnedClock) {
  struct Case {
    const char* name;
    PackedDate now;
    const char* ages;  // columns 2 to 5
    PackedDate cutoff;
  } cases[] = {
      {"one month", {25, 6, 15}, "0100", {25, 5, 15}},
      {"across the year end", {25, 2, 10}, "0300", {24, 11, 10}},
      {"31 March minus a month", {25, 3, 31}, "0100", {25, 3, 3}},
      {"31 March minus a month, leap year", {24, 3, 31}, "0100", {24, 3, 2}},
      {"months then days", {25, 3, 31}, "0131", {25, 1, 31}},
      {"days only", {25, 1, 5}, "0010", {24, 12, 26}},
      {"89 months 99 days", {25, 6, 15}, "8999", {17, 10, 8}},
      {"nothing", {25, 6, 15}, "0000", {25, 6, 15}},
  };
  for (const auto& c : cases) {
    FixedClock clock(c.now, {8, 30, 5});
    KillRuleTable t =
        parse_kill_rules_text(std::string("A") + c.ages + "       >*\n", clock);
    ASSERT_EQ(t.rules.size(), 1u) << c.name;
    const KillRule& r = t.rules[0];
    EXPECT_EQ(r.kind, KillRule::Kind::kCutoff) << c.name;
    // The casts make the date's byte-sized parts print as numbers instead of characters.
    EXPECT_EQ(r.cutoff_date, c.cutoff)
        << c.name << ": " << int(r.cutoff_date.year) << "-" << int(r.cutoff_date.month)
        << "-" << int(r.cutoff_date.day);
    // The time of day is taken from the clock unchanged, so a cut-off is exact to the second.
    EXPECT_EQ(r.cutoff_time, (PackedTime{8, 30, 5})) << c.name;
    EXPECT_TRUE(t.warnings.empty()) << c.name;
  }
}

TEST(ParseKillRules, TableLayoutLinesAndWarnings) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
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
  // Must stop the test on a mismatch, since the checks below index the table up to entry 6.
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
  // 12 columns and the condition leave 49 - 13 = 36 for the pattern, so 24 of the 60 x's are
  // dropped.
  EXPECT_EQ(std::strlen(t.rules[5].pattern()), 36u);
  ASSERT_EQ(t.warnings.size(), 2u);
  // The warnings name the two ignored lines; cutting a long pattern gives no warning.
  EXPECT_EQ(t.warnings[0].line, 4u);
  EXPECT_EQ(t.warnings[1].line, 5u);
}

TEST(ParseKillRules, ExampleOfTheDocs) {
  // The example the package ships: every rule applies, none is ignored,
  // no tab, and its last rule keeps the club's bulletins of the sale rule.
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  // Reads the shipped example itself, so an edit to that file can make this test fail.
  const std::string gm =
      test::read_file(std::string(BBS_SOURCE_DIR) + "/docs/gm.example");
  ASSERT_FALSE(gm.empty());
  EXPECT_EQ(gm.find('\t'), std::string::npos);
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  EXPECT_TRUE(t.warnings.empty());
  using K = KillRule::Kind;
  const std::vector<K> kinds = {K::kCutoff, K::kCutoff, K::kCutoff, K::kCutoff, K::kKeep};
  ASSERT_EQ(t.rules.size(), kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(t.rules[i].kind, kinds[i]) << i;
  DirRecord sale = record_with(dir_off::subject, "FOR SALE rig", 80, '\0');
  // The sale record is made a bulletin dated well before the pinned clock, so that the kill rule
  // is the one to beat.
  sale.bytes[dir_off::type] = 'B';
  sale.set_date(dir_off::date, {25, 5, 1});
  std::memcpy(sale.chars(dir_off::from_call), "QA1ABC", 6);
  EXPECT_TRUE(decide_kill(t, sale).killed());
  // Just the sender changes between the two decisions, which shows that the final keep rule
  // overrides the earlier kill. Six characters fill the call field, leaving nothing of the old
  // sender.
  std::memcpy(sale.chars(dir_off::from_call), "QC3DEF", 6);
  EXPECT_EQ(decide_kill(t, sale).outcome, KillDecision::Outcome::kKept);
}

// The first 13 columns and 186 y's make 199 characters, the most one read returns. What follows
// starts a new piece and is parsed from column 1, but the line number stays at 1 until the LF has
// been read.
TEST(ParseKillRules, LongLinesComeInPieces) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  // 199 characters, then the rest of the same line as a rule of its own.
  const std::string gm =
      "A0100       S" + std::string(186, 'y') + "A0200       >*\n" + "A0300       >*\n";
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  ASSERT_EQ(t.rules.size(), 3u);
  EXPECT_EQ(t.rules[0].line, 1u);
  EXPECT_EQ(t.rules[1].line, 1u);
  // Two months before 15 June shows that the second piece was parsed by its own columns.
  EXPECT_EQ(t.rules[1].cutoff_date, (PackedDate{25, 4, 15}));
  EXPECT_EQ(t.rules[2].line, 2u);
}

TEST(ParseKillRules, AtMostTwoHundredRules) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  std::string gm;
  for (int i = 0; i < 205; ++i) gm += "A0100       >*\n";
  KillRuleTable t = parse_kill_rules_text(gm, clock);
  EXPECT_EQ(t.rules.size(), kMaxKillRules);
  ASSERT_EQ(t.warnings.size(), 1u);
  EXPECT_EQ(t.warnings[0].line, 201u);

  // Exactly 200 with trailing empty lines is no overflow.
  std::string full;
  for (int i = 0; i < 200; ++i) full += "A0100       >*\n";
  // Empty lines normally make an end entry; after a full table they neither add one nor warn.
  EXPECT_TRUE(parse_kill_rules_text(full + "\n\n", clock).warnings.empty());
}

// A later applying rule overrides an earlier one, so swapping the kill and keep lines changes the
// outcome for QA1ABC. Age is compared with the cut-off of the rule that decides, and a record
// exactly at the cut-off is killed, while one second later it is too recent.
TEST(DecideKill, LastApplyingRuleDecides) {
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  auto dated = [](PackedDate d, PackedTime t, const char* from) {
    DirRecord r = make_dir(7);
    r.set_date(dir_off::date, d);
    r.set_time(dir_off::time, t);
    // Copies six bytes without looking at the length, so from must be a call of at least six
    // characters.
    std::memcpy(r.chars(dir_off::from_call), from, 6);
    return r;
  };
  // With this clock the cut-off is 15 May 2025 at 12:00:00.
  const std::string kill_all = "A0100       >*\n";
  const std::string keep_abc = "A9000       <QA1ABC\n";
  using O = KillDecision::Outcome;
  struct Case {
    const char* name;
    std::string gm;
    DirRecord rec;
    O outcome;
    // The line of the deciding rule, or 0 when none applied; rules behind an empty line count as
    // absent.
    unsigned line;
  } cases[] = {
      {"old, kill then keep", kill_all + keep_abc, dated({25, 4, 1}, {0, 0, 0}, "QC3DEF"),
       O::kKilled, 1},
      {"old from QA1ABC, kill then keep", kill_all + keep_abc,
       dated({25, 4, 1}, {0, 0, 0}, "QA1ABC"), O::kKept, 2},
      {"old from QA1ABC, keep then kill", keep_abc + kill_all,
       dated({25, 4, 1}, {0, 0, 0}, "QA1ABC"), O::kKilled, 2},
      {"exactly at the cut-off", kill_all, dated({25, 5, 15}, {12, 0, 0}, "QC3DEF"),
       O::kKilled, 1},
      {"one second after the cut-off", kill_all, dated({25, 5, 15}, {12, 0, 1}, "QC3DEF"),
       O::kTooRecent, 1},
      {"rules after the decider that never apply",
       kill_all + "Ax100       >*\nA0100       X*\n",
       dated({25, 4, 1}, {0, 0, 0}, "QC3DEF"), O::kKilled, 1},
      {"no rule applies", "A0100       <QZ9ZZZ\n", dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"),
       O::kNoRule, 0},
      {"empty line ends the list", "\n" + kill_all,
       dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"), O::kNoRule, 0},
      {"ignored rule never applies", "Ax100       >*\n",
       dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"), O::kNoRule, 0},
      {"comments only", "; nothing\n", dated({20, 1, 1}, {0, 0, 0}, "QC3DEF"), O::kNoRule,
       0},
  };
  for (const auto& c : cases) {
    KillRuleTable t = parse_kill_rules_text(c.gm, clock);
    KillDecision d = decide_kill(t, c.rec);
    EXPECT_EQ(d.outcome, c.outcome) << c.name;
    EXPECT_EQ(d.line, c.line) << c.name;
    EXPECT_EQ(d.killed(), c.outcome == O::kKilled) << c.name;
  }

  KillRuleTable t = parse_kill_rules_text(kill_all, clock);
  DirRecord killed = dated({20, 1, 1}, {0, 0, 0}, "QC3DEF");
  // A record already marked killed, or one with number 0, is skipped before any rule is tried,
  // though its date alone would get it killed.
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
  // Following this link blindly would visit records 1 and 2 for ever and never reach record 3.
  r2.set_next(1);
  // Records 1 and 3 are made old. Record 2 keeps the date from make_dir and is expected to survive
  // the same rule.
  r1.set_date(dir_off::date, {20, 1, 1});
  r3.set_date(dir_off::date, {20, 1, 1});
  dir.write("dir.dat", test::records({r1, r2, r3}));
  Store store(cfg, clock);
  // The test leaves opening the directory file to the pass. The empty S pattern applies to records
  // that have a subject.
  apply_kill_rules(store, parse_kill_rules_text("A0100       S\n", clock));
  const test::Bytes out = dir.read("dir.dat");
  r1.bytes[dir_off::status] = 'K';
  r3.bytes[dir_off::status] = 'K';
  // Comparing the whole file also proves that nothing but the two status bytes was changed, the
  // backward link included.
  EXPECT_EQ(out, test::records({r1, r2, r3}));
}

TEST(LoadKillRules, ReportsAMissingFile) {
  test::ScratchDir dir;
  Config cfg;
  cfg.gm_path = dir.file("missing.txt");
  FixedClock clock({25, 6, 15}, {12, 0, 0});
  try {
    // The error must carry the path as well as the code, since "oG" tells that opening a gm file
    // failed but not which one.
    load_kill_rules(cfg.gm_path, clock);
    FAIL() << "no error";
  } catch (const IoError& e) {
    EXPECT_EQ(io_code(e), "oG");
    EXPECT_EQ(e.path, cfg.gm_path);
  }
}

}  // namespace
}  // namespace bbs
