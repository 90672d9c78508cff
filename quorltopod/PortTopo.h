// PortTopo: one port of a node, in two views: the view the box itself
// reported (the loc_ fields, always kept) and the view of the master subnet
// manager of its subnet, which takes over the current fields while it is
// applied (updateMasterInfo) and leaves them on removeMasterInfo. A state of
// 0 means "not known" and never overwrites a known state.
#ifndef QUORL_PORT_TOPO_H
#define QUORL_PORT_TOPO_H

#include <cstdint>
#include <string>

#include "NmMsgEnums.h"

class PortTopo {
 public:
  PortTopo();
  ~PortTopo();

  // One line of the database's "Ports:" section; `port_type` is the text of
  // the owning node's type ("-" when empty).
  std::string show(const std::string& port_type) const;
  // Applies the master's record of this port; `prefix` is its subnet's.
  void updateMasterInfo(const PortTopo& smm_port, const std::string& prefix);
  // Back to the box's own view.
  void removeMasterInfo();
  // The box's own view changes nothing here.
  void updateLocalInfo(const PortTopo& /*cec_port*/) {}
  void setToDiagnoseMode() { diag_mode = true; }
  void clearDiagnoseMode() { diag_mode = false; }

  uint16_t index;
  uint16_t id;
  std::string node_guid;
  std::string port_location_code;
  std::string node_location_code;
  ePortAdminStatus port_admin_status;
  std::string subnet_prefix;
  ePortState loc_port_state;
  ePortPhysicalState loc_port_physical_state;
  std::string port_guid;
  ePortPhysicalState port_physical_state;
  ePortState port_state;
  uint32_t width_enabled;
  uint32_t width_active;
  uint32_t width_supported;
  std::string partitions;
  uint16_t nbr_id;
  uint16_t loc_nbr_id;
  std::string nbr_port_guid;
  std::string nbr_node_guid;
  std::string loc_nbr_node_guid;
  eNodeType nbr_node_type;
  std::string nbr_location_code;
  std::string prev_nbr_location_code;
  // Under loop-back diagnosis: its events are not reported.
  bool diag_mode;
  eInterfaceType interface_type;
  std::string base_lid;
  // The neighbour's record: copied with the port, never followed.
  PortTopo* pnbr;
};

#endif
