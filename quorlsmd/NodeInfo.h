// NodeInfo: one row of the subnet-manager node table (1.3.6.1.3.117.1.2): a
// node of the subnet as the master subnet manager sees it.
#ifndef QUORL_NODE_INFO_H
#define QUORL_NODE_INFO_H

#include <string>

#include "TableInfo.h"

class NodeInfo : public TableInfo {
 public:
  NodeInfo() { clean(); }

  void dumpValues() override;
  int parseExploreReply(const netsnmp_variable_list& var, bool doit) override;
  eExploreState getExploreState() override;
  // Ends with a line end.
  std::string dumpInfo() const;

  std::string getSystemImageGuid() const;
  std::string getSubnetPrefix() const { return node_subnet_prefix; }
  eNodeType getNodeType() const;
  int getNodeNumPorts() const { return node_num_ports; }
  int getControlPriority() const { return control_priority; }
  void setNewPriority(int priority) { control_priority = priority; }

 protected:
  void clean() override;

 private:
  std::string node_subnet_prefix;
  int node_type;
  int node_num_ports;
  std::string node_device_id;
  std::string node_description;
  std::string system_image_guid;
  int control_priority = -1;
};

#endif
