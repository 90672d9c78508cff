// quorltopod's own trace entries against a golden text: explore replies of a
// switch and a CEC merged into the small topology, a switch request with its
// reply, device events (a link-down burst, a partition trap, a chassis
// event) and an explore pass, on the daemon object without its threads;
// and, against golden texts of their own, every arm of the two trap
// handlers, the callout lists of a set of keyword lists, the replies to the
// switch administration requests, the passes of serviceable-event logging
// and the device maps (whose steps write their entries under the name of
// the function they were split from).
// Every entry written from the daemon's sources is kept, in its order; only
// clocks, source lines, message sequence numbers, the temporary root and the
// stack addresses of dumped bytes are masked, so the application, function,
// file and version fields and the messages are as the golden text holds.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "EventPayload.h"
#include "ExploreFixture.h"
#include "MutexLock.h"
#include "TraceGolden.h"

namespace topo_fixture {
namespace {

using namespace event_payload;

std::string i32s(int32_t v) {
  quorl::ByteWriter w;
  w.i32(v);
  return std::string(reinterpret_cast<const char*>(w.data().data()), w.size());
}

class TopodTraceGolden : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    q.in_nm_queue.signalQueue();
    q.sent_nm_queue.signalQueue();
    q.pending_nm_queue.signalQueue();
    build(q);
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    q.dev_list.emplace(10012, device(10012, DEV_IB_SW, "", "127.0.0.12"));
    q.dev_list.emplace(10013, device(10013, DEV_CEC_FSP, "", "127.0.0.13", kCecKey));
  }
  void handle(NmMsg m) {
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    ASSERT_TRUE(q.inNmPass());
  }
  void event(int dev_id, const std::string& payload) {
    NmMsg m("TEST", nullptr);
    m.msgDevAsync(dev_id, payload);
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    bool removed = false;
    q.processDevAsync(m, removed);
  }
};

TEST_F(TopodTraceGolden, ExploresARequestEventsAndAPassWriteTheGoldenEntries) {
  // Explore replies.
  q.dev_list.at(10012).exploring();
  ASSERT_EQ(0, q.parseExplorePayload(10012, masterReply()));
  q.dev_list.at(10013).exploring();
  ASSERT_EQ(0, q.parseExplorePayload(10013, cecReply()));

  // A switch request forwarded and parked, then its reply.
  NmMsg req("TEST", nullptr);
  req.msgIdentify(3, "U1.1", true);
  req.setSequence(0x0C000101);
  req.setDestinationState(SENT);
  handle(req);
  std::vector<NmMsg> out = takeOut();
  ASSERT_EQ(1u, out.size());
  q.sent_nm_queue.addQueue(out[0], q.nmTrace(), "TEST");
  NmMsg reply = out[0];
  reply.msgDevReply(out[0].getPayload() + i32s(0));
  reply.setDestinationState(REPLIED);
  handle(reply);
  takeOut();

  // Device events.
  for (int k = 0; k < 3; ++k) {
    event(10001, trap(SYSTEM, TRAP_LINK_DOWN) + i("CARDNUM", 1) + t("LOCCODE", "-T1"));
  }
  event(10001, trap(IBSM, TRAP_TS_EVENTS_SM_PARTITION_ADDED) + t("NODEGUID", "0002c9030000cc00") +
                   t("PARTITIONS", "ff:ff") + i("PORTNUM", 1));
  event(10001, "garbled");
  takeOut();

  // An explore pass once the port has been quiet.
  advance(60);
  {
    quorl::MutexLock lock(&q.devs_map_mutex);
    EXPECT_EQ(0, q.exploreDevices());
  }
  takeOut();

  std::string entries = quorl::test::maskNumbersAfter(
      quorl::test::entriesFrom(traceText(), {"Quorltopod", "SwIBSM", "SwSystem", "Explore"}),
      {"sequence="});
  entries = std::regex_replace(entries, std::regex("at addr 0x[0-9a-f]+"), "at addr 0x#");
  for (size_t at = entries.find(root.dir()); at != std::string::npos;
       at = entries.find(root.dir(), at)) {
    entries.replace(at, root.dir().size(), "ROOT");
  }
  quorl::test::expectGolden("quorltopod/golden/trace_entries.txt", entries);
}

// Every arm of the chassis and subnet-manager trap handlers, called as the
// event dispatch calls them, each on the small topology afresh: the entries
// the two handlers write, in order.
TEST_F(TopodTraceGolden, EachTrapArmWritesItsGoldenEntries) {
  const std::string hca = "0002c9030000cc00";
  auto sys = [&](eTrapName name, int dev_id, const std::string& loc, int sensor_id = 0,
                 uint32_t sensor_slot = 0) {
    q.processSystemTraps(name, dev_id, loc, "", 1, sensor_id, "", "", "", ENV_STATUS_DOWN,
                         sensor_slot, 70);
  };
  auto ibsm = [&](eTrapName name, int dev_id, const std::string& guid, const std::string& pkeys,
                  const std::string& type, int port_id) {
    q.processIBSMTraps(name, dev_id, "U1.1", kPrefix, guid, pkeys, type, port_id);
  };
  struct Case {
    std::function<void(Quorltopod&)> setup;
    std::function<void()> trap;
  } cases[] = {
      {nullptr, [&] { sys(TRAP_COLD_START, 10004, "U5.5"); }},
      {nullptr, [&] { sys(TRAP_LINK_UP, 10001, "U1.1-P1-C1-T1"); }},
      {nullptr, [&] { sys(TRAP_AUTHENTICATION_FAILURE, 10001, "U1.1"); }},
      {nullptr, [&] { sys(TRAP_CARD_INSERT, 10001, "U1.1-P1-C1"); }},
      {nullptr, [&] { sys(TRAP_TEMPERATURE, 10001, "U1.1"); }},
      {nullptr, [&] { sys(TRAP_CARD_UP, 10004, "U5.5-P1-C1"); }},
      {nullptr, [&] { sys(TRAP_CARD_UP, 10099, "U1.1-P1-C1"); }},
      // The card's port is in the master's view: it leaves it.
      {[](Quorltopod& f) {
         SmDevice& sw = f.sm_subnets.at("U1.1").sm_nodes[kPswGuid];
         sw.node_guid = kPswGuid;
         sw.ports[1] = port(1, kPswGuid, "U1.1-P1-C1-T1");
       },
       [&] { sys(TRAP_CARD_DOWN, 10001, "U1.1-P1-C1"); }},
      {nullptr, [&] { sys(TRAP_CARD_DOWN, 10001, "U1.1-P1-C1"); }},
      {[](Quorltopod& f) { f.topo_devices.at("U1.1").box_model = "120"; },
       [&] { sys(TRAP_POWER_SUPPLY_DOWN, 10001, "U1.1-P1-E1"); }},
      {nullptr, [&] { sys(TRAP_POWER_SUPPLY_UP, 10001, "U1.1-P1-E1"); }},
      {[](Quorltopod& f) { f.topo_devices.at("U1.1").box_model = "708"; },
       [&] { sys(TRAP_FAN_DOWN, 10001, "U1.1-P1-A1"); }},
      {[](Quorltopod& f) { f.topo_devices.at("U1.1").box_model = "270"; },
       [&] { sys(TRAP_FAN_UP, 10001, "U1.1-P1-A3"); }},
      {nullptr, [&] { sys(TRAP_SENSOR, 10001, "U1.1-P1-C1", 0, 4); }},
      {nullptr, [&] { sys(TRAP_SENSOR, 10001, "U1.1-P1-C1", 3, 4); }},
      {[](Quorltopod& f) { f.topo_devices.at("U2.2").smm_node_guid = kPswGuid; },
       [&] { sys(TRAP_TS_EVENTS_SM_TERMINATED, 10001, "U1.1"); }},
      {nullptr, [&] { sys(TRAP_TS_EVENTS_SM_MASTER_TO_SLAVE, 10001, "U1.1"); }},
      {nullptr, [&] { sys(TRAP_TS_EVENTS_SM_STARTED, 10001, "U1.1"); }},
      {nullptr, [&] { ibsm(TRAP_TS_EVENTS_SM_STARTED, 10001, "", "", "", 0); }},
      {nullptr, [&] { ibsm(TRAP_TS_EVENTS_SM_NODE_ADDED, 10001, "", "", "", 0); }},
      {nullptr, [&] { ibsm(TRAP_TS_EVENTS_SM_MULTICAST_GROUP_ADDED, 10001, "", "", "", 0); }},
      {[](Quorltopod& f) { f.dev_list.at(10001).exploring(); },
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_ADDED, 10001, "", "00:05", "", 0); }},
      {nullptr, [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_DELETED, 10001, "", "ff:ff", "", 0); }},
      {nullptr,
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10001, hca, "00:05", "full", 0); }},
      {[&](Quorltopod& f) {
         f.dev_list.at(10001).exploring();
         f.logical_physical[f.buildLogicalPhysicalKey(hca, 1)] = "U2.2-P1-C3-T1";
       },
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10001, hca, "00:05", "full", 1); }},
      {[](Quorltopod& f) { f.dev_list.at(10001).exploring(); },
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10001, hca, "00:05", "full", 1); }},
      {nullptr,
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10004, hca, "00:05", "full", 1); }},
      {nullptr,
       [&] {
         ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10001, "0002c9030000ff00", "00:05", "", 1);
       }},
      {nullptr,
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, 10001, hca, "00:05", "", 5); }},
      {nullptr,
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, 10001, hca, "7f:ff", "", 1); }},
      {[&](Quorltopod& f) { f.logical_physical[f.buildLogicalPhysicalKey(hca, 1)] = "U9.9-P1-T1"; },
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10001, hca, "00:05", "full", 1); }},
      {[&](Quorltopod& f) {
         f.logical_physical[f.buildLogicalPhysicalKey(hca, 1)] = "U2.2-P1-C3-T1";
       },
       [&] { ibsm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, 10001, hca, "00:05", "full", 1); }},
      {[](Quorltopod& f) { f.dev_list.at(10004).exploring(); },
       [&] { ibsm(TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER, 10004, "0002c9020000bb01", "00:07", "", 0); }},
      {nullptr,
       [&] { ibsm(TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER, 10004, "0002c9020000bb01", "00:07", "", 0); }},
      {nullptr,
       [&] { ibsm(TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER, 10001, "0002c9020000bb01", "00:07", "", 0); }},
      {nullptr, [&] { ibsm(TRAP_LINK_UP, 10001, "", "", "", 0); }},
  };
  for (const Case& c : cases) {
    build(q);
    q.topo_devices.emplace("U5.5", switchBox());
    q.topo_devices.at("U5.5").box_loc_code = "U5.5";
    q.topo_devices.at("U5.5").dev_id = 10004;
    q.topo_devices.at("U5.5").box_sm_mode = STANDBY;
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    q.logical_physical.clear();
    if (c.setup) c.setup(q);
    c.trap();
    takeOut();
  }
  quorl::test::expectGolden(
      "quorltopod/golden/trace_traps.txt",
      quorl::test::entriesFrom(traceText(), {"SwIBSM", "SwSystem", "QuorltopodEvents.cpp"}));
}

TEST_F(TopodTraceGolden, CalloutListsWriteTheGoldenEntries) {
  // Neighbours for the neighbour rules: switch port 1 and a CEC port face
  // each other, the CEC's other ports point back at T1 and T10.
  TopoDevice& sw = q.topo_devices["U1.1"];
  auto& psw = sw.box_nodes["U1.1-P1-C1_" + kPswGuid];
  psw.ports[2].nbr_location_code = "";
  psw.ports[2].prev_nbr_location_code = "U2.2-P1-C3-T2";
  sw.box_nodes["U1.1-P1-C1_" + kLswGuid].ports[1].nbr_location_code = "U2.2-P1-C3-T1";
  q.topo_devices["U2.2"].box_nodes["U2.2-P1-C3_0002c9030000cc00"].ports[1].nbr_location_code =
      "U1.1-P1-C1-T10";
  q.topo_devices["U2.2"].box_nodes["U2.2-P1-C3_0002c9030000cc01"].ports[2].nbr_location_code =
      "U1.1-P1-C1-T1";
  struct Case {
    const char *model, *code, *keys;
  } cases[] = {
      {"120", "U1.1-P1-C3-T5",
       "\"SWITCH_CHASSIS SWITCH_PLANAR SWITCH_CARD SWITCH_PORT SWITCH_CONTROLLER SWITCH_POWERS "
       "SWITCH_BATTERY SVC_NETWORK FRU_CARD\""},
      {"708", "U1.1-P1-A2", "SWITCH_CONTROLLER SWITCH_POWERS SVC_NETWORK"},
      {"120", "U1.1-P1-C1-T1", "OTHER_CHASSIS OTHER_PLANAR OTHER_CARD"},
      {"120", "U1.1-P1-C1-T2", "OTHER_PORT"},
      {"120", "U1.1-P1-C1-T3", "OTHER_SIDE THIS_PORT"},
      {"120", "U2.2-P1-C3-T1", "CEC CEC_NEIGHBORS CEC_NEIGHBORS"},
      {"120", "U2.2-P1-C3-T2", "ADAPTER ADAPTER_NEIGHBORS ADAPTER_PORT"},
  };
  for (const Case& c : cases) {
    sw.box_model = c.model;
    q.buildFruList(c.code, c.keys);
  }
  quorl::test::expectGolden("quorltopod/golden/trace_callouts.txt",
                            quorl::test::entriesFrom(traceText(), {"Quorltopod"}));
}

// A reply of every kind of switch administration request, carried out,
// refused, not tried, cut short and from another device: the entries of
// the reply handler and its steps, which all name the handler.
TEST_F(TopodTraceGolden, AdministrationRepliesWriteTheGoldenEntries) {
  auto z = [](const std::string& s) { return s + std::string(1, '\0'); };
  NmMsg ident("TEST", nullptr), prio("TEST", nullptr), name("TEST", nullptr), sync("TEST", nullptr),
      read("TEST", nullptr), prefix("TEST", nullptr), width("TEST", nullptr);
  ident.msgIdentify(3, "U1.1", true);
  prio.msgChangeSmPriority(3, "U1.1", 5);
  name.msgNameSwitch(3, "U1.1", "core 2");
  sync.msgSynchronizeTime(3, "U1.1");
  read.msgReadSwTime(3, "U1.1");
  prefix.msgSetPrefixLMC(3, "U1.1", "FE:80:00:00:00:00:00:02", 2);
  width.msgSetPortWidth(3, "U1.1", "g", 2);
  struct Case {
    const NmMsg& req;
    eNmMsgDestinationState state;
    std::string added;  // behind the forwarded copy's payload
    int cut = 0;        // bytes cut off the reply's end
    int device = 10001;
  } cases[] = {
      {ident, REPLIED, i32s(0)},
      {prio, REPLIED, i32s(0)},
      {prio, REPLIED, i32s(-1)},
      {name, REPLIED, i32s(0)},
      {name, REPLIED, i32s(-1)},
      {sync, REPLIED, i32s(0) + z("12/27/26:04:10:00")},
      {read, REPLIED, i32s(0) + z("Sun Dec 27 04:10:00 2026")},
      {prefix, REPLIED, i32s(0)},
      {prefix, REPLIED, i32s(-1)},
      {ident, DEV_TIMED_REPLIED, ""},
      {prio, REPLIED, i32s(0), 2},
      {ident, REPLIED, i32s(0), 0, 10004},
  };
  int seq = 0x0C000200;
  for (const Case& c : cases) {
    NmMsg req = c.req;
    req.setSequence(++seq);
    req.setDestinationState(SENT);
    handle(req);
    std::vector<NmMsg> out = takeOut();
    ASSERT_EQ(1u, out.size());
    q.sent_nm_queue.addQueue(out[0], q.nmTrace(), "TEST");
    NmMsg reply = out[0];
    const std::string full = out[0].getPayload() + c.added;
    reply.msgDevReply(full.substr(0, full.size() - c.cut));
    reply.setDestinationState(c.state);
    reply.setDestination(c.device);
    handle(reply);
    takeOut();
    q.sent_nm_queue.clearQueue(q.nmTrace(), "TEST");
    q.pending_nm_queue.clearQueue(q.nmTrace(), "TEST");
  }
  // A width reply only passes through.
  NmMsg wreply = width;
  wreply.setSequence(++seq);
  wreply.msgNmForward(10001, 7);
  wreply.msgDevReply(width.getPayload() + i32s(0));
  wreply.setDestinationState(REPLIED);
  handle(wreply);
  std::string entries =
      std::regex_replace(quorl::test::entriesFrom(traceText(), {"QuorltopodAdminReply"}),
                         std::regex("at addr 0x[0-9a-f]+"), "at addr 0x#");
  quorl::test::expectGolden("quorltopod/golden/trace_admin_replies.txt", entries);
}

// Serviceable events through every branch of one logging pass: a known and
// an unknown switch model, a CEC, a snapshot asked for, the entry not
// logged, a row missing, no location, a port under diagnose and a primary
// block over its limit: the entries of the pass and its steps, which all
// name the pass.
TEST_F(TopodTraceGolden, LoggingPassesWriteTheGoldenEntries) {
  auto row = [](const std::string& id, const std::string& logit, const std::string& snap,
                const std::string& re, const std::string& ep) {
    return id + " f1 f2 f3 name_" + id + " sn_" + id + " f6 f7 f8 f9 f10 CH CN " + re + " " + ep +
           " TRUE " + logit + " TRUE " + snap + "\n";
  };
  root.writeFile(
      "/opt/qwt/data/quorl/ElaTopoEvents",
      row("0xCB000031", "TRUE", "TRUE", "SWITCH_CARD", "\"SWITCH_PORT SWITCH_CHASSIS\"") +
          row("0xCB000032", "TRUE", "FALSE", "NA_RE", "NA_EP") +
          row("0xCB000033", "FALSE", "FALSE", "NA_RE", "NA_EP") +
          row("0xCB000034", "TRUE", "FALSE", "NA_RE",
              "\"THIS_PORT CEC_NEIGHBORS SWITCH_CHASSIS\"") +
          row("0xCBFF00FF", "TRUE", "FALSE", "NA_RE", "NA_EP"));
  TopoDevice& sw = q.topo_devices.at("U1.1");
  const std::string port = "U1.1-P1-C1-T1";
  // The address is no IPv4 address, so the snapshot ends before any script.
  const std::string snap_ip = t("IP", "sw-host");
  struct Case {
    const char* model;
    std::string payload;
  } cases[] = {
      {"120", Quorltopod::eventText(0xCB000031u, port, 6) + snap_ip},
      {"I20", Quorltopod::eventText(0xCB000031u, port, 6)},
      {"120", Quorltopod::eventText(0xCB000032u, "U2.2-P1-C3-T5", 6)},
      {"120", Quorltopod::eventText(0xCB000033u, port, 6)},
      {"120", Quorltopod::eventText(0xCB0000EEu, port, 6)},
      {"120", i("EVENTID", 0xCB000032u)},
      {"120", "LOCCODE " + port},
      {"120", Quorltopod::eventText(0xCB000034u, "U2.2-P1-C3-T5" + std::string(660, 'x'), 6)},
  };
  for (const Case& c : cases) {
    sw.box_model = c.model;
    q.logAsyncEvent(-1, c.payload);
  }
  sw.box_nodes["U1.1-P1-C1_" + kPswGuid].ports[1].diag_mode = true;
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCB000032u, port, 6));
  quorl::test::expectGolden("quorltopod/golden/trace_log_pass.txt",
                            quorl::test::entriesFrom(traceText(), {"QuorltopodEventLog"}));
}

// Device maps that change each kind of device: malformed, unchanged, a
// switch lost and back, a new address under a new location code, removed
// devices and new ones: the entries of the map's handler and its steps,
// which all name the handler.
TEST_F(TopodTraceGolden, DeviceMapsWriteTheGoldenEntries) {
  int seq = 0x0C000400;
  const std::map<int, TrellInfo> trells = q.sibling_trells;
  auto deliver = [&](const std::map<int, NmDevice>& devs) {
    NmMsg m("TEST", nullptr);
    m.msgUpdateDeviceMap(0);
    m.setDeviceList(devs, trells);
    m.setDestinationState(SENT);
    m.setSequence(++seq);
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    bool removed = false;
    q.processNmAsync(m, removed);
    takeOut();
  };
  NmMsg bad("TEST", nullptr);
  bad.msgUpdateDeviceMap(0);
  bad.setDeviceList(q.dev_list, trells);
  bad.setPayload(bad.getPayload().substr(0, 10));
  q.in_nm_queue.addQueue(bad, q.nmTrace(), "TEST");
  bool removed = false;
  q.processNmAsync(bad, removed);

  std::map<int, NmDevice> devs = q.dev_list;
  deliver(devs);
  devs.at(10001).connectionDown();
  deliver(devs);
  devs.at(10001).connectionUp();
  deliver(devs);
  devs.at(10002).setVportIpAddr(9);
  devs.at(10002).setLocationCode("U2.9");
  deliver(devs);
  devs.erase(10004);
  devs.erase(10013);
  devs.emplace(10007, device(10007, DEV_CEC_FSP, "0-0*9117", "10.0.0.7"));
  devs.emplace(10008, device(10008, DEV_CEC_FSP, "U8.8", "10.0.0.8"));
  deliver(devs);
  std::string entries =
      std::regex_replace(quorl::test::entriesFrom(traceText(), {"QuorltopodNotice"}),
                         std::regex("at addr 0x[0-9a-f]+"), "at addr 0x#");
  quorl::test::expectGolden("quorltopod/golden/trace_device_map.txt", entries);
}

}  // namespace
}  // namespace topo_fixture
