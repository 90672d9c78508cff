// HwsSimulator: starts the hardware-server simulator (standins/hws_sim, a
// Python program) as a child process for a test, under a TestRoot, on a free
// loopback port, and talks to its control socket and request log.
//
//   quorl::test::TestRoot root;
//   quorl::test::HwsSimulator hws(root);           // 4 switches, 8 CECs, cluster-ready
//   ASSERT_TRUE(hws.start()) << hws.error();
//   hws.exportPort();                              // QUORL_PORT_HWS, QUORL_HWS_HOST here
//   ... start the program under test, which connects to settings::hwsPort() ...
//   hws.control("event fsp-up 0x1000");
//   EXPECT_TRUE(hws.waitForRequest("QUERY_FSP_DATA_REQUEST", 5000));
//
// Control commands and log lines are described in standins/hws_sim/hws_sim.py
// and the README. The destructor kills the simulator if it still runs.
#ifndef QUORL_TEST_HWS_SIMULATOR_H
#define QUORL_TEST_HWS_SIMULATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class HwsSimulator {
 public:
  struct Options {
    // A description file to serve; when empty one is generated with the sizes below.
    std::string fabric;
    int switches = 4;
    int cecs = 8;
    // Further generator sizes, e.g. "lpars_per_cec=1,hcas_per_cec=3".
    std::string generate_extra;
    // "cluster" (cluster-ready) or "standalone"; empty: as the description says.
    std::string mode = "cluster";
    // 0: a free port is chosen.
    uint16_t port = 0;
    // Further command-line arguments of the simulator (e.g. {"--bind", "127.0.0.2"}).
    std::vector<std::string> extra_args;
  };

  explicit HwsSimulator(const TestRoot& root);
  HwsSimulator(const TestRoot& root, Options options);
  ~HwsSimulator();
  HwsSimulator(const HwsSimulator&) = delete;
  HwsSimulator& operator=(const HwsSimulator&) = delete;

  // Starts the simulator and waits (up to 20 s) until it listens. False, with
  // a reason in error(), when it could not start or exited.
  bool start();
  // SIGTERM, then SIGKILL when it has not ended within 5 s.
  void stop();
  bool running();

  uint16_t port() const { return port_; }
  // Sets QUORL_PORT_HWS in this process (and reloads the settings), so that
  // programs started afterwards and settings::hwsPort() use the simulator.
  void exportPort() const;

  // Sends one control command; returns the answer line ("OK ..." or
  // "ERR ..."), or "ERR <reason>" when the control socket cannot be reached.
  std::string control(const std::string& command) const;

  // The log lines that start with `prefix` ("" for all lines).
  std::vector<std::string> logLines(const std::string& prefix = "") const;
  // The decoded line of every request received, in arrival order.
  std::vector<std::string> requestLog() const { return logLines("REQ "); }
  // Waits until some request line contains `text`; true when one does.
  bool waitForRequest(const std::string& text, int timeout_ms) const;
  // Waits until at least `count` request lines are logged.
  bool waitForRequestCount(size_t count, int timeout_ms) const;

  const std::string& error() const { return error_; }
  const std::string& logPath() const { return log_path_; }
  const std::string& controlPath() const { return control_path_; }

 private:
  std::string stderrText() const;

  Options options_;
  std::string dir_;
  std::string log_path_;
  std::string control_path_;
  std::string ready_path_;
  std::string stderr_path_;
  std::string error_;
  uint16_t port_ = 0;
  ChildProcess child_;
};

}  // namespace test
}  // namespace quorl

#endif
