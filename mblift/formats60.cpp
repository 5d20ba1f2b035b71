// Number rules of the version-0.60 files.
#include "formats60.h"

namespace bbs {

PackedDate digits_date(const char* field) {
  return {static_cast<uint8_t>(digits_value(field, 2)),
          static_cast<uint8_t>(digits_value(field + 2, 2)),
          static_cast<uint8_t>(digits_value(field + 4, 2))};
}

}  // namespace bbs
