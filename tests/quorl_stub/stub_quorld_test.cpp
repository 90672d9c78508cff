// The stub against the real central daemon (with the hardware-server
// simulator behind it) when no topology daemon is registered: quorld
// answers for itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "HwsSimulator.h"
#include "QuorldProcess.h"
#include "StubRun.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

class StubQuorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.start()) << sim_.error();
    ASSERT_TRUE(quorld_.start(sim_.port()));
  }
  TestRoot root_;
  HwsSimulator sim_{root_};
  QuorldProcess quorld_{root_};
};

TEST_F(StubQuorld, RequestsForTheTopologyDaemonAreRefused) {
  StubRunner stub(root_);
  const std::vector<std::vector<std::string>> refused = {
      {"IDENTIFY", "-l", "U7391.I20.LS00000001", "-s", "on"},
      {"EXPLORE_SW", "-l", "U7391.I20.LS00000001"},
      {"CHANGE_SM_PRIORITY", "-l", "U7391.I20.LS00000001", "-c", "3"},
      // The lookup is refused, so no device request follows.
      {"DIAGNOSE", "-i", "0", "-l", "U7391.I20.LS00000001", "-m", "M1"},
  };
  // Each run takes a client id of its own; many runs in a row are served.
  for (int round = 0; round < 2; ++round) {
    for (const auto& args : refused) {
      SCOPED_TRACE(::testing::PrintToString(args));
      StubResult res = stub.run(quorld_.nmPort(), args);
      ASSERT_TRUE(res.ended);
      EXPECT_EQ(res.exit_code, 0);
      const std::string line = res.resultLine();
      EXPECT_EQ(line.substr(line.rfind(" -return ")), " -return 25") << res.out;
    }
  }
}

TEST_F(StubQuorld, RequestsQuorldDoesNotForwardAreAnsweredAtOnce) {
  StubRunner stub(root_);
  // With the answer wait at its full length, only an immediate answer ends
  // the run within the test's limit.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(
      stub.start(quorld_.nmPort(), {"POWER", "-l", "U7391.I20.LS00000001", "-s", "on"}, "1"));
  while (stub.process().running() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto took = std::chrono::steady_clock::now() - start;
  StubResult res = stub.finish(1000);
  ASSERT_TRUE(res.ended);
  EXPECT_EQ(res.resultLine(), "POWER -l U7391.I20.LS00000001 -s on -return -16");
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace test
}  // namespace quorl
