// MutexLock: holds a pthread mutex for one queue operation. The operation
// normally ends with an explicit unlock() so that it can report the unlock's
// result; when a trace writer throws while the mutex is held, the destructor
// releases it, so no exception leaves a queue locked. A failed lock holds
// nothing: locked() is false and lockRc() tells why.
#ifndef QUORL_MUTEXLOCK_H
#define QUORL_MUTEXLOCK_H

#include <pthread.h>

namespace quorl {

class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t* m) : m_(m), rc_(pthread_mutex_lock(m)), held_(rc_ == 0) {}
  ~MutexLock() {
    if (held_) pthread_mutex_unlock(m_);
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  bool locked() const { return held_; }
  int lockRc() const { return rc_; }
  // Releases the mutex; the result of pthread_mutex_unlock.
  int unlock() {
    held_ = false;
    return pthread_mutex_unlock(m_);
  }

 private:
  pthread_mutex_t* m_;
  int rc_;
  bool held_;
};

}  // namespace quorl

#endif
