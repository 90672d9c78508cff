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

// Agents without the two backplane objects say so in one of three ways, the
// same for every switch: an exception value, (the v1 way) error status
// noSuchName with the request's NULL value, or a NULL value alone. None is
// an identity: each switch is registered on its own, without identity, and
// none is taken for a second path to another.
struct NoBackplaneRow {
  const char* name;
  const char* command;  // the control command, followed by the object
  const char* suffix;   // after the object
};

void PrintTo(const NoBackplaneRow& row, std::ostream* os) { *os << row.name; }

class SmdIdentityWithout : public SmdSystemFixture,
                           public ::testing::WithParamInterface<NoBackplaneRow> {};

TEST_P(SmdIdentityWithout, BackplaneObjectsAreTwoSwitchesWithoutIdentity) {
  const NoBackplaneRow& row = GetParam();
  time_scale_ = "0.05";
  newSwitchSim();
  std::string error;
  ASSERT_TRUE(switches_->startGeneratedFabric(2, fabric_cecs_, &error)) << error;
  for (const auto& sw : switches_->switches()) {
    for (const char* oid : {"1.3.6.1.4.1.6203.1.2.13.1.0", "1.3.6.1.4.1.6203.1.2.13.2.0"}) {
      ASSERT_EQ("OK", switches_->control(sw.ip, std::string(row.command) + " " + oid + row.suffix))
          << sw.ip;
    }
  }
  ASSERT_NO_FATAL_FAILURE(startOnFabric(switches_->fabricPath()));
  auto ids = switchIds();
  EXPECT_EQ(2u, ids.size());
  for (const auto& sw : switches_->switches()) {
    EXPECT_TRUE(quorld_->waitTrace(
        "switch_ip=" + sw.ip + " (size=" + std::to_string(sw.ip.size()) + "), mtms= (size=0)",
        20000))
        << sw.ip;
    EXPECT_NE(std::string::npos, smdTrace().find("ip=" + sw.ip + " has no product name.")) << sw.ip;
  }
  EXPECT_EQ(std::string::npos,
            quorld_->trace().find("Two connections detected to a single switch"));
}

INSTANTIATE_TEST_SUITE_P(SmdIdentity, SmdIdentityWithout,
                         ::testing::Values(NoBackplaneRow{"ExceptionValue", "del", ""},
                                           NoBackplaneRow{"ErrorNoSuchName", "error",
                                                          " noSuchName"},
                                           NoBackplaneRow{"NullValue", "set", " NULL"}),
                         [](const ::testing::TestParamInfo<NoBackplaneRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace test
}  // namespace quorl
