// The SNMP communities from their settings file: values too long to be a
// community are refused without showing them, what is missing is named with
// the file's path, and the file is read again only when it changes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NmTrace.h"
#include "Session.h"
#include "SnmpCommunity.h"
#include "TestRoot.h"

using quorl::test::TestRoot;

namespace {

// The tests write a community settings file under a temporary root, read it through Session or
// SnmpCommunity::current(), and check both the values and the trace. The first test runs a table
// of file contents, each under its own root. The second depends on the order of its calls: the
// loaded state outlives a session, and the first reading after a change is the one marked fresh,
// whoever makes it.
const char* kFile = "/opt/qwt/data/quorl/SnmpCommunity";
const char* kTrace = "/var/qwt/quorl/NmTrace.Community";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(SnmpCommunity, LongValuesAreRefusedAndMissingOnesNamedWithThePath) {
  // One byte over the longest accepted value; the table tries 255 and 256 to pin both sides of the
  // limit.
  const std::string long_value(256, 'L');
  const std::string huge_value(10 * 1024 * 1024, 'H');
  struct Case {
    const char* what;
    std::string text;  // "\x01": no file
    std::string read, write;
    std::string trace_has;
  } cases[] = {
      {"both set", "READ_COMMUNITY r1\nWRITE_COMMUNITY w1\n", "r1", "w1", ""},
      {"255 bytes is a community",
       "READ_COMMUNITY " + std::string(255, 'x') + "\nWRITE_COMMUNITY w\n", std::string(255, 'x'),
       "w", ""},
      {"256 bytes is refused", "READ_COMMUNITY " + long_value + "\nWRITE_COMMUNITY w\n", "", "w",
       "SNMP READ_COMMUNITY in "},
      {"a 10 MB line is refused", "WRITE_COMMUNITY " + huge_value + "\nREAD_COMMUNITY r\n", "r", "",
       "SNMP WRITE_COMMUNITY in "},
      {"both refused", "READ_COMMUNITY " + long_value + "\nWRITE_COMMUNITY " + long_value + "\n",
       "", "", "SNMP READ_COMMUNITY and WRITE_COMMUNITY in "},
      {"write missing", "# only read\nREAD_COMMUNITY r\n", "r", "",
       "SNMP write community not configured in "},
      {"both missing", "# nothing\n", "", "", "SNMP read and write community not configured in "},
      {"no file", "\x01", "", "", "SNMP read and write community not configured in "},
  };
  for (const auto& c : cases) {
    // A new root for each case keeps the files and trace lines of earlier cases out of the checks.
    TestRoot root;
    if (c.text != "\x01") root.writeFile(kFile, c.text);
    {
      // The inner scope destroys the session and the trace object before the trace file is read
      // back.
      NmTrace tr(kTrace);
      Session s(tr, "TEST");
      EXPECT_EQ(c.read, s.readCommunity()) << c.what;
      EXPECT_EQ(c.write, s.writeCommunity()) << c.what;
    }
    std::string trace = root.readFile(kTrace);
    if (c.trace_has.empty()) {
      EXPECT_EQ(std::string::npos, trace.find("SNMP ")) << c.what << "\n" << trace;
    } else {
      // The path must follow the message text directly, and it is the real path under the
      // temporary root.
      EXPECT_NE(std::string::npos, trace.find(c.trace_has + root.path(kFile))) << c.what << "\n"
                                                                               << trace;
    }
    // A refused value is never shown.
    EXPECT_EQ(std::string::npos, trace.find("LLLL")) << c.what;
    // Four letters are enough to catch a value that was shortened before it was traced.
    EXPECT_EQ(std::string::npos, trace.find("HHHH")) << c.what;
  }
}

TEST(SnmpCommunity, FileIsReadAgainOnlyWhenItChanges) {
  TestRoot root;
  root.writeFile(kFile, "READ_COMMUNITY r1\n");
  // This call uses up the fresh reading, so the 50 sessions below find the file already loaded.
  EXPECT_TRUE(SnmpCommunity::current().fresh);
  {
    NmTrace tr(kTrace);
    for (int i = 0; i < 50; ++i) {
      Session s(tr, "TEST");
      EXPECT_EQ("r1", s.readCommunity());
    }
  }
  EXPECT_FALSE(SnmpCommunity::current().fresh);
  // The sessions above reported the missing write community once at most
  // (the first reading was the test's own).
  EXPECT_EQ(0u, count(root.readFile(kTrace), "community not configured"));

  root.writeFile(kFile, "READ_COMMUNITY r2\nWRITE_COMMUNITY w2\n");
  // The result is kept because asking again would no longer report it as fresh, as the last check
  // of this block shows.
  SnmpCommunity::Loaded now = SnmpCommunity::current();
  EXPECT_TRUE(now.fresh);
  EXPECT_EQ("r2", now.read_community);
  EXPECT_EQ("w2", now.write_community);
  EXPECT_FALSE(SnmpCommunity::current().fresh);

  // Here the test does not call current() itself, so the first of the three sessions gets the
  // fresh reading.
  root.writeFile(kFile, "# gone\n");
  {
    NmTrace tr(kTrace);
    for (int i = 0; i < 3; ++i) {
      Session s(tr, "TEST");
      EXPECT_TRUE(s.readCommunity().empty());
    }
  }
  // Three sessions found both values missing, yet the report appears once, with the fresh reading.
  EXPECT_EQ(1u, count(root.readFile(kTrace), "SNMP read and write community not configured"));
}
