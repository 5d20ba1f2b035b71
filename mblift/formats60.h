// The version-0.60 files that the converter reads: the dir6 and WP records
// (numbers written as ASCII digits) and the block-addressed mb6 file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dates.h"
#include "records.h"

namespace bbs {

// Dir6Record, 256 bytes; the bytes not listed are not read:
//
//   OFFSET WIDTH FIELD      NOTES
//        0     5 seqno      digits; equals the record's position
//        5     1 type       message type letter
//        8     1 status     'K' = killed
//       13     6 to_call
//       19     6 at_call
//       25     6 from_call
//       31    10 stamp      yymmddhhmm, one byte per character pair
//       71    12 bid        ends at the first space or NUL
//       87     5 pn         digits; 128-byte block of the text, from 1
namespace dir6_off {
constexpr size_t seqno = 0, type = 5, status = 8, to_call = 13, at_call = 19,
                 from_call = 25, stamp = 31, bid = 71, pn = 87, end = 256;
}
inline constexpr FieldSpan kDir6Fields[] = {
    {dir6_off::seqno, 5},   {dir6_off::type, 1},    {dir6_off::status, 1},
    {dir6_off::to_call, 6}, {dir6_off::at_call, 6}, {dir6_off::from_call, 6},
    {dir6_off::stamp, 10},  {dir6_off::bid, 12},    {dir6_off::pn, 5},
};
static_assert(in_order_within(kDir6Fields, dir6_off::end));

struct Dir6Record : OwnedBytes<dir6_off::end>, FieldReader<Dir6Record> {};

// Wp6Record, 128 bytes; a text field whose first character is '?' holds
// nothing:
//
//   OFFSET WIDTH FIELD        NOTES
//        0     6 call
//        6     6 first_date   yymmdd, digit pairs
//       12     6 update_date  yymmdd
//       18     6 extra_date   yymmdd
//       24     5 counter      digits
//       34    16 text_a       a word
//       50    16 text_b       a word
//       66     6 zip_code
//       72     6 home_call    the home BBS's call sign
namespace wp6_off {
constexpr size_t call = 0, first_date = 6, update_date = 12, extra_date = 18,
                 counter = 24, text_a = 34, text_b = 50, zip_code = 66, home_call = 72,
                 end = 128;
}
inline constexpr FieldSpan kWp6Fields[] = {
    {wp6_off::call, 6},       {wp6_off::first_date, 6}, {wp6_off::update_date, 6},
    {wp6_off::extra_date, 6}, {wp6_off::counter, 5},    {wp6_off::text_a, 16},
    {wp6_off::text_b, 16},    {wp6_off::zip_code, 6},   {wp6_off::home_call, 6},
};
static_assert(in_order_within(kWp6Fields, wp6_off::end));

struct Wp6Record : OwnedBytes<wp6_off::end>, FieldReader<Wp6Record> {};

/// Size of one block of the mb6 file.
constexpr uint32_t kMb6Block = 128;

/// The value of the decimal digits among n characters; every other
/// character is skipped. Computed in 16 bits, so it wraps above 65535.
inline uint16_t digits_value(const char* field, uint8_t n) {
  uint16_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const char c = field[i];
    if (c >= '0' && c <= '9') v = static_cast<uint16_t>(v * 10 + (c - '0'));
  }
  return v;
}

/// One byte of a dir6 stamp: ten times the low four bits of the first
/// character plus the low four bits of the second. Nothing is checked.
inline uint8_t stamp_pair(const char* pair) {
  return static_cast<uint8_t>((pair[0] & 0x0F) * 10 + (pair[1] & 0x0F));
}

/// A yymmdd date of digit pairs, each pair read by digits_value.
PackedDate digits_date(const char* field);

}  // namespace bbs
