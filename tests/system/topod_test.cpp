// The topology daemon as a black box beside quorld, the hardware-server
// simulator, simulated switches and the real switch daemon: registration,
// one EXPLORE per up switch answered through quorld, requests without an
// arm refused at once, and the ways the process ends.
#include <signal.h>
#include <unistd.h>

#include <random>
#include <set>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class TopodSystem : public SmdSystemFixture {
 protected:
  void TearDown() override {
    if (HasFailure() && root_) {
      std::string t = topodTrace();
      std::cerr << "--- end of quorltopod's trace:\n"
                << (t.size() > 4000 ? t.substr(t.size() - 4000) : t) << "\n";
    }
    SmdSystemFixture::TearDown();
  }
  std::string topodTrace() const { return root_->readFile("/var/qwt/quorl/NmTrace.Topod"); }
  // Occurrences in the trace file and its rotated copies.
  int countTopod(const std::string& text) const {
    int n = 0;
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) {
      const std::string t = root_->readFile(std::string("/var/qwt/quorl/NmTrace.Topod") + suffix);
      for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    }
    return n;
  }
  bool waitTopod(const std::string& text, int count = 1, int timeout_ms = 15000) {
    return waitFor([&] { return countTopod(text) >= count; }, timeout_ms);
  }
  // The system with its switches up, the test's topology client gone (the
  // central daemon routes to the last one), and quorltopod started.
  void startWithTopod(int switches = 3) {
    startSystem(switches);
    ids_ = switchIds();
    ASSERT_EQ(static_cast<size_t>(switches), ids_.size());
    for (const auto& sw : ids_) ASSERT_TRUE(waitSwitchState(sw.first, true)) << sw.first;
    topo_->close();
    startTopod();
  }
  void startTopod(const std::string& scale = "") {
    topod_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(topod_->start(builtProgram("quorltopod", "quorltopod"), {},
                              {{"QUORL_ROOT", root_->dir()},
                               {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
                               {"QUORL_TIME_SCALE", scale.empty() ? time_scale_ : scale}},
                              root_->dir() + "/quorltopod.out"));
  }

  std::map<std::string, int32_t> ids_;
  std::unique_ptr<ChildProcess> topod_;
};

TEST_F(TopodSystem, ExploresEachSwitchOnceAndHearsItsReply) {
  startWithTopod(3);
  ASSERT_TRUE(waitTopod("quorld connection done."));
  for (const auto& sw : ids_) {
    const std::string id = std::to_string(sw.second);
    ASSERT_TRUE(waitTopod("got processDevReply dev-id=" + id)) << sw.first;
    EXPECT_EQ(1, countTopod("start explore on dev-id=" + id + ". rc=0")) << sw.first;
  }
  // The trace names the devices it registered with.
  EXPECT_NE(std::string::npos, topodTrace().find("device_list:\t id="));

  // A request without an arm is refused at once with CMD_NOT_SUPPORTED.
  NmTestClient io;
  ASSERT_TRUE(io.connect(quorld_->nmPort()));
  ASSERT_TRUE(io.registerAs(nm::QUORL_EIO).has_value());
  std::string payload = std::string("U1-P1-C1-T1") + '\0' + "pg" + '\0' + int32Bytes(2);
  TestNmMsg req = makeMsg(nm::APPL_QUERY, nm::IO_SET_PORT_WIDTH, io.nextSequence(), io.clientId(),
                          0, nm::SEND, payload);
  ASSERT_TRUE(io.send(req));
  auto answer = io.waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_REPLY; }, 5000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(payload + int32Bytes(-16), answer->payload);

  // SIGTERM ends it at once with 0 and one trace line.
  ASSERT_TRUE(topod_->signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  EXPECT_EQ(0, topod_->exitCode());
  EXPECT_EQ(1, countTopod("got SIGTERM. _exit(0)."));
}

TEST_F(TopodSystem, CecsGetOneExploreThroughTheirDaemon) {
  startSystem(2);
  ids_ = switchIds();
  for (const auto& sw : ids_) ASSERT_TRUE(waitSwitchState(sw.first, true)) << sw.first;
  // A test client plays the service-processor daemon: it owns the CECs.
  NmTestClient fspd;
  ASSERT_TRUE(fspd.connect(quorld_->nmPort()));
  auto ack = fspd.registerAs(nm::QUORL_FSPD);
  ASSERT_TRUE(ack.has_value());
  TestDeviceList cecs;
  ASSERT_TRUE(decodeDeviceList(ack->payload, cecs));
  std::set<int32_t> cec_ids;
  for (const auto& d : cecs.devices) {
    if (d.type == nm::DEV_CEC_FSP) cec_ids.insert(d.device_id);
  }
  ASSERT_FALSE(cec_ids.empty());
  topo_->close();
  // Its own waits shorter still: the 480-s reply time-out takes 2.4 s.
  startTopod("0.005");
  std::set<int32_t> explored;
  while (explored.size() < cec_ids.size()) {
    auto m = fspd.waitFor([](const TestNmMsg& x) { return x.command == nm::APPL_QUERY; }, 10000);
    ASSERT_TRUE(m.has_value()) << explored.size() << " of " << cec_ids.size() << " explored";
    EXPECT_EQ(nm::EXPLORE, m->sub_command);
    EXPECT_EQ(1u, cec_ids.count(m->destination)) << m->destination;
    EXPECT_TRUE(explored.insert(m->destination).second) << "twice: " << m->destination;
  }
  // Nothing more: one explore each, none to the BPAs.
  EXPECT_TRUE(fspd.quietFor(1000));
  // Unanswered, each times out and its CEC is marked for a new explore.
  for (int32_t id : cec_ids) {
    EXPECT_TRUE(
        waitTopod("Explore msg timed out. Re-explore device " + std::to_string(id), 1, 15000))
        << id;
  }
}

TEST_F(TopodSystem, EndsWithZeroWhenQuorldStops) {
  startWithTopod(2);
  ASSERT_TRUE(waitTopod("quorld connection done."));
  ASSERT_TRUE(quorld_->process().signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  EXPECT_EQ(0, topod_->exitCode());
  EXPECT_EQ(0, topod_->termSignal());
  EXPECT_NE(std::string::npos, topodTrace().find("Socket to quorld closed! Exitting."));
}

TEST_F(TopodSystem, SigtermAmidTrafficAlwaysEndsWithZero) {
  startWithTopod(2);
  ASSERT_TRUE(waitTopod("quorld connection done."));
  ASSERT_TRUE(topod_->signal(SIGTERM));
  ASSERT_TRUE(topod_->waitExit(10000));
  std::mt19937 rng(1227);
  std::uniform_int_distribution<int> delay_ms(0, 30);
  for (int run = 1; run < 200; ++run) {
    // Each run counts in a trace file of its own.
    for (const char* suffix : {"", ".1", ".2", ".3", ".4"}) {
      unlink(root_->path(std::string("/var/qwt/quorl/NmTrace.Topod") + suffix).c_str());
    }
    startTopod();
    // The handler is in place once the start-up has traced it.
    ASSERT_TRUE(waitTopod("after NmDaemon::init().", 1, 10000)) << "run " << run;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    ASSERT_TRUE(topod_->signal(SIGTERM));
    ASSERT_TRUE(topod_->waitExit(10000)) << "run " << run << " hangs";
    ASSERT_EQ(0, topod_->exitCode()) << "run " << run;
    ASSERT_EQ(1, countTopod("got SIGTERM. _exit(0).")) << "run " << run;
  }
}

TEST(TopodProcess, WithoutQuorldEndsWith16) {
  TestRoot root;
  ChildProcess topod;
  ASSERT_TRUE(topod.start(builtProgram("quorltopod", "quorltopod"), {},
                          {{"QUORL_ROOT", root.dir()},
                           {"QUORL_PORT_NM", std::to_string(freeTcpPort())},
                           {"QUORL_TIME_SCALE", "0.001"}},
                          root.dir() + "/quorltopod.out"));
  ASSERT_TRUE(topod.waitExit(30000));
  EXPECT_EQ(16, topod.exitCode());
  const std::string trace = root.readFile("/var/qwt/quorl/NmTrace.Topod");
  EXPECT_NE(std::string::npos, trace.find("Failed clientConnect. rc=16."));
  EXPECT_NE(std::string::npos, trace.find("done. rc=16."));
}

}  // namespace
}  // namespace test
}  // namespace quorl
