// R: line parser and call-sign test on arbitrary bytes. The call-sign test
// is checked against a reference built from the shape table; the parser
// for the shape of every field it fills, for ignoring what follows the
// first CR, and for deriving the call from the address.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "rheader.h"
#include "support.h"

namespace {

using bbs::RHeader;

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool ends_call(char c) { return c == ' ' || c == '\0' || c == '.'; }

bool reference_call_sign(const char* f) {
  static const char* const kShapes[] = {"XX9XXX", "X99XXX", "9X9XXX", "XX9XX",
                                        "XX9X",   "X99XX",  "X99X",   "9X9XX",
                                        "9X9X",   "X9XXX",  "X9XX"};
  for (const char* shape : kShapes) {
    size_t k = std::strlen(shape);
    bool ok = true;
    for (size_t i = 0; i < k && ok; ++i) ok = shape[i] == 'X' ? upper(f[i]) : digit(f[i]);
    if (ok && (k == 6 || ends_call(f[k]))) return true;
  }
  return false;
}

bool all_nul(const char* f, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (f[i] != '\0') return false;
  return true;
}

// A word (no space, no NUL) followed by spaces up to the width.
bool word_then_spaces(const char* f, size_t n) {
  size_t i = 0;
  while (i < n && f[i] != ' ' && f[i] != '\0') ++i;
  for (; i < n; ++i)
    if (f[i] != ' ') return false;
  return true;
}

// One to six digits, NUL padded (a number@address item).
bool digits_then_nuls(const char* f, size_t n) {
  size_t i = 0;
  while (i < n && digit(f[i])) ++i;
  if (i == 0) return false;
  for (; i < n; ++i)
    if (f[i] != '\0') return false;
  return true;
}

void check_header(const RHeader& h) {
  FUZZ_CHECK(h.hdr_time.second == 0);
  FUZZ_CHECK(all_nul(h.hdr_address, 36) || word_then_spaces(h.hdr_address, 36));
  FUZZ_CHECK(all_nul(h.hdr_zip, 6) || word_then_spaces(h.hdr_zip, 6));
  FUZZ_CHECK(all_nul(h.hdr_number, 6) || word_then_spaces(h.hdr_number, 6) ||
             digits_then_nuls(h.hdr_number, 6));
  // The call is the address's first part when that has 3 to 6 characters.
  size_t span = 0;
  while (span < 36 && h.hdr_address[span] != ' ' && h.hdr_address[span] != '.' &&
         h.hdr_address[span] != '\0')
    ++span;
  if (span >= 3 && span <= 6) {
    FUZZ_CHECK(std::memcmp(h.hdr_call, h.hdr_address, span) == 0);
    for (size_t i = span; i < 6; ++i) FUZZ_CHECK(h.hdr_call[i] == ' ');
  } else {
    FUZZ_CHECK(all_nul(h.hdr_call, 6));
  }
}

bool same(const RHeader& a, const RHeader& b) {
  return std::memcmp(a.hdr_call, b.hdr_call, 6) == 0 &&
         std::memcmp(a.hdr_number, b.hdr_number, 6) == 0 && a.hdr_date == b.hdr_date &&
         a.hdr_time == b.hdr_time && std::memcmp(a.hdr_address, b.hdr_address, 36) == 0 &&
         std::memcmp(a.hdr_zip, b.hdr_zip, 6) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t hour_offset = data[0];
  std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);

  RHeader h;
  bool ok = bbs::parse_r_line(line, hour_offset, h);
  if (line.size() < 2 || line[0] != 'R' || line[1] != ':') FUZZ_CHECK(!ok);
  if (ok) check_header(h);

  // Nothing after the first CR or NUL counts.
  size_t end = line.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string_view::npos) {
    RHeader cut;
    bool cut_ok = bbs::parse_r_line(line.substr(0, end), hour_offset, cut);
    FUZZ_CHECK(cut_ok == ok);
    if (ok) FUZZ_CHECK(same(h, cut));
  }
  // Up to its first CR, a line reads the same to the parser for lines
  // without one.
  const std::string_view before_cr = line.substr(0, line.find('\r'));
  RHeader no_cr;
  const bool no_cr_ok = bbs::parse_r_line_without_cr(before_cr, hour_offset, no_cr);
  FUZZ_CHECK(no_cr_ok == ok);
  if (ok) FUZZ_CHECK(same(h, no_cr));

  // The call-sign test looks at no more than the 6 characters of its
  // field: a 6-byte heap copy catches a read beyond.
  char field[6] = {};
  std::memcpy(field, line.data(), std::min<size_t>(line.size(), 6));
  auto exact = std::make_unique<char[]>(6);
  std::memcpy(exact.get(), field, 6);
  FUZZ_CHECK(bbs::is_call_sign(exact.get()) == reference_call_sign(field));
  if (ok) FUZZ_CHECK(bbs::is_call_sign(h.hdr_call) == reference_call_sign(h.hdr_call));
  return 0;
}
