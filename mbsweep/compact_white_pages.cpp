// White Pages compaction: every entry not marked deleted is kept, in order,
// byte for byte; the new file takes the old one's name, unless someone else
// wrote the White Pages meanwhile.
#include "file_system.h"
#include "store_commit.h"
#include "sweep.h"

namespace bbs {

void compact_white_pages(Store& store, const Console&) {
  store.wp_open();
  store.temp_open();
  const uint16_t count = store.wp_count();
  for (uint32_t w = 1; w <= count; ++w) {
    store.wp_read(static_cast<uint16_t>(w));
    if (!store.wp_rec.deleted())
      store.temp_append(store.wp_rec.bytes.data(), WpRecord::kSize);
  }
  store.wp_close();
  store.watch.after_open(store.cfg.wp_path);
  store.temp_close();
  replace_unless_changed(store, store.cfg.temp_path, store.cfg.wp_path, FileKind::kWp);
}

}  // namespace bbs
