// quorliod under a low descriptor limit (64, set by prlimit before it
// starts), with its waits at a tenth: clients past its client limit get
// "fail 1" at once, and when accept() finds no descriptor free the listen
// socket rests instead of spinning, the episode traced as it starts and,
// with its count, as it ends.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "IodFixture.h"

namespace quorl {
namespace test {
namespace {

const int kNoFile = 64;

class IodDescriptors : public IodFixture {
 protected:
  void SetUp() override {
    IodFixture::SetUp();
    iod_launcher_ = {"prlimit",
                     "--nofile=" + std::to_string(kNoFile) + ":" + std::to_string(kNoFile)};
  }
  // Trace lines holding `text`.
  size_t traceLines(const std::string& text) const {
    size_t n = 0;
    std::istringstream lines(iodTrace());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_F(IodDescriptors, ClientsPastTheLimitGetFailOneAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  const size_t limit = kNoFile - 16;
  std::vector<std::unique_ptr<IoTestClient>> clients;
  size_t ok = 0;
  for (size_t i = 0; i < limit + 20; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    auto c = std::make_unique<IoTestClient>();
    ASSERT_TRUE(c->connect(io_port_));
    auto answer = c->registerWith("REGISTER_TOPOLOGY 1", 5000);
    ASSERT_TRUE(answer.has_value()) << "no answer";
    if (*answer == "ok 1") {
      ++ok;
    } else {
      EXPECT_EQ(*answer, "fail 1");
      EXPECT_TRUE(c->peerClosed(3000));
    }
    clients.push_back(std::move(c));
  }
  EXPECT_EQ(ok, limit);
  EXPECT_EQ(traceLines("is past the limit of " + std::to_string(limit) + " clients: fail 1"), 20u);
  EXPECT_EQ(traceLines("accept() failed"), 0u);
  // A registered client that leaves makes room for the next one.
  clients[0]->close();
  ASSERT_TRUE(waitIodTrace("lost client socket"));
  IoTestClient next;
  ASSERT_TRUE(next.connect(io_port_));
  EXPECT_EQ(next.registerWith("REGISTER_TOPOLOGY 1").value_or("<none>"), "ok 1");
}

TEST_F(IodDescriptors, NoDescriptorFreeRestsTheListenSocketAndIsTracedAsItStartsAndEnds) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  // quorliod inherits 30 descriptors more than it knows of, so that it runs
  // out of descriptors before its client limit.
  std::vector<int> extra;
  for (int i = 0; i < 30; ++i) extra.push_back(::open("/dev/null", O_RDONLY));
  ASSERT_NO_FATAL_FAILURE(startIod());
  for (int fd : extra) ::close(fd);

  std::vector<std::unique_ptr<IoTestClient>> registered;
  std::vector<std::unique_ptr<IoTestClient>> waiting;
  for (int i = 0; i < kNoFile && waiting.empty(); ++i) {
    auto c = std::make_unique<IoTestClient>();
    ASSERT_TRUE(c->connect(io_port_));
    auto answer = c->registerWith("REGISTER_TOPOLOGY 1", 1500);
    if (answer.has_value()) {
      ASSERT_EQ(*answer, "ok 1");
      registered.push_back(std::move(c));
    } else {
      waiting.push_back(std::move(c));
    }
  }
  ASSERT_EQ(waiting.size(), 1u) << "quorliod never ran out of descriptors";
  // The episode is told while it lasts, once however many rests (a tenth
  // of a second each) go by.
  ASSERT_TRUE(waitIodTrace(
      "accept() failed, errno=24: no descriptor free; the listening socket rests 100 ms before "
      "each new try, new connections waiting in its backlog"))
      << "nothing traced while the listen socket rests";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(traceLines("accept() failed"), 1u);
  EXPECT_LT(traceLines("New client on listen_socket"), registered.size() + 3);
  // Room again: the waiting client is served, and the episode's end is one
  // line more.
  registered[0]->close();
  registered[1]->close();
  EXPECT_EQ(waiting[0]->readLine(5000).value_or("<none>"), "ok 1");
  ASSERT_TRUE(waitIodTrace("accept() failed, errno=24, "));
  EXPECT_NE(iodTrace().find(" times: no descriptor free; the listening socket rested 100 ms each "
                            "time"),
            std::string::npos);
  EXPECT_EQ(traceLines("accept() failed"), 2u);
}

}  // namespace
}  // namespace test
}  // namespace quorl
