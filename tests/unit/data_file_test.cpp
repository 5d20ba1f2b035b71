// The view a data file keeps of its first bytes: reads and writes past it
// go to the file, and a write that changes nothing makes no call.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace bbs
