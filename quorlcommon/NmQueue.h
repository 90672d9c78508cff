// NmQueue: the named, thread-safe queue of NmMsg through which the threads of
// one daemon hand messages to each other.
//
// Messages are held by value, oldest first, under one mutex; one condition
// variable wakes the single worker that waits on a signalled queue. Every
// operation after construction comes twice: with an NmTrace (traces its work
// under the given application name) and with a Traceit (writes no trace; the
// object is not used).
//
// Results: 0 success, 1 the mutex could not be locked (nothing done), -1 it
// could not be unlocked (the work stands). sizeQueue and waitQueue return the
// count instead of 0. The queue never throws except from its constructor
// (-1) and when its trace writer throws, which leaves the queue unlocked.
//
// waitQueue on a signalled queue returns at once while any queued message is
// live (still to be sent, or within its send time-out); on an empty queue it
// blocks until the next addQueue or appending modifyQueue; when every message
// is overdue it blocks until then or for as many seconds as the most recently
// started of them has been out, scaled by the time-scale setting and measured
// on the monotonic clock.
//
// Lock order: the queue's mutex, then the trace writer's. No operation holds
// two queues' mutexes.
#ifndef QUORL_NMQUEUE_H
#define QUORL_NMQUEUE_H

#include <pthread.h>

#include <deque>
#include <functional>
#include <string>

#include "LockedQueue.h"
#include "NmMsg.h"

class NmTrace;
class Traceit;
namespace quorl {
class MutexLock;
}

class NmQueue {
 public:
  NmQueue();
  // A copy has the same name, flags and messages and a mutex and condition
  // of its own. Copy only while no thread uses either queue.
  NmQueue(const NmQueue& other);
  NmQueue& operator=(const NmQueue& other);
  ~NmQueue();

  // Start-up only, before the queue is shared between threads.
  void nameQueue(const std::string& name) { queue_name = name; }
  // Safe at any time, from any thread.
  void signalQueue() { core.signal(); }

  int clearQueue(NmTrace& tr, const std::string& appl_name);
  int clearQueue(Traceit& tr, const std::string& appl_nm);

  // Appends a copy; on a signalled queue wakes the waiter.
  int addQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
  int addQueue(NmMsg& nm_msg, Traceit& tr, const std::string& appl_nm);

  // Removes the oldest queued message equal to nm_msg (command, sub-command,
  // sequence, source and destination); 0 also when none is.
  int rmQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
  int rmQueue(NmMsg& nm_msg, Traceit& tr, const std::string& appl_nm);

  // The number of queued messages; 0 when the lock fails.
  int sizeQueue(NmTrace& tr, const std::string& appl_name);
  int sizeQueue(Traceit& tr, const std::string& appl_nm);

  // The number of queued messages, after blocking as described above; 0 at
  // once on an unsignalled queue.
  int waitQueue(NmTrace& tr, const std::string& appl_name);
  int waitQueue(Traceit& tr, const std::string& appl_nm);

  // Copies the message at `index` (0 = oldest) into nm_msg and stamps the
  // application name on the copy; 1 when index is out of range.
  int getQueue(NmMsg& nm_msg, int index, NmTrace& tr, const std::string& appl_name);
  int getQueue(NmMsg& nm_msg, int index, Traceit& tr, const std::string& appl_nm);

  // Stamps the application name on nm_msg, then replaces the oldest queued
  // message of the same identity (sequence, sub-command, source and
  // destination) in place, or appends a copy and wakes the waiter.
  int modifyQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
  int modifyQueue(NmMsg& nm_msg, Traceit& tr, const std::string& appl_nm);

  // Copies every queued message with the probe's sequence and state into
  // found_msg, so the newest match remains; a probe with source id 0 matches
  // nothing. Stamps the application name on the probe.
  bool findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, NmTrace& tr,
                              const std::string& appl_name);
  bool findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, Traceit& tr,
                              const std::string& appl_nm);

  // The same by sequence alone.
  bool findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, NmTrace& tr, const std::string& appl_name);
  bool findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, Traceit& tr, const std::string& appl_nm);

  // A further test a message must pass to be found or taken; empty: none.
  using Match = std::function<bool(const NmMsg&)>;

  // Removes the oldest queued message with this sequence and command (and
  // for which `also` holds) and copies it into found_msg; false (found_msg
  // untouched) when none is queued. Whichever thread's take succeeds owns
  // the message, so two threads racing to answer one parked request cannot
  // both answer it.
  bool takeQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                NmTrace& tr, const std::string& appl_name,
                                const Match& also = Match());
  bool takeQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                Traceit& tr, const std::string& appl_nm,
                                const Match& also = Match());
  // The same without removing: a copy of the oldest such message.
  bool findQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                NmTrace& tr, const std::string& appl_name,
                                const Match& also = Match());
  bool findQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                Traceit& tr, const std::string& appl_nm,
                                const Match& also = Match());

  // Replaces the oldest queued message with nm_msg's sequence and command in
  // place; false when none is queued (nothing is appended, unlike modifyQueue),
  // so an update cannot bring back a message another thread has taken.
  bool updateQueueBySeq(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name);
  bool updateQueueBySeq(NmMsg& nm_msg, Traceit& tr, const std::string& appl_nm);

  // One trace entry and payload dump per queued message.
  int dumpQueue(const std::string& func, NmTrace& tr, const std::string& appl_name);
  int dumpQueue(const std::string& func, Traceit& tr, const std::string& appl_nm);

 private:
  // Where an operation's entries go: a trace writer, or (Traceit form)
  // nowhere but the few standard-output lines.
  struct Sink {
    NmTrace* tr;
    const std::string& appl;
    const char* func;
    // Tests only: sees every entry text (and may throw, as a trace writer
    // whose mutex fails does).
    void (*tap)(const char* text) = nullptr;
    // The operation's names trimmed once; without it `func` is trimmed at
    // every entry.
    const NmTrace::Site* site = nullptr;
  };
  friend class NmQueueTestPeer;

  int clearImpl(const Sink& s);
  int addImpl(NmMsg& nm_msg, const Sink& s);
  int rmImpl(NmMsg& nm_msg, const Sink& s);
  int sizeImpl(const Sink& s);
  int waitImpl(const Sink& s);
  int getImpl(NmMsg& nm_msg, int index, const Sink& s);
  int modifyImpl(NmMsg& nm_msg, const Sink& s);
  bool findBySeqAndStateImpl(NmMsg& found_msg, NmMsg& nm_msg, const Sink& s);
  bool findBySeqImpl(NmMsg& found_msg, int nm_msg_seq, const Sink& s);
  bool matchBySeqAndCommandImpl(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                               const Match& also, bool take, const Sink& s);
  bool updateBySeqImpl(NmMsg& nm_msg, const Sink& s);
  int dumpImpl(const Sink& s);
  void wakeWaiter(const Sink& s);
  void trace(const Sink& s, int line, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  int unlockResult(quorl::MutexLock& lock, const Sink& s, int result);

  std::string queue_name;
  quorl::LockedQueue<NmMsg> core;
};

#endif
