// The checker's command line: mbcheck [OPTIONS] [CFG].
#pragma once

#include "dates.h"
#include "program.h"

namespace bbs::check {

/// The whole program: arguments as main receives them; returns the exit
/// code (0 sound, 1 problems found, 2 usage error or an unreadable CFG.BBS,
/// 3 the store in use).
int mbcheck_main(int argc, const char* const* argv, const Console& con,
                 const Clock& clock);

}  // namespace bbs::check
