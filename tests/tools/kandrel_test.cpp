// The VPD report command, run as the built program on the shared fixture:
// option reading and report selection, location codes, the network VPD
// report, the query reports and the XML files.
#include "Kandrel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "TestRoot.h"
#include "VpdConstants.h"
#include "kandrel_fixture.h"

namespace {

using quorl::test::TestRoot;
namespace fs = std::filesystem;

// The frame types are the project's own constants, never spelled out here.
const std::string kA = vpdconst::FRAME_TYPE_A;
const std::string kB = vpdconst::FRAME_TYPE_B;

std::string golden(const std::string& name) {
  return tooltest::golden(name);
}

// Declared ahead of its definition because KandrelTest's chassis count, whose body stands inside
// the class, already calls it.
std::vector<std::string> stanzas(const std::string& report);

// GoogleTest builds a new object for each test, so each starts with its own root, freshly written
// database files and a link to the program. That is why tests may delete or rewrite those files
// without putting them back.
class KandrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT returns from SetUp at once and GoogleTest then skips the test body, so no
    // test runs on a half-made root.
    ASSERT_TRUE(tooltest::writeVpd(
        root_, tooltest::mainFixture(vpdconst::FRAME_TYPE_A, vpdconst::FRAME_TYPE_B)));
    tooltest::installKandrel(root_);
  }
  // Runs the program as a child process under this test's root. An empty cwd leaves the child in
  // the test's own working directory.
  tooltest::RunResult k(const std::vector<std::string>& args, const std::string& cwd = "") {
    return tooltest::kandrel(root_, args, cwd);
  }
  // Network 2 has no switch chassis, network 1 its one chassis SWA0001:
  // kandrel's report of network 1.
  tooltest::RunResult expectOnlyTheChassisOfNetwork1() {
    // Network 2 is asked first: a text wrongly taken for a chassis record of network 2 would give
    // a report here, where empty output and status 2 are expected.
    tooltest::RunResult r = k({"-y", "netvpd", "-n", "2"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
    r = k({"-y", "netvpd", "-n", "1"});
    EXPECT_EQ(r.status, 0);
    size_t chassis = 0;
    // Adds 1 for each stanza holding the serial line, however often the line occurs within it. The
    // closing line end keeps a longer serial that starts with SWA0001 from counting.
    for (const auto& s : stanzas(r.out)) chassis += s.find("*SE SWA0001\n") != std::string::npos;
    EXPECT_EQ(chassis, 1u) << r.out;
    return r;
  }
  // Sets access and modification time of the adapter database to the same whole second, so a test
  // can compare against a known file time. It returns void because a fatal ASSERT needs a function
  // without a result.
  void setSmaTime(time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, root_.path("/opt/qwt/data/sma_vpd.db").c_str(), times, 0), 0);
  }
  TestRoot root_;
};

// One run: the arguments, the whole of standard output expected for them, and the exit status.
// Standard error is not compared, so option messages do not fail a row.
struct Case {
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Compares with EXPECT, not ASSERT, so one failing row does not hide the rows after it. How a row
// is run is left to the caller's function.
void runTable(KandrelTest* t, const std::vector<Case>& cases,
              const std::function<tooltest::RunResult(const std::vector<std::string>&)>& run) {
  (void)t;
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // Puts the joined arguments into each failure message of this pass, since the comparisons
    // below look alike for all rows.
    SCOPED_TRACE(line);
    tooltest::RunResult r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST_F(KandrelTest, SelectionWithTheDatabasePresentAndMissing) {
  // The full dump prints the tables in the order chassis, adapters, BPAs, so the golden texts are
  // joined in that order.
  const std::string dump = golden("vpddb_dump_chassis.golden") + golden("vpddb_dump_sma.golden") +
                           golden("vpddb_dump_bpa.golden");
  const std::string frame1 = "1 1 7390-QN4*SWA0001\n1 2 7390-QN4*SWB0002\n";
  const std::string missing = "Database files do not exist\n";
  struct Row {
    std::vector<std::string> args;
    std::string present;
    int presentStatus;
    std::string absent;
    int absentStatus;
  };
  // The absent column shows the order of checks. An unknown option or a missing option value
  // prints "0" even when the database is missing, so options are read first. An unknown report
  // name gives status 2 with the database but 3 without it, so the name is judged only after the
  // file check. No arguments, or a single -v, end with 2 either way. With "-y physical -x cluster"
  // the location code is printed and no XML is made.
  const std::vector<Row> rows = {
      {{}, "", 2, "", 2},
      {{"-v"}, "", 2, "", 2},
      {{"-y", "all"}, dump, 0, missing, 3},
      {{"-v", "-v"}, "Database files exist\n", 0, missing, 3},
      {{"-y", "switchboard", "-f", "1"}, frame1, 0, missing, 3},
      {{"-y", "switch", "-f", "1"}, frame1, 0, missing, 3},
      {{"-k", "-y", "all"}, "0\n" + dump, 0, "0\n" + missing, 3},
      {{"-q", "-y", "all"}, "0\n" + dump, 0, "0\n" + missing, 3},
      {{"-y", "all", "-f"}, "0\n" + dump, 0, "0\n" + missing, 3},
      {{"-y", "cec", "-f", "3", "-r", "dca"}, "", 2, missing, 3},
      {{"-y", "physical", "-x", "cluster", "-f", "1", "-c", "2"}, "U1.5\n", 0, missing, 3},
      {{"-y", "all", "-n", "1"}, "", 2, missing, 3},
      {{"-y", "nothing", "-f", "1"}, "", 2, missing, 3},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpc", "-a", "1", "-h", "0"}, "", 2, missing, 3},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpc", "-a", "1"},
       kA + "*FRM0001 PNBPC1 SNBPC1 TZK1\n",
       0,
       missing,
       3},
      {{"-y", "switch", "-f", "1", "-c", "2"}, "1 2 7390-QN4*SWB0002\n", 0, missing, 3},
      {{"-y", "bpa", "-f", "2", "-c", "255"}, "2 255 " + kB + "*FRM0002\n", 0, missing, 3},
      {{"-y", "bpa", "-f", "2", "-c", "9"}, "", 1, missing, 3},
      {{"-y", "switch", "-f", "9"}, "", 1, missing, 3},
  };
  // Splits each row into two cases with the same arguments, so both passes cover the same command
  // lines.
  std::vector<Case> present, absent;
  for (const Row& r : rows) {
    present.push_back({r.args, r.present, r.presentStatus});
    absent.push_back({r.args, r.absent, r.absentStatus});
  }
  auto run = [&](const std::vector<std::string>& a) { return k(a); };
  {
    SCOPED_TRACE("database present");
    runTable(this, present, run);
  }
  // Only one of the three files goes, yet every row but the first two then expects status 3, also
  // those that ask about switches or CECs. The pass with the database present has to come before
  // this, as the file is not restored.
  fs::remove(root_.path("/opt/qwt/data/bpa_vpd.db"));
  {
    SCOPED_TRACE("database missing");
    runTable(this, absent, run);
  }
}

TEST_F(KandrelTest, UnknownOptionsAreReportedOnStandardError) {
  tooltest::RunResult r = k({"-q", "-y", "switch", "-f", "1", "-c"});
  // The two "0" lines come from -q and from -c without its value. The cage then counts as not
  // given, so both chassis of frame 1 are listed and the status stays 0.
  EXPECT_EQ(r.out, "0\n0\n1 1 7390-QN4*SWA0001\n1 2 7390-QN4*SWB0002\n");
  EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("requires an argument"), std::string::npos) << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST_F(KandrelTest, PhysicalLocationCodes) {
  // Frame 1 is of the first frame type, frame 2 of the second, frame 3 of
  // neither; the switch chassis A sits at frame 1 cage 1, the CEC at cage 5.
  const std::vector<Case> cases = {
      {{"-y", "physical", "-f", "1", "-c", "2"}, "U1.5\n", 0},
      {{"-y", "physical", "-f", "2", "-c", "0"}, "U2.-1\n", 0},
      {{"-y", "physical", "-f", "2", "-c", "31"}, "U2.3\n", 0},
      {{"-y", "physical", "-f", "3", "-c", "1"}, "U3.-1\n", 0},
      {{"-y", "physical", "-f", "1", "-c", "10"}, "U1.-1\n", 0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "4", "-d", "0", "-p", "3"},
       "U1.9-P1-C16-T2\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "4", "-d", "0", "-p", "5"},
       "U1.9-P1-C15-T\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "3", "-d", "2", "-p", "0"},
       "U1.9-P1-C1-T1\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "12", "-d", "0", "-p", "0"},
       "U1.9-P1-C-T1\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "12", "-d", "0", "-p", "2"},
       "U1.9-P1-C-T1\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "7", "-i", "0", "-d", "0", "-p", "0"},
       std::string(vpdconst::PLACEHOLDER_LOC) + "\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "5", "-i", "9", "-d", "1", "-p", "0"},
       "U1.1-P1-H-Q\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "5", "-i", "2", "-d", "1", "-p", "0"},
       "U1.1-P1-H4-Q3\n",
       0},
      {{"-y", "physical", "-f", "2", "-c", "5", "-i", "1", "-d", "1", "-p", "0"},
       "U2.9-P1-H1-Q2\n",
       0},
      {{"-y", "physical", "-f", "2", "-c", "5", "-i", "6", "-d", "1", "-p", "0"},
       "U2.9-P1-H4-Q\n",
       0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "3"}, "error\n", 0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-p", "1"}, "error\n", 0},
      {{"-y", "physical", "-f", "1", "-c", "1", "-i", "0", "-d", "4", "-p", "1"}, "error\n", 0},
      {{"-y", "physical", "-f", "1"}, "", 2},
      {{"-y", "physical", "-c", "1"}, "", 2},
  };
  runTable(this, cases, [&](const std::vector<std::string>& a) { return k(a); });
}

TEST_F(KandrelTest, LocationCodeOfASwitchAtFrameZeroCageZeroIsEmpty) {
  // Replaces the shared fixture. A chassis is on file at frame 0 cage 0, so the empty code
  // expected below is checked with a record there.
  ASSERT_TRUE(tooltest::writeVpd(root_, R"({"chassis": [
      {"loc": [0,5,0,0,0], "mtms": ["7390-QN4","SWZ0000"]},
      {"loc": [1,5,1,1,0], "mtms": ["AB1","SHORT1"]}]})"));
  Kandrel kandrel;
  loc_id_t zero = vpdloc::fromWord(0);
  EXPECT_EQ(kandrel.createLocCode(zero, 0, Kandrel::FORMAT_MTMS), "");
  // A type-model shorter than five characters keeps its text.
  loc_id_t shortTm = vpdloc::fromWord(vpdloc::makeWord(1, NSB, 1, 1, 3));
  // The code is built as "U", type-model, ".", serial, then the slot and port. Chip 3 with port 1
  // gives C1-T2, so the port text counts from 1 here. "AB1" has no fifth character, the place
  // where a type-model such as "7390-QN4" has its hyphen.
  EXPECT_EQ(kandrel.createLocCode(shortTm, 1, Kandrel::FORMAT_MTMS), "UAB1.SHORT1-P1-C1-T2");
  // The edges of the range: 0 and 17 give empty text, 16 is still written as a number.
  EXPECT_EQ(Kandrel::riseritoa(0), "");
  EXPECT_EQ(Kandrel::riseritoa(16), "16");
  EXPECT_EQ(Kandrel::riseritoa(17), "");
}

TEST_F(KandrelTest, NetworkVpdReportMatchesGoldenText) {
  tooltest::RunResult r = k({"-y", "netvpd", "-n", "1"});
  EXPECT_EQ(r.out, golden("kandrel_netvpd_n1.golden"));
  EXPECT_EQ(r.status, 0);
  // A network with no switch chassis: nothing ran.
  r = k({"-y", "netvpd", "-n", "5"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// Splits a network report into its stanzas (each begins with "*FC N/A").
std::vector<std::string> stanzas(const std::string& report) {
  // Each piece runs from one marker to just before the next, the last to the end of the report.
  // Text ahead of the first marker is dropped, and a report without a marker gives an empty list.
  // With markers at offsets 0 and 10, the pieces are characters 0 to 9 and 10 to the end.
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = report.find("*FC N/A\n", pos)) != std::string::npos) {
    size_t next = report.find("*FC N/A\n", pos + 1);
    out.push_back(report.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    // Steps past the marker just handled; otherwise the next search would find the same one again
    // and the loop would not end.
    pos += 1;
  }
  return out;
}

TEST_F(KandrelTest, FrameWithoutBpaRecordShowsNoOtherFramesData) {
  // Writes the files again without the BPA record of frame 3, while frame 3 keeps its switch
  // chassis. Network 2 then has frame 2 with a BPA on file and frame 3 without one.
  ASSERT_TRUE(tooltest::writeVpd(
      root_, tooltest::mainFixture(vpdconst::FRAME_TYPE_A, vpdconst::FRAME_TYPE_B, false)));
  tooltest::RunResult r = k({"-y", "netvpd", "-n", "2"});
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> parts = stanzas(r.out);
  std::vector<std::string> switches, bpas;
  for (const auto& s : parts) {
    // Sorts the stanzas by a line typical of each kind; the order within each list is that of the
    // report, frame 2 before frame 3.
    if (s.find("*DS 4 GB Switch\n") != std::string::npos) switches.push_back(s);
    if (s.find("*YK BPA\n") != std::string::npos) bpas.push_back(s);
  }
  // These are fatal checks because the lines below index both lists up to element 1. They also
  // show that a BPA stanza is still written for a frame without a record.
  ASSERT_EQ(switches.size(), 2u);
  ASSERT_EQ(bpas.size(), 2u);
  EXPECT_NE(switches[0].find("*RD " + kB + "*FRM0002\n"), std::string::npos) << switches[0];
  // With no record the rack line holds only the "*" between an empty type-model and an empty
  // serial. Data left over from frame 2, handled just before, would show up here as FRM0002.
  EXPECT_NE(switches[1].find("*RD *\n"), std::string::npos) << switches[1];
  EXPECT_EQ(bpas[1].find("FRM0002"), std::string::npos) << bpas[1];
}

// A FRU whose description reads like a record line of the table dump is no
// switch chassis: network 2 has none, network 1 keeps its one chassis.
TEST_F(KandrelTest, FruTextThatReadsLikeAChassisRecordAddsNoChassis) {
  // The description has one blank after "id:" where a dumped record line has two, and it names
  // network 2. Taken for a record, it would put a chassis in network 2.
  ASSERT_TRUE(tooltest::writeVpd(root_, R"({"chassis": [
  {"loc": [1,5,1,1,0], "mtms": ["7390-QN4","SWA0001"], "timestamp": "2026-12-01 10:00:00",
   "sw_fru": {"ds":"location id: nwk 2 type 5","pn":"PN1","ec":"3","fn":"FN1","sn":"1",
              "cc":"SW01","yl":"P1"}}]})"));
  const tooltest::RunResult r = expectOnlyTheChassisOfNetwork1();
  // The text must still be reported as the FRU's description: the scan passes over it, but the
  // report does not lose it.
  EXPECT_NE(r.out.find("*DS location id: nwk 2 type 5\n"), std::string::npos) << r.out;
}

// The 28-byte timestamp text begins a line of the dump of its own; one that
// has a record line's words at their places ("x" for each fixed word) is no
// switch chassis either.
TEST_F(KandrelTest, TimestampThatReadsLikeAChassisRecordAddsNoChassis) {
  const std::string trick = "location id: x 2 x 5 x 1 x 1";
  // "location id:" is 12 characters and the four groups of " x 2" form add 16, which makes 28 and
  // fills the timestamp. A reader going only by word position would get network 2, type 5, frame
  // 1, cage 1 from it.
  ASSERT_EQ(trick.size(), 28u);
  // Both the chassis and the BPA record carry the text, so it appears in the dump of two tables.
  ASSERT_TRUE(tooltest::writeVpd(root_, R"({"chassis": [
  {"loc": [1,5,1,1,0], "mtms": ["7390-QN4","SWA0001"], "timestamp": ")" +
                                            trick + R"(",
   "sw_fru": {"ds":"4 GB Switch","pn":"PN1","ec":"3","fn":"FN1","sn":"1",
              "cc":"SW01","yl":"P1"}}],
  "bpa": [{"loc": [1,4,1,255,0], "mtms": [")" +
                                            kA + R"(","FRM0001"], "timestamp": ")" + trick +
                                            R"("}]})"));
  tooltest::RunResult all = k({"-y", "all"});
  // Makes sure the text really stands on a line of its own in the dump. Without that the check
  // after it would pass while testing nothing.
  ASSERT_NE(all.out.find("\n" + trick + "\n"), std::string::npos) << all.out;
  expectOnlyTheChassisOfNetwork1();
}

// The network scan takes a record line only in the form the dump writes it.
TEST(KandrelScan, AChassisRecordIsTakenOnlyInItsExactForm) {
  // frame and cage count only in rows where taken is true; the refused rows hold 0 there as
  // filler.
  struct Case {
    const char* line;
    int network;
    bool taken;
    int frame, cage;
  };
  // The accepted rows include the top values: network 15, frame 4095, cage 255, chip 15. The rows
  // just past a width matter because a number cut to its field could pass as another: cut to four
  // bits, 17 becomes 1 and 21 becomes 5, which would match network 1 and type 5. Such a line has
  // to be refused, not shortened.
  const Case cases[] = {
      // What the chassis table's dump writes.
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, true, 3, 2},
      {"location id:  nwk 15 type 5 frame 4095 cage 255 chip 15 version 4294967295 (B) \n", 15,
       true, 4095, 255},
      {"location id:  nwk 0 type 5 frame 0 cage 0 chip 0 version 0 (B) \n", 0, true, 0, 0},
      // Another network, another device type, the BPA and SMA tables' lines.
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 2, false, 0, 0},
      {"location id:  nwk 1 type 1 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:    nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"neighbor_id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      // A timestamp or FRU text with a record line's words at their places.
      {"location id: x 1 x 5 x 1 x 1\n", 1, false, 0, 0},
      {"location id: nwk 1 type 5 frame 1 cage 1\n", 1, false, 0, 0},
      {" location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      // Near-forms: a fixed word changed, blanks, numbers not as written,
      // a field past its width, words missing or added, no line end.
      {"location id:  nwk 1 type 5 frame 3 page 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 kind 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  net 1 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (A) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B)\n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5  frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 03 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame +3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 3x cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 4096 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 17 type 5 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 21 frame 3 cage 2 chip 0 version 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 (B) \n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) x\n", 1, false, 0, 0},
      {"location id:  nwk 1 type 5 frame 3 cage 2 chip 0 version 0 (B) ", 1, false, 0, 0},
      {"", 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " network " + std::to_string(c.network));
    // No row expects -7, so a refused line that still changes frame or cage is noticed: the
    // outputs must keep their old values unless the line is taken.
    int frame = -7, cage = -7;
    EXPECT_EQ(Kandrel::chassisRecordOf(c.line, c.network, frame, cage), c.taken);
    EXPECT_EQ(frame, c.taken ? c.frame : -7);
    EXPECT_EQ(cage, c.taken ? c.cage : -7);
  }
}

TEST_F(KandrelTest, QueryReports) {
  // Fixes the time that the -t rows are compared with. The same second, 1700000000, prints
  // "NoChange"; one second less prints the file's time and then the full CEC list.
  setSmaTime(1700000000);
  // The statuses differ by kind of miss. Status 1 is for a slot out of range or without data, such
  // as riser 16 or 3, and for an unknown serial; 2 is for combinations with no report, such as a
  // switch's bpc. Some queries print nothing yet end with 0, such as ibf or a CEC at frame 9.
  // Adapter slots are not chip numbers: -h 1 answers with chip 5, -h 2 with chip 2. A -m value may
  // join type-model and serial by "*" or a blank, but needs both.
  const std::vector<Case> cases = {
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "riser", "-h", "16"}, "", 1},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "riser", "-h", "-2"}, "", 1},
      // -1 is "not given": the FRU report, which has no riser case.
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "riser", "-h", "-1"}, "", 2},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "riser", "-h", "15"},
       "7390-QN4*SWA0001 PNR15 SNR15 RS15\n",
       0},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "riser", "-h", "3"}, "", 1},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "dca", "-h", "0"}, "", 0},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "dca", "-h", "1"},
       "7390-QN4*SWA0001 PNDCA1 SNDCA1 DC01\n",
       0},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "dca", "-h", "2"}, "", 1},
      {{"-y", "switch", "-f", "1", "-c", "5", "-r", "adapter", "-h", "1"},
       "1 1 7390-QN4*SWA0001\n1 1 7390-QN4*SWA0001\n",
       0},
      {{"-y", "switch", "-f", "1", "-c", "5", "-r", "adapter", "-h", "2"},
       "1 2 7390-QN4*SWB0002\n",
       0},
      {{"-y", "switch", "-f", "1", "-c", "5", "-r", "adapter", "-h", "3"}, "", 1},
      {{"-y", "switch", "-f", "1", "-c", "1", "-r", "bpc", "-h", "1"}, "", 2},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "adapter", "-h", "8"}, "", 2},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "adapter", "-h", "0"},
       "9110-C01*CEC0001 PNSMA0 SNSMA0 SM00\n",
       0},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "adapter", "-h", "1"},
       "9110-C01*CEC0001 PNSMA5 SNSMA5 SM05\n",
       0},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "adapter", "-h", "2"},
       "9110-C01*CEC0001 PNSMA2 SNSMA2 SM02\n",
       0},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "adapter", "-h", "4"}, "", 1},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "adapter", "-h", "3"}, "", 1},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpr", "-a", "1", "-h", "0"},
       kA + "*FRM0001 PNBPR10 SNBPR10 QM02\n",
       0},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpd", "-a", "1", "-h", "1"},
       kA + "*FRM0001 PNBPD11 SN BPD11 ABCD\n",
       0},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpr", "-a", "1", "-h", "3"}, "", 1},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpd", "-a", "2", "-h", "-2"}, "", 1},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpr", "-a", "3", "-h", "0"}, "", 2},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "ibf", "-a", "1", "-h", "0"}, "", 0},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "bpc", "-a", "2"},
       kA + "*FRM0001 PNBPC2 SNBPC2 TZK1\n",
       0},
      {{"-y", "bpa", "-f", "1", "-c", "255", "-r", "epo_sw", "-a", "2"}, "", 0},
      {{"-y", "switch", "-f", "1", "-c", "2", "-r", "planar"},
       "7390-QN4*SWB0002 PNSWB SNSWB SWB1\n",
       0},
      {{"-y", "cec", "-f", "1", "-c", "5", "-r", "planar"}, "", 2},
      {{"-y", "cec", "-f", "1", "-c", "5"}, "1 5 9110-C01*CEC0001\n", 0},
      {{"-y", "cec", "-f", "9", "-c", "9"}, "", 0},
      {{"-y", "cec", "-t", "1700000000"}, "NoChange\n", 0},
      {{"-y", "cec", "-t", "1699999999"},
       "1700000000\n1 5 9110-C01*CEC0001\n2 5 9110-C02*CEC0002\n",
       0},
      {{"-y", "switch", "-t", "1"}, "", 2},
      {{"-y", "switch", "-m", "7390-QN4"}, "", 2},
      {{"-y", "switch", "-m", "7390-QN4*SWC0003"}, "2 1 7390-QN4*SWC0003\n", 0},
      {{"-y", "switch", "-m", "7390-QN4*SWC0009"}, "", 1},
      {{"-y", "bpa", "-m", kB + " FRM0002"}, "2 255 " + kB + "*FRM0002\n", 0},
      {{"-y", "cec", "-m", kB + " FRM0002"}, "", 2},
      {{"-y", "switch", "-n", "2"}, "2 1 7390-QN4*SWC0003\n3 1 7390-QN4*SWD0004\n", 0},
      {{"-y", "bpa", "-n", "1"}, "1 255 " + kA + "*FRM0001\n", 0},
      {{"-y", "bpa", "-n", "2"}, "2 255 " + kB + "*FRM0002\n3 255 9999-XYZ*FRM0003\n", 0},
      {{"-y", "switch", "-n", "6"}, "", 2},
  };
  runTable(this, cases, [&](const std::vector<std::string>& a) { return k(a); });
}

// The XML files, made through the converter stand-in.
class KandrelXmlTest : public KandrelTest {
 protected:
  // The base SetUp goes first, as it fills the root that the converter is then copied into. The
  // program runs in work_, so its XML and temporary files land there, while the converter's record
  // is kept outside that folder.
  void SetUp() override {
    KandrelTest::SetUp();
    fs::copy_file(tooltest::sourceDir() + "/standins/vpd2xml/vpd2xml.pl",
                  root_.path("/opt/qwt/bin/vpd2xml.pl"));
    work_ = root_.path("/work");
    fs::create_directories(work_);
    record_ = root_.path("/converter.record");
  }
  // Like k(), but in work_ and with the record path set for the converter. An empty rootDir means
  // the test's own root. The extra env entries are added last and run() sets them in order, so one
  // of them replaces an earlier entry of the same name.
  tooltest::RunResult xml(const std::vector<std::string>& args,
                          std::vector<std::pair<std::string, std::string>> env = {},
                          const std::string& rootDir = "") {
    tooltest::RunJob job;
    job.argv = {tooltest::kandrelProgram()};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.env = {{"QUORL_ROOT", rootDir.empty() ? root_.dir() : rootDir},
               {"VPD2XML_STANDIN_RECORD", record_}};
    job.env.insert(job.env.end(), env.begin(), env.end());
    job.cwd = work_;
    return tooltest::run(job);
  }
  std::string work_;
  std::string record_;
};

const char* kXml = "<?xml version=\"1.0\"?>\n<vpd source=\"stand-in\"/>\n";

TEST_F(KandrelXmlTest, NetworkXmlIsMadeInTheWorkingDirectory) {
  tooltest::RunResult r = xml({"-y", "netvpd", "-x", "network", "-n", "1"});
  // The message prints "(#)" literally, while the file itself carries the network number, here
  // bynetwork1.
  EXPECT_EQ(r.out, "XML file generated successfully as 7390-QN4-bynetwork(#).xml\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tooltest::slurp(work_ + "/7390-QN4-bynetwork1.xml"), kXml);
  // The report text is handed to the converter through this file, which has to be gone once the
  // XML is made.
  EXPECT_FALSE(fs::exists(work_ + "/7390-QN4.txt"));
  // The converter read the network report and was started by kandrel itself,
  // no shell in between.
  EXPECT_EQ(tooltest::slurp(record_),
            "args -i 7390-QN4.txt -g n -n 1\nparent kandrel\ninput-begin\n" +
                golden("kandrel_netvpd_n1.golden") + "input-end\n");
}

TEST_F(KandrelXmlTest, ClusterXmlCoversNetworksOneAndTwo) {
  // Only network 1 has a golden report, so the expected text of network 2 comes from the program
  // itself. It must not be empty, or the comparison below would not show that network 2 was
  // covered.
  std::string n2 = k({"-y", "netvpd", "-n", "2"}).out;
  ASSERT_FALSE(n2.empty());
  // Two ways to ask for the same file: -n has no effect on a cluster run, and -x cluster wins over
  // -y all, so no dump is printed.
  for (auto args : {std::vector<std::string>{"-x", "cluster", "-n", "5"},
                    std::vector<std::string>{"-y", "all", "-x", "cluster"}}) {
    // Removes the previous pass's record, so a run that never starts the converter cannot pass on
    // old content.
    fs::remove(record_);
    tooltest::RunResult r = xml(args);
    EXPECT_EQ(r.out, "XML file generated successfully as 7390-QN4-bycluster.xml\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tooltest::slurp(work_ + "/7390-QN4-bycluster.xml"), kXml);
    EXPECT_FALSE(fs::exists(work_ + "/7390-QN4.txt"));
    // The converter is started once and gets both reports in a single input, network 1 before
    // network 2, with no -n argument.
    EXPECT_EQ(tooltest::slurp(record_), "args -i 7390-QN4.txt -g c\nparent kandrel\ninput-begin\n" +
                                            golden("kandrel_netvpd_n1.golden") + n2 +
                                            "input-end\n");
  }
}

// A cluster whose switch chassis are all in one of its two networks: the
// empty network's report finds nothing, and the XML covers the other one.
// Only when neither network holds a chassis is there nothing to convert.
TEST_F(KandrelXmlTest, ClusterXmlWithAnEmptyNetworkCoversTheOther) {
  // Builds a database with a single chassis at frame 1 cage 2 of the given network and with empty
  // BPA and adapter tables.
  auto chassisIn = [](int network) {
    return R"({"chassis": [{"loc": [)" + std::to_string(network) +
           R"(,5,1,2,0], "mtms": ["7390-QN4","SWB0002"], "timestamp": "t",
  "sw_fru": {"ds":"Switch planar B","pn":"PNSWB","fn":"FNSWB","sn":"SNSWB","cc":"SWB1","yl":"P1"}}],
 "bpa": [], "sma": []})";
  };
  struct Row {
    int network;  // of the one chassis
    bool made;
  };
  // Network 0 is neither of the two that a cluster run covers, so that row stands for a cluster
  // with nothing to convert.
  for (const Row& row : {Row{1, true}, Row{2, true}, Row{0, false}}) {
    SCOPED_TRACE("chassis in network " + std::to_string(row.network));
    ASSERT_TRUE(tooltest::writeVpd(root_, chassisIn(row.network)));
    fs::remove(record_);
    // The XML file of the row before would otherwise satisfy the check for this one.
    fs::remove(work_ + "/7390-QN4-bycluster.xml");
    std::string report = row.made ? k({"-y", "netvpd", "-n", std::to_string(row.network)}).out : "";
    tooltest::RunResult r = xml({"-x", "cluster"});
    EXPECT_FALSE(fs::exists(work_ + "/7390-QN4.txt"));
    if (!row.made) {
      EXPECT_EQ(r.out, "XML generation failed\n");
      EXPECT_EQ(r.status, 4);
      // No record means the converter was not started at all, rather than started on an empty
      // input.
      EXPECT_FALSE(fs::exists(record_));
      continue;
    }
    // Guards the record comparison: an empty report would match a converter input that lacks the
    // chassis.
    ASSERT_NE(report, "");
    EXPECT_EQ(r.out, "XML file generated successfully as 7390-QN4-bycluster.xml\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tooltest::slurp(work_ + "/7390-QN4-bycluster.xml"), kXml);
    EXPECT_EQ(tooltest::slurp(record_),
              "args -i 7390-QN4.txt -g c\nparent kandrel\ninput-begin\n" + report + "input-end\n");
  }
}

TEST_F(KandrelXmlTest, FailuresAreReportedAndLeaveNoTemporaryFile) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  // Different causes, one outcome: a failing converter, a missing or unusable network number and
  // an empty report all end in the same message with status 4. Network 0 has no chassis in the
  // shared fixture.
  const std::vector<Row> rows = {
      {"converter fails", {"-x", "network", "-n", "2"}, {{"VPD2XML_STANDIN_FAIL", "3"}}},
      {"no network", {"-x", "network"}, {}},
      {"network 5", {"-x", "network", "-n", "5"}, {}},
      {"network report finds nothing", {"-x", "network", "-n", "0"}, {}},
      {"cluster converter fails", {"-x", "cluster"}, {{"VPD2XML_STANDIN_FAIL", "3"}}},
  };
  tooltest::RunResult r;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    r = xml(row.args, row.env);
    EXPECT_EQ(r.out, "XML generation failed\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(fs::exists(work_ + "/7390-QN4.txt"));
  }
  // A report that cannot start fails the cluster run, whatever the other gave.
  fs::remove(root_.path("/opt/qwt/bin/kandrel"));
  // xml() starts the built program by its own path, so removing the link under the root stops only
  // the report runs that the program starts itself.
  r = xml({"-x", "cluster"});
  EXPECT_EQ(r.out, "XML generation failed\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_FALSE(fs::exists(work_ + "/7390-QN4.txt"));
  // Puts the link back, so that the next failure can come only from the missing converter.
  tooltest::installKandrel(root_);
  // The converter missing altogether.
  fs::remove(root_.path("/opt/qwt/bin/vpd2xml.pl"));
  r = xml({"-x", "network", "-n", "1"});
  EXPECT_EQ(r.out, "XML generation failed\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_FALSE(fs::exists(work_ + "/7390-QN4.txt"));
}

TEST_F(KandrelXmlTest, LinkAtTheTemporaryNameIsNotFollowed) {
  root_.writeFile("/victim", "keep");
  // The temporary name is already taken by a link to another file. The run has to fail rather than
  // write the report through the link, which the unchanged "keep" shows.
  fs::create_symlink(root_.path("/victim"), work_ + "/7390-QN4.txt");
  tooltest::RunResult r = xml({"-x", "network", "-n", "1"});
  EXPECT_EQ(r.out, "XML generation failed\n");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(root_.readFile("/victim"), "keep");
}

TEST_F(KandrelXmlTest, ShellCharactersInTheRootChangeOnlyThePaths) {
  // The folder name holds blanks, a semicolon, "$(...)" and backquotes. Put unquoted into a shell
  // command line, it would run the touch commands.
  std::string odd = root_.dir() + "/a b;touch pwned;$(touch pwned2)`touch pwned3`";
  fs::create_directories(odd + "/opt/qwt/bin");
  // The odd root needs all that a network run uses: the three database files, the converter and
  // the link to the program.
  fs::copy(root_.path("/opt/qwt/data"), odd + "/opt/qwt/data", fs::copy_options::recursive);
  fs::copy_file(root_.path("/opt/qwt/bin/vpd2xml.pl"), odd + "/opt/qwt/bin/vpd2xml.pl");
  fs::create_symlink(tooltest::kandrelProgram(), odd + "/opt/qwt/bin/kandrel");
  tooltest::RunResult r = xml({"-x", "network", "-n", "1"}, {}, odd);
  EXPECT_EQ(r.out, "XML file generated successfully as 7390-QN4-bynetwork(#).xml\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tooltest::slurp(work_ + "/7390-QN4-bynetwork1.xml"), kXml);
  // The child runs in work_, so files made by such touch commands would appear there.
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(work_ + "/" + name)) << name;
  }
}

TEST_F(KandrelTest, MissingSelfForTheScanEndsWithStatusFour) {
  // The network report starts the program through this link to scan the dump. A scan that cannot
  // start ends with 4, which keeps it apart from status 2, a network without chassis.
  fs::remove(root_.path("/opt/qwt/bin/kandrel"));
  tooltest::RunResult r = k({"-y", "netvpd", "-n", "1"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 4);
}

}  // namespace

namespace {

TEST_F(KandrelTest, XmlIsNotStartedWithoutTheDatabase) {
  // One missing file is enough, and the check comes before any XML work: the folder stays empty,
  // without even the temporary report.
  fs::remove(root_.path("/opt/qwt/data/sma_vpd.db"));
  std::string work = root_.path("/work");
  fs::create_directories(work);
  tooltest::RunResult r = k({"-x", "cluster"}, work);
  EXPECT_EQ(r.out, "Database files do not exist\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(fs::is_empty(work));
}

TEST(KandrelScanTest, ScanKeepsAtMostTheListSizeAndSkipsShortLines) {
  TestRoot root;
  // A stand-in for the table dump: 2050 switch chassis of network 1 (one
  // repeated), short "location" lines and records of other kinds, each
  // record line in the form the dump writes it.
  std::string script =
      "#!/usr/bin/python3\n"
      "print('location id: nwk 1 type 5 frame 1')\n"
      "print('location')\n"
      "print('location id:  nwk 1 type 4 frame 7 cage 255 chip 0 version 0 (B) ')\n"
      "print('location id:  nwk 2 type 5 frame 7 cage 1 chip 0 version 0 (B) ')\n"
      "print('location id:  nwk 1 type 5 frame 1 cage 1 chip 0 version 0 (B) ')\n"
      "for i in range(2049):\n"
      "    print('location id:  nwk 1 type 5 frame %d cage %d chip 0 version 0 (B) '"
      " % (1 + i // 100, 1 + i % 100))\n";
  // Takes the place of the program that getSwitchList starts under the root, so the scan reads
  // this output in place of a real dump. The owner permissions set next make it executable.
  root.writeFile("/opt/qwt/bin/kandrel", script);
  fs::permissions(root.path("/opt/qwt/bin/kandrel"), fs::perms::owner_all);
  // Both lists need room for MAX_SWITCHES entries. The -1 filling tells an untouched entry from a
  // cleared one, which is 0.
  std::vector<int> frames(Kandrel::MAX_SWITCHES, -1), cages(Kandrel::MAX_SWITCHES, -1);
  std::ostringstream out;
  Kandrel kandrel(out);
  testing::internal::CaptureStderr();
  // Passing the limit is not a failure: the result is still 0, the surplus is dropped and a
  // message on standard error tells of it. Here 1 + 2049 records match, two more than the 2048
  // kept.
  EXPECT_EQ(kandrel.getSwitchList(1, frames.data(), cages.data()), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("more than 2048"), std::string::npos) << err;
  // Entry 0 is frame 1 cage 1; its repeat (entry 1) is cleared.
  EXPECT_EQ(frames[0], 1);
  EXPECT_EQ(cages[0], 1);
  // The repeat is cleared in place and later entries do not move up, so it still uses one of the
  // 2048 places.
  EXPECT_EQ(frames[1], 0);
  EXPECT_EQ(cages[1], 0);
  EXPECT_EQ(frames[2], 1);
  EXPECT_EQ(cages[2], 2);
  // Entry n comes from i = n - 1, as one record is printed before the loop. For entry 2047, i is
  // 2046, which gives frame 1 + 20 = 21 and cage 1 + 46 = 47.
  EXPECT_EQ(frames[2047], 21);
  EXPECT_EQ(cages[2047], 47);
}

}  // namespace
