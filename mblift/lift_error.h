// Why a conversion stops before its end. The converter's entry function
// turns each into its text and exit code 1.
#pragma once

#include <cstdint>

namespace bbs {

struct LiftError {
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
  Why why;
  uint64_t position = 0;  // kNumberMismatch: the record's position
  uint16_t number = 0;    // kNumberMismatch: the number it holds
};

}  // namespace bbs
