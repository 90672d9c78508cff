// LockedQueue: the locked core under every message queue of the system
// (NmQueue, HwsQueue, the switch daemon's SwQueue): one mutex, one condition
// variable on the monotonic clock, the messages oldest first, the signalling
// flag and the waiter's flag.
//
// The core holds no policy: each front takes the mutex with a
// quorl::MutexLock on mutex(), works on items() and keeps its own match
// rules, traces and return codes. The signalling flag may be set at any
// time, from any thread (it is atomic); everything else is guarded by the
// mutex.
//
// A timed wait measures its deadline on quorl::clock(), so a test's fake
// clock can end it; the condition itself is waited on in short real-time
// slices, after each of which the clock is read again.
#ifndef QUORL_LOCKEDQUEUE_H
#define QUORL_LOCKEDQUEUE_H

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <deque>

#include "Clock.h"

namespace quorl {

template <typename T>
class LockedQueue {
 public:
  // Throws the integer -1 when the mutex or the condition cannot be made.
  LockedQueue() { init(); }
  // A copy has the same messages and flags and a mutex and condition of its
  // own. Copy only while no thread uses either queue.
  LockedQueue(const LockedQueue& other)
      : items_(other.items_), do_signal_(other.signalled()), needs_wait_(other.needs_wait_) {
    init();
  }
  LockedQueue& operator=(const LockedQueue& other) {
    if (this != &other) {
      items_ = other.items_;
      do_signal_.store(other.signalled());
      needs_wait_ = other.needs_wait_;
    }
    return *this;
  }
  ~LockedQueue() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }

  pthread_mutex_t* mutex() { return &mutex_; }

  // From now on wakeLocked() wakes the waiter; no way back.
  void signal() { do_signal_.store(true, std::memory_order_release); }
  bool signalled() const { return do_signal_.load(std::memory_order_acquire); }

  // REQUIRES (for all below): the mutex is held.
  std::deque<T>& items() { return items_; }
  const std::deque<T>& items() const { return items_; }
  // The waiter's flag: set by the waiter before it sleeps, cleared by
  // wakeLocked(). A spurious wake-up finds it still set and sleeps again.
  bool& needsWait() { return needs_wait_; }

  // On a signalled queue, wakes the waiter and clears its flag; false (and
  // nothing done) on a queue not signalled.
  bool wakeLocked() {
    if (!signalled()) return false;
    pthread_cond_signal(&cond_);
    needs_wait_ = false;
    return true;
  }

  // Sleeps while the waiter's flag is set. Returns early only when the
  // condition wait itself fails.
  void waitLocked() {
    while (needs_wait_) {
      if (pthread_cond_wait(&cond_, &mutex_) != 0) break;
    }
  }

  // Sleeps while the waiter's flag is set, for `ms` milliseconds at the most.
  // The time is measured on quorl::clock(), so a test's clock that moves on
  // ends the wait; the real monotonic clock bounds it as well, so a clock
  // that stands still never holds the waiter longer than asked. An
  // interrupted wait ends it too.
  void waitForLocked(int64_t ms) {
    Clock& c = clock();
    const int64_t deadline = c.monotonicMillis() + ms;
    const int64_t real_deadline = realNowMs() + ms;
    while (needs_wait_) {
      int64_t left = deadline - c.monotonicMillis();
      int64_t real_left = real_deadline - realNowMs();
      if (left <= 0 || real_left <= 0) break;
      int64_t slice = left < real_left ? left : real_left;
      if (slice > kSliceMs) slice = kSliceMs;
      struct timespec until = realAfter(slice);
      int rc = pthread_cond_timedwait(&cond_, &mutex_, &until);
      if (rc != 0 && rc != ETIMEDOUT) break;  // EINTR, or a broken condition
    }
  }

 private:
  // The longest real-time sleep between two looks at the clock seam.
  static constexpr int64_t kSliceMs = 100;

  static int64_t realNowMs() {
    struct timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }
  // The real monotonic time `ms` milliseconds from now, as the condition
  // (made on that clock) takes it.
  static struct timespec realAfter(int64_t ms) {
    struct timespec t = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(ms / 1000);
    t.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    if (t.tv_nsec >= 1000000000L) {
      t.tv_sec += 1;
      t.tv_nsec -= 1000000000L;
    }
    return t;
  }

  void init() {
    if (pthread_mutex_init(&mutex_, nullptr) != 0) throw -1;
    // Timed waits run on the monotonic clock: a step of the wall clock must
    // neither end a wait early nor stretch it.
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
      pthread_mutex_destroy(&mutex_);
      throw -1;
    }
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
      pthread_mutex_destroy(&mutex_);
      throw -1;
    }
  }

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  std::deque<T> items_;
  std::atomic<bool> do_signal_{false};
  bool needs_wait_ = false;
};

}  // namespace quorl

#endif
