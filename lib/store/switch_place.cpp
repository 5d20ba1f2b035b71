// Placing a switch marker in the store it lies in.
#include "switch_place.h"

#include <sys/stat.h>
#include <cerrno>

#include "file_system.h"
#include "store_owner.h"

namespace bbs {
namespace {

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string path_in(const std::string& folder, const std::string& name) {
  if (folder == ".") return name;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

const std::string& cfg_path(const Config& cfg, SwitchRole role) {
  switch (role) {
    case SwitchRole::kMb: return cfg.mb_path;
    case SwitchRole::kWp: return cfg.wp_path;
    case SwitchRole::kDir2: return cfg.dir2_path;
    case SwitchRole::kDir: break;
  }
  return cfg.dir_path;
}

// The names that work files take beside the temp file: the temp file
// itself, or it with the suffixes of the switches and of a carry-over.
bool work_name_of(const std::string& name, const std::string& temp) {
  if (!name.starts_with(temp)) return false;
  static const char* const kSuffixes[] = {".mbdir", ".wp", ".dir2", ".dir", ".carry"};
  for (size_t at = temp.size(); at < name.size();) {
    bool found = false;
    for (const char* sfx : kSuffixes)
      if (name.compare(at, std::string(sfx).size(), sfx) == 0) {
        at += std::string(sfx).size();
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// Whether `path` is one of the files CFG.BBS names other than the temp
// file (value 12): no work file may be one of them.
bool other_cfg_file(const Config& cfg, const std::string& path) {
  for (unsigned n = 1; n <= kCfgValues.size(); ++n)
    if (n != 12 && names_file(n) && !cfg_path(cfg, n).empty() &&
        same_file(path, cfg_path(cfg, n)))
      return true;
  return false;
}

MarkerPlace not_trusted(const std::string& why) {
  return {MarkerPlace::Kind::kNotTrusted, why};
}

}  // namespace

MarkerName marker_name(SwitchMarker& m, const std::string& path) {
  const std::string folder = folder_of(path);
  const std::optional<FolderId> id = folder_id(folder);
  if (!id) throw IoError(IoOp::kOpen, FileKind::kTemp, folder, errno);
  MarkerName n;
  n.name = base_name(path);
  for (n.folder = 0; n.folder < m.folders.size(); ++n.folder)
    if (m.folders[n.folder] == *id) return n;
  m.folders.push_back(*id);
  return n;
}

void start_marker_folders(SwitchMarker& m, const std::string& marker_path) {
  m.folders.clear();
  (void)marker_name(m, marker_path);
}

MarkerPlace place_marker(const Config& cfg, const std::string& marker_path,
                         SwitchMarker& m) {
  const std::string shown = base_name(marker_path);
  // Whoever may write the marker decides which files a run puts in place.
  struct stat mk, own;
  const bool dir_there = ::lstat(cfg.dir_path.c_str(), &own) == 0;
  if (!dir_there && ::stat(folder_of(cfg.dir_path).c_str(), &own) != 0) own.st_uid = 0;
  if (::lstat(marker_path.c_str(), &mk) != 0 || !S_ISREG(mk.st_mode))
    return not_trusted("the switch marker " + marker_path + " is no regular file");
  if (mk.st_uid != 0 && mk.st_uid != own.st_uid)
    return not_trusted("the switch marker " + marker_path + " belongs to " +
                       user_name(mk.st_uid) + ", not to the store's owner " +
                       user_name(own.st_uid));
  if ((mk.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return not_trusted("the switch marker " + marker_path +
                       " may be written by others than its owner");

  // The folders it names must be this store's, the first the one it lies in.
  const std::string own_folder = folder_of(marker_path);
  std::vector<std::pair<std::string, std::optional<FolderId>>> store;
  for (const std::string* p :
       {&cfg.dir_path, &cfg.dir2_path, &cfg.mb_path, &cfg.wp_path, &cfg.temp_path})
    if (!p->empty()) store.push_back({folder_of(*p), folder_id(folder_of(*p))});
  const std::optional<FolderId> here = folder_id(own_folder);
  if (!here || m.folders.empty() || m.folders[0] != *here)
    return {MarkerPlace::Kind::kNotHere,
            "the switch marker " + marker_path +
                " was written in another folder (a copy of a store, a restored backup, "
                "or a store moved to another file system), and its switch is not "
                "finished or discarded here"};
  std::vector<std::string> folders;
  for (const FolderId& f : m.folders) {
    std::string found;
    for (const auto& [path, id] : store)
      if (id && *id == f) {
        found = path;
        break;
      }
    if (found.empty())
      return {MarkerPlace::Kind::kNotHere,
              "the switch marker " + marker_path +
                  " names a folder that holds none of this store's files now, and its "
                  "switch is not finished or discarded here"};
    folders.push_back(found);
  }
  auto path_of = [&](const MarkerName& n) { return path_in(folders[n.folder], n.name); };
  // The same folder and name as the file CFG.BBS names for it.
  auto is_cfg_file = [&](const MarkerName& n, const std::string& want) {
    return !want.empty() && folder_id(folder_of(want)) == m.folders[n.folder] &&
           base_name(want) == n.name;
  };

  const std::string temp = path_of(m.temp);
  if (other_cfg_file(cfg, temp))
    return not_trusted(shown + " names " + temp +
                       " as the temp file, which is another file of CFG.BBS");
  if (!is_cfg_file(m.texts_at, cfg.mb_path))
    return not_trusted(shown + " names " + path_of(m.texts_at) +
                       " as the mb file, which CFG.BBS does not");
  m.texts = cfg.mb_path;

  // Files of its switch only, in the switch's order, dir last.
  const std::vector<SwitchRole> order =
      m.compaction == Compaction::kMessageBase
          ? std::vector<SwitchRole>{SwitchRole::kMb, SwitchRole::kDir}
          : std::vector<SwitchRole>{SwitchRole::kWp, SwitchRole::kDir2, SwitchRole::kDir};
  size_t next = 0;
  for (SwitchEntry& e : m.entries) {
    while (next < order.size() && order[next] != e.role) ++next;
    if (next++ == order.size())
      return not_trusted(shown + " does not name the files of its switch in its order");
    const std::string& want = cfg_path(cfg, e.role);
    if (!is_cfg_file(e.target_at, want))
      return not_trusted(shown + " names " + path_of(e.target_at) + " as the " +
                         role_name(e.role) + " file, which CFG.BBS does not");
    e.target = want;
    if (e.work_at.folder != m.temp.folder || !work_name_of(e.work_at.name, m.temp.name))
      return not_trusted(shown + " names " + path_of(e.work_at) +
                         " as a work file, which is no work name of the temp file " +
                         temp);
    e.work = path_of(e.work_at);
    if (other_cfg_file(cfg, e.work))
      return not_trusted(shown + " names " + e.work +
                         " as a work file, which is a file of CFG.BBS");
    // The store owner's alone: a file of root's under a work name may be
    // a hard link that the store's user made to it.
    struct stat w;
    if (::lstat(e.work.c_str(), &w) == 0 &&
        (!S_ISREG(w.st_mode) || w.st_uid != own.st_uid))
      return not_trusted(
          "the work file " + e.work + " is " +
          (S_ISREG(w.st_mode) ? "not the store owner's" : "no regular file"));
  }
  if (m.entries.back().role != SwitchRole::kDir)
    return not_trusted(shown + " does not end with dir");
  return {};
}

}  // namespace bbs
