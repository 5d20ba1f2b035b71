/*
 * Answers driver calls from per-port scripts and queues held in memory. A call takes its result
 * from the port's state, is recorded, and only then reaches the test's send hook. Waiting does not
 * sleep: it moves one scripted arrival into the receive queue, so polling code advances wait by
 * wait. The keyboard counts delays in looks, not milliseconds.
 */
#include "fake_driver.h"

#include <stdexcept>

namespace bbs {

std::vector<uint8_t> FakeDriver::functions() const {
  std::vector<uint8_t> out;
  for (const Call& c : calls_) out.push_back(c.ah);
  return out;
}

uint16_t FakeDriver::call(uint8_t ah, uint8_t al, uint16_t dx) {
  const DriverParams& P = kDriverParams;
  FakePort& p = ports_[dx];
  uint16_t ax = 0;
  if (ah == P.check_fn) {
    ax = p.check_answer;
  } else if (ah == P.status_fn) {
    if (!p.status_script.empty()) {
      ax = p.status_script.front();
      p.status_script.pop_front();
    } else {
      // Line status goes in the high byte: line bits 0x60 with a byte queued and modem bits 0x30
      // give 0x6130.
      ax = static_cast<uint16_t>((p.line_bits | (p.rx.empty() ? 0 : 1)) << 8 |
                                 p.modem_bits);
    }
  } else if (ah == P.receive_fn) {
    if (p.rx.empty()) {
      ax = status_bit::kTimeout;
    } else {
      ax = p.rx.front();
      p.rx.pop_front();
    }
  } else if (ah == P.send_fn) {
    p.sent.push_back(static_cast<char>(al));
    ax = al;
  } else if (ah == kSetSpeedFn) {
    p.speed_codes.push_back(al);
  } else if (ah == kPortOnFn) {
    ++p.on_calls;
  }
  calls_.push_back({ah, al, dx, ax});
  if (ah == P.send_fn && on_send) on_send(*this, dx, al);
  return ax;
}

PortAbsence FakeDriver::absence(uint16_t port) const {
  auto it = ports_.find(port);
  if (it == ports_.end()) return {};
  return {it->second.device, it->second.absent_reason};
}

void FakeDriver::wait(uint16_t port, unsigned, Keyboard&, int max_ms) {
  last_wait_ms_ = max_ms;
  if (++waits_ > wait_limit)
    throw std::runtime_error("waits for something that never comes");
  FakePort& p = ports_[port];
  if (!p.arrivals.empty()) {
    p.feed(p.arrivals.front());
    p.arrivals.pop_front();
  }
  if (on_wait) on_wait(*this, port);
}

void FakeKeyboard::push(uint8_t key, int after_polls) {
  keys_.push_back({key, polls_ + after_polls});
}

void FakeKeyboard::push_text(const std::string& keys) {
  for (char c : keys) push(static_cast<uint8_t>(c));
}

bool FakeKeyboard::key_waiting() {
  ++polls_;
  // Only the front key is tested, so a later key with a shorter delay stays behind it. A key
  // pushed after 5 polls with a delay of 2 shows at the eighth.
  return !keys_.empty() && polls_ > keys_.front().ready_at;
}

uint8_t FakeKeyboard::read_key() {
  if (keys_.empty()) return 0;
  uint8_t k = keys_.front().value;
  keys_.pop_front();
  return k;
}

}  // namespace bbs
