// The store's owner, the owners of new files, and the refusals.
#include "store_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace bbs {
namespace {

struct DataPath {
  const std::string* path;  // as the run opens it (links resolved)
  unsigned line;
};

std::vector<DataPath> data_paths(const Config& cfg) {
  return {{&cfg.dir_path, 2}, {&cfg.dir2_path, 3}, {&cfg.mb_path, 4}, {&cfg.wp_path, 5}};
}

std::string shown(const Config& cfg, const std::string& path) {
  for (const DataPath& d : data_paths(cfg))
    if (*d.path == path && !cfg.as_written[d.line].empty()) return cfg.as_written[d.line];
  return path;
}

std::string owner_text(uid_t uid, gid_t gid) {
  return user_name(uid) + ":" + group_name(gid);
}

// The groups of a user as the system gives them at login; only `gid` when
// the user has no name entry.
std::vector<gid_t> groups_of(uid_t uid, gid_t gid) {
  std::vector<gid_t> groups = {gid};
  const struct passwd* pw = ::getpwuid(uid);
  if (pw == nullptr) return groups;
  int n = 64;
  groups.resize(static_cast<size_t>(n));
  if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (::getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &n) < 0) n = 0;
  }
  groups.resize(static_cast<size_t>(n));
  groups.push_back(gid);
  return groups;
}

bool in_groups(gid_t gid, const std::vector<gid_t>& groups) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// A user's groups, asked of the name service only when a permission check
// needs them (a file of another owner than the user): most runs never do.
class UserGroups {
 public:
  UserGroups(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}
  bool has(gid_t gid) const {
    if (!looked_) groups_ = groups_of(uid_, gid_);
    looked_ = true;
    return in_groups(gid, groups_);
  }

 private:
  uid_t uid_;
  gid_t gid_;
  mutable std::vector<gid_t> groups_;
  mutable bool looked_ = false;
};

// This process's own groups.
std::vector<gid_t> own_groups() {
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<size_t>(std::max(n, 0)));
  groups.push_back(::getegid());
  return groups;
}

// Whether the user `uid` (in `groups`) has the permission bits `user`
// (S_IRUSR, S_IWUSR, S_IXUSR, or'ed) on a file, as the kernel decides
// without ACLs.
bool may(const struct stat& st, uid_t uid, const UserGroups& groups, mode_t user) {
  if (uid == 0) return true;
  const mode_t need = st.st_uid == uid        ? user
                      : groups.has(st.st_gid) ? user >> 3
                                              : user >> 6;
  return (st.st_mode & need) == need;
}

// Whether the user `uid` (in `groups`) may make and remove names in `folder`.
bool may_write_folder(const struct stat& folder, uid_t uid, const UserGroups& groups) {
  return may(folder, uid, groups, S_IWUSR | S_IXUSR);
}

// Whether a root run gives the data file `st` at `path` back to the store's
// owner: root's, a regular file with no other name (one with other names
// may be another's file that the store's user linked in), in a folder of
// that user's, who could replace it anyway.
bool given_back(const struct stat& st, const std::string& path, const StoreOwner& owner) {
  struct stat folder;
  return ::geteuid() == 0 && owner.uid != 0 && st.st_uid == 0 && S_ISREG(st.st_mode) &&
         st.st_nlink == 1 && ::stat(folder_of(path).c_str(), &folder) == 0 &&
         folder.st_uid == owner.uid;
}

}  // namespace

std::string user_name(uid_t uid) {
  if (const struct passwd* pw = ::getpwuid(uid)) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  if (const struct group* gr = ::getgrgid(gid)) return gr->gr_name;
  return "gid " + std::to_string(gid);
}

StoreOwner store_owner(const Config& cfg) {
  StoreOwner owner;
  std::vector<std::pair<uid_t, std::vector<std::string>>> users;  // other than root
  for (const DataPath& d : data_paths(cfg)) {
    struct stat st;
    // Links that the run follows are resolved by now; one still here is
    // not followed, and counts as its owner's.
    if (d.path->empty() || ::lstat(d.path->c_str(), &st) != 0 || st.st_uid == 0) continue;
    auto it = std::find_if(users.begin(), users.end(),
                           [&](const auto& u) { return u.first == st.st_uid; });
    if (it == users.end()) {
      if (users.empty()) owner = {st.st_uid, st.st_gid};
      users.push_back({st.st_uid, {}});
      it = users.end() - 1;
    }
    it->second.push_back(shown(cfg, *d.path));
  }
  // Only root could be led by one user's file to another's; a run of
  // another user meets the permissions of each file.
  if (users.size() <= 1 || ::geteuid() != 0) return owner;
  std::string list;
  for (const auto& [uid, files] : users) {
    if (!list.empty()) list += ", ";
    list += user_name(uid) + " (";
    for (size_t i = 0; i < files.size(); ++i) list += (i ? ", " : "") + files[i];
    list += ")";
  }
  throw OwnerRefusal{"\athe store's data files belong to several users: " + list +
                     "; give them one owner\n"};
}

std::optional<FileOwner> owner_for_new(const Config& cfg, const std::string& target,
                                       bool created) {
  if (!created)
    if (std::optional<FileOwner> o = owner_of(target)) return o;
  if (target != cfg.dir_path)
    if (std::optional<FileOwner> o = owner_of(cfg.dir_path)) return o;
  return owner_from_folder(folder_of(target));
}

void refuse_owners_out_of_reach(const Config& cfg, const StoreOwner& owner,
                                const std::vector<std::string>& targets) {
  const uid_t me = ::geteuid();
  const std::vector<gid_t> mine = own_groups();
  const UserGroups owners(owner.uid, owner.gid);
  for (const std::string& target : targets) {
    if (target.empty()) continue;
    const std::optional<FileOwner> o = owner_for_new(cfg, target);
    if (!o) continue;  // the open reports what is missing
    if (me != 0 && (o->uid != me || !in_groups(o->gid, mine)))
      throw OwnerRefusal{
          "\a" + shown(cfg, target) + " belongs to " + owner_text(o->uid, o->gid) +
          ", which a run as " + user_name(me) +
          " cannot give the file that replaces it; run as " + user_name(o->uid) + "\n"};
    const std::string folder = folder_of(target);
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0 && !may_write_folder(st, owner.uid, owners))
      throw OwnerRefusal{"\athe store's owner " + user_name(owner.uid) +
                         " may not write the folder " + folder + " of " +
                         shown(cfg, target) + "; give " + user_name(owner.uid) +
                         " write permission there\n"};
  }
}

void refuse_beyond_owner(const Config& cfg, const StoreOwner& owner,
                         const std::vector<std::string>& written,
                         const std::vector<std::string>& read) {
  if (::geteuid() != 0 || owner.uid == 0) return;
  const UserGroups groups(owner.uid, owner.gid);
  for (const auto* files : {&written, &read})
    for (const std::string& path : *files) {
      struct stat st;
      if (path.empty() || ::stat(path.c_str(), &st) != 0 || given_back(st, path, owner))
        continue;
      const bool write = files == &written;
      if (!may(st, owner.uid, groups, write ? S_IWUSR : S_IRUSR))
        throw OwnerRefusal{
            "\a" + shown(cfg, path) + " may not be " + (write ? "written" : "read") +
            " by the store's owner " + user_name(owner.uid) + ", and a run as root " +
            (write ? "writes" : "reads") + " nothing that user could not; run as " +
            user_name(owner.uid) + "\n"};
    }
}

std::vector<std::string> give_back_root_files(const Config& cfg,
                                              const StoreOwner& owner) {
  std::vector<std::string> given;
  for (const DataPath& d : data_paths(cfg)) {
    struct stat st;
    if (d.path->empty() || ::lstat(d.path->c_str(), &st) != 0 ||
        !given_back(st, *d.path, owner))
      continue;
    give_owner(*d.path, {owner.uid, owner.gid, static_cast<mode_t>(st.st_mode & 07777)},
               d.line == 4   ? FileKind::kMb
               : d.line == 5 ? FileKind::kWp
                             : FileKind::kDir);
    given.push_back(shown(cfg, *d.path));
  }
  return given;
}

}  // namespace bbs
