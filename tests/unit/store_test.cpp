// The typed handles of a run's data files: whole texts copied from the mb
// file, records read and written by number, the White Pages write after a
// read and every read seeing the writes before, open modes, emptied files
// and work files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store_fixture.h"

namespace bbs {
namespace {

using test::Bytes;

class StoreTest : public test::StoreFixture {};

TEST_F(StoreTest, MbTextCopiesUpToItsEnd) {
  // A text ends at its ^Z (read, not copied) or at the end of the file; NUL
  // bytes are text. A seek drops what was read ahead.
  dir.write("mb.dat", std::string("AB\r\nA\x1A\x1A"
                                  "a\0b\r\n\x1A"
                                  "tail",
                                  17));
  MbText mb = store.open_mb();
  WorkFile out = store.make_work(cfg.temp_path);
  for (size_t want : {5u, 0u, 5u, 4u, 0u}) {
    EXPECT_EQ(mb.copy_text(out.file()), want);
    out.append("|", 1);
  }
  mb.seek(2);
  EXPECT_EQ(mb.copy_text(out.file()), 3u);
  mb.close();
  out.close();
  EXPECT_EQ(dir.read("temp.tmp"), std::string("AB\r\nA||a\0b\r\n|tail||\r\nA", 22));
}

TEST_F(StoreTest, RecordAccess) {
  // 1000 bytes: three records and a partial one.
  Bytes bytes;
  for (int i = 1; i <= 3; ++i)
    bytes += test::to_bytes(test::make_dir(static_cast<uint16_t>(i)));
  bytes += std::string(232, 'z');
  dir.write("dir.dat", bytes);
  RecordFile<DirRecord> d = store.open_dir();
  EXPECT_EQ(d.count(), 3);

  EXPECT_EQ(d.read(2).number(), 2);
  EXPECT_EQ(d.read(9).number(), 0);  // beyond the end: a cleared record

  // An append goes after the last whole record, over the partial rest.
  d.write(0, test::make_dir(7));
  d.write(1, test::make_dir(8));
  d.close();
  Bytes after = dir.read("dir.dat");
  ASSERT_EQ(after.size(), 1024u);
  EXPECT_EQ(test::dir_at(after, 1).number(), 8);
  EXPECT_EQ(test::dir_at(after, 4).number(), 7);
}

TEST_F(StoreTest, RecordNumbersFrom32768CannotBeReached) {
  RecordFile<DirRecord> d = store.open_dir();
  try {
    d.read(32768);
    FAIL() << "record 32768 was read";
  } catch (const IoError& e) {
    EXPECT_EQ(io_code(e), "sd");
  }
  d.close();
}

TEST_F(StoreTest, WpWriteFollowsTheRead) {
  Bytes bytes;
  for (int i = 0; i < 6; ++i) {
    WpRecord w;
    w.bytes[0] = static_cast<uint8_t>('a' + i);
    bytes += test::to_bytes(w);
  }
  dir.write("wp.dat", bytes + "part");
  RecordFile<WpRecord> wp = store.open_wp();
  EXPECT_EQ(wp.count(), 6);
  WpRecord w = wp.read(5);
  w.bytes[1] = 'X';
  wp.write_next(w);  // lands on record 6
  wp.write(0, w);    // appended over the partial rest
  wp.close();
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
  std::vector<std::string> created;
  store.on_created = [&](const std::string& path) { created.push_back(path); };
  store.make_work(cfg.temp_path).close();  // a work file starts empty
  store.open_mb().close();
  RecordFile<DirRecord> d = store.open_dir();  // a missing file is created empty
  EXPECT_EQ(d.count(), 0);
  d.close();
  EXPECT_EQ(dir.read("temp.tmp"), "");
  EXPECT_EQ(dir.read("mb.dat"), "keep");
  EXPECT_EQ(dir.read("dir.dat"), "");
  EXPECT_EQ(created, std::vector<std::string>{cfg.dir_path});
}

TEST_F(StoreTest, EmptiedHandlesWriteAnewAndHeldRecordsGoBackInOnePiece) {
  // The converter's 0.70 files: dir and mb emptied (a missing one created
  // and told), the White Pages kept and a run of records written back.
  dir.write("dir.dat",
            test::to_bytes(test::make_dir(1)) + test::to_bytes(test::make_dir(2)));
  Bytes wp_bytes;
  for (int i = 0; i < 4; ++i) {
    WpRecord w;
    w.bytes[0] = static_cast<uint8_t>('a' + i);
    wp_bytes += test::to_bytes(w);
  }
  dir.write("wp.dat", wp_bytes);
  std::vector<std::string> created;
  store.on_created = [&](const std::string& path) { created.push_back(path); };

  RecordFile<DirRecord> d = store.empty_dir();
  EXPECT_EQ(d.count(), 0);
  d.write_next(test::make_dir(9));
  EXPECT_EQ(d.position(), DirRecord::kSize);
  MbText mb = store.empty_mb();
  mb.append("text\x1A", 5);
  EXPECT_EQ(mb.position(), 5u);
  RecordFile<WpRecord> wp = store.open_wp();
  Bytes run(2 * WpRecord::kSize, 'X');
  wp.write_records(2, {reinterpret_cast<const uint8_t*>(run.data()), run.size()});
  d.close(/*sync=*/true);
  mb.close(/*sync=*/true);
  wp.close();

  EXPECT_EQ(dir.read("dir.dat"), test::to_bytes(test::make_dir(9)));
  EXPECT_EQ(dir.read("mb.dat"), "text\x1A");
  EXPECT_EQ(dir.read("wp.dat"), wp_bytes.substr(0, WpRecord::kSize) + run +
                                    wp_bytes.substr(3 * WpRecord::kSize));
  EXPECT_EQ(created, std::vector<std::string>{cfg.mb_path});
}

TEST_F(StoreTest, WorkFileWritesReachTheFileInOrder) {
  WorkFile t = store.make_work(cfg.temp_path);
  t.append("abc", 3);
  t.append("", 0);
  const DirRecord r = test::make_dir(3);
  t.append(r);
  const std::string q(70000, 'q');
  t.append(q.data(), q.size());
  t.close();
  Bytes after = dir.read("temp.tmp");
  ASSERT_EQ(after.size(), 3u + 256 + 70000);
  EXPECT_EQ(after.substr(0, 3), "abc");
  EXPECT_EQ(after.substr(3, 256), test::to_bytes(r));
}

// A write larger than the gathering buffer goes straight to the file, after
// what was gathered before it and before what follows.
TEST_F(StoreTest, WorkFileLargeWriteKeepsItsPlace) {
  WorkFile t = store.make_work(cfg.temp_path);
  const std::string big(300000, 'b');
  t.append("head", 4);
  t.append(big.data(), big.size());
  t.append("tail", 4);
  t.close();
  EXPECT_EQ(dir.read("temp.tmp"), "head" + big + "tail");
}

// The digest taken while a work file is written is the digest of what the
// file holds; a file not written in order from its start has none, and
// neither has a file of another size or another file under the name.
TEST_F(StoreTest, WrittenDigestIsThatOfTheFile) {
  // Past the first 4 MB, which are digested at once, the second thread
  // digests the rest.
  const std::string big(5u << 20, 'b');
  auto digest_of = [](const Bytes& bytes) {
    RecordDigest d;
    d.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return d.value();
  };
  struct Case {
    const char* name;
    bool patched;   // a byte written again after the rest
    bool replaced;  // another file under the name by the commit
    bool has_digest;
  };
  for (const Case c :
       {Case{.name = "in order", .patched = false, .replaced = false, .has_digest = true},
        Case{.name = "patched", .patched = true, .replaced = false, .has_digest = false},
        Case{.name = "replaced",
        .patched = false,
        .replaced = true,
        .has_digest = false}}) {
    SCOPED_TRACE(c.name);
    dir.write("mb.dat", "text one\x1A" + big + "\x1A");
    WorkFile t = store.make_work(cfg.temp_path);
    MbText mb = store.open_mb();
    mb.read_once();
    mb.copy_text(t.file());
    t.append("|", 1);
    mb.copy_text(t.file());
    mb.close();
    if (c.patched) t.file().write_at(2, "X", 1);
    t.close();
    if (c.replaced) dir.write("temp.tmp", "other");
    const FileStamp now = file_stamp(cfg.temp_path, FileKind::kTemp);
    const std::optional<uint64_t> got = store.written_digest(cfg.temp_path, now);
    ASSERT_EQ(got.has_value(), c.has_digest);
    if (got) {
      EXPECT_EQ(*got, digest_of(dir.read("temp.tmp")));
    }
  }
}

TEST_F(StoreTest, OpenFailureNamesTheKind) {
  cfg.wp_path = dir.file("no/such/folder/wp.dat");
  try {
    store.open_wp();
    FAIL();
  } catch (const IoError& e) {
    EXPECT_EQ(io_error_report(e), "\aFile I/O error:  mode: open file: wp\nAbort end. ");
  }
}

TEST_F(StoreTest, TextCopyTakesEachTextWhole) {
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
  WorkFile out = store.make_work(cfg.temp_path);
  for (const Bytes& t : texts) {
    EXPECT_EQ(text.copy_text(out.file()), t.size());
    out.append("|", 1);
  }
  EXPECT_EQ(text.copy_text(out.file()), 0u);  // at the end: nothing
  out.close();
  text.close();
  EXPECT_EQ(dir.read("temp.tmp"), want);
}

TEST_F(StoreTest, WhitePagesStayInStepWithTheFile) {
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

}  // namespace
}  // namespace bbs
