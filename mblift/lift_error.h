// Why a conversion stops before its end. The converter's entry function
// turns each into its text and exit code 1.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

namespace bbs {

struct LiftError : Error {
  enum class Why {
    kOpenDir6,         // the 0.60 dir file cannot be opened
    kOpenMb6,          // the 0.60 mb file cannot be opened
    kOpenWp6,          // the 0.60 WP file cannot be opened
    kReadDir6,         // a read of the 0.60 dir file failed or fell short
    kReadMb6,          // a read of the 0.60 mb file failed
    kReadWp6,          // a read of the 0.60 WP file failed or fell short
    kSourceIsTarget,   // a 0.60 file is one of the 0.70 files to be written
    kNumberMismatch,   // a dir6 record's number is not its position
    kUnfinishedSweep,  // a stopped mbsweep run waits to be finished
  };
  explicit LiftError(Why why, std::string path = {}, int errnum = 0,
                     uint64_t position = 0, uint16_t number = 0)
      : Error("conversion stopped"),
        why(why),
        path(std::move(path)),
        errnum(errnum),
        position(position),
        number(number) {}
  Why why;
  std::string path = {};  // the 0.60 file (not for kUnfinishedSweep)
  int errnum = 0;         // errno of the failing call; 0 for a short read
  uint64_t position = 0;  // kNumberMismatch: the record's position
  uint16_t number = 0;    // kNumberMismatch: the number it holds
};

}  // namespace bbs
