// The converter's command line: mblift (dir) (mb) [(cfg)], mblift w (wp) [(cfg)].
#pragma once

#include "dates.h"
#include "program.h"

namespace bbs {

/// The whole program: arguments as main receives them; returns the exit code.
int mblift_main(int argc, const char* const* argv, const Console& con,
                const Clock& clock);

}  // namespace bbs
