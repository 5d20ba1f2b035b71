// The data-file slots of a run: line pieces of the mb file and whole texts
// copied from it, records read and written by number, the White Pages
// write after a read and the view it reads through, open modes.
#include <gtest/gtest.h>

#include <string>

#include "store_fixture.h"

namespace bbs {
namespace {

using test::Bytes;

class StoreTest : public test::StoreFixture {};

TEST_F(StoreTest, MbGetsSplitsLinesAndEndsTexts) {
  // A B CR LF | A ^Z | ^Z | 250 x's LF | 450 y's ^Z | tail without ^Z
  Bytes mb = "AB\r\nA\x1A\x1A" + std::string(250, 'x') + "\n" + std::string(450, 'y') +
             "\x1A" + "tail";
  dir.write("mb.dat", mb);
  store.mb_open();
  char buf[200];
  size_t len;
  struct Piece {
    int ended;
    std::string text;
  } want[] = {
      {0, "AB\r\n"},
      {1, "A"},
      {1, ""},
      {0, std::string(199, 'x')},
      {0, std::string(51, 'x') + "\n"},
      {0, std::string(199, 'y')},
      {0, std::string(199, 'y')},
      {1, std::string(52, 'y')},
      {1, "tail"},
      {1, ""},
  };
  for (const auto& w : want) {
    EXPECT_EQ(store.mb_gets(buf, len), w.ended);
    EXPECT_EQ(std::string(buf, len), w.text);
    EXPECT_EQ(buf[len], '\0');
  }
  store.mb_seek(2);  // a seek drops what was read ahead
  EXPECT_EQ(store.mb_gets(buf, len), 0);
  EXPECT_EQ(std::string(buf, len), "\r\n");
  store.mb_close();
}

TEST_F(StoreTest, MbGetsKeepsNulBytes) {
  dir.write("mb.dat", std::string("a\0b\r\n\x1A", 6));
  store.mb_open();
  char buf[200];
  size_t len;
  EXPECT_EQ(store.mb_gets(buf, len), 0);
  EXPECT_EQ(std::string(buf, len), std::string("a\0b\r\n", 5));
  store.mb_close();
}

TEST_F(StoreTest, RecordAccess) {
  // 1000 bytes: three records and a partial one.
  Bytes bytes;
  for (int i = 1; i <= 3; ++i)
    bytes += test::to_bytes(test::make_dir(static_cast<uint16_t>(i)));
  bytes += std::string(232, 'z');
  dir.write("dir.dat", bytes);
  store.dir_open();
  EXPECT_EQ(store.dir_count(), 3);

  store.dir_read(2);
  EXPECT_EQ(store.dir_rec.number(), 2);
  store.dir_read(9);  // beyond the end: the buffer keeps its content
  EXPECT_EQ(store.dir_rec.number(), 2);

  // An append goes after the last whole record, over the partial rest.
  store.dir_rec = test::make_dir(7);
  store.dir_write(0);
  store.dir_rec = test::make_dir(8);
  store.dir_write(1);
  store.dir_close();
  Bytes after = dir.read("dir.dat");
  ASSERT_EQ(after.size(), 1024u);
  EXPECT_EQ(test::dir_at(after, 1).number(), 8);
  EXPECT_EQ(test::dir_at(after, 4).number(), 7);
}

TEST_F(StoreTest, RecordNumbersFrom32768CannotBeReached) {
  store.dir_open();
  try {
    store.dir_read(32768);
    FAIL() << "record 32768 was read";
  } catch (const IoError& e) {
    EXPECT_EQ(io_code(e), "sd");
  }
  store.dir_close();
}

TEST_F(StoreTest, WpWriteFollowsTheRead) {
  Bytes bytes;
  for (int i = 0; i < 6; ++i) {
    WpRecord w;
    w.bytes[0] = static_cast<uint8_t>('a' + i);
    bytes += test::to_bytes(w);
  }
  dir.write("wp.dat", bytes + "part");
  store.wp_open();
  EXPECT_EQ(store.wp_count(), 6);
  store.wp_read(5);
  store.wp_rec.bytes[1] = 'X';
  store.wp_write();  // lands on record 6
  store.wp_seek(0);
  store.wp_write();  // appended over the partial rest
  store.wp_close();
  Bytes after = dir.read("wp.dat");
  ASSERT_EQ(after.size(), 7u * 128);
  EXPECT_EQ(test::wp_at(after, 5).bytes[1], 0);
  EXPECT_EQ(test::wp_at(after, 6).bytes[0], 'e');
  EXPECT_EQ(test::wp_at(after, 6).bytes[1], 'X');
  EXPECT_EQ(test::wp_at(after, 7).bytes[1], 'X');
}

TEST_F(StoreTest, OpenModes) {
  dir.write("temp.tmp", "old");
  dir.write("mb.dat", "keep");
  store.temp_open();
  store.temp_close();
  store.mb_open();
  store.mb_close();
  store.dir_open();  // a missing file is created empty
  EXPECT_EQ(store.dir_count(), 0);
  store.dir_close();
  EXPECT_EQ(dir.read("temp.tmp"), "");
  EXPECT_EQ(dir.read("mb.dat"), "keep");
  EXPECT_EQ(dir.read("dir.dat"), "");
}

TEST_F(StoreTest, TempWritesReachTheFileInOrder) {
  store.temp_open();
  store.temp_write("abc");
  store.temp_write("");
  DirRecord r = test::make_dir(3);
  store.temp_append(r.bytes.data(), r.bytes.size());
  store.temp_write(std::string(70000, 'q').c_str());
  store.temp_close();
  Bytes t = dir.read("temp.tmp");
  ASSERT_EQ(t.size(), 3u + 256 + 70000);
  EXPECT_EQ(t.substr(0, 3), "abc");
  EXPECT_EQ(t.substr(3, 256), test::to_bytes(r));
}

TEST_F(StoreTest, OpenFailureNamesTheKind) {
  cfg.wp_path = dir.file("no/such/folder/wp.dat");
  try {
    store.wp_open();
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(io_error_report(e), "\aFile I/O error:  mode: open file: wp\nAbort end. ");
  }
}

TEST_F(StoreTest, TextCopyMatchesThePiecesOfMbGets) {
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

TEST_F(StoreTest, WhitePagesViewStaysInStepWithTheFile) {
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

}  // namespace
}  // namespace bbs
