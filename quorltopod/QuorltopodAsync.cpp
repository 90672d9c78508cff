// QuorltopodAsync: device asynchronous events (switch traps from the switch
// daemon, CEC, LPAR, HCA and port changes from the service-processor
// daemon). Each event is checked against its sender, then reported to the
// error log, then applied to the topology by its event type. An event is
// never answered. The update itself is in QuorltopodEvents.cpp.
//
// The central daemon routes an event only from the connection that serves
// its source device; here the event must also fit the device: switch types
// from a switch, CEC types from a CEC's service processor naming no other
// box, a chassis trap only for a location inside the switch's own box. So
// no peer can rename, empty or change a box it does not report for.
#include "AsyncEvent.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {
bool isSwitchEvent(eNotificationType t) {
  return t >= IBSM && t <= IBPM;
}
bool isCecEvent(eNotificationType t) {
  return t >= CEC_NAME_CHANGE && t <= PORT_STATE_CHANGE;
}
}  // namespace

int Quorltopod::handleDevAsync(NmMsg& nm_req, bool& is_removed) {
  const int dev_id = nm_req.getSourceId();
  const int scmd = nm_req.getSubCommand();
  TOPO_TRACE(in_nm_appl_name, "got command=%d sub-cmd=%d from device-id=%d",
             static_cast<int>(nm_req.getCommand()), scmd, dev_id);
  if (scmd == ASYNC) {
    TOPO_TRACE(in_nm_appl_name, "ASYNC: dev-id=%d state=%d", dev_id,
               static_cast<int>(nm_req.getDestinationState()));
    const std::string payload = nm_req.getPayload();
    if (asyncSenderMayReport(dev_id, payload)) {
      logAsyncEvent(dev_id, payload);
      int rc = updateDbWithAsync(dev_id, payload);
      TOPO_TRACE(in_nm_appl_name, "updateDbWithAsync rc=%d", rc);
    }
  } else {
    TOPO_TRACE(in_nm_appl_name, "default: got unsupported sub-command=%d", scmd);
  }
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  if (rc < 0) TOPO_TRACE(in_nm_appl_name, "Failed unlock in_nm_queue. rc=%d", rc);
  is_removed = true;
  return rc;
}

bool Quorltopod::asyncSenderMayReport(int dev_id, const std::string& payload) {
  AsyncEvent ev;
  ev.read(payload, [](const std::string&) {});
  bool known = false;
  eDeviceType type = DEV_IB_SW;
  std::string dev_code, dev_mtms;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev != dev_list.end()) {
      known = true;
      type = dev->second.getDeviceType();
      dev_code = dev->second.getLocationCode();
      dev_mtms = dev->second.getMtms();
    }
  }
  if (!known) {
    TOPO_TRACE(in_nm_appl_name, "DEV_ASYNC from unknown device-id=%d event-type=%d. Drop event.",
               dev_id, static_cast<int>(ev.event_type));
    return false;
  }
  if (type != DEV_IB_SW && type != DEV_CEC_FSP) {
    TOPO_TRACE(in_nm_appl_name,
               "DEV_ASYNC from device-id=%d of type=%d, which reports no events. Drop event.",
               dev_id, static_cast<int>(type));
    return false;
  }
  if (isSwitchEvent(ev.event_type) && type != DEV_IB_SW) {
    TOPO_TRACE(in_nm_appl_name, "switch event-type=%d from device-id=%d, no switch. Drop event.",
               static_cast<int>(ev.event_type), dev_id);
    return false;
  }
  if (isCecEvent(ev.event_type)) {
    if (type != DEV_CEC_FSP) {
      TOPO_TRACE(in_nm_appl_name, "CEC event-type=%d from device-id=%d, no CEC. Drop event.",
                 static_cast<int>(ev.event_type), dev_id);
      return false;
    }
    // Before its first explore a CEC's box is known by its MTMS alone.
    const bool own_box =
        ev.box_loccode == dev_code || (dev_code.empty() && ev.box_loccode == dev_mtms);
    if (!ev.box_loccode.empty() && !own_box) {
      TOPO_TRACE(in_nm_appl_name,
                 "CEC event-type=%d from device-id=%d (%s) names box %s. Drop event.",
                 static_cast<int>(ev.event_type), dev_id, dev_code.c_str(), ev.box_loccode.c_str());
      return false;
    }
  }
  if (ev.event_type == SYSTEM) {
    const std::string code =
        buildLocCode(ev.box_loccode, dev_id, ev.box_slot, ev.box_port, ev.node_guid);
    if (parseBoxLocCode(code) != dev_code) {
      TOPO_TRACE(in_nm_appl_name,
                 "chassis trap from device-id=%d (%s) for %s outside its box. Drop event.", dev_id,
                 dev_code.c_str(), code.c_str());
      return false;
    }
  }
  return true;
}
