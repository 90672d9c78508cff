// SmSubnet: one InfiniBand subnet as its master subnet manager reports it,
// keyed in the daemon's `sm_subnets` by the location code of the switch that
// runs the master. show() gives its line of the "ClusterNetwork:" section.
#ifndef QUORL_SM_SUBNET_H
#define QUORL_SM_SUBNET_H

#include <cstdint>
#include <map>
#include <string>

#include "SmDevice.h"

class SmSubnet {
 public:
  SmSubnet();
  ~SmSubnet();

  // Empties the texts and the nodes; lmc back to -1 (unknown).
  void clear();
  std::string show() const;

  std::string master_loc_code;
  std::string master_node_guid;
  std::string subnet_prefix;
  // Comma list of the subnet's partition keys.
  std::string partitions;
  int32_t lmc;
  // Keyed by node GUID.
  std::map<std::string, SmDevice> sm_nodes;
};

#endif
