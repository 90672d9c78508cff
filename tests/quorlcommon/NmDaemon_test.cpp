// NmDaemon::init in a real process: working directory, mask, standard output
// and error, the SIGTERM handler; and the abort of a program whose plug-in
// type is invalid.
#include "NmDaemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "TestRoot.h"

// The handler every program linking NmDaemon defines; never raised here.
void handler_sigTerm(int, siginfo_t*, void*) {}

namespace {

using quorl::test::ChildProcess;
using quorl::test::TestRoot;

// A file that does not exist yet reads as an empty string, so callers can poll for it.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Rereads the whole file every 10 ms until the text appears or ms have passed. The steady clock
// keeps a step of the wall clock from changing the wait.
bool waitForText(const std::string& path, const std::string& text, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(NmDaemon, InitLeavesTheProcessAsADaemonAndRunsTheTermHandler) {
  TestRoot root;
  const std::string trace = "/var/qwt/quorl/NmTrace.DaemonTest";
  const std::string report = root.dir() + "/report";
  const std::string log = root.dir() + "/child.log";
  ChildProcess child;
  ASSERT_TRUE(child.start(NMDAEMON_INIT_PROGRAM, {trace, report}, {}, log));
  // The checks below read the report once, so they must wait for this line.
  ASSERT_TRUE(waitForText(report, "ready", 10000)) << slurp(log);

  const std::string r = slurp(report);
  EXPECT_NE(r.find("cwd=/\n"), std::string::npos) << r;
  EXPECT_NE(r.find("umask=022\n"), std::string::npos) << r;
  // With mask 022, a file requested with mode 666 gets 666 & ~022 = 644.
  EXPECT_NE(r.find("probe_mode=644\n"), std::string::npos) << r;
  EXPECT_NE(r.find("stdout_null=1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("stderr_null=1\n"), std::string::npos) << r;
  EXPECT_NE(r.find("pid=" + std::to_string(child.pid()) + "\n"), std::string::npos)
      << "no fork: " << r;

  // The log holds what was written before init moved standard output away; text written afterwards
  // must not reach it.
  const std::string out = slurp(log);
  EXPECT_NE(out.find("before init on stdout"), std::string::npos) << out;
  EXPECT_EQ(out.find("after init"), std::string::npos) << out;

  // The signal goes out only once the trace shows the child waiting for it.
  ASSERT_TRUE(waitForText(root.path(trace), "waiting for SIGTERM", 5000));
  ASSERT_TRUE(child.signal(SIGTERM));
  ASSERT_TRUE(child.waitExit(10000));
  // SIGTERM's default action would end the child with a signal number; 0 for both means it exited
  // by itself.
  EXPECT_EQ(child.termSignal(), 0);
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_NE(slurp(report).find("sigterm handled\n"), std::string::npos);

  const std::string t = root.readFile(trace);
  EXPECT_NE(t.find("NM_DAEMON_START start."), std::string::npos) << t;
  EXPECT_NE(t.find("(child) redirected stdout and stderr. return rc=0"), std::string::npos) << t;
}

TEST(NmDaemon, EndCancelsTheRecordedThreadsAndReturnsItsSecondArgument) {
  TestRoot root;
  struct Daemon : NmDaemon {
    Daemon() : NmDaemon("EndTest", "/var/qwt/quorl/NmTrace.EndTest") {}
  } d;
  // Daemon adds only a constructor, so this runs the inherited main.
  EXPECT_EQ(d.main(), -1);
  EXPECT_EQ(d.end(0, 5), 5);

  pthread_t worker;
  ASSERT_EQ(pthread_create(
                &worker, nullptr,
                [](void*) -> void* {
                  for (;;) pause();  // a cancellation point
                  return nullptr;
                },
                nullptr),
            0);
  d.addThread(static_cast<unsigned long>(worker));
  EXPECT_EQ(d.end(SIGTERM, 0), 0);
  void* result = nullptr;
  // end() leaves joining to the caller. The worker's loop never returns, so PTHREAD_CANCELED can
  // only come from the cancel; without one this join would block.
  ASSERT_EQ(pthread_join(worker, &result), 0);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  // The joined thread's id must be off the list by now, since cancelling it again would be
  // undefined.
  EXPECT_EQ(d.end(1, 2), 2) << "the list is empty now";
  EXPECT_NE(root.readFile("/var/qwt/quorl/NmTrace.EndTest").find("signal=15, return=0."),
            std::string::npos);
}

TEST(NmMsgSequence, AnInvalidPlugInTypeTracesTheFatalTextAndAborts) {
  struct Case {
    const char* program;
    int type;
  };
  // Both ends of the range in the message are refused: 0 and 13 each abort. A separate process per
  // case keeps the abort out of the test.
  for (const Case& c : {Case{NMMSG_SEQ_DEFAULT_PROGRAM, 0}, Case{NMMSG_SEQ_13_PROGRAM, 13}}) {
    TestRoot root;
    const std::string trace = "/var/qwt/quorl/NmTrace.SeqTest";
    const std::string log = root.dir() + "/child.log";
    ChildProcess child;
    ASSERT_TRUE(child.start(c.program, {trace}, {}, log));
    ASSERT_TRUE(child.waitExit(10000));
    EXPECT_EQ(child.termSignal(), SIGABRT) << c.type;
    EXPECT_EQ(slurp(log).find("assigned"), std::string::npos) << c.type;
    const std::string want = "FATAL ERROR: NM_MSG_SEQ_PLUGIN (=" + std::to_string(c.type) +
                             ") is invalid. NM_MSG_SEQ_PLUGIN must be set to a valid value "
                             "between 0 and 13, and not to exceed 256.";
    EXPECT_NE(root.readFile(trace).find(want), std::string::npos) << root.readFile(trace);
  }
}

}  // namespace
