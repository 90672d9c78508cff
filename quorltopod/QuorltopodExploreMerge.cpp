// QuorltopodExploreMerge: the merges of explore replies into the topology.
// A full reply (parseExplorePayload) replaces its box's record and, for a
// master, its subnet; an explore-master reply (parseExploreMasterPayload)
// replaces a stored subnet's tables. After either, the master's view is
// applied to the stored ports (updateSmInfoToLocalDevices, or
// updateSmInfoInDevice for a box before it is stored) and every port's
// neighbour location code is refreshed (updateSubnetAndNeighbor).
//
// Everything here runs on the incoming-message thread, which alone uses
// topo_devices, sm_subnets and logical_physical; dev_list is looked up under
// devs_map_mutex and nothing found there is kept past the lock.
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

// One above the highest number in use, taken over both box_frame and ela_frame so that the new
// number collides with neither. Values 2 and 5 give 6, and an empty topology gives 1. Gaps below
// the highest are not filled.
int Quorltopod::assignElaFrame() {
  int highest = 0;
  for (const auto& b : topo_devices) {
    if (b.second.box_frame > highest) highest = b.second.box_frame;
    if (b.second.ela_frame > highest) highest = b.second.ela_frame;
  }
  return highest + 1;
}

// Finds the prefix by the master's node GUID. Without a match smm_prefix stays as it was, which
// lets parseExplorePayload see that it must search by the box's assigned prefix. If several
// subnets match, the last one in map order counts.
int Quorltopod::setSmmPrefix(TopoDevice& dev_itr) {
  for (const auto& s : sm_subnets) {
    if (s.second.master_node_guid == dev_itr.smm_node_guid) {
      dev_itr.smm_prefix = s.second.subnet_prefix;
    }
  }
  return 0;
}

// Attaches a switch that is not a master to the subnet whose prefix equals its assigned_prefix,
// and tells whether it did. CECs and masters are refused. Both an empty smm_prefix and "-" mean
// that no master is known yet.
bool Quorltopod::takeOwnSubnet(TopoDevice& box, const SmSubnet& subnet) {
  if (box.box_type == "CEC" || box.box_sm_mode == MASTER) return false;
  if (box.assigned_prefix.empty() || box.assigned_prefix != subnet.subnet_prefix) return false;
  // A master it named itself (SMMGUID) of another prefix stays.
  if (box.smm_prefix != "-" && !box.smm_prefix.empty() && box.smm_prefix != subnet.subnet_prefix)
    return false;
  box.smm_prefix = subnet.subnet_prefix;
  box.smm_node_guid = subnet.master_node_guid;
  TOPO_TRACE(in_nm_appl_name, "switch %s takes the subnet of its own prefix=%s, master=%s guid=%s.",
             box.box_loc_code.c_str(), box.smm_prefix.c_str(), subnet.master_loc_code.c_str(),
             box.smm_node_guid.c_str());
  return true;
}

// The reply is parsed into a scratch box, which is completed from the stored subnets and the
// previous record before it replaces that record. The master's view is pushed to the ports only
// after the box is stored, and the neighbour refresh comes last, since it depends on both.
int Quorltopod::parseExplorePayload(int dev_id, const std::string& dev_explore_payload) {
  TopoDevice topo_dev;
  SmSubnet dev_subnet;
  uint32_t p1_event_id = 0;
  uint32_t p2_event_id = 0;
  TOPO_TRACE(in_nm_appl_name, "*******************EXPLORE**********************");
  int rc = parseLocalPayload(dev_id, dev_explore_payload, topo_dev, p1_event_id, p2_event_id,
                             dev_subnet);
  // Returns before this method changes a stored box or subnet, so the previous records stay in
  // use.
  if (rc != 0) {
    TOPO_TRACE(in_nm_appl_name, "dev-id=%d: parse failed -> drop it.", dev_id);
    return rc;
  }

  if (topo_dev.box_sm_mode == MASTER) {
    TOPO_TRACE(in_nm_appl_name, "parse master tables.");
    topo_dev.smm_prefix = dev_subnet.subnet_prefix;
    // The tables are read into dev_subnet before the stored subnet is erased, so the replacement
    // is ready when the old one goes.
    parseMasterTopologyPayload(dev_subnet, dev_explore_payload);
    TOPO_TRACE(in_nm_appl_name, "Replace subnet master-lc=%s.", dev_subnet.master_loc_code.c_str());
    auto old = sm_subnets.find(dev_subnet.master_loc_code);
    if (old != sm_subnets.end()) {
      for (auto& n : old->second.sm_nodes) n.second.ports.clear();
      old->second.sm_nodes.clear();
      // The old subnet is erased and not merged, because nodes that the master no longer reports
      // would otherwise stay in it.
      sm_subnets.erase(old);
      TOPO_TRACE(in_nm_appl_name, "Found subnet erase it.");
    }
    insertSubnet(dev_subnet.master_loc_code, dev_subnet);
    TOPO_TRACE(in_nm_appl_name, "Insert subnet SMM-lc=%s.", dev_subnet.master_loc_code.c_str());
    // The switches of this subnet merged before their master.
    for (auto& b : topo_devices) {
      // Lets stored switches that came in earlier find this master now. The entry at the master's
      // own location code is passed over.
      if (b.first != dev_subnet.master_loc_code) takeOwnSubnet(b.second, dev_subnet);
    }
  } else {
    TOPO_TRACE(in_nm_appl_name, "This device doesn't run SM as master.");
    // The box is not in topo_devices yet, so the view of the stored subnets is pulled into it
    // here. updateSmInfoToLocalDevices could not reach its ports.
    updateSmInfoInDevice(topo_dev);
    setSmmPrefix(topo_dev);
    // The switch daemon names the master (SMMGUID) of a master's subnet
    // manager only: any other switch is found in the subnet of its own
    // subnet manager's prefix, the first one of that prefix as the
    // look-ups find it.
    if (topo_dev.smm_prefix == "-" || topo_dev.smm_prefix.empty()) {
      for (const auto& s : sm_subnets) {
        if (takeOwnSubnet(topo_dev, s.second)) break;
      }
    }
    if (topo_dev.box_type != "CEC" && !topo_dev.smm_prefix.empty()) {
      // The lock is held for exploreMasterSMMs, as in the event handlers, and ends with this
      // block. The look-up in dev_list further down takes it again.
      quorl::MutexLock lock(&devs_map_mutex);
      int mrc = exploreMasterSMMs(topo_dev.smm_prefix);
      TOPO_TRACE(in_nm_appl_name, "exploreMasterSMMs prefix=%s rc=%d.", topo_dev.smm_prefix.c_str(),
                 mrc);
    }
  }

  const std::string key = topo_dev.box_loc_code;
  auto stored = topo_devices.find(key);
  if (stored == topo_devices.end()) {
    std::string mtms;
    {
      // The MTMS is copied out so that the lock need not be held while topo_devices is changed.
      quorl::MutexLock lock(&devs_map_mutex);
      auto dev = dev_list.find(dev_id);
      if (dev != dev_list.end()) mtms = dev->second.getMtms();
    }
    // A box kept under its MTMS or its name until it reported its own
    // location code moves to that code.
    auto rekey = [&](const std::string& old_key, const char* what) {
      if (old_key.empty() || old_key == key) return;
      auto old = topo_devices.find(old_key);
      if (old == topo_devices.end()) return;
      // Read before the erase destroys the old record. The master's GUID is all that is carried
      // over, and only when the reply left it at "-".
      if (topo_dev.smm_node_guid == "-") topo_dev.smm_node_guid = old->second.smm_node_guid;
      topo_devices.erase(old);
      TOPO_TRACE(in_nm_appl_name, "erase device by %s=%s and insert device by loc-code=%s.", what,
                 old_key.c_str(), key.c_str());
    };
    // The MTMS is tried before the name. If both lead to old records, both are erased, and a
    // master GUID found under the MTMS takes precedence over the one under the name.
    rekey(mtms, "mtms");
    rekey(topo_dev.box_name, "name");
    topo_dev.box_sw_pre_version = "-";
    // Assigned after the old records are erased, so their numbers no longer count. If the only box
    // was kept under its MTMS with frame 1, it is erased and the number comes out as 1 again.
    topo_dev.ela_frame = static_cast<uint16_t>(assignElaFrame());
    TOPO_TRACE(in_nm_appl_name, "New device. assigning ela_frame number=%d to this topo_dev=%s.",
               topo_dev.ela_frame, key.c_str());
    TOPO_TRACE(in_nm_appl_name, "insert device loc-code=%s.", key.c_str());
    topo_devices.emplace(key, topo_dev);
  } else {
    TOPO_TRACE(in_nm_appl_name, "modify device loc-code=%s.", key.c_str());
    // The reference is to the record about to be replaced. Everything that has to outlive the
    // explore must be copied from it into topo_dev before the assignment at the end of this
    // branch.
    TopoDevice& old = stored->second;
    // POST history belongs to the FRU at the same location code, and only
    // while it is the same kind of FRU: identical FRUs share a FRU number,
    // so a match by number alone would move one supply's history to
    // another.
    for (auto& f : topo_dev.box_frus) {
      FruInfo& fru = f.second;
      auto prev = old.box_frus.find(f.first);
      if (prev != old.box_frus.end() && prev->second.fru_num == fru.fru_num &&
          prev->second.fru_type == fru.fru_type) {
        // The status stored by the previous explore becomes the last one, next to the status just
        // read. This lets a change between two explores be seen.
        fru.last_post_status = prev->second.post_status;
        TOPO_TRACE(in_nm_appl_name,
                   "POST: Saving current status: fru_num=%s, fru_type=%d, post_status=%d, "
                   "last_post_status=%d",
                   fru.fru_num.c_str(), static_cast<int>(fru.fru_type),
                   static_cast<int>(fru.post_status), static_cast<int>(fru.last_post_status));
      } else {
        fru.last_post_status = ENV_POST_STATUS_UNKNOWN;
        TOPO_TRACE(in_nm_appl_name,
                   "POST: Could not find last status for fru: fru_num=%s, fru_type=%d, "
                   "post_status=%d, last_post_status=%d",
                   fru.fru_num.c_str(), static_cast<int>(fru.fru_type),
                   static_cast<int>(fru.post_status), static_cast<int>(fru.last_post_status));
      }
    }
    if (topo_dev.smm_node_guid == "-") topo_dev.smm_node_guid = old.smm_node_guid;
    // Keeps the frame number stable from one explore to the next. Zero means that the stored box
    // had none, and then the value in topo_dev stays.
    if (old.ela_frame != 0) topo_dev.ela_frame = old.ela_frame;
    topo_dev.box_sw_pre_version = old.box_sw_pre_version;
    // The previous version moves only when the current one changes. With 2.0 stored as current and
    // 1.0 as previous, a reply of 2.0 keeps 1.0, while a reply of 3.0 makes 2.0 the previous
    // version.
    if (old.box_sw_cur_version != topo_dev.box_sw_cur_version) {
      topo_dev.box_sw_pre_version = old.box_sw_cur_version;
      TOPO_TRACE(in_nm_appl_name,
                 "device loc_code=%s is in topo_devices. setting prev_version=%s curr_version=%s",
                 key.c_str(), topo_dev.box_sw_pre_version.c_str(),
                 topo_dev.box_sw_cur_version.c_str());
    }
    old = topo_dev;
  }

  // The box must be stored by now, or its own ports would miss the push. If no subnet is stored
  // under this code, the call does nothing.
  if (!dev_subnet.master_loc_code.empty()) {
    updateSmInfoToLocalDevices(dev_subnet.master_loc_code);
  }
  rc = updateSubnetAndNeighbor();
  TOPO_TRACE(in_nm_appl_name, "************************* EXPLORE DONE");
  return rc;
}

// The pull direction: for each port of the given box it asks the stored subnets what they know. It
// works on a box that is not stored yet, which the push in updateSmInfoToLocalDevices can't do.
int Quorltopod::updateSmInfoInDevice(TopoDevice& topo_dev) {
  TOPO_TRACE(in_nm_appl_name, "11 if node found in subnet - update it.");
  for (auto& n : topo_dev.box_nodes) {
    for (auto& pp : n.second.ports) {
      PortTopo& port = pp.second;
      TOPO_TRACE(in_nm_appl_name, "search sm-info for port: node-guid=%s id=%d",
                 port.node_guid.c_str(), port.id);
      PortTopo sm_port_info;
      const std::string port_prefix = findPortSmmInfo(port.node_guid, port.id, sm_port_info);
      // An empty prefix means that no stored subnet knows this port, and the port then falls back
      // to the values the box reported itself.
      if (!port_prefix.empty()) {
        port.updateMasterInfo(sm_port_info, port_prefix);
        // A neighbour is complete only with both GUID and port number; without either there is no
        // key to look up.
        if (!port.nbr_node_guid.empty() && port.nbr_id != 0) {
          const std::string key = buildLogicalPhysicalKey(port.nbr_node_guid, port.nbr_id);
          auto lp = logical_physical.find(key);
          if (lp != logical_physical.end()) {
            port.nbr_location_code = lp->second;
            // The previous code is replaced only by a non-empty one, so it still tells where the
            // cable last led after the neighbour has gone.
            if (!lp->second.empty()) port.prev_nbr_location_code = lp->second;
          } else {
            TOPO_TRACE(in_nm_appl_name, "key=%s not found location.", key.c_str());
          }
        }
        TOPO_TRACE(in_nm_appl_name, "port %s,%d: prefix=%s ps=%d pps=%d nbr=%s:%d nbr-loc=%s",
                   port.node_guid.c_str(), port.id, port.subnet_prefix.c_str(),
                   static_cast<int>(port.port_state), static_cast<int>(port.port_physical_state),
                   port.nbr_node_guid.c_str(), port.nbr_id, port.nbr_location_code.c_str());
      } else {
        TOPO_TRACE(
            in_nm_appl_name,
            "LOCAL: port %s,%d: return port-state from master: ps=%d, pps=%d, nbr=%s:%d to last "
            "local: ps=%d, pps=%d, nbr=%s:%d",
            port.node_guid.c_str(), port.id, static_cast<int>(port.port_state),
            static_cast<int>(port.port_physical_state), port.nbr_node_guid.c_str(), port.nbr_id,
            static_cast<int>(port.loc_port_state), static_cast<int>(port.loc_port_physical_state),
            port.loc_nbr_node_guid.c_str(), port.loc_nbr_id);
        // A local state of 0 counts as not reported and leaves the present value in place; any
        // other value replaces it.
        if (port.loc_port_state != 0) port.port_state = port.loc_port_state;
        if (port.loc_port_physical_state != 0) {
          port.port_physical_state = port.loc_port_physical_state;
        }
        // Unlike the states, the neighbour is taken back even if the local one is empty, so a
        // neighbour known only from the master doesn't linger. The partitions are cleared as well.
        port.nbr_node_guid = port.loc_nbr_node_guid;
        port.nbr_id = port.loc_nbr_id;
        port.partitions.clear();
      }
    }
  }
  return 0;
}

// Works in two passes over one subnet: the push copies the master's values to the stored ports,
// and the sweep takes them back from ports that the master has dropped. An unknown location code
// changes nothing and returns 0.
int Quorltopod::updateSmInfoToLocalDevices(const std::string& smm_loc_code) {
  auto subnet_it = sm_subnets.find(smm_loc_code);
  if (subnet_it == sm_subnets.end()) return 0;
  const SmSubnet& subnet = subnet_it->second;

  // Push: each port of the master's view onto the stored port it describes.
  for (const auto& n : subnet.sm_nodes) {
    for (const auto& mp : n.second.ports) {
      const PortTopo& smm_port = mp.second;
      TOPO_TRACE(in_nm_appl_name, "SMM port: prefix=%s, node-guid=%s, id=%d.",
                 subnet.subnet_prefix.c_str(), smm_port.node_guid.c_str(), smm_port.id);
      // logical_physical translates the master's node GUID and port number into a location code,
      // from which the box and node are derived. A port that can't be followed through to a stored
      // one is skipped, for example because its box has not been explored yet.
      auto lp = logical_physical.find(buildLogicalPhysicalKey(smm_port.node_guid, smm_port.id));
      if (lp == logical_physical.end()) continue;
      TOPO_TRACE(in_nm_appl_name, "Port logical location=%s", lp->second.c_str());
      const std::string box_lc = parseBoxLocCode(lp->second);
      const std::string node_lc = parseNodeLocCode(lp->second);
      TOPO_TRACE(in_nm_appl_name, "Port physical location=%s search for box=%s", lp->second.c_str(),
                 box_lc.c_str());
      auto box = topo_devices.find(box_lc);
      if (box == topo_devices.end()) continue;
      std::string node_key = node_lc + "_";
      // In a CEC several nodes can share a card, so the GUID is part of the key: a card code CARD
      // gives "CARD_" plus the GUID. A switch node is stored under "CARD_" alone. The key must be
      // built exactly as it was stored, or the port is not found.
      if (box->second.box_type == "CEC") node_key += smm_port.node_guid;
      TOPO_TRACE(in_nm_appl_name, "node-key=%s port-id=%d", node_key.c_str(), smm_port.id);
      auto node = box->second.box_nodes.find(node_key);
      if (node == box->second.box_nodes.end()) continue;
      auto port = node->second.ports.find(smm_port.id);
      if (port == node->second.ports.end()) continue;
      PortTopo& p = port->second;
      TOPO_TRACE(in_nm_appl_name, "before: ps=%d pps=%d nbr=%s:%d", static_cast<int>(p.port_state),
                 static_cast<int>(p.port_physical_state), p.nbr_node_guid.c_str(), p.nbr_id);
      p.updateMasterInfo(smm_port, subnet.subnet_prefix);
      TOPO_TRACE(in_nm_appl_name, "after: ps=%d pps=%d nbr=%s:%d", static_cast<int>(p.port_state),
                 static_cast<int>(p.port_physical_state), p.nbr_node_guid.c_str(), p.nbr_id);
    }
  }

  // Sweep: every stored port the subnet claims that its master no longer
  // knows returns to the box's own view.
  for (auto& b : topo_devices) {
    for (auto& n : b.second.box_nodes) {
      for (auto& pp : n.second.ports) {
        PortTopo& p = pp.second;
        // Ports of other subnets are left alone; their own masters decide about them.
        if (p.subnet_prefix != subnet.subnet_prefix) continue;
        auto smm_node = subnet.sm_nodes.find(p.node_guid);
        const char* why = nullptr;
        if (smm_node == subnet.sm_nodes.end()) {
          why = "smm-node not found";
        } else if (smm_node->second.ports.find(p.id) == smm_node->second.ports.end()) {
          why = "smm-port not found";
        }
        if (why != nullptr) {
          p.removeMasterInfo();
          TOPO_TRACE(in_nm_appl_name,
                     "Remove SmmInfo (%s) Local port after: port-guid=%s, phys-state=%d, state=%d, "
                     "partitions=%s, width: enabled=%d active=%d supported=%d, neightbor: id=%d "
                     "node-guid=%s type-%d.",
                     why, p.port_guid.c_str(), static_cast<int>(p.port_physical_state),
                     static_cast<int>(p.port_state), p.partitions.c_str(),
                     static_cast<int>(p.width_enabled), static_cast<int>(p.width_active),
                     static_cast<int>(p.width_supported), p.nbr_id, p.nbr_node_guid.c_str(),
                     static_cast<int>(p.nbr_node_type));
        }
        // Looked up after the removal, because the neighbour may have changed back to the local
        // one. If the key is unknown, the old code stays for the moment; updateSubnetAndNeighbor,
        // which both callers run next, clears it.
        auto lp = logical_physical.find(buildLogicalPhysicalKey(p.nbr_node_guid, p.nbr_id));
        if (lp != logical_physical.end()) {
          TOPO_TRACE(in_nm_appl_name, "Update Neighbor location=%s", lp->second.c_str());
          p.nbr_location_code = lp->second;
          if (!lp->second.empty()) p.prev_nbr_location_code = lp->second;
        }
      }
    }
  }
  return 0;
}

// Undoes the push for the given ports of a master's view. The stored ports remain and go back to
// local values. The logical_physical entries of these ports must still exist when this runs,
// because a port without one is skipped.
int Quorltopod::removeSmInfoFromLocalDevices(const std::map<int, PortTopo>& smm_ports) {
  for (const auto& mp : smm_ports) {
    const PortTopo& smm_port = mp.second;
    TOPO_TRACE(in_nm_appl_name, "sm_port node-guid=%s id=%d", smm_port.node_guid.c_str(),
               smm_port.id);
    auto lp = logical_physical.find(buildLogicalPhysicalKey(smm_port.node_guid, smm_port.id));
    if (lp == logical_physical.end()) continue;
    const std::string box_lc = parseBoxLocCode(lp->second);
    const std::string node_lc = parseNodeLocCode(lp->second);
    auto box = topo_devices.find(box_lc);
    // The node key as the push builds it: a switch's node is stored under
    // its location code and "_" alone, so its ports are found too.
    std::string node_key = node_lc + "_";
    // The box may be missing here, so it is tested before its type is read. The return to the loop
    // comes only after the trace, which shows the key that was searched for.
    if (box != topo_devices.end() && box->second.box_type == "CEC") {
      node_key += smm_port.node_guid;
    }
    TOPO_TRACE(in_nm_appl_name, "find local port in box=%s node=%s node_key=%s id=%d",
               box_lc.c_str(), node_lc.c_str(), node_key.c_str(), smm_port.id);
    if (box == topo_devices.end()) continue;
    auto node = box->second.box_nodes.find(node_key);
    if (node == box->second.box_nodes.end()) continue;
    auto port = node->second.ports.find(smm_port.id);
    if (port == node->second.ports.end()) continue;
    PortTopo& p = port->second;
    TOPO_TRACE(in_nm_appl_name, "topo_device port found: %s,%d", p.node_guid.c_str(), p.id);
    p.removeMasterInfo();
    TOPO_TRACE(in_nm_appl_name,
               "LOCAL: port %s,%d: -> remove Smm info. Return to local: ps=%d,pps=%d,nbr=%s:%d",
               p.node_guid.c_str(), p.id, static_cast<int>(p.loc_port_state),
               static_cast<int>(p.loc_port_physical_state), p.loc_nbr_node_guid.c_str(),
               p.loc_nbr_id);
  }
  return 0;
}

// Derives the neighbour's location code of every stored port anew from logical_physical. It has to
// run after ports, neighbours or that map have changed and before TopoDB is written, since the
// codes are stored copies and don't follow by themselves.
int Quorltopod::updateSubnetAndNeighbor() {
  for (auto& b : topo_devices) {
    for (auto& n : b.second.box_nodes) {
      for (auto& pp : n.second.ports) {
        PortTopo& p = pp.second;
        TOPO_TRACE(in_nm_appl_name,
                   "port node-guid=%s,id=%d: nbr-node-guid=%s nbr-port-id=%d: nbr-loc-code=%s",
                   p.node_guid.c_str(), p.id, p.nbr_node_guid.c_str(), p.nbr_id,
                   p.nbr_location_code.c_str());
        if (p.nbr_node_guid.empty()) {
          TOPO_TRACE(in_nm_appl_name, "no logical location to neighbor.");
          p.nbr_location_code.clear();
          continue;
        }
        auto lp = logical_physical.find(buildLogicalPhysicalKey(p.nbr_node_guid, p.nbr_id));
        if (lp == logical_physical.end()) {
          TOPO_TRACE(in_nm_appl_name, "no physical location to neighbor.");
          // Only the current code is cleared. If it was "LOC1" and the neighbour's entry is gone,
          // the port now has no current code but keeps "LOC1" as the previous one.
          p.nbr_location_code.clear();
          continue;
        }
        p.nbr_location_code = lp->second;
        if (!lp->second.empty()) p.prev_nbr_location_code = lp->second;
        TOPO_TRACE(in_nm_appl_name,
                   "found nbr-node-guid=%s nbr-port-id=%d -> nbr-loc-code=%s prev-nbr-loc-code=%s.",
                   p.nbr_node_guid.c_str(), p.nbr_id, p.nbr_location_code.c_str(),
                   p.prev_nbr_location_code.c_str());
      }
    }
  }
  return 0;
}

// Updates a subnet that a full explore has already stored; it never creates one. It returns 1 for
// a partial or illegal reply, and 0 when the reply is ignored because the device is unknown, the
// master is busy or no subnet is stored.
int Quorltopod::parseExploreMasterPayload(int dev_id, const std::string& dev_explore_payload) {
  TOPO_TRACE(in_nm_appl_name, "*******************EXPLORE_MASTER***************");
  bool still_pending = false;
  // The pending count is lowered before the payload is looked at, so a busy, partial or broken
  // reply also counts as an answer. A reply from a device no longer in dev_list ends here.
  if (!decrementPendingOf(dev_id, still_pending, [&] {
        TOPO_TRACE(in_nm_appl_name, "Device-id=%d not found in NmDevice dev_list -> ignore.",
                   dev_id);
      })) {
    return 0;
  }
  TOPO_TRACE(in_nm_appl_name, "dev-id=%d pending=%d.", dev_id, still_pending ? 1 : 0);

  ExploreReader tok(dev_explore_payload);
  // The first EXPSTATE with a readable value decides. If the words run out without one, the reply
  // is merged as if it were complete.
  for (std::string w = tok.word(); !w.empty(); w = tok.word()) {
    if (w != "EXPSTATE") continue;
    uint32_t v = 0;
    if (!tok.raw32(v)) break;  // cut short: as if there were none
    // The signed form serves only the traces; the comparisons below use v.
    const int state = static_cast<int32_t>(v);
    // Leaves the loop and goes on to the merge. The words "do nothing" in the trace refer to the
    // state alone, not to the tables.
    if (v == COMPLETE) {
      TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d COMPLETE -> do nothing", state);
      break;
    }
    if (v == BUSY) {
      // The switch was still walking its tables and sent none: the stored
      // view stays as it is.
      TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d BUSY -> do nothing", state);
      return 0;
    }
    if (v == PARTIAL) {
      TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d PARTIAL -> do explore dev-id=%d in 3 min.",
                 state, dev_id);
      // The tables of a partial reply are not merged. Doing so would make the sweep take the
      // master's values from ports that were merely missing from the reply.
      markForReExplore(dev_id);
      return 1;
    }
    TOPO_TRACE(in_nm_appl_name, "EXPLORE: EXPSTATE=%d illegal value. Drop this reply.", state);
    return 1;
  }

  std::string smm_loc_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    // Copied out under the lock, since the subnet is searched for after it is released.
    if (dev != dev_list.end()) smm_loc_code = dev->second.getLocationCode();
  }
  auto subnet = sm_subnets.find(smm_loc_code);
  if (subnet == sm_subnets.end()) {
    TOPO_TRACE(in_nm_appl_name, "SMM location-code=%s not found in SmSubnet -> ignore.",
               smm_loc_code.c_str());
    return 0;
  }
  // The result is only traced, and the merge goes on with what the subnet holds after the parse.
  int rc = parseMasterTopologyPayload(subnet->second, dev_explore_payload);
  TOPO_TRACE(
      in_nm_appl_name,
      "ParseExploreMasterPayload update SmSubnet ports with information received from master. "
      "rc=%d",
      rc);
  const std::string master = subnet->second.master_loc_code;
  // The push and sweep come first, because they can change a port's neighbour, and the refresh
  // that follows looks up the location code of the neighbour they leave.
  rc = updateSmInfoToLocalDevices(master);
  TOPO_TRACE(in_nm_appl_name,
             "updateSmInfoToLocalDevices update local ports with information received from master. "
             "rc=%d",
             rc);
  return updateSubnetAndNeighbor();
}

// A failed merge is only traced. The POST check runs on the payload in either case, and its result
// is what the caller gets.
int Quorltopod::updateDbWithExplore(int dev_id, const std::string& dev_explore_payload) {
  int rc = parseExplorePayload(dev_id, dev_explore_payload);
  TOPO_TRACE(in_nm_appl_name, "parseExplorePayload dev-id=%d rc=%d.", dev_id, rc);
  return checkDbForPostErrors(dev_id, dev_explore_payload);
}

// Follows the same rule as updateDbWithExplore: the merge result goes to the trace, and the result
// of the POST check is returned, even for a reply that the merge ignored.
int Quorltopod::updateDbWithExploreMaster(int dev_id, const std::string& dev_explore_payload) {
  int rc = parseExploreMasterPayload(dev_id, dev_explore_payload);
  TOPO_TRACE(in_nm_appl_name, "parseExploreMasterPayload dev-id=%d rc=%d.", dev_id, rc);
  return checkDbForPostErrors(dev_id, dev_explore_payload);
}
