// Record windows over a data file: any mix of reads and writes through
// them leaves the file, and every record read, exactly as single records
// would; at the end of the file and across the files one DataFile opens.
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
    RecordFile<DirRecord> d = store.open_dir();
    RecordWindow win(d.file(), DirRecord::kSize);
    auto read = [&](uint16_t n) { return windowed ? d.read(win, n) : d.read(n); };
    auto write = [&](uint16_t n, const DirRecord& rec) {
      windowed ? d.write(win, n, rec) : d.write(n, rec);
    };
    for (uint16_t n = 1; n <= 300; ++n) {
      DirRecord rec = read(n);
      rec.bytes[2] = static_cast<uint8_t>(n);
      write(n, rec);
    }
    for (uint16_t n = 300; n >= 1; n -= 3) {
      DirRecord rec = read(n);
      rec.bytes[3] = 'B';
      write(n, rec);
    }
    EXPECT_EQ(read(9).bytes[2], 9);  // read back what the window holds
    win.flush();
    d.close();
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
    RecordFile<DirRecord> d = store.open_dir();
    RecordWindow win(d.file(), DirRecord::kSize, 8);
    uint32_t seed = 12345;
    Bytes seen;
    for (int step = 0; step < 2000; ++step) {
      seed = seed * 1103515245u + 12345u;
      const uint16_t n = static_cast<uint16_t>(1 + (seed >> 8) % 56);
      if ((seed >> 20) % 3 == 0) {
        DirRecord rec;
        rec.bytes.fill(static_cast<uint8_t>('A' + step % 26));
        rec.bytes[200] = static_cast<uint8_t>(n);
        windowed ? d.write(win, n, rec) : d.write(n, rec);
      } else {
        const DirRecord rec = windowed ? d.read(win, n) : d.read(n);
        seen.append(reinterpret_cast<const char*>(rec.bytes.data()), 256);
      }
    }
    win.flush();
    d.close();
    return seen + "|" + dir.read("dir.dat");
  };
  EXPECT_EQ(run(true), run(false));
}

TEST_F(RecordWindowTest, WindowAtTheEndOfTheFile) {
  dir.write("dir.dat", numbered(2, 256) + "xyz");
  RecordFile<DirRecord> d = store.open_dir();
  {
    RecordWindow win(d.file(), DirRecord::kSize, 4);
    // Record 3 is the partial one: only its three bytes are there.
    DirRecord rec = d.read(win, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rec.bytes.data()), 4),
              std::string("xyz\0", 4));
    // Rewritten in the window, it is whole.
    rec.bytes.fill('P');
    d.write(win, 3, rec);
    EXPECT_EQ(d.read(win, 3).bytes[255], 'P');
    // Beyond the end nothing is there.
    EXPECT_EQ(d.read(win, 7).bytes[0], 0);
    // Record 0 appends after the last whole record.
    rec.bytes.fill('A');
    d.write(win, 0, rec);
    try {
      d.read(win, 32768);
      FAIL() << "record 32768 was read";
    } catch (const IoError& e) {
      EXPECT_EQ(io_code(e), "sd");
    }
    // A change still in the window when it goes out of scope without a
    // flush (an error path) is written out.
    rec.bytes.fill('Q');
    d.write(win, 2, rec);
  }
  d.close();
  const Bytes after = dir.read("dir.dat");
  ASSERT_EQ(after.size(), 4u * 256);
  EXPECT_EQ(after.substr(0, 256), numbered(1, 256));
  EXPECT_EQ(after.substr(256, 256), Bytes(256, 'Q'));
  EXPECT_EQ(after.substr(512, 256), Bytes(256, 'P'));
  EXPECT_EQ(after.substr(768, 256), Bytes(256, 'A'));
}

TEST_F(RecordWindowTest, WindowNeverWritesIntoTheNextFileOfItsDataFile) {
  // A window left over from one open must not land in the file that the
  // same DataFile opens after it.
  dir.write("dir.dat", numbered(2, 256));
  dir.write("dir2.dat", numbered(2, 256));
  DataFile f{FileKind::kDir};
  f.open(dir.file("dir.dat"), DataFile::Mode::kKeep);
  {
    RecordWindow win(f, DirRecord::kSize);
    DirRecord rec;
    win.read(1, rec.bytes.data());
    rec.bytes.fill('X');
    win.write(1, rec.bytes.data());
    f.close();
    f.open(dir.file("dir2.dat"), DataFile::Mode::kKeep);
  }
  f.close();
  EXPECT_EQ(dir.read("dir2.dat"), numbered(2, 256));
}

}  // namespace
}  // namespace bbs
