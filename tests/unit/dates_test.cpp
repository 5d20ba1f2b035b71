/*
 * Checks date and time arithmetic on byte-sized fields, where values out of range are expected
 * input. A caller subtracts from a field and leaves the wrapped byte, and the normalization then
 * reads it as signed and carries from the seconds up to the year. The year is a single byte
 * without a century, and a year divisible by 4 is a leap year.
 */
#include <gtest/gtest.h>

#include "dates.h"

namespace bbs {
namespace {

struct NormCase {
  const char* name;
  PackedDate in_d;
  PackedTime in_t;
  PackedDate out_d;
  PackedTime out_t;
};

// The cast keeps a negative value legal inside braces, which refuse narrowing; -11 is stored as
// 245.
uint8_t neg(int v) { return static_cast<uint8_t>(v); }

// Days are carried by the length of the month they cross. Day -30 of March 25 plus 28 is day -2 of
// February, and plus 31 is 29 January. Day 31 of February 25 runs over by 3, into 3 March.
TEST(DatetimeNormalize, CarriesLikeTheBbs) {
  const NormCase cases[] = {
      {"31 March minus a month, year not div by 4",
       {25, 2, 31},
       {0, 0, 0},
       {25, 3, 3},
       {0, 0, 0}},
      {"31 March minus a month, year div by 4",
       {24, 2, 31},
       {0, 0, 0},
       {24, 3, 2},
       {0, 0, 0}},
      {"day 0 of March", {25, 3, 0}, {0, 0, 0}, {25, 2, 28}, {0, 0, 0}},
      {"day 0 of March, leap", {24, 3, 0}, {0, 0, 0}, {24, 2, 29}, {0, 0, 0}},
      {"month 0", {25, 0, 15}, {0, 0, 0}, {24, 12, 15}, {0, 0, 0}},
      {"month 3 minus 14", {25, neg(-11), 10}, {0, 0, 0}, {24, 1, 10}, {0, 0, 0}},
      {"March 10 minus 40 days", {25, 3, neg(-30)}, {0, 0, 0}, {25, 1, 29}, {0, 0, 0}},
      {"hour 24", {25, 1, 31}, {24, 0, 0}, {25, 2, 1}, {0, 0, 0}},
      {"second -1", {25, 1, 1}, {10, 0, neg(-1)}, {25, 1, 1}, {9, 59, 59}},
      {"year carries back from 0",
       {0, 1, 1},
       {0, 0, neg(-1)},
       {255, 12, 31},
       {23, 59, 59}},
      {"month 13", {25, 13, 1}, {0, 0, 0}, {26, 1, 1}, {0, 0, 0}},
      {"January minus one month stays on day",
       {25, 0, 31},
       {0, 0, 0},
       {24, 12, 31},
       {0, 0, 0}},
      {"in range", {25, 12, 31}, {23, 59, 59}, {25, 12, 31}, {23, 59, 59}},
  };
  for (const auto& c : cases) {
    PackedDate d = c.in_d;
    PackedTime t = c.in_t;
    datetime_normalize(d, t);
    EXPECT_EQ(d, c.out_d) << c.name << ": " << int(d.year) << "-" << int(d.month) << "-"
                          << int(d.day);
    EXPECT_EQ(t, c.out_t) << c.name;
  }
}

TEST(DatetimeAddOffset, MinusNineCrossesTheYear) {
  PackedDate d{25, 1, 1};
  PackedTime t{5, 0, 0};
  // The offset is a byte read as signed hours: 5 - 9 = -4, which becomes 20 on the day before.
  datetime_add_offset(d, t, static_cast<uint8_t>(-9));
  EXPECT_EQ(d, (PackedDate{24, 12, 31}));
  EXPECT_EQ(t, (PackedTime{20, 0, 0}));
}

// Equal moments count as not before. Year 0 sorts before year 99, as no century is assumed.
TEST(DatetimeNotBefore, ComparesBytesInOrder) {
  struct Case {
    PackedDate d1;
    PackedTime t1;
    PackedDate d2;
    PackedTime t2;
    bool not_before;
  } cases[] = {
      {{25, 1, 1}, {1, 2, 3}, {25, 1, 1}, {1, 2, 3}, true},
      {{25, 1, 1}, {1, 2, 2}, {25, 1, 1}, {1, 2, 3}, false},
      {{0, 12, 31}, {0, 0, 0}, {99, 1, 1}, {0, 0, 0}, false},
      {{26, 1, 1}, {0, 0, 0}, {25, 12, 31}, {23, 59, 59}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(datetime_not_before(c.d1, c.t1, c.d2, c.t2), c.not_before);
}

// A month outside 1 to 12 moves the year first, and the leap rule then applies to the year
// reached.
TEST(MonthLength, LeapRuleAndOutOfRangeMonths) {
  EXPECT_EQ(month_length(24, 2), 29);
  EXPECT_EQ(month_length(25, 2), 28);
  EXPECT_EQ(month_length(0, 2), 29);
  EXPECT_EQ(month_length(25, 0), 31);
  EXPECT_EQ(month_length(25, -1), 30);  // November of the year before
  EXPECT_EQ(month_length(25, 14), 28);  // February of 26
  EXPECT_EQ(month_length(27, 14), 29);  // February of 28
}

}  // namespace
}  // namespace bbs
