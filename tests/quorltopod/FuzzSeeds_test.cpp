// The explore harness's seeds: the golden replies of the merge tests, each
// for its own device, into the fixture topology and into an empty one, and
// merged twice.
#include "FuzzSeeds.h"

#include <gtest/gtest.h>

#include "ExploreFixture.h"

namespace {

using namespace topo_fixture;

TEST(FuzzSeeds, GoldenRepliesAsHarnessInput) {
  const struct {
    const char* name;
    uint8_t how;
    std::string payload;
  } seeds[] = {
      {"standby", 0x00, standbyReply()},    {"standby_empty", 0x10, standbyReply()},
      {"master", 0x01, masterReply()},      {"master_both", 0x09, masterReply()},
      {"master_only", 0x05, masterReply()}, {"cec", 0x02, cecReply()},
      {"cec_empty", 0x12, cecReply()},
  };
  for (const auto& s : seeds) {
    quorl::fuzz::expectSeed("topo_explore", s.name,
                            std::string(1, static_cast<char>(s.how)) + s.payload);
  }
}

}  // namespace
