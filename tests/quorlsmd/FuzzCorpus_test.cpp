// The fuzz harnesses' seed corpora and kept findings (tests/fuzz/<entry>/),
// replayed through the harnesses' own entry points: every worked example
// and every input that once found a fault runs in each test build, the
// sanitizer build included. The entry points make their own console root.
#include <gtest/gtest.h>

#include "FuzzTargets.h"

namespace {

void replay(const char* name, const quorl::fuzz::Entry& entry) {
  EXPECT_GT(quorl::fuzz::replayCorpus(QUORL_SOURCE_DIR, name, entry), 0u)
      << "no corpus in tests/fuzz/" << name;
}

}  // namespace

TEST(FuzzCorpus, SmdTrap) {
  replay("smd_trap", quorl::fuzz::smdTrap);
}

TEST(FuzzCorpus, SmdOidVals) {
  replay("smd_oid_vals", quorl::fuzz::smdOidVals);
}

TEST(FuzzCorpus, SmdExplore) {
  replay("smd_explore", quorl::fuzz::smdExplore);
}

TEST(FuzzCorpus, CommunityFile) {
  replay("community_file", quorl::fuzz::communityFile);
}

TEST(FuzzCorpus, SwEventsFile) {
  replay("sw_events_file", quorl::fuzz::swEventsFile);
}

TEST(FuzzCorpus, SwFrusTransFile) {
  replay("sw_frus_trans_file", quorl::fuzz::swFrusTransFile);
}
