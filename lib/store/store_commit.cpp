// The switch protocol of modes 1 and 2.
//
// Before the marker exists, the old files are the store and agree with each
// other: the run changed them only by its kill-flag pass, which any rerun
// makes again, and a stop leaves stale work files that the next build
// empties. From the marker on, the switch counts as done and only renames
// remain; they go in the order of the switch, dir last:
//
//   message base (mode 1):  mb, dir
//   directory (mode 2):     WP, dir2, dir
//
// Dir goes last because it is the file the BBS appends to. A message that
// the BBS takes in between two renames (a record at the end of the old
// dir, its text at the end of whatever mb file is in place) then always
// leaves the same picture: every file already replaced is a new one, the
// old dir holds the records of the commit unchanged with new records after
// them, and their texts are at the end of the mb file those records point
// into: the new one when the message base is switched (it was replaced
// before dir), the only one in the directory switch. Carrying the appended
// records over into the new dir therefore needs no text to move and no
// offset to change, and the run checks that each appended record's text
// lies in the part of mb written after the switch's own texts. WP goes
// first so that a White Pages entry the BBS writes for the new message
// lands in the new file.
//
// A run that resumes a switch looks at every file before each rename (the
// marker's identities: file, size, modification time), so the same rules
// hold for a switch the run committed a moment ago and for one that a
// killed run left.
//
// Each exchange is made under a write lease on the old file, taken right
// before it and given back right after (before the folder flush), so that
// a process that opens the file meanwhile waits for one rename only and is
// known for certain: before the exchange, the run lets it have the old
// file and looks again once it has closed it; after, the old file (the one
// that process gets) goes back under its name first.
#include "store_commit.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <ctime>

#include "file_lease.h"
#include "file_system.h"
#include "store_owner.h"
#include "store_users.h"
#include "switch_place.h"

namespace bbs {
namespace {

constexpr size_t kMarkerMost = 64 * 1024;

// Each new file takes the owner, group and mode of the file it replaces
// before its name is in a marker: the BBS's user must be able to write it.
void give_owners(const Config& cfg, const std::vector<SwitchPlan::File>& files) {
  for (const SwitchPlan::File& f : files)
    if (const std::optional<FileOwner> o = owner_for_new(cfg, f.target))
      give_owner(f.work, *o, FileKind::kTemp);
}

// Now, in local time with its offset from UTC: 2027-01-02T03:40:22+01:00.
std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[40];
  if (::localtime_r(&now, &tm) == nullptr ||
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm) != 24)
    return "";
  // strftime gives the offset as +0100.
  std::string text(buf);
  text.insert(22, ":");
  return text;
}

void write_marker(const Config& cfg, const SwitchFiles& files, const SwitchMarker& m) {
  const std::string text = format_marker(m);
  DataFile draft{FileKind::kTemp};
  draft.open(files.marker_draft, DataFile::Mode::kEmpty);
  // The store's owner's, and writable by nobody else: whoever may write
  // the marker decides which files a run puts in place.
  if (std::optional<FileOwner> o = owner_for_new(cfg, cfg.dir_path)) {
    o->mode &= 0644;
    draft.give_owner(*o);
  }
  draft.write(text.data(), text.size());
  draft.close(/*sync=*/true);
  // The marker appears whole or not at all.
  replace_file(files.marker_draft, files.marker, FileKind::kTemp);
}

// The digest of a file's bytes, for the marker: which file holds what.
uint64_t file_digest(const std::string& path) {
  DataFile f{FileKind::kTemp};
  f.open(path, DataFile::Mode::kReadOnly);
  RecordDigest digest;
  for (std::span<const uint8_t> ahead; !(ahead = f.buffered()).empty();) {
    digest.add(ahead.data(), ahead.size());
    f.consume(ahead.size());
  }
  f.close();
  return digest.value();
}

// The marker as the file holds it, placed in this store.
struct LoadedMarker {
  bool readable = false;  // a whole marker of this format
  bool earlier = false;   // a marker of the format before
  MarkerPlace place;
  SwitchMarker m;
};

LoadedMarker load_marker(const Config& cfg, const std::string& path) {
  LoadedMarker out;
  DataFile f{FileKind::kTemp};
  f.open(path, DataFile::Mode::kReadOnly);
  std::string text(kMarkerMost + 1, '\0');
  size_t got = 0;
  for (size_t n;
       got < text.size() && (n = f.read(text.data() + got, text.size() - got)) > 0;)
    got += n;
  f.close();
  if (got > kMarkerMost) return out;
  text.resize(got);
  out.earlier = earlier_marker_format(text);
  std::optional<SwitchMarker> m = parse_marker(text);
  if (!m) return out;
  out.readable = true;
  out.m = *m;
  out.place = place_marker(cfg, path, out.m);
  return out;
}

// The marker of a switch that may be judged here; SwitchRefused otherwise,
// with nothing touched.
SwitchMarker usable_marker(const Config& cfg, const std::string& path) {
  LoadedMarker l = load_marker(cfg, path);
  if (l.earlier)
    throw SwitchRefused{"the switch marker " + path +
                        " is of an earlier format of mbsweep, which named files by the "
                        "paths of the run that wrote it"};
  if (!l.readable) throw SwitchRefused{"the switch marker " + path + " cannot be read"};
  if (l.place.kind == MarkerPlace::Kind::kNotTrusted)
    throw SwitchRefused{"not trusted: " + l.place.why};
  if (l.place.kind == MarkerPlace::Kind::kNotHere) throw SwitchRefused{l.place.why};
  return l.m;
}

// Whether the records that the BBS appended to dir after the commit can be
// carried over, and what the file holds now.
struct AppendCheck {
  bool ok = false;
  std::string reason;     // when not ok
  uint32_t appended = 0;  // records after those of the commit
  uint32_t records = 0;   // whole records now
  uint64_t digest = 0;    // of those records
  FileStamp now;          // the dir file as it was read
  // Where no lease held the BBS off: the old dir was written in the moment
  // before its exchange and now has the work name, and the new one, in
  // place, was written after. Its records after those the run wrote:
  bool both = false;
  std::string old_path, new_path;  // both: where each lies now
  bool new_in_place = false;       // both: the new one has the target name
  uint32_t appended_to_new = 0;
  uint32_t new_records = 0;  // the new dir's whole records now
  uint64_t new_digest = 0;   // of those records
  FileStamp new_now;         // the new dir as it was read
};

// The lowest offset of a text the BBS appended after the commit: past the
// texts of the switch's own mb file when it has one, which was put in
// place before dir.
int64_t lowest_appended_text(const SwitchMarker& m) {
  int64_t lowest = 0;
  for (const SwitchEntry& other : m.entries)
    if (other.role == SwitchRole::kMb) lowest = other.new_file.size;
  return lowest;
}

// `old_path`: where the old dir lies now (its own name, or the work name an
// exchange gave it).
AppendCheck check_append(const SwitchMarker& m, const SwitchEntry& e,
                         const std::string& old_path) {
  AppendCheck ac;
  const std::string& path = old_path;
  DataFile dir{FileKind::kDir};
  // Only what the stamp covers is taken: a record appended while the file
  // is read shows as a change at the next look.
  ac.now = marker_stamp(path, FileKind::kDir);
  dir.open(path, DataFile::Mode::kReadOnly);
  const int64_t records = ac.now.size / static_cast<int64_t>(DirRecord::kSize);
  if (records > 32767) {
    ac.reason = e.target + " holds more than 32767 records";
    return ac;
  }
  ac.records = static_cast<uint32_t>(records);
  if (ac.records < e.records) {
    ac.reason = e.target + " holds fewer records than at the commit";
    return ac;
  }
  // The new records' texts: in the mb file in place now, after the texts
  // that the switch itself wrote (the message-base switch put its new mb
  // file in place before dir) and before its end.
  const FileStamp texts = marker_stamp(m.texts, FileKind::kMb);
  const int64_t lowest = lowest_appended_text(m);
  RecordDigest digest;
  if (e.records == 0 && digest.value() != e.digest) {
    ac.reason = e.target + " does not match the commit";
    return ac;
  }
  DirRecord rec;
  for (uint32_t n = 1; n <= ac.records; ++n) {
    if (dir.read(rec.bytes.data(), DirRecord::kSize) != DirRecord::kSize) {
      ac.reason = e.target + " changed while it was read";
      return ac;
    }
    digest.add(rec.bytes.data(), DirRecord::kSize);
    if (n == e.records && digest.value() != e.digest) {
      ac.reason = "records 1 to " + std::to_string(e.records) + " of " + e.target +
                  " were changed since the commit";
      return ac;
    }
    if (n > e.records && rec.number() != 0 &&
        (rec.text_offset() < lowest || rec.text_offset() >= texts.size)) {
      ac.reason = "record " + std::to_string(n) + ", appended to " + e.target +
                  ", has no text at its offset in " + m.texts;
      return ac;
    }
  }
  ac.appended = ac.records - e.records;
  const FileStamp work = marker_stamp(e.work, FileKind::kTemp);
  if (work.size / DirRecord::kSize + ac.appended > 32767) {
    ac.reason = "the new " + e.target + " would hold more than 32767 records";
    return ac;
  }
  ac.digest = digest.value();
  ac.ok = true;
  return ac;
}

// The records appended to the new dir in place after its exchange, on top
// of check_append's of the old one (at the work name): each live one with
// its text in the part of mb written after the switch's own texts.
void check_append_to_new(const SwitchMarker& m, const SwitchEntry& e, AppendCheck& ac) {
  const std::string& path = ac.new_path;
  ac.new_now = marker_stamp(path, FileKind::kDir);
  if (!ac.new_now.same_file(e.new_file) || ac.new_now.size < e.new_file.size) {
    ac.ok = false;
    ac.reason = "the new " + e.target + " is not the file the run wrote";
    return;
  }
  const int64_t record = static_cast<int64_t>(DirRecord::kSize);
  const int64_t records = ac.new_now.size / record;
  const uint32_t own = static_cast<uint32_t>(e.new_file.size / record);
  if (records + ac.appended > 32767) {
    ac.ok = false;
    ac.reason = "the new " + e.target + " would hold more than 32767 records";
    return;
  }
  const FileStamp texts = marker_stamp(m.texts, FileKind::kMb);
  const int64_t lowest = lowest_appended_text(m);
  DataFile dir{FileKind::kDir};
  dir.open(path, DataFile::Mode::kReadOnly);
  RecordDigest digest;
  DirRecord rec;
  for (uint32_t n = 1; n <= records; ++n) {
    if (dir.read(rec.bytes.data(), DirRecord::kSize) != DirRecord::kSize) {
      ac.ok = false;
      ac.reason = "the new " + e.target + " changed while it was read";
      return;
    }
    digest.add(rec.bytes.data(), DirRecord::kSize);
    if (n > own && rec.number() != 0 &&
        (rec.text_offset() < lowest || rec.text_offset() >= texts.size)) {
      ac.ok = false;
      ac.reason = "record " + std::to_string(n) + ", appended to the new " + e.target +
                  ", has no text at its offset in " + m.texts;
      return;
    }
  }
  ac.new_records = static_cast<uint32_t>(records);
  ac.appended_to_new = ac.new_records - own;
  ac.new_digest = digest.value();
}

// Whether the whole records of the dir file that the marker counts are the
// ones it recorded.
bool dir_records_match(const SwitchEntry& e) {
  DataFile dir{FileKind::kDir};
  dir.open(e.target, DataFile::Mode::kReadOnly);
  RecordDigest digest;
  uint8_t rec[DirRecord::kSize];
  for (uint32_t n = 0; n < e.records; ++n) {
    if (dir.read(rec, sizeof rec) != sizeof rec) return false;
    digest.add(rec, sizeof rec);
  }
  return digest.value() == e.digest;
}

// Every check of the marker's files, and the verdict, the appended records
// checked where the verdict would carry them over. A `deep` look (a run
// that resumes a switch, mbcheck) also reads the records of a dir that
// looks as recorded: a change of the same size made within the file
// system's timestamp step of the last write before the commit leaves the
// stamp as it was.
SwitchVerdict evaluate(const SwitchMarker& m, std::vector<EntryCheck>& checks,
                       AppendCheck& ac, bool deep) {
  checks.clear();
  // An old file left under the work name and written in the moment before
  // its exchange, with the new one untouched, is put back first: it is
  // judged as that leaves it. Written both, only dir can be carried over.
  const EntryCheck* both_written = nullptr;
  for (const SwitchEntry& e : m.entries) {
    const FileStamp target = marker_stamp(e.target, role_kind(e.role));
    const FileStamp work = marker_stamp(e.work, FileKind::kTemp);
    EntryCheck c = check_entry(e, target, work);
    if (c.state == EntryState::kReplaced && c.old_written && c.new_untouched) {
      // As the files will be once exchanged back.
      const FileStamp& old_file = work;
      const FileStamp& new_file = target;
      c = check_entry(e, old_file, new_file);
      c.put_back = true;
    }
    if (c.state == EntryState::kReplaced && c.old_written) c.both_written = true;
    // The same, once the old one was put back: the new one, at the work name,
    // was written after that run's look.
    if (c.state == EntryState::kLost && e.role == SwitchRole::kDir &&
        work.same_file(e.new_file) && work.size > e.new_file.size &&
        target.same_file(e.old_target)) {
      c.state = EntryState::kChanged;
      c.both_written = true;
      c.what = e.target + " was written, and the new one (" + e.work + ") too";
    }
    if (deep && c.state == EntryState::kWaiting && e.role == SwitchRole::kDir &&
        !dir_records_match(e)) {
      c.state = EntryState::kChanged;
      c.grew_in_place = true;
      c.what = e.target + " was written";
    }
    checks.push_back(c);
  }
  for (size_t i = 0; i < checks.size(); ++i)
    if (checks[i].both_written && !both_written) both_written = &checks[i];
  SwitchVerdict v = judge_switch(m, checks);
  if (both_written) {
    const size_t i = static_cast<size_t>(both_written - checks.data());
    const SwitchEntry& e = m.entries[i];
    v.changed = e.target;
    v.action = SwitchVerdict::Action::kRefuse;
    v.detail = "the old " + e.target + " was written while it was being replaced, " +
               "and the new one since";
    if (e.role == SwitchRole::kDir && i + 1 == checks.size()) {
      const bool old_at_work = both_written->old_left;
      ac = check_append(m, e, old_at_work ? e.work : e.target);
      ac.both = true;
      ac.old_path = old_at_work ? e.work : e.target;
      ac.new_path = old_at_work ? e.target : e.work;
      ac.new_in_place = old_at_work;
      if (ac.ok) check_append_to_new(m, e, ac);
      if (ac.ok) {
        v.action = SwitchVerdict::Action::kCarryOver;
        return v;
      }
      v.detail += ", and " + ac.reason;
    }
    v.reason = v.detail + "; both are kept, the " +
               (both_written->old_left ? "old" : "new") + " one as " + e.work;
    return v;
  }
  if (v.action != SwitchVerdict::Action::kCarryOver) return v;
  const SwitchEntry& last = m.entries.back();
  ac = check_append(m, last, checks.back().put_back ? last.work : last.target);
  if (!ac.ok) {
    v.action = SwitchVerdict::Action::kRefuse;
    v.changed = m.entries.back().target;
    v.detail = ac.reason;
    v.reason = already_new(m, v.replaced) + ac.reason;
  }
  return v;
}

// The name of the next new dir of a carry-over: beside the one it replaces,
// never a configured file.
std::string carry_name(const Config& cfg, const std::string& work) {
  static const std::string kSuffix = ".carry";
  const bool carried =
      work.size() > kSuffix.size() &&
      work.compare(work.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  std::string name =
      carried ? work.substr(0, work.size() - kSuffix.size()) : work + kSuffix;
  const ConfiguredNames names(cfg);
  while (names.contains(name)) name += kSuffix;
  return name;
}

// The records appended to the old dir go to the end of a copy of the new
// one, and a new marker names that copy and the old dir as it is now, so
// that a stop anywhere in between leaves either the old marker (the copy
// is a stale work file) or the new one. Where both were written (`both`),
// the copy holds the new dir's own records, then those appended to the old
// one, then those appended to the new one after its exchange: in the order
// the BBS wrote them. The new marker then names the new dir in place as
// the file the copy replaces, and the old one is no longer needed.
void carry_over(const Config& cfg, const SwitchFiles& files, const WorkFiles& work,
                SwitchMarker m, const AppendCheck& ac) {
  SwitchEntry& e = m.entries.back();
  const std::string next = carry_name(cfg, e.work);
  const std::string old_dir = ac.both ? ac.old_path : e.target;
  {
    DataFile out{FileKind::kTemp};
    out.open(next, DataFile::Mode::kEmpty);
    if (const std::optional<FileOwner> o = owner_for_new(cfg, e.target))
      out.give_owner(*o);
    out.set_write_behind(true);
    DataFile in{FileKind::kTemp};
    in.open(ac.both ? ac.new_path : e.work, DataFile::Mode::kReadOnly);
    // The new dir is as the marker records it up to its own end (else there
    // is nothing to carry over): its size is known without asking again.
    const int64_t record = static_cast<int64_t>(DirRecord::kSize);
    const auto whole = static_cast<uint64_t>(e.new_file.size / record * record);
    copy_range(in, 0, whole, out);
    DataFile old{FileKind::kDir};
    old.open(old_dir, DataFile::Mode::kReadOnly);
    copy_range(old, uint64_t{e.records} * DirRecord::kSize,
               static_cast<uint64_t>(ac.now.size), out);
    old.close();
    if (ac.both) copy_range(in, whole, static_cast<uint64_t>(ac.new_now.size), out);
    in.close();
    out.close(/*sync=*/true);
  }
  sync_folder_of(next, FileKind::kTemp);
  const std::string previous = e.work;
  e.work = next;
  e.work_at.name = next.substr(next.rfind('/') + 1);
  e.new_file = marker_stamp(next, FileKind::kTemp);
  e.new_digest = file_digest(next);
  // What the copy replaces is whichever file has the target name now.
  const bool new_there = ac.both && ac.new_in_place;
  e.old_target = new_there ? ac.new_now : ac.now;
  e.records = new_there ? ac.new_records : ac.records;
  e.digest = new_there ? ac.new_digest : ac.digest;
  write_marker(cfg, files, m);
  work.remove(previous);
}

void sync_folders(const std::string& a, const std::string& b, FileKind kind) {
  sync_folder_of(a, kind);
  if (folder_of(a) != folder_of(b)) sync_folder_of(b, kind);
}

// How long a run waits for a process that opened a store file during its
// exchange to close it again, and how often one exchange is tried anew
// after such an open, before the run gives up with the store in use.
constexpr int kOpenerWaitMs = 5000;
constexpr int kExchangeTries = 10;

// Waits until every other process has closed `target` (a lease can be
// taken again); throws StoreInUse naming `as_named` when one keeps it open.
void wait_until_closed(const LeaseSignal& signal, const std::string& target,
                       const std::string& as_named) {
  if (wait_for_lease(signal, target, kOpenerWaitMs).state() != LeaseState::kInUse) return;
  StoreUser user =
      find_store_user({target}, kHolderSearchBudget).value_or(StoreUser{target, "", 0});
  user.path = as_named;
  throw StoreInUse{user};
}

// Whether put_in_place_leased flushes the folder after an exchange, or the
// caller does once it has removed the old file too (one flush for both).
enum class FolderFlush { kNow, kByCaller };

// What put_in_place_leased came to.
enum class Exchange {
  kExchanged,  // the new file has the name, the old one the work name
  kRenamed,    // the new file has the name, the old one is gone
  kOpened,     // another process opened the old file meanwhile: nothing
               // changed, and it has closed the file again
};

// The new file takes the old one's name. Where the file system can, the two
// are exchanged, so that the old file keeps the work file's name until the
// run has seen that nobody wrote it in the moment before the exchange:
// written then, it is put back (resolve_old_files), and nothing the BBS
// wrote is ever only in a file without a name. Where a lease can be taken,
// the exchange is made under it, and no such moment is left: `expected` is
// the old file as the run last judged it, and a file written since (by a
// process that closed it before the lease) is not replaced either.
// `stamp` takes the old file's stamp as `expected` was taken (a marker's
// stamps carry no device number). `swapped` tells whether the files stay
// exchanged, which holds even when the flush after it fails.
Exchange put_in_place_leased(const LeaseSignal& signal, const std::string& work,
                             const std::string& target, const FileStamp& expected,
                             FileKind kind, const std::string& as_named,
                             FileStamp (*stamp)(const std::string&, FileKind),
                             bool& swapped, FolderFlush flush = FolderFlush::kNow) {
  swapped = false;
  FileLease lease(signal, target);
  if (lease.state() == LeaseState::kInUse) {
    wait_until_closed(signal, target, as_named);
    return Exchange::kOpened;
  }
  if (!lease.held()) {
    // No leases here: the old file keeps the work name where the file
    // system can exchange, and the run looks at it once more.
    if (exchange_files(work, target, kind)) {
      swapped = true;
      if (flush == FolderFlush::kNow) sync_folders(target, work, kind);
      return Exchange::kExchanged;
    }
    replace_file(work, target, kind);
    return Exchange::kRenamed;
  }
  if (lease.broken() || stamp(target, kind) != expected) {
    lease.release();
    wait_until_closed(signal, target, as_named);
    return Exchange::kOpened;
  }
  if (!exchange_files(work, target, kind)) {
    // A rename takes the old file's last name: whoever opens it from here
    // on waits and then gets the new one.
    replace_file(work, target, kind);
    return Exchange::kRenamed;
  }
  swapped = true;
  if (lease.broken()) {
    // The opener waits for the old file, which now has the work name: it
    // goes back under its own name before the opener gets it.
    swapped = !exchange_files(work, target, kind);
    lease.release();
    sync_folders(target, work, kind);
    wait_until_closed(signal, target, as_named);
    return Exchange::kOpened;
  }
  lease.release();
  if (flush == FolderFlush::kNow) sync_folders(target, work, kind);
  return Exchange::kExchanged;
}

// After an error between the first exchange and the last: each file that
// this run exchanged goes back, the last first, while the old one is still
// as the marker recorded it and the new one as it was written (nobody
// wrote either since: a text the BBS appended to the new mb must stay
// where its record points). Then the marker goes, and the store is the old
// files again. False where any of it fails: the marker stays, and the next
// run judges from the files.
bool put_back(const SwitchFiles& files, const SwitchMarker& m,
              const std::vector<size_t>& exchanged) noexcept {
  try {
    for (auto i = exchanged.rbegin(); i != exchanged.rend(); ++i) {
      const SwitchEntry& e = m.entries[*i];
      const std::string work = e.work, target = e.target;
      const FileKind kind = role_kind(e.role);
      if (marker_stamp(work, FileKind::kTemp) != e.old_target ||
          marker_stamp(target, kind) != e.new_file || !exchange_files(work, target, kind))
        return false;
      sync_folders(target, work, kind);
    }
    remove_file(files.marker, FileKind::kTemp);
    sync_folder_of(files.marker, FileKind::kTemp);
    return true;
  } catch (const IoError&) {
    return false;
  }
}

// The old files that exchanges left under the work files' names: removed
// when nobody wrote them after the commit; put back in place when somebody
// did and the new file is still as it was written (the verdict judged
// them so already), so that the next look judges that write like any other
// change. Returns false when a file was put back.
bool resolve_old_files(const WorkFiles& work_files, const SwitchMarker& m,
                       const std::vector<EntryCheck>& checks) {
  // The old files stay under the work names until every file is in place,
  // so that a run that fails in between can put the new ones back.
  const bool all_in_place =
      std::all_of(checks.begin(), checks.end(),
                  [](const EntryCheck& c) { return c.state == EntryState::kReplaced; });
  for (size_t i = 0; i < checks.size(); ++i) {
    const EntryCheck& c = checks[i];
    const SwitchEntry& e = m.entries[i];
    const std::string work = e.work, target = e.target;
    const FileKind kind = role_kind(e.role);
    if (c.put_back) {
      if (!exchange_files(work, target, kind))
        throw SwitchRefused{"the old " + e.target +
                            " was written while it was being replaced, and cannot be " +
                            "put back; both are kept, the old one as " + e.work};
      sync_folders(target, work, kind);
      return false;
    }
    // Written both, the verdict carries them over or refuses.
    if (c.state != EntryState::kReplaced || !c.old_left || c.old_written) continue;
    if (!all_in_place) continue;
    work_files.remove(work);
    sync_folder_of(work, FileKind::kTemp);
  }
  return true;
}

// Whether entry `i` was put back by resolve_old_files: its target is no
// longer the new file.
bool put_back_since(const SwitchMarker& m, size_t i) {
  const SwitchEntry& e = m.entries[i];
  return !marker_stamp(e.target, role_kind(e.role)).same_file(e.new_file);
}

SwitchStep replaced_step(SwitchRole role) {
  switch (role) {
    case SwitchRole::kMb: return SwitchStep::kMbReplaced;
    case SwitchRole::kWp: return SwitchStep::kWpReplaced;
    case SwitchRole::kDir2: return SwitchStep::kDir2Replaced;
    case SwitchRole::kDir: break;
  }
  return SwitchStep::kDirReplaced;
}

SwitchOutcome switch_steps(Store& store, const SwitchProbe& probe, bool resuming,
                           const SwitchFiles& files, SwitchOutcome& out,
                           std::optional<SwitchMarker>& m, std::vector<size_t>& exchanged,
                           bool& may_put_back);

// Finishes, discards or refuses the switch that the marker describes,
// looking at every file again before each step (switch_steps). An error
// between two exchanges puts this run's exchanges back where it can.
SwitchOutcome run_switch(Store& store, const SwitchProbe& probe, bool resuming) {
  const SwitchFiles& files = store.switch_files;
  SwitchOutcome out;
  if (!path_exists(files.marker, FileKind::kTemp)) return out;
  out.found = true;
  // The files this run exchanged, while it may still put them back: only
  // where none was in place before it started and nothing was carried over.
  std::vector<size_t> exchanged;
  bool may_put_back = true;
  std::optional<SwitchMarker> m;
  try {
    return switch_steps(store, probe, resuming, files, out, m, exchanged, may_put_back);
  } catch (const IoError&) {
    if (m && may_put_back && !exchanged.empty()) (void)put_back(files, *m, exchanged);
    throw;
  }
}

SwitchOutcome switch_steps(Store& store, const SwitchProbe& probe, bool resuming,
                           const SwitchFiles& files, SwitchOutcome& out,
                           std::optional<SwitchMarker>& m, std::vector<size_t>& exchanged,
                           bool& may_put_back) {
  const LeaseSignal signal;
  int opened = 0;  // exchanges given up for another process's open
  bool deep = resuming;
  for (bool first = true;; first = false) {
    m = usable_marker(store.cfg, files.marker);
    out.origin = m->origin;
    std::vector<EntryCheck> checks;
    AppendCheck ac;
    const SwitchVerdict v = evaluate(*m, checks, ac, deep);
    deep = false;
    if (first && v.replaced > 0) may_put_back = false;
    if (!resolve_old_files(store.work_files, *m, checks)) {
      std::erase_if(exchanged, [&](size_t i) { return put_back_since(*m, i); });
      continue;
    }
    switch (v.action) {
      case SwitchVerdict::Action::kFinish:
        if (v.replaced < m->entries.size()) {
          const SwitchEntry& e = m->entries[v.replaced];
          bool swapped = false;
          Exchange done = Exchange::kOpened;
          try {
            done = put_in_place_leased(signal, e.work, e.target, e.old_target,
                                       role_kind(e.role), as_written(store.cfg, e.target),
                                       marker_stamp, swapped);
          } catch (const IoError&) {
            if (swapped) exchanged.push_back(v.replaced);
            throw;
          }
          if (swapped)
            exchanged.push_back(v.replaced);
          else if (done == Exchange::kRenamed)
            may_put_back = false;  // the old file has no name left
          if (done == Exchange::kOpened) {
            // Judged again from the files, as that process left them.
            if (++opened >= kExchangeTries)
              throw StoreInUse{{as_written(store.cfg, e.target), "", 0}};
            deep = true;
            continue;
          }
          report_step(probe, replaced_step(e.role));
          continue;
        }
        remove_file(files.marker, FileKind::kTemp);
        sync_folder_of(files.marker, FileKind::kTemp);
        report_step(probe, SwitchStep::kFinished);
        return out;
      case SwitchVerdict::Action::kCarryOver:
        may_put_back = false;  // the carried records' texts are in the new mb
        carry_over(store.cfg, files, store.work_files, *m, ac);
        out.carried += ac.appended + ac.appended_to_new;
        out.dir = m->entries.back().target;
        continue;
      case SwitchVerdict::Action::kDiscard:
        // Without the marker the work files are stale leftovers.
        remove_file(files.marker, FileKind::kTemp);
        sync_folder_of(files.marker, FileKind::kTemp);
        for (const SwitchEntry& e : m->entries) store.work_files.remove(e.work);
        out.discarded = true;
        out.changed = v.changed;
        out.reason = v.reason;
        return out;
      case SwitchVerdict::Action::kRefuse: throw SwitchRefused{v.reason};
    }
  }
}

}  // namespace

void commit_switch(Store& store, const SwitchPlan& plan) {
  const SwitchFiles& files = store.switch_files;
  give_owners(store.cfg, plan.files);
  // The work files' names, and every old file as this run leaves it (the
  // kill-flag pass wrote dir in place, an open may have created a missing
  // file), must be on disk before a marker can point at them.
  sync_folder_of(plan.files.front().work, FileKind::kTemp);
  for (const SwitchPlan::File& f : plan.files) make_durable(f.target, role_kind(f.role));
  // Every rename must be possible before the first one is due.
  for (const SwitchPlan::File& f : plan.files)
    prove_rename(files.probe, f.target, role_kind(f.role));
  // Nobody else may hold the store open, or have written what the run read.
  refuse_store_in_use(store.cfg);
  // Each work file must still be the one this run wrote: a run beside it
  // (where no lock holds) may have made its own under the same name. That
  // one is left to its run.
  std::vector<std::string> work;
  for (const SwitchPlan::File& f : plan.files) work.push_back(f.work);
  if (const std::optional<std::string> foreign = store.foreign_work(work))
    throw StoreChanged{*foreign};

  SwitchMarker m;
  m.compaction = plan.compaction;
  start_marker_folders(m, files.marker);
  m.temp = marker_name(m, store.cfg.temp_path);
  m.texts_at = marker_name(m, store.cfg.mb_path);
  m.texts = store.cfg.mb_path;
  if (!store.program.empty())
    m.origin = {store.program, static_cast<long>(::getpid()), {}};
  m.origin.at = local_time_now();
  std::optional<std::string> changed = store.watch.changed();
  for (const SwitchPlan::File& f : plan.files) {
    SwitchEntry e;
    e.role = f.role;
    e.work_at = marker_name(m, f.work);
    e.target_at = marker_name(m, f.target);
    e.work = f.work;
    e.target = f.target;
    // What the marker records of the old file is what the run read.
    const FileStamp old = file_stamp(f.target, role_kind(f.role));
    if (const FileStamp* read = store.watch.recorded(f.target);
        !changed && read && *read != old)
      changed = f.target;
    e.old_target = old;
    e.old_target.dev = 0;
    e.new_file = marker_stamp(f.work, FileKind::kTemp);
    const std::optional<uint64_t> written = store.written_digest(f.work, e.new_file);
    e.new_digest = written ? *written : file_digest(f.work);
    if (f.role == SwitchRole::kDir) {
      e.records = plan.dir_records;
      e.digest = plan.dir_digest;
    }
    m.entries.push_back(e);
  }
  if (changed) {
    for (const SwitchPlan::File& f : plan.files) store.work_files.remove(f.work);
    throw StoreChanged{*changed};
  }
  write_marker(store.cfg, files, m);
}

SwitchOutcome finish_switch(Store& store, const SwitchPlan& plan,
                            const SwitchProbe& probe) {
  SwitchOutcome out = run_switch(store, probe, /*resuming=*/false);
  if (out.discarded) throw StoreChanged{out.changed};
  for (const SwitchPlan::File& f : plan.files) store.watch.after_replace(f.target);
  return out;
}

SwitchOutcome resume_switch(Store& store, const SwitchProbe& probe) {
  return run_switch(store, probe, /*resuming=*/true);
}

void replace_unless_changed(Store& store, const std::string& work,
                            const std::string& target, FileKind kind) {
  give_owners(store.cfg, {{SwitchRole::kWp, work, target}});
  refuse_store_in_use(store.cfg);
  // The work file must still be the one this run wrote (see commit_switch).
  if (const std::optional<std::string> foreign = store.foreign_work({work}))
    throw StoreChanged{*foreign};
  const LeaseSignal signal;
  for (int opened = 0;; ++opened) {
    if (const std::optional<std::string> changed = store.watch.changed()) {
      store.work_files.remove(work);
      throw StoreChanged{*changed};
    }
    if (opened >= kExchangeTries) {
      store.work_files.remove(work);
      throw StoreInUse{{as_written(store.cfg, target), "", 0}};
    }
    const FileStamp* read = store.watch.recorded(target);
    bool swapped = false;  // one file: nothing to put back but by the look below
    const Exchange done = put_in_place_leased(
        signal, work, target, read ? *read : file_stamp(target, kind), kind,
        as_written(store.cfg, target), file_stamp, swapped, FolderFlush::kByCaller);
    if (done == Exchange::kRenamed) return;
    if (done == Exchange::kExchanged) break;
    // Another process opened it meanwhile: judged again as it left it.
  }
  // The old file, now under the work name, is as the run read it, or it was
  // written in the moment before the exchange and goes back in place.
  // The exchange and the old file's removal reach the disk with one flush
  // of the folders; either order of the two leaves a whole store.
  const FileStamp* read = store.watch.recorded(target);
  if (read && file_stamp(work, FileKind::kTemp) != *read) {
    if (exchange_files(work, target, kind)) sync_folders(target, work, kind);
    store.work_files.remove(work);
    throw StoreChanged{target};
  }
  try {
    store.work_files.remove(work);
  } catch (...) {
    sync_folders(target, work, kind);
    throw;
  }
  // A folder's flush is told as that of the name changed last in it.
  sync_folder_of(work, FileKind::kTemp);
  if (folder_of(target) != folder_of(work)) sync_folder_of(target, kind);
}

namespace {

// For a marker that is not judged here: what each file of this store that
// bears one of its names holds, by size and digest, so that whoever puts
// the store right by hand can tell the new files from the old.
std::vector<std::string> holdings(const Config& cfg, const SwitchMarker& m) {
  std::vector<std::string> out;
  const std::string temp_folder = folder_of(cfg.temp_path);
  for (const SwitchEntry& e : m.entries) {
    const std::string& target = e.role == SwitchRole::kMb     ? cfg.mb_path
                                : e.role == SwitchRole::kWp   ? cfg.wp_path
                                : e.role == SwitchRole::kDir2 ? cfg.dir2_path
                                                              : cfg.dir_path;
    const std::string work =
        temp_folder == "." ? e.work_at.name : temp_folder + "/" + e.work_at.name;
    char digest[24];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(e.new_digest));
    const std::string new_one = "the new " + e.target_at.name + " (" +
                                std::to_string(e.new_file.size) + " bytes, digest " +
                                digest + ")";
    bool found = false;
    for (const std::string* p : {&target, &work}) {
      struct stat st;
      if (::lstat(p->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (st.st_size == e.new_file.size && file_digest(*p) == e.new_digest) {
        out.push_back(*p + " holds " + new_one);
        found = true;
      } else if (p == &target) {
        out.push_back(*p + " (" + std::to_string(st.st_size) + " bytes) is not " +
                      new_one);
      }
    }
    if (!found) out.push_back("no file here holds " + new_one);
  }
  return out;
}

}  // namespace

SwitchInspection inspect_switch(const Config& cfg, const std::string& marker) {
  SwitchInspection in;
  in.present = path_exists(marker, FileKind::kTemp);
  if (!in.present) return in;
  LoadedMarker l = load_marker(cfg, marker);
  in.earlier = l.earlier;
  if (!l.readable) return in;
  in.readable = true;
  in.place = l.place;
  in.marker = l.m;
  if (in.place.kind == MarkerPlace::Kind::kNotHere)
    in.holdings = holdings(cfg, in.marker);
  if (in.place.kind != MarkerPlace::Kind::kPlaced) return in;
  AppendCheck ac;
  in.verdict = evaluate(in.marker, in.checks, ac, /*deep=*/true);
  if (in.verdict.action == SwitchVerdict::Action::kCarryOver)
    in.appended = ac.appended + ac.appended_to_new;
  return in;
}

void remove_leftover_probes(const Config& cfg, const std::string& probe) {
  if (cfg.temp_path.empty()) return;
  const size_t slash = probe.rfind('/');
  const std::string name = slash == std::string::npos ? probe : probe.substr(slash + 1);
  std::vector<std::string> places = {probe};
  for (const std::string* target :
       {&cfg.dir_path, &cfg.dir2_path, &cfg.mb_path, &cfg.wp_path})
    if (!target->empty()) {
      // Each place once: the store's files mostly share one folder.
      std::string p = folder_of(*target) + "/" + name;
      if (std::find(places.begin(), places.end(), p) == places.end())
        places.push_back(std::move(p));
    }
  const ConfiguredNames names(cfg);
  for (const std::string& p : places) {
    // An empty regular file under the probe's name, which no configured file
    // has, is a probe: nothing else is removed.
    struct stat st;
    if (!names.contains(p) && ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == 0)
      ::unlink(p.c_str());
  }
}

}  // namespace bbs
