// The developer tools that write sample and benchmark stores: they answer
// --help without writing, write only into the folder they are given, and
// never write over a file that is there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

namespace fs = std::filesystem;

// The order of `files` matters: the overwrite test plants the first and the last entry, and counts
// on the last being what a run writes last.
struct Tool {
  const char* name;
  std::vector<std::string> files;  // what it writes into its folder
};
const Tool kSampleTools[] = {
    {.name = "mksample",
     .files = {"cfg.bbs", "dir.dat", "dir2.dat", "mb.dat", "wp.dat", "gm.txt"}},
    {.name = "mksample60",
     .files = {"dir6.dat", "mb6.dat", "wp6.dat", "cfg.bbs", "gm.txt"}},
};

// Lists folders as well as files, by path relative to `folder`. Sorted because directory iteration
// has no fixed order, so results can be compared whole.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each case runs in a fresh, empty scratch folder, so a single entry afterwards is a failure. With
// "-h store", that includes the folder "store" itself: help wins over the folder argument.
TEST(DevTools, HelpAndWrongCommandLinesWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage_on_out;  // else on standard error
  } cases[] = {
      {.args = {"--help"}, .code = 0, .usage_on_out = true},
      {.args = {"-h", "store"}, .code = 0, .usage_on_out = true},
      {.args = {}, .code = 2, .usage_on_out = false},
      {.args = {"a", "b", "c"}, .code = 2, .usage_on_out = false},
      {.args = {"--force"}, .code = 2, .usage_on_out = false},
  };
  for (const char* tool : {"mksample", "mksample60", "benchgen"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(tool) + " " + (c.args.empty() ? "" : c.args[0]));
      ScratchDir d;
      std::vector<std::string> argv = {bin(tool)};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const RunResult r = run_program(argv, d.path());
      EXPECT_EQ(r.exit_code, c.code);
      const std::string usage = "usage: " + std::string(tool) + " FOLDER";
      // rfind with position 0 can match only at the start, so this is a prefix test; the usage
      // text after FOLDER is left open.
      EXPECT_EQ((c.usage_on_out ? r.out : r.err).rfind(usage, 0), 0u) << r.out << r.err;
      EXPECT_EQ(c.usage_on_out ? r.err : r.out, "");
      EXPECT_TRUE(entries(d.path()).empty());
    }
  }
}

TEST(DevTools, SamplesGoIntoTheFolderNamed) {
  for (const Tool& tool : kSampleTools) {
    SCOPED_TRACE(tool.name);
    ScratchDir d;
    d.write("keep.txt", "of the caller");
    const RunResult r = run_program({bin(tool.name), "sample"}, d.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // "sample" is expected too because entries() lists the folder the tool had to create.
    // Comparing the full list also catches a file written beside that folder or an extra one
    // inside it.
    std::vector<std::string> want = {"keep.txt", "sample"};
    for (const std::string& f : tool.files) want.push_back("sample/" + f);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(d.path()), want);
  }
}

TEST(DevTools, AnExistingFileIsNeverWrittenOver) {
  for (const Tool& tool : kSampleTools) {
    // The last file a run writes, so that a tool which wrote as it went
    // would have written all the others first.
    for (const std::string& there : {tool.files.front(), tool.files.back()}) {
      SCOPED_TRACE(std::string(tool.name) + " " + there);
      ScratchDir d;
      d.write(there, "a store of 32767 messages");
      const RunResult r = run_program({bin(tool.name), d.path()}, d.path());
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err,
                std::string(tool.name) + ": " + d.file(there) +
                    " already exists; nothing written (give a folder without it)\n");
      // The planted file must still be the sole entry: with the last file planted, a tool that
      // checked each name just before writing it would leave the earlier ones here.
      EXPECT_EQ(entries(d.path()), std::vector<std::string>{there});
      EXPECT_EQ(d.read(there), Bytes("a store of 32767 messages"));
    }
  }
}

// An empty v70 or v60 is enough for a refusal. With v60 planted, the listing also proves that v70
// was not created before the check.
TEST(DevTools, BenchgenWantsNewFoldersForItsFileSets) {
  for (const std::string there : {"v70", "v60"}) {
    SCOPED_TRACE(there);
    ScratchDir d;
    fs::create_directory(d.file(there));
    const RunResult r = run_program({bin("benchgen"), d.path(), "32767"}, d.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "benchgen: " + d.file(there) +
                         " already exists; nothing written (give a new FOLDER)\n");
    EXPECT_EQ(entries(d.path()), std::vector<std::string>{there});
  }
}

}  // namespace
}  // namespace bbs::test
