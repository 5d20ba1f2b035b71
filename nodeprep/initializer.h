// The TNC initializer's work: the speed codes of speed lines, and the
// send-and-wait loop that hands each line of a TNC commands file to the
// TNC and waits for its "cmd:" prompt.
#pragma once

#include <cstdint>
#include <string>

#include "driver.h"
#include "error.h"
#include "keyboard.h"
#include "program.h"

namespace bbs {

/// Why the initializer stops before the end of the commands file; the
/// entry function turns each into its text and exit code 1.
struct PrepError : Error {
  enum class Why {
    kOpenCommands,   // the TNC commands file cannot be opened
    kReadCommands,   // a read of it failed
    kDriverMissing,  // a port line found no serial driver
    kAborted,        // the operator pressed ESC
  };
  explicit PrepError(Why why, std::string shown = {}, PortAbsence absence = {},
                     std::string path = {}, int errnum = 0)
      : Error("initialization stopped"),
        why(why),
        shown(std::move(shown)),
        absence(std::move(absence)),
        path(std::move(path)),
        errnum(errnum) {}
  Why why;
  std::string shown = {};    // kAborted: the last bytes received, as text
  PortAbsence absence = {};  // kDriverMissing: the device and why it is not there
  std::string path = {};     // kOpenCommands, kReadCommands: the commands file
  int errnum = 0;            // kOpenCommands, kReadCommands: errno of the call
};

/// The number of a speed line: blanks, one sign, decimal digits (as wide as
/// needed for 115200; saturates far beyond it).
int32_t speed_value(const std::string& text);
/// The function-0 code for a speed value: bits 7-5 from the band table,
/// bits 4-0 always 00011 (8 data bits, no parity, 1 stop bit). Values below
/// 150 give 0x03, the 110-baud code.
uint8_t speed_code(int32_t value);

/// One run's state: the current port and the last four bytes received.
class Initializer {
 public:
  Initializer(const Console& con, SerialDriver& drv, Keyboard& kbd)
      : con_(con), drv_(drv), kbd_(kbd) {}

  /// One line of the commands file, CR-terminated: a comment, a port
  /// line, a speed line or a command for the TNC.
  void handle(const std::string& line);

 private:
  void send_line(const std::string& line);
  void wait_send_ready();
  void wait_prompt();
  void port_line(const std::string& line);
  void check_escape();
  [[noreturn]] void abort_run();
  void idle(unsigned what);

  const Console& con_;
  SerialDriver& drv_;
  Keyboard& kbd_;
  uint16_t port_ = 0;
  uint8_t window_[5] = {0, 0, 0, 0, 0};  // oldest first, zero-terminated
};

}  // namespace bbs
