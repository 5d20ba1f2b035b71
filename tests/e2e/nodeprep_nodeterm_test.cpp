// The TNC programs end to end: the built nodeprep and nodeterm on
// pseudo-terminals, with the TNC simulator or the test itself at the other
// end, keys on a pipe or on a real controlling terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kGuardMs = 20000;  // only against a hang; never reached when all is well

/// Appends what `fd` delivers to `acc` until it contains `want`; false when
/// the guard time passes or the descriptor ends first.
bool read_until(int fd, std::string& acc, const std::string& want,
                int guard_ms = kGuardMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(guard_ms);
  while (acc.find(want) == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[512];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) return false;
    acc.append(buf, static_cast<size_t>(r));
  }
  return true;
}

/// A program started by the test: standard streams on pipes, or all three
/// on a terminal that becomes its controlling terminal. Killed if the test
/// leaves it running.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& cwd,
        const std::vector<std::string>& env, const std::string& terminal = "") {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv = test::spawn_argv(args);
    std::vector<std::string> envs = test::environment_with(env);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int in[2], out[2], err[2], done[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) ||
        pipe2(done, O_CLOEXEC))
      throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to exec.
      if (chdir(cwd.c_str()) != 0) _exit(126);
      if (terminal.empty()) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
      } else {
        setsid();
        int t = open(terminal.c_str(), O_RDWR);
        if (t < 0 || ioctl(t, TIOCSCTTY, 0) != 0) _exit(126);
        dup2(t, 0);
        dup2(t, 1);
        dup2(t, 2);
      }
      // Open until the program (or its emulator) ends: its end is seen as
      // the end of this pipe.
      fcntl(done[1], F_SETFD, 0);
      execvpe(cargv[0], cargv.data(), cenv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(done[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    done_ = done[0];
  }

  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_, done_})
      if (fd >= 0) close(fd);
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void type(const std::string& keys) const {
    ASSERT_EQ(write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  void signal(int sig) const { kill(pid_, sig); }
  void close_input() {
    close(in_);
    in_ = -1;
  }
  bool out_until(const std::string& want) { return read_until(out_, out, want); }
  bool err_until(const std::string& want) { return read_until(err_, err, want); }

  /// The exit code once the program has ended; -1 (and killed) if it has
  /// not ended within the guard time.
  int wait_exit() {
    std::string ignored;
    read_until(done_, ignored, "\x01never\x01");  // returns at the end of the pipe
    pollfd p{done_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return -1;  // still running: the destructor kills it
    // Whatever the program wrote is in the pipes now.
    drain(out_, out);
    drain(err_, err);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out, err;  // everything read so far

 private:
  static void drain(int fd, std::string& acc) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[512];
    ssize_t r;
    while ((r = read(fd, buf, sizeof buf)) > 0) acc.append(buf, static_cast<size_t>(r));
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1, done_ = -1;
};

/// The TNC simulator with a log of what it received.
struct Simulator {
  explicit Simulator(const test::ScratchDir& dir)
      : log(dir.file("tnc.log")),
        child({test::bin("tncsim"), "--log", log}, dir.path(), {}) {
    if (!child.out_until("\n")) throw std::runtime_error("the simulator did not start");
    device = child.out.substr(0, child.out.find('\n'));
  }
  std::string received() const { return test::read_file(log); }

  std::string log;
  Child child;
  std::string device;
};

/// A pseudo-terminal held by the test itself.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) || unlockpt(master))
      throw std::runtime_error("pty");
    device = ptsname(master);
  }
  ~Pty() { close(master); }
  int master;
  std::string device;
};

// The exit hint in Shift-JIS (the C locale) and in UTF-8. Tests that look
// at the hint pin the locale: the environment they run in may have any.
const std::string kHint = "CTRL-]\x82\xC5\x8F\x49\x97\xB9\n";
const std::string kHintUtf8 = "CTRL-]\xE3\x81\xA7\xE7\xB5\x82\xE4\xBA\x86\n";
const std::string kCLocale = "LC_ALL=C";

/// This test's process name, as the lock holder of a device it locks.
std::string own_name() {
  std::string name = test::read_file("/proc/self/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

/// Standard output of nodeprep after the banner and "Reading file.".
std::string after_head(const std::string& out) {
  size_t at = out.find("Reading file.\n");
  return at == std::string::npos ? "<no Reading file.>" : out.substr(at + 14);
}

TEST(NodeprepOnAPort, InitializesTheSimulatedTnc) {
  test::ScratchDir dir;
  Simulator sim(dir);
  dir.write("cfg.bbs", test::cfg_text());
  dir.write("tnc.txt",
            "; our TNC\r\n#0\r\n/9600\r\nMYCALL N0CALL-1\r\n\r\nPACLEN\r\nBOGUS");
  Child prep({test::bin("nodeprep"), "tnc.txt", "cfg.bbs"}, dir.path(),
             {"MBBIOS_PORT0=" + sim.device, "MBBIOS_TRACE=" + dir.file("trace")});
  prep.close_input();
  ASSERT_EQ(prep.wait_exit(), 0);
  EXPECT_EQ(after_head(prep.out),
            "; our TNC\n#0\n/9600\n"
            // Each line as read, then the TNC's answer with an LF after
            // every CR (the simulator's own LF follows it).
            "MYCALL N0CALL-1\n"
            "MYCALL N0CALL-1\r\n\n"
            "MYCALL was NOCALL\r\n\n"
            "cmd:"
            "\n"
            "\r\n\n"
            "cmd:"
            "PACLEN\n"
            "PACLEN\r\n\n"
            "PACLEN 128\r\n\n"
            "cmd:"
            "BOGUS"
            "BOGUS\r\n\n"
            "?EH\r\n\n"
            "cmd:");
  EXPECT_EQ(prep.out.substr(0, 36), "OSKELD BBS SYSTEM  Version 0.70beta5");
  EXPECT_EQ(prep.err, "");
  EXPECT_EQ(sim.received(), "MYCALL N0CALL-1\r\rPACLEN\rBOGUS\r");
  std::string trace = test::read_file(dir.file("trace"));
  EXPECT_EQ(trace.substr(0, 28), "AH=04 AL=00 DX=0000 AX=AA55\n");
  EXPECT_NE(trace.find("AH=00 AL=E3 DX=0000"), std::string::npos);
  EXPECT_NE(trace.find("AH=01 AL=4D DX=0000"), std::string::npos);
  EXPECT_NE(trace.find("AH=02 AL=00 DX=0000 AX=003A\n"), std::string::npos);
}

TEST(NodeprepOnAPort, SampleCommandsFileOfTheDocs) {
  test::ScratchDir dir;
  Simulator sim(dir);
  const std::string docs = std::string(BBS_SOURCE_DIR) + "/docs/";
  test::RunResult r = test::run_program(
      {test::bin("nodeprep"), docs + "tnc-commands.example", docs + "cfg.bbs.example"},
      dir.path(), "", {"MBBIOS_PORT0=" + sim.device});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(
      r.out.find(
          "\n#0\n/9600\nMYCALL N0CALL-1\nMYCALL N0CALL-1\r\n\nMYCALL was NOCALL\r\n\ncmd:"),
      std::string::npos);
  const std::string tail =
      "DISPLAY\r\n\nMAXFRAME 4\r\n\nMONITOR OFF\r\n\nMYCALL N0CALL-1\r\n\n"
      "PACLEN 128\r\n\nTXDELAY 25\r\n\ncmd:";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(NodeprepOnAPort, PortThatIsNotPresent) {
  test::ScratchDir dir;
  dir.write("cfg.bbs", test::cfg_text());
  dir.write("tnc.txt", "#0\nK\n");
  Pty held;  // a device that another program holds locked
  int holder = open(held.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  dir.write("plain.txt", "not a terminal");
  struct Case {
    const char* name;
    std::string device;
    std::string reason;
  } cases[] = {
      {.name = "no such device",
       .device = dir.file("ttyNone"),
       .reason = "No such file or directory"},
      {.name = "locked",
       .device = held.device,
       .reason = "locked by another program (PID " + std::to_string(getpid()) + ", " +
                 own_name() + ")"},
      {.name = "not a terminal",
       .device = dir.file("plain.txt"),
       .reason = "not a terminal device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace = dir.file(std::string(c.name) + ".trace");
    test::RunResult r =
        test::run_program({test::bin("nodeprep"), "tnc.txt", "cfg.bbs"}, dir.path(), "",
                          {"MBBIOS_PORT0=" + c.device, "MBBIOS_TRACE=" + trace});
    EXPECT_EQ(r.exit_code, 1);
    // The report as it always was, then the device and the reason.
    EXPECT_EQ(r.err,
              "\aMBBIOS not found\nnodeprep: " + c.device + ": " + c.reason + "\n");
    EXPECT_EQ(after_head(r.out), "#0\n");
    EXPECT_EQ(test::read_file(trace), "# port 0 (" + c.device + ") not present: " +
                                          c.reason + "\nAH=04 AL=00 DX=0000 AX=0000\n");
  }
  close(holder);
}

TEST(NodeprepOnAPort, EscapeOnStandardInputAbortsTheWait) {
  test::ScratchDir dir;
  dir.write("cfg.bbs", test::cfg_text());
  dir.write("tnc.txt", "MON ON\n");
  Pty tnc;  // a TNC that takes the command and never answers
  test::RunResult r =
      test::run_program({test::bin("nodeprep"), "tnc.txt", "cfg.bbs"}, dir.path(),
                        "x\x1B", {"MBBIOS_PORT0=" + tnc.device});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "\aabort\n\n[]\n");
  EXPECT_EQ(after_head(r.out), "MON ON\n");
  std::string got;
  EXPECT_TRUE(read_until(tnc.master, got, "\r"));
  EXPECT_EQ(got, "MON ON\r");
}

TEST(NodeprepOnAPort, WithoutATerminalAnUnansweredWaitEnds) {
  test::ScratchDir dir;
  dir.write("cfg.bbs", test::cfg_text());
  dir.write("tnc.txt", "MYCALL N0CALL\nMON ON\n");
  Pty tnc;  // takes the command and never answers
  // Standard input is a pipe that stays open and silent: no key ever comes,
  // and none ends the wait.
  const auto start = Clock::now();
  Child prep({test::bin("nodeprep"), "tnc.txt", "cfg.bbs"}, dir.path(),
             {"MBBIOS_PORT0=" + tnc.device, "NODEPREP_WAIT=1"});
  EXPECT_EQ(prep.wait_exit(), 2);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_EQ(prep.err, "nodeprep: port 0 (" + tnc.device +
                          "): no cmd: prompt within 1 second, 0 bytes received; "
                          "NODEPREP_WAIT sets the wait without a terminal\n");
  EXPECT_EQ(after_head(prep.out), "MYCALL N0CALL\n");
  std::string got;
  EXPECT_TRUE(read_until(tnc.master, got, "\r"));
  EXPECT_EQ(got, "MYCALL N0CALL\r");
}

TEST(NodetermOnAPort, KeysFromAPipeAndTheTncsAnswers) {
  test::ScratchDir dir;
  Simulator sim(dir);
  Child term({test::bin("nodeterm"), "4"}, dir.path(),
             {"MBBIOS_PORT0=" + sim.device, kCLocale});
  ASSERT_TRUE(term.err_until("\n"));
  EXPECT_EQ(term.err, kHint);
  term.type("PACLEN\r");
  ASSERT_TRUE(term.out_until("cmd:"));
  term.type(
      "\x1D"
      "MYCALL\r");  // nothing after CTRL-] is sent
  EXPECT_EQ(term.wait_exit(), 0);
  EXPECT_EQ(term.out, "PACLEN\r\nPACLEN 128\r\ncmd:");
  EXPECT_EQ(term.err, kHint);
  EXPECT_EQ(sim.received(), "PACLEN\r");
}

TEST(NodetermOnAPort, ExitHintInTheConsolesCharacterSet) {
  // Without a UTF-8 locale on the machine only the Shift-JIS cases run.
  const std::string utf8 = test::utf8_locale();
  struct Case {
    std::vector<std::string> env;
    bool needs_utf8;
    const std::string& hint;
  } cases[] = {
      {.env = {"LC_ALL=C"}, .needs_utf8 = false, .hint = kHint},
      {.env = {"LC_ALL=POSIX"}, .needs_utf8 = false, .hint = kHint},
      {.env = {"LC_ALL=no_such_locale.UTF-8"},
       .needs_utf8 = false,
       .hint = kHint},  // not installed: stays C
      {.env = {"LC_ALL=" + utf8}, .needs_utf8 = true, .hint = kHintUtf8},
      {.env = {"LC_ALL=", "LC_CTYPE=" + utf8}, .needs_utf8 = true, .hint = kHintUtf8},
      {.env = {"LC_ALL=", "LC_CTYPE=", "LANG=" + utf8},
       .needs_utf8 = true,
       .hint = kHintUtf8},
      {.env = {"LC_ALL=", "LC_CTYPE=C", "LANG=" + utf8},
       .needs_utf8 = true,
       .hint = kHint},
  };
  for (const auto& c : cases) {
    if (c.needs_utf8 && utf8.empty()) continue;
    std::string name;
    for (const auto& e : c.env) name += e + " ";
    SCOPED_TRACE(name);
    test::ScratchDir dir;
    Pty tnc;
    std::vector<std::string> env = c.env;
    env.push_back("MBBIOS_PORT0=" + tnc.device);
    test::RunResult r =
        test::run_program({test::bin("nodeterm")}, dir.path(), "\x1D", env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.hint);
    EXPECT_EQ(r.out, "");
  }
  if (utf8.empty())
    GTEST_SKIP() << "no UTF-8 locale is installed (locale -a): UTF-8 cases not run";
}

TEST(NodetermOnAPort, PresenceCheckFailure) {
  test::ScratchDir dir;
  // "5" selects port 1.
  test::RunResult r = test::run_program({test::bin("nodeterm"), "5"}, dir.path(), "",
                                        {"MBBIOS_PORT1=" + dir.file("ttyNone")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "error 1");
  EXPECT_EQ(r.err, "nodeterm: " + dir.file("ttyNone") + ": No such file or directory\n");
}

/// The operator's terminal: a pseudo-terminal that becomes nodeterm's
/// controlling terminal, with the settings it had before the run.
struct Screen {
  Screen() {
    tty = open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0 || tcgetattr(tty, &before) != 0) throw std::runtime_error("terminal");
  }
  ~Screen() { close(tty); }
  termios now() const {
    termios t{};
    tcgetattr(tty, &t);
    return t;
  }
  void expect_restored() const {
    termios after = now();
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
  }
  Pty pty;
  int tty = -1;
  termios before{};
};

TEST(NodetermOnAPort, RealTerminalIsRawAndRestored) {
  test::ScratchDir dir;
  Simulator sim(dir);
  Screen screen;
  ASSERT_TRUE(screen.before.c_lflag & ECHO);
  ASSERT_TRUE(screen.before.c_lflag & ISIG);

  Child term({test::bin("nodeterm")}, dir.path(),
             {"MBBIOS_PORT0=" + sim.device, kCLocale}, screen.pty.device);
  // The hint is a line of the program's own and ends like any console
  // line; what the TNC sends afterwards reaches the screen unchanged (its
  // CR LF not made CR CR LF).
  const std::string hint_shown = kHint.substr(0, kHint.size() - 1) + "\r\n";
  std::string shown;
  ASSERT_TRUE(read_until(screen.pty.master, shown, hint_shown));
  EXPECT_EQ(shown, hint_shown);
  EXPECT_FALSE(screen.now().c_lflag & (ECHO | ICANON | ISIG));

  // CTRL-C is a key for the TNC, not a signal; only the TNC's echo shows.
  ASSERT_EQ(write(screen.pty.master, "MYCALL\x03", 7), 7);
  ASSERT_TRUE(read_until(screen.pty.master, shown, "cmd:"));
  EXPECT_EQ(shown, hint_shown + "MYCALL\r\ncmd:");
  EXPECT_FALSE(screen.now().c_oflag & OPOST);
  EXPECT_EQ(sim.received(), "MYCALL\x03");

  ASSERT_EQ(write(screen.pty.master, "\x1D", 1), 1);
  EXPECT_EQ(term.wait_exit(), 0);
  screen.expect_restored();
}

TEST(NodetermOnAPort, OnTheScreenTheReasonStartsALineOfItsOwn) {
  test::ScratchDir dir;
  Screen screen;
  const std::string device = dir.file("ttyNone");
  Child term({test::bin("nodeterm")}, dir.path(), {"MBBIOS_PORT0=" + device},
             screen.pty.device);
  std::string shown;
  const std::string want =
      "error 1\r\nnodeterm: " + device + ": No such file or directory\r\n";
  EXPECT_TRUE(read_until(screen.pty.master, shown, want));
  EXPECT_EQ(shown, want);
  EXPECT_EQ(term.wait_exit(), 1);
  screen.expect_restored();
}

TEST(NodetermOnAPort, RealTerminalIsRestoredWhenASignalEndsTheRun) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    test::ScratchDir dir;
    Simulator sim(dir);
    Screen screen;
    Child term({test::bin("nodeterm")}, dir.path(), {"MBBIOS_PORT0=" + sim.device},
               screen.pty.device);
    std::string shown;
    ASSERT_TRUE(read_until(screen.pty.master, shown, "\n"));
    term.signal(sig);
    EXPECT_EQ(term.wait_exit(), 128 + sig);
    screen.expect_restored();
  }
}

}  // namespace
}  // namespace bbs
