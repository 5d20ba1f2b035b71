// The store lock, the store-in-use check through /proc, and the checks of
// the configuration at the start of a run.
#include "store_guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "file_system.h"
#include "store_commit.h"

namespace bbs {
namespace {

struct FileId {
  dev_t dev;
  ino_t ino;
  const std::string* path;
};

// A /proc entry that names a process: digits only.
long pid_of(const char* name) {
  if (*name == '\0') return 0;
  for (const char* p = name; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
  return std::strtol(name, nullptr, 10);
}

std::string command_name(long pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return "?";
  char buf[64] = {};
  const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string name(buf, got);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
  return name.empty() ? "?" : name;
}

// The first of `ids` that one of the process's descriptors refers to.
const FileId* held_by(long pid, const std::vector<FileId>& ids) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fd_dir.c_str());
  if (!d) return nullptr;  // gone, or not ours to look into
  const FileId* found = nullptr;
  while (!found) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    // stat follows the descriptor's link to the open file itself, even
    // when its name has been removed or replaced since; it never opens it.
    struct stat st;
    if (::stat((fd_dir + "/" + e->d_name).c_str(), &st) != 0) continue;
    for (const FileId& id : ids)
      if (id.dev == st.st_dev && id.ino == st.st_ino) {
        found = &id;
        break;
      }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::optional<StoreUser> find_store_user(const std::vector<std::string>& paths) {
  std::vector<FileId> ids;
  for (const std::string& p : paths) {
    struct stat st;
    // Only a regular file is a store file; a device (say /dev/zero as a
    // misconfigured mb) is open in many processes and refused elsewhere.
    if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ids.push_back({st.st_dev, st.st_ino, &p});
  }
  if (ids.empty()) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  const long self = static_cast<long>(::getpid());
  std::optional<StoreUser> user;
  while (!user) {
    const dirent* e = ::readdir(proc);
    if (!e) break;
    const long pid = pid_of(e->d_name);
    if (pid <= 0 || pid == self) continue;
    if (const FileId* id = held_by(pid, ids))
      user = StoreUser{*id->path, command_name(pid), pid};
  }
  ::closedir(proc);
  return user;
}

std::string store_in_use_report(const StoreInUse& e) {
  const std::string by =
      e.user.pid > 0 ? e.user.program + " (pid " + std::to_string(e.user.pid) + ")"
                     : std::string("another process");
  if (e.hold == StoreInUse::Hold::kLocked)
    return "\astore in use: " + e.user.path + " is locked by " + by + "\n";
  return "\astore in use: " + e.user.path + " is open in " + by + "\n";
}

void refuse_store_in_use(const std::vector<std::string>& paths) {
  if (std::optional<StoreUser> user = find_store_user(paths)) throw StoreInUse{*user};
}

void refuse_store_in_use(const Config& cfg) {
  const std::vector<std::string> paths = {cfg.dir_path, cfg.dir2_path, cfg.mb_path,
                                          cfg.wp_path};
  std::optional<StoreUser> user = find_store_user(paths);
  if (!user) return;
  // Named as CFG.BBS writes it, not as the link it leads through.
  static constexpr unsigned kLines[] = {2, 3, 4, 5};
  for (size_t i = 0; i < paths.size(); ++i)
    if (user->path == paths[i]) {
      user->path = cfg.as_written[kLines[i]];
      break;
    }
  throw StoreInUse{*user};
}

// The store lock -----------------------------------------------------------

StoreUser find_lock_holder(dev_t dev, ino_t ino) {
  StoreUser holder;
  std::ifstream locks("/proc/locks");
  std::string line;
  long by_inode = 0;  // a holder of the inode on another device number
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, type, advisory, access, pid, where;
    if (!(in >> id >> type)) continue;
    if (type == "->") continue;  // a process waiting for the lock
    if (type != "FLOCK" || !(in >> advisory >> access >> pid >> where)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &maj, &min, &inode) != 3) continue;
    if (inode != static_cast<unsigned long long>(ino)) continue;
    const long p = std::strtol(pid.c_str(), nullptr, 10);
    if (p <= 0 || p == static_cast<long>(::getpid())) continue;
    // Some file systems (btrfs subvolumes) show stat another device number
    // than /proc/locks: the inode alone then decides.
    if (maj == major(dev) && min == minor(dev)) {
      holder.pid = p;
      break;
    }
    if (by_inode == 0) by_inode = p;
  }
  if (holder.pid == 0) holder.pid = by_inode;
  if (holder.pid > 0) holder.program = command_name(holder.pid);
  return holder;
}

StoreLock::StoreLock(const Config& cfg, Mode mode) {
  // The folder of the file that the dir path's links lead to, as the
  // programs that change the store take it.
  const std::string folder = folder_of(follow_links(cfg.dir_path));
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  const int op = (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // A holder that ends between the refusal and the look-up in /proc/locks
  // has given the lock back: one more try.
  for (int tries = 0; tries < 2; ++tries) {
    int rc;
    do {
      rc = ::flock(fd_, op);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return;
    if (errno != EWOULDBLOCK) break;
    struct stat st;
    if (::fstat(fd_, &st) != 0) break;
    StoreUser holder = find_lock_holder(st.st_dev, st.st_ino);
    if (holder.pid == 0 && tries == 0) continue;
    holder.path = cfg.as_written[2];
    ::close(fd_);
    fd_ = -1;
    throw StoreInUse{holder, StoreInUse::Hold::kLocked};
  }
  error_ = errno;
  ::close(fd_);
  fd_ = -1;
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Checks of the configuration ------------------------------------------------

namespace {

// The files CFG.BBS names: value lines 1-12 and the path of value 24.
constexpr unsigned kNamedLines[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 24};

const std::string& named_path(const Config& cfg, unsigned line) {
  const std::string* paths[] = {&cfg.msg_path, &cfg.dir_path,  &cfg.dir2_path,
                                &cfg.mb_path,  &cfg.wp_path,   &cfg.jnl_path,
                                &cfg.bid_path, &cfg.help_path, &cfg.info_path,
                                &cfg.fwd_path, &cfg.gm_path,   &cfg.temp_path};
  return line == 24 ? cfg.line24_text : *paths[line - 1];
}

FileKind file_kind(unsigned line) {
  switch (line) {
    case 2:
    case 3: return FileKind::kDir;
    case 4: return FileKind::kMb;
    case 5: return FileKind::kWp;
    case 6: return FileKind::kJnl;
    case 7: return FileKind::kBid;
    case 8: return FileKind::kHelp;
    case 9: return FileKind::kInfo;
    case 10: return FileKind::kFwd;
    case 11: return FileKind::kGm;
    case 12: return FileKind::kTemp;
  }
  return FileKind::kMsg;
}

}  // namespace

std::string cfg_file_name(unsigned line) {
  static const char* const kNames[] = {"",          "msg file",  "dir file", "dir2 file",
                                       "mb file",   "WP file",   "jnl file", "bid file",
                                       "help file", "info file", "fwd file", "gm file",
                                       "temp file"};
  if (line == 24) return "line24 file";
  return line < std::size(kNames) ? kNames[line] : "file";
}

std::string store_refusal_report(const StoreRefusal& e) {
  const std::string what =
      cfg_file_name(e.line) + " (CFG.BBS value " + std::to_string(e.line) + ")";
  switch (e.why) {
    case StoreRefusal::Why::kSameFile:
      return "\a" + what + " is the " + cfg_file_name(e.other) + " (value " +
             std::to_string(e.other) + ")\n";
    case StoreRefusal::Why::kNoDir: return "\a" + what + " does not exist\n";
    case StoreRefusal::Why::kEmptyDir:
      return "\a" + what + " holds no record while the mb file holds " +
             std::to_string(e.bytes) + " bytes\n";
  }
  return "\a" + what + "\n";
}

std::vector<StoreRefusal> find_same_files(const Config& cfg, const RunFiles& files) {
  std::vector<FileIdentity> ids(25);
  for (unsigned line : kNamedLines) ids[line] = identify(named_path(cfg, line));
  std::vector<StoreRefusal> found;
  auto known = [&](unsigned a, unsigned b) {
    return std::any_of(found.begin(), found.end(), [&](const StoreRefusal& r) {
      return r.line == b && r.other == a;
    });
  };
  // The temp file first: it is the one that takes another file's place.
  std::vector<unsigned> changed_lines = files.changed;
  std::stable_partition(changed_lines.begin(), changed_lines.end(),
                        [](unsigned line) { return line == 12; });
  for (unsigned changed : changed_lines)
    for (unsigned other : kNamedLines)
      if (other != changed && same_file(ids[changed], ids[other]) &&
          !known(changed, other))
        found.push_back({StoreRefusal::Why::kSameFile, changed, other});
  return found;
}

void check_run_files(const Config& cfg, const RunFiles& files) {
  if (const std::vector<StoreRefusal> same = find_same_files(cfg, files); !same.empty())
    throw same.front();
  for (const std::vector<unsigned>* set : {&files.changed, &files.read})
    for (unsigned line : *set) {
      struct stat st;
      const std::string& path = named_path(cfg, line);
      // Refused as the open of that file would refuse it, before anything
      // of the run has changed.
      if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw IoError(IoOp::kOpen, file_kind(line), path, not_regular_error(st.st_mode));
    }
}

void check_dir_for_compaction(const Config& cfg) {
  struct stat st;
  if (::stat(cfg.dir_path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      throw StoreRefusal{StoreRefusal::Why::kNoDir, 2};
    return;  // the dir open reports it
  }
  if (st.st_size >= 256) return;
  struct stat mb;
  if (::stat(cfg.mb_path.c_str(), &mb) == 0 && mb.st_size > 0)
    throw StoreRefusal{StoreRefusal::Why::kEmptyDir, 2, 0,
                       static_cast<uint64_t>(mb.st_size)};
}

std::vector<std::string> uncommitted_work_files(const Config& cfg) {
  std::vector<std::string> found;
  if (cfg.temp_path.empty() || switch_waits(cfg))
    return found;  // the next run needs them
  const SwitchFiles work = switch_files(cfg);
  for (const std::string* p : {&work.new_mb, &work.mb_dir, &work.new_dir2, &work.new_wp,
                               &work.new_dir, &work.probe, &work.marker_draft}) {
    struct stat st;
    if (::lstat(p->c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(*p);
  }
  return found;
}

void remove_uncommitted_work_files(const Config& cfg) {
  try {
    for (const std::string& p : uncommitted_work_files(cfg)) ::unlink(p.c_str());
  } catch (const IoError&) {
    // A name that cannot be looked up is left as it is.
  }
}

}  // namespace bbs
