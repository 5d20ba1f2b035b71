#include "keyboard.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace bbs {

namespace {

// The settings to put back live where a signal handler can reach them; a
// handler gets no context argument, so this one piece of state is global.
struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios ours{};
  volatile sig_atomic_t active = 0;
};
SavedTerminal g_saved;

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void restore_terminal() {
  if (g_saved.active) tcsetattr(g_saved.fd, TCSANOW, &g_saved.original);
}

// Puts the terminal back, then lets the signal do what it would have done.
// SA_RESETHAND has already restored the default action, and the signal is
// delivered again once the handler returns.
void on_end_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  g_saved.active = 0;
  raise(sig);
  errno = saved_errno;
}

void on_stop_signal(int) {
  int saved_errno = errno;
  if (g_saved.active) tcsetattr(g_saved.fd, TCSANOW, &g_saved.original);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // stops the process once the handler returns
  errno = saved_errno;
}

void install_stop_handler();

void on_continue_signal(int) {
  int saved_errno = errno;
  if (g_saved.active) tcsetattr(g_saved.fd, TCSANOW, &g_saved.ours);
  install_stop_handler();
  errno = saved_errno;
}

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
}

void install_handlers() {
  for (int sig : kEndSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // keep nohup and friends
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  install_stop_handler();
  struct sigaction sa {};
  sa.sa_handler = on_continue_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCONT, &sa, nullptr);
}

void remove_handlers() {
  for (int sig : kEndSignals) {
    struct sigaction cur {};
    sigaction(sig, nullptr, &cur);
    if (cur.sa_handler == on_end_signal) signal(sig, SIG_DFL);
  }
  signal(SIGTSTP, SIG_DFL);
  signal(SIGCONT, SIG_DFL);
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(Mode mode, int fd) : fd_(fd) {
  termios t{};
  if (!isatty(fd_) || tcgetattr(fd_, &t) != 0) return;
  terminal_ = true;
  g_saved.fd = fd_;
  g_saved.original = t;
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  if (mode == Mode::kRaw) {
    t.c_lflag &= ~static_cast<tcflag_t>(ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                        IGNCR | ICRNL | IXON | IXOFF);
  }
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_saved.ours = t;
  // Handlers first, so that a signal between the two steps still restores.
  g_saved.active = 1;
  install_handlers();
  tcsetattr(fd_, TCSANOW, &t);  // keys typed ahead are kept
}

TerminalKeyboard::~TerminalKeyboard() {
  if (!terminal_) return;
  restore_terminal();
  g_saved.active = 0;
  remove_handlers();
}

void TerminalKeyboard::pass_output_unchanged() {
  if (!terminal_) return;
  termios t = g_saved.ours;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_saved.ours = t;  // also what a continue after a stop puts back
  tcsetattr(fd_, TCSANOW, &t);
}

bool TerminalKeyboard::key_waiting() {
  if (pos_ < len_) return true;
  if (ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  int n = poll(&p, 1, 0);
  if (n <= 0) return false;
  ssize_t got = read(fd_, buf_, sizeof buf_);
  if (got > 0) {
    len_ = static_cast<size_t>(got);
    pos_ = 0;
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  ended_ = true;  // end of input, or an input that can no longer be read
  return false;
}

uint8_t TerminalKeyboard::read_key() {
  if (!key_waiting()) return 0;
  return buf_[pos_++];
}

}  // namespace bbs
