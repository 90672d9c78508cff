// InstanceLock: one daemon instance per root, through an flock(2)ed file.
#include "InstanceLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "OwnFile.h"
#include "Settings.h"

namespace quorl {
namespace {

// Only the daemon's own user may open the file: a user who could open it,
// even only to read, could flock it and so keep the daemon from starting.
constexpr mode_t kLockFileMode = 0600;
// The lowest descriptor the lock may sit on. A daemon started with 0, 1 or 2
// closed would otherwise get its lock there, and the start-up's reopening of
// its standard output and error (or its close of 0) would let it go.
constexpr int kLowestLockDescriptor = 3;

// The pid the holder wrote into the file, 0 when there is none or it is not
// a number; `empty` tells a file not yet written.
pid_t readHolder(int fd, bool& empty) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  empty = n == 0;
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && end != text ? static_cast<pid_t>(pid) : 0;
}

// A pid left by a holder that ended is no name for the one that runs now
// (EPERM: it runs, as another user).
bool running(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

void writeHolder(int fd) {
  const std::string text = std::to_string(getpid()) + "\n";
  // The pid is for the operator's message only; the lock itself is what
  // keeps the second instance out, so a failed write changes nothing.
  if (ftruncate(fd, 0) == 0) (void)pwrite(fd, text.data(), text.size(), 0);
}

}  // namespace

InstanceLock::~InstanceLock() {
  release();
}

std::string InstanceLock::pathFor(const std::string& program) {
  return settings::path(std::string(settings::TRACE_DIR) + program +
                        settings::INSTANCE_LOCK_SUFFIX);
}

InstanceLock::Result InstanceLock::take(const std::string& path) {
  release();
  holder_ = 0;
  holder_unwritten_ = false;
  error_.clear();
  // Never through a link another local user planted in the folder; close on
  // exec so a script the daemon starts does not keep the lock past its end.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
  if (fd < 0) {
    error_ = "open " + path + ": " + std::strerror(errno);
    return Result::UNAVAILABLE;
  }
  if (fd < kLowestLockDescriptor) {
    // The duplicate shares the open file, so the lock taken on it below is
    // the same; the low number is given back at once.
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, kLowestLockDescriptor);
    const int err = errno;
    ::close(fd);
    if (high < 0) {
      error_ = "fcntl " + path + ": " + std::strerror(err);
      return Result::UNAVAILABLE;
    }
    fd = high;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error_ = "fstat " + path + ": " + std::strerror(errno);
    ::close(fd);
    return Result::UNAVAILABLE;
  }
  // Anything but a file of our own in the lock's place (another user's
  // file, a hard link to any other file, a device) is neither locked,
  // truncated, written nor changed in mode: root would otherwise write its
  // pid into whatever was linked or left there.
  const std::string not_own = whyNotOwnFile(st);
  if (!not_own.empty()) {
    error_ = "open " + path + ": " + not_own + "; left untouched";
    ::close(fd);
    return Result::UNAVAILABLE;
  }
  // O_CREAT keeps the mode of a file an earlier run left, so it is set on
  // the open file itself.
  if ((st.st_mode & 07777) != kLockFileMode && fchmod(fd, kLockFileMode) != 0) {
    error_ = "fchmod " + path + ": " + std::strerror(errno);
    ::close(fd);
    return Result::UNAVAILABLE;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) {
      // The holder writes its pid only after it took the lock, so two
      // starts at once can find the file empty or still naming the one
      // before.
      const pid_t pid = readHolder(fd, holder_unwritten_);
      if (running(pid)) holder_ = pid;
    }
    ::close(fd);
    if (err == EWOULDBLOCK) return Result::HELD;
    error_ = "flock " + path + ": " + std::strerror(err);
    return Result::UNAVAILABLE;
  }
  writeHolder(fd);
  fd_ = fd;
  return Result::TAKEN;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace quorl
