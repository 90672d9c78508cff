// Statistics clients with the real quorld: test clients play the topology
// daemon (answering GET_DEVICE_ID) and the switch daemon (answering
// READ_STATISTICS). quorliod's waits are at a tenth: a pass every 1.5 s.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "IodFixture.h"

namespace quorl {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Follows a statistics client from its registration line to the counters it is sent, with the test
// itself answering both daemons that quorliod asks. A registration leads to a GET_DEVICE_ID at the
// topology client; the answer names a switch and a port, and from then on each pass sends a
// READ_STATISTICS to the switch client. Requests must be taken and answered in that order, and the
// sequence of a request comes back plus one in the line the client reads. Errors from either step
// travel the same way as text.
class IodStatistics : public IodFixture {
 protected:
  // An ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
  // as well. The switch client is started before quorliod, so its switch ids are at hand for the
  // device id answers.
  void startAll() {
    ASSERT_NO_FATAL_FAILURE(startHub(true));
    switch_ids_ = startSmd();
    ASSERT_FALSE(switch_ids_.empty()) << "the switch daemon's client owns no switch";
    ASSERT_NO_FATAL_FAILURE(startIod());
  }

  // Takes the next GET_DEVICE_ID at the topology client and checks its
  // fields.
  TestNmMsg takeDeviceIdRequest(const std::string& loc, const std::string& mtms) {
    auto req = nextRequest(*topo_, nm::GET_DEVICE_ID, 5000);
    EXPECT_TRUE(req.has_value()) << "no GET_DEVICE_ID for " << loc;
    // ASSERT cannot be used in a function that returns a value, so a missing request is recorded
    // as a failure and an empty message goes back to the caller.
    if (!req) return TestNmMsg();
    EXPECT_EQ(fields(req->payload), (std::vector<std::string>{loc, mtms}));
    EXPECT_EQ(req->payload.back(), '\0');
    return *req;
  }

  // Answers every READ_STATISTICS the switch client gets for `ms` with a
  // text naming the port; the requests by location, with their arrival.
  std::map<std::string, std::vector<Clock::time_point>> serveReads(int ms, bool answer = true) {
    std::map<std::string, std::vector<Clock::time_point>> seen;
    auto deadline = Clock::now() + milliseconds(ms);
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      // The deadline can pass between the loop's test and this computation; the floor of 1 ms
      // keeps the wait from being zero or negative.
      auto req = nextRequest(*smd_, nm::READ_STATISTICS, static_cast<int>(std::max<long>(1, left)));
      if (!req) continue;
      auto f = fields(req->payload);
      EXPECT_EQ(f.size(), 4u);
      if (f.size() < 4) continue;
      // The arrival is noted even when no answer is sent, so callers can also count unanswered
      // reads.
      seen[f[0]].push_back(Clock::now());
      if (answer) {
        EXPECT_TRUE(smd_->send(statsAnswer(*req, counterText(f[1]))));
      }
    }
    return seen;
  }

  // The port must be one digit to keep the SEC value at eight: port 2 gives "PORT 2 SEC
  // 0x00000002". The text differs per port, which exposes counters sent to the wrong client.
  static std::string counterText(const std::string& port) {
    return "PORT " + port + " SEC 0x0000000" + port + " PTDA 0x00000000000000ff \"No Reset Done\"";
  }

  // Filled by startAll; the tests use the first entry as the switch in their device id answers.
  std::vector<int32_t> switch_ids_;
};

TEST_F(IodStatistics, EachClientGetsTheCountersOfItsOwnPort) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  auto a1 = client("REGISTER_STATISTICS LOC-A 7874-240*ABC");
  TestNmMsg qa = takeDeviceIdRequest("LOC-A", "7874-240*ABC");
  // Nothing is read before the location's device id is known.
  EXPECT_TRUE(serveReads(2000).empty());
  // LOC-A's first request is still unanswered here, so this client has to share it.
  auto a2 = client("REGISTER_STATISTICS LOC-A 7874-240*ABC");
  auto b = client("REGISTER_STATISTICS LOC-B 7874-240*ABC");
  TestNmMsg qb = takeDeviceIdRequest("LOC-B", "7874-240*ABC");
  EXPECT_FALSE(nextRequest(*topo_, nm::GET_DEVICE_ID, 300).has_value())
      << "a second client of a known location asked again";
  // Two ports of one switch.
  ASSERT_TRUE(topo_->send(deviceIdAnswer(qa, 0, switch_ids_[0], "1")));
  ASSERT_TRUE(topo_->send(deviceIdAnswer(qb, 0, switch_ids_[0], "2")));

  // Four seconds hold at least two passes of 1.5 s, hence the two reads expected per location.
  auto seen = serveReads(4000);
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& loc : seen) {
    EXPECT_GE(loc.second.size(), 2u) << loc.first;
    for (size_t i = 1; i < loc.second.size(); ++i) {
      EXPECT_GE(loc.second[i] - loc.second[i - 1], milliseconds(1000))
          << "two reads of " << loc.first << " in one pass";
    }
  }
  const std::pair<IoTestClient*, std::string> expect[] = {
      {a1.get(), "1"}, {a2.get(), "1"}, {b.get(), "2"}};
  for (const auto& e : expect) {
    size_t lines = 0;
    // The loop ends at the first 200 ms without a line, which works because the reads have stopped
    // being answered.
    while (auto line = e.first->readLine(200)) {
      ++lines;
      const std::string head = "READ_STATISTICS " + counterText(e.second) + " ";
      EXPECT_EQ(line->substr(0, head.size()), head) << *line;
      EXPECT_GT(line->size(), head.size()) << "no sequence";
    }
    EXPECT_GE(lines, 2u) << "port " << e.second;
    EXPECT_EQ(e.first->pending(), "");
  }
  // The last statistics client leaving stops the reads.
  a1->close();
  a2->close();
  b->close();
  // Takes up a read that was already on its way when the clients closed. The 3.5 s after it span
  // two passes, so a daemon still reading would be noticed.
  serveReads(500);
  EXPECT_TRUE(serveReads(3500).empty());
}

TEST_F(IodStatistics, AFailedDeviceIdReachesEveryClientOfTheLocationAndIsAskedAgain) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  auto c1 = client("REGISTER_STATISTICS LOC-F 7874-240*F");
  auto c2 = client("REGISTER_STATISTICS LOC-F 7874-240*F");
  TestNmMsg q = takeDeviceIdRequest("LOC-F", "7874-240*F");
  ASSERT_TRUE(topo_->send(deviceIdAnswer(q, -15, 0, "")));
  const std::string line =
      "READ_STATISTICS Error in GET_DEVICE_ID -15 " + std::to_string(q.sequence + 1);
  // Reading the error line here also clears it from both queues, so the first line checked at the
  // end is the counters.
  EXPECT_EQ(c1->readLine().value_or("<none>"), line);
  EXPECT_EQ(c2->readLine().value_or("<none>"), line);
  auto c3 = client("REGISTER_STATISTICS LOC-F 7874-240*F");
  TestNmMsg again = takeDeviceIdRequest("LOC-F", "7874-240*F");
  EXPECT_NE(again.sequence, q.sequence);
  // The new answer completes every client of the location.
  ASSERT_TRUE(topo_->send(deviceIdAnswer(again, 0, switch_ids_[0], "3")));
  serveReads(3500);
  for (IoTestClient* c : {c1.get(), c2.get(), c3.get()}) {
    auto l = c->readLine(500);
    // 23 is the length of "READ_STATISTICS PORT 3 ", so the counters and sequence after it are
    // left out of the comparison.
    EXPECT_EQ(l.value_or("<none>").substr(0, 23), "READ_STATISTICS PORT 3 ");
  }
}

TEST_F(IodStatistics, FailedAndTimedOutReadsReachTheClientAsErrors) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  auto c = client("REGISTER_STATISTICS LOC-E 7874-240*E");
  TestNmMsg q = takeDeviceIdRequest("LOC-E", "7874-240*E");
  ASSERT_TRUE(topo_->send(deviceIdAnswer(q, 0, switch_ids_[0], "5")));
  const struct {
    const char* what;
    std::function<TestNmMsg(const TestNmMsg&)> answer;
    int32_t rc;
  } cases[] = {
      {"refused at the switch",
       [](const TestNmMsg& r) {
         return makeMsg(nm::NM_REPLY, nm::READ_STATISTICS, r.sequence, r.source_id, r.destination,
                        nm::REPLY, int32Bytes(-29) + "READ_STATISTICS failed at switch");
       },
       -29},
      // A timed-out answer carries the request's own payload, which must not
      // be read as a result.
      {"timed out",
       [](const TestNmMsg& r) {
         // The four leading zero bytes would read as result 0, a success; the -30 expected below
         // is nowhere in the answer and has to come from its timed-out state.
         return makeMsg(nm::DEV_REPLY, nm::READ_STATISTICS, r.sequence, r.source_id, r.destination,
                        nm::DEV_TIMED_OUT, std::string(4, '\0') + r.payload);
       },
       -30},
  };
  for (const auto& k : cases) {
    // Each case answers the read of a later pass, so the second one also shows that a failed read
    // does not end the reading.
    auto req = nextRequest(*smd_, nm::READ_STATISTICS, 5000);
    ASSERT_TRUE(req.has_value()) << k.what;
    ASSERT_TRUE(smd_->send(k.answer(*req)));
    EXPECT_EQ(c->readLine(3000).value_or("<none>"), "READ_STATISTICS Error in READ_STATISTICS " +
                                                        std::to_string(k.rc) + " " +
                                                        std::to_string(req->sequence + 1))
        << k.what;
  }
}

TEST_F(IodStatistics, AnUnansweredReadIsNotRepeatedUntilItIsGivenUp) {
  iod_scale_ = "0.05";  // a pass every 0.75 s; a request is given up after 6 s
  ASSERT_NO_FATAL_FAILURE(startAll());
  auto c = client("REGISTER_STATISTICS LOC-U 7874-240*U");
  TestNmMsg q = takeDeviceIdRequest("LOC-U", "7874-240*U");
  ASSERT_TRUE(topo_->send(deviceIdAnswer(q, 0, switch_ids_[0], "4")));
  // Four seconds cover about five passes of 0.75 s but end before the 6 s limit, so exactly one
  // read may arrive.
  auto first = serveReads(4000, false);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first["LOC-U"].size(), 1u) << "reads of a location piled up unanswered";
  // Together the two waits last 8.5 s, which leaves room for the limit and the next pass.
  auto later = serveReads(4500, true);
  EXPECT_GE(later["LOC-U"].size(), 1u) << "the lost read was never given up";
  EXPECT_TRUE(waitIodTrace("unanswered. Given up."));
  EXPECT_TRUE(c->readLine(1500).has_value());
}

}  // namespace
}  // namespace test
}  // namespace quorl
