// The seeds of the device-event, notice, master-port and administration
// reply harnesses: the worked examples of the unit tests (async_test,
// notice_test, master_port_merge_test, admin_test), each behind the first
// byte that sets the harness up as the test does.
#include <gtest/gtest.h>

#include "EventPayload.h"
#include "ExploreFixture.h"
#include "FuzzSeeds.h"
#include "QuorldRc.h"

namespace {

using namespace topo_fixture;
using quorl::fuzz::expectSeed;

using namespace event_payload;
// Puts one raw byte in front of the payload. The count-and-character constructor gives a string of
// length one even for 0x00, so a zero setup byte is kept and the payload starts at offset 1.
std::string seed(uint8_t how, const std::string& rest) {
  return std::string(1, static_cast<char>(how)) + rest;
}

TEST(FuzzSeeds, DeviceEventsAsHarnessInput) {
  // One complete [NODE] section, shared by the hca_nodes and port_nodes seeds. Neither its GUID
  // nor its location code belongs to a node that cecBox() gives to U2.2.
  const std::string lhca_node = " [NODE]" + i("TYPE", LHCA) + t("NODEGUID", "0002C9030000FF01") +
                                t("LOCCODE", "U2.2-P1-C7") + h("LPARID", 9) + " [/NODE]";
  // Subnet-manager traps for port 1 of one HCA. PARTITIONTYPE is left out altogether when type is
  // empty, so the partition seeds carry no such key while the member seeds carry "full".
  auto sm = [](eTrapName n, const std::string& pk, const std::string& type = "") {
    return trap(IBSM, n) + t("NODEGUID", "0002c9030000cc00") + t("PARTITIONS", pk) +
           (type.empty() ? std::string() : t("PARTITIONTYPE", type)) + i("PORTNUM", 1);
  };
  // Sender: 0 the master switch, 1 the CEC, 3 the other switch; 0x08 the CEC
  // known by its MTMS, 0x10 a box for the other switch, 0x20-0x60 models,
  // 0x80 the CEC's ports on the master's subnet.
  const struct {
    const char* name;
    // The bits add up: 0x13 is sender 3 plus the 0x10 box, 0x09 is the CEC known by its MTMS, and
    // 0x80 is sender 0 with the CEC's ports on the subnet. A seed whose payload depends on such a
    // setup must keep its bit.
    uint8_t how;
    std::string payload;
  } seeds[] = {
      {"cec_name", 0x01,
       i("EVENTTYPE", CEC_NAME_CHANGE) + i("EVENTID", 0xCB000011u) +
           t("BOXNAME", "\"my big cec\"")},
      {"cec_name_foreign", 0x01,
       i("EVENTTYPE", CEC_NAME_CHANGE) + t("BOXNAME", "\"evil\"") + t("BOXLOCCODE", "U3.3")},
      {"cec_standby", 0x01, i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 2)},
      {"cec_functional", 0x01, i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 4)},
      {"cec_by_mtms", 0x09,
       i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 2) + t("BOXLOCCODE", "9117-MMA*NEW")},
      {"lpar_name", 0x01,
       i("EVENTTYPE", LPAR_NAME_CHANGE) + t("BOXLOCCODE", "U2.2") + h("LPARID", 1) +
           t("LHCALPAR", "newname")},
      {"lpar_in_node", 0x01,
       i("EVENTTYPE", LPAR_NAME_CHANGE) + " [NODE]" + t("LHCALPAR", "\"p 1\"") + h("LPARID", 1) +
           " [/NODE]"},
      {"hca_nodes", 0x01, i("EVENTTYPE", HCA_STATE_CHANGE) + lhca_node},
      {"port_nodes", 0x01,
       i("EVENTTYPE", PORT_STATE_CHANGE) + lhca_node + " [PORT]" + h("INDEX", 1) + " [/PORT]"},
      {"port_no_nodes", 0x01, i("EVENTTYPE", PORT_STATE_CHANGE) + h("NUM_TOPOLOGY_CHANGES", 0)},
      {"partition_added", 0x00, sm(TRAP_TS_EVENTS_SM_PARTITION_ADDED, "ff:ff")},
      {"partition_deleted", 0x00, sm(TRAP_TS_EVENTS_SM_PARTITION_DELETED, "80:01")},
      {"member_added", 0x00, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, "80:05", "full")},
      {"member_deleted", 0x00, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, "80:05", "full")},
      {"member_added_lhca", 0x80, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, "80:05", "full")},
      {"member_deleted_lhca", 0x80,
       sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, "80:05", "full")},
      {"slave_to_master", 0x13,
       trap(IBSM, TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER) + t("NODEGUID", "0002C9020000BB01") +
           t("TRAPPREFIX", kPrefix) + t("PARTITIONS", "00:07")},
      {"supply_down", 0x00, trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + t("LOCCODE", "-E2")},
      {"fan_down_708", 0x40, trap(SYSTEM, TRAP_FAN_DOWN) + t("LOCCODE", "-A2")},
      {"sensor", 0x00,
       trap(SYSTEM, TRAP_SENSOR) + i("SENSORSLOTID", 4) + i("SENSORID", 3) +
           i("ENVSTATUS", ENV_STATUS_CRITICAL_TEMP) + i("SENSORTEMPERATURE", 91)},
      {"link_down", 0x00, trap(SYSTEM, TRAP_LINK_DOWN) + i("CARDNUM", 1) + t("LOCCODE", "-T1")},
      {"card_down", 0x00, trap(SYSTEM, TRAP_CARD_DOWN) + t("LOCCODE", "-C1")},
      {"sm_terminated", 0x00, trap(SYSTEM, TRAP_TS_EVENTS_SM_TERMINATED)},
      {"chassis_foreign", 0x10,
       trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + i("EVENTID", 0xCB000011u) +
           t("LOCCODE", "U5.5-P1-E1")},
      {"described", 0x00,
       trap(IBSM, TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED) + t("DESCRIPTION", "\"fan 'A' x\"") +
           t("CAUSE", "\"heat\"") + h("INDEX", 3) + i("SWITCHID", 2)},
  };
  // The setup byte is joined on only here, so the payload column above stays pure event text.
  for (const auto& s : seeds) expectSeed("topo_async", s.name, seed(s.how, s.payload));
}

// Notices are seeded from live daemon state, not from handwritten bytes, which is why this group
// needs a fixture while the other harnesses' seeds do without one.
class FuzzSeedsNotices : public DaemonFixture {
 protected:
  // The fixture's devices as the harness sets them up.
  void SetUp() override {
    DaemonFixture::SetUp();
    // Runs after the base SetUp because build() clears the device, subnet and console maps before
    // filling them. The loop below has to follow it, or it would mark entries that are then thrown
    // away.
    build(q);
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
  }
  // Lets NmMsg itself lay out the map, so the seeds follow the message format. Both maps are
  // parameters so that a test can pass altered copies and leave q alone.
  static std::string map(const std::map<int, NmDevice>& devs,
                         const std::map<int, TrellInfo>& trells) {
    NmMsg m("TEST", nullptr);
    m.msgUpdateDeviceMap(0);
    m.setDeviceList(devs, trells);
    return m.getPayload();
  }
};

TEST_F(FuzzSeedsNotices, NoticesAsHarnessInput) {
  // 0 a device map, 1 a re-explore list, 2 an event; 0x04 the master
  // switch down before; 0x08 behind the fixture's own map.
  const std::string same = map(q.dev_list, q.sibling_trells);
  // A copy that differs from same in one device's connection only, which makes the pair a test of
  // a single lost link.
  std::map<int, NmDevice> lost = q.dev_list;
  lost.at(10001).connectionDown();
  // Starts with devices 10001 to 10005, drops two, moves 10004 to another location code and adds
  // two CECs, one without an IP address: five entries again, but a different set. The at() calls
  // throw if build() stops providing 10004.
  std::map<int, NmDevice> changed = q.dev_list;
  changed.erase(10002);
  changed.erase(10001);
  changed.at(10004).setVportIpAddr(7);
  changed.at(10004).setLocationCode("U5.9");
  changed.emplace(10007, device(10007, DEV_CEC_FSP, "0-0*9117", "10.0.0.7"));
  changed.emplace(10008, device(10008, DEV_CEC_FSP, "0-0*9118", ""));
  // Holds console 5 alone, so against the fixture's consoles 1 and 2 this map both removes and
  // adds.
  std::map<int, TrellInfo> trells;
  trells.emplace(5, console(5, "hmc5", 0x0A000005, 0, 0, false));
  // Alters one 32-bit word in a copy and appends nothing, so the text keeps its length and still
  // carries just the fixture's five devices.
  std::string more = same;
  quorl::ByteWriter(&more).patchU32(4, 9);
  std::string ids;
  // Each id is followed by a space. 999 is in no device list built here and sits between two known
  // ids, so handling has to get past it to reach 10004.
  for (int32_t id : {10001, 999, 10004}) ids += raw32(static_cast<uint32_t>(id)) + " ";
  expectSeed("topo_notice", "same", seed(0x00, same));
  expectSeed("topo_notice", "lost", seed(0x00, map(lost, q.sibling_trells)));
  expectSeed("topo_notice", "back", seed(0x04, same));
  expectSeed("topo_notice", "changed", seed(0x00, map(changed, trells)));
  expectSeed("topo_notice", "more_devices", seed(0x00, more));
  expectSeed("topo_notice", "short_head", seed(0x00, same.substr(0, 12)));
  expectSeed("topo_notice", "own_map_tail", seed(0x08, "\x01\x02\x03"));
  // The two bytes after the last id are too few for another 32-bit id.
  expectSeed("topo_notice", "reexplore", seed(0x01, ids + "\x01\x02"));
  expectSeed("topo_notice", "event",
             seed(0x02, Quorltopod::eventText(0xCB10F001u, "U1.1", SYSTEM)));
}

// These are the GUIDs of cecBox()'s two physical HCAs: the first has only port 1, the second only
// port 2. The no_box_port seed relies on this by asking for port 2 of the first.
const std::string kHca0 = "0002c9030000cc00";
const std::string kHca1 = "0002c9030000cc01";

// One [SMPORT] record as the switch daemon's port explore writes it.
std::string smport(const std::string& guid, int id, int32_t phys, const std::string& partitions,
                   bool nbr = true) {
  std::string s = "[SMPORT] NODEGUID " + guid + " ID " + raw32(static_cast<uint32_t>(id));
  s += " PHYSSTATE " + raw32(static_cast<uint32_t>(phys)) + " PORTSTATE " + raw32(4);
  s += " WIDTHENABLED " + raw32(3) + " WIDTHACTIVE " + raw32(2);
  s += " WIDTHSUPPORTED " + raw32(3) + " BASELID 0x21 ";
  // The neighbour keys are written together or not at all. The values point at port 1 of the
  // fixture's physical switch, the port that switchBox() links to kHca0.
  if (nbr) {
    s += "NBRTYPE " + raw32(2) + " NBRNODEGUID " + kPswGuid + " NBRID " + raw16(1) + " ";
  }
  // An empty list drops the key as well; a bare PARTITIONS would leave the closing tag standing
  // where its value belongs.
  if (!partitions.empty()) s += "PARTITIONS " + partitions + " ";
  return s + "[/SMPORT] ";
}
// The explore state goes ahead of the records. The lacks, busy and partial seeds share one record,
// so this state is all that tells them apart.
std::string reply(const std::string& records, uint32_t state = COMPLETE) {
  return expState(state) + " " + records;
}

TEST(FuzzSeeds, MasterPortRepliesAsHarnessInput) {
  // 0 the master switch; 0x04 through the reply arm; 0x08 explore outstanding.
  const struct {
    const char* name;
    // 0x0C is the master switch through the reply arm with an explore outstanding; 0x0B keeps the
    // 0x08 bit but has 3 in the low bits, so the sender is not the master.
    uint8_t how;
    std::string payload;
  } seeds[] = {
      {"update", 0x08, reply(smport(kHca0, 1, 5, "7fff"))},
      {"added", 0x08, reply(smport(kHca0, 1, 5, "7fff,8001") + smport(kHca1, 2, 5, "", false))},
      {"lacks", 0x08, reply(smport(kHca0, 1, 0, "7fff"))},
      {"busy", 0x08, reply(smport(kHca0, 1, 0, "7fff"), BUSY)},
      {"partial", 0x08, reply(smport(kHca0, 1, 0, "7fff"), PARTIAL)},
      {"no_box_port", 0x08, reply(smport(kHca0, 2, 5, "7fff"))},
      {"reply_arm", 0x0C, reply(smport(kHca0, 1, 5, "8001"))},
      {"unknown_switch", 0x0B, reply(smport(kHca0, 1, 5, "7fff"))},
  };
  for (const auto& s : seeds) expectSeed("topo_master_port", s.name, seed(s.how, s.payload));
}

std::string i32s(int32_t v) {
  // ByteWriter sets the byte order. The explicit size in the return keeps zero bytes, without
  // which i32s(0) would come out empty.
  quorl::ByteWriter w;
  w.i32(v);
  return std::string(reinterpret_cast<const char*>(w.data().data()), w.size());
}
// The terminator is added as a counted character, since appending the literal "\0" would add
// nothing. z("x") is two bytes long.
std::string z(const std::string& s) {
  return s + std::string(1, '\0');
}

TEST(FuzzSeeds, AdministrationRepliesAsHarnessInput) {
  // Bits 0-3 the request, 4-5 the state (0 replied, 2 timed out), 0x40
  // from another device, 0x80 behind the forwarded request's payload.
  const struct {
    const char* name;
    // For example, 0xA9 is 0x80 for the forwarded payload, 0x20 for state 2 (timed out) and
    // request 9. Seeds without 0x80, such as identify_cut, must supply in the tail whatever comes
    // before the result; the timed-out ones have no tail.
    uint8_t how;
    std::string tail;
  } seeds[] = {
      {"identify", 0x80, i32s(0)},
      {"identify_refused", 0x80, i32s(CMD_FAILED)},
      {"identify_timed", 0xA0, ""},
      {"identify_cut", 0x00, z("U1.1")},
      {"identify_other", 0xC0, i32s(0)},
      {"priority", 0x81, i32s(0)},
      {"name", 0x82, i32s(0)},
      {"sync_time", 0x83, i32s(0) + z("12/27/26:04:10:00")},
      {"read_time", 0x84, i32s(0) + z("Sun Dec 27 04:10:00 2026") + z("x")},
      {"prefix", 0x85, i32s(0)},
      {"width", 0x86, i32s(0)},
      {"port", 0x88, z("0")},
      {"board", 0x89, z("0") + z("-22")},
      {"board_timed", 0xA9, ""},
      {"port_count", 0x00,
       z("U1.1-P1-C1-T2") + std::string(1, '\1') + i32s(0) + i32s(1000000) + z("U1.1-P1-C1-T2") +
           z("0")},
      {"create", 0x8B, i32s(0)},
      {"create_short", 0x8B, std::string("\0\0", 2)},
      {"remove", 0x8C, i32s(0)},
      {"assign", 0x8D, i32s(0)},
      {"drop", 0x8E, i32s(0)},
  };
  // create_short is two zero bytes, half of the 32-bit result that the create seed carries.
  for (const auto& s : seeds) expectSeed("topo_admin_reply", s.name, seed(s.how, s.tail));
}

}  // namespace
