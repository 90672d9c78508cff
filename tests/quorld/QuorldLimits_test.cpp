// The central daemon's bounds against a local client, black-box: a client
// that stops reading cannot make the hub hold its messages without end, a
// connection that has not registered can send only small messages, and
// connections that never register give their poll slots back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "QuorldFixture.h"

using namespace quorl::test;

namespace {

std::unique_ptr<NmTestClient> client(uint16_t port, int32_t type) {
  auto c = std::make_unique<NmTestClient>();
  EXPECT_TRUE(c->connect(port));
  EXPECT_TRUE(c->registerAs(type).has_value()) << "registration as type " << type;
  return c;
}

bool isReply(const TestNmMsg& m) {
  return m.command == nm::NM_REPLY;
}

// The raw 28-byte header of a message announcing `length` payload bytes.
std::string headerAnnouncing(int32_t command, int32_t sub, int32_t length) {
  std::string h = makeMsg(command, sub, 0x0500000A, 0, 0).encode();
  std::string len = int32Bytes(length);
  h.replace(24, 4, len);
  return h;
}

}  // namespace

TEST(QuorldLimits, ClientThatStopsReadingIsClosedOnceItsOutQueueIsFull) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto stuck = client(f.port(), nm::QUORL_TOPO);
  auto sender = client(f.port(), nm::QUORL_EIO);
  const int32_t stuck_id = stuck->clientId();
  // Far more than the 64 MiB bound and what the kernel buffers hold.
  std::string big(1024 * 1024, 'z');
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(sender->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, sender->nextSequence(),
                                     sender->clientId(), stuck_id, nm::SEND, big)))
        << i;
  }
  ASSERT_TRUE(f.quorld().waitTrace("the client is not reading, closing it.", 10000));
  EXPECT_EQ(f.quorld().countTrace("the client is not reading, closing it."), 1);

  // The stuck client's record is gone: a request to it is answered as such.
  ASSERT_TRUE(sender->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, sender->nextSequence(),
                                   sender->clientId(), stuck_id, nm::SEND, "after")));
  auto r = sender->waitFor(
      [](const TestNmMsg& m) { return m.command == nm::NM_REPLY && m.sub_command == nm::EXPLORE; },
      10000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->payload, int32Bytes(nm::NM_FAIL_DEVICE_NOT_FOUND));
  // Its connection has been closed: what it reads now ends.
  EXPECT_TRUE(stuck->peerClosed(20000));
  ASSERT_TRUE(f.quorld().process().running());
  NmTestClient later;
  ASSERT_TRUE(later.connect(f.port()));
  EXPECT_TRUE(later.registerAs(nm::QUORL_TOPO));
}

TEST(QuorldLimits, UnregisteredConnectionMaySendOnlySmallMessages) {
  QuorldFixture f;
  ASSERT_TRUE(f.start("0.01"));  // 200 ms to register
  struct Case {
    const char* what;
    std::string bytes;
    bool closed;  // the connection is closed at once
    bool answer;  // an answer comes before anything else
  } cases[] = {
      {"registration",
       makeMsg(nm::NEW_PLUGIN, nm::REGISTER, 0x0500000A, 0, 0, nm::SEND, int32Bytes(nm::QUORL_EIO))
           .encode(),
       false, true},
      {"version query", makeMsg(nm::NEW_PLUGIN, nm::QUERY_RPM, 0x0500000B, 0, 0).encode(), false,
       true},
      {"64 bytes",
       makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x0500000C, 0, 1, nm::SEND, std::string(64, 'a'))
           .encode(),
       false, false},
      {"65 bytes",
       makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x0500000D, 0, 1, nm::SEND, std::string(65, 'a'))
           .encode(),
       true, false},
      {"a registration of 65 bytes",
       makeMsg(nm::NEW_PLUGIN, nm::REGISTER, 0x0500000E, 0, 0, nm::SEND, std::string(65, 'a'))
           .encode(),
       true, false},
      {"16 MiB announced, none sent", headerAnnouncing(nm::APPL_QUERY, nm::EXPLORE, 16 << 20), true,
       false},
  };
  for (const auto& c : cases) {
    NmTestClient n;
    ASSERT_TRUE(n.connect(f.port()));
    ASSERT_TRUE(n.sendRaw(c.bytes)) << c.what;
    if (c.answer) {
      EXPECT_TRUE(n.waitFor(isReply, 5000)) << c.what;
    } else if (c.closed) {
      EXPECT_TRUE(n.peerClosed(150)) << c.what;  // well before the 200 ms limit
    } else {
      EXPECT_TRUE(n.quietFor(100)) << c.what;
      EXPECT_FALSE(n.peerClosed(1)) << c.what;
    }
  }
  EXPECT_EQ(f.quorld().countTrace("has not registered and announced a payload above 64 bytes"), 3);
  // Once registered, a connection may send large messages.
  auto big = client(f.port(), nm::QUORL_EIO);
  auto topo = client(f.port(), nm::QUORL_TOPO);
  ASSERT_TRUE(big->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, big->nextSequence(), big->clientId(),
                                topo->clientId(), nm::SEND, std::string(1 << 20, 'b'))));
  auto got = topo->waitFor([](const TestNmMsg& m) { return m.command == nm::APPL_QUERY; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload.size(), 1u << 20);
}

TEST(QuorldLimits, IdleConnectionsGiveTheirPollSlotsBack) {
  // 20 s scaled by 0.05: connections that do not register go after 1 s.
  QuorldFixture f;
  ASSERT_TRUE(f.start("0.05"));
  auto served = client(f.port(), nm::QUORL_TOPO);
  std::vector<std::unique_ptr<NmTestClient>> idle;
  for (int i = 0; i < 600; ++i) {
    idle.push_back(std::make_unique<NmTestClient>());
    ASSERT_TRUE(idle.back()->connect(f.port())) << i;
  }
  // A new client gets in once the idle ones are closed, within the limit
  // and a margin; until then it may find every slot taken.
  auto start = std::chrono::steady_clock::now();
  bool registered = false;
  while (!registered && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    NmTestClient n;
    if (n.connect(f.port()) && n.registerAs(nm::QUORL_EIO, 0, 500)) {
      registered = true;
      // The registered client outlives the limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      EXPECT_FALSE(n.peerClosed(1));
    }
  }
  EXPECT_TRUE(registered);
  EXPECT_GT(f.quorld().countTrace("has not registered within 20 s, closing it."), 400);
  for (auto& c : idle) EXPECT_TRUE(c->peerClosed(3000));
  // A registered client is never closed for it.
  EXPECT_FALSE(served->peerClosed(1));
  ASSERT_TRUE(f.quorld().process().running());
}
