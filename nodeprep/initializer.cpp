// The send-and-wait loop of the TNC initializer and its speed codes.
#include "initializer.h"

#include <algorithm>
#include <cstring>

namespace bbs {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr char kPrompt[4] = {'c', 'm', 'd', ':'};

}  // namespace

void Initializer::handle(const std::string& line) {
  switch (line[0]) {
    case ';': break;
    case '#': port_line(line); break;
    case '/': port_set_speed(drv_, port_, speed_code(speed_value(line.substr(1)))); break;
    default: send_line(line);
  }
}

void Initializer::port_line(const std::string& line) {
  port_ = static_cast<uint16_t>(static_cast<uint8_t>(line[1]) & 0x0F);
  // A missing DSR is accepted: the check passes whenever the signature
  // comes back.
  if (port_presence(drv_, port_, false) == CheckResult::kDriverMissing)
    throw PrepError{PrepError::Why::kDriverMissing, {}, drv_.absence(port_)};
}

void Initializer::send_line(const std::string& line) {
  for (char c : line) {
    wait_send_ready();
    port_send(drv_, port_, static_cast<uint8_t>(c));
  }
  window_[0] = 0;  // a prompt that ended the last wait cannot end this one
  wait_prompt();
}

// The keyboard is read only while the port is not ready, so that an
// operator can leave a TNC that never takes a byte.
void Initializer::wait_send_ready() {
  while (!port_send_ready(drv_, port_)) {
    if (kbd_.key_waiting())
      check_escape();
    else
      idle(kWaitSend);
  }
}

void Initializer::wait_prompt() {
  while (std::memcmp(window_, kPrompt, 4) != 0) {
    bool busy = false;
    if (port_data_ready(drv_, port_)) {
      std::memmove(window_, window_ + 1, 3);
      uint8_t b = port_receive(drv_, port_);
      window_[3] = b;
      std::fputc(b, con_.out);
      if (b == '\r') std::fputc('\n', con_.out);
      busy = true;
    }
    if (kbd_.key_waiting()) {
      check_escape();
      busy = true;
    }
    if (!busy && std::memcmp(window_, kPrompt, 4) != 0) idle(kWaitData);
  }
}

void Initializer::check_escape() {
  if (kbd_.read_key() == kEsc) abort_run();
}

void Initializer::abort_run() {
  throw PrepError{PrepError::Why::kAborted, reinterpret_cast<const char*>(window_)};
}

void Initializer::idle(unsigned what) {
  // What has been shown so far reaches the screen before the run sleeps.
  std::fflush(con_.out);
  drv_.wait(port_, what, kbd_);
}

int32_t speed_value(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    v = std::min<int64_t>(v * 10 + (text[i] - '0'), INT32_MAX);
  return static_cast<int32_t>(negative ? -v : v);
}

uint8_t speed_code(int32_t v) {
  struct Band {
    int32_t from;  // lowest value of the band
    uint8_t bits;  // bits 7-5
  };
  // Above 9600 the bands reuse the codes below it; the driver gets the code
  // alone.
  static constexpr Band kBands[] = {
      {115200, 6}, {57600, 5}, {38400, 4}, {28800, 3}, {19200, 2}, {9601, 1}, {9600, 7},
      {4800, 6},   {2400, 5},  {1200, 4},  {600, 3},   {300, 2},   {150, 1}};
  uint8_t bits = 0;
  for (const Band& b : kBands) {
    if (v >= b.from) {
      bits = b.bits;
      break;
    }
  }
  return static_cast<uint8_t>(bits << 5 | 0x03);
}

}  // namespace bbs
