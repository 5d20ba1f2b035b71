// --help and --version of every program: answered before anything is read
// or written, on standard output, exit code 0.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testutil.h"

namespace bbs::test {
namespace {

// The usage text a program shows for a wrong argument count, after its
// four banner lines; nodeterm, which has no wrong count, has its own.
std::string usage_of(const std::string& name) {
  if (name == "nodeterm")
    return "Usage:\n"
           "nodeterm [(port)]\n"
           "        port  serial port 0-3: the low two bits of its first character\n"
           "CTRL-] quits.\n";
  ScratchDir d;
  const RunResult r = run_program({bin(name)}, d.path());
  size_t at = 0;
  for (int line = 0; line < 4 && at != std::string::npos; ++line)
    at = r.out.find('\n', at) + 1;
  EXPECT_EQ(r.exit_code, 1) << name;
  EXPECT_EQ(r.out.compare(at, 7, "Usage:\n"), 0) << name << ": " << r.out;
  return r.out.substr(at);
}

const char* const kPrograms[] = {"mbsweep", "mblift", "nodeprep", "nodeterm"};

bool folder_is_empty(const ScratchDir& d) { return std::filesystem::is_empty(d.path()); }

TEST(HelpAndVersion, EveryProgramAnswersBeforeReadingAnything) {
  for (const std::string name : kPrograms) {
    SCOPED_TRACE(name);
    // No CFG.BBS and no port: the answer needs neither, and leaves nothing
    // behind, not even the trace file it names.
    ScratchDir d;
    const std::vector<std::string> env = {"MBBIOS_PORT0=" + d.file("ttyNone"),
                                          "MBBIOS_TRACE=" + d.file("trace")};
    RunResult help = run_program({bin(name), "--help"}, d.path(), "", env);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out, usage_of(name) + "\nThe manual: man " + name + "\n");
    EXPECT_EQ(help.err, "");
    RunResult version = run_program({bin(name), "--version", "more"}, d.path(), "", env);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, name + " (OSKELD BBS SYSTEM  Version 0.70beta5)\n");
    EXPECT_EQ(version.err, "");
    EXPECT_TRUE(folder_is_empty(d));
  }
  // mbcheck has options of its own; the simulator is installed with the
  // programs and answers the same way.
  for (const char* prog : {"mbcheck", "tncsim"}) {
    SCOPED_TRACE(prog);
    ScratchDir d;
    RunResult help = run_program({bin(prog), "--help"}, d.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\nThe manual: man " + std::string(prog) + "\n"),
              std::string::npos);
    RunResult version = run_program({bin(prog), "--version"}, d.path());
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out,
              std::string(prog) + " (OSKELD BBS SYSTEM  Version 0.70beta5)\n");
    EXPECT_TRUE(folder_is_empty(d));
  }
}

TEST(HelpAndVersion, OnlyTheWholeFirstArgumentCounts) {
  // "--helpme" is a mode character '-' to mbsweep, and "--help" after the
  // mode is the name of a configuration file: both as they always were.
  ScratchDir d;
  RunResult mode = run_program({bin("mbsweep"), "--helpme"}, d.path());
  EXPECT_EQ(mode.exit_code, 16);  // no cfg.bbs here: the load fails first
  EXPECT_EQ(mode.err,
            "\aFile I/O error:  mode: open file: cfg\nAbort end. \nmbsweep: cfg.bbs: " +
                reason(ENOENT) + "\n");
  RunResult cfg = run_program({bin("mbsweep"), "0", "--help"}, d.path());
  EXPECT_EQ(cfg.exit_code, 16);
  EXPECT_EQ(cfg.err,
            "\aFile I/O error:  mode: open file: cfg\nAbort end. \nmbsweep: --help: " +
                reason(ENOENT) + "\n");
}

}  // namespace
}  // namespace bbs::test
