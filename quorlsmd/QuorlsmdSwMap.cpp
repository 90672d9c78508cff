// Quorlsmd switch map: sw_ip_map follows the central daemon's device lists;
// the console registers as trap receiver on every new or re-addressed
// switch that is up and unregisters from switches that leave. The map's
// mutex covers only the bookkeeping: the SNMP exchanges run after it is
// released, so traps and requests are not held up by a slow switch.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <sstream>

#include "Clock.h"
#include "FacingAddress.h"
#include "Quorlsmd.h"
#include "QuorlsmdTrace.h"

namespace {
// True when `addr` is one of the blank-separated words of `list`.
bool hasWord(const std::string& list, const std::string& addr) {
  std::istringstream words(list);
  std::string w;
  while (words >> w) {
    if (w == addr) return true;
  }
  return false;
}

std::string withoutWord(const std::string& list, const std::string& addr) {
  std::istringstream words(list);
  std::string w, out;
  while (words >> w) {
    if (w != addr) out += w + " ";
  }
  return out;
}

long monotonicSeconds() {
  return static_cast<long>(quorl::clock().monotonicMillis() / 1000);
}
}  // namespace

bool Quorlsmd::isDownListed(const std::string& list, const std::string& addr) {
  return hasWord(list, addr);
}

int Quorlsmd::buildSwIpMap(std::map<int, NmDevice> id_ip) {
  std::vector<std::string> to_register, to_unregister;
  int rc = pthread_mutex_lock(&sw_ip_map_mutex);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed to lock sw_ip_map rc=%d.", rc);
    return -1;
  }
  for (auto it = sw_ip_map.begin(); it != sw_ip_map.end();) {
    if (id_ip.count(it->first) != 0) {
      ++it;
      continue;
    }
    const std::string ip = it->second.getIpAddress();
    auto down = down_times.find(ip);
    if (down != down_times.end()) {
      down_times.erase(down);
      list_of_down_sws = withoutWord(list_of_down_sws, ip);
    } else {
      to_unregister.push_back(ip);
    }
    it = sw_ip_map.erase(it);
  }
  for (auto& entry : id_ip) {
    int dev_id = entry.first;
    NmDevice& dev = entry.second;
    const std::string ip = dev.getIpAddr();
    auto it = sw_ip_map.find(dev_id);
    // The central daemon's up or down state of a switch only follows this
    // daemon's own notices, so a list can be older than the last one: one
    // sent just before quorld read a SWITCH_UP still shows the switch down.
    // Only a switch new to the table takes its state from the list; for the
    // others the watchdog's own record holds, or the switch would count as
    // down already and its next failure would never be reported.
    const bool known = it != sw_ip_map.end() && it->second.getIpAddress() == ip;
    if (!known && !dev.isUp() && !hasWord(list_of_down_sws, ip)) {
      list_of_down_sws += ip + " ";
      down_times.emplace(ip, monotonicSeconds());
    }
    SMD_TRACE(appl_name, "vport_addr=0x%x ip_addr=%s.", static_cast<unsigned>(dev.getVportIpAddr()),
              ip.c_str());
    if (it != sw_ip_map.end() && it->second.getIpAddress() != ip) {
      SMD_TRACE(appl_name, "modify device old ip_addr=%s new ip=%s. register for traps.",
                it->second.getIpAddress().c_str(), ip.c_str());
      // A fresh entry: hold, reset time and subnet-manager time start again.
      sw_ip_map.erase(it);
      sw_ip_map.emplace(dev_id, DevMap(dev_id, ip, DevMap::SEQ_EMPTY));
      if (dev.isUp()) to_register.push_back(ip);
    } else if (it == sw_ip_map.end()) {
      SMD_TRACE(appl_name, "new device ip_addr=%s. register for traps.", ip.c_str());
      sw_ip_map.emplace(dev_id, DevMap(dev_id, ip, DevMap::SEQ_EMPTY));
      if (dev.isUp()) to_register.push_back(ip);
    }
  }
  SMD_TRACE(appl_name, "device ip_list size=%zu.", sw_ip_map.size());
  for (const auto& entry : sw_ip_map) {
    SMD_TRACE(appl_name, "dev=%d, ip-addr=%s.", entry.first, entry.second.getIpAddress().c_str());
  }
  rc = pthread_mutex_unlock(&sw_ip_map_mutex);
  if (rc != 0) {
    SMD_TRACE(appl_name, "Failed to unlock sw_ip_map rc=%d.", rc);
    return -1;
  }
  for (const auto& ip : to_unregister) unregisterForTraps(ip);
  for (const auto& ip : to_register) registerForTraps(ip);
  return 0;
}

int Quorlsmd::registerForTraps(const std::string& sw_ip_addr) {
  std::string use_host_ip_adr;
  SMD_TRACE(appl_name, "sw_ip_addr=%s.", sw_ip_addr.c_str());
  bool failed = false;
  if (fillMyHostAddrBySw(sw_ip_addr, use_host_ip_adr) != 0) {
    // Registering an empty address would only delete the switch's other
    // receivers: the switch is left as it is.
    SMD_TRACE(appl_name, "ip_addr=%s no console address on the switch's network.",
              sw_ip_addr.c_str());
    failed = true;
  } else {
    Session sw_session(nm_trace, appl_name);
    sw_session.setDevIp(sw_ip_addr);
    int rc = sw_session.openSession(sw_session.writeCommunity());
    if (rc != 0) {
      SMD_TRACE(appl_name, "ip_addr=%s Error openSession. rc=%d.", sw_ip_addr.c_str(), rc);
      failed = true;
    } else {
      rc = sw_session.registerAsTrapReceiver(use_host_ip_adr);
      if (rc != 0) {
        SMD_TRACE(appl_name, "ip_addr=%s Error registerAsTrapReceiver. rc=%d.", sw_ip_addr.c_str(),
                  rc);
        failed = true;
      } else {
        SMD_TRACE(appl_name, "ip_addr=%s registered as trap receiver.", sw_ip_addr.c_str());
      }
    }
    sw_session.closeSession();
  }
  if (failed) {
    eventLog(__FILE__, __LINE__,
             "Quorlsmd::registerForTraps: Failed registering with switch=%s for traps.",
             sw_ip_addr.c_str());
  }
  return 0;
}

int Quorlsmd::unregisterForTraps(const std::string& sw_ip_addr) {
  std::string use_host_ip_adr;
  SMD_TRACE(appl_name, "sw_ip_addr=%s.", sw_ip_addr.c_str());
  if (fillMyHostAddrBySw(sw_ip_addr, use_host_ip_adr) != 0) {
    SMD_TRACE(appl_name, "ip_addr=%s no console address on the switch's network.",
              sw_ip_addr.c_str());
    return 0;
  }
  Session sw_session(nm_trace, appl_name);
  sw_session.setDevIp(sw_ip_addr);
  int rc = sw_session.openSession(sw_session.writeCommunity());
  if (rc != 0) {
    SMD_TRACE(appl_name, "ip_addr=%s Error openSession. rc=%d.", sw_ip_addr.c_str(), rc);
  } else {
    rc = sw_session.unregisterAsTrapReceiver(use_host_ip_adr);
    if (rc != 0) {
      SMD_TRACE(appl_name, "ip_addr=%s Error unregisterAsTrapReceiver. rc=%d.", sw_ip_addr.c_str(),
                rc);
    } else {
      SMD_TRACE(appl_name, "ip_addr=%s unregistered as trap receiver.", sw_ip_addr.c_str());
    }
  }
  sw_session.closeSession();
  return 0;
}

std::vector<std::string> Quorlsmd::interfaceAddresses() {
  std::vector<std::string> out;
  if (!quorl::FacingAddress::interfaceTexts(out)) {
    SMD_TRACE(appl_name, "ioctl to get TRELL ip-addr list failed with errno=%d", errno);
  }
  return out;
}

int Quorlsmd::fillMyHostAddrBySw(std::string any_sw_ip_adr, std::string& my_sw_trell_addr) {
  SMD_TRACE(appl_name, "switch ethernet: ip=%s, network=%s.", any_sw_ip_adr.c_str(),
            quorl::FacingAddress::network(any_sw_ip_adr).c_str());
  const std::vector<std::string> addrs = interfaceAddresses();
  size_t considered = 0;
  int result = quorl::FacingAddress::find(any_sw_ip_adr, addrs, my_sw_trell_addr, &considered);
  for (size_t i = 0; i < considered; ++i) {
    SMD_TRACE(appl_name, "current ethernet: i=%zu, ip=%s, network=%s.", i + 1, addrs[i].c_str(),
              quorl::FacingAddress::network(addrs[i]).c_str());
  }
  SMD_TRACE(appl_name, "Using TRELL ethernet ip-addr=%s.", my_sw_trell_addr.c_str());
  return result;
}
