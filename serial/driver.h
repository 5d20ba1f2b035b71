// The serial driver that the TNC programs talk through: one call per
// operation with the register layout of the resident driver (AH function,
// AL data, DX port, result AX), and the port operations built on it.
#pragma once

#include <cstdint>
#include <string>

namespace bbs {

class Keyboard;

/// Interrupt number, function codes, signature and status masks. The
/// initializer takes them from this one table; the terminal uses them as
/// constants.
struct DriverParams {
  uint16_t int_no = 0x14;
  uint8_t send_fn = 1;
  uint8_t receive_fn = 2;
  uint8_t status_fn = 3;
  uint8_t check_fn = 4;
  uint16_t signature = 0xAA55;
  uint16_t send_ready_mask = 0x2010;  // whole status word: THRE and CTS
  uint8_t data_ready_mask = 0x01;     // on the line status (AH)
  uint8_t dsr_mask = 0x20;            // on the modem status (AL)
  uint8_t dcd_mask = 0x80;            // on the modem status (AL)
};
inline constexpr DriverParams kDriverParams{};

/// The two function codes that are not part of the table.
inline constexpr uint8_t kSetSpeedFn = 0;
inline constexpr uint8_t kPortOnFn = 6;

/// Status word bits (function 3): AH line status, AL modem status.
namespace status_bit {
inline constexpr uint16_t kDataReady = 0x0100;
inline constexpr uint16_t kThre = 0x2000;
inline constexpr uint16_t kTsre = 0x4000;
inline constexpr uint16_t kTimeout = 0x8000;
inline constexpr uint16_t kCts = 0x0010;
inline constexpr uint16_t kDsr = 0x0020;
inline constexpr uint16_t kRi = 0x0040;
inline constexpr uint16_t kDcd = 0x0080;
}  // namespace status_bit

/// What a caller that found nothing to do is waiting for; any of them, or a
/// key on the keyboard, ends the wait.
enum WaitFor : unsigned {
  kWaitData = 1,   // a byte to receive
  kWaitSend = 2,   // the port ready to send (output drained, CTS)
  kWaitModem = 4,  // a change of the modem lines (DCD)
};

/// Why a port is not present, for the operator: the device it stands for
/// and the system's reason ("No such file or directory", "locked by another
/// program (PID 4711, nodeterm)"). The reason is empty where the driver
/// cannot tell, or the port is present.
struct PortAbsence {
  std::string device;
  std::string reason;
};

/// The driver: one call per operation, plus a way to sleep until something
/// may have changed, so that callers poll without spinning.
class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  /// One driver call: AH = function, AL = data byte or code, DX = port.
  /// Returns AX.
  virtual uint16_t call(uint8_t ah, uint8_t al, uint16_t dx) = 0;
  /// Blocks until `what` may have come true on `port` or `kbd` has a key,
  /// and no longer than `max_ms` milliseconds when that is not negative.
  /// It may return early; callers test again after it.
  virtual void wait(uint16_t port, unsigned what, Keyboard& kbd, int max_ms) = 0;
  /// Why the last presence check found `port` not present.
  virtual PortAbsence absence(uint16_t /*port*/) const { return {}; }
};

void port_set_speed(SerialDriver& drv, uint16_t port, uint8_t code);
void port_send(SerialDriver& drv, uint16_t port, uint8_t byte);
/// The received byte (AL); AH is ignored.
uint8_t port_receive(SerialDriver& drv, uint16_t port);
uint16_t port_status(SerialDriver& drv, uint16_t port);
uint16_t port_check(SerialDriver& drv, uint16_t port);
void port_on(SerialDriver& drv, uint16_t port);

/// Tests on a status word; true only when every bit of the mask is set.
bool status_send_ready(uint16_t status);
bool status_data_ready(uint16_t status);
bool status_dsr(uint16_t status);
bool status_dcd(uint16_t status);

/// The same tests on a fresh status call each.
bool port_send_ready(SerialDriver& drv, uint16_t port);
bool port_data_ready(SerialDriver& drv, uint16_t port);
bool port_dsr(SerialDriver& drv, uint16_t port);

/// The operator's line after a failed presence check, "program: device:
/// reason\n"; empty when the driver cannot tell the reason.
std::string absence_line(const char* program, const PortAbsence& absence);

/// Outcome of the presence check; the values are the terminal's error
/// numbers.
enum class CheckResult { kReady = 0, kDriverMissing = 1, kDsrMissing = 2 };

/// port_check; on the signature, port_on (when `turn_on`) and port_dsr.
/// Nothing more is called when the signature is missing.
CheckResult port_presence(SerialDriver& drv, uint16_t port, bool turn_on);

}  // namespace bbs
