// The number rules of the 0.60 files and the piece reader of the 0.60
// message base.
#include <gtest/gtest.h>

#include <string>

#include "mblift/lift.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

TEST(DigitsValue, SkipsEverythingButDigits) {
  struct Case {
    std::string field;
    uint16_t value;
  } cases[] = {
      {.field = "00012", .value = 12},    {.field = "   12", .value = 12},
      {.field = " 1 2 ", .value = 12},    {.field = "     ", .value = 0},
      {.field = "?????", .value = 0},     {.field = "1x2y3", .value = 123},
      {.field = "65535", .value = 65535}, {.field = "65536", .value = 0},
      {.field = "99999", .value = 34463},  // 16-bit wrap
  };
  for (const auto& c : cases)
    EXPECT_EQ(digits_value(c.field.data(), 5), c.value) << c.field;
  EXPECT_EQ(digits_value("12345", 0), 0);
  EXPECT_EQ(digits_value("12345", 2), 12);
}

TEST(StampPair, LowFourBitsOfEachCharacter) {
  const char* stamp = "9512312359";
  const uint8_t want[] = {95, 12, 31, 23, 59};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stamp_pair(stamp + 2 * i), want[i]) << i;
  // Nothing is checked: 'A' is 0x41, ' ' is 0x20.
  EXPECT_EQ(stamp_pair("A1"), 11);
  EXPECT_EQ(stamp_pair("  "), 0);
  EXPECT_EQ(stamp_pair("??"), 165);  // 15 * 10 + 15, as the rule reads it
}

TEST(DigitsDate, PairsOfDigits) {
  EXPECT_EQ(digits_date("950101"), (PackedDate{95, 1, 1}));
  EXPECT_EQ(digits_date("??????"), (PackedDate{0, 0, 0}));
  EXPECT_EQ(digits_date(" 9 1 3"), (PackedDate{9, 1, 3}));
}

// Reads every piece of the file content from `start` until the text ends.
struct Piece {
  std::string text;
  int ended;
};
std::vector<Piece> pieces_of(const std::string& content, uint64_t start = 0) {
  ScratchDir dir;
  dir.write("mb6", content);
  SourceFile in(LiftError::Why::kReadMb6);
  EXPECT_TRUE(in.open(dir.file("mb6")));
  in.seek(start);
  std::vector<Piece> out;
  for (;;) {
    char buf[202];
    std::fill(std::begin(buf), std::end(buf), '#');
    size_t len = 99;
    int ended = read_mb6_line(in, buf, len);
    EXPECT_EQ(buf[len], '\0');
    out.push_back({std::string(buf, len), ended});
    if (ended || out.size() > 10) return out;
  }
}

TEST(ReadMb6Line, PiecesOfAText) {
  const std::string long_line(250, 'L');
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> pieces;  // the last one ends the text
  } cases[] = {
      {.name = "lines end in CR alone",
       .content = "Subject\rbody\r\x1A",
       .pieces = {"Subject\r\n", "body\r\n", ""}},
      {.name = "what stands after the last CR is dropped",
       .content = "a\rtail\x1Anext\r",
       .pieces = {"a\r\n", "tail"}},
      {.name = "a long line comes in two pieces",
       .content = long_line + "\r\x1A",
       .pieces = {std::string(200, 'L'), std::string(50, 'L') + "\r\n", ""}},
      {.name = "199 characters and CR",
       .content = std::string(199, 'x') + "\r\x1A",
       .pieces = {std::string(199, 'x') + "\r\n", ""}},
      {.name = "200 characters then CR",
       .content = std::string(200, 'y') + "\r\x1A",
       .pieces = {std::string(200, 'y'), "\r\n", ""}},
      {.name = "the end of the file ends the text",
       .content = "no end\rmark",
       .pieces = {"no end\r\n", "mark"}},
      {.name = "an empty file", .content = "", .pieces = {""}},
      {.name = "NUL and LF are plain bytes",
       .content = std::string("a\0b\nc\r\x1A", 7),
       .pieces = {std::string("a\0b\nc\r\n", 7), ""}},
  };
  for (const auto& c : cases) {
    std::vector<Piece> got = pieces_of(c.content);
    ASSERT_EQ(got.size(), c.pieces.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.pieces[i]) << c.name << " piece " << i;
      EXPECT_EQ(got[i].ended, i + 1 == got.size() ? 1 : 0) << c.name << " piece " << i;
    }
  }
}

TEST(ReadMb6Line, StartsWhereTheFileIsPositioned) {
  std::string mb6 = std::string("first\r\x1A") + std::string(121, '.') + "second\r\x1A";
  std::vector<Piece> got = pieces_of(mb6, 128);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, "second\r\n");
  // Beyond the end of the file the text is empty at once.
  got = pieces_of(mb6, 100000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "");
}

// The reader keeps a 128 KB window of the file: a piece and the search for
// the end of a text may run across its edge, and the search never moves
// the position; a text found shows its bytes in place.
TEST(SourceFile, AcrossTheEdgeOfItsWindow) {
  constexpr size_t kEdge = 128 * 1024;
  struct Case {
    const char* name;
    size_t eot;     // where the ^Z stands (npos: none)
    size_t length;  // of the file
    size_t within;  // bytes searched from kEdge - 10
    bool found;
  } cases[] = {
      {.name = "the end of the text inside the window",
       .eot = kEdge - 5,
       .length = kEdge + 100,
       .within = 8,
       .found = true},
      {.name = "beyond the edge, within reach",
       .eot = kEdge + 20,
       .length = kEdge + 100,
       .within = 50,
       .found = true},
      {.name = "beyond the edge, out of reach",
       .eot = kEdge + 60,
       .length = kEdge + 100,
       .within = 50,
       .found = false},
      {.name = "the end of the file within reach",
       .eot = std::string::npos,
       .length = kEdge + 30,
       .within = 50,
       .found = true},
      {.name = "the end of the file out of reach",
       .eot = std::string::npos,
       .length = kEdge + 100,
       .within = 50,
       .found = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.length, 'x');
    content[kEdge - 3] = '\r';  // a piece ends just before the edge
    if (c.eot != std::string::npos) content[c.eot] = '\x1A';
    ScratchDir dir;
    dir.write("mb6", content);
    SourceFile in(LiftError::Why::kReadMb6);
    ASSERT_TRUE(in.open(dir.file("mb6")));
    EXPECT_EQ(in.read_byte(), 'x');  // the window now starts at 0
    in.seek(kEdge - 10);
    const std::optional<std::span<const uint8_t>> text = in.bytes_before(0x1A, c.within);
    ASSERT_EQ(text.has_value(), c.found);
    if (text) {
      // What stands before the ^Z, or up to the end of the file.
      const size_t end = c.eot == std::string::npos ? c.length : c.eot;
      EXPECT_EQ(std::string(text->begin(), text->end()),
                content.substr(kEdge - 10, end - (kEdge - 10)));
    }
    EXPECT_EQ(in.position(), kEdge - 10);
    // The pieces from there are those of the bytes as they stand.
    char buf[202];
    size_t len;
    ASSERT_EQ(read_mb6_line(in, buf, len), c.eot == kEdge - 5 ? 1 : 0);
    EXPECT_EQ(std::string(buf, len), c.eot == kEdge - 5 ? "xxxxx" : "xxxxxxx\r\n");
    if (c.eot == kEdge - 5) continue;
    const int ended = read_mb6_line(in, buf, len);
    const size_t left = (c.eot == std::string::npos ? c.length : c.eot) - (kEdge - 2);
    EXPECT_EQ(std::string(buf, len), std::string(std::min<size_t>(left, 200), 'x'));
    EXPECT_EQ(ended, left <= 200 ? 1 : 0);
  }
}

}  // namespace
}  // namespace bbs
