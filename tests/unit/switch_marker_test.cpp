// The switch marker: its text read back exactly and refused when damaged,
// and the digest of the dir records it carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "switch_marker.h"
#include "switch_samples.h"

namespace bbs {
namespace {

using test::sample;

TEST(SwitchMarker, TextReadsBackExactly) {
  SwitchMarker m = sample();
  // Names are CFG.BBS values (spaces, a trailing blank), which may hold
  // anything but a slash.
  m.entries[0].target_at.name = "wp .dat ";
  m.entries[1].work_at.name = "back\\slash\nline\r";
  const auto back = parse_marker(format_marker(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(format_marker(*back), format_marker(m));
  EXPECT_EQ(back->folders, m.folders);
  EXPECT_EQ(back->temp, m.temp);
  EXPECT_EQ(back->texts_at, m.texts_at);
  EXPECT_EQ(back->entries[0].target_at, m.entries[0].target_at);
  EXPECT_EQ(back->entries[1].work_at, m.entries[1].work_at);
  EXPECT_EQ(back->entries[2].old_target, m.entries[2].old_target);
  EXPECT_EQ(back->entries[2].new_file, m.entries[2].new_file);
  EXPECT_EQ(back->entries[2].new_digest, m.entries[2].new_digest);
  EXPECT_EQ(back->entries[2].digest, m.entries[2].digest);
  EXPECT_EQ(back->entries[2].records, 20u);
  // Paths are the store's, not the marker's.
  EXPECT_EQ(back->entries[2].target, "");
}

// Who committed the switch, and when: two lines after `texts` that older
// markers lack, and a marker without them reads as one that does not say.
TEST(SwitchMarker, OriginReadsBackAndMayBeMissing) {
  const std::string plain = format_marker(sample());
  const std::string texts_line = "texts 0 mb.dat\n";
  ASSERT_NE(plain.find(texts_line), std::string::npos);
  const size_t after_texts = plain.find(texts_line) + texts_line.size();
  struct Case {
    const char* what;
    SwitchOrigin origin;
    std::string lines;
  } cases[] = {
      {.what = "both",
       .origin = {"mbsweep", 4321, "2027-01-02T03:40:22+01:00"},
       .lines = "by mbsweep 4321\nat 2027-01-02T03:40:22+01:00\n"},
      {.what = "program only", .origin = {"mbsweep", 7, ""}, .lines = "by mbsweep 7\n"},
      {.what = "time only",
       .origin = {"", 0, "2027-01-02T03:40:22-05:00"},
       .lines = "at 2027-01-02T03:40:22-05:00\n"},
      {.what = "neither: an older marker", .origin = {}, .lines = ""},
  };
  for (const Case& c : cases) {
    SwitchMarker m = sample();
    m.origin = c.origin;
    std::string want = plain;
    want.insert(after_texts, c.lines);
    EXPECT_EQ(format_marker(m), want) << c.what;
    const auto back = parse_marker(want);
    ASSERT_TRUE(back) << c.what;
    EXPECT_EQ(back->origin, c.origin) << c.what;
    EXPECT_EQ(back->entries.size(), 3u) << c.what;
  }
  // A line that is there must be whole.
  for (const char* lines :
       {"by mbsweep\n", "by mbsweep x\n", "by  42\n", "by mbsweep 0\n", "by mbsweep -3\n",
        "at\n", "at two words\n", "by mb\x1bsweep 42\n",
        "at 2027-01-02\r\n",  // only printable words are shown
        "at 2027-01-02T03:40:22+01:00\nby mbsweep 42\n"}) {  // out of order
    std::string text = plain;
    text.insert(after_texts, lines);
    EXPECT_FALSE(parse_marker(text)) << lines;
  }
}

TEST(SwitchMarker, DamagedTextIsNoMarker) {
  const std::string good = format_marker(sample());
  ASSERT_TRUE(parse_marker(good));
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),                 // cut in the last line
      good.substr(0, good.rfind("end\n")),             // cut before "end"
      good.substr(0, good.find("replace")) + "end\n",  // no file at all
      "mbsweep switch 3\n" + good.substr(good.find('\n') + 1),
      edited("records 20 0123456789abcdef\n", ""),  // dir without its digest
      good + "extra\n",
      edited("old 10", "old 1x0"),
      edited(" fedcba9876543210\n", "\n"),  // a new file without its digest
      edited("replace wp", "replace xx"),
      edited("replace wp", "replace dir"),            // a role twice
      edited("texts 0 mb.dat", "texts 0 mb\\q"),      // a bad escape
      edited("texts 0 mb.dat", "texts 2 mb.dat"),     // a folder the marker does not list
      edited("texts 0 mb.dat", "texts 0 ../mb.dat"),  // a name with a slash
      edited("texts 0 mb.dat", "texts 0 .."),
      edited("texts 0 mb.dat", "texts 0 "),
      edited("target 0 dir.dat", "target 0 /etc/passwd"),
      edited("folder 240ba795968af387 1311\n", ""),  // a folder less
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_marker(text)) << text;
  // The format before this one named paths; it is known, and never read.
  EXPECT_TRUE(earlier_marker_format("mbsweep switch 1\ncompaction mb\n"));
  EXPECT_FALSE(earlier_marker_format(good));
}

TEST(RecordDigest, EveryByteAndItsPlaceCount) {
  std::string bytes(512, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  auto digest = [](const std::string& b) {
    RecordDigest d;
    d.add(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    return d.value();
  };
  const uint64_t whole = digest(bytes);
  // Added in pieces of any size, the same.
  RecordDigest pieces;
  for (size_t at = 0; at < bytes.size(); at += 3)
    pieces.add(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
               std::min<size_t>(3, bytes.size() - at));
  EXPECT_EQ(pieces.value(), whole);
  for (size_t at : {size_t{0}, size_t{7}, size_t{255}, size_t{511}}) {
    std::string one = bytes;
    one[at] = static_cast<char>(one[at] ^ 1);
    EXPECT_NE(digest(one), whole) << at;
  }
  // The top bit of the same byte in two records: changes that a plain
  // multiply-and-add digest lets cancel out.
  std::string two = bytes;
  two[7] = static_cast<char>(two[7] ^ 0x80);
  two[263] = static_cast<char>(two[263] ^ 0x80);
  EXPECT_NE(digest(two), whole);
  // Two records swapped, and a trailing zero byte.
  EXPECT_NE(digest(bytes.substr(256) + bytes.substr(0, 256)), whole);
  EXPECT_NE(digest(bytes + std::string(1, '\0')), whole);
}

}  // namespace
}  // namespace bbs
