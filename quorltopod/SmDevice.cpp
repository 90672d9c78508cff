// SmDevice: see SmDevice.h.
#include "SmDevice.h"

#include "TopoLine.h"

// Holds a master's view of one node as plain public data, with helpers to reset it and to print it
// as a line.
SmDevice::SmDevice() : type(UNKNOWN), num_ports(0) {}

SmDevice::~SmDevice() = default;

void SmDevice::clear() {
  node_guid.clear();
  system_image_guid.clear();
  type = ERR;
  ports.clear();
}

// Types without a case here, UNKNOWN and ERR among them, print as "-". Location code, state and
// replacement GUIDs are fixed text, because the class has no such fields.
std::string SmDevice::show() const {
  const char* text = "-";
  switch (type) {
    case HCA:
      text = "HCA";
      break;
    case SW:
      text = "SW";
      break;
    case PHCA:
      text = "PHCA";
      break;
    case PSW:
      text = "PSW";
      break;
    case LSW:
      text = "LSW";
      break;
    case LHCA:
      text = "LHCA";
      break;
    default:
      break;
  }
  std::string line = "NodeGuid: " + topo_line::asIs(node_guid);
  line += " Type: ";
  line += text;
  line += " LocationCode: - State: Running Port1ReplaceByNodeGuid: -";
  line += " Port2ReplaceByNodeGuid: -\n";
  return line;
}
