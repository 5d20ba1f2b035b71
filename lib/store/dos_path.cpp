// Mapping of CFG.BBS paths onto host folders, and the letter-case lookup
// that DOS names need on a file system that tells cases apart.
#include "dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>

#include "fields.h"
#include "io_error.h"
#include "unique_handles.h"

namespace bbs {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int drive_index(char drive) {
  const char d = upper(drive);
  return d >= 'A' && d <= 'Z' ? d - 'A' : -1;
}

// DOS folds the case of ASCII letters only; other bytes must be equal.
bool same_but_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

std::string child(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The entry of `folder` that `name` stands for: the name itself when it
// exists as written, else the one entry that differs only in letter case,
// else the name as written (a file still to be created, or a missing one).
// Fills `matches` when more than one entry differs only in case.
std::string lookup(const std::string& folder, const std::string& name,
                   std::vector<std::string>& matches) {
  struct stat st;
  if (::lstat(child(folder, name).c_str(), &st) == 0) return name;
  std::vector<std::string> found;
  {
    UniqueDir d(folder.empty() ? "." : folder.c_str());
    if (!d) return name;  // no folder to look in: nothing matches
    while (const dirent* e = d.next()) {
      const std::string_view entry = e->d_name;
      if (entry != "." && entry != ".." && same_but_case(entry, name))
        found.emplace_back(entry);
    }
  }
  if (found.empty()) return name;
  if (found.size() > 1) {
    std::sort(found.begin(), found.end());
    for (const std::string& f : found) matches.push_back(child(folder, f));
  }
  return found.front();
}

// Walks `rest` name by name from `base` ("" for the current folder, "/",
// or a drive's folder). Inside a drive (`drive` set), ".." may not climb
// above the base.
HostPath walk(std::string base, std::string_view rest, std::string_view separators,
              char drive) {
  HostPath out;
  out.drive = drive;
  std::vector<std::string> names;
  auto here = [&] {
    std::string p = base;
    for (const std::string& n : names) p = child(p, n);
    return p;
  };
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find_first_of(separators, at);
    if (end == std::string_view::npos) end = rest.size();
    const std::string name(rest.substr(at, end - at));
    at = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (!names.empty() && names.back() != "..") {
        names.pop_back();
      } else if (drive != 0) {
        out.fault = HostPath::kLeavesDrive;
        return out;
      } else if (base != "/") {  // the root is its own parent
        names.push_back(name);
      }
      continue;
    }
    names.push_back(lookup(here(), name, out.matches));
    if (!out.matches.empty()) {
      out.fault = HostPath::kAmbiguous;
      return out;
    }
  }
  out.path = here();
  if (out.path.empty()) out.path = ".";
  return out;
}

}  // namespace

DriveMap DriveMap::from_environment() {
  DriveMap m;
  std::string name = "BBS_DRIVE_?";
  for (char d = 'A'; d <= 'Z'; ++d) {
    name.back() = d;
    if (const char* v = std::getenv(name.c_str())) m.set(d, v);
  }
  return m;
}

void DriveMap::set(char drive, std::string folder) {
  const int i = drive_index(drive);
  if (i < 0) return;
  // "/srv/bbs/" and "/srv/bbs" are the same folder; "/" stays the root.
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folders_[static_cast<size_t>(i)] = std::move(folder);
}

const std::string& DriveMap::folder(char drive) const {
  static const std::string none;
  const int i = drive_index(drive);
  return i < 0 ? none : folders_[static_cast<size_t>(i)];
}

bool DriveMap::active() const {
  return std::any_of(folders_.begin(), folders_.end(),
                     [](const std::string& f) { return !f.empty(); });
}

char path_drive(std::string_view path) {
  if (path.size() < 2 || path[1] != ':' || drive_index(path[0]) < 0) return 0;
  return upper(path[0]);
}

HostPath map_cfg_path(const std::string& path, const DriveMap& drives) {
  const char drive = path_drive(path);
  HostPath out;
  out.drive = drive;
  if (drive != 0 && drives.folder(drive).empty()) {
    out.fault = HostPath::kNoDrive;
    return out;
  }
  if (!drives.active() || path.empty()) {
    out.path = path;
    return out;
  }
  constexpr std::string_view kSeparators = "\\/";
  if (drive != 0)
    return walk(drives.folder(drive), std::string_view(path).substr(2), kSeparators,
                drive);
  const bool rooted = kSeparators.find(path[0]) != std::string_view::npos;
  return walk(rooted ? "/" : "", path, kSeparators, 0);
}

HostPath match_letter_case(const std::string& path) {
  if (path.empty()) return HostPath{HostPath::kNone, path, 0, {}};
  return walk(path[0] == '/' ? "/" : "", path, "/", 0);
}

std::string host_path_problem(const std::string& path, const HostPath& host) {
  switch (host.fault) {
    case HostPath::kNone: return "";
    case HostPath::kNoDrive:
      return path + " is a DOS path: set BBS_DRIVE_" + std::string(1, host.drive) +
             " to the folder of drive " + std::string(1, host.drive) + ":";
    case HostPath::kAmbiguous: {
      std::string text = path + " matches ";
      if (host.matches.size() == 2) text += "both ";
      return text + spoken_list(host.matches) + ", which differ only in letter case";
    }
    case HostPath::kLeavesDrive:
      return path + " leaves the folder of drive " + std::string(1, host.drive) +
             ": with ..";
  }
  return "";
}

void MappedNames::add(unsigned value, std::string written, std::string host) {
  names_.push_back({value, std::move(written), std::move(host)});
}

std::string MappedNames::shown(const std::string& path) const {
  for (const Name& n : names_)
    if (path == n.host || path == n.written) return n.written + " (" + n.host + ")";
  return path;
}

std::string MappedNames::value(unsigned v) const {
  for (const Name& n : names_)
    if (n.value == v) return n.written + " (" + n.host + ")";
  return "";
}

unsigned MappedNames::value_of(const std::string& written) const {
  for (const Name& n : names_)
    if (n.written == written) return n.value;
  return 0;
}

namespace {

// The value number of a path field of Config.
unsigned value_number(std::string Config::*field) {
  for (unsigned n = 0; n < kCfgValues.size(); ++n)
    if (kCfgValues[n].text == field) return n + 1;
  return 0;
}

}  // namespace

MappedNames map_config_paths(Config& cfg, const std::vector<PathUse>& uses,
                             const char* program, const DriveMap& drives) {
  std::vector<std::string> hosts;
  for (const PathUse& use : uses) {
    const std::string& written = cfg.*use.field;
    HostPath host = map_cfg_path(written, drives);
    if (host.fault != HostPath::kNone)
      throw UnmappedPath{IoError(IoOp::kOpen, use.kind),
                         std::string(program) + ": " + host_path_problem(written, host)};
    hosts.push_back(std::move(host.path));
  }
  // Only a configuration that maps whole is changed.
  MappedNames moved;
  size_t i = 0;
  for (const PathUse& use : uses) {
    std::string& path = cfg.*use.field;
    if (hosts[i] != path) moved.add(value_number(use.field), path, hosts[i]);
    path = std::move(hosts[i++]);
  }
  return moved;
}

}  // namespace bbs
