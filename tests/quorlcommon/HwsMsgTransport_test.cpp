// HwsMsg transport: packets crossing a socketpair one byte at a time with the
// resumable and the blocking operations, the end of the stream in each phase
// of a read, busy messages, refused framing, and writes that resume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "HwsMsg.h"
#include "SockStream.h"
#include "SocketPair.h"
#include "TestRoot.h"

namespace {

using quorl::test::SocketPair;

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// A reply packet with `n` payload bytes (values 0, 1, 2, ...).
std::string packet(size_t n, int minor = 0x61) {
  std::string p;
  for (size_t i = 0; i < n; ++i) p += static_cast<char>(i * 7 + 1);
  return bytes({0xAB, 0xAB, 0xAB, 0xAB, 0x50, minor, int(n & 0xFF), int(n >> 8 & 0xFF), 0x10, 0, 0,
                0, 0x2C, 0x01}) +
         std::string(16, '\x05') + p;
}

TEST(HwsMsgTransport, ReadMsgCompletesOnTheLastOfOneByteWrites) {
  for (size_t n : {size_t(0), size_t(1), size_t(40)}) {
    SocketPair sp;
    quorl::test::setNonBlocking(sp.b());
    std::string wire = packet(n);
    HwsMsg m;
    for (size_t i = 0; i < wire.size(); ++i) {
      quorl::test::writeAll(sp.a(), wire.substr(i, 1));
      bool done = m.readMsg(sp.b());
      EXPECT_EQ(i + 1 == wire.size(), done) << "payload " << n << ", byte " << i;
      // Nothing more is there: the next call waits for more without failing.
      if (!done) {
        EXPECT_FALSE(m.readMsg(sp.b()));
      }
    }
    EXPECT_EQ(HwsMsg::MSG_STATE_FULL, m.getState());
    EXPECT_EQ(wire, m.getPacket());
    EXPECT_EQ(n, m.getPayload().size());
  }
}

TEST(HwsMsgTransport, ReadMsgLeavesTheNextPacketInTheSocket) {
  SocketPair sp;
  quorl::test::setNonBlocking(sp.b());
  std::string first = packet(3, 0x61), second = packet(0, 0x62);
  quorl::test::writeAll(sp.a(), first + second);
  HwsMsg a, b;
  ASSERT_TRUE(a.readMsg(sp.b()));
  EXPECT_EQ(first, a.getPacket());
  ASSERT_TRUE(b.readMsg(sp.b()));
  EXPECT_EQ(second, b.getPacket());
}

TEST(HwsMsgTransport, EndOfStreamInEachPhaseIsReportedAtOnce) {
  struct Case {
    const char* name;
    size_t sent;
  };
  std::string wire = packet(10);
  Case cases[] = {{"before the first byte", 0},
                  {"inside the header", 12},
                  {"after the header", 30},
                  {"inside the payload", 33}};
  for (const Case& c : cases) {
    SocketPair sp;
    quorl::test::setNonBlocking(sp.b());
    quorl::test::writeAll(sp.a(), wire.substr(0, c.sent));
    sp.closeA();
    HwsMsg m;
    int thrown = 0;
    try {
      m.readMsg(sp.b());
    } catch (int e) {
      thrown = e;
    }
    EXPECT_EQ(-1, thrown) << c.name;
    EXPECT_EQ(HwsMsg::MSG_STATE_EMPTY, m.getState()) << c.name;
  }
}

TEST(HwsMsgTransport, WriteMsgCrossesToAPeerReadingOneByteAtATime) {
  SocketPair sp;
  quorl::test::setNonBlocking(sp.a());
  // A small send buffer and a large payload make the write resume many times.
  int small = 4096;
  setsockopt(sp.a(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  HwsMsg built;
  built.msgGetCecName(1, 2, 3);
  std::string payload(65535, 'x');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  std::string hdr = built.getPacket().substr(0, 30);
  hdr[6] = static_cast<char>(0xFF);
  hdr[7] = static_cast<char>(0xFF);
  HwsMsg m(hdr, payload);

  std::string got;
  std::thread reader([&] {
    char c;
    while (got.size() < 30 + payload.size() && read(sp.b(), &c, 1) == 1) got += c;
  });
  int calls = 0;
  while (!m.writeMsg(sp.a())) {
    ++calls;
    EXPECT_EQ(HwsMsg::MSG_STATE_WRITING, m.getState());
    usleep(100);
  }
  reader.join();
  EXPECT_GT(calls, 0);
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, m.getState());
  EXPECT_EQ(hdr + payload, got);
}

TEST(HwsMsgTransport, WriteMsgStatesAndRefusals) {
  SocketPair sp;
  HwsMsg empty;
  EXPECT_FALSE(empty.writeMsg(sp.a()));

  HwsMsg request;
  request.msgQueryCecs();
  HwsMsg queued(request);  // full once copied
  int thrown = 0;
  try {
    queued.writeMsg(-1);
  } catch (int e) {
    thrown = e;
  }
  EXPECT_EQ(-1, thrown);
  ASSERT_TRUE(queued.writeMsg(sp.a()));
  EXPECT_EQ(queued.getPacket(), quorl::test::readExactly(sp.b(), 34));

  // A header whose length does not frame the payload is refused before any
  // byte goes out.
  std::string hdr = packet(4).substr(0, 30);
  for (const std::string& payload : {std::string("abc"), std::string("abcde")}) {
    HwsMsg bad(hdr, payload);
    thrown = 0;
    try {
      bad.writeMsg(sp.a());
    } catch (int e) {
      thrown = e;
    }
    EXPECT_EQ(-1, thrown) << payload.size();
    EXPECT_EQ(-1, bad.sendMsg(sp.a())) << payload.size();
  }
  quorl::test::setNonBlocking(sp.b());
  EXPECT_EQ("", quorl::test::readAvailable(sp.b()));
}

TEST(HwsMsgTransport, BusyInTheOtherDirectionThrows) {
  SocketPair sp;
  quorl::test::setNonBlocking(sp.b());
  quorl::test::writeAll(sp.a(), packet(4).substr(0, 10));
  HwsMsg reading;
  EXPECT_FALSE(reading.readMsg(sp.b()));
  EXPECT_EQ(HwsMsg::MSG_STATE_READING, reading.getState());
  int thrown = 0;
  try {
    reading.writeMsg(sp.b());
  } catch (int e) {
    thrown = e;
  }
  EXPECT_EQ(-1, thrown);
  EXPECT_EQ(HwsMsg::MSG_STATE_READING, reading.getState());

  // A write that stopped midway: a read on the same message is refused.
  SocketPair full;
  quorl::test::setNonBlocking(full.a());
  int small = 4096;
  setsockopt(full.a(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string big = packet(60000);
  HwsMsg writing(big);
  ASSERT_FALSE(writing.writeMsg(full.a()));
  ASSERT_EQ(HwsMsg::MSG_STATE_WRITING, writing.getState());
  thrown = 0;
  try {
    writing.readMsg(full.a());
  } catch (int e) {
    thrown = e;
  }
  EXPECT_EQ(-1, thrown);
}

TEST(HwsMsgTransport, BlockingSendPutsTheWholePacketInOneWrite) {
  // On a packet socket every write is a record of its own, so one record per
  // packet shows that header and payload did not go out apart (written apart,
  // the payload waits on TCP for the peer's delayed acknowledgement).
  int fd[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd));
  for (size_t n : {size_t(0), size_t(40), size_t(1000)}) {
    std::string wire = packet(n);
    HwsMsg m(wire);
    EXPECT_EQ(0, m.sendMsg(fd[0]));
    std::string got(2000, '\0');
    ssize_t r = ::recv(fd[1], &got[0], got.size(), MSG_DONTWAIT);
    ASSERT_EQ(static_cast<ssize_t>(wire.size()), r) << n;
    got.resize(static_cast<size_t>(r));
    EXPECT_EQ(wire, got);
  }
  ::close(fd[0]);
  ::close(fd[1]);
}

TEST(HwsMsgTransport, APacketCutShortByATimeOutLeavesTheStreamShut) {
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.01");  // the 4 s limit becomes 40 ms
  SocketPair sp;
  quorl::test::setNonBlocking(sp.a());
  int small = 4096;
  setsockopt(sp.a(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  HwsMsg big(packet(60000));  // more than the socket buffers hold
  EXPECT_EQ(SockStream::SOCKSTREAM_TIMEOUT, big.sendMsg(sp.a()));
  quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  // The peer gets the part that went out, then the end of the stream, never
  // the start of another packet glued to the cut one.
  std::string got = quorl::test::readExactly(sp.b(), 70000, 2000);
  EXPECT_LT(got.size(), size_t{60030});
  HwsMsg next(packet(8));
  EXPECT_NE(0, next.sendMsg(sp.a()));
}

TEST(HwsMsgTransport, WriteToAClosedPeerThrowsTheErrorWithoutSignal) {
  SocketPair sp;
  sp.closeB();
  HwsMsg m(packet(8));
  int thrown = 0;
  try {
    m.writeMsg(sp.a());
  } catch (int e) {
    thrown = e;
  }
  EXPECT_EQ(EPIPE, thrown);
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, m.getState());
}

TEST(HwsMsgTransport, BlockingSendAndReceiveCrossOneByteAtATime) {
  SocketPair sp;
  std::string wire = packet(25);
  // The peer trickles the packet; receiveMsg waits for each byte.
  std::thread trickle([&] {
    for (char c : wire) {
      quorl::test::writeAll(sp.a(), std::string(1, c));
      usleep(200);
    }
  });
  HwsMsg in;
  EXPECT_EQ(0, in.receiveMsg(sp.b(), 5));
  trickle.join();
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, in.getState());
  EXPECT_EQ(wire, in.getPacket());

  // The other way: sendMsg writes, the peer reads byte by byte.
  HwsMsg out;
  out.msgGetCecState(4, 0x10, 10001);
  std::string got;
  std::thread reader([&] {
    char c;
    while (got.size() < 54 && read(sp.a(), &c, 1) == 1) got += c;
  });
  EXPECT_EQ(0, out.sendMsg(sp.b()));
  reader.join();
  EXPECT_EQ(out.getPacket(), got);
  EXPECT_EQ(HwsMsg::MSG_STATE_FULL, out.getState());

  // An empty payload goes out as the 30 header bytes alone.
  HwsMsg mode;
  mode.msgHwsModeQuery();
  EXPECT_EQ(0, mode.sendMsg(sp.b()));
  EXPECT_EQ(mode.getPacket(), quorl::test::readExactly(sp.a(), 30));
  quorl::test::setNonBlocking(sp.a());
  EXPECT_EQ("", quorl::test::readAvailable(sp.a()));
}

TEST(HwsMsgTransport, BlockingReceiveFailsAtOnceWhenThePeerCloses) {
  for (size_t sent : {size_t(0), size_t(20), size_t(32)}) {
    SocketPair sp;
    quorl::test::writeAll(sp.a(), packet(5).substr(0, sent));
    sp.closeA();
    HwsMsg m;
    EXPECT_EQ(-1, m.receiveMsg(sp.b(), 20)) << sent;
    EXPECT_EQ(HwsMsg::MSG_STATE_EMPTY, m.getState()) << sent;
  }
}

}  // namespace
