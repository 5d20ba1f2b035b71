// Every exception that leaves a program's body ends in run_program with a
// defined exit code and a line of the program's own.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "program.h"

namespace bbs {
namespace {

// The one type that the program's own handler takes; the other exceptions fall to the common
// handling of run_program.
struct OwnError : Error {
  OwnError() : Error("own") {}
};

// The stream stands at its end after the writing, hence the rewind. `c` is an int so that a byte
// 0xFF is not taken for EOF.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
  return text;
}

template <class Throw>
std::pair<int, std::string> run(Throw&& thrower) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int code = run_program<OwnError>(
      Console{out, err}, Invocation{"mbsweep", "cfg.bbs"},
      [&]() -> int {
        thrower();
        return 0;
      },
      [](const OwnError&) {
        return Exit{3, "own\n"};
      });
  // A tmpfile disappears when it is closed, so its text is read first.
  std::string text = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return {code, text};
}

TEST(RunProgram, EveryExceptionEndsWithACodeAndALine) {
  EXPECT_EQ(run([] { throw OwnError(); }), std::make_pair(3, std::string("own\n")));
  EXPECT_EQ(run([] { throw std::bad_alloc(); }),
            std::make_pair(16, std::string("mbsweep: out of memory\n")));
  EXPECT_EQ(run([] { throw std::runtime_error("broken"); }),
            std::make_pair(16, std::string("mbsweep: broken\n")));
  // An int carries no message, so the line can only speak of an unknown failure; the code is 16 as
  // for the standard exceptions.
  EXPECT_EQ(run([] { throw 7; }),
            std::make_pair(16, std::string("mbsweep: stopped by an unknown failure\n")));
}

}  // namespace
}  // namespace bbs
