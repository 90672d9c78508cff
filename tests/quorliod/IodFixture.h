// IodFixture: the I/O gateway as a black box: the hardware-server simulator
// with a small fabric, the real quorld pointed at it, the real quorliod, and
// test clients of quorld playing the topology daemon (which answers device
// ids and sends refresh notices) and the switch daemon (which answers
// counter reads).
#ifndef QUORL_TEST_IOD_FIXTURE_H
#define QUORL_TEST_IOD_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "IoTestClient.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "SanitizerReports.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class IodFixture : public ::testing::Test {
 protected:
  // quorliod's waits at a tenth: the registration limit is 1 s, the refresh
  // window and the counter period 1.5 s.
  std::string iod_scale_ = "0.1";
  // A program that starts quorliod (its path last) in its own place, and
  // its arguments before that path (prlimit and its limits, for example).
  std::vector<std::string> iod_launcher_;

  void SetUp() override { root_ = std::make_unique<TestRoot>(); }

  void TearDown() override {
    if (!root_) return;
    // A sanitizer's report of the daemon fails the test; the daemon ends
    // first, so a report it was writing is all there.
    if (iod_) iod_->kill();
    expectNoSanitizerReports(root_->dir());
    if (!HasFailure()) return;
    auto tail = [](const std::string& text) {
      return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    };
    // quorliod's own lines (not the message and queue dumps), the last ones.
    std::string own;
    std::istringstream lines(iodTrace());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("Quorliod") != std::string::npos || line.find("IoCmd") != std::string::npos) {
        own += line + "\n";
      }
    }
    std::cerr << "--- quorliod's own trace lines:\n" << tail(own) << "\n";
    if (quorld_) std::cerr << "--- end of quorld's trace:\n" << tail(quorld_->trace()) << "\n";
  }

  // Starts the simulator and quorld; waits for quorld's steady state when
  // asked (the switch daemon's test client then owns the switches).
  void startHub(bool wait_steady = false) {
    HwsSimulator::Options o;
    o.switches = 2;
    o.cecs = 1;
    hws_ = std::make_unique<HwsSimulator>(*root_, o);
    ASSERT_TRUE(hws_->start()) << hws_->error();
    quorld_ = std::make_unique<QuorldProcess>(*root_);
    // quorld forgets a forwarded request after a scaled lifetime; on its
    // usual test scale that is under a second, shorter than the waits of
    // these tests before a test client answers, so it runs on quorliod's.
    ASSERT_TRUE(quorld_->start(hws_->port(), iod_scale_));
    if (wait_steady) {
      ASSERT_TRUE(
          quorld_->waitTrace("QUORLD explore connections done. move to steady state.", 20000));
    }
    topo_ = std::make_unique<NmTestClient>();
    ASSERT_TRUE(topo_->connect(quorld_->nmPort()));
    ASSERT_TRUE(topo_->registerAs(nm::QUORL_TOPO).has_value());
  }

  // Registers the switch daemon's test client; the switches' device ids.
  std::vector<int32_t> startSmd() {
    smd_ = std::make_unique<NmTestClient>();
    EXPECT_TRUE(smd_->connect(quorld_->nmPort()));
    auto ack = smd_->registerAs(nm::QUORL_SMD);
    std::vector<int32_t> ids;
    TestDeviceList list;
    if (ack && decodeDeviceList(ack->payload, list)) {
      for (const auto& d : list.devices) {
        if (d.type == nm::DEV_IB_SW) ids.push_back(d.device_id);
      }
    }
    return ids;
  }

  // Starts quorliod on a free I/O port; with `wait_ready` waits until it
  // serves clients.
  void startIod(bool wait_ready = true,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    if (io_port_ == 0) io_port_ = freeTcpPort();
    std::vector<std::pair<std::string, std::string>> all = {
        {"QUORL_ROOT", root_->dir()},
        {"QUORL_PORT_IO", std::to_string(io_port_)},
        {"QUORL_TIME_SCALE", iod_scale_}};
    for (const auto& e : sanitizerReportEnv(root_->dir())) all.push_back(e);
    if (quorld_) all.push_back({"QUORL_PORT_NM", std::to_string(quorld_->nmPort())});
    for (const auto& e : env) all.push_back(e);
    iod_ = std::make_unique<ChildProcess>();
    std::string program = builtProgram("quorliod", "quorliod");
    std::vector<std::string> args;
    if (!iod_launcher_.empty()) {
      args.assign(iod_launcher_.begin() + 1, iod_launcher_.end());
      args.push_back(program);
      program = iod_launcher_[0];
    }
    ASSERT_TRUE(iod_->start(program, args, all, root_->dir() + "/quorliod.out"));
    if (wait_ready) {
      ASSERT_TRUE(waitIodTrace("started listen socket", 20000)) << "quorliod did not serve";
      ASSERT_NE(iodTrace().find("rc=0."), std::string::npos);
    }
  }

  std::string iodTrace() const { return root_->readFile("/var/qwt/quorl/NmTrace.Iod"); }

  bool waitFor(const std::function<bool()>& cond, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
  }
  bool waitIodTrace(const std::string& text, int timeout_ms = 10000) {
    return waitFor([&] { return iodTrace().find(text) != std::string::npos; }, timeout_ms);
  }

  // A client of quorliod that registered with `line` and got "ok 1".
  std::unique_ptr<IoTestClient> client(const std::string& line) {
    auto c = std::make_unique<IoTestClient>();
    EXPECT_TRUE(c->connect(io_port_));
    auto ack = c->registerWith(line);
    EXPECT_EQ(ack.value_or("<none>"), "ok 1") << line;
    return c;
  }

  // Sends a refresh notice from the topology client; its sequence.
  int32_t notify(int32_t sub_command) {
    TestNmMsg m = makeMsg(nm::NM_ASYNC, sub_command, topo_->nextSequence(nm::QUORL_TOPO),
                          topo_->clientId(), 0, nm::SEND);
    EXPECT_TRUE(topo_->send(m));
    return m.sequence;
  }

  // The next request of `sub_command` the test client `c` gets.
  std::optional<TestNmMsg> nextRequest(NmTestClient& c, int32_t sub_command, int timeout_ms) {
    return c.waitFor(
        [sub_command](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == sub_command;
        },
        timeout_ms);
  }

  // The topology daemon's answer to GET_DEVICE_ID.
  static TestNmMsg deviceIdAnswer(const TestNmMsg& req, int32_t rc, int32_t dev_id,
                                  const std::string& port, const std::string& guid = "0x0002c9",
                                  const std::string& prefix = "0xfe80") {
    std::string loc = req.payload.substr(0, req.payload.find('\0'));
    std::string payload = int32Bytes(rc);
    if (rc == 0) {
      payload += int32Bytes(dev_id) + loc + std::string(1, '\0') + port + std::string(1, '\0') +
                 guid + std::string(1, '\0') + prefix + std::string(1, '\0');
    }
    return makeMsg(nm::APPL_REPLY, nm::GET_DEVICE_ID, req.sequence, req.source_id, 0, nm::REPLY,
                   payload);
  }

  // The switch daemon's answer to READ_STATISTICS: the counter text and the
  // NUL that ends it.
  static TestNmMsg statsAnswer(const TestNmMsg& req, const std::string& text) {
    std::string payload = int32Bytes(0) + int32Bytes(req.destination) + text + std::string(1, '\0');
    return makeMsg(nm::DEV_REPLY, nm::READ_STATISTICS, req.sequence, req.source_id, req.destination,
                   nm::REPLY, payload);
  }

  // The fields of a request payload (NUL-ended texts).
  static std::vector<std::string> fields(const std::string& payload) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < payload.size()) {
      size_t nul = payload.find('\0', at);
      if (nul == std::string::npos) nul = payload.size();
      out.push_back(payload.substr(at, nul - at));
      at = nul + 1;
    }
    return out;
  }

  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<HwsSimulator> hws_;
  std::unique_ptr<QuorldProcess> quorld_;
  std::unique_ptr<NmTestClient> topo_;
  std::unique_ptr<NmTestClient> smd_;
  std::unique_ptr<ChildProcess> iod_;
  uint16_t io_port_ = 0;
};

}  // namespace test
}  // namespace quorl

#endif
