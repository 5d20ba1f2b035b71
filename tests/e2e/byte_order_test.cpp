// The store's integers as bytes: a store large enough that every integer
// field uses its high bytes is written and checked with this file's own
// little-endian encoder, never through the record accessors. A program that
// read and wrote some field in the host's byte order would pass every round
// trip, and fail here on a big-endian host.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

void poke16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void poke32(Bytes& b, size_t at, uint32_t v) {
  poke16(b, at, v & 0xFFFF);
  poke16(b, at + 2, v >> 16);
}

// Offsets of the integer fields, spelled out here on purpose.
constexpr size_t kNumber = 0, kTextSize = 5, kBodySize = 7, kTextOffset = 191,
                 kNext = 236, kPrev = 238, kNewOffset = 252;
constexpr size_t kWpPtrs[] = {96, 98, 102}, kWpFlags = 17;

constexpr uint32_t kRecords = 300;  // numbers above 255
bool killed(uint32_t pos) { return pos % 10 == 0; }

struct Message {
  Bytes record;  // 256 bytes
  std::string text;
};

// Position p (from 1): number p, a 301-byte text, so the offsets pass 65535.
Message message(uint32_t p, uint32_t offset) {
  Message m;
  m.text = "message " + std::to_string(p) + "\r\n";
  m.text +=
      std::string(301 - m.text.size() - 2, static_cast<char>('a' + p % 26)) + "\r\n";
  m.record = to_bytes(make_dir(1, 0, 0, killed(p) ? 'K' : ' '));
  poke16(m.record, kNumber, p);
  poke16(m.record, kTextSize, static_cast<uint32_t>(m.text.size()));
  poke16(m.record, kBodySize, 0x0102);
  poke32(m.record, kTextOffset, offset);
  poke16(m.record, kNext, p + 1);
  poke16(m.record, kPrev, p - 1);
  poke32(m.record, kNewOffset, 0xA1B2C3D4u);
  return m;
}

Bytes wp_entry(char fill, uint32_t p1, uint32_t p2, uint32_t p3) {
  Bytes w(WpRecord::kSize, fill);
  w[kWpFlags] = ' ';  // not deleted
  poke16(w, kWpPtrs[0], p1);
  poke16(w, kWpPtrs[1], p2);
  poke16(w, kWpPtrs[2], p3);
  return w;
}

TEST(ByteOrder, Mode2OnALargeStoreWritesLittleEndianIntegers) {
  ScratchDir dir;
  dir.write("cfg.bbs", cfg_text());
  std::vector<Message> msgs;
  Bytes dir_in, mb_in = "junk";
  for (uint32_t p = 1; p <= kRecords; ++p) {
    msgs.push_back(message(p, static_cast<uint32_t>(mb_in.size())));
    dir_in += msgs.back().record;
    mb_in += msgs.back().text + "\x1A";
  }
  ASSERT_GT(mb_in.size(), 0x10000u);
  const std::vector<std::vector<uint32_t>> ptrs = {
      {300, 299, 256}, {257, 260, 1}, {40000, 0, 255}, {10, 11, 0x0F0F}};
  Bytes wp_in;
  for (size_t i = 0; i < ptrs.size(); ++i)
    wp_in += wp_entry(static_cast<char>('A' + i), ptrs[i][0], ptrs[i][1], ptrs[i][2]);
  dir.write("dir.dat", dir_in);
  dir.write("mb.dat", mb_in);
  dir.write("dir2.dat", "");
  dir.write("wp.dat", wp_in);

  RunResult r =
      run_program({bin("mbsweep"), "2"}, dir.path(), "", {"BBS_TEST_NOW=250615120000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Live records are renumbered from 1 and linked to their neighbours, texts
  // back to back; the removed ones go to dir2 linked around themselves.
  std::vector<uint32_t> new_number(kRecords + 1, 0);
  Bytes want_dir, want_mb, want_dir2;
  uint32_t live = 0;
  for (uint32_t p = 1; p <= kRecords; ++p) {
    Bytes rec = msgs[p - 1].record;
    if (killed(p)) {
      new_number[p] = live;
      poke16(rec, kNumber, 0);
      poke16(rec, kPrev, p - 1);
      poke16(rec, kNext, p + 1);  // both neighbours are live
      want_dir2 += rec;
      continue;
    }
    new_number[p] = ++live;
    poke16(rec, kNumber, live);
    poke16(rec, kPrev, live - 1);
    poke16(rec, kNext, live + 1);
    poke32(rec, kTextOffset, static_cast<uint32_t>(want_mb.size()));
    poke32(rec, kNewOffset, static_cast<uint32_t>(want_mb.size()));
    want_dir += rec;
    want_mb += msgs[p - 1].text + "\x1A";
  }
  ASSERT_GT(live, 255u);
  EXPECT_EQ(dir.read("dir.dat"), want_dir);
  EXPECT_EQ(dir.read("mb.dat"), want_mb);
  EXPECT_EQ(dir.read("dir2.dat"), want_dir2);

  // White Pages message numbers: old position to new number, anything
  // beyond the directory to the last live number.
  auto translated = [&](uint32_t p) { return p > kRecords ? live : new_number[p]; };
  Bytes want_wp;
  for (size_t i = 0; i < ptrs.size(); ++i)
    want_wp += wp_entry(static_cast<char>('A' + i), translated(ptrs[i][0]),
                        translated(ptrs[i][1]), translated(ptrs[i][2]));
  EXPECT_EQ(dir.read("wp.dat"), want_wp);
}

}  // namespace
}  // namespace bbs::test
