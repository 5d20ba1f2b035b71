// A driver and a keyboard for tests: every status bit, every received byte,
// the signature and every key can be scripted per port, every call is
// recorded, and waiting never blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "keyboard.h"

namespace bbs {

struct FakePort {
  uint16_t check_answer = 0xAA55;  // function 4 result
  uint8_t line_bits = 0x60;        // THRE and TSRE; data ready comes from rx
  uint8_t modem_bits = 0x30;       // CTS and DSR
  std::deque<uint8_t> rx;          // bytes the TNC has sent
  /// Exact status words for the next function-3 calls, before the computed
  /// one takes over again.
  std::deque<uint16_t> status_script;
  /// Bytes that arrive at the next waits, one piece per wait.
  std::deque<std::string> arrivals;
  std::string sent;  // bytes given to function 1
  std::vector<uint8_t> speed_codes;
  int on_calls = 0;
  /// What absence() tells about the port (a reason only where scripted).
  std::string device = "/dev/fake";
  std::string absent_reason;

  void feed(const std::string& bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }
};

class FakeDriver : public SerialDriver {
 public:
  struct Call {
    uint8_t ah, al;
    uint16_t dx, ax;
  };

  FakePort& port(uint16_t n) { return ports_[n]; }
  const std::vector<Call>& calls() const { return calls_; }
  /// The function codes of the recorded calls, in order.
  std::vector<uint8_t> functions() const;
  int waits() const { return waits_; }
  /// The bound of the last wait (-1: none).
  int last_wait_ms() const { return last_wait_ms_; }

  /// Runs after every byte sent (a scripted TNC answers here).
  std::function<void(FakeDriver&, uint16_t port, uint8_t byte)> on_send;
  /// Runs at every wait, after the arrivals of that wait.
  std::function<void(FakeDriver&, uint16_t port)> on_wait;
  /// A program that waits this often has hung; the wait throws instead.
  int wait_limit = 10000;

  uint16_t call(uint8_t ah, uint8_t al, uint16_t dx) override;
  void wait(uint16_t port, unsigned what, Keyboard& kbd, int max_ms) override;
  PortAbsence absence(uint16_t port) const override;

 private:
  std::map<uint16_t, FakePort> ports_;
  std::vector<Call> calls_;
  int waits_ = 0;
  int last_wait_ms_ = -1;
};

class FakeKeyboard : public Keyboard {
 public:
  /// Queues a key that shows up after `after_polls` further looks at the
  /// keyboard (0: at the next look).
  void push(uint8_t key, int after_polls = 0);
  void push_text(const std::string& keys);

  bool key_waiting() override;
  uint8_t read_key() override;
  int poll_fd() const override { return -1; }
  int polls() const { return polls_; }
  bool empty() const { return keys_.empty(); }

 private:
  struct Key {
    uint8_t value;
    int ready_at;  // poll count from which it is visible
  };
  std::deque<Key> keys_;
  int polls_ = 0;
};

}  // namespace bbs
