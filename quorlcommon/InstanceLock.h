// InstanceLock: the lock that keeps a second instance of a daemon from
// starting under the same root.
//
// Each daemon holds an exclusive flock(2) on a file of its own in the trace
// folder ("/var/qwt/quorl/quorld.lock", under QUORL_ROOT when set) for its
// whole life. The kernel drops the lock when the holder ends however it ends,
// so a crash leaves nothing stale to clean up, and daemons under different
// roots lock different files. The holder writes its pid into the file, so a
// refused start can name the instance that runs.
//
// The file is the daemon user's alone (mode 0600, set on every take), and a
// file another user owns, or a hard link to any other file, is never used.
// The lock sits on a descriptor of 3 or above, so a start-up that reopens
// standard output or error cannot close it.
#ifndef QUORL_INSTANCE_LOCK_H
#define QUORL_INSTANCE_LOCK_H

#include <sys/types.h>

#include <string>

namespace quorl {

class InstanceLock {
 public:
  enum class Result {
    TAKEN,        // this process holds the lock now
    HELD,         // another process holds it
    UNAVAILABLE,  // the lock file cannot be opened or locked (see error())
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The lock file of `program` under the root's trace folder.
  static std::string pathFor(const std::string& program);

  // Opens `path` (never through a symbolic link, never a non-regular file,
  // never a file of another user, never a file with a second name) and
  // takes the lock without waiting.
  Result take(const std::string& path);
  // Lets the lock go (the destructor does too).
  void release();
  // Forgets a descriptor that something else already closed, so that its
  // number, given out again, is never closed here.
  void forget() { fd_ = -1; }

  // The held lock's descriptor, -1 when none is held. A program that closes
  // descriptors by number at start must leave this one open.
  int descriptor() const { return fd_; }
  // After HELD: the pid the holder wrote, or 0 when it cannot be read or
  // names no running process.
  pid_t holder() const { return holder_; }
  // After HELD: the file is empty, the holder has not yet written its pid.
  bool holderUnwritten() const { return holder_unwritten_; }
  // After UNAVAILABLE: the call that failed and why.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  pid_t holder_ = 0;
  bool holder_unwritten_ = false;
  std::string error_;
};

}  // namespace quorl

#endif
