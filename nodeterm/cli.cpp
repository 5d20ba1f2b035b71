// Presence check and the key-status-receive loop of the TNC terminal.
#include "cli.h"

#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>

namespace bbs {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "nodeterm [(port)]\n"
    "        port  serial port 0-3: the low two bits of its first character\n"
    "CTRL-] quits.\n";

constexpr uint8_t kQuitKey = 0x1D;  // CTRL-]
// "CTRL-]" and the Japanese for "quit with", then a line feed: in
// Shift-JIS, the console's character set where the program comes from, and
// the same words in UTF-8 for today's terminals.
constexpr char kExitHintShiftJis[] = "CTRL-]\x82\xC5\x8F\x49\x97\xB9\n";
constexpr char kExitHintUtf8[] = "CTRL-]\xE3\x81\xA7\xE7\xB5\x82\xE4\xBA\x86\n";

// Both streams on one terminal device, where the operator sees them mixed.
bool same_terminal(std::FILE* a, std::FILE* b) {
  const int fa = fileno(a), fb = fileno(b);
  if (fa < 0 || fb < 0 || !isatty(fa) || !isatty(fb)) return false;
  struct stat sa {
  }, sb{};
  return fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

const char* exit_hint(const char* codeset) {
  const bool utf8 =
      codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
  return utf8 ? kExitHintUtf8 : kExitHintShiftJis;
}

uint16_t terminal_port(int argc, const char* const* argv) {
  if (argc < 2) return 0;
  return static_cast<uint16_t>(static_cast<uint8_t>(argv[1][0]) & 0x03);
}

namespace {

int terminal(int argc, const char* const* argv, const Console& con, SerialDriver& drv,
             Keyboard& kbd) {
  const uint16_t port = terminal_port(argc, argv);
  CheckResult check = port_presence(drv, port, true);
  if (check != CheckResult::kReady) {
    std::fprintf(con.out, "error %d", static_cast<int>(check));
    std::fflush(con.out);
    if (check == CheckResult::kDriverMissing) {
      const std::string why = absence_line("nodeterm", drv.absence(port));
      // "error 1" has no line end: on a shared screen the reason starts a
      // line of its own.
      if (!why.empty() && same_terminal(con.out, con.err)) std::fputc('\n', con.err);
      std::fputs(why.c_str(), con.err);
      std::fflush(con.err);
    }
    return 1;
  }
  std::fputs(exit_hint(nl_langinfo(CODESET)), con.err);
  std::fflush(con.err);
  // The hint ends as a console line; what the TNC sends from here on is
  // shown with no translation of any kind, so its LF stays a bare LF.
  kbd.pass_output_unchanged();

  bool bell_rung = false;
  for (;;) {
    bool key_read = false;
    uint8_t key = 0;
    if (kbd.key_waiting()) {
      key = kbd.read_key();  // 0 leads an extended key: no key this pass
      key_read = true;
    }
    if (key == kQuitKey) break;
    if (key != 0) port_send(drv, port, key);

    uint16_t st = port_status(drv, port);
    if (!bell_rung && status_dcd(st)) {
      bell_rung = true;
      std::fputs("\a\a\a", con.out);
    }
    bool data = status_data_ready(st);
    uint8_t received = data ? port_receive(drv, port) : 0;
    if (received != 0) std::fputc(received, con.out);

    if (!key_read && !data) {
      // Nothing came in this pass: show what there is and sleep until the
      // TNC or the operator has something.
      std::fflush(con.out);
      drv.wait(port, kWaitData | (bell_rung ? 0u : unsigned{kWaitModem}), kbd, -1);
    }
  }
  std::fflush(con.out);
  return 0;
}

}  // namespace

int nodeterm_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd) {
  if (print_help_or_version(con, argc, argv, "nodeterm", kUsage)) return 0;
  const Invocation run{"nodeterm", "", true};
  return run_program(con, run, [&] { return terminal(argc, argv, con, drv, kbd); });
}

}  // namespace bbs
