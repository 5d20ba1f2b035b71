// What decides which files a run touches, on arbitrary text: a switch
// marker (first byte even) and a CFG.BBS path under the DOS mapping (odd).
// A marker that parses reads back from its own text and names only plain
// names in the folders it lists; placed in the scratch store it names only
// that store's files or is refused. A mapped path never leaves its drive's
// folder, and a fault always comes with the words that say what it is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dos_path.h"
#include "support.h"
#include "switch_marker.h"
#include "switch_place.h"

namespace {

void marker(const std::string& text) {
  const std::optional<bbs::SwitchMarker> m = bbs::parse_marker(text);
  if (!m) return;
  FUZZ_CHECK(!bbs::earlier_marker_format(text));
  // Its own text (numbers written the one way) reads back the same.
  const std::string again = bbs::format_marker(*m);
  const std::optional<bbs::SwitchMarker> back = bbs::parse_marker(again);
  FUZZ_CHECK(back && bbs::format_marker(*back) == again);
  auto plain = [&](const bbs::MarkerName& n) {
    FUZZ_CHECK(n.folder < m->folders.size());
    FUZZ_CHECK(!n.name.empty() && n.name != "." && n.name != "..");
    FUZZ_CHECK(n.name.find('/') == std::string::npos);
  };
  plain(m->temp);
  plain(m->texts_at);
  for (const bbs::SwitchEntry& e : m->entries) {
    plain(e.work_at);
    plain(e.target_at);
  }
  // Placed in the scratch store (the marker's file holds the text), a
  // marker that is trusted names the configured files and work files
  // beside the temp file, and nothing else.
  const bbs::Config cfg = bbs::fuzz::scratch_config();
  const std::string path = bbs::fuzz::scratch_file("dir.dat.switch");
  bbs::fuzz::write_file(path, text);
  bbs::SwitchMarker placed = *m;
  if (bbs::place_marker(cfg, path, placed).kind != bbs::MarkerPlace::Kind::kPlaced)
    return;
  FUZZ_CHECK(placed.texts == cfg.mb_path);
  for (const bbs::SwitchEntry& e : placed.entries) {
    FUZZ_CHECK(e.target == cfg.mb_path || e.target == cfg.wp_path ||
               e.target == cfg.dir2_path || e.target == cfg.dir_path);
    FUZZ_CHECK(bbs::folder_of(e.work) == bbs::folder_of(cfg.temp_path));
  }
}

void dos_path(const std::string& text) {
  bbs::DriveMap drives;
  drives.set('C', bbs::fuzz::scratch());
  const bbs::HostPath host = bbs::map_cfg_path(text, drives);
  FUZZ_CHECK(bbs::host_path_problem(text, host).empty() ==
             (host.fault == bbs::HostPath::kNone));
  if (host.fault != bbs::HostPath::kNone || bbs::path_drive(text) != 'C') return;
  const std::string& root = bbs::fuzz::scratch();
  FUZZ_CHECK(host.path == root || host.path.starts_with(root + "/"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0)
    marker(text);
  else
    dos_path(text);
  return 0;
}
