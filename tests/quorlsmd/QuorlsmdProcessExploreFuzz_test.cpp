// Seeded random SNMP answers for every table reader of the explore result:
// variables of any type and length (exceptions, empty and oversized
// strings, addresses of the wrong size, counters where integers belong),
// under the daemon's table roots with short, long and huge index parts.
// Every reader and every explore reply builder must take them without a
// crash and without reading outside a value.
#include <gtest/gtest.h>

#include <random>

#include "Quorlsmd.h"
#include "Session.h"
#include "SessionResult.h"
#include "SnmpVarFixture.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

// Roots of the tables the explore walks, and a few around them.
const std::vector<std::vector<oid>> kRoots = {
    {1, 3, 6, 1, 2, 1, 1},                       // system group
    {1, 3, 6, 1, 2, 1, 2, 2, 1},                 // ifTable
    {1, 3, 6, 1, 3, 117, 1, 2, 1, 1},            // node table
    {1, 3, 6, 1, 3, 117, 1, 4, 1, 1},            // port table
    {1, 3, 6, 1, 3, 117, 1, 15, 1, 1},           // partition table
    {1, 3, 6, 1, 3, 117, 1, 1, 1, 1},            // subnet-manager table
    {1, 3, 6, 1, 4, 1, 6203, 1, 4, 7, 1},        // neighbour table
    {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6, 1},        // interface to port
    {1, 3, 6, 1, 4, 1, 6203, 1, 4, 4, 1},        // node GUID to slot
    {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1},     // card table
    {1, 3, 6, 1, 4, 1, 6203, 1, 2, 2, 1, 1},     // fans
    {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1},     // power supplies
    {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1},     // sensors
    {1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1},     // trap receivers
    {1, 3, 6, 1, 4, 1, 6203, 1, 2},              // chassis
    {1, 3, 6, 1, 4, 1, 6203, 1, 1},              // time, boot configuration
    {1, 3, 6, 1, 4, 1, 6203, 1},                 // the vendor tree
};

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  std::vector<oid> name() {
    std::vector<oid> n = kRoots[below(kRoots.size())];
    // Column, then an index of any length; sub-identifiers small, byte
    // sized or huge.
    for (uint32_t i = 0, len = below(4) == 0 ? below(40) : 1 + below(18); i < len; ++i) {
      switch (below(4)) {
        case 0: n.push_back(below(20)); break;
        case 1: n.push_back(below(256)); break;
        case 2: n.push_back(0xFFFFFFFFu); break;
        default: n.push_back(rng_()); break;
      }
    }
    return n;
  }

  netsnmp_variable_list* var() {
    std::vector<oid> n = name();
    std::vector<unsigned char> bytes(below(5) == 0 ? below(400) : below(12));
    for (auto& b : bytes) b = static_cast<unsigned char>(rng_());
    long integer = below(3) == 0 ? static_cast<long>(rng_()) - 0x7FFFFFFF : below(10);
    switch (below(10)) {
      case 0: return intVar(n, integer);
      case 1: return intVar(n, integer, ASN_GAUGE);
      case 2: return intVar(n, integer, ASN_TIMETICKS);
      case 3: {
        struct counter64 c = {rng_(), rng_()};
        return makeVar(n, ASN_COUNTER64, &c, sizeof c);
      }
      case 4: return bytesVar(n, bytes);
      case 5: {
        std::vector<unsigned char> ip(below(3) == 0 ? below(8) : 4, 7);
        return makeVar(n, ASN_IPADDRESS, ip.data(), ip.size());
      }
      case 6: {
        std::vector<oid> value = name();
        return makeVar(n, ASN_OBJECT_ID, value.data(), value.size() * sizeof(oid));
      }
      case 7: {
        const u_char kinds[] = {SNMP_NOSUCHOBJECT, SNMP_NOSUCHINSTANCE, SNMP_ENDOFMIBVIEW,
                                ASN_NULL};
        return exceptionVar(n, kinds[below(4)]);
      }
      case 8: {  // printable text, quotes and colons included
        std::string s;
        for (uint32_t i = 0, len = below(30); i < len; ++i) s += "0A: \"x"[below(6)];
        return strVar(n, s);
      }
      default: return intVar(n, integer, ASN_COUNTER);
    }
  }

  VarList list() {
    VarList out;
    for (uint32_t i = 0, n = below(40); i < n; ++i) out.push_back(var());
    return out;
  }

 private:
  std::mt19937 rng_;
};

TEST(ExploreFuzz, RandomAnswersForEveryReaderAndReply) {
  TestRoot root;
  snmp::pinPrintOptions();
  Quorlsmd daemon;
  Gen g(20261222);
  for (int round = 0; round < 300; ++round) {
    Session session(daemon.trace(), "TEST");
    SessionResult& r = *session.getResultPtr();
    r.parseNodeInfo(g.list());
    r.parseInterfaceInfo(g.list());
    r.parseIfIndexToDevMapInfo(g.list());
    r.parseLinkInfo(g.list());
    r.parsePartitionInfo(g.list());
    r.parseCardInfo(g.list());
    r.parsePowerSupplyInfo(g.list());
    r.parseFanInfo(g.list());
    r.parseSensorInfo(g.list());
    r.parseSmConfigInfo(g.list());
    r.parseNodeGuidToSlotMap(g.list());
    r.parseTrapRecverInfo(g.list());
    r.parseBackPlaneInfo(g.list());
    r.parseTimeInfo(g.list());
    r.parseSysInfo(g.list());
    r.parseBootConfigInfo(g.list());
    r.parsePortConnTypeInfo(g.list());
    r.parsePortInfo(g.list(), g.list(), g.list(), g.list(), g.list(), g.list(), g.list(),
                    g.list());
    r.parseNodePortInfo(g.list(), g.name(), g.list(), g.name(), g.list(), g.name(), g.list(),
                        g.name(), g.list(), g.name(), g.list(), g.name());
    r.parseNodeLinkInfo(g.list(), g.name(), g.list(), g.name(), g.list(), g.name(), g.list(),
                        g.name());
    std::string reply = daemon.buildExploreReply(session);
    reply += daemon.buildExploreMasterReply(session);
    reply += daemon.buildExploreMasterNodePortReply(session, "FE:80:00:00:00:00:00:00",
                                                    "00:08:F1:05:00:00:01:01");
    EXPECT_FALSE(reply.empty()) << round;
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
