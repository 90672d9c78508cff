// Seeded random SNMP answers for every table reader of the explore result:
// variables of any type and length (exceptions, empty and oversized
// strings, addresses of the wrong size, counters where integers belong),
// under the daemon's table roots with short, long and huge index parts.
// Every reader and every explore reply builder must take them without a
// crash and without reading outside a value. The call list is the fuzz
// harness's (tests/fuzz/targets/FuzzSmd.h).
#include <gtest/gtest.h>

#include <random>

#include "FuzzSmd.h"
#include "Quorlsmd.h"
#include "Session.h"
#include "SessionResult.h"
#include "SnmpVarFixture.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return n == 0 ? 0 : rng_() % n; }

  std::vector<oid> name() {
    const auto& roots = fuzz::exploreRoots();
    std::vector<oid> n = roots[below(roots.size())];
    // Column, then an index of any length; sub-identifiers small, byte
    // sized or huge.
    for (uint32_t i = 0, len = below(4) == 0 ? below(40) : 1 + below(18); i < len; ++i) {
      switch (below(4)) {
        case 0:
          n.push_back(below(20));
          break;
        case 1:
          n.push_back(below(256));
          break;
        case 2:
          n.push_back(0xFFFFFFFFu);
          break;
        default:
          n.push_back(rng_());
          break;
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
      case 0:
        return intVar(n, integer);
      case 1:
        return intVar(n, integer, ASN_GAUGE);
      case 2:
        return intVar(n, integer, ASN_TIMETICKS);
      case 3: {
        struct counter64 c = {rng_(), rng_()};
        return makeVar(n, ASN_COUNTER64, &c, sizeof c);
      }
      case 4:
        return bytesVar(n, bytes);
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
      default:
        return intVar(n, integer, ASN_COUNTER);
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
    std::string reply = fuzz::readExplore(
        daemon, session, [&] { return g.list(); }, [&] { return g.name(); });
    EXPECT_FALSE(reply.empty()) << round;
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
