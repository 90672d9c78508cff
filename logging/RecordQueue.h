// RecordQueue: one of the daemon's unbounded first-in first-out hand-offs of
// trace records, held by value, with its ready count. The producer appends
// and signals after releasing the lock; the consumer re-checks the count
// after every wake-up, so no wake-up is lost and a spurious one does nothing.
// stop() wakes the consumer for good once the queue is empty.
//
// The records lie in one array that grows as needed, not one allocation per
// record; a consumer may take every waiting record at once (popAll), and the
// array it hands back keeps its room for the producer. A consumer that takes
// one record at a time (pop) gives back the taken front once it is half of
// the array, so the array follows the backlog even when it never runs empty.
//
// It is not built on quorl::LockedQueue, the core under the message queues,
// because it holds two things that core has no place for. Its end: stop()
// wakes every consumer for good, yet each still takes what was queued
// before, so the writer writes every record accepted before a SIGTERM and
// only then sees the end; the core knows only a waiter's flag, set by its
// one waiter and cleared by a wake on a signalled queue, with no stopped
// state. And its storage: popAll swaps the whole waiting array with the
// writer's, and each side keeps the room of an ordinary burst and gives back
// a larger one; the core's deque has no room to keep or give back. Only the
// relay receiver waits timed (popFor), for the idle limit of a relayed file
// in progress, whose chunk times it takes from the clock seam itself.
#ifndef QUORL_RECORD_QUEUE_H
#define QUORL_RECORD_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "TraceRec.h"

class RecordQueue {
 public:
  void push(const trace_rec_t& rec) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(rec);
    }
    ready_.notify_one();
  }
  // The front record; false once stopped and empty.
  bool pop(trace_rec_t& rec) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return head_ < queue_.size() || stopped_; });
    if (head_ == queue_.size()) return false;
    takeFront(rec);
    return true;
  }
  enum class Take { Taken, TimedOut, Stopped };
  // pop, waiting at most `ms` milliseconds (real time) for a record.
  Take popFor(trace_rec_t& rec, int64_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                         [this] { return head_ < queue_.size() || stopped_; }))
      return Take::TimedOut;
    if (head_ == queue_.size()) return Take::Stopped;
    takeFront(rec);
    return Take::Taken;
  }
  // Every record queued, taken at once in their order into `out` (whose
  // earlier records are dropped); false once stopped and empty.
  bool popAll(std::vector<trace_rec_t>& out) {
    out.clear();
    // A burst's room goes back too, rather than being handed round.
    if (out.capacity() > kKeptRoom) std::vector<trace_rec_t>().swap(out);
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return head_ < queue_.size() || stopped_; });
    if (head_ == queue_.size()) return false;
    if (head_ > 0) {
      out.assign(queue_.begin() + static_cast<std::ptrdiff_t>(head_), queue_.end());
      emptied();
    } else {
      out.swap(queue_);
    }
    return true;
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    ready_.notify_all();
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() - head_;
  }
  // How many records the array has room for, taken ones included.
  size_t room() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.capacity();
  }

 private:
  // Under the lock, with a record waiting: takes the front one.
  void takeFront(trace_rec_t& rec) {
    rec = queue_[head_++];
    if (head_ == queue_.size())
      emptied();
    else if (2 * head_ >= queue_.size())
      compact();
  }
  // Under the lock: nothing waits. A burst's room is given back once the
  // queue is empty again.
  void emptied() {
    queue_.clear();
    head_ = 0;
    if (queue_.capacity() > kKeptRoom) std::vector<trace_rec_t>().swap(queue_);
  }
  // Under the lock: the taken front, at least half of the array, goes. The
  // waiting records move up (fewer than were taken, so each pop pays for
  // at most one move), and a room four times the backlog and beyond an
  // ordinary burst's is given back, so memory follows what still waits
  // while the queue is never empty.
  void compact() {
    const auto taken = queue_.begin() + static_cast<std::ptrdiff_t>(head_);
    if (queue_.capacity() > kKeptRoom && 4 * (queue_.size() - head_) < queue_.capacity()) {
      std::vector<trace_rec_t> rest(taken, queue_.end());
      queue_.swap(rest);
    } else {
      queue_.erase(queue_.begin(), taken);
    }
    head_ = 0;
  }

  static constexpr size_t kKeptRoom = 256;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<trace_rec_t> queue_;
  size_t head_ = 0;  // records before it are taken
  bool stopped_ = false;
};

#endif
