// The R: line scanner and the call-sign shapes.
#include "rheader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "fields.h"

namespace bbs {
namespace {

constexpr std::string_view kCallPatterns[11] = {
    "XX9XXX", "X99XXX", "9X9XXX", "XX9XX", "XX9X", "X99XX",
    "X99X",   "9X9XX",  "9X9X",   "X9XXX", "X9XX"};

constexpr uint8_t kWordLimit = 200;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Reads "yymmdd/hhmm" at p into the header. Returns the characters
// consumed, or 0 when a pair is not two digits or the slash is missing.
size_t read_date_item(const char* p, RHeader& hdr) {
  uint8_t v[5];
  size_t i = 0;
  for (int k = 0; k < 5; ++k) {
    if (k == 3) {
      if (p[i] != '/') return 0;
      ++i;
    }
    v[k] = two_digits(p + i);
    if (v[k] == 0xFF) return 0;
    i += 2;
  }
  hdr.hdr_date = {v[0], v[1], v[2]};
  hdr.hdr_time = {v[3], v[4], 0};
  return i;
}

// The word of w characters at src in a field of n bytes, cut to n and
// padded with `fill`: what put_word_sp or put_word_nul make of it, for a
// word whose length the scanner has taken already.
void put_known_word(char* field, const char* src, size_t w, uint8_t n, char fill) {
  const size_t k = std::min<size_t>(w, n);
  std::memcpy(field, src, k);
  std::memset(field + k, fill, n - k);
}

}  // namespace

bool parse_r_line(std::string_view line, uint8_t hour_offset, RHeader& hdr) {
  hdr = RHeader{};
  if (line.size() < 2 || line[0] != 'R' || line[1] != ':') return false;

  // The items end at the first CR (or NUL); the copy is terminated so that
  // the field helpers never look past it. A line of a message text fits
  // the buffer on the stack.
  size_t len = line.size();
  if (const void* cr = std::memchr(line.data(), '\r', len))
    len = static_cast<size_t>(static_cast<const char*>(cr) - line.data());
  if (const void* nul = std::memchr(line.data(), '\0', len))
    len = static_cast<size_t>(static_cast<const char*>(nul) - line.data());
  char small[256];
  std::string large;
  const char* s = small;
  if (len < sizeof small) {
    std::memcpy(small, line.data(), len);
    small[len] = '\0';
  } else {
    large.assign(line.data(), len);
    s = large.c_str();
  }

  size_t i = 0;
  while (i < len) {
    const char c = s[i];
    if (c == ' ') {
      ++i;
    } else if (c == 'R') {
      ++i;
      if (s[i] != ':' || hdr.hdr_date.year != 0) continue;
      ++i;
      if (hdr.hdr_date.month != 0) return false;
      size_t used = read_date_item(s + i, hdr);
      if (used == 0) return false;
      i += used;
      if (s[i] != 'Z' && s[i] != 'z')
        datetime_add_offset(hdr.hdr_date, hdr.hdr_time, hour_offset);
      i += word_len(s + i, kWordLimit);
    } else if (c == 'Z' || c == '@' || c == '#') {
      ++i;
      char* field = c == 'Z' ? hdr.hdr_zip
                    : c == '@' ? hdr.hdr_address
                               : hdr.hdr_number;
      uint8_t width = c == '@' ? 36 : 6;
      if (s[i] != ':' || field[0] != '\0') continue;
      ++i;
      const uint8_t w = word_len(s + i, kWordLimit);
      put_known_word(field, s + i, w, width, ' ');
      i += w;
    } else if (c >= '1' && c <= '9') {
      if (hdr.hdr_number[0] == '\0') {
        size_t k = 0;
        while (k < 6 && is_digit(s[i + k])) ++k;
        if (s[i + k] == '@') {
          put_known_word(hdr.hdr_number, s + i, k, 6, '\0');
          i += k + 1;
          const uint8_t w = word_len(s + i, kWordLimit);
          put_known_word(hdr.hdr_address, s + i, w, 36, ' ');
          i += w;
          continue;
        }
      }
      i += word_len(s + i, kWordLimit);
    } else if (c == '[') {
      const char* close = std::strchr(s + i, ']');
      if (!close) break;
      i = static_cast<size_t>(close - s) + 1;
    } else {
      i += word_len(s + i, kWordLimit);
    }
  }

  // The address holds no NUL once set (it is space padded), so the call is
  // its first part as it stands, space padded.
  const uint8_t n = name_span(hdr.hdr_address, 36);
  if (n >= 3 && n <= 6) put_known_word(hdr.hdr_call, hdr.hdr_address, n, 6, ' ');
  return true;
}

bool is_call_sign(const char* field) {
  for (std::string_view pattern : kCallPatterns) {
    const size_t k = pattern.size();
    bool match = true;
    for (size_t i = 0; i < k && match; ++i)
      match = pattern[i] == 'X' ? is_upper(field[i]) : is_digit(field[i]);
    if (match && k < 6)
      match = field[k] == ' ' || field[k] == '\0' || field[k] == '.';
    if (match) return true;
  }
  return false;
}

}  // namespace bbs
