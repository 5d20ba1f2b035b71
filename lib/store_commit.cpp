// The commit protocols of modes 1 and 2.
//
// Mode 1. The new mb file and the offsets in dir must change together, and
// no single rename can do that for two files. So the new file first goes to
// a pending name beside the temp file, and that rename commits the
// compaction. Stopped before it, the old mb file and dir still agree (only
// the work field new_offset changed) and the next run starts afresh.
// Stopped after it, the pending file exists and every live record finds its
// text either at text_offset in the old mb file (not switched yet) or at
// new_offset in the pending file (switched); the next mode 1 or 2 run first
// repeats steps 3 and 4, which give the same result however often they
// run, and then compacts as usual. A pending file that does not fit the
// directory (something other than mbsweep changed the store since) is never
// put in place.
//
// Mode 2. The White Pages and the dir must change numbering together, so
// the switch to the new dir2, WP and dir runs under a commit marker. A run
// stopped before the marker exists leaves the old, mutually consistent
// files and some stale work files, which the next run empties and builds
// again; dir2 never gets the removed records twice. A run stopped after it
// leaves the marker, and every mbsweep run first finishes such a switch
// (renames the work files still present, then removes the marker) before it
// looks at anything else, so no mode ever works on a dir and a White Pages
// of different numberings. The renames go dir2, WP, dir: the order in which
// the files used to be replaced one by one.
#include "store_commit.h"

#include <cerrno>
#include <unistd.h>

#include "file_system.h"
#include "walk.h"

namespace bbs {
namespace {

constexpr int kEndOfText = 0x1A;

// The next byte of a text, or -1 where the text ends (^Z or end of file).
int text_byte(DataFile& f) {
  const int c = f.read_byte();
  return c == kEndOfText ? -1 : c;
}

bool same_text(DataFile& a, uint32_t at_a, DataFile& b, uint32_t at_b) {
  a.seek(at_a);
  b.seek(at_b);
  for (;;) {
    const int x = text_byte(a), y = text_byte(b);
    if (x != y) return false;
    if (x < 0) return true;
  }
}

// Whether the pending file is the one that this directory's new_offset
// fields describe: along the walk the new places rise, each begins a text
// of the pending file, and every record not switched yet has the same text
// at text_offset in the mb file as at new_offset in the pending file.
bool pending_fits(Store& store, DataFile& pending) {
  DirRecord& rec = store.dir_rec;
  const int64_t size = pending.length();
  int64_t last = -1;
  for (NextWalk walk(store.dir_count()); walk; walk.step(rec.next())) {
    store.dir_read(walk.position());
    if (rec.number() == 0) continue;
    const int64_t at = rec.new_offset();
    if (at <= last || at >= size) return false;
    last = at;
    if (at > 0) {
      pending.seek(at - 1);
      if (pending.read_byte() != kEndOfText) return false;
    }
    if (rec.text_offset() != rec.new_offset() &&
        !same_text(store.mb_fd, rec.text_offset(), pending, rec.new_offset()))
      return false;
  }
  return true;
}

}  // namespace

std::string pending_mb_path(const Config& cfg) {
  // Never one of the store's own files: the rename that commits the
  // compaction would put the new texts in its place.
  return work_path(cfg, ".mb");
}

void commit_pending_mb(Store& store) {
  if (!same_file_system(store.cfg.temp_path, store.cfg.mb_path)) throw IoError(IoOp::kRename, FileKind::kMb, store.cfg.mb_path);
  replace_file(store.cfg.temp_path, pending_mb_path(store.cfg), FileKind::kMb);
}

void switch_text_offsets(Store& store) {
  DirRecord& rec = store.dir_rec;
  store.dir_open();
  {
    RecordWindow win(store.dir_fd, DirRecord::kSize);
    for (NextWalk walk(store.dir_count()); walk; walk.step(rec.next())) {
      store.dir_read(win, walk.position());
      if (rec.number() == 0) continue;
      rec.set_text_offset(rec.new_offset());
      store.dir_write(win, walk.position());
    }
    win.flush();
  }
  store.dir_fd.close(/*sync=*/true);
}

void install_pending_mb(Store& store) {
  replace_file(pending_mb_path(store.cfg), store.cfg.mb_path, FileKind::kMb);
}

void finish_pending_mb(Store& store) {
  const std::string pending = pending_mb_path(store.cfg);
  if (!path_exists(pending, FileKind::kMb)) return;
  store.dir_open();
  store.mb_open();
  DataFile pending_fd{FileKind::kMb};
  pending_fd.open(pending, DataFile::Mode::kReadOnly);
  const bool fits = pending_fits(store, pending_fd);
  pending_fd.close();
  store.mb_close();
  store.dir_close();
  if (!fits) throw PendingMbMismatch{pending};
  switch_text_offsets(store);
  install_pending_mb(store);
}

SwitchFiles switch_files(const Config& cfg) {
  // A work name never takes one of the store's own files.
  return {work_path(cfg, ".dir2"), work_path(cfg, ".wp"), work_path(cfg, ".dir"),
          work_path(cfg, ".switch")};
}

void commit_directory_switch(const SwitchFiles& files) {
  DataFile marker{FileKind::kTemp};
  marker.open(files.marker, DataFile::Mode::kEmpty);
  static constexpr char kText[] =
      "mbsweep mode 2 is switching to new dir2, WP and dir files; the next "
      "mbsweep run finishes the switch.\n";
  marker.write(kText, sizeof kText - 1);
  marker.close(/*sync=*/true);
  sync_folder_of(files.marker, FileKind::kTemp);
}

void complete_directory_switch(const Config& cfg, const SwitchFiles& files,
                               const SwitchProbe& probe) {
  struct Move {
    const std::string& from;
    const std::string& to;
    FileKind kind;
    SwitchStep done;
  } const moves[] = {
      {files.new_dir2, cfg.dir2_path, FileKind::kDir, SwitchStep::kDir2Replaced},
      {files.new_wp, cfg.wp_path, FileKind::kWp, SwitchStep::kWpReplaced},
      {files.new_dir, cfg.dir_path, FileKind::kDir, SwitchStep::kDirReplaced},
  };
  for (const Move& m : moves) {
    if (path_exists(m.from, FileKind::kTemp)) replace_file(m.from, m.to, m.kind);
    report_step(probe, m.done);
  }
  if (::unlink(files.marker.c_str()) != 0 && errno != ENOENT)
    throw IoError(IoOp::kWrite, FileKind::kTemp, files.marker);
  sync_folder_of(files.marker, FileKind::kTemp);
  report_step(probe, SwitchStep::kFinished);
}

bool finish_directory_switch(Store& store, const SwitchProbe& probe) {
  const SwitchFiles files = switch_files(store.cfg);
  if (!path_exists(files.marker, FileKind::kTemp)) return false;
  complete_directory_switch(store.cfg, files, probe);
  return true;
}

UnfinishedRun unfinished_run(const Config& cfg) {
  UnfinishedRun run;
  run.directory_switch = path_exists(switch_files(cfg).marker, FileKind::kTemp);
  run.pending_mb = path_exists(pending_mb_path(cfg), FileKind::kMb);
  return run;
}

}  // namespace bbs
