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
#include "store_commit.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>

#include "file_system.h"
#include "store_users.h"

namespace bbs {
namespace {

constexpr size_t kMarkerMost = 64 * 1024;

std::string working_folder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr)
    throw IoError(IoOp::kOpen, FileKind::kTemp, ".", errno);
  return buf;
}

void write_marker(const SwitchFiles& files, const SwitchMarker& m) {
  const std::string text = format_marker(m);
  DataFile draft{FileKind::kTemp};
  draft.open(files.marker_draft, DataFile::Mode::kEmpty);
  draft.write(text.data(), text.size());
  draft.close(/*sync=*/true);
  // The marker appears whole or not at all.
  replace_file(files.marker_draft, files.marker, FileKind::kTemp);
}

// The marker's text; nothing when the file is not a whole marker.
std::optional<SwitchMarker> read_marker(const std::string& path) {
  DataFile f{FileKind::kTemp};
  f.open(path, DataFile::Mode::kReadOnly);
  std::string text(kMarkerMost + 1, '\0');
  size_t got = 0;
  for (size_t n;
       got < text.size() && (n = f.read(text.data() + got, text.size() - got)) > 0;)
    got += n;
  f.close();
  if (got > kMarkerMost) return std::nullopt;
  text.resize(got);
  return parse_marker(text);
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
};

AppendCheck check_append(const SwitchMarker& m, const SwitchEntry& e) {
  AppendCheck ac;
  const std::string path = m.resolve(e.target);
  DataFile dir{FileKind::kDir};
  // Only what the stamp covers is taken: a record appended while the file
  // is read shows as a change at the next look.
  ac.now = file_stamp(path, FileKind::kDir);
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
  const FileStamp texts = file_stamp(m.resolve(m.texts), FileKind::kMb);
  int64_t lowest = 0;
  for (const SwitchEntry& other : m.entries)
    if (other.role == SwitchRole::kMb) lowest = other.new_file.size;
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
  const FileStamp work = file_stamp(m.resolve(e.work), FileKind::kTemp);
  if (work.size / DirRecord::kSize + ac.appended > 32767) {
    ac.reason = "the new " + e.target + " would hold more than 32767 records";
    return ac;
  }
  ac.digest = digest.value();
  ac.ok = true;
  return ac;
}

// Whether the whole records of the dir file that the marker counts are the
// ones it recorded.
bool dir_records_match(const SwitchMarker& m, const SwitchEntry& e) {
  DataFile dir{FileKind::kDir};
  dir.open(m.resolve(e.target), DataFile::Mode::kReadOnly);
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
  for (const SwitchEntry& e : m.entries) {
    EntryCheck c = check_entry(e, file_stamp(m.resolve(e.target), role_kind(e.role)),
                               file_stamp(m.resolve(e.work), FileKind::kTemp));
    if (deep && c.state == EntryState::kWaiting && e.role == SwitchRole::kDir &&
        !dir_records_match(m, e)) {
      c.state = EntryState::kChanged;
      c.grew_in_place = true;
      c.what = e.target + " was written";
    }
    checks.push_back(c);
  }
  SwitchVerdict v = judge_switch(m, checks);
  if (v.action != SwitchVerdict::Action::kCarryOver) return v;
  ac = check_append(m, m.entries.back());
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
  while (is_configured_name(cfg, name)) name += kSuffix;
  return name;
}

// The records appended to the old dir go to the end of a copy of the new
// one, and a new marker names that copy and the old dir as it is now, so
// that a stop anywhere in between leaves either the old marker (the copy
// is a stale work file) or the new one.
void carry_over(const Config& cfg, const SwitchFiles& files, const WorkFiles& work,
                SwitchMarker m, const AppendCheck& ac) {
  SwitchEntry& e = m.entries.back();
  const std::string next = carry_name(cfg, e.work);
  {
    DataFile out{FileKind::kTemp};
    out.open(m.resolve(next), DataFile::Mode::kEmpty);
    out.set_write_behind(true);
    DataFile in{FileKind::kTemp};
    in.open(m.resolve(e.work), DataFile::Mode::kReadOnly);
    // The work file is as the marker records it (else there is nothing to
    // carry over): its size is known without asking again.
    const int64_t record = static_cast<int64_t>(DirRecord::kSize);
    const int64_t whole = e.new_file.size / record * record;
    copy_range(in, 0, static_cast<uint64_t>(whole), out);
    in.close();
    DataFile old{FileKind::kDir};
    old.open(m.resolve(e.target), DataFile::Mode::kReadOnly);
    copy_range(old, uint64_t{e.records} * DirRecord::kSize,
               static_cast<uint64_t>(ac.now.size), out);
    old.close();
    out.close(/*sync=*/true);
  }
  const std::string previous = e.work;
  e.work = next;
  e.new_file = file_stamp(m.resolve(next), FileKind::kTemp);
  e.old_target = ac.now;
  e.records = ac.records;
  e.digest = ac.digest;
  write_marker(files, m);
  work.remove(m.resolve(previous));
}

void sync_folders(const std::string& a, const std::string& b, FileKind kind) {
  sync_folder_of(a, kind);
  if (folder_of(a) != folder_of(b)) sync_folder_of(b, kind);
}

// The new file takes the old one's name. Where the file system can, the two
// are exchanged, so that the old file keeps the work file's name until the
// run has seen that nobody wrote it in the moment before the exchange:
// written then, it is put back (resolve_old_files), and nothing the BBS
// wrote is ever only in a file without a name.
void put_in_place(const std::string& work, const std::string& target, FileKind kind) {
  if (exchange_files(work, target, kind))
    sync_folders(target, work, kind);
  else
    replace_file(work, target, kind);
}

// The old files that exchanges left under the work files' names: removed
// when nobody wrote them after the commit; put back in place when somebody
// did and the new file is still as it was written, so that the next look
// judges that write like any other change. Returns false when a file was
// put back.
bool resolve_old_files(const WorkFiles& work_files, const SwitchMarker& m,
                       const std::vector<EntryCheck>& checks) {
  for (size_t i = 0; i < checks.size(); ++i) {
    const EntryCheck& c = checks[i];
    if (c.state != EntryState::kReplaced || !c.old_left) continue;
    const SwitchEntry& e = m.entries[i];
    const std::string work = m.resolve(e.work), target = m.resolve(e.target);
    const FileKind kind = role_kind(e.role);
    if (!c.old_written) {
      work_files.remove(work);
      sync_folder_of(work, FileKind::kTemp);
      continue;
    }
    if (!c.new_untouched || !exchange_files(work, target, kind))
      throw SwitchRefused{
          "the old " + e.target + " was written while it was being replaced, " +
          "and the new one since; both are kept, the old one as " + e.work};
    sync_folders(target, work, kind);
    return false;
  }
  return true;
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

// Finishes, discards or refuses the switch that the marker describes,
// looking at every file again before each step.
SwitchOutcome run_switch(Store& store, const SwitchProbe& probe, bool resuming) {
  const SwitchFiles& files = store.switch_files;
  SwitchOutcome out;
  if (!path_exists(files.marker, FileKind::kTemp)) return out;
  out.found = true;
  for (bool deep = resuming;; deep = false) {
    const std::optional<SwitchMarker> m = read_marker(files.marker);
    if (!m) throw SwitchRefused{"the switch marker " + files.marker + " cannot be read"};
    std::vector<EntryCheck> checks;
    AppendCheck ac;
    const SwitchVerdict v = evaluate(*m, checks, ac, deep);
    if (!resolve_old_files(store.work_files, *m, checks)) continue;
    switch (v.action) {
      case SwitchVerdict::Action::kFinish:
        if (v.replaced < m->entries.size()) {
          const SwitchEntry& e = m->entries[v.replaced];
          put_in_place(m->resolve(e.work), m->resolve(e.target), role_kind(e.role));
          report_step(probe, replaced_step(e.role));
          continue;
        }
        remove_file(files.marker, FileKind::kTemp);
        sync_folder_of(files.marker, FileKind::kTemp);
        report_step(probe, SwitchStep::kFinished);
        return out;
      case SwitchVerdict::Action::kCarryOver:
        carry_over(store.cfg, files, store.work_files, *m, ac);
        out.carried += ac.appended;
        out.dir = m->entries.back().target;
        continue;
      case SwitchVerdict::Action::kDiscard:
        // Without the marker the work files are stale leftovers.
        remove_file(files.marker, FileKind::kTemp);
        sync_folder_of(files.marker, FileKind::kTemp);
        for (const SwitchEntry& e : m->entries)
          store.work_files.remove(m->resolve(e.work));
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
  m.folder = working_folder();
  m.texts = store.cfg.mb_path;
  std::optional<std::string> changed = store.watch.changed();
  for (const SwitchPlan::File& f : plan.files) {
    SwitchEntry e;
    e.role = f.role;
    e.work = f.work;
    e.target = f.target;
    // What the marker records of the old file is what the run read.
    e.old_target = file_stamp(f.target, role_kind(f.role));
    if (const FileStamp* read = store.watch.recorded(f.target);
        !changed && read && *read != e.old_target)
      changed = f.target;
    e.new_file = file_stamp(f.work, FileKind::kTemp);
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
  write_marker(files, m);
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
  refuse_store_in_use(store.cfg);
  if (const std::optional<std::string> foreign = store.foreign_work({work}))
    throw StoreChanged{*foreign};
  if (const std::optional<std::string> changed = store.watch.changed()) {
    store.work_files.remove(work);
    throw StoreChanged{*changed};
  }
  if (!exchange_files(work, target, kind)) {
    replace_file(work, target, kind);
    return;
  }
  sync_folders(target, work, kind);
  // The old file, now under the work name, is as the run read it, or it was
  // written in the moment before the exchange and goes back in place.
  const FileStamp* read = store.watch.recorded(target);
  if (read && file_stamp(work, FileKind::kTemp) != *read) {
    if (exchange_files(work, target, kind)) sync_folders(target, work, kind);
    store.work_files.remove(work);
    throw StoreChanged{target};
  }
  store.work_files.remove(work);
  sync_folder_of(work, FileKind::kTemp);
}

SwitchInspection inspect_switch(const std::string& marker) {
  SwitchInspection in;
  in.present = path_exists(marker, FileKind::kTemp);
  if (!in.present) return in;
  const std::optional<SwitchMarker> m = read_marker(marker);
  if (!m) return in;
  in.readable = true;
  in.marker = *m;
  AppendCheck ac;
  in.verdict = evaluate(in.marker, in.checks, ac, /*deep=*/true);
  if (in.verdict.action == SwitchVerdict::Action::kCarryOver) in.appended = ac.appended;
  return in;
}

void remove_leftover_probes(const Config& cfg) {
  if (cfg.temp_path.empty()) return;
  const std::string probe = switch_files(cfg).probe;
  const size_t slash = probe.rfind('/');
  const std::string name = slash == std::string::npos ? probe : probe.substr(slash + 1);
  std::vector<std::string> places = {probe};
  for (const std::string* target :
       {&cfg.dir_path, &cfg.dir2_path, &cfg.mb_path, &cfg.wp_path})
    if (!target->empty()) places.push_back(folder_of(*target) + "/" + name);
  for (const std::string& p : places) {
    // An empty regular file under the probe's name, which no configured file
    // has, is a probe: nothing else is removed.
    struct stat st;
    if (!is_configured_name(cfg, p) && ::lstat(p.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(p.c_str());
  }
}

}  // namespace bbs
