// The rounds of kills: the process killed just before its k-th write,
// truncation, flush or rename. What it leaves must lose nothing live, and an
// undisturbed rerun must give the reference result.
#include "harness.h"

namespace bbs::faults {

void kill_rounds(ModeRun& r, unsigned ops, unsigned step) {
  for (unsigned k = 1; k <= ops + 1; k += step) r.disturb("any", "KILL", k);
}

}  // namespace bbs::faults
