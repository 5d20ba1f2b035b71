// Command line, commands file and the send-and-wait loop of the TNC
// initializer.
#include "nodeprep.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "config.h"
#include "textstream.h"

namespace bbs {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "nodeprep (cmd) [(cfg)]\n"
    "        cmd   initialize TNC commands file\n"
    "        cfg   TARVEN configuration file\n";

constexpr uint8_t kEsc = 0x1B;
constexpr char kPrompt[4] = {'c', 'm', 'd', ':'};

/// One run's state: the current port and the last four bytes received.
class Initializer {
 public:
  Initializer(const Console& con, SerialDriver& drv, Keyboard& kbd)
      : con_(con), drv_(drv), kbd_(kbd) {}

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

void Initializer::handle(const std::string& line) {
  switch (line[0]) {
    case ';':
      break;
    case '#':
      port_line(line);
      break;
    case '/':
      port_set_speed(drv_, port_, speed_code(speed_value(line.substr(1))));
      break;
    default:
      send_line(line);
  }
}

void Initializer::port_line(const std::string& line) {
  port_ = static_cast<uint16_t>(static_cast<uint8_t>(line[1]) & 0x0F);
  // A missing DSR is accepted: the check passes whenever the signature
  // comes back.
  if (port_presence(drv_, port_, false) == CheckResult::kDriverMissing)
    throw ExitRequest{1, "\aMBBIOS not found\n" + absence_line("nodeprep", drv_.absence(port_))};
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
  std::string shown(reinterpret_cast<const char*>(window_));
  throw ExitRequest{1, "\aabort\n\n[" + shown + "]\n"};
}

void Initializer::idle(unsigned what) {
  // What has been shown so far reaches the screen before the run sleeps.
  std::fflush(con_.out);
  drv_.wait(port_, what, kbd_);
}

}  // namespace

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
      {115200, 6}, {57600, 5}, {38400, 4}, {28800, 3}, {19200, 2}, {9601, 1},
      {9600, 7},   {4800, 6},  {2400, 5},  {1200, 4},  {600, 3},   {300, 2},
      {150, 1}};
  uint8_t bits = 0;
  for (const Band& b : kBands) {
    if (v >= b.from) {
      bits = b.bits;
      break;
    }
  }
  return static_cast<uint8_t>(bits << 5 | 0x03);
}

int nodeprep_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd) {
  if (const std::string info = help_or_version(argc, argv, "nodeprep", kUsage); !info.empty()) {
    std::fputs(info.c_str(), con.out);
    return 0;
  }
  return run_main(con, [&]() -> int {
    print_banner(con, "TNC initializer",
                 "Sends a TNC commands file to the TNC and shows its answers.");
    if (argc != 2 && argc != 3) {
      std::fputs(kUsage, con.out);
      return 1;
    }
    std::fputs("Reading file.\n", con.out);
    check_name_length(argv[1]);
    Config cfg;
    load_config(cfg, argc == 3 ? argv[2] : nullptr);
    cfg.msg_path = argv[1];

    DosTextStream in;
    // A folder opens on POSIX but is no file to read commands from.
    struct stat st {};
    bool folder = stat(cfg.msg_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (folder || !in.open(cfg.msg_path))
      throw ExitRequest{1, "\aCan't open TNC commands file\n"};
    Initializer init(con, drv, kbd);
    std::string line;
    for (;;) {
      DosTextStream::Result r = in.gets(line, 199);
      if (r == DosTextStream::kEnd) break;
      if (r == DosTextStream::kError)
        throw ExitRequest{1, "\aCan't read TNC commands file\n"};
      // The line is a C string to the TNC: a NUL byte ends it.
      if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
      if (line.empty()) continue;
      std::fputs(line.c_str(), con.out);
      if (line.back() == '\n') line.pop_back();
      line.push_back('\r');
      init.handle(line);
    }
    in.close();
    return 0;
  });
}

}  // namespace bbs
