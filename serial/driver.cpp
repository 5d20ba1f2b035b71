/*
 * Turns each port operation into one driver call and picks the answer apart. A status word carries
 * the line status in its high byte and the modem status in its low byte, so the tests on one of
 * them cut out that byte before they apply its mask. No state is kept here: each port test asks
 * the driver again, and two tests in a row may see different words.
 */
#include "driver.h"

namespace bbs {

namespace {
constexpr const DriverParams& P = kDriverParams;

bool all_set(uint16_t value, uint16_t mask) { return (value & mask) == mask; }
}  // namespace

void port_set_speed(SerialDriver& drv, uint16_t port, uint8_t code) {
  drv.call(kSetSpeedFn, code, port);
}
void port_send(SerialDriver& drv, uint16_t port, uint8_t byte) {
  drv.call(P.send_fn, byte, port);
}
uint8_t port_receive(SerialDriver& drv, uint16_t port) {
  return static_cast<uint8_t>(drv.call(P.receive_fn, 0, port) & 0xFF);
}
uint16_t port_status(SerialDriver& drv, uint16_t port) {
  return drv.call(P.status_fn, 0, port);
}
uint16_t port_check(SerialDriver& drv, uint16_t port) {
  return drv.call(P.check_fn, 0, port);
}
void port_on(SerialDriver& drv, uint16_t port) { drv.call(kPortOnFn, 0, port); }

// Needs both bits of the mask: 0x6030 passes, while 0x6020 lacks CTS and leaves 0x2000, which is
// not 0x2010.
bool status_send_ready(uint16_t status) { return all_set(status, P.send_ready_mask); }
bool status_data_ready(uint16_t status) {
  return all_set(static_cast<uint16_t>(status >> 8), P.data_ready_mask);
}
bool status_dsr(uint16_t status) {
  return all_set(static_cast<uint16_t>(status & 0xFF), P.dsr_mask);
}
bool status_dcd(uint16_t status) {
  return all_set(static_cast<uint16_t>(status & 0xFF), P.dcd_mask);
}

bool port_send_ready(SerialDriver& drv, uint16_t port) {
  return status_send_ready(port_status(drv, port));
}
bool port_data_ready(SerialDriver& drv, uint16_t port) {
  return status_data_ready(port_status(drv, port));
}
bool port_dsr(SerialDriver& drv, uint16_t port) {
  return status_dsr(port_status(drv, port));
}

std::string absence_line(const char* program, const PortAbsence& absence) {
  // Callers print or append the result untested, so no reason must give no text at all.
  if (absence.reason.empty()) return "";
  return std::string(program) + ": " + absence.device + ": " + absence.reason + "\n";
}

CheckResult port_presence(SerialDriver& drv, uint16_t port, bool turn_on) {
  if (port_check(drv, port) != P.signature) return CheckResult::kDriverMissing;
  if (turn_on) port_on(drv, port);
  return port_dsr(drv, port) ? CheckResult::kReady : CheckResult::kDsrMissing;
}

}  // namespace bbs
