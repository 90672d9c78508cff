// SmdSystemFixture: the switch half of the system as black boxes: the
// hardware-server simulator and simulated switches serving one generated
// fabric, quorld pointed at the simulator, quorlsmd, and a test client
// registered as the topology daemon.
#ifndef QUORL_TEST_SMD_SYSTEM_FIXTURE_H
#define QUORL_TEST_SMD_SYSTEM_FIXTURE_H

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class SmdSystemFixture : public ::testing::Test {
 protected:
  // Waits are a fiftieth of their length by default: the watchdog polls
  // every 2.4 s, an SNMP try times out after 0.2 s. A test whose outcome
  // hangs on an answer arriving in time sets a longer scale before
  // startSystem.
  std::string time_scale_ = "0.02";
  // More options for the fabric generator (for example "--known-models").
  std::vector<std::string> fabric_options_;

  void SetUp() override { root_ = std::make_unique<TestRoot>(); }

  // A failed test shows what the switch daemon wrote last.
  void TearDown() override {
    if (!HasFailure() || !root_) return;
    std::string out = root_->readFile("/quorlsmd.out");
    auto tail = [](const std::string& text) {
      return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
    };
    std::string trace = tail(smdTrace());
    std::string hub = quorld_ ? tail(quorld_->trace()) : "";
    if (DIR* d = opendir(root_->dir().c_str())) {
      while (struct dirent* e = readdir(d)) {
        if (std::string(e->d_name).rfind("tsan-report", 0) == 0) {
          std::cerr << root_->readFile("/" + std::string(e->d_name)) << "\n";
        }
      }
      closedir(d);
    }
    std::cerr << "--- quorlsmd output:\n" << out.substr(0, 6000) << "\n--- end of its trace:\n"
              << trace << "\n--- end of quorld's trace:\n" << hub << "\n";
  }

  // Generates the fabric, starts simulator, switches, quorld and quorlsmd.
  void startSystem(int switches = 4, const std::string& mode = "cluster",
                   bool with_topo = true) {
    switches_ = std::make_unique<SwitchSim>(*root_);
    trap_port_ = freeUdpPort();
    switches_->setTrapPort(trap_port_);
    std::string error;
    ASSERT_TRUE(switches_->startGeneratedFabric(switches, 2, &error, fabric_options_)) << error;
    HwsSimulator::Options options;
    options.fabric = switches_->fabricPath();
    options.mode = mode;
    hws_ = std::make_unique<HwsSimulator>(*root_, options);
    ASSERT_TRUE(hws_->start()) << hws_->error();
    quorld_ = std::make_unique<QuorldProcess>(*root_);
    ASSERT_TRUE(quorld_->start(hws_->port(), time_scale_));
    if (with_topo) {
      topo_ = std::make_unique<NmTestClient>();
      ASSERT_TRUE(topo_->connect(quorld_->nmPort()));
      ASSERT_TRUE(topo_->registerAs(nm::QUORL_TOPO).has_value());
    }
    startSmd();
  }

  void startSmd() {
    // The daemon sends its standard error to /dev/null: a sanitizer's report
    // goes to a file of the root instead.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    std::string tsan_options = std::string(tsan != nullptr ? tsan : "") + " log_path=" +
                               root_->dir() + "/tsan-report";
    smd_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(smd_->start(builtProgram("quorlsmd", "quorlsmd"), {},
                            {{"QUORL_ROOT", root_->dir()},
                             {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
                             {"QUORL_PORT_TRAP", std::to_string(trap_port_)},
                             {"QUORL_PORT_SNMP", std::to_string(switches_->port())},
                             {"QUORL_TIME_SCALE", time_scale_},
                             {"TSAN_OPTIONS", tsan_options}},
                            root_->dir() + "/quorlsmd.out"));
  }

  std::string smdTrace() const { return root_->readFile("/var/qwt/quorl/NmTrace.Smd"); }

  bool waitFor(const std::function<bool()>& cond, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (cond()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
  }
  bool waitSmdTrace(const std::string& text, int timeout_ms = 15000) {
    return waitFor([&] { return smdTrace().find(text) != std::string::npos; }, timeout_ms);
  }

  // The switches the topology client knows, from the device lists it got
  // (device id by address), once the switch daemon owns all of them.
  std::map<std::string, int32_t> switchIds(int timeout_ms = 20000) {
    std::map<std::string, int32_t> ids;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline &&
           ids.size() < switches_->switches().size()) {
      auto list = nextDeviceList(500);
      if (!list) continue;
      ids.clear();
      for (const auto& d : list->devices) {
        if (d.type == nm::DEV_IB_SW && d.client_id > 0) ids[d.ip_address] = d.device_id;
      }
    }
    return ids;
  }

  // Waits until the device lists the topology client got say that the
  // switch at `ip` is up (or down). A switch is listed down until the switch
  // daemon's first poll finds it, so a test that stops a switch waits for
  // it to be up first.
  bool waitSwitchState(const std::string& ip, bool want_up, int timeout_ms = 20000) {
    auto known = switch_up_.find(ip);
    if (known != switch_up_.end() && known->second == want_up) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!nextDeviceList(200)) continue;
      known = switch_up_.find(ip);
      if (known != switch_up_.end() && known->second == want_up) return true;
    }
    return false;
  }

  // The next device list the topology client gets, with the switch states
  // it names noted; none when no list decodes within `timeout_ms`.
  std::optional<TestDeviceList> nextDeviceList(int timeout_ms) {
    auto m = topo_->waitFor(
        [](const TestNmMsg& x) { return x.sub_command == nm::UPDATE_DEV_MAP; }, timeout_ms);
    TestDeviceList list;
    if (!m || !decodeDeviceList(m->payload, list)) return std::nullopt;
    for (const auto& d : list.devices) {
      if (d.type == nm::DEV_IB_SW) switch_up_[d.ip_address] = d.on_off != 0;
    }
    return list;
  }

  // Sends `msg` from the topology client and waits for the answer with its
  // sequence.
  std::optional<TestNmMsg> ask(TestNmMsg msg, int timeout_ms = 10000) {
    msg.sequence = topo_->nextSequence(nm::QUORL_TOPO);
    msg.source_id = topo_->clientId();
    if (!topo_->send(msg)) return std::nullopt;
    int32_t seq = msg.sequence;
    return topo_->waitFor([seq](const TestNmMsg& x) { return x.sequence == seq; }, timeout_ms);
  }

  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<SwitchSim> switches_;
  std::unique_ptr<HwsSimulator> hws_;
  std::unique_ptr<QuorldProcess> quorld_;
  std::unique_ptr<NmTestClient> topo_;
  std::unique_ptr<ChildProcess> smd_;
  uint16_t trap_port_ = 0;
  // Switch address -> up, from the last device list that named it.
  std::map<std::string, bool> switch_up_;
};

}  // namespace test
}  // namespace quorl

#endif
