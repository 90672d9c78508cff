// NmQueue: message queue between the threads of a daemon.
#include "NmQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "MutexLock.h"
#include "NmTrace.h"
#include "QuorlcommonTrace.h"
#include "Settings.h"
#include "StdoutLines.h"
#include "Traceit.h"

namespace {

// Keeps a list of messages behind one mutex so that threads can pass work to each other by adding,
// finding, replacing and removing copies. Every public operation has an NmTrace form and a Traceit
// form; both build a Sink and call the same Impl method, which takes the lock, does the work and
// unlocks. A worker sleeps in waitImpl, and the two paths that append a message, in addImpl and
// modifyImpl, wake it through wakeWaiter while they still hold the lock. Lookups hand out copies,
// so a change to a found message reaches the queue only through a modify or update call.
const char* const kVersion = "1.8";

}  // namespace

NmQueue::NmQueue() = default;
// Copying goes member by member, so what happens to the mutex and the wait state is decided by the
// copy operations of core's own type.
NmQueue::NmQueue(const NmQueue& other) = default;
NmQueue& NmQueue::operator=(const NmQueue& other) = default;
NmQueue::~NmQueue() = default;

// The tap gets the bare text, the trace gets it with the queue name in front. Many callers hold
// the queue's mutex here, so the tap runs while the queue is locked and must not call back into
// it.
void NmQueue::trace(const Sink& s, int line, const char* fmt, ...) const {
  if (s.tr == nullptr && s.tap == nullptr) return;
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = NmTrace::formatText(text, sizeof text, fmt, ap);
  va_end(ap);
  // A failed format leaves an empty text, so the tap still gets a terminated string and the trace
  // entry still shows the queue name.
  if (n < 0) text[0] = '\0';
  // Limits the length to what the buffer holds: an n of 1500 becomes 1023, the characters that fit
  // beside the terminator.
  size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
  if (s.tap != nullptr) s.tap(text);
  if (s.tr == nullptr) return;
  // "q-name=<name>: <text>", formatted once: the text is copied, not
  // printed a second time.
  char small[1400];
  // Used only when the entry outgrows the stack buffer. It is declared out here because entry
  // points into it until the trace call is done.
  std::string large;
  char* entry = small;
  // The 9 is 7 characters of "q-name=" plus 2 of ": ". A 4-character name and a 20-character text
  // give 33. With the longest text, 1023, names of up to 368 characters still fit the stack
  // buffer.
  const size_t entry_length = 9 + queue_name.size() + length;
  if (entry_length > sizeof small) {
    large.resize(entry_length);
    entry = &large[0];
  }
  std::memcpy(entry, "q-name=", 7);
  std::memcpy(entry + 7, queue_name.data(), queue_name.size());
  std::memcpy(entry + 7 + queue_name.size(), ": ", 2);
  std::memcpy(entry + 9 + queue_name.size(), text, length);
  // The entry has no terminating null, so its length has to travel with it.
  const std::string_view whole(entry, entry_length);
  if (s.site != nullptr) {
    s.tr->traceText(*s.site, s.appl, line, kVersion, whole);
  } else {
    s.tr->traceText(s.appl, s.func, __FILE__, line, kVersion, whole);
  }
}

// Releases the lock and turns a failed unlock into -1.
int NmQueue::unlockResult(quorl::MutexLock& lock, const Sink& s, int result) {
  // The caller has already done its work, so -1 does not mean that the queue is unchanged. The
  // lookups that return bool ignore this value, and for them a failed unlock shows up only in the
  // trace.
  int rc = lock.unlock();
  if (rc != 0) {
    trace(s, __LINE__, "Failed to unlock nm_queue_mutex. rc=%d. Return -1.", rc);
    return -1;
  }
  return result;
}

// REQUIRES: the queue's mutex held.
void NmQueue::wakeWaiter(const Sink& s) {
  // waitImpl never sleeps on a queue that is not signalled, so there is no one to wake.
  if (!core.signalled()) return;
  trace(s, __LINE__, "signal nm thread.");
  core.wakeLocked();
}

// ---- operations ----

int NmQueue::clearImpl(const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) {
    trace(s, __LINE__, "Failed to lock nm_queue_mutex. rc=%d. Return 1.", lock.lockRc());
    return 1;
  }
  trace(s, __LINE__, "clear queue. size=%zu.", core.items().size());
  // Clearing does not wake a sleeping worker, as it brings no new work.
  core.items().clear();
  return unlockResult(lock, s, 0);
}

// Returns 0 when added, 1 when the lock failed and nothing was added, -1 when the message was
// added but the unlock failed.
int NmQueue::addImpl(NmMsg& nm_msg, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) {
    trace(s, __LINE__, "Failed to lock nm_queue_mutex. rc=%d. Return 1.", lock.lockRc());
    return 1;
  }
  trace(s, __LINE__, "add seq=%#010x. size=%zu.", static_cast<unsigned>(nm_msg.getSequence()),
        core.items().size());
  // Stores a copy at the end without looking for duplicates, so one sequence number can be in the
  // queue more than once. The lookups differ in which of them they return.
  core.items().push_back(nm_msg);
  trace(s, __LINE__, "added seq=%#010x. size=%zu.", static_cast<unsigned>(nm_msg.getSequence()),
        core.items().size());
  wakeWaiter(s);
  return unlockResult(lock, s, 0);
}

// Removes the first message equal to nm_msg. The result is 0 whether or not one was found, so the
// caller cannot tell the two apart.
int NmQueue::rmImpl(NmMsg& nm_msg, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) {
    trace(s, __LINE__, "Failed to lock nm_queue_mutex. rc=%d. Return 1.", lock.lockRc());
    return 1;
  }
  int pos = 0;
  for (auto it = core.items().begin(); it != core.items().end(); ++it, ++pos) {
    if (*it == nm_msg) {
      trace(s, __LINE__, "remove seq=%#010x. size=%zu.",
            static_cast<unsigned>(nm_msg.getSequence()), core.items().size());
      // The erase invalidates the iterator, so the loop has to be left before its increment runs.
      core.items().erase(it);
      trace(s, __LINE__, "removed seq=%#010x. size=%zu.",
            static_cast<unsigned>(nm_msg.getSequence()), core.items().size());
      break;
    }
    // Written for each message passed over, not once at the end: a match at position 2 leaves
    // entries for positions 0 and 1.
    trace(s, __LINE__, "nm_msg to remove not found. pos=%d.", pos);
  }
  return unlockResult(lock, s, 0);
}

int NmQueue::sizeImpl(const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  // A failed lock looks like an empty queue to the caller. The size is a snapshot in any case,
  // since other threads may change the queue right after the unlock.
  if (!lock.locked()) return 0;
  int size = static_cast<int>(core.items().size());
  return unlockResult(lock, s, size);
}

// Sleeps only if no message needs work now, then returns the queue's size. It returns 0 at once if
// the queue is not signalled or the lock fails.
int NmQueue::waitImpl(const Sink& s) {
  if (!core.signalled()) return 0;
  // The thread may sleep here: what it printed goes out first (outside the
  // lock, so a slow reader of standard output holds no queue).
  quorl::flushStdout();
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 0;

  // Assumes a wait until the scan finds work. An empty queue leaves this true and wait_sec at 0,
  // which leads to the wait without a time limit.
  core.needsWait() = true;
  time_t wait_sec = 0;
  for (const NmMsg& m : core.items()) {
    time_t delta = 0;
    if (m.isFirstSend() || !m.getMsgSentDelta(delta)) {
      core.needsWait() = false;  // a live message: the worker has work now
      break;
    }
    // Overdue: wait as long as the most recently started one has been out.
    if (wait_sec == 0 || wait_sec > delta) wait_sec = delta;
  }
  trace(s, __LINE__, "needs_wait=%d. size=%zu. global_timeout=%ld:%d.", core.needsWait() ? 1 : 0,
        core.items().size(), static_cast<long>(wait_sec), 0);

  if (core.needsWait()) {
    if (wait_sec == 0) {
      trace(s, __LINE__, "wait for a signal.");
      if (s.tr == nullptr) std::printf("NmQueue::waitQueue: %s: waiting.\n", queue_name.c_str());
      core.waitLocked();
      trace(s, __LINE__, "signalled. size=%zu.", core.items().size());
      if (s.tr == nullptr) {
        std::printf("NmQueue::waitQueue: %s: woken. size=%zu.\n", queue_name.c_str(),
                    core.items().size());
      }
    } else {
      trace(s, __LINE__, "wait for a signal or %ld seconds.", static_cast<long>(wait_sec));
      if (s.tr == nullptr) {
        std::printf("NmQueue::waitQueue: %s: waiting %ld seconds.\n", queue_name.c_str(),
                    static_cast<long>(wait_sec));
      }
      // The wait ends after this time even if no message is added, so the worker gets back to the
      // messages that are already out.
      core.waitForLocked(quorl::settings::scaledMillis(static_cast<double>(wait_sec)));
      trace(s, __LINE__, "needs_wait=%d. size=%zu.", core.needsWait() ? 1 : 0, core.items().size());
      if (s.tr == nullptr) {
        std::printf("NmQueue::waitQueue: %s: done waiting. size=%zu.\n", queue_name.c_str(),
                    core.items().size());
      }
    }
  }
  // Read after any sleep, because other threads may have added or removed messages meanwhile. It
  // can be 0, so a return from here does not promise work.
  int size = static_cast<int>(core.items().size());
  return unlockResult(lock, s, size);
}

// Copies out the message at a position. A bad index and a failed lock both return 1 and leave
// nm_msg as it was. Positions shift when another thread removes a message, so an index holds only
// for this one call.
int NmQueue::getImpl(NmMsg& nm_msg, int index, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 1;
  int result = 1;
  if (index >= 0 && static_cast<size_t>(index) < core.items().size()) {
    nm_msg = core.items()[static_cast<size_t>(index)];
    // Sets the name on the caller's copy only; the queued message keeps its own.
    nm_msg.setApplName(s.appl);
    result = 0;
  }
  return unlockResult(lock, s, result);
}

// Replaces the first message with the same sequence, sub-command, source and destination, or
// appends nm_msg if there is none. The command itself is not compared, and 0 is returned in both
// cases.
int NmQueue::modifyImpl(NmMsg& nm_msg, const Sink& s) {
  // Done before the copy so that the stored message carries the name too. The caller's object is
  // changed even if the lock then fails.
  nm_msg.setApplName(s.appl);
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 1;
  for (NmMsg& m : core.items()) {
    if (m.getSequence() == nm_msg.getSequence() && m.getSubCommand() == nm_msg.getSubCommand() &&
        m.getSourceId() == nm_msg.getSourceId() && m.getDestination() == nm_msg.getDestination()) {
      trace(s, __LINE__, "found nm_msg to replace.");
      // The replacement keeps its place in the queue. This path returns without waking a sleeping
      // worker; only an append does that.
      m = nm_msg;
      return unlockResult(lock, s, 0);
    }
  }
  trace(s, __LINE__, "add seq=%#010x. size=%zu.", static_cast<unsigned>(nm_msg.getSequence()),
        core.items().size());
  core.items().push_back(nm_msg);
  trace(s, __LINE__, "added seq=%#010x. size=%zu.", static_cast<unsigned>(nm_msg.getSequence()),
        core.items().size());
  trace(s, __LINE__, "nm_msg to replace not found - add it to queue. New size=%zu",
        core.items().size());
  if (s.tr == nullptr) {
    std::printf(
        "NmQueue::modifyQueue:%s:%s: nm_msg to replace not found - add it to queue. New "
        "size=%zu\n",
        queue_name.c_str(), s.appl.c_str(), core.items().size());
  }
  // A worker waiting on the queue must see the appended message, as after
  // addQueue.
  wakeWaiter(s);
  return unlockResult(lock, s, 0);
}

bool NmQueue::findBySeqAndStateImpl(NmMsg& found_msg, NmMsg& nm_msg, const Sink& s) {
  nm_msg.setApplName(s.appl);
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return false;
  bool found = false;
  // A message with source id 0 is never looked up, and the result is false.
  if (nm_msg.getSourceId() != 0) {
    for (const NmMsg& m : core.items()) {
      if (m.getSequence() == nm_msg.getSequence() &&
          m.getDestinationState() == nm_msg.getDestinationState()) {
        // There is no break, so the last match wins: with matches at positions 1 and 4, found_msg
        // ends up as the one at 4.
        found_msg = m;
        found = true;
      }
    }
  }
  unlockResult(lock, s, 0);
  return found;
}

bool NmQueue::findBySeqImpl(NmMsg& found_msg, int nm_msg_seq, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return false;
  bool found = false;
  for (const NmMsg& m : core.items()) {
    if (m.getSequence() == nm_msg_seq) {
      // Here too the scan goes on to the end and the newest entry with this sequence number wins,
      // whatever its command.
      found_msg = m;
      found = true;
    }
  }
  unlockResult(lock, s, 0);
  return found;
}

// Finds the first match, and with take also removes it. Search and removal happen under one lock,
// so two threads cannot take the same entry.
bool NmQueue::matchBySeqAndCommandImpl(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                      const Match& also, bool take, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return false;
  bool found = false;
  for (auto it = core.items().begin(); it != core.items().end(); ++it) {
    // An empty also accepts every message. Otherwise it is called only once sequence and command
    // match, and with the mutex held, so it must not use this queue.
    if (it->getSequence() == nm_msg_seq && it->getCommand() == command && (!also || also(*it))) {
      // The copy has to come before the erase, which destroys the queued message.
      found_msg = *it;
      if (take) core.items().erase(it);
      found = true;
      break;
    }
  }
  trace(s, __LINE__, "%s seq=%#010x cmd=%u: %s. size=%zu.", take ? "take" : "find",
        static_cast<unsigned>(nm_msg_seq), static_cast<unsigned>(command),
        found ? (take ? "taken" : "found") : "not found", core.items().size());
  unlockResult(lock, s, 0);
  return found;
}

// Replaces the first message with the same sequence and command. Unlike modifyImpl it never
// appends: false means that nothing matched or the lock failed. It does not wake the worker.
bool NmQueue::updateBySeqImpl(NmMsg& nm_msg, const Sink& s) {
  nm_msg.setApplName(s.appl);
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return false;
  bool found = false;
  for (NmMsg& m : core.items()) {
    if (m.getSequence() == nm_msg.getSequence() && m.getCommand() == nm_msg.getCommand()) {
      m = nm_msg;
      found = true;
      break;
    }
  }
  trace(s, __LINE__, "update seq=%#010x: %s.", static_cast<unsigned>(nm_msg.getSequence()),
        found ? "replaced" : "not found");
  unlockResult(lock, s, 0);
  return found;
}

// Without a trace this only locks and unlocks. A failed lock returns 0, the same as a finished
// dump.
int NmQueue::dumpImpl(const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 0;
  if (s.tr != nullptr) {
    int pos = 0;
    const int total = static_cast<int>(core.items().size());
    for (const NmMsg& m : core.items()) {
      // The mutex stays held over the whole dump, so payload pointers remain valid and positions
      // agree with the total.
      s.tr->dumpBytes(
          s.appl, s.func, __FILE__, __LINE__, kVersion, "", m.getPayloadPtr(), m.getPayloadBytes(),
          "q-name=%s: Q-pos=%d of=%d - cmd=%u scmd=%u seq=%u src=%u dest=%u "
          "dstate=%u. npld=%d",
          queue_name.c_str(), pos, total, static_cast<unsigned>(m.getCommand()),
          static_cast<unsigned>(m.getSubCommand()), static_cast<unsigned>(m.getSequence()),
          static_cast<unsigned>(m.getSourceId()), static_cast<unsigned>(m.getDestination()),
          static_cast<unsigned>(m.getDestinationState()), m.getPayloadBytes());
      ++pos;
    }
  }
  // Unlocks directly instead of through unlockResult, because a failure is also printed when there
  // is no trace.
  int rc = lock.unlock();
  if (rc != 0) {
    trace(s, __LINE__, "Failed to unlock nm_queue_mutex. rc=%d. Return -1.", rc);
    if (s.tr == nullptr) {
      std::printf("NmQueue::dumpQueue:%s:%s: Failed to unlock nm_queue_mutex. rc=%d. Exit -1.\n",
                  queue_name.c_str(), s.appl.c_str(), rc);
    }
    return -1;
  }
  return 0;
}

// ---- the two public forms ----

int NmQueue::clearQueue(NmTrace& tr, const std::string& appl_name) {
  return clearImpl(NMQ_SINK(&tr, appl_name));
}
// The Traceit argument is unused and only selects this form. With no trace in the sink, the wait,
// modify and dump operations print some of their messages to standard output instead.
int NmQueue::clearQueue(Traceit&, const std::string& appl_nm) {
  return clearImpl(NMQ_SINK(nullptr, appl_nm));
}

int NmQueue::addQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name) {
  return addImpl(nm_msg, NMQ_SINK(&tr, appl_name));
}
int NmQueue::addQueue(NmMsg& nm_msg, Traceit&, const std::string& appl_nm) {
  return addImpl(nm_msg, NMQ_SINK(nullptr, appl_nm));
}

int NmQueue::rmQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name) {
  return rmImpl(nm_msg, NMQ_SINK(&tr, appl_name));
}
int NmQueue::rmQueue(NmMsg& nm_msg, Traceit&, const std::string& appl_nm) {
  return rmImpl(nm_msg, NMQ_SINK(nullptr, appl_nm));
}

int NmQueue::sizeQueue(NmTrace& tr, const std::string& appl_name) {
  return sizeImpl(NMQ_SINK(&tr, appl_name));
}
int NmQueue::sizeQueue(Traceit&, const std::string& appl_nm) {
  return sizeImpl(NMQ_SINK(nullptr, appl_nm));
}

// Can block the calling thread without limit, so the caller must not hold anything that an adding
// thread needs.
int NmQueue::waitQueue(NmTrace& tr, const std::string& appl_name) {
  return waitImpl(NMQ_SINK(&tr, appl_name));
}
int NmQueue::waitQueue(Traceit&, const std::string& appl_nm) {
  return waitImpl(NMQ_SINK(nullptr, appl_nm));
}

int NmQueue::getQueue(NmMsg& nm_msg, int index, NmTrace& tr, const std::string& appl_name) {
  return getImpl(nm_msg, index, NMQ_SINK(&tr, appl_name));
}
int NmQueue::getQueue(NmMsg& nm_msg, int index, Traceit&, const std::string& appl_nm) {
  return getImpl(nm_msg, index, NMQ_SINK(nullptr, appl_nm));
}

int NmQueue::modifyQueue(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name) {
  return modifyImpl(nm_msg, NMQ_SINK(&tr, appl_name));
}
int NmQueue::modifyQueue(NmMsg& nm_msg, Traceit&, const std::string& appl_nm) {
  return modifyImpl(nm_msg, NMQ_SINK(nullptr, appl_nm));
}

bool NmQueue::findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, NmTrace& tr,
                                     const std::string& appl_name) {
  return findBySeqAndStateImpl(found_msg, nm_msg, NMQ_SINK(&tr, appl_name));
}
bool NmQueue::findQueueBySeqAndState(NmMsg& found_msg, NmMsg& nm_msg, Traceit&,
                                     const std::string& appl_nm) {
  return findBySeqAndStateImpl(found_msg, nm_msg, NMQ_SINK(nullptr, appl_nm));
}

bool NmQueue::findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, NmTrace& tr,
                             const std::string& appl_name) {
  return findBySeqImpl(found_msg, nm_msg_seq, NMQ_SINK(&tr, appl_name));
}
bool NmQueue::findQueueBySeq(NmMsg& found_msg, int nm_msg_seq, Traceit&,
                             const std::string& appl_nm) {
  return findBySeqImpl(found_msg, nm_msg_seq, NMQ_SINK(nullptr, appl_nm));
}

// Passes true for take: on success the message has left the queue and the caller holds the copy.
bool NmQueue::takeQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                       NmTrace& tr, const std::string& appl_name,
                                       const Match& also) {
  return matchBySeqAndCommandImpl(found_msg, nm_msg_seq, command, also, true,
                                 NMQ_SINK(&tr, appl_name));
}
bool NmQueue::takeQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                       Traceit&, const std::string& appl_nm, const Match& also) {
  return matchBySeqAndCommandImpl(found_msg, nm_msg_seq, command, also, true,
                                 NMQ_SINK(nullptr, appl_nm));
}

// Passes false for take: the message stays queued, and another thread may change or remove it
// before the caller acts on its copy.
bool NmQueue::findQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                       NmTrace& tr, const std::string& appl_name,
                                       const Match& also) {
  return matchBySeqAndCommandImpl(found_msg, nm_msg_seq, command, also, false,
                                 NMQ_SINK(&tr, appl_name));
}
bool NmQueue::findQueueBySeqAndCommand(NmMsg& found_msg, int nm_msg_seq, eNmMsgCommand command,
                                       Traceit&, const std::string& appl_nm, const Match& also) {
  return matchBySeqAndCommandImpl(found_msg, nm_msg_seq, command, also, false,
                                 NMQ_SINK(nullptr, appl_nm));
}

// The result tells a caller that worked on a found copy whether the message was still there to be
// replaced.
bool NmQueue::updateQueueBySeq(NmMsg& nm_msg, NmTrace& tr, const std::string& appl_name) {
  return updateBySeqImpl(nm_msg, NMQ_SINK(&tr, appl_name));
}
bool NmQueue::updateQueueBySeq(NmMsg& nm_msg, Traceit&, const std::string& appl_nm) {
  return updateBySeqImpl(nm_msg, NMQ_SINK(nullptr, appl_nm));
}

// The first string is ignored; the entries carry the queue's own name.
int NmQueue::dumpQueue(const std::string&, NmTrace& tr, const std::string& appl_name) {
  return dumpImpl(NMQ_SINK(&tr, appl_name));
}
int NmQueue::dumpQueue(const std::string&, Traceit&, const std::string& appl_nm) {
  return dumpImpl(NMQ_SINK(nullptr, appl_nm));
}
