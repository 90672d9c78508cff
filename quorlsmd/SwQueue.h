// SwQueue: the switch daemon's queue of decoded switch traps (SwMsg), from
// the trap listener (the one producer) to the switch-event worker (the one
// consumer). First in, first out, one mutex and one condition variable.
//
// Until signalQueue() the queue only stores: waitQueue() returns 0 at once
// and addQueue() wakes nobody. After it, waitQueue() sleeps while the queue
// is empty and the next addQueue() wakes it; a message added between the
// consumer's look and its wait is never missed, since both happen under the
// mutex.
//
// Every operation but the untraced addQueue() takes a trace sink and the
// caller's application name: the daemon's NmTrace (trace lines) or the
// outside trace library's Traceit (event-log records of failures). Results:
// 0 done, 1 the mutex could not be locked (nothing changed), -1 it could not
// be unlocked (the change is made).
#ifndef QUORL_SW_QUEUE_H
#define QUORL_SW_QUEUE_H

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "LockedQueue.h"
#include "NmTrace.h"
#include "SwMsg.h"
#include "Traceit.h"

class SwQueue {
 public:
  static constexpr const char* VERSION = "1.8";

  // Throws the integer -1 when the mutex or the condition cannot be made.
  SwQueue();
  ~SwQueue();
  SwQueue(const SwQueue&) = delete;
  SwQueue& operator=(const SwQueue&) = delete;

  // From now on addQueue() signals and waitQueue() waits; no way back. Safe
  // at any time, from any thread.
  void signalQueue() { core.signal(); }

  int addQueue(SwMsg& sw_msg);
  int addQueue(SwMsg& sw_msg, NmTrace& tr, const std::string& appl_name);
  int addQueue(SwMsg& sw_msg, Traceit& tr, const std::string& appl_name);
  // The number of queued messages once there is one (0 at once before
  // signalQueue()), or -1.
  int waitQueue(NmTrace& tr, const std::string& appl_name);
  int waitQueue(Traceit& tr, const std::string& appl_name);
  // Copies the message at `index` (0 = oldest); 1 when there is none.
  int getQueue(SwMsg& sw_msg, int index, NmTrace& tr, const std::string& appl_name);
  int getQueue(SwMsg& sw_msg, int index, Traceit& tr, const std::string& appl_name);
  // Removes the oldest message equal to `sw_msg` (same type and sender);
  // 0 whether or not there was one.
  int rmQueue(SwMsg& sw_msg, NmTrace& tr, const std::string& appl_name);
  int rmQueue(SwMsg& sw_msg, Traceit& tr, const std::string& appl_name);
  int sizeQueue(NmTrace& tr, const std::string& appl_name);
  int sizeQueue(Traceit& tr, const std::string& appl_name);
  int clearQueue(NmTrace& tr, const std::string& appl_name);
  int clearQueue(Traceit& tr, const std::string& appl_name);

 private:
  // Where one call reports: exactly one of the two sinks is set.
  struct Sink {
    NmTrace* nm;
    Traceit* ti;
    const std::string& appl;
  };
  int add(SwMsg& sw_msg, const Sink* s);
  int wait(const Sink& s);
  int get(SwMsg& sw_msg, int index, const Sink& s);
  int rm(SwMsg& sw_msg, const Sink& s);
  int size(const Sink& s);
  int clear(const Sink& s);

  quorl::LockedQueue<SwMsg> core;
};

// The switch daemon's one switch-event queue, built before its main runs.
extern SwQueue in_sw_queue;

#endif
