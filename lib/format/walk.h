// The walk along the next links of the directory.
#pragma once

#include <cstdint>

namespace bbs {

/// The position after n on a walk along `next`. A link that does not lead
/// forward (a corrupt directory) continues at n + 1, so no walk can loop.
inline uint32_t next_position(uint32_t n, uint16_t next) {
  return next > n ? next : n + 1;
}

/// The positions of a walk along `next` over records 1 to `count`; each
/// step takes the `next` field of the record just read:
///
///   for (NextWalk walk(count); walk; walk.step(rec.next())) {
///     read record walk.position() into rec, ...
///   }
class NextWalk {
 public:
  explicit NextWalk(uint32_t count) : count_(count) {}
  explicit operator bool() const { return n_ <= count_; }
  uint16_t position() const { return static_cast<uint16_t>(n_); }
  void step(uint16_t next) { n_ = next_position(n_, next); }

 private:
  uint32_t count_;
  uint32_t n_ = 1;
};

}  // namespace bbs
