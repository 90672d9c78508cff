// The trace writer and the configuration watcher running together on their
// threads, the watcher rotating the file at 100 KB while records stream in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "Mervold.h"
#include "Settings.h"
#include "TestRoot.h"
#include "TraceMgr.h"

namespace {

TEST(MervoldThreads, WriterAndWatcherRotateWithoutLosingOrTearingARecord) {
  quorl::test::TestRoot root;
  // The watcher's minute becomes a few milliseconds.
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.0001");
  root.writeFile("/opt/qwt/data/mervold.config", "byte_limit=100000\ndetail_level=TRACE_NOTIFY\n");
  Mervold* m = Mervold::instance();
  const std::string file = root.path("/var/qwt/log/QuorlEventLog.txt");
  m->setTraceFileName(file);
  ASSERT_EQ(m->startAllThreads(), 0);
  const int N = 10000;
  for (int i = 0; i < N; ++i) {
    tracerec::TraceView v;
    v.detail_level = 8;
    snprintf(v.trace_msg, sizeof v.trace_msg, "record %05d", i);
    trace_rec_t rec;
    tracerec::setTraceView(rec, v);
    rec.remote_cmd = tracerec::TRACE_RECORD;
    eventq.push(rec);
    // Paced so the watcher's checks fall among the records.
    if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m->stopAllThreads();  // the writer writes what is queued before it stops
  TraceMgr::instance()->flushTrace();
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);

  // The two generations end with the last record and hold a gap-free,
  // in-order run of whole record lines.
  std::string text = root.readFile("/var/qwt/log/QuorlEventLog.txt.old") +
                     root.readFile("/var/qwt/log/QuorlEventLog.txt");
  ASSERT_LT(root.readFile("/var/qwt/log/QuorlEventLog.txt").size(), 300000u);
  std::vector<int> seen;
  size_t at = 0, nl;
  while ((nl = text.find('\n', at)) != std::string::npos) {
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#' || line == " ") continue;
    size_t q = line.find("\"record ");
    ASSERT_NE(q, std::string::npos) << line;
    ASSERT_EQ(line.substr(line.size() - 26), "\" unknown_format 0 (NULL) ") << line;
    seen.push_back(std::stoi(line.substr(q + 8, 5)));
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), N - 1);
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1) << i;
  // Rotations happened: the two generations hold only the last part.
  EXPECT_GT(seen.front(), 0);
}

}  // namespace
