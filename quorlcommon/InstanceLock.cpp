// InstanceLock: one daemon instance per root, through an flock(2)ed file.
#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Settings.h"

namespace quorl {
namespace {

constexpr mode_t kLockFileMode = 0644;

pid_t readHolder(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return pid > 0 && end != text ? static_cast<pid_t>(pid) : 0;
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
  error_.clear();
  // Never through a link another local user planted in the folder; close on
  // exec so a script the daemon starts does not keep the lock past its end.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode);
  if (fd < 0) {
    error_ = "open " + path + ": " + std::strerror(errno);
    return Result::UNAVAILABLE;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = "open " + path + ": not a regular file";
    ::close(fd);
    return Result::UNAVAILABLE;
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    if (err == EWOULDBLOCK) holder_ = readHolder(fd);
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
