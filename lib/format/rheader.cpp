// The R: line scanner and the call-sign shapes.
#include "rheader.h"

#include <algorithm>
#include <cstring>

#include "fields.h"

namespace bbs {
namespace {

constexpr uint8_t kWordLimit = 200;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The items of one line, read in place: they end at the first CR or NUL,
// or at the end of the view, and every read at or past that end sees a
// NUL, as it would at the terminator of a copy of the line.
class Items {
 public:
  Items(std::string_view line, bool may_hold_cr) : p_(line.data()), len_(line.size()) {
    if (const void* cr = may_hold_cr ? std::memchr(p_, '\r', len_) : nullptr)
      len_ = static_cast<size_t>(static_cast<const char*>(cr) - p_);
    if (const void* nul = std::memchr(p_, '\0', len_))
      len_ = static_cast<size_t>(static_cast<const char*>(nul) - p_);
  }
  size_t size() const { return len_; }
  const char* at_ptr(size_t i) const { return p_ + i; }
  char operator[](size_t i) const { return i < len_ ? p_[i] : '\0'; }
  /// Characters of the word at i (up to a space or the end), at most 200.
  size_t word(size_t i) const {
    if (i >= len_) return 0;
    const size_t stop = std::min(len_, i + kWordLimit);
    const void* space = std::memchr(p_ + i, ' ', stop - i);
    return (space ? static_cast<size_t>(static_cast<const char*>(space) - p_) : stop) - i;
  }
  /// Where the next c stands from i, or the end.
  const char* find(size_t i, char c) const {
    return i < len_ ? static_cast<const char*>(std::memchr(p_ + i, c, len_ - i))
                    : nullptr;
  }

 private:
  const char* p_;
  size_t len_;
};

int pair_at(const Items& s, size_t i) {
  const char a = s[i], b = s[i + 1];
  if (!is_digit(a) || !is_digit(b)) return -1;
  return (a - '0') * 10 + (b - '0');
}

// Reads "yymmdd/hhmm" at i into the header. Returns the characters
// consumed, or 0 when a pair is not two digits or the slash is missing.
size_t read_date_item(const Items& s, size_t i, RHeader& hdr) {
  int v[5];
  const size_t start = i;
  for (int k = 0; k < 5; ++k) {
    if (k == 3) {
      if (s[i] != '/') return 0;
      ++i;
    }
    v[k] = pair_at(s, i);
    if (v[k] < 0) return 0;
    i += 2;
  }
  auto u8 = [](int x) { return static_cast<uint8_t>(x); };
  hdr.hdr_date = {u8(v[0]), u8(v[1]), u8(v[2])};
  hdr.hdr_time = {u8(v[3]), u8(v[4]), 0};
  return i - start;
}

// The word of w characters at src in a field of n bytes, cut to n and
// padded with `fill`: what put_word_sp or put_word_nul make of it, for a
// word whose length the scanner has taken already.
void put_known_word(char* field, const char* src, size_t w, uint8_t n, char fill) {
  const size_t k = std::min<size_t>(w, n);
  std::memcpy(field, src, k);
  std::memset(field + k, fill, n - k);
}

// The address item: its word in the field, space padded. Returns the
// length of its first part (up to the first full stop, or the whole word
// as far as the field holds it), which no space can end earlier: the word
// holds none.
uint8_t put_address(RHeader& hdr, const char* src, size_t w) {
  put_known_word(hdr.hdr_address, src, w, 36, ' ');
  const size_t k = std::min<size_t>(w, 36);
  const void* dot = std::memchr(src, '.', k);
  return static_cast<uint8_t>(dot ? static_cast<const char*>(dot) - src : k);
}

}  // namespace

namespace {

bool parse_items(std::string_view line, bool may_hold_cr, uint8_t hour_offset,
                 RHeader& hdr) {
  hdr = RHeader{};
  if (line.size() < 2 || line[0] != 'R' || line[1] != ':') return false;

  const Items s(line, may_hold_cr);
  const size_t len = s.size();
  size_t i = 0;
  // The first part of the address, as long as no address is set: the
  // whole field, which makes no call.
  uint8_t call_span = 36;
  while (i < len) {
    const char c = s[i];
    if (c == ' ') {
      ++i;
    } else if (c == 'R') {
      ++i;
      if (s[i] != ':' || hdr.hdr_date.year != 0) continue;
      ++i;
      if (hdr.hdr_date.month != 0) return false;
      size_t used = read_date_item(s, i, hdr);
      if (used == 0) return false;
      i += used;
      if (s[i] != 'Z' && s[i] != 'z')
        datetime_add_offset(hdr.hdr_date, hdr.hdr_time, hour_offset);
      i += s.word(i);
    } else if (c == 'Z' || c == '@' || c == '#') {
      ++i;
      char* field = c == 'Z' ? hdr.hdr_zip : c == '@' ? hdr.hdr_address : hdr.hdr_number;
      uint8_t width = c == '@' ? 36 : 6;
      if (s[i] != ':' || field[0] != '\0') continue;
      ++i;
      const size_t w = s.word(i);
      if (c == '@')
        call_span = put_address(hdr, s.at_ptr(i), w);
      else
        put_known_word(field, s.at_ptr(i), w, width, ' ');
      i += w;
    } else if (c >= '1' && c <= '9') {
      if (hdr.hdr_number[0] == '\0') {
        size_t k = 0;
        while (k < 6 && is_digit(s[i + k])) ++k;
        if (s[i + k] == '@') {
          put_known_word(hdr.hdr_number, s.at_ptr(i), k, 6, '\0');
          i += k + 1;
          const size_t w = s.word(i);
          call_span = put_address(hdr, s.at_ptr(i), w);
          i += w;
          continue;
        }
      }
      i += s.word(i);
    } else if (c == '[') {
      const char* close = s.find(i, ']');
      if (!close) break;
      i = static_cast<size_t>(close - s.at_ptr(0)) + 1;
    } else {
      i += s.word(i);
    }
  }

  // The call is the address's first part as it stands, space padded.
  if (call_span >= 3 && call_span <= 6)
    put_known_word(hdr.hdr_call, hdr.hdr_address, call_span, 6, ' ');
  return true;
}

}  // namespace

bool parse_r_line(std::string_view line, uint8_t hour_offset, RHeader& hdr) {
  return parse_items(line, /*may_hold_cr=*/true, hour_offset, hdr);
}

bool parse_r_line_without_cr(std::string_view line, uint8_t hour_offset, RHeader& hdr) {
  return parse_items(line, /*may_hold_cr=*/false, hour_offset, hdr);
}

}  // namespace bbs
