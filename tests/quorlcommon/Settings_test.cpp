// Settings: root and port overrides, time scale.
#include "Settings.h"

#include <gtest/gtest.h>

#include <chrono>

#include "TestRoot.h"

namespace quorl {
namespace {

using test::setEnv;

TEST(Settings, PathsAndPortsDefaultToTheConsoleValues) {
  setEnv("QUORL_ROOT", nullptr);
  setEnv("QUORL_PORT_NM", nullptr);
  EXPECT_EQ(settings::path(settings::TOPO_DB_FILE), "/opt/qwt/data/quorl/TopoDB");
  EXPECT_EQ(settings::nmPort(), 9294);
  EXPECT_EQ(settings::hwsPort(), 8877);
  EXPECT_EQ(settings::trapPort(), 162);
  EXPECT_DOUBLE_EQ(settings::timeScale(), 1.0);
}

TEST(Settings, RootIsPutInFrontOfAbsolutePathsOnly) {
  setEnv("QUORL_ROOT", "/tmp/r/");
  EXPECT_EQ(settings::path("/var/qwt/quorl/NmTrace.Smd"), "/tmp/r/var/qwt/quorl/NmTrace.Smd");
  EXPECT_EQ(settings::path("relative/file"), "relative/file");
  // Moved once only, and a look-alike prefix is not taken for the root.
  EXPECT_EQ(settings::path("/tmp/r/var/qwt/quorl/x"), "/tmp/r/var/qwt/quorl/x");
  EXPECT_EQ(settings::path("/tmp/rx/y"), "/tmp/r/tmp/rx/y");
  setEnv("QUORL_ROOT", nullptr);
}

// A refused value keeps the default in a reload (the first read of a
// program ends it instead; the system tests run that) and is named.
TEST(Settings, PortOverridesAreCheckedForRange) {
  struct Case {
    const char* text;
    uint16_t expected;
    bool refused;
  };
  for (const Case& c : {Case{"19294", 19294, false}, Case{"0", 9294, true},
                        Case{"70000", 9294, true}, Case{"12ab", 9294, true}, Case{"", 9294, false},
                        Case{"65535", 65535, false}, Case{"-1", 9294, true},
                        Case{" 80", 9294, true}, Case{"99999999999999999999", 9294, true}}) {
    setEnv("QUORL_PORT_NM", c.text);
    EXPECT_EQ(settings::nmPort(), c.expected) << c.text;
    EXPECT_EQ(settings::problem(), c.refused ? "QUORL_PORT_NM=" + std::string(c.text) +
                                                   ": not a port number from 1 to 65535"
                                             : "")
        << c.text;
  }
  setEnv("QUORL_PORT_NM", nullptr);
}

TEST(Settings, TimeScaleShortensWaitsButNeverToZero) {
  setEnv("QUORL_TIME_SCALE", "0.001");
  EXPECT_EQ(settings::scaledMillis(60), 60);
  EXPECT_EQ(settings::scaledMillis(0.0001), 1);
  EXPECT_EQ(settings::scaledMillis(0), 0);
  setEnv("QUORL_TIME_SCALE", "-3");
  EXPECT_EQ(settings::scaledMillis(2), 2000);
  EXPECT_EQ(settings::problem(), "QUORL_TIME_SCALE=-3: not a positive number");
  setEnv("QUORL_TIME_SCALE", nullptr);
}

// A scale past the largest one is refused (the first read of a program ends
// it with 2; the system tests run that); the largest gives long waits whose
// nanoseconds, added to a clock's reading, do not overflow.
TEST(Settings, TimeScaleAboveTheLargestIsRefusedAndWaitsStayConvertible) {
  for (const char* text : {"1e308", "1e20", "1000.5"}) {
    setEnv("QUORL_TIME_SCALE", text);
    EXPECT_DOUBLE_EQ(settings::timeScale(), 1.0) << text;
    EXPECT_EQ(settings::problem(),
              "QUORL_TIME_SCALE=" + std::string(text) + ": above the largest time scale 1000")
        << text;
  }
  setEnv("QUORL_TIME_SCALE", "1000");
  EXPECT_EQ(settings::problem(), "");
  EXPECT_EQ(settings::scaledMillis(86400), int64_t{86400} * 1000 * 1000);
  const int64_t longest = settings::scaledMillis(1e300);
  EXPECT_GT(longest, int64_t{1000} * 3600 * 24 * 365 * 50) << "fifty years at least";
  auto now = std::chrono::system_clock::now().time_since_epoch();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
            std::chrono::nanoseconds::max().count() / 1000000 - longest)
      << "the wait's nanoseconds added to the time of day overflow";
  setEnv("QUORL_TIME_SCALE", nullptr);
}

}  // namespace
}  // namespace quorl
