// TopoDbFiles: see TopoDbFiles.h.
#include "TopoDbFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

// The leading :: in these methods selects the system call; without it each would call itself
// forever. Results pass through unchanged, so a failure is -1 with errno set.
int TopoDbFiles::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t TopoDbFiles::write(int fd, const void* buf, size_t len) {
  return ::write(fd, buf, len);
}
int TopoDbFiles::fchmod(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}
int TopoDbFiles::fsync(int fd) {
  return ::fsync(fd);
}
int TopoDbFiles::close(int fd) {
  return ::close(fd);
}
int TopoDbFiles::rename(const char* from, const char* to) {
  return ::rename(from, to);
}
int TopoDbFiles::gethostname(char* name, size_t len) {
  return ::gethostname(name, len);
}

TopoDbFiles& TopoDbFiles::system() {
  // Built on the first call and shared by later callers; C++11 makes this initialization
  // thread-safe.
  static TopoDbFiles instance;
  return instance;
}
