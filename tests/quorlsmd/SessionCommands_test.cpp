// The configuration commands of the switch session against simulated
// switches: the SET PDUs each command sends (from the agent's PDU log), the
// effect a later read shows, the outcome of every kind of answer, the
// liveness poll and the trap-receiver registration.
#include <gtest/gtest.h>

#include <memory>

#include "FakeClock.h"
#include "QuorldRc.h"
#include "Session.h"
#include "SwitchSim.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

// Loopback addresses of the two simulated switches. They answer for the whole suite, so a value
// that one test sets on a switch is still there for the next test unless it is put back.
const char* kMaster = "127.0.0.11";
const char* kOther = "127.0.0.12";
// The prefix FE:80:00:00:00:00:00:00 as it appears in a table index: one decimal arc per octet, so
// FE becomes 254 and 80 becomes 128.
const std::string P8 = ".254.128.0.0.0.0.0.0";
// The GUID 00:08:F1:05:00:00:01:01 in the same index form; F1 becomes 241. Where a table is
// indexed by both, this follows P8, and a port number may follow it.
const std::string G8 = ".0.8.241.5.0.0.1.1";
// A location code that lacks only its port number. On this card port n is interface 64 + n, so
// kLoc + "3" must reach interface 67.
const std::string kLoc = "U7391.700.AB12345-P1-C1-T";

// One simulated fabric (two switches) for the whole suite; each test looks
// only at the PDUs logged after its own start.
class SessionCommands : public ::testing::Test {
 protected:
  // The root comes first because the simulator and the trace are built on it. If the fabric does
  // not start, ASSERT_TRUE leaves before trace_ is created; it then stays null, which delete
  // accepts.
  static void SetUpTestSuite() {
    root_ = new TestRoot();
    setEnv("QUORL_TIME_SCALE", "0.02");  // a silent switch costs 4 x 200 ms
    sim_ = new SwitchSim(*root_);
    std::string error;
    ASSERT_TRUE(sim_->startGeneratedFabric(2, 2, &error)) << error;
    trace_ = new NmTrace(root_->path("/var/qwt/quorl/NmTrace.Smd"));
  }
  // Deletes in the reverse order of creation, so that the root outlives the trace and the
  // simulator that use it.
  static void TearDownTestSuite() {
    delete trace_;
    delete sim_;
    setEnv("QUORL_TIME_SCALE", nullptr);
    delete root_;
  }
  // Removes faults that an earlier test injected and did not use up, then remembers how long each
  // PDU log is. The log itself is not emptied, so logged() and sets() depend on these marks.
  void SetUp() override {
    for (const char* ip : {kMaster, kOther}) {
      sim_->control(ip, "clear");
      mark_[ip] = sim_->pdus(ip).size();
    }
  }
  // Opens with the write community, since most commands here are SETs. A failed open is only
  // recorded: a fatal assertion cannot be used in a function that returns a value, so the caller
  // gets a session object either way.
  std::unique_ptr<Session> open(const char* ip = kMaster) {
    auto s = std::make_unique<Session>(*trace_, "TEST");
    s->setDevIp(ip);
    EXPECT_EQ(0, s->openSession(s->writeCommunity()));
    return s;
  }
  // The PDUs logged since the test began: "CMD oid TYPE value | ...".
  std::vector<std::string> logged(const char* ip = kMaster) {
    std::vector<std::string> out;
    auto all = sim_->pdus(ip);
    // Starts at the mark for this address. An address that SetUp did not mark would get a new mark
    // of 0 and so return the whole log.
    for (size_t i = mark_[ip]; i < all.size(); ++i) {
      std::string line = all[i].command;
      // A variable without a value still gets its separating blank, which is why the expected text
      // of a GET ends in "NULL " with a blank.
      for (const auto& v : all[i].vars) line += " " + v.oid + " " + v.type + " " + v.value;
      out.push_back(line);
    }
    return out;
  }
  // Keeps only the SETs, so that reads a command makes on the way, such as looking up interfaces,
  // do not shift the indexes and counts the tests check.
  std::vector<std::string> sets(const char* ip = kMaster) {
    std::vector<std::string> out;
    for (const std::string& l : logged(ip)) {
      if (l.compare(0, 4, "SET ") == 0) out.push_back(l);
    }
    return out;
  }
  // Reads an object over the simulator's control channel, not by SNMP, so the read adds nothing to
  // the PDU log. The answer is "OK TYPE value", or "ERR no such object" when the object is absent.
  std::string get(const std::string& oid, const char* ip = kMaster) {
    return sim_->control(ip, "get " + oid);
  }

  // Static because the test framework makes a new fixture object for each test, while the root,
  // the simulator and the trace must last for the whole suite.
  static TestRoot* root_;
  static SwitchSim* sim_;
  static NmTrace* trace_;
  // Log length per switch address at the start of the test. A test may move a mark forward to look
  // only at what follows.
  std::map<std::string, size_t> mark_;
};

TestRoot* SessionCommands::root_ = nullptr;
SwitchSim* SessionCommands::sim_ = nullptr;
NmTrace* SessionCommands::trace_ = nullptr;

// The result is the number of characters read, not of arcs: eight groups of two digits and seven
// separators give 23. Both ':' and ';' separate groups, either letter case is read, and a last
// group may have a single digit.
TEST(SessionOids, SetOidValsReadsGroupsOfThree) {
  struct {
    const char* text;
    std::vector<oid> arcs;
    unsigned length;
  } cases[] = {
      {"FE:80:00:00:00:00:00:00", {254, 128, 0, 0, 0, 0, 0, 0}, 23},
      {"fe:80", {254, 128}, 5},
      {"01;12", {1, 12}, 5},
      {"0A:5", {10, 5}, 4},
      {"", {}, 0},
      {"fe:80:00:00:00:00:00:00:00:05:ad:00:00:02:2b:cb;1",
       {254, 128, 0, 0, 0, 0, 0, 0, 0, 5, 173, 0, 0, 2, 43, 203, 1},
       49},
  };
  for (const auto& c : cases) {
    // The filler 999 is no value an octet can have, so an arc that was not written shows up in the
    // comparison.
    std::vector<oid> out(20, 999);
    EXPECT_EQ(c.length, Session::setOidVals(out.data(), c.text)) << c.text;
    out.resize(c.arcs.size());
    EXPECT_EQ(c.arcs, out) << c.text;
  }
}

// The position is that of the '-' before the card part, 20 for kLoc + "5". A card part counts only
// after a "-P" part with a digit: in "U-PX-P2-C3" the result is 7, before "C3". Without a match it
// is ~0u. Counter text needs its type name in front, so a bare "17" reads as 0.
TEST(SessionOids, FindCardPosAndCounterText) {
  EXPECT_EQ(kLoc.size() - 5, Session::findCardPos(kLoc + "5"));
  EXPECT_EQ(~0u, Session::findCardPos("U1-C3-T5"));
  EXPECT_EQ(~0u, Session::findCardPos("U1-P1-CX-T5"));
  EXPECT_EQ(~0u, Session::findCardPos("-"));
  EXPECT_EQ(7u, Session::findCardPos("U-PX-P2-C3"));
  EXPECT_EQ(17u, Session::convCounter("Counter32: 17"));
  EXPECT_EQ((1ull << 32) + 1, Session::convCounter("Counter64: 4294967297"));
  EXPECT_EQ(0u, Session::convCounter("17"));
}

// Each command's SET PDU as the agent logged it, and the read that shows
// its effect.
TEST_F(SessionCommands, EachCommandSendsItsVariablesAndTheSwitchShowsThem) {
  // The two identify cases write 1 or 2 to .5.0 and read .6.0 back with the opposite number: on is
  // written as 1 and shows as 2, off is written as 2 and shows as 1.
  const std::string diag = ".1.3.6.1.4.1.6203.1.9.3";
  struct Case {
    const char* what;
    std::function<int(Session&)> run;
    std::string pdu;
    std::string read_oid;
    std::string read;
  };
  // The order of the rows matters: the partition cases create key 0012, add a port, drop it and
  // delete the partition, each building on the one before. In the index the key is two arcs,
  // .0.18, because 0x12 is 18. The top bit of a key is not sent, so 0x8012 in the delete names the
  // same partition.
  const std::vector<Case> cases = {
      {"identify on", [](Session& s) { return s.identifyChassis(true); },
       "SET " + diag + ".1.0 INTEGER 5 " + diag + ".3.0 INTEGER 2 " + diag + ".5.0 INTEGER 1",
       diag + ".6.0", "OK INTEGER 2"},
      {"identify off", [](Session& s) { return s.identifyChassis(false); },
       "SET " + diag + ".1.0 INTEGER 5 " + diag + ".3.0 INTEGER 2 " + diag + ".5.0 INTEGER 2",
       diag + ".6.0", "OK INTEGER 1"},
      {"priority 5", [](Session& s) { return s.changeSMPriority(5); },
       "SET .1.3.6.1.3.117.1.1.1.1.3" + P8 + " INTEGER 5", ".1.3.6.1.3.117.1.1.1.1.3" + P8,
       "OK INTEGER 5"},
      {"name", [](Session& s) { return s.nameSw("edge sw 1"); },
       "SET .1.3.6.1.2.1.1.5.0 STRING edge sw 1", ".1.3.6.1.2.1.1.5.0", "OK STRING edge sw 1"},
      {"port width 1 goes out as 255",
       [](Session& s) {
         // The prefix is given without separators and the GUID with them; both forms must end in
         // the same index arcs.
         return s.setPortWidth("FE80000000000000", "00:08:F1:05:00:00:01:01", 3, 1);
       },
       "SET .1.3.6.1.3.117.1.4.1.1.11" + P8 + G8 + ".3 INTEGER 255",
       ".1.3.6.1.3.117.1.4.1.1.11" + P8 + G8 + ".3", "OK INTEGER 255"},
      {"partition create, key of two digits",
       [](Session& s) { return s.actionOnSwPartition(2, "0x12", "FE:80:00:00:00:00:00:00"); },
       "SET .1.3.6.1.3.117.1.15.2.1.0 HEX FE80000000000000 .1.3.6.1.3.117.1.15.2.2.0 HEX 0012 "
       ".1.3.6.1.3.117.1.15.2.3.0 INTEGER 2",
       "", ""},
      {"partition assign, limited member",
       [](Session& s) {
         // The key "12" is filled up to the two octets 0012. The member list read back holds the
         // eight octets of the GUID, then port 03 and the 02 that was sent as membership.
         return s.actionHcaToPartition(4, "12", "FE:80:00:00:00:00:00:00",
                                       "00:08:F1:05:00:00:01:01", 3);
       },
       "SET .1.3.6.1.3.117.1.15.2.2.0 HEX 0012 .1.3.6.1.3.117.1.15.2.1.0 HEX FE80000000000000 "
       ".1.3.6.1.3.117.1.15.2.3.0 INTEGER 4 .1.3.6.1.3.117.1.15.2.5.0 HEX 0008F10500000101 "
       ".1.3.6.1.3.117.1.15.2.6.0 INTEGER 3 .1.3.6.1.3.117.1.15.2.7.0 INTEGER 2",
       ".1.3.6.1.3.117.1.15.1.1.4" + P8 + ".0.18.1", "OK HEX 0008F105000001010302"},
      {"partition drop",
       [](Session& s) {
         return s.actionHcaToPartition(5, "0012", "FE:80:00:00:00:00:00:00", "0008F10500000101", 3);
       },
       "SET .1.3.6.1.3.117.1.15.2.2.0 HEX 0012 .1.3.6.1.3.117.1.15.2.1.0 HEX FE80000000000000 "
       ".1.3.6.1.3.117.1.15.2.3.0 INTEGER 5 .1.3.6.1.3.117.1.15.2.5.0 HEX 0008F10500000101 "
       ".1.3.6.1.3.117.1.15.2.6.0 INTEGER 3 .1.3.6.1.3.117.1.15.2.7.0 INTEGER 2",
       ".1.3.6.1.3.117.1.15.1.1.5" + P8 + ".0.18.1", "OK INTEGER 0"},
      {"partition delete",
       [](Session& s) { return s.actionOnSwPartition(3, "0x8012", "FE:80:00:00:00:00:00:00"); },
       "SET .1.3.6.1.3.117.1.15.2.1.0 HEX FE80000000000000 .1.3.6.1.3.117.1.15.2.2.0 HEX 0012 "
       ".1.3.6.1.3.117.1.15.2.3.0 INTEGER 3",
       ".1.3.6.1.3.117.1.15.1.1.5" + P8 + ".0.18.1", "ERR no such object"},
      {"counter reset",
       [](Session& s) {
         return s.resetStatistics("loc", "3", "00:08:f1:05:00:00:01:01", "FE:80:00:00:00:00:00:00");
       },
       "SET .1.3.6.1.4.1.6203.1.17.1.1.1.3" + P8 +
           " HEX 0008F10500000101 "
           ".1.3.6.1.4.1.6203.1.17.1.1.1.4" +
           P8 + " INTEGER 3 .1.3.6.1.4.1.6203.1.17.1.1.1.5" + P8 + " INTEGER 2",
       ".1.3.6.1.4.1.6203.1.17.1.2.1.5" + P8 + G8 + ".3", "OK Counter32 0"},
  };
  auto s = open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting before and after proves that each command sends exactly one SET, with all its
    // variables in it. Two SETs carrying the same variables would fail here.
    size_t before = sets().size();
    EXPECT_EQ(0, c.run(*s));
    auto now = sets();
    ASSERT_EQ(before + 1, now.size());
    EXPECT_EQ(c.pdu, now.back());
    EXPECT_EQ("write", sim_->pdus(kMaster).back().community);
    if (!c.read_oid.empty()) {
      EXPECT_EQ(c.read, get(c.read_oid));
    }
  }
}

// The first call sends a SET for one port, the second puts all ports it can map into one SET, so
// two are expected in the whole test.
TEST_F(SessionCommands, PortStateForOnePortAndForMany) {
  auto s = open();
  auto one = s->adminInterfaces({kLoc + "3"}, false);
  EXPECT_EQ((std::map<std::string, int>{{kLoc + "3", 0}}), one);
  EXPECT_EQ("OK INTEGER 2", get(".1.3.6.1.2.1.2.2.1.7.67"));

  // Many ports, with codes that cannot be mapped and a duplicate.
  auto many = s->adminInterfaces(
      {kLoc + "4", kLoc + "5-L1", "U1-C1-T6", kLoc.substr(0, 23), kLoc + "X", kLoc + "4"}, true);
  // Codes that cannot be mapped get their own result and do not stop the others: no card part can
  // be found in "U1-C1-T6", the code cut to 23 characters ends before its port, and "X" is no port
  // number. The "-L1" ending is ignored, and the repeated -T4 gives one result and one variable.
  EXPECT_EQ((std::map<std::string, int>{{kLoc + "4", 0},
                                        {kLoc + "5-L1", 0},
                                        {"U1-C1-T6", SLOT_ID_NOT_FOUND},
                                        {kLoc.substr(0, 23), PORT_INDEX_NOT_FOUND},
                                        {kLoc + "X", INTERFACE_NUM_NOT_FOUND}}),
            many);
  auto pdus = sets();
  ASSERT_EQ(2u, pdus.size());
  EXPECT_EQ("SET .1.3.6.1.2.1.2.2.1.7.68 INTEGER 1 .1.3.6.1.2.1.2.2.1.7.69 INTEGER 1", pdus[1]);
  EXPECT_EQ("OK INTEGER 1", get(".1.3.6.1.2.1.2.2.1.7.69"));
}

TEST_F(SessionCommands, PortStateFallsBackToOnePortAtATime) {
  auto s = open();
  // The combined request is refused (tooBig, index 0) once; port 9 fails on
  // its own as well.
  ASSERT_EQ(0u,
            sim_->control(kMaster, "error .1.3.6.1.2.1.2.2.1.7.68 tooBig 1 index=0").find("OK"));
  // This error has no count and stays until "clear", while the tooBig above is used up by the
  // combined request. So port 4 succeeds when it is retried alone and port 9 fails again.
  ASSERT_EQ(0u, sim_->control(kMaster, "error .1.3.6.1.2.1.2.2.1.7.73 genErr").find("OK"));
  auto rc = s->adminInterfaces({kLoc + "4", kLoc + "9", kLoc + "10"}, false);
  sim_->control(kMaster, "clear");
  EXPECT_EQ((std::map<std::string, int>{
                {kLoc + "4", 0}, {kLoc + "9", ERR_SNMP_PKT_UNKNOWN_REASON}, {kLoc + "10", 0}}),
            rc);
  auto pdus = sets();
  // One combined SET and then one for each of the three ports. Only the result of a port's own SET
  // counts in the end, so port 9 keeps its old state while the others change.
  ASSERT_EQ(4u, pdus.size());
  EXPECT_EQ("SET .1.3.6.1.2.1.2.2.1.7.74 INTEGER 2", pdus[1]);  // map order: -T10 first
  EXPECT_EQ("SET .1.3.6.1.2.1.2.2.1.7.68 INTEGER 2", pdus[2]);
  EXPECT_EQ("SET .1.3.6.1.2.1.2.2.1.7.73 INTEGER 2", pdus[3]);
  EXPECT_EQ("OK INTEGER 2", get(".1.3.6.1.2.1.2.2.1.7.68"));
  EXPECT_EQ("OK INTEGER 1", get(".1.3.6.1.2.1.2.2.1.7.73"));
}

// The refusal covers the whole call: with 3 x 50 = 150 ports each one gets the same code, and no
// first part of the list is sent. The test does not fix where the limit lies.
TEST_F(SessionCommands, MorePortsThanARequestHoldsAreRefused) {
  auto s = open();
  std::vector<std::string> codes;
  for (int card = 1; card <= 3; ++card) {
    for (int port = 1; port <= 50; ++port) {
      codes.push_back("U7391.700.AB12345-P1-C" + std::to_string(card) + "-T" +
                      std::to_string(port));
    }
  }
  auto rc = s->adminInterfaces(codes, false);
  ASSERT_EQ(150u, rc.size());
  for (const auto& e : rc) EXPECT_EQ(ERR_SNMP_ADD_VAR, e.second) << e.first;
  EXPECT_TRUE(sets().empty());
}

// The outcome table of the SET exchange, for every command that runs it.
TEST_F(SessionCommands, OutcomesOfTheSetExchange) {
  using Op = std::function<int(Session&)>;
  // The table relies on its order in one place: "member" passes ffff, which is 7fff once the top
  // bit is masked, and so needs the partition that the row before it creates. first_oid is where
  // the errors are injected, so it must be a variable of that command's request.
  struct {
    const char* what;
    std::string first_oid;  // the request's first variable
    Op op;
  } ops[] = {
      {"identify", ".1.3.6.1.4.1.6203.1.9.3.1.0",
       [](Session& s) { return s.identifyChassis(true); }},
      {"priority", ".1.3.6.1.3.117.1.1.1.1.3" + P8,
       [](Session& s) { return s.changeSMPriority(3); }},
      {"name", ".1.3.6.1.2.1.1.5.0", [](Session& s) { return s.nameSw("n"); }},
      {"partition", ".1.3.6.1.3.117.1.15.2.1.0",
       [](Session& s) { return s.actionOnSwPartition(2, "7fff", "FE80000000000000"); }},
      {"member", ".1.3.6.1.3.117.1.15.2.2.0",
       [](Session& s) {
         return s.actionHcaToPartition(4, "ffff", "FE80000000000000", "0008F10500000101", 1);
       }},
      {"width", ".1.3.6.1.3.117.1.4.1.1.11" + P8 + G8 + ".1",
       [](Session& s) { return s.setPortWidth("FE80000000000000", "0008F10500000101", 1, 4); }},
      {"port state", ".1.3.6.1.2.1.2.2.1.7.65",
       [](Session& s) { return s.adminInterfaces({kLoc + "1"}, true)[kLoc + "1"]; }},
      {"one port", ".1.3.6.1.2.1.2.2.1.7.65", [](Session& s) { return s.administrate(65, true); }},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.what);
    {  // the session did not open: nothing reaches the switch
      Session failed(*trace_, "TEST");
      failed.setDevIp("");  // no address: the open fails
      EXPECT_NE(0, failed.openSession(failed.writeCommunity()));
      size_t before = logged().size();
      EXPECT_EQ(SESSION_NOT_OPENNED, op.op(failed));
      EXPECT_EQ(before, logged().size());
    }
    auto s = open();
    // The plain success comes first, so that the failures below can only come from the injected
    // faults.
    EXPECT_EQ(NM_SUCCESS, op.op(*s));
    // An error answer with index 0, then one that names the variable.
    sim_->control(kMaster, "error " + op.first_oid + " genErr 5 index=0");
    // The count of 5 leaves refusals over, so a command that tried again would still be refused.
    // The "clear" after it removes what was not used, or the next step would meet the wrong error.
    EXPECT_EQ(ERR_SNMP_PKT_UNKNOWN_REASON, op.op(*s));
    sim_->control(kMaster, "clear");
    sim_->control(kMaster, "error " + op.first_oid + " badValue 5");
    EXPECT_EQ(ERR_SNMP_PKT_UNKNOWN_REASON, op.op(*s));
    sim_->control(kMaster, "clear");
    // A request is sent four times before it is given up, so all four must be dropped. With fewer,
    // a later try would be answered and the command would succeed.
    sim_->control(kMaster, "drop 4");
    EXPECT_EQ(SNMP_STAT_TIMEOUT, op.op(*s));
    sim_->control(kMaster, "clear");
  }
  // sendVars answers 0, 1 or 2.
  auto s = open();
  // Builds a new PDU for each call, because the SNMP library frees a PDU once it has been sent;
  // one PDU could not be used twice.
  auto pdu = [] {
    netsnmp_pdu* p = snmp_pdu_create(SNMP_MSG_SET);
    const oid name[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    snmp_add_var(p, name, OID_COUNT(name), 's', "v");
    return p;
  };
  EXPECT_EQ(0, s->sendVars(pdu(), "test"));
  sim_->control(kMaster, "error .1.3.6.1.2.1.1.5.0 genErr 1 index=0");
  EXPECT_EQ(2, s->sendVars(pdu(), "test"));
  sim_->control(kMaster, "drop 4");
  EXPECT_EQ(1, s->sendVars(pdu(), "test"));
  Session closed(*trace_, "TEST");
  // A closed session gives the same 1 as a timeout. Only a refusal by the switch, 2, tells the
  // caller that an answer came.
  EXPECT_EQ(1, closed.sendVars(pdu(), "test"));
}

TEST_F(SessionCommands, AddFailuresAndMalformedIndexesSendNothing) {
  auto s = open();
  // A key whose masked value has three digits goes out as two octets (0123);
  // a GUID of the wrong length is refused before anything is built.
  EXPECT_EQ(0, s->actionOnSwPartition(2, "8123", "FE80000000000000"));
  EXPECT_EQ(ERR_SNMP_ADD_VAR, s->actionOnSwPartition(2, "7fff", "FE8"));  // odd prefix digits
  // This GUID has seven octets instead of eight. The refusals that follow show that each command
  // reports bad input with its own code, so callers cannot compare against a single value.
  EXPECT_EQ(ERR_SNMP_ADD_VAR, s->setPortWidth("FE80000000000000", "00:08:F1:05:00:01:01", 1, 2));
  EXPECT_EQ(CMD_FAILED,
            s->resetStatistics("", "100", "00:08:f1:05:00:00:01:01", "FE:80:00:00:00:00:00:00"));
  read_statistics_results r;
  EXPECT_EQ(BAD_RESP_OR_TIMEOUT,
            s->getReadStatistics("", "1", "00:08:f1:05:00:00:01", "FE:80:00:00:00:00:00:00", r));
  EXPECT_EQ(3, s->setPrefixLMC("-", "FE:80:00:00:00:00:00:01", 1));
  auto pdus = sets();
  // Only the first command reached the switch. Its key 8123 lost the top bit and went out as 0123.
  ASSERT_EQ(1u, pdus.size());
  EXPECT_NE(std::string::npos, pdus[0].find(".1.3.6.1.3.117.1.15.2.2.0 HEX 0123"));
}

TEST_F(SessionCommands, SwitchTimeIsSetAndReadInLocalTime) {
  FakeClock clock;
  // The switch is given local time, so the zone is fixed to make the expected text independent of
  // the machine. tzset makes the C library read the changed variable, here and again when it is
  // removed at the end.
  setEnv("TZ", "UTC");
  tzset();
  clock.setWallUtc(2006, 8, 15, 14, 3, 59);
  auto s = open();
  EXPECT_EQ("08/15/06:14:03:59", s->syncTime());
  auto pdus = sets();
  ASSERT_EQ(1u, pdus.size());
  EXPECT_EQ(
      "SET .1.3.6.1.4.1.6203.1.1.4.1.0 STRING 08/15/06 .1.3.6.1.4.1.6203.1.1.4.2.0 STRING "
      "14:03:59",
      pdus[0]);
  // Moves the console's clock away from the time just set, so that the two results differ and a
  // mix-up of switch time and console time would show.
  clock.setWallUtc(2010, 1, 2, 3, 4, 5);
  std::string sw_time, trell_time;
  EXPECT_EQ(0, s->readSwTime(sw_time, trell_time));
  EXPECT_EQ("08/15/06:14:03:59", sw_time);
  EXPECT_EQ("01/02/10:03:04:05", trell_time);

  // Refused or unanswered: no time is reported as set or read.
  sim_->control(kMaster, "error .1.3.6.1.4.1.6203.1.1.4.1.0 genErr 1 index=1");
  EXPECT_EQ("", s->syncTime());
  sim_->control(kMaster, "drop 4");
  EXPECT_EQ("", s->syncTime());
  sim_->control(kMaster, "drop 4");
  std::string a, b;
  // Both strings must stay empty after a timeout, so a caller cannot take an old or partial text
  // for a time.
  EXPECT_EQ(SNMP_STAT_TIMEOUT, s->readSwTime(a, b));
  EXPECT_EQ("", a);
  // A switch without the NTP objects has no time to show.
  sim_->control(kMaster, "del .1.3.6.1.4.1.6203.1.1.4.1.0");
  sim_->control(kMaster, "del .1.3.6.1.4.1.6203.1.1.4.2.0");
  auto fresh = open();
  EXPECT_NE(0, fresh->readSwTime(a, b));
  EXPECT_EQ("", a);
  // With the time object alone present, the read succeeds and the missing date leaves only its
  // separator: ":01:02:03".
  sim_->control(kMaster, "set .1.3.6.1.4.1.6203.1.1.4.2.0 STRING 01:02:03");
  auto third = open();
  EXPECT_EQ(0, third->readSwTime(a, b));
  EXPECT_EQ(":01:02:03", a);
  // Puts the date object back, because later tests share this switch.
  sim_->control(kMaster, "set .1.3.6.1.4.1.6203.1.1.4.1.0 STRING 08/15/06");
  setEnv("TZ", nullptr);
  tzset();
}

TEST_F(SessionCommands, CountersAreReadOneGetEach) {
  auto s = open();
  const std::string base = ".1.3.6.1.4.1.6203.1.17.1.2.1.";
  const std::string port = P8 + G8 + ".2";
  // Takes the number after the last blank of the control answer. It must be parsed as 64 bits,
  // since one of the counters compared below is larger than 32 bits can hold.
  auto value = [&](int c) {
    std::string t = get(base + std::to_string(c) + port);  // "OK Counter32 5066"
    return std::stoull(t.substr(t.rfind(' ') + 1));
  };
  read_statistics_results r;
  EXPECT_EQ(
      0, s->getReadStatistics("any", "2", "00:08:F1:05:00:00:01:01", "fe:80:00:00:00:00:00:00", r));
  EXPECT_EQ(value(5), r.SEC);
  EXPECT_EQ(value(16), r.VL15D);
  EXPECT_EQ(value(17), r.PTDA);
  EXPECT_GT(r.PTDA, 0xFFFFFFFFull);  // a Counter64 keeps all its bits
  EXPECT_EQ(value(18), r.PRDA);
  EXPECT_EQ(value(20), r.PRP);
  auto gets = logged();
  // Columns 5 to 20 are asked one at a time and in order, which makes 16 GETs. The control reads
  // above do not count.
  ASSERT_EQ(16u, gets.size());
  EXPECT_EQ("GET " + base + "5" + port + " NULL ", gets[0]);
  EXPECT_EQ("GET " + base + "20" + port + " NULL ", gets[15]);

  // One column missing: the other fifteen are filled, all sixteen asked.
  sim_->control(kMaster, "del " + base + "9" + port);
  read_statistics_results partial;
  // A marker in the field of the deleted column 9. It must survive: a missing counter leaves its
  // field as the caller had it and is not turned into 0, although the call as a whole reports
  // failure.
  partial.PRPE = 77;
  EXPECT_EQ(BAD_RESP_OR_TIMEOUT, s->getReadStatistics("", "2", "00:08:f1:05:00:00:01:01",
                                                      "FE:80:00:00:00:00:00:00", partial));
  EXPECT_EQ(77u, partial.PRPE);
  EXPECT_EQ(value(8), partial.PRE);
  EXPECT_EQ(value(18), partial.PRDA);
  // 16 from the first read and 16 from this one, so the missing column did not end the loop early.
  EXPECT_EQ(32u, logged().size());

  // Reset outcomes.
  sim_->control(kMaster, "error .1.3.6.1.4.1.6203.1.17.1.1.1.3" + P8 + " genErr 1 index=1");
  EXPECT_EQ(SNMP_SYNC_RESP_ERR_2,
            s->resetStatistics("", "2", "0008F10500000101", "FE:80:00:00:00:00:00:00"));
  sim_->control(kMaster, "drop 4");
  EXPECT_EQ(SNMP_SYNC_RESP_ERR_TO,
            s->resetStatistics("", "2", "0008F10500000101", "FE:80:00:00:00:00:00:00"));
  Session closed(*trace_, "TEST");
  EXPECT_EQ(SESSION_NOT_OPENNED,
            closed.resetStatistics("", "2", "0008F10500000101", "FE:80:00:00:00:00:00:00"));
}

TEST_F(SessionCommands, PrefixAndLmcReplaceTheRowStepByStep) {
  FakeClock clock;
  const std::string entry = ".1.3.6.1.3.117.1.1.1.1";
  const std::string newP8 = ".254.128.0.0.0.0.0.1";
  auto s = open(kOther);
  int64_t start = clock.monotonicMillis();
  // The first create is refused twice (the subnet manager is not ready).
  sim_->control(kOther, "error " + entry + ".8" + newP8 + " genErr 2 index=1");
  EXPECT_EQ(0, s->setPrefixLMC("FE:80:00:00:00:00:00:00", "FE:80:00:00:00:00:00:01", 2));
  // 5000 ms are waited once and 1000 ms for each of the three create attempts, 8000 ms in all. The
  // fake clock lets the test check this without real waiting.
  EXPECT_EQ(5000 + 3 * 1000, clock.monotonicMillis() - start);
  auto pdus = sets(kOther);
  // One destroy (row status 6), three creates (row status 4) of which two are refused, then the
  // LMC and one last SET. The LMC can follow only a successful create, because it is a column of
  // the new row.
  ASSERT_EQ(6u, pdus.size());
  EXPECT_EQ("SET " + entry + ".8" + P8 + " INTEGER 6", pdus[0]);
  EXPECT_EQ("SET " + entry + ".8" + newP8 + " INTEGER 4", pdus[1]);
  EXPECT_EQ(pdus[1], pdus[3]);
  EXPECT_EQ("SET " + entry + ".14" + newP8 + " INTEGER 2", pdus[4]);
  EXPECT_EQ("SET .1.3.6.1.4.1.6203.1.1.1.7.0 INTEGER 4", pdus[5]);
  EXPECT_EQ("OK INTEGER 2", get(entry + ".14" + newP8, kOther));
  EXPECT_EQ("ERR no such object", get(entry + ".14" + P8, kOther));

  // A delete the switch refuses ends it: result 2, nothing more sent.
  sim_->control(kOther, "error " + entry + ".8" + newP8 + " noCreation 1 index=1");
  // The old row must be gone before a new one is created, so a refused destroy stops the exchange:
  // one more SET than before, 7 in all.
  EXPECT_EQ(2, s->setPrefixLMC("FE:80:00:00:00:00:00:01", "FE:80:00:00:00:00:00:00", 0));
  pdus = sets(kOther);
  ASSERT_EQ(7u, pdus.size()) << ::testing::PrintToString(pdus);

  // A create that never succeeds: the old row is put back.
  sim_->control(kOther, "clear");
  // The error sits on the prefix to be created, so the destroy of the current row still succeeds.
  // Twenty refusals use up all the attempts.
  sim_->control(kOther, "error " + entry + ".8" + P8 + " genErr 20 index=1");
  EXPECT_EQ(2, s->setPrefixLMC("FE:80:00:00:00:00:00:01", "FE:80:00:00:00:00:00:00", 0));
  pdus = sets(kOther);
  // The 7 SETs so far, one destroy, twenty refused creates and the create that restores the old
  // row: 29. Without that last one the switch would be left with neither prefix.
  ASSERT_EQ(7u + 1 + 20 + 1, pdus.size());
  EXPECT_EQ("SET " + entry + ".8" + newP8 + " INTEGER 4", pdus.back());
  EXPECT_EQ("OK INTEGER 1", get(entry + ".8" + newP8, kOther));
  sim_->control(kOther, "clear");
  // Moves the switch back to the prefix it started with, which later tests on the shared fabric
  // expect.
  EXPECT_EQ(0, s->setPrefixLMC("FE:80:00:00:00:00:00:01", "FE:80:00:00:00:00:00:00", 0));
}

TEST_F(SessionCommands, LivenessPollByFamily) {
  // The family is recognised by its text anywhere in the object ID, so 6203.5 also counts below
  // 9.1. A reachable switch of another family, such as 6203.7, is reported as not alive.
  struct {
    const char* sys_object_id;
    bool alive;
  } cases[] = {
      {".1.3.6.1.4.1.6203.5.1", true},  {".1.3.6.1.4.1.6203.6.2", true},
      {".1.3.6.1.4.1.6203.17.1", true}, {".1.3.6.1.4.1.6203.18.1", true},
      {".1.3.6.1.4.1.6203.50.1", true}, {".1.3.6.1.4.1.9.1.6203.5", true},
      {".1.3.6.1.4.1.6203.7.1", false}, {".1.3.6.1.4.1.9.1.516", false},
  };
  for (const auto& c : cases) {
    sim_->control(kOther, std::string("set .1.3.6.1.2.1.1.2.0 OID ") + c.sys_object_id);
    Session s(*trace_, "TEST");
    EXPECT_EQ(c.alive, s.pollSw(kOther)) << c.sys_object_id;
    EXPECT_FALSE(s.isOpen());
  }
  sim_->control(kOther, "set .1.3.6.1.2.1.1.2.0 OID .1.3.6.1.4.1.6203.5.1");
  auto pdus = logged(kOther);
  ASSERT_FALSE(pdus.empty());
  EXPECT_EQ("GET .1.3.6.1.2.1.1.2.0 NULL ", pdus.back());
  EXPECT_EQ("read", sim_->pdus(kOther).back().community);

  // One session serves all the polls that follow, which shows that a failed poll leaves it closed
  // and ready for the next one.
  Session s(*trace_, "TEST");
  sim_->control(kOther, "del .1.3.6.1.2.1.1.2.0");
  EXPECT_FALSE(s.pollSw(kOther));  // an exception value matches nothing
  sim_->control(kOther, "set .1.3.6.1.2.1.1.2.0 OID .1.3.6.1.4.1.6203.5.1");
  // The error is given only once, so a second request within the same poll would be answered and
  // make the result true. Both the result and the log length show that there was none.
  sim_->control(kOther, "error .1.3.6.1.2.1.1.2.0 genErr 1 index=1");
  size_t before = logged(kOther).size();
  EXPECT_FALSE(s.pollSw(kOther));  // asked once
  EXPECT_EQ(before + 1, logged(kOther).size());
  sim_->control(kOther, "stop");
  EXPECT_FALSE(s.pollSw(kOther));
  sim_->control(kOther, "resume");
  EXPECT_TRUE(s.pollSw(kOther));
  EXPECT_FALSE(s.isOpen());
}

// Each starting state of the receiver table and the one SET (or none) that
// registration sends.
TEST_F(SessionCommands, RegistrationTurnsEachTableIntoOneSet) {
  const std::string col5 = ".1.3.6.1.4.1.6203.1.1.3.1.1.5.";
  const std::string col6 = ".1.3.6.1.4.1.6203.1.1.3.1.1.6.";
  const std::string col1 = ".1.3.6.1.4.1.6203.1.1.3.1.1.1.";
  // Writes a complete row over the control channel: the address column and the two columns that
  // registration itself sets.
  auto addRow = [&](const std::string& ip) {
    sim_->control(kOther, "set " + col1 + ip + " IpAddress " + ip);
    sim_->control(kOther, "set " + col5 + ip + " INTEGER 1");
    sim_->control(kOther, "set " + col6 + ip + " INTEGER 1");
  };
  // Each case leaves its result in the shared switch, so the rows of all the cases are removed
  // before the next starting state is built.
  auto clearRows = [&](std::initializer_list<const char*> ips) {
    for (const char* ip : ips) {
      for (const std::string& c : {col1, col5, col6}) sim_->control(kOther, "del " + c + ip);
    }
  };
  // Foreign rows are destroyed (6) in table order, and the console's row is created (4) last, only
  // if it is not there yet. All of it goes into one SET; with nothing to change, none is sent.
  struct {
    const char* what;
    std::vector<std::string> rows;
    std::string set;  // "" for none
  } cases[] = {
      {"empty table", {}, "SET " + col5 + "127.0.0.1 INTEGER 4 " + col6 + "127.0.0.1 INTEGER 1"},
      {"only the console", {"127.0.0.1"}, ""},
      {"the console and two others",
       {"10.0.0.5", "127.0.0.1", "10.0.0.9"},
       "SET " + col5 + "10.0.0.5 INTEGER 6 " + col5 + "10.0.0.9 INTEGER 6"},
      {"others only",
       {"10.0.0.5"},
       "SET " + col5 + "10.0.0.5 INTEGER 6 " + col5 + "127.0.0.1 INTEGER 4 " + col6 +
           "127.0.0.1 INTEGER 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearRows({"127.0.0.1", "10.0.0.5", "10.0.0.9"});
    for (const auto& r : c.rows) addRow(r);
    // Moves the mark past the PDUs of the cases before, so that sets() shows this registration
    // alone.
    mark_[kOther] = sim_->pdus(kOther).size();
    auto s = open(kOther);
    EXPECT_EQ(0, s->registerAsTrapReceiver("127.0.0.1"));
    auto pdus = sets(kOther);
    if (c.set.empty()) {
      EXPECT_TRUE(pdus.empty());
    } else {
      ASSERT_EQ(1u, pdus.size());
      EXPECT_EQ(c.set, pdus[0]);
    }
    // Whatever the starting state, the console's row is active at the end and the other receiver
    // is gone.
    EXPECT_EQ("OK INTEGER 1", get(col5 + "127.0.0.1", kOther));
    EXPECT_EQ("ERR no such object", get(col5 + "10.0.0.5", kOther));
  }
  // No console address: the table is left as it is.
  addRow("10.0.0.5");
  mark_[kOther] = sim_->pdus(kOther).size();
  auto s = open(kOther);
  EXPECT_EQ(ERR_SNMP_ADD_VAR, s->registerAsTrapReceiver(""));
  // An address with three parts cannot form a row index. The result 1 means that nothing was sent,
  // while 2 further down means that the switch refused.
  EXPECT_EQ(1, s->unregisterAsTrapReceiver("1.2.3"));
  EXPECT_TRUE(logged(kOther).empty());
  // A walk that times out: the create is still sent (and refused, since the
  // row exists).
  sim_->control(kOther, "drop 4");
  EXPECT_EQ(ERR_SNMP_PKT_UNKNOWN_REASON, s->registerAsTrapReceiver("127.0.0.1"));
  // Unregistration destroys the console's row.
  EXPECT_EQ(0, s->unregisterAsTrapReceiver("127.0.0.1"));
  EXPECT_EQ("ERR no such object", get(col5 + "127.0.0.1", kOther));
  sim_->control(kOther, "error " + col5 + "127.0.0.1 genErr 1 index=1");
  EXPECT_EQ(2, s->unregisterAsTrapReceiver("127.0.0.1"));
  Session closed(*trace_, "TEST");
  EXPECT_EQ(SESSION_NOT_OPENNED, closed.registerAsTrapReceiver("127.0.0.1"));
  EXPECT_EQ(1, closed.unregisterAsTrapReceiver("127.0.0.1"));
}

}  // namespace
}  // namespace test
}  // namespace quorl
