// Sample switch markers for the tests of the marker and of the verdict on a
// stopped switch: stamps of files, one entry per file, a directory switch.
#pragma once

#include <cstdint>
#include <string>

#include "switch_marker.h"

namespace bbs::test {

inline FileStamp stamp(uint64_t ino, int64_t size, int64_t mtime) {
  FileStamp s;
  s.exists = true;
  s.dev = 0;  // a marker records none
  s.ino = ino;
  s.size = size;
  s.mtime_ns = mtime;
  return s;
}

inline SwitchEntry entry(SwitchRole role, const std::string& target) {
  SwitchEntry e;
  e.role = role;
  e.target = target;
  e.work = "temp.tmp." + target;
  e.target_at = {0, target};
  e.work_at = {1, e.work};
  e.old_target = stamp(10, 5120, 1000);
  e.new_file = stamp(20, 4096, 2000);
  return e;
}

inline SwitchMarker sample() {
  SwitchMarker m;
  m.compaction = Compaction::kDirectory;
  m.folders = {{0x240ba795968af387ULL, 1311}, {0x240ba795968af387ULL, 1290}};
  m.temp = {1, "temp.tmp"};
  m.texts_at = {0, "mb.dat"};
  m.texts = "mb.dat";
  m.entries = {entry(SwitchRole::kWp, "wp.dat"), entry(SwitchRole::kDir2, "dir2.dat"),
               entry(SwitchRole::kDir, "dir.dat")};
  m.entries[2].records = 20;
  m.entries[2].digest = 0x0123456789abcdefULL;
  m.entries[2].new_digest = 0xfedcba9876543210ULL;
  return m;
}

}  // namespace bbs::test
