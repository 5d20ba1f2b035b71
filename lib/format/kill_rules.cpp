// Kill rules: the gm file parser, the matchers and the per-record decision.
#include "kill_rules.h"

#include <algorithm>
#include <cstring>

#include "fields.h"
#include "io_error.h"

namespace bbs {
namespace {

constexpr size_t kAddressWidth = 36;
constexpr size_t kSubjectWidth = 80;

// An address piece as wild_match wants it: NUL padded over the whole width,
// so that a comparison never meets bytes left over from a longer text.
using AddressPiece = std::array<char, kAddressWidth + 1>;

AddressPiece to_piece(std::string_view text) {
  AddressPiece piece{};
  std::copy_n(text.begin(), std::min(text.size(), kAddressWidth), piece.begin());
  return piece;
}

// The first word of an address (up to its first space or NUL), as
// put_word_nul would cut it into a 36-byte field.
std::string_view first_word(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && n < kAddressWidth && text[n] != ' ' && text[n] != '\0') ++n;
  return text.substr(0, n);
}

bool wild_matches(std::string_view pattern, std::string_view text) {
  return wild_match(to_piece(pattern).data(), to_piece(text).data(), kAddressWidth) == 0;
}

// Does the pattern occur in the subject? The subject ends at its first NUL
// or after 80 bytes; the test starts at each character of the subject, so an
// empty pattern selects every non-empty subject and no empty one.
bool subject_contains(DirView rec, const char* pattern) {
  const char* subject = rec.chars(dir_off::subject);
  const std::string_view text(subject, strnlen(subject, kSubjectWidth));
  return !text.empty() && text.find(pattern) != std::string_view::npos;
}

// Hands out the components of an address's first word in order, as
// address_component gives them for n = 1, 2, ...; the first empty one (two
// adjacent full stops, or the end) ends every search in address_match.
class Components {
 public:
  explicit Components(std::string_view word) : rest_(word) {}
  std::string_view next() {
    const size_t dot = rest_.find('.');
    const std::string_view part = rest_.substr(0, dot);
    rest_ = dot == std::string_view::npos ? std::string_view{} : rest_.substr(dot + 1);
    return part;
  }

 private:
  std::string_view rest_;
};

bool ages_are_digits(const KillRule& rule) {
  return two_digits(rule.text.data() + rule_col::months) != 0xFF &&
         two_digits(rule.text.data() + rule_col::days) != 0xFF;
}

// Now, less the rule's months (normalized), less its days (normalized).
void compute_cutoff(KillRule& rule, const Clock& clock) {
  datetime_now(clock, rule.cutoff_date, rule.cutoff_time);
  rule.cutoff_date.month = static_cast<uint8_t>(
      rule.cutoff_date.month - two_digits(rule.text.data() + rule_col::months));
  datetime_normalize(rule.cutoff_date, rule.cutoff_time);
  rule.cutoff_date.day = static_cast<uint8_t>(
      rule.cutoff_date.day - two_digits(rule.text.data() + rule_col::days));
  datetime_normalize(rule.cutoff_date, rule.cutoff_time);
}

KillRule make_rule(std::string_view body, unsigned line, const Clock& clock,
                   std::vector<KillRuleWarning>& warnings) {
  KillRule rule;
  rule.line = line;
  std::copy_n(body.begin(), std::min(body.size(), kRuleColumns), rule.text.begin());
  if (rule.text[0] == '\0') {
    rule.kind = KillRule::Kind::kEnd;
  } else if (rule.text[rule_col::months] == '9') {
    rule.kind = KillRule::Kind::kKeep;
  } else if (!ages_are_digits(rule)) {
    // Read as digits, such an age would push the cut-off into the future
    // and kill everything the rule selects.
    rule.kind = KillRule::Kind::kIgnored;
    warnings.push_back({line, "age is not two digits; rule ignored"});
  } else {
    rule.kind = KillRule::Kind::kCutoff;
    compute_cutoff(rule, clock);
  }
  return rule;
}

}  // namespace

KillRuleTable parse_kill_rules(DosTextStream& in, const Clock& clock) {
  KillRuleTable table;
  std::string piece;
  unsigned line = 1;  // the gm line in which the next piece starts
  bool overflow_reported = false;
  for (;;) {
    DosTextStream::Result got = in.gets(piece, 199);
    if (got == DosTextStream::kError)
      throw IoError(IoOp::kRead, FileKind::kGm, in.name(), in.error());
    if (got == DosTextStream::kEnd) break;
    const unsigned here = line;
    const bool whole = piece.back() == '\n';
    if (whole) {
      ++line;
      piece.pop_back();
    }
    // A piece of a longer line counts as a line of its own, as it always has.
    if (!piece.empty() && piece[0] == ';') continue;
    // The reader answers a line's first character, and 0 means no more
    // lines: a line that starts with NUL ends the file.
    if (!piece.empty() && piece[0] == '\0') break;
    if (table.rules.size() == kMaxKillRules) {
      if (!piece.empty() && !overflow_reported) {
        table.warnings.push_back(
            {here, "more than 200 rules; this and later lines ignored"});
        overflow_reported = true;
      }
      continue;
    }
    table.rules.push_back(make_rule(piece, here, clock, table.warnings));
  }
  return table;
}

KillRuleTable parse_kill_rules_text(std::string_view text, const Clock& clock) {
  DosTextStream in;
  in.open_memory(text);
  return parse_kill_rules(in, clock);
}

KillRuleTable load_kill_rules(const std::string& path, const Clock& clock) {
  DosTextStream in;
  if (!in.open(path, /*regular_only=*/true))
    throw IoError(IoOp::kOpen, FileKind::kGm, path, in.error());
  KillRuleTable table = parse_kill_rules(in, clock);
  in.close();
  return table;
}

std::string_view address_component(std::string_view text, unsigned n) {
  const size_t limit = std::min(text.size(), kAddressWidth);
  size_t start = 0;
  unsigned index = 1;
  for (size_t i = 0;; ++i) {
    const char c = i < limit ? text[i] : '\0';
    if (c != '.' && c != ' ' && c != '\0') continue;
    if (index == n) return text.substr(start, i - start);
    if (c != '.') return {};
    ++index;
    start = i + 1;
  }
}

bool address_match(std::string_view pattern, std::string_view field) {
  Components pat(first_word(pattern));
  Components addr(first_word(field));
  const std::string_view p1 = pat.next();

  // The anchor is the first field component that the pattern's first
  // component matches; there is no second try further on.
  for (;;) {
    const std::string_view fk = addr.next();
    if (fk.empty()) return false;
    if (wild_matches(p1, fk)) break;
  }
  // Then pattern and field go on component by component; pattern
  // components beyond the end of the field are not tested.
  for (;;) {
    const std::string_view pj = pat.next(), fj = addr.next();
    if (pj.empty() || fj.empty()) return true;
    if (!wild_matches(pj, fj)) return false;
  }
}

bool kill_rule_applies(const KillRule& rule, DirView rec) {
  if (rule.kind == KillRule::Kind::kEnd || rule.kind == KillRule::Kind::kIgnored)
    return false;
  if (rule.selector() != 'A' && rule.selector() != rec.type()) return false;
  const char* pattern = rule.pattern();
  auto field = [&](size_t off) {
    return std::string_view(rec.chars(off), kAddressWidth);
  };
  switch (rule.condition()) {
    case 'S': return subject_contains(rec, pattern);
    case 'I': return wild_match(pattern, rec.chars(dir_off::bid), 12) == 0;
    case '<': return wild_match(pattern, rec.chars(dir_off::from_call), 6) == 0;
    case '>': return wild_match(pattern, rec.chars(dir_off::to_call), 6) == 0;
    case '@': return address_match(pattern, field(dir_off::at_address));
    case '#': return address_match(pattern, field(dir_off::origin_address));
    default: return false;
  }
}

KillDecision decide_kill(const KillRuleTable& table, DirView rec) {
  using Outcome = KillDecision::Outcome;
  if (rec.number() == 0 || rec.status() == 'K') return {Outcome::kNotTested, 0};
  // The rules that are applied: up to the first end entry.
  const size_t most = std::min(table.rules.size(), kMaxKillRules);
  size_t end = 0;
  while (end < most && table.rules[end].kind != KillRule::Kind::kEnd) ++end;
  // The last rule that applies decides, so the search runs from the back
  // and stops at the first one it finds.
  for (size_t i = end; i-- > 0;) {
    const KillRule& rule = table.rules[i];
    if (!kill_rule_applies(rule, rec)) continue;
    if (rule.kind == KillRule::Kind::kKeep) return {Outcome::kKept, rule.line, &rule};
    const bool old_enough =
        datetime_not_before(rule.cutoff_date, rule.cutoff_time,
                            rec.get_date(dir_off::date), rec.get_time(dir_off::time));
    return {old_enough ? Outcome::kKilled : Outcome::kTooRecent, rule.line, &rule};
  }
  return {Outcome::kNoRule, 0};
}

}  // namespace bbs
