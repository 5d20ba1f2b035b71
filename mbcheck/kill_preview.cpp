// The kill preview: what mode K would mark today. It takes the same walk
// along the next links and asks the same decision as mode K, on the bytes
// of the dir file already read, so the two cannot disagree; nothing is
// written.
#include <algorithm>

#include "check.h"
#include "walk.h"

namespace bbs::check {

std::vector<KillMark> preview_kill(const RecordFile& dir,
                                   const KillRuleTable& table) {
  // Mode K counts records the way the file routines do: whole records, in
  // a 16-bit count.
  const auto count = static_cast<uint16_t>(dir.length / DirRecord::kSize);
  const uint32_t held = static_cast<uint32_t>(dir.bytes.size() / DirRecord::kSize);
  std::vector<KillMark> marks;
  for (NextWalk walk(std::min<uint32_t>(count, held)); walk;) {
    const DirView rec = record_at<DirView>(dir, walk.position());
    const KillDecision decision = decide_kill(table, rec);
    if (decision.killed()) marks.push_back({walk.position(), rec.number(), decision.line});
    walk.step(rec.next());
  }
  return marks;
}

}  // namespace bbs::check
