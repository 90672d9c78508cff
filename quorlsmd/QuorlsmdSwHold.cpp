// Quorlsmd switch hold: lookups and the busy marker on the switch map, and
// the wait for a freshly started subnet manager. Each operation takes
// sw_ip_map_mutex for one lookup only; nothing sleeps or talks SNMP under it.
#include "Clock.h"
#include "QuorldRc.h"
#include "Quorlsmd.h"
#include "QuorlsmdTrace.h"
#include "Settings.h"

std::map<int, DevMap> sw_ip_map;
pthread_mutex_t sw_ip_map_mutex = PTHREAD_MUTEX_INITIALIZER;

DevMap Quorlsmd::devCopy(int dev_id, int* rc) {
  DevMap copy;
  *rc = 0;
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
    SMD_TRACE(appl_name, "Quorlsmd::devCopy: failed to lock sw_ip_map.");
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
    SMD_TRACE(appl_name, "Quorlsmd::devCopy: failed to unlock sw_ip_map.");
    *rc = -1;
  }
  return copy;
}

int Quorlsmd::devIdLock(int dev_id, int seq) {
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
    SMD_TRACE(appl_name, "Quorlsmd::devIdLock: failed to lock sw_ip_map.");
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
    SMD_TRACE(appl_name, "Quorlsmd::devIdLock: failed to unlock sw_ip_map.");
    rc = -1;
  }
  return rc;
}

int Quorlsmd::devIdUnlock(int dev_id) {
  if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
    SMD_TRACE(appl_name, "Quorlsmd::devIdUnlock: failed to lock sw_ip_map.");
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
    SMD_TRACE(appl_name, "Quorlsmd::devIdUnlock: failed to unlock sw_ip_map.");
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
  // made outside the map's mutex. The time already waited counts in the
  // daemon's scaled seconds, like the sleep.
  long now = static_cast<long>(quorl::clock().monotonicMillis() / 1000);
  long waited = static_cast<long>((now - sm_up_time) / quorl::settings::timeScale());
  if (now >= sm_up_time && waited < static_cast<long>(SM_SETTLE_SECONDS)) {
    long rest = static_cast<long>(SM_SETTLE_SECONDS) - waited;
    SMD_TRACE(appl_name, "didn't wait enough after ibSmStarted, wait another %ld.", rest);
    quorl::clock().sleepSeconds(static_cast<double>(rest));
  }
}

int Quorlsmd::connectToSw(Session& sw_session, NmMsg& nm_req, bool& is_removed, int dev_id,
                          DevMap& sw_map_cp, bool read_only) {
  if (devIdLock(dev_id, nm_req.getSequence()) == 0) {
    sw_session.setDevIp(sw_map_cp.getIpAddress());
    int rc = sw_session.openSession(read_only ? sw_session.readCommunity()
                                              : sw_session.writeCommunity());
    if (rc != 0) {
      SMD_TRACE(appl_name, "Err openSession, ip-addr=%s, rc=%d.", sw_map_cp.getIpAddress().c_str(),
                rc);
      return SESSION_NOT_OPENNED;
    }
    return 0;
  }
  SMD_TRACE(appl_name, "Quorlsmd::connectToSw: dev=%d busy. try later.", dev_id);
  if (nm_req.isMsgTimeout()) {
    SMD_TRACE(appl_name, "Quorlsmd::connectToSw: dev=%d timed out.", dev_id);
    int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
    is_removed = true;
    if (rc < 0) {
      SMD_TRACE(appl_name, "Quorlsmd::connectToSw: failed unlock in_nm_queue. rc=%d. exit.", rc);
      return -1;
    }
    NmMsg answer = nm_req;
    answer.msgDevTimedout();
    rc = out_nm_queue.addQueue(answer, nm_trace, in_nm_appl_name);
    if (rc < 0)
      SMD_TRACE(appl_name, "Quorlsmd::connectToSw: failed unlock out_nm_queue. rc=%d. exit.", rc);
  }
  return -1;
}
