// The trace library stand-in: one readable line per record, in its file.
#include "Traceit.h"

#include <gtest/gtest.h>

#include <string>

#include "TestRoot.h"

namespace {

TEST(Traceit, RecordsOneLinePerCallInItsFile) {
  quorl::test::TestRoot root;
  const std::string file = root.path("/var/qwt/log/traceit.log");
  Traceit t;
  // EXPECT_STREQ tells an empty string from a null pointer, so a new Traceit must return a real,
  // empty name.
  EXPECT_STREQ("", t.getTraceFileName());
  loc_id_t loc;
  loc.appl_name = "Quorld";
  loc.file_name = "QuorldMain.cpp";
  loc.line = 12;
  // 100 seconds and 5 microseconds must come out as 100.000005, with the microseconds padded to
  // six digits.
  struct timeval now = {100, 5};
  ASSERT_EQ(0, t.setTraceFileName(file.c_str()));
  EXPECT_EQ(file, t.getTraceFileName());
  EXPECT_EQ(0, t.Trace(1, 2, "L", loc, "host", 0, now, 0, 0, nullptr, "value %s", "x"));
  t.localSendFile("/a", "/b", nullptr);
  // Comparing the whole file fixes the order of the two records and the newline after each, and
  // shows that nothing else is written.
  EXPECT_EQ(
      "100.000005 type=1 level=2 appl=Quorld file=QuorldMain.cpp:12 host=host value x\n"
      "SENDFILE /a /b\n",
      root.readFile("/var/qwt/log/traceit.log"));
  EXPECT_EQ(Traceit::instance(), Traceit::instance());
}

TEST(Traceit, ReportsADroppedRecord) {
  quorl::test::TestRoot root;
  root.writeFile("/var/qwt/log/plain", "x");
  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"no file named", ""},
      {"folder missing", root.path("/var/qwt/missing/dir/traceit.log")},
      {"a file where a folder should be", root.path("/var/qwt/log/plain/traceit.log")},
      {"the name is a folder", root.path("/var/qwt/log")},
  };
  loc_id_t loc;
  struct timeval now = {1, 0};
  for (const auto& c : cases) {
    // A new object per case keeps one failed path from affecting the next. Trace() itself has to
    // report the failure, since the constructor returns no result.
    Traceit t(c.file);
    EXPECT_EQ(-1, t.Trace(1, 1, "", loc, "h", 0, now, 0, 0, nullptr, "dropped")) << c.what;
  }
  // Using the plain file as a folder in a path must not have changed its content.
  EXPECT_EQ("x", root.readFile("/var/qwt/log/plain"));
}

}  // namespace
