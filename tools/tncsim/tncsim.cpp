// tncsim: a TNC in command mode on a pseudo-terminal. It prints the path of
// the terminal device, then echoes what it receives, answers each command
// line with a short reply and the "cmd:" prompt, and keeps a few parameters.
//
//   tncsim [--log FILE] [--link PATH]
//   tncsim --help | --version
//
// --log appends every received byte to FILE unchanged; --link makes PATH a
// symbolic link to the device for the run. It ends on SIGINT or SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "program.h"

namespace {

constexpr size_t kLineMax = 255;

struct Options {
  std::string log_path;
  std::string link_path;
};

/// The simulated TNC: the command line being typed and the parameters.
class Tnc {
 public:
  explicit Tnc(int master, int log) : master_(master), log_(log) {}

  void receive(const unsigned char* bytes, size_t n) {
    if (log_ >= 0) write_all(log_, bytes, n);
    for (size_t i = 0; i < n; ++i) take(bytes[i]);
  }

 private:
  void take(unsigned char b) {
    switch (b) {
      case '\r':
        send("\r\n");
        run(line_);
        line_.clear();
        send("cmd:");
        return;
      case '\n': return;  // a line ends at CR; an LF after it is not a character
      case 0x03:          // CTRL-C: back to command mode, line dropped
        line_.clear();
        send("\r\ncmd:");
        return;
      case 0x08:
      case 0x7F:
        if (!line_.empty()) {
          line_.pop_back();
          send("\b \b");
        }
        return;
      default:
        if (line_.size() < kLineMax) {
          line_.push_back(static_cast<char>(b));
          send(std::string(1, static_cast<char>(b)));
        }
    }
  }

  // "NAME" shows a parameter, "NAME value" sets it, "DISPLAY" lists them.
  void run(const std::string& line) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) return;
    size_t end = line.find(' ', start);
    std::string name = line.substr(start, end == std::string::npos ? end : end - start);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string value;
    if (end != std::string::npos) {
      size_t v = line.find_first_not_of(' ', end);
      if (v != std::string::npos) value = line.substr(v);
    }
    if (name == "DISPLAY" && value.empty()) {
      for (const auto& [k, v] : params_) send(k + " " + v + "\r\n");
      return;
    }
    auto it = params_.find(name);
    if (it == params_.end()) {
      send("?EH\r\n");
      return;
    }
    if (value.empty()) {
      send(it->first + " " + it->second + "\r\n");
    } else {
      send(it->first + " was " + it->second + "\r\n");
      it->second = value;
    }
  }

  void send(const std::string& s) {
    write_all(master_, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  static void write_all(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      n -= static_cast<size_t>(w);
    }
  }

  int master_;
  int log_;
  std::string line_;
  std::map<std::string, std::string> params_{{"MYCALL", "NOCALL"},
                                             {"TXDELAY", "30"},
                                             {"PACLEN", "128"},
                                             {"MAXFRAME", "4"},
                                             {"MONITOR", "ON"}};
};

void on_signal(int) {}  // only interrupts the wait

constexpr const char* kUsage = "usage: tncsim [--log FILE] [--link PATH]\n";

[[noreturn]] void usage() {
  std::fputs(kUsage, stderr);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      std::printf("%s\nThe manual: man tncsim\n", kUsage);
      std::exit(0);
    }
    if (a == "--version") {
      std::printf("tncsim (%s)\n", bbs::kVersionLine);
      std::exit(0);
    }
    if ((a == "--log" || a == "--link") && i + 1 < argc)
      (a == "--log" ? o.log_path : o.link_path) = argv[++i];
    else
      usage();
  }
  return o;
}

int fail(const char* what) {
  std::fprintf(stderr, "tncsim: %s: %s\n", what, std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = parse(argc, argv);

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    return fail("pseudo-terminal");
  const char* name = ptsname(master);
  if (!name) return fail("pseudo-terminal");
  std::string device = name;
  // Holding the device open keeps the pseudo-terminal alive between the
  // programs that come and go on it, and raw mode from the start means
  // nothing is echoed by the line discipline before a program sets it.
  int slave = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return fail(device.c_str());
  termios t{};
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }

  int log = -1;
  if (!opt.log_path.empty()) {
    log = open(opt.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return fail(opt.log_path.c_str());
  }
  if (!opt.link_path.empty()) {
    unlink(opt.link_path.c_str());
    if (symlink(device.c_str(), opt.link_path.c_str()) != 0)
      return fail(opt.link_path.c_str());
  }

  // SIGINT and SIGTERM stay blocked except inside the wait, so that they
  // end the run there and the link is removed.
  sigset_t ends, during_wait;
  sigemptyset(&ends);
  sigaddset(&ends, SIGINT);
  sigaddset(&ends, SIGTERM);
  sigprocmask(SIG_BLOCK, &ends, &during_wait);
  sigdelset(&during_wait, SIGINT);
  sigdelset(&during_wait, SIGTERM);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  std::printf("%s\n", device.c_str());
  std::fflush(stdout);

  Tnc tnc(master, log);
  int rc = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    int n = ppoll(&p, 1, nullptr, &during_wait);
    if (n < 0) {
      if (errno != EINTR) rc = fail("poll");
      break;  // a signal: the end of the run
    }
    unsigned char buf[512];
    ssize_t got = read(master, buf, sizeof buf);
    if (got > 0)
      tnc.receive(buf, static_cast<size_t>(got));
    else if (got < 0 && errno != EINTR && errno != EAGAIN) {
      rc = fail("read");
      break;
    }
  }
  if (!opt.link_path.empty()) unlink(opt.link_path.c_str());
  return rc;
}
