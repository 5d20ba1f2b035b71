// Date arithmetic on packed byte triples, carried the way the BBS does it:
// every field is a signed byte that wraps, and carries run seconds first.
#include "dates.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

namespace bbs {
namespace {

constexpr int kMonthLength[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int8_t s8(int v) { return static_cast<int8_t>(v); }

// Brings one signed field into [0, range) by carrying into *upper.
void carry(int8_t& field, int8_t& upper, int range) {
  while (field < 0) {
    field = s8(field + range);
    upper = s8(upper - 1);
  }
  while (field > range - 1) {
    field = s8(field - range);
    upper = s8(upper + 1);
  }
}

// The moment in BBS_TEST_NOW, taken apart once: the environment does not
// change during a run, and searching it at every reading cost more than
// the reading.
struct PinnedMoment {
  bool set = false;
  PackedDate date{};
  PackedTime time{};
};

PinnedMoment pinned_moment() {
  PinnedMoment m;
  const char* pinned = std::getenv("BBS_TEST_NOW");
  if (!pinned || std::strlen(pinned) != 12) return m;
  auto pair = [&](int i) {
    return static_cast<uint8_t>((pinned[2 * i] - '0') * 10 + (pinned[2 * i + 1] - '0'));
  };
  m.set = true;
  m.date = {pair(0), pair(1), pair(2)};
  m.time = {pair(3), pair(4), pair(5)};
  return m;
}

// The system clock in BBS_TEST_CLOCK, as seconds; none when not set.
std::optional<int64_t> pinned_clock() {
  const char* pinned = std::getenv("BBS_TEST_CLOCK");
  if (!pinned || std::strlen(pinned) != 14) return std::nullopt;
  int v[6];
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  const char* p = pinned;
  for (int i = 0; i < 6; ++i) {
    v[i] = 0;
    for (int k = 0; k < widths[i]; ++k, ++p) {
      if (*p < '0' || *p > '9') return std::nullopt;
      v[i] = v[i] * 10 + (*p - '0');
    }
  }
  std::tm tm{};
  tm.tm_year = v[0] - 1900;
  tm.tm_mon = v[1] - 1;
  tm.tm_mday = v[2];
  tm.tm_hour = v[3];
  tm.tm_min = v[4];
  tm.tm_sec = v[5];
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

struct SystemClock : Clock {
  int64_t seconds() const override {
    static const std::optional<int64_t> pinned = pinned_clock();
    return pinned ? *pinned : Clock::seconds();
  }
  void now(PackedDate& d, PackedTime& t) const override {
    static const PinnedMoment pinned = pinned_moment();
    if (pinned.set) {
      d = pinned.date;
      t = pinned.time;
      return;
    }
    std::time_t now = static_cast<std::time_t>(seconds());
    std::tm tm{};
    localtime_r(&now, &tm);
    d = {static_cast<uint8_t>(tm.tm_year % 100), static_cast<uint8_t>(tm.tm_mon + 1),
         static_cast<uint8_t>(tm.tm_mday)};
    t = {static_cast<uint8_t>(tm.tm_hour), static_cast<uint8_t>(tm.tm_min),
         static_cast<uint8_t>(tm.tm_sec)};
  }
};

}  // namespace

int64_t Clock::seconds() const { return static_cast<int64_t>(std::time(nullptr)); }

std::string iso_datetime(int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&at, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

int month_length(int year, int month) {
  if (month == 0) return kMonthLength[0];
  // Months outside 1..12 stand for a month of the year before or after.
  while (month < 1) {
    month += 12;
    year -= 1;
  }
  while (month > 12) {
    month -= 12;
    year += 1;
  }
  if (month == 2 && (year & 3) == 0) return 29;
  return kMonthLength[month];
}

void datetime_now(const Clock& clock, PackedDate& date, PackedTime& time) {
  clock.now(date, time);
}

void datetime_normalize(PackedDate& date, PackedTime& time) {
  int8_t sec = s8(time.second), min = s8(time.minute), hour = s8(time.hour);
  int8_t day = s8(date.day), mon = s8(date.month), year = s8(date.year);
  carry(sec, min, 60);
  carry(min, hour, 60);
  carry(hour, day, 24);
  while (day <= 0) {
    mon = s8(mon - 1);
    day = s8(day + month_length(static_cast<uint8_t>(year), mon));
  }
  while (day > month_length(static_cast<uint8_t>(year), mon)) {
    day = s8(day - month_length(static_cast<uint8_t>(year), mon));
    mon = s8(mon + 1);
  }
  while (mon <= 0) {
    mon = s8(mon + 12);
    year = s8(year - 1);
  }
  while (mon > 12) {
    mon = s8(mon - 12);
    year = s8(year + 1);
  }
  time = {static_cast<uint8_t>(hour), static_cast<uint8_t>(min),
          static_cast<uint8_t>(sec)};
  date = {static_cast<uint8_t>(year), static_cast<uint8_t>(mon),
          static_cast<uint8_t>(day)};
}

void datetime_add_offset(PackedDate& date, PackedTime& time, uint8_t hour_offset) {
  time.hour = static_cast<uint8_t>(time.hour + hour_offset);
  datetime_normalize(date, time);
}

bool datetime_not_before(const PackedDate& d1, const PackedTime& t1, const PackedDate& d2,
                         const PackedTime& t2) {
  const uint8_t a[6] = {d1.year, d1.month, d1.day, t1.hour, t1.minute, t1.second};
  const uint8_t b[6] = {d2.year, d2.month, d2.day, t2.hour, t2.minute, t2.second};
  for (int i = 0; i < 6; ++i)
    if (a[i] != b[i]) return a[i] > b[i];
  return true;
}

// Up to 129 months the month byte takes the whole subtraction at once; a
// longer keep is taken off in steps of ten years, since a single 8-bit
// subtraction would wrap, put the cut-off in the future and empty dir2.
void dir2_cutoff(const Clock& clock, unsigned keep_months, PackedDate& date,
                 PackedTime& time) {
  datetime_now(clock, date, time);
  unsigned months = keep_months;
  do {
    const unsigned step = months > 129 ? 120 : months;
    date.month = static_cast<uint8_t>(date.month - step);
    datetime_normalize(date, time);
    months -= step;
  } while (months > 0);
}

}  // namespace bbs
