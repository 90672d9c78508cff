// Tests of the table records and the explore result container, fed with real
// net-snmp variables printed by the library under the daemon's pinned print
// options.
#include <gtest/gtest.h>

#include "SessionResult.h"
#include "SnmpVarFixture.h"

using namespace quorl::test;

namespace {

// Opens inherited readers to the tests and reaches two inherited fields. setGuid stores raw
// printed text, so getGuid can be tried without parsing a table.
struct Probe : TableInfo {
  using TableInfo::readConstPrm;
  using TableInfo::readIntPrm;
  using TableInfo::readStringPrm;
  void setGuid(const std::string& g) { guid = g; }
  bool firstFound() const { return first_found; }
};

// The expected texts depend on how net-snmp prints a value, so the options are pinned before each
// test of this fixture.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { quorl::snmp::pinPrintOptions(); }
};

// Table entry prefixes without a column. Tests append the column and then the row index: {7, 7} on
// IF_ENTRY is column 7 of interface 7.
const std::vector<oid> IF_ENTRY = {1, 3, 6, 1, 2, 1, 2, 2, 1};
const std::vector<oid> IF_TO_PORT_ENTRY = {1, 3, 6, 1, 4, 1, 6203, 1, 4, 6, 1};
const std::vector<oid> PARTITION_ENTRY = {1, 3, 6, 1, 3, 117, 1, 15, 1, 1};
const std::vector<oid> CARD_ENTRY = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 5, 1, 1};
const std::vector<oid> PORT_ENTRY = {1, 3, 6, 1, 3, 117, 1, 4, 1, 1};

}  // namespace

// The string reader drops the label up to the first colon and space, then enclosing quotes, so "a:
// b: c" gives "b: c". The integer reader wants a bare number after the label and gives 0 for
// up(1). The enumerated reader takes the number in brackets, or a bare 2, but gives 0 for 5, for
// -7 and for up(1) with a trailing space.
TEST(TableInfoReaders, RulesOnPrintedText) {
  struct Case {
    const char* text;
    const char* str;
    int integer;
    int enumerated;
  } cases[] = {
      {"INTEGER: 5", "5", 5, 0},
      {"STRING: \"ab c\"", "ab c", 0, 0},
      {"\"plain quoted\"", "plain quoted", 0, 0},
      {"\"\"", "", 0, 0},
      {"a: b: c", "b: c", 0, 0},
      {"INTEGER: up(1)", "up(1)", 0, 1},
      {"up(1) ", "up(1) ", 0, 0},
      {"INTEGER: 2", "2", 2, 2},
      {"testing(3)", "testing(3)", 0, 3},
      {"Timeticks: (5) 0:00:00.05", "(5) 0:00:00.05", 0, 0},
      {"INTEGER: -7", "-7", -7, 0},
      {"no label", "no label", 0, 0},
  };
  for (const Case& c : cases) {
    Probe p;
    std::string s;
    int i = -1;
    int e = -1;
    p.readValueStr(s, c.text);
    p.readValueInt(i, c.text);
    EXPECT_EQ(0, p.readConstPrm(e, c.text, true));
    EXPECT_EQ(c.str, s) << c.text;
    EXPECT_EQ(c.integer, i) << c.text;
    EXPECT_EQ(c.enumerated, e) << c.text;
  }
}

// The order of calls matters, because the probe and the field keep state. With the flag false the
// code is 3 and the field is untouched. With it true, 0 means the value was accepted, 1 that the
// field was already set, which also turns firstFound() true, and 2 that this happened again. Both
// sixes are dropped, so 5 stays.
TEST(TableInfoReaders, AssemblyCodes) {
  Probe p;
  int field = -1;
  EXPECT_EQ(3, p.readIntPrm(field, "INTEGER: 5", false));
  EXPECT_EQ(-1, field);
  EXPECT_EQ(0, p.readIntPrm(field, "INTEGER: 5", true));
  EXPECT_EQ(5, field);
  EXPECT_EQ(1, p.readIntPrm(field, "INTEGER: 6", true));
  EXPECT_TRUE(p.firstFound());
  EXPECT_EQ(2, p.readIntPrm(field, "INTEGER: 6", true));
  EXPECT_EQ(5, field);
  // A value that reads as -1 leaves the field unset.
  int other = -1;
  EXPECT_EQ(0, p.readIntPrm(other, "INTEGER: -1", true));
  EXPECT_EQ(0, p.readIntPrm(other, "INTEGER: 9", true));
  EXPECT_EQ(9, other);
}

// Inner spaces each become a colon and one trailing space is dropped, so two spaces in a row give
// two colons. getGuid returns this form too, with or without a Hex-STRING label in the stored
// text.
TEST(TableInfoReaders, ColonForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"00 1A ", "00:1A"}, {"a  b", "a::b"}, {"", ""}, {"nospace", "nospace"}};
  for (const Case& c : cases) {
    std::string s = c.in;
    TableInfo::recomposeHexStr(s);
    EXPECT_EQ(c.out, s);
  }
  Probe p;
  p.setGuid("Hex-STRING: 00 02 C9 01 02 03 04 05 ");
  EXPECT_EQ("00:02:C9:01:02:03:04:05", p.getGuid());
  p.setGuid("00 02 C9 01 02 03 04 05 ");
  EXPECT_EQ("00:02:C9:01:02:03:04:05", p.getGuid());
}

TEST_F(RecordsTest, ValuesOfEveryTypeThroughTheirReaders) {
  SessionResult r;
  // ifTable: INTEGER and an enumerated status.
  r.parseInterfaceInfo({intVar(cat(IF_ENTRY, {1, 7}), 7), intVar(cat(IF_ENTRY, {7, 7}), 2),
                        intVar(cat(IF_ENTRY, {8, 7}), 1)});
  // The three variables share index 7 and so fold into one record; columns 1, 7 and 8 are enough
  // for COMPLETE.
  ASSERT_EQ(1u, r.interfaces.size());
  EXPECT_EQ(7, r.interfaces[0].getIfIndex());
  EXPECT_EQ(ADMIN_DOWN, r.interfaces[0].getAdminStatus());
  EXPECT_EQ(COMPLETE, r.interfaces[0].getExploreState());

  // A GUID whose bytes are all printable: the library prints it as STRING,
  // the record still gives the byte pairs.
  r.parseIfIndexToDevMapInfo({intVar(cat(IF_TO_PORT_ENTRY, {1, 65}), 65),
                              strVar(cat(IF_TO_PORT_ENTRY, {2, 65}), "ABCDEFGH"),
                              intVar(cat(IF_TO_PORT_ENTRY, {3, 65}), 1)});
  ASSERT_EQ(1u, r.if_to_port_map.size());
  EXPECT_EQ("41:42:43:44:45:46:47:48", r.if_to_port_map[0].getGuid());
  EXPECT_EQ(CABLE, r.if_to_port_map[0].getIfType());
  EXPECT_EQ(COMPLETE, r.if_to_port_map[0].getExploreState());

  // IpAddress.
  unsigned char ip[4] = {10, 1, 2, 3};
  r.parseTrapRecverInfo(
      {makeVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 1, 3, 1, 1, 1, 1}), ASN_IPADDRESS, ip, 4)});
  ASSERT_EQ(1u, r.trap_recvers.size());
  EXPECT_EQ("10.1.2.3", r.trap_recvers[0].getIp());
  EXPECT_EQ("ip=10.1.2.3\n", r.trap_recvers[0].dumpInfo());

  // TimeTicks and a name from its octets; other system objects change nothing.
  r.parseSysInfo({strVar(oids({1, 3, 6, 1, 2, 1, 1, 1, 0}), "descr"),
                  intVar(oids({1, 3, 6, 1, 2, 1, 1, 3, 0}), 123456, ASN_TIMETICKS),
                  strVar(oids({1, 3, 6, 1, 2, 1, 1, 5, 0}), "sw-core-1")});
  EXPECT_EQ(123456, r.sysInfo.getSysUpTime());
  // The quotes are part of the returned name, unlike the chassis texts below, which come back
  // without them.
  EXPECT_EQ("\"sw-core-1\"", r.sysInfo.getSysName());

  // Counter64 chassis id (its printed digits read as hexadecimal), a MAC
  // address from its octets and quoted strings.
  struct counter64 c64 = {0, 1234};
  r.parseBackPlaneInfo(
      {strVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 1, 0}), "7391-123"),
       strVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 2, 0}), "S1"),
       makeVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 6, 0}), ASN_COUNTER64, &c64, sizeof(c64)),
       bytesVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 7, 0}), {2, 0x11, 0x22, 0x33, 0x44, 0x55}),
       makeVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 2, 13, 8, 0}), ASN_COUNTER64, &c64, sizeof(c64))});
  EXPECT_EQ("7391-123", r.chassis.getProductName());
  EXPECT_EQ("S1", r.chassis.getSerialNum());
  EXPECT_EQ(0x1234u, r.chassis.getChassisId());
  EXPECT_EQ("02:11:22:33:44:55", r.chassis.getBaseMacAddr());
  EXPECT_NE(std::string::npos, r.chassis.dumpInfo().find("chassis_guid =0"));

  // Boot configuration: one column only is PARTIAL, none is NO_EXP.
  EXPECT_EQ(NO_EXP, r.bootConfigInfo.getExploreState());
  r.parseBootConfigInfo({strVar(oids({1, 3, 6, 1, 4, 1, 6203, 1, 3, 1, 1, 2, 1}), "4.1.0-2.5.1")});
  EXPECT_EQ(PARTIAL, r.bootConfigInfo.getExploreState());
  EXPECT_EQ("4.1.0-2.5.1", r.bootConfigInfo.getBootConfigSwVer());
}

// Builds 320 members of ten octets, 3200 in all: eight of GUID, then port number, then member
// type. The index fills the last two GUID octets, so members can be told apart: 300 is 0x012C and
// ends in 01:2C, with port 300 % 36 = 12 and type 0.
TEST_F(RecordsTest, MemberVectorOfMoreThanThreeHundredMembers) {
  const int count = 320;
  std::vector<unsigned char> vec;
  for (int i = 0; i < count; ++i) {
    unsigned char member[10] = {0x00,
                                0x02,
                                0xC9,
                                0x00,
                                0x00,
                                0x00,
                                static_cast<unsigned char>(i >> 8),
                                static_cast<unsigned char>(i),
                                static_cast<unsigned char>(i % 36),
                                static_cast<unsigned char>(i % 2)};
    vec.insert(vec.end(), member, member + 10);
  }
  std::vector<oid> idx = {127, 255, 1};
  SessionResult r;
  // Column 4 is the packed member vector, column 5 its total size in octets and column 6 the size
  // of one element.
  r.parsePartitionInfo(
      {bytesVar(cat(cat(PARTITION_ENTRY, {1}), idx), {0xFE, 0x80, 0, 0, 0, 0, 0, 0}),
       intVar(cat(cat(PARTITION_ENTRY, {2}), idx), 0x7fff),
       bytesVar(cat(cat(PARTITION_ENTRY, {4}), idx), vec),
       intVar(cat(cat(PARTITION_ENTRY, {5}), idx), count * 10),
       intVar(cat(cat(PARTITION_ENTRY, {6}), idx), 10),
       // Partition configuration objects share the subtree.
       intVar(oids({1, 3, 6, 1, 3, 117, 1, 15, 2, 1, 0}), 4)});
  ASSERT_EQ(1u, r.partitions.size());
  const smNetPartition& p = r.partitions[0];
  EXPECT_EQ("7f:ff", p.getPartitionKey());
  auto members = p.getMembers();
  ASSERT_EQ(static_cast<size_t>(count), members.size());
  EXPECT_EQ("00:02:C9:00:00:00:01:2C", members[300].getGuid());
  EXPECT_EQ(300 % 36, members[300].getPortNum());
  EXPECT_EQ(0, members[300].getMemberType());
  // 0x0A is also the line feed character, a value that handling the vector as text could lose or
  // split on.
  EXPECT_EQ(10, members[10].getPortNum());  // byte 0x0A
  EXPECT_EQ(1, members[11].getMemberType());
}

// The member count is the number of whole elements in the smaller of the stated size and the
// octets received. 25 by 10 gives 2 and leaves five octets over; a stated 30 with 20 received also
// gives 2. An element size of 0 must give no members, not a division by zero.
TEST_F(RecordsTest, MemberVectorSizes) {
  struct Case {
    int stated_size;
    int element;
    size_t octets;
    size_t members;
  } cases[] = {{20, 10, 20, 2}, {25, 10, 25, 2}, {30, 10, 20, 2}, {20, 0, 20, 0}, {24, 12, 24, 2}};
  for (const Case& c : cases) {
    std::vector<oid> idx = {0, 1, 1};
    SessionResult r;
    r.parsePartitionInfo(
        {intVar(cat(cat(PARTITION_ENTRY, {2}), idx), 1),
         bytesVar(cat(cat(PARTITION_ENTRY, {4}), idx), std::vector<unsigned char>(c.octets, 0x18)),
         intVar(cat(cat(PARTITION_ENTRY, {5}), idx), c.stated_size),
         intVar(cat(cat(PARTITION_ENTRY, {6}), idx), c.element)});
    ASSERT_EQ(1u, r.partitions.size());
    EXPECT_EQ("00:01", r.partitions[0].getPartitionKey());
    EXPECT_EQ(c.members, r.partitions[0].getMembers().size()) << c.stated_size << "/" << c.element;
    if (c.members > 0) {
      EXPECT_EQ(24, r.partitions[0].getMembers()[0].getPortNum());
    }
  }
}

TEST_F(RecordsTest, RowsAssembledByIndexNotPosition) {
  // Card table: 3 columns x 4 rows, column after column, with the middle
  // row's slot missing and the rows of the last column out of order.
  VarList vars;
  for (oid row : {1, 2, 3, 4}) {
    if (row != 2) vars.push_back(intVar(cat(CARD_ENTRY, {1, row}), static_cast<long>(row)));
  }
  for (oid row : {1, 2, 3, 4})
    vars.push_back(strVar(cat(CARD_ENTRY, {10, row}), "card" + std::to_string(row)));
  vars.push_back(exceptionVar(cat(CARD_ENTRY, {10, 9}), SNMP_NOSUCHINSTANCE));
  // Reversed on purpose for the index check: pairing by position would give fru4 to the card in
  // slot 1.
  for (oid row : {4, 3, 2, 1})
    vars.push_back(strVar(cat(CARD_ENTRY, {14, row}), "fru" + std::to_string(row)));
  vars.push_back(exceptionVar(cat(CARD_ENTRY, {20, 9}), SNMP_ENDOFMIBVIEW));
  SessionResult r;
  EXPECT_EQ(0, r.parseCardInfo(vars));
  // Records stand in the order in which their index first appears. Column 1 brings rows 1, 3 and
  // 4; row 2 first shows up in column 10 and so lands last. The exception values for row 9 add no
  // record, hence four.
  ASSERT_EQ(4u, r.cards.size());
  EXPECT_EQ(1, r.cards[0].getSlotId());
  EXPECT_EQ("fru1", r.cards[0].getFruNum());
  EXPECT_EQ(3, r.cards[1].getSlotId());
  EXPECT_EQ("fru3", r.cards[1].getFruNum());
  EXPECT_EQ(4, r.cards[2].getSlotId());
  EXPECT_EQ(-1, r.cards[3].getSlotId());  // row 2: slot missing, not shifted
  EXPECT_EQ("fru2", r.cards[3].getFruNum());
  EXPECT_NE(std::string::npos, r.cards[3].dumpInfo().find("product name=card2"));

  // An empty list changes nothing; variables of other tables make no record.
  EXPECT_EQ(0, r.parseCardInfo({}));
  EXPECT_EQ(0, r.parseFanInfo({intVar(cat(CARD_ENTRY, {1, 1}), 1)}));
  EXPECT_TRUE(r.fans.empty());
}

TEST_F(RecordsTest, PortColumnsByIndexAndEmptyColumn) {
  // The row index is 17 numbers: 254, 128 and six zeros for the prefix, eight for the GUID, then
  // the port.
  auto col = [](oid c, oid port) {
    return cat(PORT_ENTRY, {c, 254, 128, 0, 0, 0, 0, 0, 0, 0, 2, 0xC9, 0, 0, 0, 0, 1, port});
  };
  std::vector<unsigned char> g = {0, 2, 0xC9, 0, 0, 0, 0, 1};
  // One list per column, in the argument order of parsePortInfo: 2, 3, 11, 13, 12, 15, 16 and 6,
  // so column 13 comes before 12. List 5 gets its single entry after the loop, and list 7 stays
  // empty unless base_lid is set.
  auto lists = [&](bool base_lid) {
    std::vector<VarList> l(8);
    for (oid port : {1, 2}) {
      l[0].push_back(bytesVar(col(2, port), g));
      l[1].push_back(intVar(col(3, port), static_cast<long>(port)));
      l[2].push_back(intVar(col(11, port), 3));
      l[3].push_back(intVar(col(13, port), 2));
      l[4].push_back(intVar(col(12, port), 3));
      l[6].push_back(intVar(col(16, port), 5));
      if (base_lid)
        l[7].push_back(bytesVar(col(6, port), {0x00, static_cast<unsigned char>(0x10 + port)}));
    }
    l[5].push_back(intVar(col(15, 2), 5));  // port 1's state is missing
    return l;
  };
  SessionResult r;
  auto l = lists(false);
  EXPECT_EQ(0, r.parsePortInfo(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]));
  EXPECT_TRUE(r.ports.empty());  // the base-LID column was empty
  l = lists(true);
  r.parsePortInfo(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7]);
  ASSERT_EQ(2u, r.ports.size());
  EXPECT_EQ("00:02:C9:00:00:00:00:01", r.ports[0].getGuid());
  // Port 2's state is the first entry of its list, yet it must reach port 2 by index. Port 1, with
  // no entry, reports NO_PORT_STATE_CHANGE.
  EXPECT_EQ(NO_PORT_STATE_CHANGE, r.ports[0].getPortState());
  EXPECT_EQ(RESERVED_PORT_STATE, r.ports[1].getPortState());
  EXPECT_EQ(2, r.ports[1].getIfIndex());
  EXPECT_EQ("00:12", r.ports[1].getBaseLID());
  EXPECT_EQ(LINKUP, r.ports[1].getPortPhyState());
}

TEST(RecordConversions, StatusTables) {
  SessionResult r;
  // This test does not use the RecordsTest fixture, so it has to pin the options itself before
  // values are parsed.
  quorl::snmp::pinPrintOptions();
  const std::vector<oid> sensor = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 4, 1, 1};
  // Status 2 is refined by the code: 1 to 5 each choose a state, while 0 and 6 fall to unknown.
  // Status 3 gives down even with code 9, and status 4 gives failure with code 1. Status 1 stays
  // unknown with that same code, which means normal under status 2.
  struct SensorCase {
    long status;
    long code;
    eEnvStatus expect;
  } sensors[] = {{2, 1, ENV_STATUS_NORMAL},        {2, 2, ENV_STATUS_WARNING_TEMP},
                 {2, 3, ENV_STATUS_CUR_ALERT},     {2, 4, ENV_STATUS_VOLT_ALERT},
                 {2, 5, ENV_STATUS_CRITICAL_TEMP}, {2, 0, ENV_STATUS_UNKNOWN},
                 {2, 6, ENV_STATUS_UNKNOWN},       {3, 9, ENV_STATUS_DOWN},
                 {4, 1, ENV_STATUS_FAILURE},       {1, 1, ENV_STATUS_UNKNOWN}};
  VarList vars;
  oid row = 1;
  for (const SensorCase& c : sensors) {
    vars.push_back(intVar(cat(sensor, {3, row}), c.status));
    vars.push_back(intVar(cat(sensor, {5, row}), c.code));
    ++row;
  }
  r.parseSensorInfo(vars);
  ASSERT_EQ(std::size(sensors), r.sensors.size());
  for (size_t i = 0; i < r.sensors.size(); ++i) {
    EXPECT_EQ(sensors[i].expect, r.sensors[i].getOperStatus()) << i;
  }

  const std::vector<oid> power = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 3, 1, 1};
  struct TypeCase {
    long type;
    const char* text;
  } types[] = {{1, "unknown"}, {2, "ac"}, {3, "dc"}, {0, "error"}, {4, "error"}, {-1, "error"}};
  vars.clear();
  row = 1;
  for (const TypeCase& c : types) vars.push_back(intVar(cat(power, {2, row++}), c.type));
  r.parsePowerSupplyInfo(vars);
  // A type outside 1 to 3 still makes a record, with error as its text. That includes -1, the
  // value that marks an unset field in the reader tests.
  ASSERT_EQ(std::size(types), r.powers.size());
  for (size_t i = 0; i < r.powers.size(); ++i)
    EXPECT_EQ(types[i].text, r.powers[i].getPowerSupplyType());

  const std::vector<oid> node = {1, 3, 6, 1, 3, 117, 1, 2, 1, 1};
  // Both rows carry column 5 alone, which leaves the second node PARTIAL. Type 2 maps to SW, and 5
  // falls to UNKNOWN.
  r.parseNodeInfo({intVar(cat(node, {5, 1}), 5), intVar(cat(node, {5, 2}), 2)});
  ASSERT_EQ(2u, r.nodes.size());
  EXPECT_EQ(UNKNOWN, r.nodes[0].getNodeType());
  EXPECT_EQ(SW, r.nodes[1].getNodeType());
  EXPECT_EQ(PARTIAL, r.nodes[1].getExploreState());
}
