// The kill preview: what mode K would mark today. It takes the same walk
// along the next links and asks the same decision as mode K, on the bytes
// of the dir file already read, so the two cannot disagree; nothing is
// written.
#include <algorithm>
#include <cstring>

#include "check.h"
#include "walk.h"

namespace bbs::check {
namespace {

// A call sign ends at its first space or NUL.
std::string call_of(DirView rec, size_t off) {
  const char* p = rec.chars(off);
  size_t n = 0;
  while (n < 6 && p[n] != ' ' && p[n] != '\0') ++n;
  return std::string(p, n);
}

KillMark mark_of(uint32_t record, DirView rec, const KillDecision& decision) {
  KillMark m;
  m.record = record;
  m.number = rec.number();
  m.type = rec.type();
  m.from = call_of(rec, dir_off::from_call);
  m.to = call_of(rec, dir_off::to_call);
  const char* subject = rec.chars(dir_off::subject);
  m.subject.assign(subject, strnlen(subject, dir_off::bid - dir_off::subject));
  m.date = rec.get_date(dir_off::date);
  m.time = rec.get_time(dir_off::time);
  m.rule_line = decision.line;
  if (decision.rule) m.rule = decision.rule->text.data();
  return m;
}

}  // namespace

std::vector<KillMark> preview_kill(const RecordFile& dir, const KillRuleTable& table) {
  // Mode K counts records the way the file routines do: whole records, in
  // a 16-bit count.
  const auto count = static_cast<uint16_t>(dir.length / DirRecord::kSize);
  const uint32_t held = static_cast<uint32_t>(dir.bytes.size() / DirRecord::kSize);
  std::vector<KillMark> marks;
  for (NextWalk walk(std::min<uint32_t>(count, held)); walk;) {
    const DirView rec = record_at<DirView>(dir, walk.position());
    const KillDecision decision = decide_kill(table, rec);
    if (decision.killed()) marks.push_back(mark_of(walk.position(), rec, decision));
    walk.step(rec.next());
  }
  return marks;
}

void check_gm(const std::string& gm_name, const KillRuleTable& table,
              std::vector<Finding>& out) {
  for (const KillRule& rule : table.rules) {
    if (!std::memchr(rule.text.data(), '\t', kRuleColumns)) continue;
    out.push_back({gm_name, "gm", rule.line, "", "gm-tab",
                   "a tab in the rule; its columns count characters, so a tab "
                   "moves the columns after it: write blanks instead"});
  }
}

}  // namespace bbs::check
