/*
 * Checks parse_r_line, which reads date, time, address, number, zip and call from an R: header
 * line, and is_call_sign, which judges a six-character field. Results are compared over the full
 * width of each field, padding included, because the kind of padding tells how a field was filled.
 * Both functions work on plain text, so no files or fakes are needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rheader.h"

namespace bbs {
namespace {

// Pads to the width, or cuts when the text is longer, so that an expected value can be compared
// with a whole fixed-width field.
std::string field(const char* text, size_t width, char pad) {
  std::string s(text);
  s.resize(width, pad);
  return s;
}
std::string sp(const char* text, size_t width) { return field(text, width, ' '); }
std::string nul(const char* text, size_t width) { return field(text, width, '\0'); }

// One line and everything expected from it. The four strings must have the full field width, 36
// for the address and 6 for the others; a shorter one could not match.
struct ParseCase {
  const char* name;
  std::string line;
  int hour_offset;
  bool ok;
  PackedDate date;
  PackedTime time;
  std::string address, number, zip, call;
};

// The offset is passed as a byte, so -9 becomes 247 and the parser has to take it as signed: 09:30
// with -9 is expected as 00:30.
uint8_t off(int v) { return static_cast<uint8_t>(v); }

// A time without Z is shifted by the offset and may change the date: 05:00 with -9 is 20:00 the
// day before, and 23:00 on 991231 with +2 is 01:00 in year 100. The call is the address up to its
// first dot and is set only when that part has 3 to 6 characters. A number before @ has one to six
// digits and no leading 0; it replaces an earlier @: address but is skipped once a number is set.
TEST(ParseRLine, ItemsOfAHeaderLine) {
  // A field without an item comes out as all NUL. Items after a key are padded with spaces, but a
  // number taken from number@address is padded with NUL, so the two sources can be told apart.
  const std::string none6 = nul("", 6), none36 = nul("", 36);
  // One case a row or two, as the table reads best.
  // clang-format off
  const ParseCase cases[] = {
      {"full line with Z time",
       "R:950102/0930Z @:QA1BCD.#ABC.QQ.EU #:12345 Z:123-45\r\n", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA1BCD.#ABC.QQ.EU", 36), sp("12345", 6), "123-45", "QA1BCD"},
      {"number@address in place of @:",
       "R:950102/0930Z 54321@QB2CDE #:12345 Z:123-45\r\n", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QB2CDE", 36), nul("54321", 6), "123-45", "QB2CDE"},
      {"hour shift of minus 9", "R:950102/0930", -9, true,
       {95, 1, 2}, {0, 30, 0}, none36, none6, none6, none6},
      {"hour shift into the day before", "R:950102/0500", -9, true,
       {95, 1, 1}, {20, 0, 0}, none36, none6, none6, none6},
      {"small z marks the time too", "R:950102/0500z", -9, true,
       {95, 1, 2}, {5, 0, 0}, none36, none6, none6, none6},
      {"shift carries over the year", "R:991231/2300 @:QA1BCD", 2, true,
       {100, 1, 1}, {1, 0, 0}, sp("QA1BCD", 36), none6, none6, "QA1BCD"},
      {"address part of 2 characters", "R:950102/0930Z @:QA.B\r\n", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA.B", 36), none6, none6, none6},
      {"address part of 7 characters", "R:950102/0930Z @:QA1BCDE.X\r\n", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA1BCDE.X", 36), none6, none6, none6},
      {"address part of 3 characters", "R:950102/0930Z @:QAB", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QAB", 36), none6, none6, sp("QAB", 6)},
      {"only the first item of a kind",
       "R:950102/0930Z @:QA1BCD @:QB2XYZ #:1 #:2 Z:A Z:B", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA1BCD", 36), sp("1", 6), sp("A", 6), "QA1BCD"},
      {"number@address replaces an earlier address", "R:950102/0930Z @:QA1BCD 77@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QB2XYZ", 36), nul("77", 6), none6, "QB2XYZ"},
      {"number@address after #: is skipped", "R:950102/0930Z #:5 77@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, sp("5", 6), none6, none6},
      {"a key right after an R is still read", "R:950102/0930Z RZ:9 R@:QA1BCD R12@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QB2XYZ", 36), nul("12", 6), sp("9", 6), "QB2XYZ"},
      {"second number@address is skipped", "R:950102/0930Z 1@QA1BCD 2@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA1BCD", 36), nul("1", 6), none6, "QA1BCD"},
      {"a word beginning with 0", "R:950102/0930Z 077@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, none6, none6, none6},
      {"six digits before @", "R:950102/0930Z 123456@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QB2XYZ", 36), "123456", none6, "QB2XYZ"},
      {"seven digits before @", "R:950102/0930Z 1234567@QB2XYZ", 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, none6, none6, none6},
      {"brackets are stepped over", "R:950102/0930Z [@:QX9XX #:1] @:QA1BCD", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA1BCD", 36), none6, none6, "QA1BCD"},
      {"an open bracket ends the scan", "R:950102/0930Z [ @:QA1BCD", 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, none6, none6, none6},
      {"a key inside a word is no item", "R:950102/0930Z xx@:QA1BCD A:1 Z", 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, none6, none6, none6},
      {"the line ends at CR", "R:950102/0930Z\r@:QA1BCD", 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, none6, none6, none6},
      {"the line ends at NUL", std::string("R:950102/0930Z\0@:QA1BCD", 23), 0, true,
       {95, 1, 2}, {9, 30, 0}, none36, none6, none6, none6},
      {"a second R: item is skipped", "R:950102/0930Z R:960101/1000Z @:QA1BCD", 0, true,
       {95, 1, 2}, {9, 30, 0}, sp("QA1BCD", 36), none6, none6, "QA1BCD"},
      {"address cut to 36", "R:950102/0930Z @:QA1BCD.ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 0, true,
       {95, 1, 2}, {9, 30, 0}, "QA1BCD.ABCDEFGHIJKLMNOPQRSTUVWXYZ012", none6, none6, "QA1BCD"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // A new header for each case keeps fields set by one line from showing up in the next.
    RHeader h;
    ASSERT_EQ(parse_r_line(c.line, off(c.hour_offset), h), c.ok) << c.name;
    EXPECT_EQ(h.hdr_date, c.date) << c.name;
    EXPECT_EQ(h.hdr_time, c.time) << c.name;
    // The fields are compared by explicit length because a full one, such as the address cut to 36
    // characters, has no room for a terminator, and because NUL padding must count.
    EXPECT_EQ(std::string(h.hdr_address, 36), c.address) << c.name;
    EXPECT_EQ(std::string(h.hdr_number, 6), c.number) << c.name;
    EXPECT_EQ(std::string(h.hdr_zip, 6), c.zip) << c.name;
    EXPECT_EQ(std::string(h.hdr_call, 6), c.call) << c.name;
  }
}

// The header must stand at the very start with a capital R, a slash after the date and a time with
// minutes. Only the return value is checked, so nothing is promised here about the fields after a
// failure.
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
  RHeader h;
  EXPECT_TRUE(parse_r_line(line, 0, h));
  std::string all = "R:950102/0930 ";
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_TRUE(parse_r_line(all.substr(0, all.find('\r')), 0, h));
  // Each line stops right after a key or inside an item, where reading a value would run past the
  // end. The date and time are complete, so the line still counts as a header although the last
  // item is cut off.
  for (const char* end : {"R:950102/0930Z @:", "R:950102/0930Z #", "R:950102/0930Z 12",
                          "R:950102/0930Z 12@", "R:950102/0930Z Z:"})
    EXPECT_TRUE(parse_r_line(end, 0, h)) << end;
}

// The digit that counts stands second or third, so "QA12BC" fails while "Q12AB " passes. Only
// capital letters may follow it, up to three: "Q1ABC " passes and "Q1ABCD" fails. The sign needs
// at least four characters, which rules out "QA1" and "Q1A". A space, NUL or dot ends it, so
// "QA1B.X" is judged as "QA1B", but a hyphen does not.
TEST(IsCallSign, Shapes) {
  struct Case {
    std::string field;
    bool ok;
  } cases[] = {
      {"QA1BCD", true},
      {"Q1ABC ", true},
      {std::string("1Q2BC\0", 6), true},
      {"QA1B.X", true},
      {"QA12BC", false},
      {"qa1bcd", false},
      {std::string(6, '\0'), false},
      {"QA1BCX", true},
      {"QA1   ", false},
      {"Q1A   ", false},
      {"QA1Bx ", false},
      {"QA1B1 ", false},
      {"Q12AB ", true},
      {"Q12A  ", true},
      {"1Q2B  ", true},
      {"1Q2BCD", true},
      {"Q1AB  ", true},
      {"Q1ABCD", false},
      {"QA1BC-", false},
      {"      ", false},
  };
  // The function gets a pointer without a length, so every field in the table is written out to
  // all six characters.
  for (const auto& c : cases) EXPECT_EQ(is_call_sign(c.field.data()), c.ok) << c.field;
}

}  // namespace
}  // namespace bbs
