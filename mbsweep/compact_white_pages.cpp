// White Pages compaction: every entry not marked deleted is kept, in order,
// byte for byte; the new file takes the old one's name, unless someone else
// wrote the White Pages meanwhile.
#include "store_commit.h"
#include "sweep.h"

namespace bbs {

WpCounts compact_white_pages(Store& store, const Console&) {
  WpCounts counts;
  RecordFile<WpRecord> wp = store.open_wp();
  WorkFile kept = store.make_work(store.switch_files.new_mb);
  const uint16_t count = wp.count();
  for (uint32_t w = 1; w <= count; ++w) {
    const WpRecord rec = wp.read(static_cast<uint16_t>(w));
    if (rec.deleted()) {
      ++counts.removed;
    } else {
      kept.append(rec);
      ++counts.kept;
    }
  }
  wp.close();
  kept.close();
  replace_unless_changed(store, store.switch_files.new_mb, store.cfg.wp_path,
                         FileKind::kWp);
  return counts;
}

}  // namespace bbs
