// Mode 2 and mode K are built next; until then they refuse to run.
#include "sweep.h"

namespace bbs {

void compact_directory(Store&, const Console&) {
  throw ExitRequest{1, "mbsweep: mode 2 is not available yet\n"};
}

void kill_old_messages(Store&, const Console&) {
  throw ExitRequest{1, "mbsweep: mode K is not available yet\n"};
}

}  // namespace bbs
