// TopoFixture: a small topology for the record, lookup and writer tests.
//
// Switch box U1.1 (device 10001, up): a logical switch node and a physical
// switch node on U1.1-P1-C1; the logical switch's port 1 shares the code
// U1.1-P1-C1-T3 with the physical switch's port 3 and its port 2 the code
// U1.1-P1-C1-T2; the switch is master of subnet FE:80:00:00:00:00:00:00.
// CEC box U2.2 (device 10002): two physical HCA nodes and three logical HCAs
// (LPARs "A", "A", "") on U2.2-P1-C3, a miswired node on U2.2-P1-C4, FRUs
// (one of them U7.7-P1-C1). CEC box U3.3: a node on U7.7-P1-C1 and a FRU
// U7.7-P1-C2. Devices without a box: a BPA, a switch U5.5, a console.
#ifndef QUORL_TEST_TOPO_FIXTURE_H
#define QUORL_TEST_TOPO_FIXTURE_H

#include <ctime>
#include <string>
#include <vector>

#include "ByteCodec.h"
#include "Quorltopod.h"

namespace topo_fixture {

// The switch box, its port 1 and the subnet all use this one constant, so they stay on the same
// subnet if it changes.
const std::string kPrefix = "FE:80:00:00:00:00:00:00";
const std::string kPswGuid = "0002c9020000aa01";
const std::string kLswGuid = "0002c9020000a001";
const std::string kCecMtms = "9117-MMA*10ABCDE";

// Index and id get the same number, and callers must file the port under that number too. Fields
// not set here keep PortTopo's defaults.
inline PortTopo port(uint16_t id, const std::string& guid, const std::string& loc) {
  PortTopo p;
  p.index = id;
  p.id = id;
  p.node_guid = guid;
  p.port_location_code = loc;
  return p;
}

inline NodeTopo node(eNodeType type, const std::string& guid, const std::string& loc) {
  NodeTopo n;
  n.node_type = type;
  n.node_guid = guid;
  n.location_code = loc;
  n.node_state = FUNCTIONAL;
  return n;
}

// The GUID in the key keeps apart nodes on one location code, such as the two switch nodes on
// U1.1-P1-C1. The node is copied, so its ports must be filled in first; a second node with the
// same pair replaces the earlier one.
inline void addNode(TopoDevice& box, const NodeTopo& n) {
  box.box_nodes[n.location_code + "_" + n.node_guid] = n;
}

inline TopoDevice switchBox() {
  TopoDevice b;
  b.box_loc_code = "U1.1";
  b.dev_id = 10001;
  b.box_type = "SW";
  // The quotes and the line break are part of the name, so the writer tests meet a name that is
  // not plain text.
  b.box_name = "\"sw1\nx\"";
  b.box_model = "7048";
  b.box_identify_led = LED_FLASHING;
  b.box_sw_cur_version = "4.1.1";
  b.box_sm_mode = MASTER;
  b.box_sm_priority = 12;
  b.assigned_lmc = 1;
  b.assigned_prefix = "";
  b.smm_prefix = kPrefix;
  b.backplane_sn = "BP1";
  b.backplane_chassis_id = 0x5AD0C;
  b.ela_frame = 3;
  EnvInfo power;
  power.env_type = ENV_TYPE_POWER;
  power.env_id = 1;
  power.env_status = ENV_STATUS_UP;
  power.pwr_type = "AC";
  power.pwr_voltage = 48;
  EnvInfo fan;
  fan.env_type = ENV_TYPE_FAN;
  fan.env_id = 2;
  fan.env_status = ENV_STATUS_NORMAL;
  fan.fan_speed = 255;
  EnvInfo sensor;
  sensor.env_type = ENV_TYPE_SENSOR;
  sensor.env_id = 3;
  sensor.env_status = ENV_STATUS_NORMAL;
  sensor.sensor_slot_id = 4;
  sensor.sensor_temperature = 40;
  EnvInfo unset;  // type 0: writes nothing
  // The unset entry sits between filled ones, so a writer that stopped at it, instead of passing
  // over it, would lose the fan and the sensor.
  b.box_environment = {power, unset, fan, sensor};

  NodeTopo psw = node(PSW, kPswGuid, "U1.1-P1-C1");
  PortTopo p1 = port(1, kPswGuid, "U1.1-P1-C1-T1");
  p1.port_guid = "pg-sw-1";
  p1.partitions = "7fff";
  p1.port_state = ACTIVE;
  p1.port_physical_state = LINKUP;
  p1.port_admin_status = ADMIN_UP;
  p1.subnet_prefix = kPrefix;
  // This link is recorded at the switch end only: port 1 of the CEC's first HCA names no
  // neighbour.
  p1.nbr_node_guid = "0002c9030000cc00";
  p1.nbr_location_code = "U2.2-P1-C3-T1";
  p1.nbr_id = 1;
  p1.width_active = 2;
  p1.width_supported = 3;
  p1.width_enabled = 3;
  PortTopo p2 = port(2, kPswGuid, "U1.1-P1-C1-T2");
  // The CEC's second HCA names this port as its neighbour, yet the port itself gives a different
  // location, so the two ends disagree.
  p2.nbr_location_code = "U9-P1-C1-T1";  // no neighbour GUID: written "-"
  p2.interface_type = static_cast<eInterfaceType>(0);
  PortTopo p3 = port(3, kPswGuid, "U1.1-P1-C1-T3");
  p3.port_guid = "pg-sw-3";
  p3.base_lid = "0x12";
  // The map takes copies, so later changes to p1, p2 or p3 would not reach the node.
  psw.ports = {{1, p1}, {2, p2}, {3, p3}};
  addNode(b, psw);

  NodeTopo lsw = node(LSW, kLswGuid, "U1.1-P1-C1");
  PortTopo l1 = port(1, kLswGuid, "U1.1-P1-C1-T3");
  l1.port_guid = "pg-lsw-1";
  PortTopo l2 = port(2, kLswGuid, "U1.1-P1-C1-T2");
  // The CEC's second HCA port has this same port GUID, so a search by port GUID has two candidates
  // in different boxes.
  l2.port_guid = "pg-shared";
  lsw.ports = {{1, l1}, {2, l2}};
  addNode(b, lsw);
  return b;
}

inline TopoDevice cecBox() {
  TopoDevice b;
  b.box_loc_code = "U2.2";
  b.dev_id = 10002;
  b.box_type = "CEC";
  b.box_name = "cec1";
  b.box_state = BOX_POWER_FUNCTIONAL;
  b.box_frame = 12;
  b.box_cage = 2;

  // The two physical HCAs share one location code and have one port each, so location alone does
  // not pick out a node.
  NodeTopo phca0 = node(PHCA, "0002c9030000cc00", "U2.2-P1-C3");
  phca0.interface_type = FIBER;
  phca0.p1_connection_state = CONNECTED_TO_IB_SWITCH;
  phca0.p2_connection_state = NOT_CONNECTED;
  phca0.server_mtms = kCecMtms;
  PortTopo h1 = port(1, phca0.node_guid, "U2.2-P1-C3-T1");
  h1.diag_mode = true;
  phca0.ports = {{1, h1}};
  addNode(b, phca0);

  NodeTopo phca1 = node(PHCA, "0002c9030000cc01", "U2.2-P1-C3");
  phca1.server_mtms = kCecMtms;
  PortTopo h2 = port(2, phca1.node_guid, "U2.2-P1-C3-T2");
  h2.diag_mode = true;
  h2.nbr_node_guid = kPswGuid;
  h2.nbr_id = 2;
  h2.nbr_location_code = "U1.1-P1-C1-T2";
  h2.port_guid = "pg-shared";
  phca1.ports = {{2, h2}};
  addNode(b, phca1);

  const char* names[] = {"A", "A", ""};
  // Pass i = 0 gives a GUID ending in cc11, LPAR id 1 and LID 0x11; pass i = 2 gives cc13, id 3,
  // LID 0x13 and no name. Two LPARs are called "A", so only the id separates them. All three ports
  // share their location code with the first physical HCA's port.
  for (int i = 0; i < 3; ++i) {
    NodeTopo l = node(LHCA, "0002c9030000cc1" + std::to_string(i + 1), "U2.2-P1-C3");
    l.lpar_name = names[i];
    l.lpar_id = static_cast<uint16_t>(i + 1);
    l.server_mtms = kCecMtms;
    PortTopo lp = port(1, l.node_guid, "U2.2-P1-C3-T1");
    lp.port_guid = "pg-lhca-" + std::to_string(i + 1);
    lp.base_lid = "0x1" + std::to_string(i + 1);
    lp.port_state = ACTIVE;
    lp.port_physical_state = LINKUP;
    l.ports = {{1, lp}};
    addNode(b, l);
  }

  // Unlike the nodes on C3, this one has no server MTMS, and neither of its sides is connected to
  // a switch.
  NodeTopo miswired = node(PHCA, "0002c9030000dd00", "U2.2-P1-C4");
  miswired.p1_connection_state = NOT_CONNECTED;
  miswired.p2_connection_state = CONNECTED_TO_LOOP_STRING;
  miswired.ports = {{1, port(1, miswired.node_guid, "U2.2-P1-C4-T1")}};
  addNode(b, miswired);

  FruInfo card;
  card.loc_code = "U2.2-P1-C3";
  card.fru_num = "44V1234";
  card.ccin = 0x2B4;
  card.fru_sn = "YL10";
  card.post_status = ENV_POST_STATUS_PASSED;
  card.fru_node_guid = "0002c9030000cc00";
  card.server_mtms = kCecMtms;
  FruInfo planar;
  planar.loc_code = "U2.2-P2";
  // 255 is 00FF when written as four hex digits, and the card's 0x2B4 is 02B4, so both show
  // whether leading zeros are kept.
  planar.ccin = 255;
  planar.post_status = ENV_POST_STATUS_FAILED;
  FruInfo foreign;
  // The location is outside U2.2, and the node that sits there belongs to box U3.3, so the FRU and
  // its node are found in different boxes.
  foreign.loc_code = "U7.7-P1-C1";
  b.box_frus = {{card.loc_code, card}, {planar.loc_code, planar}, {foreign.loc_code, foreign}};
  return b;
}

// dev_id is left unset, and build() adds no device with this location code: the box exists in the
// topology alone.
inline TopoDevice otherCec() {
  TopoDevice b;
  b.box_loc_code = "U3.3";
  b.box_type = "CEC";
  addNode(b, node(PHCA, "0002c9030000ee00", "U7.7-P1-C1"));
  FruInfo f;
  f.loc_code = "U7.7-P1-C2";
  b.box_frus = {{f.loc_code, f}};
  return b;
}

inline SmSubnet subnet() {
  SmSubnet s;
  s.master_loc_code = "U1.1";
  s.master_node_guid = kPswGuid;
  s.subnet_prefix = kPrefix;
  s.partitions = "7fff,8001";
  s.lmc = 0;
  SmDevice hca;
  hca.node_guid = "0002c9030000cc00";
  hca.type = HCA;
  // Two ports are announced but only port 1 is recorded, and that port has no location code, so it
  // can be matched to the CEC's port only through GUID and id.
  hca.num_ports = 2;
  PortTopo sp = port(1, hca.node_guid, "");
  sp.port_state = ARMED;
  hca.ports = {{1, sp}};
  s.sm_nodes = {{hca.node_guid, hca}};
  return s;
}

inline NmDevice device(int id, eDeviceType type, const std::string& loc, const std::string& ip,
                       const std::string& mtms = "") {
  // Text fields go in through setters, and an empty string is passed on like any other. Device
  // 10003 in build() has just an MTMS to be known by.
  NmDevice d("TEST", nullptr, id, 3, type, 0);
  d.setLocationCode(loc);
  d.setIpAddr(ip);
  d.setMtms(mtms);
  return d;
}

// A console entry as the central daemon sends it.
inline TrellInfo console(int id, const std::string& name, uint32_t ip, uint32_t ip_b,
                         int32_t up_sec, bool master) {
  // The fields carry no names, so the order and width of these writes must match what
  // setPeerTrell() reads.
  quorl::ByteWriter w;
  w.i32(up_sec);
  w.i32(0);
  w.u8(master ? 1 : 0);
  w.i32(id);
  w.u32(ip);
  w.u32(ip_b);
  w.u8(1);
  const std::string texts[] = {"7042-CR4*1234567", name, "V7", "", "1.8"};
  for (const std::string& t : texts) {
    // Each text follows its 32-bit length: "hmc1" is a 4 and four characters, and an empty text is
    // a zero length with nothing after it.
    w.u32(static_cast<uint32_t>(t.size()));
    w.str(t);
  }
  TrellInfo t("TEST", nullptr);
  t.setPeerTrell(reinterpret_cast<const char*>(w.data().data()), w.size());
  return t;
}

inline time_t upTime() {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 12;
  // timegm() reads the fields as UTC, so the result does not depend on the time zone of the
  // machine running the tests. tm_year counts from 1900 and tm_mon from 0.
  return timegm(&t);
}

inline void build(Quorltopod& q) {
  // Each map is cleared first because emplace() leaves an existing key as it was. The keys must
  // equal the location codes inside the boxes and the subnet. The logical_physical map is not
  // touched.
  q.topo_devices.clear();
  q.topo_devices.emplace("U1.1", switchBox());
  q.topo_devices.emplace("U2.2", cecBox());
  q.topo_devices.emplace("U3.3", otherCec());
  q.sm_subnets.clear();
  q.sm_subnets.emplace("U1.1", subnet());
  q.dev_list.clear();
  q.dev_list.emplace(10001, device(10001, DEV_IB_SW, "U1.1", "10.0.0.1"));
  q.dev_list.emplace(10002, device(10002, DEV_CEC_FSP, "U2.2", "10.0.0.2"));
  q.dev_list.emplace(10003, device(10003, DEV_BPC_FSP, "", "", "9458-100*BPA1"));
  q.dev_list.emplace(10004, device(10004, DEV_IB_SW, "U5.5", "10.0.0.5"));
  q.dev_list.emplace(10005, device(10005, DEV_IP_TRELL, "U6.6", "10.0.0.6"));
  q.sibling_trells.clear();
  q.sibling_trells.emplace(1,
                           console(1, "hmc1", 0x0A010203, 0, static_cast<int32_t>(upTime()), true));
  // The second console has no name, no first address and no up time, the opposite of the first in
  // each of these.
  q.sibling_trells.emplace(2, console(2, "", 0, 0x01020304, 0, false));
}

}  // namespace topo_fixture

#endif
