// QuorldFixture: one black-box run of the central daemon: a test root, the
// hardware-server simulator with a small generated fabric, and quorld
// pointed at it. Shared by the tests of this folder.
#ifndef QUORL_TEST_QUORLD_FIXTURE_H
#define QUORL_TEST_QUORLD_FIXTURE_H

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "HwsSimulator.h"
#include "NmTestClient.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {

class QuorldFixture {
 public:
  explicit QuorldFixture(HwsSimulator::Options options = smallFabric())
      : options_(options), sim_(root_, options), quorld_(root_) {}

  static HwsSimulator::Options smallFabric() {
    HwsSimulator::Options o;
    o.switches = 3;
    o.cecs = 2;
    return o;
  }

  // The simulator never answers the mode query, so quorld stays before
  // STEADY. Call before start().
  void holdInSync() { hold_in_sync_ = true; }

  // Starts the simulator, then quorld; true when quorld serves.
  bool start(const std::string& time_scale = "0.001") {
    if (!sim_.start()) return false;
    if (hold_in_sync_ &&
        sim_.control("fault silence count=0 major=0x10 minor=0x40").rfind("OK", 0) != 0) {
      return false;
    }
    return quorld_.start(sim_.port(), time_scale);
  }

  bool waitSteady(int timeout_ms = 15000) {
    return quorld_.waitTrace("QUORLD explore connections done. move to steady state.", timeout_ms);
  }

  bool simControl(const std::string& command) { return sim_.control(command).rfind("OK", 0) == 0; }

  uint16_t port() const { return quorld_.nmPort(); }
  size_t fabricSwitches() const { return static_cast<size_t>(options_.switches); }
  TestRoot& root() { return root_; }
  HwsSimulator& sim() { return sim_; }
  QuorldProcess& quorld() { return quorld_; }

 private:
  TestRoot root_;
  HwsSimulator::Options options_;
  HwsSimulator sim_;
  QuorldProcess quorld_;
  bool hold_in_sync_ = false;
};

}  // namespace test
}  // namespace quorl

#endif
