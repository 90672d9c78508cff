// quorltopod with the real quorld and the hardware-server simulator, and a
// test client in the switch daemon's place that answers the explores as the
// test needs: requests that fill a whole frame are answered and leave the
// daemon running, and a failed explore no longer keeps the switch
// "exploring" for the rest of its up time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "EventPayload.h"
#include "ExplorePayload.h"
#include "NmMsg.h"
#include "TopodPeerFixture.h"

namespace quorl {
namespace test {
namespace {

using event_payload::i;
using event_payload::t;
using event_payload::trap;

constexpr size_t kFrame = static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES);
constexpr int32_t kTrapPartitionAdded = 28, kTrapSmStarted = 18, kIbsm = 2;

class TopodPeer : public TopodPeerFixture {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      const std::string tr = trace();
      std::cerr << "--- end of quorltopod's trace:\n"
                << (tr.size() > 6000 ? tr.substr(tr.size() - 6000) : tr) << "\n";
    }
  }

  std::optional<TestNmMsg> nextExplore(int timeout_ms = 20000) {
    return smd_.waitFor(
        [](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
        },
        timeout_ms);
  }
  // The switch's first explore, answered with `payload`; its device id.
  int32_t exploredWith(const std::string& payload) {
    auto explore = nextExplore();
    EXPECT_TRUE(explore.has_value());
    if (!explore) return -1;
    EXPECT_TRUE(smd_.send(reply(*explore, nm::REPLY, payload)));
    const std::string id = std::to_string(explore->destination);
    EXPECT_TRUE(waitTrace("parseExplorePayload dev-id=" + id + " rc=0"));
    return explore->destination;
  }

  std::string trace() const { return root_.readFile("/var/qwt/quorl/NmTrace.Topod"); }
  int count(const std::string& text) const {
    const std::string tr = trace();
    int n = 0;
    for (size_t p = tr.find(text); p != std::string::npos; p = tr.find(text, p + 1)) ++n;
    return n;
  }
  bool waitTrace(const std::string& text, int times = 1, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (count(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count(text) >= times;
  }

  // An application's request to destination 0 and its answer, known by its
  // sub-command (quorld renumbers the request).
  std::optional<TestNmMsg> ask(int32_t sub_command, const std::string& payload,
                               int timeout_ms = 10000) {
    TestNmMsg req = makeMsg(nm::APPL_QUERY, sub_command, io_.nextSequence(), io_.clientId(), 0,
                            nm::SEND, payload);
    if (!io_.send(req)) return std::nullopt;
    return io_.waitFor([sub_command](const TestNmMsg& m) { return m.sub_command == sub_command; },
                       timeout_ms);
  }

  // A subnet-manager trap of the switch as the switch daemon reports it.
  bool switchTrap(int32_t device, int32_t trap_name, const std::string& pieces = "") {
    const std::string payload = "IP " + ip_ + trap(kIbsm, trap_name) + pieces +
                                i("EVENTID", 0xCB200000u + static_cast<uint32_t>(trap_name));
    return smd_.send(makeMsg(nm::DEV_ASYNC, nm::ASYNC, smd_.nextSequence(nm::QUORL_SMD), device, 0,
                             nm::SEND, payload));
  }

  bool waitPkeys(const std::string& want, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (pkeys() == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pkeys() == want;
  }
};

TEST_F(TopodPeer, RequestsThatFillAFrameAreAnsweredAndTheDaemonStays) {
  ASSERT_NE(-1, exploredWith(standbyReply()));
  const std::string box = "U7391.123.S1";  // the standby reply's box
  ASSERT_TRUE(io_.connect(quorld_->nmPort()));
  ASSERT_TRUE(io_.registerAs(nm::QUORL_EIO).has_value());
  auto fill = [](const std::string& head) { return head + std::string(kFrame - head.size(), 'f'); };
  struct Row {
    const char* what;
    int32_t sub_command;
    std::string payload;
    int32_t command;  // of the answer
    std::string answer;
  } rows[] = {
      // The -16 of a request without an arm, without its echo.
      {"no arm", nm::IO_SET_PORT_WIDTH, std::string(kFrame, 'w'), nm::DEV_REPLY,
       int32Bytes(nm::CMD_NOT_SUPPORTED)},
      // A partition refusal, without its echo.
      {"partition refused", nm::IO_SW_PARTITION, fill(z("create") + z("FE:80:00:00:00:00:00:99")),
       nm::NM_REPLY, int32Bytes(-15)},
      // A code that names nothing: not repeated, twice, in the answer.
      {"device id", nm::GET_DEVICE_ID, z(std::string(kFrame / 2 + 16, 'U')) + z("7048-X*1"),
       nm::NM_REPLY, int32Bytes(-14) + int32Bytes(-1) + std::string(4, '\0')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_LE(r.payload.size(), kFrame);
    auto a = ask(r.sub_command, r.payload);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(r.command, a->command);
    EXPECT_EQ(r.answer, a->payload);
    ASSERT_TRUE(topod_.running());
  }

  // A request whose forwarded copy would pass the limit (the old prefix
  // goes behind it): refused at once as a switch without a topology record
  // is, with the arm's -1, not left to time out as if the switch had not
  // answered; no copy is queued, so none is dropped, and the link stays.
  const std::string head = z(box) + "FE:80";
  const std::string prefix_req =
      head + std::string(kFrame - head.size() - 5, 'f') + z("") + int32Bytes(2);
  ASSERT_EQ(kFrame, prefix_req.size());
  auto a = ask(nm::IO_SET_PREFIX_LMC, prefix_req, 15000);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(nm::NM_REPLY, a->command);
  EXPECT_EQ(nm::REPLIED, a->state);  // a refusal, not the time-out answer (9)
  // (compared whole, without printing 16 MiB when it fails)
  EXPECT_TRUE(a->payload == int32Bytes(-1)) << a->payload.size() << " bytes";
  EXPECT_EQ(1, count("bytes is above the frame limit of 16777216 bytes. refuse it. rc=-1"));
  EXPECT_EQ(0, count("is above the frame limit of 16777216 bytes. nothing written, link kept."));
  EXPECT_FALSE(
      smd_.waitFor([](const TestNmMsg& m) { return m.sub_command == nm::IO_SET_PREFIX_LMC; }, 200));
  ASSERT_TRUE(topod_.running());

  // The link is whole: the next request is answered as ever.
  const std::string small = z("U1-P1-C1-T1") + z("pg") + int32Bytes(2);
  a = ask(nm::IO_SET_PORT_WIDTH, small);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(small + int32Bytes(nm::CMD_NOT_SUPPORTED), a->payload);
  EXPECT_TRUE(topod_.running());
}

TEST_F(TopodPeer, FailedExploreThenAGoodOneLeavesTheSwitchExplored) {
  struct Failure {
    const char* what;
    int32_t command, state;  // command 0: no reply at all
  } failures[] = {
      {"quorld could not deliver it", nm::NM_REPLY, nm::REPLIED},
      {"a reply not REPLIED", nm::DEV_REPLY, nm::DEV_TIMED_REPLIED},
      {"an empty reply", nm::DEV_REPLY, nm::REPLY},
      {"no reply: the sent queue's time-out", 0, 0},
  };
  std::vector<int32_t> answered_seqs;
  int32_t device = -1;
  int merges = 0;
  int row = 0;
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    ++row;
    auto explore = nextExplore();
    ASSERT_TRUE(explore.has_value());
    device = explore->destination;
    if (f.command == nm::NM_REPLY) {
      ASSERT_TRUE(smd_.send(
          reply(*explore, f.state, int32Bytes(nm::NM_FAIL_DEVICE_NOT_FOUND), nm::NM_REPLY)));
    } else if (f.command == nm::DEV_REPLY) {
      ASSERT_TRUE(smd_.send(reply(*explore, f.state, "")));
    }
    if (f.command != 0) answered_seqs.push_back(explore->sequence);
    // Explored again, and this time it works.
    auto again = nextExplore();
    ASSERT_TRUE(again.has_value());
    ASSERT_NE(explore->sequence, again->sequence);
    ASSERT_TRUE(smd_.send(reply(*again, nm::REPLY, masterReply())));
    const std::string id = std::to_string(device);
    ASSERT_TRUE(waitTrace("parseExplorePayload dev-id=" + id + " rc=0", ++merges));
    ASSERT_TRUE(waitPkeys("00:02,7f:ff")) << pkeys();

    // Explored, the switch's partition trap changes the subnet at once.
    // Keys the reply does not hold: 00:05, 00:06, ...
    const std::string digit = std::to_string(row + 4);
    const std::string key = "00:0" + digit;
    const int done = count("IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED: ");
    ASSERT_TRUE(switchTrap(device, kTrapPartitionAdded, t("PARTITIONS", "0x800" + digit)));
    ASSERT_TRUE(waitTrace("IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED: ", done + 1));
    EXPECT_TRUE(waitTrace("IBSM-TRAP_TS_EVENTS_SM_PARTITION_ADDED: subnet=UQSX7008.S1 partitions=" +
                              std::string("00:02,7f:ff,") + key,
                          1, 3000));
    EXPECT_EQ(0, count("exploring: set for explore-master."));
    EXPECT_TRUE(waitPkeys("00:02,7f:ff," + key, 3000)) << pkeys();
    // The next row's explore.
    ASSERT_TRUE(switchTrap(device, kTrapSmStarted));
  }
  // A failed explore answered by a reply left the sent queue with it: none
  // of them timed out afterwards (the last row waited past their time-out).
  for (int32_t seq : answered_seqs) {
    char text[64];
    std::snprintf(text, sizeof text, "sub-command=4 seq=%#x", static_cast<unsigned>(seq));
    EXPECT_EQ(0,
              count("SENT timed out on device id=" + std::to_string(device) + " command=3 " + text))
        << text;
  }
  EXPECT_TRUE(topod_.running());
}

}  // namespace
}  // namespace test
}  // namespace quorl
