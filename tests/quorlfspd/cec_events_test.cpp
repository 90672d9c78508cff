// The CEC event table: the loader's file format (header, rows of both
// tables, the separator, numbers in hex, "x" and NA_EI, the end of the
// table) and the two lookups, which find nothing in short tables.
#include <gtest/gtest.h>

#include "FspdFixture.h"
#include "Settings.h"

namespace quorl {
namespace test {
namespace {

// Each test writes a table file under the test root, has the daemon load it, then checks the two
// loaded vectors or the lookups that search them. gtest builds a new fixture, and so a new daemon,
// for each test, so rows never carry over between tests; only a test that loads repeatedly has to
// clear the tables itself.
class CecEvents : public FspdFixture {
 protected:
  // Expects 0 even for malformed text, since only the resulting tables show what was rejected. A
  // failed ASSERT here returns from this helper alone, and the calling test goes on.
  void load(const std::string& text) {
    root.writeFile(settings::CEC_EVENTS_FILE, text);
    ASSERT_EQ(daemon->getELAEventData(), 0);
  }
};

const char* const HEADER = "<?xml version=\"1.0\"?>\n<!-- summary power run text event -->\n";

TEST_F(CecEvents, RowsOfBothTables) {
  // Columns are summary, power, run, quoted text and event id, read as hex with or without 0x. The
  // marker followed by a space switches to the second table, whose rows give a text after each
  // state.
  load(std::string(HEADER) +
       "1f x x \"summary only\" 0xCB000001\n"
       "0x1F 1 x \"summary and power\" NA_EI\n"
       "12345 a B \"all three\" cb00000f\n"
       "<!--x 2 3 \"not a separator\" 5\n"
       "<!-- HCA state table follows\n"
       "1 \"Functional\" x \"any\" 0x1\n"
       "2 \"Failed\" 3 \"Down\" 1ffffffff");
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // vector.
  ASSERT_EQ(daemon->cecStateChangeTable.size(), 4u);
  const auto& c = daemon->cecStateChangeTable;
  EXPECT_EQ(c[0].summaryState, 0x1F);
  EXPECT_EQ(c[0].powerState, 0);
  EXPECT_EQ(c[0].runState, 0);
  EXPECT_EQ(c[0].stateString, "summary only");
  EXPECT_EQ(c[0].eventID, 0xCB000001u);
  EXPECT_EQ(c[1].summaryState, 0x1F);
  EXPECT_EQ(c[1].powerState, 1);
  // NA_EI is stored as event id 0, just as "x" is stored as state 0.
  EXPECT_EQ(c[1].eventID, 0u);
  EXPECT_EQ(c[2].summaryState, 0x2345);  // low 16 bits of 0x12345
  EXPECT_EQ(c[2].powerState, 0x0A);
  EXPECT_EQ(c[2].runState, 0x0B);
  EXPECT_EQ(c[2].eventID, 0xCB00000Fu);
  EXPECT_EQ(c[3].summaryState, 0);  // "<!--x" is a row, its number field gives 0
  EXPECT_EQ(c[3].stateString, "not a separator");

  ASSERT_EQ(daemon->hcaInfoChangeTable.size(), 2u);
  const auto& h = daemon->hcaInfoChangeTable;
  EXPECT_EQ(h[0].hcaState, 1);
  EXPECT_EQ(h[0].hcaStateString, "Functional");
  EXPECT_EQ(h[0].connectionState, 0);
  EXPECT_EQ(h[0].connectionStateString, "any");
  EXPECT_EQ(h[0].eventID, 1u);
  EXPECT_EQ(h[1].connectionState, 3);
  EXPECT_EQ(h[1].eventID, 0xFFFFFFFFu);  // beyond 32 bits; last line without newline
}

TEST_F(CecEvents, EmptyHcaTextEndsTheTable) {
  // The row with state 4 has empty text and stops the reading, so the well-formed row 5 after it
  // is not loaded either.
  load(std::string(HEADER) +
       "1 x x \"a\" 1\n<!-- \n3 \"up\" x \"c\" 2\n4 \"\" x \"d\" 3\n"
       "5 \"late\" x \"e\" 4\n");
  EXPECT_EQ(daemon->cecStateChangeTable.size(), 1u);
  ASSERT_EQ(daemon->hcaInfoChangeTable.size(), 1u);
  EXPECT_EQ(daemon->hcaInfoChangeTable[0].hcaState, 3);
}

TEST_F(CecEvents, OverlongFieldEndsReadingAndKeepsEarlierRows) {
  // The 300-character text drops its own row and the valid row 3 behind it, while the load still
  // returns 0.
  load(std::string(HEADER) + "1 x x \"a\" 1\n2 x x \"" + std::string(300, 'L') +
       "\" 2\n"
       "3 x x \"c\" 3\n");
  ASSERT_EQ(daemon->cecStateChangeTable.size(), 1u);
  EXPECT_EQ(daemon->cecStateChangeTable[0].summaryState, 1);
}

TEST_F(CecEvents, BadFilesLoadNothingAndNeverCrash) {
  const std::string cases[] = {"", "no marker at all\n", "<!-- one > only\n",
                               std::string(HEADER) + "7 x",  // a row cut short
                               std::string(HEADER) + "7 x x \"unclosed\n"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    // One daemon serves all the cases, so rows left by an earlier case would otherwise be counted
    // against this one.
    daemon->cecStateChangeTable.clear();
    daemon->hcaInfoChangeTable.clear();
    load(text);
    EXPECT_TRUE(daemon->cecStateChangeTable.empty());
    EXPECT_TRUE(daemon->hcaInfoChangeTable.empty());
  }
}

TEST_F(CecEvents, MissingFileIsReported) {
  EXPECT_EQ(daemon->getELAEventData(), -1);
  // The preset 99 shows that a failed lookup still writes 0 to the id.
  unsigned id = 99;
  EXPECT_EQ(daemon->getEventID(0x10, 1, 2, id), -1);
  EXPECT_EQ(id, 0u);
  id = 99;
  // Three arguments select the HCA lookup, four the CEC lookup.
  EXPECT_EQ(daemon->getEventID(static_cast<unsigned char>(1), 2, id), -1);
  EXPECT_EQ(id, 0u);
}

TEST_F(CecEvents, LookupsFollowRowOrder) {
  load(std::string(HEADER) +
       "10 x x \"any power\" 0xA\n"
       "20 1 x \"power 1\" 0xB\n"
       "30 1 2 \"power 1 run 2\" 0xC\n"
       "30 1 3 \"power 1 run 3\" 0xD\n"
       "8001 1 1 \"high status\" 0xE\n"
       "<!-- \n"
       "5 \"first row, state only\" 9 \"c\" 0x50\n"
       "6 \"six\" 1 \"c1\" 0x61\n"
       "6 \"six\" 2 \"c2\" 0x62\n");
  struct Cec {
    int status;
    unsigned char power, run;
    int rc;
    unsigned id;
  };
  // A row's "x" accepts any value: status 0x20 with power 1 matches for run 9, but power 2 misses.
  // The two 0x30 rows differ only in run, so run 3 gives 0xD and run 4 nothing. -32767 has the low
  // 16 bits 0x8001 and finds the same row as that status.
  const Cec cecs[] =
      {
          {0x10, 7, 7, 0, 0xA},   {0x20, 1, 9, 0, 0xB}, {0x20, 2, 9, -1, 0},
          {0x30, 1, 3, 0, 0xD},   {0x30, 1, 4, -1, 0},  {0x8001, 1, 1, 0, 0xE},
          {-32767, 1, 1, 0, 0xE},  // the status as the 16-bit field gives it
      };
  for (const Cec& c : cecs) {
    unsigned id = 77;
    EXPECT_EQ(daemon->getEventID(c.status, c.power, c.run, id), c.rc) << c.status;
    EXPECT_EQ(id, c.id) << c.status;
  }
  struct Hca {
    unsigned char state, conn;
    int rc;
    unsigned id;
  };
  // State 5 matches the first row although its connection is 9 and 0 is asked for. In later rows
  // the connection counts: state 6 finds 0x62 with 2 and nothing with 3.
  const Hca hcas[] = {{5, 0, 0, 0x50}, {6, 2, 0, 0x62}, {6, 3, -1, 0}, {7, 1, -1, 0}};
  for (const Hca& h : hcas) {
    unsigned id = 77;
    EXPECT_EQ(daemon->getEventID(h.state, h.conn, id), h.rc) << int(h.state);
    EXPECT_EQ(id, h.id) << int(h.state);
  }
}

TEST_F(CecEvents, ShortTablesFindNothing) {
  // Leaves one CEC row, which status 0x11 does not match, and no HCA rows at all.
  load(std::string(HEADER) + "10 x x \"only row\" 0xA\n");
  unsigned id = 5;
  EXPECT_EQ(daemon->getEventID(0x11, 0, 0, id), -1);
  EXPECT_EQ(daemon->getEventID(static_cast<unsigned char>(1), 1, id), -1);
  EXPECT_EQ(id, 0u);
}

}  // namespace
}  // namespace test
}  // namespace quorl
