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

TEST(FuzzCorpus, NmStream) {
  replay("nm_stream", quorl::fuzz::nmStream);
}

TEST(FuzzCorpus, NmPayload) {
  replay("nm_payload", quorl::fuzz::nmPayload);
}

TEST(FuzzCorpus, HwsStream) {
  replay("hws_stream", quorl::fuzz::hwsStream);
}

TEST(FuzzCorpus, HwsDecoders) {
  replay("hws_decoders", quorl::fuzz::hwsDecoders);
}

TEST(FuzzCorpus, TraceConfigFile) {
  replay("trace_config_file", quorl::fuzz::traceConfigFile);
}
