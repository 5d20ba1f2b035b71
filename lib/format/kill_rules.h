// Kill rules of the gm file: parsing them into a table with their cut-offs,
// matching one directory record against the table, and the decision for
// one record that mode K acts on.
//
// The parser and the decision are pure (text in, data out, nothing printed)
// so that a dry run can show exactly what mode K would do: mode K itself
// decides through decide_kill and nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dates.h"
#include "records.h"
#include "textstream.h"

namespace bbs {

/// The table has room for this many rule lines; later ones are ignored.
constexpr size_t kMaxKillRules = 200;
/// Only the first 49 columns of a rule line count.
constexpr size_t kRuleColumns = 49;

/// Columns of a rule line, counted from 0 (column 1 of the file is index 0).
namespace rule_col {
constexpr size_t selector = 0;    // 'A' = every type, else the type letter
constexpr size_t months = 1;      // two digits; '9' here makes a keep rule
constexpr size_t days = 3;        // two digits
constexpr size_t condition = 12;  // S I < > @ #
constexpr size_t pattern = 13;    // up to the end of the line, 36 at most
}  // namespace rule_col

/// One entry of the table: a rule line as loaded, and what it means.
struct KillRule {
  enum class Kind {
    kEnd,      // an empty line: ends the part of the table that is applied
    kCutoff,   // kills what it selects once it is not newer than the cut-off
    kKeep,     // a 9 in column 2: spares what it selects
    kIgnored,  // age columns are not two digits: keeps its place, never applies
  };

  /// The first 49 columns, without the line feed; NUL after the line's end.
  std::array<char, kRuleColumns + 1> text{};
  /// Line number in the gm file, counted from 1 (comment lines included).
  unsigned line = 0;
  Kind kind = Kind::kEnd;
  PackedDate cutoff_date;  // only for kCutoff
  PackedTime cutoff_time;

  char selector() const { return text[rule_col::selector]; }
  char condition() const { return text[rule_col::condition]; }
  /// The pattern, NUL terminated (possibly empty).
  const char* pattern() const { return text.data() + rule_col::pattern; }
};

/// Something in the gm file that the parser ignored, for the operator.
struct KillRuleWarning {
  unsigned line;     // gm line number, from 1
  std::string text;  // e.g. "age is not two digits; rule ignored"
};

/// The loaded gm file: at most kMaxKillRules entries in file order.
struct KillRuleTable {
  std::vector<KillRule> rules;
  std::vector<KillRuleWarning> warnings;
};

/// Reads rule lines from an open text stream. Each rule's cut-off is "now"
/// read afresh from `clock`, less its months, normalized, less its days,
/// normalized. A stream error is a read error on the gm file.
KillRuleTable parse_kill_rules(DosTextStream& in, const Clock& clock);

/// The same on gm file text held in memory (tests, dry runs).
KillRuleTable parse_kill_rules_text(std::string_view text, const Clock& clock);

/// Opens the gm file at `path` (an open error when it cannot be opened)
/// and parses it with `clock`.
KillRuleTable load_kill_rules(const std::string& path, const Clock& clock);

/// The n-th component (from 1) of a hierarchical address. A full stop,
/// space or NUL ends a component; the scan stops at the first space or NUL,
/// and after 36 characters. Empty when there are fewer than n components.
std::string_view address_component(std::string_view text, unsigned n);

/// True when the pattern's components appear in the address field as a run
/// of consecutive components, anchored where its first component first
/// matches (wild_match). Empty patterns and empty fields never match.
/// `field` is the 36-byte address field of a record.
bool address_match(std::string_view pattern, std::string_view field);

/// True when the rule selects the record: its type selector fits and its
/// condition holds. An end entry or an ignored rule never applies.
bool kill_rule_applies(const KillRule& rule, DirView rec);

/// What mode K does with one record.
struct KillDecision {
  enum class Outcome {
    kNotTested,  // removed (number 0) or already killed: left alone
    kNoRule,     // no rule applies: not killed, rewritten unchanged
    kKept,       // the deciding rule is a keep rule
    kTooRecent,  // the deciding rule's cut-off is earlier than the message
    kKilled,     // the deciding rule kills it
  };
  Outcome outcome = Outcome::kNoRule;
  /// gm line of the deciding rule (the last one that applies), 0 if none.
  unsigned line = 0;
  /// The deciding rule in the table; null when none applies.
  const KillRule* rule = nullptr;

  bool killed() const { return outcome == Outcome::kKilled; }
};

/// The decision for one record: the rules up to the first end entry (or
/// all of them) are tried in order and the last one that applies decides.
KillDecision decide_kill(const KillRuleTable& table, DirView rec);

}  // namespace bbs
