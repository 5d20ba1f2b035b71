// Message-base compaction: the live texts are copied back to back into the
// temp file in directory order, the records are pointed at their new
// places, and the new file takes the old one's name. The new file goes in
// place under mode 1's commit protocol (store_commit.h): a run stopped
// after its commit point is finished by the next mode 1 or 2 run before it
// compacts again.
#include <cstdio>

#include "store_commit.h"
#include "sweep.h"
#include "walk.h"

namespace bbs {
namespace {

// Step 1: the live texts into the temp file, their new places into
// new_offset. Returns with every file closed and on disk.
void copy_live_texts(Store& store) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  store.mb_open();
  store.temp_open();
  const uint16_t count = store.dir_count();

  uint32_t offset = 0;
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    for (NextWalk walk(count); walk; walk.step(rec.next())) {
      store.dir_read(win, walk.position());
      if (rec.number() == 0) continue;
      store.mb_seek(rec.text_offset());
      rec.set_new_offset(offset);
      offset += static_cast<uint32_t>(store.mb_copy_text(store.temp_fd));
      store.temp_fd.write("\x1A", 1);
      offset += 1;
      store.dir_write(win, walk.position());
    }
    win.flush();
  }
  // The new places must be on disk before the pending file can appear,
  // or a rerun could take stale ones for them.
  store.dir_fd.close(/*sync=*/true);
  store.mb_close();
  store.temp_close();
}

}  // namespace

void compact_message_base(Store& store, const Console& con) {
  std::fputs("mode: 1  phase: 0/2\n", con.out);
  finish_pending_mb(store);
  copy_live_texts(store);
  commit_pending_mb(store);
  std::fputs("mode: 1  phase: 1/2\n", con.out);
  switch_text_offsets(store);
  install_pending_mb(store);
  std::fputs("mode: 1  phase: 2/2\n", con.out);
}

}  // namespace bbs
