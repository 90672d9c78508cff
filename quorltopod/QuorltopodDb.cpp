// QuorltopodDb: location codes, topology keys, comma lists and the lookups
// over the topology maps. See Quorltopod.h.
//
// Every lookup is a walk in key order with a fixed first- or last-match
// rule; callers (the explore merge, the request handlers, the event
// reports) rely on exactly which record wins when several match.
#include <cctype>
#include <sstream>

#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTrace.h"

namespace {
// A range test takes any char value, including a negative one, which the standard isdigit accepts
// only after a cast to unsigned char.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
}  // namespace

// Finds where the card part starts: the "-" before a "C" and a digit that directly follow "-P" and
// its digits. In "U1.1-P1-C2-T3" the "-P" is at 4, its digits end at 7, and "C2" follows, so 7 is
// returned and the text before it is "U1.1-P1". Without such a part the result is npos.
std::string::size_type Quorltopod::findCardPos(const std::string& loc_code) const {
  const std::string::size_type len = loc_code.size();
  if (len < 2) return std::string::npos;
  std::string::size_type p = 0;
  for (;;) {
    std::string::size_type i = loc_code.find("-P", p);
    if (i == std::string::npos) return std::string::npos;
    p = i + 2;
    if (p >= len) return std::string::npos;
    std::string::size_type q = p;
    while (q < len && isDigit(loc_code[q])) ++q;
    // A "-P" with no digit after it is no planar part; p already stands behind it, so the next
    // search moves on and the loop ends.
    if (q == p) continue;
    p = q;
    if (q >= len) return std::string::npos;
    if (loc_code[q] != '-') continue;
    p = q + 1;
    if (p >= len) return std::string::npos;
    if (loc_code[p] != 'C') continue;
    p = q + 2;
    if (p >= len) return std::string::npos;
    // The position returned is that of the "-", not of the "C", so callers can cut the code there
    // without a trailing dash.
    if (isDigit(loc_code[p])) return q;
  }
}

// Gets the box code in two stages. The text before the first "-P" is taken if it is a key of
// topo_devices; otherwise the CEC boxes are searched for the card. If that fails too, the text
// before "-P" is returned although no such box is known, so callers still have to look the result
// up.
std::string Quorltopod::parseBoxLocCode(const std::string& loc_code) {
  std::string result = loc_code;
  std::string::size_type p = loc_code.find("-P");
  if (p != std::string::npos) result = loc_code.substr(0, p);
  // Empty for an empty code and for one that begins with "-P"; neither goes on to the card search.
  if (result.empty()) return result;
  if (topo_devices.count(result) != 0) return result;
  // The card is the code without its port: "U5.1-P1-C2-T3" is searched for as "U5.1-P1-C2".
  const std::string card = parseNodeLocCode(loc_code);
  bool card_found = false;
  for (auto& box_entry : topo_devices) {
    TopoDevice& box = box_entry.second;
    if (box.box_type != "CEC") continue;
    for (auto& n : box.box_nodes) {
      if (n.second.location_code == card) {
        result = box.box_loc_code;
        card_found = true;
        TOPO_TRACE(appl_name, "CEC containing card=%s, box-loc-code=%s", card.c_str(),
                   result.c_str());
        // Leaves only the node loop. The walk goes on through the remaining boxes, so the last CEC
        // with a matching node wins.
        break;
      }
    }
    // Once a node has matched, FRU matches no longer count, in this box or in later ones. A FRU
    // match does not set the flag, so a node match in a later box still replaces it.
    if (card_found) continue;
    for (auto& f : box.box_frus) {
      if (f.second.loc_code == card) {
        result = box.box_loc_code;
        TOPO_TRACE(appl_name, "CEC containing FRU card=%s, box-loc-code=%s", card.c_str(),
                   result.c_str());
        break;
      }
    }
  }
  return result;
}

// Cuts at the first "-T", so "U1.1-P1-C2-T3" gives "U1.1-P1-C2". A code without a port part comes
// back whole.
std::string Quorltopod::parseNodeLocCode(const std::string& loc_code) const {
  std::string::size_type p = loc_code.find("-T");
  return p == std::string::npos ? loc_code : loc_code.substr(0, p);
}

// Reads the number behind the first "-T" and ignores what follows the digits: "U1.1-P1-C2-T3"
// gives 3. A missing "-T" or text that is no number gives -1.
int Quorltopod::parsePortIndexFromLocCode(const std::string& loc_code) const {
  std::string::size_type p = loc_code.find("-T");
  if (p == std::string::npos) return -1;
  std::istringstream in(loc_code.substr(p + 2));
  int port = -1;
  if (!(in >> port)) return -1;
  return port;
}

// Undoes the last step of buildNodePortsKey: "U1.1-P1_ab#3" gives "U1.1-P1_ab". A key without "#"
// gives an empty string, not the key itself.
std::string Quorltopod::parseNodeKeyFromPortKey(const std::string& node_ports_key) const {
  std::string::size_type p = node_ports_key.find('#');
  return p == std::string::npos ? std::string() : node_ports_key.substr(0, p);
}

// The "#" must stay the separator before the port number, because parseNodeKeyFromPortKey cuts
// there.
std::string Quorltopod::buildNodePortsKey(const std::string& nloc_code, const std::string& nguid,
                                          int pid) const {
  return nloc_code + "_" + nguid + "#" + std::to_string(pid);
}

std::string Quorltopod::buildLogicalPhysicalKey(const std::string& node_guid, int pid) const {
  return node_guid + "-" + std::to_string(pid);
}

// Appends to a comma list without adding a text that is already in it. The first entry gets no
// comma, so the list never starts with one through this call.
std::string Quorltopod::addSubStr(const std::string& from_str, const std::string& add_str) const {
  if (from_str.find(add_str) != std::string::npos) return from_str;
  if (from_str.empty()) return add_str;
  return from_str + "," + add_str;
}

// Takes an entry out of a comma list together with one neighbouring comma, so that no empty entry
// is left behind.
std::string Quorltopod::removeSubStr(const std::string& from_str, const std::string& rm_str) const {
  std::string result = from_str;
  const std::string::size_type rm_len = rm_str.size();
  std::string::size_type last = 0;
  // Repeats so that duplicates go as well: removing "a" from "a,b,a" first gives "b,a", then "b".
  while (last < result.size()) {
    std::string::size_type pos = result.find(rm_str);
    if (pos == std::string::npos) break;
    const std::string::size_type len = result.size();
    // Position 0 has to be handled before the general case, which reads up to pos - 1 and would
    // wrap around there. The sole entry is split off because it has no comma to drop.
    if (pos == 0 && len == rm_len) {
      result.clear();
    } else if (pos == 0) {
      result = result.substr(rm_len + 1);
    } else if (pos == len - rm_len) {
      result = result.substr(0, len - rm_len - 1);
    } else {
      // In the middle the comma before the entry goes and the one after it stays: for "b" in
      // "a,b,c", pos is 2, so "a" and ",c" are joined to "a,c".
      result = result.substr(0, pos - 1) + result.substr(pos + rm_len);
    }
    last = pos;
  }
  return result;
}

// A membership test that returns the GUID itself when some port has it, and an empty string
// otherwise.
std::string Quorltopod::findPortGuidInPorts(
    const std::string& nbr_port_guid, const std::map<std::string, PortTopo>& node_ports) const {
  for (const auto& p : node_ports) {
    if (p.second.port_guid == nbr_port_guid) return p.second.port_guid;
  }
  return std::string();
}

// The GUID is looked up as the key of box_nodes, not compared with the node_guid field. An empty
// result can also mean that the node was found but has no location code.
std::string Quorltopod::findNodeLocCodeByGuidInDevs(const std::string& nbr_node_guid) const {
  for (const auto& box : topo_devices) {
    auto n = box.second.box_nodes.find(nbr_node_guid);
    if (n != box.second.box_nodes.end()) return n->second.location_code;
  }
  return std::string();
}

// Searches from the far end: it returns the port whose neighbour fields name this node GUID and
// port id, not the port that has them. The pointer leads into topo_devices, so changes through it
// change the topology, and it must not outlive that entry.
bool Quorltopod::findNeighborByGuidAndPortInDevs(const std::string& node_guid, int id,
                                                 PortTopo*& nbr_ptr) {
  nbr_ptr = nullptr;
  for (auto& box : topo_devices) {
    for (auto& n : box.second.box_nodes) {
      for (auto& p : n.second.ports) {
        if (p.second.nbr_node_guid == node_guid && p.second.nbr_id == id) {
          nbr_ptr = &p.second;
          return true;
        }
      }
    }
  }
  return false;
}

// Unlike the neighbour search above, this one compares the port's own GUID, and its index rather
// than its id.
bool Quorltopod::findPortByGuidAndPortInDevs(const std::string& node_guid, int index,
                                             PortTopo*& port_ptr) {
  port_ptr = nullptr;
  for (auto& box : topo_devices) {
    for (auto& n : box.second.box_nodes) {
      for (auto& p : n.second.ports) {
        if (p.second.node_guid == node_guid && p.second.index == index) {
          port_ptr = &p.second;
          return true;
        }
      }
    }
  }
  return false;
}

namespace {
// The switch port a location code names in one box: a port of a physical
// switch node with that code, whatever its id; else port 1 of a logical
// switch node with it. A logical switch's port 1 shares its code with a
// physical port, and the physical one is the port the code names: it holds
// the GUID, prefix and link that answers and diagnose mode are about, so it
// is preferred whatever the node keys' order.
PortTopo* switchPortIn(TopoDevice& box, const std::string& loc_code, NodeTopo*& node_ptr) {
  PortTopo* logical = nullptr;
  NodeTopo* logical_node = nullptr;
  for (auto& n : box.box_nodes) {
    NodeTopo& node = n.second;
    if (node.node_type != PSW && node.node_type != LSW) continue;
    for (auto& p : node.ports) {
      PortTopo& port = p.second;
      if (port.port_location_code != loc_code) continue;
      if (node.node_type == PSW) {
        node_ptr = &node;
        return &port;
      }
      // A logical match is only remembered, because a physical switch node may still follow in the
      // walk. The first one found is kept.
      if (port.id == 1 && logical == nullptr) {
        logical = &port;
        logical_node = &node;
      }
    }
  }
  // Both are null when nothing matched, so a null return means that node_ptr is null too.
  node_ptr = logical_node;
  return logical;
}
}  // namespace

// The preference for a physical port holds within one box only. The walk stops at the first box
// with either kind, so a logical match there wins over a physical one in a later box.
bool Quorltopod::findPortByLocCode(const std::string& loc_code, PortTopo*& port_ptr,
                                   NodeTopo*& node_ptr) {
  port_ptr = nullptr;
  node_ptr = nullptr;
  for (auto& box : topo_devices) {
    NodeTopo* node = nullptr;
    PortTopo* port = switchPortIn(box.second, loc_code, node);
    if (port == nullptr) continue;
    if (node->node_type == PSW) {
      TOPO_TRACE(appl_name,
                 "Found PSW node_guid=%s, loc_code=%s,  prefix=%s port_guid=%s  port_index=%d, "
                 "nbr_loc_code=%s",
                 port->node_guid.c_str(), port->port_location_code.c_str(),
                 port->subnet_prefix.c_str(), port->port_guid.c_str(), port->index,
                 port->nbr_location_code.c_str());
    } else {
      TOPO_TRACE(appl_name,
                 "Found T1 node_guid=%s, loc_code=%s, port_index=%d, port_id=%d, "
                 "nbr_loc_code=%s",
                 port->node_guid.c_str(), port->port_location_code.c_str(), port->index, port->id,
                 port->nbr_location_code.c_str());
    }
    port_ptr = port;
    node_ptr = node;
    return true;
  }
  return false;
}

// Returns 1 and copies the record when a subnet lists the node, else 0 with node_sm_device left as
// the caller passed it.
int Quorltopod::findSubnetByGuidInSubnets(const std::string& nbr_node_guid,
                                          SmDevice& node_sm_device) {
  for (auto& s : sm_subnets) {
    auto d = s.second.sm_nodes.find(nbr_node_guid);
    if (d != s.second.sm_nodes.end()) {
      node_sm_device = d->second;
      TOPO_TRACE(appl_name, "found node-guid=%s in subnet=%s.", nbr_node_guid.c_str(),
                 s.first.c_str());
      return 1;
    }
  }
  return 0;
}

// Returns the prefix of the subnet that lists the port and copies the port's record. On failure
// the result is empty and sm_port_info is unchanged.
std::string Quorltopod::findPortSmmInfo(const std::string& port_node_guid, int port_id,
                                        PortTopo& sm_port_info) {
  for (auto& s : sm_subnets) {
    auto d = s.second.sm_nodes.find(port_node_guid);
    if (d == s.second.sm_nodes.end()) continue;
    auto p = d->second.ports.find(port_id);
    // A node can be listed in one subnet without this port, so the search goes on to the next
    // subnet instead of giving up.
    if (p == d->second.ports.end()) continue;
    sm_port_info = p->second;
    TOPO_TRACE(appl_name, "found port-node-guid=%s port-id=%d in subnet=%s.",
               port_node_guid.c_str(), port_id, s.first.c_str());
    return s.second.subnet_prefix;
  }
  return std::string();
}

// Compares only the text before the card part with the device codes: "U1.1-P1-C2-T3" is looked up
// as "U1.1-P1". A code without a card part is compared whole.
int Quorltopod::mapLocCodeToId(const std::string& req_loc_code) const {
  // An empty code names no device (a BPA or console may have none).
  if (req_loc_code.empty()) return -1;
  std::string::size_type card = findCardPos(req_loc_code);
  const std::string box = card == std::string::npos ? req_loc_code : req_loc_code.substr(0, card);
  for (const auto& d : dev_list) {
    if (d.second.getLocationCode() == box) return d.first;
  }
  return -1;
}

// Compares the code as given, with no card part cut off, and holds devs_map_mutex during the walk.
int Quorltopod::devIdOfExactLocCode(const std::string& loc_code) {
  if (loc_code.empty()) return -1;
  quorl::MutexLock lock(&devs_map_mutex);
  for (const auto& d : dev_list) {
    if (d.second.getLocationCode() == loc_code) return d.first;
  }
  return -1;
}

// An unknown id, including the -1 that the lookups above return for no match, gives an empty
// string as long as no device is stored under it.
std::string Quorltopod::mapDevIdToLocCode(int use_dev_id) const {
  auto d = dev_list.find(use_dev_id);
  return d == dev_list.end() ? std::string() : d->second.getLocationCode();
}

// Returns the key of the port in its node's map, not its index field. The walk does not stop at a
// match, so the last port with the GUID decides; -1 means none has it.
int Quorltopod::mapPortGuidToIndex(const std::string& /*subnet_prefix*/,
                                   const std::string& req_port_guid) const {
  int result = -1;
  for (const auto& box : topo_devices) {
    for (const auto& n : box.second.box_nodes) {
      for (const auto& p : n.second.ports) {
        if (p.second.port_guid == req_port_guid) result = p.first;
      }
    }
  }
  return result;
}

std::string Quorltopod::mapPortGuidToNodeGuid(const std::string& /*subnet_prefix*/,
                                              const std::string& req_port_guid) const {
  std::string result;
  for (const auto& box : topo_devices) {
    for (const auto& n : box.second.box_nodes) {
      for (const auto& p : n.second.ports) {
        if (p.second.port_guid == req_port_guid) {
          result = n.second.node_guid;
          // The result carries a terminating NUL as part of its length: a GUID of 16 characters
          // gives a string of size 17. It therefore does not compare equal to the plain GUID. When
          // no port matches, the result is empty without a NUL.
          result.push_back('\0');
        }
      }
    }
  }
  return result;
}

// Splits the code into box, node and port, so "U1.1-P1-C2-T3" gives "U1.1" if that box is known,
// "U1.1-P1-C2" and 3. Switch ports are then matched by the whole code, other ports by node code
// and number. An empty result means either that no port was found or that its neighbour's code is
// empty.
std::string Quorltopod::getNbrLocCode(const std::string& physLocCode) {
  const std::string box_code = parseBoxLocCode(physLocCode);
  const std::string node_code = parseNodeLocCode(physLocCode);
  const int port = parsePortIndexFromLocCode(physLocCode);
  TOPO_TRACE(appl_name, "input=%s: box_loc_code=%s, node_loc_code=%s, port-id=%d.",
             physLocCode.c_str(), box_code.c_str(), node_code.c_str(), port);
  if (box_code.empty() || node_code.empty() || port <= 0) return std::string();
  auto box = topo_devices.find(box_code);
  if (box == topo_devices.end()) return std::string();
  // A switch port is the one its code names (see switchPortIn), not the
  // port with that number of whichever switch node sorts first.
  NodeTopo* sw_node = nullptr;
  if (const PortTopo* sw = switchPortIn(box->second, physLocCode, sw_node)) {
    TOPO_TRACE(appl_name, "neighbor's loc-code=%s node-guid=%s id=%d.",
               sw->nbr_location_code.c_str(), sw->nbr_node_guid.c_str(), sw->nbr_id);
    return sw->nbr_location_code;
  }
  for (auto& n : box->second.box_nodes) {
    if (n.second.location_code != node_code) continue;
    auto p = n.second.ports.find(port);
    // Several nodes can share one location code, so a node without this port does not end the
    // search.
    if (p == n.second.ports.end()) continue;
    TOPO_TRACE(appl_name, "neighbor's loc-code=%s node-guid=%s id=%d.",
               p->second.nbr_location_code.c_str(), p->second.nbr_node_guid.c_str(),
               p->second.nbr_id);
    return p->second.nbr_location_code;
  }
  return std::string();
}

// Answers false whenever the port cannot be determined: no card part, no text behind "-T", an
// unknown box or no matching port.
bool Quorltopod::findPortDiagMode(const std::string& port_loc_code) {
  std::string::size_type card = findCardPos(port_loc_code);
  std::string::size_type t = port_loc_code.find("-T");
  if (card == std::string::npos || card == 0) return false;
  if (t == std::string::npos || t == 0 || t + 2 >= port_loc_code.size()) return false;
  // The box is found as every other look-up finds it: the text before the
  // card part still holds the planar ("U1.1-P1") and names no box.
  const std::string box_code = parseBoxLocCode(port_loc_code);
  const std::string node_code = port_loc_code.substr(0, t);
  std::istringstream in(port_loc_code.substr(t + 2));
  int port = 0;
  // An unreadable number does not end the lookup, since a switch port is matched by the whole
  // code. Only the search through other nodes uses the number, and it then asks for port 0.
  if (!(in >> port)) port = 0;
  auto box = topo_devices.find(box_code);
  if (box == topo_devices.end()) return false;
  // Diagnose mode is set on the switch port the code names (see
  // switchPortIn), so that port is the one asked.
  NodeTopo* sw_node = nullptr;
  if (const PortTopo* sw = switchPortIn(box->second, port_loc_code, sw_node)) return sw->diag_mode;
  for (const auto& n : box->second.box_nodes) {
    if (n.second.location_code != node_code) continue;
    // Only the first node with the code counts.
    auto p = n.second.ports.find(port);
    return p != n.second.ports.end() && p->second.diag_mode;
  }
  return false;
}

// Goes from the port's prefix to the subnet's master code, and from there to the device. A prefix
// without a subnet gives an empty code and id -1, so callers must compare the result with
// dev_list.end() before using it. master_loc_code is overwritten in either case.
std::map<int, NmDevice>::iterator Quorltopod::getSmmDevItr(
    std::map<int, PortTopo>::iterator port_itr, std::string& master_loc_code) {
  master_loc_code = getSMLocCodeByPrefix(port_itr->second.subnet_prefix);
  return dev_list.find(mapLocCodeToId(master_loc_code));
}

// Searches only the box that parseBoxLocCode names, and needs the node's full code: one with a
// port part still attached is compared as it stands.
bool Quorltopod::findNodeByLocCode(const std::string& loc_code, NodeTopo*& node_ptr) {
  node_ptr = nullptr;
  auto box = topo_devices.find(parseBoxLocCode(loc_code));
  if (box == topo_devices.end()) return false;
  for (auto& n : box->second.box_nodes) {
    if (n.second.location_code == loc_code) {
      node_ptr = &n.second;
      return true;
    }
  }
  return false;
}

// The loops run to the end, so the last matching port wins, unlike in findPortByLocCode. Both
// pointers are set together and therefore belong to the same match.
bool Quorltopod::findLHCAByLocCode(const std::string& loc_code, PortTopo*& port_ptr,
                                   NodeTopo*& node_ptr) {
  port_ptr = nullptr;
  node_ptr = nullptr;
  for (auto& box : topo_devices) {
    for (auto& n : box.second.box_nodes) {
      if (n.second.node_type != LHCA) continue;
      for (auto& p : n.second.ports) {
        if (p.second.port_location_code != loc_code) continue;
        TOPO_TRACE(appl_name, "Found LHCA node_guid=%s, loc_code=%s, port_id=%d",
                   p.second.node_guid.c_str(), loc_code.c_str(), p.second.id);
        port_ptr = &p.second;
        node_ptr = &n.second;
      }
    }
  }
  return port_ptr != nullptr;
}

// Keeps one entry per prefix by erasing an older one first, even if it is stored under another
// location code. The subnet passed in must not be a reference to that older entry, because it is
// still read after the erase.
void Quorltopod::insertSubnet(const std::string& loc_code, const SmSubnet& subnet) {
  for (auto s = sm_subnets.begin(); s != sm_subnets.end(); ++s) {
    if (s->second.subnet_prefix == subnet.subnet_prefix) {
      TOPO_TRACE(appl_name, "Removing subnet entry for prefix=%s", subnet.subnet_prefix.c_str());
      sm_subnets.erase(s);
      // The erase invalidates the iterator, so the loop has to end here.
      break;
    }
  }
  TOPO_TRACE(appl_name, "Inserting subnet entry for prefix=%s", subnet.subnet_prefix.c_str());
  // Never overwrites: the callers free the key first.
  sm_subnets.insert(std::make_pair(loc_code, subnet));
}

// Returns the master_loc_code stored in the subnet, not the map key. An empty string means that no
// master is known, which processGetDeviceId answers with MASTER_SM_NOT_FOUND.
std::string Quorltopod::getSMLocCodeByPrefix(const std::string& subnet_prefix) const {
  for (const auto& s : sm_subnets) {
    if (s.second.subnet_prefix == subnet_prefix) return s.second.master_loc_code;
  }
  return std::string();
}
