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

/// The exit hint in the console's character set: UTF-8 when `codeset`
/// (nl_langinfo(CODESET) of the locale) names it, else the Shift-JIS bytes
/// the hint has always had (the C locale included).
const char* exit_hint(const char* codeset);

/// The whole program: arguments as main receives them; returns the exit
/// code (0 after CTRL-]). The hint follows the LC_CTYPE locale in force, so
/// main sets it from the environment first.
int nodeterm_main(int argc, const char* const* argv, const Console& con,
                  SerialDriver& drv, Keyboard& kbd);

}  // namespace bbs
