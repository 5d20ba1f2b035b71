// The walk along the next links of the directory.
#pragma once

#include <cstdint>

namespace bbs {

/// The position after n on a walk along `next`. A link that does not lead
/// forward (a corrupt directory) continues at n + 1, so no walk can loop.
inline uint32_t next_position(uint32_t n, uint16_t next) {
  return next > n ? next : n + 1;
}

}  // namespace bbs
