/*
 * Hands nodeprep_main the terminal keyboard, the POSIX serial driver and the wait settings, all
 * built inside the callback that run_main receives.
 */
#include <cstdlib>

#include "cli.h"
#include "posix_driver.h"

int main(int argc, char** argv) {
  return bbs::run_main("nodeprep", [&] {
    bbs::TerminalKeyboard kbd(bbs::TerminalKeyboard::Mode::kNoEcho);
    bbs::PosixDriver drv(bbs::port_device_from_env, bbs::trace_path_from_env());
    bbs::PrepEnv env;
    env.terminal = kbd.is_terminal();
    env.wait = std::getenv("NODEPREP_WAIT");
    return bbs::nodeprep_main(argc, argv, bbs::Console{}, drv, kbd, env);
  });
}
