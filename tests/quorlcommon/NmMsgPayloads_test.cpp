// NmMsg payloads: golden bytes of every request builder and reply setter, the
// readers on those bytes, the list payloads of acknowledgements and
// device-map notices, and every prefix of every payload through every reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "FakeResolver.h"
#include "NmMsg.h"
#include "NmTestClient.h"

namespace {

using quorl::test::FakeResolver;

// Builds a byte string that may contain zero bytes, which a construction from a character pointer
// would end at. B({0x4C, 0}) is two bytes, the letter L and a NUL. The list holds ints so that
// values above 127 can be written without a cast at each place; the cast here keeps their low
// eight bits.
std::string B(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}
// Copies the text up to its first NUL and adds no terminator. It is meant for the payloads whose
// last text runs to the end of the message.
std::string S(const char* text) {
  return std::string(text);
}
// Adds the terminator as a byte of the string itself, so it counts in size() and in comparisons.
// An empty text still gives one byte.
std::string Z(const char* text) {
  return std::string(text) + '\0';
}  // text NUL
// The four bytes are in the byte order of the host, as the payload integers are expected to be.
// Rows that spell an integer out with B, such as 7, 0, 0, 0 for the value 7, assume a
// little-endian host.
std::string I(int32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

// One builder call and the complete header and payload expected after it. The call is wrapped in a
// std::function because the builders take different arguments, and the lambda fixes those so that
// one loop can run them all.
struct BuilderCase {
  const char* name;
  std::function<void(NmMsg&)> build;
  eNmMsgCommand command;
  eNmMsgSubCommand sub_command;
  int source;
  int dest;
  eNmMsgDestinationState state;
  std::string payload;
};

// Eight bytes shared by the four port requests. The destination, which the builders take between
// location and index, goes into the header and is not part of these bytes. The request that sets
// the diagnostics mode puts its one mode byte in front of them.
const std::string kPort = Z("L") + Z("1") + Z("G") + Z("P");  // location, index, guid, prefix

// The rows document the payload layouts: a text normally ends in a NUL, an integer takes four
// bytes and a flag one byte. A last text may lack its NUL, as in the product name request, while
// the switch mtms query for the same address has one. An argument left empty can drop out
// completely: the partition request then has three texts instead of four, and the priority request
// starts directly with its integer. Requests addressed by location have destination 0.
std::vector<BuilderCase> builderCases() {
  return {
      {"explore", [](NmMsg& m) { m.msgExplore(3, 10000); }, APPL_QUERY, EXPLORE, 3, 10000, SEND,
       ""},
      {"explore master", [](NmMsg& m) { m.msgExploreMaster(3, 10001); }, APPL_QUERY, EXPLORE_MASTER,
       3, 10001, SEND, ""},
      {"explore master port", [](NmMsg& m) { m.msgExploreMasterPort(3, 10002, "fe80", "0002", 7); },
       APPL_QUERY, EXPLORE_MASTER_PORT, 3, 10002, SEND, Z("fe80") + Z("0002") + B({7, 0, 0, 0})},
      {"explore switch", [](NmMsg& m) { m.msgExploreSw(3, "L"); }, APPL_QUERY, EXPLORE_SW, 3, 0,
       SEND, B({0x4C, 0})},
      {"query consoles", [](NmMsg& m) { m.msgQueryTrells(3, 12); }, APPL_QUERY, QUERY_TRELLS, 3, 12,
       SEND, ""},
      {"query rpm", [](NmMsg& m) { m.msgQueryRpm(12); }, NEW_PLUGIN, QUERY_RPM, 0, 12, SEND, ""},
      {"diagnose", [](NmMsg& m) { m.msgDiagnose(3, "L", 2); }, APPL_QUERY, IO_DIAGNOSE, 3, 0, SEND,
       B({0x4C, 0, 2, 0, 0, 0})},
      {"administrate", [](NmMsg& m) { m.msgAdministrate(3, "L", true); }, APPL_QUERY, IO_ADMIN, 3,
       0, SEND, B({0x4C, 0, 1})},
      {"identify on", [](NmMsg& m) { m.msgIdentify(3, "L", true); }, APPL_QUERY, IO_IDENTIFY, 3, 0,
       SEND, B({0x4C, 0, 1})},
      {"identify off", [](NmMsg& m) { m.msgIdentify(3, "L", false); }, APPL_QUERY, IO_IDENTIFY, 3,
       0, SEND, B({0x4C, 0, 0})},
      {"power", [](NmMsg& m) { m.msgPower(3, "L", false); }, APPL_QUERY, IO_POWER, 3, 0, SEND,
       B({0x4C, 0, 0})},
      {"partition, three texts",
       [](NmMsg& m) { m.msgSwitchPartition(3, "add", "1", "0x8001", ""); }, APPL_QUERY,
       IO_SW_PARTITION, 3, 0, SEND, Z("add") + Z("1") + Z("0x8001")},
      {"partition, four texts",
       [](NmMsg& m) { m.msgSwitchPartition(3, "add", "1", "0x8001", "0x0002"); }, APPL_QUERY,
       IO_SW_PARTITION, 3, 0, SEND, Z("add") + Z("1") + Z("0x8001") + Z("0x0002")},
      {"assign master", [](NmMsg& m) { m.msgAssignMaster(3, "M", "T"); }, APPL_QUERY,
       IO_ASSIGN_MASTER, 3, 0, SEND, Z("M") + Z("T")},
      {"sm priority, no location", [](NmMsg& m) { m.msgChangeSmPriority(3, "", 5); }, APPL_QUERY,
       IO_CHANGE_SM_PRIORTY, 3, 0, SEND, B({5, 0, 0, 0})},
      {"sm priority", [](NmMsg& m) { m.msgChangeSmPriority(3, "L", 5); }, APPL_QUERY,
       IO_CHANGE_SM_PRIORTY, 3, 0, SEND, B({0x4C, 0, 5, 0, 0, 0})},
      {"name switch", [](NmMsg& m) { m.msgNameSwitch(3, "L", "N"); }, APPL_QUERY, IO_NAME_SW, 3, 0,
       SEND, Z("L") + Z("N")},
      {"sync time", [](NmMsg& m) { m.msgSynchronizeTime(3, "L"); }, APPL_QUERY, IO_SYNC_TIME, 3, 0,
       SEND, Z("L")},
      {"read switch time", [](NmMsg& m) { m.msgReadSwTime(3, "L"); }, APPL_QUERY, IO_READ_SW_TIME,
       3, 0, SEND, Z("L")},
      {"port width", [](NmMsg& m) { m.msgSetPortWidth(3, "L", "G", 4); }, APPL_QUERY,
       IO_SET_PORT_WIDTH, 3, 0, SEND, Z("L") + Z("G") + B({4, 0, 0, 0})},
      {"product name", [](NmMsg& m) { m.msgGetProductNameSerial(3, "1.2.3.4"); }, APPL_QUERY,
       IO_GET_PRODUCTNAME_SERIAL, 3, 0, SEND, S("1.2.3.4")},
      {"switch mtms query", [](NmMsg& m) { m.msgSwitchMtmsQuery(3, 10005, "1.2.3.4"); }, APPL_QUERY,
       IO_GET_PRODUCTNAME_SERIAL, 3, 10005, REPLY, Z("1.2.3.4")},
      {"prefix and lmc", [](NmMsg& m) { m.msgSetPrefixLMC(3, "L", "P", 2); }, APPL_QUERY,
       IO_SET_PREFIX_LMC, 3, 0, SEND, B({0x4C, 0, 0x50, 0, 2, 0, 0, 0})},
      {"device id", [](NmMsg& m) { m.msgGetDeviceId(3, "L", "M"); }, APPL_QUERY, GET_DEVICE_ID, 3,
       0, SEND, Z("L") + Z("M")},
      {"loopback mode", [](NmMsg& m) { m.msgSetLoopbackMode(3, true, "L"); }, APPL_QUERY,
       SET_LOOPBACK_MODE, 3, 0, SEND, B({1, 0x4C})},
      {"loopback adapter", [](NmMsg& m) { m.msgCheckLoopbackAdapter(3, "L"); }, APPL_QUERY,
       CHECK_LOOPBACK_ADAPTER, 3, 0, SEND, S("L")},
      {"device error", [](NmMsg& m) { m.msgReportDeviceError(3, 9, "L"); }, APPL_QUERY,
       REPORT_DEVICE_ERROR, 3, 0, SEND, B({9, 0, 0, 0, 0x4C})},
      {"reset statistics", [](NmMsg& m) { m.msgResetStatistics(3, "L", 10007, "1", "G", "P"); },
       APPL_QUERY, RESET_STATISTICS, 3, 10007, SEND, kPort},
      {"read statistics", [](NmMsg& m) { m.msgReadStatistics(3, "L", 10007, "1", "G", "P"); },
       APPL_QUERY, READ_STATISTICS, 3, 10007, SEND, kPort},
      {"get diagnostics", [](NmMsg& m) { m.msgGetDiagnosticsMode(3, "L", 10007, "1", "G", "P"); },
       APPL_QUERY, GET_DIAGNOSTICS_MODE, 3, 10007, SEND, kPort},
      {"set diagnostics",
       [](NmMsg& m) { m.msgSetDiagnosticsMode(3, "L", 10007, "1", "G", "P", 1); }, APPL_QUERY,
       SET_DIAGNOSTICS_MODE, 3, 10007, SEND, B({1}) + kPort},
      {"refresh topology", [](NmMsg& m) { m.msgRefreshGui(3, REFRESH_TOPO); }, NM_ASYNC,
       REFRESH_TOPO, 3, 0, SEND, ""},
      {"refresh management", [](NmMsg& m) { m.msgRefreshGui(3, REFRESH_MNG); }, NM_ASYNC,
       REFRESH_MNG, 3, 0, SEND, ""},
      {"device map", [](NmMsg& m) { m.msgUpdateDeviceMap(3); }, NM_ASYNC, UPDATE_DEV_MAP, 3, 0,
       SEND, ""},
      {"switch down", [](NmMsg& m) { m.msgSwitchDown(3, "1.2.3.4 5.6.7.8"); }, NM_ASYNC,
       SWITCH_DOWN, 3, 0, SEND, Z("1.2.3.4 5.6.7.8")},
      {"switch up", [](NmMsg& m) { m.msgSwitchUp(3, "1.2.3.4"); }, NM_ASYNC, SWITCH_UP, 3, 0, SEND,
       Z("1.2.3.4")},
      {"switch removed", [](NmMsg& m) { m.msgSwitchRemoved(3, "1.2.3.4"); }, NM_ASYNC,
       SWITCH_REMOVED, 3, 0, SEND, Z("1.2.3.4")},
      {"re-explore two",
       [](NmMsg& m) {
         // Each id takes five bytes, its integer followed by 0x20, and the last id has that byte
         // too. 10001 is 0x2711, which gives 11 27 00 00 20, and 10002 starts with 12 in the same
         // way, so two ids make ten bytes.
         m.msgReexploreDevices(3, 6, {10001, 10002});
       },
       NM_ASYNC, REEXPLORE_DEVICES, 3, 6, SEND,
       B({0x11, 0x27, 0, 0, 0x20, 0x12, 0x27, 0, 0, 0x20})},
      {"re-explore none", [](NmMsg& m) { m.msgReexploreDevices(3, 6, {}); }, NM_ASYNC,
       REEXPLORE_DEVICES, 3, 6, SEND, ""},
      {"nm async, empty", [](NmMsg& m) { m.msgNmAsync(3, ""); }, NM_ASYNC, ASYNC, 3, 0, REPLY, ""},
      {"nm async", [](NmMsg& m) { m.msgNmAsync(3, S("a\0b")); }, NM_ASYNC, ASYNC, 3, 0, REPLY,
       S("a\0b")},
      {"async", [](NmMsg& m) { m.msgAsync(3, 10008); }, DEV_ASYNC, ASYNC, 3, 10008, SEND, ""},
      {"device async, empty", [](NmMsg& m) { m.msgDevAsync(3, ""); }, DEV_ASYNC, ASYNC, 3, 0, REPLY,
       ""},
      {"device async", [](NmMsg& m) { m.msgDevAsync(3, "EVENT 1"); }, DEV_ASYNC, ASYNC, 3, 0, REPLY,
       S("EVENT 1")},
  };
}

TEST(NmMsgBuilders, GoldenBytes) {
  for (const BuilderCase& c : builderCases()) {
    // Adds the row's name to every failure inside the loop body, as the expectations below do not
    // stream it themselves.
    SCOPED_TRACE(c.name);
    // A reused message: the builder must replace everything it owns.
    NmMsg m("TEST", nullptr);
    // Fills the message with values that no row expects, so a field the builder forgets to set
    // shows up as 99 or as the old text. On a fresh message a forgotten field could match by
    // chance, above all in rows that expect 0 or an empty payload.
    m.msgNmReply("old payload");
    m.setSourceId(99);
    m.setDestination(99);
    // Read only after the preparing calls, because msgNmReply may itself change the number. The
    // comparison at the end is then about the builder under test alone.
    const int old_seq = m.getSequence();
    c.build(m);
    EXPECT_EQ(m.getCommand(), c.command);
    EXPECT_EQ(m.getSubCommand(), c.sub_command);
    EXPECT_EQ(m.getSourceId(), c.source);
    EXPECT_EQ(m.getDestination(), c.dest);
    EXPECT_EQ(m.getDestinationState(), c.state);
    EXPECT_EQ(m.getPayload(), c.payload);
    EXPECT_NE(m.getSequence(), old_seq);
  }
}

// Two identical builds must still be distinguishable by their sequence, while the top eight bits
// stay the same from one build to the next. The shift is done on unsigned values because shifting
// a negative int right was implementation-defined before C++20.
TEST(NmMsgBuilders, EachBuildTakesAFreshSequence) {
  NmMsg m("TEST", nullptr);
  m.msgExplore(3, 10000);
  const int first = m.getSequence();
  m.msgExplore(3, 10000);
  EXPECT_NE(m.getSequence(), first);
  EXPECT_EQ(static_cast<unsigned>(m.getSequence()) >> 24, static_cast<unsigned>(first) >> 24);
}

// Shows the two kinds of builder on one armed message. msgReadStatistics replaces the contents but
// leaves the timer running, while msgDevAsync also disarms it. Neither touches the number of
// expected sub-replies, so code that reuses a message must not count on a build to clear it.
TEST(NmMsgBuilders, OnlyReleaseBuildersResetTheTimer) {
  quorl::test::FakeClock fc;
  time_t delta = 0;

  NmMsg m("TEST", nullptr);
  m.msgExplore(3, 10000);
  m.expectSubReply(2);
  m.msgSent(60);
  // Carries the fake clock past the limit of 60 given to msgSent, without the test having to wait.
  // Only then does a true result below show that the timer survived the build.
  fc.advance(61000);
  m.msgReadStatistics(3, "L", 10007, "1", "G", "P");
  EXPECT_TRUE(m.getMsgSentDelta(delta));  // still armed and overdue
  EXPECT_EQ(m.getExpectedSubReplies(), 2);

  m.msgDevAsync(3, "EVENT");
  // For a disarmed message the call answers false and stores 999, so the caller's variable is
  // overwritten in this case too. The number alone is no elapsed time.
  EXPECT_FALSE(m.getMsgSentDelta(delta));
  EXPECT_EQ(delta, 999);  // disarmed
  EXPECT_EQ(m.getExpectedSubReplies(), 2);
}

// ---- reply setters and readers ----

read_statistics_results sampleStats() {
  // Every counter gets a different value, so two counters swapped in the output cannot go
  // unnoticed. VL15D and PTP have their top bit set, which would show a signed conversion, and
  // PTDA uses all 64 bits, which would show one cut to 32.
  read_statistics_results s;
  s.SEC = 1;
  s.LERC = 2;
  s.LDC = 3;
  s.PRE = 4;
  s.PRPE = 5;
  s.PRSRE = 6;
  s.PTD = 7;
  s.PTCE = 8;
  s.PRCE = 9;
  s.LLIE = 0xA;
  s.EBOE = 0xB;
  s.VL15D = 0xFFFFFFFF;
  s.PTDA = 0x1122334455667788ULL;
  s.PRDA = 0xE;
  s.PTP = 0xABCDEF01;
  s.PRP = 0x10;
  return s;
}

// The 32-bit counters are printed with 8 hex digits and PTDA and PRDA with 16, in lower case and
// padded with zeros. The text is 268 characters long including the blank at its end, which
// separates it from the quoted reset time that follows.
const char* const kStatsText =
    "SEC 0x00000001 LERC 0x00000002 LDC 0x00000003 PRE 0x00000004 PRPE 0x00000005 "
    "PRSRE 0x00000006 PTD 0x00000007 PTCE 0x00000008 PRCE 0x00000009 LLIE 0x0000000a "
    "EBOE 0x0000000b VL15D 0xffffffff PTDA 0x1122334455667788 PRDA 0x000000000000000e "
    "PTP 0xabcdef01 PRP 0x00000010 ";

// Fixes the time zone for the life of the object.
class FixedTimeZone {
 public:
  // The old value is copied before setenv runs, because that call may invalidate the pointer
  // returned by getenv. The call to tzset makes the C library take up the new zone for the local
  // time conversions that follow.
  explicit FixedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the environment for the tests that run later in the same process. A variable that was
  // not set before is removed and not set to an empty text, since the two can mean different
  // zones. The library has to be told again through tzset.
  ~FixedTimeZone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells a variable that was unset from one that was set to an empty text, which old_ alone could
  // not do.
  bool had_;
  std::string old_;
};

// Gives the reply tests a request to answer, with source 3 and destination 10007 in its header.
// The setters turn it into the reply in place, so the tests can check which header fields survive.
NmMsg readStatisticsRequest() {
  NmMsg m("TEST", nullptr);
  m.msgReadStatistics(3, "L", 10007, "1", "G", "P");
  return m;
}

// The time zone is fixed because the reset time is printed as local time. The payload sizes follow
// from the parts: 8 bytes for result and id, 268 for the counters, 2 quotes, the reset text and a
// NUL. With the 13 characters of No Reset Done that is 292, and with a 24-character date it is
// 303.
TEST(NmMsgReplies, StatisticsText) {
  FixedTimeZone utc("UTC");
  struct Case {
    time_t reset;
    std::string reset_text;
    size_t payload_size;
  } cases[] = {
      {0, "No Reset Done", 292},
      {1700000000, "Tue Nov 14 22:13:20 2023", 303},
      {1700000000 - 13 * 86400, "Wed Nov  1 22:13:20 2023", 303},  // day padded as ctime does
  };
  for (const Case& c : cases) {
    NmMsg m = readStatisticsRequest();
    const int seq = m.getSequence();
    m.setStats(10007, sampleStats(), c.reset);
    // The date is expected without the newline that ctime puts at its end. A reset time of 0
    // stands for no reset and gives the fixed wording instead of the date of the epoch.
    const std::string text = std::string(kStatsText) + "\"" + c.reset_text + "\"";
    EXPECT_EQ(m.getCommand(), DEV_REPLY);
    EXPECT_EQ(m.getDestinationState(), REPLY);
    EXPECT_EQ(m.getSubCommand(), READ_STATISTICS);
    // The sequence must stay that of the request, unlike with a builder, which takes a new one.
    EXPECT_EQ(m.getSequence(), seq);
    EXPECT_EQ(m.getDestination(), 10007);
    EXPECT_EQ(m.getSourceId(), 3);
    ASSERT_EQ(m.getPayload().size(), c.payload_size);
    EXPECT_EQ(m.getPayload(), I(0) + I(10007) + text + '\0');

    int device_id = 0;
    std::string stats;
    m.getStats(device_id, stats);
    EXPECT_EQ(device_id, 10007);
    // The reader returns everything after the first eight bytes, so the closing NUL is part of the
    // string. Callers that compare or append this text have to allow for that extra byte.
    EXPECT_EQ(stats, text + '\0');
    EXPECT_EQ(stats.size(), c.payload_size - 8);
    // Starts from a value the payload does not hold, so the 0 expected below must have been stored
    // by isZero and cannot be left over.
    int rc = -5;
    EXPECT_TRUE(m.isZero(rc));
    EXPECT_EQ(rc, 0);
  }
}

// The setters change command, state and payload but keep sub-command and sequence, which is why
// READ_STATISTICS is expected even after a reset or device id reply. A device id of -1 also
// becomes the result code, so the receiver sees the failure in the first four bytes. The location
// follows without a NUL.
TEST(NmMsgReplies, SmallReplies) {
  struct Case {
    const char* name;
    std::function<void(NmMsg&)> set;
    eNmMsgCommand command;
    std::string payload;
  } cases[] = {
      {"reset", [](NmMsg& m) { m.setResetStats(); }, DEV_REPLY, I(0)},
      {"diag mode", [](NmMsg& m) { m.setDiagMode(1); }, DEV_REPLY, I(0) + B({1})},
      {"device id", [](NmMsg& m) { m.setDeviceId(10007, "L"); }, APPL_REPLY,
       I(0) + I(10007) + S("L")},
      {"no device id", [](NmMsg& m) { m.setDeviceId(-1, "L"); }, APPL_REPLY,
       I(-1) + I(-1) + S("L")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NmMsg m = readStatisticsRequest();
    const int seq = m.getSequence();
    c.set(m);
    EXPECT_EQ(m.getCommand(), c.command);
    EXPECT_EQ(m.getDestinationState(), REPLY);
    EXPECT_EQ(m.getSubCommand(), READ_STATISTICS);
    EXPECT_EQ(m.getSequence(), seq);
    EXPECT_EQ(m.getPayload(), c.payload);
  }
}

// Feeds each reader with what its builder produced, so the two sides must agree on the order of
// the fields. The strings are reused from one step to the next, which means each reader has to
// overwrite all its outputs.
TEST(NmMsgReaders, ReadTheBuildersBytes) {
  std::string loc, index, guid, prefix, old_prefix;
  NmMsg m("TEST", nullptr);

  m.msgResetStatistics(3, "U1.2-P1", 10007, "5", "0x0002c9", "fe80");
  EXPECT_EQ(m.getStatsInfo(loc, index, guid, prefix), 0);
  EXPECT_EQ(loc + "|" + index + "|" + guid + "|" + prefix, "U1.2-P1|5|0x0002c9|fe80");

  unsigned char mode = 0;
  // The prefix is empty but still has its NUL in the payload, so the reader finds a complete
  // fourth text and returns 0. The mode is the first byte, ahead of the location.
  m.msgSetDiagnosticsMode(3, "L", 10007, "1", "G", "", 2);
  EXPECT_EQ(m.getSetDiagInfo(mode, loc, index, guid, prefix), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(loc + "|" + index + "|" + guid + "|" + prefix, "L|1|G|");

  int lmc = 0;
  m.msgSetPrefixLMC(3, "L", "P", 2);
  // The output arguments are not in payload order. The bytes are location, new prefix and the
  // integer, and the old prefix comes last if at all; when it is absent, the reader leaves its
  // string empty.
  m.getPrefixLMC(loc, old_prefix, prefix, lmc);
  EXPECT_EQ(loc + "|" + prefix + "|" + old_prefix, "L|P|");
  EXPECT_EQ(lmc, 2);
  // Appended after the integer, so the fields in front of it keep their places. The same reader
  // therefore serves both the short and the extended form.
  m.addPayload(Z("OLD"));  // as the topology daemon forwards it
  m.getPrefixLMC(loc, old_prefix, prefix, lmc);
  EXPECT_EQ(old_prefix, "OLD");
  EXPECT_EQ(lmc, 2);

  // The GET_DEVICE_ID answer: rc, id, four texts.
  m.setPayload(I(0) + I(10009) + Z("L") + Z("3") + Z("G") + Z("P"));
  // The return value is the id from bytes 4 to 7 and not the result code in front of it. The texts
  // begin at byte 8.
  EXPECT_EQ(m.getDeviceId(loc, index, guid, prefix), 10009);
  EXPECT_EQ(loc + "|" + index + "|" + guid + "|" + prefix, "L|3|G|P");

  // A result other than 0 gives false and is passed on through the argument, so the caller can
  // still report which code it was.
  int rc = 0;
  m.setPayload(I(24));
  EXPECT_FALSE(m.isZero(rc));
  EXPECT_EQ(rc, 24);
}

TEST(NmMsgReaders, ShortPayloadsNeverReadPastTheEnd) {
  // Every prefix of every payload the readers are meant for.
  std::vector<std::string> payloads;
  // Takes the payloads of the golden table, so a builder added there is covered here without
  // further work. Every reader runs on every payload, including those of other message kinds, and
  // must cope with bytes it was not meant for.
  for (const BuilderCase& c : builderCases()) payloads.push_back(c.payload);
  NmMsg stats = readStatisticsRequest();
  stats.setStats(10007, sampleStats(), 0);
  payloads.push_back(stats.getPayload());
  payloads.push_back(I(0) + I(10009) + Z("L") + Z("3") + Z("G") + Z("P"));
  payloads.push_back(B({0x4C, 0, 0x50, 0, 2, 0, 0, 0}) + Z("OLD"));

  for (const std::string& full : payloads) {
    // The bound includes the full length, so the complete payload is read as well as each cut. A
    // new message per length keeps one cut from influencing the next.
    for (size_t n = 0; n <= full.size(); ++n) {
      NmMsg m("TEST", nullptr);
      m.setPayload(full.substr(0, n));
      std::string a, b, c, d;
      int i = 0;
      unsigned char mode = 0;
      m.isZero(i);
      m.getStatsInfo(a, b, c, d);
      // The four texts are taken from separate parts of the payload, so together they cannot be
      // longer than the n bytes present. A larger sum would mean bytes from beyond the end.
      EXPECT_LE(a.size() + b.size() + c.size() + d.size(), n);
      m.getSetDiagInfo(mode, a, b, c, d);
      // The results from here on are not compared. The calls are there so that a crash, or a
      // report from a memory checker, exposes a read past the end.
      m.getDeviceId(a, b, c, d);
      m.getStats(i, a);
      m.getPrefixLMC(a, b, c, i);
      m.getDeviceList();
      m.getPeerTrellList();
      m.getDeviceIpAddr();
      m.getDeviceVport();
      m.getApplList();
      m.getClientType();
    }
  }
  NmMsg m("TEST", nullptr);
  int rc = 0, lmc = 0, id = 0;
  std::string a, b, c, stats_text;
  // Both bytes are zero, so a reader that took the missing ones as zero would report success. The
  // incomplete integer must give -1 instead.
  m.setPayload(B({0, 0}));
  EXPECT_FALSE(m.isZero(rc));  // a result cut short is no success
  EXPECT_EQ(rc, -1);
  // The two texts are complete and only the integer is cut to two bytes. It is then reported as
  // -1, and not as the 2 that the remaining byte suggests.
  m.setPayload(Z("L") + Z("P") + B({2, 0}));
  m.getPrefixLMC(a, b, c, lmc);
  EXPECT_EQ(lmc, -1);
  // The result code is complete but the id is not. The id becomes -1 and the text is cleared, so
  // the caller does not see what an earlier call had left in the string.
  m.setPayload(I(0) + B({1, 2}));
  m.getStats(id, stats_text);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(stats_text, "");
}

// ---- list payloads ----

NmDevice device(int id, eDeviceType type, const std::string& mtms, const std::string& loc,
                const std::string& ip, int vport, uint16_t version = 0, bool up = true) {
  // The client id is derived as id % 7 to spare a parameter and still differ between devices:
  // 10000 gives 4, 10001 gives 5 and 10003 gives 0. The last of these also covers a client id of
  // zero.
  NmDevice d("QUORLD", nullptr, id, id % 7, type, vport);
  d.setMtms(mtms);
  d.setLocationCode(loc);
  d.setIpAddr(ip);
  d.setFspMajorVersion(version);
  if (!up) d.connectionDown();
  return d;
}

// Four devices chosen for their differences: two switches, one device whose connection is down
// with the largest 16-bit version, and several empty texts. They are listed out of order on
// purpose of the map, which sorts them by id, so the list payloads run from 10000 to 10003.
std::map<int, NmDevice> sampleDevices() {
  std::map<int, NmDevice> m;
  for (const NmDevice& d :
       {device(10003, DEV_IB_SW, "", "", "10.0.0.3", 0x0A000003),
        device(10000, DEV_IB_SW, "7874-240*1", "U7874.240.1", "10.0.0.1", 0x0A000001),
        device(10001, DEV_CEC_FSP, "9125-F2A*2", "U78A9.2", "", 5, 65535, false),
        device(10002, DEV_BPC_FSP, "9458-100*3", "", "10.0.0.9", 6, 3)}) {
    m.emplace(d.getDeviceId(), d);
  }
  return m;
}

std::map<int, TrellInfo> sampleConsoles() {
  // The resolver has to exist while the entries are constructed, and it is gone when the function
  // returns. The host name hmc0 that the master is later expected to have must therefore be taken
  // during construction.
  FakeResolver res("hmc0");
  std::map<int, TrellInfo> m;
  struct timeval up = {1700000000, 250000};
  m.emplace(2, TrellInfo("QUORLD", nullptr, "7042-CR4*B", up, false, 2, 0x0A000102, 0, 1,
                         "TRELL V7", "ELA 1", "QUORL 1.8"));
  m.emplace(1, TrellInfo("QUORLD", nullptr, "7042-CR4*A", up, true, 1, 0x0A000101, 0x0A000201, 0,
                         "", "", ""));
  return m;
}

// Compares getter by getter, so a failure names the field that was lost in the round trip. The
// expectations do not stop at the first difference. Failures are reported at the lines in this
// helper, not at the call.
void expectSameDevice(const NmDevice& a, const NmDevice& b) {
  EXPECT_EQ(a.getDeviceId(), b.getDeviceId());
  EXPECT_EQ(a.getClientId(), b.getClientId());
  EXPECT_EQ(a.getDeviceType(), b.getDeviceType());
  EXPECT_EQ(a.getVportIpAddr(), b.getVportIpAddr());
  EXPECT_EQ(a.getMtms(), b.getMtms());
  EXPECT_EQ(a.getLocationCode(), b.getLocationCode());
  EXPECT_EQ(a.getIpAddr(), b.getIpAddr());
  EXPECT_EQ(a.isConnectionUp(), b.isConnectionUp());
  EXPECT_EQ(a.getOffSince(), b.getOffSince());
  EXPECT_EQ(a.getFspMajorVersion(), b.getFspMajorVersion());
}

// Reads the integer at index i of a list head. The copy avoids an access to an address that may
// not be aligned for an int32_t. There is no length check, so the payload must have at least 4 *
// (i + 1) bytes, which the 16-byte head gives for indexes 0 to 3.
int32_t headAt(const std::string& p, int i) {
  int32_t v = 0;
  std::memcpy(&v, p.data() + 4 * i, 4);
  return v;
}

// The head is four integers: the list type, the number of devices, the number of consoles and the
// size of the device section. Type 3 is the list with both sections, and the head is written even
// when both are empty.
TEST(NmMsgLists, EmptyFullListIsAHeadAlone) {
  NmMsg m("QUORLD", nullptr);
  m.setDeviceList(std::map<int, NmDevice>(), std::map<int, TrellInfo>());
  EXPECT_EQ(m.getPayload(), I(3) + I(0) + I(0) + I(0));
  EXPECT_TRUE(m.getDeviceList().empty());
  EXPECT_TRUE(m.getPeerTrellList().empty());
}

TEST(NmMsgLists, DevicesOfOneType) {
  quorl::test::FakeClock fc;
  const std::map<int, NmDevice> devs = sampleDevices();
  NmMsg m("QUORLSMD", nullptr);
  m.msgUpdateDeviceMap(0);
  const int seq = m.getSequence();
  m.setDeviceList(devs, DEV_IB_SW);
  // A list setter replaces only the payload. The sequence and sub-command of the notice built
  // before it stay, so the builder must run first and the setter second.
  EXPECT_EQ(m.getSequence(), seq);  // the header is left alone
  EXPECT_EQ(m.getSubCommand(), UPDATE_DEV_MAP);
  const std::string p = m.getPayload();
  // The entries follow the head directly, in ascending id order and without separators. The two
  // devices of other types are left out and not counted, so the count is 2 although the map holds
  // four.
  EXPECT_EQ(p, I(1) + I(2) + I(0) + I(0) + devs.at(10000).getDevice() + devs.at(10003).getDevice());

  std::map<int, NmDevice> got = m.getDeviceList();
  ASSERT_EQ(got.size(), 2u);
  expectSameDevice(got.at(10000), devs.at(10000));
  expectSameDevice(got.at(10003), devs.at(10003));
  EXPECT_TRUE(m.getPeerTrellList().empty());  // type 1 carries no consoles
}

TEST(NmMsgLists, DevicesAndConsoles) {
  quorl::test::FakeClock fc;
  const std::map<int, NmDevice> devs = sampleDevices();
  const std::map<int, TrellInfo> trells = sampleConsoles();
  NmMsg m("QUORLTOPO", nullptr);
  m.setDeviceList(devs, trells);
  const std::string p = m.getPayload();
  // The consoles start where the device entries end, so the sum of the entry sizes is the offset
  // expected in the head. It is counted from the end of the head, which is why 16 is added when
  // the payload is cut below.
  int dev_bytes = 0;
  for (const auto& d : devs) dev_bytes += d.second.entrySize();
  EXPECT_EQ(headAt(p, 0), 3);
  EXPECT_EQ(headAt(p, 1), 4);
  EXPECT_EQ(headAt(p, 2), 2);
  EXPECT_EQ(headAt(p, 3), dev_bytes);
  EXPECT_EQ(p.substr(16 + dev_bytes), trells.at(1).getPeerTrell() + trells.at(2).getPeerTrell());

  // The tests' own decoder reads the same bytes.
  quorl::test::TestDeviceList decoded;
  // A decoder separate from NmMsg catches a mistake that the setter and the reader of that class
  // might share and so hide from each other. ASSERT is used because the lines below index into the
  // decoded lists.
  ASSERT_TRUE(quorl::test::decodeDeviceList(p, decoded));
  ASSERT_EQ(decoded.devices.size(), 4u);
  EXPECT_EQ(decoded.devices[0].device_id, 10000);
  EXPECT_EQ(decoded.devices[1].fsp_major_version, 65535);
  ASSERT_EQ(decoded.consoles.size(), 2u);
  EXPECT_EQ(decoded.consoles[1].quorl_version, "QUORL 1.8");

  std::map<int, NmDevice> got = m.getDeviceList();
  ASSERT_EQ(got.size(), 4u);
  // Looks the result up by id with at(), which throws if an id is missing, so a wrong key cannot
  // pass as a default device.
  for (const auto& d : devs) expectSameDevice(got.at(d.first), d.second);
  std::map<int, TrellInfo> consoles = m.getPeerTrellList();
  ASSERT_EQ(consoles.size(), 2u);
  EXPECT_EQ(consoles.at(1).getName(), "hmc0");  // the master's own host name
  EXPECT_TRUE(consoles.at(1).isMaster());
  EXPECT_EQ(consoles.at(1).getIpAddrReserved(), 0x0A000201u);
  // Only the master carries a host name here; the other console comes back with a dash in its
  // place.
  EXPECT_EQ(consoles.at(2).getName(), "-");
  EXPECT_EQ(consoles.at(2).getTrellVersion(), "TRELL V7");
  EXPECT_EQ(consoles.at(2).getUpTime().tv_usec, 250000);
}

// The count in the head and the bytes that follow can disagree, and the reader stops at whichever
// ends first. Each payload is assembled by hand, since the setters would write a matching count.
TEST(NmMsgLists, CountsDuplicatesAndOtherTypes) {
  quorl::test::FakeClock fc;
  const std::map<int, NmDevice> devs = sampleDevices();
  const std::string e0 = devs.at(10000).getDevice();
  const std::string e1 = devs.at(10001).getDevice();
  // Same id but a different mtms, so the map can keep only one of the two and the text shows which
  // one it kept.
  NmDevice twin = devs.at(10000);
  twin.setMtms("SECOND");
  NmMsg m("TEST", nullptr);

  // A head announcing five devices ahead of two entries.
  m.setPayload(I(1) + I(5) + I(0) + I(0) + e0 + e1);
  // Five devices are announced, but the bytes end after two, and those two are returned without
  // the list being rejected.
  EXPECT_EQ(m.getDeviceList().size(), 2u);
  // A count smaller than the entries leaves the rest unread.
  m.setPayload(I(1) + I(1) + I(0) + I(0) + e0 + e1);
  EXPECT_EQ(m.getDeviceList().size(), 1u);
  // A repeated id keeps its first record.
  m.setPayload(I(1) + I(2) + I(0) + I(0) + e0 + twin.getDevice());
  std::map<int, NmDevice> got = m.getDeviceList();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.at(10000).getMtms(), "7874-240*1");
  // An entry cut short ends the list; what came before stays.
  m.setPayload(I(1) + I(2) + I(0) + I(0) + e0 + e1.substr(0, e1.size() - 1));
  // Only the last byte of the second entry is missing. The entry is dropped as a whole, and no
  // device with partly filled fields is returned.
  EXPECT_EQ(m.getDeviceList().size(), 1u);

  // A console list (type 2) has no devices; its consoles start at the offset.
  const std::string c = sampleConsoles().at(2).getPeerTrell();
  m.setPayload(I(2) + I(0) + I(1) + I(0) + c);
  EXPECT_TRUE(m.getDeviceList().empty());
  // The offset of 0 places the consoles directly after the 16-byte head, as there is no device
  // section to skip.
  ASSERT_EQ(m.getPeerTrellList().size(), 1u);
  // A console offset beyond the payload finds nothing.
  m.setPayload(I(3) + I(0) + I(1) + I(1000) + c);
  EXPECT_TRUE(m.getPeerTrellList().empty());
}

// Three further lists with different layouts. Addresses are pairs of texts after a head, ports are
// pairs of integers after a head, and the application list is pairs of integers with no head at
// all.
TEST(NmMsgLists, AddressVportAndApplicationLists) {
  quorl::test::FakeClock fc;
  std::map<int, NmDevice> devs = sampleDevices();
  NmMsg m("TEST", nullptr);

  m.setDeviceIpAddr(devs, DEV_IB_SW);
  // The ids are written as hexadecimal text without a prefix: 10000 is 2710 and 10003 is 2713.
  // Each id takes 5 bytes and each address 9 with their NULs, so the section size in the head is
  // 28.
  const std::string section = Z("2710") + Z("10.0.0.1") + Z("2713") + Z("10.0.0.3");
  // The second integer repeats the type and is no device count; there are two devices here. The
  // reader finds the end from the bytes, and the payload set by hand below is read correctly with
  // zeros in its place.
  EXPECT_EQ(m.getPayload(), I(4) + I(4) + I(0) + I(static_cast<int32_t>(section.size())) + section);
  std::map<int, std::string> ips = m.getDeviceIpAddr();
  EXPECT_EQ(ips, (std::map<int, std::string>{{10000, "10.0.0.1"}, {10003, "10.0.0.3"}}));
  // An id text that is no number is skipped; a text without NUL ends there.
  m.setPayload(I(4) + I(0) + I(0) + I(0) + Z("zz") + Z("1.1.1.1") + Z("2711") + S("10.0.0.2"));
  EXPECT_EQ(m.getDeviceIpAddr(), (std::map<int, std::string>{{10001, "10.0.0.2"}}));

  // With no devices this setter leaves the payload empty, without even a head, unlike the device
  // list setter. The reader answers such a payload with an empty map.
  m.setDeviceVport(std::map<int, NmDevice>(), DEV_CEC_FSP);
  EXPECT_EQ(m.getPayload(), "");
  EXPECT_TRUE(m.getDeviceVport().empty());
  devs.emplace(10004, device(10004, DEV_CEC_FSP, "", "", "", 9));
  m.setDeviceVport(devs, DEV_CEC_FSP);
  // Two devices match, and each takes eight bytes for id and port, which gives the 16 in the head.
  // The port pairs are binary, where the address list uses text.
  EXPECT_EQ(m.getPayload(), I(5) + I(5) + I(0) + I(16) + I(10001) + I(5) + I(10004) + I(9));
  EXPECT_EQ(m.getDeviceVport(), (std::map<int, int>{{10001, 5}, {10004, 9}}));
  // Three bytes are less than the eight of a pair, so the reader stops there and keeps the two
  // complete pairs.
  m.addPayload(B({1, 2, 3}));  // a part pair is ignored
  EXPECT_EQ(m.getDeviceVport().size(), 2u);

  m.setApplList({{QUORL_TOPO, 7}, {QUORL_SMD, 3}});
  // The pairs come out sorted by plug-in type and not in the order given: QUORL_SMD, which is 1,
  // with 3 comes before QUORL_TOPO, which is 6, with 7.
  EXPECT_EQ(m.getPayload(), I(1) + I(3) + I(6) + I(7));
  std::map<eNmMsgPlugInType, int> appl = m.getApplList();
  EXPECT_EQ(appl, (std::map<eNmMsgPlugInType, int>{{QUORL_SMD, 3}, {QUORL_TOPO, 7}}));

  // Another list type gives an empty map.
  m.setDeviceList(devs, DEV_IB_SW);
  // The payload now starts with type 1. The readers look at the type before the entries, so device
  // records are not misread as address or port pairs.
  EXPECT_TRUE(m.getDeviceIpAddr().empty());
  EXPECT_TRUE(m.getDeviceVport().empty());
}

// The payload must be exactly one integer. Eight bytes give QUORL_UNDEFINED just as an empty
// payload does, even though the first four would make a valid type.
TEST(NmMsgLists, ClientTypeOfARegistration) {
  NmMsg m("TEST", nullptr);
  m.setPayload(I(6));
  EXPECT_EQ(m.getClientType(), QUORL_TOPO);
  m.setPayload("");
  EXPECT_EQ(m.getClientType(), QUORL_UNDEFINED);
  m.setPayload(I(6) + I(6));
  EXPECT_EQ(m.getClientType(), QUORL_UNDEFINED);
}

// Takes every kind of list, cuts it at each length and passes it to every list reader. This covers
// cuts in the head and in the entries, as well as readers given a list of another type.
TEST(NmMsgLists, EveryPrefixOfEveryListThroughEveryReader) {
  quorl::test::FakeClock fc;
  const std::map<int, NmDevice> devs = sampleDevices();
  NmMsg full("TEST", nullptr);
  std::vector<std::string> lists;
  full.setDeviceList(devs, sampleConsoles());
  lists.push_back(full.getPayload());
  full.setDeviceList(devs, DEV_IB_SW);
  lists.push_back(full.getPayload());
  full.setDeviceIpAddr(devs, DEV_IB_SW);
  lists.push_back(full.getPayload());
  full.setDeviceVport(devs, DEV_CEC_FSP);
  lists.push_back(full.getPayload());
  // With no head of its own, this payload of 1, 2, 6, 7 looks to the device reader like a head of
  // type 1 that announces two devices. No entries follow it, so the reader has to cope with a
  // count that nothing backs.
  full.setApplList({{1, 2}, {6, 7}});
  lists.push_back(full.getPayload());

  for (const std::string& p : lists) {
    NmMsg whole("TEST", nullptr);
    whole.setPayload(p);
    // The counts of the uncut list serve as upper limits below. A cut may lose entries but must
    // not create any, and the exact number left is not checked for each length.
    const size_t all_devs = whole.getDeviceList().size();
    const size_t all_trells = whole.getPeerTrellList().size();
    // Stops before the full length, which the message whole has already been read at. The cut at 0
    // covers the empty payload.
    for (size_t n = 0; n < p.size(); ++n) {
      NmMsg m("TEST", nullptr);
      m.setPayload(p.substr(0, n));
      EXPECT_LE(m.getDeviceList().size(), all_devs);
      EXPECT_LE(m.getPeerTrellList().size(), all_trells);
      m.getDeviceIpAddr();
      m.getDeviceVport();
      m.getApplList();
      m.getClientType();
    }
  }
}

}  // namespace
