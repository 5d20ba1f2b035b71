// Message-base compaction: the live texts are copied back to back into the
// temp file in directory order, the records are pointed at their new
// places, and the new file takes the old one's name.
#include <cstdio>

#include "fields.h"
#include "sweep.h"
#include "walk.h"

namespace bbs {

void compact_message_base(Store& store, const Console& con) {
  DirRecord& rec = store.dir_rec;
  std::fputs("mode: 1  phase: 0/2\n", con.out);
  store.dir_open();
  store.mb_open();
  store.temp_open();
  const uint16_t count = store.dir_count();

  uint32_t offset = 0;
  char line[200];
  for (uint32_t n = 1; n <= count;) {
    store.dir_read(static_cast<uint16_t>(n));
    if (rec.number() != 0) {
      store.mb_seek(rec.text_offset());
      rec.set_new_offset(offset);
      int ended;
      do {
        zero_fill(line, sizeof line);
        size_t len;
        ended = store.mb_gets(line, len);
        // A NUL inside a text is text too: the whole piece is copied and
        // counted, so the offsets match the new file.
        offset += static_cast<uint32_t>(len);
        store.temp_fd.write(line, len, 'w');
      } while (!ended);
      store.temp_fd.write("\x1A", 1, 'w');
      offset += 1;
      store.dir_write(static_cast<uint16_t>(n));
    }
    n = next_position(n, rec.next());
  }

  std::fputs("mode: 1  phase: 1/2\n", con.out);
  for (uint32_t n = 1; n <= count;) {
    store.dir_read(static_cast<uint16_t>(n));
    if (rec.number() != 0) {
      rec.set_text_offset(rec.new_offset());
      store.dir_write(static_cast<uint16_t>(n));
    }
    n = next_position(n, rec.next());
  }
  store.dir_close();
  store.mb_close();
  store.temp_close();
  replace_file(store.cfg.temp_path, store.cfg.mb_path, 'm');
  std::fputs("mode: 1  phase: 2/2\n", con.out);
}

}  // namespace bbs
