/*
 * Checks calendar arithmetic on dates and times packed into single bytes: carrying out-of-range
 * fields, adding an hour offset, comparing two moments and finding a month's length. Callers
 * subtract first and normalize afterwards, so fields may arrive as zero, negative or too large.
 * The expected values fix how such fields are read and where a year wraps.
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

// Stores a negative field as its byte, so -11 becomes 245; the code under test has to read it back
// as signed.
uint8_t neg(int v) { return static_cast<uint8_t>(v); }

// Time carries into the day before the day is settled: hour 24 on 31 January gives 1 February. A
// day past the month's end runs on, so 31 February is 3 March in 25 but 2 March in 24. Going back,
// day -30 of March plus February's 28 is -2, plus January's 31 is 29 January. Year 0 steps back to
// 255.
TEST(DatetimeNormalize, CarriesLikeTheBbs) {
  const NormCase cases[] = {
      {.name = "31 March minus a month, year not div by 4",
       .in_d = {25, 2, 31},
       .in_t = {0, 0, 0},
       .out_d = {25, 3, 3},
       .out_t = {0, 0, 0}},
      {.name = "31 March minus a month, year div by 4",
       .in_d = {24, 2, 31},
       .in_t = {0, 0, 0},
       .out_d = {24, 3, 2},
       .out_t = {0, 0, 0}},
      {.name = "day 0 of March",
       .in_d = {25, 3, 0},
       .in_t = {0, 0, 0},
       .out_d = {25, 2, 28},
       .out_t = {0, 0, 0}},
      {.name = "day 0 of March, leap",
       .in_d = {24, 3, 0},
       .in_t = {0, 0, 0},
       .out_d = {24, 2, 29},
       .out_t = {0, 0, 0}},
      {.name = "month 0",
       .in_d = {25, 0, 15},
       .in_t = {0, 0, 0},
       .out_d = {24, 12, 15},
       .out_t = {0, 0, 0}},
      {.name = "month 3 minus 14",
       .in_d = {25, neg(-11), 10},
       .in_t = {0, 0, 0},
       .out_d = {24, 1, 10},
       .out_t = {0, 0, 0}},
      {.name = "March 10 minus 40 days",
       .in_d = {25, 3, neg(-30)},
       .in_t = {0, 0, 0},
       .out_d = {25, 1, 29},
       .out_t = {0, 0, 0}},
      {.name = "hour 24",
       .in_d = {25, 1, 31},
       .in_t = {24, 0, 0},
       .out_d = {25, 2, 1},
       .out_t = {0, 0, 0}},
      {.name = "second -1",
       .in_d = {25, 1, 1},
       .in_t = {10, 0, neg(-1)},
       .out_d = {25, 1, 1},
       .out_t = {9, 59, 59}},
      {.name = "year carries back from 0",
       .in_d = {0, 1, 1},
       .in_t = {0, 0, neg(-1)},
       .out_d = {255, 12, 31},
       .out_t = {23, 59, 59}},
      {.name = "month 13",
       .in_d = {25, 13, 1},
       .in_t = {0, 0, 0},
       .out_d = {26, 1, 1},
       .out_t = {0, 0, 0}},
      {.name = "January minus one month stays on day",
       .in_d = {25, 0, 31},
       .in_t = {0, 0, 0},
       .out_d = {24, 12, 31},
       .out_t = {0, 0, 0}},
      {.name = "in range",
       .in_d = {25, 12, 31},
       .in_t = {23, 59, 59},
       .out_d = {25, 12, 31},
       .out_t = {23, 59, 59}},
  };
  for (const auto& c : cases) {
    // Copies, because datetime_normalize() changes its arguments in place.
    PackedDate d = c.in_d;
    PackedTime t = c.in_t;
    datetime_normalize(d, t);
    EXPECT_EQ(d, c.out_d) << c.name << ": " << int(d.year) << "-" << int(d.month) << "-"
                          << int(d.day);
    EXPECT_EQ(t, c.out_t) << c.name;
  }
}

// The offset is in hours and passed as a byte, 247 for -9. Hour 5 becomes -4, which is 20:00 on
// the day before, here in the previous year.
TEST(DatetimeAddOffset, MinusNineCrossesTheYear) {
  PackedDate d{25, 1, 1};
  PackedTime t{5, 0, 0};
  datetime_add_offset(d, t, static_cast<uint8_t>(-9));
  EXPECT_EQ(d, (PackedDate{24, 12, 31}));
  EXPECT_EQ(t, (PackedTime{20, 0, 0}));
}

// Equal moments count as not before. The year is compared as a plain byte with no century rule, so
// year 0 comes before year 99.
TEST(DatetimeNotBefore, ComparesBytesInOrder) {
  struct Case {
    PackedDate d1;
    PackedTime t1;
    PackedDate d2;
    PackedTime t2;
    bool not_before;
  } cases[] = {
      {.d1 = {25, 1, 1},
       .t1 = {1, 2, 3},
       .d2 = {25, 1, 1},
       .t2 = {1, 2, 3},
       .not_before = true},
      {.d1 = {25, 1, 1},
       .t1 = {1, 2, 2},
       .d2 = {25, 1, 1},
       .t2 = {1, 2, 3},
       .not_before = false},
      {.d1 = {0, 12, 31},
       .t1 = {0, 0, 0},
       .d2 = {99, 1, 1},
       .t2 = {0, 0, 0},
       .not_before = false},
      {.d1 = {26, 1, 1},
       .t1 = {0, 0, 0},
       .d2 = {25, 12, 31},
       .t2 = {23, 59, 59},
       .not_before = true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(datetime_not_before(c.d1, c.t1, c.d2, c.t2), c.not_before);
}

// February has 29 days when the year divides by 4, year 0 included. A month outside 1 to 12 moves
// into a neighbouring year before the leap rule applies: month 14 of 27 is February of 28, hence
// 29.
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
