// The send-and-wait loop of the TNC initializer and its speed codes.
#include "initializer.h"

#include <algorithm>
#include <climits>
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
  received_ = 0;
  wait_prompt();
}

// The keyboard is read only while the port is not ready, so that an
// operator can leave a TNC that never takes a byte.
void Initializer::wait_send_ready() {
  const TimePoint end = deadline();
  while (!port_send_ready(drv_, port_)) {
    if (kbd_.key_waiting()) {
      check_escape();
    } else {
      check_deadline(end, PrepError::Why::kNotReady);
      idle(kWaitSend, end);
    }
  }
}

// The limit counts from the send, not from the last byte: a TNC that keeps
// talking without a prompt must not hold an unattended run either.
void Initializer::wait_prompt() {
  const TimePoint end = deadline();
  while (std::memcmp(window_, kPrompt, 4) != 0) {
    bool busy = false;
    if (port_data_ready(drv_, port_)) {
      std::memmove(window_, window_ + 1, 3);
      uint8_t b = port_receive(drv_, port_);
      window_[3] = b;
      ++received_;
      std::fputc(b, con_.out);
      if (b == '\r') std::fputc('\n', con_.out);
      busy = true;
    }
    if (kbd_.key_waiting()) {
      check_escape();
      busy = true;
    }
    if (std::memcmp(window_, kPrompt, 4) == 0) break;
    check_deadline(end, PrepError::Why::kNoPrompt);
    if (!busy) idle(kWaitData, end);
  }
}

Initializer::TimePoint Initializer::deadline() const {
  if (limit_.limit.count() <= 0) return TimePoint::max();
  return limit_.now() + limit_.limit;
}

void Initializer::check_deadline(TimePoint end, PrepError::Why why) const {
  if (end == TimePoint::max() || limit_.now() < end) return;
  std::fflush(con_.out);
  PrepError e(why, {}, drv_.absence(port_));
  e.port = port_;
  e.seconds = limit_.limit.count();
  e.received = received_;
  throw e;
}

void Initializer::check_escape() {
  if (kbd_.read_key() == kEsc) abort_run();
}

void Initializer::abort_run() {
  throw PrepError{PrepError::Why::kAborted, reinterpret_cast<const char*>(window_)};
}

void Initializer::idle(unsigned what, TimePoint end) {
  // What has been shown so far reaches the screen before the run sleeps.
  std::fflush(con_.out);
  int max_ms = -1;
  if (end != TimePoint::max()) {
    // Rounded up, so that the wait does not wake just short of the end.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - limit_.now()).count();
    max_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }
  drv_.wait(port_, what, kbd_, max_ms);
}

std::chrono::seconds parse_wait(const char* value, bool& refused) {
  refused = false;
  if (value == nullptr || *value == '\0') return kDefaultWait;
  long long v = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9' && v <= kMaxWaitSeconds; ++p) v = v * 10 + (*p - '0');
  if (*p != '\0' || v < 1 || v > kMaxWaitSeconds) {
    refused = true;
    return kDefaultWait;
  }
  return std::chrono::seconds(v);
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
