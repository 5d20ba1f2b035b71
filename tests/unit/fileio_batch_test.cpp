// The batched forms of data-file access: text copies and line pieces taken
// from the read-ahead buffer, record windows, and the White Pages view. Each
// must leave the files exactly as the record-at-a-time routines would.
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

TEST_F(BatchTest, TextCopyMatchesThePiecesOfMbGets) {
  // Texts across the 64 KB read-ahead boundary, with NUL bytes, a long
  // line, an empty text and a last text that the file's end closes.
  const Bytes texts[] = {std::string(65530, 'x') + "\r\nend\r\n", std::string("a\0b", 3),
                         "", std::string(450, 'y') + "\n", "tail without eot"};
  Bytes mb;
  for (const Bytes& t : texts) mb += t + "\x1A";
  mb.pop_back();
  dir.write("mb.dat", mb);

  store.mb_open();
  Bytes by_pieces;
  char line[200];
  size_t len;
  for (size_t i = 0; i < std::size(texts); ++i) {
    int ended;
    do {
      ended = store.mb_gets(line, len);
      ASSERT_LE(len, 199u);
      by_pieces.append(line, len);
    } while (!ended);
    by_pieces += "|";
  }
  store.mb_close();

  store.mb_open();
  store.temp_open();
  for (const Bytes& t : texts) {
    EXPECT_EQ(store.mb_copy_text(store.temp_fd), t.size());
    store.temp_fd.write("|", 1);
  }
  EXPECT_EQ(store.mb_copy_text(store.temp_fd), 0u);  // at the end: nothing
  store.temp_close();
  store.mb_close();
  EXPECT_EQ(dir.read("temp.tmp"), by_pieces);
}

TEST_F(BatchTest, WindowPassesLeaveWhatSingleRecordsWould) {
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

TEST_F(BatchTest, WindowFollowsAnyMixOfReadsAndWrites) {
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

TEST_F(BatchTest, WindowAtTheEndOfTheFile) {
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

TEST_F(BatchTest, WindowNeverWritesIntoTheNextFileOfItsSlot) {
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

TEST_F(BatchTest, WhitePagesViewStaysInStepWithTheFile) {
  dir.write("wp.dat", numbered(5, 128) + "part");
  store.wp_open();
  EXPECT_EQ(store.wp_count(), 5);
  // In-place rewrite, then an append over the partial rest, as the
  // learning does; both reach the file at once.
  store.wp_read(2);
  store.wp_rec.bytes[5] = 'X';
  store.wp_seek(2);
  store.wp_write();
  EXPECT_EQ(dir.read("wp.dat").substr(128 + 5, 1), "X");
  store.wp_rec.bytes.fill('N');
  store.wp_seek(0);
  store.wp_write();
  EXPECT_EQ(store.wp_count(), 6);
  EXPECT_EQ(dir.read("wp.dat").size(), 6u * 128);
  // Reads see every write, through a window too.
  store.wp_read(6);
  EXPECT_EQ(store.wp_rec.bytes[0], 'N');
  store.wp_read(2);
  EXPECT_EQ(store.wp_rec.bytes[5], 'X');
  {
    RecordWindow win(store.wp_fd, WpRecord::kSize);
    win.read(4, store.wp_rec.bytes.data());
    store.wp_rec.bytes[7] = 'W';
    win.write(4, store.wp_rec.bytes.data());
    win.flush();
  }
  store.wp_read(4);
  EXPECT_EQ(store.wp_rec.bytes[7], 'W');
  store.wp_read(9);  // beyond the end: the buffer keeps its content
  EXPECT_EQ(store.wp_rec.bytes[7], 'W');
  store.wp_close();
  const Bytes after = dir.read("wp.dat");
  EXPECT_EQ(after.substr(3 * 128 + 7, 1), "W");
  EXPECT_EQ(after.substr(5 * 128), Bytes(128, 'N'));
}

TEST_F(BatchTest, ViewOfTheFirstBytesOnly) {
  // A view smaller than the file: reads and writes past it go to the file.
  dir.write("wp.dat", numbered(4, 128));
  store.wp_fd.open(cfg.wp_path, DataFile::Mode::kKeep);
  store.wp_fd.keep_view(2 * 128 + 10);
  WpRecord& w = store.wp_rec;
  store.wp_read(3);  // straddles the end of the view
  EXPECT_EQ(w.bytes[0], 'c');
  EXPECT_EQ(w.bytes[127], '.');
  w.bytes.fill('Z');
  store.wp_seek(3);
  store.wp_write();
  store.wp_read(3);
  EXPECT_EQ(w.bytes[0], 'Z');
  EXPECT_EQ(w.bytes[127], 'Z');
  store.wp_read(4);
  EXPECT_EQ(w.bytes[0], 'd');
  store.wp_close();
  EXPECT_EQ(dir.read("wp.dat").substr(2 * 128, 128), Bytes(128, 'Z'));
}

TEST_F(BatchTest, RewritingWhatTheViewHoldsMakesNoCall) {
  // On a read-only handle every write that reaches the file fails, so
  // only the writes that change bytes show up as failures.
  dir.write("wp.dat", numbered(3, 128));
  store.wp_fd.open(cfg.wp_path, DataFile::Mode::kReadOnly);
  store.wp_fd.keep_view(1 << 20);
  store.wp_read(2);
  store.wp_seek(2);
  EXPECT_NO_THROW(store.wp_write());
  store.wp_rec.bytes[9] = '!';
  store.wp_seek(2);
  EXPECT_THROW(store.wp_write(), IoError);
  store.wp_close();
  EXPECT_EQ(dir.read("wp.dat"), numbered(3, 128));
}

}  // namespace
}  // namespace bbs
