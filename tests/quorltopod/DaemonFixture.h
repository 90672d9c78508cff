// DaemonFixture: a topology daemon object under a temporary root and a fake
// clock, without its threads, and helpers to read what it queued.
#ifndef QUORL_TEST_TOPO_DAEMON_FIXTURE_H
#define QUORL_TEST_TOPO_DAEMON_FIXTURE_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "Settings.h"
#include "TestRoot.h"
#include "TopoFixture.h"

namespace topo_fixture {

// The location codes of a callout list's groups "(id,code,vpd)". A group
// without its closing parenthesis or its two commas fails the test, and the
// list ends there.
inline std::vector<std::string> calloutCodes(const std::string& list) {
  std::vector<std::string> out;
  std::string::size_type p = 0;
  while ((p = list.find('(', p)) != std::string::npos) {
    const std::string::size_type close = list.find(')', p);
    const std::string::size_type a = list.find(',', p);
    const std::string::size_type b = a < close ? list.find(',', a + 1) : std::string::npos;
    if (close == std::string::npos || b >= close) {
      ADD_FAILURE() << "malformed callout group at offset " << p << " of: " << list;
      break;
    }
    out.push_back(list.substr(a + 1, b - a - 1));
    p = close;
  }
  return out;
}

// TopoDB's file calls, counting the finished rewrites.
class CountingFiles : public TopoDbFiles {
 public:
  int rename(const char* from, const char* to) override {
    ++renames;
    return TopoDbFiles::rename(from, to);
  }
  // The rewrites finished since the last call.
  int takeRenames() {
    int n = renames;
    renames = 0;
    return n;
  }
  int renames = 0;
};

class DaemonFixture : public ::testing::Test {
 public:
  // The messages on a queue, oldest first; the queue stays as it is.
  static std::vector<NmMsg> contents(NmQueue& queue, NmTrace& tr) {
    std::vector<NmMsg> out;
    for (int i = 0;; ++i) {
      NmMsg m("TEST", nullptr);
      if (queue.getQueue(m, i, tr, "TEST") != 0) break;
      out.push_back(m);
    }
    return out;
  }
  // An identify request as an application sends it, arrived in state SENT.
  static NmMsg request(int seq, const std::string& loc = "U1.1-P1") {
    NmMsg m("TEST", nullptr);
    m.msgIdentify(3, loc, true);
    m.setSequence(seq);
    m.setDestinationState(SENT);
    return m;
  }

 protected:
  void SetUp() override {
    q.my_source_id = 7;
    q.out_nm_queue.signalQueue();
  }

  std::vector<NmMsg> out() { return contents(q.out_nm_queue, q.nmTrace()); }
  std::vector<NmMsg> takeOut() {
    std::vector<NmMsg> v = out();
    q.out_nm_queue.clearQueue(q.nmTrace(), "TEST");
    return v;
  }
  std::string traceText() { return root.readFile("/var/qwt/quorl/NmTrace.Topod"); }
  // The event-log stand-in's records, one a line.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    std::istringstream in(root.readFile(quorl::settings::EVENT_LOG_RECORDS_FILE));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }
  void advance(int seconds) { clock.advance(static_cast<int64_t>(seconds) * 1000); }

  quorl::test::TestRoot root;
  quorl::test::FakeClock clock;
  Quorltopod q;
};

}  // namespace topo_fixture

#endif
