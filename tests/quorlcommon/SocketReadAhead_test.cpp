// Reading a socket ahead: bytes come out exactly as the socket delivered
// them, whatever the sizes asked for, and the end of the stream or a socket
// with nothing waiting is reported only once the bytes read ahead are gone.
#include "SocketReadAhead.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "NmMsg.h"
#include "NmTestClient.h"
#include "SocketPair.h"

namespace {

using quorl::test::makeMsg;
using quorl::test::SocketPair;
using quorl::test::writeAll;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

TEST(SocketReadAhead, HandsOutTheStreamInOrderForEverySizeAsked) {
  struct Case {
    const char* what;
    size_t capacity;
    size_t sent;
    std::vector<size_t> asks;  // repeated until the bytes are all taken
  };
  const Case cases[] = {
      {"headers and payloads", 64, 1000, {28, 5, 28, 100}},
      {"one byte at a time", 16, 100, {1}},
      {"asks as large as the buffer go straight through", 32, 500, {32, 7, 64}},
      {"a read-ahead larger than what waits", 4096, 300, {10, 290}},
  };
  for (const Case& c : cases) {
    SocketPair sp;
    const std::string sent = pattern(c.sent);
    writeAll(sp.a(), sent);
    ::shutdown(sp.a(), SHUT_WR);
    SocketReadAhead ahead(c.capacity);
    std::string got;
    for (size_t i = 0; got.size() < sent.size(); ++i) {
      size_t ask = c.asks[i % c.asks.size()];
      std::string buf(ask, '\0');
      ssize_t n = ahead.read(sp.b(), &buf[0], ask);
      ASSERT_GT(n, 0) << c.what;
      ASSERT_LE(static_cast<size_t>(n), ask) << c.what;
      got.append(buf, 0, static_cast<size_t>(n));
    }
    EXPECT_EQ(sent, got) << c.what;
    EXPECT_EQ(0u, ahead.buffered()) << c.what;
    char b;
    EXPECT_EQ(0, ahead.read(sp.b(), &b, 1)) << c.what << ": the end of the stream after the bytes";
  }
}

TEST(SocketReadAhead, NothingWaitingIsReportedOnlyAfterTheBytesReadAhead) {
  SocketPair sp;
  ::fcntl(sp.b(), F_SETFL, ::fcntl(sp.b(), F_GETFL) | O_NONBLOCK);
  SocketReadAhead ahead(1024);
  char buf[8];
  errno = 0;
  EXPECT_EQ(-1, ahead.read(sp.b(), buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);
  writeAll(sp.a(), "abcdefghij");
  ASSERT_EQ(4, ahead.read(sp.b(), buf, 4));
  EXPECT_EQ(6u, ahead.buffered());
  ASSERT_EQ(6, ahead.read(sp.b(), buf, sizeof buf));
  EXPECT_EQ("efghij", std::string(buf, 6));
  EXPECT_EQ(-1, ahead.read(sp.b(), buf, sizeof buf));
  EXPECT_EQ(EAGAIN, errno);
}

// Messages framed through a read-ahead are the messages sent, empty and
// larger-than-the-buffer payloads included, none lost between two reads.
TEST(SocketReadAhead, MessagesReadThroughItAreThoseSent) {
  SocketPair sp;
  std::string wire;
  std::vector<std::string> payloads = {"", "one", pattern(5000), pattern(70000), "last"};
  for (size_t i = 0; i < payloads.size(); ++i) {
    wire += makeMsg(3, 4, 0x05000010 + static_cast<int>(i), 3, 10001, 1, payloads[i]).encode();
  }
  std::thread writer([&] { writeAll(sp.a(), wire); });
  SocketReadAhead ahead;
  for (size_t i = 0; i < payloads.size(); ++i) {
    NmMsg m;
    ASSERT_TRUE(m.readMsg(sp.b(), ahead)) << i;
    EXPECT_EQ(0x05000010 + static_cast<int>(i), m.getSequence()) << i;
    EXPECT_EQ(payloads[i], m.getPayload()) << i;
  }
  writer.join();
  EXPECT_EQ(0u, ahead.buffered());
}

}  // namespace
