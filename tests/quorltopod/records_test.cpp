// The topology records: every line kind of the topology database, byte for
// byte, and the switch between a port's own and its master's view.
#include <gtest/gtest.h>

#include "TopoFixture.h"

namespace {

using namespace topo_fixture;

// One row of the record table. Both strings are owned copies, and got is computed while the table
// is being built, so the show calls of all rows run before the first comparison.
struct LineCase {
  const char* name;
  std::string got;
  std::string want;
};

// Shared by the up and down rows. The two blanks after AssignedPrefix: are an empty value between
// two separators, unlike the "-" used elsewhere in the line, so trimming them breaks the
// comparison.
const std::string kSwUpLine =
    "Type: SW Name: \"sw1 x\" LocationCode: U1.1 Ip: 10.0.0.1 NumNodes: 2 Frame: NA ElaFrame: 3 "
    "Cage: 0 State: 4 Model: 7048 IdentifyLed: 1 LocalTime: - SwCurVersion: 4.1.1 "
    "SwPrevVersion: - SwNewVersion: - SwSmMode: 3 SwSmPriority: 12 AssignedLMC: 1 "
    "AssignedPrefix:  SmmPrefix: FE:80:00:00:00:00:00:00 Backplane: SerialNum: BP1 "
    "PcaSerialNum: - PcaAssemblyNum: - FruNum: - MacAddress: - ChassisId: 5ad0c "
    "EnvironmentalsPower: Id: 1 Status: 2 Type: AC Voltage: 48 "
    "EnvironmentalsFans: Id: 2 Status: 5 Speed: 255 "
    "EnvironmentalsSensors: Id: 3 Status: 5 SlotId: 4 Temperature: 40\n";

// Swaps the first occurrence in a private copy, so the shared constant stays intact. If from does
// not occur, find yields npos and std::string::replace throws std::out_of_range, so a stale
// pattern fails the test instead of leaving the text unchanged.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(TopoRecordLines, EveryLineKindByteForByte) {
  const TopoDevice sw = switchBox();
  const TopoDevice cec = cecBox();
  // The keys join location code and GUID with an underscore. These are references into
  // cec.box_nodes, so cec has to outlive them; a missing key makes at() throw.
  const NodeTopo& phca = cec.box_nodes.at("U2.2-P1-C3_0002c9030000cc00");
  const NodeTopo& lhca_a = cec.box_nodes.at("U2.2-P1-C3_0002c9030000cc11");
  const NodeTopo& lhca_unnamed = cec.box_nodes.at("U2.2-P1-C3_0002c9030000cc13");
  const NodeTopo& psw = sw.box_nodes.at("U1.1-P1-C1_" + kPswGuid);
  // Works on a copy, because psw itself is still needed for the port rows. The number 9 has to
  // come out as Type: UNKNOWN.
  NodeTopo type9 = psw;
  type9.node_type = static_cast<eNodeType>(9);
  TopoDevice sw_down_state = sw;
  sw_down_state.box_state = BOX_POWER_FUNCTIONAL;  // never written for a switch
  // Has nodes but no type. It is shown with true and still prints State: 5 from box_state, whereas
  // a switch takes 4 or 7 from that flag.
  TopoDevice untyped;
  untyped.box_state = BOX_POWER_DUMP;
  untyped.box_nodes = sw.box_nodes;
  // Keeps its initial LMC of -1, which prints as "-", while the LMC of 0 in the filled subnet is a
  // real value and prints as 0.
  SmSubnet fresh_subnet;
  SmDevice cleared;
  // After clear() the GUID is empty rather than "-", hence the two blanks after NodeGuid: in the
  // expected line, and the type prints as "-".
  cleared.clear();

  // Placeholders are part of the format: "-", "NA" and an empty value are not interchangeable, and
  // the fallback box lines have two blanks before the state. NumNodes depends on the type: the CEC
  // holds at least three nodes, but those at U2.2-P1-C3 share one location code and count once,
  // giving 2. A PHCA hides its GUID as NA in showPHCA but prints it in show.
  std::vector<LineCase> cases = {
      {"switch up", sw.show("10.0.0.1", true), kSwUpLine},
      {"switch down, box_state ignored", sw_down_state.show("10.0.0.1", false),
       replaced(kSwUpLine, "State: 4", "State: 7")},
      {"cec counts location codes, writes box_state", cec.show("10.0.0.2", true),
       "Type: CEC Name: cec1 LocationCode: U2.2 Ip: 10.0.0.2 NumNodes: 2 Frame: 12 ElaFrame: 0 "
       "Cage: 2 State: 4\n"},
      {"fresh box", TopoDevice().show("", false),
       "Type: - Name: - LocationCode: - Ip: - NumNodes: 0 Frame: NA ElaFrame: 0 Cage: 0 "
       "State: 7\n"},
      {"box without type counts nodes, no switch items", untyped.show("", true),
       "Type: - Name: - LocationCode: - Ip: - NumNodes: 2 Frame: NA ElaFrame: 0 Cage: 0 "
       "State: 5\n"},
      {"fallback switch line, two blanks", device(10004, DEV_IB_SW, "U5.5", "10.0.0.5").show(),
       "Type: SW Name: - LocationCode: U5.5 Ip: 10.0.0.5 NumNodes: 0 Frame: NA ElaFrame: NA "
       "Cage: NA State:  7 Model: - IdentifyLed: - LocalTime: - SwCurVersion: - "
       "SwPrevVersion: - SwNewVersion: - SwSmMode: - SwSmPriority: - AssignedLMC: - "
       "AssignedPrefix: - SmmPrefix: - Backplane: SerialNum: - PcaSerialNum: - "
       "PcaAssemblyNum: - FruNum: - MacAddress: - ChassisId: -\n"},
      {"fallback BPA line by MTMS", device(10003, DEV_BPC_FSP, "", "", "9458-100*BPA1").show(),
       "Type: - Name: - LocationCode: 9458-100*BPA1 Ip: - NumNodes: 0 Frame: NA ElaFrame: NA "
       "Cage: NA State:  7\n"},
      {"frus in key order, CCIN upper case", cec.showFrus(),
       "FruLocationCode: U2.2-P1-C3 FruNumber: 44V1234 FruCCIN: 2B4 FruSerialNum: YL10 "
       "FruPostStatus: 1 FruNodeGuid1: 0002c9030000cc00 FruNodeGuid2: - "
       "ServerMTMS: 9117-MMA*10ABCDE\n"
       "FruLocationCode: U2.2-P2 FruNumber: - FruCCIN: FF FruSerialNum: - FruPostStatus: 2 "
       "FruNodeGuid1: - FruNodeGuid2: - ServerMTMS: -\n"
       "FruLocationCode: U7.7-P1-C1 FruNumber: - FruCCIN: 0 FruSerialNum: - FruPostStatus: 0 "
       "FruNodeGuid1: - FruNodeGuid2: - ServerMTMS: -\n"},
      {"switch without frus", sw.showFrus(), ""},
      {"lpars once per stored name", cec.showLpars("U2.2"),
       "Name: A LocationCode: U2.2 LparID: 1\nName: - LocationCode: U2.2 LparID: 3\n"},
      {"switch has no lpars", sw.showLpars("U1.1"), ""},
      {"phca line", phca.showPHCA(),
       "NodeGuid: NA Type: PHCA LocationCode: U2.2-P1-C3 State: 4 InterfaceType: 2 "
       "Port1ConnectionState: 2 Port2ConnectionState: 1 Port1ReplaceByNodeGuid: - "
       "Port2ReplaceByNodeGuid: - LparName: NA LparID: NA ServerMTMS: 9117-MMA*10ABCDE\n"},
      {"phca node line", phca.show(),
       "NodeGuid: 0002c9030000cc00 Type: PHCA LocationCode: U2.2-P1-C3 State: 4 "
       "Port1ReplaceByNodeGuid: NA Port2ReplaceByNodeGuid: NA LparName: NA LparID: NA "
       "ServerMTMS: 9117-MMA*10ABCDE\n"},
      {"lhca node line", lhca_a.show(),
       "NodeGuid: 0002c9030000cc11 Type: LHCA LocationCode: U2.2-P1-C3 State: 4 "
       "Port1ReplaceByNodeGuid: NA Port2ReplaceByNodeGuid: NA LparName: A LparID: 1 "
       "ServerMTMS: 9117-MMA*10ABCDE\n"},
      {"lhca without name", lhca_unnamed.show(),
       "NodeGuid: 0002c9030000cc13 Type: LHCA LocationCode: U2.2-P1-C3 State: 4 "
       "Port1ReplaceByNodeGuid: NA Port2ReplaceByNodeGuid: NA LparName: - LparID: 3 "
       "ServerMTMS: 9117-MMA*10ABCDE\n"},
      {"node type 9", type9.show(),
       "NodeGuid: 0002c9020000aa01 Type: UNKNOWN LocationCode: U1.1-P1-C1 State: 4 "
       "Port1ReplaceByNodeGuid: NA Port2ReplaceByNodeGuid: NA LparName: NA LparID: NA "
       "ServerMTMS: -\n"},
      {"port with neighbour", psw.ports.at(1).show("PSW"),
       "NodeGuid: 0002c9020000aa01 LocationCode: U1.1-P1-C1-T1 Port: 1 SmmId: 1 PortType: PSW "
       "PortGuid: pg-sw-1 Partitions: 7fff PortState: 4 PortPhysState: 5 PortAdmin: 1 "
       "Subnet: FE:80:00:00:00:00:00:00 NbrLocationCode: U2.2-P1-C3-T1 "
       "NbrNodeGuid: 0002c9030000cc00 NbrPortIndex: 1 WidthActive: 2 WidthSupported: 3 "
       "WidthEnabled: 3 InterfaceType: 1 BaseLID: -\n"},
      {"port without neighbour GUID", psw.ports.at(2).show("PSW"),
       "NodeGuid: 0002c9020000aa01 LocationCode: U1.1-P1-C1-T2 Port: 2 SmmId: 2 PortType: PSW "
       "PortGuid: - Partitions: - PortState: 0 PortPhysState: 0 PortAdmin: 0 Subnet: NA "
       "NbrLocationCode: - NbrNodeGuid: - NbrPortIndex: - WidthActive: - WidthSupported: - "
       "WidthEnabled: - InterfaceType: - BaseLID: -\n"},
      {"fresh port, no type", PortTopo().show(""),
       "NodeGuid: - LocationCode: - Port: - SmmId: - PortType: - PortGuid: - Partitions: - "
       "PortState: 0 PortPhysState: 0 PortAdmin: 0 Subnet: NA NbrLocationCode: - "
       "NbrNodeGuid: - NbrPortIndex: - WidthActive: - WidthSupported: - WidthEnabled: - "
       "InterfaceType: 1 BaseLID: -\n"},
      {"lhca port shows its LID", lhca_a.ports.at(1).show("LHCA"),
       "NodeGuid: 0002c9030000cc11 LocationCode: U2.2-P1-C3-T1 Port: 1 SmmId: 1 PortType: LHCA "
       "PortGuid: pg-lhca-1 Partitions: - PortState: 4 PortPhysState: 5 PortAdmin: 0 "
       "Subnet: NA NbrLocationCode: - NbrNodeGuid: - NbrPortIndex: - WidthActive: - "
       "WidthSupported: - WidthEnabled: - InterfaceType: 1 BaseLID: 0x11\n"},
      {"the same port as HCA hides it", lhca_a.ports.at(1).show("HCA"),
       replaced(replaced(lhca_a.ports.at(1).show("LHCA"), "PortType: LHCA", "PortType: HCA"),
                "BaseLID: 0x11", "BaseLID: -")},
      {"subnet", subnet().show(),
       "SubnetPrefix: FE:80:00:00:00:00:00:00 SmNodeGuid: 0002c9020000aa01 "
       "SmLocationCode: U1.1 Pkeys: 7fff,8001 LMC: 0\n"},
      {"fresh subnet, LMC -1", fresh_subnet.show(),
       "SubnetPrefix: - SmNodeGuid: - SmLocationCode: - Pkeys: - LMC: -\n"},
      {"cleared sm device", cleared.show(),
       "NodeGuid:  Type: - LocationCode: - State: Running Port1ReplaceByNodeGuid: - "
       "Port2ReplaceByNodeGuid: -\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the name tells
  // which row failed.
  for (const LineCase& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

// No outside value can end a line or start a record: every control
// character, in every text field, becomes one blank.
TEST(TopoRecordLines, ControlCharactersBecomeBlanks) {
  // The last two control characters are appended as separate chars because a hex escape takes as
  // many hex digits as follow: "\x01e" in one literal would be the single byte 0x1e.
  const std::string nasty = std::string("a\nb\rc\td") + '\x7f' + '\x01' + "e";
  // Same length as nasty, since five control characters become five blanks. The adjacent 0x7f and
  // 0x01 give the double blank before e, so runs must not be collapsed.
  const std::string clean = "a b c d  e";
  TopoDevice sw = switchBox();
  sw.box_name = sw.box_model = sw.box_local_time = sw.box_sw_cur_version = nasty;
  sw.backplane_fru_num = sw.assigned_prefix = sw.box_environment[0].pwr_type = nasty;
  FruInfo fru;
  fru.fru_num = fru.fru_sn = fru.server_mtms = nasty;
  // Has to be a copy: cecBox() returns a temporary here, and a reference into its map would dangle
  // after this statement.
  NodeTopo lhca = cecBox().box_nodes.at("U2.2-P1-C3_0002c9030000cc11");
  lhca.lpar_name = lhca.server_mtms = nasty;
  // A minimal CEC with one LHCA node, because showLpars needs a partition to print; the switch in
  // the table above yields an empty string.
  TopoDevice cec;
  cec.box_type = "CEC";
  cec.box_nodes["x"] = lhca;
  SmSubnet s;
  s.partitions = nasty;
  PortTopo p;
  p.partitions = nasty;
  // The braced list builds all seven lines before the loop starts and keeps them alive until it
  // ends. The nasty text also goes in as the address and location arguments, not just through
  // fields.
  for (const std::string& line : {sw.show(nasty, true), fru.show(), lhca.show(), lhca.showPHCA(),
                                  cec.showLpars(nasty), s.show(), p.show("LHCA")}) {
    // Must come first and must stop the test: for an empty line size() - 1 wraps to npos, which is
    // also what find returns, so the next check would pass on no output.
    ASSERT_FALSE(line.empty());
    // The first newline being the last byte proves both that the line is terminated and that no
    // newline sits inside it.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // Stops one byte short, because the closing newline is itself a control character.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and fail
      // the 0x20 bound.
      unsigned char c = static_cast<unsigned char>(line[i]);
      EXPECT_TRUE(c >= 0x20 && c != 0x7f) << "byte " << i << " of " << line;
    }
    // Shows that the text really reached the line, with its blanks one for one. A record that
    // dropped the fields would pass the checks above.
    EXPECT_NE(line.find(clean), std::string::npos) << line;
  }
}

TEST(TopoRecords, InitialValues) {
  TopoDevice box;
  EXPECT_EQ(0, box.dev_id);
  EXPECT_EQ(BOX_POWER_UNKNOWN, box.box_state);
  EXPECT_EQ("-", box.smm_node_guid);
  EXPECT_EQ("-", box.assigned_prefix);
  EXPECT_EQ("-", box.smm_prefix);
  EnvInfo env;
  EXPECT_EQ(0, env.env_type);
  // Adds five unsigned fields so that one check covers them; a failure does not tell which one was
  // nonzero.
  EXPECT_EQ(0u, env.env_id + env.pwr_voltage + env.fan_speed + env.sensor_slot_id +
                    env.sensor_temperature);
  EXPECT_EQ(0, env.env_status);
  SmDevice dev;
  EXPECT_EQ(UNKNOWN, dev.type);
  EXPECT_EQ(0, dev.num_ports);
  // A nonzero count tells keeping from resetting. clear() is not a return to the fresh state: the
  // type goes from UNKNOWN to ERR and the port count stays 5.
  dev.num_ports = 5;
  dev.clear();
  EXPECT_EQ(ERR, dev.type);
  EXPECT_EQ(5, dev.num_ports);
  NodeTopo n;
  EXPECT_EQ(-1, n.node_num_ports);
  EXPECT_EQ(UNDETERMINED_CONNECTION, n.p1_connection_state);
  // A new node starts with the type that clear() sets, not with the UNKNOWN of a fresh SmDevice.
  EXPECT_EQ(ERR, n.sm_found_info.type);
  // Fill one field that clean() must keep and two that it must empty, so that both effects are
  // visible.
  n.lsw_subnet_prefix = "keep";
  n.node_guid = "g";
  n.ports[1] = PortTopo();
  n.clean();
  EXPECT_EQ("keep", n.lsw_subnet_prefix);
  EXPECT_TRUE(n.node_guid.empty());
  EXPECT_TRUE(n.ports.empty());
  PortTopo p;
  EXPECT_EQ(nullptr, p.pnbr);
  // This is the 1 that the fresh port row prints as InterfaceType.
  EXPECT_EQ(CABLE, p.interface_type);
  EXPECT_FALSE(p.diag_mode);
}

TEST(TopoRecords, GuidColonForm) {
  struct Case {
    const char* guid;
    const char* node_form;
    const char* image_form;
  };
  // The cut form drops six leading characters and one trailing one, then turns blanks into colons:
  // "HEAD: 12 34x" leaves "12 34" and gives "12:34". Seven characters leave nothing, while six
  // come back unchanged. The plain 16-digit GUID is where the getters differ: the node form keeps
  // it whole, the image form cuts it to "020000aa0".
  const Case cases[] = {
      {"0002c9020000aa01", "0002c9020000aa01", "020000aa0"},
      {"STRNG 00 02 C9 02 00 00 AA 01X", "00:02:C9:02:00:00:AA:01", "00:02:C9:02:00:00:AA:01"},
      {"HEAD: 12 34x", "12:34", "12:34"},
      {"FE:80:00:00:00:00:00:01", "FE:80:00:00:00:00:00:01", "FE:80:00:00:00:00:00:01"},
      {"ABCDEF", "ABCDEF", "ABCDEF"},
      {"", "", ""},
      {"ABCDEFG", "", ""},
  };
  for (const Case& c : cases) {
    NodeTopo n;
    // Both fields get the same text, so a difference in the results comes from the getters alone.
    n.node_guid = c.guid;
    n.system_image_guid = c.guid;
    EXPECT_EQ(c.node_form, n.getNodeGuid()) << c.guid;
    EXPECT_EQ(c.image_form, n.getSystemImageGuid()) << c.guid;
  }
}

TEST(TopoRecords, DirectIo) {
  const eConnectionState L = CONNECTED_TO_LOOP_STRING;
  const eConnectionState U = UNDETERMINED_CONNECTION;
  const eConnectionState N = NOT_CONNECTED;
  // Direct I/O needs a loop string on one port and nothing on the other, in either order. The last
  // row shows that one unconnected port is not enough.
  const struct {
    eConnectionState p1, p2;
    bool direct;
  } cases[] = {{N, L, true}, {L, N, true}, {U, U, false}, {CONNECTED_TO_IB_SWITCH, N, false}};
  for (const auto& c : cases) {
    NodeTopo n;
    n.p1_connection_state = c.p1;
    n.p2_connection_state = c.p2;
    EXPECT_EQ(c.direct, n.isDirectIo()) << c.p1 << "/" << c.p2;
  }
}

// The master's view replaces the current fields, but a state of 0 (not
// known) never overwrites a known one; leaving it restores the own view.
TEST(TopoRecords, ViewSwitch) {
  PortTopo own;
  own.port_state = DOWN;
  own.port_physical_state = POLLING;
  // The loc_ fields hold the port's own view, from which removeMasterInfo restores the current
  // fields. They start equal to the current states, as on a port that no master has touched.
  own.loc_port_state = DOWN;
  own.loc_port_physical_state = POLLING;
  own.loc_nbr_id = 7;
  own.loc_nbr_node_guid = "own-nbr";
  own.nbr_port_guid = "nbr-port";
  own.nbr_location_code = "U9-P1-C1-T7";

  PortTopo master;
  master.port_state = ACTIVE;
  master.port_physical_state = LINKUP;
  master.width_enabled = 3;
  master.width_active = 2;
  master.width_supported = 3;
  master.partitions = "7fff";
  master.base_lid = "0x10";
  master.nbr_id = 9;
  master.nbr_node_guid = "sm-nbr";
  master.nbr_node_type = SW;
  // Marker texts: if updateMasterInfo took these two fields from the master, they would replace
  // the port's own values and fail the checks below.
  master.nbr_port_guid = "not copied";
  master.nbr_location_code = "not copied";
  // Copied after master is complete, so the two cases differ in nothing but the two states.
  PortTopo master_unknown = master;
  master_unknown.port_state = NO_PORT_STATE_CHANGE;
  master_unknown.port_physical_state = NO_PHYSICAL_STATE_CHANGE;

  struct Case {
    const char* name;
    // A reference, so master and master_unknown must stay alive and unchanged while the cases run.
    const PortTopo& smm;
    ePortState state;
    ePortPhysicalState phys;
  };
  const Case cases[] = {{"known states", master, ACTIVE, LINKUP},
                        {"unknown states keep", master_unknown, DOWN, POLLING}};
  for (const Case& c : cases) {
    // Starts each case from the own view again; otherwise the second would inherit ACTIVE and
    // LINKUP from the first and could not show DOWN and POLLING being kept.
    PortTopo p = own;
    p.updateMasterInfo(c.smm, kPrefix);
    EXPECT_EQ(c.state, p.port_state) << c.name;
    EXPECT_EQ(c.phys, p.port_physical_state) << c.name;
    EXPECT_EQ(kPrefix, p.subnet_prefix) << c.name;
    EXPECT_EQ("7fff", p.partitions) << c.name;
    EXPECT_EQ("0x10", p.base_lid) << c.name;
    EXPECT_EQ(9, p.nbr_id) << c.name;
    EXPECT_EQ("sm-nbr", p.nbr_node_guid) << c.name;
    EXPECT_EQ(SW, p.nbr_node_type) << c.name;
    EXPECT_EQ(2u, p.width_active) << c.name;
    EXPECT_EQ("nbr-port", p.nbr_port_guid) << c.name;
    EXPECT_EQ("U9-P1-C1-T7", p.nbr_location_code) << c.name;
    // The update must leave the loc_ copy alone, or there would be nothing to go back to.
    EXPECT_EQ(DOWN, p.loc_port_state) << c.name;

    // Leaving has three effects: states and neighbour return from the loc_ fields (neighbour id 9
    // becomes 7 again), prefix, partitions and neighbour location are emptied, and widths and LID
    // keep the master's values.
    p.removeMasterInfo();
    EXPECT_EQ(DOWN, p.port_state) << c.name;
    EXPECT_EQ(POLLING, p.port_physical_state) << c.name;
    EXPECT_EQ(7, p.nbr_id) << c.name;
    EXPECT_EQ("own-nbr", p.nbr_node_guid) << c.name;
    EXPECT_EQ(UNKNOWN, p.nbr_node_type) << c.name;
    // Emptied although the update had left the port's own code in place, so the location is not
    // restored by leaving.
    EXPECT_TRUE(p.nbr_location_code.empty()) << c.name;
    EXPECT_TRUE(p.subnet_prefix.empty()) << c.name;
    EXPECT_TRUE(p.partitions.empty()) << c.name;
    EXPECT_EQ(2u, p.width_active) << c.name;
    EXPECT_EQ("0x10", p.base_lid) << c.name;
  }

  // Own states of 0 leave the current ones.
  PortTopo p = own;
  // With nothing known to restore, the states taken from the master survive: DOWN becomes ACTIVE
  // on the update and is still ACTIVE after leaving.
  p.loc_port_state = NO_PORT_STATE_CHANGE;
  p.loc_port_physical_state = NO_PHYSICAL_STATE_CHANGE;
  p.updateMasterInfo(master, kPrefix);
  p.removeMasterInfo();
  EXPECT_EQ(ACTIVE, p.port_state);
  EXPECT_EQ(LINKUP, p.port_physical_state);
  // Prefix and partitions are emptied even when the states could not be restored.
  EXPECT_TRUE(p.subnet_prefix.empty());
  EXPECT_TRUE(p.partitions.empty());
}

}  // namespace
