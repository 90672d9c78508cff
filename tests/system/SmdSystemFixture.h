// SmdSystemFixture: the switch half of the system as black boxes: the
// hardware-server simulator and simulated switches serving one generated
// fabric, quorld pointed at the simulator, quorlsmd, and a test client
// registered as the topology daemon. startWholeSystem adds the three other
// daemons (quorlfspd, quorliod, quorltopod) in the test client's place.
#ifndef QUORL_TEST_SMD_SYSTEM_FIXTURE_H
#define QUORL_TEST_SMD_SYSTEM_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "IoTestClient.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "SanitizerReports.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

// The counter text the simulated switch gives for a port: it holds column c
// of its counter table as c * 1000 + the port's interface index, the two data
// counters shifted into their high word.
inline std::string expectedCounters(int if_index) {
  const char* names[] = {"SEC",  "LERC", "LDC",  "PRE",   "PRPE", "PRSRE", "PTD", "PTCE",
                         "PRCE", "LLIE", "EBOE", "VL15D", "PTDA", "PRDA",  "PTP", "PRP"};
  std::string text;
  for (int c = 5; c <= 20; ++c) {
    char buf[64];
    unsigned long long v = static_cast<unsigned long long>(c * 1000 + if_index);
    if (c == 17 || c == 18) {
      snprintf(buf, sizeof buf, "%s 0x%.16llx ", names[c - 5], v << 32);
    } else {
      snprintf(buf, sizeof buf, "%s 0x%.8llx ", names[c - 5], v);
    }
    text += buf;
  }
  return text + "\"No Reset Done\"";
}

class SmdSystemFixture : public ::testing::Test {
 protected:
  // Waits are a fiftieth of their length by default: the watchdog polls
  // every 2.4 s, an SNMP try times out after 0.2 s. A test whose outcome
  // hangs on an answer arriving in time sets a longer scale before
  // startSystem.
  std::string time_scale_ = "0.02";
  // More options for the fabric generator (for example "--known-models").
  std::vector<std::string> fabric_options_;

  // The fabric startSystem generates: its CECs, and whether its switches get
  // a product of a model the topology daemon knows.
  int fabric_cecs_ = 2;
  bool known_switch_models_ = false;

  void SetUp() override { root_ = std::make_unique<TestRoot>(); }

  // A sanitizer's report of a daemon the fixture started fails the test
  // (the daemons end first, so a report one was writing is all there); a
  // failed test shows what the switch daemon wrote last.
  void TearDown() override {
    if (!root_) return;
    for (ChildProcess* daemon : {topology_.get(), iod_.get(), fspd_.get(), smd_.get()}) {
      if (daemon != nullptr) daemon->kill();
    }
    expectNoSanitizerReports(root_->dir());
    if (!HasFailure()) return;
    std::string out = root_->readFile("/quorlsmd.out");
    auto tail = [](const std::string& text) {
      return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
    };
    std::string trace = tail(smdTrace());
    std::string hub = quorld_ ? tail(quorld_->trace()) : "";
    std::cerr << "--- quorlsmd output:\n"
              << out.substr(0, 6000) << "\n--- end of its trace:\n"
              << trace << "\n--- end of quorld's trace:\n"
              << hub << "\n";
  }

  // Generates the fabric, starts simulator, switches, quorld and quorlsmd.
  void startSystem(int switches = 4, const std::string& mode = "cluster", bool with_topo = true) {
    newSwitchSim();
    std::string error;
    // The whole system's switches are of a model the topology daemon knows,
    // so their serviceable events take the ordinary path.
    std::vector<std::string> gen_options = fabric_options_;
    if (known_switch_models_ && gen_options.empty()) gen_options = {"--products", "7391-120"};
    ASSERT_TRUE(switches_->startGeneratedFabric(switches, fabric_cecs_, &error, gen_options))
        << error;
    startOnFabric(switches_->fabricPath(), mode, with_topo);
  }

  // The switch simulator, its traps going to the switch daemon's port; no
  // switch runs yet.
  void newSwitchSim() {
    switches_ = std::make_unique<SwitchSim>(*root_);
    trap_port_ = freeUdpPort();
    switches_->setTrapPort(trap_port_);
  }

  // The rest of the system once the simulated switches serve `fabric`: the
  // hardware-server simulator on the same fabric, quorld, the test's
  // topology client (with `with_topo`) and quorlsmd.
  void startOnFabric(const std::string& fabric, const std::string& mode = "cluster",
                     bool with_topo = true) {
    startHubOnFabric(fabric, mode, with_topo);
    if (HasFatalFailure()) return;
    startSmd();
  }

  // The same without quorlsmd, for a test that starts it itself.
  void startHubOnFabric(const std::string& fabric, const std::string& mode = "cluster",
                        bool with_topo = true) {
    HwsSimulator::Options options;
    options.fabric = fabric;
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
  }

  void startSmd() {
    // The daemon sends its standard error to /dev/null: a sanitizer's report
    // goes to a file of the root instead.
    std::vector<std::pair<std::string, std::string>> env = {
        {"QUORL_ROOT", root_->dir()},
        {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
        {"QUORL_PORT_TRAP", std::to_string(trap_port_)},
        {"QUORL_PORT_SNMP", std::to_string(switches_->port())},
        {"QUORL_TIME_SCALE", time_scale_}};
    for (const auto& e : sanitizerReportEnv(root_->dir())) env.push_back(e);
    smd_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(
        smd_->start(builtProgram("quorlsmd", "quorlsmd"), {}, env, root_->dir() + "/quorlsmd.out"));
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
    auto m = topo_->waitFor([](const TestNmMsg& x) { return x.sub_command == nm::UPDATE_DEV_MAP; },
                            timeout_ms);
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

  // Copies the console's tables (the samples under standins/tables) into the
  // root.
  void writeConsoleTables() {
    for (const char* table :
         {"NmTraceConfig", "ElaSwEvents", "ElaSwFrusTrans", "ElaTopoEvents", "ElaCecEvents"}) {
      std::ifstream in(std::string(QUORL_SOURCE_DIR "/standins/tables/") + table);
      std::stringstream text;
      text << in.rdbuf();
      ASSERT_FALSE(text.str().empty()) << table;
      root_->writeFile(std::string("/opt/qwt/data/quorl/") + table, text.str());
    }
  }

  // The whole system: the console's tables, the simulators serving one
  // fabric of `switches` switches (of a known model) and `cecs` CECs,
  // quorld, quorlsmd, quorlfspd and quorliod, and, once quorld lists every
  // switch and CEC up, quorltopod in the test topology client's place; it
  // returns once TopoDB holds every switch and CEC. A failed step fails the
  // test fatally.
  void startWholeSystem(int switches, int cecs) {
    ASSERT_NO_FATAL_FAILURE(writeConsoleTables());
    fabric_cecs_ = cecs;
    known_switch_models_ = true;
    io_port_ = freeTcpPort();
    ASSERT_NO_FATAL_FAILURE(startSystem(switches, "cluster", true));
    ASSERT_NO_FATAL_FAILURE(startFspd());
    ASSERT_NO_FATAL_FAILURE(startIod());
    // quorltopod explores what its registration lists up.
    size_t up_switches = 0, up_cecs = 0;
    ASSERT_TRUE(waitFor(
        [&] {
          auto list = nextDeviceList(200);
          if (!list) return false;
          up_switches = up_cecs = 0;
          for (const auto& d : list->devices) {
            if (d.type == nm::DEV_IB_SW && d.client_id > 0 && d.on_off != 0) ++up_switches;
            if (d.type == nm::DEV_CEC_FSP && d.client_id > 0 && d.on_off != 0) ++up_cecs;
          }
          return up_switches == static_cast<size_t>(switches) &&
                 up_cecs == static_cast<size_t>(cecs);
        },
        30000))
        << up_switches << " switches and " << up_cecs << " CECs up";
    topo_->close();
    ASSERT_NO_FATAL_FAILURE(startTopology());
    int have_sw = 0, have_cec = 0;
    ASSERT_TRUE(waitFor(
        [&] {
          topoDbBoxes(have_sw, have_cec);
          return have_sw == switches && have_cec == cecs;
        },
        60000))
        << "TopoDB holds " << have_sw << " switches and " << have_cec << " CECs";
  }

  std::vector<std::pair<std::string, std::string>> daemonEnv() const {
    std::vector<std::pair<std::string, std::string>> env = {
        {"QUORL_ROOT", root_->dir()},
        {"QUORL_PORT_NM", std::to_string(quorld_->nmPort())},
        {"QUORL_PORT_HWS", std::to_string(hws_->port())},
        {"QUORL_PORT_IO", std::to_string(io_port_)},
        {"QUORL_TIME_SCALE", time_scale_}};
    for (const auto& e : sanitizerReportEnv(root_->dir())) env.push_back(e);
    return env;
  }
  bool waitTraceOf(const std::string& file, const std::string& text, int timeout_ms = 20000) {
    return waitFor(
        [&] { return root_->readFile("/var/qwt/quorl/" + file).find(text) != std::string::npos; },
        timeout_ms);
  }
  void startFspd() {
    fspd_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(fspd_->start(builtProgram("quorlfspd", "quorlfspd"), {}, daemonEnv(),
                             root_->dir() + "/quorlfspd.out"));
    ASSERT_TRUE(waitTraceOf("NmTrace.Fspd", "Registered to hws socket")) << "quorlfspd";
  }
  void startIod() {
    if (io_port_ == 0) io_port_ = freeTcpPort();
    iod_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(iod_->start(builtProgram("quorliod", "quorliod"), {}, daemonEnv(),
                            root_->dir() + "/quorliod.out"));
    ASSERT_TRUE(waitTraceOf("NmTrace.Iod", "started listen socket")) << "quorliod";
  }
  void startTopology() {
    topology_ = std::make_unique<ChildProcess>();
    ASSERT_TRUE(topology_->start(builtProgram("quorltopod", "quorltopod"), {}, daemonEnv(),
                                 root_->dir() + "/quorltopod.out"));
    ASSERT_TRUE(waitTraceOf("NmTrace.Topod", "quorld connection done.")) << "quorltopod";
  }

  // A standby switch's merge asks its master for the subnet's tables
  // (EXPLORE_MASTER, a scaled minute after the first such merge): waits
  // until quorltopod has merged them and rewritten TopoDB, so that a test
  // counts only the refresh notices of its own doing.
  bool waitMasterTablesMerged(int timeout_ms = 20000) {
    const std::string banner = "*******************EXPLORE_MASTER***************";
    return waitFor(
        [&] {
          const std::string t = root_->readFile("/var/qwt/quorl/NmTrace.Topod");
          const size_t at = t.rfind(banner);
          // Written at once, or with a burst the reply arrived in.
          return at != std::string::npos &&
                 (t.find("EXPLORE: writeTopoDB rc=", at) != std::string::npos ||
                  t.find("burst: writeTopoDB rc=", at) != std::string::npos);
        },
        timeout_ms);
  }

  std::string topoDb() const { return root_->readFile("/opt/qwt/data/quorl/TopoDB"); }
  // The lines of one TopoDB section (after its heading, up to a blank line).
  std::vector<std::string> topoDbSection(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(topoDb());
    std::string line;
    bool on = false;
    while (std::getline(in, line)) {
      if (line == name + ":") {
        on = true;
      } else if (on && line.empty()) {
        break;
      } else if (on) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  // The explored switches and CECs of TopoDB (a box not explored yet is
  // listed with no nodes).
  void topoDbBoxes(int& switches, int& cecs) const {
    switches = cecs = 0;
    for (const std::string& l : topoDbSection("Chassis")) {
      if (l.find(" NumNodes: 0 ") != std::string::npos) continue;
      if (l.compare(0, 9, "Type: SW ") == 0) ++switches;
      if (l.compare(0, 10, "Type: CEC ") == 0) ++cecs;
    }
  }
  // The value after "Key: " in a TopoDB line ("" when it has none).
  static std::string topoField(const std::string& line, const std::string& key) {
    const std::string tag = key + ": ";
    size_t at = line.compare(0, tag.size(), tag) == 0 ? 0 : line.find(" " + tag);
    if (at == std::string::npos) return "";
    at += line.compare(0, tag.size(), tag) == 0 ? tag.size() : tag.size() + 1;
    if (at < line.size() && line[at] == '"') {
      size_t end = line.find('"', at + 1);
      return line.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    }
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  // The first line of a section whose `key` is `value` ("" when none is).
  std::string topoDbLine(const std::string& section, const std::string& key,
                         const std::string& value) const {
    for (const std::string& l : topoDbSection(section)) {
      if (topoField(l, key) == value) return l;
    }
    return "";
  }

  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<SwitchSim> switches_;
  std::unique_ptr<HwsSimulator> hws_;
  std::unique_ptr<QuorldProcess> quorld_;
  std::unique_ptr<NmTestClient> topo_;
  std::unique_ptr<ChildProcess> smd_;
  // The daemons startWholeSystem adds, and the I/O gateway's port.
  std::unique_ptr<ChildProcess> fspd_;
  std::unique_ptr<ChildProcess> iod_;
  std::unique_ptr<ChildProcess> topology_;
  uint16_t io_port_ = 0;
  uint16_t trap_port_ = 0;
  // Switch address -> up, from the last device list that named it.
  std::map<std::string, bool> switch_up_;
};

}  // namespace test
}  // namespace quorl

#endif
