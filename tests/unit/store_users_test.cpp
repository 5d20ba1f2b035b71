// The users of a store's files: another process that holds one open, under
// any of its names, and the report that names it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "store_users.h"
#include "testutil.h"

namespace bbs {
namespace {

using test::ScratchDir;

using test::Holder;

TEST(StoreUsers, FindsAnotherProcessThatHoldsAFileOpen) {
  ScratchDir dir;
  dir.write("dir.dat", "d");
  dir.write("mb.dat", "m");
  const std::vector<std::string> paths = {dir.file("dir.dat"), dir.file("missing.dat"),
                                          dir.file("mb.dat")};
  // This process holding a file open does not count.
  const int own = ::open(paths[0].c_str(), O_RDONLY);
  EXPECT_FALSE(find_store_user(paths).has_value());
  ::close(own);  // the child below would inherit it

  Holder holder(Holder::kOpenFile, paths[2]);
  ASSERT_TRUE(holder.ok());
  std::optional<StoreUser> user = find_store_user(paths);
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->path, paths[2]);
  EXPECT_EQ(user->pid, holder.pid());
  EXPECT_FALSE(user->program.empty());
  // The same file under another name is the same file.
  ASSERT_EQ(::link(paths[2].c_str(), dir.file("alias.dat").c_str()), 0);
  user = find_store_user({dir.file("alias.dat")});
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->path, dir.file("alias.dat"));

  try {
    refuse_store_in_use(paths);
    ADD_FAILURE() << "no StoreInUse";
  } catch (const StoreInUse& e) {
    EXPECT_EQ(store_in_use_report(e), "\astore in use: " + paths[2] + " is open in " +
                                          e.user.program + " (pid " +
                                          std::to_string(holder.pid()) + ")\n");
  }
}

// The lease says whether anyone holds a file; the run's own descriptor
// would say so too, so there /proc decides, and it leaves the run out.
TEST(StoreUsers, TheRunsOwnDescriptorIsNoOtherUser) {
  ScratchDir dir;
  dir.write("dir.dat", "d");
  const std::vector<std::string> paths = {dir.file("dir.dat")};
  const int own = ::open(paths[0].c_str(), O_RDONLY);
  ASSERT_GE(own, 0);
  EXPECT_NO_THROW(refuse_store_in_use(paths));
  ::close(own);
  EXPECT_EQ(refuse_store_in_use(paths).only_user, "");
}

TEST(StoreUsers, ReportTexts) {
  EXPECT_EQ(store_in_use_report(StoreInUse{{"dir.bbs", "dosbox", 1234}}),
            "\astore in use: dir.bbs is open in dosbox (pid 1234)\n");
  EXPECT_EQ(store_in_use_report(
                StoreInUse{{"dir.bbs", "mbsweep", 77}, StoreInUse::Hold::kLocked}),
            "\astore in use: dir.bbs is locked by mbsweep (pid 77)\n");
  EXPECT_EQ(
      store_in_use_report(StoreInUse{{"dir.bbs", "", 0}, StoreInUse::Hold::kLocked}),
      "\astore in use: dir.bbs is locked by another process\n");
  EXPECT_EQ(in_use_check_note("mbsweep", {}), "");
  EXPECT_EQ(in_use_check_note("mblift", {.only_user = "bbs"}),
            "mblift: the store-in-use check sees only the processes of user bbs; run as "
            "the store's owner or as root\n");
}

}  // namespace
}  // namespace bbs
