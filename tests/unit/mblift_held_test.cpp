// The White Pages held by the dir-and-mb conversion are read where the file
// is mapped; a file cut short under the mapping must neither kill the run
// nor have guesses written back into it.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>

#include "io_error.h"
#include "mblift/lift.h"
#include "mblift/mapped_file.h"
#include "store_fixture.h"
#include "unique_handles.h"

namespace bbs {
namespace {

using test::Bytes;

// Each page of a view past the new end of its file reads as zeros once the
// file is cut, and says so; the pages before and another file's view keep
// their bytes, and a view mapped later starts out sound.
TEST(MappedFile, ACutFileReadsAsZerosAndSaysSo) {
  test::ScratchDir dir;
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t len = static_cast<size_t>(page) * 3;
  dir.write("cut", Bytes(len, 'c'));
  dir.write("kept", Bytes(len, 'k'));
  const UniqueFd cut(::open(dir.file("cut").c_str(), O_RDONLY));
  const UniqueFd kept(::open(dir.file("kept").c_str(), O_RDONLY));
  MappedFile a, b;
  ASSERT_TRUE(a.map(cut.get(), len));
  ASSERT_TRUE(b.map(kept.get(), len));
  EXPECT_EQ(a.data()[len - 1], 'c');
  EXPECT_FALSE(a.lost());

  std::filesystem::resize_file(dir.file("cut"), static_cast<size_t>(page) + 10);
  const volatile uint8_t* past = a.data() + 2 * page + 5;
  EXPECT_EQ(*past, 0);
  EXPECT_TRUE(a.lost());
  EXPECT_EQ(a.data()[page + 9], 'c');
  EXPECT_EQ(a.data()[0], 'c');
  EXPECT_FALSE(b.lost());
  EXPECT_EQ(b.data()[len - 1], 'k');

  a.unmap();
  dir.write("again", Bytes(len, 'g'));
  const UniqueFd again(::open(dir.file("again").c_str(), O_RDONLY));
  MappedFile c;
  ASSERT_TRUE(c.map(again.get(), len));
  EXPECT_FALSE(c.lost());
  EXPECT_EQ(c.data()[len - 1], 'g');
}

class HeldWhitePagesTest : public test::StoreFixture {};

// A learned entry goes out over its record, an appended one after the last;
// a White Pages file cut short while it was held gets none of them, and the
// run ends with the read error.
TEST_F(HeldWhitePagesTest, ACutFileGetsNothingBack) {
  const size_t n = 200;  // over a few pages
  const Bytes before = numbered(n, WpRecord::kSize);
  struct Case {
    const char* name;
    bool cut;
  };
  for (const Case c : {Case{"sound", false}, Case{"cut", true}}) {
    SCOPED_TRACE(c.name);
#if defined(BBS_TEST_EMULATOR_DEFAULT) && defined(__s390x__)
    // qemu-user (7.2) for s390x resumes this copy wrongly once the SIGBUS
    // handler has returned (with -singlestep it passes); the guard itself
    // is tested there by MappedFile.ACutFileReadsAsZerosAndSaysSo.
    if (c.cut) GTEST_SKIP() << "qemu-user for s390x cannot resume the copy after SIGBUS";
#endif
    dir.write("wp.dat", before);
    RecordFile<WpRecord> file = store.open_wp();
    HeldWhitePages wp;
    wp.load(file);
    ASSERT_EQ(wp.count(), n);
    EXPECT_EQ(wp.view(7).data()[0], 'a' + 6);
    wp.edit(7)[2] = '!';
    WpRecord r;
    std::memcpy(r.bytes.data(), wp.view(7).data(), WpRecord::kSize);
    wp.append(r);
    if (c.cut) std::filesystem::resize_file(dir.file("wp.dat"), WpRecord::kSize * 3);
    // Past the cut: zeros, not a crash.
    std::memcpy(r.bytes.data(), wp.view(n).data(), WpRecord::kSize);
    EXPECT_EQ(wp.learned().updated, 1u);
    EXPECT_EQ(wp.learned().added, 1u);
    if (!c.cut) {
      wp.write_out();
      wp.release();
      file.file().close(/*sync=*/false);
      Bytes want = before;
      want[6 * WpRecord::kSize + 2] = '!';
      Bytes added = before.substr(6 * WpRecord::kSize, WpRecord::kSize);
      added[2] = '!';
      EXPECT_EQ(dir.read("wp.dat"), want + added);
      continue;
    }
    try {
      wp.write_out();
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.op, IoOp::kRead);
      EXPECT_EQ(e.kind, FileKind::kWp);
      EXPECT_EQ(e.errnum, kFileShrank);
    }
    wp.write_out_quietly();
    wp.release();
    file.file().close(/*sync=*/false);
    EXPECT_EQ(dir.read("wp.dat"), before.substr(0, WpRecord::kSize * 3));
  }
}

}  // namespace
}  // namespace bbs
