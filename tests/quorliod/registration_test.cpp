// quorliod as a black box with the real quorld: registration with the hub,
// the acknowledgement of each registration line, clients that break the
// protocol, and clients that hold back their line.
#include <chrono>
#include <string>
#include <thread>

#include "IodFixture.h"

namespace quorl {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Drives the running daemon over its client port and judges it by the answer line, the closing of
// the connection, the notices that follow and its trace. Every test starts the hub before
// quorliod, because the daemon registers with the hub at start-up. A notice queued at the hub
// returns as a text line whose number is the notice's sequence plus one, which proves that a
// client is really registered. Silence is checked with bounded waits, so several tests depend on
// the order of their reads.
class IodRegistration : public IodFixture {};

TEST_F(IodRegistration, RegistersAsGatewayAndAnswersOkOneWithANul) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  EXPECT_TRUE(quorld_->waitTrace("client-type=4"));
  IoTestClient c;
  ASSERT_TRUE(c.connect(io_port_));
  ASSERT_TRUE(c.sendLine("REGISTER_TOPOLOGY 12"));
  auto ack = c.readLine();
  ASSERT_TRUE(ack.has_value());
  // Exactly "ok", a blank, 1 and one NUL: nothing after it.
  EXPECT_EQ(*ack, "ok 1");
  // The wait gives stray bytes after the NUL time to arrive; without it the empty pending() below
  // could pass too early.
  EXPECT_TRUE(c.quietFor(300));
  EXPECT_EQ(c.pending(), "");
  // Registered: a refresh notice reaches it.
  int32_t seq = notify(nm::REFRESH_TOPO);
  EXPECT_EQ(c.readLine().value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(seq + 1));
}

TEST_F(IodRegistration, EachLineGetsItsAnswer) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  const struct {
    std::string line;
    const char* answer;
  } cases[] = {
      {"REGISTER_TOPOLOGY 12", "ok 1"},
      {"REGISTER_MANAGEMENT", "ok 1"},
      {"DIAGNOSE 7", "ok 1"},
      {"CHANGE_SM_PRIORTY", "ok 1"},
      {"REGISTER_STATISTICS", "ok 1"},
      {"NOSUCHWORD 3", "fail 1"},
      {"register_topology", "fail 1"},
      {"ok", "fail 1"},
      {"SYNC_TIME", "fail 1"},
      {"", "fail 1"},
      // A line holds at most 399 characters before its NUL.
      {"REGISTER_TOPOLOGY " + std::string(381, 'x'), "ok 1"},
      {"REGISTER_TOPOLOGY " + std::string(382, 'x'), "fail 1"},
      {"REGISTER_TOPOLOGY " + std::string(4000, 'x'), "fail 1"},
  };
  // Each line needs a connection of its own, since a refused one is closed by the daemon. The
  // keyword and its blank take 18 characters, so 381 more make 399 and are accepted, while 382
  // make 400 and are refused.
  for (const auto& c : cases) {
    IoTestClient client;
    ASSERT_TRUE(client.connect(io_port_));
    EXPECT_EQ(client.registerWith(c.line).value_or("<none>"), c.answer) << c.line.substr(0, 30);
    // The answer is a C string, so it is wrapped to compare contents and not pointers.
    if (std::string(c.answer) == "fail 1") {
      EXPECT_TRUE(client.peerClosed(3000)) << "a refused client stays connected: " << c.line;
      EXPECT_EQ(client.pending(), "");
    }
  }
}

TEST_F(IodRegistration, ALineEndInARegistrationLineForgesNoTraceLine) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  const struct {
    std::string line;
    const char* answer;
  } cases[] = {
      {"REGISTER_STATISTICS U1\nFORGED-LINE 7874\r\nFORGED-LINE", "ok 1"},
      {"REGISTER_TOPOLOGY\nFORGED-LINE", "fail 1"},
  };
  for (const auto& c : cases) {
    IoTestClient client;
    ASSERT_TRUE(client.connect(io_port_));
    EXPECT_EQ(client.registerWith(c.line).value_or("<none>"), c.answer);
  }
  // Waiting for the second client's entry means both lines have been handled before the trace is
  // searched. Each line-end character becomes one blank: "\r\n" leaves the two blanks expected
  // after 7874 below.
  ASSERT_TRUE(waitIodTrace("com=REGISTER_TOPOLOGY FORGED-LINE"));
  EXPECT_NE(iodTrace().find("loc=U1 FORGED-LINE, mtms=7874  FORGED-LINE"), std::string::npos);
  EXPECT_EQ(iodTrace().find("\nFORGED-LINE"), std::string::npos);
}

TEST_F(IodRegistration, ForeignPeerIsClosedWithoutData) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  IoTestClient c;
  ASSERT_TRUE(c.connect(io_port_, "127.0.0.2"));
  // The result is not checked, because the daemon may close the connection before the line is
  // written.
  c.sendLine("REGISTER_TOPOLOGY 1");
  EXPECT_TRUE(c.peerClosed(3000));
  EXPECT_EQ(c.pending(), "");
  EXPECT_EQ(c.queuedLines(), 0u);
}

TEST_F(IodRegistration, AByteAfterRegistrationDropsTheClientAndOnlyNoticeKindsAreNotified) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  auto talker = client("REGISTER_TOPOLOGY 1");
  auto diag = client("DIAGNOSE 2");
  auto notice_word = client("REFRESH_TOPOLOGY 3");
  auto topo = client("REGISTER_TOPOLOGY 4");
  ASSERT_TRUE(talker->sendRaw("X"));
  EXPECT_TRUE(talker->peerClosed(3000));
  // The drop must be finished before the notice is sent, so that the talker's empty queue says
  // something about a removed client.
  EXPECT_TRUE(waitIodTrace("close client socket"));
  int32_t seq = notify(nm::REFRESH_TOPO);
  EXPECT_EQ(topo->readLine().value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(seq + 1));
  // The topology client already has its line, so the notice has gone out and silence here means
  // this client was passed over.
  EXPECT_TRUE(diag->quietFor(500));
  EXPECT_TRUE(notice_word->quietFor(100));
  EXPECT_EQ(talker->queuedLines(), 0u);
}

TEST_F(IodRegistration, SilentAndHalfLineClientsHoldUpNobody) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  IoTestClient silent, half;
  auto start = Clock::now();
  ASSERT_TRUE(silent.connect(io_port_));
  ASSERT_TRUE(half.connect(io_port_));
  ASSERT_TRUE(half.sendRaw("REGISTER_TOPO"));
  // The registration limit is 1 s here: another client is served well
  // within it, and so is a notice.
  IoTestClient other;
  ASSERT_TRUE(other.connect(io_port_));
  EXPECT_EQ(other.registerWith("REGISTER_TOPOLOGY 5", 600).value_or("<none>"), "ok 1");
  int32_t seq = notify(nm::REFRESH_TOPO);
  EXPECT_EQ(other.readLine(600).value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(seq + 1));
  // Staying under 900 ms proves that both answers came while the two held-back clients were still
  // waiting, not after their 1 s limit had freed the daemon.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
  // Both held-back clients are refused and closed once the limit passes.
  for (IoTestClient* c : {&silent, &half}) {
    EXPECT_EQ(c->readLine(5000).value_or("<none>"), "fail 1");
    EXPECT_TRUE(c->peerClosed(2000));
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
  // The limit ends with registration: the served client gets no late refusal.
  EXPECT_TRUE(other.quietFor(200));
}

}  // namespace
}  // namespace test
}  // namespace quorl
