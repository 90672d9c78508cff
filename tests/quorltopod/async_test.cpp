// Device events in the topology daemon: the payload's reading, the check of
// the sender, and what each kind of event changes in the topology (records,
// TopoDB rewrites, refresh notices, explore marks, parked port explores).
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "AsyncEvent.h"
#include "DaemonFixture.h"
#include "EventPayload.h"
#include "MutexLock.h"

namespace {

using namespace topo_fixture;

// Both paths are used through the fixture's `root`, as in root.path(kRecords), so the tests read
// and unlink their own copies. The records file is expected to gain text when an accepted event
// carries an id that the table lists.
const char* const kTable = "/opt/qwt/data/quorl/ElaTopoEvents";
const char* const kRecords = "/var/qwt/log/ErrLog.records";

using namespace event_payload;

// The tests share one pattern: send() runs an event through the daemon, then writes() and
// refreshes() count what it caused and markOf() shows the explores it asked for. Both counts start
// again from zero once read, so they cover the events since the previous look, and a count left
// unread spills into the next check. markOf() comes last in a case because it moves the clock.
class AsyncEvents : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    // Leaves the devices connected with no explore running. An event that arrives during an
    // explore takes another path: SubnetManagerTraps calls exploring() to reach it, and then
    // expects parked explores and marks instead of direct changes.
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    // The daemon keeps a pointer to a member of this fixture, so TearDown takes it back before
    // that member is destroyed.
    q.setDbFiles(&files);
    // One table row for the id 0xCB000011. Tests that care about records put the same id into
    // EVENTID; a payload with no id, or another one, has no row here to match.
    root.writeFile(kTable,
                   "0xCB000011 f1 f2 f3 n s f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE "
                   "TRUE FALSE\n");
  }
  void TearDown() override { q.setDbFiles(nullptr); }

  // The event as the central daemon hands it over; it must leave the in
  // queue and get no answer.
  void send(int dev_id, const std::string& payload) {
    // The same message is put into the in queue and passed to the handler, because the handler is
    // expected to take it out of the queue itself. `removed` starts as false, so a true afterwards
    // can come only from the call.
    NmMsg m("TEST", nullptr);
    m.msgDevAsync(dev_id, payload);
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    bool removed = false;
    q.processDevAsync(m, removed);
    EXPECT_TRUE(removed);
    EXPECT_EQ(0, q.in_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  // REFRESH_TOPO notices queued since the last call; nothing else may be.
  int refreshes() {
    // takeOut() empties the out queue. A message of another kind fails the expectations and is
    // still counted, so a wrong notice shows up twice.
    int n = 0;
    for (const NmMsg& m : takeOut()) {
      EXPECT_EQ(NM_ASYNC, m.getCommand());
      EXPECT_EQ(REFRESH_TOPO, m.getSubCommand());
      ++n;
    }
    return n;
  }
  // Counts renames as rewrites of TopoDB. Reading the number resets it: SubnetManagerTraps reads 2
  // after two traps and then 1 after the next.
  int writes() { return files.takeRenames(); }
  // The explore a device is marked for (0 none, else its kind), read once
  // the marks are due; the clock moves on.
  int markOf(int dev_id) {
    // The clock moves 61 seconds at the first call, and `advanced` keeps further calls in the same
    // case from moving it again, so two devices are compared at the same time. A test that makes
    // new marks after a call has to clear the flag first.
    if (!advanced) advance(61);
    advanced = true;
    // The question is put to a copy, so asking it leaves the device in dev_list as it was. An id
    // that is not in the list throws.
    NmDevice d = q.dev_list.at(dev_id);
    eAsyncExploreType kind = ASYNC_EXP_FULL;
    return d.isNeedExplore(kind) ? static_cast<int>(kind) : 0;
  }
  // Reads as empty text after the file has been unlinked, which is how a test sees that nothing
  // was logged.
  std::string records() { return root.readFile(kRecords); }
  // Throws for an unknown code instead of adding an empty box, as operator[] would. Do not keep
  // the reference across build() or an erase of the box.
  TopoDevice& box(const std::string& code) { return q.topo_devices.at(code); }

  CountingFiles files;
  bool advanced = false;
};

// ---- Reading the payload ------------------------------------------------

TEST(AsyncEventRead, TagsValuesAndTheirEdges) {
  const std::string no_guid = TOPO_NO_GUID;
  // `check` is a plain function pointer, so the lambdas below cannot capture anything; what they
  // need must come from the event or be a constant.
  struct Case {
    const char* what;
    std::string payload;
    void (*check)(const AsyncEvent&);
  } cases[] = {
      {"defaults", "",
       [](const AsyncEvent& e) {
         // Reading an empty payload has to leave these values. The two flags ending in new_val
         // tell a field that was sent from one that merely holds its default, which an empty
         // BOXNAME further down relies on.
         EXPECT_EQ(NONE, e.event_type);
         EXPECT_EQ(TRAP_NAME_UNKNOWN, e.trap_name);
         EXPECT_EQ(-1, e.box_slot);
         EXPECT_EQ(-1, e.box_port);
         EXPECT_EQ(-1, e.port_num);
         EXPECT_EQ(BOX_POWER_UNKNOWN, e.cec_state);
         EXPECT_FALSE(e.name_new_val);
         EXPECT_FALSE(e.state_new_val);
         EXPECT_EQ("", e.eventIdText());
       }},
      {"index FF FF widens unsigned", h("INDEX", 0xFFFF),
       [](const AsyncEvent& e) { EXPECT_EQ(65535, e.box_port); }},
      {"card then sensor slot", i("CARDNUM", 3) + i("SENSORSLOTID", 7),
       [](const AsyncEvent& e) {
         // CARDNUM and SENSORSLOTID both write box_slot, so the later tag wins: 3 then 7 gives 7,
         // and the reversed order in the next case gives 3. The sensor slot is also kept in a
         // field of its own.
         EXPECT_EQ(7, e.box_slot);
         EXPECT_EQ(7u, e.sensor_slot_id);
       }},
      {"sensor slot then card", i("SENSORSLOTID", 7) + i("CARDNUM", 3),
       [](const AsyncEvent& e) { EXPECT_EQ(3, e.box_slot); }},
      {"event id 0 has a text", i("EVENTID", 0),
       [](const AsyncEvent& e) { EXPECT_EQ("0x00000000", e.eventIdText()); }},
      {"event id text", i("EVENTID", 0xabc),
       [](const AsyncEvent& e) { EXPECT_EQ("0x00000ABC", e.eventIdText()); }},
      {"a repeated tag keeps its last value", t("LOCCODE", "a") + t("BOXLOCCODE", "b"),
       [](const AsyncEvent& e) { EXPECT_EQ("b", e.box_loccode); }},
      {"missing GUID", t("NODEGUID", no_guid) + t("CHASSISGUID", no_guid),
       [](const AsyncEvent& e) {
         // The text for a missing GUID becomes an empty string, so later code has one form of "no
         // GUID" to test for.
         EXPECT_EQ("", e.node_guid);
         EXPECT_EQ("", e.chassis_guid);
       }},
      {"quoted description is one value and cannot set a tag",
       t("DESCRIPTION", "\"fan 'A' LOCCODE x\"") + t("CAUSE", "\"heat\"") + i("CARDNUM", 2),
       [](const AsyncEvent& e) {
         // The quotes stay part of the value. LOCCODE inside them is plain text, so box_loccode
         // remains empty, and reading picks up again after the closing quote, as CAUSE and CARDNUM
         // show.
         EXPECT_EQ("\"fan 'A' LOCCODE x\"", e.description);
         EXPECT_EQ("\"heat\"", e.cause);
         EXPECT_EQ("", e.box_loccode);
         EXPECT_EQ(2, e.box_slot);
       }},
      {"an open quote takes the rest", t("DESCRIPTION", "\"never closed") + i("CARDNUM", 2),
       [](const AsyncEvent& e) {
         // With no closing quote CARDNUM becomes part of the description and the slot keeps its
         // default. Only the start of the text is compared, since the bytes of CARDNUM's value
         // follow it.
         EXPECT_EQ(-1, e.box_slot);
         EXPECT_EQ(0u, e.description.find("\"never closed CARDNUM"));
       }},
      {"a quoted CEC name with blanks", t("BOXNAME", "\"my cec LOCCODE U3.3\"") + i("BOXSTATE", 2),
       [](const AsyncEvent& e) {
         // The name field obeys the same quoting rule as the description: the LOCCODE in it sets
         // nothing, and BOXSTATE after the closing quote is still read, with 2 meaning standby.
         EXPECT_EQ("\"my cec LOCCODE U3.3\"", e.cec_name);
         EXPECT_TRUE(e.name_new_val);
         EXPECT_EQ("", e.box_loccode);
         EXPECT_EQ(BOX_POWER_STANDBY, e.cec_state);
         EXPECT_TRUE(e.state_new_val);
       }},
      {"an empty name still counts", t("BOXNAME", ""),
       [](const AsyncEvent& e) { EXPECT_TRUE(e.name_new_val); }},
      {"sections are passed over",
       " [NODE]" + t("LOCCODE", "inside") + h("LPARID", 4) + " [/NODE]" + " [PORT]" +
           i("PORTNUM", 9) + " [/PORT]" + t("LOCCODE", "outside"),
       [](const AsyncEvent& e) {
         // Tags between a section's opening and closing marks do not reach the event's own fields:
         // the inner LOCCODE, LPARID and PORTNUM leave no trace, while the LOCCODE after [/PORT]
         // counts.
         EXPECT_EQ("outside", e.box_loccode);
         EXPECT_EQ(0, e.lpar_id);
         EXPECT_EQ(-1, e.port_num);
       }},
      {"a raw value cut short keeps its field and ends the reading",
       i("PORTNUM", 5) + " CARDNUM " + std::string("\x03\x00", 2),
       [](const AsyncEvent& e) {
         // CARDNUM has just two bytes of its value left. They must not be taken as slot 3: the
         // field keeps -1, cut_short is set, and the port number read earlier stays. The explicit
         // length 2 in the payload keeps the zero byte, which would otherwise end the literal.
         EXPECT_EQ(5, e.port_num);
         EXPECT_EQ(-1, e.box_slot);
         EXPECT_TRUE(e.cut_short);
       }},
      {"out-of-range enumerations survive", i("EVENTTYPE", 0xFFFFFFFFu),
       [](const AsyncEvent& e) { EXPECT_EQ(-1, static_cast<int>(e.event_type)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh event for each case, so no field carries over from the payload before.
    AsyncEvent e;
    std::vector<std::string> unknown;
    e.read(c.payload, [&](const std::string& w) { unknown.push_back(w); });
    c.check(e);
  }
  AsyncEvent e;
  std::vector<std::string> unknown;
  e.read("BOGUS word", [&](const std::string& w) { unknown.push_back(w); });
  // An unknown word does not stop the reading: both words are reported in order, and an empty one
  // comes last.
  EXPECT_EQ((std::vector<std::string>{"BOGUS", "word", ""}), unknown);
}

// ---- The sender check -----------------------------------------------------

TEST_F(AsyncEvents, EventsThatDoNotFitTheirSenderChangeAndLogNothing) {
  // The id is the one SetUp put into the table. Without it the check for empty records below would
  // also pass for an event that was wrongly accepted.
  const std::string name_change =
      i("EVENTTYPE", CEC_NAME_CHANGE) + i("EVENTID", 0xCB000011u) + t("BOXNAME", "\"evil\"");
  const std::string fan_down = trap(SYSTEM, TRAP_FAN_DOWN) + i("EVENTID", 0xCB000011u);
  struct Case {
    const char* what;
    int dev_id;
    std::string payload;
  } cases[] = {
      {"a CEC event from a switch", 10001, name_change},
      {"a CEC event naming another CEC's box", 10002, name_change + t("BOXLOCCODE", "U3.3")},
      {"a CEC event from a device that is no CEC or switch", 10003, name_change},
      {"an event from an unknown device", 999, name_change},
      {"a switch trap from a CEC", 10002, fan_down + t("LOCCODE", "U2.2-P1-A1")},
      {"a chassis trap for another switch's box", 10001,
       trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + i("EVENTID", 0xCB000011u) +
           t("LOCCODE", "U5.5-P1-E1")},
      {"a subnet-manager trap from a CEC", 10002,
       trap(IBSM, TRAP_TS_EVENTS_SM_PARTITION_ADDED) + t("PARTITIONS", "00:05")},
  };
  // The other switch's box has to exist with its supplies up. Otherwise the trap naming U5.5 could
  // fail for want of a box and say nothing about the sender check.
  q.topo_devices.emplace("U5.5", switchBox());
  box("U5.5").box_loc_code = "U5.5";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(root.path(kRecords).c_str());
    send(c.dev_id, c.payload);
    // These checks look at the places a wrongly accepted event would change: the CEC's name, the
    // other CEC's box, the other switch's supply and the subnet's partitions. The topology is not
    // rebuilt between cases, as no case may alter it.
    EXPECT_EQ("cec1", box("U2.2").box_name);
    EXPECT_EQ("", box("U3.3").box_name);
    EXPECT_EQ(ENV_STATUS_UP, box("U5.5").box_environment[0].env_status);
    EXPECT_EQ("7fff,8001", q.sm_subnets.at("U1.1").partitions);
    EXPECT_EQ(0, writes());
    EXPECT_EQ(0, refreshes());
    EXPECT_EQ("", records());
  }
  // The CEC's own event, with no box or its own, is logged and applied.
  send(10002, name_change);
  EXPECT_EQ("\"evil\"", box("U2.2").box_name);
  EXPECT_EQ(1, writes());
  EXPECT_EQ(1, refreshes());
  EXPECT_NE("", records());
  // BOXNAME appears twice in this payload, first from name_change and then here. The last value of
  // a repeated tag counts, so the box ends up as "again".
  send(10002, name_change + t("BOXLOCCODE", "U2.2") + t("BOXNAME", "\"again\""));
  EXPECT_EQ("\"again\"", box("U2.2").box_name);
  // The refused events sent by the switch must not have marked it for an explore either.
  EXPECT_EQ(0, markOf(10001));
}

// ---- CEC events -----------------------------------------------------------

TEST_F(AsyncEvents, CecEvents) {
  // Two LPARs with the same id, as after a move between CEC nodes.
  box("U2.2").box_nodes["U2.2-P1-C3_0002c9030000cc12"].lpar_id = 1;
  // One complete [NODE] section for a logical HCA. It names no server, so a server_mtms found on
  // the stored node must have been filled in by the daemon.
  const std::string lhca_node = " [NODE]" + i("TYPE", LHCA) + t("NODEGUID", "0002C9030000FF01") +
                                t("LOCCODE", "U2.2-P1-C7") + h("LPARID", 9) + " [/NODE]";
  // `writes` and `refreshes` are the expected counts for the one event; `cec_mark` is the explore
  // expected on the CEC, device 10002, and `master_mark` the one on the switch, device 10001, with
  // 0 for none.
  struct Case {
    const char* what;
    std::string payload;
    int writes;
    int refreshes;
    int cec_mark;
    int master_mark;
    void (*check)(Quorltopod&);
  } cases[] = {
      {"a name with blanks", i("EVENTTYPE", CEC_NAME_CHANGE) + t("BOXNAME", "\"my big cec\""), 1, 1,
       0, 0,
       [](Quorltopod& f) { EXPECT_EQ("\"my big cec\"", f.topo_devices.at("U2.2").box_name); }},
      {"no name", i("EVENTTYPE", CEC_NAME_CHANGE), 0, 0, 0, 0,
       [](Quorltopod& f) { EXPECT_EQ("cec1", f.topo_devices.at("U2.2").box_name); }},
      {"standby empties the nodes", i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 2), 1, 1, 0, 0,
       [](Quorltopod& f) {
         // Standby removes the nodes but keeps the box and its FRUs, so a CEC that is powered down
         // stays in the topology.
         EXPECT_EQ(BOX_POWER_STANDBY, f.topo_devices.at("U2.2").box_state);
         EXPECT_TRUE(f.topo_devices.at("U2.2").box_nodes.empty());
         EXPECT_FALSE(f.topo_devices.at("U2.2").box_frus.empty());
       }},
      {"unknown counts as down", i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 7), 1, 1, 0, 0,
       [](Quorltopod& f) { EXPECT_TRUE(f.topo_devices.at("U2.2").box_nodes.empty()); }},
      {"functional keeps the nodes and explores",
       i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 4), 1, 1, ASYNC_EXP_FULL, ASYNC_EXP_MASTER,
       [](Quorltopod& f) { EXPECT_EQ(6u, f.topo_devices.at("U2.2").box_nodes.size()); }},
      {"an LPAR on two nodes",
       i("EVENTTYPE", LPAR_NAME_CHANGE) + t("BOXLOCCODE", "U2.2") + h("LPARID", 1) +
           t("LHCALPAR", "newname"),
       1, 1, 0, 0,
       [](Quorltopod& f) {
         // Both nodes with LPAR id 1 have to get the new name, at the cost of one rewrite. A
         // handler that stopped at the first match would give 1 here.
         int renamed = 0;
         for (const auto& n : f.topo_devices.at("U2.2").box_nodes)
           renamed += n.second.lpar_name == "newname";
         EXPECT_EQ(2, renamed);
       }},
      {"an LPAR id no node has",
       i("EVENTTYPE", LPAR_NAME_CHANGE) + t("BOXLOCCODE", "U2.2") + h("LPARID", 42) +
           t("LHCALPAR", "x"),
       0, 0, 0, 0, [](Quorltopod&) {}},
      {"an LPAR change as the service processor writes it",
       i("EVENTTYPE", LPAR_NAME_CHANGE) + " [NODE]" + t("LHCALPAR", "\"p 1\"") + h("LPARID", 1) +
           " [/NODE]",
       0, 0, ASYNC_EXP_FULL, 0,
       [](Quorltopod& f) {
         // Name and id stand inside [NODE], which the reading of the event's own fields passes
         // over. So no node is renamed and nothing is written; the CEC is marked for a full
         // explore instead.
         for (const auto& n : f.topo_devices.at("U2.2").box_nodes)
           EXPECT_NE("\"p 1\"", n.second.lpar_name);
       }},
      {"an HCA change with nodes replaces them", i("EVENTTYPE", HCA_STATE_CHANGE) + lhca_node, 1, 1,
       0, ASYNC_EXP_MASTER,
       [](Quorltopod& f) {
         // The node in the payload replaces all six old ones rather than joining them. server_mtms
         // takes the box's own code, and the box's other data, such as its name, stays.
         const auto& nodes = f.topo_devices.at("U2.2").box_nodes;
         ASSERT_EQ(1u, nodes.size());
         EXPECT_EQ("U2.2-P1-C7", nodes.begin()->second.location_code);
         EXPECT_EQ("U2.2", nodes.begin()->second.server_mtms);
         EXPECT_EQ("cec1", f.topo_devices.at("U2.2").box_name);
       }},
      {"an HCA change without nodes keeps them and explores",
       i("EVENTTYPE", HCA_STATE_CHANGE) + h("NUM_HCA_CHANGES", 1), 0, 0, ASYNC_EXP_FULL, 0,
       [](Quorltopod& f) { EXPECT_EQ(6u, f.topo_devices.at("U2.2").box_nodes.size()); }},
      {"a port change without nodes keeps them and explores",
       i("EVENTTYPE", PORT_STATE_CHANGE) + h("NUM_TOPOLOGY_CHANGES", 0), 0, 0, ASYNC_EXP_FULL, 0,
       [](Quorltopod& f) { EXPECT_EQ(6u, f.topo_devices.at("U2.2").box_nodes.size()); }},
      {"a port change with nodes", i("EVENTTYPE", PORT_STATE_CHANGE) + lhca_node, 1, 1, 0,
       ASYNC_EXP_MASTER,
       [](Quorltopod& f) { EXPECT_EQ(1u, f.topo_devices.at("U2.2").box_nodes.size()); }},
  };
  // Copied after the LPAR id was changed above, so each case starts with two nodes sharing id 1.
  const TopoDevice original = box("U2.2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    q.topo_devices["U2.2"] = original;
    // Marks live on the device objects, so both are built anew for each case. The erase is needed
    // because emplace leaves an existing entry, with its old marks, untouched.
    for (int id : {10001, 10002}) {
      q.dev_list.erase(id);
      q.dev_list.emplace(id, device(id, id == 10001 ? DEV_IB_SW : DEV_CEC_FSP,
                                    id == 10001 ? "U1.1" : "U2.2", "10.0.0.1"));
      q.dev_list.at(id).connectionUp();
      q.dev_list.at(id).explored();
    }
    // The marks of this case are new, so the clock has to move again before they are read.
    advanced = false;
    send(10002, c.payload);
    EXPECT_EQ(c.writes, writes());
    EXPECT_EQ(c.refreshes, refreshes());
    c.check(q);
    EXPECT_EQ(c.cec_mark, markOf(10002));
    EXPECT_EQ(c.master_mark, markOf(10001));
  }
}

TEST_F(AsyncEvents, CecEventsForACecNotYetKnownAskForAnExplore) {
  // The box goes but device 10002 stays, so the sender is known while its topology entry is
  // missing.
  q.topo_devices.erase("U2.2");
  for (const std::string& p :
       {i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 2),
        i("EVENTTYPE", HCA_STATE_CHANGE) + " [NODE]" + i("TYPE", PHCA) +
            t("NODEGUID", "0002C9030000FF00") + t("LOCCODE", "U2.2-P1-C7") + " [/NODE]"}) {
    send(10002, p);
  }
  // A name alone is not enough to create the box. None of the three events may add U2.2, since it
  // would hold nothing but what that event said.
  send(10002, i("EVENTTYPE", CEC_NAME_CHANGE) + t("BOXNAME", "x"));
  EXPECT_EQ(0u, q.topo_devices.count("U2.2"));
  EXPECT_EQ(0, writes());
  EXPECT_EQ(0, refreshes());
  EXPECT_EQ(ASYNC_EXP_FULL, markOf(10002));
}

// ---- Subnet-manager traps -------------------------------------------------

TEST(PartitionKeys, TextsConvertAsTheSwitchAppliesThem) {
  // `text` is the key as a trap may write it, `member_full` the membership to apply, and `key` the
  // expected text.
  struct Case {
    std::string text;
    bool member_full;
    std::string key;
  } cases[] = {
      {"80:01", false, "00:01"},
      {"80:01", true, "80:01"},
      {"ff:ff", false, "7f:ff"},
      {"", false, "00:00"},
      {"", true, "80:00"},
      {"0x8001", false, "00:01"},
      {"8001", true, "80:01"},
      {"7fff", false, "7f:ff"},
      {"2:80:10", true, "80:10"},
      {"28010", false, "00:10"},
      {"12345678", false, "56:78"},
      {"123456789", false, "7f:ff"},
      {"fffffffff0001", true, "ff:ff"},
      {"zz", false, "00:00"},
      {"  1f:x", false, "00:1f"},
  };
  for (const Case& c : cases) {
    // The low 15 bits are the key and the top bit is full membership, so the bit in the text is
    // dropped and set from the member type: "80:01" gives 00:01, or 80:01 for a full member.
    // "2:80:10" reads as 0x28010, keeps 0x0010 and becomes 80:10. A text beyond 32 bits saturates:
    // "123456789" becomes 0xFFFFFFFF and so 7f:ff, while "12345678" still fits and gives 56:78.
    uint32_t v = Quorltopod::partitionKeyValueSaturated(c.text) & 0x7fff;
    if (c.member_full) v |= 0x8000;
    EXPECT_EQ(c.key, Quorltopod::partitionKeyText(v)) << c.text;
  }
  // Colons do not split the number: nine hex digits together exceed 32 bits. This is the value
  // before any masking.
  EXPECT_EQ(0xFFFFFFFFu, Quorltopod::partitionKeyValueSaturated("1:23:45:67:89"));
}

TEST_F(AsyncEvents, SubnetManagerTraps) {
  // GUID and port number joined by a dash. The entry leads from the logical port in a trap to the
  // location code of the physical port, under which the HCA port is then found.
  const std::string lhca_key = "0002c9030000cc00-1";
  q.logical_physical[lhca_key] = "U2.2-P1-C3-T1";
  q.sm_subnets.at("U1.1").partitions = "7f:ff,00:01";
  for (auto& n : box("U2.2").box_nodes) {
    for (auto& p : n.second.ports) p.second.subnet_prefix = kPrefix;
  }
  // Builds a trap for one fixed node. PARTITIONTYPE is left out altogether when no type is given,
  // so the event then carries no such tag.
  auto sm = [](eTrapName n, const std::string& pk, const std::string& type = "", int port = 1) {
    return trap(IBSM, n) + t("NODEGUID", "0002c9030000cc00") + t("PARTITIONS", pk) +
           (type.empty() ? std::string() : t("PARTITIONTYPE", type)) + i("PORTNUM", port);
  };
  // Partitions of the subnet: a re-added key moves to the end.
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_ADDED, "ff:ff"));
  // ff:ff is stored without its membership bit as 7f:ff, which the list already had in first
  // place. It is moved and not doubled.
  EXPECT_EQ("00:01,7f:ff", q.sm_subnets.at("U1.1").partitions);
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_DELETED, "80:01"));
  // Deleting 80:01 removes 00:01, because keys are compared without the membership bit.
  EXPECT_EQ("7f:ff", q.sm_subnets.at("U1.1").partitions);
  EXPECT_EQ(2, writes());
  EXPECT_EQ(2, refreshes());
  // A member: the master's port and the logical HCA port behind it.
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, "80:05", "full"));
  // For a member the bit is kept: type "full" stores 80:05, unlike the subnet's own list above.
  EXPECT_EQ("80:05",
            q.sm_subnets.at("U1.1").sm_nodes.at("0002c9030000cc00").ports.at(1).partitions);
  // lp points into the topology and is read again after later traps. That works because member
  // traps change the port in place; an event that replaces the CEC's nodes would leave it
  // dangling.
  PortTopo* lp = nullptr;
  NodeTopo* ln = nullptr;
  ASSERT_TRUE(q.findLHCAByLocCode("U2.2-P1-C3-T1", lp, ln));
  EXPECT_EQ("80:05", lp->partitions);
  EXPECT_EQ(1, writes());
  EXPECT_EQ(1, refreshes());
  // Port 0 is ignored before any look-up; a port the master lacks changes nothing.
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, "80:05", "full", 0));
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, "80:05", "full", 7));
  EXPECT_EQ("80:05", lp->partitions);
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_DELETED, "80:05", "full"));
  EXPECT_EQ("", lp->partitions);
  // Three traps were sent since the last count. The ones for port 0 and port 7 add nothing, so the
  // single rewrite belongs to the real deletion.
  EXPECT_EQ(1, writes());
  EXPECT_EQ(1, refreshes());
  // While the master is explored a member trap parks the port's explore.
  q.dev_list.at(10001).exploring();
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED, "00:06"));
  // The parked explore is keyed by the location code of the physical port, not by the GUID and
  // port number that the trap carried.
  EXPECT_EQ(1u, q.pending_explores.count("U2.2-P1-C3-T1"));
  // ... and a partition trap only marks the master tables.
  send(10001, sm(TRAP_TS_EVENTS_SM_PARTITION_ADDED, "00:06"));
  EXPECT_EQ("7f:ff", q.sm_subnets.at("U1.1").partitions);
  EXPECT_EQ(0, writes());
  EXPECT_EQ(0, refreshes());
  EXPECT_EQ(ASYNC_EXP_MASTER, markOf(10001));
}

TEST_F(AsyncEvents, SlaveToMaster) {
  const std::string other = "FE:80:00:00:00:00:00:99";
  // `prefix` is what the trap announces; it decides whether an existing subnet moves to the new
  // master or a new one is added.
  struct Case {
    const char* what;
    std::string prefix;
    void (*check)(Quorltopod&, const std::string&);
  } cases[] = {
      {"the prefix of a known subnet", kPrefix,
       [](Quorltopod& f, const std::string&) {
         // The subnet of the prefix now stands under the new master.
         ASSERT_EQ(1u, f.sm_subnets.size());
         EXPECT_EQ("U5.5", f.sm_subnets.at("U5.5").master_loc_code);
         EXPECT_EQ("0002C9020000BB01", f.sm_subnets.at("U5.5").master_node_guid);
       }},
      {"a prefix no subnet has", other,
       [](Quorltopod& f, const std::string& other) {
         // A subnet without a master GUID is not taken over.
         EXPECT_EQ("U9.9", f.sm_subnets.at("U9.9").master_loc_code);
         EXPECT_EQ("", f.sm_subnets.at("U9.9").master_node_guid);
         EXPECT_EQ("U1.1", f.sm_subnets.at("U1.1").master_loc_code);
         const SmSubnet& added = f.sm_subnets.at("U5.5");
         // The new entry is built from the trap: prefix, master GUID and partitions. The trap has
         // no LMC, so lmc stays at -1.
         EXPECT_EQ(other, added.subnet_prefix);
         EXPECT_EQ("0002C9020000BB01", added.master_node_guid);
         EXPECT_EQ("00:07", added.partitions);
         EXPECT_EQ(-1, added.lmc);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(q);
    q.topo_devices.emplace("U5.5", switchBox());
    box("U5.5").box_loc_code = "U5.5";
    // The box starts as standby, so that the MASTER expected below must come from the trap.
    box("U5.5").box_sm_mode = STANDBY;
    SmSubnet guidless;
    guidless.master_loc_code = "U9.9";
    guidless.subnet_prefix = "FE:80:00:00:00:00:00:09";
    // Added just for the unknown prefix, because the other case insists on a single subnet.
    if (c.prefix == other) q.sm_subnets.emplace("U9.9", guidless);
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    advanced = false;
    send(10004, trap(IBSM, TRAP_TS_EVENTS_SM_SLAVE_TO_MASTER) + t("NODEGUID", "0002C9020000BB01") +
                    t("TRAPPREFIX", c.prefix) + t("PARTITIONS", "00:07"));
    EXPECT_EQ(MASTER, box("U5.5").box_sm_mode);
    EXPECT_EQ(c.prefix, box("U5.5").smm_prefix);
    c.check(q, other);
    EXPECT_EQ(1, writes());
    EXPECT_EQ(1, refreshes());
    EXPECT_EQ(ASYNC_EXP_MASTER, markOf(10004));
  }
}

// ---- Chassis traps --------------------------------------------------------

EnvInfo env(eEnvType type, uint32_t id, uint32_t slot = 0) {
  // Supplies start at 48 and fans at 200 so that a reset to 0 can be seen; other types get 0 for
  // both. The temperature is 30 for all types.
  EnvInfo e;
  e.env_type = type;
  e.env_id = id;
  e.env_status = ENV_STATUS_UP;
  e.pwr_voltage = type == ENV_TYPE_POWER ? 48 : 0;
  e.fan_speed = type == ENV_TYPE_FAN ? 200 : 0;
  e.sensor_slot_id = slot;
  e.sensor_temperature = 30;
  return e;
}

TEST_F(AsyncEvents, ChassisTraps) {
  // Fans 1 to 4 take positions 0 to 3, and supplies 1 and 2 take positions 4 and 5. An entry must
  // therefore be found by type and id: using supply 2's number as a position would hit a fan.
  std::vector<EnvInfo> fans_first = {env(ENV_TYPE_FAN, 1),   env(ENV_TYPE_FAN, 2),
                                     env(ENV_TYPE_FAN, 3),   env(ENV_TYPE_FAN, 4),
                                     env(ENV_TYPE_POWER, 1), env(ENV_TYPE_POWER, 2)};
  // Both sensors have id 3 and differ only in slot, so a match on the id alone could pick the
  // wrong one.
  std::vector<EnvInfo> sensors = {env(ENV_TYPE_SENSOR, 3, 4), env(ENV_TYPE_SENSOR, 3, 5)};
  // Status per entry, in order, as the check reads them.
  auto states = [](const TopoDevice& b) {
    // One digit per entry: 2 is up, 3 is down and 6 is critical temperature. Supply 2 failing on a
    // 120 gives "223323": fans 3 and 4 go down with it, then supply 1 is still up and supply 2
    // down. On a 270 the fans stay up, giving "222223".
    std::string s;
    for (const auto& e : b.box_environment) s += std::to_string(e.env_status);
    return s;
  };
  // `writes` also serves as the expected number of notices. A fan trap costs one rewrite for each
  // of the two fans it takes down, a supply trap a single one, even when no entry matches the
  // supply.
  struct Case {
    const char* what;
    std::string model;
    std::vector<EnvInfo> envs;
    std::string payload;
    std::string states;
    int writes;
    int mark;
  } cases[] = {
      {"supply 2 down on a 120, fans listed first", "120", fans_first,
       trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + t("LOCCODE", "-E2"), "223323", 1, 0},
      {"supply 2 down on a 270: no fans", "270", fans_first,
       trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + t("LOCCODE", "-E2"), "222223", 1, 0},
      {"a supply no entry has", "120", fans_first,
       trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + t("LOCCODE", "-E7"), "222222", 1, 0},
      {"fan module 2 down on a 708", "708", fans_first,
       trap(SYSTEM, TRAP_FAN_DOWN) + t("LOCCODE", "-A2"), "223322", 2, 0},
      {"fans of supply 1 down on a 700", "700", fans_first,
       trap(SYSTEM, TRAP_FAN_DOWN) + t("LOCCODE", "-E1"), "332222", 2, 0},
      {"a module marker on a 700 finds no fan", "700", fans_first,
       trap(SYSTEM, TRAP_FAN_DOWN) + t("LOCCODE", "-A1"), "222222", 0, 0},
      {"a fan trap of an unknown model (no location)", "999", fans_first,
       trap(SYSTEM, TRAP_FAN_DOWN) + i("ENVSTATUS", 3), "222222", 0, 0},
      {"a sensor through the completed card code", "120", sensors,
       trap(SYSTEM, TRAP_SENSOR) + i("SENSORSLOTID", 5) + i("SENSORID", 3) +
           i("ENVSTATUS", ENV_STATUS_CRITICAL_TEMP) + i("SENSORTEMPERATURE", 91),
       "26", 1, ASYNC_EXP_FULL},
      {"a sensor trap without a slot", "120", sensors, trap(SYSTEM, TRAP_SENSOR) + i("SENSORID", 3),
       "22", 0, 0},
      {"cold start", "120", sensors, trap(SYSTEM, TRAP_COLD_START), "22", 0, ASYNC_EXP_FULL},
      {"temperature", "120", sensors, trap(SYSTEM, TRAP_TEMPERATURE), "22", 0, ASYNC_EXP_FULL},
      {"supply up", "120", fans_first, trap(SYSTEM, TRAP_POWER_SUPPLY_UP) + t("LOCCODE", "-E1"),
       "222222", 1, ASYNC_EXP_FULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    build(q);
    for (auto& d : q.dev_list) {
      d.second.connectionUp();
      d.second.explored();
    }
    advanced = false;
    // Model and entries are set after build(), which would otherwise overwrite them. The model
    // decides how a location such as -E2 or -A2 maps to fans.
    box("U1.1").box_model = c.model;
    box("U1.1").box_environment = c.envs;
    send(10001, c.payload);
    EXPECT_EQ(c.states, states(box("U1.1")));
    EXPECT_EQ(c.writes, writes());
    EXPECT_EQ(c.writes, refreshes());
    EXPECT_EQ(c.mark, markOf(10001));
  }
  // Voltage, speed and temperature follow the status.
  build(q);
  box("U1.1").box_model = "120";
  box("U1.1").box_environment = fans_first;
  send(10001, trap(SYSTEM, TRAP_POWER_SUPPLY_DOWN) + t("LOCCODE", "-E1"));
  // Supply 1 of a 120 takes fans 1 and 2 with it: position 0 drops to 0 while fan 3 at position 2
  // keeps 200. Supply 1 loses its voltage and supply 2 keeps 48.
  EXPECT_EQ(0u, box("U1.1").box_environment[0].fan_speed);
  EXPECT_EQ(200u, box("U1.1").box_environment[2].fan_speed);
  EXPECT_EQ(0u, box("U1.1").box_environment[4].pwr_voltage);
  EXPECT_EQ(48u, box("U1.1").box_environment[5].pwr_voltage);
  box("U1.1").box_environment = sensors;
  send(10001, trap(SYSTEM, TRAP_SENSOR) + i("SENSORSLOTID", 4) + i("SENSORID", 3) +
                  i("ENVSTATUS", ENV_STATUS_NORMAL) + i("SENSORTEMPERATURE", 77));
  // Slot 4 belongs to the first entry, so the second, with the same sensor id, keeps its 30.
  EXPECT_EQ(77u, box("U1.1").box_environment[0].sensor_temperature);
  EXPECT_EQ(30u, box("U1.1").box_environment[1].sensor_temperature);
  // Both results are dropped on purpose: the calls clear the counts of the two events above, so
  // the zeros below speak for the loop alone.
  writes();
  refreshes();
  // Trap names outside the table change nothing.
  for (uint32_t name : {0u, 1u, 32u, 49u, 52u, 0xFFFFFFFFu}) {
    send(10001, i("EVENTTYPE", SYSTEM) + i("TRAPNAME", name) + t("LOCCODE", "-E1"));
  }
  EXPECT_EQ(0, writes());
  EXPECT_EQ(0, refreshes());
}

TEST_F(AsyncEvents, PortAndCardTraps) {
  // A link-down burst parks one master-port explore for the port.
  for (int k = 0; k < 3; ++k) {
    send(10001, trap(SYSTEM, TRAP_LINK_DOWN) + i("CARDNUM", 1) + t("LOCCODE", "-T1"));
  }
  ASSERT_EQ(1u, q.pending_explores.size());
  // The trap gives just card 1 and "-T1"; the daemon completes them to the full location code.
  // Parked explores are keyed by that code, which is why three traps leave one entry.
  EXPECT_EQ("U1.1-P1-C1-T1", q.pending_explores.begin()->first);
  EXPECT_EQ(10001, q.pending_explores.begin()->second.getSmmDevId());
  EXPECT_EQ(0, writes());
  EXPECT_EQ(0, refreshes());
  // One EXPLORE_MASTER_PORT to the master once the port has been quiet.
  auto masterPortExplores = [this]() {
    {
      // exploreDevices() is called with the device map's mutex held. The inner block releases it
      // before the out queue is read.
      quorl::MutexLock lock(&q.devs_map_mutex);
      // The result stays 0 even in the pass that sends the port's explore, so it cannot be used to
      // count these; the out queue is.
      EXPECT_EQ(0, q.exploreDevices());
    }
    int n = 0;
    for (const NmMsg& m : takeOut()) {
      EXPECT_EQ(EXPLORE_MASTER_PORT, m.getSubCommand());
      EXPECT_EQ(10001, m.getDestination());
      ++n;
    }
    return n;
  };
  EXPECT_EQ(0, masterPortExplores());
  // After 30 seconds the port has not been quiet long enough. The next step brings it to 61, the
  // explore goes out once, and its parked entry is removed so that a further pass sends nothing.
  advance(30);
  EXPECT_EQ(0, masterPortExplores());
  advance(31);
  EXPECT_EQ(1, masterPortExplores());
  EXPECT_TRUE(q.pending_explores.empty());
  EXPECT_EQ(0, masterPortExplores());
  // No reply to the explore arrives in this test, so its pending count on the switch is taken back
  // by hand.
  q.dev_list.at(10001).decrementPending();
  // The master's card goes down: its ports leave the master's view.
  SmDevice& sw = q.sm_subnets.at("U1.1").sm_nodes[kPswGuid];
  sw.node_guid = kPswGuid;
  sw.ports[1] = port(1, kPswGuid, "U1.1-P1-C1-T1");
  sw.ports[2] = port(2, kPswGuid, "U1.1-P1-C1-T2");
  send(10001, trap(SYSTEM, TRAP_CARD_DOWN) + t("LOCCODE", "-C1"));
  EXPECT_TRUE(sw.ports.empty());
  EXPECT_EQ(1, writes());
  EXPECT_EQ(1, refreshes());
  EXPECT_EQ(0, markOf(10001));
  // The subnet manager stops on the master.
  box("U2.2").smm_node_guid = kPswGuid;
  send(10001, trap(SYSTEM, TRAP_TS_EVENTS_SM_TERMINATED));
  EXPECT_EQ(NOT_ACTIVE, box("U1.1").box_sm_mode);
  EXPECT_EQ(0u, q.sm_subnets.count("U1.1"));
  EXPECT_EQ("", box("U2.2").smm_node_guid);
  EXPECT_EQ(1, writes());
  EXPECT_EQ(1, refreshes());
}

}  // namespace

namespace {
using namespace topo_fixture;

TEST_F(AsyncEvents, ACecNotExploredYetIsKnownByItsMtms) {
  q.dev_list.erase(10002);
  // The device has an MTMS but an empty location code, the state before a first explore has told
  // the daemon where the CEC sits.
  q.dev_list.emplace(10002, device(10002, DEV_CEC_FSP, "", "10.0.0.2", "9117-MMA*NEW"));
  q.dev_list.at(10002).connectionUp();
  q.dev_list.at(10002).explored();
  const std::string state = i("EVENTTYPE", CEC_STATE_CHANGE) + i("BOXSTATE", 2);
  send(10002, state + t("BOXLOCCODE", "U3.3"));
  // U3.3 is not this device's box, so the event is refused and leaves no mark.
  EXPECT_EQ(0, markOf(10002));
  advanced = false;
  send(10002, state + t("BOXLOCCODE", "9117-MMA*NEW"));
  // Named by its own MTMS the event is accepted. With no box to change, it leads to a full explore
  // and no rewrite.
  EXPECT_EQ(ASYNC_EXP_FULL, markOf(10002));
  EXPECT_EQ(0, writes());
}

}  // namespace

namespace {
using namespace topo_fixture;

TEST_F(AsyncEvents, CutAndGarbledPayloadsNeitherCrashNorReadPastTheirEnd) {
  const std::string node = " [NODE]" + i("TYPE", LHCA) + t("NODEGUID", "0002C9030000FF01") +
                           t("LOCCODE", "U2.2-P1-C7") + h("LPARID", 9) + " [/NODE]";
  // Each payload is paired with a sender that fits it, so the uncut form gets past the sender
  // check and into the handler.
  const std::pair<int, std::string> events[] = {
      {10002, i("EVENTTYPE", HCA_STATE_CHANGE) + node + " [PORT]" + h("INDEX", 1) + " [/PORT]"},
      {10002, i("EVENTTYPE", CEC_NAME_CHANGE) + t("BOXNAME", "\"a b c\"") + i("EVENTID", 7)},
      {10002, i("EVENTTYPE", LPAR_NAME_CHANGE) + h("LPARID", 1) + t("LHCALPAR", "x")},
      {10001, trap(SYSTEM, TRAP_SENSOR) + i("SENSORSLOTID", 4) + i("SENSORID", 3) +
                  i("ENVSTATUS", 6) + i("SENSORTEMPERATURE", 50)},
      {10001, trap(IBSM, TRAP_TS_EVENTS_SM_PARTITION_MEMBER_ADDED) +
                  t("NODEGUID", "0002c9030000cc00") + t("PARTITIONS", "80:05") + i("PORTNUM", 1) +
                  t("DESCRIPTION", "\"x y\"")},
      {10001, trap(SYSTEM, TRAP_FAN_DOWN) + t("LOCCODE", "-A2") + i("CARDNUM", 1) + h("INDEX", 3)},
  };
  for (const auto& e : events) {
    // Runs from the empty payload up to the whole one, so the cuts fall inside tags, quoted texts,
    // raw values and section marks.
    for (size_t cut = 0; cut <= e.second.size(); ++cut) {
      std::string p = e.second.substr(0, cut);
      send(e.first, p);
      if (cut == 0) continue;
      // Changes the last byte and keeps the length, which turns a correct ending into a wrong one.
      // The empty payload has no last byte and is skipped above.
      p[cut - 1] = static_cast<char>(p[cut - 1] ^ 0x5A);
      send(e.first, p);
    }
  }
  // Some cut payloads are still valid events, so no fixed number of notices can be expected; they
  // are just cleared.
  takeOut();
  // The topology's keys still hold.
  for (const auto& b : q.topo_devices) EXPECT_EQ(b.first, b.second.box_loc_code);
}

}  // namespace
