// The central daemon's notices: device maps bring dev_list, the console list
// and the topology into line (removed, lost, back, replaced and new devices,
// the switch events, one rewrite and one refresh), a malformed map changes
// nothing, and re-explore lists mark their devices.
#include <gtest/gtest.h>

#include <sstream>

#include "ByteCodec.h"
#include "ExploreFixture.h"
#include "MutexLock.h"

namespace {

using namespace topo_fixture;

const char* const kTable = "/opt/qwt/data/quorl/ElaTopoEvents";
const char* const kDb = "/opt/qwt/data/quorl/TopoDB";

std::string row(const std::string& id) {
  return id + " f1 f2 f3 name_" + id + " sn_" + id +
         " f6 f7 f8 f9 f10 CH CN NA_RE NA_EP TRUE TRUE " + "TRUE FALSE\n";
}

class Notice : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    q.topo_devices["U1.1"].box_model = "120";
    root.writeFile(kTable, row("0xCB10F001") + row("0xCB60F002"));
  }

  // The daemon's own device map as the central daemon would send it.
  std::map<int, NmDevice> current() const { return q.dev_list; }

  NmMsg notice(const std::map<int, NmDevice>& devs, const std::map<int, TrellInfo>& trells = {}) {
    NmMsg m("TEST", nullptr);
    m.msgUpdateDeviceMap(0);
    m.setDeviceList(devs, trells);
    return m;
  }
  // Hands the notice to the handler as the incoming thread does.
  void deliver(NmMsg m) {
    m.setDestinationState(SENT);
    m.setSequence(++seq);
    q.in_nm_queue.addQueue(m, q.nmTrace(), "TEST");
    bool removed = false;
    EXPECT_EQ(0, q.processNmAsync(m, removed));
    EXPECT_TRUE(removed);
    EXPECT_EQ(0, q.in_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
  }
  static std::string errorIdOf(const std::string& record) {
    size_t at = record.find("errorId=");
    return at == std::string::npos ? "" : record.substr(at + 8, 6);
  }
  int count(const std::vector<NmMsg>& msgs, eNmMsgSubCommand sub) {
    int n = 0;
    for (const NmMsg& m : msgs) n += m.getSubCommand() == sub ? 1 : 0;
    return n;
  }
  int seq = 10;
};

TEST_F(Notice, SwitchLostThenBack) {
  std::map<int, NmDevice> devs = current();
  devs.at(10001).connectionDown();
  deliver(notice(devs));

  const TopoDevice& sw = q.topo_devices.at("U1.1");
  EXPECT_EQ(BOX_POWER_UNKNOWN, sw.box_state);
  EXPECT_EQ(NO_EXP, sw.exp_state);
  EXPECT_TRUE(sw.box_nodes.empty());
  ASSERT_EQ(4u, sw.box_environment.size());
  for (const EnvInfo& e : sw.box_environment) EXPECT_EQ(ENV_STATUS_UNKNOWN, e.env_status);
  // A master that stops answering keeps its subnet, without nodes; the
  // master's view leaves the CEC port it had reached.
  ASSERT_EQ(1u, q.sm_subnets.count("U1.1"));
  EXPECT_TRUE(q.sm_subnets.at("U1.1").sm_nodes.empty());
  EXPECT_FALSE(q.dev_list.at(10001).isUp());
  EXPECT_EQ("U1.1", q.dev_list.at(10001).getLocationCode());

  std::vector<NmMsg> sent = takeOut();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(REFRESH_TOPO, sent[0].getSubCommand());
  const std::string db = root.readFile(kDb);
  const size_t line_at = db.find(" LocationCode: U1.1 Ip: ");
  ASSERT_NE(std::string::npos, line_at) << db;
  const std::string line = db.substr(line_at, db.find('\n', line_at) - line_at);
  EXPECT_NE(std::string::npos, line.find(" NumNodes: 0 ")) << line;
  EXPECT_NE(std::string::npos, line.find(" State: 7 ")) << line;
  EXPECT_EQ(std::string::npos, db.find("U1.1-P1-C1-T1")) << db;
  std::vector<std::string> r = records();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ("0xf001", errorIdOf(r[0])) << r[0];

  // Back: one EXPLORE at once, the event, and no rewrite from this alone.
  const std::string db_before = root.readFile(kDb);
  devs.at(10001).connectionUp();
  deliver(notice(devs));
  sent = takeOut();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(EXPLORE, sent[0].getSubCommand());
  EXPECT_EQ(10001, sent[0].getDestination());
  EXPECT_TRUE(q.dev_list.at(10001).isUp());
  r = records();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ("0xf002", errorIdOf(r[1])) << r[1];
  EXPECT_EQ(db_before, root.readFile(kDb));
}

TEST_F(Notice, AnExploreOutAcrossADeviceMapChangeStillCounts) {
  // The switch's EXPLORE is out when the map shows it down, then up (which
  // sends a new EXPLORE), or with a new vport. The older explore's reply
  // counts only itself: the switch still reads as exploring while the newer
  // one is out.
  const std::string complete =
      "BOXLOCCODE U1.1 BOXTYPE SW EXPSTATE " + std::string("\x03\x00\x00\x00", 4);
  NmDevice& sw = q.dev_list.at(10001);
  NmMsg explore("TEST", nullptr);
  explore.msgExplore(7, 10001);
  explore.msgSent(480);
  q.sent_nm_queue.addQueue(explore, q.nmTrace(), "TEST");
  sw.exploring();

  std::map<int, NmDevice> devs = current();
  devs.at(10001).connectionDown();
  deliver(notice(devs));
  EXPECT_EQ(1, q.dev_list.at(10001).getPendingExplores());
  EXPECT_EQ(NmDevice::EXPLORING, q.dev_list.at(10001).getExploreState());
  devs.at(10001).connectionUp();
  deliver(notice(devs));
  EXPECT_EQ(2, q.dev_list.at(10001).getPendingExplores());
  std::vector<NmMsg> sent = takeOut();
  ASSERT_EQ(1, count(sent, EXPLORE));

  NmMsg reply = explore;
  reply.msgDevReply(complete);
  reply.setDestinationState(REPLIED);
  bool removed = false;
  q.processDevReply(reply, removed);
  EXPECT_EQ(1, q.dev_list.at(10001).getPendingExplores());
  EXPECT_TRUE(q.dev_list.at(10001).isExploring());

  // A new vport: explored again from a fresh state, the explore out still
  // counted.
  devs.at(10001).setVportIpAddr(0x0A0000F1);
  deliver(notice(devs));
  EXPECT_EQ(1, q.dev_list.at(10001).getPendingExplores());
  EXPECT_EQ(NmDevice::NOT_EXPLORED, q.dev_list.at(10001).getExploreState());
  EXPECT_EQ(0x0A0000F1, q.dev_list.at(10001).getVportIpAddr());
}

TEST_F(Notice, RemovedReplacedAndNewDevices) {
  std::map<int, NmDevice> devs = current();
  devs.erase(10002);  // the CEC leaves
  devs.erase(10001);  // and the master switch
  // A replaced switch without a box: adopted, no topology change.
  devs.at(10004).setVportIpAddr(7);
  devs.at(10004).setLocationCode("U5.9");
  // New service processors, one known only by its address.
  devs.emplace(10007, device(10007, DEV_CEC_FSP, "0-0*9117", "10.0.0.7"));
  devs.emplace(10008, device(10008, DEV_CEC_FSP, "0-0*9118", ""));
  // A parked port explore to the master goes with it, one to another stays.
  q.pending_explores.emplace("U1.1-P1-C1-T1",
                             ExploreMasterPort("U1.1-P1-C1-T1", 10001, kPrefix, kPswGuid, 1));
  q.pending_explores.emplace("U9-P1-C1-T1",
                             ExploreMasterPort("U9-P1-C1-T1", 10004, kPrefix, kPswGuid, 2));
  std::map<int, TrellInfo> trells;
  trells.emplace(5, console(5, "hmc5", 0x0A000005, 0, 0, false));
  deliver(notice(devs, trells));

  EXPECT_EQ(0u, q.dev_list.count(10001));
  EXPECT_EQ(0u, q.dev_list.count(10002));
  EXPECT_EQ(0u, q.topo_devices.count("U1.1"));
  EXPECT_EQ(0u, q.topo_devices.count("U2.2"));
  EXPECT_EQ(1u, q.topo_devices.count("U3.3"));
  EXPECT_TRUE(q.sm_subnets.empty());
  EXPECT_EQ("U5.9", q.dev_list.at(10004).getLocationCode());
  EXPECT_EQ(7, q.dev_list.at(10004).getVportIpAddr());
  EXPECT_EQ("10.0.0.7", q.dev_list.at(10007).getLocationCode());
  EXPECT_EQ("0-0*9118", q.dev_list.at(10008).getLocationCode());
  ASSERT_EQ(1u, q.sibling_trells.size());
  EXPECT_EQ(1u, q.sibling_trells.count(5));
  ASSERT_EQ(1u, q.pending_explores.size());
  EXPECT_EQ(1u, q.pending_explores.count("U9-P1-C1-T1"));
  std::vector<NmMsg> sent = takeOut();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(REFRESH_TOPO, sent[0].getSubCommand());
  // The explore pass that follows runs on, the other master's entry kept.
  q.dev_list.at(10004).explored();
  {
    quorl::MutexLock lock(&q.devs_map_mutex);
    EXPECT_EQ(0, q.exploreDevices());
  }
  EXPECT_EQ(1u, q.pending_explores.count("U9-P1-C1-T1"));
  q.out_nm_queue.clearQueue(q.nmTrace(), "TEST");

  EXPECT_TRUE(records().empty());
  const std::string db = root.readFile(kDb);
  EXPECT_EQ(std::string::npos, db.find("U2.2")) << db;

  // The same map again changes nothing: no write, no refresh.
  deliver(notice(q.dev_list, trells));
  EXPECT_TRUE(takeOut().empty());
}

TEST_F(Notice, BoxFoundByDeviceIdAndLocationChangeCleansTheOldBox) {
  // The CEC's device has no code of its own: its box is found by id.
  q.dev_list.at(10002).setLocationCode("");
  std::map<int, NmDevice> devs = current();
  devs.erase(10002);
  // The master switch comes back under another code: its old box and
  // subnet go, as for a removed device.
  devs.at(10001).setVportIpAddr(9);
  devs.at(10001).setLocationCode("U1.9");
  deliver(notice(devs));
  EXPECT_EQ(0u, q.topo_devices.count("U2.2"));
  EXPECT_EQ(0u, q.topo_devices.count("U1.1"));
  EXPECT_EQ(0u, q.sm_subnets.count("U1.1"));
  EXPECT_EQ("U1.9", q.dev_list.at(10001).getLocationCode());
  EXPECT_EQ(1, count(takeOut(), REFRESH_TOPO));
  EXPECT_TRUE(records().empty());
}

TEST_F(Notice, MalformedMapsChangeNothing) {
  const std::string good = notice(current(), q.sibling_trells).getPayload();
  auto with = [&](size_t off, int32_t v) {
    std::string p = good;
    quorl::ByteWriter w;
    w.i32(v);
    p.replace(off, 4, std::string(w.data().begin(), w.data().end()));
    return p;
  };
  int32_t dev_bytes = 0;
  quorl::ByteReader(good.data() + 12, 4).i32(dev_bytes);
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"empty", ""},
      {"short head", good.substr(0, 12)},
      {"console list only", with(0, 2)},
      {"switch address list", with(0, 4)},
      {"more devices than sent", with(4, 9)},
      {"negative device count", with(4, -1)},
      {"device section longer than its entries", with(12, dev_bytes + 3)},
      {"more consoles than sent", with(8, 5)},
      {"cut inside the consoles", good.substr(0, good.size() - 3)},
      {"cut inside the devices", good.substr(0, 16 + static_cast<size_t>(dev_bytes) / 2)},
  };
  const std::string before = dumpTopology(q);
  for (const Case& c : cases) {
    NmMsg m("TEST", nullptr);
    m.msgUpdateDeviceMap(0);
    m.setPayload(c.payload);
    deliver(m);
    EXPECT_EQ(5u, q.dev_list.size()) << c.what;
    EXPECT_EQ(2u, q.sibling_trells.size()) << c.what;
    EXPECT_EQ(before, dumpTopology(q)) << c.what;
    EXPECT_TRUE(takeOut().empty()) << c.what;
  }
  EXPECT_NE(std::string::npos, traceText().find("UPDATE_DEV_MAP: malformed device map"));
  // The well-formed map itself is taken.
  NmMsg m("TEST", nullptr);
  m.msgUpdateDeviceMap(0);
  m.setPayload(good);
  deliver(m);
  EXPECT_TRUE(takeOut().empty());
  EXPECT_EQ(5u, q.dev_list.size());
}

TEST_F(Notice, ReexploreListAndOtherNotices) {
  std::string ids;
  for (int32_t id : {10001, 999, 10004}) {
    quorl::ByteWriter w;
    w.i32(id);
    ids += std::string(w.data().begin(), w.data().end()) + " ";
  }
  NmMsg m("TEST", nullptr);
  m.msgRefreshGui(0, REEXPLORE_DEVICES);
  m.setPayload(ids + "\x01\x02");  // a rest under 4 bytes is no entry
  q.dev_list.at(10001).explored();
  q.dev_list.at(10004).explored();
  deliver(m);
  EXPECT_EQ(NmDevice::EXPLORED_EMPTY, q.dev_list.at(10001).getExploreState());
  // The unknown id ends the list: the id after it is left alone.
  EXPECT_EQ(NmDevice::EXPLORED, q.dev_list.at(10004).getExploreState());
  const std::string t = traceText();
  EXPECT_NE(std::string::npos, t.find("set device for re-explore in 30 sec --> Succeeded."));
  EXPECT_NE(std::string::npos, t.find("set device for re-explore --> Failed."));

  // Any other notice is only taken off the queue.
  NmMsg other("TEST", nullptr);
  other.msgRefreshGui(0, REFRESH_TOPO);
  deliver(other);
  EXPECT_TRUE(takeOut().empty());
  EXPECT_EQ(5u, q.dev_list.size());
}

}  // namespace
