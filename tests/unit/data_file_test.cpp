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

TEST_F(DataFileView, RewritingWhatTheViewHoldsMakesNoCall) {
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
