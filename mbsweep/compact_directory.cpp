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

// A record file holds at most 32767 records: record numbers are signed
// 16-bit.
constexpr size_t kMostRecords = 32767;

// The records of the new dir2, in their order: the recent ones of the old
// dir2, then the removed ones of dir (at most 32767 each, about 8 MB).
using Archive = std::vector<DirRecord>;

// Phase 0: the new dir2 starts with the dir2 records that are not older
// than the cut-off, in their old order. Its work file is opened here and
// written once the archive is complete. The older ones count as dropped.
WorkFile keep_recent_dir2(Store& store, Archive& archive, const Cutoff& cutoff,
                          DirCounts& counts) {
  RecordFile<DirRecord> dir2 = store.open_dir2();
  WorkFile new_dir2 = store.make_work(store.switch_files.new_dir2);
  const uint16_t count2 = dir2.count();
  archive.reserve(count2);
  for (uint32_t n = 1; n <= count2; ++n) {
    const DirRecord rec = dir2.read(static_cast<uint16_t>(n));
    if (datetime_not_before(rec.get_date(dir_off::r_date), rec.get_time(dir_off::r_time),
                            cutoff.date, cutoff.time))
      archive.push_back(rec);
    else
      ++counts.dropped;
  }
  dir2.close();
  return new_dir2;
}

// The new dir2 on disk. Should the archive hold more records than a record
// file can, its oldest ones (the first) are dropped: every later run could
// read no record of a longer file, and the newest removed messages are the
// ones an operator may still look for.
void write_dir2(const Archive& archive, WorkFile& new_dir2, const Console& con,
                DirCounts& counts) {
  const size_t drop = archive.size() > kMostRecords ? archive.size() - kMostRecords : 0;
  counts.dropped += static_cast<unsigned>(drop);
  if (drop > 0)
    std::fprintf(
        con.err,
        "mbsweep: dir2 holds at most %zu records: the %zu oldest archived records "
        "were dropped\n",
        kMostRecords, drop);
  for (size_t i = drop; i < archive.size(); ++i) new_dir2.append(archive[i]);
  new_dir2.close();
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
  RecordFile<DirRecord> dir = store.open_dir();
  const uint16_t count = dir.count();
  Numbering numbering;
  numbering.new_number.reserve(size_t{count} + 1);
  archive.reserve(archive.size() + count);
  uint16_t live = 0;
  {
    RecordWindow window(dir.file(), DirRecord::kSize);
    for (uint32_t n = 1; n <= count; ++n) {
      const DirRecord rec = dir.read(window, static_cast<uint16_t>(n));
      if (rec.number() != 0)
        ++live;
      else
        archive.push_back(rec);
      numbering.new_number.push_back(live);
    }
  }
  dir.close();
  return numbering;
}

// Phase 2: the new White Pages file is the old one with the three message
// numbers of every entry translated (msg_ptr_3, msg_ptr_1, msg_ptr_2; 0
// stays 0); every other byte is copied as it stands. The copy runs forward;
// since it is put in place whole, the order of the entries within it does
// not matter.
void translate_white_pages(Store& store, const Numbering& numbering) {
  RecordFile<WpRecord> wp = store.open_wp();
  WorkFile new_wp = store.make_work(store.switch_files.new_wp);
  const uint16_t wcount = wp.count();
  for (uint32_t w = 1; w <= wcount; ++w) {
    WpRecord rec = wp.read(static_cast<uint16_t>(w));
    for (size_t off : {wp_off::msg_ptr_3, wp_off::msg_ptr_1, wp_off::msg_ptr_2}) {
      const uint16_t m = rec.u16(off);
      if (m != 0) rec.set_u16(off, numbering.translate(m));
    }
    new_wp.append(rec);
  }
  // Everything after the last record that the 16-bit count reaches (a
  // partial record, say) goes over unchanged, as it stays when records are
  // rewritten in place.
  copy_range(wp.file(), uint64_t{wcount} * WpRecord::kSize, UINT64_MAX, new_wp.file());
  new_wp.close();
  wp.close();
}

// Phase 3: the new dir holds the live records only, each numbered by its
// new position, which its `prev` holds as well until the closing kill-flag
// pass relinks the directory. Notes in the plan what it read of the old
// dir, for the marker.
void rebuild_dir(Store& store, const Numbering& numbering, SwitchPlan& plan) {
  RecordFile<DirRecord> dir = store.open_dir();
  WorkFile new_dir = store.make_work(store.switch_files.new_dir);
  const uint16_t count = dir.count();
  RecordDigest digest;
  for (uint32_t n = 1; n <= count; ++n) {
    DirRecord rec = dir.read(static_cast<uint16_t>(n));
    digest.add(rec.bytes.data(), DirRecord::kSize);
    if (rec.number() == 0) continue;
    const uint16_t number = numbering.translate(static_cast<uint16_t>(n));
    rec.set_number(number);
    rec.set_prev(number);
    new_dir.append(rec);
  }
  new_dir.close();
  dir.close();
  plan.dir_records = count;
  plan.dir_digest = digest.value();
}

}  // namespace

DirCounts compact_directory(Store& store, const Console& con, const SwitchProbe& probe) {
  const SwitchFiles& files = store.switch_files;
  DirCounts counts;

  std::fputs("mode: 2  phase: 0/4\n", con.out);
  Cutoff cutoff;
  dir2_cutoff(store.clock, store.cfg.keep_months, cutoff.date, cutoff.time);
  Archive archive;
  WorkFile new_dir2 = keep_recent_dir2(store, archive, cutoff, counts);
  const size_t recent = archive.size();

  std::fputs("mode: 2  phase: 1/4\n", con.out);
  const Numbering numbering = number_and_archive(store, archive);
  counts.archived = static_cast<unsigned>(archive.size() - recent);
  counts.live = numbering.live();
  write_dir2(archive, new_dir2, con, counts);
  report_step(probe, SwitchStep::kDir2Built);

  std::fputs("mode: 2  phase: 2/4\n", con.out);
  translate_white_pages(store, numbering);
  report_step(probe, SwitchStep::kWpBuilt);

  std::fputs("mode: 2  phase: 3/4\n", con.out);
  SwitchPlan plan;
  plan.compaction = Compaction::kDirectory;
  rebuild_dir(store, numbering, plan);
  report_step(probe, SwitchStep::kDirBuilt);

  // The White Pages go first, so that an entry the BBS writes while the
  // files are being renamed lands in the new file; dir goes last.
  plan.files = {{SwitchRole::kWp, files.new_wp, store.cfg.wp_path},
                {SwitchRole::kDir2, files.new_dir2, store.cfg.dir2_path},
                {SwitchRole::kDir, files.new_dir, store.cfg.dir_path}};
  commit_switch(store, plan);
  report_step(probe, SwitchStep::kCommitted);
  const SwitchOutcome done = finish_switch(store, plan, probe);
  report_carried(con, done);
  std::fputs("mode: 2  phase: 4/4\n", con.out);
  return counts;
}

DirCounts compact_directory(Store& store, const Console& con) {
  return compact_directory(store, con, SwitchProbe{});
}

}  // namespace bbs
