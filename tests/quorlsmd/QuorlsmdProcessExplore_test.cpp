// Golden explore replies: switches described as text fixtures, loaded into
// the explore result by the container's own parsers, and their replies
// compared byte for byte with golden files kept in a readable dump form.
// QUORL_UPDATE_GOLDEN=1 rewrites the golden files (review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ExploreFixture.h"
#include "ExploreReplyDump.h"
#include "FuzzSeeds.h"
#include "FuzzSmd.h"
#include "Quorlsmd.h"
#include "TestRoot.h"

using namespace quorl::test;

namespace {

// The fixture lines want HEX values as byte pairs with blanks between, so 00:02:C9 becomes "00 02
// C9". The constants below keep the colon form because index17() splits on the colons.
std::string hexGuid(const std::string& colon) {
  std::string out;
  for (char c : colon) out += c == ':' ? ' ' : c;
  return out;
}

// Builds the row part of an OID for tables indexed by prefix, GUID and port: 8 + 8 + 1 = 17
// sub-identifiers. The result starts with a dot, so callers append it directly to a column. HCA_A,
// port 1, gives .254.128.0.0.0.0.0.0.0.2.85.0.0.0.10.1.1.
std::string index17(const std::string& prefix, const std::string& guid, int port) {
  std::string out;
  for (const std::string& g : {prefix, guid}) {
    std::stringstream in(g);
    std::string piece;
    while (std::getline(in, piece, ':')) {
      // The pieces are hex text but sub-identifiers are written in decimal, hence base 16: "FE"
      // becomes .254 and "0A" becomes .10.
      out += "." + std::to_string(std::strtoul(piece.c_str(), nullptr, 16));
    }
  }
  return out + "." + std::to_string(port);
}

const char* PREFIX = "FE:80:00:00:00:00:00:00";
const char* SW_GUID = "00:02:C9:00:00:00:01:01";
const char* HCA_A = "00:02:55:00:00:00:0A:01";
const char* HCA_B = "00:02:55:00:00:00:0B:01";

// A switch with one subnet manager in mode `sm_mode`, two cards (slots 1
// and 9), two supplies, four fans, one sensor and three ports.
std::string switchFixture(const std::string& product, int sm_mode, const std::string& sys_name) {
  // Each line is an OID, a type word and a value. Other tests replace whole lines of this text or
  // put overriding lines before it, so changing a value here can break them as well as the golden
  // files.
  const std::string TS = "1.3.6.1.4.1.6203.1";
  const std::string SM = "1.3.6.1.3.117.1";
  std::string f;
  auto add = [&f](const std::string& line) { f += line + "\n"; };
  add(TS + ".2.13.1.0 STRING " + product);
  add(TS + ".2.13.2.0 STRING S1");
  add(TS + ".2.13.3.0 STRING PCA-1");
  add(TS + ".2.13.4.0 STRING ASM-1");
  add(TS + ".2.13.5.0 STRING FRU-1");
  add(TS + ".2.13.6.0 COUNTER64 1234");
  add(TS + ".2.13.7.0 HEX 02 11 22 33 44 55");
  add("1.3.6.1.2.1.1.3.0 TIMETICKS 123456");
  add("1.3.6.1.2.1.1.5.0 STRING " + sys_name);
  add(TS + ".1.4.1.0 STRING 12/21/2026");
  add(TS + ".1.4.2.0 STRING 23:50:00");
  add(TS + ".3.1.1.2.1 STRING 4.1.0-2.4.1");
  add(TS + ".3.1.1.3.1 STRING flash");
  const std::string sm = SM + ".1.1.1.";
  add(sm + "1.1 HEX " + hexGuid(PREFIX));
  add(sm + "2.1 HEX " + hexGuid(SW_GUID));
  add(sm + "3.1 INTEGER 5");
  add(sm + "5.1 INTEGER 1");
  // The mode decides which kind of switch the fixture describes: the tests pass 2 for a switch
  // standing alone and 3 when masterFixture() is appended.
  add(sm + "6.1 INTEGER " + std::to_string(sm_mode));
  add(sm + "14.1 INTEGER 0");
  // Card columns are written as column.slot. Slot 9 gets only some of the columns that slot 1 has,
  // so the reply is also built from a card row with values absent.
  const std::string card = TS + ".2.5.1.1.";
  add(card + "1.1 INTEGER 1");
  add(card + "9.1 HEX " + hexGuid(SW_GUID));
  add(card + "11.1 STRING SN-C1");
  add(card + "14.1 STRING FN-C1");
  add(card + "17.1 INTEGER 1");
  add(card + "19.1 STRING none");
  add(card + "1.9 INTEGER 9");
  add(card + "14.9 STRING FN-C9");
  add(card + "17.9 INTEGER 2");
  add(TS + ".4.4.1.1.1 HEX " + hexGuid(SW_GUID));
  add(TS + ".4.4.1.2.1 INTEGER 1");
  add(TS + ".4.4.1.3.1 INTEGER 2");
  // The port number is the index less 64: 65 and 66 are ports 1 and 2, and 197 is port 133.
  for (int x : {65, 66, 197}) {
    const std::string i = "." + std::to_string(x);
    add(TS + ".4.6.1.1" + i + " INTEGER " + std::to_string(x));
    add(TS + ".4.6.1.2" + i + " HEX " + hexGuid(SW_GUID));
    add(TS + ".4.6.1.3" + i + " INTEGER " + std::to_string(x - 64));
  }
  // Rows of the standard interfaces table, matched to the ports above by index. Column 7 is the
  // administrative status, up (1) for 65 and down (2) for 66. Index 197 has no row here, so one
  // port comes without interface data.
  for (int x : {65, 66}) {
    add("1.3.6.1.2.1.2.2.1.1." + std::to_string(x) + " INTEGER " + std::to_string(x));
    add("1.3.6.1.2.1.2.2.1.7." + std::to_string(x) + " INTEGER " + std::to_string(x == 65 ? 1 : 2));
  }
  for (int n : {1, 2}) {
    const std::string p = TS + ".2.3.1.1.";
    const std::string i = "." + std::to_string(n);
    add(p + "1" + i + " INTEGER " + std::to_string(n));
    add(p + "2" + i + " INTEGER 2");
    // The two supplies differ in this column, so that a reply mixing up their rows would not match
    // its golden file.
    add(p + "3" + i + " INTEGER " + std::to_string(n == 1 ? 2 : 3));
    add(p + "5" + i + " INTEGER 48");
    add(p + "7" + i + " STRING SN-P" + std::to_string(n));
    add(p + "10" + i + " STRING FN-P" + std::to_string(n));
    add(p + "12" + i + " INTEGER 1");
    add(p + "14" + i + " STRING none");
  }
  for (int n : {1, 2, 3, 4}) {
    const std::string p = TS + ".2.2.1.1.";
    const std::string i = "." + std::to_string(n);
    add(p + "1" + i + " INTEGER " + std::to_string(n));
    add(p + "2" + i + " INTEGER 2");
    add(p + "4" + i + " STRING SN-F" + std::to_string(n));
    add(p + "7" + i + " STRING FN-F" + std::to_string(n));
    add(p + "9" + i + " INTEGER 5000");
    // Columns 10 and 12 hold the values of a fan without a fault. PostStatusRules overrides them
    // one fan at a time and expects the post status to change from 1 to 2.
    add(p + "10" + i + " INTEGER 1");
    add(p + "12" + i + " STRING none");
  }
  const std::string s = TS + ".2.4.1.1.";
  add(s + "1.1 INTEGER 1");
  add(s + "2.1 INTEGER 1");
  add(s + "3.1 INTEGER 2");
  add(s + "4.1 INTEGER 35");
  add(s + "5.1 INTEGER 1");
  return f;
}

// The master's view of a small fabric: the switch chip and two HCAs, two
// links both ways, two partitions.
std::string masterFixture() {
  const std::string SM = "1.3.6.1.3.117.1";
  const std::string TS = "1.3.6.1.4.1.6203.1";
  std::string f;
  auto add = [&f](const std::string& line) { f += line + "\n"; };
  struct Node {
    const char* guid;
    int type;
    int ports;
  } nodes[] = {{SW_GUID, 2, 24}, {HCA_A, 1, 2}, {HCA_B, 1, 2}};
  // This table is indexed by a plain running row number, 1 to 3 in the order of the array, unlike
  // the port and link tables below, whose index carries the GUID and port.
  int row = 1;
  for (const Node& n : nodes) {
    const std::string i = "." + std::to_string(row++);
    add(SM + ".2.1.1.1" + i + " HEX " + hexGuid(PREFIX));
    add(SM + ".2.1.1.2" + i + " HEX " + hexGuid(n.guid));
    add(SM + ".2.1.1.5" + i + " INTEGER " + std::to_string(n.type));
    add(SM + ".2.1.1.6" + i + " INTEGER " + std::to_string(n.ports));
    add(SM + ".2.1.1.14" + i + " HEX " + hexGuid(n.guid));
  }
  struct Port {
    const char* guid;
    int port;
    int lid;
  } ports[] = {{SW_GUID, 1, 1}, {SW_GUID, 32, 1}, {HCA_A, 1, 0x1A}, {HCA_B, 1, 0x1B}};
  for (const Port& p : ports) {
    // The row index repeats the prefix, GUID and port that columns 1 to 3 carry as values. Both
    // come from the same struct entry, so they cannot drift apart.
    const std::string i = index17(PREFIX, p.guid, p.port);
    const std::string c = SM + ".4.1.1.";
    add(c + "1" + i + " HEX " + hexGuid(PREFIX));
    add(c + "2" + i + " HEX " + hexGuid(p.guid));
    add(c + "3" + i + " INTEGER " + std::to_string(p.port));
    char lid[8];
    // Four hex digits make a two-byte value with the high byte first: 0x1A is written 001A. The
    // buffer has room for the digits and the ending NUL.
    std::snprintf(lid, sizeof(lid), "%04X", p.lid);
    add(c + "6" + i + " HEX " + lid);
    add(c + "11" + i + " INTEGER 3");
    add(c + "12" + i + " INTEGER 3");
    add(c + "13" + i + " INTEGER 2");
    add(c + "15" + i + " INTEGER 4");
    add(c + "16" + i + " INTEGER 5");
  }
  // Each link is entered once from either end: switch port 32 to HCA B port 1, and HCA B port 1
  // back to switch port 32. The remote type uses the same codes as the node table, 2 for the
  // switch and 1 for an HCA. A new link needs both entries.
  struct Link {
    const char* local;
    int lport;
    const char* remote;
    int rport;
    int rtype;
  } links[] = {{SW_GUID, 1, HCA_A, 1, 1},
               {SW_GUID, 32, HCA_B, 1, 1},
               {HCA_A, 1, SW_GUID, 1, 2},
               {HCA_B, 1, SW_GUID, 32, 2}};
  for (const Link& l : links) {
    const std::string i = index17(PREFIX, l.local, l.lport);
    const std::string c = TS + ".4.7.1.";
    add(c + "1" + i + " HEX " + hexGuid(PREFIX));
    add(c + "2" + i + " HEX " + hexGuid(l.local));
    add(c + "3" + i + " INTEGER " + std::to_string(l.lport));
    add(c + "5" + i + " HEX " + hexGuid(l.remote));
    add(c + "6" + i + " INTEGER " + std::to_string(l.rport));
    add(c + "7" + i + " INTEGER " + std::to_string(l.rtype));
  }
  // Partition 7f:ff: HCA A port 1 full, HCA B port 1 limited; 00:02: HCA A
  // port 1 limited.
  auto member = [](const char* guid, int port, int type) {
    // One member is ten bytes: the eight of the GUID, then port and membership type. HCA A, port
    // 1, full gives "00 02 55 00 00 00 0A 01 01 01 ". The blank at the end lets members be joined
    // with a plain +.
    return hexGuid(guid) + " " + [&] {
      char b[8];
      std::snprintf(b, sizeof(b), "%02X %02X", port, type);
      return std::string(b);
    }() + " ";
  };
  // The index spells the partition key as two decimal bytes before the last number: .127.255 is
  // 7f:ff and .0.2 is 00:02. The count must agree with the members in the vector, as the length is
  // worked out from it.
  struct Part {
    const char* index;
    std::string vec;
    int count;
  } parts[] = {{".127.255.1", member(HCA_A, 1, 1) + member(HCA_B, 1, 0), 2},
               {".0.2.1", member(HCA_A, 1, 0), 1}};
  for (const Part& p : parts) {
    const std::string c = SM + ".15.1.1.";
    add(c + "1" + p.index + " HEX " + hexGuid(PREFIX));
    add(c + "2" + p.index + " INTEGER 1");
    add(c + "4" + p.index + " HEX " + p.vec);
    // Length in bytes of the member vector, at ten bytes a member: 20 for the first partition and
    // 10 for the second. The next column is the size of one member.
    add(c + "5" + p.index + " INTEGER " + std::to_string(p.count * 10));
    add(c + "6" + p.index + " INTEGER 10");
  }
  add(SM + ".15.2.1.0 INTEGER 4");
  return f;
}

// Takes a fixture text through the parsers and the reply builder, and compares the outcome with a
// stored file. Members are constructed in order and destroyed in reverse, so the test root exists
// before the daemon and outlives it.
class ExploreReplyTest : public ::testing::Test {
 protected:
  // Golden file compare: the dump of the reply and its bytes.
  void expectGolden(const std::string& name, const std::string& reply) {
    // The dump makes a difference readable, and the hex lines catch byte differences the dump
    // might not show.
    const std::string text = dumpExploreReply(reply) + "--- bytes ---\n" + hexLines(reply);
    const std::string path = std::string(QUORL_SOURCE_DIR) + "/tests/quorlsmd/golden/" + name;
    // In update mode the file is written in the source tree and nothing is compared, so this check
    // cannot fail in such a run. Other expectations of the test still apply.
    const char* update = std::getenv("QUORL_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
      std::ofstream(path) << text;
      return;
    }
    // A golden file that cannot be opened reads as empty text. The built text has at least the
    // separator line, so the comparison then fails instead of passing unnoticed.
    std::ifstream in(path);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(golden.str(), text) << "reply " << name << " as built:\n" << dumpExploreReply(reply);
  }

  // Each call uses a Session of its own, so a test can build several replies from one daemon. The
  // LED state is not part of the fixture text and is set directly, after the fixture is loaded.
  std::string fullReply(const std::string& fixture, eChassisLedState led = LED_NON_FLASHING) {
    Session session(daemon.trace(), "TEST");
    fillFromFixture(*session.getResultPtr(), fixture);
    session.getResultPtr()->led_state = led;
    return daemon.buildExploreReply(session);
  }

  TestRoot root;
  Quorlsmd daemon;
};

}  // namespace

TEST_F(ExploreReplyTest, StandbySubnetManagerSwitch) {
  expectGolden("standby_7391.txt", fullReply(switchFixture("7391-123", 2, "sw-a")));
}

TEST_F(ExploreReplyTest, MasterSwitchOfSmallFabric) {
  std::string reply =
      fullReply(switchFixture("QSX7008", 3, "sw-master") + masterFixture(), LED_FLASHING);
  expectGolden("master_qsx7008.txt", reply);
  // The master sections follow the switch's own, once.
  EXPECT_EQ(1u, [&] {
    // Counts the places where an SMNODE section starts with the switch's GUID. The HCA GUIDs begin
    // with 00:02:55 and do not match. Searching on from p + 1 keeps the loop from finding the same
    // place again.
    size_t n = 0;
    for (size_t p = reply.find("[SMNODE] NODEGUID 00:02:C9"); p != std::string::npos;
         p = reply.find("[SMNODE] NODEGUID 00:02:C9", p + 1)) {
      ++n;
    }
    return n;
  }());
}

TEST_F(ExploreReplyTest, ModelCodeRules) {
  struct Case {
    const char* product;
    const char* golden;
    const char* model_line;
    const char* box_line;
  } cases[] = {
      {"7391-xyz", "model_7391.txt", "BOXMODEL \"xyz\"", "BOXLOCCODE \"U7391.xyz.S1\""},
      {"SW-VR120-A", "model_vr.txt", "BOXMODEL \"120\"", "BOXLOCCODE \"USW-VR120-A.S1\""},
      {"QSX7000", "model_qsx7000.txt", "BOXMODEL \"700\"", "BOXLOCCODE \"UQSX7000.S1\""},
      {"QSX7008X", "model_qsx7008.txt", "BOXMODEL \"708\"", "BOXLOCCODE \"UQSX7008X.S1\""},
      {"XYZ", "model_other.txt", "BOXMODEL \"###\"", "BOXLOCCODE \"UXYZ.S1\""},
      // Nothing after the machine type: an empty model, left out.
      {"7391", "model_7391_bare.txt", "BACKPLANE", "BOXLOCCODE \"U7391.S1\""},
  };
  for (const Case& c : cases) {
    std::string reply = fullReply(switchFixture(c.product, 2, "sw-a"));
    std::string dump = dumpExploreReply(reply);
    // Position 0 is required: the model line must open the dump. For the bare 7391 the dump opens
    // with BACKPLANE instead, which shows that no model line was written. The location code may
    // stand anywhere.
    EXPECT_EQ(0u, dump.find(c.model_line)) << c.product << "\n" << dump;
    EXPECT_NE(std::string::npos, dump.find(c.box_line)) << c.product << "\n" << dump;
    expectGolden(c.golden, reply);
  }
}

TEST_F(ExploreReplyTest, EmptySystemNameAndControlCharacters) {
  std::string reply = fullReply(switchFixture("7391-123", 2, ""));
  EXPECT_EQ(std::string::npos, reply.find("BOXNAME")) << dumpExploreReply(reply);
  // A name with a control character and an inner double quote.
  reply = fullReply(switchFixture("7391-1\t3", 2, "a\"b\x01"));
  // The quoted name keeps its blank; in a one-word value it becomes '_'.
  EXPECT_NE(std::string::npos, reply.find("BOXNAME \"a'b \" ")) << hexLines(reply);
  // Searched in the raw reply, where a one-word value stands without quotes; the dump puts quotes
  // around it. The tab in the product name has become the underscore.
  EXPECT_NE(std::string::npos, reply.find("BOXLOCCODE U7391.1_3.S1 ")) << hexLines(reply);
}

// Each blank or tab becomes one underscore, with no trimming or joining: "FRU 1 " gives FRU_1_ and
// "flash  b" gives flash__b. The changed card serial and supply FRU number have no line in the
// list below, so only the golden file checks them.
TEST_F(ExploreReplyTest, BlanksInOneWordValuesBecomeUnderscores) {
  std::string fixture = switchFixture("7391-123", 2, "sw-a");
  const std::string TS = "1.3.6.1.4.1.6203.1";
  struct Swap {
    std::string from, to;
  } swaps[] = {
      {TS + ".2.13.2.0 STRING S1", TS + ".2.13.2.0 STRING S 1"},
      {TS + ".2.13.5.0 STRING FRU-1", TS + ".2.13.5.0 STRING FRU 1 "},
      {TS + ".3.1.1.2.1 STRING 4.1.0-2.4.1", TS + ".3.1.1.2.1 STRING 4.1.0 build\t2"},
      {TS + ".3.1.1.3.1 STRING flash", TS + ".3.1.1.3.1 STRING flash  b"},
      {TS + ".2.5.1.1.11.1 STRING SN-C1", TS + ".2.5.1.1.11.1 STRING SN C1"},
      {TS + ".2.3.1.1.10.1 STRING FN-P1", TS + ".2.3.1.1.10.1 STRING FN P1"},
  };
  for (const auto& w : swaps) {
    // The newline in the search makes the match run to the end of the line, so a value that merely
    // begins with the same text is not hit. It is not counted in the replaced length and so stays
    // in place.
    size_t at = fixture.find(w.from + "\n");
    // Stops the test when the fixture no longer has the line; replace() at npos would throw.
    ASSERT_NE(std::string::npos, at) << w.from;
    fixture.replace(at, w.from.size(), w.to);
  }
  std::string reply = fullReply(fixture);
  expectGolden("blanks_7391.txt", reply);
  std::string dump = dumpExploreReply(reply);
  for (const char* line : {"  SN \"S_1\"", "  FRUNUM \"FRU_1_\"", "BOXLOCCODE \"U7391.123.S_1\"",
                           "  CURVER \"4.1.0_build_2\"", "  PREVVER \"flash__b\""}) {
    EXPECT_NE(std::string::npos, dump.find(std::string(line) + "\n")) << line << "\n" << dump;
  }
}

namespace {
// The POSTSTATUS value of the FRU with location code `loc` in a dump; -1
// when the FRU has none.
int postStatusOf(const std::string& dump, const std::string& loc) {
  // The closing quote and newline keep one location code from matching a longer one that starts
  // the same. The search for the status runs forward from here, so it relies on POSTSTATUS
  // following FRULOCCODE within the FRU.
  size_t at = dump.find("FRULOCCODE \"" + loc + "\"\n");
  // A separate value for a location that is not in the dump at all, so a test can expect a FRU to
  // be left out.
  if (at == std::string::npos) return -2;
  size_t end = dump.find("[/FRU]", at);
  size_t post = dump.find("POSTSTATUS ", at);
  // A status found beyond this FRU's end tag belongs to a later FRU and must not be returned.
  if (post == std::string::npos || post > end) return -1;
  // The number stands in parentheses after the name; stoi stops at the closing one.
  return std::stoi(dump.substr(dump.find('(', post) + 1));
}
}  // namespace

// For the QSX7000, faults of fans 1 and 2 show on E1 and a fault of fan 4 on E2. For the QSX7008,
// fan 3 shows on A2 and leaves A1 at 1. A supply's column 14 counts while its column 15 does not.
// The XYZ product gives 0 for its supply, but a card fault still gives 2.
TEST_F(ExploreReplyTest, PostStatusRules) {
  const std::string TS = "1.3.6.1.4.1.6203.1";
  struct Case {
    const char* product;
    std::string override_line;  // read before the fixture's own value
    const char* loc;
    int post;
  } cases[] = {
      {"QSX7000", "", "UQSX7000.S1-P1-E1", 1},
      {"QSX7000", TS + ".2.2.1.1.10.2 INTEGER 2", "UQSX7000.S1-P1-E1", 2},
      {"QSX7000", TS + ".2.2.1.1.10.2 INTEGER 2", "UQSX7000.S1-P1-E2", 1},
      {"QSX7000", TS + ".2.2.1.1.13.1 STRING bad", "UQSX7000.S1-P1-E1", 2},
      {"QSX7000", TS + ".2.2.1.1.12.4 STRING E42", "UQSX7000.S1-P1-E2", 2},
      {"QSX7008", TS + ".2.3.1.1.15.2 STRING bad", "UQSX7008.S1-P1-E2", 1},
      {"QSX7008", TS + ".2.3.1.1.14.2 STRING E1", "UQSX7008.S1-P1-E2", 2},
      {"QSX7008", TS + ".2.2.1.1.10.3 INTEGER 2", "UQSX7008.S1-P1-A2", 2},
      {"QSX7008", TS + ".2.2.1.1.10.3 INTEGER 2", "UQSX7008.S1-P1-A1", 1},
      {"QSX7000", "", "UQSX7000.S1-P1-A1", -2},  // no fan modules for 700
      {"XYZ", TS + ".2.5.1.1.20.1 STRING x", "UXYZ.S1-P1-C1", 2},
      {"XYZ", "", "UXYZ.S1-P1-E1", 0},
  };
  for (const Case& c : cases) {
    std::string fixture = c.override_line.empty() ? "" : c.override_line + "\n";
    // The order matters: the same OID may now occur twice, and the cases expect the first to win.
    // With ".2.2.1.1.10.2 INTEGER 2" in front, fan 2's own value 1 comes later and E1 still
    // reports 2.
    fixture += switchFixture(c.product, 2, "sw-a");
    std::string dump = dumpExploreReply(fullReply(fixture));
    EXPECT_EQ(c.post, postStatusOf(dump, c.loc)) << c.product << " " << c.override_line << "\n"
                                                 << dump;
  }
}

// The explore harness's seeds: the worked examples above as its input, the
// variables of each table under the reader that takes them.
TEST(FuzzSeeds, ExploreFixturesAsHarnessInput) {
  quorl::test::TestRoot root;
  quorl::snmp::pinPrintOptions();
  const std::vector<oid> TS = {1, 3, 6, 1, 4, 1, 6203, 1};
  const std::vector<oid> SM = {1, 3, 6, 1, 3, 117, 1};
  const std::vector<oid> port = cat(SM, {4, 1, 1});
  // The position in this array selects the reader that gets the list, so the order must follow the
  // harness's call order. The port table is given column by column, since each of those columns
  // has its own list.
  const std::vector<std::vector<oid>> tables = {
      cat(SM, {2}),        {1, 3, 6, 1, 2, 1, 2, 2}, cat(TS, {4, 6}),       cat(TS, {4, 7}),
      cat(SM, {15}),       cat(TS, {2, 5}),          cat(TS, {2, 3}),       cat(TS, {2, 2}),
      cat(TS, {2, 4}),     cat(SM, {1, 1}),          cat(TS, {4, 4}),       cat(TS, {1, 3}),
      cat(TS, {2, 13}),    cat(TS, {1, 4}),          {1, 3, 6, 1, 2, 1, 1}, cat(TS, {3}),
      cat(TS, {2, 6, 1, 1, 18}), cat(port, {2}),     cat(port, {3}),        cat(port, {11}),
      cat(port, {13}),     cat(port, {12}),          cat(port, {15}),       cat(port, {16}),
      cat(port, {6})};
  // Catches a reader added or removed in the harness, but not two tables swapped here.
  ASSERT_EQ(tables.size(), static_cast<size_t>(quorl::fuzz::kExploreLists));
  const std::pair<const char*, std::string> fixtures[] = {
      {"standby_7391", switchFixture("7391-123", 2, "sw-a")},
      {"master_qsx7008", switchFixture("QSX7008", 3, "sw-master") + masterFixture()},
      {"model_vr", switchFixture("SW-VR120-A", 2, "sw-a")},
  };
  for (const auto& f : fixtures) {
    VarList all = varsFromText(f.second);
    std::vector<VarList> lists;
    for (const auto& t : tables) lists.push_back(under(all, t));
    quorl::fuzz::expectSeed("smd_explore", f.first, quorl::fuzz::exploreInput(lists, {}));
    // Freed only after the seed input has been built from them. The lists and the full set are
    // released separately, so no variable may belong to two of them.
    for (VarList& l : lists) SessionResult::freeResponse(l);
    SessionResult::freeResponse(all);
  }
}
