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
  // Paths are CFG.BBS values (spaces, a trailing blank) or a working
  // folder, which may hold anything.
  m.entries[0].target = "wp .dat ";
  m.entries[1].work = "back\\slash";
  m.folder = "/odd\nfolder\r";
  const auto back = parse_marker(format_marker(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(format_marker(*back), format_marker(m));
  EXPECT_EQ(back->folder, m.folder);
  EXPECT_EQ(back->entries[0].target, "wp .dat ");
  EXPECT_EQ(back->entries[1].work, "back\\slash");
  EXPECT_EQ(back->entries[2].old_target, m.entries[2].old_target);
  EXPECT_EQ(back->entries[2].new_file, m.entries[2].new_file);
  EXPECT_EQ(back->entries[2].digest, m.entries[2].digest);
  EXPECT_EQ(back->entries[2].records, 20u);
  EXPECT_EQ(back->resolve("dir.dat"), "/odd\nfolder\r/dir.dat");
  EXPECT_EQ(back->resolve("/abs/dir.dat"), "/abs/dir.dat");
}

TEST(SwitchMarker, DamagedTextIsNoMarker) {
  const std::string good = format_marker(sample());
  auto without = [&](const std::string& line) {
    std::string t = good;
    t.erase(t.find(line), line.size());
    return t;
  };
  const std::string cases[] = {
      "",
      good.substr(0, good.size() - 1),                 // cut in the last line
      good.substr(0, good.rfind("end\n")),             // cut before "end"
      good.substr(0, good.find("replace")) + "end\n",  // no file at all
      "mbsweep switch 2\n" + good.substr(good.find('\n') + 1),
      without("records 20 0123456789abcdef\n"),  // dir without its digest
      good + "extra\n",
      [&] {
        std::string t = good;
        t.replace(t.find("old 2049"), 8, "old 20x9");
        return t;
      }(),
      [&] {
        std::string t = good;
        t.replace(t.find("replace wp"), 10, "replace xx");
        return t;
      }(),
      [&] {
        std::string t = good;
        t.replace(t.find("texts mb.dat"), 12, "texts mb\\q");
        return t;
      }(),
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_marker(text)) << text;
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
