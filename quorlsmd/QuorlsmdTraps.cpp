// Quorlsmd trap listener thread: waits until the map has switches, chooses
// the console address that faces the switch with the lowest device id, and
// receives the switches' traps there until the listener returns; then it
// starts over. A listener that cannot open (the port is taken, say) is tried
// again after the same waits, so the daemon does not go deaf for good.
// The daemon's end stops it in any wait and in the listening session.
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"

void* c_listen_for_traps_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->listenForTrapsThr(obj);
}

void* Quorlsmd::listenForTrapsThr(void* obj) {
  for (;;) {
    SMD_TRACE(appl_name, "wait until there are devices in list.");
    bool still_no_devices = true;
    while (still_no_devices) {
      int rc = pthread_mutex_lock(&sw_ip_map_mutex);
      if (rc != 0) {
        SMD_TRACE(appl_name, "Failed to lock sw_ip_map rc=%d.", rc);
        return obj;
      }
      still_no_devices = sw_ip_map.empty();
      rc = pthread_mutex_unlock(&sw_ip_map_mutex);
      if (rc != 0) {
        SMD_TRACE(appl_name, "Failed to unlock sw_ip_map rc=%d.", rc);
        return obj;
      }
      if (waitOrStop(quorlsmd_times::TRAP_DEVICE_CHECK_PERIOD)) return obj;
    }
    if (waitOrStop(quorlsmd_times::TRAP_LISTEN_DELAY)) return obj;

    std::string first_sw_ip_addr;
    int rc = pthread_mutex_lock(&sw_ip_map_mutex);
    if (rc != 0) {
      SMD_TRACE(appl_name, "Failed to lock sw_ip_map rc=%d.", rc);
      return obj;
    }
    if (!sw_ip_map.empty()) first_sw_ip_addr = sw_ip_map.begin()->second.getIpAddress();
    rc = pthread_mutex_unlock(&sw_ip_map_mutex);
    if (rc != 0) {
      SMD_TRACE(appl_name, "Failed to unlock sw_ip_map rc=%d.", rc);
      return obj;
    }
    if (first_sw_ip_addr.empty()) {
      // The map emptied meanwhile: wait for switches again.
      SMD_TRACE(appl_name, "Failed no first sw ip-addr.");
      continue;
    }
    std::string use_host_addr;
    fillMyHostAddrBySw(first_sw_ip_addr, use_host_addr);
    SMD_TRACE(appl_name, "before listening for traps on host addr=%s.", use_host_addr.c_str());
    {
      Session sw_listen_session(nm_trace, appl_name);
      // The daemon's end wakes the listening session through this record.
      {
        std::lock_guard<std::mutex> g(stop_mutex);
        if (stop_asked) return obj;
        trap_listen_session = &sw_listen_session;
      }
      rc = sw_listen_session.listenTrapCallbackForever(use_host_addr);
      std::lock_guard<std::mutex> g(stop_mutex);
      trap_listen_session = nullptr;
      if (stop_asked) return obj;
    }
    if (rc != 0) {
      SMD_TRACE(appl_name, "Error listenTrapCallbackForever rc=%d.", rc);
    } else {
      SMD_TRACE(appl_name, "listenTrapCallbackForever done.");
    }
  }
}
