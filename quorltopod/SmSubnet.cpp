// SmSubnet: see SmSubnet.h.
#include "SmSubnet.h"

#include "TopoLine.h"

using namespace topo_line;

// Sets up, resets and prints the record of one subnet, with lmc at -1 until a value is known.
SmSubnet::SmSubnet() : lmc(-1) {}

SmSubnet::~SmSubnet() = default;

void SmSubnet::clear() {
  master_loc_code.clear();
  master_node_guid.clear();
  subnet_prefix.clear();
  partitions.clear();
  lmc = -1;
  sm_nodes.clear();
}

std::string SmSubnet::show() const {
  std::string line = "SubnetPrefix: " + orDash(subnet_prefix);
  line += " SmNodeGuid: " + orDash(master_node_guid);
  line += " SmLocationCode: " + orDash(master_loc_code);
  line += " Pkeys: " + orDash(partitions);
  line += " LMC: ";
  // Zero is a real LMC and prints as "0"; only a negative value becomes "-".
  line += lmc >= 0 ? std::to_string(lmc) : std::string("-");
  line += "\n";
  return line;
}
