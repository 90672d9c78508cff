// Switch administration from an application through quorld and the
// topology daemon to the real switch daemon and a simulated switch: the
// switch's agent gets the SETs, TopoDB follows the switch's success, the
// I/O gateway hears the refresh notices, and the application's answer
// carries the switch's result, -13 when the switch refused or is gone.
#include <sstream>

#include "ExplorePayload.h"
#include "TopodPeerFixture.h"
#include "TopodSystemFixture.h"

namespace quorl {
namespace test {
namespace {

const char* const kPrefix = "FE:80:00:00:00:00:00:00";

std::string z(const std::string& s) {
  return s + std::string(1, '\0');
}

class TopodAdmin : public TopodSystemFixture {
 protected:
  std::string db() const { return root_->readFile("/opt/qwt/data/quorl/TopoDB"); }
  // The Chassis line of the switch at `ip`, empty while there is none.
  std::string chassisLine(const std::string& ip) const {
    std::istringstream in(db());
    std::string line;
    while (std::getline(in, line)) {
      if (line.compare(0, 9, "Type: SW ") == 0 &&
          line.find(" Ip: " + ip + " ") != std::string::npos)
        return line;
    }
    return "";
  }
  static std::string field(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + ": ");
    if (at == std::string::npos) return "";
    size_t from = at + name.size() + 3;
    return line.substr(from, line.find(" ", from) - from);
  }

  // Switches up, quorltopod in the place of the test's topology client, an
  // I/O gateway and an application connected, every switch merged.
  void startAll(int switches) {
    ASSERT_NO_FATAL_FAILURE(startSwitchesUp(switches));
    ASSERT_NO_FATAL_FAILURE(connectEiod());
    topo_->close();
    ASSERT_NO_FATAL_FAILURE(startTopod());
    for (const auto& sw : ids_) {
      ASSERT_TRUE(waitFor([&] { return !field(chassisLine(sw.first), "Model").empty(); }, 20000))
          << sw.first << "\n"
          << db();
    }
    // The explores' notices are not the requests' doing (nor those of the
    // master's tables, which a standby's merge asks for).
    if (switches > 1) {
      ASSERT_TRUE(waitMasterTablesMerged());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    while (eiod_.waitFor([](const TestNmMsg&) { return true; }, 200)) {
    }
    ASSERT_TRUE(io_.connect(quorld_->nmPort()));
    ASSERT_TRUE(io_.registerAs(nm::QUORL_EIO).has_value());
    ip_ = ids_.begin()->first;
    loc_ = field(chassisLine(ip_), "LocationCode");
    ASSERT_FALSE(loc_.empty());
  }
  // The application's request to destination 0 and its answer, known by
  // its sub-command (quorld renumbers the request).
  std::optional<TestNmMsg> askApp(int32_t sub_command, const std::string& payload,
                                  int timeout_ms = 20000) {
    TestNmMsg req = makeMsg(nm::APPL_QUERY, sub_command, io_.nextSequence(), io_.clientId(), 0,
                            nm::SEND, payload);
    if (!io_.send(req)) return std::nullopt;
    return io_.waitFor([sub_command](const TestNmMsg& m) { return m.sub_command == sub_command; },
                       timeout_ms);
  }
  // The notices the I/O gateway got within `ms`, by sub-command.
  std::vector<int32_t> notices(int ms = 1000) {
    std::vector<int32_t> out;
    while (auto m = eiod_.waitFor([](const TestNmMsg&) { return true; }, ms)) {
      out.push_back(m->sub_command);
      ms = 300;
    }
    return out;
  }
  // The Pkeys of the subnet line of kPrefix in TopoDB.
  std::string pkeys() const {
    std::istringstream in(db());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(std::string("SubnetPrefix: ") + kPrefix) == 0) return field(line, "Pkeys");
    }
    return std::string();
  }
  size_t setsWith(const std::string& value) const {
    size_t n = 0;
    for (const auto& p : switches_->pdus(ip_)) {
      if (p.command != "SET") continue;
      for (const auto& v : p.vars)
        if (value.empty() || v.value == value) ++n;
    }
    return n;
  }
  std::string setOid(const std::string& value) const {
    for (const auto& p : switches_->pdus(ip_)) {
      if (p.command != "SET") continue;
      for (const auto& v : p.vars)
        if (v.value == value) return v.oid;
    }
    return "";
  }

  NmTestClient io_;
  std::string ip_, loc_;
};

TEST_F(TopodAdmin, IdentifyEndToEnd) {
  startAll(2);
  const size_t sets_before = setsWith("");
  auto answer = askApp(nm::IO_IDENTIFY, z(loc_) + std::string(1, '\1'));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nm::DEV_REPLY, answer->command);
  EXPECT_EQ(z(loc_) + std::string(1, '\1') + int32Bytes(0), answer->payload);
  // The refresh pair went out ahead of the answer.
  EXPECT_EQ((std::vector<int32_t>{nm::REFRESH_TOPO, nm::REFRESH_MNG}), notices());
  EXPECT_EQ("1", field(chassisLine(ip_), "IdentifyLed"));
  EXPECT_GT(setsWith(""), sets_before);

  // Off again: LED state 2 in TopoDB.
  answer = askApp(nm::IO_IDENTIFY, z(loc_) + std::string(1, '\0'));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(z(loc_) + std::string(1, '\0') + int32Bytes(0), answer->payload);
  EXPECT_EQ("2", field(chassisLine(ip_), "IdentifyLed"));
  notices();

  // A code no device has: -1 at once, from the topology daemon.
  answer = askApp(nm::IO_IDENTIFY, z(loc_ + "-P1") + std::string(1, '\1'), 5000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nm::NM_REPLY, answer->command);
  EXPECT_EQ(int32Bytes(-1), answer->payload);

  // The switch stopped: the switch daemon's -13 after its SNMP time-out,
  // and the box as it was.
  ASSERT_EQ("OK", switches_->control(ip_, "stop").substr(0, 2));
  answer = askApp(nm::IO_IDENTIFY, z(loc_) + std::string(1, '\1'), 30000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nm::DEV_REPLY, answer->command);
  EXPECT_EQ(-13, answer->payloadInt(answer->payload.size() - 4));
  EXPECT_EQ("2", field(chassisLine(ip_), "IdentifyLed"));
  EXPECT_TRUE(notices(500).empty());
}

TEST_F(TopodAdmin, RequestsReachTheSwitchAndTheBoxFollows) {
  startAll(1);
  const std::string old_prefix = field(chassisLine(ip_), "AssignedPrefix");
  ASSERT_FALSE(old_prefix.empty());
  struct Row {
    int32_t sub_command;
    std::string payload;
    std::string field, value;  // in the switch's Chassis line afterwards
    bool refresh;
  } rows[] = {
      {nm::IO_CHANGE_SM_PRIORTY, z(loc_) + int32Bytes(70003), "SwSmPriority", "4467", true},
      {nm::IO_NAME_SW, z(loc_) + z("core sw 1"), "Name", "\"core", true},
      {nm::IO_SYNC_TIME, z(loc_), "LocalTime", "", false},
      {nm::IO_READ_SW_TIME, z(loc_), "LocalTime", "", false},
      {nm::IO_SET_PREFIX_LMC, z(loc_) + z("FE:80:00:00:00:00:00:07") + int32Bytes(2),
       "AssignedPrefix", "FE:80:00:00:00:00:00:07", true},
  };
  for (const Row& r : rows) {
    const size_t before = setsWith("");
    auto answer = askApp(r.sub_command, r.payload);
    ASSERT_TRUE(answer.has_value()) << r.sub_command;
    EXPECT_EQ(nm::DEV_REPLY, answer->command) << r.sub_command;
    ASSERT_GE(answer->payload.size(), r.payload.size() + 4) << r.sub_command;
    EXPECT_EQ(r.payload, answer->payload.substr(0, r.payload.size())) << r.sub_command;
    // The result: behind the request, the old prefix the daemon added, or
    // the switch's time.
    const int32_t rc = r.sub_command == nm::IO_SET_PREFIX_LMC
                           ? answer->payloadInt(answer->payload.size() - 4)
                           : answer->payloadInt(r.payload.size());
    EXPECT_EQ(0, rc) << r.sub_command;
    const std::string line = chassisLine(ip_);
    if (!r.value.empty()) {
      EXPECT_EQ(r.value, field(line, r.field)) << r.sub_command << "\n" << line;
    } else {
      EXPECT_NE("-", field(line, r.field)) << r.sub_command << "\n" << line;
    }
    std::vector<int32_t> want;
    if (r.refresh) want = {nm::REFRESH_TOPO, nm::REFRESH_MNG};
    EXPECT_EQ(want, notices(r.refresh ? 1000 : 300)) << r.sub_command;
    if (r.sub_command != nm::IO_READ_SW_TIME) {
      EXPECT_GT(setsWith(""), before) << r.sub_command;
    }
  }
  // The name whole, with its blank, in double quotes.
  EXPECT_NE(std::string::npos, chassisLine(ip_).find(" Name: \"core sw 1\" "));
  EXPECT_EQ("2", field(chassisLine(ip_), "AssignedLMC"));
  // The prefix request carried the switch's old prefix for the switch
  // daemon.
  EXPECT_NE(std::string::npos,
            smdTrace().find("new_prefix=FE:80:00:00:00:00:00:07 lmc=2 orig_prefix=" + old_prefix))
      << old_prefix;

  // A SET the switch refuses: -13, the box as it was.
  const std::string oid = setOid("core sw 1");
  ASSERT_FALSE(oid.empty());
  ASSERT_EQ("OK", switches_->control(ip_, "error " + oid + " genErr").substr(0, 2));
  auto answer = askApp(nm::IO_NAME_SW, z(loc_) + z("other"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(-13, answer->payloadInt(answer->payload.size() - 4));
  EXPECT_NE(std::string::npos, chassisLine(ip_).find(" Name: \"core sw 1\" "));
  EXPECT_TRUE(notices(500).empty());
}

// The Ports lines of TopoDB whose location code starts with `code`, by
// location code: the PortAdmin value.
std::map<std::string, std::string> portAdmin(const std::string& db, const std::string& code) {
  std::map<std::string, std::string> out;
  std::istringstream in(db);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 10, "NodeGuid: ") != 0 || line.find(" PortAdmin: ") == std::string::npos)
      continue;
    size_t at = line.find(" LocationCode: ");
    if (at == std::string::npos) continue;
    std::string loc = line.substr(at + 15, line.find(' ', at + 15) - at - 15);
    if (loc.compare(0, code.size(), code) != 0) continue;
    size_t a = line.find(" PortAdmin: ") + 12;
    out[loc] = line.substr(a, line.find(' ', a) - a);
  }
  return out;
}

TEST_F(TopodAdmin, PortsBoardsAndSwitchesThroughTheMaster) {
  startAll(2);
  ip_ = switches_->masterIp();
  loc_ = field(chassisLine(ip_), "LocationCode");
  ASSERT_FALSE(loc_.empty());
  const std::string port = loc_ + "-P1-C1-T2";
  ASSERT_EQ("1", portAdmin(db(), port)[port]) << db();
  size_t before = setsWith("");
  auto answer = askApp(nm::IO_ADMIN, z(port) + std::string(1, '\0'));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nm::DEV_REPLY, answer->command);
  EXPECT_EQ(z(port) + std::string(1, '\0') + int32Bytes(0) + int32Bytes(1) + z(port) + z("0"),
            answer->payload);
  EXPECT_EQ((std::vector<int32_t>{nm::REFRESH_TOPO}), notices());
  EXPECT_EQ("2", portAdmin(db(), port)[port]);
  EXPECT_GT(setsWith(""), before);

  // A board and the whole switch: every port of it named, in one request.
  for (const std::string& code : {loc_ + "-P1-C1", loc_}) {
    const auto ports = portAdmin(db(), code + "-");
    ASSERT_FALSE(ports.empty()) << code;
    answer = askApp(nm::IO_ADMIN, z(code) + std::string(1, '\1'));
    ASSERT_TRUE(answer.has_value()) << code;
    const std::string head = z(code) + std::string(1, '\1') + int32Bytes(0);
    ASSERT_GE(answer->payload.size(), head.size() + 4) << code;
    EXPECT_EQ(head, answer->payload.substr(0, head.size())) << code;
    EXPECT_EQ(static_cast<int32_t>(ports.size()), answer->payloadInt(head.size())) << code;
    EXPECT_EQ("1", portAdmin(db(), port)[port]) << code;
    notices();
  }

  // A code of no known subnet: -15 at once.
  answer = askApp(nm::IO_ADMIN, z("U404-P1-C1-T1") + std::string(1, '\1'), 5000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nm::NM_REPLY, answer->command);
  EXPECT_EQ(int32Bytes(-15), answer->payload);
}

TEST_F(TopodAdmin, PartitionsThroughTheMaster) {
  startAll(2);
  const std::string prefix = kPrefix;
  ASSERT_EQ("7f:ff", pkeys()) << db();
  ip_ = switches_->masterIp();
  const struct {
    std::string request, key, pkeys;
  } rows[] = {{"create", "0x8005", "7f:ff,00:05"},
              {"create", "0x28010", "7f:ff,00:05,00:10"},
              {"create", "7fff", "00:05,00:10,7f:ff"},
              {"remove", "80:05", "00:10,7f:ff"}};
  for (const auto& r : rows) {
    const size_t before = setsWith("");
    const std::string payload = z(r.request) + z(prefix) + z(r.key);
    auto answer = askApp(nm::IO_SW_PARTITION, payload);
    ASSERT_TRUE(answer.has_value()) << r.key;
    EXPECT_EQ(nm::DEV_REPLY, answer->command);
    EXPECT_EQ(payload + int32Bytes(0), answer->payload) << r.key;
    EXPECT_EQ(r.pkeys, pkeys()) << r.key;
    EXPECT_EQ((std::vector<int32_t>{nm::REFRESH_MNG}), notices()) << r.key;
    EXPECT_GT(setsWith(""), before) << r.key;
  }
  // Refusals: a subnet nobody masters, a port GUID no node holds.
  const struct {
    std::string payload;
    int32_t rc;
  } refusals[] = {{z("create") + z("FE:80:00:00:00:00:00:99") + z("1"), -15},
                  {z("assign") + z(prefix) + z("8001") + z("00:02:55:00:00:00:99:99"), -17}};
  for (const auto& r : refusals) {
    auto answer = askApp(nm::IO_SW_PARTITION, r.payload, 5000);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nm::NM_REPLY, answer->command);
    EXPECT_EQ(r.payload + int32Bytes(r.rc), answer->payload);
  }
  EXPECT_EQ("00:10,7f:ff", pkeys());
}

// The switch daemon answers with the request it was given and its result
// behind it, or, when the two would pass the frame limit, with the result
// alone, which gives the topology daemon none of the fields it reads. A
// request whose answer could not repeat it is therefore refused before it
// goes: the switch is not asked, TopoDB and the answer agree. One whose
// answer just fits goes, and TopoDB follows.
TEST_F(TopodAdmin, RequestsWhoseAnswerCouldNotRepeatThemAreRefusedBeforeTheyGo) {
  startAll(2);
  const size_t frame = static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES);
  const std::string prefix = kPrefix;
  auto sets = [&] {
    size_t n = 0;
    for (const auto& sw : ids_) {
      for (const auto& p : switches_->pdus(sw.first)) n += p.command == "SET" ? 1 : 0;
    }
    return n;
  };
  // Filler behind the fields the switch daemon reads.
  auto padded = [](const std::string& head, size_t size) {
    return head + std::string(size - head.size(), 'f');
  };
  const std::string create = z("create") + z(prefix) + z("0x8021");
  ASSERT_EQ("7f:ff", pkeys()) << db();
  const struct {
    const char* what;
    int32_t sub_command;
    std::string payload;
    int32_t rc;
  } refused[] = {
      {"partition with 3 bytes to spare", nm::IO_SW_PARTITION, padded(create, frame - 3), -13},
      {"partition filling the frame", nm::IO_SW_PARTITION, padded(create, frame), -13},
      // Its filler is behind its fields: refused for that before its size
      // is looked at (an identify large by its location code alone is
      // refused for its size, as the unit tests show).
      {"identify padded to 2 bytes to spare", nm::IO_IDENTIFY,
       padded(z(loc_) + std::string(1, '\1'), frame - 2), -1},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const size_t before = sets();
    auto answer = askApp(r.sub_command, r.payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nm::NM_REPLY, answer->command);
    // (compared whole, without printing 16 MiB when it fails)
    EXPECT_TRUE(int32Bytes(r.rc) == answer->payload) << answer->payload.size() << " bytes";
    EXPECT_EQ(before, sets());
    EXPECT_EQ("7f:ff", pkeys());
  }
  EXPECT_EQ(2, countTopod("its answer adds within the frame limit of 16777216 bytes. refuse it."));
  EXPECT_EQ(1, countTopod("IO_CMDS: request of " + std::to_string(frame - 2) + " bytes has " +
                          std::to_string(frame - 2 - (loc_.size() + 2)) +
                          " bytes behind its fields. refuse it. rc=-1"));

  // With exactly the room for its result, the request goes and is answered
  // whole.
  const std::string fits = padded(create, frame - 4);
  const size_t before = sets();
  auto answer = askApp(nm::IO_SW_PARTITION, fits);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(nm::DEV_REPLY, answer->command);
  EXPECT_TRUE(fits + int32Bytes(0) == answer->payload) << answer->payload.size() << " bytes";
  EXPECT_EQ("7f:ff,00:21", pkeys());
  EXPECT_GT(sets(), before);
}

// The switch daemon answers with the whole request it got, then its result,
// and takes the switch's old prefix that the topology daemon adds right
// behind the request's fields. A request with bytes behind its fields goes
// nowhere: -1 at once, nothing at the switch, the box and the console as
// they were, also where the switch would refuse it and those bytes would
// read as its success.
TEST_F(TopodAdmin, RequestsWithBytesBehindTheirFieldsAreRefusedBeforeTheyGo) {
  startAll(1);
  // The switch refuses every rename from here on.
  auto named = askApp(nm::IO_NAME_SW, z(loc_) + z("core"));
  ASSERT_TRUE(named.has_value());
  ASSERT_EQ(0, named->payloadInt(named->payload.size() - 4));
  notices();
  const std::string name_oid = setOid("core");
  ASSERT_FALSE(name_oid.empty());
  ASSERT_EQ("OK", switches_->control(ip_, "error " + name_oid + " genErr").substr(0, 2));
  const char* const fields[] = {"Name",      "IdentifyLed",    "SwSmPriority",
                                "LocalTime", "AssignedPrefix", "AssignedLMC"};
  std::map<std::string, std::string> box;
  for (const char* f : fields) box[f] = field(chassisLine(ip_), f);
  ASSERT_EQ("\"core\"", box["Name"]);
  const struct {
    const char* what;
    int32_t sub_command;
    std::string payload;
  } rows[] = {
      {"rename", nm::IO_NAME_SW, z(loc_) + z("evil") + int32Bytes(0)},
      {"identify", nm::IO_IDENTIFY, z(loc_) + std::string(1, '\1') + int32Bytes(0)},
      {"priority", nm::IO_CHANGE_SM_PRIORTY, z(loc_) + int32Bytes(3) + int32Bytes(0)},
      {"time synchronisation", nm::IO_SYNC_TIME, z(loc_) + int32Bytes(0) + z("01/01/99:00:00:00")},
      {"time reading", nm::IO_READ_SW_TIME, z(loc_) + int32Bytes(0) + z("x")},
      {"prefix", nm::IO_SET_PREFIX_LMC,
       z(loc_) + z("FE:80:00:00:00:00:00:09") + int32Bytes(2) + z("evil") + int32Bytes(0)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const size_t before = setsWith("");
    auto answer = askApp(r.sub_command, r.payload);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nm::NM_REPLY, answer->command);
    EXPECT_EQ(int32Bytes(-1), answer->payload);
    EXPECT_TRUE(notices(500).empty());
    for (const char* f : fields) EXPECT_EQ(box[f], field(chassisLine(ip_), f)) << f;
    EXPECT_EQ(before, setsWith(""));  // nothing set at the switch
  }
  EXPECT_EQ(6, countTopod("bytes behind its fields. refuse it. rc=-1"));
  EXPECT_EQ(std::string::npos, smdTrace().find("orig_prefix=evil"));
}

// quorld and quorltopod with a test client in the switch daemon's place:
// a request it never answers gets the time-out answer, and replies it cuts
// short anywhere are answered as failures by a daemon that keeps running.
class TopodAdminPeer : public TopodPeerFixture {
 protected:
  void SetUp() override {
    TopodPeerFixture::SetUp();
    if (HasFatalFailure()) return;
    // The switch's explore, answered with a reply the switch daemon wrote:
    // the box and its location code are known from then on.
    auto explore = smd_.waitFor(
        [](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == nm::EXPLORE;
        },
        10000);
    ASSERT_TRUE(explore.has_value());
    ASSERT_TRUE(smd_.send(reply(*explore, nm::REPLY, standbyReply())));
    ASSERT_TRUE(
        waitTrace("parseExplorePayload dev-id=" + std::to_string(explore->destination) + " rc=0"));
    loc_ = "U7391.123.S1";
    ASSERT_TRUE(io_.connect(quorld_->nmPort()));
    ASSERT_TRUE(io_.registerAs(nm::QUORL_EIO).has_value());
  }
  bool waitTrace(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (root_.readFile("/var/qwt/quorl/NmTrace.Topod").find(text) != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The forwarded copy of the application's request, as the switch daemon
  // gets it.
  std::optional<TestNmMsg> forwarded(int32_t sub_command, const std::string& payload) {
    TestNmMsg req = makeMsg(nm::APPL_QUERY, sub_command, io_.nextSequence(), io_.clientId(), 0,
                            nm::SEND, payload);
    if (!io_.send(req)) return std::nullopt;
    return smd_.waitFor(
        [sub_command](const TestNmMsg& m) {
          return m.command == nm::APPL_QUERY && m.sub_command == sub_command;
        },
        10000);
  }
  std::optional<TestNmMsg> answer(int32_t sub_command, int timeout_ms = 10000) {
    return io_.waitFor([sub_command](const TestNmMsg& m) { return m.sub_command == sub_command; },
                       timeout_ms);
  }

  std::string loc_;
};

TEST_F(TopodAdminPeer, UnansweredRequestGetsTheTimeOutAnswer) {
  const std::string payload = z(loc_) + std::string(1, '\1');
  const auto start = std::chrono::steady_clock::now();
  auto copy = forwarded(nm::IO_IDENTIFY, payload);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(payload, copy->payload);
  auto a = answer(nm::IO_IDENTIFY, 15000);
  ASSERT_TRUE(a.has_value());
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(nm::NM_REPLY, a->command);
  EXPECT_EQ(9, a->state);  // the time-out answer on the wire
  EXPECT_EQ(payload, a->payload);
  // Parked for its 180 s, answered by the sweep within 210 s.
  EXPECT_GE(waited, 1.7);
  EXPECT_LE(waited, 2.1 + 3.0);
}

TEST_F(TopodAdminPeer, TwoApplicationsWithOneSequenceEachGetTheirOwnAnswer) {
  // Two applications of a type quorld does not renumber send their first
  // requests with one sequence to one switch: an identify and a rename.
  // Whichever the switch answers first, each application hears its own
  // request's result.
  const struct {
    int32_t sub_command;
    std::string payload;
    int32_t result;
  } asks[] = {{nm::IO_IDENTIFY, z(loc_) + std::string(1, '\1'), 0},
              {nm::IO_NAME_SW, z(loc_) + z("sw two"), -5}};
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "rename answered first" : "identify answered first");
    NmTestClient apps[2];
    const int32_t seq = 0x0400000A;
    std::vector<TestNmMsg> copies;
    for (int a = 0; a < 2; ++a) {
      ASSERT_TRUE(apps[a].connect(quorld_->nmPort()));
      ASSERT_TRUE(apps[a].registerAs(nm::QUORL_EIOD).has_value());
      ASSERT_TRUE(apps[a].send(makeMsg(nm::APPL_QUERY, asks[a].sub_command, seq,
                                       apps[a].clientId(), 0, nm::SEND, asks[a].payload)));
      const int32_t sub = asks[a].sub_command;
      auto copy = smd_.waitFor(
          [sub](const TestNmMsg& m) { return m.command == nm::APPL_QUERY && m.sub_command == sub; },
          10000);
      ASSERT_TRUE(copy.has_value()) << a;
      EXPECT_EQ(seq, copy->sequence);
      copies.push_back(*copy);
    }
    if (reverse) std::swap(copies[0], copies[1]);
    for (const TestNmMsg& c : copies) {
      const int32_t result = c.sub_command == nm::IO_IDENTIFY ? asks[0].result : asks[1].result;
      ASSERT_TRUE(smd_.send(reply(c, nm::REPLY, c.payload + int32Bytes(result))));
    }
    for (int a = 0; a < 2; ++a) {
      auto answer = apps[a].waitFor(
          [](const TestNmMsg& m) {
            return m.sub_command == nm::IO_IDENTIFY || m.sub_command == nm::IO_NAME_SW;
          },
          10000);
      ASSERT_TRUE(answer.has_value()) << a;
      EXPECT_EQ(asks[a].sub_command, answer->sub_command) << a;
      EXPECT_EQ(nm::DEV_REPLY, answer->command) << a;
      EXPECT_EQ(seq, answer->sequence) << a;
      EXPECT_EQ(asks[a].payload + int32Bytes(asks[a].result), answer->payload) << a;
    }
  }
}

TEST_F(TopodAdminPeer, RepliesCutShortAreFailuresAndHarmNothing) {
  const struct {
    int32_t sub_command;
    std::string payload;
    std::string added;  // what the switch daemon puts behind
  } rows[] = {
      {nm::IO_IDENTIFY, z(loc_) + std::string(1, '\1'), int32Bytes(0)},
      {nm::IO_NAME_SW, z(loc_) + z("a b"), int32Bytes(0)},
      {nm::IO_CHANGE_SM_PRIORTY, z(loc_) + int32Bytes(4), int32Bytes(0)},
      {nm::IO_SYNC_TIME, z(loc_), int32Bytes(0) + z("12/27/26:04:00:00")},
  };
  for (const auto& r : rows) {
    const std::string full = r.payload + r.added;
    for (size_t len = 0; len < r.payload.size() + 4; ++len) {
      auto copy = forwarded(r.sub_command, r.payload);
      ASSERT_TRUE(copy.has_value()) << r.sub_command << " " << len;
      TestNmMsg reply = *copy;
      reply.command = nm::DEV_REPLY;
      reply.state = nm::REPLY;
      reply.payload = full.substr(0, len);
      ASSERT_TRUE(smd_.send(reply));
      auto a = answer(r.sub_command);
      ASSERT_TRUE(a.has_value()) << r.sub_command << " " << len;
      EXPECT_EQ(nm::DEV_REPLY, a->command);
      EXPECT_EQ(r.payload + int32Bytes(-13), a->payload) << r.sub_command << " " << len;
    }
  }
  EXPECT_TRUE(topod_.running());
}

}  // namespace
}  // namespace test
}  // namespace quorl
