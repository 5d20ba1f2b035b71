// Shared test fixtures: scratch folders, whole-file I/O, a standard CFG.BBS,
// record builders, and running a built program with captured streams.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records.h"

namespace bbs::test {

using Bytes = std::string;  // raw file content

/// A fresh folder under the system's temp folder, removed at destruction.
class ScratchDir {
 public:
  ScratchDir();
  /// One that every user may enter (mode 0755), in /tmp itself: a process of
  /// another user reaches its files even where the checkout and TMPDIR lie
  /// in a private folder.
  struct WorldEnterable {};
  explicit ScratchDir(WorldEnterable);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const Bytes& content) const;
  Bytes read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& content);
Bytes read_file(const std::string& path);

/// The user id the tests run programs as when file permissions must apply
/// (the user nobody).
constexpr unsigned kOtherUser = 65534;

/// A copy of a built program that user `uid` can start, for the tests that
/// run it as that user: the build folder may lie where only its owner can
/// enter (a clone in a folder of mode 0700), so the program is copied into
/// a fresh folder of mode 0755 under the system's temp folder (or /tmp),
/// removed at destruction. The program is linked statically to the
/// project's libraries and needs nothing else of the build folder. path()
/// is empty when no such folder lets the user start it; why_not() then
/// says why, for the test's skip message.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& program, unsigned uid = kOtherUser);
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string folder_, path_, why_not_;
};

/// CFG.BBS text: 24 value lines, defaults overridden by line number (1-24).
std::string cfg_text(const std::map<int, std::string>& lines = {});
/// The Config that cfg_text() describes, as the library would load it.
struct StdNames {
  static constexpr const char* dir = "dir.dat";
  static constexpr const char* dir2 = "dir2.dat";
  static constexpr const char* mb = "mb.dat";
  static constexpr const char* wp = "wp.dat";
  static constexpr const char* gm = "gm.txt";
  static constexpr const char* temp = "temp.tmp";
};

/// A live directory record with the given number, text place and status.
DirRecord make_dir(uint16_t number, uint32_t text_offset = 0, uint16_t text_size = 0,
                   char status = ' ');
Bytes to_bytes(const DirRecord& r);
Bytes to_bytes(const WpRecord& r);
/// Concatenated records.
Bytes records(const std::vector<DirRecord>& rs);
Bytes records(const std::vector<WpRecord>& rs);
/// Record i (from 1) of a record file's bytes.
DirRecord dir_at(const Bytes& file, size_t i);
WpRecord wp_at(const Bytes& file, size_t i);

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

/// The emulator command (e.g. {"qemu-s390x", "-L", "/usr/s390x-linux-gnu"})
/// that cross-built programs need on this host: the BBS_TEST_EMULATOR
/// environment variable split on spaces if set, else the build's default;
/// empty for a native build.
std::vector<std::string> emulator_prefix();
/// argv as it must be started here: emulator_prefix() in front when argv[0]
/// is an executable built for the same machine as this test (so the host
/// cannot run it directly), unchanged for host programs such as /bin/sh.
/// Tests that start programs themselves (pseudo-terminals, helpers) use it.
std::vector<std::string> spawn_argv(const std::vector<std::string>& argv);
/// The same for a program given extra NAME=VALUE environment entries: when
/// it runs emulated, the entries for the dynamic loader (LD_PRELOAD and the
/// other LD_ names) move out of `env` into the emulator's -E options, so
/// they reach the emulated program's loader and not the host's.
std::vector<std::string> spawn_argv(const std::vector<std::string>& argv,
                                    std::vector<std::string>& env);

/// A program of the host found on PATH, or "" when there is none.
std::string host_tool(const std::string& name);

/// This process's environment with the NAME=VALUE entries of `extra` in
/// place of any of the same name (a program reads the first of duplicates),
/// and without the BBS_DRIVE_ folders of the shell the tests run in.
std::vector<std::string> environment_with(const std::vector<std::string>& extra);

/// The name of an installed locale whose character set is UTF-8 (C.UTF-8
/// where there is one), or "" when the system has none.
std::string utf8_locale();

/// Runs argv (argv[0] is the program path) in folder `cwd`, feeding `input`
/// on standard input; extra environment entries are NAME=VALUE (the
/// BBS_DRIVE_ variables of the test's own environment are left out). Built
/// programs start through spawn_argv(), so cross builds run them emulated.
RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::string& input = "",
                      const std::vector<std::string>& env = {});

#ifdef BBS_BIN_DIR
inline std::string bin(const std::string& name) {
  return std::string(BBS_BIN_DIR) + "/" + name;
}
#endif

/// A child process that holds a file (or a folder) open, or an advisory
/// lock (flock) on it, under the command name `name` (when given), until it
/// is killed or destroyed: the BBS, or another run, at work on a store.
/// With `uid`, the child first becomes that user (its group too, no
/// supplementary groups), as `setpriv --reuid --regid --clear-groups` does:
/// a BBS of another user.
class Holder {
 public:
  enum What { kOpenFile, kExclusiveLock, kSharedLock };
  Holder(What what, const std::string& path, const char* name = nullptr, int uid = -1);
  ~Holder() { kill(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  /// Ends the child with SIGKILL, as a crash would.
  void kill();
  long pid() const { return pid_; }
  /// Whether the child holds what it was asked to.
  bool ok() const { return ok_; }

 private:
  int pid_ = -1;
  bool ok_ = false;
};

/// The four banner lines that every data tool starts with.
std::string banner(const std::string& title, const std::string& notice);

/// The system's text for an errno: the reason that a program's line after
/// a report gives.
std::string reason(int errnum);

}  // namespace bbs::test
