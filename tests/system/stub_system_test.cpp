// The stub client driving the system on the simulated fabric: quorld, the
// switch daemon and the simulated switches, with a test client playing the
// topology daemon (it forwards each request to the switch's device id and
// answers the stub with the switch daemon's reply, as the topology daemon
// does for a parked request).
#include <set>
#include <thread>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class StubSystem : public SmdSystemFixture {
 protected:
  void SetUp() override {
    SmdSystemFixture::SetUp();
    // A longer scale: the stub's answer wait (360 s) must outlast the
    // switch daemon's SNMP exchanges on a loaded machine.
    time_scale_ = "0.05";
    startSystem(1);
    auto ids = switchIds();
    ASSERT_EQ(1u, ids.size());
    ip_ = ids.begin()->first;
    dev_id_ = ids.begin()->second;
    ASSERT_TRUE(waitSwitchState(ip_, true));
  }

  // Runs the stub with `args` while the topology client serves the one
  // request it sends; the stub's output.
  // `answer` makes the answer's payload from the switch daemon's reply.
  std::string runStub(const std::vector<std::string>& args, int32_t sub_command,
                      const std::function<std::string(const TestNmMsg&)>& answer_payload,
                      int timeout_ms = 60000) {
    ChildProcess stub;
    const std::string out_name = "/stub.out." + std::to_string(++runs_);
    const std::string out = root_->dir() + out_name;
    EXPECT_TRUE(stub.start(
        builtProgram("quorl_stub", "quorl_stub"), args,
        {{"QUORL_PORT_NM", std::to_string(quorld_->nmPort())}, {"QUORL_TIME_SCALE", time_scale_}},
        out));
    auto fwd = topo_->waitFor(
        [sub_command](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == sub_command;
        },
        20000);
    EXPECT_TRUE(fwd.has_value());
    if (fwd) {
      auto dev = ask(makeMsg(nm::APPL_QUERY, sub_command, 0, 0, dev_id_, nm::SEND, fwd->payload),
                     timeout_ms);
      EXPECT_TRUE(dev.has_value());
      if (dev) {
        TestNmMsg answer = *dev;
        answer.sequence = fwd->sequence;
        answer.source_id = fwd->source_id;
        answer.destination = fwd->destination;
        answer.state = nm::REPLY;
        answer.payload = answer_payload(*dev);
        EXPECT_TRUE(topo_->send(answer));
      }
    }
    EXPECT_TRUE(stub.waitExit(timeout_ms));
    EXPECT_EQ(stub.exitCode(), 0);
    return root_->readFile(out_name);
  }

  size_t identifySets() const {
    std::set<int64_t> ids;
    for (const auto& p : switches_->pdus(ip_)) {
      if (p.command != "SET") continue;
      for (const auto& v : p.vars) {
        // Not the trap-receiver rows the daemon writes on its own.
        if (v.oid.find("1.3.6.1.4.1.6203.1.1.3.") == std::string::npos) ids.insert(p.requestId);
      }
    }
    return ids.size();
  }

  std::string ip_;
  int32_t dev_id_ = 0;
  int runs_ = 0;
};

TEST_F(StubSystem, IdentifyAndExploreOfASwitchSucceed) {
  const std::string loc = "U7391.I20.LS00000001";
  size_t before = identifySets();
  // The topology daemon answers an administration request with the switch
  // daemon's reply, an explore with the 4-byte code of the reply's state.
  std::string out = runStub({"IDENTIFY", "-l", loc, "-s", "on"}, nm::IO_IDENTIFY,
                            [](const TestNmMsg& dev) { return dev.payload; });
  EXPECT_EQ(out, "IDENTIFY -l " + loc + " -s on -return 0\n");
  EXPECT_TRUE(waitFor([&] { return identifySets() > before; }, 5000));

  out = runStub({"EXPLORE_SW", "-l", loc}, nm::EXPLORE_SW, [](const TestNmMsg& dev) {
    return int32Bytes(dev.state == nm::REPLIED && !dev.payload.empty() ? 0 : dev.state);
  });
  EXPECT_EQ(out, "EXPLORE_SW -l " + loc + " -return 0\n");
}

}  // namespace
}  // namespace test
}  // namespace quorl
