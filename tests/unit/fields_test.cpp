/*
 * Checks the helpers for fixed-width character fields: filling and clearing, copying words,
 * comparing with wildcards, and measuring names and numbers. The fields are raw bytes with a
 * separate width, and they need not end in a NUL. Most of the writing tests therefore keep other
 * bytes behind the field and check that they are unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fields.h"

namespace bbs {
namespace {

// Takes the length from n, so NUL bytes inside a field are compared too.
std::string field(const char* p, size_t n) { return std::string(p, n); }

TEST(Fields, FillAndClean) {
  char f[8];
  std::memcpy(f, "A\0BC\0\0D!", 8);
  // The width of 7 leaves out the last byte, so '!' must stay.
  nul_to_space(f, 7);
  EXPECT_EQ(field(f, 8), "A BC  D!");

  std::memcpy(f, "A\0BCxxxx", 8);
  // The NUL at index 1 clears B and C behind it; the x bytes lie outside the width of 4.
  clear_after_nul(f, 4);
  EXPECT_EQ(field(f, 8), std::string("A\0\0\0xxxx", 8));

  std::memcpy(f, "ABCDEFGH", 8);
  clear_after_nul(f, 8);  // no NUL: nothing changes
  EXPECT_EQ(field(f, 8), "ABCDEFGH");

  space_fill(f, 3);
  EXPECT_EQ(field(f, 8), "   DEFGH");
  zero_fill(f, 2);
  EXPECT_EQ(field(f, 8), std::string("\0\0 DEFGH", 8));
}

TEST(Fields, WidthZeroTouchesNothing) {
  char f[4] = {'x', 'x', 'x', 'x'};
  zero_fill(f, 0);
  space_fill(f, 0);
  put_word_sp(f, "AB", 0);
  put_word_nul(f, "AB", 0);
  copy_bytes(f, "AB", 0);
  EXPECT_EQ(field(f, 4), "xxxx");
  // With no position to compare, nothing differs, and 0 means a match.
  EXPECT_EQ(wild_match("Q", "X", 0), 0);
  EXPECT_EQ(name_span("ABC", 0), 0);
  EXPECT_EQ(word_len("ABC", 0), 0);
}

// A word ends at a space or NUL, so " lead" gives an empty word. put_word_term writes n + 1 bytes,
// the last one always NUL.
TEST(Fields, PutWord) {
  struct Case {
    const char* src;
    uint8_t n;
    std::string sp, nul, term;
  } cases[] = {
      {.src = "JA1 X",
       .n = 6,
       .sp = "JA1   ",
       .nul = std::string("JA1\0\0\0", 6),
       .term = std::string("JA1\0\0\0\0", 7)},
      {.src = "ABCDEFG",
       .n = 6,
       .sp = "ABCDEF",
       .nul = "ABCDEF",
       .term = std::string("ABCDEF\0", 7)},
      {.src = "",
       .n = 3,
       .sp = "   ",
       .nul = std::string(3, '\0'),
       .term = std::string(4, '\0')},
      {.src = " lead",
       .n = 3,
       .sp = "   ",
       .nul = std::string(3, '\0'),
       .term = std::string(4, '\0')},
  };
  for (const auto& c : cases) {
    char f[16];
    std::memset(f, '#', sizeof f);
    put_word_sp(f, c.src, c.n);
    EXPECT_EQ(field(f, c.n + 1), c.sp + "#") << c.src;
    std::memset(f, '#', sizeof f);
    put_word_nul(f, c.src, c.n);
    EXPECT_EQ(field(f, c.n + 1), c.nul + "#") << c.src;
    std::memset(f, '#', sizeof f);
    put_word_term(f, c.src, c.n);
    // One byte more than above, for the terminator.
    EXPECT_EQ(field(f, c.n + 2), c.term + "#") << c.src;
  }
}

TEST(Fields, AppendWordWritesAtTheTerminator) {
  char f[16];
  std::memset(f, '#', sizeof f);
  std::memcpy(f, "AB", 3);
  // Writing starts on the NUL at index 2 and covers 6 bytes and a terminator, so index 9 is the
  // first '#' left.
  append_word(f, "CD", 6);
  EXPECT_EQ(field(f, 10), std::string("ABCD\0\0\0\0\0#", 10));
}

// A space and a NUL count as equal, and a blank in both at the same position ends the comparison.
// That is why the all-NUL pattern matches "  ABCD".
TEST(Fields, WildMatch) {
  struct Case {
    std::string pattern, text;
    uint8_t n;
    bool match;
  } cases[] = {
      {.pattern = std::string("JA?*\0\0", 6),
       .text = std::string("JA1ABC", 6),
       .n = 6,
       .match = true},
      {.pattern = std::string("JA?*\0\0", 6),
       .text = std::string("JA\0\0\0\0", 6),
       .n = 6,
       .match = true},
      {.pattern = std::string("JA?*\0\0", 6),
       .text = std::string("JB1ABC", 6),
       .n = 6,
       .match = false},
      {.pattern = "ABC   ", .text = std::string("ABC\0\0\0", 6), .n = 6, .match = true},
      {.pattern = "ABC   ", .text = std::string("ABCD\0\0", 6), .n = 6, .match = false},
      {.pattern = std::string("\0\0\0\0\0\0", 6),
       .text = std::string("\0\0\0\0\0\0", 6),
       .n = 6,
       .match = true},
      {.pattern = std::string("\0\0\0\0\0\0", 6),
       .text = "  ABCD",
       .n = 6,
       .match = true},
      {.pattern = std::string("\0\0\0\0\0\0", 6),
       .text = "QA1ABC",
       .n = 6,
       .match = false},
      {.pattern = "??????", .text = "QA1ABC", .n = 6, .match = true},
      {.pattern = "??????", .text = std::string("\0 \0 \0 ", 6), .n = 6, .match = true},
      {.pattern = "QA1ABC", .text = "qa1abc", .n = 6, .match = false},
      {.pattern = "QA1ABC",
       .text = "QA1ABCD",
       .n = 6,
       .match = true},  // all positions accepted
  };
  for (const auto& c : cases)
    EXPECT_EQ(wild_match(c.pattern.data(), c.text.data(), c.n) == 0, c.match)
        << "pattern [" << c.pattern << "] text [" << c.text << "]";
  EXPECT_EQ(wild_match("X", "Y", 1), 0xFF);
}

TEST(Fields, Scanners) {
  EXPECT_EQ(name_span("QA1BC.#13", 9), 5);
  // NUL bytes do not end a name, though a space does.
  EXPECT_EQ(name_span(std::string(36, '\0').data(), 36), 36);
  EXPECT_EQ(name_span("AB CD", 5), 2);
  EXPECT_EQ(word_len("WORD rest", 200), 4);
  EXPECT_EQ(word_len("ABCDEF", 3), 3);
  EXPECT_EQ(two_digits("07"), 7);
  EXPECT_EQ(two_digits("7 "), 0xFF);
  EXPECT_EQ(two_digits("99"), 99);
  // The first byte must be refused before the second is read, since "" has only its terminator.
  EXPECT_EQ(two_digits(""), 0xFF);
  EXPECT_EQ(two_digits("1x"), 0xFF);
}

}  // namespace
}  // namespace bbs
