// The TNC initializer's work: the speed codes of speed lines, and the
// send-and-wait loop that hands each line of a TNC commands file to the
// TNC and waits for its "cmd:" prompt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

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
    kNoPrompt,       // no "cmd:" within the wait limit
    kNotReady,       // the port not ready to send within the wait limit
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
  PortAbsence absence = {};  // kDriverMissing, kNoPrompt, kNotReady: the device
  std::string path = {};     // kOpenCommands, kReadCommands: the commands file
  int errnum = 0;            // kOpenCommands, kReadCommands: errno of the call
  uint16_t port = 0;         // kNoPrompt, kNotReady: the current port
  long long seconds = 0;     // kNoPrompt, kNotReady: the limit that passed
  size_t received = 0;       // kNoPrompt: bytes received since the command
};

/// How long one wait for the TNC may last. Where nobody can press ESC (no
/// terminal on standard input) an unanswered wait would hang the run for
/// ever, so it ends after `limit`; a zero limit waits as long as it takes.
struct WaitLimit {
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  std::chrono::seconds limit{0};
  Now now = [] { return std::chrono::steady_clock::now(); };
};

/// The wait without a terminal when NODEPREP_WAIT does not set one.
inline constexpr std::chrono::seconds kDefaultWait{60};
/// The longest wait NODEPREP_WAIT may set: a day.
inline constexpr long long kMaxWaitSeconds = 86400;

/// The limit from the value of NODEPREP_WAIT (null or empty: the default).
/// Anything but a whole number of seconds from 1 to kMaxWaitSeconds gives
/// the default and sets `refused`.
std::chrono::seconds parse_wait(const char* value, bool& refused);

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
  Initializer(const Console& con, SerialDriver& drv, Keyboard& kbd, WaitLimit limit = {})
      : con_(con), drv_(drv), kbd_(kbd), limit_(std::move(limit)) {}

  /// One line of the commands file, CR-terminated: a comment, a port
  /// line, a speed line or a command for the TNC.
  void handle(const std::string& line);

 private:
  void send_line(const std::string& line);
  void wait_send_ready();
  void wait_prompt();
  void port_line(const std::string& line);
  using TimePoint = std::chrono::steady_clock::time_point;
  /// When a wait that starts now must end (the far future without a limit).
  TimePoint deadline() const;
  /// Throws the timeout `why` once `end` has passed.
  void check_deadline(TimePoint end, PrepError::Why why) const;
  void check_escape();
  [[noreturn]] void abort_run();
  /// Sleeps until `what` may have come, a key, or `end`.
  void idle(unsigned what, TimePoint end);

  const Console& con_;
  SerialDriver& drv_;
  Keyboard& kbd_;
  WaitLimit limit_;
  uint16_t port_ = 0;
  size_t received_ = 0;                  // bytes received since the last send
  uint8_t window_[5] = {0, 0, 0, 0, 0};  // oldest first, zero-terminated
};

}  // namespace bbs
