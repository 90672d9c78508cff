// StdoutLines: see StdoutLines.h.
#include "StdoutLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// Where descriptor 1 went when last looked up: -1 not yet, 0 somewhere that
// reads, 1 nowhere.
std::atomic<int> descriptor_discarded{-1};

bool lookUpDescriptor() {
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

}  // namespace

bool stdoutDiscarded() {
  if (std::cout.rdbuf() != ORIGINAL_COUT_BUFFER) return false;
  int known = descriptor_discarded.load(std::memory_order_relaxed);
  if (known < 0) {
    known = lookUpDescriptor() ? 1 : 0;
    descriptor_discarded.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

void stdoutChanged() {
  descriptor_discarded.store(-1, std::memory_order_relaxed);
}

void flushStdout() {
  std::cout.flush();
  std::fflush(stdout);
}

}  // namespace quorl
