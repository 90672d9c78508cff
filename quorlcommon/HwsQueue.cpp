// HwsQueue: one mutex, one condition variable and a deque of message copies.
// Each operation takes the mutex for its whole work, traces included (the
// queue's mutex first, then the trace writer's), and releases it through a
// guard so that a throwing trace writer cannot leave it locked.
#include "HwsQueue.h"

#include "HwsMsgInternal.h"
#include "MutexLock.h"
#include "NmTrace.h"
#include "Traceit.h"

namespace {
// Uses HwsMsg's own equality, the test rmImpl applies too, so an entry that modifyQueue would
// replace is also one that rmQueue would remove.
bool sameHeader(const HwsMsg& a, const HwsMsg& b) {
  return a == b;
}
// Looser than sameHeader: the major number is not looked at, so an entry with another major number
// still matches when vport and correlator agree.
bool sameCorrelator(const HwsMsg& a, const HwsMsg& b) {
  return a.getVport() == b.getVport() && a.correlatorEquals(b);
}
}  // namespace

HwsQueue::HwsQueue() = default;
HwsQueue::~HwsQueue() = default;

// Traces written inside an operation read the name while the mutex is held, so it is changed under
// the same mutex.
void HwsQueue::nameQueue(const std::string& name) {
  quorl::MutexLock l(core.mutex());
  queue_name = name;
}

// Sets an atomic flag without taking the mutex. Messages queued earlier are not missed by a later
// waiter, because waitQueue looks at the deque before it sleeps.
void HwsQueue::signalQueue() {
  core.signal();
}

// Does nothing on a queue that was never signalled, so addImpl and modifyImpl call it without a
// check of their own.
void HwsQueue::wakeLocked() {
  core.wakeLocked();
}

// A failed lock: traced under the operation's and the mutex's names; 1.
int HwsQueue::lockFailed(const quorl::MutexLock& l, NmTrace* tr, const std::string& appl,
                         const char* op, const char* mutex) {
  HWSQUEUE_TRACE("HwsQueue::%s:%s: failed to lock %s. rc=%d. exit.", op, queue_name.c_str(), mutex,
                 l.lockRc());
  return 1;
}

// Releases the lock: `result`, or -1 (traced likewise) when the unlock fails.
int HwsQueue::unlockResult(quorl::MutexLock& l, NmTrace* tr, const std::string& appl,
                           const char* op, const char* mutex, int result) {
  // Unlocked by hand rather than left to the guard's destructor, so that the return code can reach
  // the caller.
  int rc = l.unlock();
  if (rc != 0) {
    HWSQUEUE_TRACE("HwsQueue::%s:%s: failed to unlock %s. rc=%d. exit.", op, queue_name.c_str(),
                   mutex, rc);
    // The work is already done at this point: an addQueue that returns -1 has queued its message,
    // and repeating the call would queue a second copy.
    return -1;
  }
  return result;
}

// ---- clear -----------------------------------------------------------------------

int HwsQueue::clearImpl(NmTrace* tr, const std::string& appl) {
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return lockFailed(l, tr, appl, "clearQueue", "out_queue_mutex");
  // No waiter is woken here, since waiters sleep until the deque has something in it.
  core.items().clear();
  return unlockResult(l, tr, appl, "clearQueue", "out_queue_mutex", 0);
}

int HwsQueue::clearQueue(NmTrace& tr, const std::string& appl) {
  return clearImpl(&tr, appl);
}
// The Traceit argument is not used; the null pointer tells the shared body to write no trace. The
// other pairs of overloads work the same way, except waitQueue, whose two forms have separate
// bodies.
int HwsQueue::clearQueue(Traceit&, const std::string& appl) {
  return clearImpl(nullptr, appl);
}

// ---- add -------------------------------------------------------------------------

int HwsQueue::addImpl(HwsMsg& msg, NmTrace* tr, const std::string& appl) {
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return lockFailed(l, tr, appl, "addQueue", "hws_queue_mutex");
  // No look-up for duplicates is made: adding an equal message twice gives two entries, and one
  // rmQueue takes away only the older.
  core.items().push_back(HwsMsg(msg));
  // Comes after the push and before the unlock: the waiter gets the mutex back only once this
  // thread lets it go, and by then the message is in the deque.
  wakeLocked();
  return unlockResult(l, tr, appl, "addQueue", "hws_queue_mutex", 0);
}

int HwsQueue::addQueue(HwsMsg& msg, NmTrace& tr, const std::string& appl) {
  return addImpl(msg, &tr, appl);
}
int HwsQueue::addQueue(HwsMsg& msg, Traceit&, const std::string& appl) {
  return addImpl(msg, nullptr, appl);
}

// ---- remove ----------------------------------------------------------------------

int HwsQueue::rmImpl(HwsMsg& msg, NmTrace* tr, const std::string& appl) {
  // The result is 0 whether or not an entry matched, so a caller cannot learn from it that
  // something was removed.
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return lockFailed(l, tr, appl, "rmQueue", "out_queue_mutex");
  const unsigned size = static_cast<unsigned>(core.items().size());
  for (unsigned i = 0; i < size; ++i) {
    // A reference into the deque, valid only until the erase below; the traces that read the entry
    // must therefore stay ahead of it.
    const HwsMsg& q = core.items()[i];
    if (!(q == msg)) continue;
    if (tr) {
      // Dumps the caller's message, while the two traces after it show the queued entry that
      // matched.
      msg.dumpPacket("HwsQueue::rmQueue:" + queue_name, *tr);
      HWSQUEUE_TRACE(
          "HwsQueue::rmQueue:%s: Q-pos=%u/%u. mjr=%#04x mnr=%#04x corr:seq=%#010x, devid=%d "
          "vport=%#010x",
          queue_name.c_str(), i, size, static_cast<unsigned>(q.getMajor()),
          static_cast<unsigned>(q.getMinor()), static_cast<unsigned>(q.getCorrelatorSeq()),
          q.getCorrelatorDevId(), q.getVport());
      HWSQUEUE_TRACE(
          "HwsQueue::rmQueue:%s: itr-pos=%u/%u. mjr=%#04x mnr=%#04x corr:seq=%#010x, devid=%d "
          "vport=%#010x",
          queue_name.c_str(), i, size, static_cast<unsigned>(q.getMajor()),
          static_cast<unsigned>(q.getMinor()), static_cast<unsigned>(q.getCorrelatorSeq()),
          q.getCorrelatorDevId(), q.getVport());
    }
    // Later entries move down by one: with three queued and a match at position 1, the entry at 2
    // is at 1 afterwards. The order of the rest is kept.
    core.items().erase(core.items().begin() + i);
    HWSQUEUE_TRACE("HwsQueue::rmQueue:%s: rm from nm-queue pos=%u.", queue_name.c_str(), i);
    // Stops at the first match, so younger duplicates stay. Going on would also run with a size
    // that is now one too high.
    break;
  }
  return unlockResult(l, tr, appl, "rmQueue", "out_queue_mutex", 0);
}

int HwsQueue::rmQueue(HwsMsg& msg, NmTrace& tr, const std::string& appl) {
  return rmImpl(msg, &tr, appl);
}
int HwsQueue::rmQueue(HwsMsg& msg, Traceit&, const std::string& appl) {
  return rmImpl(msg, nullptr, appl);
}

// ---- size ------------------------------------------------------------------------

int HwsQueue::sizeImpl(NmTrace* tr, const std::string& appl) {
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return 0;
  // The count holds only while the mutex is held. Another thread may remove entries before the
  // caller uses it, so a getQueue with an index below this count can still return 2.
  int n = static_cast<int>(core.items().size());
  return unlockResult(l, tr, appl, "sizeQueue", "in_hws_queue_mutex", n);
}

int HwsQueue::sizeQueue(NmTrace& tr, const std::string& appl) {
  return sizeImpl(&tr, appl);
}
int HwsQueue::sizeQueue(Traceit&, const std::string& appl) {
  return sizeImpl(nullptr, appl);
}

// ---- wait ------------------------------------------------------------------------

int HwsQueue::waitQueue(NmTrace& trace, const std::string& appl) {
  // The trace macro picks up a pointer named tr from its scope, so the reference is given that
  // form here.
  NmTrace* tr = &trace;
  // On a queue not signalled, wakeLocked never wakes anyone, so sleeping here could last for good.
  if (!core.signalled()) return 0;
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return 0;
  // The flag is set from the deque under the same mutex that addImpl holds to push and wake, so no
  // message can slip in between this check and the sleep.
  core.needsWait() = core.items().empty();
  HWSQUEUE_TRACE("needs_wait=%d. size=%d. global_timeout=%d:%d.", core.needsWait() ? 1 : 0,
                 static_cast<int>(core.items().size()), 0, 0);
  if (core.needsWait()) {
    HWSQUEUE_TRACE("q-name=%s: wait for hws signal.", queue_name.c_str());
    // The mutex is released while the thread sleeps and held again on return. It sleeps on until
    // wakeLocked clears the flag, so a spurious wake-up does not end the wait.
    core.waitLocked();
    HWSQUEUE_TRACE("q-name=%s: woke up to hws signal. q-size=%d.", queue_name.c_str(),
                   static_cast<int>(core.items().size()));
  }
  // Read before the unlock, so it fits the moment of waking. It can be 0 when another thread
  // emptied the queue before this one got the mutex back.
  int n = static_cast<int>(core.items().size());
  int rc = l.unlock();
  if (rc != 0) {
    HWSQUEUE_TRACE("q-name=%s: Failed to unlock nm_queue_mutex. rc=%d. Return -1.",
                   queue_name.c_str(), rc);
    return -1;
  }
  return n;
}

int HwsQueue::waitQueue(Traceit&, const std::string&) {
  if (!core.signalled()) return 0;
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return 0;
  // Unlike the NmTrace form, this one looks at the deque again after each wake-up and goes back to
  // sleep if another thread has already taken the message.
  while (core.items().empty()) {
    // Set on every pass, because wakeLocked cleared it; with the flag down waitLocked would return
    // at once and the loop would spin.
    core.needsWait() = true;
    core.waitLocked();
  }
  // Returns 0 on success, not the count that the NmTrace form gives.
  return l.unlock() != 0 ? -1 : 0;
}

// ---- get -------------------------------------------------------------------------

int HwsQueue::getImpl(HwsMsg& out, int index, NmTrace* tr, const std::string& appl) {
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return 1;
  // Compared unsigned, so a negative index is out of range too.
  bool inRange = static_cast<size_t>(static_cast<unsigned>(index)) < core.items().size();
  // With three entries, indexes 0 to 2 are copied. An index of -1 becomes a huge unsigned number,
  // fails the test and leaves out as it was.
  if (inRange) out = core.items()[static_cast<unsigned>(index)];
  return unlockResult(l, tr, appl, "getQueue", "hws_queue_mutex", inRange ? 0 : 2);
}

int HwsQueue::getQueue(HwsMsg& out, int index, NmTrace& tr, const std::string& appl) {
  return getImpl(out, index, &tr, appl);
}
int HwsQueue::getQueue(HwsMsg& out, int index, Traceit&, const std::string& appl) {
  return getImpl(out, index, nullptr, appl);
}

// ---- modify ----------------------------------------------------------------------

int HwsQueue::modifyImpl(HwsMsg& msg, NmTrace* tr, const std::string& appl) {
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return 1;
  bool replaced = false;
  const unsigned size = static_cast<unsigned>(core.items().size());
  for (unsigned i = 0; i < size; ++i) {
    // Not const, unlike in the other loops: the entry is overwritten in place and so keeps its
    // position in the sending order.
    HwsMsg& q = core.items()[i];
    if (!sameHeader(q, msg)) continue;
    HWSQUEUE_TRACE(
        "HwsQueue::modifyQueue:%s: Q-pos=%u/%u. mjr=0x%x mnr=0x%x vport=0x%x corr:seq=%#010x, "
        "devid=%d",
        queue_name.c_str(), i, size, static_cast<unsigned>(q.getMajor()),
        static_cast<unsigned>(q.getMinor()), q.getVport(),
        static_cast<unsigned>(q.getCorrelatorSeq()), q.getCorrelatorDevId());
    HWSQUEUE_TRACE(
        "HwsQueue::modifyQueue:%s: hws_msg. mjr=0x%x mnr=0x%x vport=0x%x corr:seq=%#010x, devid=%d",
        queue_name.c_str(), static_cast<unsigned>(msg.getMajor()),
        static_cast<unsigned>(msg.getMinor()), msg.getVport(),
        static_cast<unsigned>(msg.getCorrelatorSeq()), msg.getCorrelatorDevId());
    // Assigned, not copy-constructed: a copy starts its write afresh, and a
    // head written in part must resume at its next byte, or its first bytes
    // would go out twice and break the stream.
    q = msg;
    replaced = true;
    // Only the oldest match is replaced; younger duplicates keep their old contents.
    break;
  }
  // A replacement wakes nobody, since the number of entries stays the same and the deque was not
  // empty before.
  if (!replaced) {
    core.items().push_back(HwsMsg(msg));
    // An appended message is new work, as with addQueue.
    wakeLocked();
  }
  return unlockResult(l, tr, appl, "modifyQueue", "hws_queue_mutex", 0);
}

int HwsQueue::modifyQueue(HwsMsg& msg, NmTrace& tr, const std::string& appl) {
  return modifyImpl(msg, &tr, appl);
}
int HwsQueue::modifyQueue(HwsMsg& msg, Traceit&, const std::string& appl) {
  return modifyImpl(msg, nullptr, appl);
}

// ---- look-ups --------------------------------------------------------------------

bool HwsQueue::findImpl(Match how, HwsMsg& found, const HwsMsg* key, NmTrace* tr,
                        const std::string& appl) {
  // Indexed by the value of Match, so the names must stand in the order of its enumerators: Header
  // is 0, Correlator 1, ToSend 2.
  static const char* const kNames[] = {"findQueueByHeader", "findQueueByCorrelator",
                                       "findQueueToSend"};
  const char* name = kNames[static_cast<int>(how)];
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return false;
  bool hit = false;
  const unsigned size = static_cast<unsigned>(core.items().size());
  // Ends after the first hit, which is the oldest match because new messages are pushed at the
  // back.
  for (unsigned i = 0; i < size && !hit; ++i) {
    const HwsMsg& q = core.items()[i];
    // The Header and Correlator cases dereference key, so their callers must pass one; ToSend
    // callers pass null.
    switch (how) {
      case Match::Header:
        hit = sameHeader(q, *key);
        break;
      case Match::Correlator:
        hit = sameCorrelator(q, *key);
        break;
      case Match::ToSend:
        hit = q.isMsgToSend();
        break;
    }
    if (!hit) continue;
    HWSQUEUE_TRACE(
        "HwsQueue::%s:%s: %s=%u/%u. mjr=0x%x mnr=0x%x vport=0x%x corr:seq=%#010x, devid=%d", name,
        queue_name.c_str(), how == Match::ToSend ? "send Q-pos" : "Q-pos", i, size,
        static_cast<unsigned>(q.getMajor()), static_cast<unsigned>(q.getMinor()), q.getVport(),
        static_cast<unsigned>(q.getCorrelatorSeq()), q.getCorrelatorDevId());
    // Null for ToSend, where there is no searched-for message to trace.
    if (key != nullptr) {
      HWSQUEUE_TRACE(
          "HwsQueue::%s:%s: hws_msg. mjr=0x%x mnr=0x%x vport=0x%x corr:seq=%#010x, devid=%d", name,
          queue_name.c_str(), static_cast<unsigned>(key->getMajor()),
          static_cast<unsigned>(key->getMinor()), key->getVport(),
          static_cast<unsigned>(key->getCorrelatorSeq()), key->getCorrelatorDevId());
    }
    // Copied while the mutex is held, since another thread could erase the entry after the unlock.
    // Without a hit, found is not touched.
    found = q;
  }
  int rc = l.unlock();
  if (rc != 0) {
    HWSQUEUE_TRACE("HwsQueue::%s:%s: failed to unlock hws_queue_mutex. rc=%d. exit.", name,
                   queue_name.c_str(), rc);
  }
  // A failed unlock is traced but does not change the answer, because found already holds its
  // copy.
  return hit;
}

bool HwsQueue::findQueueByCorrelator(HwsMsg& found, HwsMsg& key, NmTrace& tr,
                                     const std::string& appl) {
  return findImpl(Match::Correlator, found, &key, &tr, appl);
}
bool HwsQueue::findQueueByCorrelator(HwsMsg& found, HwsMsg& key, Traceit&,
                                     const std::string& appl) {
  return findImpl(Match::Correlator, found, &key, nullptr, appl);
}
bool HwsQueue::findQueueByHeader(HwsMsg& found, HwsMsg& key, NmTrace& tr, const std::string& appl) {
  return findImpl(Match::Header, found, &key, &tr, appl);
}
bool HwsQueue::findQueueByHeader(HwsMsg& found, HwsMsg& key, Traceit&, const std::string& appl) {
  return findImpl(Match::Header, found, &key, nullptr, appl);
}
bool HwsQueue::findQueueToSend(HwsMsg& found, NmTrace& tr, const std::string& appl) {
  return findImpl(Match::ToSend, found, nullptr, &tr, appl);
}
bool HwsQueue::findQueueToSend(HwsMsg& found, Traceit&, const std::string& appl) {
  return findImpl(Match::ToSend, found, nullptr, nullptr, appl);
}

// ---- dump ------------------------------------------------------------------------

int HwsQueue::dumpImpl(const std::string& label, NmTrace* tr, const std::string& appl) {
  quorl::MutexLock l(core.mutex());
  if (!l.locked()) return 0;
  const unsigned size = static_cast<unsigned>(core.items().size());
  // Without a trace the loop is skipped, so the Traceit form only takes and releases the mutex.
  for (unsigned i = 0; tr != nullptr && i < size; ++i) {
    const HwsMsg& q = core.items()[i];
    HWSQUEUE_TRACE(
        "HwsQueue::dumpQueue:%s: %s-i=%u/%u) mjr=0x%x mnr=0x%x corr:seq=%#010x,devid=%d vport=0x%x",
        queue_name.c_str(), label.c_str(), i, size, static_cast<unsigned>(q.getMajor()),
        static_cast<unsigned>(q.getMinor()), static_cast<unsigned>(q.getCorrelatorSeq()),
        q.getCorrelatorDevId(), q.getVport());
  }
  return l.unlock() != 0 ? -1 : 0;
}

int HwsQueue::dumpQueue(const std::string& label, NmTrace& tr, const std::string& appl) {
  return dumpImpl(label, &tr, appl);
}
int HwsQueue::dumpQueue(const std::string& label, Traceit&, const std::string& appl) {
  return dumpImpl(label, nullptr, appl);
}
