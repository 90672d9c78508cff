/*
 * Waits for a chain of conditions by polling and records when each one came true. The first
 * failure is kept in failed_, which makes later hops return at once and switches summary() to its
 * failure text. Times are read from last_, which moves only when a hop succeeds, so a timed-out
 * wait is not counted.
 */
#include "Travel.h"

#include <thread>
#include <utility>

namespace quorl {
namespace test {

Travel::Travel(std::string name, std::string time_scale)
    : name_(std::move(name)), scale_(std::move(time_scale)), start_(Clock::now()), last_(start_) {}

bool Travel::hop(const std::string& name, const std::function<bool()>& happened, int timeout_ms) {
  ++tried_;
  if (!failed_.empty()) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Tested once before the deadline matters, so a timeout of 0 still accepts a condition that
  // already holds.
  bool seen = happened();
  while (!seen && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = happened();
  }
  if (!seen) {
    failed_ = name;
    return false;
  }
  // Must come before millis(), which measures up to last_.
  last_ = Clock::now();
  done_.emplace_back(name, millis());
  return true;
}

long Travel::millis() const {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(last_ - start_).count());
}

std::string Travel::summary() const {
  std::string text = name_ + ": ";
  if (failed_.empty()) {
    text += std::to_string(done_.size()) + " hops in " + std::to_string(millis()) +
            " ms (time scale " + scale_ + ")";
  } else {
    text += "the hop '" + failed_ + "' did not happen (after " + std::to_string(done_.size()) +
            " hops, " + std::to_string(millis()) + " ms, time scale " + scale_ + ")";
  }
  for (size_t i = 0; i < done_.size(); ++i) {
    text +=
        (i == 0 ? ": " : "; ") + done_[i].first + " at " + std::to_string(done_[i].second) + " ms";
  }
  return text;
}

}  // namespace test
}  // namespace quorl
