// Packed dates and times of the data files, the clock, and the carry rules
// used to compute cut-offs ("now minus so many months and days").
#pragma once

#include <cstdint>
#include <functional>
#include <string>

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
  /// The system clock as seconds since 1970, what a file system stamps its
  /// files with: the checks of the clock against the store read it. By
  /// default the system's own, whatever now() answers: a clock pinned for
  /// the records' dates alone leaves the file times' clock as it is.
  virtual int64_t seconds() const;
};

/// Reads the system's local time. End-to-end tests pin it: BBS_TEST_CLOCK
/// ("yyyymmddhhmmss", local time) stands for the system clock itself;
/// BBS_TEST_NOW ("yymmddhhmmss") pins only the date and time the programs
/// compare the records' dates with, the system clock going on as it is.
const Clock& system_clock();

/// A local time of `seconds` since 1970 in ISO 8601, "2026-06-24T19:27:30".
std::string iso_datetime(int64_t seconds);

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
