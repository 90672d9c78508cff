// The hardware-server simulator launcher: start on a free port under a test
// root, answer a request sent as raw bytes, control channel, request log,
// stop and refusal of a broken description.
#include "HwsSimulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Settings.h"
#include "TestRoot.h"
#include "gtest/gtest.h"

namespace quorl {
namespace test {
namespace {

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts the
// connection. The first test uses that -1 at its end to show that the port is closed after stop().
int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // A simulator that accepts but never replies makes recv() give up after 5 seconds, so the test
  // fails on its size check instead of hanging.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Gathers the reply in a loop because TCP may deliver it in pieces. End of stream, an error or the
// receive timeout ends the loop early with a short string, so the caller has to check the size.
std::string readN(int fd, size_t n) {
  std::string out;
  char buf[256];
  while (out.size() < n) {
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

TEST(HwsSimulator, AnswersTheModeQueryAndLogsIt) {
  TestRoot root;
  HwsSimulator::Options options;
  options.mode = "standalone";
  HwsSimulator hws(root, options);
  ASSERT_TRUE(hws.start()) << hws.error();
  hws.exportPort();
  EXPECT_EQ(settings::hwsPort(), hws.port());
  EXPECT_EQ(hws.control("ping"), "OK pong");

  int fd = connectTo(hws.port());
  ASSERT_GE(fd, 0);
  // HS_QUERY / QUERY_HWS_MODE_REQUEST, no payload, sequence 77.
  const unsigned char mode_query[30] = {0xAB, 0xAB, 0xAB, 0xAB, 0x10, 0x40, 0, 0, 0, 0,
                                        0,    0,    0,    0,    77,   0,    0, 0, 0, 0,
                                        0,    0,    0,    0,    0,    0,    0, 0, 0, 0};
  ASSERT_EQ(::send(fd, mode_query, sizeof mode_query, 0), 30);
  // The 34 bytes are the 30 of a header like the request's plus a 4-byte payload starting at
  // offset 30.
  std::string reply = readN(fd, 34);
  ::close(fd);
  ASSERT_EQ(reply.size(), 34u);
  EXPECT_EQ(static_cast<unsigned char>(reply[4]), 0x10);
  EXPECT_EQ(static_cast<unsigned char>(reply[5]), 0x41);
  // Sequence 77 is 0x4D, low byte first. The explicit length of 4 keeps the zero bytes, at the
  // first of which the literal would otherwise end.
  EXPECT_EQ(reply.substr(14, 4), std::string("\x4D\0\0\0", 4));
  EXPECT_EQ(reply.substr(30), std::string("\x01\0\0\0", 4));  // standalone

  // Waiting for the entry first means the log is not read before the simulator has recorded the
  // request.
  ASSERT_TRUE(hws.waitForRequest("QUERY_HWS_MODE_REQUEST", 5000));
  auto log = hws.requestLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("seq=77"), std::string::npos);
  // Only the first three characters are compared, so the wording after ERR is free to change.
  EXPECT_EQ(hws.control("no-such-command").substr(0, 3), "ERR");

  hws.stop();
  EXPECT_FALSE(hws.running());
  EXPECT_EQ(connectTo(hws.port()), -1);
}

TEST(HwsSimulator, ReportsWhyABrokenDescriptionDidNotStart) {
  TestRoot root;
  root.writeFile("/var/qwt/quorl/broken.json", "{ not json");
  HwsSimulator::Options options;
  options.fabric = root.path("/var/qwt/quorl/broken.json");
  HwsSimulator hws(root, options);
  EXPECT_FALSE(hws.start());
  // The failed start has to leave a reason behind in error(), not just return false.
  EXPECT_NE(hws.error().find("cannot load"), std::string::npos) << hws.error();
  EXPECT_FALSE(hws.running());
}

}  // namespace
}  // namespace test
}  // namespace quorl
