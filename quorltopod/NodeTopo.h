// NodeTopo: one InfiniBand node of a box (a switch node, a physical HCA of a
// CEC, or a logical switch or HCA on it), keyed in the box's `box_nodes` by
// its node key (location code, "_", node GUID), with its ports keyed by port
// number. show() and showPHCA() give its lines of the "Nodes:" section.
#ifndef QUORL_NODE_TOPO_H
#define QUORL_NODE_TOPO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "NmMsgEnums.h"
#include "PortTopo.h"
#include "SmDevice.h"

class NodeTopo {
 public:
  NodeTopo();
  ~NodeTopo();

  // Every field back to its initial value; lsw_subnet_prefix keeps its own.
  void clean();

  std::string getLocationCode() const { return location_code; }
  eNodeType getNodeType() const { return node_type; }
  void setNodeType(eNodeType t) { node_type = t; }
  // The GUID in colon form. The printed form the explore reports (a
  // six-character head, blank-separated groups, one trailing character) is
  // cut to the groups joined by ":"; a text that begins with "0", is already
  // in colon form, or is too short to hold head and tail is returned as it
  // stands.
  std::string getNodeGuid() const;
  // The same for the system image GUID, whose first character is not tested.
  std::string getSystemImageGuid() const;
  // Either port is connected to a loop string: a miswired node, left out of
  // the database's Nodes and Ports sections.
  bool isDirectIo() const;

  std::string show() const;
  std::string showPHCA() const;
  // One diagnostic line on standard output.
  void dumpValues() const;

  std::string node_guid;
  eNodeType node_type;
  eNodeState node_state;
  int32_t node_num_ports;
  std::string system_image_guid;
  std::string location_code;
  std::string p1_replacedby_nodeguid;
  std::string p2_replacedby_nodeguid;
  eConnectionState p1_connection_state;
  eConnectionState p2_connection_state;
  std::string lsw_subnet_prefix;
  std::string server_mtms;
  eInterfaceType interface_type;
  std::vector<std::string> connectedto_nodeguid;
  std::string lpar_name;
  uint16_t lpar_id;
  bool already_logged_miswire;
  SmDevice sm_found_info;
  std::map<int, PortTopo> ports;

 private:
  void printDiagnostic(const char* who) const;
};

#endif
