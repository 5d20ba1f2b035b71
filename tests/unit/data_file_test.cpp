// The view a data file keeps of its first bytes: reads and writes past it
// go to the file, and a write that changes nothing makes no call. Gathered
// writes, which go out in pieces of the buffer's size at their places in
// the file. The room a file written anew reserves ahead: never seen in its
// size, and given back however the file ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <string>
#include <vector>

#include "store_fixture.h"

namespace bbs {
namespace {

using test::Bytes;

class DataFileView : public test::StoreFixture {};

TEST_F(DataFileView, ViewOfTheFirstBytesOnly) {
  // A view smaller than the file: reads and writes past it go to the file.
  dir.write("wp.dat", numbered(4, 128));
  DataFile f{FileKind::kWp};
  f.open(cfg.wp_path, DataFile::Mode::kKeep);
  f.keep_view(2 * 128 + 10);
  WpRecord w;
  auto read = [&](uint16_t n) {
    Store::record_seek(f, n, WpRecord::kSize);
    f.read(w.bytes.data(), WpRecord::kSize);
  };
  read(3);  // straddles the end of the view
  EXPECT_EQ(w.bytes[0], 'c');
  EXPECT_EQ(w.bytes[127], '.');
  w.bytes.fill('Z');
  Store::record_seek(f, 3, WpRecord::kSize);
  f.write(w.bytes.data(), WpRecord::kSize);
  read(3);
  EXPECT_EQ(w.bytes[0], 'Z');
  EXPECT_EQ(w.bytes[127], 'Z');
  read(4);
  EXPECT_EQ(w.bytes[0], 'd');
  f.close();
  EXPECT_EQ(dir.read("wp.dat").substr(2 * 128, 128), Bytes(128, 'Z'));
}

TEST_F(DataFileView, RewritingWhatTheViewHoldsMakesNoCall) {
  // On a read-only handle every write that reaches the file fails, so
  // only the writes that change bytes show up as failures.
  dir.write("wp.dat", numbered(3, 128));
  DataFile f{FileKind::kWp};
  f.open(cfg.wp_path, DataFile::Mode::kReadOnly);
  f.keep_view(1 << 20);
  WpRecord w;
  f.read_at(128, w.bytes.data(), WpRecord::kSize);
  EXPECT_NO_THROW(f.write_at(128, w.bytes.data(), WpRecord::kSize));
  w.bytes[9] = '!';
  EXPECT_THROW(f.write_at(128, w.bytes.data(), WpRecord::kSize), IoError);
  f.close();
  EXPECT_EQ(dir.read("wp.dat"), numbered(3, 128));
}

struct Blocks {
  int64_t size, allocated;
};

Blocks blocks_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_size, static_cast<int64_t>(st.st_blocks) * 512};
}

class DataFileReserve : public test::StoreFixture {};

class DataFileGather : public test::StoreFixture {};

// However the writes fall against the pieces the gathered bytes go out in
// (256 KB), the file holds every byte where it was written: writes that
// straddle a piece's end, end on one, span whole pieces from one, start
// past one, or come after a move elsewhere.
TEST_F(DataFileGather, EveryByteLandsInItsPlace) {
  constexpr int64_t kPiece = 256 * 1024;
  struct Write {
    int64_t at;  // -1: where the last one ended
    size_t n;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
  };
  const Case cases[] = {
      {"small ones across a piece's end", {{0, 100000}, {-1, 100000}, {-1, 100000}}},
      {"up to a piece's end, then on", {{0, kPiece - 3}, {-1, 3}, {-1, 10}}},
      {"whole pieces from a piece's start", {{0, 3 * kPiece + 5}, {-1, 7}}},
      {"whole pieces from within one", {{0, 11}, {-1, 3 * kPiece}, {-1, 2}}},
      {"a move back and on again", {{0, kPiece + 50}, {10, 20}, {kPiece + 50, 300000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFile f{FileKind::kTemp};
    f.open(cfg.temp_path, DataFile::Mode::kNew);
    f.set_write_behind(true);
    Bytes want;
    size_t mark = 0;  // bytes of a period that no piece's size is a multiple of
    for (const Write& w : c.writes) {
      const size_t at =
          w.at < 0 ? static_cast<size_t>(f.position()) : static_cast<size_t>(w.at);
      if (w.at >= 0) f.seek(w.at);
      Bytes part(w.n, '\0');
      for (char& b : part) b = static_cast<char>(++mark % 251);
      f.write(part.data(), part.size());
      if (want.size() < at + w.n) want.resize(at + w.n, '\0');
      want.replace(at, w.n, part);
    }
    f.close();
    EXPECT_TRUE(dir.read("temp.tmp") == want);
  }
}

TEST_F(DataFileReserve, RoomAheadIsNeverSeenAndAlwaysGivenBack) {
  // Where the file system takes no reservation, what is checked of the
  // file's end still holds.
  bool reserves = false;
#if defined(__linux__)
  struct statfs fs;
  ASSERT_EQ(::statfs(dir.path().c_str(), &fs), 0);
  reserves = static_cast<unsigned long>(fs.f_type) == EXT4_SUPER_MAGIC;
#endif
  const std::string chunk(100000, 'r');
  enum class End { kClose, kCloseSynced, kDiscard };
  for (const End end : {End::kClose, End::kCloseSynced, End::kDiscard}) {
    SCOPED_TRACE(static_cast<int>(end));
    DataFile f{FileKind::kTemp};
    f.open(cfg.temp_path, DataFile::Mode::kNew);
    f.set_write_behind(true);
    f.reserve_ahead();
    for (int i = 0; i < 5; ++i) f.write(chunk.data(), chunk.size());
    f.flush();
    const Blocks during = blocks_of(cfg.temp_path);
    EXPECT_EQ(during.size, 500000);
    if (reserves) {
      EXPECT_GT(during.allocated, 8 << 20);
    }
    // Patched in place, as a run may do after writing in sequence.
    f.write_at(7, "P", 1);
    if (end == End::kDiscard)
      f.discard();
    else
      f.close(end == End::kCloseSynced);
    const Blocks after = blocks_of(cfg.temp_path);
    EXPECT_EQ(after.size, 500000);
    EXPECT_LT(after.allocated, 500000 + (64 << 10));
    Bytes want(500000, 'r');
    want[7] = 'P';
    EXPECT_EQ(dir.read("temp.tmp"), want);
  }
}

}  // namespace
}  // namespace bbs
