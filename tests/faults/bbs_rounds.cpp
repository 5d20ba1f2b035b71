// The rounds with the BBS beside mbsweep: the BBS takes in a message (its
// text and record appended by name) after a disturbed run, before the
// rerun, and while the run waits before each of its operations; and, with
// no lease to hold it off, two messages, before an operation and before the
// next (an exchange and the flush after it); every message must stay
// readable where its record points.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace bbs::faults {
namespace {

constexpr const char* kBbsBid = "BBS0001";
constexpr const char* kSecondBid = "BBS0002";
const Bytes kBbsText =
    "R:251130/2300Z @:QA9BBS.#13.JPN.AS\r\na message the BBS took in\r\n";

// The message the BBS takes in, for a store whose mb file holds `mb_size`
// bytes and whose dir file `records` records.
DirRecord bbs_record(uint32_t mb_size, size_t records, const std::string& bid) {
  DirRecord r =
      message(static_cast<uint16_t>(records + 1), mb_size, kBbsText, ' ', {25, 11, 30});
  std::memset(r.chars(bbs::dir_off::bid), 0, 12);
  std::memcpy(r.chars(bbs::dir_off::bid), bid.data(), std::min<size_t>(bid.size(), 12));
  std::memset(r.chars(bbs::dir_off::subject), 0, 80);
  std::memcpy(r.chars(bbs::dir_off::subject), "taken in by the BBS", 19);
  return r;
}

void append_to(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(2);
  }
}

}  // namespace

// As the BBS takes in a message: its text and ^Z at the end of the mb file,
// then its record, pointing there, at the end of the dir file; each file
// opened by its name, appended to and closed, whatever mbsweep is doing.
void bbs_take_in(const std::string& folder, const std::string& bid) {
  const std::string mb = folder + "/" + kMb, dir = folder + "/" + kDir;
  const auto size = [](const std::string& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? uintmax_t{0} : n;
  };
  const auto mb_size = static_cast<uint32_t>(size(mb));
  const size_t records = static_cast<size_t>(size(dir) / DirRecord::kSize);
  append_to(mb, kBbsText + "\x1A");
  append_to(dir, bbs::test::to_bytes(
                     bbs_record(mb_size, records, bid.empty() ? kBbsBid : bid)));
}

namespace {

// A store as if the BBS's message had been in it from the start: what the
// checks after a round with the BBS measure against.
Files with_bbs_message(Files f, const char* bid = kBbsBid) {
  const auto mb_size = static_cast<uint32_t>(file_of(f, kMb).size());
  const size_t records = file_of(f, kDir).size() / DirRecord::kSize;
  f[kMb] += kBbsText + "\x1A";
  f[kDir] += bbs::test::to_bytes(bbs_record(mb_size, records, bid));
  return f;
}

// The store with the BBS's messages, one or two.
Files with_bbs_messages(Files f, int messages) {
  f = with_bbs_message(std::move(f));
  return messages == 2 ? with_bbs_message(std::move(f), kSecondBid) : f;
}

// Nothing of the store is lost once the BBS took in its message: every
// message of the reference and the BBS's own live once, each text where its
// record points; no work file or marker left. The White Pages numbers are
// not compared: a number beyond the directory now goes to the new message.
void check_with_bbs(const Baseline& base, const Files& now, const std::string& tag,
                    BbsTally& t, int messages = 1) {
  // The run and its rerun can amount to two runs, and a second mode 2 run
  // drops the archived records older than keep_months.
  Files expected = with_bbs_messages(base.reference, messages);
  expected[kDir2] = file_of(base.twice, kDir2);
  auto lost =
      store_losses(with_bbs_messages(base.original, messages), expected, now, false);
  for (const auto& [name, content] : now)
    if (name.rfind(kTemp, 0) == 0 && name != kTemp) lost.push_back(name + " left behind");
  if (now.count(kMarker)) lost.push_back(kMarker + " left behind");
  if (lost.empty()) {
    ++t.kept;
    return;
  }
  ++t.losses;
  for (const auto& l : lost) t.note(tag + ": " + l);
}

// The BBS takes in a message while the run waits just before its k-th
// operation. The run goes on and keeps the message, or stops before its
// commit because the store changed; either way an undisturbed rerun ends
// with every message. Returns false when the run has fewer operations.
bool bbs_during_run(ModeRun& r, unsigned k, bool twice) {
  Harness& h = r.h;
  const Mode& m = r.m;
  BbsTally& t = twice ? r.twice : r.during;
  materialize(h.store_path(), r.base.original);
  const std::string take_in = "'" + h.self + "' --bbs-take-in '" + h.store_path() + "'";
  std::vector<std::string> env = {"BBS_FAULT_OP=any", "BBS_FAULT_AT=" + std::to_string(k),
                                  "BBS_FAULT_ERR=RUN", "BBS_FAULT_CMD=" + take_in};
  if (twice)
    env.insert(env.end(),
               {"BBS_FAULT_CMD2=" + take_in + " " + kSecondBid, "BBS_FAULT_NOLEASE=1"});
  const auto res = h.run(m, env);
  const auto log = read_log(h.log_path());
  auto at = std::find_if(log.begin(), log.end(),
                         [](const LogEntry& e) { return e.what == "run"; });
  if (at == log.end()) return false;
  // The second message only where the run had an operation after the first.
  const auto messages = static_cast<int>(std::count_if(
      log.begin(), log.end(), [](const LogEntry& e) { return e.what == "run"; }));
  const std::string tag =
      m.name + " BBS at " + at->a + "#" + std::to_string(k) + " " + at->b;
  ++t.tried;
  t.outcome(res);
  const bool stopped =
      res.exit_code == 1 &&
      res.err.find("\astore changed while mbsweep ran: ") != std::string::npos;
  if (stopped) {
    ++t.changed;
    // Stopped before its commit, the work files removed: the store holds
    // the old files (kill-flag passes aside) and the new message.
    for (const auto& [name, content] : snapshot(h.store_path()))
      if ((name.rfind(kTemp, 0) == 0 && name != kTemp) || name.rfind(kMarker, 0) == 0)
        t.note(tag + ": " + name + " left after the refusal");
  } else if (twice && res.exit_code == 1 &&
             res.err.find("switch cannot be finished") != std::string::npos) {
    // Without a lease the BBS can write both sides of an exchange of mb;
    // the run then refuses, touching nothing, and leaves it to the operator.
    ++t.refused;
    t.note(tag + ": refused: " + res.err);
    return true;
  } else if (res.exit_code != 0) {
    ++t.losses;
    t.note(tag + ": exit " + std::to_string(res.exit_code) + ", stderr \"" + res.err +
           "\"");
    return true;
  }
  const auto rerun = h.run(m, {});
  if (rerun.exit_code != 0) {
    ++t.losses;
    t.note(tag + ": rerun exit " + std::to_string(rerun.exit_code) + ", stderr \"" +
           rerun.err + "\"");
    return true;
  }
  check_with_bbs(r.base, snapshot(h.store_path()), tag, t, messages);
  return true;
}

}  // namespace

// The disturbed run again; then the BBS takes in a message before the
// rerun, which finishes, discards or refuses what the stopped run left.
void bbs_before_rerun(ModeRun& r, const std::vector<std::string>& fault,
                      const std::string& tag) {
  Harness& h = r.h;
  const Mode& m = r.m;
  BbsTally& t = r.before;
  materialize(h.store_path(), r.base.original);
  h.run(m, fault);
  bbs_take_in(h.store_path());
  const Files stopped = snapshot(h.store_path());
  const auto rerun = h.run(m, {});
  ++t.tried;
  t.outcome(rerun);
  if (rerun.exit_code == 1 &&
      rerun.err.find("switch cannot be finished") != std::string::npos) {
    // A refusal must touch nothing; what it leaves is for the operator.
    ++t.refused;
    if (snapshot(h.store_path()) != stopped) {
      ++t.losses;
      t.note(tag + ": the refusing rerun changed the store");
    }
    t.note(tag + ": refused: " + rerun.err);
    return;
  }
  if (rerun.exit_code != 0) {
    ++t.losses;
    t.note(tag + ": rerun exit " + std::to_string(rerun.exit_code) + ", stderr \"" +
           rerun.err + "\"");
    return;
  }
  check_with_bbs(r.base, snapshot(h.store_path()), tag + " then BBS", t);
}

void bbs_during_rounds(ModeRun& r, unsigned ops, unsigned step) {
  for (unsigned k = 1; k <= ops + 1; k += step) bbs_during_run(r, k, false);
  // The second message lands before the operation after the first's: both
  // sides of each exchange.
  for (unsigned k = 1; k <= ops; k += step) bbs_during_run(r, k, true);
}

void print_bbs(const char* what, const BbsTally& t) {
  std::printf(
      "    %-34s %4u runs  kept %4u/%-4u  (discarded %u, carried over %u, refused %u, "
      "stopped as changed %u)  losses %u\n",
      what, t.tried, t.kept, t.tried, t.discarded, t.carried, t.refused, t.changed,
      t.losses);
}

}  // namespace bbs::faults
