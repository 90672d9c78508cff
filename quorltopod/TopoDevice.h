// TopoDevice: one box of the fabric (a switch chassis or a CEC) as its
// explores reported it, keyed in the daemon's `topo_devices` by its box
// location code. It owns its environmental elements, FRUs and nodes.
// show(), showFrus() and showLpars() give its lines of the database's
// "Chassis:", "Frus:" and "LPAR:" sections.
#ifndef QUORL_TOPO_DEVICE_H
#define QUORL_TOPO_DEVICE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "EnvInfo.h"
#include "FruInfo.h"
#include "NmMsgEnums.h"
#include "NodeTopo.h"

class TopoDevice {
 public:
  TopoDevice();
  ~TopoDevice();

  // The Chassis line: `box_ip_addr` is the device's address text, `isUp`
  // whether its device is up (a switch writes State 4 or 7 from it).
  std::string show(const std::string& box_ip_addr, bool isUp) const;
  std::string showFrus() const;
  // One line per distinct LPAR name of the LHCA nodes of a CEC (empty for
  // other boxes); the writer passes the box's own location code.
  std::string showLpars(const std::string& cec_loc_code) const;

  std::string box_loc_code;
  int32_t dev_id;
  eExploreState exp_state;
  std::string box_name;
  std::string box_type;
  eBoxPower box_state;
  eSmMode box_sm_mode;
  eSmAdmin box_sm_admin;
  uint16_t box_sm_priority;
  std::string smm_node_guid;
  int32_t assigned_lmc;
  std::string assigned_prefix;
  std::string smm_prefix;
  std::string box_model;
  std::string box_local_time;
  std::string box_sw_cur_version;
  std::string box_sw_pre_version;
  std::string box_sw_new_version;
  eChassisLedState box_identify_led;
  uint16_t box_frame;
  uint16_t ela_frame;
  uint16_t box_cage;
  uint16_t box_num_nodes;
  uint16_t box_num_frus;
  std::string backplane_sn;
  std::string backplane_pca_sn;
  std::string backplane_pca_asm_num;
  std::string backplane_fru_num;
  std::string backplane_mac_adr;
  uint64_t backplane_chassis_id;
  std::vector<EnvInfo> box_environment;
  std::map<std::string, FruInfo> box_frus;
  std::map<std::string, NodeTopo> box_nodes;
};

#endif
