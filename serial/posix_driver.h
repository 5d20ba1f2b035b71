// The driver on a POSIX system: port n is the terminal device named by the
// environment variable MBBIOS_PORT<n> (default /dev/ttyS<n>), opened on its
// first use, set to raw mode and held under an exclusive advisory lock for
// the rest of the run. A device that cannot be opened or locked is a port
// the driver does not serve.
#pragma once

#include <termios.h>
#include <functional>
#include <string>

#include "driver.h"
#include "trace.h"
#include "unique_handles.h"

namespace bbs {

inline constexpr unsigned kPortCount = 16;

/// The device of port n from the environment.
std::string port_device_from_env(unsigned port);
/// The trace file named by MBBIOS_TRACE, or "" for no trace.
std::string trace_path_from_env();

/// Sets speed and framing from a function-0 code: bits 7-5 pick 110, 150,
/// 300, 600, 1200, 2400, 4800 or 9600 baud, bits 1-0 the word length (5-8),
/// bit 2 two stop bits, bits 4-3 the parity (01 odd, 11 even, else none).
/// Returns the baud rate.
unsigned apply_speed_code(termios& t, uint8_t code);
/// The baud rate bits 7-5 of a function-0 code pick.
unsigned baud_of_code(uint8_t code);

class PosixDriver : public SerialDriver {
 public:
  using DeviceName = std::function<std::string(unsigned port)>;
  /// Devices from `device_name`; a trace to `trace_path` when not empty,
  /// opened at the first call.
  explicit PosixDriver(DeviceName device_name = port_device_from_env,
                       const std::string& trace_path = "");
  ~PosixDriver() override;
  PosixDriver(const PosixDriver&) = delete;
  PosixDriver& operator=(const PosixDriver&) = delete;

  uint16_t call(uint8_t ah, uint8_t al, uint16_t dx) override;
  void wait(uint16_t port, unsigned what, Keyboard& kbd, int max_ms) override;
  PortAbsence absence(uint16_t port) const override;

 private:
  struct Port {
    bool tried = false;
    UniqueFd fd;  // none: not present
    std::string device;
    std::string absent_reason;  // why it is not present
    bool modem_lines = false;   // false on pseudo-terminals
    bool hung_up = false;       // the other side is gone for good
    unsigned baud = 9600;
    int send_wait_ms = 0;  // grows while the port stays unready to send
    unsigned char rx[256];
    size_t rx_len = 0, rx_pos = 0;
  };

  Port* open_port(uint16_t n);  // nullptr when the port is not present
  /// The port that already holds the file open as `fd`, or -1.
  int port_of_same_device(int fd) const;
  uint16_t dispatch(uint8_t ah, uint8_t al, uint16_t dx);
  uint16_t status(Port& p);
  bool fill_rx(Port& p);
  uint16_t set_speed(Port& p, uint8_t code);

  DeviceName device_name_;
  std::string trace_path_;  // until the first call opens the trace
  DriverTrace trace_;
  Port ports_[kPortCount];
};

}  // namespace bbs
