// QuorldProcess: starts the real central daemon `quorld` for a black-box
// test under the test's root, on a free port, pointed at a hardware server
// (normally the simulator), and reads its trace file.
//
// Waits are shortened by QUORL_TIME_SCALE (default here 0.001), so the
// daemon's 5-second and 60-second retry pauses take milliseconds.
#ifndef QUORL_TEST_QUORLD_PROCESS_H
#define QUORL_TEST_QUORLD_PROCESS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class QuorldProcess {
 public:
  explicit QuorldProcess(const TestRoot& root) : root_(root) {}

  // Starts quorld with QUORL_PORT_NM = a free port (or `nm_port` when not 0)
  // and QUORL_PORT_HWS = `hws_port`; waits until it accepts connections when
  // `wait_listening` is true. False when it did not start or exited.
  bool start(uint16_t hws_port, const std::string& time_scale = "0.001", bool wait_listening = true,
             uint16_t nm_port = 0,
             const std::vector<std::pair<std::string, std::string>>& env = {});
  uint16_t nmPort() const { return nm_port_; }
  ChildProcess& process() { return proc_; }

  // The daemon's trace file ("" before it exists).
  std::string trace() const;
  // Waits until the trace holds `text`.
  bool waitTrace(const std::string& text, int timeout_ms = 5000) const;
  // The number of trace lines that hold `text`.
  int countTrace(const std::string& text) const;
  // Waits for the process to end; its exit code, or -1 on time-out.
  int waitExit(int timeout_ms = 10000);

 private:
  const TestRoot& root_;
  ChildProcess proc_;
  uint16_t nm_port_ = 0;
};

}  // namespace test
}  // namespace quorl

#endif
