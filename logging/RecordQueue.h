// RecordQueue: one of the daemon's unbounded first-in first-out hand-offs of
// trace records, held by value, with its ready count. The producer appends
// and signals after releasing the lock; the consumer re-checks the count
// after every wake-up, so no wake-up is lost and a spurious one does nothing.
// stop() wakes the consumer for good once the queue is empty.
#ifndef QUORL_RECORD_QUEUE_H
#define QUORL_RECORD_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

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
    ready_.wait(lock, [this] { return !queue_.empty() || stopped_; });
    if (queue_.empty()) return false;
    rec = queue_.front();
    queue_.pop_front();
    return true;
  }
  // Every record queued, taken at once in their order into `out` (which
  // is emptied first); false once stopped and empty.
  bool popAll(std::deque<trace_rec_t>& out) {
    out.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || stopped_; });
    if (queue_.empty()) return false;
    out.swap(queue_);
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
    return queue_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<trace_rec_t> queue_;
  bool stopped_ = false;
};

#endif
