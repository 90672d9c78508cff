// A plug-in daemon that restarts while a stray record of its type holds the
// role (the stray took it over when the daemon went) waits for the role; once
// the stray's connection ends it takes over, and the central daemon's list
// and TopoDB then show what the new holder finds, as after a first
// registration: a switch that fell silent while it waited is listed down and
// State 7, a CEC powered off while it waited is State 0. Real quorld,
// quorlsmd, quorlfspd and quorltopod against the simulated switches and the
// hardware-server simulator; the stray is a test client.
#include <string>

#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class HubTakeOver : public TopodSystemFixture {
 protected:
  // The central daemon's list as a topology client's acknowledgement gives
  // it (a registration while quorltopod holds that role gets the list and
  // nothing else).
  TestDeviceList hubList() {
    NmTestClient c;
    TestDeviceList l;
    if (!c.connect(quorld_->nmPort())) return l;
    auto ack = c.registerAs(nm::QUORL_TOPO);
    if (ack) decodeDeviceList(ack->payload, l);
    return l;
  }
  // The State of the TopoDB Chassis line of `type` ("SW " or "CEC ") whose
  // `key` is `value` (any such line when `key` is empty); "" when none.
  std::string boxState(const std::string& type, const std::string& key,
                       const std::string& value) const {
    for (const std::string& l : topoDbSection("Chassis")) {
      if (l.compare(0, 6 + type.size(), "Type: " + type) != 0) continue;
      if (key.empty() || topoField(l, key) == value) return topoField(l, "State");
    }
    return "";
  }
  int countHub(const std::string& text) const { return quorld_->countTrace(text); }
  bool waitHub(const std::string& text, int count, int timeout_ms = 20000) {
    return waitFor([&] { return countHub(text) >= count; }, timeout_ms);
  }
  // The stray registers as `type` beside the running daemon and waits; the
  // daemon is killed and the stray takes over.
  void strayTakesOver(NmTestClient& stray, int32_t type, std::unique_ptr<ChildProcess>& daemon,
                      const std::string& type_name) {
    const int waiting = countHub(kWaits);
    ASSERT_TRUE(stray.connect(quorld_->nmPort()));
    ASSERT_TRUE(stray.registerAs(type).has_value());
    ASSERT_TRUE(waitHub(kWaits, waiting + 1));
    daemon->kill();
    ASSERT_TRUE(waitHub("takes over as " + type_name + " from client-id=", 1));
  }
  static constexpr const char* kWaits = "is acknowledged without them until that connection ends.";
};

TEST_F(HubTakeOver, ASwitchThatFellSilentWhileTheSwitchDaemonWaitedIsListedDownOnceItHoldsTheRole) {
  ASSERT_NO_FATAL_FAILURE(startSwitchesUp(2));
  ASSERT_NO_FATAL_FAILURE(connectEiod());
  topo_->close();
  startTopod();
  ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
  std::string silent, other;
  for (const auto& sw : ids_) {
    (sw.first == switches_->masterIp() ? other : silent) = sw.first;
  }
  ASSERT_FALSE(silent.empty());
  ASSERT_FALSE(other.empty());
  ASSERT_TRUE(waitFor([&] { return boxState("SW ", "Ip", silent) == "4"; }, 20000)) << topoDb();

  NmTestClient stray;
  ASSERT_NO_FATAL_FAILURE(strayTakesOver(stray, nm::QUORL_SMD, smd_, "QUORL_SMD"));
  // The switch daemon comes back and waits for the role.
  const int waiting = countHub(kWaits);
  ASSERT_NO_FATAL_FAILURE(startSmd());
  ASSERT_TRUE(waitHub(kWaits, waiting + 1));
  // A switch falls silent while it waits; two watchdog passes of the new
  // daemon go by, in which it could learn that.
  auto passes = [&] {
    int n = 0;
    const std::string t = smdTrace();
    for (size_t p = t.find("Starting watchdog loop"); p != std::string::npos;
         p = t.find("Starting watchdog loop", p + 1)) {
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(switches_->stop(silent));
  const int passes_before = passes();
  ASSERT_TRUE(waitFor([&] { return passes() >= passes_before + 2; }, 30000));

  // The stray goes: the switch daemon holds the role, and the hub and
  // TopoDB show the silent switch down and the other up.
  stray.close();
  ASSERT_TRUE(waitHub("takes over as QUORL_SMD from client-id=", 2));
  auto listedUp = [&](const std::string& ip) {
    for (const auto& d : hubList().devices) {
      if (d.type == nm::DEV_IB_SW && d.ip_address == ip) return d.on_off != 0;
    }
    return false;
  };
  auto listedDown = [&](const std::string& ip) {
    for (const auto& d : hubList().devices) {
      if (d.type == nm::DEV_IB_SW && d.ip_address == ip) return d.on_off == 0;
    }
    return false;
  };
  EXPECT_TRUE(waitFor([&] { return listedDown(silent); }, 30000)) << silent << " listed up";
  EXPECT_TRUE(waitFor([&] { return boxState("SW ", "Ip", silent) == "7"; }, 30000)) << topoDb();
  EXPECT_TRUE(listedUp(other));
  EXPECT_TRUE(waitFor([&] { return boxState("SW ", "Ip", other) == "4"; }, 30000)) << topoDb();
}

TEST_F(HubTakeOver,
       ACecPoweredOffWhileTheServiceProcessorDaemonWaitedIsShownOffOnceItHoldsTheRole) {
  ASSERT_NO_FATAL_FAILURE(startWholeSystem(1, 1));
  ASSERT_TRUE(waitFor([&] { return boxState("CEC ", "", "") == "4"; }, 20000)) << topoDb();

  NmTestClient stray;
  ASSERT_NO_FATAL_FAILURE(strayTakesOver(stray, nm::QUORL_FSPD, fspd_, "QUORL_FSPD"));
  const int stray_id = stray.clientId();
  // The service-processor daemon comes back, waits for the role and hears
  // the hardware server's events.
  auto fspdCount = [&](const std::string& text) {
    const std::string t = root_->readFile("/var/qwt/quorl/NmTrace.Fspd");
    int n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  };
  const char* const kHwsRegistered = "Successfully registered with Hardware Server.";
  const int waiting = countHub(kWaits);
  const int registered = fspdCount(kHwsRegistered);
  ASSERT_NO_FATAL_FAILURE(startFspd());
  ASSERT_TRUE(waitHub(kWaits, waiting + 1));
  ASSERT_TRUE(waitFor([&] { return fspdCount(kHwsRegistered) > registered; }, 20000));
  // The CEC is powered off while it waits. Whatever the waiting daemon makes
  // of the event, it is not shown: its own drop, or the hub's.
  const int dropped_here = countHub("ERROR: DEV_ASYNC with a source device not served by fd=");
  auto fspdDrops = [&] { return fspdCount("Dropping async."); };
  const int dropped_there = fspdDrops();
  ASSERT_EQ("OK sent=", hws_->control("event cec-state 0x1000 0 0").substr(0, 8));
  ASSERT_TRUE(waitFor(
      [&] {
        return countHub("ERROR: DEV_ASYNC with a source device not served by fd=") > dropped_here ||
               fspdDrops() > dropped_there;
      },
      20000));
  // Not shown while it waits (the stray's explore is never answered).
  EXPECT_NE("0", boxState("CEC ", "", ""));

  // The stray goes: the daemon holds the role and the CEC is shown off.
  stray.close();
  ASSERT_TRUE(waitHub("takes over as QUORL_FSPD from client-id=", 2));
  EXPECT_TRUE(waitFor([&] { return boxState("CEC ", "", "") == "0"; }, 30000)) << topoDb();
  bool served = false;
  for (const auto& d : hubList().devices) {
    if (d.type != nm::DEV_CEC_FSP) continue;
    served = d.on_off != 0 && d.client_id > 0 && d.client_id != stray_id;
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace test
}  // namespace quorl
