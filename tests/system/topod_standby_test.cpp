// A standby switch's ports through the real quorltopod, quorlsmd, quorliod
// and quorld, with two simulated switches: the standby is placed in its
// master's subnet, and its ports' requests go to the standby itself, whose
// agent holds them (the switch daemon sets and reads a port on the agent it
// is sent to).
#include <cstdio>
#include <sstream>

#include "IoTestClient.h"
#include "NmMsg.h"
#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

const std::string kPrefix = "FE:80:00:00:00:00:00:00";

std::string z(const std::string& s) {
  return s + std::string(1, '\0');
}

class TopodStandby : public TopodSystemFixture {
 protected:
  // Two switches, the I/O gateway, quorltopod in the test client's place,
  // both switches merged; an application connected.
  void startAll() {
    ASSERT_NO_FATAL_FAILURE(startSwitchesUp(2));
    ASSERT_NO_FATAL_FAILURE(startIod());
    topo_->close();
    ASSERT_NO_FATAL_FAILURE(startTopod());
    ASSERT_NO_FATAL_FAILURE(waitSwitchesExplored(ids_));
    master_ip_ = switches_->masterIp();
    for (const auto& sw : ids_) {
      if (sw.first != master_ip_) standby_ip_ = sw.first;
    }
    ASSERT_FALSE(standby_ip_.empty());
    for (const std::string& l : topoDbSection("Chassis")) {
      if (topoField(l, "Ip") == master_ip_) master_box_ = topoField(l, "LocationCode");
      if (topoField(l, "Ip") == standby_ip_) standby_box_ = topoField(l, "LocationCode");
    }
    ASSERT_FALSE(master_box_.empty()) << topoDb();
    ASSERT_FALSE(standby_box_.empty()) << topoDb();
    ASSERT_TRUE(io_.connect(quorld_->nmPort()));
    ASSERT_TRUE(io_.registerAs(nm::QUORL_EIO).has_value());
  }
  std::optional<TestNmMsg> askApp(int32_t sub_command, const std::string& payload) {
    TestNmMsg req = makeMsg(nm::APPL_QUERY, sub_command, io_.nextSequence(), io_.clientId(), 0,
                            nm::SEND, payload);
    if (!io_.send(req)) return std::nullopt;
    return io_.waitFor([sub_command](const TestNmMsg& m) { return m.sub_command == sub_command; },
                       20000);
  }
  // The variables of the SETs, or of the GETs, that the switch's agent got
  // after its first `from` PDUs, whose OID starts with `oid`.
  std::vector<SwitchSim::Var> vars(const std::string& ip, const std::string& command,
                                   const std::string& oid, size_t from = 0) const {
    std::vector<SwitchSim::Var> out;
    const auto pdus = switches_->pdus(ip);
    for (size_t i = from; i < pdus.size(); ++i) {
      if (pdus[i].command != command) continue;
      for (const auto& v : pdus[i].vars)
        if (v.oid.compare(0, oid.size(), oid) == 0) out.push_back(v);
    }
    return out;
  }
  std::string portAdmin(const std::string& loc) const {
    return topoField(topoDbLine("Ports", "LocationCode", loc), "PortAdmin");
  }

  std::string master_ip_, standby_ip_, master_box_, standby_box_;
  NmTestClient io_;
};

TEST_F(TopodStandby, StandbyPortsAreAdministeredAndReadOnTheirOwnSwitch) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  // The standby is in its master's subnet.
  EXPECT_EQ(kPrefix, topoField(topoDbLine("Chassis", "LocationCode", standby_box_), "SmmPrefix"))
      << topoDb();

  // GET_DEVICE_ID names the switch that holds the port, the master's for
  // its own ports.
  struct IdCase {
    std::string box, ip, guid;
  } id_cases[] = {{standby_box_, standby_ip_, "00:08:F1:05:00:00:02:01"},
                  {master_box_, master_ip_, "00:08:F1:05:00:00:01:01"}};
  for (const IdCase& c : id_cases) {
    const std::string loc = c.box + "-P1-C1-T3";
    auto a = askApp(nm::GET_DEVICE_ID, z(loc) + z(loc));
    ASSERT_TRUE(a.has_value()) << loc;
    NmMsg decoded;
    decoded.setPayload(a->payload);
    std::string got_loc, index, guid, prefix;
    EXPECT_EQ(ids_.at(c.ip), decoded.getDeviceId(got_loc, index, guid, prefix)) << loc;
    EXPECT_EQ(0, a->payloadInt(0)) << loc;
    EXPECT_EQ("3", index) << loc;
    EXPECT_EQ(c.guid, guid) << loc;
    EXPECT_EQ(kPrefix, prefix) << loc;
  }

  // Disabling a standby port sets ifAdminStatus on the standby's agent and
  // on no other; TopoDB records it.
  const std::string port = standby_box_ + "-P1-C1-T3";  // interface index 67
  ASSERT_EQ("1", portAdmin(port)) << topoDb();
  const std::string if_admin = ".1.3.6.1.2.1.2.2.1.7.";
  const size_t master_before = switches_->pdus(master_ip_).size();
  auto a = askApp(nm::IO_ADMIN, z(port) + std::string(1, '\0'));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(nm::DEV_REPLY, a->command);
  EXPECT_EQ(z(port) + std::string(1, '\0') + int32Bytes(0) + int32Bytes(1) + z(port) + z("0"),
            a->payload);
  const auto sets = vars(standby_ip_, "SET", if_admin);
  ASSERT_EQ(1u, sets.size());
  EXPECT_EQ(if_admin + "67", sets[0].oid);
  EXPECT_EQ("2", sets[0].value);
  EXPECT_TRUE(vars(master_ip_, "SET", if_admin, master_before).empty());
  EXPECT_TRUE(waitFor([&] { return portAdmin(port) == "2"; }, 5000)) << topoDb();

  // The I/O gateway's statistics client of that port gets its counters,
  // read on the standby's agent.
  const std::string counters = ".1.3.6.1.4.1.6203.1.17.1.2.1.";
  const size_t standby_before = switches_->pdus(standby_ip_).size();
  const size_t master_reads = vars(master_ip_, "GET", counters).size();
  IoTestClient client;
  ASSERT_TRUE(client.connect(io_port_));
  EXPECT_EQ("ok 1",
            client.registerWith("REGISTER_STATISTICS " + port + " " + standby_box_).value_or(""));
  auto line = client.readLine(20000);
  ASSERT_TRUE(line.has_value()) << "no counters reached the client";
  const std::string head = "READ_STATISTICS " + expectedCounters(67) + " ";
  EXPECT_EQ(head, line->substr(0, head.size())) << *line;
  EXPECT_FALSE(vars(standby_ip_, "GET", counters, standby_before).empty());
  EXPECT_EQ(master_reads, vars(master_ip_, "GET", counters).size());
}

TEST_F(TopodStandby, CardUpOnTheStandbyAsksTheMasterForItsTables) {
  ASSERT_NO_FATAL_FAILURE(startAll());
  const std::string standby = std::to_string(ids_.at(standby_ip_));
  const std::string master = std::to_string(ids_.at(master_ip_));
  const std::string done = "SYSTEM-TRAP_CARD_UP: exploreMasterSMMs card=" + standby_box_ + "-P1-C1";
  // The switch daemon hears traps once its trap session is open.
  ASSERT_TRUE(waitSmdTrace("okay to open session", 20000));
  ASSERT_EQ(0u, switches_->control(standby_ip_, "trap cardUp 1").find("OK sent=1"));
  ASSERT_TRUE(waitTopod(done));
  const std::string tr = topodTrace();
  const size_t end = tr.find(done);
  const size_t start = tr.rfind("SYSTEM: trap-name=9 dev_id=" + standby + " ", end);
  ASSERT_NE(std::string::npos, start);
  const std::string handling = tr.substr(start, tr.find('\n', end) - start);
  // Through its subnet's prefix the card-up finds the master, and marks it
  // for an explore of its tables.
  EXPECT_NE(std::string::npos, handling.find(done + " prefix=" + kPrefix + " rc=0")) << handling;
  EXPECT_NE(std::string::npos, handling.find("start exploreMaster on SMM: loc-code=" + master_box_ +
                                             " dev-id=" + master))
      << handling;
  // ... which goes out to the master and is merged.
  const int merged = countTopod("*******************EXPLORE_MASTER***************");
  EXPECT_TRUE(waitTopod("*******************EXPLORE_MASTER***************", merged + 1));
}

}  // namespace
}  // namespace test
}  // namespace quorl
