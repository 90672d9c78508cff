// TopoDbFiles: the file calls the topology database writer makes, behind one
// seam so tests can make any of them fail (a full disk, a busy target)
// without touching the file system's real state. The default forwards to
// the system calls.
#ifndef QUORL_TOPO_DB_FILES_H
#define QUORL_TOPO_DB_FILES_H

#include <sys/types.h>

#include <cstddef>

class TopoDbFiles {
 public:
  virtual ~TopoDbFiles() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* buf, size_t len);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int gethostname(char* name, size_t len);

  // The process's default instance.
  static TopoDbFiles& system();
};

#endif
