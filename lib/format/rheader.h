// R: header lines at the top of a message text: one per BBS on the
// message's path, carrying the date it passed there, the BBS's address, its
// message number and ZIP code. Also the test whether a 6-character field
// holds a call sign of a known shape.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dates.h"

namespace bbs {

/// The items of one R: line. Text fields are fixed width with no
/// terminator; a field whose first byte is NUL holds nothing.
struct RHeader {
  char hdr_call[6];      // first part of hdr_address, space padded
  char hdr_number[6];    // "#:" item (space padded) or number@ (NUL padded)
  PackedDate hdr_date;   // shifted by the hour offset unless marked Z
  PackedTime hdr_time;   // second always 0
  char hdr_address[36];  // "@:" item or @address, space padded
  char hdr_zip[6];       // "Z:" item, space padded
};

/// Takes one line of text apart. The line ends at its first CR or NUL
/// (or at the end of the view). Returns true when it is an R: line with a
/// valid date and time; hdr then holds its items. After false, hdr is
/// cleared or partly filled and is not to be used.
bool parse_r_line(std::string_view line, uint8_t hour_offset, RHeader& hdr);
/// The same for a line that holds no CR (a piece of a text without the CR
/// that ends it), which spares the look for one.
bool parse_r_line_without_cr(std::string_view line, uint8_t hour_offset, RHeader& hdr);

namespace call_shapes {

// The call-sign test as one table (in the header: the converter asks it
// twice for every message, and the call costs more than the test): each
// of the six characters is a letter, a digit, a character that may end a
// shorter shape (space, NUL, full stop) or anything else, two bits each;
// the table holds, per 12-bit code of the six classes, whether some shape
// matches.
inline constexpr std::string_view kPatterns[11] = {"XX9XXX", "X99XXX", "9X9XXX", "XX9XX",
                                                   "XX9X",   "X99XX",  "X99X",   "9X9XX",
                                                   "9X9X",   "X9XXX",  "X9XX"};

enum CharClass : unsigned { kOther = 0, kLetter = 1, kDigit = 2, kEnd = 3 };

constexpr unsigned class_of(char c) {
  if (c >= 'A' && c <= 'Z') return kLetter;
  if (c >= '0' && c <= '9') return kDigit;
  return c == ' ' || c == '\0' || c == '.' ? kEnd : kOther;
}

constexpr bool shape_matches(unsigned code) {
  for (std::string_view pattern : kPatterns) {
    bool match = true;
    for (size_t i = 0; i < pattern.size() && match; ++i)
      match = (code >> (2 * i) & 3) == (pattern[i] == 'X' ? kLetter : kDigit);
    if (match && pattern.size() < 6) match = (code >> (2 * pattern.size()) & 3) == kEnd;
    if (match) return true;
  }
  return false;
}

constexpr std::array<uint64_t, 64> codes() {
  std::array<uint64_t, 64> bits{};
  for (unsigned code = 0; code < 4096; ++code)
    if (shape_matches(code)) bits[code / 64] |= uint64_t{1} << (code % 64);
  return bits;
}
inline constexpr std::array<uint64_t, 64> kCodes = codes();

constexpr std::array<uint8_t, 256> char_classes() {
  std::array<uint8_t, 256> classes{};
  for (unsigned c = 0; c < 256; ++c)
    classes[c] = static_cast<uint8_t>(class_of(static_cast<char>(c)));
  return classes;
}
inline constexpr std::array<uint8_t, 256> kCharClasses = char_classes();

}  // namespace call_shapes

/// True when the 6-character field matches one of the call-sign shapes
/// (XX9XXX, X99XXX, 9X9XXX, XX9XX, XX9X, X99XX, X99X, 9X9XX, 9X9X, X9XXX,
/// X9XX); a shorter shape must be followed by a space, NUL or full stop.
inline bool is_call_sign(const char* field) {
  unsigned code = 0;
  for (unsigned i = 0; i < 6; ++i)
    code |= unsigned{call_shapes::kCharClasses[static_cast<uint8_t>(field[i])]}
            << (2 * i);
  return (call_shapes::kCodes[code / 64] >> (code % 64) & 1) != 0;
}

}  // namespace bbs
