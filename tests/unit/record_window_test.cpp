// The batched forms of data-file access: text copies taken from the
// read-ahead buffer, record windows, and the White Pages view. Each must
// leave the files exactly as the record-at-a-time routines would.
#include <gtest/gtest.h>

#include <string>

#include "store.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::Bytes;
using test::ScratchDir;

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() : clock({25, 6, 1}, {12, 0, 0}), store(cfg, clock) {
    cfg.dir_path = dir.file("dir.dat");
    cfg.mb_path = dir.file("mb.dat");
    cfg.wp_path = dir.file("wp.dat");
    cfg.temp_path = dir.file("temp.tmp");
  }

  // n records whose first byte is 'a' + index, and whose second says which
  // record file they came from.
  static Bytes numbered(size_t n, size_t size) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) {
      Bytes r(size, '.');
      r[0] = static_cast<char>('a' + i % 26);
      r[1] = static_cast<char>('0' + i / 26 % 10);
      b += r;
    }
    return b;
  }

  ScratchDir dir;
  Config cfg;
  FixedClock clock;
  Store store;
};

TEST_F(BatchTest, TextCopyTakesEachTextWhole) {
  // Texts across the 64 KB read-ahead boundary, with NUL bytes, a long
  // line, an empty text and a last text that the file's end closes.
  const Bytes texts[] = {std::string(65530, 'x') + "\r\nend\r\n", std::string("a\0b", 3),
                         "", std::string(450, 'y') + "\n", "tail without eot"};
  Bytes mb, want;
  for (const Bytes& t : texts) {
    mb += t + "\x1A";
    want += t + "|";
  }
  mb.pop_back();
  dir.write("mb.dat", mb);

  MbText text = store.open_mb();
  WorkFile out(cfg.temp_path);
  for (const Bytes& t : texts) {
    EXPECT_EQ(text.copy_text(out.file()), t.size());
    out.append("|", 1);
  }
  EXPECT_EQ(text.copy_text(out.file()), 0u);  // at the end: nothing
  out.close();
  text.close();
  EXPECT_EQ(dir.read("temp.tmp"), want);
}

TEST_F(BatchTest, WindowPassesLeaveWhatSingleRecordsWould) {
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

TEST_F(BatchTest, WindowFollowsAnyMixOfReadsAndWrites) {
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

TEST_F(BatchTest, WindowAtTheEndOfTheFile) {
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

TEST_F(BatchTest, WindowNeverWritesIntoTheNextFileOfItsDataFile) {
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

TEST_F(BatchTest, WhitePagesViewStaysInStepWithTheFile) {
  dir.write("wp.dat", numbered(5, 128) + "part");
  RecordFile<WpRecord> wp = store.open_wp();
  EXPECT_EQ(wp.count(), 5);
  // In-place rewrite, then an append over the partial rest, as the
  // learning does; both reach the file at once.
  WpRecord w = wp.read(2);
  w.bytes[5] = 'X';
  wp.write(2, w);
  EXPECT_EQ(dir.read("wp.dat").substr(128 + 5, 1), "X");
  WpRecord n;
  n.bytes.fill('N');
  wp.write(0, n);
  EXPECT_EQ(wp.count(), 6);
  EXPECT_EQ(dir.read("wp.dat").size(), 6u * 128);
  // Reads see every write, through a window too.
  EXPECT_EQ(wp.read(6).bytes[0], 'N');
  EXPECT_EQ(wp.read(2).bytes[5], 'X');
  {
    RecordWindow win(wp.file(), WpRecord::kSize);
    WpRecord r = wp.read(win, 4);
    r.bytes[7] = 'W';
    wp.write(win, 4, r);
    win.flush();
  }
  EXPECT_EQ(wp.read(4).bytes[7], 'W');
  EXPECT_EQ(wp.read(9).bytes[7], 0);  // beyond the end: a cleared record
  wp.close();
  const Bytes after = dir.read("wp.dat");
  EXPECT_EQ(after.substr(3 * 128 + 7, 1), "W");
  EXPECT_EQ(after.substr(5 * 128), Bytes(128, 'N'));
}

TEST_F(BatchTest, ViewOfTheFirstBytesOnly) {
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

TEST_F(BatchTest, RewritingWhatTheViewHoldsMakesNoCall) {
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

}  // namespace
}  // namespace bbs
