// The rounds of a store moved between a kill and the rerun: the folder
// renamed within its file system, as an operator tidying up does. A switch
// the killed run left belongs to the store, not to its old path: the rerun
// in the new folder finishes or discards it as it would in place, and
// gives the reference result.
#include "harness.h"

namespace bbs::faults {

void moved_rounds(ModeRun& r, unsigned ops, unsigned step) {
  Harness& h = r.h;
  Tally& t = r.moved;
  const std::string moved = h.work + "/moved";
  for (unsigned k = 1; k <= ops + 1; k += step) {
    fs::remove_all(moved);
    materialize(h.store_path(), r.base.original);
    h.run(r.m, {"BBS_FAULT_OP=any", "BBS_FAULT_AT=" + std::to_string(k),
                "BBS_FAULT_ERR=KILL"});
    const auto log = read_log(h.log_path());
    if (std::none_of(log.begin(), log.end(),
                     [](const LogEntry& e) { return e.what == "kill"; }))
      continue;
    ++t.tried;
    fs::rename(h.store_path(), moved);
    const auto rerun = h.run(r.m, {}, moved);
    const Files result = comparable(snapshot(moved));
    if (rerun.exit_code == 0 &&
        (result == comparable(r.base.reference) || result == comparable(r.base.twice))) {
      ++t.restored;
    } else {
      ++t.losses;
      t.note(r.m.name + " moved after kill#" + std::to_string(k) + ": rerun exit " +
             std::to_string(rerun.exit_code) + " " + rerun.err + ", differs in" +
             differing(r.base.reference, result));
    }
    fs::remove_all(h.store_path());
    fs::rename(moved, h.store_path());
  }
}

}  // namespace bbs::faults
