// Spawn: fork/execv with an error pipe.
#include "Spawn.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace spawn {

// Runs a program in a child process and learns through a close-on-exec pipe whether execv worked.
// A successful execv closes the child's write end, so the parent reads end-of-file and start
// returns the pid; a failed dup2 or execv sends the child's errno instead. That pid is meant for
// waitStatus or waitSuccess, which reap the child.
pid_t start(const std::string& path, const std::vector<std::string>& argv, int stdout_fd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    if (stdout_fd != -1 && stdout_fd != STDOUT_FILENO) {
      if (::dup2(stdout_fd, STDOUT_FILENO) < 0) {
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
      }
    }
    ::execv(path.c_str(), args.data());
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n > 0) {
    int status;
    // The failed child is reaped here, because the caller gets no pid to wait for.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Set last, since waitpid can overwrite errno.
    errno = err;
    return -1;
  }
  return pid;
}

bool waitSuccess(pid_t pid) {
  return waitStatus(pid) == 0;
}

int waitStatus(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace spawn
