// Committed switches made by hand.
#include "switch_fixture.h"

namespace bbs::test {

// Reads the files as they stand at the call, so the old targets and the new work files have to be
// laid out first; content changed afterwards no longer agrees with the digests written here.
void commit_switch_by_hand(const ScratchDir& d, Compaction c,
                           const std::vector<SwitchPlan::File>& files) {
  SwitchMarker m;
  m.compaction = c;
  start_marker_folders(m, d.file(kMarker));
  m.temp = marker_name(m, d.file("temp.tmp"));
  m.texts_at = marker_name(m, d.file("mb.dat"));
  for (const SwitchPlan::File& f : files) {
    SwitchEntry e;
    e.role = f.role;
    e.work_at = marker_name(m, d.file(f.work));
    e.target_at = marker_name(m, d.file(f.target));
    e.old_target = marker_stamp(d.file(f.target), FileKind::kDir);
    e.new_file = marker_stamp(d.file(f.work), FileKind::kTemp);
    // Without a work file the entry keeps its default new_digest.
    if (d.exists(f.work)) {
      const Bytes work = d.read(f.work);
      RecordDigest digest;
      digest.add(reinterpret_cast<const uint8_t*>(work.data()), work.size());
      e.new_digest = digest.value();
    }
    if (f.role == SwitchRole::kDir) {
      const Bytes dir = d.exists(f.target) ? d.read(f.target) : Bytes();
      // The division drops a partial record at the end: a dir of two and a half records gives
      // records = 2, and the digest covers those two alone. A missing dir gives 0.
      e.records = static_cast<uint32_t>(dir.size() / DirRecord::kSize);
      RecordDigest digest;
      digest.add(reinterpret_cast<const uint8_t*>(dir.data()),
                 size_t{e.records} * DirRecord::kSize);
      e.digest = digest.value();
    }
    m.entries.push_back(e);
  }
  // Written last, once every entry has been stamped.
  d.write(kMarker, format_marker(m));
}

std::vector<SwitchPlan::File> mb_switch_files() {
  return {{SwitchRole::kMb, "temp.tmp", "mb.dat"},
          {SwitchRole::kDir, "temp.tmp.mbdir", "dir.dat"}};
}

std::vector<SwitchPlan::File> dir_switch_files() {
  return {{SwitchRole::kWp, "temp.tmp.wp", "wp.dat"},
          {SwitchRole::kDir2, "temp.tmp.dir2", "dir2.dat"},
          {SwitchRole::kDir, "temp.tmp.dir", "dir.dat"}};
}

}  // namespace bbs::test
