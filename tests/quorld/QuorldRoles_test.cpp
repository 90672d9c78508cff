// The central daemon's plug-in roles, black-box: one live client of a
// plug-in type serves its devices and gets what is routed to "the" client of
// the type; a further registration of that type (a second daemon, the
// project's scripts) is acknowledged with the device map and takes the role
// only when the holder's connection ends. And only NEW_PLUGIN registers.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeldRelay.h"
#include "QuorldFixture.h"

using namespace quorl::test;

namespace {

bool isNotice(const TestNmMsg& m) {
  return m.command == nm::NM_ASYNC && m.sub_command == nm::UPDATE_DEV_MAP;
}
bool isExplore(const TestNmMsg& m) {
  return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
}
bool isIdentityQuery(const TestNmMsg& m) {
  return m.command == nm::APPL_QUERY && m.sub_command == nm::IO_GET_PRODUCTNAME_SERIAL;
}

std::unique_ptr<NmTestClient> client(uint16_t port, int32_t type) {
  auto c = std::make_unique<NmTestClient>();
  EXPECT_TRUE(c->connect(port));
  EXPECT_TRUE(c->registerAs(type).has_value()) << "registration as type " << type;
  return c;
}

// A device map whose every device of `type` is served by `client_id`
// (and that holds at least one).
bool allServedBy(const std::string& payload, int32_t type, int32_t client_id) {
  TestDeviceList l;
  if (!decodeDeviceList(payload, l)) return false;
  size_t n = 0;
  for (const auto& d : l.devices) {
    if (d.type != type) continue;
    if (d.client_id != client_id) return false;
    ++n;
  }
  return n > 0;
}

TestNmMsg switchNotice(NmTestClient& smd, int32_t sub, const std::string& ip) {
  return makeMsg(nm::NM_ASYNC, sub, smd.nextSequence(nm::QUORL_SMD), smd.clientId(), 0, nm::SEND,
                 ip + std::string(1, '\0'));
}

// Waits until process `pid` is stopped (state T in /proc/PID/stat).
bool stopped(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(QuorldRoles, ASecondSwitchDaemonServesNothingUntilTheFirstsConnectionEnds) {
  HwsSimulator::Options o = QuorldFixture::smallFabric();
  o.mode = "standalone";
  QuorldFixture f(o);
  ASSERT_TRUE(f.start());
  ASSERT_TRUE(f.waitSteady());
  auto first = std::make_unique<NmTestClient>();
  ASSERT_TRUE(first->connect(f.port()));
  auto first_ack = first->registerAs(nm::QUORL_SMD);
  ASSERT_TRUE(first_ack);
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  const int32_t first_id = first->clientId();

  // The second registration is answered without the switches, which the
  // first still serves: it learns them only when it takes over, so that it
  // finds out about them afresh then.
  NmTestClient second;
  ASSERT_TRUE(second.connect(f.port()));
  auto ack = second.registerAs(nm::QUORL_SMD);
  ASSERT_TRUE(ack);
  ASSERT_NE(ack->source_id, first_id);
  EXPECT_EQ(ack->payload, "");
  EXPECT_TRUE(f.quorld().waitTrace("QUORL_SMD client-id=" + std::to_string(first_id) +
                                   " on the open connection fd="));
  TestDeviceList switches;
  ASSERT_TRUE(decodeDeviceList(first_ack->payload, switches));
  EXPECT_TRUE(allServedBy(first_ack->payload, nm::DEV_IB_SW, first_id));
  ASSERT_FALSE(switches.devices.empty());
  const int32_t sw = switches.devices[0].device_id;
  const std::string sw_ip = switches.devices[0].ip_address;

  // Requests for a switch, the hub's identity queries and the device-map
  // notices reach the first alone; the second's switch notices are not the
  // switch daemon's and change nothing.
  ASSERT_TRUE(io->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, io->nextSequence(), io->clientId(), sw,
                               nm::SEND, "to the first")));
  auto got = first->waitFor(isExplore);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "to the first");
  ASSERT_TRUE(f.simControl("event switch-added 10.0.9.9 to=all"));
  EXPECT_TRUE(first->waitFor(
      [](const TestNmMsg& m) { return isIdentityQuery(m) && m.payload.find("10.0.9.9") == 0; }));
  ASSERT_TRUE(first->send(switchNotice(*first, nm::SWITCH_UP, sw_ip)));
  auto notice = first->waitFor(isNotice);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(allServedBy(notice->payload, nm::DEV_IB_SW, first_id));
  EXPECT_TRUE(topo->waitFor(isNotice));
  ASSERT_TRUE(second.send(switchNotice(second, nm::SWITCH_REMOVED, sw_ip)));
  EXPECT_TRUE(f.quorld().waitTrace("ERROR: switch notice not from the switch daemon dropped."));
  EXPECT_TRUE(second.quietFor(300));
  EXPECT_EQ(f.quorld().countTrace("Requesting HWS remove IB switch"), 0);

  // The first goes: the second takes the switches, learns them in a device
  // map and gets the requests; its notices count now.
  first->close();
  EXPECT_TRUE(f.quorld().waitTrace("takes over as QUORL_SMD from client-id=" +
                                   std::to_string(first_id) + ", whose connection ended."));
  const int32_t second_id = second.clientId();
  EXPECT_TRUE(second.waitFor([&](const TestNmMsg& m) {
    return isNotice(m) && allServedBy(m.payload, nm::DEV_IB_SW, second_id);
  }));
  // The topology daemon hears of it as of the first's departure and the
  // second's registration: the switches unserved, then served again (it
  // explores them anew then).
  auto served_by = [&](int32_t id) {
    return [id](const TestNmMsg& m) {
      return isNotice(m) && allServedBy(m.payload, nm::DEV_IB_SW, id);
    };
  };
  EXPECT_TRUE(topo->waitFor(served_by(-1)));
  EXPECT_TRUE(topo->waitFor(served_by(second_id)));
  ASSERT_TRUE(io->send(makeMsg(nm::APPL_QUERY, nm::EXPLORE, io->nextSequence(), io->clientId(), sw,
                               nm::SEND, "to the second")));
  got = second.waitFor(isExplore);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "to the second");
  ASSERT_TRUE(second.send(switchNotice(second, nm::SWITCH_REMOVED, sw_ip)));
  EXPECT_TRUE(f.quorld().waitTrace("Requesting HWS remove IB switch " + sw_ip));
}

TEST(QuorldRoles, ScriptsRunWhileACecGoesDownLeaveItsNoticeWithTheTopologyDaemon) {
  struct Case {
    const char* script;
    int exit_code;  // quorl-explore finds no switch daemon to answer
  } cases[] = {{"quorl-devices", 0}, {"quorl-explore", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    QuorldFixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.waitSteady());
    auto fspd = client(f.port(), nm::QUORL_FSPD);
    NmTestClient topo;
    ASSERT_TRUE(topo.connect(f.port()));
    auto ack = topo.registerAs(nm::QUORL_TOPO);
    TestDeviceList map;
    ASSERT_TRUE(ack && decodeDeviceList(ack->payload, map));
    int32_t cec = -1, vport = 0;
    for (const auto& d : map.devices) {
      if (d.type == nm::DEV_CEC_FSP && d.on_off == 1) {
        cec = d.device_id;
        vport = d.vport_ipaddr;
      }
    }
    ASSERT_NE(cec, -1);

    // The script registers as a topology client and, through the relay,
    // stays connected until the CEC has gone down.
    HeldRelay relay;
    ASSERT_TRUE(relay.start(f.port()));
    ChildProcess script;
    ASSERT_TRUE(script.start(std::string(QUORL_SOURCE_DIR) + "/scripts/" + c.script,
                             {"--port", std::to_string(relay.port())}));
    ASSERT_TRUE(relay.waitBytesFromPeer(20000));

    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(vport));
    ASSERT_TRUE(f.simControl(std::string("set fsp ") + hex + " connection_state=1"));
    ASSERT_TRUE(f.simControl(std::string("event fsp-down ") + hex + " to=all"));
    auto down = [cec](const TestNmMsg& m) {
      TestDeviceList l;
      if (!isNotice(m) || !decodeDeviceList(m.payload, l)) return false;
      for (const auto& d : l.devices) {
        if (d.device_id == cec) return d.on_off == 0;
      }
      return false;
    };
    EXPECT_TRUE(topo.waitFor(down, 10000));
    EXPECT_TRUE(fspd->waitFor(down, 10000));

    relay.release();
    ASSERT_TRUE(script.waitExit(30000));
    EXPECT_EQ(script.exitCode(), c.exit_code);
  }
}

TEST(QuorldRoles, RegisterUnderAnotherCommandIsNoRegistration) {
  QuorldFixture f;
  ASSERT_TRUE(f.start("0.05"));
  auto topo = client(f.port(), nm::QUORL_TOPO);
  auto io = client(f.port(), nm::QUORL_EIO);
  NmTestClient never;
  ASSERT_TRUE(never.connect(f.port()));
  struct Case {
    const char* what;
    NmTestClient* from;
    const char* dropped;
  } cases[] = {
      {"never registered", &never, "ERROR: Message from unregistered connection fd="},
      {"an I/O client", io.get(), "ERROR: DEV_ASYNC with a source device not served by fd="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int ids = f.quorld().countTrace("Add new client-id=");
    int drops = f.quorld().countTrace(c.dropped);
    ASSERT_TRUE(c.from->send(makeMsg(nm::DEV_ASYNC, nm::REGISTER, 0x0600000A, 0, 0, nm::SEND,
                                     int32Bytes(nm::QUORL_TOPO))));
    ASSERT_TRUE(f.quorld().waitTrace(c.dropped));
    EXPECT_FALSE(topo->waitFor([](const TestNmMsg& m) { return m.command == nm::DEV_ASYNC; }, 200));
    EXPECT_EQ(f.quorld().countTrace(c.dropped), drops + 1);
    EXPECT_EQ(f.quorld().countTrace("Add new client-id="), ids);
    EXPECT_TRUE(c.from->quietFor(1));
  }
}

TEST(QuorldRoles, ATakeOverBeforeTheOldConnectionIsRemovedKeepsTheNewHoldersIdentityQueries) {
  // The newcomer's connection is the older one (a lower descriptor), so that
  // when the hub wakes to the holder's hang-up and the newcomer's
  // registration together it handles the registration first: the newcomer
  // takes over from a holder whose connection has ended and whose record is
  // removed only a moment later. The hub is stopped while both arrive.
  QuorldFixture f;
  ASSERT_TRUE(f.start("1"));
  ASSERT_TRUE(f.waitSteady());
  // The descriptor the hub gave the connection just made (its trace of the
  // accept), or -1.
  auto accepted = [&f](int before) {
    const std::string key = "Adding fd=";
    int fd = -1;
    for (int i = 0; i < 1000 && f.quorld().countTrace(key) <= before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string t = f.quorld().trace();
    size_t at = t.rfind(key);
    if (at != std::string::npos) fd = std::atoi(t.c_str() + at + key.size());
    return fd;
  };
  // A descriptor freed meanwhile (the start-up's probe of the port) could
  // give the holder the lower one: then both connect again.
  std::unique_ptr<NmTestClient> newcomer, holder;
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 5) << "the holder's connection always got the lower descriptor";
    int n = f.quorld().countTrace("Adding fd=");
    newcomer = std::make_unique<NmTestClient>();
    ASSERT_TRUE(newcomer->connect(f.port()));
    int newcomer_fd = accepted(n);
    n = f.quorld().countTrace("Adding fd=");
    holder = std::make_unique<NmTestClient>();
    ASSERT_TRUE(holder->connect(f.port()));
    int holder_fd = accepted(n);
    ASSERT_NE(newcomer_fd, -1);
    ASSERT_NE(holder_fd, -1);
    if (newcomer_fd < holder_fd) break;
  }
  ASSERT_TRUE(holder->registerAs(nm::QUORL_SMD).has_value());
  // The holder is asked every switch's identity and answers none.
  std::vector<std::string> addresses;
  for (size_t i = 0; i < f.fabricSwitches(); ++i) {
    auto q = holder->waitFor(isIdentityQuery, 10000);
    ASSERT_TRUE(q) << i;
    addresses.push_back(q->payload.substr(0, q->payload.find('\0')));
  }
  ASSERT_EQ(addresses.size(), 3u);

  ASSERT_TRUE(f.quorld().process().signal(SIGSTOP));
  ASSERT_TRUE(stopped(f.quorld().process().pid()));
  holder->close();
  ASSERT_TRUE(
      newcomer->send(makeMsg(nm::NEW_PLUGIN, nm::REGISTER, newcomer->nextSequence(nm::QUORL_SMD), 0,
                             0, nm::SEND, int32Bytes(nm::QUORL_SMD))));
  // Both are in the hub's sockets before it runs again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(f.quorld().process().signal(SIGCONT));
  ASSERT_TRUE(newcomer->waitFor(
      [](const TestNmMsg& m) { return m.command == nm::NM_REPLY && m.sub_command == nm::REGISTER; },
      10000));
  ASSERT_TRUE(f.quorld().waitTrace("takes over as QUORL_SMD from client-id="));

  // The newcomer is asked every identity; the first two addresses are one
  // switch. Its answers settle the queries: the duplicate is noticed and the
  // first address asked again.
  auto answer = [&](const TestNmMsg& q, const std::string& identity) {
    TestNmMsg r = q;
    r.command = nm::DEV_REPLY;
    r.state = nm::REPLY;
    r.payload = q.payload.substr(0, q.payload.find('\0')) + std::string(1, '\0') + identity + '\0';
    return newcomer->send(r);
  };
  std::map<std::string, TestNmMsg> asked;
  while (asked.size() < addresses.size()) {
    auto q = newcomer->waitFor(isIdentityQuery, 10000);
    ASSERT_TRUE(q) << asked.size() << " identities asked of the newcomer";
    asked[q->payload.substr(0, q->payload.find('\0'))] = *q;
  }
  ASSERT_TRUE(answer(asked.at(addresses[0]), "U7391-I20.SAME"));
  ASSERT_TRUE(answer(asked.at(addresses[1]), "U7391-I20.SAME"));
  ASSERT_TRUE(answer(asked.at(addresses[2]), "U7391-I20.OTHER"));
  EXPECT_TRUE(f.quorld().waitTrace("Two connections detected to a single switch", 10000));
  auto again = newcomer->waitFor(isIdentityQuery, 10000);
  ASSERT_TRUE(again);
  const std::string again_ip = again->payload.substr(0, again->payload.find('\0'));
  EXPECT_TRUE(again_ip == addresses[0] || again_ip == addresses[1]) << again_ip;
  ASSERT_TRUE(answer(*again, "U7391-I20.SAME"));
  EXPECT_TRUE(f.quorld().waitTrace("ERROR: Found two working connections", 10000));
  EXPECT_EQ(f.quorld().countTrace("no identity query outstanding"), 0);

  // Nothing of the old holder's queries is left outstanding: an answer the
  // hub did not ask for is refused.
  ASSERT_TRUE(answer(asked.at(addresses[2]), "U7391-I20.OTHER"));
  EXPECT_TRUE(f.quorld().waitTrace(
      "ERROR: no identity query outstanding for ip-addr=" + addresses[2] + ", reply dropped.",
      10000));
}
