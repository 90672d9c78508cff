// The central daemon's client side, black-box: registration and
// acknowledgements, routing by client and device id, the destination-0
// gate, notices, framing edge cases and a client that never reads. Every
// test runs the real quorld against the hardware-server simulator and talks
// to it with the tests' own message client.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "QuorldFixture.h"

using namespace quorl::test;

namespace {

bool isReply(const TestNmMsg& m) {
  return m.command == nm::NM_REPLY;
}
// The routed test requests (the switch daemon also receives identity
// queries, and every plug-in device-map notices, which these tests ignore).
bool isExplore(const TestNmMsg& m) {
  return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
}
bool isNotNotice(const TestNmMsg& m) {
  return !(m.command == nm::NM_ASYNC && m.sub_command == nm::UPDATE_DEV_MAP) &&
         !(m.command == nm::APPL_QUERY && m.sub_command == nm::IO_GET_PRODUCTNAME_SERIAL);
}
// True when nothing but notices arrives within `ms`.
bool nothingWithin(NmTestClient& c, int ms) {
  return !c.waitFor(isNotNotice, ms).has_value();
}

// A client registered as `type`; the test fails when registration fails.
std::unique_ptr<NmTestClient> client(uint16_t port, int32_t type) {
  auto c = std::make_unique<NmTestClient>();
  EXPECT_TRUE(c->connect(port));
  EXPECT_TRUE(c->registerAs(type).has_value()) << "registration as type " << type;
  return c;
}

// Waits until process `pid` has stopped (a signal takes effect later than
// its sending returns).
bool waitStopped(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The devices of a full device map (registering as a topology client).
TestDeviceList deviceMap(uint16_t port) {
  NmTestClient topo;
  EXPECT_TRUE(topo.connect(port));
  auto ack = topo.registerAs(nm::QUORL_TOPO);
  TestDeviceList list;
  EXPECT_TRUE(ack && decodeDeviceList(ack->payload, list));
  return list;
}

int deviceOfType(const TestDeviceList& l, int32_t type) {
  for (const auto& d : l.devices) {
    if (d.type == type) return d.device_id;
  }
  return -1;
}

}  // namespace

TEST(QuorldRegistry, HandsOutIdsAndKeepsReturningClients) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  NmTestClient a, b;
  ASSERT_TRUE(a.connect(f.port()));
  auto ack = a.registerAs(nm::QUORL_TOPO);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->source_id, 1);
  EXPECT_EQ(ack->destination, 1);
  EXPECT_EQ(ack->state, nm::REPLIED);
  ASSERT_TRUE(b.connect(f.port()));
  EXPECT_EQ(b.registerAs(nm::QUORL_EIO)->source_id, 2);

  struct Case {
    const char* what;
    int32_t type;
    int32_t src;
    int32_t want_id;  // 0: a new id
  } cases[] = {
      {"same id and type, its connection open: new id", nm::QUORL_TOPO, 1, 0},
      {"same id, other type: new id", nm::QUORL_SMD, 1, 0},
      {"id -1: new id", nm::QUORL_FSPD, -1, 0},
      {"unknown id: new id", nm::QUORL_TOPO, 500, 0},
  };
  std::set<int32_t> seen = {1, 2};
  for (const auto& c : cases) {
    NmTestClient n;
    ASSERT_TRUE(n.connect(f.port()));
    auto r = n.registerAs(c.type, c.src);
    ASSERT_TRUE(r) << c.what;
    if (c.want_id != 0) {
      EXPECT_EQ(r->source_id, c.want_id) << c.what;
    } else {
      EXPECT_EQ(seen.count(r->source_id), 0u) << c.what;
      seen.insert(r->source_id);
    }
  }
}

TEST(QuorldRegistry, ReturningClientTakesItsIdOnlyFromAConnectionThatHasEnded) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto peer = client(f.port(), nm::QUORL_TOPO);
  NmTestClient x, y;
  ASSERT_TRUE(x.connect(f.port()) && y.connect(f.port()));
  ASSERT_TRUE(x.registerAs(nm::QUORL_EIO) && y.registerAs(nm::QUORL_EIO));
  // The hub serves its connections in descriptor order. The presenter is
  // the one with the lower descriptor, so that, once the holder has gone,
  // its registration is read in the same pass as the holder's hang-up,
  // before the hub has removed the holder's record.
  auto fdOf = [&](int32_t id) {
    std::string line = "Add new client-id=" + std::to_string(id) + ", fd=";
    std::string t = f.quorld().trace();
    size_t at = t.find(line);
    return at == std::string::npos ? -1 : std::stoi(t.substr(at + line.size()));
  };
  bool x_first = fdOf(x.clientId()) < fdOf(y.clientId());
  NmTestClient& presenter = x_first ? x : y;
  NmTestClient& holder = x_first ? y : x;
  const int32_t held = holder.clientId();
  const int32_t own = presenter.clientId();

  // While the holder's connection is open its id is not handed out again:
  // the presenter gets a new one, and the holder's requests and answers
  // stay its own.
  auto r = presenter.registerAs(nm::QUORL_EIO, held);
  ASSERT_TRUE(r);
  EXPECT_NE(r->source_id, held);
  ASSERT_TRUE(holder.send(
      makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x05000101, held, peer->clientId(), nm::SEND, "q")));
  auto got = peer->waitFor(isExplore);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source_id, held);
  TestNmMsg reply = *got;
  reply.command = nm::DEV_REPLY;
  reply.state = nm::REPLY;
  reply.payload = "for the holder";
  ASSERT_TRUE(peer->send(reply));
  auto back = holder.waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_REPLY; });
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload, "for the holder");
  EXPECT_TRUE(nothingWithin(presenter, 200));

  // The holder ends while the hub is stopped, and the presenter comes back
  // with its id: the hub sees the holder's connection ended and moves the
  // record, so answers for that id now reach the presenter.
  ASSERT_TRUE(f.quorld().process().signal(SIGSTOP));
  ASSERT_TRUE(waitStopped(f.quorld().process().pid()));
  holder.close();
  ASSERT_TRUE(presenter.send(makeMsg(nm::NEW_PLUGIN, nm::REGISTER, 0x05000102, held, 0, nm::SEND,
                                     int32Bytes(nm::QUORL_EIO))));
  ASSERT_TRUE(f.quorld().process().signal(SIGCONT));
  auto ack = presenter.waitFor(
      [](const TestNmMsg& m) { return m.command == nm::NM_REPLY && m.sub_command == nm::REGISTER; });
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->source_id, held);
  EXPECT_TRUE(f.quorld().waitTrace("Got REGISTER reconnect from client fd="));
  ASSERT_TRUE(presenter.send(
      makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x05000103, held, peer->clientId(), nm::SEND, "q2")));
  got = peer->waitFor(isExplore);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->source_id, held);
  EXPECT_NE(held, own);
}

TEST(QuorldRegistry, QueryRpmAnswersFirstWordWithoutTakingAnId) {
  QuorldFixture f;
  f.root().writeFile("/opt/qwt/data/QUORL_RPM", "  1.2.3 more text\n");
  // The querying connection never registers: at the default scale quorld's
  // registration deadline (20 ms) can close it between two queries on a
  // loaded machine.
  ASSERT_TRUE(f.start("0.05"));
  NmTestClient q;
  ASSERT_TRUE(q.connect(f.port()));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(q.send(makeMsg(nm::NEW_PLUGIN, nm::QUERY_RPM, 0x0500000A + i, 0, 0)));
    auto r = q.waitFor(isReply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->sub_command, nm::QUERY_RPM);
    EXPECT_EQ(r->sequence, 0x0500000A + i);
    EXPECT_EQ(r->payload, "1.2.3");
  }
  NmTestClient a;
  ASSERT_TRUE(a.connect(f.port()));
  EXPECT_EQ(a.registerAs(nm::QUORL_EIO)->source_id, 1);
}

TEST(QuorldRegistry, AcknowledgementBeforeSteadyIsEmptyForEveryType) {
  QuorldFixture f;
  f.holdInSync();
  ASSERT_TRUE(f.start());
  for (int32_t type : {nm::QUORL_SMD, nm::QUORL_FSPD, nm::QUORL_EIOD, nm::QUORL_EIO, nm::QUORL_TOPO,
                       nm::QUORL_BPCD, 42}) {
    NmTestClient c;
    ASSERT_TRUE(c.connect(f.port()));
    auto ack = c.registerAs(type);
    ASSERT_TRUE(ack) << type;
    EXPECT_TRUE(ack->payload.empty()) << type;
  }
}

TEST(QuorldRegistry, AcknowledgementInSteadyCarriesTheTypesDevices) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  TestDeviceList all = deviceMap(f.port());
  EXPECT_EQ(all.kind, nm::DEVICE_LIST_AND_TRELL_LIST);
  size_t switches = 0, fsps = 0;
  for (const auto& d : all.devices) {
    switches += d.type == nm::DEV_IB_SW;
    fsps += d.type == nm::DEV_CEC_FSP;
  }
  EXPECT_EQ(switches, f.fabricSwitches());
  EXPECT_GT(fsps, 0u);
  EXPECT_GT(all.consoles.size(), 0u);

  struct Case {
    int32_t type;
    int32_t dev_type;  // 0: empty payload
    size_t count;
  } cases[] = {{nm::QUORL_SMD, nm::DEV_IB_SW, switches},
               {nm::QUORL_FSPD, nm::DEV_CEC_FSP, fsps},
               {nm::QUORL_EIO, 0, 0},
               {nm::QUORL_EIOD, 0, 0},
               {nm::QUORL_BPCD, 0, 0},
               {42, 0, 0}};
  for (const auto& c : cases) {
    NmTestClient n;
    ASSERT_TRUE(n.connect(f.port()));
    auto ack = n.registerAs(c.type);
    ASSERT_TRUE(ack) << c.type;
    if (c.dev_type == 0) {
      EXPECT_TRUE(ack->payload.empty()) << c.type;
      continue;
    }
    TestDeviceList l;
    ASSERT_TRUE(decodeDeviceList(ack->payload, l)) << c.type;
    EXPECT_EQ(l.kind, nm::DEVICE_LIST);
    EXPECT_EQ(l.trell_count, 0);
    EXPECT_EQ(l.dev_bytes, 0);
    EXPECT_EQ(l.devices.size(), c.count);
    for (const auto& d : l.devices) {
      EXPECT_EQ(d.type, c.dev_type);
      EXPECT_EQ(d.client_id, n.clientId());  // the last registration of a type serves it
    }
  }
}

TEST(QuorldRouting, RoutesByClientOrDeviceIdAndAnswersWhenNoneServes) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  auto smd = client(f.port(), nm::QUORL_SMD);
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  TestDeviceList all = deviceMap(f.port());
  int sw = deviceOfType(all, nm::DEV_IB_SW);
  int fsp = deviceOfType(all, nm::DEV_CEC_FSP);  // no service-processor daemon serves it
  ASSERT_GT(sw, 0);
  ASSERT_GT(fsp, 0);

  struct Case {
    const char* what;
    int32_t dest;
    NmTestClient* receiver;  // nullptr: the requester gets NM_REPLY 24
  } cases[] = {
      {"client id present", topo->clientId(), topo.get()},
      {"client id absent", 777, nullptr},
      {"device id served", sw, smd.get()},
      {"device id without a serving client", fsp, nullptr},
      {"device id unknown", 99999, nullptr},
  };
  int32_t seq = 0x0600000A;
  for (const auto& c : cases) {
    // From the topology daemon (its sequences are kept) and from an I/O
    // client (whose sequences quorld renumbers).
    for (NmTestClient* from : {topo.get(), io.get()}) {
      if (from == c.receiver) continue;
      ++seq;
      ASSERT_TRUE(from->send(
          makeMsg(nm::APPL_QUERY, nm::EXPLORE, seq, from->clientId(), c.dest, nm::SEND, "pl")));
      if (c.receiver != nullptr) {
        auto got = c.receiver->waitFor(isExplore);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(got->destination, c.dest) << c.what;
        EXPECT_EQ(got->source_id, from->clientId()) << c.what;
        EXPECT_EQ(got->state, nm::SENT) << c.what;
        EXPECT_EQ(got->payload, "pl") << c.what;
        if (from == io.get()) {
          EXPECT_EQ((got->sequence >> 24) & 0xFF, nm::QUORL_QUORLD) << c.what;
        } else {
          EXPECT_EQ(got->sequence, seq) << c.what;
        }
        // The reply travels back by source id whatever its destination says.
        TestNmMsg reply = *got;
        reply.command = nm::DEV_REPLY;
        reply.state = nm::REPLY;
        reply.payload = "answer";
        ASSERT_TRUE(c.receiver->send(reply));
        auto back = from->waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_REPLY; });
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->payload, "answer");
        EXPECT_EQ(back->sequence, got->sequence);
      } else {
        auto r = from->waitFor(isReply);
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->state, nm::REPLIED) << c.what;
        EXPECT_EQ(r->sub_command, nm::EXPLORE) << c.what;
        EXPECT_EQ(r->destination, c.dest) << c.what;
        EXPECT_EQ(r->payload, int32Bytes(nm::NM_FAIL_DEVICE_NOT_FOUND)) << c.what;
      }
    }
  }
}

TEST(QuorldRouting, EventsAndNoticesGoToTheirDaemon) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  auto smd = client(f.port(), nm::QUORL_SMD);
  // Asked before the topology client registers, which so stays the newest.
  const int sw = deviceOfType(deviceMap(f.port()), nm::DEV_IB_SW);
  ASSERT_GT(sw, 0);
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);

  // A device event reaches the topology daemon whatever its destination.
  ASSERT_TRUE(smd->send(makeMsg(nm::DEV_ASYNC, nm::ASYNC, 0x0100000B, sw, 4242)));
  auto ev = topo->waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_ASYNC; });
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->destination, topo->clientId());
  EXPECT_EQ(ev->source_id, sw);

  // A refresh notice is dropped without a gateway and forwarded once one is
  // registered; a second gateway gets it only once the first has gone.
  ASSERT_TRUE(topo->send(makeMsg(nm::NM_ASYNC, nm::REFRESH_TOPO, 0x0600000C, topo->clientId(), 0)));
  auto iod1 = client(f.port(), nm::QUORL_EIOD);
  EXPECT_TRUE(nothingWithin(*iod1, 200));
  auto iod2 = client(f.port(), nm::QUORL_EIOD);
  auto isRefresh = [](const TestNmMsg& m) { return m.command == nm::NM_ASYNC; };
  ASSERT_TRUE(topo->send(makeMsg(nm::NM_ASYNC, nm::REFRESH_TOPO, 0x0600000D, topo->clientId(), 5)));
  auto refresh = iod1->waitFor(isRefresh);
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->sequence, 0x0600000D);
  EXPECT_EQ(refresh->destination, iod1->clientId());
  EXPECT_TRUE(nothingWithin(*iod2, 100));
  iod1->close();
  ASSERT_TRUE(f.quorld().waitTrace("takes over as QUORL_EIOD"));
  ASSERT_TRUE(topo->send(makeMsg(nm::NM_ASYNC, nm::REFRESH_TOPO, 0x0600000E, topo->clientId(), 5)));
  refresh = iod2->waitFor(isRefresh);
  ASSERT_TRUE(refresh);
  EXPECT_EQ(refresh->sequence, 0x0600000E);
  EXPECT_EQ(refresh->destination, iod2->clientId());

  // Commands without a route are dropped without an answer.
  ASSERT_TRUE(io->send(makeMsg(nm::APPL_CMD, nm::EXPLORE, 0x0500000E, io->clientId(), 1)));
  ASSERT_TRUE(io->send(makeMsg(nm::NM_REPLY, nm::EXPLORE, 0x0500000F, 555, 1, nm::REPLY)));
  EXPECT_TRUE(nothingWithin(*io, 200));
  EXPECT_TRUE(nothingWithin(*topo, 1));
}

TEST(QuorldRouting, DestinationZeroGateForwardsDeniesDropsOrAnswersNotSupported) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto io = client(f.port(), nm::QUORL_EIO);
  std::unique_ptr<NmTestClient> topo, smd;

  // UNSUPPORTED: a request the gate does not know is answered at once in
  // the denial's form, so its requester does not wait out its time-out.
  enum Want { FORWARD, DENY, DROP, UNSUPPORTED };
  struct Case {
    int32_t sub;
    int32_t state;
    Want none, topo_only, both;
  } cases[] = {
      {nm::IO_IDENTIFY, nm::SEND, DENY, DENY, FORWARD},
      {nm::IO_ADMIN, nm::SEND, DENY, DENY, FORWARD},
      {nm::EXPLORE_SW, nm::SEND, DENY, DENY, FORWARD},
      {nm::IO_READ_SW_TIME, nm::SEND, DENY, DENY, FORWARD},
      // SENT: as a program writing with NmMsg::writeMsg sends every request.
      {nm::IO_IDENTIFY, nm::SENT, DENY, DENY, FORWARD},
      {nm::EXPLORE_SW, nm::SENT, DENY, DENY, FORWARD},
      {nm::IO_SW_PARTITION, nm::REPLY, DROP, DROP, DROP},
      {nm::GET_DEVICE_ID, nm::SEND, DENY, FORWARD, FORWARD},
      {nm::GET_DEVICE_ID, nm::SENT, DENY, FORWARD, FORWARD},
      {nm::REPORT_DEVICE_ERROR, nm::SEND, DENY, FORWARD, FORWARD},
      {nm::READ_STATISTICS, nm::SEND, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {nm::IO_POWER, nm::SEND, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {nm::IO_POWER, nm::SENT, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {nm::IO_ASSIGN_MASTER, nm::SEND, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {nm::REFRESH_TOPO, nm::SEND, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {nm::EXPLORE, nm::SEND, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {4711, nm::SEND, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
      {-3, nm::SENT, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED},
  };
  for (int phase = 0; phase < 3; ++phase) {
    if (phase == 1) topo = client(f.port(), nm::QUORL_TOPO);
    if (phase == 2) smd = client(f.port(), nm::QUORL_SMD);
    for (const auto& c : cases) {
      Want want = phase == 0 ? c.none : phase == 1 ? c.topo_only : c.both;
      int32_t seq = io->nextSequence();
      ASSERT_TRUE(io->send(makeMsg(nm::APPL_QUERY, c.sub, seq, io->clientId(), 0, c.state, "x")));
      std::string what = "phase " + std::to_string(phase) + " sub " + std::to_string(c.sub);
      if (want == FORWARD) {
        auto got = topo->waitFor([&](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == c.sub;
        });
        ASSERT_TRUE(got) << what;
        EXPECT_EQ(got->destination, topo->clientId()) << what;
        EXPECT_EQ(got->source_id, io->clientId()) << what;
        EXPECT_EQ(got->payload, "x") << what;
      } else if (want == DENY || want == UNSUPPORTED) {
        auto r = io->waitFor(isReply);
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(r->sub_command, c.sub) << what;
        EXPECT_EQ(r->state, nm::REPLIED) << what;
        EXPECT_EQ(r->destination, 0) << what;
        EXPECT_EQ((r->sequence >> 24) & 0xFF, nm::QUORL_QUORLD) << what;
        EXPECT_EQ(r->payload,
                  int32Bytes(want == DENY ? nm::NM_FAIL_IO_REQ_DENIED : nm::CMD_NOT_SUPPORTED))
            << what;
        if (topo) {
          EXPECT_TRUE(nothingWithin(*topo, 1)) << what;
        }
      } else {
        EXPECT_TRUE(nothingWithin(*io, 100)) << what;
        if (topo) {
          EXPECT_TRUE(nothingWithin(*topo, 1)) << what;
        }
      }
    }
  }
}

TEST(QuorldFraming, OneByteAtATimeIsRoutedOnceAndTwoInOneSegmentBoth) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  std::string bytes = makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x0500001A, io->clientId(),
                              topo->clientId(), nm::SEND, "trickle")
                          .encode();
  for (char b : bytes) {
    ASSERT_TRUE(io->sendRaw(std::string(1, b)));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto got = topo->waitFor(isExplore);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "trickle");
  EXPECT_TRUE(nothingWithin(*topo, 200));

  std::string two = makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x0500001B, io->clientId(),
                            topo->clientId(), nm::SEND, "one")
                        .encode() +
                    makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x0500001C, io->clientId(),
                            topo->clientId(), nm::SEND, "two")
                        .encode();
  ASSERT_TRUE(io->sendRaw(two));
  auto m1 = topo->waitFor(isExplore);
  auto m2 = topo->waitFor(isExplore);
  ASSERT_TRUE(m1 && m2);
  EXPECT_EQ(m1->payload, "one");
  EXPECT_EQ(m2->payload, "two");
}

TEST(QuorldFraming, ABurstLongerThanOneReadsShareIsRoutedWholeAndInOrder) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  // Far more messages than one readable event handles, sent at once and
  // then nothing: those read but not yet handled must not wait for bytes
  // that never come. One payload is larger than what one read takes ahead.
  const int count = 300;
  std::string burst;
  for (int i = 0; i < count; ++i) {
    std::string payload = i == 150 ? std::string(40000, 'L') : "m" + std::to_string(i);
    burst += makeMsg(nm::APPL_QUERY, nm::EXPLORE, 0x05000100 + i, io->clientId(), topo->clientId(),
                     nm::SEND, payload)
                 .encode();
  }
  ASSERT_TRUE(io->sendRaw(burst));
  for (int i = 0; i < count; ++i) {
    auto got = topo->waitFor(isExplore);
    ASSERT_TRUE(got) << "message " << i << " of " << count;
    if (i == 150) {
      EXPECT_EQ(40000u, got->payload.size());
    } else {
      EXPECT_EQ("m" + std::to_string(i), got->payload);
    }
  }
}

TEST(QuorldFraming, BadInputClosesOnlyThatConnection) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto topo = client(f.port(), nm::QUORL_TOPO);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"negative length",
       makeMsg(nm::APPL_QUERY, nm::EXPLORE, 1, 0, 1).encode().substr(0, 24) + int32Bytes(-5)},
      {"length above the limit",
       makeMsg(nm::APPL_QUERY, nm::EXPLORE, 1, 0, 1).encode().substr(0, 24) +
           int32Bytes(0x7FFFFFFF)},
  };
  for (const auto& c : cases) {
    NmTestClient bad;
    ASSERT_TRUE(bad.connect(f.port()));
    ASSERT_TRUE(bad.registerAs(nm::QUORL_EIO));
    ASSERT_TRUE(bad.sendRaw(c.bytes));
    EXPECT_TRUE(bad.peerClosed(3000)) << c.what;
  }
  // Unregistered senders are not routed.
  NmTestClient anon;
  ASSERT_TRUE(anon.connect(f.port()));
  ASSERT_TRUE(
      anon.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 2, topo->clientId(), topo->clientId())));
  EXPECT_TRUE(nothingWithin(*topo, 200));
  EXPECT_TRUE(f.quorld().process().running());
  // The hub still serves.
  auto io = client(f.port(), nm::QUORL_EIO);
  ASSERT_TRUE(io->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 3, io->clientId(), topo->clientId())));
  EXPECT_TRUE(topo->waitFor(isExplore));
  // A request under an id the connection does not hold is not routed.
  ASSERT_TRUE(
      io->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 4, topo->clientId(), topo->clientId())));
  EXPECT_TRUE(nothingWithin(*topo, 200));
  // A message followed at once by the close of its connection still arrives.
  NmTestClient last;
  ASSERT_TRUE(last.connect(f.port()));
  ASSERT_TRUE(last.registerAs(nm::QUORL_EIO));
  ASSERT_TRUE(last.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, 5, last.clientId(), topo->clientId(),
                                nm::SEND, "last words")));
  last.close();
  auto got = topo->waitFor(isExplore);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "last words");
}

TEST(QuorldFraming, ClientThatNeverReadsDoesNotDelayTheOthers) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto stuck = client(f.port(), nm::QUORL_TOPO);
  auto p = client(f.port(), nm::QUORL_EIO);
  auto q = client(f.port(), nm::QUORL_FSPD);
  // Fill the stuck client's socket: far more than the kernel buffers hold.
  std::string big(64 * 1024, 'z');
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(p->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, p->nextSequence(), p->clientId(),
                                stuck->clientId(), nm::SEND, big)));
  }
  // 1000 request/reply exchanges between the two others.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(p->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, p->nextSequence(), p->clientId(),
                                q->clientId(), nm::SEND, "ping")));
    auto req = q->waitFor(isExplore, 5000);
    ASSERT_TRUE(req) << "exchange " << i;
    TestNmMsg rep = *req;
    rep.command = nm::DEV_REPLY;
    rep.state = nm::REPLY;
    rep.payload = "pong";
    ASSERT_TRUE(q->send(rep));
    auto back = p->waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_REPLY; }, 5000);
    ASSERT_TRUE(back) << "exchange " << i;
  }
  // The stuck client still gets everything, intact and in order, once it reads.
  for (int i = 0; i < 200; ++i) {
    auto m = stuck->waitFor(isExplore, 10000);
    ASSERT_TRUE(m) << i;
    ASSERT_EQ(m->payload.size(), big.size());
  }
}

TEST(QuorldFraming, MessagesThatArriveWithAResetAreStillRouted) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto busy = client(f.port(), nm::QUORL_EIO);
  auto last = client(f.port(), nm::QUORL_EIO);
  // Keep the hub busy, so that the last messages and the reset that follows
  // them wait in its socket together.
  std::string work;
  for (int i = 0; i < 300; ++i) {
    work += makeMsg(nm::APPL_QUERY, nm::READ_STATISTICS, busy->nextSequence(), busy->clientId(), 0)
                .encode();
  }
  ASSERT_TRUE(busy->sendRaw(work));
  // More messages than one readable event takes, then a reset (a client
  // that ends without reading what it was sent resets its connection).
  constexpr int kLast = 100;
  std::string words;
  for (int i = 0; i < kLast; ++i) {
    words += makeMsg(nm::APPL_QUERY, nm::EXPLORE, last->nextSequence(), last->clientId(),
                     topo->clientId(), nm::SEND, "last words " + std::to_string(i))
                 .encode();
  }
  ASSERT_TRUE(last->sendRaw(words));
  last->reset();
  for (int i = 0; i < kLast; ++i) {
    auto got = topo->waitFor(isExplore);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->payload, "last words " + std::to_string(i));
  }
  EXPECT_TRUE(f.quorld().process().running());
}

TEST(QuorldRouting, RepliesAreRoutedOnlyFromTheConnectionTheRequestWentTo) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  auto smd = client(f.port(), nm::QUORL_SMD);
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  auto mallory = client(f.port(), nm::QUORL_EIO);
  int sw = deviceOfType(deviceMap(f.port()), nm::DEV_IB_SW);
  ASSERT_GT(sw, 0);

  struct Route {
    const char* what;
    NmTestClient* from;
    int32_t dest;
    NmTestClient* receiver;
  } routes[] = {
      {"I/O client to the topology daemon", io.get(), topo->clientId(), topo.get()},
      {"topology daemon to a switch", topo.get(), sw, smd.get()},
      {"I/O client to the switch daemon", io.get(), smd->clientId(), smd.get()},
  };
  // Forged answers to a pending request: each must reach nobody.
  struct Forgery {
    const char* what;
    bool from_receiver;  // false: from the third client
    int32_t command;
    int32_t seq_delta;
    bool other_source;  // the source id names another client
  } forgeries[] = {
      {"third client, DEV_REPLY", false, nm::DEV_REPLY, 0, false},
      {"third client, NM_REPLY", false, nm::NM_REPLY, 0, false},
      {"third client, APPL_REPLY", false, nm::APPL_REPLY, 0, false},
      {"third client, COM_REPLY", false, nm::COM_REPLY, 0, false},
      {"receiver, wrong sequence", true, nm::DEV_REPLY, 1, false},
      {"receiver, other requester", true, nm::DEV_REPLY, 0, true},
  };
  for (const auto& r : routes) {
    ASSERT_TRUE(
        r.from->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, r.from->nextSequence(nm::QUORL_TOPO),
                             r.from->clientId(), r.dest, nm::SEND, "ask")));
    auto req = r.receiver->waitFor(isExplore);
    ASSERT_TRUE(req) << r.what;
    for (const auto& g : forgeries) {
      TestNmMsg forged = *req;
      forged.command = g.command;
      forged.state = nm::REPLY;
      forged.sequence += g.seq_delta;
      forged.payload = "forged";
      NmTestClient* victim = g.other_source ? mallory.get() : r.from;
      forged.source_id = victim->clientId();
      ASSERT_TRUE((g.from_receiver ? r.receiver : mallory.get())->send(forged));
      EXPECT_FALSE(victim->waitFor([](const TestNmMsg& m) { return m.payload == "forged"; }, 100))
          << r.what << ": " << g.what;
    }
    // The genuine answer arrives; the same answer once more does not.
    TestNmMsg genuine = *req;
    genuine.command = nm::DEV_REPLY;
    genuine.state = nm::REPLY;
    genuine.payload = "genuine";
    ASSERT_TRUE(r.receiver->send(genuine));
    ASSERT_TRUE(r.receiver->send(genuine));
    auto isGenuine = [](const TestNmMsg& m) { return m.payload == "genuine"; };
    auto back = r.from->waitFor(isGenuine);
    ASSERT_TRUE(back) << r.what;
    EXPECT_EQ(back->sequence, req->sequence) << r.what;
    EXPECT_FALSE(r.from->waitFor(isGenuine, 100)) << r.what << ": the second copy";
  }
  EXPECT_GE(f.quorld().countTrace("answers no request written to it, dropped."),
            static_cast<int>(std::size(routes) * (std::size(forgeries) + 1)));
}

TEST(QuorldRouting, WrittenRequestsAreForgottenWithTheirConnectionsOrWhenOld) {
  // 720 s scaled by 0.001: a request unanswered for a second is forgotten.
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  auto ask = [&](NmTestClient& from, NmTestClient& to) {
    EXPECT_TRUE(from.send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, from.nextSequence(), from.clientId(),
                                  to.clientId(), nm::SEND, "ask")));
    auto req = to.waitFor(isExplore);
    EXPECT_TRUE(req);
    TestNmMsg reply = req ? *req : TestNmMsg();
    reply.command = nm::DEV_REPLY;
    reply.state = nm::REPLY;
    reply.payload = "late";
    return reply;
  };
  auto isLate = [](const TestNmMsg& m) { return m.payload == "late"; };

  // Answered after its lifetime: dropped, with a trace line.
  TestNmMsg old_reply = ask(*io, *topo);
  ASSERT_TRUE(f.quorld().waitTrace("requests unanswered for 720 s dropped", 5000));
  ASSERT_TRUE(topo->send(old_reply));
  EXPECT_FALSE(io->waitFor(isLate, 200));

  // Its requester gone: a client that takes the connection over gets nothing.
  TestNmMsg orphan = ask(*io, *topo);
  int32_t io_id = io->clientId();
  io->close();
  ASSERT_TRUE(f.quorld().waitTrace("Dropped 1 requests of fd=", 5000));
  NmTestClient io2;
  ASSERT_TRUE(io2.connect(f.port()));
  ASSERT_TRUE(io2.registerAs(nm::QUORL_EIO));
  orphan.source_id = io2.clientId();
  ASSERT_TRUE(topo->send(orphan));
  EXPECT_FALSE(io2.waitFor(isLate, 200)) << "old requester " << io_id;

  // Its receiver gone: the receiver's successor cannot answer it.
  NmTestClient topo2;
  TestNmMsg unanswered = ask(io2, *topo);
  topo->close();
  ASSERT_TRUE(topo2.connect(f.port()));
  ASSERT_TRUE(topo2.registerAs(nm::QUORL_TOPO));
  ASSERT_TRUE(topo2.send(unanswered));
  EXPECT_FALSE(io2.waitFor(isLate, 200));

  // A prompt answer still arrives.
  TestNmMsg fresh = ask(io2, topo2);
  ASSERT_TRUE(topo2.send(fresh));
  EXPECT_TRUE(io2.waitFor(isLate, 2000));
}

TEST(QuorldRouting, DeviceEventsAreRoutedOnlyFromTheDevicesOwnDaemon) {
  QuorldFixture f;
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  auto smd = client(f.port(), nm::QUORL_SMD);
  // Asked before the topology client registers, which so stays the newest.
  TestDeviceList all = deviceMap(f.port());
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  const int sw = deviceOfType(all, nm::DEV_IB_SW);
  const int fsp = deviceOfType(all, nm::DEV_CEC_FSP);  // served by no daemon here
  ASSERT_GT(sw, 0);
  ASSERT_GT(fsp, 0);
  auto isEvent = [](const TestNmMsg& m) { return m.command == nm::DEV_ASYNC; };
  struct Case {
    const char* what;
    NmTestClient* from;
    int32_t source;
  } refused[] = {
      {"an I/O client under a switch id", io.get(), sw},
      {"the topology daemon under a switch id", topo.get(), sw},
      {"a device without a serving client", smd.get(), fsp},
      {"an unknown device id", smd.get(), 99999},
      {"a client id instead of a device id", smd.get(), smd->clientId()},
  };
  int32_t seq = 0x01000100;
  for (const auto& c : refused) {
    ASSERT_TRUE(c.from->send(makeMsg(nm::DEV_ASYNC, nm::ASYNC, ++seq, c.source, 0)));
    EXPECT_FALSE(topo->waitFor(isEvent, 200).has_value()) << c.what;
  }
  // The serving daemon's own event still passes, and so the connection
  // stays open after the refusals.
  ASSERT_TRUE(smd->send(makeMsg(nm::DEV_ASYNC, nm::ASYNC, ++seq, sw, 0)));
  auto ev = topo->waitFor(isEvent);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->source_id, sw);
  EXPECT_EQ(ev->sequence, seq);
}
