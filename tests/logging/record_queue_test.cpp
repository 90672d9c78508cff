// The daemon's record queue taken one record at a time while records keep
// waiting: its array follows the backlog, and the order stays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RecordQueue.h"

namespace {

trace_rec_t numbered(uint32_t n) {
  trace_rec_t rec;
  rec.remote_cmd = tracerec::TRACE_RECORD;
  rec.trace_type = static_cast<int32_t>(n);
  return rec;
}

TEST(RecordQueue, ASteadyBacklogHoldsAnArrayOfItsSizeNotOfEveryRecordSinceEmpty) {
  const struct {
    size_t burst;    // records pushed first
    size_t backlog;  // records left waiting before the steady pairs
  } cases[] = {{1, 1}, {100, 100}, {5000, 100}};
  const size_t pairs = 20000;
  for (const auto& c : cases) {
    SCOPED_TRACE("burst " + std::to_string(c.burst) + " backlog " + std::to_string(c.backlog));
    RecordQueue q;
    uint32_t pushed = 0, expected = 0;
    for (size_t i = 0; i < c.burst; ++i) q.push(numbered(pushed++));
    trace_rec_t rec;
    while (q.size() > c.backlog) {
      ASSERT_TRUE(q.pop(rec));
      ASSERT_EQ(static_cast<uint32_t>(rec.trace_type), expected++);
    }
    size_t most = 0;
    for (size_t i = 0; i < pairs; ++i) {
      q.push(numbered(pushed++));
      ASSERT_TRUE(q.pop(rec));
      ASSERT_EQ(static_cast<uint32_t>(rec.trace_type), expected++);
      most = std::max(most, q.room());
    }
    // Room for the backlog and an ordinary burst, whatever came before.
    EXPECT_LE(most, 4 * std::max<size_t>(c.backlog, 256)) << "records of room";
    EXPECT_EQ(q.size(), c.backlog);
    // What still waits is handed out whole and in order.
    std::vector<trace_rec_t> rest;
    ASSERT_TRUE(q.popAll(rest));
    ASSERT_EQ(rest.size(), c.backlog);
    for (const trace_rec_t& r : rest) EXPECT_EQ(static_cast<uint32_t>(r.trace_type), expected++);
  }
}

}  // namespace
