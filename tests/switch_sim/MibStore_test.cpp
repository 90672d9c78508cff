// Unit tests of the simulated switch's object table: fixture parsing and the
// SET rules (writable objects, RowStatus tables, all or nothing, the
// partition and counter-reset effects).
#include "MibStore.h"

#include <gtest/gtest.h>

#include "SwitchRules.h"

namespace quorl {
namespace switchsim {
namespace {

// A bad OID marks the test as failed but does not stop it, since EXPECT is used in a function that
// returns a value.
Oid oid(const std::string& text) {
  Oid o;
  EXPECT_TRUE(parseOid(text, o)) << text;
  return o;
}

VarBind var(const std::string& name, Value v) {
  return VarBind{oid(name), v};
}
Value integer(int64_t v) {
  return Value::makeInteger(v);
}
Value octets(const std::string& s) {
  return Value::makeOctets(s);
}

// Six objects, deliberately not in OID order, and one table. The table line names status column 5
// and an index of 4 sub-identifiers, then its columns: 1 is filled from the index, 5 has no
// default and 6 starts at 1. It adds no object until a row is created.
const char* kFixture =
    "# a small switch\n"
    ".1.3.6.1.2.1.1.5.0 rw STRING sw 1 \n"
    ".1.3.6.1.2.1.1.1.0 ro STRING descr\n"
    ".1.3.6.1.2.1.1.3.0 ro TimeTicks 77\n"
    ".1.3.6.1.2.1.2.2.1.7.65 rw INTEGER 1\n"
    ".1.3.6.1.4.1.6203.1.2.13.6.0 ro Counter64 18446744073709551615\n"
    ".1.3.6.1.4.1.6203.1.2.13.7.0 ro HEX 02:11:22:33:44:55\n"
    "@table .1.3.6.1.4.1.6203.1.1.3.1.1 5 4 1:ro:IpAddress:=index 5:rw:INTEGER:- "
    "6:rw:INTEGER:1\n";

TEST(MibStore, LoadsObjectsInOrderWithExactValues) {
  MibStore s;
  std::string error;
  ASSERT_TRUE(s.loadText(kFixture, error)) << error;
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s.find(oid(".1.3.6.1.2.1.1.5.0"))->value.octets, "sw 1 ");  // blanks kept
  EXPECT_EQ(s.find(oid(".1.3.6.1.4.1.6203.1.2.13.7.0"))->value.octets,
            std::string("\x02\x11\x22\x33\x44\x55", 6));
  // The largest unsigned 64-bit value shows that the whole counter range survives loading; the
  // cast makes the comparison unsigned.
  EXPECT_EQ(static_cast<uint64_t>(s.find(oid(".1.3.6.1.4.1.6203.1.2.13.6.0"))->value.integer),
            18446744073709551615ull);
  Oid next;
  // The fixture lists 1.5.0 before 1.1.0, yet the successor of 1.1.0 is 1.3.0: the walk follows
  // OID order, not file order. After the last object there is no successor.
  ASSERT_NE(s.findNext(oid(".1.3.6.1.2.1.1.1.0"), next), nullptr);
  EXPECT_EQ(formatOid(next), ".1.3.6.1.2.1.1.3.0");
  EXPECT_EQ(s.findNext(oid(".1.3.6.1.4.1.6203.1.2.13.7.0"), next), nullptr);
  // Starts at the first OID but passes over the whole subtree of the second, so the system group
  // is skipped and the interface object comes next.
  ASSERT_NE(s.findNextOutside(oid(".1.3.6.1.2.1"), oid(".1.3.6.1.2.1.1"), next), nullptr);
  EXPECT_EQ(formatOid(next), ".1.3.6.1.2.1.2.2.1.7.65");
}

TEST(MibStore, MalformedLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* text;
    const char* where;
  };
  const Case cases[] = {
      {".1.3.6 ro INTEGER x\n", "line 1"},
      {"# c\n.1.3.6 xx INTEGER 1\n", "line 2"},
      {".1..3 ro INTEGER 1\n", "line 1"},
      {".1.3 ro INTEGER 99999999999\n", "line 1"},
      {".1.3 ro IpAddress 1.2.3\n", "line 1"},
      {".1.3 ro HEX ABC\n", "line 1"},
      {".1.3 ro BOGUS 1\n", "line 1"},
      {"@table .1.3 9 4 1:ro:INTEGER:1\n", "line 1"},  // no status column
  };
  for (const Case& c : cases) {
    MibStore s;
    // One good object is loaded first, so that a failed load would have something to damage.
    std::string keep = ".1.3.6.1 ro INTEGER 1\n";
    std::string error;
    ASSERT_TRUE(s.loadText(keep, error));
    EXPECT_FALSE(s.loadText(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.where), std::string::npos) << error;
    EXPECT_EQ(s.size(), 1u) << "a failed load leaves the store as it was";
  }
}

// Each case runs on a freshly loaded store, so no case sees another's rows. The expected index is
// the position of the refused variable counted from 1, or 0 when the request succeeds.
TEST(MibStore, SetFollowsTheAccessAndTypeRules) {
  struct Case {
    std::vector<VarBind> vars;
    int status;
    int index;
  };
  const std::string tr = ".1.3.6.1.4.1.6203.1.1.3.1.1";
  // In the table, column 5 is the RowStatus: 4 creates a row, 6 destroys it, 1 means active and 3
  // is not a value a request may set. Writing column 6 of a row that does not exist does not
  // create it, and setting such a row active is inconsistent.
  const Case cases[] = {
      {{var(".1.3.6.1.2.1.1.5.0", octets("new"))}, kNoError, 0},
      {{var(".1.3.6.1.2.1.1.1.0", octets("x"))}, kNotWritable, 1},
      {{var(".1.3.6.1.2.1.1.99.0", integer(1))}, kNotWritable, 1},
      {{var(".1.3.6.1.2.1.1.5.0", integer(1))}, kWrongType, 1},
      {{var(tr + ".5.10.0.0.1", integer(4)), var(tr + ".6.10.0.0.1", integer(1))}, kNoError, 0},
      {{var(tr + ".5.10.0.0.1", integer(3))}, kWrongValue, 1},
      {{var(tr + ".6.10.0.0.2", integer(1))}, kNoCreation, 1},
      {{var(tr + ".5.10.0.0.3", integer(1))}, kInconsistentValue, 1},
      {{var(tr + ".5.10.0.0.4", integer(6))}, kNoError, 0},  // destroying nothing is fine
  };
  for (const Case& c : cases) {
    MibStore s;
    std::string error;
    ASSERT_TRUE(s.loadText(kFixture, error));
    SetResult r = s.applySet(c.vars);
    EXPECT_EQ(r.status, c.status) << formatOid(c.vars[0].name);
    EXPECT_EQ(r.index, c.index) << formatOid(c.vars[0].name);
  }
}

TEST(MibStore, RowStatusCreatesAndDestroysWholeRows) {
  MibStore s;
  std::string error;
  ASSERT_TRUE(s.loadText(kFixture, error));
  const std::string tr = ".1.3.6.1.4.1.6203.1.1.3.1.1";
  ASSERT_EQ(s.applySet({var(tr + ".5.10.0.0.1", integer(4))}).status, kNoError);
  EXPECT_EQ(s.find(oid(tr + ".1.10.0.0.1"))->value.octets, std::string("\x0a\x00\x00\x01", 4));
  // The request wrote 4 (create), but the row reads back as 1.
  EXPECT_EQ(s.find(oid(tr + ".5.10.0.0.1"))->value.integer, 1);  // active
  EXPECT_EQ(s.find(oid(tr + ".6.10.0.0.1"))->value.integer, 1);  // default
  // Creating it again is refused and changes nothing.
  EXPECT_EQ(s.applySet({var(tr + ".5.10.0.0.1", integer(4))}).status, kInconsistentValue);
  // Destroy the row and create another one in one request.
  SetResult r =
      s.applySet({var(tr + ".5.10.0.0.1", integer(6)), var(tr + ".5.10.0.0.2", integer(4)),
                  var(tr + ".6.10.0.0.2", integer(7))});
  // The new row's column 6 holds the 7 from the same request instead of its default 1, and the old
  // row is gone with its index column.
  ASSERT_EQ(r.status, kNoError);
  EXPECT_EQ(s.find(oid(tr + ".1.10.0.0.1")), nullptr);
  EXPECT_EQ(s.find(oid(tr + ".5.10.0.0.1")), nullptr);
  EXPECT_EQ(s.find(oid(tr + ".6.10.0.0.2"))->value.integer, 7);
}

// The first two variables would succeed alone; the third is read-only. Neither the changed name
// nor the new row may remain.
TEST(MibStore, AFailingVariableLeavesTheWholeRequestUndone) {
  MibStore s;
  std::string error;
  ASSERT_TRUE(s.loadText(kFixture, error));
  SetResult r = s.applySet({var(".1.3.6.1.2.1.1.5.0", octets("changed")),
                            var(".1.3.6.1.4.1.6203.1.1.3.1.1.5.10.0.0.9", integer(4)),
                            var(".1.3.6.1.2.1.1.1.0", octets("refused"))});
  EXPECT_EQ(r.status, kNotWritable);
  EXPECT_EQ(r.index, 3);
  EXPECT_EQ(s.find(oid(".1.3.6.1.2.1.1.5.0"))->value.octets, "sw 1 ");
  EXPECT_EQ(s.find(oid(".1.3.6.1.4.1.6203.1.1.3.1.1.5.10.0.0.9")), nullptr);
}

TEST(SwitchRules, PartitionActionsChangeThePartitionTable) {
  const std::string cfg = ".1.3.6.1.3.117.1.15.2";
  std::string fixture;
  for (const char* line :
       {".1.0 rw HEX FE80000000000000", ".2.0 rw HEX 0000", ".3.0 rw INTEGER 1",
        ".5.0 rw HEX 0000000000000000", ".6.0 rw INTEGER 0", ".7.0 rw INTEGER 2"}) {
    // The scalars have to exist beforehand because applySet refuses a variable it does not know.
    // No partition row is loaded; the actions create them.
    fixture += cfg + line + "\n";
  }
  MibStore s;
  std::string error;
  ASSERT_TRUE(s.loadText(fixture, error)) << error;
  // The length is given because the zero bytes would otherwise end the string early.
  const std::string prefix("\xFE\x80\0\0\0\0\0\0", 8);
  const std::string guidA("\x00\x11\x22\x33\x44\x55\x66\x77", 8);
  const std::string guidB("\x00\x11\x22\x33\x44\x55\x66\x78", 8);
  // Sends one action the way a request is handled: check the values, store the scalars, then let
  // SwitchRules::apply carry the action over to the partition table. `what` is 2 create, 3 remove,
  // 4 assign, 5 drop.
  auto action = [&](int what, const std::string& guid, int port, int type) {
    std::vector<VarBind> vars = {
        var(cfg + ".2.0", octets("\x7f\xff")), var(cfg + ".1.0", octets(prefix)),
        var(cfg + ".3.0", integer(what)),      var(cfg + ".5.0", octets(guid)),
        var(cfg + ".6.0", integer(port)),      var(cfg + ".7.0", integer(type))};
    ASSERT_EQ(SwitchRules::check(vars).status, kNoError);
    ASSERT_EQ(s.applySet(vars).status, kNoError);
    SwitchRules::apply(s, vars);
  };
  bool exists = false;
  action(2, guidA, 0, 2);  // create
  // An empty list alone could also mean that there is no such partition; `exists` tells the two
  // apart.
  EXPECT_TRUE(SwitchRules::readPartition(s, prefix, 0x7fff, exists).empty());
  EXPECT_TRUE(exists);
  // The row's pKey sits in the index: ...127.255.1
  EXPECT_NE(s.find(oid(".1.3.6.1.3.117.1.15.1.1.4.254.128.0.0.0.0.0.0.127.255.1")), nullptr);
  action(4, guidA, 1, 1);  // assign
  action(4, guidB, 2, 2);
  action(4, guidA, 1, 1);  // assigning again does not double it
  // Each member is 10 bytes: 8 of GUID, then the port and the membership type. They come back in
  // the order they were assigned.
  std::vector<std::string> members = SwitchRules::readPartition(s, prefix, 0x7fff, exists);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0], guidA + std::string("\x01\x01", 2));
  EXPECT_EQ(members[1], guidB + std::string("\x02\x02", 2));
  // Column 5 holds the length of the member list in bytes: 2 members of 10 bytes make 20.
  EXPECT_EQ(s.find(oid(".1.3.6.1.3.117.1.15.1.1.5.254.128.0.0.0.0.0.0.127.255.1"))->value.integer,
            20);
  action(5, guidA, 1, 1);  // drop
  ASSERT_EQ(SwitchRules::readPartition(s, prefix, 0x7fff, exists).size(), 1u);
  // guidB is still a member here, so removing a partition does not require it to be empty.
  action(3, guidA, 0, 2);  // remove
  SwitchRules::readPartition(s, prefix, 0x7fff, exists);
  EXPECT_FALSE(exists);
  EXPECT_EQ(SwitchRules::check({var(cfg + ".3.0", integer(9))}).status, kWrongValue);
}

TEST(SwitchRules, LongMemberListsSpreadOverRows) {
  MibStore s;
  const std::string prefix("\xFE\x80\0\0\0\0\0\0", 8);
  std::vector<std::string> members;
  // 70 members of 10 bytes are 700 bytes. The first GUID is all zero bytes, so the list has to be
  // handled by length, not as C text.
  for (int i = 0; i < 70; ++i) members.push_back(std::string(8, static_cast<char>(i)) + "\x01\x01");
  SwitchRules::writePartition(s, prefix, 0x0002, members, true);
  bool exists = false;
  EXPECT_EQ(SwitchRules::readPartition(s, prefix, 2, exists), members);
  // The last index part numbers the rows: the 700 bytes reach row 3 and there is no row 4.
  EXPECT_NE(s.find(oid(".1.3.6.1.3.117.1.15.1.1.4.254.128.0.0.0.0.0.0.0.2.3")), nullptr);
  EXPECT_EQ(s.find(oid(".1.3.6.1.3.117.1.15.1.1.4.254.128.0.0.0.0.0.0.0.2.4")), nullptr);
  // Writing an empty list with false clears every row of the partition, including the continuation
  // rows, and leaves the store empty.
  SwitchRules::writePartition(s, prefix, 0x0002, {}, false);
  EXPECT_EQ(s.size(), 0u);
}

}  // namespace
}  // namespace switchsim
}  // namespace quorl
