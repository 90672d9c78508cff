// Quorlsmd watchdog: every period it polls each switch of the map, keeps
// the record of down switches, registers the console again on a switch that
// comes back, and tells the central daemon which switches went down, came
// back or stayed down for more than a day.
//
// Down times are taken on the monotonic clock, so setting the wall clock
// back or forward counts no switch as removed. The polls run without the
// map's mutex: a silent switch costs its poll's time-outs, and nothing else
// waits for that.
#include <pthread.h>

#include <sstream>

#include "Clock.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"
#include "Settings.h"

void* c_watch_dog_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->watchDogThr(obj);
}

void* Quorlsmd::watchDogThr(void* obj) {
  bool got_first_device = false;
  for (;;) {
    if (!watchDogPass(got_first_device)) return obj;
    // The daemon's end wakes the wait and the thread returns to be joined.
    if (waitOrStop(got_first_device ? quorlsmd_times::WATCHDOG_PERIOD
                                    : quorlsmd_times::WATCHDOG_IDLE_PERIOD)) {
      return obj;
    }
  }
}

bool Quorlsmd::pollSwitch(const std::string& sw_ip) {
  Session sw_session(nm_trace, appl_name);
  return sw_session.pollSw(sw_ip);
}

bool Quorlsmd::watchDogPass(bool& got_first_device) {
  struct Polled {
    int dev_id;
    std::string ip;
    bool reachable;
  };
  std::vector<Polled> polled;
  int rc = pthread_mutex_lock(&sw_ip_map_mutex);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed to lock sw_ip_map rc=%d. Exit.", rc);
    return false;
  }
  SMD_TRACE(appl_name, "Starting watchdog loop - list of sws to poll=%zu, down_sw=%s.",
            sw_ip_map.size(), list_of_down_sws.c_str());
  for (const auto& entry : sw_ip_map)
    polled.push_back({entry.first, entry.second.getIpAddress(), false});
  pthread_mutex_unlock(&sw_ip_map_mutex);

  for (auto& p : polled) {
    // A pass over silent switches lasts their time-outs: the daemon's end
    // does not wait for the rest.
    if (stopAsked()) return false;
    got_first_device = true;
    p.reachable = pollSwitch(p.ip);
  }

  std::string list_of_newly_down_sws, list_of_newly_up_sws, list_of_removed_sws;
  std::vector<std::string> to_register;
  rc = pthread_mutex_lock(&sw_ip_map_mutex);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed to lock sw_ip_map rc=%d. Exit.", rc);
    return false;
  }
  const std::string prev_list_of_down_sws = list_of_down_sws;
  std::string new_down;
  long now = static_cast<long>(quorl::clock().monotonicMillis() / 1000);
  for (const auto& p : polled) {
    auto it = sw_ip_map.find(p.dev_id);
    // Left the map, or changed address, while it was being polled.
    if (it == sw_ip_map.end() || it->second.getIpAddress() != p.ip) continue;
    bool switch_previously_down = isDownListed(prev_list_of_down_sws, p.ip);
    if (p.reachable) {
      if (switch_previously_down) {
        list_of_newly_up_sws += p.ip + " ";
        to_register.push_back(p.ip);
        down_times.erase(p.ip);
        SMD_TRACE(appl_name, "Switch up sw =%s, new_up=%s, down=%s.", p.ip.c_str(),
                  list_of_newly_up_sws.c_str(), new_down.c_str());
        eventLog(__FILE__, __LINE__, "Quorlsmd::watchDogThr: Device-ID=%d: switch up=%s.", p.dev_id,
                 p.ip.c_str());
      }
      continue;
    }
    if (!switch_previously_down) {
      list_of_newly_down_sws += p.ip + " ";
      down_times.emplace(p.ip, now);
      eventLog(__FILE__, __LINE__, "Quorlsmd::watchDogThr: Device-ID=%d: switch down=%s.", p.dev_id,
               p.ip.c_str());
    }
    if (!isDownListed(new_down, p.ip)) new_down += p.ip + " ";
    SMD_TRACE(appl_name, "Failed to poll sw =%s, previously_down=%d, new_down=%s, down=%s.",
              p.ip.c_str(), switch_previously_down ? 1 : 0, list_of_newly_down_sws.c_str(),
              new_down.c_str());
  }
  // A switch that a rebuild listed as down while the polls ran, and was not
  // polled, stays listed.
  {
    std::istringstream words(list_of_down_sws);
    std::string w;
    while (words >> w) {
      bool was_polled = false;
      for (const auto& p : polled) was_polled = was_polled || p.ip == w;
      if (!was_polled && !isDownListed(new_down, w)) new_down += w + " ";
    }
  }
  list_of_down_sws = new_down;

  for (auto it = down_times.begin(); it != down_times.end();) {
    long start = it->second;
    // Down time in the daemon's scaled seconds, so a shortened day is a day.
    long delta = now >= start ? static_cast<long>((now - start) / quorl::settings::timeScale()) : 0;
    SMD_TRACE(appl_name, "Checking down time: ip=%s start=%ld cur=%ld delta=%ld 1=%ld",
              it->first.c_str(), start, now, delta, quorlsmd_times::SWITCH_REMOVED_AFTER);
    if (delta > quorlsmd_times::SWITCH_REMOVED_AFTER) {
      list_of_removed_sws += it->first + " ";
      SMD_TRACE(appl_name,
                "Adding to list of removed switches: ip=%s start=%ld cur=%ld delta=%ld list=%s",
                it->first.c_str(), start, now, delta, list_of_removed_sws.c_str());
      eventLog(__FILE__, __LINE__, "Quorlsmd::watchDogThr: switch removed=%s.", it->first.c_str());
      it = down_times.erase(it);
    } else {
      ++it;
    }
  }
  const std::string down_now = list_of_down_sws;
  rc = pthread_mutex_unlock(&sw_ip_map_mutex);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed to unlock sw_ip_map rc=%d. Exit.", rc);
    return false;
  }
  for (const auto& ip : to_register) {
    // Each registration is an exchange with the switch: none starts once
    // the daemon ends.
    if (stopAsked()) return false;
    registerForTraps(ip);
  }

  const struct {
    const std::string& list;
    void (NmMsg::*build)(int, const std::string&);
    const char* text;
  } notices[] = {
      {list_of_newly_down_sws, &NmMsg::msgSwitchDown,
       "switch_down msg to out_nm_queue. prev_down=%s, newly_down=%s, down=%s"},
      {list_of_newly_up_sws, &NmMsg::msgSwitchUp,
       "switch_up msg to out_nm_queue. prev_down=%s, newly_up=%s down=%s"},
      {list_of_removed_sws, &NmMsg::msgSwitchRemoved,
       "switch_removed msg to out_nm_queue. prev_down=%s, removed=%s down=%s"},
  };
  for (const auto& n : notices) {
    if (n.list.empty()) continue;
    NmMsg msg(appl_name, &nm_trace);
    (msg.*n.build)(my_source_id, n.list);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    SMD_TRACE(appl_name, n.text, prev_list_of_down_sws.c_str(), n.list.c_str(), down_now.c_str());
#pragma GCC diagnostic pop
    rc = out_nm_queue.addQueue(msg, nm_trace, appl_name);
    if (rc < 0) {
      SMD_TRACE(appl_name, "Failed to unlock out_nm_queue.addQueue rc=%d. Exit.", rc);
      return false;
    }
  }
  return true;
}
