// The trace writer: golden text of entries, DATE and start lines and dumps
// under a fixed clock; rotation and the configuration rules; many threads
// writing one file.
#include "NmTrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeClock.h"
#include "Settings.h"
#include "TestRoot.h"

namespace {

using quorl::test::FakeClock;
using quorl::test::TestRoot;

// Both names are console paths. TestRoot::path() and readFile() map them below the test's own
// folder, so expected texts that quote a path have to use root_.path().
const char* const TRACE_FILE = "/var/qwt/quorl/NmTrace.Test";
const char* const CONFIG = "/opt/qwt/data/quorl/NmTraceConfig";

// A final newline adds no empty last line, so the size of the result is the number of lines in the
// file. The index and count checks below rely on that.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The writer's own source lines move with every edit; golden texts name them N.
std::string ownLinesAsN(const std::string& text) {
  static const std::regex own("NmTrace\\.cpp:[0-9]+");
  return std::regex_replace(text, own, "NmTrace.cpp:N");
}

// The message part of an entry line (after the prefix's two blanks).
std::string messageOf(const std::string& line) {
  // The first ":  " ends the prefix: "23:59:58.000123 A f a.cpp:1 v:  first" gives "first". The
  // colons in the time and before the line number are followed by digits and do not match. A line
  // without the mark, such as a dump's data line, comes back whole.
  size_t p = line.find(":  ");
  return p == std::string::npos ? line : line.substr(p + 3);
}

// Each test gets a fresh root folder and a clock that stands still until the test moves it, which
// is what makes whole lines comparable. The NmTrace objects are locals of the test bodies, so they
// are gone before root_ and clock_ are destroyed.
class NmTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With UTC as the local zone, the time set by setWallUtc() is also the local time in the
    // golden texts, whatever zone the machine uses. tzset() makes the C library take up the
    // changed variable.
    setenv("TZ", "UTC0", 1);
    tzset();
    // Two seconds before the end of a month, so that a small step changes both day and month. The
    // last argument is in microseconds: 123 is printed as ".000123".
    clock_.setWallUtc(2026, 3, 31, 23, 59, 58, 123);
  }
  // Reads the file anew at each call, mostly while the NmTrace under test is still alive. The
  // tests therefore depend on an entry being in the file by the time trace() returns.
  std::string file() const { return root_.readFile(TRACE_FILE); }
  std::vector<std::string> lines() const { return splitLines(file()); }
  bool exists(const std::string& console_path) const {
    return std::filesystem::exists(root_.path(console_path));
  }

  TestRoot root_;
  FakeClock clock_;
};

TEST_F(NmTraceTest, FirstEntryWritesDateStartAndEntryLines) {
  NmTrace t(TRACE_FILE);
  // The constructor only settles the mapped name; the file is created by the first trace() call,
  // as the next check shows.
  EXPECT_EQ(root_.path(TRACE_FILE), t.getTraceFileName());
  EXPECT_FALSE(exists(TRACE_FILE)) << "no file before the first entry";
  t.trace("Quorld", "void QuorldMain::run(int, char**)", "/src/quorld/QuorldMain.cpp", 42, "1.7",
          "hello %s %d", "world", 5);
  // The first entry brings two lines of the writer's own ahead of it, DATE and then start, both
  // with the same clock reading as the entry. The entry's function is cut to "run" and its path to
  // "QuorldMain.cpp".
  EXPECT_EQ(
      "23:59:58.000123 NmTrace datePrintCheck NmTrace.cpp:N 1.1:  "
      "DATE: 2026-03-31 23:59:58.000123\n"
      "23:59:58.000123 NmTrace openTraceFile NmTrace.cpp:N 1.1:  "
      "Starting NmTrace on DATE: 2026-03-31 23:59:58.000123\n"
      "23:59:58.000123 Quorld run QuorldMain.cpp:42 1.7:  hello world 5\n",
      ownLinesAsN(file()));

  struct stat st;
  ASSERT_EQ(0, ::stat(root_.path(TRACE_FILE).c_str(), &st));
  // st_mode also carries the file type, so the mask leaves just the permission bits for the
  // comparison.
  EXPECT_EQ(0644u, st.st_mode & 0777);
}

TEST_F(NmTraceTest, DateLineWhenTheDateChanges) {
  NmTrace t(TRACE_FILE);
  t.trace("A", "f", "a.cpp", 1, "v", "first");
  clock_.setWallUtc(2026, 3, 31, 23, 59, 59, 5);
  t.trace("A", "f", "a.cpp", 1, "v", "same day");
  clock_.setWallUtc(2026, 4, 1, 0, 0, 1, 7);
  t.trace("A", "f", "a.cpp", 1, "v", "next day");
  // Same day of the month, another month: still a new date.
  clock_.setWallUtc(2026, 5, 1, 12, 0, 0, 0);
  t.trace("A", "f", "a.cpp", 1, "v", "a month later");
  std::vector<std::string> msgs;
  for (const auto& l : lines()) msgs.push_back(messageOf(l));
  // A DATE line comes before the first entry and again before an entry whose date differs from the
  // last one written. The step from 23:59:58 to 23:59:59 adds none. The start line belongs to the
  // opening of the file and is not repeated.
  const std::vector<std::string> expected = {"DATE: 2026-03-31 23:59:58.000123",
                                             "Starting NmTrace on DATE: 2026-03-31 23:59:58.000123",
                                             "first",
                                             "same day",
                                             "DATE: 2026-04-01 00:00:01.000007",
                                             "next day",
                                             "DATE: 2026-05-01 12:00:00.000000",
                                             "a month later"};
  EXPECT_EQ(expected, msgs);
  // Index 5 is "next day", after date, start, two entries and the new DATE line. A find() result
  // of 0 means that the line begins with this text, so the prefix is checked here too.
  EXPECT_EQ(0u, lines()[5].find("00:00:01.000007 A f a.cpp:1 v:  next day"));
}

TEST_F(NmTraceTest, FunctionAndFileNamesAreTrimmed) {
  struct Case {
    const char* func;
    const char* file;
    const char* prefix;  // application, function, file:line, version
  };
  // The name ends at the first parenthesis, so the "::" in "handle(std::string)" plays no part.
  // What stands before the last blank is dropped, including a return type with its own "::". Then
  // only the first qualifier goes: "A::B::c" becomes "B::c". A path that ends in a slash leaves an
  // empty file name, hence " :9".
  const Case cases[] = {
      {"void NmTrace::setUseLock(bool)", "/a/b/NmTrace.cpp", "X setUseLock NmTrace.cpp:9 v:"},
      {"int main(int, char**)", "main.cpp", "X main main.cpp:9 v:"},
      {"std::string NmDevice::show() const", "dir/NmDevice.cpp", "X show NmDevice.cpp:9 v:"},
      {"void handle(std::string)", "h.cpp", "X handle h.cpp:9 v:"},
      {"static std::vector<int> A::B::c(int)", "/x/", "X B::c :9 v:"},
      {"no_parenthesis", "f", "X no_parenthesis f:9 v:"},
  };
  NmTrace t(TRACE_FILE);
  for (const auto& c : cases) {
    t.trace("X", c.func, c.file, 9, "v", "m");
    std::string last = lines().back();
    EXPECT_EQ(std::string("23:59:58.000123 ") + c.prefix + "  m", last) << c.func;
  }
}

TEST_F(NmTraceTest, DumpLayout) {
  NmTrace t(TRACE_FILE);
  const char text[] = "ABCDEF";
  t.dumpBytes("A", "f", "a.cpp", 3, "v", "EYE", text, 6);
  // The header prints the address of the dumped bytes, which differs from run to run, so the
  // expected text is built from the same pointer.
  char addr[32];
  std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(text));
  std::vector<std::string> l = lines();
  ASSERT_EQ(4u, l.size());
  EXPECT_EQ(
      std::string("23:59:58.000123 A f a.cpp:3 v:  EYE Dumping 6 bytes, starting at addr ") + addr,
      l[2]);
  // A group of four bytes takes eight digits and a blank, and five groups make the 45 columns.
  // "41424344 4546" fills 13 of them, which leaves 32 blanks, and four more stand before the
  // quote. The text column also has a blank between groups: "ABCD EF".
  EXPECT_EQ("         EYE (00000-00005)  41424344 4546" + std::string(32, ' ') + "    \"ABCD EF\"",
            l[3]);

  // A full line and one byte more; blanks for 0x20, 0x7F, 0x80 and 0x00.
  unsigned char bytes[21];
  // Gives 'a' to 'u'. The next four assignments replace the bytes at 1 to 4, so 'f' is the first
  // letter after the blanked ones.
  for (int i = 0; i < 21; ++i) bytes[i] = static_cast<unsigned char>('a' + i);
  bytes[1] = 0x20;
  bytes[2] = 0x7F;
  bytes[3] = 0x80;
  bytes[4] = 0x00;
  // The optional format and its arguments become an entry of their own ahead of the dump. This
  // call adds four lines: that entry, the header, and data lines for 20 bytes and 1 byte, which
  // takes the file from 4 to 8.
  t.dumpBytes("A", "f", "a.cpp", 3, "v", "E", bytes, 21, "before %d", 1);
  l = lines();
  ASSERT_EQ(8u, l.size());
  EXPECT_EQ("before 1", messageOf(l[4]));
  // The run of five blanks after "a" is three unprintable or blank bytes, the gap between groups,
  // and the 0x00 that opens the second group.
  EXPECT_EQ(
      "         E (00000-00019)  61207F80 00666768 696A6B6C 6D6E6F70 71727374     "
      "\"a     fgh ijkl mnop qrst\"",
      l[6]);
  EXPECT_EQ("         E (00020-00020)  75" + std::string(38 + 5, ' ') + "    \"u\"", l[7]);
  // The hex column is always 45 characters wide.
  EXPECT_EQ(l[6].find('"'), l[7].find('"'));
}

TEST_F(NmTraceTest, DumpLengthLimits) {
  NmTrace t(TRACE_FILE);
  // One byte more than the largest accepted length, so the buffer really holds as many bytes as
  // the largest request below names.
  std::vector<unsigned char> big(100001, 0x41);
  // Two limits are at work: a length above 100000 is refused outright, while an accepted one above
  // the dump maximum, 1000 by default, is cut to it and told. 1000 bytes at 20 a line give the 50
  // data lines, the last starting at offset 980.
  t.dumpBytes("A", "f", "a.cpp", 3, "v", "EYE", big.data(), 1001);
  std::vector<std::string> l = lines();
  // date, start, truncation entry, header, 50 data lines
  ASSERT_EQ(2u + 1 + 1 + 50, l.size());
  EXPECT_EQ("EYE Truncating requested length (1001) to 1000.", messageOf(l[2]));
  EXPECT_NE(std::string::npos, l[3].find("EYE Dumping 1000 bytes"));
  EXPECT_EQ(0u, l.back().find("         EYE (00980-00999)  "));

  // A refused length leaves one message and neither header nor data. 100001 is the first value
  // above the upper limit, and 0 the first below the lower one.
  for (int bad : {100001, -1, 0}) {
    size_t before = lines().size();
    t.dumpBytes("A", "f", "a.cpp", 3, "v", "EYE", big.data(), bad);
    l = lines();
    ASSERT_EQ(before + 1, l.size()) << bad;
    EXPECT_EQ("EYE Invalid number of bytes, " + std::to_string(bad) + ". 0 < length <= 100000",
              messageOf(l.back()));
  }
  size_t before = lines().size();
  // The length 4 is valid, so the refusal can only come from the null address.
  t.dumpBytes("A", "f", "a.cpp", 3, "v", "EYE", nullptr, 4);
  EXPECT_EQ(before + 1, lines().size()) << "a null address is refused, not read";

  t.setMaxDumpBytes(20);
  EXPECT_EQ(20, t.getMaxDumpBytes());
  before = lines().size();
  // 100000 is the largest length still accepted. It passes the range check and is then cut to the
  // 20 bytes just set, which fit on one data line.
  t.dumpBytes("A", "f", "a.cpp", 3, "v", "EYE", big.data(), 100000);
  EXPECT_EQ(before + 3, lines().size());  // truncation, header, one data line
}

TEST_F(NmTraceTest, ConfigurationRules) {
  root_.writeFile(CONFIG,
                  "# comment\n"            // 1
                  "\n"                     // 2
                  "MAX_LINES -5\n"         // 3
                  "  # not a comment\n"    // 4
                  "max_lines 7\n"          // 5
                  "SAVED_FILES 51\n"       // 6
                  "SAVED_FILES 50\n"       // 7
                  "SAVED_FILES many\n"     // 8
                  "MAX_LINES 2000 more\n"  // 9
                  "   \n"                  // 10
                  "SAVED_FILES 3\n");      // 11
  NmTrace t(TRACE_FILE);
  t.trace("A", "f", "a.cpp", 1, "v", "entry");
  const std::string path = root_.path(CONFIG);
  std::vector<std::string> msgs;
  for (const auto& l : lines()) msgs.push_back(messageOf(l));
  // Only a '#' in the first column starts a comment, and keywords are case-sensitive. A refused
  // value gives two messages and changes nothing: after 51 the previous value is still the default
  // 4. "many" is read as 0 and accepted, words after the value are ignored, and blank lines pass
  // silently. Accepted lines apply in file order, so the last one wins.
  const std::vector<std::string> expected = {
      "DATE: 2026-03-31 23:59:58.000123",
      "Starting NmTrace on DATE: 2026-03-31 23:59:58.000123",
      "ERROR: Invalid value -5 for keyword MAX_LINES on line 3 of " + path + ".",
      "ERROR: MAX_LINES must be greater than or equal to 0.",
      "ERROR: Invalid keyword (#) on line 4 of " + path + ".",
      "ERROR: Invalid keyword (max_lines) on line 5 of " + path + ".",
      "ERROR: Invalid value 51 for keyword SAVED_FILES on line 6 of " + path + ".",
      "ERROR: SAVED_FILES must be between 0 and 50",
      "Setting saved_files to 50, previous value 4.",
      "Setting saved_files to 0, previous value 50.",
      "Setting max_lines to 2000, previous value 60000.",
      "Setting saved_files to 3, previous value 0.",
      "entry"};
  EXPECT_EQ(expected, msgs);
}

TEST_F(NmTraceTest, RotationShiftsSavedFilesAndKeepsTheirNumber) {
  root_.writeFile(CONFIG, "MAX_LINES 10\nSAVED_FILES 2\n");
  const std::string name = TRACE_FILE;
  root_.writeFile(name + ".1", "old one\n");
  root_.writeFile(name + ".2", "old two\n");
  NmTrace t(TRACE_FILE);
  // First opening (no current file): .2 -> .3, .1 -> .2, the missing current
  // -> .1 (a gap).
  // Lines: date, start, two settings lines, then entries up to 10.
  for (int i = 0; i < 6; ++i) t.trace("A", "f", "a.cpp", 1, "v", "e%d", i);
  // Date, start, two settings lines and e0 to e5 make ten lines. The tenth triggers the rotation
  // at once, not the entry after it, and the new file opens with three lines because the date has
  // not changed.
  EXPECT_EQ(3u, lines().size()) << "rotated at its tenth line: start and two settings lines";
  // The gap at .1 from the first opening is filled by the file just rotated out, so "old one" can
  // stay at .2.
  EXPECT_EQ("old one\n", root_.readFile(name + ".2"));
  std::vector<std::string> first = splitLines(root_.readFile(name + ".1"));
  ASSERT_EQ(10u, first.size());
  EXPECT_EQ(0u, messageOf(first[0]).find("DATE: "));
  EXPECT_EQ("e5", messageOf(first[9]));

  // Reopened files: start line and two settings lines, then seven entries.
  for (int i = 6; i < 13; ++i) t.trace("A", "f", "a.cpp", 1, "v", "e%d", i);
  // The second rotation moves the first full file from .1 to .2, in place of "old one".
  EXPECT_EQ(first, splitLines(root_.readFile(name + ".2")));
  std::vector<std::string> second = splitLines(root_.readFile(name + ".1"));
  ASSERT_EQ(10u, second.size());
  EXPECT_EQ(0u, messageOf(second[0]).find("Starting NmTrace on DATE: "));
  EXPECT_EQ("e12", messageOf(second[9]));
  t.trace("A", "f", "a.cpp", 1, "v", "e13");
  EXPECT_EQ(4u, lines().size());
  EXPECT_EQ("e13", messageOf(lines().back()));
  // The first opening shifted with the default of 4 saved files (the
  // configuration is read once the file is open); later rotations keep 2.
  EXPECT_EQ("old two\n", root_.readFile(name + ".3"));
  // With two saved files the later rotations do not touch .3, so "old two" stays there and nothing
  // is pushed on to .4.
  EXPECT_FALSE(exists(name + ".4"));
}

TEST_F(NmTraceTest, ExistingFileIsAppendedOrRotatedBySize) {
  const std::string name = TRACE_FILE;
  // 10 lines of 100 bytes each: below 11 * 100, so appended to.
  std::string old;
  for (int i = 0; i < 10; ++i) old += std::string(99, 'x') + "\n";
  root_.writeFile(name, old);
  {
    // With a limit of 14, the 1000 bytes already there are below 14 * 100, so the file is kept.
    // Ten counted lines plus date, start and "appended" make 13, one short of the limit.
    NmTrace t(TRACE_FILE, 14);
    t.trace("A", "f", "a.cpp", 1, "v", "appended");
    EXPECT_EQ(0u, file().find(old));
    EXPECT_FALSE(exists(name + ".1"));
    // Counted as 10 lines, plus date, start and the entry: the 14th rotates.
    t.trace("A", "f", "a.cpp", 1, "v", "last");
    EXPECT_TRUE(exists(name + ".1"));
  }
  // At least max_lines * 100 bytes: rotated at the first entry.
  root_.writeFile(name, old);
  // The same 1000 bytes now equal 10 * 100, and reaching the bound is enough to rotate. The first
  // trace() moves the old text to .1 before it writes anything.
  NmTrace t(TRACE_FILE, 10);
  t.trace("A", "f", "a.cpp", 1, "v", "fresh");
  EXPECT_EQ(old, root_.readFile(name + ".1"));
  EXPECT_EQ("fresh", messageOf(lines().back()));
}

TEST_F(NmTraceTest, LimitThatWouldRotateAtEveryEntryIsRaised) {
  root_.writeFile(CONFIG, "MAX_LINES 0\nSAVED_FILES 1\n");
  NmTrace t(TRACE_FILE);
  for (int i = 0; i < 50; ++i) t.trace("A", "f", "a.cpp", 1, "v", "e%d", i);
  EXPECT_FALSE(exists(std::string(TRACE_FILE) + ".1"));
  std::vector<std::string> l = lines();
  // Index 4 follows date, start and the two settings lines. With the raise line itself and 50
  // entries the file has 55 lines.
  EXPECT_EQ("max_lines 0 would rotate at every entry; raised to 1000.", messageOf(l[4]));
  EXPECT_EQ(55u, l.size());

  // Without a configuration file the constructor's arguments stay in force, so this part tests a
  // limit of 0 that comes from the caller.
  std::filesystem::remove(root_.path(CONFIG));
  NmTrace zero("/var/qwt/quorl/NmTrace.Zero", 0, 0);
  for (int i = 0; i < 20; ++i) zero.trace("A", "f", "a.cpp", 1, "v", "e%d", i);
  // Date, start and 20 entries. The count also shows that no rotation took lines away.
  EXPECT_EQ(22u, splitLines(root_.readFile("/var/qwt/quorl/NmTrace.Zero")).size());
}

// An opening that writes more lines than the raised limit (one per keyword
// line of a long configuration) leaves room for entries after them.
TEST_F(NmTraceTest, ConfigurationLongerThanTheRaisedLimitDoesNotRotateAtEveryEntry) {
  std::string config = "MAX_LINES 0\n";
  // Repeating the same value still writes a settings line each time. The opening thus produces
  // 1203 lines, more than a limit of 1000 would hold.
  for (int i = 0; i < 1200; ++i) config += "SAVED_FILES 1\n";
  root_.writeFile(CONFIG, config);
  NmTrace t(TRACE_FILE);
  for (int i = 0; i < 5; ++i) t.trace("A", "f", "a.cpp", 1, "v", "e%d", i);
  EXPECT_FALSE(exists(std::string(TRACE_FILE) + ".1")) << "rotated";
  std::vector<std::string> l = lines();
  // Date, start, 1201 settings lines, the raise, five entries.
  ASSERT_EQ(1209u, l.size());
  // The 1203 lines already written plus 1000 give 2203. A plain 1000 would already be exceeded
  // before the first entry. The raise line is at index 1203, so the entries start at 1204.
  EXPECT_EQ("max_lines 0 would rotate at every entry; raised to 2203.", messageOf(l[1203]));
  for (int i = 0; i < 5; ++i) EXPECT_EQ("e" + std::to_string(i), messageOf(l[1204 + i]));
}

TEST_F(NmTraceTest, UnopenableFileDropsEntriesWithoutThrowing) {
  NmTrace t("/var/qwt/missing-dir/NmTrace.X");
  // This call meets the failed open, and the dump after it falls within the same second. Both must
  // return normally, and neither may create the missing folder.
  t.trace("A", "f", "a.cpp", 1, "v", "lost");
  t.dumpBytes("A", "f", "a.cpp", 1, "v", "E", "abc", 3);
  EXPECT_FALSE(exists("/var/qwt/missing-dir/NmTrace.X"));
  // Once the folder exists, the first entry a second after the failure
  // opens the file.
  std::filesystem::create_directories(root_.path("/var/qwt/missing-dir"));
  // The step is in milliseconds. Without it the entry would fall within the wait after the failed
  // open and be dropped.
  clock_.advance(1000);
  t.trace("A", "f", "a.cpp", 1, "v", "kept");
  EXPECT_EQ("kept", messageOf(splitLines(root_.readFile("/var/qwt/missing-dir/NmTrace.X")).back()));
}

TEST_F(NmTraceTest, UnopenableFileIsTriedAgainAtMostOnceASecond) {
  NmTrace t("/var/qwt/missing-dir/NmTrace.X");
  t.trace("A", "f", "a.cpp", 1, "v", "lost");  // the failed open
  // The folder is there from now on, so an entry that is still dropped shows the wait at work and
  // not another failed open.
  std::filesystem::create_directories(root_.path("/var/qwt/missing-dir"));
  // Within the second no entry tries to open the file again.
  int since_failure = 0;
  // The entries come 0, 500 and 999 ms after the failure. The last millisecond below then
  // completes the second, which also shows that a dropped entry does not start the wait again.
  for (int step : {0, 500, 499}) {
    clock_.advance(step);
    since_failure += step;
    t.trace("A", "f", "a.cpp", 1, "v", "dropped at %d ms", since_failure);
    EXPECT_FALSE(exists("/var/qwt/missing-dir/NmTrace.X")) << since_failure;
  }
  clock_.advance(1);
  t.trace("A", "f", "a.cpp", 1, "v", "kept");
  std::string text = root_.readFile("/var/qwt/missing-dir/NmTrace.X");
  EXPECT_EQ("kept", messageOf(splitLines(text).back()));
  // Entries dropped during the wait are not kept back and written later.
  EXPECT_EQ(std::string::npos, text.find("dropped"));
}

TEST_F(NmTraceTest, UnknownConfigKeywordIsEchoedBlankedAndCut) {
  const std::string long_word(100, 'K');
  // The two control characters are part of the keyword, not separators, and each is echoed as one
  // blank, so they cannot reach a terminal that shows the trace. The second line has a word of 100
  // letters, of which 64 are echoed.
  root_.writeFile(CONFIG, "BAD\x01\x1b[2JWORD 5\n" + long_word + " 1\n");
  NmTrace t(TRACE_FILE);
  t.trace("A", "f", "a.cpp", 1, "v", "entry");
  const std::string path = root_.path(CONFIG);
  std::vector<std::string> msgs;
  for (const auto& l : lines()) msgs.push_back(messageOf(l));
  // Stops the test here if messages are missing, since the checks below index the vector directly.
  // Date and start take the first two places.
  ASSERT_GE(msgs.size(), 4u);
  EXPECT_EQ("ERROR: Invalid keyword (BAD  [2JWORD) on line 1 of " + path + ".", msgs[2]);
  EXPECT_EQ("ERROR: Invalid keyword (" + std::string(64, 'K') + ") on line 2 of " + path + ".",
            msgs[3]);
}

TEST_F(NmTraceTest, LockSwitchAndSignalWrite) {
  NmTrace t(TRACE_FILE);
  // Unlike trace(), writeFromSignal() does not open the file. Had it done so, its text would show
  // up among the five lines counted below.
  t.writeFromSignal("nothing open");  // no file yet: nothing happens
  // Both switches write an entry of their own, and this first one opens the file and brings the
  // date and start lines.
  t.setUseLock(false);
  t.setUseLock(true);
  t.writeFromSignal("SIGTERM received");
  std::vector<std::string> l = lines();
  ASSERT_EQ(5u, l.size());
  EXPECT_EQ("Locking disabled, NmTrace is no longer multi-thread safe.", messageOf(l[2]));
  EXPECT_EQ("Locking enabled, NmTrace is now multi-thread safe.", messageOf(l[3]));
  // Compared as a whole line: the text from writeFromSignal() stands alone, without time,
  // application or source position.
  EXPECT_EQ("SIGTERM received", l[4]);
}

// Eight threads, each with its own numbered entries, across rotations: every
// line is whole and every entry is found exactly once.
TEST(NmTraceThreads, EightWritersLeaveNoTornOrLostLine) {
  TestRoot root;
  // 8 * 1500 entries at 1500 lines a file need about eight rotations. Keeping 50 files means that
  // none is discarded, so an entry missing from the count was really lost.
  root.writeFile(CONFIG, "MAX_LINES 1500\nSAVED_FILES 50\n");
  const int threads = 8;
  const int per_thread = 1500;
  {
    NmTrace t(TRACE_FILE);
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
      // The worker number is captured by value because the loop changes it while threads run. The
      // tracer is shared by reference, which holds because the threads are joined before the block
      // ends and destroys it.
      workers.emplace_back([&t, w] {
        // Gives each worker its own length, from 1 letter for worker 0 to 50 for worker 7, so a
        // cut or mixed line shows by its length.
        std::string pad(w * 7 + 1, static_cast<char>('a' + w));
        for (int i = 0; i < per_thread; ++i) {
          // The worker number goes in twice, as the source line and in the message, so that the
          // reading side can compare prefix and message.
          t.trace("Thr", "void Worker::run()", "w.cpp", w, "v", "w=%d i=%d %s", w, i, pad.c_str());
          if (i % 500 == 0) t.dumpBytes("Thr", "run", "w.cpp", w, "v", "D", "xyz", 3);
        }
      });
    }
    for (auto& th : workers) th.join();
  }
  // Group 2 is the worker from the prefix, 3 the worker from the message, 4 the entry number and 5
  // the padding. The writer's own lines and the dump headers match the other alternatives and
  // leave group 3 unset. Times are matched by pattern only, since this test sets no fake clock.
  const std::regex entry(
      "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} (Thr run w\\.cpp:([0-7]) v:  w=([0-7]) i=([0-9]+) "
      "([a-h]+)|NmTrace .*|Thr run w\\.cpp:[0-7] v:  D Dumping 3 bytes.*)");
  const std::regex data("         D \\(00000-00002\\)  .*\"");
  std::vector<std::set<int>> seen(threads);
  int files = 0;
  // 0 stands for the current file, the others for the saved ones. The order of reading does not
  // matter because entries are collected in sets.
  for (int n = 0; n <= 50; ++n) {
    std::string name = std::string(TRACE_FILE) + (n == 0 ? "" : "." + std::to_string(n));
    if (!std::filesystem::exists(root.path(name))) continue;
    ++files;
    for (const auto& line : splitLines(root.readFile(name))) {
      std::smatch m;
      if (std::regex_match(line, data)) continue;
      ASSERT_TRUE(std::regex_match(line, m, entry)) << "torn line: " << line;
      if (!m[3].matched) continue;
      int w = std::stoi(m[3]);
      EXPECT_EQ(m[2].str(), m[3].str());
      EXPECT_EQ(static_cast<size_t>(w * 7 + 1), m[5].str().size()) << line;
      // insert() reports false for a number already present, which is how a duplicate is found.
      EXPECT_TRUE(seen[w].insert(std::stoi(m[4])).second) << "twice: " << line;
    }
  }
  EXPECT_GT(files, 5) << "the run should cross several rotations";
  // Together with the check for duplicates, a full set means that each worker's entries all
  // arrived, none lost in a rotation.
  for (int w = 0; w < threads; ++w) EXPECT_EQ(static_cast<size_t>(per_thread), seen[w].size());
}

// The group mode goes only on a regular file of this user's with one name;
// anything else keeps its mode and is told, unless it has the mode already
// (nothing to set) or is not there.
TEST(NmTraceGroupMode, OnlyARegularFileOfItsOwnWithOneNameGetsIt) {
  TestRoot root;
  const std::string file = root.path("/var/qwt/quorl/NmTrace.QuorlStub");
  const std::string other = root.path("/other-file");
  struct Case {
    const char* what;
    std::function<void()> make;  // puts the case in the trace file's place
    // Refers to one of the two path strings above, which outlive the list. For the links it is the
    // other name, because that is where a wrongly changed mode would show.
    const std::string& looked_at;
    // 0 stands for no file to look at, and the mode check is then skipped.
    mode_t mode_after;
    const char* told;  // "" when nothing is told
  };
  auto plain = [&](const std::string& path, mode_t mode, uid_t owner) {
    // writeFile() wants a console path, so the root's folder is cut from the front of the full
    // one.
    root.writeFile(path.substr(root.dir().size()), "text\n");
    // Set explicitly, so that the process's umask has no influence on the starting mode.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  };
  // Giving a file to another user takes root's rights, so those two cases are added only then.
  const bool as_root = geteuid() == 0;
  std::vector<Case> cases = {
      {"a file of its own", [&] { plain(file, 0644, geteuid()); }, file, 0664, ""},
      {"no file", [] {}, file, 0, ""},
      {"a symbolic link",
       [&] {
         plain(other, 0600, geteuid());
         ASSERT_EQ(::symlink(other.c_str(), file.c_str()), 0);
       },
       other, 0600, "a symbolic link"},
      {"a hard link",
       [&] {
         // Both names share one inode, so a mode set through the trace file's name would appear on
         // the other file as well.
         plain(other, 0600, geteuid());
         ASSERT_EQ(::link(other.c_str(), file.c_str()), 0);
       },
       other, 0600, "has 2 links"},
      {"a folder",
       [&] {
         std::filesystem::create_directories(file);
         ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
       },
       file, 0755, "not a regular file"},
  };
  if (as_root) {
    cases.push_back({"another user's file", [&] { plain(file, 0600, 65534); }, file, 0600,
                     "owned by uid 65534"});
    // Ownership alone is no reason for a message: the file already has mode 0664, so there is
    // nothing to set.
    cases.push_back({"another user's file that has the mode", [&] { plain(file, 0664, 65534); },
                     file, 0664, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share the same two names, so what the last one left must go first. For a symbolic
    // link remove_all() removes the link and not its target, hence the second call.
    std::filesystem::remove_all(file);
    std::filesystem::remove_all(other);
    // An ASSERT inside a lambda only leaves the lambda. This wrapper ends the test when the
    // preparation failed, before a wrong setup is judged.
    ASSERT_NO_FATAL_FAILURE(c.make());
    const std::string left = NmTrace::makeGroupWritable(file);
    if (*c.told == '\0') {
      EXPECT_EQ(left, "");
    } else {
      // rfind() with position 0 can match only at the start, so the message has to begin with the
      // path and the reason.
      EXPECT_EQ(left.rfind(file + ": " + c.told, 0), 0u) << left;
      EXPECT_NE(left.find("; its mode is left as it is"), std::string::npos) << left;
    }
    struct stat st {};
    if (c.mode_after != 0) {
      // stat() follows links, so the mode read is that of the file itself.
      ASSERT_EQ(::stat(c.looked_at.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    }
  }
}

}  // namespace
