// QuorltopodPostCheck: after each merged explore reply, a switch FRU whose
// power-on self test newly failed and a node wired to a switch on one port
// and to a loop string on the other are reported as serviceable events.
// Each is reported once: the FRU's last status advances here, the node
// keeps a mark until the box is merged anew.
#include "ByteCodec.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {
void piece(quorl::ByteWriter& w, const char* tag, uint32_t v) {
  w.str(tag);
  w.u32(v);
  w.str(" ");
}
}  // namespace

std::string Quorltopod::postErrorEvent(const std::string& loc_code) {
  quorl::ByteWriter w;
  piece(w, "EVENTID ", 0xCB10FF10u);
  piece(w, "EVENTTYPE ", SYSTEM);
  w.str("LOCCODE ");
  w.str(loc_code);
  w.str(" ");
  return std::string(w.data().begin(), w.data().end());
}

int Quorltopod::checkDbForPostErrors(int dev_id, const std::string& /*dev_explore_payload*/) {
  std::string dev_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto d = dev_list.find(dev_id);
    if (d == dev_list.end()) return 0;
    dev_code = d->second.getLocationCode();
  }
  TOPO_TRACE(in_nm_appl_name, "found dev-id=%d box-loc-code=%s.", dev_id, dev_code.c_str());
  if (dev_code.empty()) return 0;
  auto box = topo_devices.find(dev_code);
  if (box == topo_devices.end()) return 0;

  std::vector<std::string> events;
  TopoDevice& b = box->second;
  if (b.box_type == "SW" && b.exp_state == COMPLETE) {
    for (auto& f : b.box_frus) {
      FruInfo& fru = f.second;
      if (fru.post_status == ENV_POST_STATUS_FAILED &&
          fru.last_post_status != ENV_POST_STATUS_FAILED) {
        TOPO_TRACE(in_nm_appl_name, "We need to log a POST error.");
        events.push_back(postErrorEvent(fru.loc_code));
      }
      fru.last_post_status = fru.post_status;
    }
  }
  for (auto& n : b.box_nodes) {
    NodeTopo& node = n.second;
    const bool miswired = (node.p1_connection_state == CONNECTED_TO_IB_SWITCH &&
                           node.p2_connection_state == CONNECTED_TO_LOOP_STRING) ||
                          (node.p1_connection_state == CONNECTED_TO_LOOP_STRING &&
                           node.p2_connection_state == CONNECTED_TO_IB_SWITCH);
    if (node.already_logged_miswire || !miswired) continue;
    TOPO_TRACE(in_nm_appl_name,
               "We need to log a miswire POST error dloc=%s key=%s ng=%s p1cs=%d p2cs=%d.",
               dev_code.c_str(), node.location_code.c_str(), box->first.c_str(),
               node.p1_connection_state, node.p2_connection_state);
    node.already_logged_miswire = true;
    quorl::ByteWriter w;
    piece(w, "EVENTID ", 0xCB400000u);
    piece(w, "EVENTTYPE ", SYSTEM);
    const std::string& lsw_guid = node.p1_connection_state == CONNECTED_TO_IB_SWITCH
                                      ? node.p1_replacedby_nodeguid
                                      : node.p2_replacedby_nodeguid;
    for (const auto& m : b.box_nodes) {
      if (m.second.node_guid != lsw_guid) continue;
      if (!m.second.ports.empty()) {
        w.str("LOCCODE ");
        w.str(m.second.ports.begin()->second.port_location_code);
      }
      break;
    }
    events.emplace_back(w.data().begin(), w.data().end());
  }
  // Reported after the walk: the reporting reads the topology too.
  for (const std::string& e : events) logAsyncEvent(dev_id, e);
  return 0;
}
