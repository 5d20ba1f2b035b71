// Directory compaction: removed records move to dir2 (which keeps only the
// recent ones), live records are renumbered 1, 2, 3, ... in directory order,
// and the message numbers of the White Pages follow the new numbering.
#include <cstdio>

#include "sweep.h"

namespace bbs {
namespace {

struct Cutoff {
  PackedDate date;
  PackedTime time;
};

// Now less keep_months, in the 8-bit month arithmetic of the dates.
Cutoff dir2_cutoff(const Store& store) {
  Cutoff c;
  datetime_now(store.clock, c.date, c.time);
  c.date.month = static_cast<uint8_t>(c.date.month - store.cfg.keep_months);
  datetime_normalize(c.date, c.time);
  return c;
}

// Phase 0: the new dir2 starts in the temp file with the dir2 records that
// are not older than the cut-off, in their old order. The temp file stays
// open for phase 1.
void keep_recent_dir2(Store& store, const Cutoff& cutoff) {
  DirRecord& rec = store.dir_rec;
  store.dir2_open();
  store.temp_open();
  const uint16_t count2 = store.dir_count();
  for (uint32_t n = 1; n <= count2; ++n) {
    store.dir_read(static_cast<uint16_t>(n));
    if (datetime_not_before(rec.get_date(dir_off::r_date),
                            rec.get_time(dir_off::r_time), cutoff.date,
                            cutoff.time))
      store.temp_append(rec.bytes.data(), DirRecord::kSize);
  }
  store.dir_close();
}

// Phase 1: every dir record gets its new number in `prev` (the live records
// up to and including it); removed records are appended to the new dir2 as
// they stand. Then the new dir2 is put in place by one rename: should that
// fail, the old dir2 is untouched and dir still holds the removed records.
void number_and_archive(Store& store) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  const uint16_t count = store.dir_count();
  uint16_t live = 0;
  for (uint32_t n = 1; n <= count; ++n) {
    store.dir_read(static_cast<uint16_t>(n));
    if (rec.number() != 0)
      ++live;
    else
      store.temp_append(rec.bytes.data(), DirRecord::kSize);
    rec.set_prev(live);
    store.dir_write(static_cast<uint16_t>(n));
  }
  store.dir_close();
  store.temp_close();
  replace_file(store.cfg.temp_path, store.cfg.dir2_path, 'd');
}

// The new number of old message m, from the numbering of phase 1. A number
// beyond the directory's end belongs to no record: it goes to the last live
// record, as a number between two records goes to the one before.
uint16_t translate(Store& store, uint16_t m, uint16_t count, uint16_t live) {
  if (m > count) return live;
  store.dir_read(m);
  return store.dir_rec.prev();
}

// The number of live records, as numbered by phase 1.
uint16_t live_count(Store& store, uint16_t count) {
  if (count == 0) return 0;
  store.dir_read(count);
  return store.dir_rec.prev();
}

// Phase 2: the three message numbers of every White Pages entry are
// translated, last entry first; entries without any number are not written.
void translate_white_pages(Store& store) {
  WpRecord& wp = store.wp_rec;
  store.dir_open();
  const uint16_t count = store.dir_count();
  const uint16_t live = live_count(store, count);
  store.wp_open();
  const uint16_t wcount = store.wp_count();
  for (uint32_t w = wcount; w >= 1; --w) {
    store.wp_read(static_cast<uint16_t>(w));
    bool changed = false;
    for (size_t off : {wp_off::msg_ptr_3, wp_off::msg_ptr_1, wp_off::msg_ptr_2}) {
      const uint16_t m = wp.u16(off);
      if (m == 0) continue;
      wp.set_u16(off, translate(store, m, count, live));
      changed = true;
    }
    if (changed) {
      store.wp_seek(static_cast<uint16_t>(w));
      store.wp_write();
    }
  }
  store.wp_close();
  store.dir_close();
}

// Phase 3: the new dir holds the live records only, each numbered by its
// new position; it takes the old one's name by one rename.
void rebuild_dir(Store& store) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  store.temp_open();
  const uint16_t count = store.dir_count();
  for (uint32_t n = 1; n <= count; ++n) {
    store.dir_read(static_cast<uint16_t>(n));
    if (rec.number() == 0) continue;
    rec.set_number(rec.prev());
    store.temp_append(rec.bytes.data(), DirRecord::kSize);
  }
  store.temp_close();
  store.dir_close();
  replace_file(store.cfg.temp_path, store.cfg.dir_path, 'd');
}

}  // namespace

void compact_directory(Store& store, const Console& con) {
  std::fputs("mode: 2  phase: 0/4\n", con.out);
  keep_recent_dir2(store, dir2_cutoff(store));
  std::fputs("mode: 2  phase: 1/4\n", con.out);
  number_and_archive(store);
  std::fputs("mode: 2  phase: 2/4\n", con.out);
  translate_white_pages(store);
  std::fputs("mode: 2  phase: 3/4\n", con.out);
  rebuild_dir(store);
  std::fputs("mode: 2  phase: 4/4\n", con.out);
}

}  // namespace bbs
