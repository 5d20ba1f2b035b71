// Field helpers on arbitrary fields. Every buffer is allocated to exactly the
// size the caller is allowed to pass, so a byte read or written beyond the
// stated width is an AddressSanitizer report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fields.h"
#include "support.h"

namespace {

// A heap copy of exactly n bytes (at least one, so the pointer is valid).
std::unique_ptr<char[]> exact(const std::string& bytes, size_t n) {
  auto p = std::make_unique<char[]>(n ? n : 1);
  std::memset(p.get(), 0, n ? n : 1);
  // Input shorter than n leaves NULs at the tail, so exact("", n) gives an all-NUL buffer; longer
  // input is cut at n.
  std::memcpy(p.get(), bytes.data(), std::min(n, bytes.size()));
  return p;
}

bool ends_word(char c) { return c == ' ' || c == '\0'; }

void check_put_word(const std::string& src_bytes, uint8_t n) {
  // The source has no terminator after its n bytes, so the helpers must stop at n by themselves
  // when no space or NUL comes first.
  auto src = exact(src_bytes, n);
  size_t word = 0;
  while (word < n && !ends_word(src[word])) ++word;
  for (char fill : {' ', '\0'}) {
    // The extra byte holds 0x55, which neither fill can produce, to show a write past n. With
    // source "AB C" and n = 6 the word is 2 long: the result is "AB" and four fill characters, and
    // the C is not copied.
    auto dst = exact("", static_cast<size_t>(n) + 1);
    dst[n] = '\x55';
    if (fill == ' ')
      bbs::put_word_sp(dst.get(), src.get(), n);
    else
      bbs::put_word_nul(dst.get(), src.get(), n);
    for (size_t i = 0; i < n; ++i) FUZZ_CHECK(dst[i] == (i < word ? src[i] : fill));
    FUZZ_CHECK(dst[n] == '\x55');  // exactly n bytes written
  }
  // The terminated form needs n + 1 bytes, since a word that fills all n columns is still followed
  // by a NUL.
  auto term = exact("", static_cast<size_t>(n) + 1);
  bbs::put_word_term(term.get(), src.get(), n);
  FUZZ_CHECK(term[n] == '\0');
  FUZZ_CHECK(std::strlen(term.get()) == word);
}

void check_append_word(const std::string& head, const std::string& src_bytes, uint8_t n) {
  // Cutting the head at its first NUL makes h.size() the length that append_word finds in the
  // buffer.
  std::string h = head.substr(0, head.find('\0'));
  auto src = exact(src_bytes, n);
  auto dst = exact(h, h.size() + 1 + n);
  bbs::append_word(dst.get(), src.get(), n);
  size_t word = 0;
  while (word < n && !ends_word(src[word])) ++word;
  FUZZ_CHECK(std::strlen(dst.get()) == h.size() + word);
  FUZZ_CHECK(std::memcmp(dst.get(), h.data(), h.size()) == 0);
}

void check_fills(const std::string& bytes, uint8_t n) {
  auto f = exact(bytes, n);
  bbs::nul_to_space(f.get(), n);
  for (size_t i = 0; i < n; ++i) FUZZ_CHECK(f[i] != '\0');
  auto g = exact(bytes, n);
  bbs::clear_after_nul(g.get(), n);
  // The first NUL is sought in the input because g has already been changed; the end of a short
  // input counts as one. For "AB", NUL, "C" and n = 6 it is at 2, so g keeps "AB" and the C must
  // be gone.
  size_t nul = 0;
  while (nul < n && bytes.size() > nul && bytes[nul] != '\0') ++nul;
  for (size_t i = 0; i < n; ++i) FUZZ_CHECK(i < nul ? g[i] == bytes[i] : g[i] == '\0');
  auto z = exact(bytes, n);
  bbs::zero_fill(z.get(), n);
  bbs::space_fill(z.get(), n);
  auto c = exact("", n);
  bbs::copy_bytes(c.get(), f.get(), n);
  FUZZ_CHECK(n == 0 || std::memcmp(c.get(), f.get(), n) == 0);
}

void check_scans(const std::string& bytes, uint8_t n) {
  auto f = exact(bytes, n);
  uint8_t span = bbs::name_span(f.get(), n);
  FUZZ_CHECK(span <= n);
  for (size_t i = 0; i < span; ++i) FUZZ_CHECK(f[i] != ' ' && f[i] != '.');
  // A NUL does not end a name span, while a full stop does not end a word: "AB.C D" has a span of
  // 2 and a word length of 4.
  FUZZ_CHECK(span == n || f[span] == ' ' || f[span] == '.');
  uint8_t len = bbs::word_len(f.get(), n);
  FUZZ_CHECK(len <= n);
  for (size_t i = 0; i < len; ++i) FUZZ_CHECK(!ends_word(f[i]));
  FUZZ_CHECK(len == n || ends_word(f[len]));
  // two_digits takes no width, so its buffer is two bytes whatever n is. Digits give at most 99,
  // which keeps 0xFF free to mean "not a number".
  auto two = exact(bytes, 2);
  uint8_t v = bbs::two_digits(two.get());
  bool digits = two[0] >= '0' && two[0] <= '9' && two[1] >= '0' && two[1] <= '9';
  FUZZ_CHECK(digits ? v == (two[0] - '0') * 10 + (two[1] - '0') : v == 0xFF);
}

void check_wild_match(const std::string& pat_bytes, const std::string& text_bytes,
                      uint8_t n) {
  auto pat = exact(pat_bytes, n);
  auto text = exact(text_bytes, n);
  uint8_t r = bbs::wild_match(pat.get(), text.get(), n);
  FUZZ_CHECK(r == 0 || r == 0xFF);
  // The reference: the first decision wins.
  uint8_t want = 0;
  // A star accepts the rest at once, and a pattern that ends needs the text to end in the same
  // column: "AB" rejects "ABC", "AB*" accepts it. A question mark passes any character, even a
  // space or NUL. Reaching n undecided is a match.
  for (size_t i = 0; i < n; ++i) {
    char p = pat[i];
    if (p == '*') break;
    if (ends_word(p)) {
      want = ends_word(text[i]) ? 0 : 0xFF;
      break;
    }
    if (p != '?' && p != text[i]) {
      want = 0xFF;
      break;
    }
  }
  FUZZ_CHECK(r == want);
  // Every field matches itself: each decision meets equal characters.
  FUZZ_CHECK(bbs::wild_match(text.get(), text.get(), n) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  uint8_t n = in.ConsumeIntegral<uint8_t>();
  // The limit of 300 lies above the largest n, 255, so a field can be given too little, exactly
  // enough or too much input.
  std::string a = in.ConsumeRandomLengthString(300);
  std::string b = in.ConsumeRandomLengthString(300);
  check_put_word(a, n);
  check_append_word(a, b, n);
  check_fills(a, n);
  check_scans(a, n);
  check_wild_match(a, b, n);
  return 0;
}
