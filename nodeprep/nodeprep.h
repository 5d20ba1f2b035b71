// The TNC initializer: sends the lines of a TNC commands file through the
// serial driver, waiting for the TNC's "cmd:" prompt after each command;
// port lines ("#n") and speed lines ("/baud") switch port and line speed.
#pragma once

#include <cstdint>
#include <string>

#include "driver.h"
#include "keyboard.h"
#include "program.h"

namespace bbs {

/// The number of a speed line: blanks, one sign, decimal digits (as wide as
/// needed for 115200; saturates far beyond it).
int32_t speed_value(const std::string& text);
/// The function-0 code for a speed value: bits 7-5 from the band table,
/// bits 4-0 always 00011 (8 data bits, no parity, 1 stop bit). Values below
/// 150 give 0x03, the 110-baud code.
uint8_t speed_code(int32_t value);

/// The whole program: arguments as main receives them; returns the exit
/// code.
int nodeprep_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd);

}  // namespace bbs
