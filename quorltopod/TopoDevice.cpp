// TopoDevice: see TopoDevice.h.
#include "TopoDevice.h"

#include <set>

#include "TopoLine.h"

using namespace topo_line;

// The strings missing from this list start empty and show() writes them as "-" through orDash().
// The two prefixes start as "-" because show() writes them with asIs(), which would leave nothing
// after their labels.
TopoDevice::TopoDevice()
    : dev_id(0),
      exp_state(NO_EXP),
      box_state(BOX_POWER_UNKNOWN),
      box_sm_mode(NOT_ACTIVE),
      box_sm_admin(SM_ADMIN_NOT_SET),
      box_sm_priority(0),
      smm_node_guid("-"),
      assigned_lmc(0),
      assigned_prefix("-"),
      smm_prefix("-"),
      box_identify_led(LED_STATE_UNAVAILABLE),
      box_frame(0),
      ela_frame(0),
      box_cage(0),
      box_num_nodes(0),
      box_num_frus(0),
      backplane_chassis_id(0) {}

TopoDevice::~TopoDevice() = default;

// Builds one line in two stages: the fields shared by all boxes up to State, then the longer tail
// that only a box of type "SW" gets. An empty box_type has become "-" by then, so it takes the
// short form.
std::string TopoDevice::show(const std::string& box_ip_addr, bool isUp) const {
  const std::string type = orDash(box_type);
  size_t num_nodes = box_nodes.size();
  if (box_type == "CEC") {
    // A physical HCA and the logical nodes on it share one location code.
    std::set<std::string> codes;
    // Counts distinct codes instead of map entries: nodes with codes A, A and B give NumNodes 2.
    // Nodes with an empty code count together as one.
    for (const auto& n : box_nodes) codes.insert(n.second.location_code);
    num_nodes = codes.size();
  }
  std::string line = "Type: " + type;
  line += " Name: " + orDash(box_name);
  line += " LocationCode: " + orDash(box_loc_code);
  line += " Ip: " + orDash(box_ip_addr);
  line += " NumNodes: " + std::to_string(num_nodes);
  line += " Frame: ";
  // Only the frame turns 0 into "NA"; ElaFrame and Cage write a plain 0.
  line += box_frame == 0 ? std::string("NA") : std::to_string(box_frame);
  line += " ElaFrame: " + std::to_string(ela_frame);
  line += " Cage: " + std::to_string(box_cage);
  line += " State: ";
  // Other boxes end here with the number of box_state. A switch ignores box_state and takes its
  // State from isUp.
  if (type != "SW") {
    line += std::to_string(static_cast<int32_t>(box_state));
    line += "\n";
    return line;
  }
  line += isUp ? "4" : "7";
  line += " Model: " + orDash(box_model);
  line += " IdentifyLed: " + std::to_string(static_cast<int32_t>(box_identify_led));
  line += " LocalTime: " + orDash(box_local_time);
  line += " SwCurVersion: " + orDash(box_sw_cur_version);
  line += " SwPrevVersion: " + orDash(box_sw_pre_version);
  line += " SwNewVersion: " + orDash(box_sw_new_version);
  line += " SwSmMode: " + std::to_string(static_cast<int32_t>(box_sm_mode));
  line += " SwSmPriority: " + std::to_string(box_sm_priority);
  line += " AssignedLMC: " + std::to_string(assigned_lmc);
  // Unlike orDash(), asIs() gives nothing for an empty value, so a prefix set to empty leaves its
  // label with no text after it.
  line += " AssignedPrefix: " + asIs(assigned_prefix);
  line += " SmmPrefix: " + asIs(smm_prefix);
  line += " Backplane: SerialNum: " + orDash(backplane_sn);
  line += " PcaSerialNum: " + orDash(backplane_pca_sn);
  line += " PcaAssemblyNum: " + orDash(backplane_pca_asm_num);
  line += " FruNum: " + orDash(backplane_fru_num);
  line += " MacAddress: " + orDash(backplane_mac_adr);
  // Written without "0x" or leading zeros: 255 gives "ff".
  line += " ChassisId: " + lowerHex(backplane_chassis_id);
  // Elements follow in vector order on the same line, each writing only the fields of its own
  // env_type. An element of another type adds nothing, and the newline comes after the last one.
  for (const EnvInfo& e : box_environment) {
    const std::string id = std::to_string(e.env_id);
    const std::string status = std::to_string(static_cast<int32_t>(e.env_status));
    switch (e.env_type) {
      case ENV_TYPE_POWER:
        line += " EnvironmentalsPower: Id: " + id + " Status: " + status +
                " Type: " + asIs(e.pwr_type) + " Voltage: " + std::to_string(e.pwr_voltage);
        break;
      case ENV_TYPE_FAN:
        line += " EnvironmentalsFans: Id: " + id + " Status: " + status +
                " Speed: " + std::to_string(e.fan_speed);
        break;
      case ENV_TYPE_SENSOR:
        line += " EnvironmentalsSensors: Id: " + id + " Status: " + status +
                " SlotId: " + std::to_string(e.sensor_slot_id) +
                " Temperature: " + std::to_string(e.sensor_temperature);
        break;
      default:
        break;
    }
  }
  line += "\n";
  return line;
}

// Joins the FRUs in the order of their map keys. Nothing is added between them, so any separator
// has to come from FruInfo::show(). A box without FRUs gives an empty text.
std::string TopoDevice::showFrus() const {
  std::string out;
  for (const auto& f : box_frus) out += f.second.show();
  return out;
}

std::string TopoDevice::showLpars(const std::string& cec_loc_code) const {
  std::string out;
  if (box_type != "CEC") return out;
  std::set<std::string> written;
  for (const auto& n : box_nodes) {
    const NodeTopo& node = n.second;
    // This test stands before the insert so that a node of another type can't claim a name and
    // suppress the line of an LHCA node.
    if (node.node_type != LHCA) continue;
    // Names compare as stored, so nodes without a name share one line.
    if (!written.insert(node.lpar_name).second) continue;
    // Reached only for the first node with this name in key order, and its lpar_id is the one
    // written: nodes "a" with id 1 and "a" with id 2 give one line with LparID 1.
    out += "Name: " + orDash(node.lpar_name);
    out += " LocationCode: " + asIs(cec_loc_code);
    out += " LparID: " + std::to_string(node.lpar_id);
    out += "\n";
  }
  return out;
}
