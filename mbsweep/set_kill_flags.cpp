// Kill-flag pass: K marks become removed records, and the next/prev links
// are rebuilt so that walks jump over removed records.
#include <cstdio>

#include "sweep.h"

namespace bbs {

void set_kill_flags(Store& store, const Console& con) {
  std::fputs("mode: 0  phase: 0/2\n", con.out);
  RecordFile<DirRecord> dir = store.open_dir();
  const uint16_t count = dir.count();

  // Removed records get links too but are never a target: with record 1 live, 2 marked K and 3
  // live, prev becomes 0, 1, 1.
  uint16_t prev_live = 0;
  {
    RecordWindow win(dir.file(), DirRecord::kSize);
    // A 16-bit n would wrap at a count of 65535 and never leave the loop.
    for (uint32_t n = 1; n <= count; ++n) {
      DirRecord rec = dir.read(win, static_cast<uint16_t>(n));
      rec.set_prev(prev_live);
      // Zeroing comes before the number test, so a record removed here is already passed over as a
      // link target.
      if (rec.status() == 'K') rec.set_number(0);
      if (rec.number() != 0) prev_live = static_cast<uint16_t>(n);
      dir.write(win, static_cast<uint16_t>(n), rec);
    }
    win.flush();
  }

  std::fputs("mode: 0  phase: 1/2\n", con.out);
  // One past the last record ends the chain: the same three records get next 3, 3, 4.
  uint16_t next_live = static_cast<uint16_t>(count + 1);
  {
    RecordWindow win(dir.file(), DirRecord::kSize);
    for (uint32_t n = count; n >= 1; --n) {
      DirRecord rec = dir.read(win, static_cast<uint16_t>(n));
      rec.set_next(next_live);
      if (rec.status() == 'K') rec.set_number(0);
      if (rec.number() != 0) next_live = static_cast<uint16_t>(n);
      dir.write(win, static_cast<uint16_t>(n), rec);
    }
    win.flush();
  }
  dir.close();
  std::fputs("mode: 0  phase: 2/2\n", con.out);
}

}  // namespace bbs
