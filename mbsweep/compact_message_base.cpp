// Message-base compaction: the live texts are copied back to back into the
// temp file in directory order, and a new dir beside it points every live
// record at its text's new place; then both take the old files' names
// under the switch protocol (store_commit.h). The old dir is only read.
#include <cstdio>

#include "store_commit.h"
#include "sweep.h"
#include "walk.h"

namespace bbs {
namespace {

// The new mb file (the temp file) and the new dir: every dir record in
// order, a live one on the walk along `next` with its text's new place in
// both text_offset and new_offset, every other byte as it was (a partial
// record at the end too). Returns with every file closed and on disk, and
// notes in `counts` the texts copied and the bytes the new file saves.
SwitchPlan build_new_files(Store& store, MbCounts& counts) {
  const SwitchFiles& files = store.switch_files;
  RecordFile<DirRecord> dir = store.open_dir();
  // What the kill-flag pass wrote goes to disk while the texts are copied:
  // the commit flushes dir before its marker.
  dir.start_sync_meanwhile();
  MbText mb = store.open_mb();
  mb.read_once();
  WorkFile new_mb = store.make_work(files.new_mb);
  WorkFile new_dir = store.make_work(files.mb_dir);
  const uint16_t count = dir.count();

  RecordDigest digest;
  uint32_t offset = 0;
  uint32_t on_walk = 1;  // the next position of the walk
  {
    RecordWindow win(dir.file(), DirRecord::kSize);
    for (uint32_t n = 1; n <= count; ++n) {
      DirRecord rec = dir.read(win, static_cast<uint16_t>(n));
      digest.add(rec.bytes.data(), DirRecord::kSize);
      if (n == on_walk) {
        on_walk = next_position(n, rec.next());
        if (rec.number() != 0) {
          mb.seek(rec.text_offset());
          rec.set_new_offset(offset);
          rec.set_text_offset(offset);
          offset += static_cast<uint32_t>(mb.copy_text(new_mb.file()));
          ++counts.texts;
          new_mb.append("\x1A", 1);
          offset += 1;
        }
      }
      new_dir.append(rec);
    }
  }
  copy_range(dir.file(), uint64_t{count} * DirRecord::kSize, UINT64_MAX, new_dir.file());
  counts.reclaimed = mb.length() - int64_t{offset};
  new_dir.close();
  dir.close();
  mb.close();
  new_mb.close();

  SwitchPlan plan;
  plan.compaction = Compaction::kMessageBase;
  plan.files = {{SwitchRole::kMb, files.new_mb, store.cfg.mb_path},
                {SwitchRole::kDir, files.mb_dir, store.cfg.dir_path}};
  plan.dir_records = count;
  plan.dir_digest = digest.value();
  return plan;
}

}  // namespace

MbCounts compact_message_base(Store& store, const Console& con) {
  std::fputs("mode: 1  phase: 0/2\n", con.out);
  MbCounts counts;
  const SwitchPlan plan = build_new_files(store, counts);
  commit_switch(store, plan);
  std::fputs("mode: 1  phase: 1/2\n", con.out);
  const SwitchOutcome done = finish_switch(store, plan);
  report_carried(con, done);
  std::fputs("mode: 1  phase: 2/2\n", con.out);
  return counts;
}

}  // namespace bbs
