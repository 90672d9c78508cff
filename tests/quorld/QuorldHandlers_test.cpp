// Single handlers of the central daemon, in process: hardware-server replies
// and notices built byte by byte are handed to a Quorld object that has no
// sockets, and its registries are read back. These cover the payload shapes
// the simulator does not produce (trailing bytes, short records, a second
// console list, malformed address lists).
#include <gtest/gtest.h>

#include <cstring>

#include "FakeInterfaces.h"
#include "NmTestClient.h"
#include "Quorld.h"
#include "TestRoot.h"
#include "hs_constants.h"

using namespace quorl::test;

namespace {

std::string u32(uint32_t v) {
  return std::string(reinterpret_cast<char*>(&v), 4);
}

// A hardware-server packet: the 30-byte host-order header, then the payload.
HwsMsg packet(uint8_t major, uint8_t minor, const std::string& payload, uint32_t vport = 0,
              int32_t seq = 1, int32_t dev = 0) {
  std::string h = u32(0xABABABAB);
  h += static_cast<char>(major);
  h += static_cast<char>(minor);
  uint16_t len = static_cast<uint16_t>(payload.size());
  h.append(reinterpret_cast<char*>(&len), 2);
  h += u32(vport);
  h.append(2, '\0');
  h += u32(static_cast<uint32_t>(seq)) + u32(static_cast<uint32_t>(dev)) + std::string(8, '\0');
  return HwsMsg(h, payload);
}

std::string console(uint32_t ip, const std::string& version, const std::string& mtms = "M") {
  std::string r(1, '\1');
  r += u32(ip) + u32(0);
  auto fixed = [](const std::string& s, size_t w) {
    return (s + std::string(w, '\0')).substr(0, w);
  };
  r += fixed(mtms, 20) + fixed(version, 30) + fixed("E", 12) + fixed("Q", 12) +
       std::string(17, '\0');
  return r;
}

class QuorldHandlers : public ::testing::Test {
 protected:
  TestRoot root;
  Quorld q;
  HwsMsg* none = nullptr;

  int handle(HwsMsg m) { return q.processHsQueries(m, none); }
};

}  // namespace

TEST_F(QuorldHandlers, ListsReadWholeEntriesOnly) {
  // Six bytes: one vport, two trailing bytes ignored.
  handle(packet(HS_QUERY, QUERY_FSPS_RESPONSE, u32(0x3001) + "\x01\x02"));
  ASSERT_EQ(q.deviceRecords().size(), 1u);
  const NmDevice& d = q.deviceRecords().begin()->second;
  EXPECT_EQ(d.getDeviceId(), Quorld::MIN_DEVICE_ID);
  EXPECT_EQ(d.getVportIpAddr(), 0x3001);
  EXPECT_EQ(d.getClientId(), -1);
  EXPECT_FALSE(d.isConnectionUp());
  // Eight bytes holding one known and one new vport: one new record.
  handle(packet(HS_QUERY, QUERY_FSPS_RESPONSE, u32(0x3001) + u32(0x3002)));
  EXPECT_EQ(q.deviceRecords().size(), 2u);
  // 250 bytes of consoles: two records, the last 50 bytes ignored; the
  // record whose version does not begin with TRELL uses no id.
  handle(
      packet(HS_QUERY, QUERY_GLOBAL_IPS_RESPONSE,
             console(0x0A000001, "TRELL V7") + console(0x0A000002, "TREL") + std::string(50, 'x')));
  ASSERT_EQ(q.consoleRecords().size(), 1u);
  EXPECT_EQ(q.consoleRecords().begin()->first, Quorld::MIN_DEVICE_ID + 2);
  handle(packet(HS_QUERY, QUERY_FSPS_RESPONSE, u32(0x3003)));
  EXPECT_EQ(q.deviceRecords().rbegin()->first, Quorld::MIN_DEVICE_ID + 3);
}

TEST_F(QuorldHandlers, ConsoleOnAnOwnInterfaceIsTheMaster) {
  // A listed console is this one (the master) when its address is one of
  // the host's IPv4 interfaces; an unreadable list makes none the master.
  const struct {
    const char* what;
    std::vector<std::string> interfaces;
    bool unreadable;
    bool master_a, master_b;
  } cases[] = {
      {"first", {"127.0.0.1", "10.0.0.1"}, false, true, false},
      {"second", {"10.0.0.2"}, false, false, true},
      {"both", {"10.0.0.2", "10.0.0.1"}, false, true, true},
      {"neither", {"10.0.0.3", "1.0.0.10"}, false, false, false},
      {"no interfaces", {}, false, false, false},
      {"unreadable", {"10.0.0.1"}, true, false, false},
  };
  for (const auto& c : cases) {
    FakeInterfaces interfaces(c.interfaces);
    if (c.unreadable) interfaces.fail();
    handle(packet(HS_QUERY, QUERY_GLOBAL_IPS_RESPONSE,
                  console(0x0A000001, "TRELL A") + console(0x0A000002, "TRELL B")));
    ASSERT_EQ(q.consoleRecords().size(), 2u) << c.what;
    for (const auto& rec : q.consoleRecords()) {
      bool expect = rec.second.getIpAddr() == 0x0A000001u ? c.master_a : c.master_b;
      EXPECT_EQ(expect, rec.second.isMaster()) << c.what << " " << rec.second.getIpAddr();
    }
  }
}

TEST_F(QuorldHandlers, SecondConsoleListReplacesTheFirst) {
  handle(packet(HS_QUERY, QUERY_GLOBAL_IPS_RESPONSE,
                console(0x0A000001, "TRELL A") + console(0x0A000002, "TRELL B")));
  ASSERT_EQ(q.consoleRecords().size(), 2u);
  int id_a = q.consoleRecords().begin()->first;
  handle(packet(HS_QUERY, QUERY_GLOBAL_IPS_RESPONSE,
                console(0x0A000001, "TRELL A2") + console(0x0A000003, "TRELL C")));
  ASSERT_EQ(q.consoleRecords().size(), 2u);
  auto it = q.consoleRecords().find(id_a);
  ASSERT_NE(it, q.consoleRecords().end()) << "a console still listed keeps its id";
  EXPECT_EQ(it->second.getTrellVersion(), "TRELL A2");
  for (const auto& c : q.consoleRecords()) EXPECT_NE(c.second.getIpAddr(), 0x0A000002u);
}

TEST_F(QuorldHandlers, ModeReplyMovesToExploreFromAnyState) {
  struct Case {
    std::string payload;
  } cases[] = {{u32(0)}, {u32(1)}, {u32(7)}, {std::string("\x01\x00", 2)}};
  for (const auto& c : cases) {
    handle(packet(HS_QUERY, QUERY_HWS_MODE_RESPONSE, c.payload));
    EXPECT_EQ(q.state(), Quorld::QUORLD_STATE_HWS_EXPLORE);
  }
}

TEST_F(QuorldHandlers, DataFailureRemovesAndStaleVportsKeepTheWorkingPath) {
  handle(packet(HS_QUERY, QUERY_FSPS_RESPONSE, u32(0x10) + u32(0x11) + u32(0x12)));
  ASSERT_EQ(q.deviceRecords().size(), 3u);
  // A data failure names its device by the correlator's device id.
  handle(packet(HS_QUERY, QUERY_FSP_DATA_FAILURE, u32(1), 0x12, 5, Quorld::MIN_DEVICE_ID + 2));
  EXPECT_EQ(q.deviceRecords().count(Quorld::MIN_DEVICE_ID + 2), 0u);
  // A data failure for a device that is not there changes nothing.
  handle(packet(HS_QUERY, QUERY_FSP_DATA_FAILURE, u32(1), 0x12, 6, 99999));
  EXPECT_EQ(q.deviceRecords().size(), 2u);
}

TEST_F(QuorldHandlers, SwitchAddressListsAreReadTokenByToken) {
  // Two switches registered from a switch list without a switch daemon.
  handle(packet(HS_QUERY, QUERY_IB_SWITCHES_RESPONSE, u32(0x0A000001) + u32(0x0A000002)));
  ASSERT_EQ(q.deviceRecords().size(), 2u);
  EXPECT_EQ(q.deviceRecords().begin()->second.getIpAddr(), "10.0.0.1");
  struct Case {
    const char* what;
    std::string payload;
    bool up1, up2;
  } cases[] = {
      {"trailing blank", std::string("10.0.0.1 10.0.0.2 ") + '\0', true, true},
      {"no trailing blank", std::string("10.0.0.1") + '\0', true, false},
      {"lone NUL", std::string(1, '\0'), false, false},
      {"leading blank and a bad token", std::string(" 10.0.0.2\tbogus\n") + '\0', false, true},
      {"NUL inside a token", std::string("10.0.0.1\0junk 10.0.0.2", 22), true, true},
  };
  for (const auto& c : cases) {
    // Start from both switches down.
    NmMsg down("", nullptr);
    down.msgSwitchDown(0, "10.0.0.1 10.0.0.2 ");
    q.processNmMessage(down);
    NmMsg up("", nullptr);
    up.msgSwitchUp(0, "");
    up.setPayload(c.payload);
    q.processNmMessage(up);
    auto it = q.deviceRecords().begin();
    EXPECT_EQ(it->second.isConnectionUp(), c.up1) << c.what;
    ++it;
    EXPECT_EQ(it->second.isConnectionUp(), c.up2) << c.what;
  }
}

TEST_F(QuorldHandlers, AsyncEventsCreateOnceAndRemoveEveryRecordOfAnAddress) {
  HwsMsg up = packet(HS_ASYNC, KV_BPA_UP_ASYNC, "", 0x4001);
  q.processHsAsync(up, none);
  q.processHsAsync(up, none);
  ASSERT_EQ(q.deviceRecords().size(), 1u);
  EXPECT_EQ(q.deviceRecords().begin()->second.getDeviceType(), DEV_BPC_FSP);
  HwsMsg added = packet(HS_ASYNC, IB_SWITCH_ADDED_ASYNC, std::string("\x01\x00\x00\x0A", 4));
  q.processHsAsync(added, none);
  ASSERT_EQ(q.deviceRecords().size(), 2u);
  EXPECT_EQ(q.deviceRecords().rbegin()->second.getIpAddr(), "10.0.0.1");
  // A switch event too short to hold an address is ignored.
  HwsMsg shorty = packet(HS_ASYNC, IB_SWITCH_REMOVED_ASYNC, std::string("\x01\x00", 2));
  q.processHsAsync(shorty, none);
  EXPECT_EQ(q.deviceRecords().size(), 2u);
  HwsMsg removed = packet(HS_ASYNC, IB_SWITCH_REMOVED_ASYNC, std::string("\x01\x00\x00\x0A", 4));
  q.processHsAsync(removed, none);
  EXPECT_EQ(q.deviceRecords().size(), 1u);
}
