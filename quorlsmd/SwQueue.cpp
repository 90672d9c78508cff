// SwQueue: see SwQueue.h.
#include "SwQueue.h"

#include <sys/time.h>

#include "MutexLock.h"

// Keeps messages in a mutex-guarded list that one side fills and the other waits on, reads and
// trims. Each public overload packs its tracer and application name into a Sink and calls one
// private worker, so both trace kinds share one body. The workers lock, act on the list, then
// unlock by hand so that a failed unlock can be reported. Reading does not remove: a consumer
// waits, gets by index and then calls rmQueue(), and the lock is free between those calls, so an
// index may point to another message by then.
SwQueue in_sw_queue;

SwQueue::SwQueue() = default;
SwQueue::~SwQueue() = default;

// A trace line to the NmTrace sink, and an event-log record (first argument
// `first`) to the Traceit sink. Macros, so that the texts stay literal
// formats.
#define NM_LINE(s, nm_text, value)                                                    \
  do {                                                                                \
    if ((s).nm != nullptr) {                                                          \
      (s).nm->trace((s).appl, __func__, __FILE__, __LINE__, VERSION, nm_text, value); \
    }                                                                                 \
  } while (0)
// Works only inside SwQueue members, since VERSION is found by class scope. The block declares loc
// and now, so a value argument using either name would pick up the macro's own variable.
#define TI_RECORD(s, first, ti_text, value)                                                 \
  do {                                                                                      \
    if ((s).ti != nullptr) {                                                                \
      loc_id_t loc;                                                                         \
      loc.appl_name = (s).appl.c_str();                                                     \
      loc.file_name = __FILE__;                                                             \
      loc.module_version = VERSION;                                                         \
      loc.line = __LINE__;                                                                  \
      struct timeval now;                                                                   \
      gettimeofday(&now, nullptr);                                                          \
      (s).ti->Trace(first, 1, "", loc, "localhost", 0, now, 0, 0, nullptr, ti_text, value); \
    }                                                                                       \
  } while (0)
// The value expression is evaluated once per sink that is set, so it must have no side effects.
#define REPORT(s, first, ti_text, nm_text, value) \
  do {                                            \
    NM_LINE(s, nm_text, value);                   \
    TI_RECORD(s, first, ti_text, value);          \
  } while (0)

// Both failure macros expect a Sink named s in the calling scope.
#define LOCK_FAILED(rc, ti_text, nm_text) REPORT(s, 64, ti_text, nm_text, rc)
#define UNLOCK_FAILED(rc, ti_text, nm_text) REPORT(s, 64, ti_text, nm_text, rc)

// The message is copied to the tail under the mutex. A null sink silences every report, leaving
// only the return code to tell of a failure.
int SwQueue::add(SwMsg& sw_msg, const Sink* sink) {
  quorl::MutexLock lock(core.mutex());
  int rc = lock.lockRc();
  if (rc != 0) {
    if (sink != nullptr) {
      // The reference exists because the macro below refers to its sink as s.
      const Sink& s = *sink;
      LOCK_FAILED(rc, "SwQueue::addQueue: failed to lock sw_queue_mutex. rc=%d. exit.",
                  "Failed to lock sw_queue_mutex. rc=%d. Return 1.");
    }
    return 1;
  }
  core.items().push_back(sw_msg);
  // The push comes before the wake, so a woken consumer finds the message once it holds the mutex.
  if (core.signalled()) {
    if (sink != nullptr && sink->nm != nullptr) {
      sink->nm->trace(sink->appl, __func__, __FILE__, __LINE__, VERSION, "signal nm thread.");
    }
    core.wakeLocked();
  }
  rc = lock.unlock();
  if (rc != 0) {
    if (sink != nullptr) {
      const Sink& s = *sink;
      UNLOCK_FAILED(rc, "SwQueue::addQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                    "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    }
    // The message is already in the queue here, so adding it again after -1 would store it twice.
    return -1;
  }
  return 0;
}

// A result of 0 can mean that signalling is off or that the mutex could not be locked; neither
// case is traced.
int SwQueue::wait(const Sink& s) {
  if (!core.signalled()) return 0;
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 0;
  // The flag is set under the same lock that addQueue() needs, which closes the gap between
  // looking and sleeping. With three messages queued it becomes false and 3 is returned at once;
  // with none it becomes true and the thread sleeps.
  core.needsWait() = core.items().empty();
  if (core.needsWait()) {
    if (s.nm != nullptr)
      s.nm->trace(s.appl, __func__, __FILE__, __LINE__, VERSION, "Wait for nm signal");
    // A spurious wake-up finds the waiter's flag still set and waits again; only
    // addQueue clears it.
    core.waitLocked();
    if (s.nm != nullptr)
      s.nm->trace(s.appl, __func__, __FILE__, __LINE__, VERSION, "Woke up to nm signal. size=%d.",
                  static_cast<int>(core.items().size()));
  }
  // Counted before the unlock, while no other user of the mutex can change the list.
  int n = static_cast<int>(core.items().size());
  int rc = lock.unlock();
  if (rc != 0) {
    // The Traceit form of waitQueue records nothing.
    NM_LINE(s, "Failed to unlock sw_queue_mutex. rc=%d. Return -1.", rc);
    return -1;
  }
  return n;
}

// Gives 1 both for a failed lock and for an index outside the list, and leaves sw_msg untouched in
// either case. With two messages queued, indexes 0 and 1 copy one and index 2 gives 1.
int SwQueue::get(SwMsg& sw_msg, int index, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 1;
  int result = 0;
  if (index < 0 || static_cast<size_t>(index) >= core.items().size()) {
    result = 1;
  } else {
    sw_msg = core.items()[static_cast<size_t>(index)];
  }
  int rc = lock.unlock();
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::getQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    // This replaces the earlier result, so sw_msg may already hold a copied message when -1 is
    // returned.
    return -1;
  }
  return result;
}

// Uses sw_msg only as a search key, going from the oldest entry to the newest. If the list is A,
// B, A and the key equals A, then B, A remains.
int SwQueue::rm(SwMsg& sw_msg, const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  int rc = lock.lockRc();
  if (rc != 0) {
    LOCK_FAILED(rc, "SwQueue::rmQueue: failed to lock sw_queue_mutex. rc=%d. exit.",
                "Failed to lock sw_queue_mutex. rc=%d. Return 1.");
    return 1;
  }
  for (size_t pos = 0; pos < core.items().size(); ++pos) {
    if (core.items()[pos] == sw_msg) {
      NM_LINE(s, "Found sw_msg to remove. Size before=%d.", static_cast<int>(core.items().size()));
      TI_RECORD(s, 1, "SwQueue::rmQueue: removed sw_msg at pos=%d.", static_cast<int>(pos));
      core.items().erase(core.items().begin() + static_cast<long>(pos));
      NM_LINE(s, "Size after=%d.", static_cast<int>(core.items().size()));
      // Stopping here keeps later equal messages; going on would also skip the entry that the
      // erase moved into pos.
      break;
    }
    // Written once for each entry passed over, so a search without a match traces the whole queue.
    NM_LINE(s, "pos=%d not found sw_msg to remove.", static_cast<int>(pos));
  }
  rc = lock.unlock();
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::rmQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    return -1;
  }
  return 0;
}

// A failed lock reads as 0 without a report, the same as an empty queue.
int SwQueue::size(const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  if (!lock.locked()) return 0;
  int n = static_cast<int>(core.items().size());
  int rc = lock.unlock();
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::sizeQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    return -1;
  }
  return n;
}

int SwQueue::clear(const Sink& s) {
  quorl::MutexLock lock(core.mutex());
  int rc = lock.lockRc();
  if (rc != 0) {
    LOCK_FAILED(rc, "SwQueue::clearQueue: failed to lock sw_queue_mutex. rc=%d. exit.",
                "Failed to lock sw_queue_mutex. rc=%d. return 1.");
    return 1;
  }
  // Drops the messages only; the signalled state is not touched, so waitQueue() behaves as before.
  core.items().clear();
  rc = lock.unlock();
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::clearQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. return -1.");
    return -1;
  }
  return 0;
}

int SwQueue::addQueue(SwMsg& sw_msg) {
  return add(sw_msg, nullptr);
}
// The Sink keeps a reference to the name, not a copy, so it must not outlive this call.
int SwQueue::addQueue(SwMsg& m, NmTrace& tr, const std::string& a) {
  Sink s{&tr, nullptr, a};
  return add(m, &s);
}
int SwQueue::addQueue(SwMsg& m, Traceit& tr, const std::string& a) {
  Sink s{nullptr, &tr, a};
  return add(m, &s);
}
int SwQueue::waitQueue(NmTrace& tr, const std::string& a) {
  // The temporary Sink lives until wait() has returned, however long that sleeps.
  return wait(Sink{&tr, nullptr, a});
}
int SwQueue::waitQueue(Traceit& tr, const std::string& a) {
  return wait(Sink{nullptr, &tr, a});
}
int SwQueue::getQueue(SwMsg& m, int i, NmTrace& tr, const std::string& a) {
  return get(m, i, Sink{&tr, nullptr, a});
}
int SwQueue::getQueue(SwMsg& m, int i, Traceit& tr, const std::string& a) {
  return get(m, i, Sink{nullptr, &tr, a});
}
int SwQueue::rmQueue(SwMsg& m, NmTrace& tr, const std::string& a) {
  return rm(m, Sink{&tr, nullptr, a});
}
int SwQueue::rmQueue(SwMsg& m, Traceit& tr, const std::string& a) {
  return rm(m, Sink{nullptr, &tr, a});
}
int SwQueue::sizeQueue(NmTrace& tr, const std::string& a) {
  return size(Sink{&tr, nullptr, a});
}
int SwQueue::sizeQueue(Traceit& tr, const std::string& a) {
  return size(Sink{nullptr, &tr, a});
}
int SwQueue::clearQueue(NmTrace& tr, const std::string& a) {
  return clear(Sink{&tr, nullptr, a});
}
int SwQueue::clearQueue(Traceit& tr, const std::string& a) {
  return clear(Sink{nullptr, &tr, a});
}
