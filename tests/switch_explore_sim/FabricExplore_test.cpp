// The switch daemon's explores against the simulated fabric: the fixtures
// generated from the fabric description read back as complete explores, and
// the master's reply finds every port's neighbour and every partition member
// (the tables agree on node GUIDs and port numbers).
#include <gtest/gtest.h>

#include "MibStore.h"
#include "Quorlsmd.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

size_t occurrences(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

size_t objectsUnder(const switchsim::MibStore& store, const switchsim::Oid& root) {
  size_t n = 0;
  for (const auto& [name, obj] : store.objects()) n += switchsim::isPrefix(root, name) ? 1 : 0;
  return n;
}

TEST(FabricExplore, GeneratedSwitchesExploreCompletely) {
  TestRoot root;
  SwitchSim sim(root);
  std::string err;
  ASSERT_TRUE(sim.startGeneratedFabric(2, 2, &err)) << err;
  Quorlsmd daemon;
  for (const SwitchSim::Switch& sw : sim.switches()) {
    Session session(daemon.trace(), "TEST");
    session.setDevIp(sw.ip);
    ASSERT_EQ(session.openSession(session.writeCommunity()), 0);
    ASSERT_EQ(session.fullExplore(), 0) << sw.ip;
    const std::string reply = daemon.buildExploreReply(session);
    EXPECT_EQ(occurrences(reply, "[PORT] "), 24u) << sw.ip << ": one card of 24 ports";
    EXPECT_NE(reply.find("BOXLOCCODE U7391.I20.LS0000000"), std::string::npos) << sw.ip;
    if (!sw.master) {
      EXPECT_EQ(reply.find("[SMNODE] "), std::string::npos) << sw.ip;
      continue;
    }
    switchsim::MibStore store;
    ASSERT_TRUE(store.loadFile(sw.fixture, err)) << err;
    const size_t nodes = objectsUnder(store, {1, 3, 6, 1, 3, 117, 1, 2, 1, 1, 2});
    const size_t ports = objectsUnder(store, {1, 3, 6, 1, 3, 117, 1, 4, 1, 1, 2});
    const size_t linkEnds = objectsUnder(store, {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1, 2});
    EXPECT_EQ(occurrences(reply, "[SMNODE] "), nodes);
    EXPECT_EQ(occurrences(reply, "[SMPORT] "), ports);
    // Every link end is a port of the subnet, so every one finds its neighbour.
    EXPECT_EQ(occurrences(reply, "NBRNODEGUID "), linkEnds);
    // 2 CECs x 2 HCAs x 2 LHCAs x 2 ports, each a full member of 7f:ff.
    EXPECT_EQ(occurrences(reply, "PARTITIONS ff:ff "), 16u);
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
