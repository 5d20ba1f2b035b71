// What counts as lost after a disturbed run: the store as the next run
// finds it, measured against the store before the run and the reference.
#include <algorithm>
#include <cstring>
#include <optional>

#include "harness.h"

namespace bbs::faults {
namespace {

std::string bid_of(const DirRecord& r) {
  const char* p = r.chars(bbs::dir_off::bid);
  return std::string(p, strnlen(p, 12));
}

// The text at offset: up to the first ^Z, or nothing when the offset lies
// outside the file.
std::optional<Bytes> text_at(const Bytes& mb, uint32_t offset) {
  if (offset >= mb.size()) return std::nullopt;
  size_t end = mb.find('\x1A', offset);
  if (end == Bytes::npos) end = mb.size();
  return mb.substr(offset, end - offset);
}

// A dir record without the fields that the modes rewrite.
Bytes dir_stable(const DirRecord& r) {
  Bytes b(reinterpret_cast<const char*>(r.bytes.data()), DirRecord::kSize);
  for (auto [off, n] :
       std::initializer_list<std::pair<size_t, size_t>>{{bbs::dir_off::number, 2},
                                                        {bbs::dir_off::status, 1},
                                                        {bbs::dir_off::text_offset, 4},
                                                        {bbs::dir_off::next, 4},
                                                        {bbs::dir_off::new_offset, 4}})
    b.replace(off, n, n, '\0');
  return b;
}

Bytes wp_stable(const WpRecord& w) {
  Bytes b(reinterpret_cast<const char*>(w.bytes.data()), WpRecord::kSize);
  b.replace(bbs::wp_off::msg_ptr_1, 4, 4, '\0');
  b.replace(bbs::wp_off::msg_ptr_3, 2, 2, '\0');
  return b;
}

// What a White Pages message number names in a directory: the bid of the
// record at that position, "-" for none, "past" beyond the end.
std::string resolve(const std::vector<DirRecord>& dir, uint16_t m) {
  if (m == 0) return "-";
  if (m > dir.size()) return "past";
  return bid_of(dir[m - 1]);
}

std::string names_of(const std::vector<DirRecord>& dir, const WpRecord& w) {
  return resolve(dir, w.u16(bbs::wp_off::msg_ptr_1)) + "," +
         resolve(dir, w.u16(bbs::wp_off::msg_ptr_2)) + "," +
         resolve(dir, w.u16(bbs::wp_off::msg_ptr_3));
}

}  // namespace

// Every message live after the reference run is live in `c` exactly once,
// with its record and its text where text_offset points in the mb file;
// every archived record is somewhere; every White Pages entry is there and
// (unless `wp_targets` is off) names the same messages as before the run or
// as after it.
std::vector<std::string> store_losses(const Files& o, const Files& f,
                                      const Files& stopped, bool wp_targets) {
  // `stopped` is the store as settled() gives it.
  std::vector<std::string> losses;
  const Files& c = stopped;
  const auto odir = records_of<DirRecord>(o, kDir), fdir = records_of<DirRecord>(f, kDir),
             cdir = records_of<DirRecord>(c, kDir);
  const Bytes omb = file_of(o, kMb), cmb = file_of(c, kMb);
  for (const DirRecord& fr : fdir) {
    if (fr.number() == 0) continue;
    const std::string bid = bid_of(fr);
    auto orig = std::find_if(odir.begin(), odir.end(),
                             [&](const DirRecord& r) { return bid_of(r) == bid; });
    if (orig == odir.end()) {
      losses.push_back(bid + ": not a message of the store");
      continue;
    }
    std::vector<const DirRecord*> live;
    for (const DirRecord& r : cdir)
      if (r.number() != 0 && bid_of(r) == bid) live.push_back(&r);
    if (live.size() != 1) {
      losses.push_back(bid + ": live " + std::to_string(live.size()) + " times");
      continue;
    }
    const DirRecord& cr = *live[0];
    if (dir_stable(cr) != dir_stable(*orig) ||
        (cr.status() != orig->status() && cr.status() != fr.status()))
      losses.push_back(bid + ": record changed");
    if (text_at(cmb, cr.text_offset()) != text_at(omb, orig->text_offset()))
      losses.push_back(bid + ": text not found");
  }
  const auto cdir2 = records_of<DirRecord>(c, kDir2);
  for (const DirRecord& fr : records_of<DirRecord>(f, kDir2)) {
    auto same = [&](const DirRecord& r) { return bid_of(r) == bid_of(fr); };
    if (std::none_of(cdir2.begin(), cdir2.end(), same) &&
        std::none_of(cdir.begin(), cdir.end(), same))
      losses.push_back(bid_of(fr) + ": archived record gone");
  }
  const auto owp = records_of<WpRecord>(o, kWp), fwp = records_of<WpRecord>(f, kWp),
             cwp = records_of<WpRecord>(c, kWp);
  size_t ci = 0, oi = 0;
  for (const WpRecord& fw : fwp) {
    const Bytes key = wp_stable(fw);
    while (ci < cwp.size() && wp_stable(cwp[ci]) != key) ++ci;
    while (oi < owp.size() && wp_stable(owp[oi]) != key) ++oi;
    const std::string call(reinterpret_cast<const char*>(fw.bytes.data()), 6);
    if (ci == cwp.size() || oi == owp.size()) {
      losses.push_back("WP " + call + ": entry gone");
      break;
    }
    const std::string now = wp_targets ? names_of(cdir, cwp[ci]) : "";
    if (wp_targets && now != names_of(odir, owp[oi]) && now != names_of(fdir, fw))
      losses.push_back("WP " + call + ": names " + now + ", before " +
                       names_of(odir, owp[oi]) + ", after " + names_of(fdir, fw));
    ++ci;
    ++oi;
  }
  return losses;
}

std::vector<std::string> sweep_losses(const Files& o, const Files& f, const Files& c) {
  return store_losses(o, f, c, true);
}

namespace {

bool record_prefix(const Bytes& part, const Bytes& whole, size_t size) {
  size_t n = part.size() / size * size;
  return n <= whole.size() && whole.compare(0, n, part, 0, n) == 0;
}

// The learning rewrites these White Pages fields of an existing entry.
Bytes wp_learned_stable(const WpRecord& w) {
  Bytes b(reinterpret_cast<const char*>(w.bytes.data()), WpRecord::kSize);
  b.replace(bbs::wp_off::update_date, 3, 3, '\0');
  b[bbs::wp_off::flags + 4] = '\0';
  b.replace(bbs::wp_off::zip_code, 42, 42, '\0');
  return b;
}

}  // namespace

// The converter only reads the 0.60 files; the 0.70 dir and mb files
// grow as prefixes of the result; White Pages entries that were there stay
// in place (learned fields aside), new ones are those of the result.
std::vector<std::string> lift_dir_losses(const Files& o, const Files& f, const Files& c) {
  std::vector<std::string> losses;
  for (const char* src : {kDir6, kMb6, kWp6})
    if (file_of(c, src) != file_of(o, src))
      losses.push_back(std::string(src) + " changed");
  if (!record_prefix(file_of(c, kDir), file_of(f, kDir), DirRecord::kSize))
    losses.push_back("dir is not a prefix of the result");
  if (!record_prefix(file_of(c, kMb), file_of(f, kMb), 1))
    losses.push_back("mb is not a prefix of the result");
  const auto owp = records_of<WpRecord>(o, kWp), fwp = records_of<WpRecord>(f, kWp),
             cwp = records_of<WpRecord>(c, kWp);
  if (cwp.size() < owp.size() || cwp.size() > fwp.size()) {
    losses.push_back("WP holds " + std::to_string(cwp.size()) + " entries");
    return losses;
  }
  for (size_t i = 0; i < cwp.size(); ++i) {
    bool same = i < owp.size()
                    ? wp_learned_stable(cwp[i]) == wp_learned_stable(owp[i])
                    : std::memcmp(cwp[i].bytes.data(), fwp[i].bytes.data(), 6) == 0;
    if (!same) losses.push_back("WP entry " + std::to_string(i + 1) + " damaged");
  }
  return losses;
}

// The White Pages conversion replaces the file: it is the old one, or the
// converted entries so far.
std::vector<std::string> lift_wp_losses(const Files& o, const Files& f, const Files& c) {
  std::vector<std::string> losses;
  if (file_of(c, kWp6) != file_of(o, kWp6)) losses.push_back("old.wp changed");
  const Bytes cwp = file_of(c, kWp);
  if (cwp != file_of(o, kWp) && !record_prefix(cwp, file_of(f, kWp), WpRecord::kSize))
    losses.push_back("WP is neither the old file nor a prefix of the result");
  return losses;
}

}  // namespace bbs::faults
