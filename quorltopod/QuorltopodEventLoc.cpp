// QuorltopodEventLoc: what an event's entry needs beyond its table row: the
// event's location code, its FRU callout groups and the switch log
// snapshot. See Quorltopod.h.
#include "MutexLock.h"
#include "Quorltopod.h"

#define L_TRACE(...) \
  nm_trace.trace(in_nm_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

namespace {
// The decimal number after the first two characters; `value` stays when
// there is none.
void readNumberAfterTwo(const std::string& text, int& value) {
  if (text.size() < 3) return;
  size_t i = 2, end = 2;
  while (end < text.size() && end - i < 9 && text[end] >= '0' && text[end] <= '9') ++end;
  if (end > i) value = std::stoi(text.substr(i, end - i));
}
}  // namespace

std::string Quorltopod::buildLocCode(const std::string& box_loccode, int dev_id, int slot_id,
                                     int port_id, const std::string& node_guid) {
  std::string card_prefix = "-C";
  // The device's code is copied under the lock: the device-event handlers
  // call in without it.
  bool dev_known = false;
  std::string dev_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto it = dev_list.find(dev_id);
    if (it != dev_list.end()) {
      dev_known = true;
      dev_code = it->second.getLocationCode();
    }
  }
  if (!box_loccode.empty()) {
    const std::string::size_type d = box_loccode.find('-');
    if (d != std::string::npos && d > 0) {
      L_TRACE("event already have good box-loc-code=%s", box_loccode.c_str());
      return box_loccode;
    }
    if (d == 0) {
      const std::string::size_type t = box_loccode.find("-T", 1);
      if (t != std::string::npos && dev_known) {
        L_TRACE("found dev-id=%d. box-loc-code=%s rest=%s", dev_id, dev_code.c_str(),
                box_loccode.c_str());
        return dev_code + box_loccode;
      }
      if (box_loccode.compare(0, 2, "-T") == 0) {
        readNumberAfterTwo(box_loccode, port_id);
      } else if (t == std::string::npos && box_loccode.size() >= 2) {
        // A lone "-" names no slot: the device's own code follows.
        readNumberAfterTwo(box_loccode, slot_id);
        card_prefix = box_loccode.substr(0, 2);
      }
    }
  }
  std::string loc_code;
  if (dev_known) {
    loc_code = dev_code;
    L_TRACE("found dev-id=%d box-loc-code=%s.", dev_id, dev_code.c_str());
    auto box = dev_code.empty() ? topo_devices.end() : topo_devices.find(dev_code);
    if (!dev_code.empty() && box == topo_devices.end()) {
      L_TRACE("couldn't find TopoDevice for loc-code=%s", dev_code.c_str());
    } else if (box != topo_devices.end() && !node_guid.empty()) {
      L_TRACE("find slot for node-guid=%s", node_guid.c_str());
      const NodeTopo* found = nullptr;
      for (const auto& n : box->second.box_nodes) {
        if (n.second.node_guid == node_guid) {
          found = &n.second;
          break;
        }
      }
      if (found == nullptr) {
        L_TRACE("couldn't find NodeTopo for node-guid=%s in loc-code=%s", node_guid.c_str(),
                dev_code.c_str());
      } else {
        loc_code = found->location_code;
        if (port_id >= 0) loc_code += "-T" + std::to_string(port_id);
      }
    } else if (box != topo_devices.end() && slot_id >= 0) {
      if (dev_code.find("-P") == std::string::npos) {
        loc_code = dev_code + "-P1" + card_prefix + std::to_string(slot_id);
        L_TRACE("-P1 not found, insert : card loc_code=%s", loc_code.c_str());
      } else {
        L_TRACE("-P1 is already found in box-loc-code=%s ", dev_code.c_str());
        loc_code = dev_code + card_prefix + std::to_string(slot_id);
        L_TRACE("Found -P1 : card loc_code=%s", loc_code.c_str());
      }
      if (port_id >= 0) loc_code += "-T" + std::to_string(port_id);
    }
  }
  const std::string::size_type e = loc_code.find("-E", 1);
  const std::string::size_type a = loc_code.find("-A", 1);
  if (findCardPos(loc_code) != std::string::npos || e != std::string::npos ||
      a != std::string::npos) {
    if (loc_code.find("-P") != std::string::npos) {
      L_TRACE("-P1 is already found in box-loc-code=%s ", loc_code.c_str());
    } else {
      const std::string::size_type cut = e != std::string::npos ? e : a;
      const std::string suffix = loc_code.substr(cut);
      loc_code = loc_code.substr(0, cut) + "-P1" + suffix;
      L_TRACE("insert -P1 : box-loc-code=%s node_port_suffix=%s, final loc_code=%s",
              loc_code.substr(0, cut).c_str(), suffix.c_str(), loc_code.c_str());
    }
  }
  L_TRACE("exit with loc-code=%s", loc_code.c_str());
  return loc_code;
}

std::string Quorltopod::run_tslog(const std::string& /*ip_addr*/) {
  // No snapshot is taken yet: the entry goes out without an EED location.
  return std::string();
}
