// The maintenance program's command line: mbsweep 0|1|2|K|W [(cfg)].
#pragma once

#include "dates.h"
#include "program.h"

namespace bbs {

/// The whole program: arguments as main receives them; returns the exit code.
int mbsweep_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock);

}  // namespace bbs
