// A Store whose files lie in a fresh scratch folder, at a pinned moment,
// for the tests of the data-file slots, the record windows over them and
// the data files' views.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "store.h"
#include "testutil.h"

namespace bbs::test {

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() : clock({25, 6, 1}, {12, 0, 0}), store(cfg, clock) {
    cfg.dir_path = dir.file("dir.dat");
    cfg.dir2_path = dir.file("dir2.dat");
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

}  // namespace bbs::test
