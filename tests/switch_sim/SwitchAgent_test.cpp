// The simulated switch as net-snmp's own tools see it: walks and GETs
// return exactly the fixture, SETs need the write community and show in later
// reads, a wrong community is never answered, faults and traps behave as the
// control channel asks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "MibStore.h"
#include "SwitchSim.h"
#include "TestRoot.h"
#include "UdpListener.h"

namespace quorl {
namespace test {
namespace {

using switchsim::MibStore;
using switchsim::Value;
using switchsim::ValueType;

// Runs net-snmp's command-line tools against a simulated switch on a loopback address and compares
// what they print. The same fixture text is written to a file for the agent and parsed into a
// store here, from which expectedWalk() renders the text a correct walk must give. Requests go
// through tool(), faults and traps are set off by lines on the control channel, and the request
// log tells what the agent saw. The store does not follow SETs, so tests that change an object
// spell out the expected text instead.
const char* kFixture =
    "# a small switch\n"
    ".1.3.6.1.2.1.1.1.0 ro STRING Simulated switch\n"
    ".1.3.6.1.2.1.1.2.0 ro OID .1.3.6.1.4.1.6203.5.1\n"
    ".1.3.6.1.2.1.1.3.0 ro TimeTicks 123456\n"
    ".1.3.6.1.2.1.1.5.0 rw STRING sw-core-1\n"
    ".1.3.6.1.2.1.2.2.1.1.65 ro INTEGER 65\n"
    ".1.3.6.1.2.1.2.2.1.1.66 ro INTEGER 66\n"
    ".1.3.6.1.2.1.2.2.1.1.67 ro INTEGER 67\n"
    ".1.3.6.1.2.1.2.2.1.5.65 ro Gauge32 2500000000\n"
    ".1.3.6.1.2.1.2.2.1.7.65 rw INTEGER 1\n"
    ".1.3.6.1.2.1.2.2.1.7.66 rw INTEGER 2\n"
    ".1.3.6.1.2.1.2.2.1.10.65 ro Counter32 4294967295\n"
    ".1.3.6.1.3.117.1.1.1.1.1.254.128.0.0.0.0.0.0 ro HEX FE80000000000000\n"
    ".1.3.6.1.4.1.6203.1.2.13.6.0 ro Counter64 12345678901\n"
    ".1.3.6.1.4.1.6203.1.2.13.7.0 ro HEX 000102030405060708090A0B0C0D0E0F1011\n"
    ".1.3.6.1.4.1.6203.1.2.13.8.0 ro STRING\n"
    ".1.3.6.1.4.1.6203.1.2.13.9.0 ro IpAddress 10.0.0.7\n"
    "@table .1.3.6.1.4.1.6203.1.1.3.1.1 5 4 1:ro:IpAddress:=index 5:rw:INTEGER:- "
    "6:rw:INTEGER:1\n";

// The text snmpbulkwalk -On -Ox -Ot prints for one object.
std::string printed(const std::string& name, const Value& v) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s = name + " = ";
  switch (v.type) {
    case ValueType::kInteger:
      return s + "INTEGER: " + std::to_string(v.integer) + "\n";
    case ValueType::kGauge32:
      return s + "Gauge32: " + std::to_string(v.integer) + "\n";
    case ValueType::kCounter32:
      return s + "Counter32: " + std::to_string(v.integer) + "\n";
    case ValueType::kCounter64:
      // The cast keeps a counter of 2^63 or more from printing as a negative number.
      return s + "Counter64: " + std::to_string(static_cast<uint64_t>(v.integer)) + "\n";
    case ValueType::kTimeTicks:
      // With -Ot the tools print raw ticks and no type label, so 123456 stands alone after the
      // equals sign.
      return s + std::to_string(v.integer) + "\n";
    case ValueType::kObjectId:
      return s + "OID: " + switchsim::formatOid(v.oid) + "\n";
    case ValueType::kIpAddress: {
      s += "IpAddress: ";
      for (size_t i = 0; i < v.octets.size(); ++i) {
        // Without the unsigned cast an octet above 127 would print negative where char is signed:
        // 192 as -64.
        s += (i ? "." : "") + std::to_string(static_cast<unsigned char>(v.octets[i]));
      }
      return s + "\n";
    }
    case ValueType::kOctets: {
      // An empty string prints as two quotes with no Hex-STRING label, even under -Ox; the
      // fixture's .13.8.0 is such a value.
      if (v.octets.empty()) return s + "\"\"\n";
      s += "Hex-STRING: ";
      for (size_t i = 0; i < v.octets.size(); ++i) {
        // The tools break the line after 16 bytes. The fixture's 18-byte value gives one line
        // ending in "0F " and a second one, "10 11 ". The space after the last byte belongs to the
        // output and must stay.
        if (i > 0 && i % 16 == 0) s += "\n";
        // Unsigned, so that the shift yields an index from 0 to 15: FE gives 15 and 14, hence
        // "FE". A negative char would index before the table.
        unsigned char c = static_cast<unsigned char>(v.octets[i]);
        s += kHex[c >> 4];
        s += kHex[c & 15];
        s += ' ';
      }
      return s + "\n";
    }
    case ValueType::kNull:
      return s + "NULL\n";
  }
  return s;
}

// Builds the whole output of a walk of root from the parsed fixture. The objects come in the
// store's order, which has to be the order the agent walks them in for the texts to be equal.
std::string expectedWalk(const MibStore& store, const std::string& root) {
  switchsim::Oid r;
  switchsim::parseOid(root, r);
  std::string text;
  for (const auto& [name, obj] : store.objects()) {
    if (switchsim::isPrefix(r, name)) text += printed(switchsim::formatOid(name), obj.value);
  }
  // A walk that runs into the end of the table shows the endOfMibView it got.
  const auto last = store.objects().rbegin();
  // Only a root that covers the last object runs off the end: .1 does, while .1.3.6.1.2.1.2.2.1
  // stops at the next subtree and gets no such line. The line carries the last object's name, not
  // the root's. The first test guards against an empty store.
  if (last != store.objects().rend() && switchsim::isPrefix(r, last->first)) {
    text += switchsim::formatOid(last->first) +
            " = No more variables left in this MIB View (It is past the end of the MIB tree)\n";
  }
  return text;
}

class SwitchAgent : public ::testing::Test {
 protected:
  // The agent and the expectations start from one text, so they cannot drift apart. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    root_.writeFile("/sw.mib", kFixture);
    std::string error;
    ASSERT_TRUE(store_.loadText(kFixture, error)) << error;
    ASSERT_TRUE(sim_.startSwitch(kIp, root_.path("/sw.mib"), "sw1", &error)) << error;
  }

  // args[0] is the program; the rest is put behind the common options and the agent's address. An
  // empty community means the read community, so a SET that should succeed has to pass the write
  // community.
  int tool(std::vector<std::string> args, std::string* out, std::string* err = nullptr,
           const std::string& community = "") {
    // -On, -Ox and -Ot fix the output form that printed() imitates. No retries ("-r 0") means a
    // request goes out once: "drop 1" then fails a whole walk, and the log holds one entry for one
    // unanswered call.
    std::vector<std::string> full = {
        args[0],  "-v2c", "-c",  community.empty() ? sim_.readCommunity() : community,
        "-On",    "-Ox",  "-Ot", "-t",
        timeout_, "-r",   "0",   sim_.peer(kIp)};
    full.insert(full.end(), args.begin() + 1, args.end());
    return sim_.runTool(full, out, err);
  }

  // Returns standard output only. The exit status is dropped, so a test that expects a walk to
  // fail looks at err. mr is the number of objects asked for in one request.
  std::string bulkwalk(const std::string& root, std::string* err = nullptr, int mr = 3) {
    std::string out;
    tool({"snmpbulkwalk", "-Cr" + std::to_string(mr), root}, &out, err);
    return out;
  }

  // Where no answer is expected, a short wait; elsewhere room for a loaded machine.
  std::string quiet(const std::string& root, std::string* err) {
    // The long wait is put back before returning, since later calls in the same test expect
    // answers.
    timeout_ = "0.5";
    std::string out = bulkwalk(root, err);
    timeout_ = "5";
    return out;
  }

  static constexpr const char* kIp = "127.0.0.21";
  std::string timeout_ = "5";
  TestRoot root_;
  // Built from root_, so it must be declared after it; it is then also destroyed before it.
  SwitchSim sim_{root_};
  // The fixture as loaded in SetUp(), untouched by any SET sent to the agent.
  MibStore store_;
};

TEST_F(SwitchAgent, BulkWalkAndGetReadExactlyTheFixture) {
  for (const char* root : {".1", ".1.3.6.1.2.1.2.2.1", ".1.3.6.1.4.1.6203.1.2.13"}) {
    // One object in a reply, several, and more than the fixture holds, so that walks end both
    // between and within replies.
    for (int mr : {1, 4, 50}) {
      EXPECT_EQ(bulkwalk(root, nullptr, mr), expectedWalk(store_, root))
          << "root " << root << " mr " << mr;
    }
  }
  std::string out;
  // Missing names do not fail a v2c GET: each comes back as an exception in its own variable, so
  // the exit status is still 0. The name without .0 has an object below it and gives No Such
  // Instance, while .77.0 has none and gives No Such Object.
  ASSERT_EQ(tool({"snmpget", ".1.3.6.1.2.1.1.5.0", ".1.3.6.1.4.1.6203.1.2.13.6.0",
                  ".1.3.6.1.2.1.1.5", ".1.3.6.1.2.1.1.77.0"},
                 &out),
            0);
  // The fixture's STRING reads back in hex because of -Ox: 73 77 2D are the letters "sw-".
  EXPECT_EQ(out,
            ".1.3.6.1.2.1.1.5.0 = Hex-STRING: 73 77 2D 63 6F 72 65 2D 31 \n"
            ".1.3.6.1.4.1.6203.1.2.13.6.0 = Counter64: 12345678901\n"
            ".1.3.6.1.2.1.1.5 = No Such Instance currently exists at this OID\n"
            ".1.3.6.1.2.1.1.77.0 = No Such Object available on this agent at this OID\n");
  // A walk of a subtree past the last object gets endOfMibView at once.
  EXPECT_EQ(bulkwalk(".1.3.6.1.4.1.6203.1.9"),
            ".1.3.6.1.4.1.6203.1.9 = No more variables left in this MIB View (It is past the end "
            "of the MIB tree)\n");
  // The log holds every request with its community class and bulk sizes.
  auto pdus = sim_.pdus(kIp);
  // Fatal, because the checks after it index the first entry.
  ASSERT_FALSE(pdus.empty());
  EXPECT_EQ(pdus[0].command, "GETBULK");
  EXPECT_EQ(pdus[0].community, "read");
  // The first entry is from the first walk of the loop above, root .1 with one repetition.
  EXPECT_EQ(pdus[0].maxRepetitions, 1);
  EXPECT_EQ(pdus[0].outcome, "answered");
}

TEST_F(SwitchAgent, SetNeedsTheWriteCommunityAndShowsInLaterReads) {
  std::string out, err;
  // The read community cannot set.
  EXPECT_NE(tool({"snmpset", ".1.3.6.1.2.1.1.5.0", "s", "renamed"}, &out, &err), 0);
  // The read community is known to the agent, so the SET is answered with an error; an unknown one
  // would time out.
  EXPECT_NE(err.find("noAccess"), std::string::npos) << err;
  ASSERT_EQ(
      tool({"snmpset", ".1.3.6.1.2.1.1.5.0", "s", "renamed", ".1.3.6.1.2.1.2.2.1.7.66", "i", "1"},
           &out, &err, sim_.writeCommunity()),
      0)
      << err;
  // .65 was 1 before, so it is .66, going from 2 to 1, that shows the second variable of the SET
  // was applied too.
  EXPECT_EQ(bulkwalk(".1.3.6.1.2.1.2.2.1.7"),
            ".1.3.6.1.2.1.2.2.1.7.65 = INTEGER: 1\n.1.3.6.1.2.1.2.2.1.7.66 = INTEGER: 1\n");
  ASSERT_EQ(tool({"snmpget", ".1.3.6.1.2.1.1.5.0"}, &out), 0);
  EXPECT_EQ(out, ".1.3.6.1.2.1.1.5.0 = Hex-STRING: 72 65 6E 61 6D 65 64 \n");
  // Objects a switch does not let the console change, with a real agent's errors.
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  // In order: a read-only object, a name that does not exist, a string for a writable INTEGER, and
  // a column of a row that does not exist, set without the RowStatus that would create it.
  const Case cases[] = {
      {{".1.3.6.1.2.1.1.1.0", "s", "x"}, "notWritable"},
      {{".1.3.6.1.2.1.1.99.0", "i", "1"}, "notWritable"},
      {{".1.3.6.1.2.1.2.2.1.7.65", "s", "x"}, "wrongType"},
      {{".1.3.6.1.4.1.6203.1.1.3.1.1.6.10.0.0.1", "i", "1"}, "noCreation"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"snmpset"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_NE(tool(args, &out, &err, sim_.writeCommunity()), 0);
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.args[0] << ": " << err;
  }
  // A trap-receiver row: created with its RowStatus, refused a second time.
  const std::string row = ".1.3.6.1.4.1.6203.1.1.3.1.1";
  // RowStatus 4 is createAndGo: the row is made and becomes active in one request, together with
  // its column 6.
  ASSERT_EQ(tool({"snmpset", row + ".5.10.0.0.1", "i", "4", row + ".6.10.0.0.1", "i", "1"}, &out,
                 &err, sim_.writeCommunity()),
            0)
      << err;
  EXPECT_NE(tool({"snmpset", row + ".5.10.0.0.1", "i", "4"}, &out, &err, sim_.writeCommunity()), 0);
  EXPECT_NE(err.find("inconsistentValue"), std::string::npos) << err;
  // Column 1 was never set; its address comes from the row's index, 10.0.0.1. Column 5 reads back
  // as 1, active, not as the 4 that was written.
  EXPECT_EQ(bulkwalk(".1.3.6.1.4.1.6203.1.1.3"), row + ".1.10.0.0.1 = IpAddress: 10.0.0.1\n" + row +
                                                     ".5.10.0.0.1 = INTEGER: 1\n" + row +
                                                     ".6.10.0.0.1 = INTEGER: 1\n");
}

TEST_F(SwitchAgent, AWrongCommunityGetsNoAnswer) {
  std::string out, err;
  timeout_ = "0.5";
  EXPECT_NE(tool({"snmpget", ".1.3.6.1.2.1.1.5.0"}, &out, &err, "guess"), 0);
  EXPECT_NE(err.find("Timeout"), std::string::npos) << err;
  EXPECT_NE(tool({"snmpset", ".1.3.6.1.2.1.1.5.0", "s", "x"}, &out, &err, "guess"), 0);
  timeout_ = "5";
  auto pdus = sim_.pdus(kIp);
  // One entry for each of the two calls, as nothing is retried. Ignored requests are logged as
  // well, with the community given as a class, not as its text.
  ASSERT_EQ(pdus.size(), 2u);
  EXPECT_EQ(pdus[0].community, "other");
  EXPECT_EQ(pdus[0].outcome, "ignored");
  EXPECT_EQ(pdus[1].command, "SET");
  ASSERT_EQ(pdus[1].vars.size(), 1u);
  EXPECT_EQ(pdus[1].vars[0].oid, ".1.3.6.1.2.1.1.5.0");
  EXPECT_EQ(pdus[1].vars[0].type, "STRING");
  EXPECT_EQ(pdus[1].vars[0].value, "x");
  // Nothing changed.
  ASSERT_EQ(tool({"snmpget", ".1.3.6.1.2.1.1.5.0"}, &out), 0);
  // The name still starts with "sw-", so the ignored SET was not applied silently.
  EXPECT_NE(out.find("73 77 2D"), std::string::npos);
}

TEST_F(SwitchAgent, InjectedFaultsAreVisibleToTheWalk) {
  const std::string col = ".1.3.6.1.2.1.2.2.1.1";
  // Stays valid for the whole test, as no step here sets an object in this column.
  const std::string full = expectedWalk(store_, col);
  std::string err;
  // Drop the next request: the first walk times out, the next one is whole.
  ASSERT_EQ(sim_.control(kIp, "drop 1"), "OK");
  EXPECT_EQ(quiet(col, &err), "");
  EXPECT_NE(err.find("Timeout"), std::string::npos) << err;
  EXPECT_EQ(bulkwalk(col), full);
  // An error status at an object.
  ASSERT_EQ(sim_.control(kIp, "error " + col + ".66 genErr 1"), "OK");
  // One object per request matters here: .65 arrives in a reply of its own before the request that
  // reaches .66 fails. With more repetitions both would fall into the same failed reply. The fault
  // is used up by this walk.
  EXPECT_EQ(bulkwalk(col, &err, 1), col + ".65 = INTEGER: 65\n");
  EXPECT_NE(err.find("genErr"), std::string::npos) << err;
  EXPECT_EQ(bulkwalk(col), full);
  // Shorten the column on the next walk only.
  ASSERT_EQ(sim_.control(kIp, "shorten " + col + " 2"), "OK");
  EXPECT_EQ(bulkwalk(col), col + ".65 = INTEGER: 65\n" + col + ".66 = INTEGER: 66\n");
  EXPECT_EQ(bulkwalk(col), full);
  // A non-increasing object id ends the walk with an error.
  ASSERT_EQ(sim_.control(kIp, "repeat " + col + ".67"), "OK");
  // Only the tool's complaint is checked, not what it printed before it.
  bulkwalk(col, &err, 1);
  EXPECT_NE(err.find("OID not increasing"), std::string::npos) << err;
  ASSERT_EQ(sim_.control(kIp, "clear"), "OK");
  EXPECT_EQ(bulkwalk(col), full);
  // A request of more variables than the switch takes is answered tooBig
  // and applies nothing.
  ASSERT_EQ(sim_.control(kIp, "toobig 1"), "OK");
  EXPECT_NE(
      tool({"snmpset", ".1.3.6.1.2.1.2.2.1.7.65", "i", "2", ".1.3.6.1.2.1.2.2.1.7.66", "i", "1"},
           &err, &err, sim_.writeCommunity()),
      0);
  EXPECT_NE(err.find("tooBig"), std::string::npos) << err;
  ASSERT_EQ(
      tool({"snmpset", ".1.3.6.1.2.1.2.2.1.7.65", "i", "2"}, &err, &err, sim_.writeCommunity()), 0);
  ASSERT_EQ(sim_.control(kIp, "toobig 0"), "OK");
  // The refused SET asked for .66 = 1. It still reads 2, the fixture's value, so nothing of that
  // request was applied; .65 = 2 comes from the single-variable SET that the limit let through.
  EXPECT_EQ(bulkwalk(".1.3.6.1.2.1.2.2.1.7"),
            ".1.3.6.1.2.1.2.2.1.7.65 = INTEGER: 2\n.1.3.6.1.2.1.2.2.1.7.66 = INTEGER: 2\n");
  // A switch that is down answers nothing until it comes back.
  ASSERT_EQ(sim_.control(kIp, "stop"), "OK");
  EXPECT_EQ(quiet(col, &err), "");
  EXPECT_NE(err.find("Timeout"), std::string::npos) << err;
  // The control channel keeps listening while the switch is silent, or this command could not
  // reach it.
  ASSERT_EQ(sim_.control(kIp, "resume"), "OK");
  EXPECT_EQ(bulkwalk(col), full);
  // Bad control commands are refused, the agent goes on.
  for (const char* bad : {"", "drop x", "error .1.3 nonsense", "shorten .1.3.6.1.2.1.2.2.1.1 9",
                          "trap nosuch", "trap linkDown", "set .1.3 INTEGER z", "what"}) {
    EXPECT_EQ(sim_.control(kIp, bad).compare(0, 3, "ERR"), 0) << bad;
  }
  // The reply carries the name given to startSwitch().
  EXPECT_EQ(sim_.control(kIp, "ping"), "OK sw1");
}

// The agent gets the sanitizer options the test run was given, with the
// leak report at exit turned off after them, not in their place.
TEST(SwitchSimLaunch, AnAgentKeepsTheSanitizerOptionsGivenAndAddsItsOwn) {
  const char* given = std::getenv("ASAN_OPTIONS");
  // A copy, because changing the variable can invalidate the pointer getenv() returned.
  const std::string kept = given != nullptr ? given : "";
  // Restores the test run's own setting when the scope ends, also when a failed assertion returns
  // early.
  struct PutBack {
    std::string value;
    // Tells a variable that was unset from one that was set but empty.
    bool had;
    ~PutBack() { setEnv("ASAN_OPTIONS", had ? value.c_str() : nullptr); }
  } put_back{kept, given != nullptr};
  // Has to come before the agent starts, because a process gets its environment at launch.
  setEnv("ASAN_OPTIONS", "verbosity=0");
  TestRoot root;
  root.writeFile("/sw.mib", kFixture);
  SwitchSim sim(root);
  std::string error;
  ASSERT_TRUE(sim.startSwitch("127.0.0.22", root.path("/sw.mib"), "sw2", &error)) << error;
  const SwitchSim::Switch* sw = sim.find("127.0.0.22");
  ASSERT_NE(sw, nullptr);
  // Linux shows here the environment the process was started with, as entries separated by zero
  // bytes; hence the binary mode and the '\0' delimiter.
  std::ifstream in("/proc/" + std::to_string(sw->pid) + "/environ", std::ios::binary);
  std::string entry, options = "<none>";
  while (std::getline(in, entry, '\0')) {
    // 13 is the length of "ASAN_OPTIONS=".
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) options = entry.substr(13);
  }
  EXPECT_EQ(options, "verbosity=0 detect_leaks=0");
}

TEST_F(SwitchAgent, StoppedAgentIsSilentAndComesBackWhenRestarted) {
  const std::string col = ".1.3.6.1.2.1.2.2.1.1";
  // Unlike the "stop" control command, this needs restart(), not "resume", to bring the switch
  // back.
  ASSERT_TRUE(sim_.stop(kIp));
  std::string err;
  EXPECT_EQ(quiet(col, &err), "");
  EXPECT_NE(err.find("Timeout"), std::string::npos) << err;
  ASSERT_TRUE(sim_.restart(kIp, &err)) << err;
  EXPECT_EQ(bulkwalk(col), expectedWalk(store_, col));
}

TEST_F(SwitchAgent, GarbageOnEitherChannelIsSurvived) {
  // Datagrams that are no SNMP message, or a cut one.
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(sim_.port());
  ::inet_pton(AF_INET, kIp, &a.sin_addr);
  // The third item announces 65535 bytes and has one. The fourth announces 38 bytes, but the
  // length of 14 cuts it inside its community, after "sim-rea".
  const std::string junk[] = {std::string(1, '\0'), "hello", std::string("\x30\x82\xff\xff\x02", 5),
                              std::string("\x30\x26\x02\x01\x01\x04\x08sim-read\xa0\x17", 14),
                              std::string(3000, '\x30')};
  for (const std::string& j : junk) {
    ::sendto(fd, j.data(), j.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
  // A control line that never ends, and one of binary bytes.
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  // The same address, now with the TCP control port.
  a.sin_port = htons(sim_.controlPort());
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // No newline in 70000 bytes. If the agent hangs up early, MSG_NOSIGNAL makes the send fail
  // instead of killing the test with SIGPIPE.
  std::string endless(70000, 'x');
  ::send(c, endless.data(), endless.size(), MSG_NOSIGNAL);
  ::close(c);
  EXPECT_EQ(sim_.control(kIp, std::string("\x01\x02\xff trap", 8)).compare(0, 3, "ERR"), 0);
  std::string out;
  // A correct answer here and to the ping below shows that both channels still work.
  ASSERT_EQ(tool({"snmpget", ".1.3.6.1.2.1.1.3.0"}, &out), 0);
  EXPECT_EQ(out, ".1.3.6.1.2.1.1.3.0 = 123456\n");
  EXPECT_EQ(sim_.control(kIp, "ping"), "OK sw1");
}

TEST_F(SwitchAgent, BulkGetHonoursNonRepeaters) {
  std::string out;
  ASSERT_EQ(
      tool({"snmpbulkget", "-Cn1", "-Cr2", ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.2.2.1.1"}, &out), 0);
  // The non-repeater yields one successor: after .1.3.0 comes .1.5.0, as the fixture has no .1.4.
  // The second name repeats twice, giving .65 and .66 but not .67.
  EXPECT_EQ(out,
            ".1.3.6.1.2.1.1.5.0 = Hex-STRING: 73 77 2D 63 6F 72 65 2D 31 \n"
            ".1.3.6.1.2.1.2.2.1.1.65 = INTEGER: 65\n"
            ".1.3.6.1.2.1.2.2.1.1.66 = INTEGER: 66\n");
  // An error index chosen by the test.
  ASSERT_EQ(sim_.control(kIp, "error .1.3.6.1.2.1.1.5.0 genErr 1 index=1"), "OK");
  std::string err;
  EXPECT_NE(tool({"snmpget", ".1.3.6.1.2.1.1.3.0", ".1.3.6.1.2.1.1.5.0"}, &out, &err), 0);
  // The fault sits on the second variable, but index=1 makes the reply blame the first.
  EXPECT_NE(err.find("Failed object: .1.3.6.1.2.1.1.3.0"), std::string::npos) << err;
}

TEST(SwitchAgentTraps, TrapsGoFromTheSwitchToEveryActiveReceiver) {
  TestRoot root;
  UdpListener console;
  SwitchSim sim(root);
  // Set before the start, because a running agent does not take up a new trap port.
  sim.setTrapPort(console.port());
  root.writeFile("/sw.mib", std::string(kFixture) +
                                ".1.3.6.1.4.1.6203.1.1.3.1.1.1.127.0.0.1 ro IpAddress 127.0.0.1\n"
                                ".1.3.6.1.4.1.6203.1.1.3.1.1.5.127.0.0.1 rw INTEGER 1\n");
  std::string error;
  ASSERT_TRUE(sim.startSwitch("127.0.0.22", root.path("/sw.mib"), "", &error)) << error;
  struct Case {
    const char* command;
    std::string mustHold;  // bytes the datagram carries
  };
  // The byte strings are BER: 2B stands for 1.3, and 02 01 47 is an INTEGER of one byte, 71.
  // Lengths are given explicitly so that a zero byte would not end a string early.
  const Case cases[] = {
      // snmpTrapOID.0 = coldStart
      {"trap coldStart", std::string("\x2b\x06\x01\x06\x03\x01\x01\x05\x01", 9)},
      // ifIndex.65 = 65 follows linkDown
      {"trap linkDown 65", std::string("\x2b\x06\x01\x02\x01\x02\x02\x01\x01\x41\x02\x01\x41", 13)},
      {"trap event 2 12 0 pkey=0x7fff,node-guid=00:02:55:00:00:00:00:10", "pkey=0x7fff,node-guid"},
      {"trap sensor 1 2 71", std::string("\x02\x01\x47", 3)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sim.control("127.0.0.22", c.command), "OK sent=1") << c.command;
    std::string data, from;
    // Each datagram is taken before the next command is sent, so it belongs to this case.
    ASSERT_TRUE(console.receive(data, from)) << c.command;
    // The trap must leave from the switch's own address, which is what tells one switch from
    // another on a shared loopback.
    EXPECT_EQ(from, "127.0.0.22");
    EXPECT_NE(data.find(sim.readCommunity()), std::string::npos);
    EXPECT_NE(data.find(c.mustHold), std::string::npos) << c.command;
    // In an SNMP message the PDU follows the community directly, so the byte after it is the PDU's
    // tag.
    EXPECT_EQ(static_cast<unsigned char>(
                  data[data.find(sim.readCommunity()) + sim.readCommunity().size()]),
              0xA7)
        << "an SNMPv2 trap PDU follows the community";
  }
  // An inform, and a malformed trap with one variable only.
  ASSERT_EQ(sim.control("127.0.0.22", "inform coldStart"), "OK sent=1");
  ASSERT_EQ(sim.control("127.0.0.22", "trap bare .1.3.6.1.2.1.1.5.0 STRING x"), "OK sent=1");
  std::string inform, bare, from;
  ASSERT_TRUE(console.receive(inform, from));
  ASSERT_TRUE(console.receive(bare, from));
  // A6 is the tag of an InformRequest. The two datagrams are read in the order they were sent.
  EXPECT_EQ(static_cast<unsigned char>(
                inform[inform.find(sim.readCommunity()) + sim.readCommunity().size()]),
            0xA6);
  EXPECT_EQ(bare.find(std::string("\x2b\x06\x01\x06\x03\x01\x01\x04\x01", 9)), std::string::npos)
      << "no snmpTrapOID.0";
  // The name .1.3.6.1.2.1.1.5.0 in 8 bytes, then a string of length 1 holding "x". The name
  // contains a zero byte, so the length of 11 is needed.
  EXPECT_NE(bare.find(std::string("\x2b\x06\x01\x02\x01\x01\x05\x00\x04\x01x", 11)),
            std::string::npos);
  // Without an active receiver row, nothing is sent.
  ASSERT_EQ(sim.control("127.0.0.22", "set .1.3.6.1.4.1.6203.1.1.3.1.1.5.127.0.0.1 INTEGER 2"),
            "OK");
  // RowStatus 2 is notInService: the row still exists but no longer counts as a receiver.
  EXPECT_EQ(sim.control("127.0.0.22", "trap coldStart"), "OK sent=0");
}

}  // namespace
}  // namespace test
}  // namespace quorl
