// StdoutLines: see StdoutLines.h.
#include "StdoutLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace quorl {

namespace {

// /dev/null's device number, looked up once; 0 when it cannot be.
dev_t nullDevice() {
  static const dev_t device = [] {
    struct stat st;
    if (::stat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode)) return static_cast<dev_t>(0);
    return st.st_rdev;
  }();
  return device;
}

// The standard output stream's own buffer, as the program started with it.
// A stream pointed at another buffer (a test capturing its lines) writes
// there, wherever descriptor 1 goes.
std::streambuf* const ORIGINAL_COUT_BUFFER = std::cout.rdbuf();

}  // namespace

bool stdoutDiscarded() {
  if (std::cout.rdbuf() != ORIGINAL_COUT_BUFFER) return false;
  // Callers ask between a failed call and their look at errno.
  int saved_errno = errno;
  struct stat st;
  bool discarded = true;  // closed: nothing reads it
  if (::fstat(STDOUT_FILENO, &st) == 0) {
    dev_t null_device = nullDevice();
    discarded = null_device != 0 && S_ISCHR(st.st_mode) && st.st_rdev == null_device;
  }
  errno = saved_errno;
  return discarded;
}

void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace quorl
