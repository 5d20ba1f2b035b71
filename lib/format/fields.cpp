// Field helpers shared by the converter and the maintenance program.
#include "fields.h"

#include <cstring>

namespace bbs {
namespace {

bool ends_word(char c) { return c == ' ' || c == '\0'; }

void put_word(char* dst, const char* src, uint8_t n, char fill) {
  unsigned i = 0;
  // The loop stops at the word's end, so a short src is not read past its terminator. A word of n
  // or more characters fills dst and gets no padding.
  for (; i < n && !ends_word(src[i]); ++i) dst[i] = src[i];
  std::memset(dst + i, fill, n - i);
}

}  // namespace

void zero_fill(char* field, uint8_t n) { std::memset(field, 0, n); }

void space_fill(char* field, uint8_t n) { std::memset(field, ' ', n); }

void nul_to_space(char* field, uint8_t n) {
  for (unsigned i = 0; i < n; ++i)
    if (field[i] == '\0') field[i] = ' ';
}

void clear_after_nul(char* field, uint8_t n) {
  if (void* nul = std::memchr(field, '\0', n))
    std::memset(nul, 0, n - static_cast<size_t>(static_cast<char*>(nul) - field));
}

void copy_bytes(char* dst, const char* src, uint8_t n) {
  // memmove allows the two areas to overlap.
  if (n) std::memmove(dst, src, n);
}

void put_word_sp(char* dst, const char* src, uint8_t n) { put_word(dst, src, n, ' '); }

void put_word_nul(char* dst, const char* src, uint8_t n) { put_word(dst, src, n, '\0'); }

void put_word_term(char* dst, const char* src, uint8_t n) {
  put_word_nul(dst, src, n);
  dst[n] = '\0';
}

// dst must already end in a NUL and have room for n + 1 bytes from there, since the padding is
// written in full even for a short word.
void append_word(char* dst, const char* src, uint8_t n) {
  put_word_term(dst + std::strlen(dst), src, n);
}

uint8_t wild_match(const char* pattern, const char* text, uint8_t n) {
  for (unsigned i = 0; i < n; ++i) {
    char p = pattern[i];
    if (p == '*') return 0;
    // "AB" against "ABC" fails here, because the text goes on after the pattern has ended.
    if (ends_word(p)) return ends_word(text[i]) ? 0 : 0xFF;
    // A '?' also accepts a space or NUL in the text.
    if (p != '?' && p != text[i]) return 0xFF;
  }
  return 0;
}

// A NUL does not end the span, unlike in word_len.
uint8_t name_span(const char* field, uint8_t n) {
  for (unsigned i = 0; i < n; ++i)
    if (field[i] == ' ' || field[i] == '.') return static_cast<uint8_t>(i);
  return n;
}

uint8_t word_len(const char* text, uint8_t n) {
  unsigned i = 0;
  while (i < n && !ends_word(text[i])) ++i;
  return static_cast<uint8_t>(i);
}

uint8_t two_digits(const char* text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The second character is read only when the first is a digit, so an empty string is not read
  // past its NUL. Values stop at 99, which keeps 0xFF distinct.
  if (!digit(text[0]) || !digit(text[1])) return 0xFF;
  return static_cast<uint8_t>((text[0] - '0') * 10 + (text[1] - '0'));
}

std::string spoken_list(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

std::string shell_word(const std::string& word) {
  // An empty word has to be quoted, or the shell would drop it.
  const bool plain =
      !word.empty() &&
      word.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-+.,/:@%=") ==
          std::string::npos;
  if (plain) return word;
  std::string out = "'";
  // A quote inside closes the quoted part, adds an escaped quote and opens a new part: it's
  // becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace bbs
