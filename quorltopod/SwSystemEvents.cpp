// SwSystemEvents: chassis traps of a switch: resets, link and port
// changes, cards, power supplies, fans, sensors, temperature alarms and the
// switch's own subnet manager stopping or stepping down. A trap changes a
// box's environment or subnet role in place (then TopoDB is rewritten and a
// refresh queued), or asks for an explore of the switch, of the masters or
// of one port through its master.
#include <cctype>

#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {

// The two switch families: the fans of "120" and "700" sit in the power
// supplies, those of "270" and "708" in fan modules. A trap names the
// supply ("-E") or the module ("-A"); module or supply 1 holds fans 1 and
// 2, 2 holds fans 3 and 4.
struct ModelFamily {
  // Compared as a whole string in familyOf, so a model such as "1200" does not match "120".
  const char* model;
  // Must be exactly two characters long: splitByMarker starts reading the number two characters
  // after the place where the marker begins.
  const char* fan_marker;
  // When true, a supply that goes down takes its two fans down with it in systemTrapPowerSupply,
  // and systemTrapFan accepts only unit numbers 1 and 2.
  bool fans_in_supply;
};
const ModelFamily kFamilies[] = {
    {"120", "-E", true},
    {"700", "-E", true},
    {"270", "-A", false},
    {"708", "-A", false},
};
// Returns a pointer into the constant table, so the caller may keep it and must not free it. Any
// model outside the table gives nullptr, which both callers test before they use the family.
const ModelFamily* familyOf(const std::string& model) {
  for (const auto& f : kFamilies) {
    if (model == f.model) return &f;
  }
  return nullptr;
}

// Splits "box-P1-E2" by the marker into the number after it and the code
// before "-P"; the code stays whole when the marker is absent.
bool splitByMarker(std::string& loc_code, const char* marker, uint32_t& number) {
  // The search starts at index 1, so a marker at the very start of the code is not taken. On a
  // miss, number keeps the value the caller gave it, which is why callers set it to 0 first.
  const std::string::size_type m = loc_code.find(marker, 1);
  if (m == std::string::npos) return false;
  // Copied out before loc_code is shortened below; the cut at "-P" would drop these characters
  // too. For "box-P1-E2" this is "2", and the caller ends up with number 2 and code "box".
  const std::string digits = loc_code.substr(m + 2);
  uint64_t v = 0;
  for (char c : digits) {
    // Reading stops at the first character that is not a digit, so "2-T1" gives 2. With no digit
    // at all the number is 0, which fansOfUnit turns into no fans. The cast is needed because
    // isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Capping on every round keeps the 64-bit value from wrapping on a long digit string: the
    // largest next value is 4294967295 * 10 + 9, which still fits. It also keeps the cast to 32
    // bits from turning a huge number into a small valid one.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  number = static_cast<uint32_t>(v);
  const std::string::size_type p = loc_code.find("-P");
  if (p != std::string::npos) loc_code = loc_code.substr(0, p);
  return true;
}

// The fans of fan module or power supply `n`: 1 gives fans 1 and 2, 2 gives
// fans 3 and 4, none for other numbers.
void fansOfUnit(uint32_t n, uint32_t& f1, uint32_t& f2) {
  // Both ids are cleared first, so 0 means "no fan" to the callers.
  f1 = f2 = 0;
  if (n == 1) {
    f1 = 1;
    f2 = 2;
  } else if (n == 2) {
    f1 = 3;
    f2 = 4;
  }
}

// Gives the text that processSystemTraps puts after "SYSTEM-" in its trace lines. The strings are
// literals, so the pointer stays valid; a value without a case gets the fallback name instead of a
// null pointer.
const char* systemName(eTrapName t) {
  switch (t) {
    case TRAP_SENSOR:
      return "TRAP_SENSOR";
    case TRAP_COLD_START:
      return "TRAP_COLD_START";
    case TRAP_WARM_START:
      return "TRAP_WARM_START";
    case TRAP_LINK_UP:
      return "TRAP_LINK_UP";
    case TRAP_LINK_DOWN:
      return "TRAP_LINK_DOWN";
    case TRAP_AUTHENTICATION_FAILURE:
      return "TRAP_AUTHENTICATION_FAILURE";
    case TRAP_CARD_DOWN:
      return "TRAP_CARD_DOWN";
    case TRAP_CARD_UP:
      return "TRAP_CARD_UP";
    case TRAP_POWER_SUPPLY_DOWN:
      return "TRAP_POWER_SUPPLY_DOWN";
    case TRAP_FAN_DOWN:
      return "TRAP_FAN_DOWN";
    case TRAP_TEMPERATURE:
      return "TRAP_TEMPERATURE";
    case TRAP_CARD_INSERT:
      return "TRAP_CARD_INSERT";
    case TRAP_CARD_REMOVE:
      return "TRAP_CARD_REMOVE";
    case TRAP_TS_EVENTS_SM_TERMINATED:
      return "TRAP_TS_EVENTS_SM_TERMINATED";
    case TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE:
      return "TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE";
    case TRAP_TS_EVENTS_CARD_ADMIN_DOWN:
      return "TRAP_TS_EVENTS_CARD_ADMIN_DOWN";
    case TRAP_TS_EVENTS_PORT_ADMIN_DOWN:
      return "TRAP_TS_EVENTS_PORT_ADMIN_DOWN";
    case TRAP_TS_EVENTS_HARDWARE_ERROR:
      return "TRAP_TS_EVENTS_HARDWARE_ERROR";
    case TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT:
      return "TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT";
    case TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT:
      return "TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT";
    case TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT:
      return "TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT";
    case TRAP_POWER_SUPPLY_UP:
      return "TRAP_POWER_SUPPLY_UP";
    case TRAP_FAN_UP:
      return "TRAP_FAN_UP";
    default:
      return "TRAP_NAME_UNKNOWN";
  }
}

}  // namespace

// Only marks the device for a full re-explore; the exploring itself is not done here. The device's
// current exploring state is traced but does not change the outcome. An unknown device also
// returns 0, so the result does not tell the two cases apart.
int Quorltopod::switchReset(int dev_id) {
  TOPO_TRACE(in_nm_appl_name, "switchReset: dev_id=%d", dev_id);
  // Held to the end of the method, since the iterator into dev_list is used up to the last step.
  quorl::MutexLock lock(&devs_map_mutex);
  auto dev = dev_list.find(dev_id);
  if (dev == dev_list.end()) return 0;
  TOPO_TRACE(in_nm_appl_name, "dev_id=%d device loc-code=%s is-exploring-%d. start re-explore.",
             dev_id, dev->second.getLocationCode().c_str(), dev->second.isExploring() ? 1 : 0);
  dev->second.setAsyncExplore(ASYNC_EXP_FULL);
  TOPO_TRACE(in_nm_appl_name, "set device=%d for full re-explore --> Succeeded.", dev_id);
  return 0;
}

// Picks one handler by trap name and returns 0 whatever the handler found. Handlers get the
// location code as the trap carried it, so each cuts it down to the box, card or port it needs. Up
// and down traps of fans and supplies share a handler and differ by a flag.
int Quorltopod::processSystemTraps(eTrapName trap_name, int dev_id, std::string box_loccode,
                                   std::string subnet_prefix, int box_slot, int sensor_id,
                                   std::string eventID_str, std::string node_guid,
                                   std::string port_pkeys, eEnvStatus env_status,
                                   uint32_t sensor_slot_id, uint32_t sensor_temp) {
  TOPO_TRACE(
      in_nm_appl_name,
      "SYSTEM: trap-name=%d dev_id=%d trap_loc_code=%s prefix=%s slot=%d sensor-id=%d "
      "event-id=%s node-guid=%s partitions=%s env_status=%d sensor_slot_id=%d sensor_temp=%d.",
      static_cast<int>(trap_name), dev_id, box_loccode.c_str(), subnet_prefix.c_str(), box_slot,
      sensor_id, eventID_str.c_str(), node_guid.c_str(), port_pkeys.c_str(),
      static_cast<int>(env_status), static_cast<int>(sensor_slot_id),
      static_cast<int>(sensor_temp));
  // This string must live until the handler returns, because w points into it and is passed down
  // as the label for the trace and for asyncWriteAndRefresh.
  const std::string who = std::string("SYSTEM-") + systemName(trap_name);
  const char* w = who.c_str();

  switch (trap_name) {
    case TRAP_COLD_START:
    case TRAP_WARM_START:
    case TRAP_TS_EVENTS_ADMIN_INITIATED_REBOOT:
    case TRAP_TS_EVENTS_SOFTWARE_INITIATED_REBOOT:
    case TRAP_TS_EVENTS_HARDWARE_INITIATED_REBOOT:
      systemTrapReset(dev_id, box_loccode, w);
      return 0;
    case TRAP_LINK_UP:
    case TRAP_LINK_DOWN:
    case TRAP_TS_EVENTS_PORT_ADMIN_DOWN:
      systemTrapPortExplore(dev_id, box_loccode, w);
      return 0;
    case TRAP_AUTHENTICATION_FAILURE:
    case TRAP_TS_EVENTS_CARD_ADMIN_DOWN:
    case TRAP_TS_EVENTS_HARDWARE_ERROR:
      TOPO_TRACE(in_nm_appl_name, "%s: Do nothing.", w);
      return 0;
    case TRAP_CARD_INSERT:
    case TRAP_CARD_REMOVE:
      TOPO_TRACE(in_nm_appl_name, "%s: Do Nothing.", w);
      return 0;
    case TRAP_TEMPERATURE:
      systemTrapFullExplore(dev_id, w);
      return 0;
    case TRAP_CARD_UP:
      systemTrapCardUp(dev_id, box_loccode, w);
      return 0;
    case TRAP_CARD_DOWN:
      systemTrapCardDown(dev_id, box_loccode, w);
      return 0;
    case TRAP_POWER_SUPPLY_DOWN:
    case TRAP_POWER_SUPPLY_UP:
      systemTrapPowerSupply(trap_name == TRAP_POWER_SUPPLY_DOWN, dev_id, box_loccode, w);
      return 0;
    case TRAP_FAN_DOWN:
    case TRAP_FAN_UP:
      systemTrapFan(trap_name == TRAP_FAN_DOWN, dev_id, box_loccode, w);
      return 0;
    case TRAP_SENSOR:
      systemTrapSensor(dev_id, box_loccode, box_slot, sensor_id, env_status, sensor_slot_id,
                       sensor_temp, w);
      return 0;
    case TRAP_TS_EVENTS_SM_TERMINATED:
    case TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE:
      // A terminated subnet manager leaves the box NOT_ACTIVE, one that stepped down leaves it
      // STANDBY; the rest of the handling is the same for both.
      systemTrapSmState(trap_name == TRAP_TS_EVENTS_SM_TERMINATED ? NOT_ACTIVE : STANDBY, dev_id,
                        w);
      return 0;
    default:
      TOPO_TRACE(in_nm_appl_name, "No trap-name -> ignore it.");
      return 0;
  }
}

// The steps below trace as processSystemTraps: the trace has always shown
// a chassis trap's lines under the handler's name.

void Quorltopod::systemTrapFullExplore(int dev_id, const char* w) {
  // The trace appears only when the request was accepted. A refusal is silent here, and the
  // handlers that call this go on with their own updates regardless.
  if (asyncFullExplore(dev_id))
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: set device=%d for full re-explore.",
                  w, dev_id);
}

void Quorltopod::systemTrapReset(int dev_id, const std::string& box_loccode, const char* w) {
  TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: loc-code=%s", w, box_loccode.c_str());
  int rc = switchReset(dev_id);
  TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: switchReset dev_id=%d rc=%d", w, dev_id,
                rc);
}

void Quorltopod::systemTrapPortExplore(int dev_id, const std::string& port_loc_code,
                                       const char* w) {
  // The location code is passed on uncut, because the request is for the single port it names and
  // not for the whole box.
  int rc = queueExploreMasterPortRequest(port_loc_code, dev_id);
  TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                "%s: queueExploreMasterPortRequest port=%s rc=%d", w, port_loc_code.c_str(), rc);
}

// Asks for a re-explore of the switch, then, if the box has no entry in sm_subnets, for an explore
// of the masters of its prefix. An unknown device is traced but does not stop the second step.
void Quorltopod::systemTrapCardUp(int dev_id, const std::string& card_loc_code, const char* w) {
  const std::string box_loccode = parseBoxLocCode(card_loc_code);
  if (!asyncFullExplore(dev_id)) {
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                  "SYSTEM-TRAP_CARD_UP: device dev_id=%d is not found", dev_id);
  }
  // sm_subnets is keyed by box location code, so a hit means this box already has a subnet
  // recorded and the masters need no new search.
  if (sm_subnets.count(box_loccode) != 0) return;
  auto box = topo_devices.find(box_loccode);
  // A box that is not in topo_devices yields an empty prefix, and exploreMasterSMMs is still
  // called with it.
  const std::string smm_prefix = box == topo_devices.end() ? std::string() : box->second.smm_prefix;
  int rc = 0;
  {
    // The inner block limits the lock to the explore call, so the trace below runs after it is
    // released.
    quorl::MutexLock lock(&devs_map_mutex);
    rc = exploreMasterSMMs(smm_prefix);
  }
  TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                "%s: exploreMasterSMMs card=%s prefix=%s rc=%d", w, card_loc_code.c_str(),
                smm_prefix.c_str(), rc);
}

// Takes the lost card's ports out of the subnet kept under its box and falls back to a full
// re-explore when none was found there. While the device is being explored, the port update is
// skipped and another full explore is requested instead.
void Quorltopod::systemTrapCardDown(int dev_id, const std::string& card_loc_code, const char* w) {
  const std::string box_loccode = parseBoxLocCode(card_loc_code);
  bool is_exploring = false;
  bool dev_known = false;
  {
    // The two flags carry the device's state out of the locked block, so no dev_list iterator is
    // used after the lock is released.
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev != dev_list.end()) {
      dev_known = true;
      if (dev->second.isExploring()) {
        is_exploring = true;
        dev->second.setAsyncExplore(ASYNC_EXP_FULL);
      }
    }
  }
  auto box = topo_devices.find(box_loccode);
  // Changing ports in the middle of an explore is avoided here; the full explore requested above
  // covers that case.
  if (box != topo_devices.end() && !is_exploring) {
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: box=%s is-master=%d", w,
                  box_loccode.c_str(), box->second.box_sm_mode == MASTER ? 1 : 0);
    bool update_db = false;
    auto subnet = sm_subnets.find(box_loccode);
    if (subnet != sm_subnets.end()) {
      update_db = cardDownTakeBackPorts(box->second, subnet->second, card_loc_code);
    }
    if (update_db) {
      // TABLE_NODE because ports of nodes changed; the power, fan, sensor and subnet manager
      // handlers pass TABLE_CHASSIS.
      asyncWriteAndRefresh(w, TABLE_NODE);
    } else if (dev_known && asyncFullExplore(dev_id)) {
      TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                    "SYSTEM-TRAP_CARD_DOWN: not updated. set device=%d for full re-explore --> "
                    "Succeeded.",
                    dev_id);
    }
  }
  // Runs in every case, even when the box is unknown or its device is being explored.
  updateSubnetAndNeighbor();
}

// Returns true if at least one port of the card was found in the subnet. For a link from node A
// port 1 to node B port 7, port 7 of B loses its master info, port 1 of A is erased from the
// subnet, and the box's own record of port 1 loses its master info. Ports that the subnet does not
// hold are left as they are.
bool Quorltopod::cardDownTakeBackPorts(TopoDevice& box, SmSubnet& subnet,
                                       const std::string& card_loc_code) {
  bool update_db = false;
  auto& sm_nodes = subnet.sm_nodes;
  for (auto& n : box.box_nodes) {
    // Needs the full card code, not the box code: nodes on the box's other cards keep their ports.
    if (n.second.location_code != card_loc_code) continue;
    for (auto& p : n.second.ports) {
      PortTopo& own = p.second;
      auto smn = sm_nodes.find(own.node_guid);
      if (smn == sm_nodes.end()) continue;
      auto smp = smn->second.ports.find(own.id);
      if (smp == smn->second.ports.end()) continue;
      TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                    "\tCARD_DOWN: port node-guid=%s id=%d nbr node-guid=%s id=%d",
                    own.node_guid.c_str(), static_cast<int>(own.id), own.nbr_node_guid.c_str(),
                    static_cast<int>(own.nbr_id));
      // Done before own is reset below, since the neighbour's GUID and port id are read from own.
      // A neighbour outside this subnet is skipped, and the port is still taken out.
      auto nbn = sm_nodes.find(own.nbr_node_guid);
      if (nbn != sm_nodes.end()) {
        auto nbp = nbn->second.ports.find(own.nbr_id);
        if (nbp != nbn->second.ports.end()) nbp->second.removeMasterInfo();
      }
      // The neighbour may be the same node: look the port up again.
      auto again = sm_nodes.find(own.node_guid);
      // Erases from the subnet's map while the loop walks the box's map, so the loop's iterators
      // stay valid. The node entry remains even if this was its last port.
      if (again != sm_nodes.end()) again->second.ports.erase(own.id);
      own.removeMasterInfo();
      update_db = true;
    }
  }
  return update_db;
}

// Takes the location code by value because splitByMarker shortens it to the box code, the key for
// topo_devices. For a down trap "box-P1-E2" on a "120", supply 2 goes down with voltage 0, and
// fans 3 and 4 go down with speed 0. An up trap sets only the supply's status and leaves voltage
// and fans untouched.
void Quorltopod::systemTrapPowerSupply(bool down, int dev_id, std::string box_loccode,
                                       const char* w) {
  uint32_t power_id_int = 0;
  if (splitByMarker(box_loccode, "-E", power_id_int)) {
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                  "%s: extracted power_id_int=%d from box_loccode=%s.", w,
                  static_cast<int>(power_id_int), box_loccode.c_str());
  }
  // Must follow the split, so that the model is looked up by the shortened code.
  const ModelFamily* family = familyOf(getBoxModel(box_loccode));
  // Asked for before the box lookup, so the switch is explored again even if the box is not in
  // topo_devices yet.
  if (!down) systemTrapFullExplore(dev_id, w);
  auto box = topo_devices.find(box_loccode);
  if (box == topo_devices.end()) return;
  // The supply's own fans are known from its number, whatever the order
  // of the entries.
  uint32_t fan_id1 = 0, fan_id2 = 0;
  // For other models, and for up traps, both ids stay 0 and the fan branch in the loop below is
  // switched off.
  if (down && family != nullptr && family->fans_in_supply) {
    fansOfUnit(power_id_int, fan_id1, fan_id2);
  }
  for (auto& e : box->second.box_environment) {
    if (e.env_type == ENV_TYPE_POWER && e.env_id == power_id_int) {
      if (down) {
        e.env_status = ENV_STATUS_DOWN;
        e.pwr_voltage = 0;
      } else {
        e.env_status = ENV_STATUS_UP;
      }
      TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: power supply=%d status=%d.", w,
                    static_cast<int>(e.env_id), static_cast<int>(e.env_status));
    } else if (down && fan_id1 != 0 && e.env_type == ENV_TYPE_FAN &&
               (e.env_id == fan_id1 || e.env_id == fan_id2)) {
      e.env_status = ENV_STATUS_DOWN;
      e.fan_speed = 0;
      TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: fan=%d of power supply=%d down.", w,
                    static_cast<int>(e.env_id), static_cast<int>(power_id_int));
    }
  }
  // Outside the loop, so one trap causes one write however many entries changed. It also runs when
  // no entry matched, as long as the box is known.
  asyncWriteAndRefresh(w, TABLE_CHASSIS);
}

// Turns the unit number in the code into fan ids and sets the matching entries. On a "270", "-A2"
// means fans 3 and 4; on a "120", "-E1" means fans 1 and 2. An unlisted model leaves both ids at
// 0, so no entry changes.
void Quorltopod::systemTrapFan(bool down, int dev_id, std::string box_loccode, const char* w) {
  if (!down) systemTrapFullExplore(dev_id, w);
  const ModelFamily* family = familyOf(getBoxModel(box_loccode));
  uint32_t fan_id_int = 0, fan_id_int2 = 0;
  if (family != nullptr) {
    uint32_t unit = 0;
    // The result can be ignored: without the marker, unit stays 0 and no fan is selected.
    splitByMarker(box_loccode, family->fan_marker, unit);
    fansOfUnit(unit, fan_id_int, fan_id_int2);
    if (fan_id_int == 0 && !family->fans_in_supply && unit != 0) {
      // A number beyond the two modules names a fan as it stands.
      fan_id_int = unit;
      // Fans 3 and 4 are handled as a pair whichever one is named: 3 gives 3 and 4, 4 gives 4 and
      // 3.
      fan_id_int2 = unit == 3 ? 4 : unit == 4 ? 3 : 0;
    }
  }
  TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: box=%s fans=%d,%d", w,
                box_loccode.c_str(), static_cast<int>(fan_id_int), static_cast<int>(fan_id_int2));
  auto box = topo_devices.find(box_loccode);
  if (box == topo_devices.end()) return;
  TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: found box=%s", w, box_loccode.c_str());
  for (auto& e : box->second.box_environment) {
    // A first id of 0 means no fan was identified, so every entry is passed over and nothing is
    // written.
    if (e.env_type != ENV_TYPE_FAN || fan_id_int == 0 ||
        (e.env_id != fan_id_int && e.env_id != fan_id_int2)) {
      continue;
    }
    e.env_status = down ? ENV_STATUS_DOWN : ENV_STATUS_UP;
    // An up trap leaves the speed alone, since the trap carries no reading; the re-explore was
    // requested at the top.
    if (down) e.fan_speed = 0;
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: fan=%d status=%d.", w,
                  static_cast<int>(e.env_id), static_cast<int>(e.env_status));
    // Inside the loop, so it is requested once for each matching fan and not at all when none
    // matches.
    asyncWriteAndRefresh(w, TABLE_CHASSIS);
  }
}

void Quorltopod::systemTrapSensor(int dev_id, const std::string& box_loccode, int box_slot,
                                  int sensor_id, eEnvStatus env_status, uint32_t sensor_slot_id,
                                  uint32_t sensor_temp, const char* w) {
  // The sign test must come before the cast to uint32_t below, where -1 would become 4294967295.
  if (sensor_id <= 0 || sensor_slot_id == 0) {
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                  "SYSTEM-TRAP_SENSOR: neither sensor_id or sensor_slot_id. Break.");
    return;
  }
  // Requested before the lookup, so a sensor without an entry still gets its switch explored.
  systemTrapFullExplore(dev_id, w);
  // The completed code names the sensor's card: its box holds the entry.
  auto box = topo_devices.find(parseBoxLocCode(box_loccode));
  if (box == topo_devices.end()) return;
  for (auto& e : box->second.box_environment) {
    // Both the sensor id and the slot must match, so sensors that share an id in different slots
    // stay apart.
    if (e.env_type != ENV_TYPE_SENSOR || e.env_id != static_cast<uint32_t>(sensor_id) ||
        e.sensor_slot_id != sensor_slot_id) {
      continue;
    }
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name,
                  "found sensor_id=%d and box_slot=%d sensor_slot_id=%d->status=%d temperature=%d.",
                  sensor_id, box_slot, static_cast<int>(sensor_slot_id),
                  static_cast<int>(env_status), static_cast<int>(sensor_temp));
    e.env_status = env_status;
    e.sensor_temperature = sensor_temp;
    asyncWriteAndRefresh(w, TABLE_CHASSIS);
  }
}

// Finds the box through the device's own location code, not through the one in the trap. It then
// sets the box's role, drops the subnet kept under that box, and clears the master from the boxes
// that pointed to it. An unknown device, or one without a location code, changes nothing in the
// topology.
void Quorltopod::systemTrapSmState(eSmMode mode, int dev_id, const char* w) {
  std::string dev_loc_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto dev = dev_list.find(dev_id);
    if (dev == dev_list.end()) return;
    if (dev->second.isExploring()) dev->second.setAsyncExplore(ASYNC_EXP_FULL);
    // Copied under the lock, because the device entry must not be touched once the block ends.
    dev_loc_code = dev->second.getLocationCode();
  }
  if (dev_loc_code.empty()) return;
  auto box = topo_devices.find(dev_loc_code);
  if (box != topo_devices.end()) {
    box->second.box_sm_mode = mode;
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: box=%s sm-mode=%d", w,
                  dev_loc_code.c_str(), static_cast<int>(mode));
  }
  std::string old_smm_node_guid;
  auto subnet = sm_subnets.find(dev_loc_code);
  if (subnet != sm_subnets.end()) {
    // Must be read before the erase, which invalidates the subnet iterator; the loop below needs
    // it to find the boxes that used this master.
    old_smm_node_guid = subnet->second.master_node_guid;
    sm_subnets.erase(subnet);
    TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: subnet of master=%s removed", w,
                  dev_loc_code.c_str());
  }
  // Without this test, an empty GUID would match the boxes that have no master and trace them as
  // losing one.
  if (!old_smm_node_guid.empty()) {
    for (auto& b : topo_devices) {
      if (b.second.smm_node_guid != old_smm_node_guid) continue;
      b.second.smm_node_guid.clear();
      TOPO_TRACE_AS("processSystemTraps", in_nm_appl_name, "%s: box=%s loses its master", w,
                    b.first.c_str());
    }
  }
  asyncWriteAndRefresh(w, TABLE_CHASSIS);
}
