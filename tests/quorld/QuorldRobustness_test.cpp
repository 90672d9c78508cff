// The central daemon against hostile and careless clients, black-box: a
// seeded storm of random frames, garbage, truncated messages, huge lengths
// and hang-ups from several clients at once, and a storm of connections
// past the poll array's 512 slots. Afterwards the hub must still run and
// route, must hold no descriptor of a closed connection and no client
// record that routes to one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "QuorldFixture.h"

using namespace quorl::test;

namespace {

// The sockets process `pid` holds open. Files are left out: the daemon's
// trace writers open and close theirs on their own schedule.
int openSockets(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[64] = {};
    std::string link = dir + "/" + e->d_name;
    ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)).rfind("socket:", 0) == 0) ++n;
  }
  ::closedir(d);
  return n;
}

// Waits until quorld holds exactly `want` sockets; the last count seen.
constexpr int kHubSockets = 2;

int waitSockets(pid_t pid, int want, int timeout_ms = 5000) {
  int n = -1;
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    n = openSockets(pid);
    if (n == want) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return n;
}

bool isExplore(const TestNmMsg& m) {
  return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
}

// A topology daemon and an I/O client exchange one request and its reply
// through the hub.
void expectRoutes(uint16_t port) {
  NmTestClient topo, io;
  ASSERT_TRUE(topo.connect(port));
  ASSERT_TRUE(topo.registerAs(nm::QUORL_TOPO));
  ASSERT_TRUE(io.connect(port));
  ASSERT_TRUE(io.registerAs(nm::QUORL_EIO));
  ASSERT_TRUE(io.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, io.nextSequence(), io.clientId(),
                              topo.clientId(), nm::SEND, "still there?")));
  auto req = topo.waitFor(isExplore);
  ASSERT_TRUE(req);
  TestNmMsg rep = *req;
  rep.command = nm::DEV_REPLY;
  rep.state = nm::REPLY;
  ASSERT_TRUE(topo.send(rep));
  EXPECT_TRUE(io.waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_REPLY; }));
}

// Random frames from a fixed seed; the values lean towards the ones the hub
// tells apart (its commands, sub-commands, ids and states).
class FrameMaker {
 public:
  explicit FrameMaker(uint32_t seed) : rng_(seed) {}

  uint32_t below(uint32_t n) { return rng_() % n; }

  int32_t id(const std::vector<int32_t>& known) {
    switch (below(6)) {
      case 0:
        return 0;
      case 1:
        return -1;
      case 2:
        return known.empty() ? 1 : known[below(static_cast<uint32_t>(known.size()))];
      case 3:
        return 10000 + static_cast<int32_t>(below(12));
      case 4:
        return static_cast<int32_t>(below(40));
      default:
        return static_cast<int32_t>(rng_());
    }
  }

  std::string payload() {
    switch (below(5)) {
      case 0:
        return "";
      case 1:
        return int32Bytes(static_cast<int32_t>(below(14)));  // a plug-in type
      case 2:
        return " 10.0.0." + std::to_string(below(6)) + " bad\t" + std::string(1, '\0') + "1.2";
      default: {
        std::string s(below(200), '\0');
        for (auto& c : s) c = static_cast<char>(rng_());
        return s;
      }
    }
  }

  TestNmMsg frame(const std::vector<int32_t>& known) {
    static const int32_t kSubs[] = {nm::REGISTER,
                                    nm::QUERY_RPM,
                                    nm::EXPLORE,
                                    nm::UPDATE_DEV_MAP,
                                    nm::IO_IDENTIFY,
                                    nm::GET_DEVICE_ID,
                                    nm::SWITCH_DOWN,
                                    nm::SWITCH_UP,
                                    nm::SWITCH_REMOVED,
                                    nm::REFRESH_TOPO,
                                    nm::IO_GET_PRODUCTNAME_SERIAL};
    TestNmMsg m;
    m.command = static_cast<int32_t>(below(12));
    m.sub_command = below(4) == 0 ? static_cast<int32_t>(rng_()) : kSubs[below(11)];
    m.sequence = static_cast<int32_t>(rng_());
    m.source_id = id(known);
    m.destination = id(known);
    m.state = static_cast<int32_t>(below(13));
    m.payload = payload();
    return m;
  }

  std::string garbage() {
    std::string s(1 + below(64), '\0');
    for (auto& c : s) c = static_cast<char>(rng_());
    return s;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

TEST(QuorldRobustness, RandomFramesGarbageAndHangUpsLeaveTheHubServingAndClean) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  pid_t pid = f.quorld().process().pid();
  // The hub's own sockets: its listener and the hardware server. The
  // launcher's readiness probe may still be open a moment after steady state.
  const int baseline = waitSockets(pid, kHubSockets);
  ASSERT_EQ(baseline, kHubSockets);

  const int32_t kTypes[] = {nm::QUORL_TOPO,
                            nm::QUORL_SMD,
                            nm::QUORL_FSPD,
                            nm::QUORL_EIO,
                            nm::QUORL_EIOD,
                            nm::QUORL_BPCD,
                            42};
  constexpr int kClients = 7;
  FrameMaker mk(20261222);
  std::vector<std::unique_ptr<NmTestClient>> clients(kClients);
  std::vector<int32_t> ids;
  int32_t highest_id = 0;
  auto fresh = [&](int i) {
    clients[i] = std::make_unique<NmTestClient>();
    ASSERT_TRUE(clients[i]->connect(f.port()));
    // Every other reconnection stays unregistered.
    if (mk.below(2) == 0) {
      auto ack = clients[i]->registerAs(kTypes[mk.below(7)]);
      ASSERT_TRUE(ack);
      ids.push_back(ack->source_id);
    }
  };
  for (int i = 0; i < kClients; ++i) fresh(i);

  for (int step = 0; step < 400; ++step) {
    int i = static_cast<int>(mk.below(kClients));
    NmTestClient& c = *clients[i];
    uint32_t what = mk.below(20);
    if (what < 14) {
      c.send(mk.frame(ids));
    } else if (what == 14) {  // garbage: the stream is lost
      c.sendRaw(mk.garbage());
      c.close();
      fresh(i);
    } else if (what == 15) {  // part of a message, then a hang-up
      std::string bytes = mk.frame(ids).encode();
      c.sendRaw(bytes.substr(0, 1 + mk.below(static_cast<uint32_t>(bytes.size()) - 1)));
      c.close();
      fresh(i);
    } else if (what == 16) {  // a length no peer sends
      std::string head = mk.frame(ids).encode().substr(0, nm::HEADER_BYTES - 4);
      int32_t len = mk.below(2) == 0 ? -1 - static_cast<int32_t>(mk.below(1000))
                                     : (16 << 20) + 1 + static_cast<int32_t>(mk.below(1000));
      c.sendRaw(head + int32Bytes(len));
      EXPECT_TRUE(c.peerClosed(3000)) << "step " << step;
      fresh(i);
    } else if (what == 17) {  // a plain hang-up
      c.close();
      fresh(i);
    } else {
      c.drain();
    }
    for (int32_t id : ids) highest_id = std::max(highest_id, id);
    ASSERT_TRUE(f.quorld().process().running()) << "step " << step;
  }

  // What the hub sent was framed whole: every client's stream decodes.
  for (auto& c : clients) {
    c->drain();
    if (c->connected()) {
      EXPECT_FALSE(c->peerClosed(0));
    }
  }
  // Registrations inside the random frames took ids too.
  for (auto& c : clients) {
    while (auto m = c->receive(1)) {
      if (m->command == nm::NM_REPLY && m->sub_command == nm::REGISTER)
        highest_id = std::max(highest_id, m->source_id);
    }
  }
  clients.clear();

  ASSERT_TRUE(f.quorld().process().running());
  EXPECT_EQ(waitSockets(pid, baseline), baseline);

  // No record of a closed connection routes anywhere: a request to any id
  // handed out so far is answered as not found.
  NmTestClient io;
  ASSERT_TRUE(io.connect(f.port()));
  auto ack = io.registerAs(nm::QUORL_EIO);
  ASSERT_TRUE(ack);
  for (int32_t id = 1; id < ack->source_id && id <= highest_id + 8; ++id) {
    ASSERT_TRUE(
        io.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, io.nextSequence(), io.clientId(), id)));
    auto r = io.waitFor([](const TestNmMsg& m) { return m.command == nm::NM_REPLY; });
    ASSERT_TRUE(r) << "client id " << id;
    EXPECT_EQ(r->payloadInt(), nm::NM_FAIL_DEVICE_NOT_FOUND) << "client id " << id;
  }
  io.close();
  expectRoutes(f.port());
}

TEST(QuorldRobustness, ConnectionStormPastThePollArrayIsServedOrClosedAndLeavesNothing) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());  // start-up has closed what it opened for itself
  pid_t pid = f.quorld().process().pid();
  // The hub's own sockets: its listener and the hardware server. The
  // launcher's readiness probe may still be open a moment after steady state.
  const int baseline = waitSockets(pid, kHubSockets);
  ASSERT_EQ(baseline, kHubSockets);

  // More connections than the poll array has slots, all held open at once.
  // Those past the array are closed at once; the others stay and are served.
  constexpr int kConnections = 560;
  std::vector<std::unique_ptr<NmTestClient>> storm;
  int served = 0, closed = 0;
  for (int i = 0; i < kConnections; ++i) {
    storm.push_back(std::make_unique<NmTestClient>());
    NmTestClient& c = *storm.back();
    ASSERT_TRUE(c.connect(f.port())) << i;
    // A connection past the array is closed at once, so a long wait only
    // matters for a served one whose answer is slow on a loaded machine.
    if (c.registerAs(nm::QUORL_EIO, 0, 15000)) {
      ++served;
    } else {
      EXPECT_TRUE(c.peerClosed(5000)) << i;
      ++closed;
    }
  }
  EXPECT_GT(served, 400);
  EXPECT_GT(closed, 0);
  EXPECT_EQ(served + closed, kConnections);
  EXPECT_LE(openSockets(pid), baseline + served);
  ASSERT_TRUE(f.quorld().process().running());

  storm.clear();
  EXPECT_EQ(waitSockets(pid, baseline), baseline);
  expectRoutes(f.port());
}

TEST(QuorldRobustness, HardwareServerGarbageIsTracedAndDiscoveryGoesOn) {
  struct Case {
    const char* what;
    const char* fault;
    bool steady;        // discovery still reaches STEADY; else the connection is lost
    const char* trace;  // a line quorld must write, or ""
  } cases[] = {
      {"unknown major on the service-processor list",
       "fault major count=1 major=0x10 minor=0x20 code=0x77", true,
       "ERROR: Received unrecognized HWS message major=0x77"},
      {"switch list cut inside an address", "fault short count=1 major=0x10 minor=0x3B code=3",
       true, ""},
      {"empty mode reply", "fault short count=1 major=0x10 minor=0x40 code=0", true,
       "ERROR: Invalid payload length 0"},
      {"every service-processor data reply empty",
       "fault short count=0 major=0x10 minor=0x23 code=0", true, ""},
      {"every service-processor data reply one byte",
       "fault short count=0 major=0x10 minor=0x23 code=1", true, ""},
      {"console list with a wrong begin marker", "fault badbop count=1 major=0x10 minor=0x26", true,
       ""},
      {"console list one byte at a time", "fault split count=1 major=0x10 minor=0x26", true, ""},
      {"half a data reply, then a close", "fault truncate count=1 major=0x10 minor=0x23", false,
       "FATAL ERROR: "},
  };
  for (const auto& c : cases) {
    QuorldFixture f;
    ASSERT_TRUE(f.sim().start()) << c.what;
    ASSERT_TRUE(f.simControl(c.fault)) << c.what;
    // Without waiting for the listening socket: quorld may end before.
    ASSERT_TRUE(f.quorld().start(f.sim().port(), "0.001", c.steady)) << c.what;
    if (c.steady) {
      ASSERT_TRUE(f.waitSteady()) << c.what;
      expectRoutes(f.port());
      EXPECT_TRUE(f.quorld().process().running()) << c.what;
    } else {
      // The close read (4), a reset because the server left requests
      // unread (3), or a request written after the close (6).
      int code = f.quorld().waitExit(10000);
      EXPECT_TRUE(code == 4 || code == 3 || code == 6) << c.what << ": " << code;
    }
    if (*c.trace != '\0') {
      EXPECT_TRUE(f.quorld().waitTrace(c.trace, 1000)) << c.what;
    }
  }
}

TEST(QuorldRobustness, ClientsStoppedInsideAMessageDoNotHoldTheHub) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  // One stops inside the header, one inside the payload, one before
  // registering; none of them sends another byte.
  std::string frame = makeMsg(nm::APPL_QUERY, nm::EXPLORE, 7, 1, 1, nm::SEND, "payload").encode();
  NmTestClient in_header, in_payload, unregistered;
  ASSERT_TRUE(in_header.connect(f.port()));
  ASSERT_TRUE(in_header.registerAs(nm::QUORL_EIO));
  ASSERT_TRUE(in_header.sendRaw(frame.substr(0, 10)));
  ASSERT_TRUE(in_payload.connect(f.port()));
  ASSERT_TRUE(in_payload.registerAs(nm::QUORL_EIO));
  ASSERT_TRUE(in_payload.sendRaw(frame.substr(0, nm::HEADER_BYTES + 3)));
  ASSERT_TRUE(unregistered.connect(f.port()));
  ASSERT_TRUE(unregistered.sendRaw(frame.substr(0, 5)));
  for (int i = 0; i < 20; ++i) expectRoutes(f.port());
  EXPECT_TRUE(f.quorld().process().running());
}
