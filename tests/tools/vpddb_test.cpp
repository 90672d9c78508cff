// The VPD database: record layout, lookups, table dumps and writer mode, on
// files written by the tests' own fixture writer.
#include "vpdDB.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "TestRoot.h"
#include "VpdConstants.h"
#include "kandrel_fixture.h"

namespace {

using quorl::test::TestRoot;
namespace fs = std::filesystem;

std::string fixture() {
  return tooltest::mainFixture(vpdconst::FRAME_TYPE_A, vpdconst::FRAME_TYPE_B);
}

// The result is checked here, so each dump in these tests must return 0, even for an empty or
// unknown table; the tests tell those apart by the text and lastMessage().
std::string dump(vpdDB& db, table_t table) {
  std::ostringstream out;
  EXPECT_EQ(db.showVPD(table, out), 0);
  return out.str();
}

std::string golden(const std::string& name) {
  return tooltest::golden(name);
}

// loc is pasted in as a bare JSON array in the order network, type, frame, cage, chip, while
// serial is put in quotes. The type-model is the same in each record, so the tests tell records
// apart by serial.
std::string chassisRecord(const std::string& loc, const std::string& serial) {
  return R"({"loc": )" + loc + R"(, "mtms": ["7390-QN4",")" + serial + R"("]})";
}

TEST(VpdDbTest, LocationWordFieldsReadFromTheStoredBigEndianWord) {
  TestRoot root;
  // Bytes 15 00 10 23: network 1, type 5, frame 1, cage 2, chip 3.
  ASSERT_TRUE(tooltest::writeVpd(root, R"({"chassis": [{"loc": [1,5,1,2,3]}]})"));
  // The raw bytes are checked before the library reads them. Otherwise a fixture writer and a
  // reader that both swapped the order would agree with each other and hide the mistake.
  std::ifstream raw(root.path("/opt/qwt/data/chassis_vpd.db"), std::ios::binary);
  unsigned char head[4] = {};
  raw.read(reinterpret_cast<char*>(head), 4);
  EXPECT_EQ(head[0], 0x15);
  EXPECT_EQ(head[1], 0x00);
  EXPECT_EQ(head[2], 0x10);
  EXPECT_EQ(head[3], 0x23);
  // With the argument the object works on the files as they are. The default constructor, used by
  // the writer tests, moves the old chassis file aside and starts an empty one.
  vpdDB db(1);
  chassisVPD sw;
  ASSERT_EQ(db.getSwitchvpd(1, 2, sw), 0);
  // The hex digits of the word 15001023 group as 1, 5, 001, 02 and 3, which are the five fields
  // checked below.
  loc_id_t id = sw.getLocid();
  EXPECT_EQ(vpdloc::network(id), 1u);
  EXPECT_EQ(vpdloc::type(id), 5u);
  EXPECT_EQ(vpdloc::frame(id), 1u);
  EXPECT_EQ(vpdloc::cage(id), 2u);
  EXPECT_EQ(vpdloc::chip(id), 3u);
  EXPECT_EQ(id.version, 0);
  // The conversion reverses the four bytes: 15 00 10 23 becomes 23 10 00 15.
  EXPECT_EQ(EndianConvert(0x15001023u), 0x23100015u);
}

TEST(VpdDbTest, LookupsOnTheSharedFixture) {
  TestRoot root;
  ASSERT_TRUE(tooltest::writeVpd(root, fixture()));
  vpdDB db(1);

  // Each lookup returns its own code and condenses what it found into one string, so that calls
  // with different signatures share one loop. An empty message means that the text is not
  // compared.
  struct Case {
    const char* what;
    std::function<int(std::string&)> lookup;  // result; fills a summary
    int rc;
    const char* summary;
    const char* message;
  };
  // The fields are read with a width limit because a stored text may fill its field without a
  // terminator. The list order is kept, so the expected strings also fix the order of the results.
  auto serials = [](const std::list<chassisVPD>& l) {
    std::string s;
    for (const auto& c : l) s += boundedText(c.sw_mtms.se, 7) + " ";
    return s;
  };
  const Case cases[] = {
      {"switch by frame and cage",
       [&](std::string& s) {
         chassisVPD sw;
         int rc = db.getSwitchvpd(1, 2, sw);
         s = boundedText(sw.sw_mtms.se, 7);
         return rc;
       },
       0, "SWB0002", ""},
      {"switch by frame and cage, none",
       [&](std::string& s) {
         // The record starts out freshly constructed, so the empty summary expected here shows
         // that a failed lookup puts no serial into it.
         chassisVPD sw;
         int rc = db.getSwitchvpd(3, 2, sw);
         s = boundedText(sw.sw_mtms.se, 7);
         return rc;
       },
       4, "", "The specified frame 3, cage 2 is not find in the chassisTable"},
      {"switches of a frame",
       [&](std::string& s) {
         std::list<chassisVPD> l;
         int rc = db.getSwitchvpd(1, l);
         s = serials(l);
         return rc;
       },
       0, "SWA0001 SWB0002 ", ""},
      {"switches of a network",
       [&](std::string& s) {
         std::list<chassisVPD> l;
         int rc = db.getSwitchvpdNW(2, l);
         s = serials(l);
         return rc;
       },
       0, "SWC0003 SWD0004 ", ""},
      {"switches of an unknown network",
       [&](std::string& s) {
         std::list<chassisVPD> l;
         int rc = db.getSwitchvpdNW(7, l);
         s = serials(l);
         return rc;
       },
       4, "", "The specified network 7 is not find in the chassisTable"},
      {"switch by MTMS",
       [&](std::string& s) {
         mtms m;
         // Only the characters are copied, 8 and 7 of them without a terminator; the byte after
         // them stays as the constructor of mtms left it.
         std::memcpy(m.tm, "7390-QN4", 8);
         std::memcpy(m.se, "SWC0003", 7);
         chassisVPD sw;
         int rc = db.getSwitchvpd(m, sw);
         // The key already holds the serial, so the summary uses the frame, which can only come
         // from the record that was found.
         s = std::to_string(vpdloc::frame(sw.getLocid()));
         return rc;
       },
       0, "2", ""},
      {"switch MTMS of a frame",
       [&](std::string& s) {
         std::list<mtms> l;
         int rc = db.getSwitchmtms(1, l);
         for (const auto& m : l) s += boundedText(m.se, 7) + " ";
         return rc;
       },
       0, "SWA0001 SWB0002 ", ""},
      {"BPA of a frame",
       [&](std::string& s) {
         // Cage 255 goes with a frame's BPA in these tests; the write failure test below builds
         // its BPA record with the same cage.
         bpaVPD bpa;
         int rc = db.getBPAvpd(2, 255, bpa);
         s = boundedText(bpa.frame_mtms.se, 7);
         return rc;
       },
       0, "FRM0002", ""},
      {"BPA by MTMS, none",
       [&](std::string& s) {
         mtms m;
         std::memcpy(m.tm, "9999-XYZ", 8);
         std::memcpy(m.se, "FRM0009", 7);
         bpaVPD bpa;
         int rc = db.getBPAvpd(m, bpa);
         s = boundedText(bpa.frame_mtms.se, 7);
         return rc;
       },
       4, "", "The specified mtms is not find in the bpaTbl"},
      {"BPAs of a network",
       [&](std::string& s) {
         std::list<bpaVPD> l;
         int rc = db.getBPAvpdNW(2, l);
         for (const auto& b : l) s += boundedText(b.frame_mtms.se, 7) + " ";
         return rc;
       },
       0, "FRM0002 FRM0003 ", ""},
      {"adapter group 1 of chips 0 2 5 9",
       [&](std::string& s) {
         // Of the chips 0, 2, 5 and 9, group 1 yields 0 and 5 and group 2 yields 2; chip 9 is in
         // none of the three groups asked for here.
         std::list<smaVPD> l;
         int rc = db.getSMAvpd(1, 5, 1, l);
         for (const auto& a : l) s += std::to_string(vpdloc::chip(a.getLocid())) + " ";
         return rc;
       },
       0, "0 5 ", ""},
      {"adapter group 2",
       [&](std::string& s) {
         std::list<smaVPD> l;
         int rc = db.getSMAvpd(1, 5, 2, l);
         for (const auto& a : l) s += std::to_string(vpdloc::chip(a.getLocid())) + " ";
         return rc;
       },
       0, "2 ", ""},
      {"adapter group 3 holds no chip",
       [&](std::string& s) {
         std::list<smaVPD> l;
         int rc = db.getSMAvpd(1, 5, 3, l);
         s = std::to_string(l.size());
         return rc;
       },
       4, "0", "The specified frame 1, cage 5 is not in the smaTbl"},
      {"CECs in order of first appearance",
       [&](std::string& s) {
         // Frame 1, cage 5 holds several adapters yet appears once: the lookup gives one entry for
         // each box, not one for each adapter record. Both lists are in the same order.
         std::list<loc_id_t> ids;
         std::list<mtms> boxes;
         int rc = db.getCECmtms(ids, boxes);
         for (const auto& id : ids)
           s += std::to_string(vpdloc::frame(id)) + "." + std::to_string(vpdloc::cage(id)) + " ";
         for (const auto& m : boxes) s += boundedText(m.se, 7) + " ";
         return rc;
       },
       0, "1.5 2.5 CEC0001 CEC0002 ", ""},
      {"CECs the caller already holds are not added",
       [&](std::string& s) {
         // The list already holds frame 2, cage 5, so only frame 1, cage 5 is added: ids grows
         // from 1 to 2 while boxes gets 1. After such a call the two lists no longer match
         // position by position.
         std::list<loc_id_t> ids{vpdloc::fromWord(vpdloc::makeWord(0, 1, 2, 5, 7))};
         std::list<mtms> boxes;
         int rc = db.getCECmtms(ids, boxes);
         s = std::to_string(ids.size()) + " " + std::to_string(boxes.size());
         return rc;
       },
       0, "2 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string summary;
    EXPECT_EQ(c.lookup(summary), c.rc);
    EXPECT_EQ(summary, c.summary);
    // lastMessage() is static and belongs to no single object, so it is compared only in the rows
    // that expect a failure text.
    if (*c.message != '\0') {
      EXPECT_STREQ(vpdDB::lastMessage(), c.message);
    }
  }
}

TEST(VpdDbTest, RiserAccessorsConvertOrKeepTheStoredOrder) {
  TestRoot root;
  ASSERT_TRUE(tooltest::writeVpd(root, fixture()));
  vpdDB db(1);
  chassisVPD sw;
  ASSERT_EQ(db.getSwitchvpd(1, 1, sw), 0);
  loc_id_t nbr1, nbr2;
  // The ports start at -1 so that the 2 expected below must have been written by the call.
  int port1 = -1, port2 = -1;
  fru_stanza fru;
  ASSERT_TRUE(sw.getRiserVPD(nbr1, port1, nbr2, port2, fru, 2));
  // These words are compared in the host's order, after conversion; the second half of the test
  // reads the same neighbour unconverted.
  EXPECT_EQ(vpdloc::word(nbr1), vpdloc::makeWord(1, NSB, 1, 2, 3));
  EXPECT_EQ(port1, 2);
  EXPECT_EQ(vpdloc::word(nbr2), vpdloc::makeWord(0, SMA, 1, 5, 5));
  EXPECT_EQ(std::string(fru.pn), "PNR2");
  // Riser numbers outside the table are refused with false, here 16 and further down -1.
  EXPECT_FALSE(sw.getRiserVPD(nbr1, port1, nbr2, port2, fru, 16));

  // The transfer layout keeps the file's byte order: 10 00 10 23 for
  // network 1, type 0, frame 1, cage 2, chip 3.
  riser_fru_data f;
  ASSERT_TRUE(sw.getRiser(f, 2));
  unsigned char bytes[4];
  uint32_t stored = f.nbr1;
  std::memcpy(bytes, &stored, 4);
  EXPECT_EQ(bytes[0], 0x10);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x10);
  EXPECT_EQ(bytes[3], 0x23);
  EXPECT_EQ(std::string(f.yl), "P1 C3");
  // The offset is part of the transfer layout: a field added, removed or resized ahead of yl would
  // move it and break whoever reads the structure by position.
  EXPECT_EQ(offsetof(riser_fru_data, yl), 120u);
  EXPECT_FALSE(sw.getRiser(f, -1));
}

TEST(VpdDbTest, PartialRecordsAndDuplicates) {
  TestRoot root;
  // Two whole chassis records with the same frame and cage, then half a
  // record; an SMA file shorter than one record; an empty BPA file.
  ASSERT_TRUE(tooltest::writeVpd(root, R"({"chassis": [)" +
                                           chassisRecord("[1,5,4,4,0]", "FIRST01") + "," +
                                           chassisRecord("[1,5,4,4,1]", "SECOND2") +
                                           R"(], "trailing": {"chassis": 1292, "sma": 100}})"));
  // Opening must succeed although no file but the chassis one holds a whole record; short files
  // count as empty tables and show up only in the lookups.
  vpdDB db(1);
  chassisVPD sw;
  ASSERT_EQ(db.getSwitchvpd(4, 4, sw), 0);
  // A lookup for a single record returns the first match in file order, while the list lookup
  // below returns both duplicates.
  EXPECT_EQ(boundedText(sw.sw_mtms.se, 7), "FIRST01");
  std::list<chassisVPD> both;
  ASSERT_EQ(db.getSwitchvpd(4, both), 0);
  EXPECT_EQ(both.size(), 2u);  // the half record is never a third
  // Lookups rewind: the same lookup again sees the same.
  both.clear();
  ASSERT_EQ(db.getSwitchvpd(4, both), 0);
  EXPECT_EQ(both.size(), 2u);

  std::list<smaVPD> adapters;
  EXPECT_EQ(db.getSMAvpd(4, 4, 1, adapters), 4);
  EXPECT_STREQ(vpdDB::lastMessage(), "The sma table is empty");
  bpaVPD bpa;
  EXPECT_EQ(db.getBPAvpd(4, 255, bpa), 4);
  EXPECT_STREQ(vpdDB::lastMessage(), "The bpa table is empty");

  EXPECT_EQ(dump(db, SMA_TABLE), "show SMA table:\n");
  // The dump's message ends in a blank and the lookup's message above does not; both are compared
  // exactly.
  EXPECT_STREQ(vpdDB::lastMessage(), "The sma table is empty ");
  EXPECT_EQ(dump(db, BPA_TABLE), "show BPA table:\n");
  EXPECT_STREQ(vpdDB::lastMessage(), "The bpa table is empty ");
}

TEST(VpdDbTest, EmptyChassisTableDumpsItsHeadingOnly) {
  TestRoot root;
  // With 1292 bytes as half a chassis record, as in the test above, 2583 bytes are one byte short
  // of a whole one, so the table must still count as empty.
  ASSERT_TRUE(tooltest::writeVpd(root, R"({"trailing": {"chassis": 2583}})"));
  vpdDB db(1);
  EXPECT_EQ(dump(db, CHASSIS_TABLE), "show chassis table:\n");
  EXPECT_STREQ(vpdDB::lastMessage(), "The switch chassis table is empty ");
  // A value outside the enumeration prints no heading and still returns 0; only the message tells
  // that the table is unknown.
  EXPECT_EQ(dump(db, static_cast<table_t>(7)), "");
  EXPECT_STREQ(vpdDB::lastMessage(), "unknown table name 7");
}

TEST(VpdDbTest, TextsEndAtTheirWidthOrAtTheFirstUnprintableByte) {
  TestRoot root;
  // A type-model filling all 9 bytes, a description with a control byte at
  // position 5, a serial filling its 8 bytes.
  ASSERT_TRUE(tooltest::writeVpd(root, R"({"sma": [{"loc": [0,1,1,1,0],
      "cec_mtms": ["ABCD-EFGHI", "SERIAL89"],
      "fru": {"ds": "Adapt\u0001er", "pn": "P", "cc": "CCCCC"}}]})"));
  vpdDB db(1);
  std::list<smaVPD> l;
  ASSERT_EQ(db.getSMAvpd(1, 1, 1, l), 0);
  std::ostringstream m, f;
  m << l.front().cec_mtms;
  f << l.front().sma_fru;
  // The type-model is cut to 8 characters and the serial to 7, although their fields hold 9 and 8
  // bytes.
  EXPECT_EQ(m.str(), "ABCD-EFG*SERIAL8");
  // The description stops before the control byte, leaving "Adapt", and of the five C's four are
  // printed.
  EXPECT_EQ(f.str(), "Adapt P    CCCC ");

  // The record copy keeps the target's last byte: a constructed target stays
  // terminated whatever the source held.
  chassisVPD from, to;
  // All 9 bytes of the source are filled, so it has no terminator. The copy takes 8 of them, and
  // the ninth byte of the target ends the string.
  std::memset(from.sw_mtms.tm, 'x', sizeof from.sw_mtms.tm);
  to.copyFrom(from);
  EXPECT_EQ(std::string(to.sw_mtms.tm), "xxxxxxxx");
}

TEST(VpdDbTest, MissingFileThrowsOneNamingIt) {
  struct Case {
    const char* missing;
    const char* message;
  };
  for (const Case& c :
       {Case{"chassis", "Failed to open the chassisTbl"}, Case{"bpa", "Failed to open the bpaTbl"},
        Case{"sma", "Failed to open the smaTbl"}}) {
    SCOPED_TRACE(c.missing);
    TestRoot root;
    ASSERT_TRUE(tooltest::writeVpd(root, std::string(R"({"missing": ")") + c.missing + "\"}"));
    // Zero stands for no exception, so a constructor that succeeds by mistake fails the comparison
    // below.
    int thrown = 0;
    try {
      vpdDB db(1);
    } catch (int e) {
      thrown = e;
    }
    EXPECT_EQ(thrown, 1);
    // The constructor threw, so there is no object to ask; the text is still readable because
    // lastMessage() is static.
    EXPECT_STREQ(vpdDB::lastMessage(), c.message);
  }
}

TEST(VpdDbTest, DumpsOfTheSharedFixtureMatchGoldenText) {
  TestRoot root;
  ASSERT_TRUE(tooltest::writeVpd(root, fixture()));
  vpdDB db(1);
  EXPECT_EQ(dump(db, SMA_TABLE), golden("vpddb_dump_sma.golden"));
  EXPECT_EQ(dump(db, CHASSIS_TABLE), golden("vpddb_dump_chassis.golden"));
  EXPECT_EQ(dump(db, BPA_TABLE), golden("vpddb_dump_bpa.golden"));
}

TEST(VpdDbTest, CecTimestampIsTheAdapterFileTime) {
  TestRoot root;
  ASSERT_TRUE(tooltest::writeVpd(root, fixture()));
  vpdDB db(1);
  // The two entries are the access and the modification time. Both get the same fixed value, so
  // the result does not depend on when the fixture was written.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, root.path("/opt/qwt/data/sma_vpd.db").c_str(), times, 0), 0);
  time_t t = 0;
  EXPECT_EQ(db.getCECtimestamp(t), 0);
  EXPECT_EQ(t, 1700000000);
  // The database object is still alive when its file is removed. The lookup must then fail, which
  // shows that it asks for the status by path and not through the open file.
  fs::remove(root.path("/opt/qwt/data/sma_vpd.db"));
  // The 5 is a marker: a failed call must leave the caller's value alone.
  t = 5;
  EXPECT_EQ(db.getCECtimestamp(t), -1);
  EXPECT_EQ(t, 5);
  EXPECT_STREQ(vpdDB::lastMessage(), "the file status is not available");
}

// Record images in file byte order, made by the fixture writer.
std::vector<char> imagesOf(const std::string& json, const char* table, size_t size) {
  // mkdtemp writes the final name over the X's, so this has to be a modifiable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/quorl-vpd-images-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  EXPECT_TRUE(tooltest::writeVpdTo(dir, json));
  std::string bytes = tooltest::slurp(std::string(dir) + "/" + table + "_vpd.db");
  fs::remove_all(dir);
  // A size of 0 passes this check as well, which is why the callers also test how many bytes they
  // got.
  EXPECT_EQ(bytes.size() % size, 0u);
  return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(VpdDbTest, WriterKeepsOldFilesAndStoresInPlaceOrAtTheEnd) {
  TestRoot root;
  ASSERT_TRUE(tooltest::writeVpd(root, fixture()));
  // The content has to be read before the writer exists, because its constructor renames the file.
  std::string oldChassis = root.readFile("/opt/qwt/data/chassis_vpd.db");
  std::vector<char> images =
      imagesOf(std::string(R"({"chassis": [)") + chassisRecord("[1,5,6,1,0]", "NEW0001") + "," +
                   chassisRecord("[1,5,6,2,0]", "NEW0002") + "," +
                   chassisRecord("[1,5,6,1,3]", "NEW0003") + "]}",
               "chassis", chassisVPD::SIZE);
  ASSERT_EQ(images.size(), 3 * chassisVPD::SIZE);
  {
    // The inner block ends the writer before the file is read back, so nothing it might still hold
    // is missing from the comparison.
    vpdDB writer;
    EXPECT_EQ(root.readFile("/opt/qwt/data/chassis_vpd.db.old"), oldChassis);
    EXPECT_EQ(root.readFile("/opt/qwt/data/chassis_vpd.db"), "");
    EXPECT_EQ(fs::status(root.path("/opt/qwt/data/sma_vpd.db")).permissions() & fs::perms::all,
              fs::perms(0644));
    auto locOf = [](unsigned frame, unsigned cage, unsigned chip) {
      return vpdloc::fromWord(vpdloc::makeWord(1, CHASSIS, frame, cage, chip));
    };
    // Each image is one whole record of chassisVPD::SIZE bytes in file byte order; the pointer
    // carries no length, so the caller must supply that many.
    EXPECT_EQ(writer.putVPD(locOf(6, 1, 0), &images[0]), 0);
    EXPECT_EQ(writer.putVPD(locOf(6, 2, 0), &images[chassisVPD::SIZE]), 0);
    // Same frame and cage as the first: stored over it.
    EXPECT_EQ(writer.putVPD(locOf(6, 1, 3), &images[2 * chassisVPD::SIZE]), 0);
    // Type 2 names no table: nothing stored.
    EXPECT_EQ(writer.putVPD(vpdloc::fromWord(vpdloc::makeWord(1, ISB, 6, 3, 0)), &images[0]), 0);
    // The call above returned 0 although nothing was stored, so the message is the only sign of an
    // unknown type.
    EXPECT_STREQ(vpdDB::lastMessage(), "unknow type, 2\n");
  }
  std::string stored = root.readFile("/opt/qwt/data/chassis_vpd.db");
  // Three accepted records leave two in the file. The third, for frame 6, cage 1, lies at the
  // start in place of the first, and the record for cage 2 has not moved.
  ASSERT_EQ(stored.size(), 2 * chassisVPD::SIZE);
  EXPECT_EQ(stored.substr(0, chassisVPD::SIZE),
            std::string(&images[2 * chassisVPD::SIZE], chassisVPD::SIZE));
  EXPECT_EQ(stored.substr(chassisVPD::SIZE),
            std::string(&images[chassisVPD::SIZE], chassisVPD::SIZE));
}

// Runs `body` in a child process (the writer may move standard output);
// returns the child's exit status.
template <typename Body>
int inChild(Body body) {
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::cout.flush();
  pid_t pid = ::fork();
  if (pid == 0) {
    // An exception must not leave the child, or it would go on as a second copy of the test
    // program. It becomes status 99, and _exit skips the exit handlers and buffers inherited from
    // the parent.
    int status = 1;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal, since those lie between 0
  // and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(VpdDbTest, WriteFailureIsReported) {
  TestRoot root;
  std::vector<char> image = imagesOf(R"({"bpa": [{"loc": [1,4,1,255,0]}]})", "bpa", bpaVPD::SIZE);
  ASSERT_EQ(image.size(), bpaVPD::SIZE);
  int status = inChild([&]() {
    vpdDB writer;
    // The file may not grow to hold the record.
    std::signal(SIGXFSZ, SIG_IGN);
    // Writing past the limit raises SIGXFSZ, which would end the process by default. With the
    // signal ignored, the write fails with an error that putVPD can report. The limit is set in
    // the child because the parent could not simply undo it: the hard limit is lowered too.
    struct rlimit limit = {100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int rc = writer.putVPD(vpdloc::fromWord(vpdloc::makeWord(1, BPA, 1, 255, 0)), image.data());
    bool named = std::strcmp(vpdDB::lastMessage(), "Failed to write to the bpaTbl") == 0;
    // Expectations that fail in the child would not reach the parent's results, so both conditions
    // are folded into the exit status.
    return rc == -1 && named ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(VpdDbTest, WriterTraceGoesToItsFileAndNeverThroughALink) {
  TestRoot root;
  // The trace path lies under the test root, whose tmp directory must exist before the writer
  // opens the file.
  fs::create_directories(root.path("/tmp"));
  int status = inChild([&]() {
    ::setenv("VPD_TRACE_ON", "1", 1);
    // The variable is set before the writer is constructed, and only in the child, so tracing
    // stays off for the other tests.
    vpdDB writer;
    // Type 3 names no table, so this call stores nothing and serves only to produce a trace line.
    writer.putVPD(vpdloc::fromWord(vpdloc::makeWord(1, JSB, 1, 1, 0)), "");
    return 0;
  });
  EXPECT_EQ(status, 0);
  std::string trace = root.readFile("/tmp/vpdDB.out");
  EXPECT_NE(trace.find(" unknow type, 3\n"), std::string::npos) << trace;
  EXPECT_EQ(fs::status(root.path("/tmp/vpdDB.out")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  // A link planted at the fixed name is not followed.
  fs::remove(root.path("/tmp/vpdDB.out"));
  // The target holds known text, so that following the link would show as changed content, whether
  // the trace truncated the file or appended to it.
  root.writeFile("/tmp/victim", "keep");
  fs::create_symlink(root.path("/tmp/victim"), root.path("/tmp/vpdDB.out"));
  status = inChild([&]() {
    ::setenv("VPD_TRACE_ON", "1", 1);
    vpdDB writer;
    writer.putVPD(vpdloc::fromWord(vpdloc::makeWord(1, JSB, 1, 1, 0)), "");
    return 0;
  });
  // The writer must carry on without its trace file: a refused link is no reason for the program
  // to fail.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(root.readFile("/tmp/victim"), "keep");
}

}  // namespace
