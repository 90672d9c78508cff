// SmDevice: one node of a subnet as its master subnet manager reports it,
// with its ports as the master sees them (keyed by port number).
#ifndef QUORL_SM_DEVICE_H
#define QUORL_SM_DEVICE_H

#include <cstdint>
#include <map>
#include <string>

#include "NmMsgEnums.h"
#include "PortTopo.h"

class SmDevice {
 public:
  // type UNKNOWN and num_ports 0 until the master's record fills them.
  SmDevice();
  ~SmDevice();

  // Empties the texts and the ports, type ERR; num_ports stays.
  void clear();
  // A line in the shape of a Nodes line; the daemon does not write it.
  std::string show() const;

  std::string node_guid;
  std::string system_image_guid;
  eNodeType type;
  int32_t num_ports;
  std::map<int, PortTopo> ports;
};

#endif
