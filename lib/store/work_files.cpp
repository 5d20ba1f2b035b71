// The registry of a run's work files and its signal handlers.
#include "work_files.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>

#include "file_system.h"

namespace bbs {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// What a signal handler can reach: a handler takes no context, so the one
// armed registry leaves its names here, as C strings built before it is
// armed. Written only while no handler of ours is installed.
struct Armed {
  const char* const* names = nullptr;
  size_t count = 0;
  const char* marker = nullptr;
  std::array<struct sigaction, kSignals.size()> previous{};
  std::array<bool, kSignals.size()> installed{};
};
Armed g_armed;
std::vector<const char*> g_names;

// These three are async-signal-safe: stat, lstat and unlink only. A
// committed switch waits for the work files; a marker that cannot be looked
// up may be there.
bool marker_may_exist(const char* marker) {
  struct stat st;
  return ::stat(marker, &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool is_regular(const char* name) {
  struct stat st;
  return ::lstat(name, &st) == 0 && S_ISREG(st.st_mode);
}

void remove_regular_files(const char* const* names, size_t count, const char* marker) {
  if (marker_may_exist(marker)) return;
  for (size_t i = 0; i < count; ++i)
    if (is_regular(names[i])) ::unlink(names[i]);
}

extern "C" void on_signal(int sig) {
  const int saved = errno;
  remove_regular_files(g_armed.names, g_armed.count, g_armed.marker);
  errno = saved;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install() {
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction now {};
    ::sigaction(kSignals[i], nullptr, &now);
    // A signal that the run was started to ignore (nohup) stays ignored.
    g_armed.installed[i] = now.sa_handler != SIG_IGN;
    if (!g_armed.installed[i]) continue;
    struct sigaction act {};
    act.sa_handler = on_signal;
    sigemptyset(&act.sa_mask);
    for (int s : kSignals) sigaddset(&act.sa_mask, s);
    ::sigaction(kSignals[i], &act, &g_armed.previous[i]);
  }
}

void uninstall() noexcept {
  for (size_t i = 0; i < kSignals.size(); ++i)
    if (g_armed.installed[i]) ::sigaction(kSignals[i], &g_armed.previous[i], nullptr);
  g_armed = Armed{};
  g_names.clear();
}

}  // namespace

void WorkFiles::arm(std::vector<std::string> names, std::string marker) {
  dismiss();
  // Another registry's handlers are taken down before the names they read
  // change.
  uninstall();
  names_ = std::move(names);
  marker_ = std::move(marker);
  armed_ = true;
  g_names.clear();
  for (const std::string& n : names_) g_names.push_back(n.c_str());
  g_armed.names = g_names.data();
  g_armed.count = g_names.size();
  g_armed.marker = marker_.c_str();
  install();
}

WorkFiles::~WorkFiles() {
  if (armed_) remove_uncommitted();
}

void WorkFiles::dismiss() noexcept {
  if (!armed_) return;
  armed_ = false;
  uninstall();
}

void WorkFiles::remove_uncommitted() noexcept {
  if (!armed_) return;
  // A full disk must not stay full of a half-built file.
  remove_regular_files(g_armed.names, g_armed.count, g_armed.marker);
  dismiss();
}

std::vector<std::string> uncommitted_work_files(const std::vector<std::string>& names,
                                                const std::string& marker) {
  std::vector<std::string> found;
  if (marker_may_exist(marker.c_str())) return found;
  for (const std::string& name : names)
    if (is_regular(name.c_str())) found.push_back(name);
  return found;
}

void WorkFiles::remove(const std::string& path) const {
  remove_file(path, FileKind::kTemp);
}

}  // namespace bbs
