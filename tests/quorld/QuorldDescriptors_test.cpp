// The central daemon under a descriptor limit below its poll array (64,
// set on the running process), black-box: when accept() finds no descriptor
// free the listening socket rests instead of spinning, the episode is traced
// as it starts and, with its count, as it ends, and the waiting connection is
// served once a descriptor is.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QuorldFixture.h"

using namespace quorl::test;

namespace {

const rlim_t kNoFile = 64;

bool isRegistration(const TestNmMsg& m) {
  return m.command == nm::NM_REPLY && m.sub_command == nm::REGISTER;
}

TEST(QuorldDescriptors, NoDescriptorFreeRestsTheListenSocketAndIsTracedAsItStartsAndEnds) {
  // A tenth of every wait: the listening socket rests 0.1 s each time.
  QuorldFixture f;
  ASSERT_TRUE(f.start("0.1"));
  const struct rlimit low = {kNoFile, kNoFile};
  ASSERT_EQ(::prlimit(f.quorld().process().pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<NmTestClient>> registered;
  std::unique_ptr<NmTestClient> waiting;
  auto episode_start = std::chrono::steady_clock::now();
  for (rlim_t i = 0; i < kNoFile && !waiting; ++i) {
    episode_start = std::chrono::steady_clock::now();
    auto c = std::make_unique<NmTestClient>();
    ASSERT_TRUE(c->connect(f.port()));
    if (c->registerAs(nm::QUORL_EIO, 0, 3000)) {
      registered.push_back(std::move(c));
    } else {
      waiting = std::move(c);
    }
  }
  ASSERT_TRUE(waiting) << "quorld never ran out of descriptors";
  ASSERT_GE(registered.size(), 2u);
  // The episode is told while it lasts, once however many rests go by.
  ASSERT_TRUE(f.quorld().waitTrace(
      "accept(listen_fd) failed, errno=24 Too many open files: no descriptor free; the listening "
      "socket rests 100 ms before each new try, new connections waiting in its backlog.",
      10000))
      << "nothing traced while the listening socket rests";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(f.quorld().countTrace("accept(listen_fd) failed"), 1);
  // Room again: the waiting connection is accepted and its registration
  // answered, and the episode's end is one line more.
  registered[0]->close();
  registered[1]->close();
  EXPECT_TRUE(waiting->waitFor(isRegistration, 10000).has_value());
  const auto episode_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - episode_start)
                              .count();
  ASSERT_TRUE(f.quorld().waitTrace(" times: no descriptor free; the listening socket rested 100 ms "
                                   "each time.",
                                   10000));
  EXPECT_EQ(f.quorld().countTrace("accept(listen_fd) failed"), 2);
  // The tries of the episode, one a rest apart: no more than the episode
  // as the test saw it (longer than quorld's) holds rests, with room to
  // spare; without the rests they would be thousands.
  std::smatch m;
  const std::string t = f.quorld().trace();
  ASSERT_TRUE(std::regex_search(t, m, std::regex(R"(errno=24 [^,\n]*, (\d+) times: no descriptor)")));
  EXPECT_LE(std::stol(m[1]), episode_ms / 50 + 2) << m[0];
  EXPECT_TRUE(f.quorld().process().running());
}

}  // namespace
