// How the test support starts built programs under an emulator: only
// executables of the test's own machine get the emulator in front, and the
// loader's variables go to the emulated program, not to the emulator.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

namespace bbs::test {
namespace {

using Words = std::vector<std::string>;

// Sets BBS_TEST_EMULATOR for one test and puts the old value back.
class EmulatorVariable {
 public:
  explicit EmulatorVariable(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    setenv(kName, value, 1);
  }
  ~EmulatorVariable() {
    if (old_)
      setenv(kName, old_->c_str(), 1);
    else
      unsetenv(kName);
  }
  EmulatorVariable(const EmulatorVariable&) = delete;
  EmulatorVariable& operator=(const EmulatorVariable&) = delete;

 private:
  static constexpr const char* kName = "BBS_TEST_EMULATOR";
  std::optional<std::string> old_;
};

TEST(Emulator, PrefixIsTheVariableSplitOnSpaces) {
  EmulatorVariable v("  emu   -L /target/root ");
  EXPECT_EQ(emulator_prefix(), (Words{"emu", "-L", "/target/root"}));
}

TEST(Emulator, OnlyExecutablesOfThisTestsMachineAreWrapped) {
  EmulatorVariable v("emu -L /r");
  ScratchDir dir;
  dir.write("script", "#!/bin/sh\nexit 0\n");
  dir.write("short",
            "\x7f"
            "EL");
  // /proc/self/exe is this test's executable, emulated or not.
  const std::string self = "/proc/self/exe";
  EXPECT_EQ(spawn_argv({self, "a b", "2"}), (Words{"emu", "-L", "/r", self, "a b", "2"}));
  EXPECT_EQ(spawn_argv({dir.file("script"), "x"}), (Words{dir.file("script"), "x"}));
  EXPECT_EQ(spawn_argv({dir.file("short")}), (Words{dir.file("short")}));
  EXPECT_EQ(spawn_argv({dir.file("missing")}), (Words{dir.file("missing")}));
  EXPECT_EQ(spawn_argv({}), Words{});
}

TEST(Emulator, LoaderVariablesGoToTheEmulatedProgram) {
  EmulatorVariable v("emu");
  const std::string self = "/proc/self/exe";
  Words env = {"BBS_TEST_NOW=250601120000", "LD_PRELOAD=/x/shim.so", "OLD_LD=1",
               "LD_LIBRARY_PATH=/x"};
  EXPECT_EQ(spawn_argv({self, "0"}, env), (Words{"emu", "-E", "LD_PRELOAD=/x/shim.so",
                                                 "-E", "LD_LIBRARY_PATH=/x", self, "0"}));
  EXPECT_EQ(env, (Words{"BBS_TEST_NOW=250601120000", "OLD_LD=1"}));

  // A program that is not wrapped keeps its environment as given.
  ScratchDir dir;
  dir.write("script", "#!/bin/sh\n");
  Words kept = {"LD_PRELOAD=/x/shim.so"};
  EXPECT_EQ(spawn_argv({dir.file("script")}, kept), Words{dir.file("script")});
  EXPECT_EQ(kept, Words{"LD_PRELOAD=/x/shim.so"});
}

TEST(Emulator, EmptyVariableMeansNoEmulator) {
  EmulatorVariable v("");
  EXPECT_TRUE(emulator_prefix().empty());
  EXPECT_EQ(spawn_argv({"/proc/self/exe"}), Words{"/proc/self/exe"});
}

}  // namespace
}  // namespace bbs::test
