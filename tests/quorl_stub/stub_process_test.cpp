// The stub as a process: usage paths and exit status, the trace file, and
// the waits (with the time scale shortened) when there is no central daemon
// or no answer, or a signal arrives during the wait.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "FakeQuorld.h"
#include "NmTestClient.h"
#include "StubRun.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/tests/quorl_stub/golden/" + name,
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StubUsage, UsagePathsPrintTheTextAndExit236) {
  const std::string usage = golden("usage.txt");
  ASSERT_FALSE(usage.empty());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, usage + "0\n"},
      {{"-h"}, usage},
      {{"-help"}, usage},
      {{"IDENTIFY", "-l", "L1", "-s", "on", "-h"}, usage},
      {{"IDENTIFY", "-help", "-l", "L1"}, usage},
      // For ASSIGN_MASTER "-h" names the console only when a value follows.
      {{"ASSIGN_MASTER", "-m", "QUORL", "-h"}, usage},
      {{"ASSIGN_MASTER", "-help", "T1"}, usage},
  };
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start(nullptr));
  StubRunner stub(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StubResult res = stub.run(fake.port(), c.args);
    ASSERT_TRUE(res.ended);
    EXPECT_EQ(res.exit_code, 236);
    EXPECT_EQ(res.out, c.out);
  }
  EXPECT_EQ(fake.connections(), 0);
}

TEST(StubTrace, RunIsTracedAndTheFileStaysGroupWritable) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(
      fake.start([](const FakeQuorld::Request& r) { return FakeQuorld::replyRc(r.msg, 0); }));
  StubRunner stub(root);
  StubResult res = stub.run(fake.port(), {"SYNC_TIME", "-l", "L"});
  EXPECT_EQ(res.resultLine(), "SYNC_TIME -l L -return 0");
  const std::string trace = stub.trace();
  EXPECT_NE(trace.find(" QUORL_STUB "), std::string::npos) << trace;
  EXPECT_NE(trace.find("QuorlStub::main: command=SYNC_TIME respond=SYNC_TIME -l L\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("QuorlStub::main: done: respond=SYNC_TIME -l L -return 0\n"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(root.path("/var/qwt/quorl/NmTrace.QuorlStub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
}

// A trace name that is a symlink (an operator's link to /dev/null; here to a
// file of the test's own in its place) is no trace file of the stub's: the
// mode the stub keeps on its trace file is never set through the link.
TEST(StubTrace, ATraceSymlinkLeavesItsTargetsModeAlone) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(
      fake.start([](const FakeQuorld::Request& r) { return FakeQuorld::replyRc(r.msg, 0); }));
  root.writeFile("/null-standin", "");
  const std::string target = root.path("/null-standin");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string trace = root.path("/var/qwt/quorl/NmTrace.QuorlStub");
  ASSERT_EQ(::symlink(target.c_str(), trace.c_str()), 0);
  StubRunner stub(root);
  StubResult res = stub.run(fake.port(), {"SYNC_TIME", "-l", "L"});
  EXPECT_EQ(res.resultLine(), "SYNC_TIME -l L -return 0");
  struct stat st {};
  ASSERT_EQ(::lstat(trace.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A trace name that is a hard link is the linked file itself: a 0600 file
// of root's (the test runs as root) or of uid 65534, or a file of uid
// 65534's own in the trace file's place, is no trace file of the stub's.
// Its mode and owner stay, its text is kept (the stub's lines may follow
// it, as through a symlink), and the stub's trace says why it left it.
TEST(StubTrace, AHardLinkOrAnotherUsersFileAtTheTracePathKeepsItsModeAndText) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  struct Case {
    const char* what;
    uid_t owner;
    bool linked;  // a hard link at the trace path, else the file itself
    const char* told;
  };
  for (const Case& c :
       {Case{"a hard link to a file of root's", 0, true, "has 2 links"},
        Case{"a hard link to a file of uid 65534", 65534, true, "owned by uid 65534"},
        Case{"a file of uid 65534", 65534, false, "owned by uid 65534"}}) {
    SCOPED_TRACE(c.what);
    TestRoot root;
    FakeQuorld fake;
    ASSERT_TRUE(
        fake.start([](const FakeQuorld::Request& r) { return FakeQuorld::replyRc(r.msg, 0); }));
    const std::string trace = root.path("/var/qwt/quorl/NmTrace.QuorlStub");
    const std::string target = c.linked ? root.path("/private-file") : trace;
    const std::string text = "a private file's own text\n";
    root.writeFile(c.linked ? "/private-file" : "/var/qwt/quorl/NmTrace.QuorlStub", text);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    ASSERT_EQ(::chown(target.c_str(), c.owner, c.owner), 0);
    if (c.linked) {
      ASSERT_EQ(::link(target.c_str(), trace.c_str()), 0);
    }
    StubRunner stub(root);
    StubResult res = stub.run(fake.port(), {"SYNC_TIME", "-l", "L"});
    EXPECT_EQ(res.resultLine(), "SYNC_TIME -l L -return 0");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, c.owner);
    const std::string now =
        root.readFile(c.linked ? "/private-file" : "/var/qwt/quorl/NmTrace.QuorlStub");
    EXPECT_EQ(now.compare(0, text.size(), text), 0) << now;
    EXPECT_NE(now.find("QuorlStub::main: trace file " + trace + ": " + c.told), std::string::npos)
        << now;
    EXPECT_NE(now.find("; its mode is left as it is\n"), std::string::npos) << now;
  }
}

TEST(StubWaits, NoCentralDaemonGivesConnectionFailedAfterThreeAttempts) {
  TestRoot root;
  StubRunner stub(root);
  // A port nothing listens on.
  StubResult res = stub.run(freeTcpPort(), {"IDENTIFY", "-l", "L1", "-s", "on", "-verbose"});
  ASSERT_TRUE(res.ended);
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_NE(res.out.find("QuorlStub::runCommand: nm_connect.clientConnect rc=16\n"),
            std::string::npos)
      << res.out;
  EXPECT_EQ(res.resultLine(), "IDENTIFY -l L1 -s on -return -21");
  const std::string trace = stub.trace();
  EXPECT_EQ(countOf(trace, "plugin-type=5, retry=3: loop="), 3) << trace;
  EXPECT_EQ(countOf(trace, "Failed connect. return=16."), 1);
}

TEST(StubWaits, NoAnswerGivesTimeout) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start(nullptr));
  StubRunner stub(root);
  // 360 s scaled to 0.36 s.
  StubResult res = stub.run(fake.port(), {"IDENTIFY", "-l", "L1", "-s", "on"}, "0.001");
  ASSERT_TRUE(res.ended);
  EXPECT_EQ(res.resultLine(), "IDENTIFY -l L1 -s on -return -30");
  EXPECT_EQ(fake.requests().size(), 1u);
  EXPECT_NE(stub.trace().find("Timeout\n"), std::string::npos);
}

TEST(StubWaits, AlarmDuringTheWaitResumesIt) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start(nullptr));
  StubRunner stub(root);
  // 360 s scaled to 3.6 s; the alarm comes well before.
  ASSERT_TRUE(stub.start(fake.port(), {"IDENTIFY", "-l", "L1", "-s", "on"}, "0.01"));
  ASSERT_TRUE(fake.waitRequests(1, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(stub.process().signal(SIGALRM));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(stub.process().signal(SIGALRM));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(stub.process().running());
  StubResult res = stub.finish(20000);
  ASSERT_TRUE(res.ended);
  EXPECT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.resultLine(), "IDENTIFY -l L1 -s on -return -30");
  const std::string trace = stub.trace();
  EXPECT_EQ(countOf(trace, "EAGAIN or EINTR - new timeout="), 2) << trace;
  // The time left is counted in the system's seconds: some were used up.
  size_t at = trace.find("EAGAIN or EINTR - new timeout=");
  ASSERT_NE(at, std::string::npos);
  int left = std::atoi(trace.c_str() + at + std::strlen("EAGAIN or EINTR - new timeout="));
  EXPECT_GT(left, 0);
  EXPECT_LT(left, 360);
  EXPECT_NE(trace.find("Timeout\n"), std::string::npos);
}

}  // namespace
}  // namespace test
}  // namespace quorl
