// A store that belongs to the BBS's user: every file a run writes anew keeps
// the owner, group and mode of the one it replaces; a run that could not
// give it them refuses; a root run follows no link that the store's user
// planted towards a file that user could not write, and gives back what
// earlier root runs took. Run as root (the store belongs to uid 65534, in
// a fresh world-enterable folder of /tmp); skipped otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "testutil.h"

namespace bbs::test {
namespace {

namespace fs = std::filesystem;

constexpr char kZ = '\x1A';
const std::string kNow = "BBS_TEST_NOW=250615120000";
constexpr uid_t kNobody = 65534;
constexpr gid_t kUsers = 100;
constexpr uid_t kStranger = 4242;  // a user without a name entry
const char* const kDataFiles[] = {"dir.dat", "dir2.dat", "mb.dat", "wp.dat"};

// A folder of /tmp that every user may enter, owned as asked.
class Folder {
 public:
  Folder(uid_t uid, gid_t gid, mode_t mode) {
    std::string tmpl = "/tmp/bbsowners.XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (::chown(path_.c_str(), uid, gid) != 0 || ::chmod(path_.c_str(), mode) != 0)
      throw std::runtime_error("chown failed");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

  // A file of the folder with that owner and mode.
  void put(const std::string& name, const Bytes& content, uid_t uid, gid_t gid,
           mode_t mode = 0660) const {
    write_file(file(name), content);
    ASSERT_EQ(::chown(file(name).c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(file(name).c_str(), mode), 0);
  }
  // A symbolic link of the folder that belongs to `uid`.
  void link(const std::string& name, const std::string& target, uid_t uid) const {
    fs::create_symlink(target, file(name));
    ASSERT_EQ(::lchown(file(name).c_str(), uid, uid), 0);
  }

 private:
  std::string path_;
};

// Three messages, the second killed; two White Pages entries, the second
// deleted; the configuration is root's and world-readable.
void seed(const Folder& d, uid_t uid = kNobody, gid_t gid = kUsers) {
  write_file(d.file("cfg.bbs"), cfg_text({{11, "gm.txt"}}));
  ::chmod(d.file("cfg.bbs").c_str(), 0644);
  write_file(d.file("gm.txt"), "A0000       >*\r\n");
  ::chmod(d.file("gm.txt").c_str(), 0644);
  const Bytes files[] = {
      records({make_dir(1, 0, 7), make_dir(2, 8, 7, 'K'), make_dir(3, 16, 7)}),
      records({make_dir(9, 0, 7)}),
      Bytes("HELLO\r\n") + kZ + "WORLD\r\n" + kZ + "THIRD\r\n" + kZ,
      Bytes(128, 'a') + Bytes(1, '\xFF') + Bytes(127, 'b')};
  for (size_t i = 0; i < 4; ++i) d.put(kDataFiles[i], files[i], uid, gid);
}

bool is_root() { return ::geteuid() == 0 && emulator_prefix().empty(); }

std::string setpriv() {
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (::access(p, X_OK) == 0) return p;
  return "";
}

// mbsweep as root (empty `as`) or as uid:gid through setpriv, under `mask`.
RunResult sweep(const Folder& d, const std::string& mode, const std::string& as = "",
                mode_t mask = 022) {
  std::vector<std::string> argv;
  if (!as.empty()) {
    const size_t colon = as.find(':');
    argv = {setpriv(), "--reuid=" + as.substr(0, colon),
            "--regid=" + as.substr(colon + 1), "--clear-groups"};
  }
  // The checkout may lie where another user cannot enter.
  static const ProgramCopy copy(bin("mbsweep"));
  argv.push_back(as.empty() || copy.path().empty() ? bin("mbsweep") : copy.path());
  argv.push_back(mode);
  const mode_t was = ::umask(mask);
  RunResult r = run_program(argv, d.path(), "", {kNow});
  ::umask(was);
  return r;
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Owner& w) {
  return o << w.uid << ":" << w.gid << " " << std::oct << w.mode << std::dec;
}
Owner owner(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

TEST(Owners, EveryFileARunWritesAnewKeepsItsOwnerGroupAndMode) {
  if (!is_root() || setpriv().empty()) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    const char* mode;
    mode_t umask;
    mode_t folder_mode;  // setgid: new files take the folder's group
    const char* as;      // "" for root
  } cases[] = {
      {.mode = "1", .umask = 022, .folder_mode = 0775, .as = ""},
      {.mode = "2", .umask = 077, .folder_mode = 02775, .as = ""},
      {.mode = "W", .umask = 077, .folder_mode = 02775, .as = ""},
      {.mode = "K", .umask = 022, .folder_mode = 0775, .as = ""},
      // The control: the store's own user, whose files stay its own.
      {.mode = "2", .umask = 077, .folder_mode = 0775, .as = "65534:100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode + (*c.as ? " as nobody" : " as root"));
    Folder d(kNobody, kUsers, c.folder_mode);
    seed(d);
    RunResult r = sweep(d, c.mode, c.as, c.umask);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* f : kDataFiles)
      EXPECT_EQ(owner(d.file(f)), (Owner{kNobody, kUsers, 0660})) << f;
    for (const auto& e : fs::directory_iterator(d.path()))
      if (e.path().filename() != "cfg.bbs" && e.path().filename() != "gm.txt") {
        EXPECT_NE(owner(e.path().string()).uid, 0u) << e.path() << " (a file of root's)";
      }
  }
}

TEST(Owners, ARunThatCannotGiveTheOwnersRefusesBeforeAnythingChanges) {
  if (!is_root() || setpriv().empty()) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    const char* name;
    const char* mode;
    uid_t files;     // the owner of the data files
    uid_t hardlink;  // dir has a second name
    std::string err;
  } cases[] = {
      {.name = "another user's store, mode 1",
       .mode = "1",
       .files = kStranger,
       .hardlink = false,
       .err = "\amb.dat belongs to uid 4242:users, which a run as nobody cannot give the "
              "file that replaces it; run as uid 4242\n"},
      {.name = "another user's hard-linked dir, mode 0",
       .mode = "0",
       .files = kStranger,
       .hardlink = true,
       .err = "\adir.dat belongs to uid 4242:users, which a run as nobody cannot give "
              "the file that replaces it; run as uid 4242\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d(kNobody, kUsers, 0777);
    seed(d, c.files, kUsers);
    for (const char* f : kDataFiles) ::chmod(d.file(f).c_str(), 0666);
    if (c.hardlink) fs::create_hard_link(d.file("dir.dat"), d.file("dir.bak"));
    std::map<std::string, Bytes> before;
    for (const char* f : kDataFiles) before[f] = read_file(d.file(f));
    RunResult r = sweep(d, c.mode, "65534:100");
    EXPECT_EQ(r.exit_code, 1);
    // Another user's files: no lease for this one, and the run says so first.
    EXPECT_EQ(
        r.err,
        "mbsweep: the store-in-use check sees only the processes of user nobody; run "
        "as the store's owner or as root\n" +
            c.err);
    for (const char* f : kDataFiles) {
      EXPECT_EQ(read_file(d.file(f)), before[f]) << f;
      EXPECT_EQ(owner(d.file(f)).uid, c.files) << f;
    }
    EXPECT_FALSE(fs::exists(d.file("temp.tmp")));
  }
}

TEST(Owners, ARootRunFollowsNoLinkTheStoresUserPlantedToAnotherUsersFile) {
  if (!is_root()) GTEST_SKIP() << "needs root";
  const Bytes secret = "root's own file\n";
  struct Case {
    const char* name;
    const char* mode;
    const char* link;    // the name in the store that is a link of nobody's
    uid_t target_owner;  // of the file it leads to
    int exit_code;
    const char* report;  // the start of standard error
    bool target_written = false;
    bool link_kept = true;  // a work file's name is made anew: the link goes
  } cases[] = {
      {.name = "dir to a file of root's",
       .mode = "0",
       .link = "dir.dat",
       .target_owner = 0,
       .exit_code = 16,
       .report = "\aFile I/O error:  mode: open file: dir\n"},
      {.name = "the temp file to a file of root's",
       .mode = "1",
       .link = "temp.tmp",
       .target_owner = 0,
       .exit_code = 0,
       .report = "",
       .link_kept = false},
      {.name = "a work file to a file of root's",
       .mode = "1",
       .link = "temp.tmp.mbdir",
       .target_owner = 0,
       .exit_code = 0,
       .report = "",
       .link_kept = false},
      {.name = "the gm file to a file of root's",
       .mode = "K",
       .link = "gm.txt",
       .target_owner = 0,
       .exit_code = 16,
       .report = "\aFile I/O error:  mode: open file: gm\n"},
      // The control: a link to a file of the link's owner is followed.
      {.name = "dir to a file of nobody's",
       .mode = "0",
       .link = "dir.dat",
       .target_owner = kNobody,
       .exit_code = 0,
       .report = "",
       .target_written = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d(kNobody, kUsers, 0755), elsewhere(0, 0, 0755);
    seed(d);
    const std::string target = elsewhere.file("target");
    if (std::string(c.link) == "dir.dat") {
      elsewhere.put("target", read_file(d.file("dir.dat")), c.target_owner, kUsers, 0644);
      fs::remove(d.file("dir.dat"));
    } else {
      elsewhere.put("target", secret, c.target_owner, 0, 0644);
    }
    const Bytes was = read_file(target);
    if (fs::exists(d.file(c.link))) fs::remove(d.file(c.link));
    d.link(c.link, target, kNobody);
    RunResult r = sweep(d, c.mode);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err.substr(0, std::string(c.report).size()), c.report) << r.err;
    if (c.target_written)
      EXPECT_NE(read_file(target), was);  // its K record removed where it leads
    else
      EXPECT_EQ(read_file(target), was);
    EXPECT_EQ(fs::is_symlink(d.file(c.link)), c.link_kept);
  }
}

TEST(Owners, ARootRunGivesBackRootsFilesAndRefusesAStoreOfSeveralUsers) {
  if (!is_root()) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    const char* mode;
    std::map<std::string, uid_t> owners;  // data files not of nobody's
    int exit_code;
    std::string err;
  } cases[] = {
      {.name = "mb of root's, mode 0",
       .mode = "0",
       .owners = {{"mb.dat", 0}},
       .exit_code = 0,
       .err = "mbsweep: mb.dat belonged to root: given back to nobody:users\n"},
      {.name = "dir2 and WP of root's, mode 1",
       .mode = "1",
       .owners = {{"dir2.dat", 0}, {"wp.dat", 0}},
       .exit_code = 0,
       .err = "mbsweep: dir2.dat belonged to root: given back to nobody:users\n"
              "mbsweep: wp.dat belonged to root: given back to nobody:users\n"},
      {.name = "mb of another user's",
       .mode = "0",
       .owners = {{"mb.dat", kStranger}, {"wp.dat", 0}},
       .exit_code = 1,
       .err = "\athe store's data files belong to several users: nobody (dir.dat, "
              "dir2.dat), uid 4242 (mb.dat); give them one owner\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d(kNobody, kUsers, 0755);
    seed(d);
    for (const auto& [f, uid] : c.owners)
      ASSERT_EQ(::chown(d.file(f).c_str(), uid, 0), 0);
    RunResult r = sweep(d, c.mode);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
    for (const char* f : kDataFiles) {
      const auto other = c.owners.find(f);
      const Owner want = c.exit_code == 0 || other == c.owners.end()
                             ? Owner{kNobody, kUsers, 0660}
                             : Owner{other->second, 0, 0660};
      EXPECT_EQ(owner(d.file(f)), want) << f;
    }
  }
}

// A CFG.BBS of the store's user that names files of root's elsewhere: a
// root run writes none of them in place or anew, and reads none that the
// user could not read. The control: a file of root's in the user's own
// folder, which the user could replace anyway, is given back.
TEST(Owners, ARootRunWritesAndReadsNothingTheStoresUserCouldNot) {
  if (!is_root()) GTEST_SKIP() << "needs root";
  struct Case {
    const char* name;
    const char* mode;
    int line;          // the CFG.BBS value that names the file of root's
    mode_t file_mode;  // of that file
    bool elsewhere;    // in a folder of root's, else in the store's own
    int exit_code;
    std::string err;  // "%s" stands for the file's path
  } cases[] = {
      {.name = "dir of root's in place (mode 0)",
       .mode = "0",
       .line = 2,
       .file_mode = 0644,
       .elsewhere = true,
       .exit_code = 1,
       .err = "\a%s may not be written by the store's owner nobody, and a run as root "
              "writes nothing that user could not; run as nobody\n"},
      {.name = "the gm file of root's, unreadable (mode K)",
       .mode = "K",
       .line = 11,
       .file_mode = 0600,
       .elsewhere = true,
       .exit_code = 1,
       .err = "\a%s may not be read by the store's owner nobody, and a run as root reads "
              "nothing that user could not; run as nobody\n"},
      {.name = "dir of root's in the store's own folder (mode 0)",
       .mode = "0",
       .line = 2,
       .file_mode = 0644,
       .elsewhere = false,
       .exit_code = 0,
       .err = "mbsweep: %s belonged to root: given back to nobody:users\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder d(kNobody, kUsers, 0755), elsewhere(0, 0, 0755);
    seed(d);
    const Folder& where = c.elsewhere ? elsewhere : d;
    const std::string source = c.line == 2 ? "dir.dat" : "gm.txt";
    const Bytes content = read_file(d.file(source));
    where.put("roots", content, 0, 0, c.file_mode);
    std::map<int, std::string> values = {{11, "gm.txt"}};
    values[c.line] = where.file("roots");
    write_file(d.file("cfg.bbs"), cfg_text(values));
    ASSERT_EQ(::chown(d.file("cfg.bbs").c_str(), kNobody, kUsers), 0);
    std::string err = c.err;
    err.replace(err.find("%s"), 2, where.file("roots"));
    if (c.file_mode == 0600) {
      // mbcheck shows nothing of it either.
      RunResult check = run_program({bin("mbcheck")}, d.path(), "", {kNow});
      EXPECT_EQ(check.exit_code, 1);
      EXPECT_EQ(check.out, "");
      EXPECT_EQ(check.err, err);
      const RunResult json =
          run_program({bin("mbcheck"), "--json"}, d.path(), "", {kNow});
      EXPECT_EQ(json.exit_code, 1);
      EXPECT_NE(json.out.find("\"error\": {\"code\": \"owner-refused\", \"message\": \"" +
                              err.substr(1, err.size() - 2) + "\", \"exit\": 1}"),
                std::string::npos)
          << json.out;
      EXPECT_EQ(json.err, err);
    }
    RunResult r = sweep(d, c.mode);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err, err);
    if (c.elsewhere) {
      EXPECT_EQ(read_file(where.file("roots")), content);
      EXPECT_EQ(owner(where.file("roots")), (Owner{0, 0, c.file_mode}));
    } else {
      EXPECT_EQ(owner(where.file("roots")).uid, kNobody);
    }
  }
}

// A file of root's that the store's user linked in as a data file (where
// fs.protected_hardlinks allows it) is never given away: it keeps its
// owner, and so does the other name.
TEST(Owners, ARootRunGivesNoFileAwayThatHasOtherNames) {
  if (!is_root()) GTEST_SKIP() << "needs root";
  Folder d(kNobody, kUsers, 0755), elsewhere(0, 0, 0755);
  seed(d);
  elsewhere.put("roots", read_file(d.file("mb.dat")), 0, 0, 0644);
  fs::remove(d.file("mb.dat"));
  fs::create_hard_link(elsewhere.file("roots"), d.file("mb.dat"));
  RunResult r = sweep(d, "0");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(owner(elsewhere.file("roots")), (Owner{0, 0, 0644}));
}

}  // namespace
}  // namespace bbs::test
