// Checks of the configuration at the start of a run.
#include "run_checks.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "data_file.h"
#include "file_system.h"
#include "records.h"

namespace bbs {

std::string cfg_file_name(unsigned line) {
  if (line == 0) return "";
  return names_file(line) ? kCfgValues[line - 1].file : "file";
}

std::string store_refusal_report(const StoreRefusal& e) {
  const std::string what =
      cfg_file_name(e.line) + " (CFG.BBS value " + std::to_string(e.line) + ")";
  switch (e.why) {
    case StoreRefusal::Why::kSameFile:
      return "\a" + what + " is the " + cfg_file_name(e.other) + " (value " +
             std::to_string(e.other) + ")\n";
    case StoreRefusal::Why::kNoDir: return "\a" + what + " does not exist\n";
    case StoreRefusal::Why::kEmptyDir:
      return "\a" + what + " holds no record while the mb file holds " +
             std::to_string(e.bytes) + " bytes\n";
    case StoreRefusal::Why::kNoMb:
      return "\a" + what + " does not exist, but record " + std::to_string(e.record) +
             " of the dir file is a message with its text there; check value 4\n";
    case StoreRefusal::Why::kShortMb:
      return "\a" + what + " holds " + std::to_string(e.bytes) +
             " bytes, but the text of record " + std::to_string(e.record) +
             " of the dir file starts at byte " + std::to_string(e.offset) +
             "; check value 4\n";
    case StoreRefusal::Why::kNoWp:
      return "\a" + what + " does not exist, but the dir file holds " +
             std::to_string(e.record) + (e.record == 1 ? " record" : " records") +
             "; check value 5, or create an empty file there if the store has no White "
             "Pages yet\n";
    case StoreRefusal::Why::kClockEarly:
      return "\aclock not right: it says " + iso_datetime(e.now) +
             ", before 2000; check the system clock" +
             (e.written != 0
                  ? " (the dir file was last written " + iso_datetime(e.written) + ")"
                  : std::string()) +
             "\n";
    case StoreRefusal::Why::kClockBehind:
      return "\aclock not right: it says " + iso_datetime(e.now) +
             ", more than a day before the dir file was last written, " +
             iso_datetime(e.written) + "; check the system clock\n";
    case StoreRefusal::Why::kKeepMonths:
      return "\akeep_months (CFG.BBS value 19) holds no number, which would keep no "
             "dir2 record; write the months to keep\n";
  }
  return "\a" + what + "\n";
}

std::vector<StoreRefusal> find_same_files(const Config& cfg, const RunFiles& files) {
  std::vector<unsigned> named;
  for (unsigned line = 1; line <= kCfgValues.size(); ++line)
    if (names_file(line)) named.push_back(line);
  std::vector<FileIdentity> ids(kCfgValues.size() + 1);
  for (unsigned line : named) ids[line] = identify(cfg_path(cfg, line));
  std::vector<StoreRefusal> found;
  auto known = [&](unsigned a, unsigned b) {
    return std::any_of(found.begin(), found.end(), [&](const StoreRefusal& r) {
      return r.line == b && r.other == a;
    });
  };
  // The temp file first: it is the one that takes another file's place.
  std::vector<unsigned> changed_lines = files.changed;
  std::stable_partition(changed_lines.begin(), changed_lines.end(),
                        [](unsigned line) { return line == 12; });
  for (unsigned changed : changed_lines)
    for (unsigned other : named)
      if (other != changed && same_file(ids[changed], ids[other]) &&
          !known(changed, other))
        found.push_back({StoreRefusal::Why::kSameFile, changed, other});
  return found;
}

void check_run_files(const Config& cfg, const RunFiles& files) {
  if (const std::vector<StoreRefusal> same = find_same_files(cfg, files); !same.empty())
    throw same.front();
  for (const std::vector<unsigned>* set : {&files.changed, &files.read})
    for (unsigned line : *set) {
      struct stat st;
      const std::string& path = cfg_path(cfg, line);
      // Refused as the open of that file would refuse it, before anything
      // of the run has changed.
      if (!path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw IoError(IoOp::kOpen, kCfgValues[line - 1].kind, path,
                      not_regular_error(st.st_mode));
    }
}

namespace {

// The first record that a compaction would copy a text for (a message not
// marked K) whose text does not start inside an mb file of `size` bytes;
// none when every one does. A dir file that cannot be read is left to the
// run's open.
std::optional<StoreRefusal> text_outside_mb(const Config& cfg, uint64_t size,
                                            bool exists) {
  DataFile dir{FileKind::kDir};
  try {
    dir.open(cfg.dir_path, DataFile::Mode::kReadOnly);
    DirRecord rec;
    // Records past 32767 cannot be reached by any walk.
    for (uint32_t n = 1; n <= 32767; ++n) {
      if (dir.read(rec.bytes.data(), DirRecord::kSize) != DirRecord::kSize) break;
      if (rec.number() == 0 || rec.status() == 'K' || rec.text_offset() < size) continue;
      // The BBS writes a text before its record: a record read now has its
      // text in an mb file looked at again now, even one that grew since.
      struct stat mb;
      if (exists && ::stat(cfg.mb_path.c_str(), &mb) == 0 &&
          static_cast<uint64_t>(mb.st_size) > size) {
        size = static_cast<uint64_t>(mb.st_size);
        if (rec.text_offset() < size) continue;
      }
      StoreRefusal r(exists ? StoreRefusal::Why::kShortMb : StoreRefusal::Why::kNoMb, 4,
                     0, size);
      r.record = n;
      r.offset = rec.text_offset();
      return r;
    }
  } catch (const IoError&) {
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Mode 2's own refusals, for a dir file of `records` records.
void add_renumbering_refusals(const Config& cfg, int64_t records,
                              std::vector<StoreRefusal>& found) {
  struct stat wp;
  if (records > 0 && ::stat(cfg.wp_path.c_str(), &wp) != 0 && errno == ENOENT) {
    StoreRefusal r(StoreRefusal::Why::kNoWp, 5);
    r.record = static_cast<uint32_t>(std::min<int64_t>(records, UINT32_MAX));
    found.push_back(r);
  }
  if (!cfg.keep_months_digits) found.push_back({StoreRefusal::Why::kKeepMonths, 19});
}

}  // namespace

std::vector<StoreRefusal> compaction_refusals(const Config& cfg, bool renumbering) {
  std::vector<StoreRefusal> found;
  struct stat st;
  if (::stat(cfg.dir_path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      found.push_back({StoreRefusal::Why::kNoDir, 2});
    return found;  // else the dir open reports it
  }
  const int64_t records = st.st_size / static_cast<int64_t>(DirRecord::kSize);
  struct stat mb;
  if (::stat(cfg.mb_path.c_str(), &mb) == 0) {
    if (records == 0 && mb.st_size > 0)
      found.push_back(
          {StoreRefusal::Why::kEmptyDir, 2, 0, static_cast<uint64_t>(mb.st_size)});
    else if (auto outside = text_outside_mb(cfg, static_cast<uint64_t>(mb.st_size), true))
      found.push_back(*outside);
  } else if (errno == ENOENT && !cfg.mb_path.empty() &&
             ::stat(folder_of(cfg.mb_path).c_str(), &mb) == 0 && S_ISDIR(mb.st_mode)) {
    // A missing mb file that the open would create; one that cannot be
    // created at all keeps the open's report.
    if (auto outside = text_outside_mb(cfg, 0, false)) found.push_back(*outside);
  }
  if (renumbering) add_renumbering_refusals(cfg, records, found);
  return found;
}

void check_dir_for_compaction(const Config& cfg) {
  if (const std::vector<StoreRefusal> found = compaction_refusals(cfg, false);
      !found.empty())
    throw found.front();
}

std::optional<StoreRefusal> clock_refusal(const Config& cfg, const Clock& clock) {
  StoreRefusal r{StoreRefusal::Why::kClockEarly, 2};
  r.now = clock.seconds();
  struct stat st;
  const bool dir = ::stat(cfg.dir_path.c_str(), &st) == 0;
  if (dir) r.written = static_cast<int64_t>(st.st_mtim.tv_sec);
  const std::time_t at = static_cast<std::time_t>(r.now);
  std::tm tm{};
  localtime_r(&at, &tm);
  if (tm.tm_year + 1900 < 2000) return r;
  constexpr int64_t kDay = 24 * 60 * 60;
  if (dir && r.now + kDay < r.written) {
    r.why = StoreRefusal::Why::kClockBehind;
    return r;
  }
  return std::nullopt;
}

void check_clock(const Config& cfg, const Clock& clock) {
  if (const std::optional<StoreRefusal> r = clock_refusal(cfg, clock)) throw *r;
}

void check_files_for_renumbering(const Config& cfg) {
  // Only mode 2's own checks: the walk through dir for the texts has been
  // made by check_dir_for_compaction already.
  struct stat st;
  if (::stat(cfg.dir_path.c_str(), &st) != 0) return;
  std::vector<StoreRefusal> found;
  add_renumbering_refusals(cfg, st.st_size / static_cast<int64_t>(DirRecord::kSize),
                           found);
  if (!found.empty()) throw found.front();
}
}  // namespace bbs
