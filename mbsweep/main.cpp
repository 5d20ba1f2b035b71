/*
 * Runs the program on a default Console and the system clock, returning its result as exit code.
 */
#include "cli.h"

int main(int argc, char** argv) {
  return bbs::mbsweep_main(argc, argv, bbs::Console{}, bbs::system_clock());
}
