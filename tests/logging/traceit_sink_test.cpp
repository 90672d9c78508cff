// The trace library stand-in's tcp sink against the real daemon: the same
// lines as a client's records, and the file sink when no daemon listens.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "MervoldRun.h"
#include "TraceRec.h"
#include "Traceit.h"

using logtest::MervoldRun;
using logtest::recordLines;
using logtest::waitUntil;

namespace {

// Drives Traceit inside the test process, once with a real daemon child and once with a port where
// nothing listens. A record goes from Trace over tcp to the daemon, which writes it as one line,
// or lands in the named file when the daemon does not take it. The two forms look different, and
// the tests tell them apart by that. The daemon works at its own pace, so a test waits on its
// trace file or debug log before judging what was written.
loc_id_t location() {
  loc_id_t loc;
  // Runs of these hex digits come back as separate decimal fields in the expected record: 1, 2,
  // 345 and 67 print as 1 2 837 103.
  loc.id = 0x12345678;
  loc.appl_name = "QUORLFSPD";
  loc.file_name = "Quorlfspd.cpp";
  loc.module_version = "1.2";
  loc.line = 77;
  return loc;
}

TEST(TraceitTcpSink, RecordsReachTheDaemonAsLinesAndItsFileName) {
  quorl::test::TestRoot root;
  MervoldRun run(root);
  ASSERT_TRUE(run.startSimulator());
  ASSERT_TRUE(run.start());
  quorl::test::setEnv("QUORL_TRACEIT_SINK", nullptr);  // as installed
  Traceit t;
  ASSERT_EQ(t.setTraceFileName(root.path("/var/qwt/log/fspd.txt").c_str()), 0);
  const struct timeval now = {1000, 5};
  const unsigned char data[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(
      t.Trace(4, 8, "7310-CR4*10ABCDE", location(), "con1", 0xabc, now, 3, 5, data, "value %d", 42),
      0);
  ASSERT_TRUE(waitUntil([&] { return !recordLines(run.traceFile("fspd.txt")).empty(); }));
  // The microseconds are not padded, so {1000, 5} prints as 1000.5. The data prints in groups of
  // four bytes, which leaves the fifth on its own.
  EXPECT_EQ(recordLines(run.traceFile("fspd.txt")),
            std::vector<std::string>{"1000.5 T warning 7310-CR4*10ABCDE 1 2 837 103 8 con1 3 "
                                     "QUORLFSPD Quorlfspd.cpp 1.2 77 abc 0 \"value 42\" hs_packet "
                                     "5 0x01020304 05"});
  // A file job goes to the daemon's relay sender: nothing of it reaches the
  // trace file.
  trace_rec_t job;
  EXPECT_EQ(t.localSendFile("/tmp/local", "/opt/qwt/data/remote", &job), 0);
  tracerec::ErrlogView v = tracerec::errlogView(job);
  EXPECT_EQ(job.remote_cmd, tracerec::SEND_FILE);
  EXPECT_EQ(tracerec::textOf(reinterpret_cast<const char*>(v.primaryData), 256),
            "/tmp/local$/opt/qwt/data/remote");
  EXPECT_EQ(t.localSendFile(std::string(128, 'l').c_str(), "/r", &job), -1);
  // The daemon must have seen the job before the lines are counted. Otherwise the count could be 1
  // merely because the job was still on its way.
  ASSERT_TRUE(
      waitUntil([&] { return run.debugLog().find(" cmd is SEND_FILE") != std::string::npos; }));
  EXPECT_EQ(recordLines(run.traceFile("fspd.txt")).size(), 1u);
}

TEST(TraceitTcpSink, ADaemonThatDoesNotReadHoldsNoCallerAndLosesNoRecord) {
  quorl::test::TestRoot root;
  MervoldRun run(root);
  ASSERT_TRUE(run.startSimulator());
  ASSERT_TRUE(run.start());
  quorl::test::setEnv("QUORL_TRACEIT_SINK", nullptr);
  Traceit t;
  t.setTraceFileName(root.path("/var/qwt/log/QuorlEventLog.txt").c_str());
  ASSERT_TRUE(
      waitUntil([&] { return run.debugLog().find(" cmd is SET_FILENAME") != std::string::npos; }));
  ASSERT_TRUE(run.child().signal(SIGSTOP));
  // 3000 records with 2000 data bytes each make about 6 MB, more than the connection takes while
  // the daemon is stopped, so part of them has to go to the file.
  const int N = 3000;
  std::string big(2000, 'd');
  const struct timeval now = {5, 0};
  auto longest = std::chrono::milliseconds(0);
  for (int i = 0; i < N; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(t.Trace(1, 8, "", location(), "h", 0, now, 0, static_cast<int>(big.size()),
                      big.data(), "n%04d", i),
              0);
    longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - t0));
  }
  EXPECT_LT(longest.count(), 2000);
  ASSERT_TRUE(run.child().signal(SIGCONT));
  // Every record is either a daemon line or a line of the file sink, once.
  std::vector<int> count(N, 0);
  auto tally = [&] {
    // Each poll rereads the whole file, so the counts of the poll before must go.
    std::fill(count.begin(), count.end(), 0);
    std::string text = run.traceFile();
    for (size_t at = 0; (at = text.find("\"n", at)) != std::string::npos; at += 2) {
      // The file may end inside a record still being written; the quote, the n and four digits
      // need six characters.
      if (text.size() >= at + 6) count[std::stoi(text.substr(at + 2, 4))]++;
    }
    for (size_t at = 0; (at = text.find("host=h n", at)) != std::string::npos; at += 8)
      count[std::stoi(text.substr(at + 8, 4))]++;
    // At least one, not exactly one: a duplicate then ends the wait and fails the exact check
    // below with its number, instead of using up the timeout.
    return std::all_of(count.begin(), count.end(), [](int c) { return c >= 1; });
  };
  EXPECT_TRUE(waitUntil(tally, 20000));
  for (int i = 0; i < N; ++i) ASSERT_EQ(count[i], 1) << i;
  // Some went to the daemon, some to the file.
  EXPECT_NE(run.traceFile().find("host=h n"), std::string::npos);
  EXPECT_NE(run.traceFile().find("\"n0000\""), std::string::npos);
}

TEST(TraceitTcpSink, WithoutADaemonRecordsLandInTheFileNoneLost) {
  quorl::test::TestRoot root;
  quorl::test::setEnv("QUORL_PORT_TRACE", std::to_string(quorl::test::freeTcpPort()).c_str());
  quorl::test::setEnv("QUORL_TRACEIT_SINK", nullptr);
  const struct timeval now = {7, 0};
  {
    Traceit named;
    named.setTraceFileName(root.path("/var/qwt/log/kept.txt").c_str());
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(named.Trace(1, 1, "", location(), "h", 0, now, 0, 0, nullptr, "r%d", i), 0);
  }
  std::string text = root.readFile("/var/qwt/log/kept.txt");
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 50u);
  EXPECT_NE(text.find("r49\n"), std::string::npos);
  // No file named: the event log keeps them.
  Traceit unnamed;
  EXPECT_EQ(unnamed.Trace(1, 1, "", location(), "h", 0, now, 0, 0, nullptr, "to the event log"), 0);
  EXPECT_NE(root.readFile(quorl::settings::EVENT_LOG_FILE).find("to the event log"),
            std::string::npos);
  // The environment belongs to the whole process, so a port left set would reach tests that run
  // later.
  quorl::test::setEnv("QUORL_PORT_TRACE", nullptr);
}

}  // namespace
