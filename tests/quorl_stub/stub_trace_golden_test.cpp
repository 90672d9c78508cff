// The stub's own trace entries against a golden text, over runs that reach
// each place that writes one: an answered request, an unanswered one, a
// number the stub will not send and an unknown command word. Clocks and
// source lines are masked; every other byte, the application, function,
// file and version fields included, is as the golden text holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeQuorld.h"
#include "StubRun.h"
#include "TestRoot.h"
#include "TraceGolden.h"

namespace quorl {
namespace test {
namespace {

TEST(StubTraceGolden, EachRunWritesTheGoldenEntries) {
  TestRoot root;
  FakeQuorld fake;
  // SYNC_TIME is answered, every other request stays unanswered.
  ASSERT_TRUE(fake.start([](const FakeQuorld::Request& r) -> std::optional<TestNmMsg> {
    if (r.msg.sub_command != nm::IO_SYNC_TIME) return std::nullopt;
    return FakeQuorld::replyRc(r.msg, 0);
  }));
  StubRunner stub(root);
  const std::vector<std::vector<std::string>> runs = {
      {"SYNC_TIME", "-l", "L"},
      {"IDENTIFY", "-l", "L1", "-s", "on"},
      {"SET_PREFIX_LMC", "-l", "L", "-x", "fe80", "-i", "abc"},
      {"NO_SUCH_COMMAND", "-l", "L"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    StubResult res = stub.run(fake.port(), args);
    ASSERT_TRUE(res.ended);
    EXPECT_EQ(res.exit_code, 0);
  }
  expectGolden("quorl_stub/golden/trace_entries.txt", entriesFrom(stub.trace(), {"QuorlStub"}));
}

}  // namespace
}  // namespace test
}  // namespace quorl
