// QuorltopodAsync: device asynchronous events (switch traps from the switch
// daemon, CEC, LPAR, HCA and port changes from the service-processor
// daemon). Each event is checked against its sender, then reported to the
// error log, then applied to the topology by its event type. An event is
// never answered.
//
// The central daemon routes an event only from the connection that serves
// its source device; here the event must also fit the device: switch types
// from a switch, CEC types from a CEC's service processor naming no other
// box, a chassis trap only for a location inside the switch's own box. So
// no peer can rename, empty or change a box it does not report for.
#include "AsyncEvent.h"
#include "MutexLock.h"
#include "Quorltopod.h"

#define A_TRACE(...) \
  nm_trace.trace(in_nm_appl_name, __PRETTY_FUNCTION__, __FILE__, __LINE__, VERSION, __VA_ARGS__)

namespace {
bool isSwitchEvent(eNotificationType t) {
  return t >= IBSM && t <= IBPM;
}
bool isCecEvent(eNotificationType t) {
  return t >= CEC_NAME_CHANGE && t <= PORT_STATE_CHANGE;
}
}  // namespace

int Quorltopod::processDevAsync(NmMsg& nm_req, bool& is_removed) {
  const int dev_id = nm_req.getSourceId();
  const int scmd = nm_req.getSubCommand();
  A_TRACE("got command=%d sub-cmd=%d from device-id=%d", static_cast<int>(nm_req.getCommand()),
          scmd, dev_id);
  if (scmd == ASYNC) {
    A_TRACE("ASYNC: dev-id=%d state=%d", dev_id, static_cast<int>(nm_req.getDestinationState()));
    const std::string payload = nm_req.getPayload();
    if (asyncSenderMayReport(dev_id, payload)) {
      logAsyncEvent(dev_id, payload);
      int rc = updateDbWithAsync(dev_id, payload);
      A_TRACE("updateDbWithAsync rc=%d", rc);
    }
  } else {
    A_TRACE("default: got unsupported sub-command=%d", scmd);
  }
  int rc = in_nm_queue.rmQueue(nm_req, nm_trace, in_nm_appl_name);
  if (rc < 0) A_TRACE("Failed unlock in_nm_queue. rc=%d", rc);
  is_removed = true;
  return rc;
}

bool Quorltopod::asyncSenderMayReport(int dev_id, const std::string& payload) {
  AsyncEvent ev;
  ev.read(payload, [](const std::string&) {});
  bool known = false;
  eDeviceType type = DEV_IB_SW;
  std::string dev_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev != dev_list.end()) {
      known = true;
      type = dev->second.getDeviceType();
      dev_code = dev->second.getLocationCode();
    }
  }
  if (!known) {
    A_TRACE("DEV_ASYNC from unknown device-id=%d event-type=%d. Drop event.", dev_id,
            static_cast<int>(ev.event_type));
    return false;
  }
  if (type != DEV_IB_SW && type != DEV_CEC_FSP) {
    A_TRACE("DEV_ASYNC from device-id=%d of type=%d, which reports no events. Drop event.", dev_id,
            static_cast<int>(type));
    return false;
  }
  if (isSwitchEvent(ev.event_type) && type != DEV_IB_SW) {
    A_TRACE("switch event-type=%d from device-id=%d, no switch. Drop event.",
            static_cast<int>(ev.event_type), dev_id);
    return false;
  }
  if (isCecEvent(ev.event_type)) {
    if (type != DEV_CEC_FSP) {
      A_TRACE("CEC event-type=%d from device-id=%d, no CEC. Drop event.",
              static_cast<int>(ev.event_type), dev_id);
      return false;
    }
    if (!ev.box_loccode.empty() && ev.box_loccode != dev_code) {
      A_TRACE("CEC event-type=%d from device-id=%d (%s) names box %s. Drop event.",
              static_cast<int>(ev.event_type), dev_id, dev_code.c_str(), ev.box_loccode.c_str());
      return false;
    }
  }
  if (ev.event_type == SYSTEM) {
    const std::string code =
        buildLocCode(ev.box_loccode, dev_id, ev.box_slot, ev.box_port, ev.node_guid);
    if (parseBoxLocCode(code) != dev_code) {
      A_TRACE("chassis trap from device-id=%d (%s) for %s outside its box. Drop event.", dev_id,
              dev_code.c_str(), code.c_str());
      return false;
    }
  }
  return true;
}

int Quorltopod::updateDbWithAsync(int dev_id, std::string dev_async_payload) {
  A_TRACE("********************** DEV-ASYNC from %d ************************", dev_id);
  AsyncEvent ev;
  ev.read(dev_async_payload,
          [this](const std::string& tag) { A_TRACE("unknown tag=%s", tag.c_str()); });
  if (ev.cut_short) A_TRACE("a raw value is cut short by the payload's end. Reading ends.");
  const std::string event_id_text = ev.eventIdText();
  A_TRACE(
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
  const unsigned event_id = static_cast<unsigned>(ev.event_id);
  switch (ev.event_type) {
    case IBSM:
      A_TRACE("***IBSM*** Switch event-type=%d->IBSM, trap-name=%d, event-id=0x%x. Process.",
              static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name), event_id);
      processIBSMTraps(ev.trap_name, dev_id, ev.box_loccode, ev.subnet_prefix, ev.node_guid,
                       ev.port_pkeys, ev.partition_type, ev.port_num);
      break;
    case IBSMA:
      A_TRACE("***IBSMA*** Switch event-type=%d->IBSMA, trap-name=%d, event-id=0x%x. Do Nothing.",
              static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name), event_id);
      break;
    case FC:
    case ETHERNET:
      break;
    case SYSTEM:
      A_TRACE("***SYSTEM*** Switch event-type=%d->SYSTEM, trap-name=%d, event-id=0x%x.",
              static_cast<int>(ev.event_type), static_cast<int>(ev.trap_name), event_id);
      ev.box_loccode = buildLocCode(ev.box_loccode, dev_id, ev.box_slot, ev.box_port, ev.node_guid);
      processSystemTraps(ev.trap_name, dev_id, ev.box_loccode, ev.subnet_prefix, ev.box_slot,
                         ev.sensor_id, event_id_text, ev.node_guid, ev.port_pkeys, ev.env_status,
                         ev.sensor_slot_id, ev.sensor_temperature);
      break;
    case IBPM:
      A_TRACE(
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
      retval = hcaPortChange(dev_id, ev, dev_async_payload, false);
      break;
    case PORT_STATE_CHANGE:
      retval = hcaPortChange(dev_id, ev, dev_async_payload, true);
      break;
    default:
      A_TRACE("default: unrecognized event type = %d", static_cast<int>(ev.event_type));
      break;
  }
  A_TRACE("************************* ASYNC DONE");
  return retval;
}

void Quorltopod::asyncWriteAndRefresh(const char* who, const std::string& table) {
  int rc = writeTopoDB(table);
  A_TRACE("%s: writeTopoDB rc=%d.", who, rc);
  NmMsg refresh_msg(appl_name, &nm_trace);
  refresh_msg.msgRefreshGui(0, REFRESH_TOPO);
  // The notice goes out after a failed write too: the console reads the
  // file it has.
  int qrc = out_nm_queue.addQueue(refresh_msg, nm_trace, in_nm_appl_name);
  A_TRACE("%s: auto refresh rc=%d and done.", who, qrc);
}

bool Quorltopod::asyncFullExplore(int dev_id, eAsyncExploreType kind) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev == dev_list.end()) return false;
  dev->second.setAsyncExplore(kind);
  return true;
}

std::string Quorltopod::asyncDevLocCode(int dev_id, bool* found) {
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (found != nullptr) *found = dev != dev_list.end();
  return dev == dev_list.end() ? std::string() : dev->second.getLocationCode();
}
