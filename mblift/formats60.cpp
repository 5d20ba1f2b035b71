// Number rules of the version-0.60 files.
#include "formats60.h"

namespace bbs {

uint16_t digits_value(const char* field, uint8_t n) {
  uint16_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const char c = field[i];
    // "12 3" gives 123, and "70000" gives 4464, as 7000 * 10 wraps past 65535.
    if (c >= '0' && c <= '9') v = static_cast<uint16_t>(v * 10 + (c - '0'));
  }
  return v;
}

uint8_t stamp_pair(const char* pair) {
  // The most it can give is 15 * 10 + 15 = 165, which fits the byte; a space counts as 0.
  return static_cast<uint8_t>((pair[0] & 0x0F) * 10 + (pair[1] & 0x0F));
}

PackedDate digits_date(const char* field) {
  return {static_cast<uint8_t>(digits_value(field, 2)),
          static_cast<uint8_t>(digits_value(field + 2, 2)),
          static_cast<uint8_t>(digits_value(field + 4, 2))};
}

}  // namespace bbs
