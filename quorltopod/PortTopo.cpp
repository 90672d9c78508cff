// PortTopo: see PortTopo.h.
#include "PortTopo.h"

#include "TopoLine.h"

using namespace topo_line;

// Keeps a port's current values, which show() writes, beside loc_ copies of its states and
// neighbour. updateMasterInfo() lays another port record's view over the current values, and
// removeMasterInfo() goes back to the loc_ copies. In both, a state of zero carries no information
// and leaves the current state alone.
PortTopo::PortTopo()
    : index(0),
      id(0),
      port_admin_status(NO_PORT_ADMIN_STATE_CHANGE),
      loc_port_state(NO_PORT_STATE_CHANGE),
      loc_port_physical_state(NO_PHYSICAL_STATE_CHANGE),
      port_physical_state(NO_PHYSICAL_STATE_CHANGE),
      port_state(NO_PORT_STATE_CHANGE),
      width_enabled(0),
      width_active(0),
      width_supported(0),
      nbr_id(0),
      loc_nbr_id(0),
      nbr_node_type(UNKNOWN),
      diag_mode(false),
      interface_type(CABLE),
      pnbr(nullptr) {}

PortTopo::~PortTopo() = default;

std::string PortTopo::show(const std::string& port_type) const {
  std::string line = "NodeGuid: " + orDash(node_guid);
  line += " LocationCode: " + orDash(port_location_code);
  line += " Port: " + numOrDash(index);
  line += " SmmId: " + numOrDash(id);
  line += " PortType: " + orDash(port_type);
  line += " PortGuid: " + orDash(port_guid);
  line += " Partitions: " + orDash(partitions);
  line += " PortState: " + std::to_string(static_cast<int32_t>(port_state));
  line += " PortPhysState: " + std::to_string(static_cast<int32_t>(port_physical_state));
  line += " PortAdmin: " + std::to_string(static_cast<int32_t>(port_admin_status));
  line += " Subnet: " + orNa(subnet_prefix);
  line += " NbrLocationCode: ";
  // Without a neighbour GUID the location is not written, since updateMasterInfo() can empty the
  // GUID while nbr_location_code still holds an earlier text.
  line += !nbr_node_guid.empty() ? orDash(nbr_location_code) : std::string("-");
  line += " NbrNodeGuid: " + orDash(nbr_node_guid);
  line += " NbrPortIndex: " + numOrDash(nbr_id);
  line += " WidthActive: " + numOrDash(width_active);
  line += " WidthSupported: " + numOrDash(width_supported);
  line += " WidthEnabled: " + numOrDash(width_enabled);
  line += " InterfaceType: ";
  line +=
      interface_type == 0 ? std::string("-") : std::to_string(static_cast<int32_t>(interface_type));
  line += " BaseLID: ";
  // Decided by the port_type argument, not by a field, so the caller's text must be exactly "LHCA"
  // for the LID to appear.
  line += port_type == "LHCA" ? orDash(base_lid) : std::string("-");
  line += "\n";
  return line;
}

// The loc_ fields must stay untouched here, because removeMasterInfo() restores from them.
void PortTopo::updateMasterInfo(const PortTopo& smm_port, const std::string& prefix) {
  if (smm_port.port_physical_state != 0) port_physical_state = smm_port.port_physical_state;
  if (smm_port.port_state != 0) port_state = smm_port.port_state;
  // From here on values are copied untested, so a zero or empty one replaces what the port had.
  width_enabled = smm_port.width_enabled;
  width_active = smm_port.width_active;
  width_supported = smm_port.width_supported;
  partitions = smm_port.partitions;
  base_lid = smm_port.base_lid;
  nbr_id = smm_port.nbr_id;
  nbr_node_guid = smm_port.nbr_node_guid;
  nbr_node_type = smm_port.nbr_node_type;
  subnet_prefix = prefix;
}

void PortTopo::removeMasterInfo() {
  // With loc_port_state 0 and port_state 4, the 4 stays; a nonzero loc_port_state replaces it.
  if (loc_port_state != 0) port_state = loc_port_state;
  if (loc_port_physical_state != 0) port_physical_state = loc_port_physical_state;
  nbr_id = loc_nbr_id;
  nbr_node_guid = loc_nbr_node_guid;
  // There is no loc_ copy of the neighbour's type to return to, so it becomes unknown.
  nbr_node_type = UNKNOWN;
  nbr_location_code.clear();
  subnet_prefix.clear();
  partitions.clear();
}
