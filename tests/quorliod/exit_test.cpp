// How quorliod ends: with the hub gone, without a hub, with its port taken,
// and on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "IodFixture.h"

namespace quorl {
namespace test {
namespace {

// Runs the real quorliod and tells its endings apart by exit code: 0 after losing quorld or on
// SIGTERM, 16 with no quorld to reach, 11 when its I/O port is held.
class IodExit : public IodFixture {};

TEST_F(IodExit, LosingQuorldEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  auto c = client("REGISTER_TOPOLOGY 1");
  quorld_->process().kill();
  ASSERT_TRUE(iod_->waitExit(10000));
  EXPECT_EQ(iod_->exitCode(), 0);
  EXPECT_TRUE(c->peerClosed(2000));
}

TEST_F(IodExit, SigtermEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  ASSERT_TRUE(iod_->signal(SIGTERM));
  ASSERT_TRUE(iod_->waitExit(10000));
  EXPECT_EQ(iod_->exitCode(), 0);
  EXPECT_NE(iodTrace().find("got SIGTERM"), std::string::npos);
}

TEST_F(IodExit, WithoutQuorldEndsWithSixteen) {
  iod_scale_ = "0.01";
  // No hub was started, so startIod() adds no hub port itself and this entry supplies an unused
  // one; false skips the wait for a listen socket.
  ASSERT_NO_FATAL_FAILURE(startIod(false, {{"QUORL_PORT_NM", std::to_string(freeTcpPort())}}));
  ASSERT_TRUE(iod_->waitExit(30000));
  EXPECT_EQ(iod_->exitCode(), 16);
}

TEST_F(IodExit, PortTakenEndsWithEleven) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  // Set after startHub(), which hands quorld the same scale, so only quorliod's waits shrink to a
  // hundredth.
  iod_scale_ = "0.01";
  uint16_t port = freeTcpPort();
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  // startIod() picks a free port only while this is 0; presetting it sends quorliod to the
  // holder's port.
  io_port_ = port;
  ASSERT_NO_FATAL_FAILURE(startIod(false));
  ASSERT_TRUE(iod_->waitExit(30000));
  EXPECT_EQ(iod_->exitCode(), 11);
  close(holder);
}

}  // namespace
}  // namespace test
}  // namespace quorl
