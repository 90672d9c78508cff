// Quorlsmd switch hold: lookups and the busy marker on the switch map, and
// the wait for a freshly started subnet manager. Each operation takes
// sw_ip_map_mutex for one lookup only; nothing sleeps or talks SNMP under it.
#include "Clock.h"
#include "Quorlsmd.h"

std::map<int, DevMap> sw_ip_map;
pthread_mutex_t sw_ip_map_mutex = PTHREAD_MUTEX_INITIALIZER;

#define D_TRACE(...) \
  nm_trace.trace(appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

DevMap Quorlsmd::devCopy(int dev_id, int* rc) {
  DevMap copy;
  *rc = 0;
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
    D_TRACE("Quorlsmd::devCopy: failed to lock sw_ip_map.");
    *rc = -1;
    return copy;
  }
  auto it = sw_ip_map.find(dev_id);
  if (it != sw_ip_map.end()) {
    copy = it->second;
  } else {
    *rc = -1;
  }
  if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
    D_TRACE("Quorlsmd::devCopy: failed to unlock sw_ip_map.");
    *rc = -1;
  }
  return copy;
}

int Quorlsmd::devIdLock(int dev_id, int seq) {
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
    D_TRACE("Quorlsmd::devIdLock: failed to lock sw_ip_map.");
    return -1;
  }
  int rc = 0;
  auto it = sw_ip_map.find(dev_id);
  if (it != sw_ip_map.end()) {
    // A switch held by another request is not refused; its marker stays.
    it->second.devLock(seq);
  } else {
    rc = -1;
  }
  if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
    D_TRACE("Quorlsmd::devIdLock: failed to unlock sw_ip_map.");
    rc = -1;
  }
  return rc;
}

int Quorlsmd::devIdUnlock(int dev_id) {
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
    D_TRACE("Quorlsmd::devIdUnlock: failed to lock sw_ip_map.");
    return -1;
  }
  int rc = 0;
  auto it = sw_ip_map.find(dev_id);
  if (it != sw_ip_map.end()) {
    it->second.devUnlock();
  } else {
    rc = -1;
  }
  if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
    D_TRACE("Quorlsmd::devIdUnlock: failed to unlock sw_ip_map.");
    rc = -1;
  }
  return rc;
}

void Quorlsmd::waitSmUp(int dev_id) {
  long sm_up_time = 0;
  if (pthread_mutex_lock(&sw_ip_map_mutex) == 0) {
    auto it = sw_ip_map.find(dev_id);
    if (it != sw_ip_map.end()) sm_up_time = it->second.getSmUpTime();
    pthread_mutex_unlock(&sw_ip_map_mutex);
  }
  if (sm_up_time == 0) return;  // no start seen
  // sm_up_time is on the monotonic clock, in seconds; the wait itself is
  // made outside the map's mutex.
  long now = static_cast<long>(quorl::clock().monotonicMillis() / 1000);
  long waited = now - sm_up_time;
  if (waited >= 0 && waited < static_cast<long>(SM_SETTLE_SECONDS)) {
    long rest = static_cast<long>(SM_SETTLE_SECONDS) - waited;
    D_TRACE("didn't wait enough after ibSmStarted, wait another %ld.", rest);
    quorl::clock().sleepSeconds(static_cast<double>(rest));
  }
}
