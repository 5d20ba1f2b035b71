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
  // i * 7 repeats after 256 bytes once cut to a byte. Adding i / 256 makes the second record
  // differ from the first; otherwise swapping the two would change nothing.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
  auto digest = [](const std::string& b) {
    RecordDigest d;
    d.add(reinterpret_cast<const uint8_t*>(b.data()), b.size());
    return d.value();
  };
  const uint64_t whole = digest(bytes);
  // Added in pieces of any size, the same.
  RecordDigest pieces;
  // 3 divides neither 256 nor 512: the piece at 255 spans both records, and the last one, at 510,
  // has only two bytes.
  for (size_t at = 0; at < bytes.size(); at += 3)
    pieces.add(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
               std::min<size_t>(3, bytes.size() - at));
  EXPECT_EQ(pieces.value(), whole);
  // The first byte, one inside, the last of the first record and the last of all, each with its
  // lowest bit flipped.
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
  // The length has to count too: a zero byte at the end must not leave the value as it was.
  EXPECT_NE(digest(bytes + std::string(1, '\0')), whole);
}

}  // namespace
}  // namespace bbs
