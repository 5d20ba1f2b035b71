// Uses termios and the tty ioctls directly: the status word needs the
// output queue (TIOCOUTQ), the modem lines (TIOCMGET) and the input count
// (FIONREAD), which no higher-level serial library exposes portably, and the
// waits need the raw descriptor for poll.
#include "posix_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "keyboard.h"
#include "lock_holder.h"

namespace bbs {

namespace {

namespace sb = status_bit;

struct Speed {
  unsigned baud;
  speed_t value;
};
// Bits 7-5 of a function-0 code.
constexpr Speed kSpeeds[8] = {{110, B110},   {150, B150},   {300, B300},   {600, B600},
                              {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}};

unsigned baud_of(speed_t s) {
  for (const Speed& sp : kSpeeds)
    if (sp.value == s) return sp.baud;
  switch (s) {
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 9600;
  }
}

}  // namespace

std::string port_device_from_env(unsigned port) {
  std::string var = "MBBIOS_PORT" + std::to_string(port);
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  return "/dev/ttyS" + std::to_string(port);
}

PosixDriver::PosixDriver(DeviceName device_name, const std::string& trace_path)
    : device_name_(std::move(device_name)), trace_path_(trace_path) {}

std::string trace_path_from_env() {
  const char* t = std::getenv("MBBIOS_TRACE");
  return t ? t : "";
}

PosixDriver::~PosixDriver() {
  for (Port& p : ports_) p.fd.close();  // also releases the lock
}

PosixDriver::Port* PosixDriver::open_port(uint16_t n) {
  if (n >= kPortCount) return nullptr;
  Port& p = ports_[n];
  if (p.tried) return p.fd ? &p : nullptr;
  p.tried = true;
  p.device = device_name_(n);
  const std::string& dev = p.device;
  auto absent = [&](const std::string& why) -> Port* {
    p.absent_reason = why;
    trace_.note("port " + std::to_string(n) + " (" + dev + ") not present: " + why);
    return nullptr;
  };
  // O_NONBLOCK only so that the open does not wait for carrier.
  UniqueFd owned(open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!owned) return absent(std::strerror(errno));
  const int fd = owned.get();
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    std::string why = std::strerror(e);
    if (e == EWOULDBLOCK) {
      const int other = port_of_same_device(fd);
      why = other >= 0 ? "the device of port " + std::to_string(other) + ", already open"
                       : locked_reason(fd);
    }
    owned.close();
    return absent(why);
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    owned.close();
    return absent("not a terminal device");
  }
  // Raw bytes both ways; the framing stays as the port has it until a
  // function-0 call. No hang-up on close, so the TNC keeps its state
  // between runs; modem lines do not gate reading.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                      ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    int e = errno;
    owned.close();
    return absent(std::strerror(e));
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int lines = 0;
  p.modem_lines = ioctl(fd, TIOCMGET, &lines) == 0;
  p.baud = baud_of(cfgetospeed(&t));
  p.fd = std::move(owned);
  return &p;
}

int PosixDriver::port_of_same_device(int fd) const {
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  for (unsigned n = 0; n < kPortCount; ++n) {
    struct stat other {};
    if (ports_[n].fd && fstat(ports_[n].fd.get(), &other) == 0 &&
        other.st_dev == st.st_dev && other.st_ino == st.st_ino)
      return static_cast<int>(n);
  }
  return -1;
}

bool PosixDriver::fill_rx(Port& p) {
  if (p.rx_pos < p.rx_len) return true;
  int avail = 0;
  if (ioctl(p.fd.get(), FIONREAD, &avail) != 0 || avail <= 0) return false;
  // FIONREAD promised the bytes, so this read does not block.
  ssize_t got = read(p.fd.get(), p.rx, std::min(sizeof p.rx, static_cast<size_t>(avail)));
  if (got <= 0) return false;
  p.rx_len = static_cast<size_t>(got);
  p.rx_pos = 0;
  return true;
}

uint16_t PosixDriver::status(Port& p) {
  uint16_t st = 0;
  int queued = 0;
  if (ioctl(p.fd.get(), TIOCOUTQ, &queued) != 0 || queued == 0)
    st |= sb::kThre | sb::kTsre;
  if (fill_rx(p)) st |= sb::kDataReady;
  int lines = 0;
  if (p.modem_lines && ioctl(p.fd.get(), TIOCMGET, &lines) == 0) {
    if (lines & TIOCM_CTS) st |= sb::kCts;
    if (lines & TIOCM_DSR) st |= sb::kDsr;
    if (lines & TIOCM_RNG) st |= sb::kRi;
    if (lines & TIOCM_CAR) st |= sb::kDcd;
  } else {
    st |= sb::kCts | sb::kDsr;  // no modem lines: always clear to send, no carrier
  }
  if (status_send_ready(st)) p.send_wait_ms = 0;
  return st;
}

unsigned baud_of_code(uint8_t code) { return kSpeeds[(code >> 5) & 7].baud; }

unsigned apply_speed_code(termios& t, uint8_t code) {
  const Speed& sp = kSpeeds[(code >> 5) & 7];
  cfsetispeed(&t, sp.value);
  cfsetospeed(&t, sp.value);
  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
  t.c_cflag |= kSizes[code & 3];
  if (code & 0x04) t.c_cflag |= CSTOPB;
  if (code & 0x08) t.c_cflag |= (code & 0x10) ? PARENB : (PARENB | PARODD);
  return sp.baud;
}

uint16_t PosixDriver::set_speed(Port& p, uint8_t code) {
  termios t{};
  if (tcgetattr(p.fd.get(), &t) != 0) return sb::kTimeout;
  unsigned baud = apply_speed_code(t, code);
  if (tcsetattr(p.fd.get(), TCSADRAIN, &t) != 0) return sb::kTimeout;
  p.baud = baud;
  return status(p);
}

uint16_t PosixDriver::dispatch(uint8_t ah, uint8_t al, uint16_t dx) {
  const DriverParams& P = kDriverParams;
  Port* p = open_port(dx);
  if (ah == P.check_fn) return p ? P.signature : 0;
  if (!p) return sb::kTimeout;
  if (ah == kSetSpeedFn) return set_speed(*p, al);
  if (ah == P.send_fn) {
    ssize_t w;
    do {
      w = write(p->fd.get(), &al, 1);
    } while (w < 0 && errno == EINTR);
    return static_cast<uint16_t>(w == 1 ? al : (sb::kTimeout | al));
  }
  if (ah == P.receive_fn) {
    if (!fill_rx(*p)) return sb::kTimeout;
    return p->rx[p->rx_pos++];
  }
  if (ah == P.status_fn) return status(*p);
  if (ah == kPortOnFn) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (p->modem_lines) ioctl(p->fd.get(), TIOCMBIS, &lines);
    return 0;
  }
  return 0;
}

PortAbsence PosixDriver::absence(uint16_t port) const {
  if (port >= kPortCount) return {"", "no such port number"};
  const Port& p = ports_[port];
  return {p.device, p.fd ? "" : p.absent_reason};
}

uint16_t PosixDriver::call(uint8_t ah, uint8_t al, uint16_t dx) {
  // The trace starts with the first call, so that a run that makes none
  // (--help, a configuration that does not load) leaves no file. One that
  // cannot be written is no reason to stop the run: standard error carries
  // only the programs' own texts.
  if (!trace_path_.empty()) {
    trace_.open(trace_path_);
    trace_path_.clear();
  }
  uint16_t ax = dispatch(ah, al, dx);
  trace_.call(ah, al, dx, ax);
  return ax;
}

void PosixDriver::wait(uint16_t port, unsigned what, Keyboard& kbd, int max_ms) {
  trace_.flush();
  pollfd fds[2];
  nfds_t n = 0;
  if (int k = kbd.poll_fd(); k >= 0) fds[n++] = {k, POLLIN, 0};
  int timeout = -1;  // a port that is not present never changes
  auto at_most = [&](int ms) { timeout = timeout < 0 ? ms : std::min(timeout, ms); };
  if (max_ms >= 0) at_most(max_ms);
  Port* p = port < kPortCount && ports_[port].fd ? &ports_[port] : nullptr;
  nfds_t dev = n;
  if (p) {
    if ((what & kWaitData) && !p->hung_up) fds[n++] = {p->fd.get(), POLLIN, 0};
    if (what & kWaitData && p->hung_up) at_most(250);
    if (what & kWaitSend) {
      // No descriptor event tells that the output queue ran empty or that
      // CTS came up, so sleep about as long as the queued bytes take, and
      // longer each time the port is still not ready (a stopped peer, CTS
      // held low), so that a stuck port is not polled at a high rate.
      int queued = 0;
      ioctl(p->fd.get(), TIOCOUTQ, &queued);
      int ms =
          static_cast<int>(static_cast<long>(queued) * 10000 / std::max(p->baud, 1u)) + 1;
      p->send_wait_ms = std::clamp(std::max(ms, p->send_wait_ms * 2), 1, 100);
      at_most(p->send_wait_ms);
    }
    if ((what & kWaitModem) && p->modem_lines) at_most(100);
  }
  int r = poll(fds, n, timeout);
  // A hang-up stays reported (a pseudo-terminal whose other side closed);
  // from then on the port is looked at on a timer instead.
  if (r > 0 && dev < n && (fds[dev].revents & (POLLHUP | POLLERR | POLLNVAL)))
    p->hung_up = true;
}

}  // namespace bbs
