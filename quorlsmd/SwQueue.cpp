// SwQueue: see SwQueue.h.
#include "SwQueue.h"

#include <sys/time.h>

SwQueue in_sw_queue;

SwQueue::SwQueue() {
  if (pthread_mutex_init(&sw_queue_mutex, nullptr) != 0) throw -1;
  if (pthread_cond_init(&sw_thr_signal, nullptr) != 0) {
    pthread_mutex_destroy(&sw_queue_mutex);
    throw -1;
  }
}

SwQueue::~SwQueue() {
  pthread_cond_destroy(&sw_thr_signal);
  pthread_mutex_destroy(&sw_queue_mutex);
  sw_queue.clear();
}

// A trace line to the NmTrace sink, and an event-log record (first argument
// `first`) to the Traceit sink. Macros, so that the texts stay literal
// formats.
#define NM_LINE(s, nm_text, value)                                                    \
  do {                                                                                \
    if ((s).nm != nullptr) {                                                          \
      (s).nm->trace((s).appl, __func__, __FILE__, __LINE__, VERSION, nm_text, value); \
    }                                                                                 \
  } while (0)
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
#define REPORT(s, first, ti_text, nm_text, value) \
  do {                                            \
    NM_LINE(s, nm_text, value);                   \
    TI_RECORD(s, first, ti_text, value);          \
  } while (0)

#define LOCK_FAILED(rc, ti_text, nm_text) REPORT(s, 64, ti_text, nm_text, rc)
#define UNLOCK_FAILED(rc, ti_text, nm_text) REPORT(s, 64, ti_text, nm_text, rc)

int SwQueue::add(SwMsg& sw_msg, const Sink* sink) {
  int rc = pthread_mutex_lock(&sw_queue_mutex);
  if (rc != 0) {
    if (sink != nullptr) {
      const Sink& s = *sink;
      LOCK_FAILED(rc, "SwQueue::addQueue: failed to lock sw_queue_mutex. rc=%d. exit.",
                  "Failed to lock sw_queue_mutex. rc=%d. Return 1.");
    }
    return 1;
  }
  sw_queue.push_back(sw_msg);
  if (do_signal) {
    if (sink != nullptr && sink->nm != nullptr) {
      sink->nm->trace(sink->appl, __func__, __FILE__, __LINE__, VERSION, "signal nm thread.");
    }
    pthread_cond_signal(&sw_thr_signal);
    needs_wait = false;
  }
  rc = pthread_mutex_unlock(&sw_queue_mutex);
  if (rc != 0) {
    if (sink != nullptr) {
      const Sink& s = *sink;
      UNLOCK_FAILED(rc, "SwQueue::addQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                    "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    }
    return -1;
  }
  return 0;
}

int SwQueue::wait(const Sink& s) {
  if (!do_signal) return 0;
  if (pthread_mutex_lock(&sw_queue_mutex) != 0) return 0;
  needs_wait = sw_queue.empty();
  if (needs_wait) {
    if (s.nm != nullptr)
      s.nm->trace(s.appl, __func__, __FILE__, __LINE__, VERSION, "Wait for nm signal");
    // A spurious wake-up finds needs_wait still set and waits again; only
    // addQueue clears it.
    while (needs_wait) pthread_cond_wait(&sw_thr_signal, &sw_queue_mutex);
    if (s.nm != nullptr)
      s.nm->trace(s.appl, __func__, __FILE__, __LINE__, VERSION, "Woke up to nm signal. size=%d.",
                  static_cast<int>(sw_queue.size()));
  }
  int n = static_cast<int>(sw_queue.size());
  int rc = pthread_mutex_unlock(&sw_queue_mutex);
  if (rc != 0) {
    // The Traceit form of waitQueue records nothing.
    NM_LINE(s, "Failed to unlock sw_queue_mutex. rc=%d. Return -1.", rc);
    return -1;
  }
  return n;
}

int SwQueue::get(SwMsg& sw_msg, int index, const Sink& s) {
  if (pthread_mutex_lock(&sw_queue_mutex) != 0) return 1;
  int result = 0;
  if (index < 0 || static_cast<size_t>(index) >= sw_queue.size()) {
    result = 1;
  } else {
    sw_msg = sw_queue[static_cast<size_t>(index)];
  }
  int rc = pthread_mutex_unlock(&sw_queue_mutex);
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::getQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    return -1;
  }
  return result;
}

int SwQueue::rm(SwMsg& sw_msg, const Sink& s) {
  int rc = pthread_mutex_lock(&sw_queue_mutex);
  if (rc != 0) {
    LOCK_FAILED(rc, "SwQueue::rmQueue: failed to lock sw_queue_mutex. rc=%d. exit.",
                "Failed to lock sw_queue_mutex. rc=%d. Return 1.");
    return 1;
  }
  for (size_t pos = 0; pos < sw_queue.size(); ++pos) {
    if (sw_queue[pos] == sw_msg) {
      NM_LINE(s, "Found sw_msg to remove. Size before=%d.", static_cast<int>(sw_queue.size()));
      TI_RECORD(s, 1, "SwQueue::rmQueue: removed sw_msg at pos=%d.", static_cast<int>(pos));
      sw_queue.erase(sw_queue.begin() + static_cast<long>(pos));
      NM_LINE(s, "Size after=%d.", static_cast<int>(sw_queue.size()));
      break;
    }
    NM_LINE(s, "pos=%d not found sw_msg to remove.", static_cast<int>(pos));
  }
  rc = pthread_mutex_unlock(&sw_queue_mutex);
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::rmQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    return -1;
  }
  return 0;
}

int SwQueue::size(const Sink& s) {
  if (pthread_mutex_lock(&sw_queue_mutex) != 0) return 0;
  int n = static_cast<int>(sw_queue.size());
  int rc = pthread_mutex_unlock(&sw_queue_mutex);
  if (rc != 0) {
    UNLOCK_FAILED(rc, "SwQueue::sizeQueue: failed to unlock sw_queue_mutex. rc=%d. exit.",
                  "Failed to unlock sw_queue_mutex. rc=%d. Return -1.");
    return -1;
  }
  return n;
}

int SwQueue::clear(const Sink& s) {
  int rc = pthread_mutex_lock(&sw_queue_mutex);
  if (rc != 0) {
    LOCK_FAILED(rc, "SwQueue::clearQueue: failed to lock sw_queue_mutex. rc=%d. exit.",
                "Failed to lock sw_queue_mutex. rc=%d. return 1.");
    return 1;
  }
  sw_queue.clear();
  rc = pthread_mutex_unlock(&sw_queue_mutex);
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
int SwQueue::addQueue(SwMsg& m, NmTrace& tr, const std::string& a) {
  Sink s{&tr, nullptr, a};
  return add(m, &s);
}
int SwQueue::addQueue(SwMsg& m, Traceit& tr, const std::string& a) {
  Sink s{nullptr, &tr, a};
  return add(m, &s);
}
int SwQueue::waitQueue(NmTrace& tr, const std::string& a) {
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
