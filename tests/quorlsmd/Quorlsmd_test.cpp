// The switch daemon's own logic without the network: FRU translation from
// its file, the switch event table and event payload, the switch map's
// rebuilds, the console address facing a switch, the watchdog's passes on a
// fake clock with a scripted poll, and the outgoing pass on a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "FakeClock.h"
#include "FakeInterfaces.h"
#include "NmDevice.h"
#include "Quorlsmd.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

class ScriptedDaemon : public Quorlsmd {
 public:
  bool pollSwitch(const std::string& ip) override {
    polled.push_back(ip);
    return down.count(ip) == 0;
  }
  std::set<std::string> down;
  std::vector<std::string> polled;
};

class DaemonCore : public ::testing::Test {
 protected:
  void writeFile(const std::string& absolute, const std::string& text) {
    std::ofstream(root.path(absolute)) << text;
  }

  NmDevice device(int id, const std::string& ip, bool up) {
    NmDevice d("TEST", nullptr, id, 3, DEV_IB_SW, 0);
    d.setIpAddr(ip);
    if (!up) d.connectionDown();
    return d;
  }

  // Everything the pass queued for the central daemon, then empties it.
  std::vector<NmMsg> takeNotices() {
    std::vector<NmMsg> out;
    NmMsg m;
    for (int i = 0; daemon.out_nm_queue.getQueue(m, i, daemon.trace(), "T") == 0; ++i) {
      out.push_back(m);
    }
    daemon.out_nm_queue.clearQueue(daemon.trace(), "T");
    return out;
  }

  DevMap entry(int id) {
    int rc = 0;
    return daemon.devCopy(id, &rc);
  }

  TestRoot root;
  FakeClock clock;
  FakeInterfaces interfaces;
  ScriptedDaemon daemon;
};

TEST_F(DaemonCore, FruTranslationExamples) {
  const struct {
    const char* rule_line;
    const char* long_result;
    const char* short_result;
  } rows[] = {
      {"FruNumAction: Left 7", "ABCDEFG", "ABCDE00"},
      {"FruNumAction: Right 7", "EFGHIJK", "00ABCDE"},
      {"FruNumAction: Left 12", "ABCDEFGHIJ", "ABCDE00000"},
      {"FruNumAction: Right 10", "BCDEFGHIJK", "00000ABCDE"},
      {"FruNumAction: Left 5", "ABCDE", "ABCDE"},
      {"FruNumAction: Left", "", ""},
      {"FruNumAction: PassThrough", "ABCDEFGHIJK", "ABCDE"},
  };
  for (const auto& row : rows) {
    writeFile("/opt/qwt/data/quorl/ElaSwFrusTrans", std::string(row.rule_line) + "\n");
    ASSERT_EQ(0, daemon.readFrusTransConfig()) << row.rule_line;
    EXPECT_EQ(row.long_result, daemon.getOskelFruNum("ABCDEFGHIJK")) << row.rule_line;
    EXPECT_EQ(row.short_result, daemon.getOskelFruNum("ABCDE")) << row.rule_line;
    // A part-number rule leaves serials alone.
    EXPECT_EQ("ABCDEFGHIJK", daemon.getOskelFruSerial("ABCDEFGHIJK")) << row.rule_line;
  }
}

TEST_F(DaemonCore, FruFileLinesIndentsDuplicatesAndLaterRules) {
  writeFile("/opt/qwt/data/quorl/ElaSwFrusTrans",
            "# comment\n"
            "\n"
            " FruSerialAction: Left 3\n"    // indented with a blank: ignored
            "\tFruSerialAction: Right 4\n"  // with a tab: read
            "FruNumAction: Left 7\n"
            "FruNumAction: Exact\n"  // the later rule counts
            "FruNum: 111 AAA\n"
            "FruNum: 111 BBB\n"  // the first pair stays
            "FruNum: 222\n"      // maps to empty
            "Other: x y\n" +
                std::string(300, 'x') +
                "\n"
                "FruSerial: S1 T1 extra words\n");
  ASSERT_EQ(0, daemon.readFrusTransConfig());
  EXPECT_EQ("AAA", daemon.getOskelFruNum("111"));
  EXPECT_EQ("", daemon.getOskelFruNum("222"));
  EXPECT_EQ("333", daemon.getOskelFruNum("333"));
  EXPECT_EQ("CDEF", daemon.getOskelFruSerial("ABCDEF"));
}

TEST_F(DaemonCore, FruFileMissingLeavesNumbersUnchanged) {
  EXPECT_EQ(-1, daemon.readFrusTransConfig());
  EXPECT_EQ("ABCDEFGHIJK", daemon.getOskelFruNum("ABCDEFGHIJK"));
}

TEST_F(DaemonCore, SwitchEventTableRowsAndLookups) {
  writeFile("/opt/qwt/data/quorl/ElaSwEvents",
            "# trap type subtype temp id\n"
            "\n"
            " indented line is skipped\n"
            "1.3.6.1.4.1.6203.3.1 2 NA_ET NA_DST 0x0A000001\n"
            "1.3.6.1.4.1.6203.3.1 2 5 NA_DST 0A000002\n"
            "1.3.6.1.4.1.6203.3.2 0 0 critical a0000003\n"
            "1.3.6.1.4.1.6203.3.2 NA_ET NA_ET NA_DST 0xa0000004\n");
  ASSERT_EQ(0, daemon.getElaSwEventData());
  ASSERT_EQ(4u, daemon.swEvents().size());
  EXPECT_EQ(daemon.swEvents()[1].getEventId(), 0x0A000002u);
  const struct {
    const char* oid;
    int type, subtype;
    const char* temp;
    unsigned id;
  } rows[] = {
      {"1.3.6.1.4.1.6203.3.1", 2, 5, "normal", 0x0A000001},  // the earlier, general row wins
      {"1.3.6.1.4.1.6203.3.1", 3, 5, "normal", 0},
      {"1.3.6.1.4.1.6203.3.2", 9, 9, "critical", 0xa0000003},
      {"1.3.6.1.4.1.6203.3.2", 9, 9, "warning", 0xa0000004},
      {"1.3.6.1.4.1.6203.3.9", 2, 5, "normal", 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.id, daemon.getEventId(r.oid, r.type, r.subtype, r.temp)) << r.oid << " " << r.type;
  }
}

TEST_F(DaemonCore, MalformedSwitchEventRowsAreTracedTenAtMostThenCounted) {
  struct Case {
    const char* what;
    int broken;
    int lines;  // trace lines naming one row
    bool count;
  } cases[] = {{"none", 0, 0, false}, {"three", 3, 3, false}, {"twelve", 12, 10, true}};
  for (const auto& c : cases) {
    std::string table = "# header\n\n indented\n1.3.6.1.4.1.6203.3.1 2 5 NA_DST 0A000002\n";
    for (int i = 0; i < c.broken; ++i) {
      table += "1.3.6.1.4.1.6203.3.9 only\x01three" + std::string(100, 'f') + "\n";
    }
    table += "1.3.6.1.4.1.6203.3.2 0 0 critical a0000003\n";
    writeFile("/opt/qwt/data/quorl/ElaSwEvents", table);
    const size_t before = root.readFile("/var/qwt/quorl/NmTrace.Smd").size();
    Quorlsmd d;
    ASSERT_EQ(0, d.getElaSwEventData()) << c.what;
    EXPECT_EQ(2u, d.swEvents().size()) << c.what;
    std::string trace = root.readFile("/var/qwt/quorl/NmTrace.Smd").substr(before);
    size_t rows = 0;
    for (size_t p = trace.find("malformed row at line"); p != std::string::npos;
         p = trace.find("malformed row at line", p + 1)) {
      ++rows;
    }
    EXPECT_EQ(static_cast<size_t>(c.lines), rows) << c.what;
    EXPECT_EQ(c.count,
              trace.find(std::to_string(c.broken) + " malformed rows of ") != std::string::npos)
        << c.what;
    if (c.broken > 0) {
      // Echoed with its control character blanked and cut to 64 bytes.
      std::string echo = "1.3.6.1.4.1.6203.3.9 only three" + std::string(33, 'f');
      EXPECT_NE(std::string::npos, trace.find(": " + echo + "\n")) << trace;
    }
  }
}

TEST_F(DaemonCore, SwitchEventTableMissingGivesEventIdZero) {
  EXPECT_EQ(-1, daemon.getElaSwEventData());
  EXPECT_EQ(0u, daemon.getEventId("1.3.6", 1, 1, "normal"));
}

TEST_F(DaemonCore, DevAsyncPayloadEndsWithRawEventId) {
  std::string pl = Quorlsmd::devAsyncPayload("IP 127.0.0.11 TEXT", 0x0A0B0C0D);
  std::string expect = "IP 127.0.0.11 TEXT EVENTID ";
  expect += std::string("\x0D\x0C\x0B\x0A", 4);
  EXPECT_EQ(expect, pl);
  EXPECT_EQ(std::string(" EVENTID ") + std::string(4, '\0'), Quorlsmd::devAsyncPayload("", 0));
}

TEST_F(DaemonCore, ConsoleAddressFacingASwitch) {
  // The first interface, in the system's order, on the switch's network (its
  // first octet) faces it; none, or an unreadable list, gives 2.
  const struct {
    std::vector<std::string> interfaces;
    bool unreadable;
    int rc;
    const char* addr;
  } rows[] = {
      {{"127.0.0.1", "192.168.0.2", "10.9.9.9", "10.1.1.1"}, false, 0, "10.9.9.9"},
      {{"100.1.1.1", "10.9.9.9"}, false, 0, "10.9.9.9"},
      {{"1.10.2.3", "110.1.2.3", "10.255.0.1"}, false, 0, "10.255.0.1"},
      {{"127.0.0.1", "192.168.0.2"}, false, 2, ""},
      {{"1.1.2.3", "100.1.2.3"}, false, 2, ""},
      {{}, false, 2, ""},
      {{"10.1.2.4"}, true, 2, ""},
  };
  for (const auto& r : rows) {
    interfaces.set(r.interfaces);
    if (r.unreadable) interfaces.fail();
    std::string addr;
    EXPECT_EQ(r.rc, daemon.fillMyHostAddrBySw("10.1.2.3", addr)) << r.interfaces.size();
    EXPECT_EQ(r.addr, addr);
  }
}

TEST_F(DaemonCore, SwitchMapFollowsDeviceLists) {
  // No console interface faces these switches: no SNMP is attempted.
  std::map<int, NmDevice> list = {{10000, device(10000, "10.0.1.7", true)},
                                  {10001, device(10001, "10.0.1.9", false)},
                                  {10002, device(10002, "10.0.1.5", false)}};
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  EXPECT_EQ("10.0.1.9 10.0.1.5 ", daemon.downSwitches());
  EXPECT_EQ(2u, daemon.downTimes().size());
  // Reported down again: neither the list nor the time changes.
  clock.advance(5000);
  auto times = daemon.downTimes();
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  EXPECT_EQ("10.0.1.9 10.0.1.5 ", daemon.downSwitches());
  EXPECT_EQ(times, daemon.downTimes());
  // An unchanged entry keeps its hold.
  ASSERT_EQ(0, daemon.devIdLock(10000, 77));
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  EXPECT_EQ(77, entry(10000).getNmSequence());
  // A changed address replaces the entry: hold free again.
  list.at(10000).setIpAddr("10.0.1.8");
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  EXPECT_EQ("10.0.1.8", entry(10000).getIpAddress());
  EXPECT_EQ(DevMap::SEQ_EMPTY, entry(10000).getNmSequence());
  // A down switch leaving the table leaves the down records; the others
  // stay in their order.
  list.erase(10001);
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  EXPECT_EQ("10.0.1.5 ", daemon.downSwitches());
  EXPECT_EQ(1u, daemon.downTimes().count("10.0.1.5"));
  EXPECT_EQ(0u, daemon.downTimes().count("10.0.1.9"));
  int rc = 0;
  daemon.devCopy(10001, &rc);
  EXPECT_EQ(-1, rc);
  // An empty list empties everything.
  ASSERT_EQ(0, daemon.buildSwIpMap({}));
  EXPECT_EQ("", daemon.downSwitches());
  EXPECT_TRUE(daemon.downTimes().empty());
  daemon.devCopy(10000, &rc);
  EXPECT_EQ(-1, rc);
}

TEST_F(DaemonCore, WatchdogReportsDownOnceRemovedOnceAndUp) {
  std::map<int, NmDevice> list = {{10000, device(10000, "10.0.1.7", true)},
                                  {10001, device(10001, "10.0.1.9", true)}};
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  bool got_first = false;
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(got_first);
  EXPECT_TRUE(takeNotices().empty());

  daemon.down = {"10.0.1.7", "10.0.1.9"};
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  auto notices = takeNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(NM_ASYNC, notices[0].getCommand());
  EXPECT_EQ(SWITCH_DOWN, notices[0].getSubCommand());
  EXPECT_EQ(0, notices[0].getDestination());
  EXPECT_EQ(std::string("10.0.1.7 10.0.1.9 \0", 19), notices[0].getPayload());
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(takeNotices().empty());

  // Setting the wall clock back is no passing of time.
  clock.setWallUtc(1999, 1, 1, 0, 0, 0);
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(takeNotices().empty());

  // A day down is not yet removed; a second more is, once.
  clock.advance(86400LL * 1000);
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(takeNotices().empty());
  clock.advance(1000);
  daemon.down = {"10.0.1.9"};  // .7 answers in the same pass
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  notices = takeNotices();
  ASSERT_EQ(2u, notices.size());
  EXPECT_EQ(SWITCH_UP, notices[0].getSubCommand());
  EXPECT_EQ(std::string("10.0.1.7 \0", 10), notices[0].getPayload());
  EXPECT_EQ(SWITCH_REMOVED, notices[1].getSubCommand());
  EXPECT_EQ(std::string("10.0.1.9 \0", 10), notices[1].getPayload());
  clock.advance(86400LL * 1000 * 2);
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_EQ("10.0.1.9 ", daemon.downSwitches());
}

TEST_F(DaemonCore, WatchdogDoesNotReportASwitchTheListGaveAsDown) {
  std::map<int, NmDevice> list = {{10000, device(10000, "10.0.1.7", false)}};
  ASSERT_EQ(0, daemon.buildSwIpMap(list));
  daemon.down = {"10.0.1.7"};
  bool got_first = false;
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(takeNotices().empty());
  daemon.down.clear();
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  auto notices = takeNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(SWITCH_UP, notices[0].getSubCommand());
}

// quorld can send a list just before it reads the watchdog's SWITCH_UP; that
// list still shows the switch down. The switch must not count as down again,
// or its next failure would never be reported.
TEST_F(DaemonCore, ListOlderThanTheLastUpNoticeDoesNotHideTheNextDown) {
  std::map<int, NmDevice> down_list = {{10000, device(10000, "10.0.1.7", false)}};
  ASSERT_EQ(0, daemon.buildSwIpMap(down_list));
  bool got_first = false;
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  auto notices = takeNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(SWITCH_UP, notices[0].getSubCommand());
  EXPECT_EQ("", daemon.downSwitches());

  ASSERT_EQ(0, daemon.buildSwIpMap(down_list));  // the older list arrives
  EXPECT_EQ("", daemon.downSwitches());
  EXPECT_TRUE(daemon.downTimes().empty());
  daemon.down = {"10.0.1.7"};
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  notices = takeNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(SWITCH_DOWN, notices[0].getSubCommand());
  EXPECT_EQ(std::string("10.0.1.7 \0", 10), notices[0].getPayload());

  // A re-addressed switch is new to the table: its listed state holds.
  down_list.at(10000).setIpAddr("10.0.1.8");
  ASSERT_EQ(0, daemon.buildSwIpMap(down_list));
  EXPECT_EQ("10.0.1.7 10.0.1.8 ", daemon.downSwitches());
}

TEST_F(DaemonCore, WaitForASubnetManagerIsBounded) {
  ASSERT_EQ(0, daemon.buildSwIpMap({{10000, device(10000, "10.0.1.7", true)}}));
  auto setSmUp = [&](long t) {
    pthread_mutex_lock(&sw_ip_map_mutex);
    sw_ip_map.at(10000).setSmUpTime(t);
    pthread_mutex_unlock(&sw_ip_map_mutex);
  };
  long now = static_cast<long>(clock.monotonicMillis() / 1000);
  const struct {
    long started_ago;
    int64_t waits_ms;
  } rows[] = {{20, 40000}, {0, 60000}, {60, 0}, {-500, 0}};
  for (const auto& r : rows) {
    now = static_cast<long>(clock.monotonicMillis() / 1000);
    setSmUp(now - r.started_ago);
    int64_t before = clock.monotonicMillis();
    daemon.waitSmUp(10000);
    EXPECT_EQ(r.waits_ms, clock.monotonicMillis() - before) << r.started_ago;
  }
  // A switch that is not in the map, or never reported a start: no wait.
  int64_t before = clock.monotonicMillis();
  daemon.waitSmUp(12345);
  EXPECT_EQ(before, clock.monotonicMillis());
}

// QUORL_TIME_SCALE shortens the day before a down switch counts as removed
// and the subnet manager's settle time as it shortens the sleeps.
TEST_F(DaemonCore, ShortenedTimesShortenTheDayAndTheSettleWait) {
  setEnv("QUORL_TIME_SCALE", "0.001");
  ASSERT_EQ(0, daemon.buildSwIpMap({{10000, device(10000, "10.0.1.7", true)}}));
  bool got_first = false;
  daemon.down = {"10.0.1.7"};
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  ASSERT_EQ(1u, takeNotices().size());  // down
  // 86 s of the system are 86,000 scaled seconds: not yet a day.
  clock.advance(86 * 1000);
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  EXPECT_TRUE(takeNotices().empty());
  clock.advance(1000);
  ASSERT_TRUE(daemon.watchDogPass(got_first));
  auto notices = takeNotices();
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(SWITCH_REMOVED, notices[0].getSubCommand());

  // A subnet manager that started a second ago (1,000 scaled seconds) has
  // settled; one that starts now is waited for (the fake clock does not
  // scale its sleeps).
  const struct {
    long started_ago;
    int64_t waits_ms;
  } rows[] = {{1, 0}, {0, 60000}};
  for (const auto& r : rows) {
    long now = static_cast<long>(clock.monotonicMillis() / 1000);
    pthread_mutex_lock(&sw_ip_map_mutex);
    sw_ip_map.at(10000).setSmUpTime(now - r.started_ago);
    pthread_mutex_unlock(&sw_ip_map_mutex);
    int64_t before = clock.monotonicMillis();
    daemon.waitSmUp(10000);
    EXPECT_EQ(r.waits_ms, clock.monotonicMillis() - before) << r.started_ago;
  }
  setEnv("QUORL_TIME_SCALE", nullptr);
}

// The answer bytes of a request that cannot be carried out, per command.
TEST_F(DaemonCore, RequestForASwitchNotInTheMapIsAnsweredAtOnce) {
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::string loc("LOC\0", 4);
  const struct {
    eNmMsgSubCommand scmd;
    std::string payload;
    eNmMsgCommand command;
    std::string answer;
  } rows[] = {
      {IO_IDENTIFY, loc + "\x01", DEV_REPLY, loc + "\x01" + i32(-13)},
      {IO_SYNC_TIME, loc, DEV_REPLY, loc + i32(-13)},
      {IO_ADMIN, loc, DEV_REPLY, loc + std::string("-13\0", 4)},
      {READ_STATISTICS, loc, NM_REPLY, i32(-13) + "READ_STATISTICS failed at switch"},
      {GET_DIAGNOSTICS_MODE, loc, DEV_REPLY, i32(-13) + std::string(1, '\0')},
  };
  for (const auto& r : rows) {
    // Built as the topology daemon builds it, addressed to a missing switch.
    NmMsg built("T", nullptr);
    switch (r.scmd) {
      case IO_IDENTIFY:
        built.msgIdentify(5, "LOC", true);
        break;
      case IO_SYNC_TIME:
        built.msgSynchronizeTime(5, "LOC");
        break;
      case IO_ADMIN:
        built.msgAdministrate(5, "LOC", true);
        break;
      case READ_STATISTICS:
        built.msgReadStatistics(5, "LOC", 12345, "1", "G", "P");
        break;
      default:
        built.msgGetDiagnosticsMode(5, "LOC", 12345, "1", "G", "P");
        break;
    }
    built.setDestination(12345);
    built.setPayload(r.payload);
    bool is_removed = false;
    daemon.processCmd(built, is_removed);
    EXPECT_TRUE(is_removed) << r.scmd;
    auto answers = takeNotices();
    ASSERT_EQ(1u, answers.size()) << r.scmd;
    EXPECT_EQ(r.command, answers[0].getCommand()) << r.scmd;
    EXPECT_EQ(built.getSequence(), answers[0].getSequence()) << r.scmd;
    EXPECT_EQ(r.answer, answers[0].getPayload()) << r.scmd;
  }
}

// A switch in the map whose session does not open (no community is
// configured here) is answered at once with the failure code.
TEST_F(DaemonCore, RequestWhoseSessionDoesNotOpenIsAnsweredAtOnce) {
  ASSERT_EQ(0, daemon.buildSwIpMap({{10000, device(10000, "10.0.1.7", false)}}));
  NmMsg req("T", nullptr);
  req.msgChangeSmPriority(5, "LOC", 3);
  req.setDestination(10000);
  const std::string pl = req.getPayload();
  bool is_removed = false;
  daemon.processCmd(req, is_removed);
  EXPECT_TRUE(is_removed);
  auto answers = takeNotices();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(DEV_REPLY, answers[0].getCommand());
  int32_t failed = -13;
  EXPECT_EQ(pl + std::string(reinterpret_cast<const char*>(&failed), 4), answers[0].getPayload());
}

TEST_F(DaemonCore, PortAdministrationAnswerCarriesOneTextPerPort) {
  NmMsg req("T", nullptr);
  req.msgAdministrate(5, "LOC", true);
  const std::string pl = req.getPayload();
  bool is_removed = false;
  daemon.postProcessAdmin(req, is_removed, 0, {"P1", "P2", "P3"}, {{"P1", 0}, {"P2", -34}}, 10000);
  auto answers = takeNotices();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(DEV_REPLY, answers[0].getCommand());
  EXPECT_EQ(REPLY, answers[0].getDestinationState());
  // 0 and -34 are the bytes 30 00 2D 33 34 00; a port without a result
  // keeps its place with the failure code.
  EXPECT_EQ(pl + std::string("\x30\x00\x2D\x33\x34\x00", 6) + std::string("-13\0", 4),
            answers[0].getPayload());
}

// A port list whose result texts alone would pass the frame limit is
// answered with the failure text alone, not with an answer too large to go
// out.
TEST_F(DaemonCore, PortAdministrationAnswerAboveTheFrameLimitIsTheFailureAlone) {
  NmMsg req("T", nullptr);
  req.msgAdministrate(5, "LOC", true);
  // 12 bytes of text per port ("-2147483648" and its NUL).
  const size_t ports = static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES) / 12 + 1;
  bool is_removed = false;
  daemon.postProcessAdmin(req, is_removed, 0, std::vector<std::string>(ports, "P"),
                          {{"P", INT32_MIN}}, 10000);
  auto answers = takeNotices();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(DEV_REPLY, answers[0].getCommand());
  EXPECT_EQ(std::string("-13\0", 4), answers[0].getPayload());
}

TEST_F(DaemonCore, IdentityQueryOnlyFromTheCentralDaemonForAnAddress) {
  const struct {
    int src;
    const char* payload;
  } rows[] = {{7, "127.0.0.11"}, {0, "not-an-address"}, {0, "127.0.0.11; rm"}};
  for (const auto& r : rows) {
    NmMsg req("T", nullptr);
    req.msgGetProductNameSerial(r.src, r.payload);
    bool is_removed = false;
    daemon.processCmdOnIp(req, is_removed);
    EXPECT_TRUE(is_removed) << r.payload;
    EXPECT_TRUE(takeNotices().empty()) << r.payload;
  }
}

// Without a community no session opens: the central daemon still gets an
// answer, with the address and an empty identity.
TEST_F(DaemonCore, IdentityWithoutASessionIsAnEmptyIdentity) {
  NmMsg req("T", nullptr);
  req.msgGetProductNameSerial(0, "127.0.0.11");
  bool is_removed = false;
  daemon.processCmdOnIp(req, is_removed);
  EXPECT_TRUE(is_removed);
  auto answers = takeNotices();
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ(DEV_REPLY, answers[0].getCommand());
  EXPECT_EQ(REPLY, answers[0].getDestinationState());
  EXPECT_EQ(std::string("127.0.0.11\0\0", 12), answers[0].getPayload());
}

// A message above the frame limit, which sendMsg refuses before it writes a
// byte, is dropped from the queue and the link stays: the next message goes
// out on it whole.
TEST_F(DaemonCore, OutgoingPassDropsAMessageAboveTheFrameLimitAndKeepsTheLink) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  daemon.quorld_fd = sv[0];
  NmMsg big("T", nullptr), small("T", nullptr);
  big.msgGetProductNameSerial(0, "127.0.0.11");
  big.msgDevReply(std::string(static_cast<size_t>(NmMsg::MAX_PAYLOAD_BYTES) + 1, 'b'));
  small.msgGetProductNameSerial(0, "127.0.0.12");
  small.msgDevReply("small");
  ASSERT_EQ(0, daemon.out_nm_queue.addQueue(big, daemon.trace(), "T"));
  ASSERT_EQ(0, daemon.out_nm_queue.addQueue(small, daemon.trace(), "T"));
  EXPECT_EQ(Quorlsmd::OutNmPass::Done, daemon.outNmPass(2));
  EXPECT_EQ(0, daemon.out_nm_queue.sizeQueue(daemon.trace(), "T"));
  NmMsg got("T", nullptr);
  ASSERT_EQ(0, got.receiveMsg(sv[1], 5));
  EXPECT_EQ(small.getSequence(), got.getSequence());
  EXPECT_EQ("small", got.getPayload());
  EXPECT_EQ(sv[0], daemon.quorld_fd.load());
  std::ifstream in(root.path(Quorlsmd::NM_SM_TRACE_FILE));
  std::stringstream trace;
  trace << in.rdbuf();
  EXPECT_NE(std::string::npos,
            trace.str().find("payload of 16777217 bytes is above the frame "
                             "limit of 16777216 bytes. nothing written, link kept."));
  ::close(sv[1]);
}

// The dispatch thread on its own: every message leaves in_nm_queue once;
// dropped ones get no answer, a device list rebuilds the map, a request for
// a missing switch is answered.
TEST(QuorlsmdDispatchThreads, EachMessageLeavesTheQueueOnce) {
  TestRoot root;
  // The thread serves the daemon for the life of the process.
  static ScriptedDaemon* daemon = new ScriptedDaemon();
  daemon->in_nm_queue.signalQueue();
  pthread_t t;
  ASSERT_EQ(0, pthread_create(&t, nullptr, c_process_in_nm_queue_thr, daemon));

  NmMsg device_id("T", nullptr), power("T", nullptr), map("T", nullptr), identify("T", nullptr);
  // Two sub-commands the switch daemon does not serve.
  device_id.msgGetDeviceId(5, "LOC", "MTMS");
  power.msgPower(5, "LOC", true);
  std::map<int, NmDevice> devices;
  NmDevice d("T", nullptr, 10000, 3, DEV_IB_SW, 0);
  d.setIpAddr("10.0.1.7");
  devices.emplace(10000, d);
  map.msgUpdateDeviceMap(0);
  map.setDeviceList(devices, DEV_IB_SW);
  identify.msgIdentify(5, "LOC", true);
  identify.setDestination(12345);
  for (NmMsg* m : {&device_id, &power, &map, &identify}) {
    ASSERT_EQ(0, daemon->in_nm_queue.addQueue(*m, daemon->trace(), "T"));
  }
  for (int i = 0; i < 500 && daemon->in_nm_queue.sizeQueue(daemon->trace(), "T") > 0; ++i) {
    usleep(10000);
  }
  EXPECT_EQ(0, daemon->in_nm_queue.sizeQueue(daemon->trace(), "T"));
  for (int i = 0; i < 500 && daemon->out_nm_queue.sizeQueue(daemon->trace(), "T") == 0; ++i) {
    usleep(10000);
  }
  NmMsg answer;
  ASSERT_EQ(0, daemon->out_nm_queue.getQueue(answer, 0, daemon->trace(), "T"));
  EXPECT_EQ(IO_IDENTIFY, answer.getSubCommand());
  EXPECT_EQ(1, daemon->out_nm_queue.sizeQueue(daemon->trace(), "T"));
  int rc = 0;
  EXPECT_EQ("10.0.1.7", daemon->devCopy(10000, &rc).getIpAddress());
  EXPECT_EQ(0, rc);
}

// The daemon's end wakes the watchdog's wait between its passes: the thread
// returns to be joined at once, not after its period (here, at a hundred
// times the system's waits, 25 minutes).
TEST(QuorlsmdWatchdogThreads, EndWakesTheWaitBetweenPasses) {
  TestRoot root;
  setEnv("QUORL_TIME_SCALE", "100");
  // A thread that fails to return keeps using the daemon and the promise.
  static ScriptedDaemon* daemon = new ScriptedDaemon();
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> done = returned->get_future();
  std::thread watchdog([returned] {
    daemon->watchDogThr(daemon);
    returned->set_value();
  });
  bool passed = false;
  for (int i = 0; i < 3000 && !passed; ++i) {
    passed = root.readFile("/var/qwt/quorl/NmTrace.Smd").find("Starting watchdog loop") !=
             std::string::npos;
    if (!passed) usleep(10000);
  }
  EXPECT_TRUE(passed);
  daemon->stopWatchers();
  bool ended = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the watchdog still waits after the end";
  if (ended) {
    watchdog.join();
  } else {
    watchdog.detach();
  }
  setEnv("QUORL_TIME_SCALE", nullptr);
}

}  // namespace
}  // namespace test
}  // namespace quorl
