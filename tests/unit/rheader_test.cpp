/*
 * Checks the parser of "R:" header lines and the test for the shape of a call sign. Tables pair a
 * line with the header it must give: date and time after the hour shift, then address, number, zip
 * and call as fixed-width fields compared with their padding. Further tests feed lines that must
 * be refused, and lines with long words or items cut off at the end, for which only the return
 * value is checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rheader.h"

namespace bbs {
namespace {

// Brings the text to exactly `width` characters, filling up with `pad`; a longer text would be
// cut.
std::string field(const char* text, size_t width, char pad) {
  std::string s(text);
  s.resize(width, pad);
  return s;
}
// Blanks fill up a field that was read from a keyed item such as "@:" or "#:".
std::string sp(const char* text, size_t width) { return field(text, width, ' '); }
// NULs stand in a field for which the line had no item, and also fill up a number taken from the
// number@address form. The two paddings must not be mixed up: "#:12345" gives "12345 ", while
// "54321@QB2CDE" gives the digits and a NUL.
std::string nul(const char* text, size_t width) { return field(text, width, '\0'); }

// One line and the whole header it must give. The strings hold the full width of their fields, 36
// for the address and 6 for the others, padding included.
struct ParseCase {
  const char* name;
  std::string line;
  // Signed hours, added only to a time without Z or z. With -9, 0930 becomes 00:30 on the same day
  // and 0500 becomes 20:00 the day before, while 0500z stays 05:00. Years count from 1900, so
  // 991231/2300 plus 2 hours is {100, 1, 1} at 01:00.
  int hour_offset;
  bool ok;
  PackedDate date;
  PackedTime time;
  // The call is the part of the address before its first dot, and it is filled in only if that
  // part has 3 to 6 characters. "QA.B" and "QA1BCDE.X" therefore leave it NUL although the address
  // itself is kept.
  std::string address, number, zip, call;
};

// The shift is handed to the parser as one byte, so -9 goes in as 247.
uint8_t off(int v) { return static_cast<uint8_t>(v); }

// The first item of each kind wins, with one exception: number@address, accepted while no number
// is set, also replaces an address read before it. So "@:QA1BCD 77@QB2XYZ" ends with QB2XYZ, but
// "#:5 77@QB2XYZ" keeps number 5 and no address. The number has one to six digits and does not
// begin with 0. A key counts only at the start of a word or right after an R, and text in brackets
// is passed over.
TEST(ParseRLine, ItemsOfAHeaderLine) {
  const std::string none6 = nul("", 6), none36 = nul("", 36);
  // One case a row or two, as the table reads best.
  // clang-format off
  const ParseCase cases[] = {
      {.name = "full line with Z time",
       .line = "R:950102/0930Z @:QA1BCD.#ABC.QQ.EU #:12345 Z:123-45\r\n", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA1BCD.#ABC.QQ.EU", 36), .number = sp("12345", 6), .zip = "123-45", .call = "QA1BCD"},
      {.name = "number@address in place of @:",
       .line = "R:950102/0930Z 54321@QB2CDE #:12345 Z:123-45\r\n", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QB2CDE", 36), .number = nul("54321", 6), .zip = "123-45", .call = "QB2CDE"},
      {.name = "hour shift of minus 9", .line = "R:950102/0930", .hour_offset = -9, .ok = true,
       .date = {95, 1, 2}, .time = {0, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "hour shift into the day before", .line = "R:950102/0500", .hour_offset = -9, .ok = true,
       .date = {95, 1, 1}, .time = {20, 0, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "small z marks the time too", .line = "R:950102/0500z", .hour_offset = -9, .ok = true,
       .date = {95, 1, 2}, .time = {5, 0, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "shift carries over the year", .line = "R:991231/2300 @:QA1BCD", .hour_offset = 2, .ok = true,
       .date = {100, 1, 1}, .time = {1, 0, 0}, .address = sp("QA1BCD", 36), .number = none6, .zip = none6, .call = "QA1BCD"},
      {.name = "address part of 2 characters", .line = "R:950102/0930Z @:QA.B\r\n", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA.B", 36), .number = none6, .zip = none6, .call = none6},
      {.name = "address part of 7 characters", .line = "R:950102/0930Z @:QA1BCDE.X\r\n", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA1BCDE.X", 36), .number = none6, .zip = none6, .call = none6},
      {.name = "address part of 3 characters", .line = "R:950102/0930Z @:QAB", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QAB", 36), .number = none6, .zip = none6, .call = sp("QAB", 6)},
      {.name = "only the first item of a kind",
       .line = "R:950102/0930Z @:QA1BCD @:QB2XYZ #:1 #:2 Z:A Z:B", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA1BCD", 36), .number = sp("1", 6), .zip = sp("A", 6), .call = "QA1BCD"},
      {.name = "number@address replaces an earlier address", .line = "R:950102/0930Z @:QA1BCD 77@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QB2XYZ", 36), .number = nul("77", 6), .zip = none6, .call = "QB2XYZ"},
      {.name = "number@address after #: is skipped", .line = "R:950102/0930Z #:5 77@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = sp("5", 6), .zip = none6, .call = none6},
      {.name = "a key right after an R is still read", .line = "R:950102/0930Z RZ:9 R@:QA1BCD R12@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QB2XYZ", 36), .number = nul("12", 6), .zip = sp("9", 6), .call = "QB2XYZ"},
      {.name = "second number@address is skipped", .line = "R:950102/0930Z 1@QA1BCD 2@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA1BCD", 36), .number = nul("1", 6), .zip = none6, .call = "QA1BCD"},
      {.name = "a word beginning with 0", .line = "R:950102/0930Z 077@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "six digits before @", .line = "R:950102/0930Z 123456@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QB2XYZ", 36), .number = "123456", .zip = none6, .call = "QB2XYZ"},
      {.name = "seven digits before @", .line = "R:950102/0930Z 1234567@QB2XYZ", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "brackets are stepped over", .line = "R:950102/0930Z [@:QX9XX #:1] @:QA1BCD", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA1BCD", 36), .number = none6, .zip = none6, .call = "QA1BCD"},
      {.name = "an open bracket ends the scan", .line = "R:950102/0930Z [ @:QA1BCD", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "a key inside a word is no item", .line = "R:950102/0930Z xx@:QA1BCD A:1 Z", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "the line ends at CR", .line = "R:950102/0930Z\r@:QA1BCD", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "the line ends at NUL", .line = std::string("R:950102/0930Z\0@:QA1BCD", 23), .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = none36, .number = none6, .zip = none6, .call = none6},
      {.name = "a second R: item is skipped", .line = "R:950102/0930Z R:960101/1000Z @:QA1BCD", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = sp("QA1BCD", 36), .number = none6, .zip = none6, .call = "QA1BCD"},
      {.name = "address cut to 36", .line = "R:950102/0930Z @:QA1BCD.ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", .hour_offset = 0, .ok = true,
       .date = {95, 1, 2}, .time = {9, 30, 0}, .address = "QA1BCD.ABCDEFGHIJKLMNOPQRSTUVWXYZ012", .number = none6, .zip = none6, .call = "QA1BCD"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A fresh header for each row, so that no field of an earlier line can pass for a result of
    // this one.
    RHeader h;
    // The fields mean nothing if the return value is wrong, so the test stops here at the first
    // such row.
    ASSERT_EQ(parse_r_line(c.line, off(c.hour_offset), h), c.ok) << c.name;
    EXPECT_EQ(h.hdr_date, c.date) << c.name;
    EXPECT_EQ(h.hdr_time, c.time) << c.name;
    // The fields are read by their width, not up to a terminator: a full one has no NUL behind its
    // text, and in a shorter one the padding is part of the comparison.
    EXPECT_EQ(std::string(h.hdr_address, 36), c.address) << c.name;
    EXPECT_EQ(std::string(h.hdr_number, 6), c.number) << c.name;
    EXPECT_EQ(std::string(h.hdr_zip, 6), c.zip) << c.name;
    EXPECT_EQ(std::string(h.hdr_call, 6), c.call) << c.name;
  }
}

// The line must begin with a capital "R:" followed by a six-digit date, a slash and a time of
// hours and minutes. A header further along the line does not count. Only the refusal is checked,
// not what the header holds afterwards.
TEST(ParseRLine, NotAHeaderLine) {
  const char* lines[] = {
      "R:9501 foo",                     // date cut short
      "R:ABCDEF/1200",                  // letters for digits
      " R:950102/0930Z",                // not at the very start
      "R:950102 0930Z",                 // no slash
      "R:950102/09",                    // no minute
      "r:950102/0930Z",                 // small letter
      "R",                              // too short
      "",                               // empty
      "R:000102/0930Z R:960101/1000Z",  // year 0: the second item is read
      "Hello R:950102/0930Z",
  };
  for (const char* line : lines) {
    RHeader h;
    EXPECT_FALSE(parse_r_line(line, 0, h)) << line;
  }
}

TEST(ParseRLine, LongWordsAndGarbageEndTheScan) {
  // Words far longer than the 200-character step, items at the end and
  // bytes of every value: the scan must end and stay inside the line.
  std::string line = "R:950102/0930Z " + std::string(450, 'x') + " @:QA1BCD";
  // The word of 450 characters is longer than two steps of 200, so the scan has to go on from the
  // middle of it. The call still returns true because the date and time at the front were good.
  RHeader h;
  EXPECT_TRUE(parse_r_line(line, 0, h));
  std::string all = "R:950102/0930 ";
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_TRUE(parse_r_line(all.substr(0, all.find('\r')), 0, h));
  // Each line stops right behind a key, a digit or an @, where the parser would look for a value.
  // An item without a value does not make the line invalid.
  for (const char* end : {"R:950102/0930Z @:", "R:950102/0930Z #", "R:950102/0930Z 12",
                          "R:950102/0930Z 12@", "R:950102/0930Z Z:"})
    EXPECT_TRUE(parse_r_line(end, 0, h)) << end;
}

// After a prefix of two characters and a digit come one to three letters: "1Q2B" and "1Q2BCD"
// pass. After a single letter and a digit there must be two or three, so "Q1AB" passes but "Q1A"
// and "Q1ABCD" fail. "Q12A" passes with Q1 as its prefix. A blank, NUL or dot ends the sign, which
// is why "QA1B.X" is accepted, while small letters, a late digit or a hyphen are not.
TEST(IsCallSign, Shapes) {
  struct Case {
    std::string field;
    bool ok;
  } cases[] = {
      {.field = "QA1BCD", .ok = true},
      {.field = "Q1ABC ", .ok = true},
      {.field = std::string("1Q2BC\0", 6), .ok = true},
      {.field = "QA1B.X", .ok = true},
      {.field = "QA12BC", .ok = false},
      {.field = "qa1bcd", .ok = false},
      {.field = std::string(6, '\0'), .ok = false},
      {.field = "QA1BCX", .ok = true},
      {.field = "QA1   ", .ok = false},
      {.field = "Q1A   ", .ok = false},
      {.field = "QA1Bx ", .ok = false},
      {.field = "QA1B1 ", .ok = false},
      {.field = "Q12AB ", .ok = true},
      {.field = "Q12A  ", .ok = true},
      {.field = "1Q2B  ", .ok = true},
      {.field = "1Q2BCD", .ok = true},
      {.field = "Q1AB  ", .ok = true},
      {.field = "Q1ABCD", .ok = false},
      {.field = "QA1BC-", .ok = false},
      {.field = "      ", .ok = false},
  };
  // Only a pointer is passed, without a length, so each field in the table is written out to its
  // full six characters.
  for (const auto& c : cases) EXPECT_EQ(is_call_sign(c.field.data()), c.ok) << c.field;
}

}  // namespace
}  // namespace bbs
