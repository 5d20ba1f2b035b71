// Date carries on arbitrary byte triples: every normalization ends (the
// fuzzer's timeout catches a loop), leaves each field in its range, and the
// comparison is a total order.
#include <cstddef>
#include <cstdint>

#include "dates.h"
#include "support.h"

namespace {

using bbs::PackedDate;
using bbs::PackedTime;

void check_ranges(const PackedDate& d, const PackedTime& t) {
  FUZZ_CHECK(t.second <= 59 && t.minute <= 59 && t.hour <= 23);
  FUZZ_CHECK(d.month >= 1 && d.month <= 12);
  FUZZ_CHECK(d.day >= 1 &&
             d.day <= bbs::month_length(static_cast<int8_t>(d.year), d.month));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  PackedDate d{data[0], data[1], data[2]};
  PackedTime t{data[3], data[4], data[5]};
  PackedDate d2{data[6], data[7], data[8]};
  PackedTime t2{data[9], data[10], data[11]};
  uint8_t offset = data[12];

  bool ab = bbs::datetime_not_before(d, t, d2, t2);
  bool ba = bbs::datetime_not_before(d2, t2, d, t);
  FUZZ_CHECK(ab || ba);
  FUZZ_CHECK((ab && ba) == (d == d2 && t == t2));

  PackedDate nd = d;
  PackedTime nt = t;
  bbs::datetime_normalize(nd, nt);
  check_ranges(nd, nt);
  // A normalized date-time is a fixed point.
  PackedDate again = nd;
  PackedTime again_t = nt;
  bbs::datetime_normalize(again, again_t);
  FUZZ_CHECK(again == nd && again_t == nt);

  bbs::datetime_add_offset(d2, t2, offset);
  check_ranges(d2, t2);

  for (int m = 1; m <= 12; ++m) {
    int len = bbs::month_length(static_cast<int8_t>(data[0]), m);
    FUZZ_CHECK(len >= 28 && len <= 31);
  }
  int odd = bbs::month_length(static_cast<int8_t>(data[0]), static_cast<int8_t>(data[1]));
  FUZZ_CHECK(odd >= 28 && odd <= 31);
  return 0;
}
