// QuorltopodSchedule: which device is explored when, and the parked
// master-port explores. See Quorltopod.h for who holds which lock.
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

// Turns the explore marks on devices into requests on out_nm_queue and looks after the master-port
// explores parked in pending_explores. exploreDevices makes one pass: first the marked switches
// and CEC FSPs, then, under ddb_mutex, the parked entries that are due. exploreMasterSMMs only
// sets marks for a later pass, while ReExploreNow queues a full explore at once.
// queueExploreMasterPortRequest parks an entry per port, sendExploreMasterPort turns one into a
// message, and rmSmmExploreMasterPort discards those addressed to one switch.
int Quorltopod::exploreDevices() {
  int result = 0;
  for (auto& entry : dev_list) {
    NmDevice& dev = entry.second;
    eAsyncExploreType kind = ASYNC_EXP_FULL;
    // Asked first, so a due asynchronous request of a BPA or console is used
    // up without a message.
    if (!dev.isNeedExplore(kind)) continue;
    if (!dev.matchByType(DEV_IB_SW) && !dev.matchByType(DEV_CEC_FSP)) continue;
    NmMsg req(appl_name, &nm_trace);
    if (kind == ASYNC_EXP_FULL) {
      req.msgExplore(my_source_id, entry.first);
    } else {
      req.msgExploreMaster(my_source_id, entry.first);
    }
    // Parked entries addressed to this switch go before its wider explore is queued; left in
    // place, the second half of this same pass could still send them. The call locks ddb_mutex
    // itself, so it has to come before the lock taken below.
    if (dev.matchByType(DEV_IB_SW) && rmSmmExploreMasterPort(entry.first) < 0) {
      return -1;
    }
    // The result has three cases: 0 is queued, negative is fatal and ends the pass, and positive
    // means that the message was not taken.
    int rc = out_nm_queue.addQueue(req, trace, appl_name);
    if (rc < 0) {
      dev.exploring();
      TOPO_DUMP(appl_name, "", req.getPayloadPtr(), req.getPayloadBytes(),
                "Failed to unlock out_nm_queue. return %d.", -1);
      return -1;
    }
    if (rc == 0) {
      dev.exploring();
    } else {
      // Nothing went out: ask again on a later pass instead of waiting for
      // a reply that cannot come.
      dev.setAsyncExplore(kind);
    }
    TOPO_TRACE(appl_name, "start explore on dev-id=%d. rc=%d , msg sequence=%d", entry.first, rc,
               req.getSequence());
  }

  quorl::MutexLock lock(&ddb_mutex);
  if (!lock.locked()) {
    TOPO_TRACE(appl_name, "ddb_mutex lock/unlock fatal error -> ignore");
    // Without the lock the parked explores just wait for another pass; the device explores queued
    // above stand, so the pass still returns 0.
    return result;
  }
  bool restart = true;
  // Erasing invalidates the iterator, so the walk starts again from the first entry after each
  // removal. Every restart has one entry fewer, and a walk that removes nothing ends the loop.
  while (restart && result == 0) {
    restart = false;
    for (auto it = pending_explores.begin(); it != pending_explores.end(); ++it) {
      bool keep = false;
      if (!it->second.sendExploreIfNeeded(keep, nm_trace, appl_name)) continue;
      TOPO_TRACE(appl_name, "keep_exp_entry=%d send explore-master-port: %s", keep ? 1 : 0,
                 it->second.show().c_str());
      int rc = sendExploreMasterPort(it->second);
      if (rc == -2) {
        // The master has left the device list: its entry can never be sent.
        TOPO_TRACE(appl_name, "\t master dev-id=%d gone: drop explore-master-port entry.",
                   it->second.getSmmDevId());
        pending_explores.erase(it);
        restart = true;
        break;
      }
      // Any other failure ends both loops before the erase below, so the entry stays parked.
      if (rc < 0) {
        result = -1;
        break;
      }
      if (!keep) {
        TOPO_TRACE(appl_name, "\t remove explore-master-port entry.");
        pending_explores.erase(it);
        restart = true;
        break;
      }
    }
  }
  if (lock.unlock() != 0) TOPO_TRACE(appl_name, "ddb_mutex lock/unlock fatal error -> ignore");
  return result;
}

// Bypasses the marks: isNeedExplore is not asked, so a request already marked on the device is not
// used up here. The iterator must point at an entry, since it is dereferenced without a check
// against end().
void Quorltopod::ReExploreNow(std::map<int, NmDevice>::iterator device) {
  NmDevice& dev = device->second;
  if (!dev.matchByType(DEV_IB_SW) && !dev.matchByType(DEV_CEC_FSP)) return;
  NmMsg req(appl_name, &nm_trace);
  req.msgExplore(my_source_id, device->first);
  int rc = out_nm_queue.addQueue(req, trace, appl_name);
  if (rc == 0 || rc < 0) {
    dev.exploring();
  } else {
    // The request was not taken, so the mark leaves the full explore to a later exploreDevices
    // pass.
    dev.setAsyncExplore(ASYNC_EXP_FULL);
  }
  if (rc < 0) {
    TOPO_DUMP(appl_name, "", req.getPayloadPtr(), req.getPayloadBytes(),
              "Failed to unlock out_nm_queue. return %d.", -1);
  }
  TOPO_TRACE(appl_name, "start explore on dev-id=%d. rc=%d , msg sequence=%d", device->first, rc,
             req.getSequence());
}

// An empty prefix selects every subnet, otherwise only those with exactly this prefix. A subnet
// whose switch has no box or no device entry is skipped, and the result is 0 even when nothing was
// marked.
int Quorltopod::exploreMasterSMMs(const std::string& prefix) {
  for (const auto& s : sm_subnets) {
    if (!prefix.empty() && prefix != s.second.subnet_prefix) continue;
    auto box = topo_devices.find(s.first);
    if (box == topo_devices.end()) continue;
    auto dev = dev_list.find(box->second.dev_id);
    if (dev == dev_list.end()) continue;
    dev->second.setAsyncExplore(ASYNC_EXP_MASTER);
    TOPO_TRACE(appl_name, "start exploreMaster on SMM: loc-code=%s dev-id=%d", s.first.c_str(),
               dev->first);
  }
  return 0;
}

// Narrows the search by box, then node, then port, using the codes parsed out of port_lc. On
// success port_ptr points into topo_devices, so it is good only while that port entry exists; on
// false it is left as the caller set it.
bool Quorltopod::findPortBySwLocCode(const std::string& port_lc, PortTopo*& port_ptr) {
  auto box = topo_devices.find(parseBoxLocCode(port_lc));
  if (box == topo_devices.end()) return false;
  const std::string node_code = parseNodeLocCode(port_lc);
  bool found = false;
  for (auto& n : box->second.box_nodes) {
    if (n.second.location_code != node_code) continue;
    for (auto& p : n.second.ports) {
      if (p.second.port_location_code == port_lc) {
        port_ptr = &p.second;
        found = true;
        break;
      }
    }
  }
  return found;
}

// Returns 1 for a port that is not in the topology and -1 for a lock failure. A result of 0 does
// not prove that an entry was parked: it is also given when no master is found for the port.
int Quorltopod::queueExploreMasterPortRequest(const std::string& port_loc_code, int sw_dev_id) {
  PortTopo* port = nullptr;
  if (!findPortBySwLocCode(port_loc_code, port)) return 1;
  const std::string box_code = parseBoxLocCode(port_loc_code);
  quorl::MutexLock lock(&ddb_mutex);
  if (!lock.locked()) {
    TOPO_TRACE(appl_name, "ddb_mutex lock/unlock fatal error -> ignore");
    return -1;
  }
  // The port's location code is the key, so repeated requests for one port share a single entry,
  // which is told to explore again.
  auto existing = pending_explores.find(port_loc_code);
  if (existing != pending_explores.end()) {
    existing->second.exploreAgain();
    TOPO_TRACE(appl_name, "update request %s-%d: %s", port->node_guid.c_str(), port->id,
               existing->second.show().c_str());
  } else {
    auto own = sm_subnets.find(box_code);
    int smm_dev = -1;
    std::string prefix;
    if (own != sm_subnets.end()) {
      // The switch runs the master of a subnet itself.
      smm_dev = sw_dev_id;
      prefix = own->second.subnet_prefix;
    } else {
      // Otherwise the master is looked up through the port's own prefix. The first subnet with
      // that prefix decides: if its switch is not in topo_devices, smm_dev stays -1 and nothing is
      // parked.
      for (const auto& s : sm_subnets) {
        if (s.second.subnet_prefix != port->subnet_prefix) continue;
        auto box = topo_devices.find(s.first);
        if (box != topo_devices.end()) {
          smm_dev = box->second.dev_id;
          prefix = s.second.subnet_prefix;
        }
        break;
      }
    }
    if (smm_dev != -1) {
      ExploreMasterPort entry(port_loc_code, smm_dev, prefix, port->node_guid, port->id);
      TOPO_TRACE(appl_name, "insert new request %s-%d: %s", port->node_guid.c_str(), port->id,
                 entry.show().c_str());
      pending_explores.emplace(port_loc_code, entry);
    }
  }
  if (lock.unlock() != 0) {
    TOPO_TRACE(appl_name, "ddb_mutex lock/unlock fatal error -> ignore");
    return -1;
  }
  return 0;
}

// The -2 for a master that has left dev_list makes exploreDevices drop the entry, whereas other
// negative results end its pass.
int Quorltopod::sendExploreMasterPort(const ExploreMasterPort& exp_req) {
  auto dev = dev_list.find(exp_req.getSmmDevId());
  if (dev == dev_list.end()) return -2;
  NmMsg req(appl_name, &nm_trace);
  req.msgExploreMasterPort(my_source_id, exp_req.getSmmDevId(), exp_req.getSmmGidPrefix(),
                           exp_req.getNodeGuid(), exp_req.getPortId());
  dev->second.exploring();
  int rc = out_nm_queue.addQueue(req, trace, appl_name);
  TOPO_TRACE(appl_name, "send explore-master-port: port-lc=%s seq=%d",
             exp_req.getPortLocCode().c_str(), req.getSequence());
  return rc;
}

int Quorltopod::rmSmmExploreMasterPort(int smm_dev_id) {
  quorl::MutexLock lock(&ddb_mutex);
  if (!lock.locked()) return -1;
  for (auto it = pending_explores.begin(); it != pending_explores.end();) {
    if (it->second.matchSmm(smm_dev_id)) {
      TOPO_TRACE(appl_name, "remove explore-master-port to smm=%d params: %s", smm_dev_id,
                 it->second.show().c_str());
      // erase returns the following entry, so this walk can go on without starting over.
      it = pending_explores.erase(it);
    } else {
      ++it;
    }
  }
  return lock.unlock() == 0 ? 0 : -1;
}
