// Explore scheduling and the parked master-port explores on a fake clock:
// which device gets which explore when, and when a parked request goes out.
#include <gtest/gtest.h>

#include "DaemonFixture.h"

namespace {

using namespace topo_fixture;

class TopoSchedule : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
  }
  // The sub-commands and destinations of what one pass queued.
  std::vector<std::pair<int, int>> pass() {
    EXPECT_EQ(0, q.exploreDevices());
    std::vector<std::pair<int, int>> sent;
    for (const NmMsg& m : takeOut()) sent.emplace_back(m.getSubCommand(), m.getDestination());
    return sent;
  }
  using Sent = std::vector<std::pair<int, int>>;
};

TEST_F(TopoSchedule, WhichDeviceGetsWhichExplore) {
  // New devices: one EXPLORE to each switch and CEC, none to the BPA or the
  // console.
  EXPECT_EQ((Sent{{EXPLORE, 10001}, {EXPLORE, 10002}, {EXPLORE, 10004}}), pass());
  EXPECT_EQ(Sent{}, pass());  // all exploring now

  // Every message carries the daemon's source id and a sequence of its own.
  q.dev_list.at(10001).needsReExploreNow();
  ASSERT_EQ(0, q.exploreDevices());
  std::vector<NmMsg> msgs = takeOut();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(7, msgs[0].getSourceId());
  EXPECT_EQ(QUORL_TOPO, (msgs[0].getSequence() >> 24) & 0xFF);

  // A due master mark: EXPLORE_MASTER; the BPA's mark is used up silently;
  // a down switch keeps its mark until it is up again.
  q.dev_list.at(10001).setAsyncExplore(ASYNC_EXP_MASTER);
  q.dev_list.at(10003).setAsyncExplore(ASYNC_EXP_FULL);
  q.dev_list.at(10004).setAsyncExplore(ASYNC_EXP_FULL);
  q.dev_list.at(10004).connectionDown();
  advance(59);
  EXPECT_EQ(Sent{}, pass());  // 59 s is not more than 59
  advance(1);
  EXPECT_EQ((Sent{{EXPLORE_MASTER, 10001}}), pass());  // nothing to the BPA
  q.dev_list.at(10004).connectionUp();
  EXPECT_EQ((Sent{{EXPLORE, 10004}}), pass());

  // A new device with a due master mark gets EXPLORE_MASTER, not EXPLORE.
  q.dev_list.emplace(10009, device(10009, DEV_IB_SW, "U9.9", "10.0.0.9"));
  q.dev_list.at(10009).setAsyncExplore(ASYNC_EXP_MASTER);
  advance(60);
  EXPECT_EQ((Sent{{EXPLORE_MASTER, 10009}}), pass());
}

TEST_F(TopoSchedule, MasterSwitchesAreMarked) {
  pass();
  EXPECT_EQ(0, q.exploreMasterSMMs("FE:80:00:00:00:00:00:09"));
  advance(61);
  EXPECT_EQ(Sent{}, pass());
  EXPECT_EQ(0, q.exploreMasterSMMs(""));
  advance(61);
  EXPECT_EQ((Sent{{EXPLORE_MASTER, 10001}}), pass());
  // A subnet whose master has no box record is passed over.
  q.sm_subnets.emplace("U8.8", subnet());
  q.sm_subnets.at("U8.8").subnet_prefix = "FE:80:00:00:00:00:00:08";
  EXPECT_EQ(0, q.exploreMasterSMMs("FE:80:00:00:00:00:00:08"));
  advance(61);
  EXPECT_EQ(Sent{}, pass());

  // ReExploreNow sends at once, to switches and CECs only.
  q.ReExploreNow(q.dev_list.find(10002));
  q.ReExploreNow(q.dev_list.find(10003));
  std::vector<NmMsg> msgs = takeOut();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(EXPLORE, msgs[0].getSubCommand());
  EXPECT_EQ(10002, msgs[0].getDestination());
}

TEST_F(TopoSchedule, ParkedMasterPortExplores) {
  pass();
  // A port of the master switch: addressed to the switch named, with its own
  // subnet's prefix. A port not found: 1.
  EXPECT_EQ(0, q.queueExploreMasterPortRequest("U1.1-P1-C1-T1", 10001));
  EXPECT_EQ(1, q.queueExploreMasterPortRequest("U1.1-P1-C1-T9", 10001));
  EXPECT_EQ(1, q.queueExploreMasterPortRequest("U9.9-P1-C1-T1", 10001));
  ASSERT_EQ(1u, q.pending_explores.size());
  const ExploreMasterPort& e = q.pending_explores.at("U1.1-P1-C1-T1");
  EXPECT_EQ(10001, e.getSmmDevId());
  EXPECT_EQ(kPrefix, e.getSmmGidPrefix());
  EXPECT_EQ(kPswGuid, e.getNodeGuid());
  EXPECT_EQ(1, e.getPortId());

  struct Step {
    int advance_s;
    bool request_again;
    bool sent;
    size_t entries_after;
  };
  // Quiet: exactly 60 s is not due, 61 s is, and the entry goes.
  for (const Step& s : {Step{60, false, false, 1}, Step{1, false, true, 0}}) {
    advance(s.advance_s);
    Sent sent = pass();
    EXPECT_EQ(s.sent, !sent.empty()) << s.advance_s;
    EXPECT_EQ(s.entries_after, q.pending_explores.size()) << s.advance_s;
  }

  // Requests every 30 s: forced out once more than 80 s passed since the
  // start (exactly 80 is not), and the entry stays with its window moved.
  EXPECT_EQ(0, q.queueExploreMasterPortRequest("U1.1-P1-C1-T1", 10001));
  const Step busy[] = {{30, true, false, 1},
                       {30, true, false, 1},
                       {20, false, false, 1},
                       {1, true, true, 1},
                       {30, true, false, 1}};
  for (const Step& s : busy) {
    advance(s.advance_s);
    if (s.request_again) {
      ASSERT_EQ(0, q.queueExploreMasterPortRequest("U1.1-P1-C1-T1", 10001));
    }
    Sent sent = pass();
    ASSERT_EQ(s.sent, !sent.empty()) << s.advance_s;
    if (s.sent) {
      EXPECT_EQ((Sent{{EXPLORE_MASTER_PORT, 10001}}), sent);
    }
    EXPECT_EQ(s.entries_after, q.pending_explores.size());
  }
  // The window restarted at the last request before the forced send.
  const ExploreMasterPort& kept = q.pending_explores.at("U1.1-P1-C1-T1");
  EXPECT_EQ(kept.getStartTime() + 30, kept.getLastTime());

  // The request carries prefix, node GUID and port.
  advance(61);
  ASSERT_EQ(0, q.exploreDevices());
  std::vector<NmMsg> msgs = takeOut();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(kPrefix + '\0' + kPswGuid + '\0' + std::string("\x01\0\0\0", 4), msgs[0].getPayload());

  // An explore of the master switch drops its entries; a CEC's explore none.
  ASSERT_EQ(0, q.queueExploreMasterPortRequest("U1.1-P1-C1-T2", 10001));
  q.dev_list.at(10002).needsReExploreNow();
  EXPECT_EQ((Sent{{EXPLORE, 10002}}), pass());
  EXPECT_EQ(1u, q.pending_explores.size());
  q.dev_list.at(10001).needsReExploreNow();
  EXPECT_EQ((Sent{{EXPLORE, 10001}}), pass());
  EXPECT_TRUE(q.pending_explores.empty());
  EXPECT_NE(std::string::npos, traceText().find("remove explore-master-port to smm=10001"));
}

TEST_F(TopoSchedule, PortOfAnotherMastersSubnet) {
  pass();
  // The CEC's port carries the prefix of the switch U1.1's subnet; of the
  // nodes on its card, the last in key order holding the port counts.
  q.topo_devices.at("U2.2").box_nodes.at("U2.2-P1-C3_0002c9030000cc13").ports.at(1).subnet_prefix =
      kPrefix;
  ASSERT_EQ(0, q.queueExploreMasterPortRequest("U2.2-P1-C3-T1", 10002));
  ASSERT_EQ(1u, q.pending_explores.size());
  EXPECT_EQ(10001, q.pending_explores.begin()->second.getSmmDevId());
  // A port without a master view queues nothing.
  ASSERT_EQ(0, q.queueExploreMasterPortRequest("U2.2-P1-C3-T2", 10002));
  EXPECT_EQ(1u, q.pending_explores.size());

  // The master leaves the device list: its entry is dropped with a trace,
  // the pass goes on and succeeds.
  q.dev_list.erase(10001);
  advance(61);
  EXPECT_EQ(Sent{}, pass());
  EXPECT_TRUE(q.pending_explores.empty());
  EXPECT_NE(std::string::npos, traceText().find("master dev-id=10001 gone"));
}

TEST(ExploreMasterPortRecord, ShowsItsFields) {
  quorl::test::FakeClock clock;
  ExploreMasterPort e("U1-P1-C1-T2", 10001, "FE:80", "G", 2);
  const std::string t = std::to_string(clock.monotonicMillis() / 1000);
  EXPECT_EQ(
      " Port-Location-Code=U1-P1-C1-T2 SMM-Dev-ID=10001 SMM-GID-Prefix=FE:80 Node-GUID=G "
      "Port-ID=2\t Start-Time=%d=" +
          t + " Last-Time=%d=" + t + "\t Min-Delay=%d=60 Max-Delay=%d=80",
      e.show());
  EXPECT_TRUE(e.matchSmm(10001));
  EXPECT_FALSE(e.matchSmm(10002));
}

}  // namespace
