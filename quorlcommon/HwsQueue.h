// HwsQueue: the thread-safe, named queue of hardware-server messages that a
// daemon's threads share (the service-processor daemon's incoming and
// outgoing queues, the central daemon's outgoing and sent queues).
//
// Messages are held by value, oldest first: they enter as copies made by
// HwsMsg's copy constructor and leave as copies; a caller never holds a
// reference into the queue. One mutex guards everything and one condition
// variable wakes the one thread that waits on a signalled queue.
//
// Every operation exists twice: with an NmTrace& (traces through it under the
// given application name) and with a Traceit& (writes no trace). Results:
// 0 done; 1 the lock failed (nothing done); -1 the unlock failed after the
// work was done; 2 (getQueue only) index out of range. A lock failure never
// ends the program, and a trace writer that throws leaves the queue unlocked.
//
// Matching: rmQueue uses HwsMsg equality (major, vport, correlator);
// findQueueByHeader and modifyQueue the same fields; findQueueByCorrelator
// vport and correlator only; findQueueToSend the first message still to be
// sent.
#ifndef QUORL_HWSQUEUE_H
#define QUORL_HWSQUEUE_H

#include <pthread.h>

#include <atomic>
#include <deque>
#include <string>

#include "HwsMsg.h"
#include "LockedQueue.h"

class NmTrace;
class Traceit;
namespace quorl {
class MutexLock;
}

class HwsQueue {
 public:
  // Throws the integer -1 when the mutex or the condition cannot be made.
  HwsQueue();
  ~HwsQueue();
  HwsQueue(const HwsQueue&) = delete;
  HwsQueue& operator=(const HwsQueue&) = delete;

  void nameQueue(const std::string& name);
  // Makes the queue wake a waiter on every add; for good. Safe at any time.
  void signalQueue();

  int clearQueue(NmTrace& tr, const std::string& appl);
  int clearQueue(Traceit& tr, const std::string& appl);
  int addQueue(HwsMsg& msg, NmTrace& tr, const std::string& appl);
  int addQueue(HwsMsg& msg, Traceit& tr, const std::string& appl);
  // Removes the oldest message equal to msg, if any.
  int rmQueue(HwsMsg& msg, NmTrace& tr, const std::string& appl);
  int rmQueue(HwsMsg& msg, Traceit& tr, const std::string& appl);
  // The count; 0 when the lock fails, -1 when the unlock fails.
  int sizeQueue(NmTrace& tr, const std::string& appl);
  int sizeQueue(Traceit& tr, const std::string& appl);
  // Blocks until a message is queued; returns at once (0) on a queue that
  // was never signalled. The NmTrace form returns the queue's size.
  int waitQueue(NmTrace& tr, const std::string& appl);
  int waitQueue(Traceit& tr, const std::string& appl);
  // Copies the message at `index` (0 the oldest) into out; 2 when out of
  // range (out untouched).
  int getQueue(HwsMsg& out, int index, NmTrace& tr, const std::string& appl);
  int getQueue(HwsMsg& out, int index, Traceit& tr, const std::string& appl);
  // Replaces the oldest header-matching message by msg as it stands, its
  // write progress included (a head written in part resumes where it
  // stopped), or appends a copy ready to write (waking a waiter, as addQueue
  // does).
  int modifyQueue(HwsMsg& msg, NmTrace& tr, const std::string& appl);
  int modifyQueue(HwsMsg& msg, Traceit& tr, const std::string& appl);

  // Copy the oldest match into found; false when none matched or the lock
  // failed. The queue is unchanged.
  bool findQueueByCorrelator(HwsMsg& found, HwsMsg& key, NmTrace& tr, const std::string& appl);
  bool findQueueByCorrelator(HwsMsg& found, HwsMsg& key, Traceit& tr, const std::string& appl);
  bool findQueueByHeader(HwsMsg& found, HwsMsg& key, NmTrace& tr, const std::string& appl);
  bool findQueueByHeader(HwsMsg& found, HwsMsg& key, Traceit& tr, const std::string& appl);
  bool findQueueToSend(HwsMsg& found, NmTrace& tr, const std::string& appl);
  bool findQueueToSend(HwsMsg& found, Traceit& tr, const std::string& appl);

  int dumpQueue(const std::string& label, NmTrace& tr, const std::string& appl);
  int dumpQueue(const std::string& label, Traceit& tr, const std::string& appl);

 private:
  enum class Match { Header, Correlator, ToSend };

  int clearImpl(NmTrace* tr, const std::string& appl);
  int addImpl(HwsMsg& msg, NmTrace* tr, const std::string& appl);
  int rmImpl(HwsMsg& msg, NmTrace* tr, const std::string& appl);
  int sizeImpl(NmTrace* tr, const std::string& appl);
  int getImpl(HwsMsg& out, int index, NmTrace* tr, const std::string& appl);
  int modifyImpl(HwsMsg& msg, NmTrace* tr, const std::string& appl);
  bool findImpl(Match how, HwsMsg& found, const HwsMsg* key, NmTrace* tr, const std::string& appl);
  int dumpImpl(const std::string& label, NmTrace* tr, const std::string& appl);
  int lockFailed(const quorl::MutexLock& l, NmTrace* tr, const std::string& appl, const char* op,
                 const char* mutex);
  int unlockResult(quorl::MutexLock& l, NmTrace* tr, const std::string& appl, const char* op,
                   const char* mutex, int result);
  // Wakes the waiter of a signalled queue. REQUIRES: the mutex is held.
  void wakeLocked();

  std::string queue_name;
  quorl::LockedQueue<HwsMsg> core;
};

#endif
