// The work files of one run: every file the run builds beside the store,
// removed on every way out of the run that leaves no commit behind.
#pragma once

#include <string>
#include <vector>

namespace bbs {

/// The names of a run's work files and of the switch marker that commits
/// them. Until the registry is dismissed, leaving it (an error unwinding
/// the run) and SIGINT, SIGTERM or SIGHUP remove every work name that is a
/// regular file, unless the marker exists: from the moment it does, the
/// files it names belong to the switch and the next run finishes it. A
/// signal is then raised again with its default action, so the exit
/// status tells as it did. Only one registry is armed at a time.
class WorkFiles {
 public:
  WorkFiles() = default;
  ~WorkFiles();
  WorkFiles(const WorkFiles&) = delete;
  WorkFiles& operator=(const WorkFiles&) = delete;

  /// Arms the registry for these names (stale files of a stopped run
  /// included: the run empties them anyway) and the marker.
  void arm(std::vector<std::string> names, std::string marker);
  bool armed() const { return armed_; }
  /// The run is over without a partial file to remove (it succeeded, or
  /// stopped at a refusal that has already put its files right): nothing
  /// is removed from now on.
  void dismiss() noexcept;
  /// Removes the uncommitted work files now and dismisses the registry.
  void remove_uncommitted() noexcept;
  /// Removes one work file now, armed or not, as a step of the switch
  /// protocol: the work files of a switch given up, a new file that a
  /// carry-over has copied, the old file that an exchange left under a
  /// work name. Throws IoError(kWrite, kTemp) when the file is there and
  /// cannot be removed.
  void remove(const std::string& path) const;

 private:
  std::vector<std::string> names_;
  std::string marker_;
  bool armed_ = false;
};

/// The work names that are regular files while the marker is not there
/// (nor hidden by a failed lookup): the partial files of a run that stopped
/// before its commit, which a registry armed for them would remove.
std::vector<std::string> uncommitted_work_files(const std::vector<std::string>& names,
                                                const std::string& marker);

}  // namespace bbs
