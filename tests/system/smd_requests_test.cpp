// Administration, time, counter and diagnostics requests sent by a test
// topology client through quorld to a simulated switch: the answer of each,
// and the SETs the switch's agent received.
#include <algorithm>
#include <cstring>
#include <set>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

class SmdRequests : public SmdSystemFixture {
 protected:
  void SetUp() override {
    SmdSystemFixture::SetUp();
    startSystem(1);
    auto ids = switchIds();
    ASSERT_EQ(1u, ids.size());
    ip_ = ids.begin()->first;
    dev_id_ = ids.begin()->second;
  }

  // The answer to `sub_command` with `payload`, sent to the switch.
  TestNmMsg request(int32_t sub_command, const std::string& payload) {
    auto reply = ask(makeMsg(nm::APPL_QUERY, sub_command, 0, 0, dev_id_, nm::SEND, payload), 20000);
    EXPECT_TRUE(reply.has_value()) << "sub-command " << sub_command;
    return reply.value_or(TestNmMsg());
  }

  // The number of SET requests the agent logged so far. A retransmission
  // (same request id, sent again when an answer was slow under load) counts
  // once, and the trap-receiver rows the daemon writes whenever its switch map
  // is rebuilt are not the requests' doing.
  size_t sets() const {
    std::set<int64_t> ids;
    for (const auto& p : switches_->pdus(ip_)) {
      if (p.command != "SET") continue;
      bool receiver_row =
          !p.vars.empty() && std::all_of(p.vars.begin(), p.vars.end(), [](const auto& v) {
            return v.oid.find("1.3.6.1.4.1.6203.1.1.3.") != std::string::npos;
          });
      if (!receiver_row) ids.insert(p.requestId);
    }
    return ids.size();
  }

  static std::string text(const std::string& s) { return s + std::string(1, '\0'); }

  std::string ip_;
  int32_t dev_id_ = 0;
};

TEST_F(SmdRequests, ConfigurationRequestsAnswerWithTheRequestAndAResult) {
  const std::string loc = text("U7391.I20.LS00000001");
  const struct {
    int32_t sub_command;
    std::string payload;
    int32_t result;
    bool sets_something;
  } rows[] = {
      {nm::IO_IDENTIFY, loc + std::string(1, '\x02'), 0, true},
      {nm::IO_IDENTIFY, loc + std::string(1, '\0'), 0, true},
      {nm::IO_CHANGE_SM_PRIORTY, loc + int32Bytes(3), 0, true},
      {nm::IO_NAME_SW, loc + text("renamed"), 0, true},
      // A partition request word that names nothing is not carried out.
      {nm::IO_SW_PARTITION, text("bogus") + text("FE80000000000000") + text("7fff"), -13, false},
      // Malformed: the priority is cut short.
      {nm::IO_CHANGE_SM_PRIORTY, loc + "\x01", -13, false},
  };
  for (const auto& row : rows) {
    size_t before = sets();
    TestNmMsg reply = request(row.sub_command, row.payload);
    EXPECT_EQ(nm::DEV_REPLY, reply.command) << row.sub_command;
    // quorld relays a REPLY as REPLIED.
    EXPECT_EQ(nm::REPLIED, reply.state) << row.sub_command;
    EXPECT_EQ(row.payload + int32Bytes(row.result), reply.payload) << row.sub_command;
    // The agent may log a PDU a moment after it answered.
    if (row.sets_something) {
      EXPECT_TRUE(waitFor([&] { return sets() > before; }, 5000)) << row.sub_command;
    } else {
      EXPECT_EQ(before, sets()) << row.sub_command;
    }
  }
  // The name reached the switch without its NUL.
  EXPECT_TRUE(waitFor(
      [&] {
        for (const auto& p : switches_->pdus(ip_)) {
          for (const auto& v : p.vars) {
            if (p.command == "SET" && v.value == "renamed") return true;
          }
        }
        return false;
      },
      5000));
}

// Requests whose outcome rests on the switch's own tables: each is carried
// out (a SET reaches the agent) and answered with the request and the
// switch's verdict, success only when the switch accepted it.
TEST_F(SmdRequests, SubnetAndPortRequestsReachTheSwitch) {
  const std::string loc = text("U7391.I20.LS00000001");
  const std::string prefix = text("FE:80:00:00:00:00:00:00");
  // The generated fabric's first switch card; its ports are 1 to 24.
  const std::string card = text("00:08:F1:05:00:00:01:01");
  const struct {
    int32_t sub_command;
    std::string payload;
    int32_t result;
  } rows[] = {
      {nm::IO_SET_PORT_WIDTH, loc + card + int32Bytes(4) + int32Bytes(1), 0},
      // A port the switch does not have: its agent refuses the SET.
      {nm::IO_SET_PORT_WIDTH, loc + text("00:02:C9:03:00:00:00:01") + int32Bytes(4) + int32Bytes(1),
       -13},
      {nm::IO_SET_PREFIX_LMC, loc + text("FE:80:00:00:00:00:00:01") + int32Bytes(1) + prefix, 0},
      {nm::IO_SW_PARTITION, text("create") + prefix + text("80:05"), 0},
  };
  for (const auto& row : rows) {
    size_t before = sets();
    TestNmMsg reply = request(row.sub_command, row.payload);
    EXPECT_EQ(nm::DEV_REPLY, reply.command) << row.sub_command;
    ASSERT_EQ(row.payload.size() + 4, reply.payload.size()) << row.sub_command;
    EXPECT_EQ(row.payload, reply.payload.substr(0, row.payload.size())) << row.sub_command;
    EXPECT_EQ(row.result, reply.payloadInt(row.payload.size())) << row.sub_command;
    EXPECT_TRUE(waitFor([&] { return sets() > before; }, 5000)) << row.sub_command;
  }
  // Whatever width was asked for, the port's enabled width is set to 255
  // (every width it supports), in the row of prefix, card GUID and port.
  const std::string width_oid = "1.3.6.1.3.117.1.4.1.1.11.254.128.0.0.0.0.0.0.0.8.241.5.0.0.1.1.1";
  bool seen = false;
  for (const auto& p : switches_->pdus(ip_)) {
    for (const auto& v : p.vars) {
      if (p.command == "SET" && v.oid.find(width_oid) != std::string::npos &&
          v.oid.size() - v.oid.find(width_oid) == width_oid.size()) {
        EXPECT_EQ("255", v.value);
        seen = true;
      }
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(SmdRequests, PortAdministrationAnswersOneResultPerPort) {
  std::string payload = text("U7391.I20.LS00000001") + std::string(1, '\0') + int32Bytes(0) +
                        int32Bytes(2) + text("U7391.I20.LS00000001-P1-C1-T1") +
                        text("U7391.I20.LS00000001-P1-C1");
  TestNmMsg reply = request(nm::IO_ADMIN, payload);
  EXPECT_EQ(nm::DEV_REPLY, reply.command);
  // The second code names no port: PORT_INDEX_NOT_FOUND.
  EXPECT_EQ(payload + text("0") + text("-17"), reply.payload);
}

TEST_F(SmdRequests, TimeRequests) {
  std::string loc = text("U7391.I20.LS00000001");
  TestNmMsg sync = request(nm::IO_SYNC_TIME, loc);
  EXPECT_EQ(nm::DEV_REPLY, sync.command);
  ASSERT_EQ(loc.size() + 4 + 18, sync.payload.size());
  EXPECT_EQ(0, sync.payloadInt(loc.size()));
  std::string set_time = sync.payload.substr(loc.size() + 4, 17);
  EXPECT_EQ('/', set_time[2]);
  EXPECT_EQ(':', set_time[8]);
  EXPECT_EQ('\0', sync.payload.back());

  TestNmMsg read = request(nm::IO_READ_SW_TIME, loc);
  EXPECT_EQ(nm::DEV_REPLY, read.command);
  ASSERT_GT(read.payload.size(), loc.size() + 4);
  EXPECT_EQ(0, read.payloadInt(loc.size()));
  std::string rest = read.payload.substr(loc.size() + 4);
  EXPECT_EQ(2, std::count(rest.begin(), rest.end(), '\0'));
}

TEST_F(SmdRequests, CounterAndDiagnosticsRequests) {
  // Port 1 of the switch's first card (interface index 65), by its GUID.
  std::string port = text("U7391.I20.LS00000001-P1-C1-T1") + text("1") +
                     text("00:08:F1:05:00:00:01:01") + text("FE:80:00:00:00:00:00:00");
  TestNmMsg before_reset = request(nm::READ_STATISTICS, port);
  EXPECT_EQ(nm::DEV_REPLY, before_reset.command);
  EXPECT_EQ(int32Bytes(0) + int32Bytes(dev_id_) + text(expectedCounters(65)), before_reset.payload);
  TestNmMsg reset = request(nm::RESET_STATISTICS, port);
  EXPECT_EQ(nm::DEV_REPLY, reset.command);
  EXPECT_EQ(int32Bytes(0), reset.payload);
  // The switch's counters of that port start again from 0, and the answer
  // names the reset's time: the same text with every counter's digits 0
  // and a date for "No Reset Done".
  TestNmMsg after_reset = request(nm::READ_STATISTICS, port);
  EXPECT_EQ(nm::DEV_REPLY, after_reset.command);
  std::string zeros = expectedCounters(65);
  zeros = zeros.substr(0, zeros.find('"'));
  for (size_t at = zeros.find("0x"); at != std::string::npos; at = zeros.find("0x", at + 2)) {
    for (size_t d = at + 2; d < zeros.size() && zeros[d] != ' '; ++d) zeros[d] = '0';
  }
  const std::string head = int32Bytes(0) + int32Bytes(dev_id_) + zeros + "\"";
  EXPECT_EQ(head, after_reset.payload.substr(0, head.size()));
  EXPECT_EQ(std::string::npos, after_reset.payload.find("No Reset Done"));

  TestNmMsg get_diag = request(33 /* GET_DIAGNOSTICS_MODE */, port);
  EXPECT_EQ(nm::DEV_REPLY, get_diag.command);
  EXPECT_EQ(std::string(5, '\0'), get_diag.payload);
  TestNmMsg set_diag = request(32 /* SET_DIAGNOSTICS_MODE */, std::string(1, '\x01') + port);
  EXPECT_EQ(nm::DEV_REPLY, set_diag.command);
  EXPECT_EQ(int32Bytes(-13) + std::string(1, '\0'), set_diag.payload);
}

// A device list is the central daemon's own notice: one that a client sends
// to the switch through quorld (an empty list, or one that moves the switch
// to another address) changes nothing, and the other address gets no SNMP,
// neither the write community's trap registration nor a request.
TEST_F(SmdRequests, DeviceListFromAClientLeavesTheSwitchMapAlone) {
  const std::string other = "127.0.0.99";
  const SwitchSim::Switch* sw = switches_->find(ip_);
  ASSERT_NE(sw, nullptr);
  std::string error;
  ASSERT_TRUE(switches_->startSwitch(other, sw->fixture, "elsewhere", &error)) << error;
  ASSERT_TRUE(waitSwitchState(ip_, true));
  TestDevice moved;
  moved.device_id = dev_id_;
  moved.client_id = 1;
  moved.type = nm::DEV_IB_SW;
  moved.vport_ipaddr = 0x7F000063;
  moved.ip_address = other;
  moved.on_off = 1;
  const struct {
    const char* what;
    std::string list;
  } rows[] = {
      {"an empty list", encodeDeviceList({})},
      {"the switch at another address", encodeDeviceList({moved})},
  };
  const std::string seen = "got UPDATE_DEV_MAP request to device=" + std::to_string(dev_id_);
  auto count = [this](const std::string& text) {
    const std::string t = smdTrace();
    int n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  };
  const std::string loc = text("U7391.I20.LS00000001");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const int before = count(seen);
    TestNmMsg list =
        makeMsg(nm::APPL_QUERY, nm::UPDATE_DEV_MAP, topo_->nextSequence(nm::QUORL_TOPO),
                topo_->clientId(), dev_id_, nm::SEND, row.list);
    ASSERT_TRUE(topo_->send(list));
    ASSERT_TRUE(waitFor([&] { return count(seen) > before; }, 10000));
    // The switch is still the one at its own address.
    TestNmMsg reply = request(nm::IO_IDENTIFY, loc + std::string(1, '\x01'));
    EXPECT_EQ(loc + std::string(1, '\x01') + int32Bytes(0), reply.payload);
  }
  EXPECT_EQ(2, count("is not quorld's own. Drop it."));
  // Longer than a watchdog period: no poll went there either.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(switches_->pdus(other).empty());
}

// A request that fills (nearly) a whole frame: its answer with the echo
// would pass the frame limit, so the result goes alone; the daemon stays
// and its link to quorld with it.
TEST_F(SmdRequests, RequestsThatFillAFrameAreAnsweredWithTheirResultAlone) {
  constexpr size_t kFrame = 16 * 1024 * 1024;
  const std::string prefix = text("FE:80:00:00:00:00:00:00");
  auto padded = [&](const std::string& pkey, size_t size) {
    std::string head = text("create") + prefix + text(pkey);
    return head + std::string(size - head.size(), 'f');
  };
  const struct {
    const char* what;
    std::string payload;
    bool echoed;
  } rows[] = {
      {"the answer just fits", padded("80:06", kFrame - 4), true},
      {"2 bytes below the limit", padded("80:07", kFrame - 2), false},
      {"a whole frame", padded("80:08", kFrame), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    size_t before = sets();
    TestNmMsg reply = request(nm::IO_SW_PARTITION, row.payload);
    EXPECT_EQ(nm::DEV_REPLY, reply.command);
    if (row.echoed) {
      ASSERT_EQ(kFrame, reply.payload.size());
      EXPECT_TRUE(reply.payload.compare(0, row.payload.size(), row.payload) == 0);
      EXPECT_EQ(0, reply.payloadInt(row.payload.size()));
    } else {
      EXPECT_EQ(int32Bytes(0), reply.payload);
    }
    EXPECT_TRUE(waitFor([&] { return sets() > before; }, 5000));
    ASSERT_TRUE(smd_->running());
  }
  // The link is whole: a small request is answered as ever.
  const std::string small = text("create") + prefix + text("80:09");
  EXPECT_EQ(small + int32Bytes(0), request(nm::IO_SW_PARTITION, small).payload);
  EXPECT_TRUE(smd_->running());
}

}  // namespace
}  // namespace test
}  // namespace quorl
