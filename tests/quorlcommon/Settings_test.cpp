// Settings: root and port overrides, time scale.
#include "Settings.h"

#include <gtest/gtest.h>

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
  // A huge scale gives a long wait, not an overflow.
  setEnv("QUORL_TIME_SCALE", "1e300");
  EXPECT_GT(settings::scaledMillis(60), int64_t{1} << 60);
  setEnv("QUORL_TIME_SCALE", nullptr);
}

}  // namespace
}  // namespace quorl
