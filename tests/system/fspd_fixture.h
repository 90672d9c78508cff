// The running system every quorlfspd system test starts: the hardware-server
// simulator, the real quorld, a test client registered in the topology
// daemon's place and the real quorlfspd, all under one temporary root.
#ifndef QUORL_TEST_FSPD_SYSTEM_FIXTURE_H
#define QUORL_TEST_FSPD_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class FspdSystem : public ::testing::Test {
 protected:
  // A hundredth of every wait: the 30-s hold takes 0.3 s, an explore's
  // 240-s time-out 2.4 s (counted in whole seconds: 2 s).
  std::string time_scale_ = "0.01";

  void SetUp() override { root_ = std::make_unique<TestRoot>(); }

  // Starts the simulator with `options`, quorld, the topology client and
  // quorlfspd, and waits until quorlfspd has registered with the hardware
  // server. A failed step fails the test fatally; callers that go on check
  // HasFatalFailure().
  void startFspd(const HwsSimulator::Options& options) {
    hws_ = std::make_unique<HwsSimulator>(*root_, options);
    ASSERT_TRUE(hws_->start()) << hws_->error();
    quorld_ = std::make_unique<QuorldProcess>(*root_);
    ASSERT_TRUE(quorld_->start(hws_->port(), time_scale_));
    topo_ = std::make_unique<NmTestClient>();
    ASSERT_TRUE(topo_->connect(quorld_->nmPort()));
    ASSERT_TRUE(topo_->registerAs(nm::QUORL_TOPO).has_value());
    fspd_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(fspd_->start(builtProgram("quorlfspd", "quorlfspd"), {},
                             {{"QUORL_ROOT", root_->dir()},
                              {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
                              {"QUORL_PORT_HWS", std::to_string(hws_->port())},
                              {"QUORL_TIME_SCALE", time_scale_}},
                             root_->dir() + "/quorlfspd.out"));
    ASSERT_TRUE(hws_->waitForRequest("mask=0x00100000", 15000));
    ASSERT_TRUE(waitTrace("Registered to hws socket"));
  }

  // Closes quorlfspd's link to the simulator (quorld keeps its own, and
  // with it its life) through an explore of `dev_id`, refuses every new
  // connection, and waits until quorlfspd dials again and finds nobody.
  void loseTheHardwareServer(int dev_id) {
    ASSERT_EQ(hws_->control("listen off").rfind("OK", 0), 0u);
    ASSERT_EQ(hws_->control("fault close count=1 op=0x1104").rfind("OK", 0), 0u);
    ASSERT_TRUE(
        topo_->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, topo_->nextSequence(nm::QUORL_TOPO),
                            topo_->clientId(), dev_id)));
    ASSERT_TRUE(waitTrace("Socket to hws closed!"));
    ASSERT_TRUE(waitTrace("poll timed out: Trying to reconnect to hws."));
  }

  std::string fspdTrace() const { return root_->readFile("/var/qwt/quorl/NmTrace.Fspd"); }
  bool waitFor(const std::function<bool()>& cond, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
  }
  bool waitTrace(const std::string& text, int timeout_ms = 15000) {
    return waitFor([&] { return fspdTrace().find(text) != std::string::npos; }, timeout_ms);
  }

  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<HwsSimulator> hws_;
  std::unique_ptr<QuorldProcess> quorld_;
  std::unique_ptr<NmTestClient> topo_;
  std::unique_ptr<ChildProcess> fspd_;
};

}  // namespace test
}  // namespace quorl

#endif
