// The TNC initializer's command line: nodeprep (cmd) [(cfg)]. It sends the
// lines of a TNC commands file through the serial driver, waiting for the
// TNC's "cmd:" prompt after each command; port lines ("#n") and speed
// lines ("/baud") switch port and line speed.
#pragma once

#include <chrono>
#include <functional>

#include "driver.h"
#include "keyboard.h"
#include "program.h"

namespace bbs {

/// What the run takes from outside its command line.
struct PrepEnv {
  /// Standard input is a terminal, where ESC can end a wait: the waits for
  /// the TNC then have no limit.
  bool terminal = true;
  /// The value of NODEPREP_WAIT (null when unset): the limit, in seconds,
  /// of each wait without a terminal.
  const char* wait = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

/// The whole program: arguments as main receives them; returns the exit
/// code.
int nodeprep_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd, const PrepEnv& env = {});

}  // namespace bbs
