// Duplicate switch addresses found through the identities the switch daemon
// reads: a new address that answers with the identity of a switch that has
// gone silent replaces it, and in standalone mode quorld asks the hardware
// server once to forget the stale address.
#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

using SmdIdentity = SmdSystemFixture;

TEST_F(SmdIdentity, TwoAddressesOfOneSwitchLeaveOne) {
  // Each identity read must be answered, or time out, as the switch behaves:
  // SNMP tries of half a second keep a loaded machine from turning a slow
  // answer into a silent switch.
  time_scale_ = "0.05";
  startSystem(2, "standalone");
  auto ids = switchIds();
  ASSERT_EQ(2u, ids.size());
  // The stale address can be recognised only once its identity is known.
  ASSERT_TRUE(quorld_->waitTrace("switch_ip=127.0.0.11 (size=10), mtms=U", 20000));
  const SwitchSim::Switch* first = switches_->find("127.0.0.11");
  ASSERT_NE(first, nullptr);
  std::string fixture = first->fixture;
  std::string error;
  ASSERT_TRUE(switches_->startSwitch("127.0.0.13", fixture, "second-path", &error)) << error;
  ASSERT_TRUE(switches_->stop("127.0.0.11"));
  ASSERT_EQ(0u, hws_->control("event switch-added 127.0.0.13").rfind("OK", 0));

  auto removals = [&] {
    size_t n = 0;
    for (const auto& line : hws_->requestLog()) {
      n += line.find("mjr=0x60 mnr=0x04") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return removals() >= 1; }, 20000));
  // The switch map ends with the address that still answers.
  auto last = topo_->waitFor(
      [](const TestNmMsg& m) {
        if (m.sub_command != nm::UPDATE_DEV_MAP) return false;
        TestDeviceList list;
        if (!decodeDeviceList(m.payload, list)) return false;
        bool has_new = false, has_old = false;
        for (const auto& d : list.devices) {
          has_new = has_new || d.ip_address == "127.0.0.13";
          has_old = has_old || d.ip_address == "127.0.0.11";
        }
        return has_new && !has_old;
      },
      20000);
  EXPECT_TRUE(last.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(1u, removals());
}

}  // namespace
}  // namespace test
}  // namespace quorl
