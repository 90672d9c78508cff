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

TEST(FuzzCorpus, TopoEvent) {
  replay("topo_event", quorl::fuzz::topoEvent);
}

TEST(FuzzCorpus, TopoEventsFile) {
  replay("topo_events_file", quorl::fuzz::topoEventsFile);
}

TEST(FuzzCorpus, TopoExplore) {
  replay("topo_explore", quorl::fuzz::topoExplore);
}

TEST(FuzzCorpus, TopoAsync) {
  replay("topo_async", quorl::fuzz::topoAsync);
}

TEST(FuzzCorpus, TopoNotice) {
  replay("topo_notice", quorl::fuzz::topoNotice);
}

TEST(FuzzCorpus, TopoMasterPort) {
  replay("topo_master_port", quorl::fuzz::topoMasterPort);
}

TEST(FuzzCorpus, TopoAdminReply) {
  replay("topo_admin_reply", quorl::fuzz::topoAdminReply);
}
