// The DIAGNOSE tests against a scripted central daemon: which requests go
// out, in which order, over how many registered connections, to which
// destination, and what the run prints.
#include <gtest/gtest.h>

#include <ostream>

#include "FakeQuorld.h"
#include "NmTestClient.h"
#include "StubRun.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

// Runs each DIAGNOSE test through the stub and compares the requests a fake daemon recorded with a
// scripted list of steps. Most tests begin with a lookup, whose answer gives the device number and
// the port identity; later requests to the device use the number as destination and carry the
// identity in their payload, while the others go to destination 0. Step describes one expected
// request, and answerAll plays a daemon where nothing fails. The failure test replaces the answer
// to one kind of request and checks that the run stops there with the right code.
std::string Z(const std::string& s) {
  return s + std::string(1, '\0');
}

// Differs from 0, so a request sent to the wrong side shows up in the destination check.
constexpr int32_t kDevice = 10042;
constexpr int32_t SET_DIAGNOSTICS_MODE = 32, GET_DIAGNOSTICS_MODE = 33;
// The port identity the lookup answers with; the device requests carry it.
const std::string kIdentity = Z("U7-P1") + Z("3") + Z("0x0002c9") + Z("fe80");
const std::string kCounters = "SEC 0x00000001 LERC 0x00000000";

// A daemon side that answers every request of the tests with success.
std::optional<TestNmMsg> answerAll(const FakeQuorld::Request& r) {
  const TestNmMsg& m = r.msg;
  switch (m.sub_command) {
    case nm::GET_DEVICE_ID:
      // Code, device number, identity: the stub needs all three, and the failure cases below cut
      // this answer short at different places.
      return FakeQuorld::reply(m, int32Bytes(0) + int32Bytes(kDevice) + kIdentity);
    case nm::READ_STATISTICS:
      return FakeQuorld::reply(m, int32Bytes(0) + int32Bytes(kDevice) + Z(kCounters));
    case nm::RESET_STATISTICS:
      return FakeQuorld::reply(m, int32Bytes(0) + int32Bytes(kDevice));
    case GET_DIAGNOSTICS_MODE:
      // The mode is a single raw byte after the code, not a text; this 2 is what test 8 prints as
      // "Read results: 2".
      return FakeQuorld::reply(m, int32Bytes(0) + std::string(1, '\2'));
    default:
      return FakeQuorld::replyRc(m, 0);
  }
}

struct Step {
  int32_t sub_command;
  int32_t destination;
  std::string payload;
};

struct DiagCase {
  int test;
  std::vector<Step> steps;
  // Includes the final newline and any counters, so output after the code is compared as well.
  std::string tail;  // what follows " -return " in the output
};
void PrintTo(const DiagCase& c, std::ostream* os) {
  *os << "test " << c.test;
}

// Both texts keep their NUL here, unlike the bare "U7" in the loopback, check and error report
// requests. Payloads are compared byte for byte, so the difference matters.
const Step kLookup{nm::GET_DEVICE_ID, 0, Z("U7") + Z("M1")};
Step setDiag(int mode) {
  // The mode byte goes in front of the identity from the lookup, so this step cannot come before
  // kLookup.
  return {SET_DIAGNOSTICS_MODE, kDevice, std::string(1, char(mode)) + kIdentity};
}
Step loopback(int on) {
  return {nm::SET_LOOPBACK_MODE, 0, std::string(1, char(on)) + "U7"};
}

class StubDiagnose : public ::testing::TestWithParam<DiagCase> {};

TEST_P(StubDiagnose, RunsItsStepsOneConnectionEach) {
  const DiagCase& c = GetParam();
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start(answerAll));
  StubRunner stub(root);
  // Every run gets the full set of options, needed or not, so that the cases differ only in the
  // test number.
  std::vector<std::string> args = {"DIAGNOSE", "-i", std::to_string(c.test), "-l", "U7", "-m", "M1",
                                   "-t",       "2"};
  StubResult res = stub.run(fake.port(), args);
  ASSERT_TRUE(res.ended);
  EXPECT_EQ(res.exit_code, 0);
  const std::string head = "DIAGNOSE -i " + std::to_string(c.test) + " -l U7 -m M1 -t 2 -return ";
  size_t at = res.out.find(head);
  ASSERT_NE(at, std::string::npos) << res.out;
  EXPECT_EQ(res.out.substr(at + head.size()), c.tail) << res.out;

  auto reqs = fake.requests();
  // Fatal on purpose: the loop below uses the index of a request to pick its step, so the two
  // lists must be equally long.
  ASSERT_EQ(reqs.size(), c.steps.size()) << res.out;
  // Every step registers a connection of its own; all stay open.
  EXPECT_EQ(fake.connections(), static_cast<int>(c.steps.size()));
  // Test 3 has three steps and so three registrations; test 9 has none, which means an invalid
  // number is refused before the stub connects.
  EXPECT_EQ(fake.registrations(), static_cast<int>(c.steps.size()));
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // The fake daemon numbers connections from 1, so step 0 must arrive on connection 1.
    EXPECT_EQ(reqs[i].connection, static_cast<int>(i + 1));
    EXPECT_EQ(reqs[i].msg.command, nm::APPL_QUERY);
    EXPECT_EQ(reqs[i].msg.sub_command, c.steps[i].sub_command);
    EXPECT_EQ(reqs[i].msg.destination, c.steps[i].destination);
    // The sender must be the client id that belongs to this very connection, not one from an
    // earlier step.
    EXPECT_EQ(reqs[i].msg.source_id, reqs[i].client_id);
    EXPECT_EQ(reqs[i].msg.payload, c.steps[i].payload);
  }
}

// The order within a row is part of the check. Test 3 sets mode 2 before it turns loopback off,
// and test 4 checks the adapter before it looks up the device. Test 5 sends the "-t" value 2 as a
// 4-byte number ahead of the location.
INSTANTIATE_TEST_SUITE_P(
    Tests, StubDiagnose,
    ::testing::Values(
        DiagCase{0, {kLookup, {nm::RESET_STATISTICS, kDevice, kIdentity}}, "0\n"},
        DiagCase{1, {kLookup, {nm::READ_STATISTICS, kDevice, kIdentity}}, "0\n" + kCounters + "\n"},
        DiagCase{2, {loopback(1)}, "0\n"}, DiagCase{3, {kLookup, setDiag(2), loopback(0)}, "0\n"},
        DiagCase{4, {{nm::CHECK_LOOPBACK_ADAPTER, 0, "U7"}, kLookup, setDiag(1)}, "0\n"},
        DiagCase{5, {{nm::REPORT_DEVICE_ERROR, 0, int32Bytes(2) + "U7"}}, "0\n"},
        DiagCase{6, {kLookup, setDiag(1)}, "0\n"}, DiagCase{7, {kLookup, setDiag(2)}, "0\n"},
        DiagCase{8, {kLookup, {GET_DIAGNOSTICS_MODE, kDevice, kIdentity}}, "0\n"},
        DiagCase{9, {}, "-20\n"}),
    [](const ::testing::TestParamInfo<DiagCase>& i) {
      return "test" + std::to_string(i.param.test);
    });

TEST(StubDiagnoseOutput, ModeAndInvalidTestLines) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start(answerAll));
  StubRunner stub(root);
  // Test 8 prints the mode read back even without "-verbose".
  StubResult mode = stub.run(fake.port(), {"DIAGNOSE", "-i", "8", "-l", "U7", "-m", "M1"});
  EXPECT_EQ(mode.out, "Read results: 2\nDIAGNOSE -i 8 -l U7 -m M1 -return 0\n");
  StubResult bad = stub.run(fake.port(), {"DIAGNOSE", "-i", "9", "-l", "U7", "-m", "M1"});
  EXPECT_EQ(bad.out,
            "Invalid test type specified on DIAGNOSE command - 9.\n"
            "DIAGNOSE -i 9 -l U7 -m M1 -return -20\n");
  // Test 5 needs "-t" and not "-m"; every other test needs "-m".
  StubResult no_fru = stub.run(fake.port(), {"DIAGNOSE", "-i", "5", "-l", "U7", "-m", "M1"});
  // A line about the missing option may come first, so only the last line is compared.
  EXPECT_EQ(no_fru.resultLine(), "DIAGNOSE -i 5 -l U7 -m M1 -return -20");
  StubResult no_mtms = stub.run(fake.port(), {"DIAGNOSE", "-i", "2", "-l", "U7", "-verbose"});
  // fru_type=-1 stands for the "-t" that was not given. The arguments are checked before anything
  // is sent, as the request count at the end confirms.
  EXPECT_EQ(no_mtms.out,
            "QuorlStub::main: command=DIAGNOSE respond=DIAGNOSE -i 2 -l U7\n"
            "QuorlStub::CMD_DIAGNOSE: Either location_code, test_type, or fru_type is missing.\n"
            "    test_type=2 loc=U7 fru_type=-1\n"
            "DIAGNOSE -i 2 -l U7 -return -20\n");
  // Only the mode run sent anything: its lookup and the mode read.
  EXPECT_EQ(fake.requests().size(), 2u);
}

// A failed step ends the test with its code; nothing after it is sent.
TEST(StubDiagnoseFailures, FirstFailedStepEndsTheTest) {
  // sent counts the failing request too: "leave mode failed" expects 2, the lookup and the mode
  // request, and the loopback step of test 3 must be absent.
  struct Case {
    const char* name;
    int test;
    int32_t failing_sub;
    std::function<TestNmMsg(const TestNmMsg&)> answer;
    size_t sent;
    std::string result;
  };
  // An error code in the answer is passed on as it is, such as 25 or -14. A code of 0 with too few
  // bytes behind it becomes -23, and a timed-out state becomes -30.
  const std::vector<Case> cases = {
      {"lookup refused", 0, nm::GET_DEVICE_ID,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, int32Bytes(25)); }, 1, "25"},
      {"lookup of no device", 1, nm::GET_DEVICE_ID,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, int32Bytes(-14) + int32Bytes(0)); }, 1,
       "-14"},
      {"lookup cut short", 6, nm::GET_DEVICE_ID,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, int32Bytes(0) + int32Bytes(kDevice)); },
       1, "-23"},
      {"counters timed out", 1, nm::READ_STATISTICS,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, m.payload, nm::COM_TIMED_OUT); }, 2,
       "-30"},
      {"leave mode failed", 3, SET_DIAGNOSTICS_MODE,
       [](const TestNmMsg& m) { return FakeQuorld::replyRc(m, -13); }, 2, "-13"},
      {"check failed", 4, nm::CHECK_LOOPBACK_ADAPTER,
       [](const TestNmMsg& m) { return FakeQuorld::replyRc(m, -13); }, 1, "-13"},
      // A success that carries no counters has nothing to report.
      {"counters missing", 1, nm::READ_STATISTICS,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, int32Bytes(0)); }, 2, "-23"},
      {"counters cut after the device id", 1, nm::READ_STATISTICS,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, int32Bytes(0) + int32Bytes(kDevice)); },
       2, "-23"},
      {"mode byte missing", 8, GET_DIAGNOSTICS_MODE,
       [](const TestNmMsg& m) { return FakeQuorld::reply(m, int32Bytes(0)); }, 2, "-23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new root and daemon for each case, so the request count starts at zero.
    TestRoot root;
    FakeQuorld fake;
    // The return type is spelled out because the two returns differ: one is a plain message, the
    // other an optional.
    ASSERT_TRUE(fake.start([&c](const FakeQuorld::Request& r) -> std::optional<TestNmMsg> {
      if (r.msg.sub_command == c.failing_sub) return c.answer(r.msg);
      return answerAll(r);
    }));
    StubRunner stub(root);
    StubResult res =
        stub.run(fake.port(), {"DIAGNOSE", "-i", std::to_string(c.test), "-l", "U7", "-m", "M1"});
    EXPECT_EQ(res.out,
              "DIAGNOSE -i " + std::to_string(c.test) + " -l U7 -m M1 -return " + c.result + "\n");
    EXPECT_EQ(fake.requests().size(), c.sent);
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
