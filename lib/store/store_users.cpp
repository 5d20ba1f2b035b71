// The store-in-use check: leases first, /proc for the holder's name.
#include "store_users.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "file_lease.h"
#include "proc_info.h"
#include "unique_handles.h"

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

// The first of `ids` that one of the process's descriptors refers to.
const FileId* held_by(long pid, const std::vector<FileId>& ids) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  UniqueDir d(fd_dir.c_str());
  if (!d) return nullptr;  // gone, or not ours to look into
  const FileId* found = nullptr;
  while (!found) {
    const dirent* e = d.next();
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
  return found;
}

// The time this process has run, in user and kernel mode: what a look
// through /proc costs, whatever else the machine is doing meanwhile.
std::chrono::nanoseconds cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The login name of a user, else the number.
std::string user_name(uid_t uid) {
  passwd pw;
  passwd* found = nullptr;
  char buf[1024];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_name)
    return pw.pw_name;
  return std::to_string(uid);
}

}  // namespace

std::string command_name(long pid) {
  const std::string name = process_name(pid);
  return name.empty() ? "?" : name;
}

std::optional<StoreUser> find_store_user(const std::vector<std::string>& paths,
                                         std::chrono::milliseconds budget) {
  const std::chrono::nanoseconds until = cpu_time() + budget;
  std::vector<FileId> ids;
  for (const std::string& p : paths) {
    struct stat st;
    // Only a regular file is a store file; a device (say /dev/zero as a
    // misconfigured mb) is open in many processes and refused elsewhere.
    if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ids.push_back({st.st_dev, st.st_ino, &p});
  }
  if (ids.empty()) return std::nullopt;
  UniqueDir proc("/proc");
  if (!proc) return std::nullopt;
  const long self = static_cast<long>(::getpid());
  std::optional<StoreUser> user;
  while (!user) {
    const dirent* e = proc.next();
    if (!e) break;
    const long pid = pid_of(e->d_name);
    if (pid <= 0 || pid == self) continue;
    if (budget.count() > 0 && cpu_time() >= until) break;
    if (const FileId* id = held_by(pid, ids))
      user = StoreUser{*id->path, command_name(pid), pid};
  }
  return user;
}

std::string store_in_use_report(const StoreInUse& e) {
  const std::string by =
      e.user.pid > 0 ? e.user.program + " (pid " + std::to_string(e.user.pid) + ")"
                     : std::string("another process");
  if (e.hold == StoreInUse::Hold::kLocked)
    return "\astore in use: " + e.user.path + " is locked by " + by +
           (e.user.host.empty() ? "" : " on host " + e.user.host) + "\n";
  return "\astore in use: " + e.user.path + " is open in " + by + "\n";
}

InUseCheck refuse_store_in_use(const std::vector<std::string>& paths) {
  std::vector<std::string> in_use, unleased;
  {
    const LeaseSignal signal;
    for (const std::string& p : paths) {
      struct stat st;
      if (p.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // Taken and given back at once: an open meanwhile waits that long.
      switch (FileLease(signal, p).state()) {
        case LeaseState::kHeld:
        case LeaseState::kMissing: break;
        case LeaseState::kInUse:
          // A descriptor of the run's own would refuse every lease.
          (held_by(static_cast<long>(::getpid()), {{st.st_dev, st.st_ino, &p}}) ? unleased
                                                                                : in_use)
              .push_back(p);
          break;
        case LeaseState::kUnavailable: unleased.push_back(p); break;
      }
    }
  }
  if (!in_use.empty())
    throw StoreInUse{find_store_user(in_use, kHolderSearchBudget)
                         .value_or(StoreUser{in_use.front(), "", 0})};
  InUseCheck check;
  if (unleased.empty()) return check;
  if (std::optional<StoreUser> user = find_store_user(unleased)) throw StoreInUse{*user};
  // Root looks into every process; anyone else into their own.
  if (::geteuid() != 0) check.only_user = user_name(::geteuid());
  return check;
}

std::string in_use_check_note(const std::string& program, const InUseCheck& check) {
  if (check.only_user.empty()) return {};
  return program + ": the store-in-use check sees only the processes of user " +
         check.only_user + "; run as the store's owner or as root\n";
}

InUseCheck refuse_store_in_use(const Config& cfg) {
  std::vector<std::string> paths;
  for (const CfgValue& value : kCfgValues)
    if (value.data) paths.push_back(cfg.*value.text);
  try {
    return refuse_store_in_use(paths);
  } catch (StoreInUse& e) {
    // Named as CFG.BBS writes it, not as the link it leads through.
    e.user.path = as_written(cfg, e.user.path);
    throw;
  }
}

}  // namespace bbs
