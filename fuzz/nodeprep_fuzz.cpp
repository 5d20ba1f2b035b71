// The TNC initializer, run as the whole program in-process with the input
// as its commands file and as the TNC's replies, through the fake driver.
// Every command's reply ends in the prompt, so a run that does not end is
// a hang; what reaches each port must be what the commands file says, and
// what the run shows must be every line read and every byte received.
//
// Input: flags (bit 0: ESC comes after `esc_polls` looks at the keyboard,
// bit 1: CTS is missing on every port, which only ESC can end, bit 2: a
// stray key waits at the start), esc_polls, a 16-bit mask of the ports
// that answer the presence check, a 16-bit length, the commands file of
// that length, then replies: a length byte and that many bytes each.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fake_driver.h"
#include "nodeprep/cli.h"
#include "support.h"
#include "textstream.h"

namespace {

using bbs::FakeDriver;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint8_t ref_speed_code(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 1000000000; ++i)
    v = v * 10 + (text[i] - '0');
  if (neg) v = -v;
  uint8_t bits = v >= 115200  ? 6
                 : v >= 57600 ? 5
                 : v >= 38400 ? 4
                 : v >= 28800 ? 3
                 : v >= 19200 ? 2
                 : v > 9600   ? 1
                 : v == 9600  ? 7
                 : v >= 4800  ? 6
                 : v >= 2400  ? 5
                 : v >= 1200  ? 4
                 : v >= 600   ? 3
                 : v >= 300   ? 2
                 : v >= 150   ? 1
                              : 0;
  return static_cast<uint8_t>(bits << 5 | 0x03);
}

// What the commands file sends to each port and sets as its speed, up to
// the port line that finds no driver (then `missing` is set), and what the
// run shows: every line as read, and the TNC's bytes up to each prompt
// (a CR shown as CR LF), through the one four-byte prompt window.
struct Model {
  std::map<uint16_t, std::string> sent;
  std::map<uint16_t, std::string> speeds;
  std::string shown;
  bool missing = false;
};

Model model(std::string_view cmd, uint16_t present, std::deque<std::string> replies) {
  Model m;
  bbs::DosTextStream in;
  in.open_memory(cmd);
  std::string line;
  uint16_t port = 0;
  std::map<uint16_t, std::deque<char>> rx;
  char window[4] = {0, 0, 0, 0};
  while (in.gets(line, 199) == bbs::DosTextStream::kLine) {
    if (size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
    if (line.empty()) continue;
    m.shown += line;
    if (line.back() == '\n') line.pop_back();
    line.push_back('\r');
    if (line[0] == ';') continue;
    if (line[0] == '#') {
      port = static_cast<uint8_t>(line[1]) & 0x0F;
      if (!(present >> port & 1)) {
        m.missing = true;
        break;
      }
    } else if (line[0] == '/') {
      m.speeds[port].push_back(static_cast<char>(ref_speed_code(line.substr(1))));
    } else {
      m.sent[port] += line;
      std::string reply;
      if (!replies.empty()) {
        reply = replies.front();
        replies.pop_front();
      }
      reply += "cmd:";
      rx[port].insert(rx[port].end(), reply.begin(), reply.end());
      window[0] = 0;
      while (std::memcmp(window, "cmd:", 4) != 0) {
        char b = rx[port].front();
        rx[port].pop_front();
        std::memmove(window, window + 1, 3);
        window[3] = b;
        m.shown.push_back(b);
        if (b == '\r') m.shown.push_back('\n');
      }
    }
  }
  return m;
}

bool is_prefix(const std::string& a, const std::string& b) {
  return b.compare(0, a.size(), a) == 0;
}

// An output stream into memory, read back after the run.
struct Capture {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  ~Capture() {
    if (f) std::fclose(f);
    std::free(buf);
  }
  std::string text() {
    std::fflush(f);
    return std::string(buf, len);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bbs::fuzz;
  if (size < 6) return 0;
  const bool esc = data[0] & 1, no_cts = data[0] & 2, stray = data[0] & 4;
  const int esc_polls = data[1] * 4;
  const uint16_t present = le16(data + 2);
  std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
  size_t cmd_len = std::min<size_t>(le16(data + 4), rest.size());
  std::string_view cmd = rest.substr(0, cmd_len);
  rest.remove_prefix(cmd_len);
  std::deque<std::string> replies;
  while (!rest.empty()) {
    size_t n = std::min<size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
    replies.emplace_back(rest.substr(1, n));
    rest.remove_prefix(1 + n);
  }

  const std::deque<std::string> replies_given = replies;
  const std::string cfg_path = write_scratch_cfg(0);
  const std::string cmd_path = scratch_file("tnc.cmd");
  write_file(cmd_path, cmd);

  FakeDriver drv;
  drv.wait_limit = 4000;
  for (uint16_t p = 0; p < 16; ++p) {
    drv.port(p).check_answer = (present >> p & 1) ? 0xAA55 : 0x0000;
    if (no_cts) drv.port(p).modem_bits = 0x20;
  }
  drv.on_send = [&replies](FakeDriver& d, uint16_t port, uint8_t byte) {
    if (byte != '\r') return;
    std::string reply;
    if (!replies.empty()) {
      reply = replies.front();
      replies.pop_front();
    }
    d.port(port).feed(reply + "cmd:");
  };
  bbs::FakeKeyboard kbd;
  if (stray) kbd.push('x');
  // Without CTS nothing can be sent, so only ESC ends the run.
  if (esc || no_cts) kbd.push(0x1B, esc_polls);

  Capture out, err;
  bbs::Console con{out.f, err.f};
  const char* argv[] = {"nodeprep", cmd_path.c_str(), cfg_path.c_str()};
  int rc = -1;
  try {
    rc = bbs::nodeprep_main(3, argv, con, drv, kbd);
  } catch (const std::runtime_error&) {
    fail("the initializer waited for something that never comes", __FILE__, __LINE__);
  }

  const Model m = model(cmd, present, replies_given);
  const std::string error = err.text();
  FUZZ_CHECK(rc == 0 || rc == 1);
  for (uint16_t p = 0; p < 16; ++p) {
    const std::string& sent = drv.port(p).sent;
    std::string speeds(drv.port(p).speed_codes.begin(), drv.port(p).speed_codes.end());
    auto want_sent = m.sent.find(p), want_speeds = m.speeds.find(p);
    const std::string none;
    const std::string& ws = want_sent == m.sent.end() ? none : want_sent->second;
    const std::string& wsp = want_speeds == m.speeds.end() ? none : want_speeds->second;
    if (rc == 0) {
      FUZZ_CHECK(sent == ws && speeds == wsp);
    } else {
      FUZZ_CHECK(is_prefix(sent, ws) && is_prefix(speeds, wsp));
    }
  }
  if (rc == 0) {
    FUZZ_CHECK(!m.missing && error.empty());
    const std::string shown = out.text();
    const size_t start = shown.find("Reading file.\n");
    FUZZ_CHECK(start != std::string::npos && shown.substr(start + 14) == m.shown);
  } else if (error.rfind("\aabort\n\n[", 0) == 0) {
    FUZZ_CHECK(esc || no_cts);
    FUZZ_CHECK(error.size() <= 9 + 4 + 2 && error.substr(error.size() - 2) == "]\n");
  } else {
    FUZZ_CHECK(m.missing && error == "\aMBBIOS not found\n");
  }
  return 0;
}
