// The event table loader, the requests the daemon answers from its own
// topology, and serviceable-event entries read back from the event-log
// stand-in's records.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "ByteCodec.h"
#include "DaemonFixture.h"
#include "EventLogRecord.h"
#include "EventPayload.h"
#include "QuorldRc.h"

namespace {

using namespace topo_fixture;

// Both paths are given as the daemon knows them; root.path() and root.writeFile() place them under
// the test's own root directory.
const char* const kTable = "/opt/qwt/data/quorl/ElaTopoEvents";
const char* const kRecords = "/var/qwt/log/ErrLog.records";

// A table row: id, then fields 1..18 (short name 5, callHome 11,
// customerNotify 12, keywords 13, 14, LogIt 16, snapshot 18).
std::string row(const std::string& id, const std::string& logit = "TRUE",
                const std::string& snap = "FALSE", const std::string& re = "NA_RE",
                const std::string& ep = "NA_EP") {
  // The id is built into fields 4 and 5, so the eventName of a record tells which row produced it.
  // A keyword list of several words must bring its own double quotes, as "\"A B\"" does: unquoted,
  // its second word would push LogIt and the snapshot flag one field along.
  return id + " f1 f2 f3 name_" + id + " sn_" + id + " f6 f7 f8 f9 f10 CH CN " + re + " " + ep +
         " TRUE " + logit + " TRUE " + snap + "\n";
}

// The record line for whole-line comparison, without a newline at its end. In the calls below
// log_type is the second byte of the event id and error_id its low half: 0xCB10F001 gives 0x10 and
// 0xF001.
std::string expected(uint8_t log_type, uint16_t error_id, const std::string& ref,
                     const std::string& name, const std::string& primary,
                     const std::string& secondary) {
  return EventLogRecord("IBSwtErrLog")
      .num("logType", log_type)
      .hex("errorId", error_id)
      .num("logOption", 256)
      .bytes("refCodeExt", ref.data(), ref.size())
      .bytes("eventName", name.data(), name.size())
      .bytes("primaryDataBlks", primary.data(), primary.size())
      .bytes("secondaryDataBlks", secondary.data(), secondary.size())
      .line();
}

// The block for a row with NA_RE and NA_EP and no snapshot, so the callout list and EEDlocation
// stay empty. Callers pass a switch box U1.1 as "1.1" but a CEC port as its whole location code,
// for both values.
std::string primary(const std::string& pc, const std::string& enc) {
  return "refcodeExt_endptDevs=\npowerControllingMTMS=" + pc + "\nenclosureMTMS=" + enc +
         "\nEEDlocation=\ncallHome=CH\ncustomerNotify=CN";
}

using event_payload::raw32;

class EventLog : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    build(q);
    // The model has to be one the daemon knows: with an unknown one a switch event is logged as
    // 0xCBFF00FF instead of under its own id, and the expectations below would not match.
    q.topo_devices["U1.1"].box_model = "120";
  }
  // Plays one request through the daemon as an application's query. The request must sit in the
  // in-queue first, because processApplQuery is expected to take it out again and say so in
  // `removed`. Exactly one reply may come, carrying the request's sequence number and subcommand;
  // at(0) throws when there is none, which fails the test.
  NmMsg answerOf(NmMsg req) {
    req.setSequence(++seq);
    req.setDestinationState(SENT);
    q.in_nm_queue.addQueue(req, q.nmTrace(), "TEST");
    bool removed = false;
    q.processApplQuery(req, removed);
    EXPECT_TRUE(removed);
    EXPECT_EQ(0, q.in_nm_queue.sizeQueue(q.nmTrace(), "TEST"));
    std::vector<NmMsg> v = takeOut();
    EXPECT_EQ(1u, v.size());
    EXPECT_EQ(NM_REPLY, v.at(0).getCommand());
    EXPECT_EQ(req.getSequence(), v.at(0).getSequence());
    EXPECT_EQ(req.getSubCommand(), v.at(0).getSubCommand());
    return v.at(0);
  }
  // A reply's payload opens with the result code as a 32-bit integer. The payload is held in a
  // local string so that the reader's pointer stays valid while it is used.
  static int32_t rcOf(const NmMsg& m) {
    const std::string p = m.getPayload();
    quorl::ByteReader r(p.data(), p.size());
    int32_t rc = 99;
    r.i32(rc);
    return rc;
  }
  // Raised before each request, so the first goes out as 101 and a reply can be told from that of
  // an earlier request in the same test.
  int seq = 100;
};

// A row starts with "0x" in lower case, with at most a tab shown before it; a leading blank or
// "0X" makes the line no entry. A quoted value stays one field, keeps its quotes and has runs of
// blanks inside it reduced to one, while a quote followed directly by a blank is a field of its
// own.
TEST(ElaTable, LineForms) {
  struct Case {
    std::string line;
    bool entry;
    std::vector<std::pair<size_t, std::string>> fields;
  } cases[] = {
      {"# 0xCB000001 a b", false, {}},
      {" 0xCB000001 a b", false, {}},
      {"\t0xCB000001 a b", true, {{0, "0xCB000001"}, {1, "a"}, {2, "b"}, {18, ""}}},
      {"0XCB000001 a", false, {}},
      {"", false, {}},
      {"0xcb000001", true, {{0, "0xcb000001"}, {1, ""}}},
      {"0x1 a b c d \"SWITCH_CHASSIS    SWITCH_FAN\" next",
       true,
       {{5, "\"SWITCH_CHASSIS SWITCH_FAN\""}, {6, "next"}}},
      {"0x1 \" w1 w2", true, {{1, "\""}, {2, "w1"}, {3, "w2"}}},
      {"0x1 \"x\" y", true, {{1, "\"x\""}, {2, "y"}}},
      // An open quote ends with its line; the entry keeps what was read.
      {"0x1 a \"open and never closed", true, {{2, "\"open and never closed"}, {3, ""}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> e;
    EXPECT_EQ(c.entry, Quorltopod::parseElaLine(c.line, e)) << c.line;
    if (!c.entry) continue;
    // Short rows are padded with empty strings to 19 fields, so callers can index up to 18 without
    // a check. This is an ASSERT because the loop below does that indexing.
    ASSERT_EQ(19u, e.size()) << c.line;
    for (const auto& f : c.fields) EXPECT_EQ(f.second, e[f.first]) << c.line << " @" << f.first;
  }
  std::string many = "0x2";
  // The line has 25 tokens, the id and t1 to t24. The entry keeps 19 of them, so the last one is
  // t18 and the other six are dropped.
  for (int i = 1; i < 25; ++i) many += " t" + std::to_string(i);
  std::vector<std::string> e;
  ASSERT_TRUE(Quorltopod::parseElaLine(many, e));
  EXPECT_EQ(19u, e.size());
  EXPECT_EQ("t18", e[18]);
}

// A look-up in a table holding nothing but comments does not count as the load, so rows written to
// the file afterwards are still found. Once rows have been read, the file is left alone.
TEST_F(EventLog, TableLoadsLateKeepsFirstDuplicateAndSkipsLongLines) {
  root.writeFile(kTable, "# only a comment\n\n");
  EXPECT_TRUE(q.getElaEvent("0xCB000001").empty());
  // The id and its blank take 11 characters: 11 + 589 = 600 is the shortest line that is skipped,
  // 11 + 588 = 599 the longest that is read. The row after them shows that the rest of a skipped
  // line is not taken for a new one.
  std::string long_line = "0xCB000003 " + std::string(589, 'z');  // 600 characters
  std::string just_fits = "0xCB000004 " + std::string(588, 'y');  // 599 characters
  root.writeFile(kTable, "# only a comment\n0xCB000001 first\n0xCB000001 second\n" + long_line +
                             "\n" + just_fits + "\n0xCB000002 after\n");
  std::vector<std::string> e = q.getElaEvent("0xCB000001");
  ASSERT_EQ(19u, e.size());
  EXPECT_EQ("first", e[1]);
  EXPECT_TRUE(q.getElaEvent("0xCB000003").empty());
  EXPECT_EQ(std::string(588, 'y'), q.getElaEvent("0xCB000004").at(1));
  EXPECT_EQ("after", q.getElaEvent("0xCB000002").at(1));
  // Loaded once: an edited file is not read again.
  root.writeFile(kTable, "0xCB000009 new\n");
  EXPECT_TRUE(q.getElaEvent("0xCB000009").empty());
  // The id text is "0x" and eight upper-case hex digits, filled with zeros on the left, which is
  // how the rows in these tests write their ids.
  EXPECT_EQ("0xCBFF00FF", Quorltopod::elaEventIdText(0xCBFF00FFu));
  EXPECT_EQ("0x0000000A", Quorltopod::elaEventIdText(10));
}

TEST_F(EventLog, GetDeviceIdAnswers) {
  q.topo_devices.emplace("U9.9", otherCec());  // a box with no smm_prefix
  q.topo_devices["U9.9"].box_loc_code = "U9.9";
  q.topo_devices["U9.9"].dev_id = 10009;
  NodeTopo psw = node(PSW, "0002c9020000bb01", "U9.9-P1-C1");
  psw.ports = {{4, port(4, psw.node_guid, "U9.9-P1-C1-T4")}};
  addNode(q.topo_devices["U9.9"], psw);
  // With "-" as its prefix the box is still found: device id 10009, index 4 and the port's GUID
  // are answered, but the result code is MASTER_SM_NOT_FOUND instead of 0.
  q.topo_devices["U9.9"].smm_prefix = "-";
  struct Case {
    // `mtms` must agree with the box that holds `loc`; the cases show both the full port code and
    // the bare box code "U1.1" being accepted. On a mismatch the device id is -1 and GUID and
    // prefix are empty, yet the index "2" is still read from the code. A code no box holds comes
    // back whole as the index.
    std::string loc, mtms;
    int32_t rc, dev_id;
    std::string index, guid, prefix;
  } cases[] = {
      {"U1.1-P1-C1-T2", "U1.1-P1-C1-T2", 0, 10001, "2", kPswGuid, kPrefix},
      {"U1.1-P1-C1-T2", "7048-X*REAL", NO_SUCH_DEVICE_IN_TOPODB, -1, "2", "", ""},
      {"U9.9-P1-C1-T4", "U9.9-P1-C1-T4", MASTER_SM_NOT_FOUND, 10009, "4", "0002c9020000bb01", "-"},
      // Shared with the logical switch's port 1, which sorts first: the
      // physical port answers, with its GUID and prefix.
      {"U1.1-P1-C1-T3", "U1.1", 0, 10001, "3", kPswGuid, kPrefix},
      {"U8-P1-T1", "U8-P1-T1", NO_SUCH_DEVICE_IN_TOPODB, -1, "U8-P1-T1", "", ""},
  };
  for (const Case& c : cases) {
    NmMsg req("TEST", nullptr);
    req.msgGetDeviceId(3, c.loc, c.mtms);
    NmMsg a = answerOf(req);
    std::string loc, index, guid, prefix;
    EXPECT_EQ(c.dev_id, a.getDeviceId(loc, index, guid, prefix)) << c.loc << " " << c.mtms;
    EXPECT_EQ(c.rc, rcOf(a)) << c.loc << " " << c.mtms;
    EXPECT_EQ(c.loc, loc);
    EXPECT_EQ(c.index, index) << c.loc;
    EXPECT_EQ(c.guid, guid) << c.loc;
    EXPECT_EQ(c.prefix, prefix) << c.loc;
  }
}

TEST_F(EventLog, GetDeviceIdForALogicalSwitchPort) {
  // Only the logical switch holds this code: its port 1 stands for it.
  auto& lsw = q.topo_devices["U1.1"].box_nodes["U1.1-P1-C1_" + kLswGuid];
  // In the fixture this port shares U1.1-P1-C1-T3 with a physical port, which would answer in its
  // place. Under a code of its own the logical port gives device id and index, but leaves GUID and
  // prefix empty.
  lsw.ports[1].port_location_code = "U1.1-P1-C2-T1";
  NmMsg req("TEST", nullptr);
  req.msgGetDeviceId(3, "U1.1-P1-C2-T1", "U1.1-P1-C2-T1");
  NmMsg a = answerOf(req);
  std::string loc, index, guid, prefix;
  EXPECT_EQ(10001, a.getDeviceId(loc, index, guid, prefix));
  EXPECT_EQ(0, rcOf(a));
  EXPECT_EQ("1", index);
  EXPECT_EQ("", guid);
  EXPECT_EQ("", prefix);
}

TEST_F(EventLog, LoopbackModeSetsAndClearsBothEnds) {
  auto& sw = q.topo_devices["U1.1"].box_nodes["U1.1-P1-C1_" + kPswGuid];
  auto& hca = q.topo_devices["U2.2"].box_nodes["U2.2-P1-C3_0002c9030000cc01"];
  // Make the HCA port findable as a switch-side code is not needed: the
  // switch port's neighbour names an HCA port, which findPortByLocCode does
  // not know, so the second pass answers -14 after the first port changed.
  NmMsg on("TEST", nullptr);
  on.msgSetLoopbackMode(3, true, "U1.1-P1-C1-T1");
  EXPECT_EQ(NO_SUCH_DEVICE_IN_TOPODB, rcOf(answerOf(on)));
  // `sw` refers to the node inside the daemon's own topology, so the flags read here are the ones
  // the request changed.
  EXPECT_TRUE(sw.ports[1].diag_mode);
  // A neighbour code that names the other switch port: both change.
  sw.ports[1].nbr_location_code = "U1.1-P1-C1-T2";
  NmMsg off("TEST", nullptr);
  off.msgSetLoopbackMode(3, false, "U1.1-P1-C1-T1");
  // Set by hand because the failed request above never reached port 2. Without this the check that
  // the second request clears both ends would pass even if it touched port 1 alone.
  sw.ports[2].diag_mode = true;
  EXPECT_EQ(0, rcOf(answerOf(off)));
  EXPECT_FALSE(sw.ports[1].diag_mode);
  EXPECT_FALSE(sw.ports[2].diag_mode);
  // An empty neighbour code: that port alone, answered 0.
  sw.ports[2].nbr_location_code = "";
  NmMsg third("TEST", nullptr);
  third.msgSetLoopbackMode(3, true, "U1.1-P1-C1-T2");
  EXPECT_EQ(0, rcOf(answerOf(third)));
  EXPECT_TRUE(sw.ports[2].diag_mode);
  // Port 1 still names T2 as its neighbour, but the link is followed from the requested port
  // outward, not back from ports that point at it.
  EXPECT_FALSE(sw.ports[1].diag_mode);
  EXPECT_TRUE(hca.ports[2].diag_mode);  // untouched fixture flag
  NmMsg none("TEST", nullptr);
  none.msgSetLoopbackMode(3, true, "");
  // An empty location code is a usage error, kept apart from a code that is well formed but
  // unknown.
  EXPECT_EQ(IO_USAGE_ERROR, rcOf(answerOf(none)));
  NmMsg check("TEST", nullptr);
  // The adapter check is answered 0 even for text that names no port.
  check.msgCheckLoopbackAdapter(3, "anything");
  EXPECT_EQ(0, rcOf(answerOf(check)));
}

TEST_F(EventLog, ReportDeviceErrorTypesAndRefusals) {
  // The row 0xCBFF00FF is not expected in any record here. It is present so that an event replaced
  // by that id would show up as a wrong record and not as a missing one.
  root.writeFile(kTable, row("0xCBFF0000") + row("0xCBFF0001") + row("0xCBFF0002") +
                             row("0xFFFFFFFF") + row("0xCBFF00FF"));
  // Types 0, 1 and 2 log 0xCBFF0000 plus the type, and 7 logs 0xFFFFFFFF. The last two codes hold
  // a blank and a newline: a location is passed on inside tagged text, where "U1.1-P1 LOCCODE x"
  // would read as a second LOCCODE tag, so they are refused with no record.
  struct Case {
    int type;
    std::string loc;
    int32_t rc;
    std::string record;  // empty: none
  } cases[] = {
      {0, "U1.1-P1-C1-T1", 0,
       expected(0xFF, 0x0000, "", "sn_0xCBFF0000", primary("1.1", "1.1"), "")},
      {1, "U1.1-P1-C1-T1", 0,
       expected(0xFF, 0x0001, "", "sn_0xCBFF0001", primary("1.1", "1.1"), "")},
      {2, "U1.1-P1-C1-T1", 0,
       expected(0xFF, 0x0002, "", "sn_0xCBFF0002", primary("1.1", "1.1"), "")},
      {7, "U2.2-P1-C3-T9", 0,
       expected(0xFF, 0xFFFF, "", "sn_0xFFFFFFFF", primary("U2.2-P1-C3-T9", "U2.2-P1-C3-T9"), "")},
      {0, "U1.1-P1 LOCCODE x", IO_USAGE_ERROR, ""},
      {0, "U1.1-P1\nEVENTID", IO_USAGE_ERROR, ""},
  };
  for (const Case& c : cases) {
    ::unlink(root.path(kRecords).c_str());
    NmMsg req("TEST", nullptr);
    req.msgReportDeviceError(3, c.type, c.loc);
    EXPECT_EQ(c.rc, rcOf(answerOf(req))) << c.loc;
    std::vector<std::string> r = records();
    if (c.record.empty()) {
      EXPECT_TRUE(r.empty()) << c.loc;
    } else {
      // Must stop the test on failure, since r[0] is read next.
      ASSERT_EQ(1u, r.size()) << c.type;
      EXPECT_EQ(c.record, r[0]) << c.type;
    }
  }
  // A payload too short for the report type.
  ::unlink(root.path(kRecords).c_str());
  NmMsg shortReq("TEST", nullptr);
  shortReq.msgReportDeviceError(3, 0, "");
  // Replaces the payload after the message has been set up, so command and subcommand stay valid
  // and the length alone is wrong. The explicit 2 is needed because the second byte is zero and
  // would end a plain C string.
  shortReq.setPayload(std::string("\x01\x00", 2));
  EXPECT_EQ(IO_USAGE_ERROR, rcOf(answerOf(shortReq)));
  EXPECT_TRUE(records().empty());
}

// A report is answered 0 only when it is logged or dropped on purpose (a
// port under diagnose, a row that logs nothing); a code no entry can be
// written for is refused like one with a blank.
TEST_F(EventLog, ReportDeviceErrorRefusesCodesItCannotLog) {
  root.writeFile(kTable, row("0xCBFF0000") + row("0xCBFF0001", "FALSE") + row("0xCBFF00FF"));
  q.topo_devices["U1.1"].box_nodes["U1.1-P1-C1_" + kPswGuid].ports[2].diag_mode = true;
  // The refused codes either have no dash or nothing before it, so they name no box together with
  // a place in it. The count of records separates the three ways to be answered 0: logged, dropped
  // for diagnose mode, and a row with LogIt FALSE.
  struct Case {
    int type;
    std::string loc;
    int32_t rc;
    size_t records;
  } cases[] = {
      {0, "", IO_USAGE_ERROR, 0},
      {0, "U1.1", IO_USAGE_ERROR, 0},
      {0, "U7391.120.LS00000001", IO_USAGE_ERROR, 0},
      {0, "-P1-C1-T1", IO_USAGE_ERROR, 0},
      {0, "-", IO_USAGE_ERROR, 0},
      {0, "U1.1-P1-C1-T1", 0, 1},
      {0, "U9.9-P1", 0, 1},        // no box holds it: logged as it stands
      {0, "U1.1-P1-C1-T2", 0, 0},  // under diagnose
      {1, "U1.1-P1-C1-T1", 0, 0},  // its row logs nothing
  };
  for (const Case& c : cases) {
    ::unlink(root.path(kRecords).c_str());
    NmMsg req("TEST", nullptr);
    req.msgReportDeviceError(3, c.type, c.loc);
    EXPECT_EQ(c.rc, rcOf(answerOf(req))) << "'" << c.loc << "'";
    EXPECT_EQ(c.records, records().size()) << "'" << c.loc << "'";
  }
}

TEST_F(EventLog, UnknownSwitchModelAndDiagnoseMode) {
  root.writeFile(
      kTable, row("0xCBFF0000", "TRUE", "FALSE", "SWITCH_CHASSIS", "\"A B\"") + row("0xCBFF00FF"));
  q.topo_devices["U1.1"].box_model = "I20";
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCBFF0000u, "U1.1-P1-C1-T1", 13));
  std::vector<std::string> r = records();
  ASSERT_EQ(1u, r.size());
  // The model is not a known one, so the event is logged under 0xCBFF00FF with both MTMS values
  // empty. The original id and both keyword fields, the second with its quotes, go into the
  // secondary data, so nothing of the replaced event is lost.
  EXPECT_EQ(expected(0xFF, 0x00FF, "", "sn_0xCBFF00FF", primary("", ""),
                     "Original EventID=0xCBFF0000\n,Original refcodeExt=SWITCH_CHASSIS\n,"
                     "Original refcodeExtEP\"A B\""),
            r[0]);
  // A port in diagnose mode drops its events.
  q.topo_devices["U1.1"].box_model = "120";
  // The logical switch's port 1 (its node sorts first) is not port T1.
  auto& nodes = q.topo_devices["U1.1"].box_nodes;
  nodes["U1.1-P1-C1_" + kLswGuid].ports[1].diag_mode = true;
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCBFF0000u, "U1.1-P1-C1-T1", 13));
  // The records file is not cleared in this test: one record is from the unknown model and one
  // from this event. The count must stay at 2 after the next event, which is dropped.
  EXPECT_EQ(2u, records().size());
  // The physical port T1 of the box U1.1 in diagnose mode: dropped.
  nodes["U1.1-P1-C1_" + kPswGuid].ports[1].diag_mode = true;
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCBFF0000u, "U1.1-P1-C1-T1", 13));
  EXPECT_EQ(2u, records().size());
}

TEST_F(EventLog, PayloadReadingAndPasses) {
  // The row 0xCB000010 has LogIt FALSE. It serves the case of two ids in one node block, where
  // each port's id is looked up and logged on its own, port 1 first, so a row that logs nothing
  // ends its own pass and not the other port's.
  root.writeFile(kTable, row("0xCB10F001") + row("0xCB60F002") + row("0xCB000010", "FALSE") +
                             row("0xCB000011") + row("0xCB000012"));
  const std::string sw = primary("1.1", "1.1");
  const std::string cec = primary("U2.2-P1-C3-T5", "U2.2-P1-C3-T5");
  // Ids and types stand in the payload as four raw bytes, low byte first, so 0xCB000011 contains
  // two zero bytes. The payloads must therefore be std::string values with a length, not C
  // strings.
  struct Case {
    const char* what;
    std::string payload;
    std::vector<std::string> records;
  } cases[] = {
      {"no event id", "LOCCODE U1.1 EVENTTYPE " + raw32(6), {}},
      {"switch down",
       Quorltopod::eventText(0xCB10F001u, "U1.1", 6),
       {expected(0x10, 0xF001, "", "sn_0xCB10F001", sw, "")}},
      {"switch up",
       Quorltopod::eventText(0xCB60F002u, "U1.1", 6),
       {expected(0x60, 0xF002, "", "sn_0xCB60F002", sw, "")}},
      {"two ports, port 1 first",
       "LOCCODE U2.2-P1-C3-T5 [NODE] P1EVENTID " + raw32(0xCB000011u) + " P2EVENTID " +
           raw32(0xCB000012u) + " [/NODE]",
       {expected(0x00, 0x0011, "", "sn_0xCB000011", cec, ""),
        expected(0x00, 0x0012, "", "sn_0xCB000012", cec, "")}},
      {"port 1 not logged, port 2 still",
       "LOCCODE U2.2-P1-C3-T5 [NODE] P1EVENTID " + raw32(0xCB000010u) + " P2EVENTID " +
           raw32(0xCB000012u) + " [/NODE]",
       {expected(0x00, 0x0012, "", "sn_0xCB000012", cec, "")}},
      {"unclosed description swallows the rest",
       "LOCCODE U2.2-P1-C3-T5 DESCRIPTION \"never closed EVENTID " + raw32(0xCB000011u),
       {}},
      {"quoted box name holding tags",
       "EVENTID " + raw32(0xCB000011u) + " LOCCODE U2.2-P1-C3-T5 BOXNAME \"a LOCCODE x\"",
       {expected(0x00, 0x0011, "", "sn_0xCB000011", cec, "")}},
      {"raw value cut by the end",
       "LOCCODE U2.2-P1-C3-T5 EVENTID " + std::string("\x11\x00", 2),
       {}},
      {"no location", "EVENTID " + raw32(0xCB000011u), {}},
  };
  for (const Case& c : cases) {
    ::unlink(root.path(kRecords).c_str());
    q.logAsyncEvent(-1, c.payload);
    // Comparing the whole vectors checks number, order and content together; an empty list means
    // that the payload logged nothing.
    EXPECT_EQ(c.records, records()) << c.what;
  }
}

// Writers turn a double quote inside free text into a single one, so a
// single quote is plain text: only a double quote opens a quoted value.
TEST_F(EventLog, OnlyADoubleQuoteOpensAQuotedValue) {
  root.writeFile(kTable, row("0xCB000011"));
  const std::string cec = primary("U2.2-P1-C3-T5", "U2.2-P1-C3-T5");
  const std::string logged = expected(0x00, 0x0011, "", "sn_0xCB000011", cec, "");
  // These tags follow the free text, so an entry is written only when the reader has left that
  // text. A value still open at the end swallows both the location and the event id.
  const std::string tail = " LOCCODE U2.2-P1-C3-T5 EVENTID " + raw32(0xCB000011u);
  struct Case {
    std::string head;
    std::vector<std::string> records;
  } cases[] = {
      {"DESCRIPTION 'it", {logged}},
      {"BOXNAME 'cec", {logged}},
      {"DESCRIPTION \"it's", {}},  // a double quote still runs to its close
      {"DESCRIPTION \"it's closed\"", {logged}},
  };
  for (const Case& c : cases) {
    ::unlink(root.path(kRecords).c_str());
    q.logAsyncEvent(-1, c.head + tail);
    EXPECT_EQ(c.records, records()) << c.head;
  }
}

TEST_F(EventLog, PrimaryBlockLimit) {
  // A CEC's location code goes into the block twice (both MTMS values);
  // one more callHome character makes 1279 bytes 1280. 1279 go out as
  // composed, 1280 are emptied (no end-point groups to drop).
  const size_t fixed = primary("", "").size();
  // The code goes in twice, so the room left beside the fixed text has to be even, or no code
  // could make the block exactly 1279 bytes.
  ASSERT_EQ(0u, (1279 - fixed) % 2);
  const std::string head = "U2.2-P1-C3-T5";
  // The fixed text is 101 bytes, which leaves 1178, or 589 for each copy of the code: the 13
  // characters of `head` and 576 of padding. 101 + 2 * 589 = 1279.
  const std::string code = head + std::string((1279 - fixed) / 2 - head.size(), 'x');
  const std::string p1279 = primary(code, code);
  ASSERT_EQ(1279u, p1279.size());
  root.writeFile(kTable, row("0xCB000021") +
                             "0xCB000022 f1 f2 f3 n sn f6 f7 f8 f9 f10 CHx CN NA_RE NA_EP TRUE "
                             "TRUE TRUE FALSE\n");
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCB000021u, code, 6));
  q.logAsyncEvent(-1, Quorltopod::eventText(0xCB000022u, code, 6));
  std::vector<std::string> r = records();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(expected(0x00, 0x0021, "", "sn_0xCB000021", p1279, ""), r[0]);
  // Only the block is emptied: the entry itself is still written, with its id and name.
  EXPECT_EQ(expected(0x00, 0x0022, "", "sn", "", ""), r[1]);
}

TEST_F(EventLog, LocationCompletion) {
  // This box's code already ends in a planar, so completing slot 3 must give U4.4-P2-C3 and not
  // add a second "-P1".
  q.topo_devices.emplace("U4.4-P2", TopoDevice());
  q.dev_list.emplace(10006, device(10006, DEV_IB_SW, "U4.4-P2", "10.0.0.4"));
  struct Case {
    std::string text;
    // A slot or port of -1 means not given. The numbers fill in only what the text lacks: a full
    // code ignores slot 2 and port 2, while "-C3" with port 2 becomes U1.1-P1-C3-T2. A port
    // without a card needs `guid`, whose node supplies the "-P1-C1"; without a usable one the
    // result falls back to the box code.
    int dev, slot, port;
    std::string guid, result;
  } cases[] = {
      {"U1.1-P1-C3-T1", 10001, 2, 2, "g", "U1.1-P1-C3-T1"},
      {"U9-C3", 999, -1, -1, "", "U9-C3"},  // whole, even without a planar
      {"", 10001, 3, 5, "", "U1.1-P1-C3-T5"},
      {"-C3", 10001, -1, 2, "", "U1.1-P1-C3-T2"},
      {"-E1", 10001, -1, -1, "", "U1.1-P1-E1"},
      {"-A2", 10001, -1, -1, "", "U1.1-P1-A2"},
      {"-X7", 10001, -1, -1, "", "U1.1-P1-X7"},
      {"-T4", 10001, -1, -1, "", "U1.1"},
      {"-T4", 10001, -1, -1, kPswGuid, "U1.1-P1-C1-T4"},
      {"-T", 10001, -1, 6, kPswGuid, "U1.1-P1-C1-T6"},
      {"-T4", 10001, -1, -1, "0000000000000000", "U1.1"},
      {"-C3-T1", 10001, 5, 5, "", "U1.1-C3-T1"},
      {"-P1-C3-T1", 10001, -1, -1, "", "U1.1-P1-C3-T1"},
      {"", 10001, -1, -1, "", "U1.1"},
      {"U123", 10001, -1, -1, "", "U1.1"},
      {"-", 10001, -1, -1, "", "U1.1"},
      {"", 10006, 3, -1, "", "U4.4-P2-C3"},
      {"-C3-T1", 999, -1, -1, "", ""},
      {"", 999, 3, 5, "", ""},
      {"", 10004, 3, 5, "", "U5.5"},  // a device without a box: its own code
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.result, q.buildLocCode(c.text, c.dev, c.slot, c.port, c.guid)) << c.text;
}

TEST_F(EventLog, FruLocationIdentifier) {
  TopoDevice& sw = q.topo_devices["U1.1"];
  sw.ela_frame = 1;
  sw.box_cage = 0;
  // The last four hex digits follow the code: C3 and T5 give 3005, C10 and T12 give A00C. With a
  // port but no card, as in U1.1-P1-T5, the port's number takes the card's digit. The keyword
  // changes digits further left, and a box that is not in the topology leaves the frame digits
  // zero.
  struct Case {
    std::string code, keyword, id;
  } cases[] = {
      {"U1.1-P1-C3-T5", "SWITCH_PORT", "0000001000303005"},
      {"U1.1-P1-C3-T5", "ADAPTER_PORT", "0000001001203005"},
      {"U1.1-P1-C3-T5", "FRU_CARD", "0000001000303005"},
      {"U1.1-P1-C10-T12", "SWITCH_PORT", "000000100030A00C"},
      {"U1.1-P1", "SWITCH_PORT", "0000001000300000"},
      {"U1.1-P1-C3", "SWITCH_PORT", "0000001000303000"},
      {"U1.1-P1-T5", "SWITCH_PORT", "0000001000305000"},
      {"U1.1-P1-", "SWITCH_PORT", "0000001000300000"},
      {"U8-P1-C3-T5", "SWITCH_PORT", "0000000000303005"},
      {"U1.1-P1-T2", "NO_SUCH_KEYWORD", "0000001000002000"},
      {"U2.2-P1-C3-T1", "THIS_PORT", "0000000021203001"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.id, q.buildFruLocationID(c.code, c.keyword)) << c.code << " " << c.keyword;
  sw.box_model = "120";
  EXPECT_EQ("0000001000A01000", q.buildFruLocationID("U1.1-P1-T2", "SVC_NETWORK"));
  // The frame number takes at least three hex digits but is not cut to them: 4096 is 0x1000, four
  // digits, so the id grows from 16 to 17 characters.
  sw.ela_frame = 4096;
  EXPECT_EQ("00001000000303005", q.buildFruLocationID("U1.1-P1-C3-T5", "SWITCH_PORT"));
  EXPECT_EQ(17u, q.buildFruLocationID("U1.1-P1-C3-T5", "SWITCH_PORT").size());
}

TEST_F(EventLog, VpdInfo) {
  TopoDevice& sw = q.topo_devices["U1.1"];
  // A backplane part number of "-" is reported as NA, while the serial number beside it is still
  // given, hence "NA,S,NA" for the chassis.
  sw.backplane_fru_num = "-";
  sw.backplane_sn = "S";
  FruInfo f;
  f.loc_code = "U1.1-P1-C3";
  f.fru_num = "F";
  f.fru_sn = "S";
  // Written as four lower-case hex digits, so 0x2B becomes 002b.
  f.ccin = 0x2B;
  sw.box_frus[f.loc_code] = f;
  // The same FRU data on a CEC's card, so that a difference between the expected strings comes
  // from the box and its model, not from the FRU. The entry is found by the card's code:
  // U2.2-P1-C3-T2 leads to U2.2-P1-C3.
  FruInfo c = f;
  c.loc_code = "U2.2-P1-C3";
  q.topo_devices["U2.2"].box_frus[c.loc_code] = c;
  struct Case {
    std::string model, code, keyword, vpd;
  } cases[] = {
      {"7000", "U1.1-P1-C1-T1", "SWITCH_CHASSIS", "NA,S,NA"},
      {"120", "U2.2-P1-C3-T2", "THIS_PORT", "F,S,002b"},
      {"7000", "U1.1-P1-C3-T2", "SWITCH_PORT", "NA,NA,002b"},
      {"120", "U1.1-P1-C3-T2", "SWITCH_PORT", "F,S,002b"},
      {"120", "U1.1", "SWITCH_PORT", "NA,NA,NA"},
      {"120", "U8-P1-C3-T2", "SWITCH_PORT", "NA,NA,NA"},
      {"120", "U1.1-P1-C3-E2", "SWITCH_PORT", "NA,NA,NA"},
      {"120", "U1.1-P1-", "SWITCH_PORT", "NA,NA,NA"},
  };
  for (const Case& x : cases) {
    sw.box_model = x.model;
    EXPECT_EQ(x.vpd, q.getVpdInfo(x.code, x.keyword)) << x.code << " " << x.keyword;
  }
}

TEST_F(EventLog, FruCalloutList) {
  // Every group is "(id,code,vpd)"; the codes alone show the rules.
  using V = std::vector<std::string>;
  TopoDevice& sw = q.topo_devices["U1.1"];
  // Port 1's neighbour is a CEC port; the CEC's ports point back at T1 and
  // at T10 of the switch.
  auto& psw = sw.box_nodes["U1.1-P1-C1_" + kPswGuid];
  // With no current neighbour on port 2, OTHER_PORT has to fall back to the previous one set
  // below, U2.2-P1-C3-T2.
  psw.ports[2].nbr_location_code = "";
  // The neighbour look-up asks the first node with the code: the logical
  // switch.
  sw.box_nodes["U1.1-P1-C1_" + kLswGuid].ports[1].nbr_location_code = "U2.2-P1-C3-T1";
  psw.ports[2].prev_nbr_location_code = "U2.2-P1-C3-T2";
  auto& hca0 = q.topo_devices["U2.2"].box_nodes["U2.2-P1-C3_0002c9030000cc00"];
  // The neighbours come out in the order of the CEC's nodes, cc00 before cc01. T10 is placed on
  // the first node so that a list sorted by code, which would start with T1, fails the test.
  hca0.ports[1].nbr_location_code = "U1.1-P1-C1-T10";
  auto& hca1 = q.topo_devices["U2.2"].box_nodes["U2.2-P1-C3_0002c9030000cc01"];
  hca1.ports[2].nbr_location_code = "U1.1-P1-C1-T1";
  // Keywords run from left to right on a working code that a rule may change for the next one.
  // After OTHER_PORT finds no neighbour, THIS_PORT has no code left and adds nothing. Two
  // different keywords may give the same code twice, but a repeated CEC_NEIGHBORS adds its ports
  // once. A list with an unclosed quote gives no callouts.
  struct Case {
    std::string model, code, keys;
    V out;
  } cases[] = {
      {"120", "U1.1-P1-C3-T5", "", {}},
      {"120", "U1.1-P1-C3-T5", "\"SWITCH_PORT\tTHIS_PORT\"", {"U1.1-P1-C3-T5", "U1.1-P1-C3-T5"}},
      {"120", "U1.1-P1-C3-T5", "\"SWITCH_PORT x", {}},
      {"120", "U1.1-P1-C3-T5", "SWITCH_CHASSIS  SWITCH_CABLE", {"U1.1", "U1.1"}},
      {"120", "U1.1-P1-C3-T5", "SWITCH_CONTROLLER", {"U1.1-P1-C3"}},
      {"708",
       "U1.1-P1-C3-T5",
       "SWITCH_CONTROLLER SWITCH_CABLE",
       {"U1.1-P1-C11", "U1.1-P1-C12", "U1.1-P1"}},
      {"700", "U1.1-P1-A2", "SWITCH_CONTROLLER", {"U1.1-P1-C1"}},
      {"700", "U1.1", "SWITCH_CONTROLLER", {"U1.1-P1-C1"}},
      {"120", "U1.1-P1-E2", "SWITCH_POWERS", {"U1.1-P1-E1", "U1.1-P1-E2"}},
      {"120", "U1.1-P1-A2", "SWITCH_POWERS", {"U1.1-P1-A1", "U1.1-P1-A2"}},
      {"120", "U1.1-P1-C3-T5", "SVC_NETWORK", {"U1.1-P1-T2"}},
      {"270", "U1.1-P1-C3-T5", "SVC_NETWORK", {"U1.1-P1-C15-T1", "U1.1-P1-C16-T1"}},
      {"9999", "U1.1-P1-C3-T5", "SVC_NETWORK", {}},
      {"120",
       "U1.1-P1-C1-T1",
       "OTHER_CHASSIS OTHER_PLANAR OTHER_CARD",
       {"U2.2", "U2.2-P1", "U2.2-P1-C3"}},
      {"120", "U1.1-P1-C1-T2", "OTHER_PORT", {"U2.2-P1-C3-T2"}},
      // No neighbour found: nothing, and no group without a location code.
      {"120", "U1.1-P1-C1-T3", "OTHER_PORT THIS_PORT", {}},
      {"120", "U2.2-P1-C3-T1", "CEC_NEIGHBORS", {"U1.1-P1-C1-T10", "U1.1-P1-C1-T1"}},
      {"120",
       "U2.2-P1-C3-T1",
       "THIS_PORT CEC_NEIGHBORS CEC_NEIGHBORS",
       {"U2.2-P1-C3-T1", "U1.1-P1-C1-T10", "U1.1-P1-C1-T1"}},
      {"120", "U2.2-P1-C3-T2", "ADAPTER_NEIGHBORS", {"U1.1-P1-C1-T10", "U1.1-P1-C1-T1"}},
      {"120", "U1.1-P1-C1-T1", "ADAPTER_NEIGHBORS", {}},
  };
  for (const Case& c : cases) {
    sw.box_model = c.model;
    EXPECT_EQ(c.out, calloutCodes(q.buildFruList(c.code, c.keys))) << c.code << " " << c.keys;
  }
  sw.box_model = "120";
  // One full group, to pin what the codes alone do not show: the id, the code, then the three VPD
  // values, which are NA because no FRU is stored for this card.
  EXPECT_EQ("(0000003000301001,U1.1-P1-C1-T1,NA,NA,NA)",
            q.buildFruList("U1.1-P1-C1-T1", "SWITCH_PORT"));
}

TEST_F(EventLog, PostErrorsAndMiswiresAreReportedOnce) {
  // The length is given because the event type ends in zero bytes: 8 + 4 for the id, 11 + 4 for
  // the type and 11 for the location make 38. The id 0xCB10FF10 stands low byte first, as 10 FF 10
  // CB.
  EXPECT_EQ(std::string("EVENTID \x10\xFF\x10\xCB EVENTTYPE \x06\x00\x00\x00 LOCCODE L ", 38),
            Quorltopod::postErrorEvent("L"));
  root.writeFile(kTable, row("0xCB10FF10") + row("0xCB400000"));
  TopoDevice& sw = q.topo_devices["U1.1"];
  sw.exp_state = COMPLETE;
  FruInfo failed;
  failed.loc_code = "U1.1-P1-C2";
  failed.post_status = ENV_POST_STATUS_FAILED;
  failed.last_post_status = ENV_POST_STATUS_PASSED;
  FruInfo fresh = failed;  // new to the box: its last status is unknown
  fresh.loc_code = "U1.1-P1-C4";
  fresh.last_post_status = ENV_POST_STATUS_UNKNOWN;
  FruInfo still = failed;  // already reported
  still.loc_code = "U1.1-P1-C5";
  still.last_post_status = ENV_POST_STATUS_FAILED;
  // Replaces the box's whole FRU map. A failed FRU is reported when its last status is not already
  // failed, so the first two give a record and the third does not.
  sw.box_frus = {{failed.loc_code, failed}, {fresh.loc_code, fresh}, {still.loc_code, still}};
  const std::string sw_primary = primary("1.1", "1.1");
  EXPECT_EQ(0, q.checkDbForPostErrors(10001, ""));
  EXPECT_EQ(0, q.checkDbForPostErrors(10001, ""));
  // Two records after two runs: the first run reports both FRUs and the second finds nothing new.
  // They are equal because the event names the box and not the single FRU.
  EXPECT_EQ((std::vector<std::string>{expected(0x10, 0xFF10, "", "sn_0xCB10FF10", sw_primary, ""),
                                      expected(0x10, 0xFF10, "", "sn_0xCB10FF10", sw_primary, "")}),
            records());
  // A CEC's failed FRU (U2.2-P2) is not reported; its miswired node
  // (U2.2-P1-C4, loop string on port 2, switch on none) is not either until
  // one port reaches a switch, whose logical switch names the location.
  ::unlink(root.path(kRecords).c_str());
  TopoDevice& cec = q.topo_devices["U2.2"];
  cec.exp_state = COMPLETE;
  // A run that finds no port on a switch reports nothing and does not use up the miswire either,
  // since the same node is still reported further down.
  EXPECT_EQ(0, q.checkDbForPostErrors(10002, ""));
  EXPECT_TRUE(records().empty());
  NodeTopo& mis = cec.box_nodes["U2.2-P1-C4_0002c9030000dd00"];
  mis.p1_connection_state = CONNECTED_TO_IB_SWITCH;
  mis.p1_replacedby_nodeguid = "0002c9030000cc11";  // the first LHCA, port U2.2-P1-C3-T1
  // That port's diagnose mode (set in the fixture) would drop the report.
  cec.box_nodes["U2.2-P1-C3_0002c9030000cc00"].ports[1].diag_mode = false;
  EXPECT_EQ(0, q.checkDbForPostErrors(10002, ""));
  EXPECT_EQ(0, q.checkDbForPostErrors(10002, ""));
  // The entry names the port of the logical HCA whose GUID was stored above, not the miswired card
  // U2.2-P1-C4. Two runs again leave a single record.
  const std::string cec_primary = primary("U2.2-P1-C3-T1", "U2.2-P1-C3-T1");
  EXPECT_EQ(std::vector<std::string>{expected(0x40, 0x0000, "", "sn_0xCB400000", cec_primary, "")},
            records());
  // A device id that is not known is answered 0 as well.
  EXPECT_EQ(0, q.checkDbForPostErrors(999, ""));
}

// The daemon with its interface list replaced.
class SeamTopod : public Quorltopod {
 public:
  // Set by each test, so the choice of the console's address does not depend on the interfaces of
  // the machine running it.
  std::vector<std::string> addrs;
  std::vector<std::string> interfaceAddresses() override { return addrs; }
};

// The script runs as the daemon runs it: under the signal dispositions
// the daemon's start-up sets (the test process's own could hide a
// disposition that loses the script's exit status).
class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ::sigaction(SIGCHLD, nullptr, &saved_chld);
    ::sigaction(SIGPIPE, nullptr, &saved_pipe);
    // Both dispositions are saved before this call overwrites them, and TearDown puts them back,
    // because they belong to the process and would carry over into later tests.
    Quorltopod::setProcessSignals();
    const std::string script = root.path("/opt/qwt/bin/tslog.snap");
    ::mkdir(root.path("/opt/qwt/bin").c_str(), 0755);
    std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/standins/tslog_script/tslog.snap");
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before it is made executable and run.
    std::ofstream(script) << in.rdbuf();
    ::chmod(script.c_str(), 0755);
    t.addrs = {"127.0.0.1", "192.168.0.1", "10.9.9.9", "10.1.1.1"};
  }
  void TearDown() override {
    ::sigaction(SIGCHLD, &saved_chld, nullptr);
    ::sigaction(SIGPIPE, &saved_pipe, nullptr);
    // The environment outlives a test, so a status, delay or time scale left set would change the
    // tests that follow.
    quorl::test::setEnv("TSLOG_SNAP_STATUS", nullptr);
    quorl::test::setEnv("TSLOG_SNAP_DELAY", nullptr);
    quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  }
  // The arguments the script was started with, one on each line. An empty result is how the tests
  // see that the script did not run.
  std::string args() { return root.readFile("/opt/qwt/bin/tslog.snap.args"); }
  struct sigaction saved_chld = {}, saved_pipe = {};
  quorl::test::TestRoot root;
  quorl::test::FakeClock clock;
  // Declared last, so the daemon is built after the root directory and the clock and destroyed
  // before them.
  SeamTopod t;
};

TEST_F(Snapshot, FacingAddressByFirstOctet) {
  std::vector<std::string> ten;
  for (int i = 0; i < 9; ++i) ten.push_back("192.168.1." + std::to_string(i));
  ten.push_back("10.7.7.7");  // the tenth: beyond any eight-entry listing
  t.addrs = ten;
  std::string a = "kept";
  EXPECT_EQ(0, t.fillMyHostAddrBySw("10.1.2.3", a));
  EXPECT_EQ("10.7.7.7", a);
  // This address begins with the characters "10" but its first octet is 100, so octets must be
  // compared whole. On no match the call returns 2 and leaves the caller's string as it was.
  t.addrs = {"100.4.5.6"};
  a = "kept";
  EXPECT_EQ(2, t.fillMyHostAddrBySw("10.1.2.3", a));
  EXPECT_EQ("kept", a);
  t.addrs = {};
  EXPECT_EQ(2, t.fillMyHostAddrBySw("10.1.2.3", a));
}

TEST_F(Snapshot, ScriptGetsItsArgumentsAndWritesTheFileItNames) {
  // The path is the one the script was told to write, under the root.
  const std::string eed = t.run_tslog("10.1.2.3");
  ASSERT_EQ(0u, eed.find(root.path("/var/qwt/quorl/tslog.10.1.2.3."))) << eed;
  EXPECT_EQ(".tar", eed.substr(eed.size() - 4));
  // The 30 characters are "/var/qwt/quorl/tslog.10.1.2.3.", followed by a 19-character time stamp
  // and ".tar".
  EXPECT_EQ(root.dir().size() + 30u + std::string("MM_DD_YYYY_hh_mm_ss").size() + 4u, eed.size())
      << eed;
  // readFile takes a path below the root, so the root's own part is cut off first.
  EXPECT_EQ(1024u, root.readFile(eed.substr(root.dir().size())).size());
  EXPECT_EQ("--trell_ip\n10.9.9.9\n--switch_ip\n10.1.2.3\n--out_file_name\n" + eed + "\n", args());
  quorl::test::setEnv("TSLOG_SNAP_STATUS", "1");
  // A script that ends with a non-zero status yields an empty path, so a caller cannot name a file
  // that was not properly written.
  EXPECT_EQ("", t.run_tslog("10.1.2.3"));
  t.addrs = {"100.4.5.6"};
  ::unlink(root.path("/opt/qwt/bin/tslog.snap.args").c_str());
  EXPECT_EQ("", t.run_tslog("10.1.2.3"));
  EXPECT_EQ("", args());  // no console address: no script
}

TEST_F(Snapshot, OutsideTextRunsNothing) {
  // The address becomes both a script argument and part of a file name. "../x" would lead out of
  // the snapshot directory and "--evil" would read as an option, so text that is not a plain
  // dotted address neither starts the script nor gives a path.
  for (const char* bad : {"../x", "--evil", "1.2.3.4 5", "", "10.1.2.3/../../x"}) {
    EXPECT_EQ("", t.run_tslog(bad)) << bad;
    EXPECT_EQ("", args()) << bad;
  }
  // No snapshot file was made.
  DIR* dir = ::opendir(root.path("/var/qwt/quorl").c_str());
  ASSERT_NE(nullptr, dir);
  while (struct dirent* e = ::readdir(dir)) EXPECT_NE(0, strncmp(e->d_name, "tslog", 5));
  ::closedir(dir);
}

TEST_F(Snapshot, HungScriptIsKilledAtTheLimitAndTheEntryWritten) {
  quorl::test::setEnv("QUORL_TIME_SCALE", "0.001");  // 300 s become 0.3 s
  // Much longer than the shortened limit, so the script cannot finish by itself before it is
  // stopped.
  quorl::test::setEnv("TSLOG_SNAP_DELAY", "30");
  root.writeFile(kTable, row("0xCB000031", "TRUE", "TRUE"));
  t.topo_devices.emplace("U1.1", switchBox());
  t.topo_devices["U1.1"].box_model = "120";
  // The snapshot needs both the row's flag and the switch's address, which comes from the IP tag
  // added to the event text.
  t.logAsyncEvent(-1, Quorltopod::eventText(0xCB000031u, "U1.1-P1-C1-T1", 6) + " IP 10.1.2.3");
  std::istringstream in(root.readFile(kRecords));
  std::string line;
  ASSERT_TRUE(static_cast<bool>(std::getline(in, line)));
  // The entry is complete apart from an empty EEDlocation: a snapshot that fails costs the file
  // name, not the record.
  EXPECT_EQ(expected(0x00, 0x0031, "", "sn_0xCB000031", primary("1.1", "1.1"), ""), line);
}

TEST_F(Snapshot, EntryCarriesTheSnapshotAndLogItFalseStillTakesIt) {
  root.writeFile(kTable, row("0xCB000032", "TRUE", "TRUE") + row("0xCB000033", "FALSE", "TRUE"));
  t.topo_devices.emplace("U1.1", switchBox());
  t.topo_devices["U1.1"].box_model = "120";
  t.logAsyncEvent(-1, Quorltopod::eventText(0xCB000032u, "U1.1-P1-C1-T1", 6) + " IP 10.1.2.3");
  const std::string rec = root.readFile(kRecords);
  EXPECT_NE(std::string::npos,
            rec.find("EEDlocation=" + root.path("/var/qwt/quorl/tslog.10.1.2.3.")))
      << rec;
  ::unlink(root.path(kRecords).c_str());
  ::unlink(root.path("/opt/qwt/bin/tslog.snap.args").c_str());
  t.logAsyncEvent(-1, Quorltopod::eventText(0xCB000033u, "U1.1-P1-C1-T1", 6) + " IP 10.1.2.3");
  EXPECT_EQ("", root.readFile(kRecords));
  // The argument file was removed before the second event, so this text must come from that
  // event's own run. LogIt FALSE holds back the record but not the snapshot.
  EXPECT_NE("", args());
}

}  // namespace
