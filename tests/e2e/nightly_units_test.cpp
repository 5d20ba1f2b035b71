// The nightly schedule as installed: under the README's prefix the service
// and bbs-sweep(8) name the installed files, and the service's ExecStart
// lines, with the variables of its environment file, run on a sample store
// that the BBS's own CFG.BBS describes, must do what mbsweep K, 2 and W do
// on the same store configured with Linux paths.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace bbs::test {
namespace {

namespace fs = std::filesystem;

const std::string kNow = "BBS_TEST_NOW=251215120000";
const std::string kPrefix = "/usr/local";  // as the README installs
const std::string kDocs = kPrefix + "/share/doc/oskeld-bbs-utils";

// Key and value of each setting of a unit file, in file order.
std::vector<std::pair<std::string, std::string>> settings(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos)
      out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::vector<std::string> all(const std::vector<std::pair<std::string, std::string>>& s,
                             const std::string& key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s)
    if (k == key) out.push_back(v);
  return out;
}

// An ExecStart line split into words, ${NAME} and $NAME taken from env.
std::vector<std::string> command(const std::string& line,
                                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    std::string out;
    for (size_t i = 0; i < w.size();) {
      if (w[i] != '$') {
        out += w[i++];
        continue;
      }
      const bool braced = i + 1 < w.size() && w[i + 1] == '{';
      size_t end = braced ? w.find('}', i) : i + 1;
      if (!braced)
        while (end < w.size() &&
               (std::isalnum(static_cast<unsigned char>(w[end])) || w[end] == '_'))
          ++end;
      const std::string name = w.substr(i + (braced ? 2 : 1), end - i - (braced ? 2 : 1));
      const auto v = env.find(name);
      out += v == env.end() ? "" : v->second;
      i = braced ? end + 1 : end;
    }
    words.push_back(out);
  }
  return words;
}

// The sample store's files but its CFG.BBS, by name.
std::map<std::string, Bytes> store_files(const std::string& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name != "cfg.bbs" && name != "CFG.BBS")
      files[name] = read_file(e.path().string());
  }
  return files;
}

// The words of a manual page as it reads, without its roff escapes.
std::string page_text(const std::string& gzipped) {
  const RunResult r = run_program({BBS_GZIP, "-dc", gzipped}, ".");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string text;
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] == '\\' && i + 1 < r.out.size() &&
        (r.out[i + 1] == '-' || r.out[i + 1] == '%')) {
      if (r.out[++i] == '-') text += '-';
      continue;
    }
    text += r.out[i];
  }
  return text;
}

TEST(NightlyUnits, ServiceRunsTheThreeModesInOrderOnADosConfiguredStore) {
  // Installed as the README says, into a scratch DESTDIR.
  ScratchDir dest;
  const RunResult install =
      run_program({BBS_CMAKE, "--install", BBS_BUILD_DIR, "--prefix", kPrefix}, ".", "",
                  {"DESTDIR=" + dest.path()});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  const std::string units = dest.path() + kDocs + "/examples/";
  const auto service = settings(units + "bbs-sweep.service");
  // Only a oneshot service runs several ExecStart lines, one after the
  // other, and stops at the first that fails (none may be marked "-").
  EXPECT_EQ(all(service, "Type"), std::vector<std::string>{"oneshot"});
  const std::vector<std::string> lines = all(service, "ExecStart");
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& l : lines)
    EXPECT_EQ(l.rfind(kPrefix + "/bin/mbsweep ", 0), 0u) << l;
  // Dates decide what mode K kills: after the clock is set, where the
  // machine waits for that; pulled in by nothing here.
  EXPECT_EQ(all(service, "After"),
            std::vector<std::string>{"local-fs.target time-sync.target"});
  EXPECT_EQ(all(service, "Wants"), std::vector<std::string>{});

  // The manual names the installed examples and programs, in the cron line
  // too, by their full paths.
  const std::string page =
      page_text(dest.path() + kPrefix + "/share/man/man8/bbs-sweep.8.gz");
  EXPECT_EQ(page.find("/usr/share/doc"), std::string::npos);
  EXPECT_EQ(page.find('@'), std::string::npos);
  for (const char* name : {"bbs-sweep.service", "bbs-sweep.timer", "bbs-sweep.env"}) {
    const std::string path = kDocs + "/examples/" + std::string(name);
    EXPECT_NE(page.find(path), std::string::npos) << path;
    EXPECT_TRUE(fs::exists(dest.path() + path)) << path;
  }
  const size_t cron = page.find("\n30 3 * * *");
  ASSERT_NE(cron, std::string::npos);
  const std::string cron_line =
      page.substr(cron + 1, page.find('\n', cron + 1) - cron - 1);
  // Each of the three runs, and no other, by its full path.
  size_t runs = 0;
  for (size_t at = 0; (at = cron_line.find("mbsweep ", at)) != std::string::npos; ++at)
    ++runs;
  EXPECT_EQ(runs, 3u) << cron_line;
  for (const char* mode : {"K", "2", "W"})
    EXPECT_NE(cron_line.find(" " + kPrefix + "/bin/mbsweep " + mode + " CFG.BBS"),
              std::string::npos)
        << mode << ": " << cron_line;
  EXPECT_NE(cron_line.find("| /usr/bin/logger "), std::string::npos) << cron_line;
  EXPECT_TRUE(fs::exists(dest.path() + kDocs + "/README.md"));

  const auto timer = settings(units + "bbs-sweep.timer");
  EXPECT_EQ(all(timer, "Unit"), std::vector<std::string>{});  // starts bbs-sweep.service
  EXPECT_EQ(all(timer, "WantedBy"), std::vector<std::string>{"timers.target"});
  EXPECT_EQ(all(service, "EnvironmentFile"),
            std::vector<std::string>{"/etc/default/bbs-sweep"});

  // The operator's folders, /srv/bbs in the examples, are a scratch folder.
  ScratchDir root;
  auto here = [&](std::string v) {
    if (v.rfind("/srv/bbs", 0) == 0) v.replace(0, 8, root.path());
    return v;
  };
  std::map<std::string, std::string> env;
  std::vector<std::string> env_entries = {kNow};
  for (const auto& [k, v] : settings(units + "bbs-sweep.env")) {
    env[k] = here(v);
    env_entries.push_back(k + "=" + here(v));
  }
  ASSERT_EQ(env.count("BBS_CFG"), 1u);
  ASSERT_EQ(env.count("BBS_DRIVE_C"), 1u);
  const std::vector<std::string> cwd = all(service, "WorkingDirectory");
  ASSERT_EQ(cwd.size(), 1u);
  const std::string bbs = here(cwd[0]);
  ASSERT_EQ(fs::path(env["BBS_CFG"]).parent_path(), fs::path(bbs));

  // The sample store in C:\BBS with host names in small letters, and its
  // CFG.BBS as the BBS writes it; the same store beside it with its own,
  // Linux-path CFG.BBS.
  ScratchDir linux_store;
  fs::create_directories(bbs);
  for (const std::string& folder : {bbs, linux_store.path()})
    ASSERT_EQ(run_program({bin("mksample"), folder}, folder).exit_code, 0);
  std::istringstream sample(read_file(bbs + "/cfg.bbs"));
  std::string dos_cfg;
  int value = 0;
  for (std::string line; std::getline(sample, line);) {
    if (line[0] == ';') continue;
    if (++value <= 12) {
      line = "C:\\BBS\\" + line;
      for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    dos_cfg += line + "\n";
  }
  fs::remove(bbs + "/cfg.bbs");
  write_file(env["BBS_CFG"], dos_cfg);

  for (size_t i = 0; i < lines.size(); ++i) {
    // The program the line names, as installed.
    std::vector<std::string> argv = command(lines[i], env);
    argv[0] = dest.path() + argv[0];
    const RunResult got = run_program(argv, bbs, "", env_entries);
    const RunResult want =
        run_program({bin("mbsweep"), std::string(1, "K2W"[i]), "cfg.bbs"},
                    linux_store.path(), "", {kNow});
    EXPECT_EQ(want.exit_code, 0) << lines[i] << want.err;
    EXPECT_EQ(got.exit_code, want.exit_code) << lines[i];
    EXPECT_EQ(got.out, want.out) << lines[i];
    EXPECT_EQ(got.err, want.err) << lines[i];
    if (got.exit_code != 0) break;  // as systemd stops a oneshot service
  }
  const auto swept = store_files(bbs);
  EXPECT_EQ(swept, store_files(linux_store.path()));
  // Mode K killed messages and mode 2 archived them.
  ASSERT_EQ(swept.count("dir2.dat"), 1u);
  EXPECT_GT(swept.at("dir2.dat").size(), 0u);
}

}  // namespace
}  // namespace bbs::test
