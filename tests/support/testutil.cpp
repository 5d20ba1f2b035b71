/*
 * Gives the tests scratch folders, packed store records and child processes. A test typically
 * writes a configuration and records into a scratch folder, and run_program then starts a program,
 * feeds it input and collects its output and exit status. On the way spawn_argv may put an
 * emulator in front and move loader variables to its command line, after which environment_with
 * merges what is left over this process's environment. Other helpers keep a file open or locked
 * from a second process, or find a copy of a program that another user can start; these two record
 * failure in the object instead of throwing.
 */
#include "testutil.h"

#include <fcntl.h>
#include <grp.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "program.h"

extern char** environ;

namespace bbs::test {

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bbstest.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// mkdtemp makes a folder of mode 0700, which other users cannot enter, hence the chmod. The path
// is fixed because the configured temporary directory may itself lie below a private folder.
ScratchDir::ScratchDir(WorldEnterable) {
  std::string tmpl = "/tmp/bbstest.XXXXXX";
  if (!mkdtemp(tmpl.data()) || chmod(tmpl.c_str(), 0755) != 0)
    throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  // The error_code form keeps the destructor from throwing; what cannot be removed stays behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// Whether user `uid` may read and start the file at `path`: asked by a
// child that becomes the user (when this process may change users; else
// this process's own user is the one that runs the programs).
bool startable_by(unsigned uid, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  // The child leaves by _exit alone, so it neither runs the parent's destructors nor flushes its
  // copied output buffers.
  if (pid == 0) {
    // Groups and gid go before uid, since both need the root rights that setuid gives up. From
    // root, setuid also changes the real user id, the one access checks.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
      ::_exit(2);
    ::_exit(::access(path.c_str(), R_OK | X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  // A child that was killed, or could not change user, counts as a no.
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Uses the program in place if the user can start it, else tries a copy under each base folder in
// turn. If none works, why_not_ holds the explanation.
ProgramCopy::ProgramCopy(const std::string& program, unsigned uid) {
  namespace fs = std::filesystem;
  if (startable_by(uid, program)) {  // the build folder is open to the user
    path_ = program;
    return;
  }
  std::vector<std::string> bases = {fs::temp_directory_path().string()};
  if (bases[0] != "/tmp") bases.emplace_back("/tmp");
  for (const std::string& base : bases) {
    std::string tmpl = base + "/bbsprog.XXXXXX";
    if (!::mkdtemp(tmpl.data())) continue;
    const std::string copy = tmpl + "/" + fs::path(program).filename().string();
    std::error_code ec;
    fs::copy_file(program, copy, ec);
    // Modes alone do not settle it: a folder higher up may still be closed to the user, so the
    // copy is tried as that user too.
    if (!ec && ::chmod(tmpl.c_str(), 0755) == 0 && ::chmod(copy.c_str(), 0755) == 0 &&
        startable_by(uid, copy)) {
      folder_ = tmpl;
      path_ = copy;
      return;
    }
    fs::remove_all(tmpl, ec);
  }
  why_not_ = "user " + std::to_string(uid) + " cannot start " + program +
             ", nor a copy of it in a fresh folder of mode 0755 under " + bases[0] +
             (bases.size() > 1 ? " or " + bases[1] : std::string());
}

ProgramCopy::~ProgramCopy() {
  std::error_code ec;
  // folder_ is set only for a copy, so a program used in place is never deleted.
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void ScratchDir::write(const std::string& name, const Bytes& content) const {
  write_file(file(name), content);
}
Bytes ScratchDir::read(const std::string& name) const { return read_file(file(name)); }
bool ScratchDir::exists(const std::string& name) const {
  return std::filesystem::exists(file(name));
}

void write_file(const std::string& path, const Bytes& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A missing file throws, which keeps it distinct from an empty one.
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string cfg_text(const std::map<int, std::string>& lines) {
  std::map<int, std::string> v = {{1, "msg.dat"},      {2, StdNames::dir},
                                  {3, StdNames::dir2}, {4, StdNames::mb},
                                  {5, StdNames::wp},   {6, "jnl.dat"},
                                  {7, "bid.dat"},      {8, "help.dat"},
                                  {9, "info.dat"},     {10, "fwd.dat"},
                                  {11, StdNames::gm},  {12, StdNames::temp},
                                  {13, "QA1ABC"},      {14, "QA1ABC.#13.JPN.AS"},
                                  {15, "QA1ABC"},      {16, "sysop"},
                                  {17, "0"},           {18, "0"},
                                  {19, "3"},           {20, "0"},
                                  {21, "0"},           {22, "TSM"},
                                  {23, "ABS"},         {24, "line24"}};
  for (auto& [k, s] : lines) v[k] = s;
  std::string out = "; test configuration\r\n";
  for (int i = 1; i <= 24; ++i) out += v[i] + "\r\n";
  return out;
}

DirRecord make_dir(uint16_t number, uint32_t text_offset, uint16_t text_size,
                   char status) {
  DirRecord r;
  r.set_number(number);
  r.bytes[dir_off::type] = 'P';
  r.bytes[dir_off::flag] = ' ';
  r.bytes[dir_off::status] = static_cast<uint8_t>(status);
  r.set_text_size(text_size);
  r.set_body_size(text_size);
  // Calls and subject are copied without a terminating zero; the rest of each field keeps what a
  // new DirRecord holds.
  std::memcpy(r.chars(dir_off::to_call), "QB2XYZ", 6);
  std::memset(r.chars(dir_off::at_address), ' ', 36);
  std::memcpy(r.chars(dir_off::from_call), "QC3DEF", 6);
  std::memset(r.chars(dir_off::origin_address), ' ', 36);
  r.set_date(dir_off::date, {25, 6, 1});
  r.set_time(dir_off::time, {12, 0, 0});
  r.set_date(dir_off::r_date, {25, 6, 1});
  r.set_time(dir_off::r_time, {12, 0, 0});
  std::memcpy(r.chars(dir_off::subject), "subject", 7);
  r.set_text_offset(text_offset);
  // Neighbours are numbered in sequence: record 5 gets next 6 and prev 4. The casts wrap at 16
  // bits, so number 0 gets prev 65535.
  r.set_next(static_cast<uint16_t>(number + 1));
  r.set_prev(static_cast<uint16_t>(number - 1));
  return r;
}

Bytes to_bytes(const DirRecord& r) {
  return Bytes(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}
Bytes to_bytes(const WpRecord& r) {
  return Bytes(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size());
}
Bytes records(const std::vector<DirRecord>& rs) {
  Bytes out;
  for (auto& r : rs) out += to_bytes(r);
  return out;
}
Bytes records(const std::vector<WpRecord>& rs) {
  Bytes out;
  for (auto& r : rs) out += to_bytes(r);
  return out;
}
// Records count from 1: i = 3 starts at byte 2 * kSize. Nothing is checked, so i must be at least
// 1 and the file must hold i whole records.
DirRecord dir_at(const Bytes& file, size_t i) {
  DirRecord r;
  std::memcpy(r.bytes.data(), file.data() + (i - 1) * DirRecord::kSize, DirRecord::kSize);
  return r;
}
// Counts from 1 with the same preconditions as dir_at.
WpRecord wp_at(const Bytes& file, size_t i) {
  WpRecord r;
  std::memcpy(r.bytes.data(), file.data() + (i - 1) * WpRecord::kSize, WpRecord::kSize);
  return r;
}

std::vector<std::string> emulator_prefix() {
  // The variable wins over the built-in default, even when set but empty: that yields no words and
  // so no emulator.
  const char* var = std::getenv("BBS_TEST_EMULATOR");
#ifdef BBS_TEST_EMULATOR_DEFAULT
  if (!var) var = BBS_TEST_EMULATOR_DEFAULT;
#endif
  std::vector<std::string> words;
  if (!var) return words;
  std::string word;
  // The loop also handles the closing zero, so the last word is stored without a trailing space.
  // Runs of spaces give no empty words, and quotes have no special meaning.
  for (const char* c = var;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*c == '\0') break;
    } else {
      word += *c;
    }
  }
  return words;
}

namespace {

// The ELF identity (class, byte order, machine) of an executable file, or
// empty when it is not ELF (a script, say) or cannot be read.
std::string elf_identity(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char h[20];
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x
  // escape. A file shorter than 20 bytes fails the read and counts as not ELF.
  if (!f.read(h, sizeof h) || std::memcmp(h,
                                          "\x7f"
                                          "ELF",
                                          4) != 0)
    return {};
  // Bytes 18 and 19 are the machine number in the file's own byte order. They are only compared,
  // so they need no conversion.
  return std::string{h[4], h[5], h[18], h[19]};
}

}  // namespace

std::vector<std::string> spawn_argv(const std::vector<std::string>& argv) {
  std::vector<std::string> no_env;
  return spawn_argv(argv, no_env);
}

std::vector<std::string> spawn_argv(const std::vector<std::string>& argv,
                                    std::vector<std::string>& env) {
  std::vector<std::string> prefix = emulator_prefix();
  if (prefix.empty() || argv.empty()) return argv;
  // Under qemu-user /proc/self/exe is this test's own (target) executable.
  std::string target = elf_identity("/proc/self/exe");
  // Only a program built for the same target as this test goes through the emulator; scripts and
  // host tools start directly, with env untouched.
  if (target.empty() || elf_identity(argv[0]) != target) return argv;
  // The host's loader starts the emulator and would try (and fail, with a
  // message on standard error) to load a target library named in these.
  auto for_loader = [](const std::string& e) { return e.rfind("LD_", 0) == 0; };
  for (const auto& e : env) {
    if (!for_loader(e)) continue;
    // LD_PRELOAD=x.so becomes the two words -E LD_PRELOAD=x.so, which sets it for the emulated
    // program alone.
    prefix.push_back("-E");
    prefix.push_back(e);
  }
  std::erase_if(env, for_loader);
  prefix.insert(prefix.end(), argv.begin(), argv.end());
  return prefix;
}

std::string host_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  // With "a:b", at goes 0, 2, 4: the missing last colon is taken as the end of the string. The
  // first match wins, as in a shell.
  for (size_t at = 0; at <= dirs.size();) {
    const size_t colon = std::min(dirs.find(':', at), dirs.size());
    std::string candidate = dirs.substr(at, colon - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return "";
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // Drive folders of the operator's own shell would change how every
    // CFG.BBS path is read: a program sees only those the test gives it.
    if (entry.rfind("BBS_DRIVE_", 0) == 0) continue;
    const bool replaced =
        std::any_of(extra.begin(), extra.end(),
                    [&](const std::string& x) { return name_of(x) == name_of(entry); });
    if (!replaced) envs.push_back(entry);
  }
  // Appended after the filter, so drive folders the test itself passes do reach the program.
  envs.insert(envs.end(), extra.begin(), extra.end());
  return envs;
}

std::string utf8_locale() {
  for (const char* name :
       {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8"}) {
    // Builds a separate locale object, leaving the locale of this process alone. The codeset is
    // asked for because a name by itself does not prove the encoding.
    locale_t loc = newlocale(LC_CTYPE_MASK, name, locale_t{});
    if (!loc) continue;
    // Copied into a string before freelocale, which may invalidate the returned pointer.
    const std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    if (codeset == "UTF-8") return name;
  }
  return "";
}

RunResult run_program(const std::vector<std::string>& program_argv,
                      const std::string& cwd, const std::string& input,
                      const std::vector<std::string>& env) {
  std::vector<std::string> extra_env = env;
  const std::vector<std::string> argv = spawn_argv(program_argv, extra_env);
  // Otherwise writing to a closed pipe would kill the test; now write fails and the loop below
  // handles it. The setting outlasts this call and is inherited by the children.
  std::signal(SIGPIPE, SIG_IGN);  // the program may close its input early
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  // The child must not keep its own copy of the input's write end, or it would never see the end
  // of its input.
  for (int fd :
       {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&fa, fd);
  // The change of folder precedes the start, so a relative program path is looked up from cwd.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  const std::vector<std::string> envs = environment_with(extra_env);
  // These hold pointers into argv and envs, which must stay unchanged until the spawn.
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid;
  // The emulator is found on PATH; the programs themselves are given by path.
  auto spawn = argv.size() > program_argv.size() ? posix_spawnp : posix_spawn;
  int rc = spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // While this process held the write ends of the outputs, its reads would never reach their end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // posix_spawn returns the error number itself.
  if (rc != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));

  RunResult res;
  size_t in_done = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  // All three pipes are served from one loop without blocking. Writing the whole input first could
  // deadlock: the program stalls on a full output pipe while the test stalls on a full input pipe.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  if (in_fd >= 0) fcntl(in_fd, F_SETFL, O_NONBLOCK);
  int open_outputs = 2;
  bool out_open = true, err_open = true;
  // Ends when both outputs are closed, not when the program exits; a descendant that keeps one
  // open prolongs the loop.
  while (open_outputs > 0) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Any event counts, since a closed output can report a hang-up without POLLIN; the read then
      // returns 0.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + in_done, input.size() - in_done);
        if (w > 0) in_done += static_cast<size_t>(w);
        // A pipe may take only part of the input, and in_done remembers where to go on. Closing
        // tells the program its input has ended; a failed write drops the rest without failing the
        // run.
        if (w < 0 || in_done == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_pipe[0] ? res.out : res.err)
            .append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == out_pipe[0])
          out_open = false;
        else
          err_open = false;
        --open_outputs;
      }
    }
  }
  // A program that closed both outputs may still be waiting for the end of its input, so this has
  // to come before waitpid.
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is reported the shell's way: SIGKILL, number 9, gives 137.
  res.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return res;
}

// Forks a child that opens the file, locks it if asked and stays alive holding it. The constructor
// returns after the child has reported, so with ok_ set the hold is already in place.
Holder::Holder(What what, const std::string& path, const char* name, int uid) {
  int ready[2];
  if (pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The kernel cuts the name to 15 characters.
    if (name) prctl(PR_SET_NAME, name);
    // The same number serves as user and group id. A negative uid skips the change.
    const auto id = static_cast<uid_t>(uid);
    // Dumpable again, as a program started as that user is (a change of user
    // without exec leaves it root's to look into).
    bool held = uid < 0 || (setgroups(0, nullptr) == 0 && setresgid(id, id, id) == 0 &&
                            setresuid(id, id, id) == 0 && prctl(PR_SET_DUMPABLE, 1) == 0);
    // Opened after the change of user, so that user needs read permission.
    const int fd = held ? open(path.c_str(), O_RDONLY) : -1;
    held = fd >= 0;
    // flock waits here, so a conflicting lock held elsewhere blocks the constructor too.
    if (held && what != kOpenFile)
      held = flock(fd, what == kExclusiveLock ? LOCK_EX : LOCK_SH) == 0;
    const char c = held ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // The child never leaves the constructor, even after reporting failure; it stays until it is
    // killed.
    for (;;) pause();
  }
  // With this end closed, a child that dies before reporting makes the read return 0 bytes instead
  // of hanging; c stays 0 and ok_ becomes false.
  close(ready[1]);
  char c = 0;
  if (pid_ > 0) (void)!read(ready[0], &c, 1);
  close(ready[0]);
  ok_ = c == 'y';
}

void Holder::kill() {
  // Also guards the system call, for which 0 and -1 would mean whole groups of processes. A second
  // call does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Once the child is reaped, its open file and lock are gone, so the caller can rely on that
  // straight away.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string banner(const std::string& title, const std::string& notice) {
  return std::string(kVersionLine) + "\n" + kSystemNotice + "\n" + title + "\n" + notice +
         "\n";
}

std::string reason(int errnum) { return std::strerror(errnum); }

}  // namespace bbs::test
