// The TNC initializer's command line: nodeprep (cmd) [(cfg)]. It sends the
// lines of a TNC commands file through the serial driver, waiting for the
// TNC's "cmd:" prompt after each command; port lines ("#n") and speed
// lines ("/baud") switch port and line speed.
#pragma once

#include "driver.h"
#include "keyboard.h"
#include "program.h"

namespace bbs {

/// The whole program: arguments as main receives them; returns the exit
/// code.
int nodeprep_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd);

}  // namespace bbs
