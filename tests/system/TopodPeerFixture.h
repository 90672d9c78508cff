// TopodPeerFixture: quorltopod with the real quorld and the hardware-server
// simulator (one switch, no CECs), and a test client registered in the
// switch daemon's place. The client answers the switch's identity and
// reports the switch up, so quorltopod, started last, explores it; what the
// explore gets back is the test's to say.
#ifndef QUORL_TEST_TOPOD_PEER_FIXTURE_H
#define QUORL_TEST_TOPOD_PEER_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "NmMsg.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class TopodPeerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HwsSimulator::Options o;
    o.switches = 1;
    o.cecs = 0;
    sim_ = std::make_unique<HwsSimulator>(root_, o);
    ASSERT_TRUE(sim_->start());
    quorld_ = std::make_unique<QuorldProcess>(root_);
    ASSERT_TRUE(quorld_->start(sim_->port(), kScale));
    ASSERT_TRUE(smd_.connect(quorld_->nmPort()));
    ASSERT_TRUE(smd_.registerAs(nm::QUORL_SMD).has_value());
    // Playing the switch daemon: the switch's identity, then its report
    // that the switch is up, so that it is explored.
    auto q = smd_.waitFor(
        [](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == nm::IO_GET_PRODUCTNAME_SERIAL;
        },
        10000);
    ASSERT_TRUE(q.has_value());
    ip_ = q->payload.substr(0, q->payload.find('\0'));
    ASSERT_TRUE(smd_.send(reply(*q, nm::REPLY, z(ip_) + z("U7391-I20.SER0"))));
    ASSERT_TRUE(quorld_->waitTrace("move to steady state.", 20000));
    ASSERT_TRUE(smd_.send(makeMsg(nm::NM_ASYNC, nm::SWITCH_UP, smd_.nextSequence(nm::QUORL_SMD),
                                  smd_.clientId(), 0, nm::SEND, z(ip_))));
    ASSERT_TRUE(topod_.start(builtProgram("quorltopod", "quorltopod"), {},
                             {{"QUORL_ROOT", root_.dir()},
                              {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
                              {"QUORL_TIME_SCALE", topod_scale_.empty() ? kScale : topod_scale_}},
                             root_.dir() + "/quorltopod.out"));
  }

  static std::string z(const std::string& s) { return s + std::string(1, '\0'); }
  // The Pkeys of a TopoDB text's subnet line ("" while there is none).
  static std::string pkeys(const std::string& db) {
    std::istringstream in(db);
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 14, "SubnetPrefix: ") != 0) continue;
      const size_t at = line.find(" Pkeys: ");
      if (at == std::string::npos) return "";
      return line.substr(at + 8, line.find(' ', at + 8) - at - 8);
    }
    return "";
  }
  // The Pkeys of TopoDB's subnet line now.
  std::string pkeys() const { return pkeys(root_.readFile("/opt/qwt/data/quorl/TopoDB")); }
  static TestNmMsg reply(const TestNmMsg& req, int32_t state, const std::string& payload,
                         int32_t command = nm::DEV_REPLY) {
    TestNmMsg r = req;
    r.command = command;
    r.state = state;
    r.payload = payload;
    return r;
  }

  // Every wait a hundredth: the 480-s reply time-out takes 4.8 s, an
  // administration request's 180 s 1.8 s, and quorld forgets a forwarded
  // request after 3.6 s.
  const std::string kScale = "0.01";
  // quorltopod's own time scale; empty, it runs on kScale. A test that
  // needs other waits of it sets one before SetUp.
  std::string topod_scale_;
  TestRoot root_;
  std::unique_ptr<HwsSimulator> sim_;
  std::unique_ptr<QuorldProcess> quorld_;
  NmTestClient smd_, io_;
  ChildProcess topod_;
  // The switch's address, from its identity request.
  std::string ip_;
};

}  // namespace test
}  // namespace quorl

#endif  // QUORL_TEST_TOPOD_PEER_FIXTURE_H
