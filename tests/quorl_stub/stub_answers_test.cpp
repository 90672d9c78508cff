// The stub's reading of answers: the rule that takes the result code from
// each answer form, the forms that carry no code of the daemons, and the
// ADMINISTRATE and READ_SW_TIME decoders.
#include <gtest/gtest.h>

#include <ostream>

#include "FakeQuorld.h"
#include "NmTestClient.h"
#include "StubRun.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

// Judges the stub's reading of an answer by what it prints. For each row of the table a fake
// daemon answers the stub's request with a payload, which may be built from that request's own
// bytes, and with a given state; the output from the command name on must then match exactly. The
// state counts before the payload: a row with a state other than REPLIED gives -30 although bytes
// follow the request. A last test uses the verbose dump to show the payload between its arrival
// and the reading of the code.
std::string Z(const std::string& s) {
  return s + std::string(1, '\0');
}

// The name also becomes part of the gtest name, so it must be unique and made of letters, digits
// and underscores.
struct AnswerCase {
  const char* name;
  std::vector<std::string> args;
  // The answer's payload and state, given the request's payload.
  std::function<std::string(const std::string&)> payload;
  int32_t state;
  // Holds no final newline, since the test adds it. It spans several lines when the command prints
  // decoded ports.
  std::string result_line;
};
// Without this gtest would print a failing parameter as raw bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name;
}

class StubAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(StubAnswers, ResultLineCarriesTheAnswersCode) {
  const AnswerCase& c = GetParam();
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(fake.start([&c](const FakeQuorld::Request& r) {
    return FakeQuorld::reply(r.msg, c.payload(r.msg.payload), c.state);
  }));
  StubRunner stub(root);
  StubResult res = stub.run(fake.port(), c.args);
  ASSERT_TRUE(res.ended);
  // A refused or failed command still exits with 0; its code shows only in the result line.
  EXPECT_EQ(res.exit_code, 0);
  // Skips whatever was printed before the result line, then compares to the very end, so extra
  // output after it fails too.
  EXPECT_EQ(res.out.substr(res.out.find(c.args[0] + " -")), c.result_line + "\n") << res.out;
}

const std::vector<std::string> kIdentify = {"IDENTIFY", "-l", "L1", "-s", "on"};
const std::vector<std::string> kAdmin = {"ADMINISTRATE", "-l", "L", "-s", "enable"};
const std::vector<std::string> kReadTime = {"READ_SW_TIME", "-l", "L"};
const std::string kIdentifyLine = "IDENTIFY -l L1 -s on -return ";

// The four bytes of "junk" sit where a result code would be. Read as a little-endian number they
// give 1802401130, so the expected -30 proves that the state decided.
AnswerCase stateCase(const char* name, int32_t state) {
  // The request comes back unchanged: its bytes hold no result code.
  return AnswerCase{name, kIdentify, [](const std::string& req) { return req + "junk"; }, state,
                    kIdentifyLine + "-30"};
}

// A payload that begins with the request has the request cut off, and the next 4 bytes are the
// code; otherwise the code comes first. Bytes after it are ignored, as "more" is. Fewer than 4
// bytes give -23, as "ab" does in both forms.
INSTANTIATE_TEST_SUITE_P(
    Answers, StubAnswers,
    ::testing::Values(
        AnswerCase{"code_after_request", kIdentify,
                   [](const std::string& req) { return req + int32Bytes(-13) + "more"; },
                   nm::REPLIED, kIdentifyLine + "-13"},
        AnswerCase{"refusal", kIdentify, [](const std::string&) { return int32Bytes(25); },
                   nm::REPLIED, kIdentifyLine + "25"},
        AnswerCase{"two_bytes", kIdentify, [](const std::string&) { return std::string("ab"); },
                   nm::REPLIED, kIdentifyLine + "-23"},
        AnswerCase{"two_bytes_after_request", kIdentify,
                   [](const std::string& req) { return req + "ab"; }, nm::REPLIED,
                   kIdentifyLine + "-23"},
        // Whatever precedes them, the last 4 bytes hold the code.
        AnswerCase{
            "prefix_lmc_last_bytes",
            {"SET_PREFIX_LMC", "-l", "L", "-x", "P", "-i", "1"},
            [](const std::string&) { return std::string("any bytes\0\1", 11) + int32Bytes(-18); },
            nm::REPLIED,
            "SET_PREFIX_LMC -l L -x P -i 1 -return -18"},
        stateCase("nm_busy", 5), stateCase("com_unavailable", 6), stateCase("dev_unavailable", 7),
        stateCase("com_timed_out", nm::COM_TIMED_OUT), stateCase("com_timed_replied", 9),
        stateCase("dev_timed_out", nm::DEV_TIMED_OUT),
        stateCase("dev_timed_replied", nm::DEV_TIMED_REPLIED),
        // Port texts are read as tokens (blanks dropped), the numbers as raw
        // bytes at their places, even when one of them is a blank or NUL.
        AnswerCase{"admin_two_ports", kAdmin,
                   [](const std::string& req) {
                     // All names come before all results: a count of 2 means two names, then two
                     // results, paired by position. "L 2" prints as L2.
                     return req + int32Bytes(0) + int32Bytes(2) + Z("L1") + Z("L 2") + Z("0") +
                            Z("-13");
                   },
                   nm::REPLIED, "ADMINISTRATE -l L -s enable -return 0 \nL1 0\nL2 -13"},
        AnswerCase{"admin_more_ports_than_held", kAdmin,
                   [](const std::string& req) {
                     // A count of 3 needs six texts and only four are here, so the whole answer is
                     // refused and no port is printed.
                     return req + int32Bytes(0) + int32Bytes(3) + Z("L1") + Z("L2") + Z("0") +
                            Z("0");
                   },
                   nm::REPLIED, "ADMINISTRATE -l L -s enable -return -23"},
        AnswerCase{"admin_huge_port_count", kAdmin,
                   [](const std::string& req) {
                     // Twice this count does not fit in a signed 32-bit number, so a check that
                     // doubles it in that type would overflow.
                     return req + int32Bytes(0) + int32Bytes(0x7fffffff) + Z("L1");
                   },
                   nm::REPLIED, "ADMINISTRATE -l L -s enable -return -23"},
        AnswerCase{"admin_without_count", kAdmin,
                   [](const std::string& req) { return req + int32Bytes(0); }, nm::REPLIED,
                   "ADMINISTRATE -l L -s enable -return -23"},
        AnswerCase{"admin_failure_not_decoded", kAdmin,
                   [](const std::string& req) { return req + int32Bytes(-13); }, nm::REPLIED,
                   "ADMINISTRATE -l L -s enable -return -13"},
        AnswerCase{"read_time", kReadTime,
                   [](const std::string& req) {
                     // Both times are required; the next row leaves out the second and gets -23.
                     return req + int32Bytes(0) + Z("12:00:01") + Z("12:00:02");
                   },
                   nm::REPLIED, "READ_SW_TIME -l L -return 0 12:00:01 12:00:02"},
        AnswerCase{"read_time_without_console_time", kReadTime,
                   [](const std::string& req) { return req + int32Bytes(0) + Z("12:00:01"); },
                   nm::REPLIED, "READ_SW_TIME -l L -return -23"}),
    [](const ::testing::TestParamInfo<AnswerCase>& i) { return std::string(i.param.name); });

// The dump of what is left after the repeated request is cut off.
TEST(StubAnswerDump, VerboseShowsTheCodeBytesAfterTheRequest) {
  TestRoot root;
  FakeQuorld fake;
  ASSERT_TRUE(
      fake.start([](const FakeQuorld::Request& r) { return FakeQuorld::replyRc(r.msg, -13); }));
  StubRunner stub(root);
  StubResult res = stub.run(fake.port(), {"IDENTIFY", "-l", "L1", "-s", "on", "-verbose"});
  // The request is "L1" with its NUL, then one byte of 1 for "on".
  EXPECT_NE(res.out.find("QuorlStub::runCommand: nm_cmd.send_payload=0x4c 31 00 01 .\n"),
            std::string::npos)
      << res.out;
  // -13 is 0xfffffff3, lowest byte first. The four request bytes no longer stand before it.
  EXPECT_NE(res.out.find("QuorlStub::runCommand: rcv_payload=f3 ff ff ff .\n"), std::string::npos)
      << res.out;
  EXPECT_NE(res.out.find("QuorlStub::runCommand: nm_cmd.payload rc=-13\n"), std::string::npos);
  EXPECT_EQ(res.out.find("received ack"), std::string::npos);
  EXPECT_EQ(res.resultLine(), "IDENTIFY -l L1 -s on -return -13");
}

}  // namespace
}  // namespace test
}  // namespace quorl
