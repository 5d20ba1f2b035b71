// /proc/locks and /proc/<pid>/comm.
#include "proc_info.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bbs {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; callers get no
// error.
std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// "MAJ:MIN:INODE", major and minor in hex, the inode in decimal.
bool parse_file_field(const std::string& field, FlockEntry& e) {
  // Each number must stop exactly at its separator: "fe:00:10954307" gives major 254, minor 0 and
  // inode 10954307. On false, e may already hold an inode, so the caller must drop it.
  const char* p = field.c_str();
  char* end = nullptr;
  const unsigned long major_no = std::strtoul(p, &end, 16);
  if (*end != ':') return false;
  const unsigned long minor_no = std::strtoul(end + 1, &end, 16);
  if (*end != ':') return false;
  e.inode = std::strtoull(end + 1, &end, 10);
  if (*end != '\0') return false;
  e.major = static_cast<unsigned>(major_no);
  e.minor = static_cast<unsigned>(minor_no);
  return true;
}

}  // namespace

std::vector<FlockEntry> flock_entries(std::string_view proc_locks) {
  std::vector<FlockEntry> out;
  std::istringstream lines{std::string(proc_locks)};
  std::string line;
  while (std::getline(lines, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10954307 0 EOF"
    std::istringstream words(line);
    std::string id, type, mode, access, pid, file;
    // A waiting process has "->" as its second word and holds nothing yet.
    if (!(words >> id >> type) || type == "->") continue;
    if (type != "FLOCK" || !(words >> mode >> access >> pid >> file)) continue;
    FlockEntry e;
    if (!parse_file_field(file, e)) continue;
    // Entries of the calling process are kept too, and a pid that is no number becomes 0.
    e.pid = std::strtol(pid.c_str(), nullptr, 10);
    out.push_back(e);
  }
  return out;
}

std::string read_proc_locks() { return file_text("/proc/locks"); }

// Empty when the process has already ended, since its comm file is then gone.
std::string process_name(long pid) {
  std::string name = file_text("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name;
}

}  // namespace bbs
