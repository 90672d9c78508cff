// Trap decoder: a golden table of every trap kind (payload bytes and the
// classification the switch message carries), the converters and readers,
// and a bounded fuzz run over random variable lists.
#include <gtest/gtest.h>

#include <random>

#include "Clock.h"
#include "Quorlsmd.h"
#include "TrapFixture.h"

using namespace quorl::test;

namespace {

// Checks a trap decoder by building trap PDUs from an identifier and a list of variables, decoding
// them and comparing the resulting bytes and classification. A FakeSender stands in for the
// switch: its values hold the answers that the decoder may ask for, and asked records the queries
// made. The getters report what the last parseTrap stored, so they are read after it. Both the
// table and the tests with a single trap build vendor events through the same helper, while the
// last test feeds random lists and checks only how the payload begins.
const std::string kEnt = "1.3.6.1.4.1.6203.1.41.";
// The same last arc means different things under the two roots: kStd + "5" decodes to trap name 7,
// kEnt + "5" to trap name 15. The decoder must compare whole identifiers.
const std::string kStd = "1.3.6.1.6.3.1.1.5.";
// The prefixes end in a dot so that a column and an index can follow: kCard + "1.3" is column 1 at
// index 3.
const std::string kCard = "1.3.6.1.4.1.6203.1.2.5.1.1.";
const std::string kPsu = "1.3.6.1.4.1.6203.1.2.3.1.1.";
const std::string kFan = "1.3.6.1.4.1.6203.1.2.2.1.1.";
const std::string kSensor = "1.3.6.1.4.1.6203.1.2.4.1.1.";
const std::string kEvent = "1.3.6.1.4.1.6203.1.42.";
// Unlike the prefixes, this is a complete name with its instance 0, used as it stands as a key of
// the sender's answers.
const std::string kProduct = "1.3.6.1.4.1.6203.1.2.13.1.0";

// Builds the variables of a vendor event. An empty argument leaves its variable out, whereas "0"
// sends one with the value zero, so the two are different cases. The info text is column 4 but is
// added last, after the subtype in column 5.
std::vector<TrapVar> event(const std::string& category, const std::string& type,
                           const std::string& subtype, const std::string& info) {
  std::vector<TrapVar> v;
  if (!category.empty()) v.push_back({kEvent + "2.0", 'i', category});
  if (!type.empty()) v.push_back({kEvent + "3.0", 'i', type});
  if (!subtype.empty()) v.push_back({kEvent + "5.0", 'i', subtype});
  if (!info.empty()) v.push_back({kEvent + "4.0", 's', info});
  return v;
}

// One row of the table. Rows are filled by position, so a field added or moved here shifts the
// values in every row.
struct Golden {
  const char* what;
  std::string trap_oid;
  std::vector<TrapVar> vars;
  std::map<std::string, std::string> sender;  // the sender's answers
  // The complete expected bytes, compared as a whole: order, separating spaces and trailing spaces
  // all count.
  std::string payload;
  // Empty when the trap is built without an identifier.
  std::string recorded_oid;
  // In the vendor event rows that carry a type, this is the type plus 16: type 8 gives 24 and type
  // 17 gives 33. With two type variables, 5 then 6, the payload names both 21 and 22 but the last
  // one, 22, is kept here.
  int trap_name;
  // The number also passed to head() in the payload. A vendor event's category 2, 6 or 7 comes
  // through unchanged, while 8 or no category at all becomes 1.
  int category;
  int event_type;
  // For sensor traps this comes from the reading, not from a variable: 1 for warning, 2 for
  // normal, 3 for critical, and 0 if no level could be set.
  int event_subtype;
  // Stays "NA_DST" for every trap that is not a sensor reading with a usable pair of thresholds.
  std::string sensor_temp;
};

// Brings its own space on both sides, so text appended after it must not start with one. That is
// why the row with two type variables spells out its second TRAPNAME without a leading space.
std::string tn(int v) {
  return " TRAPNAME " + i32(v) + " ";
}

// Builds the rows afresh on each call. The sensor rows share the helpers below, which all describe
// slot 1, sensor 2.
std::vector<Golden> goldenTable() {
  // Columns 6 and 7 hold the lower and the upper limit. A reading equal to a limit already counts
  // as reaching it: 60 is warning, 70 is critical and 59 is normal. The index 1.2 must match the
  // one in sensorVars, or the decoder's query finds no entry.
  std::map<std::string, std::string> thresholds60_70 = {{kSensor + "6.1.2", "INTEGER: 60"},
                                                        {kSensor + "7.1.2", "INTEGER: 70"}};
  // Columns 1, 2, 4 and 5 carry slot, sensor, temperature and status code. The code sent is not
  // the one in the payload: the rows send 1, 2, 5 and 9 and expect 5, 7, 6 and 1.
  auto sensorVars = [](const std::string& temp, const std::string& code) {
    return std::vector<TrapVar>{{kSensor + "1.1.2", 'i', "1"},
                                {kSensor + "2.1.2", 'i', "2"},
                                {kSensor + "4.1.2", 'i', temp},
                                {kSensor + "5.1.2", 'i', code}};
  };
  // Slot and sensor are fixed at 1 and 2, so this fits only traps made by sensorVars.
  auto sensorPayload = [](int temp, int status) {
    return head(6) + tn(2) + "SENSORSLOTID " + i32(1) + " SENSORID " + i32(2) +
           " SENSORTEMPERATURE " + i32(temp) + " ENVSTATUS " + i32(status) + " ";
  };
  // Many rows pin what happens when something is missing. A card trap without a slot keeps its
  // category 6 and drops CARDNUM, but a power supply without an id or a sensor without a slot
  // falls back to category 1. A fan's location depends on the model: fan 3 on a 708 is -A2 and fan
  // 1 on a 120 is -E1. Fan 5 on a 700 has no place and yields -E-1, while an unknown model or no
  // answer leaves LOCCODE out. Missing or wrongly typed status variables give ENVSTATUS 1.
  return {
      {"coldStart", kStd + "1", {}, {}, head(6) + tn(3), kStd + "1", 3, 6, 0, 0, "NA_DST"},
      {"warmStart", kStd + "2", {}, {}, head(6) + tn(4), kStd + "2", 4, 6, 0, 0, "NA_DST"},
      {"authenticationFailure",
       kStd + "5",
       {},
       {},
       head(6) + tn(7),
       kStd + "5",
       7,
       6,
       0,
       0,
       "NA_DST"},
      {"linkUp ifIndex 131",
       kStd + "4",
       {{"1.3.6.1.2.1.2.2.1.1.131", 'i', "131"}, {"1.3.6.1.2.1.2.2.1.8.131", 'i', "1"}},
       {},
       head(6) + tn(5) + "INDEX " + i16(3) + " CARDNUM " + i32(2),
       kStd + "4",
       5,
       6,
       0,
       0,
       "NA_DST"},
      {"linkDown without ifIndex",
       kStd + "3",
       {},
       {},
       head(6) + tn(6),
       kStd + "3",
       6,
       6,
       0,
       0,
       "NA_DST"},
      {"vendor .41.5 is another trap",
       kEnt + "5",
       {},
       {},
       head(1) + tn(15),
       kEnt + "5",
       15,
       1,
       0,
       0,
       "NA_DST"},
      {"unknown identifier",
       "1.3.6.1.4.1.9.9.1",
       {},
       {},
       head(1) + tn(15),
       "1.3.6.1.4.1.9.9.1",
       15,
       1,
       0,
       0,
       "NA_DST"},
      {"no identifier variable", "", {}, {}, head(1) + tn(15), "", 15, 1, 0, 0, "NA_DST"},
      {"card down slot 3",
       kEnt + "1",
       {{kCard + "1.3", 'i', "3"}, {kCard + "4.3", 'i', "2"}},
       {},
       head(6) + tn(8) + "CARDNUM " + i32(3) + " ",
       kEnt + "1",
       8,
       6,
       0,
       0,
       "NA_DST"},
      {"card down without slot",
       kEnt + "1",
       {},
       {},
       head(6) + tn(8),
       kEnt + "1",
       8,
       6,
       0,
       0,
       "NA_DST"},
      {"card up slot 2",
       kEnt + "2",
       {{kCard + "1.2", 'i', "2"}},
       {},
       head(6) + tn(9) + "CARDNUM " + i32(2) + " ",
       kEnt + "2",
       9,
       6,
       0,
       0,
       "NA_DST"},
      {"card inserted slot 4",
       kEnt + "6",
       {{kCard + "1.4", 'i', "4"}, {kCard + "3.4", 'i', "7"}},
       {},
       head(6) + tn(13) + "CARDNUM " + i32(4) + " ",
       kEnt + "6",
       13,
       6,
       0,
       0,
       "NA_DST"},
      {"card removed: column 10 is not column 1",
       kEnt + "7",
       {{kCard + "1.5", 'i', "5"}, {kCard + "10.5", 's', "Blade"}, {kCard + "14.5", 'i', "9"}},
       {},
       head(6) + tn(14) + "CARDNUM " + i32(5) + " ",
       kEnt + "7",
       14,
       6,
       0,
       0,
       "NA_DST"},
      {"power supply down 2",
       kEnt + "3",
       {{kPsu + "1.2", 'i', "2"}, {kPsu + "3.2", 'i', "3"}},
       {},
       head(6) + tn(10) + "LOCCODE -E2 ENVSTATUS " + i32(3) + " ",
       kEnt + "3",
       10,
       6,
       0,
       0,
       "NA_DST"},
      {"power supply up without id",
       kEnt + "10",
       {},
       {},
       head(1) + tn(50),
       kEnt + "10",
       50,
       1,
       0,
       0,
       "NA_DST"},
      {"fan down 3 on a 708",
       kEnt + "4",
       {{kFan + "1.3", 'i', "3"}, {kFan + "2.3", 'i', "4"}},
       {{kProduct, "STRING: \"QSX7008\""}},
       head(6) + tn(11) + "LOCCODE -A2 ENVSTATUS " + i32(4) + " ",
       kEnt + "4",
       11,
       6,
       0,
       0,
       "NA_DST"},
      {"fan up 1 on a 7391-120",
       kEnt + "11",
       {{kFan + "1.1", 'i', "1"}, {kFan + "2.1", 'i', "2"}},
       {{kProduct, "STRING: \"7391-120\""}},
       head(6) + tn(51) + "LOCCODE -E1 ENVSTATUS " + i32(2) + " ",
       kEnt + "11",
       51,
       6,
       0,
       0,
       "NA_DST"},
      {"fan 5 on a 700",
       kEnt + "4",
       {{kFan + "1.5", 'i', "5"}},
       {{kProduct, "STRING: \"QSX7000\""}},
       head(6) + tn(11) + "LOCCODE -E-1 ENVSTATUS " + i32(1) + " ",
       kEnt + "4",
       11,
       6,
       0,
       0,
       "NA_DST"},
      {"fan on an unknown model",
       kEnt + "4",
       {{kFan + "1.2", 'i', "2"}, {kFan + "2.2", 'g', "4"}},
       {{kProduct, "STRING: \"QSX7012\""}},
       head(6) + tn(11) + "ENVSTATUS " + i32(1) + " ",
       kEnt + "4",
       11,
       6,
       0,
       0,
       "NA_DST"},
      {"fan of a silent switch",
       kEnt + "4",
       {{kFan + "1.4", 'i', "4"}},
       {},
       head(6) + tn(11) + "ENVSTATUS " + i32(1) + " ",
       kEnt + "4",
       11,
       6,
       0,
       0,
       "NA_DST"},
      {"sensor 70 of 60/70 is critical", kEnt + "9", sensorVars("70", "1"), thresholds60_70,
       sensorPayload(70, 5), kEnt + "9", 2, 6, 0, 3, "critical"},
      {"sensor 60 of 60/70 is warning", kEnt + "9", sensorVars("60", "2"), thresholds60_70,
       sensorPayload(60, 7), kEnt + "9", 2, 6, 0, 1, "warning"},
      {"sensor 59 of 60/70 is normal", kEnt + "9", sensorVars("59", "5"), thresholds60_70,
       sensorPayload(59, 6), kEnt + "9", 2, 6, 0, 2, "normal"},
      {"sensor with an alarm threshold of 0",
       kEnt + "9",
       sensorVars("59", "9"),
       {{kSensor + "6.1.2", "INTEGER: 0"}, {kSensor + "7.1.2", "INTEGER: 70"}},
       sensorPayload(59, 1),
       kEnt + "9",
       2,
       6,
       0,
       0,
       "NA_DST"},
      {"sensor without a slot",
       kEnt + "9",
       {{kSensor + "2.1.2", 'i', "2"}},
       {},
       head(1) + tn(2),
       kEnt + "9",
       2,
       1,
       0,
       0,
       "NA_DST"},
      {"vendor event: multicast group added",
       kEnt + "8",
       event("2", "8", "0", "mgid=ff12:401b::1,port-num=1,slot-id=3"),
       {},
       head(2) + tn(24) + "MULTICASTGID FF12:401B::1 PORTNUM " + i32(1) + " LOCCODE -C3 ",
       kEnt + "8",
       24,
       2,
       8,
       0,
       "NA_DST"},
      {"vendor event: type 40 names no known trap",
       kEnt + "8",
       event("7", "40", "", ""),
       {},
       head(7) + tn(56),
       kEnt + "8",
       56,
       7,
       40,
       0,
       "NA_DST"},
      {"vendor event: category 8 stays NONE",
       kEnt + "8",
       event("8", "3", "", ""),
       {},
       head(1) + tn(19),
       kEnt + "8",
       19,
       1,
       3,
       0,
       "NA_DST"},
      {"vendor event: hardware error of a fan",
       kEnt + "8",
       event("6", "25", "16", "fru-type=fan,slot-id=2"),
       {},
       head(6) + tn(41) + "FRUTYPE fan LOCCODE -A2 ",
       kEnt + "8",
       41,
       6,
       25,
       16,
       "NA_DST"},
      {"vendor event: hardware error of another FRU",
       kEnt + "8",
       event("6", "25", "16", "fru-type=psu,slot-id=2"),
       {},
       head(6) + tn(41) + "FRUTYPE psu ",
       kEnt + "8",
       41,
       6,
       25,
       16,
       "NA_DST"},
      {"vendor event: card administratively down",
       kEnt + "8",
       event("6", "17", "0", "Card 3 is administratively down"),
       {},
       head(6) + tn(33) + "CARDNUM " + i32(3) + " ",
       kEnt + "8",
       33,
       6,
       17,
       0,
       "NA_DST"},
      {"vendor event: port administratively down",
       kEnt + "8",
       event("6", "18", "0", "Port 2/7 admin down"),
       {},
       head(6) + tn(34) + "CARDNUM " + i32(2) + " LOCCODE -T7 ",
       kEnt + "8",
       34,
       6,
       18,
       0,
       "NA_DST"},
      // The printer escapes inner double quotes (\"); they become \'.
      {"vendor event: all the keys",
       kEnt + "8",
       event("2", "14", "1",
             "subnet-prefix=fe80:0:0:0, node-guid=0002c9,ext-port-num=5,mgid=ff02::1,"
             "port-gid=fe80::2,pkey=0x7fff,ptype=full,descr=fan \"A\"\n failed,cause=heat,"
             "chassis-guid=00ab,switch-id=4,threshold-state=x,slot-num=2,noequal"),
       {},
       head(2) + tn(30) +
           "TRAPPREFIX FE80:0:0:0 NODEGUID 0002C9 MULTICASTGID FF02::1 "
           "PORTGID FE80::2 PARTITIONS 0x7fff PARTITIONTYPE full "
           "DESCRIPTION \"fan \\'A\\'  failed\" CAUSE \"heat\" CHASSISGUID 00AB "
           "SWITCHID " +
           i32(4) + " ",
       kEnt + "8",
       30,
       2,
       14,
       1,
       "NA_DST"},
      {"vendor event: two type variables",
       kEnt + "8",
       {{kEvent + "3.0", 'i', "5"}, {kEvent + "3.0", 'i', "6"}},
       {},
       head(1) + tn(21) + "TRAPNAME " + i32(22) + " ",
       kEnt + "8",
       22,
       1,
       6,
       0,
       "NA_DST"},
      {"vendor event without variables",
       kEnt + "8",
       {},
       {},
       head(1),
       kEnt + "8",
       1,
       1,
       0,
       0,
       "NA_DST"},
  };
}

TEST(TsTrapGoldenTable, EveryKindDecodesToItsBytes) {
  for (const Golden& g : goldenTable()) {
    // Adds the row's label to every failure below, since all rows share the same checks.
    SCOPED_TRACE(g.what);
    // A new sender and decoder for each row keep results stored by one trap from reaching the
    // next.
    FakeSender sender;
    sender.values = g.sender;
    TsTrap decoder(sender.get());
    netsnmp_pdu* pdu = makeTrap(g.trap_oid, g.vars);
    std::string payload = decoder.parseTrap(pdu, "127.0.0.21");
    // The getters are read after the PDU is gone, so the decoder's results must not point into it.
    snmp_free_pdu(pdu);
    EXPECT_EQ(show(g.payload), show(payload));
    EXPECT_EQ(g.recorded_oid, decoder.getTrapOid());
    EXPECT_EQ(g.trap_name, decoder.getTrapName());
    EXPECT_EQ(g.category, decoder.getNotificationType());
    EXPECT_EQ(g.event_type, decoder.getEventType());
    EXPECT_EQ(g.event_subtype, decoder.getEventSubType());
    EXPECT_EQ(g.sensor_temp, decoder.getDevSensorTemp());
  }
}

// The same sender serves both traps, so its list of queries must still be empty after the first
// one. Each decoder lives in its own block.
TEST(TsTrap, SensorAndFanQueriesGoToTheSenderOnlyWhenNeeded) {
  FakeSender sender;
  {
    TsTrap d(sender.get());
    // Slot 0 and no sensor id: there is no sensor to ask about, so no query may go out.
    netsnmp_pdu* pdu = makeTrap(kEnt + "9", {{kSensor + "1.0.2", 'i', "0"}});
    d.parseTrap(pdu, "127.0.0.21");
    snmp_free_pdu(pdu);
  }
  EXPECT_TRUE(sender.asked.empty());
  {
    TsTrap d(sender.get());
    netsnmp_pdu* pdu =
        makeTrap(kEnt + "9", {{kSensor + "1.3.4", 'i', "3"}, {kSensor + "2.3.4", 'i', "4"}});
    d.parseTrap(pdu, "127.0.0.21");
    snmp_free_pdu(pdu);
  }
  // Stops here on a wrong count, because the next lines index the list.
  ASSERT_EQ(2u, sender.asked.size());
  EXPECT_EQ("127.0.0.21 " + kSensor + "6.3.4", sender.asked[0]);
  EXPECT_EQ("127.0.0.21 " + kSensor + "7.3.4", sender.asked[1]);
}

// Two switches are registered in the global map and the trap comes from the second. Event type 2
// gives trap name 18, and only the entry with the sender's address may get a start time.
TEST(TsTrap, SubnetManagerStartStampsOnlyTheSendingSwitch) {
  pthread_mutex_lock(&sw_ip_map_mutex);
  sw_ip_map.clear();
  sw_ip_map[10001] = DevMap(10001, "127.0.0.21", -1);
  sw_ip_map[10002] = DevMap(10002, "127.0.0.22", -1);
  // Released before parseTrap, which works on this map itself; holding a plain mutex here would
  // block for good if the same thread locked it again.
  pthread_mutex_unlock(&sw_ip_map_mutex);
  FakeSender sender;
  TsTrap d(sender.get());
  netsnmp_pdu* pdu = makeTrap(kEnt + "8", event("2", "2", "0", ""));
  std::string payload = d.parseTrap(pdu, "127.0.0.22");
  snmp_free_pdu(pdu);
  EXPECT_EQ(show(head(2) + tn(18)), show(payload));
  pthread_mutex_lock(&sw_ip_map_mutex);
  EXPECT_EQ(0, sw_ip_map[10001].getSmUpTime());
  // Stamped with the daemon's monotonic clock; any start is after 0.
  EXPECT_EQ(quorl::clock().monotonicMillis() / 1000, sw_ip_map[10002].getSmUpTime());
  // The map is global and outlives this test, so its entries are removed again.
  sw_ip_map.clear();
  pthread_mutex_unlock(&sw_ip_map_mutex);
}

TEST(TsTrap, MoreThanSixteenTokensKeepTheFirstSixteen) {
  std::string info;
  // Sixteen tokens with keys that add nothing to the payload, a0=1 to a15=1, use up the limit.
  for (int i = 0; i < 16; ++i) info += "a" + std::to_string(i) + "=1,";
  // The seventeenth token. Elsewhere port-num produces PORTNUM, so its absence from the expected
  // bytes shows that the token was dropped.
  info += "port-num=9";
  FakeSender sender;
  TsTrap d(sender.get());
  netsnmp_pdu* pdu = makeTrap(kEnt + "8", event("2", "6", "", info));
  std::string payload = d.parseTrap(pdu, "127.0.0.21");
  snmp_free_pdu(pdu);
  EXPECT_EQ(show(head(2) + tn(22)), show(payload));
}

TEST(TsTrap, Converters) {
  EXPECT_EQ(12, TsTrap::getSnmpInteger("INTEGER: 12"));
  EXPECT_EQ(-5, TsTrap::getSnmpInteger("INTEGER: -5"));
  // A reply of another type gives -1, but an INTEGER whose text is not a number gives 0. Values
  // too large for 32 bits are held at INT32_MAX.
  EXPECT_EQ(-1, TsTrap::getSnmpInteger("Gauge32: 4"));
  EXPECT_EQ(0, TsTrap::getSnmpInteger("INTEGER: up"));
  EXPECT_EQ(INT32_MAX, TsTrap::getSnmpInteger("INTEGER: 99999999999999"));
  // The quotes around a string and the trailing space of a hex string are kept, so callers get
  // them too.
  EXPECT_EQ("\"abc\"", TsTrap::getSnmpString("STRING: \"abc\""));
  EXPECT_EQ("00 1A ", TsTrap::getSnmpString("Hex-STRING: 00 1A "));
  EXPECT_EQ("", TsTrap::getSnmpString("INTEGER: 1"));

  TsTrap d;
  struct {
    const char* text;
    int card;
  } cards[] = {{"Card 3 is administratively down", 3}, {"card 12", 12}, {"none", 0}, {"x3,y", 3}};
  for (const auto& c : cards) {
    // Starts at -1 so that the expected 0 proves the parser writes its output even when it finds
    // no number.
    int n = -1;
    d.parseCardAdminDown(c.text, n);
    EXPECT_EQ(c.card, n) << c.text;
  }
  struct {
    const char* text;
    int card;
    int port;
  } ports[] = {{"Port 2/7 admin down", 2, 7},
               {"port 13/4", 13, 4},
               {"card 5 down", 5, 0},
               {"nothing", 0, 0},
               {"p 3/x", 3, 0},
               {"12/4", 12, 4}};
  // A card number without a readable port still counts: "p 3/x" gives card 3, port 0.
  for (const auto& p : ports) {
    int c = -1;
    int n = -1;
    d.parsePortAdminDown(p.text, c, n);
    EXPECT_EQ(p.card, c) << p.text;
    EXPECT_EQ(p.port, n) << p.text;
  }
  struct {
    const char* product;
    const char* model;
  } models[] = {{"STRING: \"QSX7000\"", "700"},
                {"STRING: \"QSX7008\"", "708"},
                {"STRING: \"QSX7012\"", "###"},
                {"STRING: \"7391-120\"", "120"},
                {"STRING: \"7391-270\"", "270"},
                {"STRING: \"VR120x\"", "R12"},
                {"STRING: \"7391\"", ""},
                {"", ""},
                {"No answer", ""}};
  // "###" and an empty model are different results: QSX7012 gives the first, while a product
  // without a suffix, an empty text or "No answer" gives the second. VR120x gives R12, so the
  // result is not limited to real model numbers.
  for (const auto& m : models) {
    std::string model;
    TsTrap::modelFromProductName(m.product, model);
    EXPECT_EQ(m.model, model) << m.product;
  }
}

// Random variable lists: wrong types, long texts, many tokens, odd names.
TEST(TsTrapFuzz, RandomVariableListsNeverCrash) {
  // The fixed seed repeats the same inputs on every run, so a failing round can be reproduced.
  // Adding or removing a draw changes everything after it.
  std::mt19937 rng(20261222);
  const std::vector<std::string> ids = {kEnt + "1", kEnt + "2",  kEnt + "3",  kEnt + "4",
                                        kEnt + "5", kEnt + "6",  kEnt + "7",  kEnt + "8",
                                        kEnt + "9", kEnt + "10", kEnt + "11", kStd + "1",
                                        kStd + "3", kStd + "4",  "1.3",       "0"};
  // Columns 10 and 16 are there beside column 1 because their names begin with the same
  // characters.
  const std::vector<std::string> columns = {kCard + "1",
                                            kCard + "10",
                                            kCard + "16",
                                            kPsu + "1",
                                            kPsu + "3",
                                            kFan + "1",
                                            kFan + "2",
                                            kSensor + "1",
                                            kSensor + "2",
                                            kSensor + "4",
                                            kSensor + "5",
                                            kEvent + "2",
                                            kEvent + "3",
                                            kEvent + "4",
                                            kEvent + "5",
                                            "1.3.6.1.2.1.2.2.1.1",
                                            "1.3.6.1.2.1.2.2.1.10"};
  // Builds 0 to max_len characters from the separators the info parser splits on, plus quotes,
  // backslashes, control bytes and 0xff.
  auto randomText = [&](size_t max_len) {
    static const char alphabet[] = "abc=,/- 0123456789\"\\:;\x01\x7f\xff";
    std::string s;
    size_t n = rng() % (max_len + 1);
    // The array's size includes its closing NUL; subtracting 1 keeps that out of the text.
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % (sizeof(alphabet) - 1)];
    return s;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<TrapVar> vars;
    int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      std::string name = columns[rng() % columns.size()];
      // Mostly an index of a few arcs; now and then a name too long to print.
      int arcs = static_cast<int>(rng() % 16 == 0 ? rng() % 110 : rng() % 4);
      for (int a = 0; a < arcs; ++a) name += "." + std::to_string(rng() % 300);
      // The type is drawn independently of the column, so numbers turn up where text belongs and
      // the reverse. The default branch takes the one remaining draw, 4.
      switch (rng() % 7) {
        case 5:
          vars.push_back({name, 'x', ""});
          break;
        case 6:
          vars.push_back({name, 'c', std::to_string(rng())});
          break;
        case 0:
          // The cast turns the upper half of the unsigned range into negative numbers.
          vars.push_back({name, 'i', std::to_string(static_cast<int32_t>(rng()))});
          break;
        case 1:
          vars.push_back({name, 's', randomText(rng() % 2 ? 40 : 400)});
          break;
        case 2:
          vars.push_back({name, 'o', ids[rng() % ids.size()]});
          break;
        case 3:
          vars.push_back({name, 'g', std::to_string(rng() % 100)});
          break;
        default:
          vars.push_back({name, 't', std::to_string(rng() % 100)});
          break;
      }
    }
    FakeSender sender;
    // The random part may itself contain a quote, which ends the quoted product name early.
    sender.values[kProduct] = "STRING: \"" + randomText(12) + "\"";
    for (const char* t : {"6.", "7."}) {
      for (int slot = 0; slot < 3; ++slot) {
        // Only the indexes 0.0, 1.1 and 2.2 have an entry, and about half of the answers are
        // random text instead of an integer.
        sender.values[kSensor + t + std::to_string(slot) + "." + std::to_string(slot)] =
            rng() % 2 ? "INTEGER: " + std::to_string(static_cast<int32_t>(rng())) : randomText(20);
      }
    }
    TsTrap d(sender.get());
    // One round in eight has no identifier, as in the table's row with an empty one.
    std::string id = rng() % 8 == 0 ? std::string() : ids[rng() % ids.size()];
    if (rng() % 50 == 0) {
      for (int a = 0; a < 120; ++a) id += ".7";  // an identifier too long to print
    }
    netsnmp_pdu* pdu = makeTrap(id, vars);
    std::string payload = d.parseTrap(pdu, "127.0.0.21");
    snmp_free_pdu(pdu);
    // Whatever the input, a payload must come back and start with its event type; an empty one
    // fails too. The round number is printed to find the case again.
    ASSERT_EQ(0u, payload.compare(0, 10, "EVENTTYPE ")) << round;
  }
}

}  // namespace
