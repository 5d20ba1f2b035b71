#include <clocale>

#include "cli.h"
#include "posix_driver.h"

int main(int argc, char** argv) {
  // Only the character set: the exit hint is written in the console's.
  std::setlocale(LC_CTYPE, "");
  return bbs::run_main("nodeterm", [&] {
    // Raw keys for the whole run: CTRL-C and the other control keys go to
    // the TNC, and nothing is echoed but what the TNC sends back.
    bbs::TerminalKeyboard kbd(bbs::TerminalKeyboard::Mode::kRaw);
    bbs::PosixDriver drv(bbs::port_device_from_env, bbs::trace_path_from_env());
    return bbs::nodeterm_main(argc, argv, bbs::Console{}, drv, kbd);
  });
}
