// Record windows over a data file: any mix of reads and writes through
// them leaves the file, and every record read, exactly as single records
// would; at the end of the file and across the files of one slot.
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.h"

namespace bbs {
namespace {

using test::Bytes;

class RecordWindowTest : public test::StoreFixture {};

TEST_F(RecordWindowTest, WindowPassesLeaveWhatSingleRecordsWould) {
  // 300 records and a partial one: windows of 128 cut it in three, and the
  // walk goes forward over every record, then backward over every third.
  const Bytes start = numbered(300, 256) + "partial";
  dir.write("dir.dat", start);
  auto pass = [&](bool windowed) {
    store.dir_open();
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    auto read = [&](uint16_t n) {
      windowed ? store.dir_read(win, n) : store.dir_read(n);
    };
    auto write = [&](uint16_t n) {
      windowed ? store.dir_write(win, n) : store.dir_write(n);
    };
    for (uint16_t n = 1; n <= 300; ++n) {
      read(n);
      store.dir_rec.bytes[2] = static_cast<uint8_t>(n);
      write(n);
    }
    for (uint16_t n = 300; n >= 1; n -= 3) {
      read(n);
      store.dir_rec.bytes[3] = 'B';
      write(n);
    }
    read(9);  // read back what the window holds
    EXPECT_EQ(store.dir_rec.bytes[2], 9);
    win.flush();
    store.dir_close();
    return dir.read("dir.dat");
  };
  const Bytes single = pass(false);
  dir.write("dir.dat", start);
  EXPECT_EQ(pass(true), single);
  EXPECT_EQ(single.substr(300 * 256), "partial");
}

TEST_F(RecordWindowTest, WindowFollowsAnyMixOfReadsAndWrites) {
  // Random record numbers in and beyond a file of 50 records and a partial
  // one, reads and rewrites mixed, through small windows: the file and
  // every record read must come out as with single records.
  const Bytes start = numbered(50, 256) + "rest";
  auto run = [&](bool windowed) {
    dir.write("dir.dat", start);
    store.dir_open();
    RecordWindow win(store.dir_fd, DirRecord::kSize, 8);
    uint32_t seed = 12345;
    Bytes seen;
    for (int step = 0; step < 2000; ++step) {
      seed = seed * 1103515245u + 12345u;
      const uint16_t n = static_cast<uint16_t>(1 + (seed >> 8) % 56);
      if ((seed >> 20) % 3 == 0) {
        store.dir_rec.bytes.fill(static_cast<uint8_t>('A' + step % 26));
        store.dir_rec.bytes[200] = static_cast<uint8_t>(n);
        windowed ? store.dir_write(win, n) : store.dir_write(n);
      } else {
        windowed ? store.dir_read(win, n) : store.dir_read(n);
        seen.append(reinterpret_cast<const char*>(store.dir_rec.bytes.data()), 256);
      }
    }
    win.flush();
    store.dir_close();
    return seen + "|" + dir.read("dir.dat");
  };
  EXPECT_EQ(run(true), run(false));
}

TEST_F(RecordWindowTest, WindowAtTheEndOfTheFile) {
  dir.write("dir.dat", numbered(2, 256) + "xyz");
  store.dir_open();
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize, 4);
    // Record 3 is the partial one: only its three bytes are copied.
    store.dir_rec.bytes.fill('-');
    store.dir_read(win, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store.dir_rec.bytes.data()), 4),
              "xyz-");
    // Rewritten in the window, it is whole.
    store.dir_rec.bytes.fill('P');
    store.dir_write(win, 3);
    store.dir_rec.bytes.fill('-');
    store.dir_read(win, 3);
    EXPECT_EQ(store.dir_rec.bytes[255], 'P');
    // Beyond the end nothing is copied; the buffer keeps its content.
    store.dir_read(win, 7);
    EXPECT_EQ(store.dir_rec.bytes[0], 'P');
    // Record 0 appends after the last whole record.
    store.dir_rec.bytes.fill('A');
    store.dir_write(win, 0);
    try {
      store.dir_read(win, 32768);
      FAIL() << "record 32768 was read";
    } catch (const IoError& e) {
      EXPECT_EQ(io_code(e), "sd");
    }
    // A change still in the window when it goes out of scope without a
    // flush (an error path) is written out.
    store.dir_read(win, 2);
    store.dir_rec.bytes.fill('Q');
    store.dir_write(win, 2);
  }
  store.dir_close();
  const Bytes after = dir.read("dir.dat");
  ASSERT_EQ(after.size(), 4u * 256);
  EXPECT_EQ(after.substr(0, 256), numbered(1, 256));
  EXPECT_EQ(after.substr(256, 256), Bytes(256, 'Q'));
  EXPECT_EQ(after.substr(512, 256), Bytes(256, 'P'));
  EXPECT_EQ(after.substr(768, 256), Bytes(256, 'A'));
}

TEST_F(RecordWindowTest, WindowNeverWritesIntoTheNextFileOfItsSlot) {
  // The dir and dir2 files share one slot: a window left over from the
  // dir file must not land in the dir2 file opened after it.
  cfg.dir2_path = dir.file("dir2.dat");
  dir.write("dir.dat", numbered(2, 256));
  dir.write("dir2.dat", numbered(2, 256));
  store.dir_open();
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    store.dir_read(win, 1);
    store.dir_rec.bytes.fill('X');
    store.dir_write(win, 1);
    store.dir_close();
    store.dir2_open();
  }
  store.dir_close();
  EXPECT_EQ(dir.read("dir2.dat"), numbered(2, 256));
}

}  // namespace
}  // namespace bbs
