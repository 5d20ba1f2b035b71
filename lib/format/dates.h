// Packed dates and times of the data files, the clock, and the carry rules
// used to compute cut-offs ("now minus so many months and days").
#pragma once

#include <cstdint>
#include <functional>

namespace bbs {

/// Year modulo 100, month, day: one byte each. During adjustment a byte is
/// read as signed, so a field moved below zero counts as negative.
struct PackedDate {
  uint8_t year = 0, month = 0, day = 0;
  bool operator==(const PackedDate&) const = default;
};

/// Hour, minute, second: one byte each.
struct PackedTime {
  uint8_t hour = 0, minute = 0, second = 0;
  bool operator==(const PackedTime&) const = default;
};

/// The local clock, replaceable so that tests can pin "now".
struct Clock {
  virtual ~Clock() = default;
  virtual void now(PackedDate& date, PackedTime& time) const = 0;
};

/// Reads the system's local time, or the fixed moment in BBS_TEST_NOW
/// ("yymmddhhmmss"), which end-to-end tests use to pin the date.
const Clock& system_clock();

/// A clock that always answers the same moment.
struct FixedClock : Clock {
  PackedDate date;
  PackedTime time;
  FixedClock(PackedDate d, PackedTime t) : date(d), time(t) {}
  void now(PackedDate& d, PackedTime& t) const override {
    d = date;
    t = time;
  }
};

/// Days of month m (0 = December of the year before) in year y; m may lie
/// outside 0..12 and is then taken in the year before or after.
int month_length(int year, int month);

void datetime_now(const Clock& clock, PackedDate& date, PackedTime& time);
void datetime_normalize(PackedDate& date, PackedTime& time);
void datetime_add_offset(PackedDate& date, PackedTime& time, uint8_t hour_offset);
bool datetime_not_before(const PackedDate& d1, const PackedTime& t1, const PackedDate& d2,
                         const PackedTime& t2);

/// Now less keep_months: mode 2 keeps the dir2 records dated at or after it.
void dir2_cutoff(const Clock& clock, unsigned keep_months, PackedDate& date,
                 PackedTime& time);

}  // namespace bbs
