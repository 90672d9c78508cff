// The stub's command line against a scripted central daemon: what each
// command line sends (sub-command, destination, payload bytes) and the
// result line it prints.
#include <gtest/gtest.h>

#include <ostream>

#include "FakeQuorld.h"
#include "NmTestClient.h"
#include "StubRun.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

// Appends one NUL byte, so Z("L1") is the three bytes 'L', '1', 0. The count-and-character
// constructor is needed because appending the literal "\0" would be read as an empty C string and
// add nothing.
std::string Z(const std::string& s) {
  return s + std::string(1, '\0');
}
// Builds a string from byte values, zeros included, so B({7, 0, 0, 0}) is four bytes long. The
// values come in as int so that a row can write 0xff, and the cast keeps the low eight bits
// whether or not char is signed.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// One command line and everything expected of it. The fields are filled by position in the table
// below, so a change in their order must be made in each row as well.
struct RequestCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // The command word comes first, then its options, each as a separate argument; no shell splits
  // or unquotes them.
  std::vector<std::string> args;
  // -1: nothing is sent.
  int32_t sub_command;
  std::string payload;
  // The echoed command line with its return code, as StubResult::resultLine() gives it. The match
  // is exact: the ADMINISTRATE row ends in "-return 0 " with a trailing space, which must stay.
  std::string result_line;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state: each case makes its own root, fake daemon and runner in the test body, so cases
// can run alone or in any order.
class StubRequests : public ::testing::TestWithParam<RequestCase> {};

// Runs one row from command line to result. The daemon answers each request with return code 0, so
// a nonzero code in a result line was produced by the stub itself, before anything was sent.
TEST_P(StubRequests, SendsTheRequestAndPrintsTheResultLine) {
  const RequestCase& c = GetParam();
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start([](const FakeQuorld::Request& r) {
    TestNmMsg a = FakeQuorld::replyRc(r.msg, 0);
    // An ADMINISTRATE answer also holds its port count.
    if (r.msg.sub_command == nm::IO_ADMIN) a.payload += int32Bytes(0);
    return a;
  }));
  StubRunner stub(root);
  StubResult res = stub.run(fake.port(), c.args);
  ASSERT_TRUE(res.ended);
  // A refused command line also exits with 0. Success or failure is told by the "-return" value in
  // the result line, not by the exit status.
  EXPECT_EQ(res.exit_code, 0) << res.out;
  EXPECT_EQ(res.resultLine(), c.result_line) << res.out;
  auto reqs = fake.requests();
  // For a row that sends nothing, the connection count is checked besides the requests: a stub
  // that connected and then gave up would leave the request list empty too. The early return keeps
  // the code below from indexing an empty list.
  if (c.sub_command < 0) {
    EXPECT_TRUE(reqs.empty());
    EXPECT_EQ(fake.connections(), 0);
    return;
  }
  // Has to be an ASSERT, since reqs[0] is read next. It also catches a command that is sent twice.
  ASSERT_EQ(reqs.size(), 1u) << res.out;
  const TestNmMsg& m = reqs[0].msg;
  EXPECT_EQ(m.command, nm::APPL_QUERY);
  EXPECT_EQ(m.sub_command, c.sub_command);
  EXPECT_EQ(m.destination, 0);
  EXPECT_EQ(m.state, nm::SEND);
  // Stamped with the client id of the registration and a sequence of its own.
  EXPECT_EQ(m.source_id, reqs[0].client_id);
  // The top byte of the sequence carries nm::QUORL_EIO; the lower 24 bits are not checked. The
  // mask after the shift drops any copies of the sign bit if the top bit is set.
  EXPECT_EQ((m.sequence >> 24) & 0xFF, nm::QUORL_EIO);
  // Compares length and content, embedded NULs included, so a missing terminator or an extra byte
  // fails the case.
  EXPECT_EQ(m.payload, c.payload);
}

// The state byte for "on" and "enable"; kOff below serves "off" and "disable". It follows the
// location's NUL, so IDENTIFY for L1 switched on carries 'L', '1', 0, 1.
const std::string kOn = B({1});
const std::string kOff = B({0});

// Some rows differ in one detail only. An unknown state alone is dropped from the echo and
// refused, but after "-s off" it is echoed and the request still carries 0. "-fail 7" returns 7
// with nothing sent, "-fail 0" runs as usual, and neither is echoed. Partition keys are read as
// hexadecimal: ffff passes, while 0 and 10000 are refused. Numbers travel as four bytes, lowest
// first, so -2147483648 becomes 0, 0, 0, 0x80.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, StubRequests,
    ::testing::Values(
        RequestCase{"identify_on",
                    {"IDENTIFY", "-l", "L1", "-s", "on"},
                    nm::IO_IDENTIFY,
                    Z("L1") + kOn,
                    "IDENTIFY -l L1 -s on -return 0"},
        RequestCase{"identify_disable",
                    {"IDENTIFY", "-s", "disable", "-l", "L1"},
                    nm::IO_IDENTIFY,
                    Z("L1") + kOff,
                    "IDENTIFY -s disable -l L1 -return 0"},
        RequestCase{"identify_unknown_state",
                    {"IDENTIFY", "-l", "L1", "-s", "maybe"},
                    -1,
                    "",
                    "IDENTIFY -l L1 -return -20"},
        // A word that follows a recognised state is echoed, and sets nothing.
        RequestCase{"identify_state_then_unknown",
                    {"IDENTIFY", "-l", "L1", "-s", "off", "-s", "maybe"},
                    nm::IO_IDENTIFY,
                    Z("L1") + kOff,
                    "IDENTIFY -l L1 -s off -s maybe -return 0"},
        RequestCase{"fail_7",
                    {"IDENTIFY", "-l", "L1", "-s", "on", "-fail", "7"},
                    -1,
                    "",
                    "IDENTIFY -l L1 -s on -return 7"},
        RequestCase{"fail_0",
                    {"IDENTIFY", "-fail", "0", "-l", "L1", "-s", "on"},
                    nm::IO_IDENTIFY,
                    Z("L1") + kOn,
                    "IDENTIFY -l L1 -s on -return 0"},
        RequestCase{"administrate",
                    {"ADMINISTRATE", "-l", "L1", "-s", "enable"},
                    nm::IO_ADMIN,
                    Z("L1") + kOn,
                    "ADMINISTRATE -l L1 -s enable -return 0 "},
        RequestCase{"power",
                    {"POWER", "-l", "L1", "-s", "off"},
                    nm::IO_POWER,
                    Z("L1") + kOff,
                    "POWER -l L1 -s off -return 0"},
        RequestCase{"partition_assign_without_guid",
                    {"SW_PARTITION", "-r", "assign", "-x", "P", "-p", "10"},
                    -1,
                    "",
                    "SW_PARTITION -r assign -x P -p 10 -return -20"},
        // The key goes out as typed, the echo shows the number.
        RequestCase{"partition_assign",
                    {"SW_PARTITION", "-r", "assign", "-x", "P", "-p", "0x8001", "-g", "G"},
                    nm::IO_SW_PARTITION,
                    Z("assign") + Z("P") + Z("0x8001") + Z("G"),
                    "SW_PARTITION -r assign -x P -p 8001 -g G -return 0"},
        RequestCase{"partition_key_0",
                    {"SW_PARTITION", "-r", "create", "-x", "P", "-p", "0"},
                    -1,
                    "",
                    "SW_PARTITION -r create -x P -p 0 -return -20"},
        RequestCase{"partition_key_10000",
                    {"SW_PARTITION", "-r", "create", "-x", "P", "-p", "10000"},
                    -1,
                    "",
                    "SW_PARTITION -r create -x P -p 10000 -return -20"},
        RequestCase{"partition_key_ffff",
                    {"SW_PARTITION", "-r", "create", "-x", "P", "-p", "ffff"},
                    nm::IO_SW_PARTITION,
                    Z("create") + Z("P") + Z("ffff"),
                    "SW_PARTITION -r create -x P -p ffff -return 0"},
        RequestCase{"partition_bad_request",
                    {"SW_PARTITION", "-r", "grow", "-x", "P", "-p", "1"},
                    -1,
                    "",
                    "SW_PARTITION -r grow -x P -p 1 -return -20"},
        RequestCase{"priority_disable",
                    {"CHANGE_SM_PRIORITY", "-l", "L", "-c", "-"},
                    nm::IO_CHANGE_SM_PRIORTY,
                    Z("L") + B({0xff, 0xff, 0xff, 0xff}),
                    "CHANGE_SM_PRIORITY -l L -c - -return 0"},
        RequestCase{"priority_7",
                    {"CHANGE_SM_PRIORITY", "-l", "L", "-c", "7"},
                    nm::IO_CHANGE_SM_PRIORTY,
                    Z("L") + B({7, 0, 0, 0}),
                    "CHANGE_SM_PRIORITY -l L -c 7 -return 0"},
        // The LMC number comes from "-i" and travels as the last 4 bytes.
        RequestCase{"prefix_lmc",
                    {"SET_PREFIX_LMC", "-l", "L", "-x", "FE80", "-i", "3"},
                    38,
                    Z("L") + Z("FE80") + B({3, 0, 0, 0}),
                    "SET_PREFIX_LMC -l L -x FE80 -i 3 -return 0"},
        // A value that is no number leaves the field: the echo shows -1.
        RequestCase{"prefix_lmc_not_a_number",
                    {"SET_PREFIX_LMC", "-l", "L", "-x", "FE80", "-i", "abc"},
                    -1,
                    "",
                    "SET_PREFIX_LMC -l L -x FE80 -i -1 -return -20"},
        // The whole range of a 32-bit field is taken, signs included.
        RequestCase{"priority_int32_min",
                    {"CHANGE_SM_PRIORITY", "-l", "L", "-c", "-2147483648"},
                    nm::IO_CHANGE_SM_PRIORTY,
                    Z("L") + B({0, 0, 0, 0x80}),
                    "CHANGE_SM_PRIORITY -l L -c -2147483648 -return 0"},
        RequestCase{"prefix_lmc_plus",
                    {"SET_PREFIX_LMC", "-l", "L", "-x", "FE80", "-i", "+2147483647"},
                    38,
                    Z("L") + Z("FE80") + B({0xff, 0xff, 0xff, 0x7f}),
                    "SET_PREFIX_LMC -l L -x FE80 -i 2147483647 -return 0"},
        // An option as the last argument has no value and keeps its field.
        RequestCase{"option_without_value",
                    {"IDENTIFY", "-s", "on", "-l"},
                    -1,
                    "",
                    "IDENTIFY -s on -return -20"},
        // An argument that is no option is skipped alone.
        RequestCase{"unmatched_argument",
                    {"IDENTIFY", "foo", "-l", "L1", "-s", "on"},
                    nm::IO_IDENTIFY,
                    Z("L1") + kOn,
                    "IDENTIFY -l L1 -s on -return 0"},
        // A value equal to an option word is taken as the value.
        RequestCase{"value_is_option_word",
                    {"NAME_SW", "-l", "L", "-u", "-v"},
                    nm::IO_NAME_SW,
                    Z("L") + Z("-v"),
                    "NAME_SW -l L -u -v -return 0"},
        RequestCase{"assign_master_h_name",
                    {"ASSIGN_MASTER", "-m", "QUORL", "-h", "T1"},
                    15,
                    Z("QUORL") + Z("T1"),
                    "ASSIGN_MASTER -m QUORL -h T1 -return 0"},
        RequestCase{"assign_master_no_name",
                    {"ASSIGN_MASTER", "-m", "QUORL"},
                    -1,
                    "",
                    "ASSIGN_MASTER -m QUORL -return -20"},
        RequestCase{"sync_time",
                    {"SYNC_TIME", "-l", "L"},
                    nm::IO_SYNC_TIME,
                    Z("L"),
                    "SYNC_TIME -l L -return 0"},
        RequestCase{"port_width",
                    {"SET_PORT_WIDTH", "-l", "L", "-g", "G", "-w", "4"},
                    nm::IO_SET_PORT_WIDTH,
                    Z("L") + Z("G") + B({4, 0, 0, 0}),
                    "SET_PORT_WIDTH -l L -g G -w 4 -return 0"},
        RequestCase{"product_name",
                    {"GET_PRODUCTNAME_SERIAL", "-a", "10.0.0.7"},
                    nm::IO_GET_PRODUCTNAME_SERIAL,
                    "10.0.0.7",
                    "GET_PRODUCTNAME_SERIAL -a 10.0.0.7 -return 0"},
        RequestCase{"explore_sw",
                    {"EXPLORE_SW", "-l", "L"},
                    nm::EXPLORE_SW,
                    Z("L"),
                    "EXPLORE_SW -l L -return 0"},
        RequestCase{"nm_all", {"NM", "-k", "all"}, -1, "", "NM -k all -return -20"},
        RequestCase{"install_sw",
                    {"INSTALL_SW", "-l", "L", "-v", "2.1"},
                    -1,
                    "",
                    "INSTALL_SW -l L -v 2.1 -return -20"},
        RequestCase{"unknown_command", {"BLINK", "-l", "L"}, -1, "", "BLINK -l L -return -20"}),
    [](const ::testing::TestParamInfo<RequestCase>& i) { return std::string(i.param.name); });

// The two builders that print a line of their own print it as operators
// know it, with or without "-verbose".
TEST(StubBuilderLines, PriorityAndNameLinesMatchTheirText) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(
      fake.start([](const FakeQuorld::Request& r) { return FakeQuorld::replyRc(r.msg, 0); }));
  StubRunner stub(root);
  StubResult prio = stub.run(fake.port(), {"CHANGE_SM_PRIORITY", "-l", "L", "-c", "7"});
  // The whole output is compared, so an additional line would fail. The payload is printed in
  // hexadecimal: 4c is 'L', 0 its terminator, and 7 0 0 0 the priority with its lowest byte first.
  EXPECT_EQ(prio.out, "payload=0x4c 0 7 0 0 0 \nCHANGE_SM_PRIORITY -l L -c 7 -return 0\n");
  StubResult name = stub.run(fake.port(), {"NAME_SW", "-l", "U1.2", "-u", "sw one"});
  // The name "sw one" is a single argument holding a space, and it is printed without quotes in
  // both lines.
  EXPECT_EQ(name.out,
            "NmMsg::msgNameSwitch - location_code U1.2 user_name = sw one\n"
            "NAME_SW -l U1.2 -u sw one -return 0\n");
}

// The commands the message core cannot send report failure and say so,
// without the success line.
TEST(StubUnsupported, InstallAndNmSayNotSupported) {
  TestRoot root;
  FakeQuorld fake;
  // No reply function is given, because neither command may get as far as a connection.
  ASSERT_TRUE(fake.start(nullptr));
  StubRunner stub(root);
  StubResult inst = stub.run(fake.port(), {"INSTALL_SW", "-l", "L", "-v", "2", "-verbose"});
  // Searches for the message instead of comparing the whole output, since "-verbose" adds other
  // lines around it.
  EXPECT_NE(inst.out.find("QuorlStub::CMD_INSTALL_SW: not supported.\n"), std::string::npos)
      << inst.out;
  EXPECT_EQ(inst.out.find("received ack"), std::string::npos) << inst.out;
  StubResult nm = stub.run(fake.port(), {"NM", "-verbose"});
  // Without "-k" both complaints appear, the missing option first and then the unrecognized one,
  // and the run still ends in a normal result line.
  EXPECT_EQ(nm.out,
            "QuorlStub::main: command=NM respond=NM\n"
            "QuorlStub::CMD_NM: nm option is missing.\n"
            "QuorlStub::CMD_NM: unrecognized nm option.\n"
            "NM -return -20\n");
  // Covers both runs, as they share one fake daemon.
  EXPECT_EQ(fake.connections(), 0);
}

// A numeric argument the stub would have to guess at (no number, a number
// with a tail, or one beyond its 32-bit field) is never clamped or cut: the
// run says which argument it was, sends nothing and reports the usage error.
TEST(StubNumbers, ANumberThatIsNoneOrDoesNotFitIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    // The complaint expected before the result line, without its newline, which the comparison
    // adds.
    std::string line;
    std::string result_line;
  };
  // The limits are those of a signed 32-bit number; the cases below step just past each end with
  // 2147483648 and -2147483649.
  const std::string dec = ": not a decimal number from -2147483648 to 2147483647.";
  const std::string hex = ": not a hexadecimal number from 0 to ffffffff.";
  // A refused decimal leaves its field at -1, which the echo then shows, and a refused partition
  // key shows as 0. The bad "-fail" value appears only in the complaint. Parsing is strict at both
  // ends: "4x" and "1e3" fail for their tails, " 4" for its leading blank, which is why that
  // complaint has two spaces after "-w".
  const std::vector<Case> cases = {
      {{"SET_PREFIX_LMC", "-l", "L", "-x", "P", "-i", "99999999999999999999"},
       "QuorlStub::CMD_SET_PREFIX_LMC: -i 99999999999999999999" + dec,
       "SET_PREFIX_LMC -l L -x P -i -1 -return -20"},
      {{"SET_PREFIX_LMC", "-l", "L", "-x", "P", "-i", "2147483648"},
       "QuorlStub::CMD_SET_PREFIX_LMC: -i 2147483648" + dec,
       "SET_PREFIX_LMC -l L -x P -i -1 -return -20"},
      {{"CHANGE_SM_PRIORITY", "-l", "L", "-c", "abc"},
       "QuorlStub::CMD_CHANGE_SM_PRIORITY: -c abc" + dec,
       "CHANGE_SM_PRIORITY -l L -c -1 -return -20"},
      {{"CHANGE_SM_PRIORITY", "-l", "L", "-c", "-2147483649"},
       "QuorlStub::CMD_CHANGE_SM_PRIORITY: -c -2147483649" + dec,
       "CHANGE_SM_PRIORITY -l L -c -1 -return -20"},
      {{"SET_PORT_WIDTH", "-l", "L", "-g", "G", "-w", "4x"},
       "QuorlStub::CMD_SET_PORT_WIDTH: -w 4x" + dec,
       "SET_PORT_WIDTH -l L -g G -w -1 -return -20"},
      {{"SET_PORT_WIDTH", "-l", "L", "-g", "G", "-w", " 4"},
       "QuorlStub::CMD_SET_PORT_WIDTH: -w  4" + dec,
       "SET_PORT_WIDTH -l L -g G -w -1 -return -20"},
      {{"IDENTIFY", "-l", "L1", "-s", "on", "-fail", "abc"},
       "QuorlStub::CMD_IDENTIFY: -fail abc" + dec,
       "IDENTIFY -l L1 -s on -return -20"},
      {{"SW_PARTITION", "-r", "create", "-x", "P", "-p", "12zz"},
       "QuorlStub::CMD_SW_PARTITION: -p 12zz" + hex,
       "SW_PARTITION -r create -x P -p 0 -return -20"},
      {{"SW_PARTITION", "-r", "create", "-x", "P", "-p", "-1"},
       "QuorlStub::CMD_SW_PARTITION: -p -1" + hex,
       "SW_PARTITION -r create -x P -p 0 -return -20"},
      {{"DIAGNOSE", "-l", "L", "-i", "5", "-t", "1e3"},
       "QuorlStub::CMD_DIAGNOSE: -t 1e3" + dec,
       "DIAGNOSE -l L -i 5 -t -1 -return -20"},
  };
  TestRoot root;
  FakeQuorld fake;
  // Answers with success, so a request sent by mistake would show up as "-return 0" at once
  // instead of waiting for an answer that never comes.
  ASSERT_TRUE(
      fake.start([](const FakeQuorld::Request& r) { return FakeQuorld::replyRc(r.msg, 0); }));
  StubRunner stub(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    StubResult res = stub.run(fake.port(), c.args);
    ASSERT_TRUE(res.ended);
    EXPECT_EQ(res.exit_code, 0);
    // These runs pass no "-verbose", so the equality also shows that the complaint is printed
    // without it, on a line of its own ahead of the result.
    EXPECT_EQ(res.out, c.line + "\n" + c.result_line + "\n");
  }
  // Checked once after the loop, because the fake daemon is shared and gathers what all the runs
  // sent.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(fake.connections(), 0);
}

}  // namespace
}  // namespace test
}  // namespace quorl
