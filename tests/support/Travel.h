// Travel: one event's way through the running system, hop by hop, as a test
// sees it from outside (simulator logs, TopoDB, the event-log stand-in, the
// console's sockets). Each hop is a condition waited for in turn; the first
// that does not come true ends the travel, and the travel names it. The
// travel's time runs from its start to its last hop.
//
//   Travel t("switch trap", "0.05");
//   t.hop("the switch sends the trap", [&] { return sent(); }, 5000);
//   t.hop("TopoDB shows the port down", [&] { return portDown(); }, 10000);
//   EXPECT_TRUE(t.ok()) << t.summary();
//   std::cout << t.summary() << "\n";
#ifndef QUORL_TEST_TRAVEL_H
#define QUORL_TEST_TRAVEL_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quorl {
namespace test {

class Travel {
 public:
  // `time_scale` is the daemons' QUORL_TIME_SCALE, shown in the summary.
  Travel(std::string name, std::string time_scale);

  // Waits up to `timeout_ms` for `happened`. False when it did not come true
  // in time, or when an earlier hop failed (then it is not tried).
  bool hop(const std::string& name, const std::function<bool()>& happened, int timeout_ms);

  bool ok() const { return failed_.empty(); }
  // The first hop that did not happen ("" while none failed).
  const std::string& failedHop() const { return failed_; }
  // Milliseconds from the start to the last hop that happened.
  long millis() const;
  // "switch trap: 6 hops in 812 ms (time scale 0.05): a, b, ..." or
  // "switch trap: the hop 'x' did not happen (after 2 of 6 hops, ...)".
  std::string summary() const;

 private:
  using Clock = std::chrono::steady_clock;
  std::string name_;
  std::string scale_;
  Clock::time_point start_;
  Clock::time_point last_;
  std::vector<std::pair<std::string, long>> done_;  // hop, ms since start
  std::string failed_;
  int tried_ = 0;
};

}  // namespace test
}  // namespace quorl

#endif
