// The rules that judge a stopped switch.
#include "switch_verdict.h"

#include "fields.h"

namespace bbs {
namespace {

std::string bytes_text(int64_t n) { return std::to_string(n) + " bytes"; }

}  // namespace

// "mb.dat is the new file already, and " for the first `replaced` files.
std::string already_new(const SwitchMarker& m, size_t replaced) {
  std::vector<std::string> done;
  for (size_t i = 0; i < replaced; ++i) done.push_back(m.entries[i].target);
  return spoken_list(done) + (done.size() == 1 ? " is" : " are") + " the new file" +
         (done.size() == 1 ? "" : "s") + " already, and ";
}

// The order of the tests matters: waiting needs both stamps unchanged, and lost is ruled out
// before changed, so kChanged implies that the work file is still exactly as committed.
EntryCheck check_entry(const SwitchEntry& e, const FileStamp& target_now,
                       const FileStamp& work_now) {
  EntryCheck c;
  const bool work_waits = work_now == e.new_file;
  if (work_waits && target_now == e.old_target) return c;
  // Identity alone is compared, so a new file written after it took the name still counts as
  // replaced; new_untouched tells the two apart. The work name is gone after a rename and holds
  // the old file after an exchange.
  if (target_now.same_file(e.new_file) &&
      (!work_now.exists || work_now.same_file(e.old_target))) {
    c.state = EntryState::kReplaced;
    c.old_left = work_now.exists;
    c.old_written = c.old_left && work_now != e.old_target;
    c.new_untouched = target_now == e.new_file;
    c.what = e.target + " is the new file already";
    return c;
  }
  if (!work_waits) {
    c.state = EntryState::kLost;
    c.what = "the new " + e.target + " (" + e.work + ") is " +
             (work_now.exists ? "not as it was written" : "missing");
    return c;
  }
  c.state = EntryState::kChanged;
  const FileStamp& was = e.old_target;
  if (!target_now.exists)
    c.what = e.target + " is missing";
  else if (!target_now.same_file(was))
    c.what = e.target + " was replaced by another file";
  else if (target_now.size > was.size)
    c.what = e.target + " grew from " + bytes_text(was.size) + " to " +
             bytes_text(target_now.size);
  else if (target_now.size < was.size)
    c.what = e.target + " shrank from " + bytes_text(was.size) + " to " +
             bytes_text(target_now.size);
  else
    c.what = e.target + " was written";
  // An equal size counts too: from 1000 bytes, 1000 or 1200 now pass, 900 does not.
  c.grew_in_place = target_now.same_file(was) && target_now.size >= was.size;
  return c;
}

// Skips the leading replaced entries, then the waiting ones; the first entry that breaks this
// pattern decides. Replaced, waiting, changed gives replaced = 1 and bad = 2. checks runs parallel
// to m.entries.
SwitchVerdict judge_switch(const SwitchMarker& m, const std::vector<EntryCheck>& checks) {
  SwitchVerdict v;
  const size_t n = checks.size();
  while (v.replaced < n && checks[v.replaced].state == EntryState::kReplaced)
    ++v.replaced;
  size_t bad = v.replaced;
  while (bad < n && checks[bad].state == EntryState::kWaiting) ++bad;
  // Also reached when all are replaced.
  if (bad == n) return v;  // every file not yet replaced waits: finish
  v.changed = m.entries[bad].target;
  v.detail = v.reason = checks[bad].what;
  // Must precede the discard: waiting, replaced has v.replaced == 0 although a new file is already
  // in place.
  if (checks[bad].state == EntryState::kReplaced) {
    v.action = SwitchVerdict::Action::kRefuse;
    v.detail = v.reason =
        "the files were not replaced in the order of the switch (" + v.reason + ")";
    return v;
  }
  if (v.replaced == 0) {
    // Nothing of the switch is in place: the old files still agree.
    v.action = SwitchVerdict::Action::kDiscard;
    return v;
  }
  // Entries between the replaced ones and dir may still be waiting here.
  if (bad == n - 1 && m.entries[bad].role == SwitchRole::kDir &&
      checks[bad].state == EntryState::kChanged && checks[bad].grew_in_place) {
    v.action = SwitchVerdict::Action::kCarryOver;
    return v;
  }
  v.action = SwitchVerdict::Action::kRefuse;
  // Only reason gets the prefix; detail keeps the bare cause. At least one file is replaced by
  // now, so the list is not empty.
  v.reason = already_new(m, v.replaced) + v.reason;
  return v;
}

}  // namespace bbs
