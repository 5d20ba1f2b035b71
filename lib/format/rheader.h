// R: header lines at the top of a message text: one per BBS on the
// message's path, carrying the date it passed there, the BBS's address, its
// message number and ZIP code. Also the test whether a 6-character field
// holds a call sign of a known shape.
#pragma once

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

/// True when the 6-character field matches one of the call-sign shapes
/// (XX9XXX, X99XXX, 9X9XXX, XX9XX, XX9X, X99XX, X99X, 9X9XX, 9X9X, X9XXX,
/// X9XX); a shorter shape must be followed by a space, NUL or full stop.
bool is_call_sign(const char* field);

}  // namespace bbs
