// Directory compaction: removed records move to dir2 (which keeps only the
// recent ones), live records are renumbered 1, 2, 3, ... in directory order,
// and the message numbers of the White Pages follow the new numbering.
//
// The new dir2, the translated White Pages and the new dir are first built
// complete beside the old files, which are only read, and flushed to disk;
// only then are they put in place under the switch protocol
// (store_commit.h). The new numbers that the records get are kept in
// memory, not in the scratch field `prev` of the old dir.
#include <cstdio>
#include <vector>

#include "store_commit.h"
#include "sweep.h"

namespace bbs {
namespace {

struct Cutoff {
  PackedDate date;
  PackedTime time;
};

void open_work_file(Store& store, DataFile& f, const std::string& path) {
  store.open_work(f, path);
  f.set_write_behind(true);
}

void append(DataFile& f, const DirRecord& rec) {
  f.write(rec.bytes.data(), DirRecord::kSize);
}

// A record file holds at most 32767 records: record numbers are signed
// 16-bit.
constexpr size_t kMostRecords = 32767;

// The records of the new dir2, in their order: the recent ones of the old
// dir2, then the removed ones of dir (at most 32767 each, about 8 MB).
using Archive = std::vector<DirRecord>;

// Phase 0: the new dir2 starts with the dir2 records that are not older
// than the cut-off, in their old order. Its work file is opened here and
// written once the archive is complete.
void keep_recent_dir2(Store& store, Archive& archive, DataFile& new_dir2,
                      const std::string& path, const Cutoff& cutoff) {
  DirRecord& rec = store.dir_rec;
  store.dir2_open();
  open_work_file(store, new_dir2, path);
  const uint16_t count2 = store.dir_count();
  for (uint32_t n = 1; n <= count2; ++n) {
    store.dir_read(static_cast<uint16_t>(n));
    if (datetime_not_before(rec.get_date(dir_off::r_date), rec.get_time(dir_off::r_time),
                            cutoff.date, cutoff.time))
      archive.push_back(rec);
  }
  store.dir_close();
}

// The new dir2 on disk. Should the archive hold more records than a record
// file can, its oldest ones (the first) are dropped: every later run could
// read no record of a longer file, and the newest removed messages are the
// ones an operator may still look for.
void write_dir2(const Archive& archive, DataFile& new_dir2, const Console& con) {
  const size_t drop = archive.size() > kMostRecords ? archive.size() - kMostRecords : 0;
  if (drop > 0)
    std::fprintf(
        con.err,
        "mbsweep: dir2 holds at most %zu records: the %zu oldest archived records "
        "were dropped\n",
        kMostRecords, drop);
  for (size_t i = drop; i < archive.size(); ++i) append(new_dir2, archive[i]);
  new_dir2.close(/*sync=*/true);
}

// The new number of every old position, kept in memory (at most 32767
// entries): translating the White Pages looks it up instead of reading a
// dir record per number, and the new dir takes it from here.
struct Numbering {
  std::vector<uint16_t> new_number{0};  // [0] = 0; [p] for position p
  uint16_t count() const { return static_cast<uint16_t>(new_number.size() - 1); }
  uint16_t live() const { return new_number.back(); }
  // A number beyond the directory's end belongs to no record: it goes to
  // the last live record, as a number between two records goes to the one
  // before.
  uint16_t translate(uint16_t m) const { return m > count() ? live() : new_number[m]; }
};

// Phase 1: every dir record gets its new number (the live records up to
// and including it); removed records go to the archive as they stand.
Numbering number_and_archive(Store& store, Archive& archive) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  const uint16_t count = store.dir_count();
  Numbering numbering;
  numbering.new_number.reserve(size_t{count} + 1);
  uint16_t live = 0;
  {
    RecordWindow window(store.dir_fd, DirRecord::kSize);
    for (uint32_t n = 1; n <= count; ++n) {
      store.dir_read(window, static_cast<uint16_t>(n));
      if (rec.number() != 0)
        ++live;
      else
        archive.push_back(rec);
      numbering.new_number.push_back(live);
    }
  }
  store.dir_close();
  return numbering;
}

// Phase 2: the new White Pages file is the old one with the three message
// numbers of every entry translated (msg_ptr_3, msg_ptr_1, msg_ptr_2; 0
// stays 0); every other byte is copied as it stands. The copy runs forward;
// since it is put in place whole, the order of the entries within it does
// not matter.
void translate_white_pages(Store& store, const Numbering& numbering,
                           const std::string& path) {
  WpRecord& wp = store.wp_rec;
  store.wp_open();
  DataFile new_wp{FileKind::kTemp};
  open_work_file(store, new_wp, path);
  const uint16_t wcount = store.wp_count();
  for (uint32_t w = 1; w <= wcount; ++w) {
    store.wp_read(static_cast<uint16_t>(w));
    for (size_t off : {wp_off::msg_ptr_3, wp_off::msg_ptr_1, wp_off::msg_ptr_2}) {
      const uint16_t m = wp.u16(off);
      if (m != 0) wp.set_u16(off, numbering.translate(m));
    }
    new_wp.write(wp.bytes.data(), WpRecord::kSize);
  }
  // Everything after the last record that the 16-bit count reaches (a
  // partial record, say) goes over unchanged, as it stays when records are
  // rewritten in place.
  copy_range(store.wp_fd, uint64_t{wcount} * WpRecord::kSize, UINT64_MAX, new_wp);
  new_wp.close(/*sync=*/true);
  store.wp_close();
}

// Phase 3: the new dir holds the live records only, each numbered by its
// new position, which its `prev` holds as well until the closing kill-flag
// pass relinks the directory. Notes in the plan what it read of the old
// dir, for the marker.
void rebuild_dir(Store& store, const Numbering& numbering, const std::string& path,
                 SwitchPlan& plan) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  DataFile new_dir{FileKind::kTemp};
  open_work_file(store, new_dir, path);
  const uint16_t count = store.dir_count();
  RecordDigest digest;
  for (uint32_t n = 1; n <= count; ++n) {
    store.dir_read(static_cast<uint16_t>(n));
    digest.add(rec.bytes.data(), DirRecord::kSize);
    if (rec.number() == 0) continue;
    const uint16_t number = numbering.translate(static_cast<uint16_t>(n));
    rec.set_number(number);
    rec.set_prev(number);
    append(new_dir, rec);
  }
  new_dir.close(/*sync=*/true);
  store.dir_close();
  plan.dir_records = count;
  plan.dir_digest = digest.value();
}

}  // namespace

void compact_directory(Store& store, const Console& con, const SwitchProbe& probe) {
  const SwitchFiles files = switch_files(store.cfg);

  std::fputs("mode: 2  phase: 0/4\n", con.out);
  Cutoff cutoff;
  dir2_cutoff(store.clock, store.cfg.keep_months, cutoff.date, cutoff.time);
  Archive archive;
  DataFile new_dir2{FileKind::kTemp};
  keep_recent_dir2(store, archive, new_dir2, files.new_dir2, cutoff);
  store.watch.after_open(store.cfg.dir2_path);

  std::fputs("mode: 2  phase: 1/4\n", con.out);
  const Numbering numbering = number_and_archive(store, archive);
  write_dir2(archive, new_dir2, con);
  report_step(probe, SwitchStep::kDir2Built);

  std::fputs("mode: 2  phase: 2/4\n", con.out);
  translate_white_pages(store, numbering, files.new_wp);
  store.watch.after_open(store.cfg.wp_path);
  report_step(probe, SwitchStep::kWpBuilt);

  std::fputs("mode: 2  phase: 3/4\n", con.out);
  SwitchPlan plan;
  plan.compaction = Compaction::kDirectory;
  rebuild_dir(store, numbering, files.new_dir, plan);
  report_step(probe, SwitchStep::kDirBuilt);

  // The White Pages go first, so that an entry the BBS writes while the
  // files are being renamed lands in the new file; dir goes last.
  plan.files = {{SwitchRole::kWp, files.new_wp, store.cfg.wp_path},
                {SwitchRole::kDir2, files.new_dir2, store.cfg.dir2_path},
                {SwitchRole::kDir, files.new_dir, store.cfg.dir_path}};
  commit_switch(store, plan);
  report_step(probe, SwitchStep::kCommitted);
  const SwitchOutcome done = finish_switch(store, probe);
  for (const SwitchPlan::File& f : plan.files) store.watch.after_replace(f.target);
  report_carried(con, done);
  std::fputs("mode: 2  phase: 4/4\n", con.out);
}

void compact_directory(Store& store, const Console& con) {
  compact_directory(store, con, SwitchProbe{});
}

}  // namespace bbs
