// The daemon's rules as tables: configuration lines, the writer's filter and
// the names a client or another console may give.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Mervold.h"
#include "TestRoot.h"

namespace {

// Each case checks all three fields, so a line that sets its own field but disturbs another one
// fails too. The trailing newline is not part of a value: "appl_name=QUORLD\n" must give "QUORLD".
TEST(MervoldConfig, LinesChangeOnlyWhatTheySetExactly) {
  struct Case {
    const char* line;
    int level;
    const char* appl;
    int limit;
  };
  // Each case starts from level 2, "APP", limit 500.
  const Case cases[] = {
      {"detail_level=WARNING\n", 8, "APP", 500},
      {"detail_level=HARDWARE_ERR", 128, "APP", 500},
      {"detail_level=warning", 2, "APP", 500},   // names match exactly
      {"detail_level =WARNING", 2, "APP", 500},  // no blanks around "="
      {"detail_level= WARNING", 2, "APP", 500},
      {"appl_name=QUORLD\n", 2, "QUORLD", 500},
      {"appl_name=", 2, "APP", 500},  // no value
      {"byte_limit=1000", 2, "APP", 1000},
      {"byte_limit=0", 2, "APP", 500},  // 0 or less, or not a number: kept
      {"byte_limit=-5", 2, "APP", 500},
      {"byte_limit=12ab", 2, "APP", 500},
      {"byte_limit=99999999999", 2, "APP", 500},
      {"# detail_level=WARNING", 2, "APP", 500},
      {"other=1", 2, "APP", 500},
      {"no equals sign", 2, "APP", 500},
  };
  for (const Case& c : cases) {
    // The settings are built anew for each case. With one shared Config, the 1000 set by
    // "byte_limit=1000" would still stand at the next case, which expects 500.
    Mervold::Config cfg;
    cfg.level = 2;
    cfg.appl = "APP";
    cfg.byte_limit = 500;
    Mervold::applyConfigLine(c.line, cfg);
    EXPECT_EQ(cfg.level, c.level) << c.line;
    EXPECT_EQ(cfg.appl, c.appl) << c.line;
    EXPECT_EQ(cfg.byte_limit, c.limit) << c.line;
  }
}

// The cut counts the key as well as the value. Of the 210 characters here 127 are used, and
// "appl_name=" takes 10 of them, which leaves 117 for the name.
TEST(MervoldConfig, OnlyTheFirst127CharactersOfALineCount) {
  Mervold::Config cfg;
  std::string line = "appl_name=" + std::string(200, 'x');
  Mervold::applyConfigLine(line, cfg);
  EXPECT_EQ(cfg.appl.size(), 117u);
}

// A refused value gives the default of 6000000 rather than 0 or a number cut short: "12ab" does
// not become 12, and 99999999999 is more than a 32-bit int holds. The nullptr case stands for a
// value that is not set.
TEST(MervoldConfig, DebugLogSizeTakesOnlyAPositiveDecimalNumber) {
  const struct {
    const char* value;
    int limit;
  } cases[] = {
      {"1000", 1000},           {"6000000", 6000000}, {"0", 6000000}, {"-5", 6000000},
      {"abc", 6000000},         {"12ab", 6000000},    {"", 6000000},  {" 100", 6000000},
      {"99999999999", 6000000}, {nullptr, 6000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Mervold::debugFileLimitOf(c.value), c.limit) << (c.value ? c.value : "(unset)");
}

// Either condition is enough. QUORLD at level 0 passes by its name alone, and OTHER at 8 by its
// level, since the threshold itself counts. The name must match whole, so QUORLDX at 4 is dropped.
// Read as a signed number, 0x80000000 would be negative and fail.
TEST(MervoldFilter, ApplicationOrLevelAsAnUnsignedNumber) {
  struct Case {
    const char* appl;
    uint32_t level;
    bool kept;
  };
  // Filter: WARNING (8) and QUORLD.
  const Case cases[] = {
      {"OTHER", 4, false},   {"OTHER", 128, true},         {"QUORLD", 1, true},
      {"QUORLD", 0, true},   {"OTHER", 0, false},          {"OTHER", 8, true},
      {"QUORLDX", 4, false}, {"OTHER", 0x80000000u, true},  // unsigned: a large level passes
  };
  for (const Case& c : cases) {
    // A new view for each case keeps the names apart: in a shared one, "OTHER" copied over
    // "QUORLD" would read "OTHERD".
    tracerec::TraceView v;
    // The length is bounded by the field's width, and no terminator is copied.
    std::memcpy(v.appl_name, c.appl, strnlen(c.appl, sizeof v.appl_name));
    v.detail_level = c.level;
    trace_rec_t rec;
    tracerec::setTraceView(rec, v);
    EXPECT_EQ(Mervold::passesFilter(rec, "QUORLD", 8), c.kept) << c.appl << " " << c.level;
  }
}

TEST(MervoldNames, TraceFileNamesMustBeFilesOfTheLogFolder) {
  quorl::test::TestRoot root;
  // The link and the folder must exist before the names are tried, because their names alone look
  // acceptable. A name with nothing behind it, such as new.txt, is accepted.
  ASSERT_EQ(symlink("/etc/passwd", root.path("/var/qwt/log/link.txt").c_str()), 0);
  ASSERT_EQ(mkdir(root.path("/var/qwt/log/dir").c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {"/var/qwt/log/QuorlEventLog.txt", true},
      {"/var/qwt/log/new.txt", true},
      {"/var/qwt/log/", false},
      {"/var/qwt/log/../x", false},
      {"/var/qwt/log/a..b", false},
      {"/var/qwt/log/sub/x", false},
      {"/etc/passwd", false},
      {"var/qwt/log/x", false},
      {"/var/qwt/logx", false},
      {"/var/qwt/log/link.txt", false},
      {"/var/qwt/log/dir", false},
      {"", false},
      // The daemon's own files of the log folder.
      {"/var/qwt/log/mervold.debug.log", false},
      {"/var/qwt/log/mervold.debug.log.old", false},
      {"/var/qwt/log/QuorlEventLog.txt.old", false},
      {"/var/qwt/log/ErrLog.records", false},
      {"/var/qwt/log/ErrLog.records.old", true},
  };
  // A name that already carries the root is taken as it is.
  EXPECT_EQ(Mervold::acceptedTraceFileName(root.path("/var/qwt/log/x.txt")),
            root.path("/var/qwt/log/x.txt"));
  // Carrying the root does not excuse a name from the folder check.
  EXPECT_EQ(Mervold::acceptedTraceFileName(root.path("/var/qwt/x.txt")), "");
  for (const Case& c : cases) {
    // The result is the full path under the test root, or an empty string for a refusal.
    std::string got = Mervold::acceptedTraceFileName(c.name);
    if (c.accepted)
      EXPECT_EQ(got, root.path(c.name)) << c.name;
    else
      EXPECT_EQ(got, "") << c.name;
  }
}

// Unlike a path sent to the master, a relayed one may not name a subfolder, so quorl/TopoDB is
// refused here. The limit of 255 characters is on the file name, not the path: the longest
// accepted path has 14 + 255 = 269.
TEST(MervoldNames, RelayedFilesArePlainNamesOfTheDataFolder) {
  quorl::test::TestRoot root;
  const struct {
    // A std::string owns the paths joined at run time; a plain pointer into such a temporary would
    // dangle once the table is built.
    std::string path;
    bool accepted;
  } cases[] = {
      {"/opt/qwt/data/masterTRELL.txt", true},
      {"/opt/qwt/data/" + std::string(255, 'n'), true},
      {"/opt/qwt/data/" + std::string(256, 'n'), false},
      {"/opt/qwt/data/quorl/TopoDB", false},
      {"/opt/qwt/data/../../etc/x", false},
      {"/opt/qwt/data/.hidden", false},
      {"/opt/qwt/data/..", false},
      {"/opt/qwt/data/", false},
      {"/tmp/x", false},
      {"/opt/qwt/datax", false},
      // The daemon's own file of the data folder.
      {"/opt/qwt/data/mervold.config", false},
      {"/opt/qwt/data/mervold.config.old", true},
  };
  for (const auto& c : cases) {
    std::string got = Mervold::acceptedRelayPath(c.path);
    if (c.accepted)
      EXPECT_EQ(got, root.path(c.path)) << c.path;
    else
      EXPECT_EQ(got, "") << c.path;
  }
}

}  // namespace

// Subfolders are allowed here, but "." and ".." parts are not, and of the plenth data folder
// elaMasterConfig passes while another name does not. The length limit is on the whole path: 13
// characters of folder and 115 of name make 128, one too many.
TEST(MervoldNames, FilesSentToTheMasterComeFromTheLogOrDataFolder) {
  quorl::test::TestRoot root;
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"/var/qwt/log/QuorlEventLog.txt", true},
      {"/var/qwt/log/sub/x.txt", true},
      {"/opt/qwt/data/quorl/TopoDB", true},
      {"/var/opt/dovr/plenth/data/elaMasterConfig", true},
      {"/var/opt/dovr/plenth/data/other", false},
      {"/var/qwt/log/", false},
      {"/var/qwt/log", false},
      {"/var/qwt/log/../../etc/shadow", false},
      {"/var/qwt/log/./x", false},
      {"/etc/shadow", false},
      {"var/qwt/log/x", false},
      {"/var/qwt/logx/y", false},
      {"/var/qwt/log/" + std::string(115, 'n'), false},  // beyond 127 characters
      {"", false},
  };
  for (const auto& c : cases) {
    std::string got = Mervold::acceptedSendPath(c.path);
    if (c.accepted)
      EXPECT_EQ(got, root.path(c.path)) << c.path;
    else
      EXPECT_EQ(got, "") << c.path;
  }
  // A path that already carries the root is taken as it is.
  EXPECT_EQ(Mervold::acceptedSendPath(root.path("/var/qwt/log/x.txt")),
            root.path("/var/qwt/log/x.txt"));
}
