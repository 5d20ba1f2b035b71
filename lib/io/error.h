// The base of every error that the programs throw on purpose.
#pragma once

#include <exception>

namespace bbs {

/// What a typed error derives from: a failure that a program's entry
/// function (run_program) turns into its own text and exit code. what()
/// names only the kind of failure; the text is the program's.
class Error : public std::exception {
 public:
  explicit Error(const char* kind) noexcept : kind_(kind) {}
  const char* what() const noexcept override { return kind_; }

 private:
  const char* kind_;
};

}  // namespace bbs
