// quorltopod with the real quorld and the hardware-server simulator, and a
// test client in the switch daemon's place that sends the switch's events:
// a burst whose middle members change nothing or wait for a switch log
// snapshot does not keep its first change out of TopoDB, and each snapshot
// sees TopoDB as the daemon holds the topology.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventPayload.h"
#include "ExplorePayload.h"
#include "Settings.h"
#include "TopodPeerFixture.h"

namespace quorl {
namespace test {
namespace {

using event_payload::i;
using event_payload::t;
using event_payload::trap;

constexpr int32_t kTrapPartitionAdded = 28, kIbsm = 2, kIbsma = 3;

class TopodBurst : public TopodPeerFixture {
 protected:
  // The snapshot script, the event table and the script's settings are in
  // place before the daemons start.
  void SetUp() override {
    // The agent's events are logged with a snapshot when they carry the
    // switch's address.
    root_.writeFile(settings::TOPO_EVENTS_FILE,
                    "0xCB200000 sw 1 0 agent SW_AGENT f6 f7 f8 f9 f10 NO NO NA_RE NA_EP TRUE TRUE "
                    "TRUE TRUE\n");
    std::stringstream text;
    {
      std::ifstream in(QUORL_SOURCE_DIR "/standins/tslog_script/tslog.snap");
      text << in.rdbuf();
    }
    ASSERT_FALSE(text.str().empty());
    root_.writeFile(script(), text.str());
    ASSERT_EQ(0, ::chmod(root_.path(script()).c_str(), 0755));
    // Each snapshot copies TopoDB as it finds it, then takes a second: long
    // enough for the events sent meanwhile to wait in one burst.
    setEnv("TSLOG_SNAP_SEEN", root_.path(settings::TOPO_DB_FILE).c_str());
    setEnv("TSLOG_SNAP_DELAY", "1");
    TopodPeerFixture::SetUp();
  }
  void TearDown() override {
    if (HasFailure()) {
      const std::string tr = root_.readFile("/var/qwt/quorl/NmTrace.Topod");
      std::cerr << "--- end of quorltopod's trace:\n"
                << (tr.size() > 6000 ? tr.substr(tr.size() - 6000) : tr) << "\n";
    }
    setEnv("TSLOG_SNAP_SEEN", nullptr);
    setEnv("TSLOG_SNAP_DELAY", nullptr);
  }
  static std::string script() { return std::string(settings::BIN_DIR) + "tslog.snap"; }

  bool waitFor(const std::function<bool()>& cond, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
  }
  int count(const std::string& text) const {
    const std::string tr = root_.readFile("/var/qwt/quorl/NmTrace.Topod");
    int n = 0;
    for (size_t p = tr.find(text); p != std::string::npos; p = tr.find(text, p + 1)) ++n;
    return n;
  }
  bool waitTrace(const std::string& text, int times = 1) {
    return waitFor([&] { return count(text) >= times; }, 20000);
  }

  // A switch event as the switch daemon reports it; with the switch's
  // address it takes a snapshot.
  bool event(int32_t device, uint32_t type, uint32_t trap_name, const std::string& pieces,
             bool with_ip) {
    const std::string payload = (with_ip ? "IP " + ip_ + " " : "") +
                                trap(type, trap_name).substr(1) + pieces +
                                i("EVENTID", 0xCB200000u + trap_name);
    return smd_.send(makeMsg(nm::DEV_ASYNC, nm::ASYNC, smd_.nextSequence(nm::QUORL_SMD), device, 0,
                             nm::SEND, payload));
  }
  // A new partition key for the switch's subnet: a change of TopoDB.
  bool partitionAdded(int32_t device, const std::string& pkey) {
    return event(device, kIbsm, kTrapPartitionAdded, t("PARTITIONS", pkey), false);
  }
  // An event of the subnet-management agent: it changes nothing.
  bool agentEvent(int32_t device, bool with_ip) { return event(device, kIbsma, 0, "", with_ip); }

  // The switch explored with the master's reply: its device id, -1 on a
  // failure.
  int32_t explored() {
    auto explore = smd_.waitFor(
        [](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
        },
        20000);
    EXPECT_TRUE(explore.has_value());
    if (!explore || !smd_.send(reply(*explore, nm::REPLY, masterReply()))) return -1;
    const int32_t device = explore->destination;
    EXPECT_TRUE(waitTrace("parseExplorePayload dev-id=" + std::to_string(device) + " rc=0"));
    EXPECT_TRUE(waitFor([&] { return pkeys() == "00:02,7f:ff"; }, 10000)) << pkeys();
    return device;
  }
  // TopoDB as each snapshot found it, oldest first.
  std::vector<std::string> seen() const {
    std::vector<std::string> runs(1);
    std::istringstream in(root_.readFile(script() + ".seen"));
    std::string line;
    while (std::getline(in, line)) {
      if (line == "--- end of run") {
        runs.emplace_back();
      } else {
        runs.back() += line + "\n";
      }
    }
    runs.pop_back();
    return runs;
  }
};

TEST_F(TopodBurst, FirstChangeIsInTopoDbBeforeTheBurstWaitsOnASnapshot) {
  const int32_t device = explored();
  ASSERT_NE(-1, device);

  // The first snapshot holds the incoming thread while the burst arrives
  // behind it: a new key, a snapshot, an event that changes nothing, a
  // second snapshot and a second new key.
  const std::string ran = "Running tslog.snap command: ";
  ASSERT_TRUE(agentEvent(device, true));
  ASSERT_TRUE(waitTrace(ran));
  const std::string owed = "more events wait; TopoDB rewrite owed.";
  const int owed_before = count(owed);
  ASSERT_TRUE(partitionAdded(device, "0x8005"));
  ASSERT_TRUE(agentEvent(device, true));
  ASSERT_TRUE(agentEvent(device, false));
  ASSERT_TRUE(agentEvent(device, true));
  ASSERT_TRUE(partitionAdded(device, "0x8006"));
  ASSERT_TRUE(waitTrace(ran, 3));
  ASSERT_TRUE(waitFor([&] { return pkeys() == "00:02,7f:ff,00:05,00:06"; }, 20000)) << pkeys();
  ASSERT_TRUE(waitFor([&] { return seen().size() == 3; }, 20000));
  // The events came as one burst: the first key's rewrite was owed.
  EXPECT_LT(owed_before, count(owed));

  // Each snapshot found TopoDB with every change before it.
  const std::vector<std::string> runs = seen();
  EXPECT_EQ("00:02,7f:ff", pkeys(runs[0]));
  EXPECT_EQ("00:02,7f:ff,00:05", pkeys(runs[1]));
  EXPECT_EQ("00:02,7f:ff,00:05", pkeys(runs[2]));
  EXPECT_TRUE(topod_.running());
}

// quorltopod at a thousandth of its waits: the burst's bound is a
// millisecond, far less than its members take (the snapshot is cut off
// after 0.3 s, still long enough for the burst to gather behind it).
class TopodBurstAtTheBound : public TopodBurst {
 protected:
  void SetUp() override {
    topod_scale_ = "0.001";
    TopodBurst::SetUp();
  }
};

TEST_F(TopodBurstAtTheBound, FirstChangeIsWrittenWhileTheMembersAfterItChangeNothing) {
  const int32_t device = explored();
  ASSERT_NE(-1, device);
  // The snapshot holds the incoming thread while the burst arrives behind
  // it: a new key, events that change nothing and a second new key.
  ASSERT_TRUE(agentEvent(device, true));
  ASSERT_TRUE(waitTrace("Running tslog.snap command: "));
  const std::string owed = "more events wait; TopoDB rewrite owed.";
  const int owed_before = count(owed);
  ASSERT_TRUE(partitionAdded(device, "0x8005"));
  for (int n = 0; n < 300; ++n) ASSERT_TRUE(agentEvent(device, false));
  ASSERT_TRUE(partitionAdded(device, "0x8006"));
  ASSERT_TRUE(waitFor([&] { return pkeys() == "00:02,7f:ff,00:05,00:06"; }, 20000)) << pkeys();
  EXPECT_LT(owed_before, count(owed));
  // The first key was written on the way, before the second was applied.
  const std::string tr = root_.readFile("/var/qwt/quorl/NmTrace.Topod");
  const size_t first = tr.find("partitions=0x8005");
  const size_t second = tr.find("partitions=0x8006");
  ASSERT_NE(std::string::npos, second);
  EXPECT_LT(tr.find("writeTopoDB rc=", first), second);
  EXPECT_TRUE(topod_.running());
}

}  // namespace
}  // namespace test
}  // namespace quorl
