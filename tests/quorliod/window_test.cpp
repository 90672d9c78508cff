// The shared refresh window, with quorliod's waits at a fifth: the window
// is 3 s. The first notice after a quiet spell goes out at once; notices in
// the window are held, one per kind with the last sequence, and go out at
// the first check 3 s or more after the window's start.
#include <chrono>
#include <string>
#include <thread>

#include "IodFixture.h"

namespace quorl {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class IodWindow : public IodFixture {
 protected:
  void SetUp() override {
    IodFixture::SetUp();
    iod_scale_ = "0.2";
  }
  static long since(Clock::time_point t0) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count());
  }
};

TEST_F(IodWindow, ABurstGivesOneLineAtOnceAndOneAtTheWindowsEnd) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  auto topo = client("REGISTER_TOPOLOGY 1");
  auto t0 = Clock::now();
  int32_t s1 = notify(nm::REFRESH_TOPO);
  std::this_thread::sleep_for(milliseconds(400));
  notify(nm::REFRESH_TOPO);
  std::this_thread::sleep_for(milliseconds(400));
  int32_t s3 = notify(nm::REFRESH_TOPO);
  EXPECT_EQ(topo->readLine(1000).value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(s1 + 1));
  EXPECT_LT(since(t0), 1000);
  auto held = topo->readLine(5000);
  long at = since(t0);
  EXPECT_EQ(held.value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(s3 + 1));
  EXPECT_GE(at, 2800) << "the held notice went out before the window's end";
  EXPECT_LT(at, 4800);
  // The second window holds nothing and closes about 3 s later: nothing
  // more arrives, and the next notice goes out at once.
  EXPECT_TRUE(topo->quietFor(static_cast<int>(std::max(0L, at + 3400 - since(t0)))));
  int32_t s4 = notify(nm::REFRESH_TOPO);
  auto t4 = Clock::now();
  EXPECT_EQ(topo->readLine(1000).value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(s4 + 1));
  EXPECT_LT(since(t4), 1000);
}

TEST_F(IodWindow, TheWindowIsSharedByAllKinds) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  auto topo = client("REGISTER_TOPOLOGY 1");
  auto mng = client("REGISTER_MANAGEMENT 2");
  auto t0 = Clock::now();
  int32_t st = notify(nm::REFRESH_TOPO);
  EXPECT_EQ(topo->readLine(1000).value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(st + 1));
  std::this_thread::sleep_for(milliseconds(1000 - since(t0)));
  int32_t sm = notify(nm::REFRESH_MNG);
  EXPECT_TRUE(mng->quietFor(static_cast<int>(2700 - since(t0))))
      << "the management notice did not wait for the topology notice's window";
  EXPECT_EQ(mng->readLine(2500).value_or("<none>"), "REFRESH_MANAGEMENT " + std::to_string(sm + 1));
  EXPECT_TRUE(topo->quietFor(200));
}

TEST_F(IodWindow, HeldTopologyGoesOutBeforeHeldEvent) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  auto topo = client("REGISTER_TOPOLOGY 1");
  auto event = client("REGISTER_EVENT_LOG 2");
  // A notice of another kind opens the window; in it the event notice
  // arrives first.
  notify(nm::REFRESH_MNG);
  std::this_thread::sleep_for(milliseconds(300));
  int32_t se = notify(nm::REFRESH_EVENT);
  std::this_thread::sleep_for(milliseconds(300));
  int32_t st = notify(nm::REFRESH_TOPO);
  EXPECT_EQ(topo->readLine(5000).value_or("<none>"), "REFRESH_TOPOLOGY " + std::to_string(st + 1));
  EXPECT_EQ(event->readLine(2000).value_or("<none>"),
            "REFRESH_EVENT_LOG " + std::to_string(se + 1));
  std::string trace = iodTrace();
  size_t t_at = trace.find("cmd=REFRESH_TOPOLOGY");
  size_t e_at = trace.find("cmd=REFRESH_EVENT_LOG");
  ASSERT_NE(t_at, std::string::npos);
  ASSERT_NE(e_at, std::string::npos);
  EXPECT_LT(t_at, e_at);
}

}  // namespace
}  // namespace test
}  // namespace quorl
