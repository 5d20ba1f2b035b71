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
// record at the end too). Returns with every file closed and on disk.
SwitchPlan build_new_files(Store& store, const SwitchFiles& files) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  store.mb_open();
  store.temp_open();
  DataFile new_dir{FileKind::kTemp};
  store.open_work(new_dir, files.mb_dir);
  new_dir.set_write_behind(true);
  const uint16_t count = store.dir_count();

  RecordDigest digest;
  uint32_t offset = 0;
  uint32_t on_walk = 1;  // the next position of the walk
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    for (uint32_t n = 1; n <= count; ++n) {
      store.dir_read(win, static_cast<uint16_t>(n));
      digest.add(rec.bytes.data(), DirRecord::kSize);
      if (n == on_walk) {
        on_walk = next_position(n, rec.next());
        if (rec.number() != 0) {
          store.mb_seek(rec.text_offset());
          rec.set_new_offset(offset);
          rec.set_text_offset(offset);
          offset += static_cast<uint32_t>(store.mb_copy_text(store.temp_fd));
          store.temp_fd.write("\x1A", 1);
          offset += 1;
        }
      }
      new_dir.write(rec.bytes.data(), DirRecord::kSize);
    }
  }
  copy_range(store.dir_fd, uint64_t{count} * DirRecord::kSize, UINT64_MAX, new_dir);
  new_dir.close(/*sync=*/true);
  store.dir_close();
  store.mb_close();
  store.watch.after_open(store.cfg.mb_path);
  store.temp_close();

  SwitchPlan plan;
  plan.compaction = Compaction::kMessageBase;
  plan.files = {{SwitchRole::kMb, files.new_mb, store.cfg.mb_path},
                {SwitchRole::kDir, files.mb_dir, store.cfg.dir_path}};
  plan.dir_records = count;
  plan.dir_digest = digest.value();
  return plan;
}

}  // namespace

void compact_message_base(Store& store, const Console& con) {
  std::fputs("mode: 1  phase: 0/2\n", con.out);
  const SwitchPlan plan = build_new_files(store, switch_files(store.cfg));
  commit_switch(store, plan);
  std::fputs("mode: 1  phase: 1/2\n", con.out);
  const SwitchOutcome done = finish_switch(store);
  for (const SwitchPlan::File& f : plan.files) store.watch.after_replace(f.target);
  report_carried(con, done);
  std::fputs("mode: 1  phase: 2/2\n", con.out);
}

}  // namespace bbs
