// The I/O client line class over a socketpair: what each registration line
// yields, what refuses a line, and the exact bytes of every line written.
#include "IoCmd.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "FakeClock.h"
#include "IoClient.h"
#include "NmTrace.h"
#include "SocketPair.h"
#include "TestRoot.h"

namespace {

using quorl::test::FakeClock;
using quorl::test::readAvailable;
using quorl::test::readExactly;
using quorl::test::SocketPair;
using quorl::test::TestRoot;
using quorl::test::writeAll;

std::string nul(const std::string& s) {
  return s + std::string(1, '\0');
}

class IoCmdTest : public ::testing::Test {
 protected:
  TestRoot root;
  NmTrace tr{"/var/qwt/quorl/NmTrace.Iod"};
};

struct ReceiveCase {
  std::string bytes;
  int rc;
  std::string command, location, mtms, data;
};

// The case's bytes sent whole, then read by `cmd`: its result and the four
// parts it splits the line into.
void expectReceived(const ReceiveCase& c, IoCmd& cmd, NmTrace& tr) {
  SocketPair sp;
  writeAll(sp.b(), c.bytes);
  EXPECT_EQ(cmd.receive(sp.a(), tr), c.rc) << c.bytes;
  EXPECT_EQ(cmd.getCommand(), c.command) << c.bytes;
  EXPECT_EQ(cmd.getLocation(), c.location) << c.bytes;
  EXPECT_EQ(cmd.getMtms(), c.mtms) << c.bytes;
  EXPECT_EQ(cmd.getData(), c.data) << c.bytes;
}

TEST_F(IoCmdTest, ReceiveSplitsEachRegistrationLine) {
  const std::string long_data(399 - 18, 'x');  // "REGISTER_TOPOLOGY " + data = 399
  const ReceiveCase cases[] = {
      {nul("REGISTER_TOPOLOGY 12"), 0, "REGISTER_TOPOLOGY", "", "", "12"},
      {nul("REGISTER_EVENT_LOG"), 0, "REGISTER_EVENT_LOG", "", "", ""},
      {nul("REGISTER_STATISTICS U78A9.001-P1-C1-T1 7874-240*1234 5"), 0, "REGISTER_STATISTICS",
       "U78A9.001-P1-C1-T1", "7874-240*1234 5", ""},
      {nul("REGISTER_STATISTICS U78A9.001-P1"), 0, "REGISTER_STATISTICS", "U78A9.001-P1", "", ""},
      {nul("DIAGNOSE 3 4"), 0, "DIAGNOSE", "", "", "3 4"},
      {nul("CHANGE_SM_PRIORTY"), 0, "CHANGE_SM_PRIORTY", "", "", ""},
      {nul("REGISTER_TOPOLOGY " + long_data), 0, "REGISTER_TOPOLOGY", "", "", long_data},
      {nul("register_topology 1"), -1, "register_topology", "", "", "1"},
      {nul("ok"), -1, "ok", "", "", ""},
      {nul("fail 1"), -1, "fail", "", "", "1"},
      {nul("SYNC_TIME"), -1, "SYNC_TIME", "", "", ""},
      {nul("SW_PARTITON"), -1, "SW_PARTITON", "", "", ""},
      {nul(""), -1, "", "", "", ""},
      {nul(" REGISTER_TOPOLOGY"), -1, "", "", "", "REGISTER_TOPOLOGY"},
      // 400 characters before the NUL: more than a line may hold.
      {nul("REGISTER_TOPOLOGY " + long_data + "y"), -1, "", "", "", ""},
  };
  for (const auto& c : cases) {
    IoCmd cmd;
    expectReceived(c, cmd, tr);
    EXPECT_EQ(cmd.getSequance(), 0);
  }
}

TEST_F(IoCmdTest, ReceiveTakesNothingAfterTheNul) {
  SocketPair sp;
  writeAll(sp.b(), nul("REGISTER_TOPOLOGY 1") + "X");
  IoCmd cmd;
  EXPECT_EQ(cmd.receive(sp.a(), tr), 0);
  EXPECT_EQ(readAvailable(sp.a()), "X");
}

TEST_F(IoCmdTest, EndOfStreamBeforeTheNulFailsAtOnce) {
  SocketPair sp;
  writeAll(sp.b(), "REGISTER_TOPO");
  sp.closeB();
  FakeClock clock;  // stands still: only the end of the stream can end the read
  IoCmd cmd;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cmd.receive(sp.a(), tr), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(IoCmdTest, NoNulWithinTheLimitFails) {
  SocketPair sp;
  writeAll(sp.b(), "REGISTER_TOPOLOGY 1");
  FakeClock clock;
  IoCmd cmd;
  std::atomic<int> rc{99};
  std::thread reader([&] { rc = cmd.receive(sp.a(), tr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  clock.advance(9900);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rc.load(), 99) << "ended before the limit";
  // Past the limit (again, should the reader have started late).
  for (int i = 0; i < 50 && rc.load() == 99; ++i) {
    clock.advance(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  reader.join();
  EXPECT_EQ(rc.load(), -1);
}

TEST_F(IoCmdTest, SendWritesEachLineExactly) {
  struct Case {
    IoCmd cmd;
    std::string data;
    std::string first, second;
  };
  IoCmd ack;
  ack.acknowledge(IoCmd::CMD_ACK_OK);
  IoCmd fail;
  fail.acknowledge(IoCmd::CMD_ACK_FAILED);
  const std::string counters = "SEC 0x00000001 LERC 0x00000000 \"No Reset Done\"";
  Case cases[] = {
      {ack, "", nul("ok 1"), nul("ok 2")},
      {fail, "", nul("fail 1"), nul("fail 2")},
      {IoCmd("READ_STATISTICS", 41), "abc", nul("READ_STATISTICS abc 42"),
       nul("READ_STATISTICS abc 43")},
      {IoCmd("REFRESH_TOPOLOGY", 7), "", nul("REFRESH_TOPOLOGY 8"), nul("REFRESH_TOPOLOGY 9")},
      // A counter text as replies carry it, with the NUL of its C string.
      {IoCmd("READ_STATISTICS", 0), nul(counters), nul("READ_STATISTICS " + counters + " 1"),
       nul("READ_STATISTICS " + counters + " 2")},
      // Only READ_STATISTICS carries its data.
      {IoCmd("REFRESH_EVENT_LOG", 1), "zz", nul("REFRESH_EVENT_LOG 2"), nul("REFRESH_EVENT_LOG 3")},
  };
  for (auto& c : cases) {
    SocketPair sp;
    c.cmd.setData(c.data);
    EXPECT_EQ(c.cmd.send(sp.a(), tr), 0);
    EXPECT_EQ(readExactly(sp.b(), c.first.size()), c.first);
    EXPECT_EQ(c.cmd.send(sp.a(), tr), 0);
    EXPECT_EQ(readExactly(sp.b(), c.second.size()), c.second);
    EXPECT_EQ(readAvailable(sp.b()), "");
  }
}

TEST_F(IoCmdTest, AnOverlongTextIsCutToTheLine) {
  SocketPair sp;
  IoCmd cmd("READ_STATISTICS", 0);
  cmd.setData(std::string(600, 'c'));
  EXPECT_EQ(cmd.send(sp.a(), tr), 0);
  std::string line = readExactly(sp.b(), 400);
  ASSERT_EQ(line.size(), 400u);
  EXPECT_EQ(line.back(), '\0');
  EXPECT_EQ(line.substr(0, 16), "READ_STATISTICS ");
  EXPECT_EQ(line.substr(line.size() - 3), " 1" + std::string(1, '\0'));
  EXPECT_EQ(readAvailable(sp.b()), "");
}

TEST_F(IoCmdTest, SendToAGoneClientFailsAtOnce) {
  SocketPair sp;
  sp.closeB();
  FakeClock clock;  // stands still: only the failed write can end the send
  IoCmd cmd("REFRESH_TOPOLOGY", 1);
  EXPECT_EQ(cmd.send(sp.a(), tr), 1);
}

TEST_F(IoCmdTest, SendToAClientThatStoppedReadingEndsAtTheLimit) {
  SocketPair sp;
  quorl::test::setNonBlocking(sp.a());
  std::string junk(4096, 'j');
  while (::send(sp.a(), junk.data(), junk.size(), MSG_DONTWAIT) > 0) {
  }
  FakeClock clock;
  std::atomic<int> rc{99};
  IoCmd cmd("REFRESH_TOPOLOGY", 1);
  std::thread writer([&] { rc = cmd.send(sp.a(), tr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(rc.load(), 99) << "ended before the limit";
  for (int i = 0; i < 50 && rc.load() == 99; ++i) {
    clock.advance(10100);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  writer.join();
  EXPECT_EQ(rc.load(), 1);
}

// A loopback TCP pair whose reader takes little and whose writer holds
// little, so that a line is soon written only in part.
struct TightTcpPair {
  int writer = -1, reader = -1;
  TightTcpPair() {
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(lfd, 1);
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    reader = socket(AF_INET, SOCK_STREAM, 0);
    int rcv = 2048;
    setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    connect(reader, reinterpret_cast<sockaddr*>(&a), sizeof a);
    writer = accept(lfd, nullptr, nullptr);
    int snd = 8192;
    setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
    close(lfd);
  }
  ~TightTcpPair() {
    close(writer);
    close(reader);
  }
};

TEST_F(IoCmdTest, ALineWrittenInPartEndsTheStream) {
  TightTcpPair tp;
  FakeClock clock;
  std::atomic<bool> done{false};
  // Every wait for room ends at once: the limit always passes.
  std::thread ticker([&] {
    while (!done) {
      clock.advance(11000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  IoCmd cmd("READ_STATISTICS", 0);
  cmd.setData(std::string(380, 'd'));
  const size_t line_bytes = cmd.lineBytes(1).size();
  int sent = 0;
  while (sent < 1000 && cmd.send(tp.writer, tr) == 0) ++sent;
  done = true;
  ticker.join();
  ASSERT_LT(sent, 1000) << "the reader's side never filled";
  std::string got;
  bool ended = false;
  for (;;) {
    struct pollfd p = {tp.reader, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    char buf[4096];
    ssize_t n = recv(tp.reader, buf, sizeof buf, 0);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  if (got.size() % line_bytes != 0) {
    EXPECT_TRUE(ended) << "a torn line was left on an open stream";
  } else {
    // Nothing of the last line went out: the stream is still whole.
    EXPECT_FALSE(ended);
  }
  RecordProperty("torn", got.size() % line_bytes != 0 ? "yes" : "no");
}

TEST_F(IoCmdTest, SendThatMeetsTheLimitUnwrittenEndsTheStream) {
  SocketPair sp;
  quorl::test::setNonBlocking(sp.a());
  std::string junk(4096, 'j');
  size_t queued = 0;
  for (ssize_t n; (n = ::send(sp.a(), junk.data(), junk.size(), MSG_DONTWAIT)) > 0;) {
    queued += static_cast<size_t>(n);
  }
  FakeClock clock;
  std::atomic<int> rc{99};
  IoCmd cmd("REFRESH_TOPOLOGY", 1);
  std::thread writer([&] { rc = cmd.send(sp.a(), tr); });
  for (int i = 0; i < 100 && rc.load() == 99; ++i) {
    clock.advance(10100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  writer.join();
  ASSERT_EQ(rc.load(), 1);
  // The reader finds what was queued before, then the end: no byte of the
  // line, and no stream left open for the next line to wait on again.
  std::string got;
  bool ended = false;
  for (;;) {
    struct pollfd p = {sp.b(), POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[65536];
    ssize_t n = recv(sp.b(), buf, sizeof buf, 0);
    if (n <= 0) {
      ended = n == 0;
      break;
    }
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got.size(), queued);
  EXPECT_TRUE(ended);
}

// A line end (or any control character) in a client's line cannot start a
// line of its own in the trace: each becomes a blank in the fields.
TEST_F(IoCmdTest, ControlCharactersOfALineBecomeBlanks) {
  const ReceiveCase cases[] = {
      {nul("REGISTER_STATISTICS U1\nFORGED-LINE x\ry"), 0, "REGISTER_STATISTICS", "U1 FORGED-LINE",
       "x y", ""},
      {nul("REGISTER_TOPOLOGY 1\r\nFORGED-LINE\x7f"), 0, "REGISTER_TOPOLOGY", "", "",
       "1  FORGED-LINE "},
      // A word with a control character stays unrecognised.
      {nul("REGISTER_TOPOLOGY\nFORGED-LINE"), -1, "REGISTER_TOPOLOGY FORGED-LINE", "", "", ""},
      {nul("REGISTER_EVENT_LOG\t1"), -1, "REGISTER_EVENT_LOG 1", "", "", ""},
  };
  for (const auto& c : cases) {
    IoCmd cmd;
    expectReceived(c, cmd, tr);
  }
  std::string trace = root.readFile("/var/qwt/quorl/NmTrace.Iod");
  EXPECT_NE(trace.find("loc=U1 FORGED-LINE, mtms=x y"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("\nFORGED-LINE"), std::string::npos) << trace;
  EXPECT_EQ(trace.find('\r'), std::string::npos);
}

TEST(IoClientTest, KindFromTheRegistrationWord) {
  const std::pair<const char*, int> cases[] = {
      {"REGISTER_TOPOLOGY", 1},   {"REGISTER_MANAGEMENT", 2}, {"REGISTER_EVENT_LOG", 3},
      {"REGISTER_STATISTICS", 4}, {"DIAGNOSE", -1},           {"REFRESH_TOPOLOGY", -1},
  };
  for (const auto& c : cases) {
    IoClient client;
    client.setType(c.first);
    EXPECT_EQ(static_cast<int>(client.getType()), c.second) << c.first;
  }
}

}  // namespace
