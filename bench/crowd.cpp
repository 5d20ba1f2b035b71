// A crowded machine for the store-in-use check: PROCS processes that each
// hold FDS descriptors open (of files of their own, as a browser or a
// database would), until standard input ends. Prints "ready" when all are
// up. bench/crowd drives it.
//
//   benchcrowd PROCS FDS FOLDER
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: benchcrowd PROCS FDS FOLDER\n", stderr);
    return 2;
  }
  const int procs = std::atoi(argv[1]);
  const int fds = std::atoi(argv[2]);
  const std::string folder = argv[3];
  // One file per descriptor slot, opened anew by every process: distinct
  // open files, as the look through /proc meets them.
  std::vector<std::string> names;
  for (int i = 0; i < fds; ++i) {
    names.push_back(folder + "/f" + std::to_string(i));
    const int fd = ::open(names.back().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::perror(names.back().c_str());
      return 1;
    }
    ::close(fd);
  }
  int ready[2];
  if (::pipe(ready) != 0) return 1;
  std::vector<pid_t> children;
  for (int p = 0; p < procs; ++p) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("fork");
      break;
    }
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(ready[0]);
      for (const std::string& n : names)
        if (::open(n.c_str(), O_RDONLY) < 0) ::_exit(1);
      (void)!::write(ready[1], "y", 1);
      ::close(ready[1]);
      ::close(0);
      for (;;) ::pause();
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  size_t up = 0;
  char c;
  while (up < children.size() && ::read(ready[0], &c, 1) == 1) ++up;
  std::printf("ready %zu\n", up);
  std::fflush(stdout);
  while (::read(0, &c, 1) > 0) {
  }
  for (const pid_t pid : children) ::kill(pid, SIGKILL);
  for (const pid_t pid : children) ::waitpid(pid, nullptr, 0);
  for (const std::string& n : names) ::unlink(n.c_str());
  return up == children.size() ? 0 : 1;
}
