// Switch events end to end: the console registered as trap receiver on
// every switch, a trap forwarded to the topology client as DEV_ASYNC with
// its event id, and a switch that stops and starts answering reported down
// and up by quorld (only the switch daemon's notices change that state).
#include <fstream>
#include <map>
#include <random>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

using SmdEvents = SmdSystemFixture;

bool registeredAsReceiver(const std::vector<SwitchSim::Pdu>& pdus) {
  for (const auto& p : pdus) {
    if (p.command != "SET" || p.community != "write") continue;
    for (const auto& v : p.vars) {
      if (v.oid.rfind(".1.3.6.1.4.1.6203.1.1.3.", 0) == 0 && v.value == "4") return true;
    }
  }
  return false;
}

TEST_F(SmdEvents, TrapBecomesDevAsyncWithItsEventId) {
  std::ofstream(root_->path("/opt/qwt/data/quorl/ElaSwEvents"))
      << "# cold start of a switch\n"
      << "1.3.6.1.6.3.1.1.5.1 NA_ET NA_ET NA_DST 0x0B000001\n";
  startSystem(4);
  auto ids = switchIds();
  ASSERT_EQ(4u, ids.size());
  for (const auto& sw : switches_->switches()) {
    EXPECT_TRUE(waitFor([&] { return registeredAsReceiver(switches_->pdus(sw.ip)); }, 20000))
        << sw.ip;
  }
  const std::string ip = "127.0.0.12";
  std::optional<TestNmMsg> event;
  for (int i = 0; i < 50 && !event; ++i) {
    switches_->control(ip, "trap coldStart");
    event = topo_->waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_ASYNC; }, 300);
  }
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(nm::ASYNC, event->sub_command);
  EXPECT_EQ(ids.at(ip), event->source_id);
  const std::string& pl = event->payload;
  EXPECT_EQ(0u, pl.find("IP " + ip + " "));
  ASSERT_GE(pl.size(), 13u);
  EXPECT_EQ(" EVENTID ", pl.substr(pl.size() - 13, 9));
  EXPECT_EQ(0x0B000001, event->payloadInt(pl.size() - 4));
}

TEST_F(SmdEvents, StoppedSwitchIsMarkedDownAndUpAgain) {
  startSystem(2);
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  const std::string ip = "127.0.0.11";
  ASSERT_TRUE(waitSwitchState(ip, true));
  ASSERT_TRUE(switches_->stop(ip));
  EXPECT_TRUE(waitSwitchState(ip, false));
  std::string error;
  ASSERT_TRUE(switches_->restart(ip, &error)) << error;
  EXPECT_TRUE(waitSwitchState(ip, true));
}

// Seeded rounds of switches stopping and starting, some in the middle of a
// watchdog pass: after each round the device lists settle on exactly the
// switches whose agents run.
TEST_F(SmdEvents, RandomStopsAndStartsSettleOnTheSwitchesThatAnswer) {
  startSystem(4);
  auto ids = switchIds();
  ASSERT_EQ(4u, ids.size());
  std::map<std::string, bool> running;
  for (const auto& [ip, id] : ids) {
    ASSERT_TRUE(waitSwitchState(ip, true)) << ip;
    running[ip] = true;
  }
  std::mt19937 rng(20261222);
  for (int round = 0; round < 5; ++round) {
    for (auto& [ip, up] : running) {
      if (rng() % 2 == 0) continue;
      std::string error;
      if (up) {
        ASSERT_TRUE(switches_->stop(ip)) << ip;
      } else {
        ASSERT_TRUE(switches_->restart(ip, &error)) << ip << ": " << error;
      }
      up = !up;
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    }
    for (const auto& [ip, up] : running) {
      EXPECT_TRUE(waitSwitchState(ip, up)) << "round " << round << ": " << ip << " should be "
                                           << (up ? "up" : "down");
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
