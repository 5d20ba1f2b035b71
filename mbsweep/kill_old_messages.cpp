// Mode K: every live record that the deciding kill rule of the gm file
// finds old enough gets status K, which the next kill-flag pass turns into
// a removed record.
#include <cstdio>

#include "kill_rules.h"
#include "sweep.h"
#include "walk.h"

namespace bbs {

void apply_kill_rules(Store& store, const KillRuleTable& table) {
  RecordFile<DirRecord> dir = store.open_dir();
  const uint16_t count = dir.count();
  {
    // The walk only goes forward: records are read and written back a
    // window at a time.
    RecordWindow window(dir.file(), DirRecord::kSize);
    DirRecord rec;
    for (NextWalk walk(count); walk; walk.step(rec.next())) {
      rec = dir.read(window, walk.position());
      const KillDecision decision = decide_kill(table, rec);
      if (decision.outcome == KillDecision::Outcome::kNotTested) continue;
      if (decision.killed()) rec.bytes[dir_off::status] = 'K';
      dir.write(window, walk.position(), rec);
    }
    window.flush();
  }
  dir.close();
}

void kill_old_messages(Store& store, const Console& con) {
  const KillRuleTable table = load_kill_rules(store.cfg.gm_path, store.clock);
  for (const KillRuleWarning& w : table.warnings)
    std::fprintf(con.err, "mbsweep: gm line %u: %s\n", w.line, w.text.c_str());
  apply_kill_rules(store, table);
}

}  // namespace bbs
