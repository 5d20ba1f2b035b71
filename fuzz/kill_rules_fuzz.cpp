// gm rule loader and matchers on arbitrary input. The loaded table, every
// rule's cut-off, the address matcher and the per-record decision are each
// checked against a reference written from the rules of the gm format.
//
// Input: 6 bytes of clock (brought into range), a 16-bit length, the gm
// text of that length, then directory records of 256 bytes each.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "kill_rules.h"
#include "support.h"
#include "textstream.h"

namespace {

using bbs::DirRecord;
using bbs::KillDecision;
using bbs::KillRule;
using bbs::KillRuleTable;
namespace off = bbs::dir_off;

bool digit(char c) { return c >= '0' && c <= '9'; }

struct RefRule {
  // At most 49 bytes are copied in, so the last stays NUL and text + 13 is always a terminated
  // string, empty for a short line.
  char text[50] = {};
  KillRule::Kind kind = KillRule::Kind::kEnd;
};

// The table as the gm format defines it: non-comment lines (pieces of 199)
// in order, the first 49 columns each, ending at a line that begins with
// NUL, at most 200 entries.
std::vector<RefRule> reference_table(std::string_view gm) {
  std::vector<RefRule> out;
  bbs::DosTextStream in;
  in.open_memory(gm);
  std::string piece;
  // Each piece of an overlong line is judged as a line of its own, so a line of 250 characters can
  // give two entries.
  while (in.gets(piece, 199) == bbs::DosTextStream::kLine) {
    if (piece.back() == '\n') piece.pop_back();
    if (!piece.empty() && piece[0] == ';') continue;
    // A NUL found in the text stops the loading, whereas a blank line goes on and takes up an
    // entry of kind kEnd.
    if (!piece.empty() && piece[0] == '\0') break;
    if (out.size() == 200) continue;
    RefRule r;
    std::memcpy(r.text, piece.data(), std::min<size_t>(piece.size(), 49));
    // The test for 9 comes before the digit test, so "9000" is a keep rule and not a cut-off of 90
    // months. "0115" is a cut-off of 1 month and 15 days.
    if (r.text[0] == '\0')
      r.kind = KillRule::Kind::kEnd;
    else if (r.text[1] == '9')
      r.kind = KillRule::Kind::kKeep;
    else if (digit(r.text[1]) && digit(r.text[2]) && digit(r.text[3]) && digit(r.text[4]))
      r.kind = KillRule::Kind::kCutoff;
    else
      r.kind = KillRule::Kind::kIgnored;
    out.push_back(r);
  }
  return out;
}

void check_table(const KillRuleTable& table, const std::vector<RefRule>& want,
                 const bbs::Clock& clock) {
  // The sizes must agree first, because this loop and check_decision both index table.rules by
  // positions in the reference table.
  FUZZ_CHECK(table.rules.size() == want.size());
  unsigned prev_line = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    const KillRule& r = table.rules[i];
    FUZZ_CHECK(std::memcmp(r.text.data(), want[i].text, 50) == 0);
    FUZZ_CHECK(r.kind == want[i].kind);
    // Pieces of one long line share its number, so a number may repeat but not fall; the first
    // must be at least 1.
    FUZZ_CHECK(r.line > prev_line || (r.line == prev_line && i > 0));
    prev_line = r.line;
    if (r.kind != KillRule::Kind::kCutoff) continue;
    bbs::PackedDate d;
    bbs::PackedTime t;
    clock.now(d, t);
    // The subtraction may wrap: March less 5 months leaves the byte 254 for datetime_normalize to
    // carry. The month is settled before the days come off, since a borrow of days depends on the
    // month's length.
    d.month =
        static_cast<uint8_t>(d.month - ((r.text[1] - '0') * 10 + (r.text[2] - '0')));
    bbs::datetime_normalize(d, t);
    d.day = static_cast<uint8_t>(d.day - ((r.text[3] - '0') * 10 + (r.text[4] - '0')));
    bbs::datetime_normalize(d, t);
    FUZZ_CHECK(r.cutoff_date == d && r.cutoff_time == t);
  }
}

// The n-th component of a 36-character text: full stops, spaces and NULs
// end components; a space or NUL ends the scan.
std::string ref_component(const char* text, unsigned n) {
  size_t start = 0;
  unsigned index = 1;
  // The step at 36 supplies a NUL, so a component that runs to the last column is ended too.
  for (size_t i = 0; i <= 36; ++i) {
    char c = i < 36 ? text[i] : '\0';
    if (c != '.' && c != ' ' && c != '\0') continue;
    // This test precedes the end-of-scan test so that the last component is still returned: in
    // "JPN.AS" component 2 is "AS" and component 3 is "". An empty component, as in "A..B", looks
    // the same as an absent one.
    if (index == n) return std::string(text + start, i - start);
    if (c != '.') return "";
    ++index;
    start = i + 1;
  }
  return "";
}

// The first word (up to a space or NUL) of up to 36 bytes, NUL padded.
struct Word36 {
  char b[37] = {};
};
Word36 first_word(std::string_view s) {
  Word36 w;
  for (size_t i = 0; i < 36 && i < s.size() && s[i] != ' ' && s[i] != '\0'; ++i)
    w.b[i] = s[i];
  return w;
}

bool wild36(const std::string& p, const std::string& f) {
  // The NUL padding gives wild_match its full 36 columns and makes a short component end where its
  // text ends.
  char a[37] = {}, b[37] = {};
  std::memcpy(a, p.data(), std::min<size_t>(p.size(), 36));
  std::memcpy(b, f.data(), std::min<size_t>(f.size(), 36));
  return bbs::wild_match(a, b, 36) == 0;
}

// The first pattern component is tried along the field until it matches; the rest must then match
// in step, with no second start. "JPN.AS" meets "QA1ABC.#13.JPN.AS" at component 3 and then
// compares "AS" with component 4. If either side runs out after that, it is a match, so "JPN.AS"
// also accepts "JPN". An empty pattern matches nothing.
bool ref_address_match(std::string_view pattern, std::string_view field) {
  Word36 p = first_word(pattern), f = first_word(field);
  std::string p1 = ref_component(p.b, 1);
  unsigned k = 1;
  for (;; ++k) {
    std::string fk = ref_component(f.b, k);
    if (fk.empty()) return false;
    if (wild36(p1, fk)) break;
  }
  for (unsigned j = 2;; ++j) {
    std::string pj = ref_component(p.b, j), fj = ref_component(f.b, k + j - 1);
    if (pj.empty() || fj.empty()) return true;
    if (!wild36(pj, fj)) return false;
  }
}

bool ref_applies(const RefRule& r, const DirRecord& rec) {
  if (r.kind == KillRule::Kind::kEnd || r.kind == KillRule::Kind::kIgnored) return false;
  if (r.text[0] != 'A' && r.text[0] != rec.type()) return false;
  const char* pattern = r.text + 13;
  // Column 0 holds the type, 1 to 4 the age, 12 the condition and 13 onward the pattern, as in
  // "A0115", seven spaces, "@JPN". The 49 columns leave 36 for the pattern, the width of an
  // address field.
  std::string_view pat(pattern);
  auto field = [&](size_t o) { return std::string_view(rec.chars(o), 36); };
  switch (r.text[12]) {
    case 'S': {
      // The subject may fill all 80 bytes without a NUL, so its length is bounded. An empty
      // pattern is handled apart because find would accept it even in an empty subject. Spaces in
      // the pattern count here.
      std::string_view subject(rec.chars(off::subject),
                               strnlen(rec.chars(off::subject), 80));
      return pat.empty() ? !subject.empty() : subject.find(pat) != std::string_view::npos;
    }
    case 'I': return bbs::wild_match(pattern, rec.chars(off::bid), 12) == 0;
    case '<': return bbs::wild_match(pattern, rec.chars(off::from_call), 6) == 0;
    case '>': return bbs::wild_match(pattern, rec.chars(off::to_call), 6) == 0;
    case '@': return ref_address_match(pat, field(off::at_address));
    case '#': return ref_address_match(pat, field(off::origin_address));
    default: return false;
  }
}

void check_decision(const KillRuleTable& table, const std::vector<RefRule>& ref,
                    const DirRecord& rec) {
  using Outcome = KillDecision::Outcome;
  KillDecision got = bbs::decide_kill(table, rec);
  KillDecision want{Outcome::kNoRule, 0};
  if (rec.number() == 0 || rec.status() == 'K') {
    want = {Outcome::kNotTested, 0};
  } else {
    // The loop does not stop at a rule that applies: each later one overwrites both outcome and
    // line, so the last applicable rule wins. A kill by the first rule followed by a matching keep
    // rule ends as kKept with the keep rule's line.
    for (size_t i = 0; i < ref.size(); ++i) {
      if (ref[i].kind == KillRule::Kind::kEnd) break;
      FUZZ_CHECK(bbs::kill_rule_applies(table.rules[i], rec) == ref_applies(ref[i], rec));
      if (!ref_applies(ref[i], rec)) continue;
      want.line = table.rules[i].line;
      // A keep rule ignores the record's age. For a cut-off rule the limit is inclusive: a record
      // dated exactly at the cut-off is killed.
      if (ref[i].kind == KillRule::Kind::kKeep)
        want.outcome = Outcome::kKept;
      else
        want.outcome = bbs::datetime_not_before(
                           table.rules[i].cutoff_date, table.rules[i].cutoff_time,
                           rec.get_date(off::date), rec.get_time(off::time))
                           ? Outcome::kKilled
                           : Outcome::kTooRecent;
    }
  }
  FUZZ_CHECK(got.outcome == want.outcome && got.line == want.line);
}

void check_addresses(const std::vector<RefRule>& ref, const DirRecord& rec) {
  for (size_t o : {off::at_address, off::origin_address}) {
    std::string_view field(rec.chars(o), 36);
    // Single characters between full stops give at most 18 non-empty components in 36 columns, so
    // 19 also asks for one beyond them.
    for (unsigned n = 1; n <= 19; ++n)
      FUZZ_CHECK(bbs::address_component(field, n) == ref_component(field.data(), n));
    // Every rule's pattern is tried on both address fields, whatever its kind or condition, which
    // reaches patterns that the decision would pass over.
    for (const RefRule& r : ref) {
      std::string_view pat(r.text + 13);
      FUZZ_CHECK(bbs::address_match(pat, field) == ref_address_match(pat, field));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Six clock bytes and two length bytes must be present before they are read; this also keeps
  // size - 8 from wrapping.
  if (size < 8) return 0;
  bbs::FixedClock clock(
      {static_cast<uint8_t>(data[0] % 100), static_cast<uint8_t>(1 + data[1] % 12),
       static_cast<uint8_t>(1 + data[2] % 28)},
      {static_cast<uint8_t>(data[3] % 24), static_cast<uint8_t>(data[4] % 60),
       static_cast<uint8_t>(data[5] % 60)});
  // The length is low byte first, so 0x10, 0x01 means 272, and it is cut to the bytes that remain.
  size_t gm_len = std::min<size_t>(data[6] | data[7] << 8, size - 8);
  std::string_view gm(reinterpret_cast<const char*>(data + 8), gm_len);
  std::string_view rest(reinterpret_cast<const char*>(data + 8 + gm_len),
                        size - 8 - gm_len);

  KillRuleTable table = bbs::parse_kill_rules_text(gm, clock);
  std::vector<RefRule> ref = reference_table(gm);
  // The table is checked before any record because check_decision takes line numbers and cut-offs
  // from it instead of deriving them again.
  check_table(table, ref, clock);
  for (const bbs::KillRuleWarning& w : table.warnings)
    FUZZ_CHECK(w.line >= 1 && !w.text.empty());

  // An incomplete record at the end is ignored, and at most 16 are tried, which bounds the work
  // for one input.
  for (size_t at = 0; at + DirRecord::kSize <= rest.size() && at < 16 * DirRecord::kSize;
       at += DirRecord::kSize) {
    DirRecord rec;
    std::memcpy(rec.bytes.data(), rest.data() + at, DirRecord::kSize);
    check_decision(table, ref, rec);
    check_addresses(ref, rec);
  }
  return 0;
}
