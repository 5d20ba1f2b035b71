#include <cstdio>
#include <exception>

#include "cli.h"
#include "posix_driver.h"

int main(int argc, char** argv) {
  try {
    bbs::TerminalKeyboard kbd(bbs::TerminalKeyboard::Mode::kNoEcho);
    bbs::PosixDriver drv(bbs::port_device_from_env, bbs::trace_path_from_env());
    return bbs::nodeprep_main(argc, argv, bbs::Console{}, drv, kbd);
  } catch (const std::exception& e) {
    // Caught here so that the keyboard's destructor has put the terminal
    // back before the message appears.
    std::fprintf(stderr, "nodeprep: %s\n", e.what());
    return 1;
  }
}
