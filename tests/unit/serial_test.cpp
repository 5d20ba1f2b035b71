/*
 * Checks the serial port layer from the bottom up: the bits of the status word, the port
 * operations as register calls, the presence check and the call trace, then the POSIX driver and
 * the terminal keyboard. The lower layers run on fakes with fixed answers, the upper ones on
 * pseudo-terminals and a pipe, so no serial hardware is needed. A driver opens a device at the
 * first call for its port and keeps it locked until it is destroyed, so the scopes and the order
 * of calls in the driver tests matter.
 */
#include <gtest/gtest.h>

#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "keyboard.h"
#include "lock_holder.h"
#include "posix_driver.h"
#include "testutil.h"
#include "trace.h"

namespace bbs {
namespace {

// Ready to send takes both 0x2000 and 0x0010; either one alone is not enough. The others are
// single bits: 0x0100 data, 0x0020 DSR, 0x0080 carrier. 0xFEFF has everything but data, so a test
// that accepted any set bit would fail on it.
TEST(StatusWord, EveryBitOfAMaskMustBeSet) {
  struct Case {
    uint16_t status;
    bool send_ready, data_ready, dsr, dcd;
  } cases[] = {
      {.status = 0x0000,
       .send_ready = false,
       .data_ready = false,
       .dsr = false,
       .dcd = false},
      {.status = 0x2010,
       .send_ready = true,
       .data_ready = false,
       .dsr = false,
       .dcd = false},
      {.status = 0x2000,
       .send_ready = false,
       .data_ready = false,
       .dsr = false,
       .dcd = false},
      {.status = 0x0010,
       .send_ready = false,
       .data_ready = false,
       .dsr = false,
       .dcd = false},
      {.status = 0x0100,
       .send_ready = false,
       .data_ready = true,
       .dsr = false,
       .dcd = false},
      {.status = 0x0001,
       .send_ready = false,
       .data_ready = false,
       .dsr = false,
       .dcd = false},
      {.status = 0x0020,
       .send_ready = false,
       .data_ready = false,
       .dsr = true,
       .dcd = false},
      {.status = 0x2000 | 0x0020,
       .send_ready = false,
       .data_ready = false,
       .dsr = true,
       .dcd = false},
      {.status = 0x0080,
       .send_ready = false,
       .data_ready = false,
       .dsr = false,
       .dcd = true},
      {.status = 0xFFFF,
       .send_ready = true,
       .data_ready = true,
       .dsr = true,
       .dcd = true},
      {.status = 0xFEFF,
       .send_ready = true,
       .data_ready = false,
       .dsr = true,
       .dcd = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_send_ready(c.status), c.send_ready);
    EXPECT_EQ(status_data_ready(c.status), c.data_ready);
    EXPECT_EQ(status_dsr(c.status), c.dsr);
    EXPECT_EQ(status_dcd(c.status), c.dcd);
  }
}

// Answers every call with one fixed AX and records the registers.
class FixedDriver : public SerialDriver {
 public:
  explicit FixedDriver(uint16_t ax) : ax_(ax) {}
  uint16_t call(uint8_t ah, uint8_t al, uint16_t dx) override {
    regs.push_back({ah, al, dx});
    return ax_;
  }
  // Returns at once, since the operations tested with this driver do not wait.
  void wait(uint16_t, unsigned, Keyboard&, int) override {}
  struct Regs {
    uint8_t ah, al;
    uint16_t dx;
    // Lets the whole record of calls be compared with a list in one step, order included.
    bool operator==(const Regs&) const = default;
  };
  std::vector<Regs> regs;

 private:
  uint16_t ax_;
};

TEST(PortOperations, RegistersAndResults) {
  // High and low byte differ, so it shows that port_receive keeps only AL while port_status and
  // port_check return the whole AX.
  FixedDriver d(0x9341);
  port_set_speed(d, 2, 0xE3);
  port_send(d, 2, 'x');
  EXPECT_EQ(port_receive(d, 2), 0x41);  // AL only
  EXPECT_EQ(port_status(d, 2), 0x9341);
  EXPECT_EQ(port_check(d, 2), 0x9341);
  port_on(d, 2);
  using R = FixedDriver::Regs;
  // Functions that need no AL value pass 0, so nothing of an earlier call is left in the register.
  EXPECT_EQ(d.regs,
            (std::vector<R>{
                {0, 0xE3, 2}, {1, 'x', 2}, {2, 0, 2}, {3, 0, 2}, {4, 0, 2}, {6, 0, 2}}));
}

// The check stops at the first failure: without the signature the port is neither turned on nor
// asked for its status. Modem bits 0xD0 set the whole upper half except DSR (0x20), so no other
// line can stand in for it.
TEST(PresenceCheck, SignatureThenPortOnThenDsr) {
  struct Case {
    const char* name;
    uint16_t check_answer;
    uint8_t modem_bits;
    bool turn_on;
    CheckResult result;
    std::vector<uint8_t> functions;
  } cases[] = {
      {.name = "ready",
       .check_answer = 0xAA55,
       .modem_bits = 0x20,
       .turn_on = true,
       .result = CheckResult::kReady,
       .functions = {4, 6, 3}},
      {.name = "ready, no port_on",
       .check_answer = 0xAA55,
       .modem_bits = 0x20,
       .turn_on = false,
       .result = CheckResult::kReady,
       .functions = {4, 3}},
      {.name = "DSR missing",
       .check_answer = 0xAA55,
       .modem_bits = 0xD0,
       .turn_on = true,
       .result = CheckResult::kDsrMissing,
       .functions = {4, 6, 3}},
      {.name = "driver missing",
       .check_answer = 0x55AA,
       .modem_bits = 0x20,
       .turn_on = true,
       .result = CheckResult::kDriverMissing,
       .functions = {4}},
      {.name = "zero answer",
       .check_answer = 0x0000,
       .modem_bits = 0x20,
       .turn_on = false,
       .result = CheckResult::kDriverMissing,
       .functions = {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDriver d;
    // A port other than 0, so that a port number lost on the way would miss these answers.
    d.port(5).check_answer = c.check_answer;
    d.port(5).modem_bits = c.modem_bits;
    EXPECT_EQ(port_presence(d, 5, c.turn_on), c.result);
    EXPECT_EQ(d.functions(), c.functions);
  }
}

TEST(DriverTrace, OneLinePerCallAndStatusOnlyWhenItChanges) {
  test::ScratchDir dir;
  dir.write("trace.txt", "earlier\n");
  {
    // The trace lives in its own block, so the file is closed before its text is compared.
    DriverTrace t;
    ASSERT_TRUE(t.open(dir.file("trace.txt")));
    t.call(4, 0, 0, 0xAA55);
    t.call(3, 0, 0, 0x6030);
    t.call(3, 0, 0, 0x6030);  // same as the last status of port 0
    t.call(3, 0, 1, 0x6030);  // another port has its own last status
    t.call(1, 0x41, 0, 0x0041);
    t.call(3, 0, 0, 0x6130);
    // Written although this value was seen before: a status is compared only with the last one of
    // its port, and 0x6130 came in between.
    t.call(3, 0, 0, 0x6030);
    t.note("port 2 (/dev/x) not present: locked by another program");
  }
  // The line that was there first is kept, because opening a trace appends to the file.
  EXPECT_EQ(dir.read("trace.txt"),
            "earlier\n"
            "AH=04 AL=00 DX=0000 AX=AA55\n"
            "AH=03 AL=00 DX=0000 AX=6030\n"
            "AH=03 AL=00 DX=0001 AX=6030\n"
            "AH=01 AL=41 DX=0000 AX=0041\n"
            "AH=03 AL=00 DX=0000 AX=6130\n"
            "AH=03 AL=00 DX=0000 AX=6030\n"
            "# port 2 (/dev/x) not present: locked by another program\n");
  DriverTrace bad;
  EXPECT_FALSE(bad.open(dir.file("no/such/folder")));
}

/// A pseudo-terminal whose device side the driver opens as its port.
struct Pty {
  int master = -1;
  std::string device;
  Pty() {
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The device side can be opened only after grantpt and unlockpt have succeeded; both return
    // nonzero on failure.
    if (master < 0 || grantpt(master) || unlockpt(master))
      throw std::runtime_error("pty");
    // ptsname returns a static buffer that the next call overwrites, so the name is copied into
    // the string here.
    device = ptsname(master);
  }
  ~Pty() { close(master); }
  void write_bytes(const std::string& s) const {
    // A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  /// What the port sent, waiting a few seconds at most for `n` bytes.
  std::string read_bytes(size_t n) const {
    std::string got;
    while (got.size() < n) {
      pollfd p{master, POLLIN, 0};
      // The five seconds count anew for each poll. On a timeout the bytes so far are returned, and
      // the comparison in the test then fails instead of hanging.
      if (poll(&p, 1, 5000) <= 0) break;
      char buf[64];
      // Never takes more than was asked for, so later bytes stay queued for the next call.
      ssize_t r = read(master, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
};

/// A keyboard with no keys whose descriptor turns readable after a few
/// seconds, so that a wait on a port that never delivers still returns.
class GuardKeyboard : public FakeKeyboard {
 public:
  GuardKeyboard() : fd_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {
    itimerspec its{};
    // With no interval the timer fires once. Nothing reads the descriptor, so it stays readable
    // and later waits return as well.
    its.it_value.tv_sec = 5;
    timerfd_settime(fd_, 0, &its, nullptr);
  }
  ~GuardKeyboard() override { close(fd_); }
  int poll_fd() const override { return fd_; }

 private:
  int fd_;
};

/// Waits until the port has a byte to receive; false if it never does.
bool await_data(PosixDriver& drv, GuardKeyboard& kbd) {
  // The status is looked at before each wait, so data already there costs no waiting. A wait may
  // also end because of the guard timer, hence the limit of three and the final look at the port.
  for (int i = 0; i < 3 && !port_data_ready(drv, 0); ++i) drv.wait(0, kWaitData, kbd, -1);
  return port_data_ready(drv, 0);
}

// Gives the same device for every port number. The lambda holds its own copy of the name, so the
// caller's string need not outlive the driver.
PosixDriver driver_on(const std::string& device, const std::string& trace = "") {
  return PosixDriver([device](unsigned) { return device; }, trace);
}

TEST(PosixDriver, PseudoTerminalIsARawPortWithoutModemLines) {
  Pty pty;
  test::ScratchDir dir;
  PosixDriver drv = driver_on(pty.device, dir.file("trace.txt"));
  GuardKeyboard kbd;
  // This first call opens the device and makes it raw, so it has to come before the bytes are
  // written. A terminal in its usual mode would turn CR into LF and take 0x03 as the interrupt
  // key.
  EXPECT_EQ(port_check(drv, 0), 0xAA55);
  // Nothing queued either way; CTS and DSR set, carrier clear.
  EXPECT_EQ(port_status(drv, 0), 0x6030);

  // The length is given because the last byte is a NUL, which must arrive like the others.
  pty.write_bytes(std::string("\r\x03\n\0", 4));
  std::string got;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(await_data(drv, kbd));
    got.push_back(static_cast<char>(port_receive(drv, 0)));
  }
  EXPECT_EQ(got, std::string("\r\x03\n\0", 4));  // no CR translation, no signal key
  EXPECT_EQ(drv.call(2, 0, 0) & 0xFF, 0);        // nothing more to receive

  for (char c : std::string("a\n\x1D")) port_send(drv, 0, static_cast<uint8_t>(c));
  EXPECT_EQ(pty.read_bytes(3), "a\n\x1D");  // no LF to CR LF

  port_on(drv, 0);  // no modem lines to raise: harmless
  EXPECT_EQ(port_check(drv, 0), 0xAA55);
}

// The top three bits of the code choose the speed from 110 (0) to 9600 (7), the next two the
// parity (01 odd, 11 even, otherwise none), then one bit the stop bits and two the data bits from
// 5 to 8. So 0x7E, 011 11 1 10, is 600 baud, even parity, two stop bits, 7 data bits.
TEST(PosixDriver, SpeedCodeSetsBaudAndFraming) {
  struct Case {
    uint8_t code;
    speed_t speed;
    tcflag_t size;
    bool two_stop, parity, odd;
  } cases[] = {
      {.code = 0xE3,
       .speed = B9600,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0x83,
       .speed = B1200,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0x03,
       .speed = B110,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0x23,
       .speed = B150,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0xC3,
       .speed = B4800,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0x5A,
       .speed = B300,
       .size = CS7,
       .two_stop = false,
       .parity = true,
       .odd = false},
      {.code = 0x7E,
       .speed = B600,
       .size = CS7,
       .two_stop = true,
       .parity = true,
       .odd = false},
      {.code = 0xB3,
       .speed = B2400,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0xF0,
       .speed = B9600,
       .size = CS5,
       .two_stop = false,
       .parity = false,
       .odd = false},
      {.code = 0x4A,
       .speed = B300,
       .size = CS7,
       .two_stop = false,
       .parity = true,
       .odd = true},
      {.code = 0x53,
       .speed = B300,
       .size = CS8,
       .two_stop = false,
       .parity = false,
       .odd = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    termios t{};
    // Starts from CS6, odd parity and two stop bits, so the call has to clear old settings as well
    // as set new ones.
    t.c_cflag = CS6 | PARENB | PARODD | CSTOPB | CREAD | CLOCAL;
    EXPECT_EQ(apply_speed_code(t, c.code), baud_of_code(c.code));
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
    // PARODD has no effect while parity is off, so it is left unchecked then.
    if (c.parity) {
      EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    }
    // Receiving and ignoring the modem lines are not part of the speed code and must survive it.
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  }
  // On a device the speed takes effect (a pseudo-terminal keeps 8 bits and
  // no parity whatever it is asked).
  Pty pty;
  PosixDriver drv = driver_on(pty.device);
  port_set_speed(drv, 0, 0x83);
  // The settings belong to the device, not to one descriptor, so a second open shows what the
  // driver has set. The driver's flock is advisory and does not hinder it.
  int fd = open(pty.device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
}

TEST(PosixDriver, PortsThatAreNotPresent) {
  test::ScratchDir dir;
  dir.write("plain.txt", "not a terminal");
  Pty locked_pty;
  int holder = open(locked_pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // A flock belongs to the open file, not to the process, so this lock keeps out the driver's own
  // open although both are in the same process.
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  // The holder is this test: the reason names it by PID and name.
  std::string self = test::read_file("/proc/self/comm");
  // The kernel ends the name with a newline, which the reason does not contain.
  if (!self.empty() && self.back() == '\n') self.pop_back();
  struct Case {
    const char* name;
    std::string device;
    std::string reason;
  } cases[] = {
      {.name = "no such device",
       .device = dir.file("ttyNone"),
       .reason = "No such file or directory"},
      {.name = "locked by another program",
       .device = locked_pty.device,
       .reason = "locked by another program (PID " + std::to_string(getpid()) + ", " +
                 self + ")"},
      {.name = "not a terminal",
       .device = dir.file("plain.txt"),
       .reason = "not a terminal device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string trace = dir.file(std::string(c.name) + ".trace");
    {
      PosixDriver drv = driver_on(c.device, trace);
      EXPECT_EQ(port_check(drv, 3), 0);
      EXPECT_EQ(port_status(drv, 3) & 0x2010, 0);  // never ready to send
      // A second check gives the same answer without another attempt to open, so the trace begins
      // with a single note.
      EXPECT_EQ(port_check(drv, 3), 0);            // opened once only
      const PortAbsence why = drv.absence(3);
      EXPECT_EQ(why.device, c.device);
      EXPECT_EQ(why.reason, c.reason);
    }
    std::string t = test::read_file(trace);
    // Takes the first line with its newline: the reason must stand before the calls. Without any
    // newline, npos + 1 wraps to 0 and the empty string fails the comparison.
    EXPECT_EQ(t.substr(0, t.find('\n') + 1),
              "# port 3 (" + c.device + ") not present: " + c.reason + "\n");
    EXPECT_NE(t.find("AH=04 AL=00 DX=0003 AX=0000\n"), std::string::npos);
  }
  // With the lock gone the device itself is free, so the refusal of port 16 below can only come
  // from its number.
  close(holder);

  // Beyond the sixteen ports nothing is ever present.
  PosixDriver drv = driver_on(locked_pty.device);
  EXPECT_EQ(port_check(drv, 16), 0);
}

// The first port to open the device keeps it. The second is told which port has it, not that
// another program holds a lock, and a present port has an empty reason and gives no line at all.
TEST(PosixDriver, AbsenceOfAPresentPortAndOfTwoPortsOnOneDevice) {
  Pty pty;
  PosixDriver drv = driver_on(pty.device);  // every port names the same device
  EXPECT_EQ(port_check(drv, 0), 0xAA55);
  EXPECT_EQ(drv.absence(0).reason, "");
  EXPECT_EQ(port_check(drv, 2), 0);
  EXPECT_EQ(drv.absence(2).device, pty.device);
  EXPECT_EQ(drv.absence(2).reason, "the device of port 0, already open");
  EXPECT_EQ(absence_line("nodeprep", drv.absence(2)),
            "nodeprep: " + pty.device + ": the device of port 0, already open\n");
  EXPECT_EQ(absence_line("nodeprep", drv.absence(0)), "");
}

// A line counts only if it is a granted FLOCK lock with the same device and inode. Record locks,
// OFD locks and waiters marked "->" are passed over, so of the lines for fe:00:42 only PID 704
// remains. No match, a PID of 0 or a line cut short gives 0. The inode, unlike the device, is in
// decimal.
TEST(LockHolder, FlockHolderFromProcLocks) {
  const dev_t dev = makedev(0xfe, 0x00);
  const std::string locks =
      "1: POSIX  ADVISORY  WRITE 700 fe:00:42 0 EOF\n"     // a record lock
      "2: FLOCK  ADVISORY  WRITE 701 fe:00:43 0 EOF\n"     // another file
      "3: FLOCK  ADVISORY  WRITE 702 fe:01:42 0 EOF\n"     // another device
      "3: -> FLOCK  ADVISORY  WRITE 703 fe:00:42 0 EOF\n"  // a waiter
      "4: FLOCK  ADVISORY  WRITE 704 fe:00:42 0 EOF\n"
      "5: OFDLCK ADVISORY  READ  -1 fe:00:42 0 EOF\n";
  EXPECT_EQ(flock_holder(locks, dev, 42), 704);
  EXPECT_EQ(flock_holder(locks, dev, 43), 701);
  EXPECT_EQ(flock_holder(locks, makedev(0xfe, 0x01), 42), 702);
  EXPECT_EQ(flock_holder(locks, dev, 44), 0);
  EXPECT_EQ(flock_holder("", dev, 42), 0);
  EXPECT_EQ(flock_holder("1: FLOCK  ADVISORY  WRITE 0 fe:00:42 0 EOF\n", dev, 42), 0);
  EXPECT_EQ(flock_holder("1: FLOCK  ADVISORY\n", dev, 42), 0);  // cut short
  // Device numbers are in hex.
  EXPECT_EQ(flock_holder("1: FLOCK  ADVISORY  WRITE 9 103:1a:5 0 EOF\n",
                         makedev(0x103, 0x1a), 5),
            9);
}

TEST(PosixDriver, LockHeldForTheRun) {
  Pty pty;
  std::string dev = pty.device;
  // Held by pointer so that it can be destroyed in the middle of the test.
  auto first = std::make_unique<PosixDriver>([dev](unsigned) { return dev; });
  EXPECT_EQ(port_check(*first, 0), 0xAA55);
  PosixDriver second = driver_on(pty.device);
  EXPECT_EQ(port_check(second, 0), 0);
  first.reset();  // the end of the first run releases the device
  // A new driver is needed here: `second` has already tried the port and would not open it again.
  PosixDriver third = driver_on(pty.device);
  EXPECT_EQ(port_check(third, 0), 0xAA55);
}

// The variable carries the port number in its name and wins while it is set; without it the name
// is /dev/ttyS and the number.
TEST(PosixDriver, DeviceNamesFromTheEnvironment) {
  setenv("MBBIOS_PORT7", "/dev/pts/42", 1);
  EXPECT_EQ(port_device_from_env(7), "/dev/pts/42");
  unsetenv("MBBIOS_PORT7");
  EXPECT_EQ(port_device_from_env(7), "/dev/ttyS7");
  EXPECT_EQ(port_device_from_env(12), "/dev/ttyS12");
}

// A pipe is no terminal, so there are no modes to change and its bytes come through as keys, ESC
// (0x1B) included.
TEST(TerminalKeyboard, BytesOfAPipeAreKeysUntilItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "a\x1B", 2), 2);
  TerminalKeyboard kbd(TerminalKeyboard::Mode::kRaw, fds[0]);
  EXPECT_FALSE(kbd.is_terminal());
  EXPECT_TRUE(kbd.key_waiting());
  EXPECT_EQ(kbd.read_key(), 'a');
  EXPECT_EQ(kbd.read_key(), 0x1B);
  EXPECT_FALSE(kbd.key_waiting());
  EXPECT_EQ(kbd.poll_fd(), fds[0]);
  // With the writing end closed, the pipe stays readable for good. The keyboard must therefore
  // withdraw its descriptor, or each later poll on it would return at once; poll ignores the -1 it
  // gives instead.
  close(fds[1]);
  EXPECT_FALSE(kbd.key_waiting());
  EXPECT_EQ(kbd.poll_fd(), -1);  // no key can come any more
  close(fds[0]);
}

TEST(TerminalKeyboard, TerminalModesAndTheirRestoration) {
  struct Case {
    TerminalKeyboard::Mode mode;
    bool signals_kept;
  } cases[] = {{.mode = TerminalKeyboard::Mode::kNoEcho, .signals_kept = true},
               {.mode = TerminalKeyboard::Mode::kRaw, .signals_kept = false}};
  for (const auto& c : cases) {
    Pty pty;
    int fd = open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    // Echo has to be on beforehand, or the check that the keyboard turns it off would prove
    // nothing.
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
      TerminalKeyboard kbd(c.mode, fd);
      EXPECT_TRUE(kbd.is_terminal());
      termios t{};
      ASSERT_EQ(tcgetattr(fd, &t), 0);
      EXPECT_FALSE(t.c_lflag & (ECHO | ICANON));
      // kNoEcho leaves signal keys and the change of CR to LF alone, while kRaw turns both off.
      // That is why a typed CR is expected as "\n" in the first mode and as "\r" in the second.
      EXPECT_EQ((t.c_lflag & ISIG) != 0, c.signals_kept);
      EXPECT_EQ((t.c_iflag & ICRNL) != 0, c.signals_kept);
      // The program's own lines still end as console lines until it asks
      // for its output to pass unchanged.
      EXPECT_TRUE(t.c_oflag & OPOST);
      // A raw terminal gives CTRL-C and CR as they are.
      const std::string typed = c.signals_kept ? "x\r" : "\x03\r";
      const std::string expected = c.signals_kept ? "x\n" : "\x03\r";
      pty.write_bytes(typed);
      std::string keys;
      // Typed bytes may arrive in several pieces, so it polls up to 100 times for 50 ms, about
      // five seconds at most.
      for (int i = 0; i < 100 && keys.size() < expected.size(); ++i) {
        pollfd p{kbd.poll_fd(), POLLIN, 0};
        poll(&p, 1, 50);
        while (kbd.key_waiting()) keys.push_back(static_cast<char>(kbd.read_key()));
      }
      EXPECT_EQ(keys, expected);
      // Only the output side changes now; echo and line mode must stay off.
      kbd.pass_output_unchanged();
      ASSERT_EQ(tcgetattr(fd, &t), 0);
      EXPECT_FALSE(t.c_oflag & OPOST);
      EXPECT_FALSE(t.c_lflag & (ECHO | ICANON));
    }
    // The keyboard went out of scope with the block above, and the terminal must be as it was
    // found, output processing included. The descriptor was opened by the test and is still open
    // for this look.
    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    close(fd);
  }
}

}  // namespace
}  // namespace bbs
