// The administration requests as the switch daemon sends them (snmpset with
// the write community, typed i/s/x values), each followed by the read that
// shows its effect on a generated master switch.
#include <gtest/gtest.h>

#include "SwitchSim.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

const char* kMaster = "127.0.0.11";
// Subnet prefix FE:80:00:00:00:00:00:00 and the master's first chip
// 00:08:F1:05:00:00:01:01 as index sub-identifiers.
const std::string P8 = ".254.128.0.0.0.0.0.0";
const std::string G8 = ".0.8.241.5.0.0.1.1";

class SwitchAdmin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.startGeneratedFabric(2, 2, &error)) << error;
    ASSERT_EQ(sim_.masterIp(), kMaster);
  }
  void set(std::vector<std::string> vars) {
    std::vector<std::string> args = {"snmpset", "-v2c", "-c", sim_.writeCommunity(), "-t",
                                     "5",       "-r",   "0",  sim_.peer(kMaster)};
    args.insert(args.end(), vars.begin(), vars.end());
    std::string out, err;
    ASSERT_EQ(sim_.runTool(args, &out, &err), 0) << vars[0] << ": " << err;
  }
  std::string read(const std::string& oid, bool walk = false) {
    std::string out;
    sim_.runTool({walk ? "snmpbulkwalk" : "snmpget", "-v2c", "-c", sim_.readCommunity(), "-On",
                  "-OQ", "-Ox", "-t", "5", "-r", "0", sim_.peer(kMaster), oid},
                 &out);
    return out;
  }

  TestRoot root_;
  SwitchSim sim_{root_};
};

TEST_F(SwitchAdmin, EachRequestShowsInTheNextRead) {
  const std::string diag = ".1.3.6.1.4.1.6203.1.9.3";
  // Chassis identify on, then off: the diagnostic result follows.
  set({diag + ".1.0", "i", "5", diag + ".3.0", "i", "2", diag + ".5.0", "i", "1"});
  EXPECT_EQ(read(diag + ".6.0"), diag + ".6.0 = 2\n");
  set({diag + ".1.0", "i", "5", diag + ".3.0", "i", "2", diag + ".5.0", "i", "2"});
  EXPECT_EQ(read(diag + ".6.0"), diag + ".6.0 = 1\n");
  // Subnet-manager priority and switch name.
  const std::string prio = ".1.3.6.1.3.117.1.1.1.1.3" + P8;
  set({prio, "i", "5"});
  EXPECT_EQ(read(prio), prio + " = 5\n");
  set({".1.3.6.1.2.1.1.5.0", "s", "a"});
  EXPECT_EQ(read(".1.3.6.1.2.1.1.5.0"), ".1.3.6.1.2.1.1.5.0 = \"61 \"\n");
  // Port administrative state (card 1, port 3).
  set({".1.3.6.1.2.1.2.2.1.7.67", "i", "2"});
  EXPECT_EQ(read(".1.3.6.1.2.1.2.2.1.7.67"), ".1.3.6.1.2.1.2.2.1.7.67 = 2\n");
  // Switch time.
  set({".1.3.6.1.4.1.6203.1.1.4.1.0", "s", "08/15/06", ".1.3.6.1.4.1.6203.1.1.4.2.0", "s",
       "14:03:59"});
  EXPECT_EQ(read(".1.3.6.1.4.1.6203.1.1.4", true),
            ".1.3.6.1.4.1.6203.1.1.4.1.0 = \"30 38 2F 31 35 2F 30 36 \"\n"
            ".1.3.6.1.4.1.6203.1.1.4.2.0 = \"31 34 3A 30 33 3A 35 39 \"\n");
  // Port width: enabled widths of chip port 3.
  const std::string width = ".1.3.6.1.3.117.1.4.1.1.11" + P8 + G8 + ".3";
  set({width, "i", "255"});
  EXPECT_EQ(read(width), width + " = 255\n");
}

TEST_F(SwitchAdmin, PartitionsArePlacedThroughTheConfigurationScalars) {
  const std::string cfg = ".1.3.6.1.3.117.1.15.2";
  // create 00:02, then assign chip port 3 as a limited member, in the
  // daemon's variable orders.
  set({cfg + ".1.0", "x", "FE80000000000000", cfg + ".2.0", "x", "0002", cfg + ".3.0", "i", "2"});
  set({cfg + ".2.0", "x", "0002", cfg + ".1.0", "x", "FE80000000000000", cfg + ".3.0", "i", "4",
       cfg + ".5.0", "x", "0008F10500000101", cfg + ".6.0", "i", "3", cfg + ".7.0", "i", "2"});
  const std::string row = P8 + ".0.2.1";
  EXPECT_EQ(read(".1.3.6.1.3.117.1.15.1.1.4" + row),
            ".1.3.6.1.3.117.1.15.1.1.4" + row + " = \"00 08 F1 05 00 00 01 01 03 02 \"\n");
  EXPECT_EQ(read(".1.3.6.1.3.117.1.15.1.1.5" + row), ".1.3.6.1.3.117.1.15.1.1.5" + row + " = 10\n");
  // drop it again, then remove the partition.
  set({cfg + ".2.0", "x", "0002", cfg + ".1.0", "x", "FE80000000000000", cfg + ".3.0", "i", "5",
       cfg + ".5.0", "x", "0008F10500000101", cfg + ".6.0", "i", "3", cfg + ".7.0", "i", "2"});
  EXPECT_EQ(read(".1.3.6.1.3.117.1.15.1.1.5" + row), ".1.3.6.1.3.117.1.15.1.1.5" + row + " = 0\n");
  set({cfg + ".1.0", "x", "FE80000000000000", cfg + ".2.0", "x", "0002", cfg + ".3.0", "i", "3"});
  EXPECT_NE(read(".1.3.6.1.3.117.1.15.1.1.5" + row).find("No Such Object"), std::string::npos)
      << "the last partition row is gone";
  // An action the subnet manager does not know is refused.
  std::string out, err;
  EXPECT_NE(sim_.runTool({"snmpset", "-v2c", "-c", sim_.writeCommunity(), sim_.peer(kMaster),
                          cfg + ".3.0", "i", "9"},
                         &out, &err),
            0);
  EXPECT_NE(err.find("wrongValue"), std::string::npos) << err;
}

TEST_F(SwitchAdmin, PrefixAndLmcReplaceTheSubnetManagerRow) {
  const std::string entry = ".1.3.6.1.3.117.1.1.1.1";
  const std::string newP8 = ".254.128.0.0.0.0.0.1";
  set({entry + ".8" + P8, "i", "6"});
  EXPECT_NE(read(entry + ".1" + P8).find("No Such Instance"), std::string::npos);
  set({entry + ".8" + newP8, "i", "4"});
  set({entry + ".14" + newP8, "i", "2"});
  set({".1.3.6.1.4.1.6203.1.1.1.7.0", "i", "4"});
  EXPECT_EQ(read(entry + ".1" + newP8), entry + ".1" + newP8 + " = \"FE 80 00 00 00 00 00 01 \"\n");
  EXPECT_EQ(read(entry + ".14" + newP8), entry + ".14" + newP8 + " = 2\n");
  EXPECT_EQ(read(entry + ".6" + newP8), entry + ".6" + newP8 + " = 3\n");  // still master
}

TEST_F(SwitchAdmin, CounterResetZeroesThePortsCounters) {
  const std::string counters = ".1.3.6.1.4.1.6203.1.17.1.2.1";
  const std::string port = P8 + G8 + ".3";
  EXPECT_EQ(read(counters + ".5" + port), counters + ".5" + port + " = 5067\n");
  EXPECT_EQ(read(counters + ".17" + port),
            counters + ".17" + port + " = " + std::to_string(17067ull << 32) + "\n");
  const std::string reset = ".1.3.6.1.4.1.6203.1.17.1.1.1";
  set({reset + ".3" + P8, "x", "0008F10500000101", reset + ".4" + P8, "i", "3", reset + ".5" + P8,
       "i", "2"});
  for (int c = 5; c <= 20; ++c) {
    const std::string name = counters + "." + std::to_string(c) + port;
    EXPECT_EQ(read(name), name + " = 0\n");
  }
  // Another port keeps its counters.
  EXPECT_EQ(read(counters + ".5" + P8 + G8 + ".4"), counters + ".5" + P8 + G8 + ".4 = 5068\n");
}

}  // namespace
}  // namespace test
}  // namespace quorl
