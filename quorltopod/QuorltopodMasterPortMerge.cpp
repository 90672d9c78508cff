// QuorltopodMasterPortMerge: the reply to one explore-master-port request,
// the master subnet manager's view of a single port. Each [SMPORT] record
// updates the port in the master's subnet record and in the box that owns
// it: a port the master reports is added to the subnet (with the subnet's
// prefix: the switch daemon sends none per port) and gets the master's view
// in its box; a port the master does not have (no PHYSSTATE, or 0) leaves
// the subnet and returns to its box's own view. A box port that cannot be
// found has its device explored again in full.
//
// A BUSY state alone carries no port (the switch was still walking its
// tables) and leaves the stored port as it is; a record behind it is merged.
//
// Runs on the incoming-message thread; dev_list is looked up under
// devs_map_mutex and nothing found there is kept past the lock.
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

// Takes the device's pending explore off first, then walks the payload word by word and hands each
// [SMPORT] record to mergeMasterPort. Returns -1 when the device is not found, 1 when an EXPSTATE
// ends the reply early, otherwise the updateSubnetAndNeighbor result of the last record, or 0 when
// no record was merged.
int Quorltopod::parseExploreMasterPortPayload(int dev_id, const std::string& dev_explore_payload) {
  TOPO_TRACE(in_nm_appl_name, "*******************EXPLORE_MASTER_PORT**********");
  std::string smm_loc_code;
  bool still_pending = false;
  // Done before the payload is looked at, so the early returns below need no bookkeeping of their
  // own. It also fills smm_loc_code, the key under which mergeMasterPort looks up the master's
  // subnet.
  if (!decrementPendingOf(
          dev_id, still_pending,
          [&] { TOPO_TRACE(in_nm_appl_name, "NmDevice dev-id=%d was not found ->drop.", dev_id); },
          &smm_loc_code)) {
    return -1;
  }
  TOPO_TRACE(in_nm_appl_name, "dev-id=%d pending=%d.", dev_id, still_pending ? 1 : 0);

  int result = 0;
  ExploreReader tok(dev_explore_payload);
  // An empty word ends the walk. Words that are neither EXPSTATE nor [SMPORT] are skipped one at a
  // time, so unknown text between records does no harm.
  for (std::string w = tok.word(); !w.empty(); w = tok.word()) {
    if (w == "EXPSTATE") {
      uint32_t v = 0;
      // The state is a raw 32-bit value, not text. When it is cut short there is nothing left to
      // read, so the loop ends normally and records merged before it keep their effect and their
      // result.
      if (!tok.raw32(v)) {
        TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE cut short by the end of the payload.");
        break;
      }
      // The signed copy serves the trace only; the comparisons use the unsigned v.
      const int state = static_cast<int32_t>(v);
      if (v == COMPLETE) {
        TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d COMPLETE -> do nothing", state);
        continue;
      }
      if (v == BUSY) {
        TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d BUSY -> do nothing", state);
        continue;
      }
      if (v == PARTIAL) {
        TOPO_TRACE(in_nm_appl_name,
                   "EXPLORE: EXPSTATE=%d PARTIAL -> do explore dev-id=%d in 3 min.", state, dev_id);
        // The rest of the payload is dropped here, but records ahead of this state have already
        // been merged and are not undone.
        markForReExplore(dev_id);
        return 1;
      }
      TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d illegal value. Drop this reply.", state);
      return 1;
    }
    if (w != "[SMPORT]") continue;
    PortTopo sm_port;
    // A non-zero rc is not an error that ends the reply: it is passed on and means the master
    // lacks this port. Even then sm_port must carry the node guid and the port id, since the merge
    // finds the port to remove by them.
    const int rc = parseMasterTopologyPort(tok, sm_port);
    TOPO_TRACE(in_nm_appl_name, "EXPLORE_MASTER_PORT: parseMasterTopologyPort rc=%d", rc);
    if (rc == 0) {
      TOPO_TRACE(
          in_nm_appl_name,
          "SMPORT: NODEGUID=%s ID=%d PHYSSTATE=%d PORTSTATE=%d WIDTHENABLED=%d WIDTHACTIVE=%d "
          "WIDTHSUPPORTED=%d PARTITIONS=%s NBRTYPE=%d NBRPORTGUID=%s NBRID=%d BASELID=%s",
          sm_port.node_guid.c_str(), sm_port.id, static_cast<int>(sm_port.port_physical_state),
          static_cast<int>(sm_port.port_state), static_cast<int>(sm_port.width_enabled),
          static_cast<int>(sm_port.width_active), static_cast<int>(sm_port.width_supported),
          sm_port.partitions.c_str(), static_cast<int>(sm_port.nbr_node_type),
          sm_port.nbr_port_guid.c_str(), sm_port.nbr_id, sm_port.base_lid.c_str());
    } else {
      TOPO_TRACE(in_nm_appl_name,
                 "SMPORT: NODEGUID=%s ID=%d SMM don't have this port -> remove from SmSubnet.",
                 sm_port.node_guid.c_str(), sm_port.id);
    }
    mergeMasterPort(sm_port, rc, smm_loc_code);
    // Run after each record, because the merge may have added or removed a subnet port. Each run
    // overwrites result, so only the last one reaches the caller.
    result = updateSubnetAndNeighbor();
  }
  return result;
}

// Applies one record in two independent steps: first to the subnet stored under smm_loc_code, then
// to the box port found through logical_physical. A miss in the first does not stop the second. An
// rc of 0 means the master has the port, any other value that it does not.
void Quorltopod::mergeMasterPort(const PortTopo& sm_port, int rc, const std::string& smm_loc_code) {
  const std::string node_guid = sm_port.node_guid;
  const int port_id = sm_port.id;
  std::string gid_prefix;

  // The master's subnet record.
  auto subnet = sm_subnets.find(smm_loc_code);
  if (subnet == sm_subnets.end()) {
    TOPO_TRACE(in_nm_appl_name, "SMM location-code=%s not found in SmSubnet -> ignore.",
               smm_loc_code.c_str());
  } else {
    auto sm_node = subnet->second.sm_nodes.find(node_guid);
    // Only ports are added here, never nodes: a record for a node the subnet does not hold leaves
    // the subnet unchanged.
    if (sm_node == subnet->second.sm_nodes.end()) {
      TOPO_TRACE(in_nm_appl_name, "Node-guid not found=%s in SmSubnet -> ignore.",
                 node_guid.c_str());
    } else {
      std::map<int, PortTopo>& ports = sm_node->second.ports;
      auto p = ports.find(port_id);
      if (rc == 0 && p == ports.end()) {
        TOPO_TRACE(in_nm_appl_name, "Adding port_id=%d to SmSubnet.", port_id);
        PortTopo added = sm_port;
        // The reply names no prefix: the port is in its master's subnet.
        added.subnet_prefix = subnet->second.subnet_prefix;
        ports.emplace(port_id, added);
      } else if (rc != 0 && p != ports.end()) {
        TOPO_TRACE(in_nm_appl_name, "Removing port_id=%d to SmSubnet.", port_id);
        ports.erase(p);
      }
      // Looked up again because the old iterator is the end after an add and invalid after an
      // erase. With rc 0 and port 5 missing, 5 is added, found here and updated; with rc 1 and
      // port 5 present, it is erased, not found, and gid_prefix stays empty.
      p = ports.find(port_id);
      if (p != ports.end()) {
        gid_prefix = p->second.subnet_prefix;
        TOPO_TRACE(in_nm_appl_name, "Found port_id=%d in SmSubnet -> update.", port_id);
        p->second.updateMasterInfo(sm_port, gid_prefix);
      } else {
        TOPO_TRACE(in_nm_appl_name, "Port-id=%d not found in SmSubnet -> ignore.", port_id);
      }
    }
  }

  // The box that owns the port.
  bool need_explore_local = false;
  // Stays -1 until a box is found, so only a miss at node or port level names a device to explore
  // again.
  int local_dev_id = -1;
  const std::string key = buildLogicalPhysicalKey(node_guid, port_id);
  TOPO_TRACE(in_nm_appl_name, "find local port key=%s", key.c_str());
  // Points into the ports map of a box. It stays valid to the end of the method because nothing in
  // between erases from topo_devices.
  PortTopo* local = nullptr;
  auto lp = logical_physical.find(key);
  if (lp == logical_physical.end()) {
    TOPO_TRACE(in_nm_appl_name, "Physical-Location of port by key=%s not found -> ignore.",
               key.c_str());
    need_explore_local = true;
  } else {
    const std::string box_lc = parseBoxLocCode(lp->second);
    const std::string node_lc = parseNodeLocCode(lp->second);
    std::string node_key = node_lc + "_";
    TOPO_TRACE(in_nm_appl_name, "find local port in box=%s node=%s node_key=%s id=%d",
               box_lc.c_str(), node_lc.c_str(), node_key.c_str(), port_id);
    auto box = topo_devices.find(box_lc);
    if (box == topo_devices.end()) {
      TOPO_TRACE(in_nm_appl_name, "box=%s not found", box_lc.c_str());
      need_explore_local = true;
    } else {
      // Nodes of a CEC box are keyed by location and guid, others by location alone: for location
      // N1 and guid G7 the key is "N1_G7" in a CEC and "N1_" elsewhere.
      if (box->second.box_type == "CEC") node_key += node_guid;
      local_dev_id = box->second.dev_id;
      auto node = box->second.box_nodes.find(node_key);
      if (node == box->second.box_nodes.end()) {
        TOPO_TRACE(in_nm_appl_name, "node=%s not found", node_key.c_str());
        need_explore_local = true;
      } else {
        auto port = node->second.ports.find(port_id);
        if (port == node->second.ports.end()) {
          TOPO_TRACE(in_nm_appl_name, "port=%d not found", port_id);
          need_explore_local = true;
        } else {
          local = &port->second;
        }
      }
    }
  }

  if (local != nullptr) {
    PortTopo& p = *local;
    TOPO_TRACE(in_nm_appl_name, "topo_device port found: %s,%d", p.node_guid.c_str(), p.id);
    if (rc == 0) {
      p.updateMasterInfo(sm_port, gid_prefix);
    } else {
      p.removeMasterInfo();
      TOPO_TRACE(in_nm_appl_name,
                 "LOCAL: port %s,%d: remove Smm info. Return to local: ps=%d,pps=%d,nbr=%s:%d",
                 p.node_guid.c_str(), p.id, static_cast<int>(p.loc_port_state),
                 static_cast<int>(p.loc_port_physical_state), p.loc_nbr_node_guid.c_str(),
                 p.loc_nbr_id);
    }
    TOPO_TRACE(
        in_nm_appl_name,
        "Found TopoDevice port -> update: prefix=%s port-guid=%s, port_loc_code=%s "
        "port_node_guid=%s, phys-state=%d, state=%d, width: enabled=%d active=%d supported=%d, "
        "partitions=%s neightbor: id=%d node-guid=%s type-%d.",
        p.subnet_prefix.c_str(), p.port_guid.c_str(), p.port_location_code.c_str(),
        p.node_guid.c_str(), static_cast<int>(p.port_physical_state),
        static_cast<int>(p.port_state), static_cast<int>(p.width_enabled),
        static_cast<int>(p.width_active), static_cast<int>(p.width_supported), p.partitions.c_str(),
        p.nbr_id, p.nbr_node_guid.c_str(), static_cast<int>(p.nbr_node_type));
    // Built only after the update or removal above, so the neighbor looked up is that of the view
    // now in force.
    const std::string nbr_key = buildLogicalPhysicalKey(p.nbr_node_guid, p.nbr_id);
    auto nbr = logical_physical.find(nbr_key);
    if (nbr != logical_physical.end()) {
      TOPO_TRACE(in_nm_appl_name, "Update Neighbor key=%s physical-location=%s", nbr_key.c_str(),
                 nbr->second.c_str());
      p.nbr_location_code = nbr->second;
      // The previous location takes only non-empty values and is not cleared when the neighbor is
      // missing, so it keeps the last one known.
      if (!nbr->second.empty()) p.prev_nbr_location_code = nbr->second;
    } else {
      TOPO_TRACE(in_nm_appl_name,
                 "Physical-Location of Neighbor port by key=%s not found -> remove it.",
                 nbr_key.c_str());
      p.nbr_location_code.clear();
    }
  }

  if (need_explore_local) {
    TOPO_TRACE(in_nm_appl_name, "Local port on box-id=%d not found -> start full explore (if id).",
               local_dev_id);
    // The lock covers both the lookup and ReExploreNow, which works on the iterator; an id not in
    // dev_list starts nothing.
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(local_dev_id);
    if (dev != dev_list.end()) ReExploreNow(dev);
  }
}

// The parse result is only traced. The check for post errors runs whatever it was, even for a
// dropped reply, and its result is what the caller gets.
int Quorltopod::updateDbWithExploreMasterPort(int dev_id, const std::string& dev_explore_payload) {
  int rc = parseExploreMasterPortPayload(dev_id, dev_explore_payload);
  TOPO_TRACE(in_nm_appl_name, "parseExploreMasterPortPayload dev-id=%d rc=%d.", dev_id, rc);
  return checkDbForPostErrors(dev_id, dev_explore_payload);
}
