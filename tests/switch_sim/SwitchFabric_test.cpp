// A simulated fabric from the fabric description: one agent per switch on
// 127.0.0.11 and up, the master switch serving the whole subnet's tables,
// and the generated tables agreeing with each other the way the master
// replies match them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "MibStore.h"
#include "SwitchSim.h"
#include "TestRoot.h"
#include "UdpListener.h"

namespace quorl {
namespace test {
namespace {

using switchsim::MibStore;
using switchsim::Oid;


class SwitchFabric : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.startGeneratedFabric(4, 8, &error)) << error;
  }

  int get(const std::string& ip, const std::string& oid, std::string* out,
          const char* timeout = "5") {
    return sim_.runTool({"snmpget", "-v2c", "-c", sim_.readCommunity(), "-On", "-Oqv", "-t",
                         timeout, "-r", "0", sim_.peer(ip), oid},
                        out);
  }
  // Names of a walk, one per object.
  std::vector<std::string> walkNames(const std::string& ip, const std::string& root) {
    std::string out;
    sim_.runTool({"snmpbulkwalk", "-v2c", "-c", sim_.readCommunity(), "-On", "-OQ", "-Cr250",
                  sim_.peer(ip), root},
                 &out);
    std::vector<std::string> names;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(root + ".", 0) == 0) names.push_back(line.substr(0, line.find(' ')));
    }
    return names;
  }

  MibStore load(const std::string& ip) {
    MibStore s;
    std::string error;
    EXPECT_TRUE(s.loadFile(sim_.find(ip)->fixture, error)) << error;
    return s;
  }

  TestRoot root_;
  SwitchSim sim_{root_};
};

TEST_F(SwitchFabric, OneAgentPerSwitchAndTheMasterServesTheSubnet) {
  ASSERT_EQ(sim_.switches().size(), 4u);
  const char* ips[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sim_.switches()[i].ip, ips[i]);
    std::string out;
    ASSERT_EQ(get(ips[i], ".1.3.6.1.2.1.1.5.0", &out), 0);
    EXPECT_EQ(out, "\"" + sim_.switches()[i].name + "\"\n");
    ASSERT_EQ(get(ips[i], ".1.3.6.1.2.1.1.2.0", &out), 0);
    EXPECT_EQ(out.rfind(".1.3.6.1.4.1.6203.5", 0), 0u) << "a managed switch family: " << out;
  }
  ASSERT_EQ(sim_.masterIp(), "127.0.0.11");
  // The whole walk of every table the master explore reads matches the fixture.
  MibStore master = load("127.0.0.11");
  for (const char* root : {".1.3.6.1.3.117.1.2", ".1.3.6.1.3.117.1.4.1.1.2",
                           ".1.3.6.1.4.1.6203.1.4.7", ".1.3.6.1.3.117.1.15"}) {
    Oid r;
    switchsim::parseOid(root, r);
    std::vector<std::string> expected;
    for (const auto& [name, obj] : master.objects()) {
      if (switchsim::isPrefix(r, name)) expected.push_back(switchsim::formatOid(name));
    }
    EXPECT_FALSE(expected.empty()) << root;
    EXPECT_EQ(walkNames("127.0.0.11", root), expected) << root;
  }
  // 8 CECs x 2 HCAs, each with 2 logical switches and 2 LHCAs, plus the chips.
  const std::vector<std::string> nodeTypes = walkNames("127.0.0.11", ".1.3.6.1.3.117.1.2.1.1.5");
  EXPECT_GE(nodeTypes.size(), 64u + 4u);
  // A standby switch has no node table and only its own chips' ports.
  EXPECT_TRUE(walkNames("127.0.0.12", ".1.3.6.1.3.117.1.2").empty());
  for (const std::string& name : walkNames("127.0.0.12", ".1.3.6.1.3.117.1.4.1.1.2")) {
    // prefix (8 sub-ids) then the chip GUID 00:08:F1:05:00:00:02:xx
    EXPECT_NE(name.find(".254.128.0.0.0.0.0.0.0.8.241.5.0.0.2."), std::string::npos) << name;
  }
}

TEST_F(SwitchFabric, StoppingOneAgentSilencesOnlyThatSwitch) {
  std::string out;
  ASSERT_TRUE(sim_.stop("127.0.0.13"));
  EXPECT_NE(get("127.0.0.13", ".1.3.6.1.2.1.1.5.0", &out, "0.5"), 0);
  EXPECT_EQ(get("127.0.0.12", ".1.3.6.1.2.1.1.5.0", &out), 0);
  std::string error;
  ASSERT_TRUE(sim_.restart("127.0.0.13", &error)) << error;
  ASSERT_EQ(get("127.0.0.13", ".1.3.6.1.2.1.1.5.0", &out), 0);
  EXPECT_EQ(out, "\"sw003\"\n");
}

TEST_F(SwitchFabric, TheMastersTablesMatchOneAnother) {
  // The master reply finds a port's neighbour by (local node GUID, port) in
  // the neighbour table and its partitions by (member GUID, port): both
  // must name port-table rows, whose column 2 is the node GUID.
  MibStore s = load("127.0.0.11");
  const Oid portGuid = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 2};
  const Oid portNum = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 3};
  std::set<std::pair<std::string, int64_t>> ports;
  for (const auto& [name, obj] : s.objects()) {
    if (!switchsim::isPrefix(portGuid, name)) continue;
    ASSERT_EQ(name.size(), portGuid.size() + 17);
    Oid num = portNum;
    num.insert(num.end(), name.begin() + 11, name.end());
    const switchsim::Object* n = s.find(num);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value.integer, name.back()) << "column 3 is the port number of the index";
    std::string indexGuid;
    for (size_t k = 19; k < 27; ++k) indexGuid.push_back(static_cast<char>(name[k]));
    EXPECT_EQ(obj.value.octets, indexGuid) << "column 2 is the node GUID of the index";
    ports.insert({obj.value.octets, n->value.integer});
  }
  const Oid linkLocal = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 2};
  size_t links = 0;
  for (const auto& [name, obj] : s.objects()) {
    if (!switchsim::isPrefix(linkLocal, name)) continue;
    ++links;
    Oid col = name;
    col[11] = 3;
    const int64_t localPort = s.find(col)->value.integer;
    col[11] = 5;
    const std::string remote = s.find(col)->value.octets;
    col[11] = 6;
    const int64_t remotePort = s.find(col)->value.integer;
    EXPECT_TRUE(ports.count({obj.value.octets, localPort})) << switchsim::formatOid(name);
    EXPECT_TRUE(ports.count({remote, remotePort})) << switchsim::formatOid(name);
  }
  EXPECT_GT(links, 0u);
  const Oid vec = {1, 3, 6, 1, 3, 117, 1, 15, 1, 1, 4};
  size_t members = 0;
  for (const auto& [name, obj] : s.objects()) {
    if (!switchsim::isPrefix(vec, name)) continue;
    EXPECT_EQ(name[name.size() - 3], 0x7Fu);  // the default partition 7f:ff
    EXPECT_EQ(name[name.size() - 2], 0xFFu);
    for (size_t p = 0; p + 10 <= obj.value.octets.size(); p += 10, ++members) {
      const std::string guid = obj.value.octets.substr(p, 8);
      const int port = static_cast<unsigned char>(obj.value.octets[p + 8]);
      EXPECT_TRUE(ports.count({guid, port})) << "member " << members;
    }
  }
  EXPECT_EQ(members, 8u * 2u * 2u * 2u) << "every LHCA port of the fabric";
}

TEST_F(SwitchFabric, ARegisteredConsoleGetsTheSwitchsTraps) {
  // Register 127.0.0.1 the way the switch daemon does, then send traps from
  // the agent and from net-snmp's snmptrap on the switch's address.
  UdpListener console;
  ASSERT_TRUE(console.ok());
  const uint16_t port = console.port();
  sim_.setTrapPort(port);
  std::string error, out, err;
  ASSERT_TRUE(sim_.restart("127.0.0.12", &error)) << error;  // takes the new trap port
  const std::string row = ".1.3.6.1.4.1.6203.1.1.3.1.1";
  ASSERT_EQ(sim_.runTool({"snmpset", "-v2c", "-c", sim_.writeCommunity(), sim_.peer("127.0.0.12"),
                          row + ".5.127.0.0.1", "i", "4", row + ".6.127.0.0.1", "i", "1"},
                         &out, &err),
            0)
      << err;
  ASSERT_EQ(sim_.control("127.0.0.12", "trap linkUp 65"), "OK sent=1");
  ASSERT_EQ(sim_.toolTrap("127.0.0.12", "127.0.0.1", port, {"", ".1.3.6.1.6.3.1.1.5.1"}, &err), 0)
      << err;
  for (int i = 0; i < 2; ++i) {
    std::string data, from;
    ASSERT_TRUE(console.receive(data, from)) << "trap " << i;
    EXPECT_EQ(from, "127.0.0.12");
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
