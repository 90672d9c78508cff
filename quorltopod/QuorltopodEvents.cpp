// QuorltopodEvents: a device event applied to the topology. The payload is
// read into the event's values, and the event dispatched by its type:
// subnet-manager traps (SwIBSMEvents.cpp), chassis traps
// (SwSystemEvents.cpp), and here the CEC events of the service-processor
// daemon: a new CEC name, a new power state, a new LPAR name, and HCA and
// port changes. The CEC is the sender's own (the event check lets no other
// box through). A changed box rewrites TopoDB and queues one refresh notice; a box that
// is not known yet is explored in full instead.
#include "AsyncEvent.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

// HCA and port changes return the result of parsing their nodes. Every other type returns 0,
// whether the event was applied, ignored or dropped, so a caller can't tell from 0 that anything
// changed.
int Quorltopod::updateDbWithAsync(int dev_id, std::string dev_async_payload) {
  TOPO_TRACE(in_nm_appl_name, "********************** DEV-ASYNC from %d ************************",
             dev_id);
  AsyncEvent ev;
  // The callback only traces the tag. Whatever values the reader did set in ev are used below as
  // they are.
  ev.read(dev_async_payload, [this](const std::string& tag) {
    TOPO_TRACE(in_nm_appl_name, "unknown tag=%s", tag.c_str());
  });
  // A cut payload is still dispatched with the values read before the cut. The handlers guard
  // themselves: they test name_new_val, state_new_val or lpar_id before they change a box.
  if (ev.cut_short)
    TOPO_TRACE(in_nm_appl_name, "a raw value is cut short by the payload's end. Reading ends.");
  const std::string event_id_text = ev.eventIdText();
  TOPO_TRACE(
      in_nm_appl_name,
      "event-type=%d loc-code=%s box-ip-addr=%s slot=%d port=%d node-guid=%s subnet-prefix=%s "
      "port-gid=%s multicast-gid=%s port-pkeys=%s switch-id=%d fru-type=%s cause=%s "
      "description=%s chassis-guid=%s cec-new-name=%s cec-new-state=%d lpar-name=%s lpar-id=%d "
      "sensor_id=%d trap-name=%d env_status=%d sensor_slot_id=%d sensor_temperature=%d",
      static_cast<int>(ev.event_type), ev.box_loccode.c_str(), ev.box_ip_addr.c_str(), ev.box_slot,
      ev.box_port, ev.node_guid.c_str(), ev.subnet_prefix.c_str(), ev.port_gid.c_str(),
      ev.multicast_gid.c_str(), ev.port_pkeys.c_str(), ev.switch_id, ev.fru_type.c_str(),
      ev.cause.c_str(), ev.description.c_str(), ev.chassis_guid.c_str(), ev.cec_name.c_str(),
      static_cast<int>(ev.cec_state), ev.lpar_name.c_str(), static_cast<int>(ev.lpar_id),
      ev.sensor_id, static_cast<int>(ev.trap_name), static_cast<int>(ev.env_status),
      static_cast<int>(ev.sensor_slot_id), static_cast<int>(ev.sensor_temperature));
  int retval = 0;
  // The %x format takes an unsigned argument. A negative id is shown by its bit pattern, so -1
  // appears as 0xffffffff.
  const unsigned event_id = static_cast<unsigned>(ev.event_id);
  switch (ev.event_type) {
    case IBSM:
      TOPO_TRACE(in_nm_appl_name,
                 "***IBSM*** Switch event-type=%d->IBSM, trap-name=%d, event-id=0x%x. Process.",
                 static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name), event_id);
      processIBSMTraps(ev.trap_name, dev_id, ev.box_loccode, ev.subnet_prefix, ev.node_guid,
                       ev.port_pkeys, ev.partition_type, ev.port_num);
      break;
    case IBSMA:
      TOPO_TRACE(
          in_nm_appl_name,
          "***IBSMA*** Switch event-type=%d->IBSMA, trap-name=%d, event-id=0x%x. Do Nothing.",
          static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name), event_id);
      break;
    case FC:
    case ETHERNET:
      break;
    case SYSTEM:
      TOPO_TRACE(in_nm_appl_name,
                 "***SYSTEM*** Switch event-type=%d->SYSTEM, trap-name=%d, event-id=0x%x.",
                 static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name), event_id);
      // The location code must be rebuilt before the call below, because processSystemTraps
      // receives ev.box_loccode as its argument and would otherwise work with the code as the
      // event spelled it.
      ev.box_loccode = buildLocCode(ev.box_loccode, dev_id, ev.box_slot, ev.box_port, ev.node_guid);
      processSystemTraps(ev.trap_name, dev_id, ev.box_loccode, ev.subnet_prefix, ev.box_slot,
                         ev.sensor_id, event_id_text, ev.node_guid, ev.port_pkeys, ev.env_status,
                         ev.sensor_slot_id, ev.sensor_temperature);
      break;
    case IBPM:
      TOPO_TRACE(
          in_nm_appl_name,
          "***NOT SUPPORTED*** Switch EVENTTYPE=%d. trap-name=%d. Not supported events -> ignore "
          "event.",
          static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name));
      break;
    case CEC_NAME_CHANGE:
      cecNameChange(dev_id, ev);
      break;
    case CEC_STATE_CHANGE:
      cecStateChange(dev_id, ev);
      break;
    case LPAR_NAME_CHANGE:
      lparNameChange(dev_id, ev);
      break;
    case HCA_STATE_CHANGE:
      // The whole payload goes along because the nodes and ports are parsed from the text a second
      // time; ev supplies only the location code and the event id. The last argument selects the
      // event name and the code shown in a trace, and both types are handled alike otherwise.
      retval = hcaPortChange(dev_id, ev, dev_async_payload, false);
      break;
    case PORT_STATE_CHANGE:
      retval = hcaPortChange(dev_id, ev, dev_async_payload, true);
      break;
    default:
      TOPO_TRACE(in_nm_appl_name, "default: unrecognized event type = %d",
                 static_cast<int>(ev.event_type));
      break;
  }
  TOPO_TRACE(in_nm_appl_name, "************************* ASYNC DONE");
  return retval;
}

// The result is that of queueing the refresh notice, and it is only traced: a failure doesn't undo
// the change already made in topo_devices. During a burst of events rc=0 can also mean that the
// rewrite is owed and not yet done.
void Quorltopod::asyncWriteAndRefresh(const char* who, const std::string& table) {
  int qrc = topoDbChanged(who, table);
  TOPO_TRACE(in_nm_appl_name, "%s: auto refresh rc=%d and done.", who, qrc);
}

// Leaves the request on the device entry and returns false if dev_id is not in dev_list. The kind
// passed in decides which explore is requested; the callers here rely on the declared default. It
// takes devs_map_mutex itself, so code that already holds the lock calls setAsyncExplore directly.
bool Quorltopod::asyncFullExplore(int dev_id, eAsyncExploreType kind) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev == dev_list.end()) return false;
  dev->second.setAsyncExplore(kind);
  return true;
}

// The code is returned by value, so nothing refers into dev_list once the lock is gone. An empty
// result has two causes, an unknown device or a known one without a location code; found tells
// them apart and may be null if the caller doesn't care.
std::string Quorltopod::asyncDevLocCode(int dev_id, bool* found) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (found != nullptr) *found = dev != dev_list.end();
  return dev == dev_list.end() ? std::string() : dev->second.getLocationCode();
}

void Quorltopod::cecNameChange(int dev_id, AsyncEvent& ev) {
  TOPO_TRACE(in_nm_appl_name, "***CEC_NAME_CHANGE*** EVENTTYPE=CEC_NAME_CHANGE.");
  TOPO_TRACE(in_nm_appl_name,
             "CEC_NAME_CHANGE: for cec-loc-code=%s dev-id=%d event-id=%d new-cec-name=%s.",
             ev.box_loccode.c_str(), dev_id, ev.event_id, ev.cec_name.c_str());
  // Without this test an event that brought no new name would overwrite box_name with whatever
  // ev.cec_name holds.
  if (!ev.name_new_val) {
    TOPO_TRACE(in_nm_appl_name, "CEC_NAME_CHANGE: No new value. no update.");
    return;
  }
  // A location code in the event takes precedence. Only when it is missing is the sender's own
  // code used, which fits because the sender is the CEC concerned.
  if (ev.box_loccode.empty()) {
    bool found = false;
    ev.box_loccode = asyncDevLocCode(dev_id, &found);
    if (found)
      TOPO_TRACE(in_nm_appl_name, "CEC_NAME_CHANGE: found dev-id=%d loc-code=%s.", dev_id,
                 ev.box_loccode.c_str());
  }
  // An empty code is not looked up and counts as not found. For an unknown box this handler
  // returns without a write, a notice or an explore request, unlike the other CEC handlers.
  auto box = ev.box_loccode.empty() ? topo_devices.end() : topo_devices.find(ev.box_loccode);
  if (box == topo_devices.end()) return;
  box->second.box_name = ev.cec_name;
  TOPO_TRACE(in_nm_appl_name, "CEC_NAME_CHANGE: Applying new name=%s to CEC loc_code=%s.",
             ev.cec_name.c_str(), box->second.box_loc_code.c_str());
  // The table name reaches only a trace line in writeTopoDB; the file is written whole for any
  // table.
  asyncWriteAndRefresh("CEC_NAME_CHANGE", TABLE_CHASSIS);
}

// An unknown box is marked for a full explore. For a known box BOX_POWER_FUNCTIONAL asks for an
// explore of the CEC and of the masters, and any other state is treated as down and empties the
// box's nodes.
void Quorltopod::cecStateChange(int dev_id, AsyncEvent& ev) {
  TOPO_TRACE(in_nm_appl_name, "***CEC_STATE_CHANGE*** EVENTTYPE=CEC_STATE_CHANGE.");
  TOPO_TRACE(in_nm_appl_name,
             "CEC_STATE_CHANGE: for cec-loc-code=%s dev-id=%d event-id=%d new-cec-state=%d.",
             ev.box_loccode.c_str(), dev_id, ev.event_id, static_cast<int>(ev.cec_state));
  if (!ev.state_new_val) {
    TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: No new value. no update.");
    return;
  }
  if (ev.box_loccode.empty()) {
    TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: get box_loccode from dev_list.");
    bool found = false;
    ev.box_loccode = asyncDevLocCode(dev_id, &found);
    if (found)
      TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: found dev-id=%d loc-code=%s.", dev_id,
                 ev.box_loccode.c_str());
  }
  // Still empty here means that the device is unknown or has no location code yet. There is then
  // no key to search by, and the event is dropped without an explore request.
  if (ev.box_loccode.empty()) {
    TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: no location code dev-id=%d. Drop event.",
               dev_id);
    return;
  }
  TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: box_loccode=%s.", ev.box_loccode.c_str());
  auto box = topo_devices.find(ev.box_loccode);
  if (box == topo_devices.end()) {
    TOPO_TRACE(
        in_nm_appl_name,
        "CEC_STATE_CHANGE: location code=%s not found in topo_devices. no of devs=%d. Exploring",
        ev.box_loccode.c_str(), static_cast<int>(topo_devices.size()));
    // Nothing in topo_devices has changed on this path, so TopoDB is not rewritten. The box enters
    // the topology when the explore reply is merged by parseExplorePayload.
    if (asyncFullExplore(dev_id)) {
      TOPO_TRACE(in_nm_appl_name,
                 "CEC_STATE_CHANGE: set device for full re-explore --> Succeeded.");
    } else {
      TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: set device for re-explore --> Failed.");
    }
    return;
  }
  TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: found box_loccode=%s old state=%d new state=%d.",
             ev.box_loccode.c_str(), static_cast<int>(box->second.box_state),
             static_cast<int>(ev.cec_state));
  // Stored before the branches, so the rewrite at the end shows the new state even if the device
  // is missing from dev_list and no explore can be requested.
  box->second.box_state = ev.cec_state;
  if (ev.cec_state == BOX_POWER_FUNCTIONAL) {
    TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: set device for re-explore.");
    // The lock covers both the mark on the device and exploreMasterSMMs, which the other callers
    // also run with devs_map_mutex held. Its scope ends with this branch, before the TopoDB write,
    // because renderDeviceSections takes the same mutex.
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev != dev_list.end()) {
      dev->second.setAsyncExplore(ASYNC_EXP_FULL);
      TOPO_TRACE(in_nm_appl_name,
                 "CEC_STATE_CHANGE: set device for full re-explore --> Succeeded.");
      int rc = exploreMasterSMMs("");
      TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: exploreMasterSMMs rc=%d.", rc);
    } else {
      TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: set device for re-explore --> Failed.");
    }
  } else {
    // Down: the nodes and ports are gone until the CEC comes back.
    for (auto& n : box->second.box_nodes) n.second.ports.clear();
    // Only the nodes go. The box record itself stays in topo_devices with its name, FRUs and new
    // state, so a later event or explore finds it under the same key.
    box->second.box_nodes.clear();
    // Runs after the clear, so that only the remaining ports are visited, and before the write, so
    // that TopoDB gets the refreshed neighbour codes.
    updateSubnetAndNeighbor();
    TOPO_TRACE(in_nm_appl_name, "CEC_STATE_CHANGE: CEC down - clean database done.");
  }
  asyncWriteAndRefresh("CEC_STATE_CHANGE", TABLE_CHASSIS);
}

// The name is applied to every node of the box that carries the event's LPAR id. Zero stands for
// an event without an id, so a node can't be chosen by it.
void Quorltopod::lparNameChange(int dev_id, AsyncEvent& ev) {
  TOPO_TRACE(in_nm_appl_name, "***LPAR_NAME_CHANGE*** EVENTTYPE=LPAR_NAME_CHANGE.");
  TOPO_TRACE(in_nm_appl_name,
             "LPAR_NAME_CHANGE: for cec-loc-code=%s event-id=%d dev-id=%d lpar-name=%s lpar-id=%d.",
             ev.box_loccode.c_str(), ev.event_id, dev_id, ev.lpar_name.c_str(),
             static_cast<int>(ev.lpar_id));
  if (ev.box_loccode.empty()) {
    // One lock spans the look-up, the reading of the location code and the explore mark, so dev
    // stays valid between them. It ends with this block, before asyncFullExplore may lock again
    // further down.
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev == dev_list.end()) {
      TOPO_TRACE(in_nm_appl_name, "LPAR_NAME_CHANGE: device-id=%d NmDevice not found --> Ignore.",
                 dev_id);
    } else {
      ev.box_loccode = dev->second.getLocationCode();
      if (!ev.box_loccode.empty()) {
        TOPO_TRACE(in_nm_appl_name, "LPAR_NAME_CHANGE: found device-loc-code %s in dev_list",
                   ev.box_loccode.c_str());
        TOPO_TRACE(in_nm_appl_name, "LPAR_NAME_CHANGE: dev-id=%d cec-loc-code=%s", dev_id,
                   ev.box_loccode.c_str());
        if (ev.lpar_id == 0) {
          // The service processor names the LPARs inside their nodes: the
          // explore reads the new names.
          TOPO_TRACE(in_nm_appl_name,
                     "LPAR_NAME_CHANGE: LPARID tag missing. Set device for re-explore.");
          TOPO_TRACE(in_nm_appl_name, "LPAR_NAME_CHANGE: set device for re-explore.");
          dev->second.setAsyncExplore(ASYNC_EXP_FULL);
          TOPO_TRACE(in_nm_appl_name,
                     "LPAR_NAME_CHANGE: set device for full re-explore --> Succeeded.");
        }
      }
    }
  }
  // An lpar_id of 0 ends here even when the box is known. If the location code came from dev_list,
  // the explore requested above will bring the names; if the event named the box itself, no
  // explore has been requested.
  if (ev.box_loccode.empty() || ev.lpar_id == 0) {
    TOPO_TRACE(in_nm_appl_name, "LPAR_NAME_CHANGE: device-id=%d  Loc_code=%s lpar_id=%d--> Ignore.",
               dev_id, ev.box_loccode.c_str(), static_cast<int>(ev.lpar_id));
    return;
  }
  auto box = topo_devices.find(ev.box_loccode);
  if (box == topo_devices.end()) {
    TOPO_TRACE(in_nm_appl_name,
               "LPAR_NAME_CHANGE: device-loc-code %s TopoDevice not found --> Exploring.",
               ev.box_loccode.c_str());
    // The new name is not kept anywhere on this path. The full explore has to deliver it together
    // with the box.
    if (asyncFullExplore(dev_id)) {
      TOPO_TRACE(in_nm_appl_name,
                 "LPAR_NAME_CHANGE: set device for full re-explore --> Succeeded.");
    } else {
      TOPO_TRACE(in_nm_appl_name, "LPAR_NAME_CHANGE: set device for re-explore --> Failed.");
    }
    return;
  }
  bool changed = false;
  // The loop doesn't stop at the first match, because one LPAR can own several nodes. With nodes
  // of LPAR ids 2, 3 and 3 and an event for id 3, the last two are renamed and the first is left
  // alone.
  for (auto& n : box->second.box_nodes) {
    if (n.second.lpar_id != ev.lpar_id) continue;
    TOPO_TRACE(in_nm_appl_name,
               "LPAR_NAME_CHANGE: found node-loc-code=%s guid=%s lpar-id=%d old-lpar-name=%s "
               "new-lpar-name=%s.",
               n.second.location_code.c_str(), n.first.c_str(), static_cast<int>(ev.lpar_id),
               n.second.lpar_name.c_str(), ev.lpar_name.c_str());
    n.second.lpar_name = ev.lpar_name;
    // A match counts as a change even if the node already had this name, so a repeated event
    // causes another rewrite and notice.
    changed = true;
  }
  if (changed) {
    asyncWriteAndRefresh("LPAR_NAME_CHANGE", "");
  } else {
    TOPO_TRACE(in_nm_appl_name,
               "LPAR_NAME_CHANGE: device-id %d loc-code %s ddb not changed --> Ignore.", dev_id,
               ev.box_loccode.c_str());
  }
}

// The nodes in the payload are built up in a scratch box, given the master's view, and then put in
// place of the stored box's nodes. The result returned is that of the parse, also when the event
// ends in an explore request.
int Quorltopod::hcaPortChange(int dev_id, AsyncEvent& ev, const std::string& payload, bool port) {
  const char* who = port ? "PORT_STATE_CHANGE" : "HCA_STATE_CHANGE";
  TOPO_TRACE(
      in_nm_appl_name,
      "***%s*** HCA-card_loc_code=%s update device database, exploreMasterPort external ports.",
      who, ev.box_loccode.c_str());
  // Kept because ev.box_loccode is overwritten next. The event names the HCA card, while
  // topo_devices is keyed by the box, so the device's own code is needed for the look-up. If the
  // device is unknown, the card's code stays in use.
  const std::string card_loc_code = ev.box_loccode;
  bool found = false;
  const std::string dev_code = asyncDevLocCode(dev_id, &found);
  if (found) ev.box_loccode = dev_code;
  uint32_t p1_event_id = 0, p2_event_id = 0;
  TOPO_TRACE(in_nm_appl_name,
             "%s: for hca-loc-code=%s box-loc-code=%s dev-id=%d p1-event-id=%d, p2-event-id=%d.",
             who, card_loc_code.c_str(), ev.box_loccode.c_str(), dev_id, 0, 0);
  std::map<std::string, NodeTopo> phys_hcas, logical_hcas, logical_sws;
  std::map<std::string, PortTopo> node_ports;
  // Only the box_nodes of this scratch box reach the stored one, through updateCecNodesPorts. Its
  // other fields are discarded at the end.
  TopoDevice topo_dev;
  topo_dev.box_loc_code.clear();
  // A non-zero result doesn't stop the handling. What decides below is whether topo_dev ended up
  // with nodes.
  int retval = parseLocalTopologyPayload(payload, phys_hcas, logical_hcas, logical_sws, topo_dev,
                                         node_ports, p1_event_id, p2_event_id);
  fillLocalTopologyInDevice(phys_hcas, logical_hcas, logical_sws, topo_dev, node_ports);
  // Must follow the fill, since it walks the ports of topo_dev.box_nodes. It puts the master's
  // states and neighbours on them before they replace the stored ports.
  updateSmInfoInDevice(topo_dev);
  TOPO_TRACE(in_nm_appl_name, "%s: HCA Loc code = %s, Event ID = %#x", who,
             (port ? card_loc_code : ev.box_loccode).c_str(), static_cast<unsigned>(ev.event_id));
  auto box = topo_devices.find(ev.box_loccode);
  if (box == topo_devices.end() || topo_dev.box_nodes.empty()) {
    // An event that carries no nodes (a failed read of the service
    // processor, a port change without topology changes) says nothing of
    // the CEC's nodes: they stay until the explore reads them again.
    if (box == topo_devices.end()) {
      TOPO_TRACE(
          in_nm_appl_name,
          "%s: ERROR: Device not found in topo_devices. Exploring local dev-id=%d box-loc-code=%s",
          who, dev_id, ev.box_loccode.c_str());
    } else {
      TOPO_TRACE(in_nm_appl_name,
                 "%s: no nodes in the event: nodes kept, explore dev-id=%d box-loc-code=%s", who,
                 dev_id, ev.box_loccode.c_str());
    }
    // The stored box is unchanged here, so there is no TopoDB rewrite and no refresh notice; both
    // wait for the explore.
    if (asyncFullExplore(dev_id)) {
      TOPO_TRACE(in_nm_appl_name, "%s: set device for full re-explore --> Succeeded.", who);
    } else {
      TOPO_TRACE(in_nm_appl_name, "%s: set device for re-explore --> Failed.", who);
    }
    return retval;
  }
  // The order matters: the nodes are stored first, the neighbour refresh then walks them in
  // topo_devices, and the write shows the result of both.
  updateCecNodesPorts(box, topo_dev);
  updateSubnetAndNeighbor();
  asyncWriteAndRefresh(who, "");
  int rc = 0;
  {
    // Locked only now and in a block of its own, because the write above may take devs_map_mutex
    // in renderDeviceSections.
    quorl::MutexLock lock(&devs_map_mutex);
    rc = exploreMasterSMMs("");
  }
  TOPO_TRACE(in_nm_appl_name, "%s: exploreMasterSMMs rc=%d.", who, rc);
  return retval;
}

// Replaces the nodes, it doesn't merge them: a node missing from topo_dev disappears from the box.
// The caller must therefore rule out an empty node list first, as hcaPortChange does. All other
// fields of the stored box are kept.
void Quorltopod::updateCecNodesPorts(std::map<std::string, TopoDevice>::iterator& dev_itr,
                                     TopoDevice& topo_dev) {
  TopoDevice& box = dev_itr->second;
  TOPO_TRACE(in_nm_appl_name, "before removing node. box_node.size=%d",
             static_cast<int>(box.box_nodes.size()));
  for (auto& n : box.box_nodes) {
    n.second.ports.clear();
    TOPO_TRACE(in_nm_appl_name, "Removing ports for card nodeguid=%s loccode=%s",
               n.second.node_guid.c_str(), n.second.location_code.c_str());
  }
  box.box_nodes.clear();
  TOPO_TRACE(in_nm_appl_name, "after removing node. box_node.size=%d new-node_list-size=%d",
             static_cast<int>(box.box_nodes.size()), static_cast<int>(topo_dev.box_nodes.size()));
  TOPO_TRACE(in_nm_appl_name, "Update all topo_dev.box_nodes with MTMS=%s",
             box.box_loc_code.c_str());
  // server_mtms receives the box's location code. It is set on the scratch nodes before they are
  // copied, so that each stored node carries it.
  for (auto& n : topo_dev.box_nodes) n.second.server_mtms = box.box_loc_code;
  box.box_nodes = topo_dev.box_nodes;
}
