// The TNC terminal: what the operator types goes to the TNC byte by byte,
// what the TNC sends is shown as it comes, until CTRL-] is typed.
#pragma once

#include <cstdint>

#include "driver.h"
#include "keyboard.h"
#include "program.h"

namespace bbs {

/// The port an argument selects: the low two bits of its first character.
uint16_t terminal_port(int argc, const char* const* argv);

/// The whole program: arguments as main receives them; returns the exit
/// code (0 after CTRL-]).
int nodeterm_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd);

}  // namespace bbs
