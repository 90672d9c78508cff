// The central daemon as a process: how it ends (hardware server closed,
// reset, absent; SIGTERM), which connections it admits, and what start-up
// leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "QuorldFixture.h"

using namespace quorl::test;

TEST(QuorldProcess, ExitCodeFollowsTheHardwareServerConnection) {
  struct Case {
    const char* what;
    const char* control;  // simulator command that ends the connection
    int exit_code;
    const char* trace;
  } cases[] = {
      {"closed by the hardware server", "drop", 4,
       "FATAL ERROR: HWS socket closed, exitting to restart. exit(4)."},
      {"reset by the hardware server", "reset", 3,
       "FATAL ERROR: HWS socket closed, exitting to restart. exit(3)."},
  };
  for (const auto& c : cases) {
    QuorldFixture f;
    ASSERT_TRUE(f.start()) << c.what;
    ASSERT_TRUE(f.waitSteady()) << c.what;
    ASSERT_TRUE(f.simControl(c.control)) << c.what;
    EXPECT_EQ(f.quorld().waitExit(10000), c.exit_code) << c.what;
    EXPECT_NE(f.quorld().trace().find(c.trace), std::string::npos) << c.what;
  }
}

TEST(QuorldProcess, NoHardwareServerEndsWithTwoAfterItsRetries) {
  TestRoot root;
  QuorldProcess q(root);
  // Nothing listens on this port; 5 rounds of 4 tries, waits scaled down.
  ASSERT_TRUE(q.start(freeTcpPort(), "0.0001", false));
  EXPECT_EQ(q.waitExit(20000), 2);
  EXPECT_NE(q.trace().find("FATAL ERROR: Could not connect to HWS  after 5 tries.  Exitting."),
            std::string::npos);
  EXPECT_EQ(q.countTrace("clientConnect rc="), 5);
}

TEST(QuorldProcess, SigtermEndsWithFifteenAndTracesTheSignal) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  NmTestClient c;
  ASSERT_TRUE(c.connect(f.port()));
  ASSERT_TRUE(c.registerAs(nm::QUORL_TOPO));
  ASSERT_TRUE(f.quorld().process().signal(SIGTERM));
  EXPECT_EQ(f.quorld().waitExit(5000), 15);
  std::string t = f.quorld().trace();
  EXPECT_NE(t.find("Caught fatal signal 15, "), std::string::npos) << t;
  for (const char* line : {"Debug data: si_signo=15,", "Debug data: si_pid=",
                           "Debug data: si_utime=", "Debug data: si_addr=0x"}) {
    EXPECT_NE(t.find(line), std::string::npos) << line;
  }
}

TEST(QuorldProcess, AdmitsOnlyConnectionsFromItsOwnAddress) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  NmTestClient other;
  ASSERT_TRUE(other.connect(f.port(), "127.0.0.2", "127.0.0.1"));
  EXPECT_TRUE(other.peerClosed(3000));
  EXPECT_TRUE(f.quorld().waitTrace(
      "ERROR: Connection is not from the local TRELL, close socket and continue."));
  NmTestClient local;
  ASSERT_TRUE(local.connect(f.port(), "127.0.0.1", "127.0.0.1"));
  EXPECT_TRUE(local.registerAs(nm::QUORL_EIO).has_value());
}

TEST(QuorldProcess, StartupLeavesTheStubTraceFileWritableByTheGroup) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  std::string stub = f.root().path("/var/qwt/quorl/NmTrace.QuorlStub");
  struct stat st {};
  ASSERT_EQ(::stat(stub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  EXPECT_NE(f.root().readFile("/var/qwt/quorl/NmTrace.QuorlStub").find("Quorld initializing"),
            std::string::npos);
  std::string t = f.quorld().trace();
  EXPECT_NE(t.find("Start quorld."), std::string::npos);
}

// A stub trace name that is a symlink (an operator's link to /dev/null; here
// to a file of the test's own in its place) is no trace file of quorld's:
// the link's target keeps its mode.
TEST(QuorldProcess, AStubTraceSymlinkLeavesItsTargetsModeAlone) {
  QuorldFixture f;
  const std::string target = f.root().dir() + "/null-standin";
  f.root().writeFile("/null-standin", "");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string stub = f.root().path("/var/qwt/quorl/NmTrace.QuorlStub");
  ASSERT_EQ(::symlink(target.c_str(), stub.c_str()), 0);
  // Serving: start-up, the mode's setting included, is done.
  ASSERT_TRUE(f.start());
  struct stat st {};
  ASSERT_EQ(::lstat(stub.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A stub trace name that is a hard link is the linked file itself (here a
// 0600 file of root's, as quorld runs): its mode stays and its text is kept
// (quorld's line may follow it), and quorld's trace says why it was left.
TEST(QuorldProcess, AStubTraceHardLinkLeavesTheLinkedFilesModeAndText) {
  QuorldFixture f;
  const std::string target = f.root().dir() + "/private-file";
  f.root().writeFile("/private-file", "a private file's own text\n");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string stub = f.root().path("/var/qwt/quorl/NmTrace.QuorlStub");
  ASSERT_EQ(::link(target.c_str(), stub.c_str()), 0);
  ASSERT_TRUE(f.start());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = f.root().readFile("/private-file");
  EXPECT_EQ(text.rfind("a private file's own text\n", 0), 0u) << text;
  EXPECT_TRUE(f.quorld().waitTrace("stub trace file " + stub +
                                   ": has 2 links, so it is also another file; its mode is left "
                                   "as it is"))
      << f.quorld().trace();
}

TEST(QuorldProcess, HeldListeningPortEndsWithOneAfterItsAttempts) {
  TestRoot root;
  // Another process's socket holds the port (bound on every address and
  // listening); the kernel picks it, so no other test can take it first.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  uint16_t port = ntohs(a.sin_port);
  QuorldProcess q(root);
  ASSERT_TRUE(q.start(freeTcpPort(), "0.001", false, port));
  EXPECT_EQ(q.waitExit(20000), 1);
  EXPECT_NE(
      q.trace().find("FATAL ERROR: Could not bind to Nm Client socket after 5 tries.  Exitting."),
      std::string::npos);
  ::close(holder);
}

TEST(QuorldProcess, OneConnectionCannotTakeEveryClientId) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  const std::string refused = "already holds 8 client records; REGISTER refused";
  // A program serving several plug-in types may register each on one
  // connection, up to the cap; the registration past it closes the
  // connection.
  NmTestClient multi;
  ASSERT_TRUE(multi.connect(f.port()));
  std::set<int32_t> ids;
  for (int32_t type : {nm::QUORL_SMD, nm::QUORL_FSPD, nm::QUORL_IP_TRELLD, nm::QUORL_EIOD,
                       nm::QUORL_EIO, nm::QUORL_TOPO, nm::QUORL_BPCD, 42}) {
    auto ack = multi.registerAs(type);
    ASSERT_TRUE(ack) << type;
    ids.insert(ack->source_id);
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_FALSE(multi.registerAs(nm::QUORL_EIO, 0, 3000));
  EXPECT_TRUE(multi.peerClosed(10000));
  EXPECT_EQ(f.quorld().countTrace(refused), 1);

  // Every id at once from one connection (one write of 9 999 registrations,
  // which used to end the hub with exit 20): refused with one trace line.
  // The batch is built before connecting: a silent connection is closed at
  // the registration deadline (20 ms at this scale), which building it can
  // outlast on a slow machine.
  std::string batch;
  for (int i = 0; i < 9999; ++i) {
    batch += makeMsg(nm::NEW_PLUGIN, nm::REGISTER, 0x0500000A + i, 0, 0, nm::SEND,
                     int32Bytes(nm::QUORL_EIO))
                 .encode();
  }
  NmTestClient flood;
  ASSERT_TRUE(flood.connect(f.port()));
  flood.sendRaw(batch);  // the hub may close before it has taken all of it
  EXPECT_TRUE(flood.peerClosed(60000));
  EXPECT_TRUE(f.quorld().waitTrace("Found fd=", 10000));
  EXPECT_EQ(f.quorld().countTrace(refused), 2);
  ASSERT_TRUE(f.quorld().process().running());
  EXPECT_EQ(f.quorld().trace().find("exit(20)"), std::string::npos);

  // Others are still served, with small ids.
  NmTestClient late;
  ASSERT_TRUE(late.connect(f.port()));
  auto ack = late.registerAs(nm::QUORL_TOPO);
  ASSERT_TRUE(ack);
  EXPECT_GT(ack->source_id, 0);
  EXPECT_LT(ack->source_id, 100);
}

TEST(QuorldProcess, ClientIdsOfClosedClientsAreTakenAgain) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  NmTestClient smd;
  ASSERT_TRUE(smd.connect(f.port()));
  auto smd_ack = smd.registerAs(nm::QUORL_SMD);
  ASSERT_TRUE(smd_ack);
  const int32_t smd_id = smd_ack->source_id;

  // Three times as many short-lived clients as there are ids, as the stub
  // makes them (connect, register, close), a few at a time.
  constexpr int kCycles = 30000;
  constexpr int kBatch = 10;
  std::set<int32_t> ids;
  for (int done = 0; done < kCycles; done += kBatch) {
    NmTestClient batch[kBatch];
    for (auto& c : batch) {
      ASSERT_TRUE(c.connect(f.port())) << done;
      ASSERT_TRUE(c.send(makeMsg(nm::NEW_PLUGIN, nm::REGISTER, c.nextSequence(), 0, 0, nm::SEND,
                                 int32Bytes(nm::QUORL_EIO))));
    }
    for (auto& c : batch) {
      auto ack = c.waitFor([](const TestNmMsg& m) { return m.command == nm::NM_REPLY; });
      ASSERT_TRUE(ack) << "cycle " << done;
      ASSERT_GT(ack->source_id, 0);
      ASSERT_LT(ack->source_id, 9999);
      ASSERT_NE(ack->source_id, smd_id);
      ids.insert(ack->source_id);
    }
  }
  ASSERT_TRUE(f.quorld().process().running());
  EXPECT_EQ(ids.size(), 9997u);  // every id but the switch daemon's

  // A plug-in and an I/O client are still served.
  NmTestClient io;
  ASSERT_TRUE(io.connect(f.port()));
  auto io_ack = io.registerAs(nm::QUORL_EIO);
  ASSERT_TRUE(io_ack);
  ASSERT_TRUE(io.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, io.nextSequence(), io.clientId(), smd_id,
                              nm::SEND, "still routed")));
  auto got = smd.waitFor([](const TestNmMsg& m) {
    return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
  });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "still routed");
  EXPECT_EQ(got->source_id, io.clientId());

  // The switch daemon's id is not handed to a connection that presents it
  // while the switch daemon's connection is open, as its type or another.
  NmTestClient again, other;
  ASSERT_TRUE(again.connect(f.port()));
  auto back = again.registerAs(nm::QUORL_SMD, smd_id);
  ASSERT_TRUE(back);
  EXPECT_NE(back->source_id, smd_id);
  ASSERT_TRUE(other.connect(f.port()));
  auto imposter = other.registerAs(nm::QUORL_TOPO, smd_id);
  ASSERT_TRUE(imposter);
  EXPECT_NE(imposter->source_id, smd_id);
  EXPECT_EQ(f.quorld().trace().find("exit(20)"), std::string::npos);
}
