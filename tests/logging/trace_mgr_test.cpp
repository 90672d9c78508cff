// The trace file manager on a fixed clock: record lines as golden text, the
// header on every open, moving between files, rotation and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "FakeClock.h"
#include "Settings.h"
#include "TestRoot.h"
#include "TraceMgr.h"

using namespace tracerec;

namespace {

// Files are compared whole against this text, so it has to match the manager's header byte for
// byte. It ends in two newlines, which leaves an empty line between the column names and the first
// record.
const char* const HEADER =
    "#__TRACELOG__\n# invocation_time(sec.usec) | log_time(sec.usec) | detail_level | board_mtms "
    "| network (part of Location_ID) | type (part of Location_ID) | frame (part of Location_ID) | "
    "slot (part of Location_ID) | chip (part of Location_ID) | host_name | port | appl_name | "
    "file_name | file_version | line | switch_tod | bpa_time | formatted_message | data_type | "
    "data_len | data\n\n";

// Zeroes the whole field before copying, so a shorter text is followed by NULs and nothing of an
// earlier value stays behind. A text of N bytes or more is cut to N and leaves no NUL.
template <size_t N>
void setText(char (&field)[N], const std::string& s) {
  std::memset(field, 0, N);
  std::memcpy(field, s.data(), s.size() < N ? s.size() : N);
}

// A record with every field set; each case changes what it tests.
TraceView baseView() {
  // data and data_len are not set here. The golden lines that end in "0 (NULL)" therefore lean on
  // TraceView starting out with a zero first data byte.
  TraceView v;
  v.appl_ts_sec = 1000;
  v.appl_ts_usec = 5;
  v.detail_level = 8;
  setText(v.entity_id, "7310-CR4*10ABCDE");
  // The line prints this word as five decimal numbers, split by hex digits from the top: 1, 2,
  // 0x345 = 837, 0x67 = 103 and 8.
  v.location_id = 0x12345678;
  setText(v.hostname, "console1");
  v.port_number = 3;
  setText(v.appl_name, "QUORLSMD");
  setText(v.file_name, "Quorlsmd.cpp");
  setText(v.file_version, "1.7");
  v.line_number = -12;
  v.TOD = 0xabc;
  v.BPA_ts = 0;
  setText(v.trace_msg, "abc");
  return v;
}

// The view does not carry trace_type and remote_cmd, so both are set on the record itself. Type 0
// is what the line shows as unknown_format.
trace_rec_t recordOf(const TraceView& v, int32_t type = 0) {
  trace_rec_t rec;
  setTraceView(rec, v);
  rec.trace_type = type;
  rec.remote_cmd = TRACE_RECORD;
  return rec;
}

// Microseconds are not padded, so 1000 s and 5 us read 1000.5, and TOD 0xabc prints as bare hex
// digits. The first three fields take 7 + 7 + 8 = 22 characters with their blanks, so
// HEAD.substr(22) starts at the entity id and lets a case put another level in front.
const std::string HEAD =
    "1000.5 2000.7 warning 7310-CR4*10ABCDE 1 2 837 103 8 console1 3 QUORLSMD "
    "Quorlsmd.cpp 1.7 -12 abc 0 ";

TEST(TraceMgrLine, GoldenLinesOfTheFieldRules) {
  struct Case {
    const char* what;
    void (*change)(TraceView&);
    int32_t type;
    std::string line;
  };
  // The level is chosen by bit, not by value: 0x48 is 0x40 and 0x08 together, and the lower one,
  // 0x08, gives the same "warning" as the base view.
  const Case cases[] = {
      {"base", [](TraceView&) {}, 0, HEAD + "\"abc\" unknown_format 0 (NULL) \n \n"},
      {"two level bits: the lowest", [](TraceView& v) { v.detail_level = 0x48; }, 0,
       "1000.5 2000.7 warning " + HEAD.substr(22) + "\"abc\" unknown_format 0 (NULL) \n \n"},
      {"no level bit", [](TraceView& v) { v.detail_level = 0; }, 0,
       "1000.5 2000.7 unknown_detail_level " + HEAD.substr(22) +
           "\"abc\" unknown_format 0 (NULL) \n \n"},
      {"empty message", [](TraceView& v) { v.trace_msg[0] = 0; }, 0,
       HEAD + "(NULL) unknown_format 0 (NULL) \n \n"},
      {"hs packet", [](TraceView&) {}, 4 | 1, HEAD + "\"abc\" hs_packet 0 (NULL) \n \n"},
      {"data_len 5",
       [](TraceView& v) {
         v.data_len = 5;
         // Fills in 0x11, 0x22, 0x33, 0x44, 0x55. The dump puts a blank after each full group of
         // four bytes, so the fifth stands alone as "55".
         for (int i = 0; i < 5; ++i) v.data[i] = static_cast<uint8_t>(0x11 * (i + 1));
       },
       0, HEAD + "\"abc\" unknown_format 5 0x11223344 55\n \n"},
      {"data_len 0, data present",
       [](TraceView& v) {
         v.data_len = 0;
         v.data[0] = 1;
       },
       0, HEAD + "\"abc\" unknown_format 0 0x\n \n"},
      {"first data byte 0 whatever data_len says",
       [](TraceView& v) {
         v.data_len = 9;
         v.data[1] = 7;
       },
       0, HEAD + "\"abc\" unknown_format 0 (NULL) \n \n"},
      {"control characters become blanks",
       [](TraceView& v) {
         // The literal is split after \x7f because the "e" of "end" is a hex digit and would be
         // read as part of the escape. \n gives one blank, \r and \x7f give two, so the length of
         // the text does not change.
         setText(v.trace_msg,
                 "line1\nline2\r\x7f"
                 "end");
         setText(v.hostname, "con\tsole");
       },
       0,
       "1000.5 2000.7 warning 7310-CR4*10ABCDE 1 2 837 103 8 con sole 3 QUORLSMD Quorlsmd.cpp 1.7 "
       "-12 abc 0 \"line1 line2  end\" unknown_format 0 (NULL) \n \n"},
  };
  const struct timeval log_time = {2000, 7};
  for (const Case& c : cases) {
    // A fresh view for each case keeps one case's change from leaking into the next.
    TraceView v = baseView();
    c.change(v);
    EXPECT_EQ(TraceMgr::formatLine(recordOf(v, c.type), log_time), c.line) << c.what;
  }
}

TEST(TraceMgrLine, DataDumpStopsAt256BytesAndFullFieldsStayWithinTheirWidth) {
  TraceView v = baseView();
  // The length field still prints 4000 although the dump is cut at 256 bytes, so "4000 0x" marks
  // the place where the hex digits begin.
  v.data_len = 4000;
  std::memset(v.data, 0xab, sizeof v.data);
  // Every text field full to its last byte, no NUL: taken to its width only.
  std::memset(v.entity_id, 'E', sizeof v.entity_id);
  std::memset(v.hostname, 'H', sizeof v.hostname);
  std::memset(v.appl_name, 'A', sizeof v.appl_name);
  std::memset(v.file_name, 'F', sizeof v.file_name);
  std::memset(v.file_version, 'V', sizeof v.file_version);
  std::memset(v.trace_msg, 'M', sizeof v.trace_msg);
  std::string line = TraceMgr::formatLine(recordOf(v), {1, 1});
  const std::string dump_head = "4000 0x";
  size_t at = line.find(dump_head);
  ASSERT_NE(at, std::string::npos);
  // The 64 groups take 576 characters; the other three are the "\n \n" that closes the line, 579
  // in all.
  std::string dump = line.substr(at + dump_head.size());
  // 256 bytes: 64 groups of eight digits, each followed by a blank.
  EXPECT_EQ(dump.size(), 64u * 9 + 3);
  EXPECT_EQ(line.find(std::string(33, 'E')), std::string::npos);
  // With no NUL in the field, a reader looking for one would run on into the neighbouring bytes,
  // and the blank would not follow the 32nd E.
  EXPECT_NE(line.find(std::string(32, 'E') + " "), std::string::npos);
  EXPECT_NE(line.find(" " + std::string(128, 'F') + " "), std::string::npos);
  EXPECT_NE(line.find("\"" + std::string(256, 'M') + "\""), std::string::npos);
  // The head (fields 1 to 17) fits the 511 characters of its buffer.
  EXPECT_LT(line.find('"'), 511u);
}

// Each test gets its own file tree and clock. The managers are locals of the test bodies, so they
// are destroyed before root and clock.
class TraceMgrFile : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  quorl::test::FakeClock clock;
  std::string log(const char* name) { return root.path(std::string("/var/qwt/log/") + name); }
  // A file that cannot be opened gives a marker text instead of an empty string, so a test can
  // tell an absent file from an empty one.
  std::string read(const std::string& p) {
    FILE* f = fopen(p.c_str(), "r");
    if (f == nullptr) return "<missing>";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
  trace_rec_t rec(const char* msg) {
    TraceView v = baseView();
    setText(v.trace_msg, msg);
    return recordOf(v);
  }
  // The expected text comes from formatLine itself: the file cases check where lines land, while
  // their wording is pinned by the golden lines above.
  std::string line(const char* msg) { return TraceMgr::formatLine(rec(msg), clock.wallTime()); }
  // Writes one record and gives the line it should have made (the clock
  // moves only while a file opens, before the line's time is taken).
  std::string put(TraceMgr& mgr, const std::string& file, const char* msg) {
    mgr.writeTrace(file, rec(msg));
    return line(msg);
  }
};

TEST_F(TraceMgrFile, EachOpenWritesAHeaderAndRecordsMoveToTheNamedFile) {
  clock.setWallUtc(2026, 1, 2, 3, 4, 5, 6);
  TraceMgr mgr;  // the trace library names no file: the default one
  const std::string first = root.path(quorl::settings::DEFAULT_TRACE_FILE);
  // The constructor alone has opened the default file and written its header; no record exists
  // yet.
  EXPECT_EQ(read(first), HEADER);
  const std::string ev = log("QuorlEventLog.txt");
  std::string want = HEADER + put(mgr, ev, "one");
  want += put(mgr, ev, "two");    // same name: no new header
  want += put(mgr, "", "three");  // no name: the current file
  EXPECT_EQ(read(first), HEADER);
  EXPECT_EQ(read(ev), want);
  struct stat st;
  ASSERT_EQ(stat(ev.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(TraceMgrFile, RotationAtTheByteLimitKeepsOneGeneration) {
  const std::string ev = log("t.txt");
  TraceMgr mgr;
  mgr.writeTrace(ev, rec("a"));
  // The limits below are taken from the real file, header included, so the boundary stays exact if
  // the header or the line format changes.
  const std::string text = read(ev);
  mgr.setByteLimit(static_cast<int>(text.size()) + 1);
  EXPECT_EQ(mgr.checkLog(), 0);  // one byte below the limit
  EXPECT_EQ(read(ev + ".old"), "<missing>");
  mgr.setByteLimit(static_cast<int>(text.size()));
  EXPECT_EQ(mgr.checkLog(), 0);  // exactly the limit
  EXPECT_EQ(read(ev + ".old"), text);
  EXPECT_EQ(read(ev), HEADER);
  mgr.writeTrace(ev, rec("b"));
  EXPECT_EQ(read(ev), std::string(HEADER) + line("b"));
  // A file with a header is always longer than one byte, so this check has to rotate, and the
  // generation that held "a" gives way to the one with "b".
  mgr.setByteLimit(1);
  EXPECT_EQ(mgr.checkLog(), 0);  // the older generation is replaced
  EXPECT_EQ(read(ev + ".old"), std::string(HEADER) + line("b"));
}

TEST_F(TraceMgrFile, AFailedRenameReopensTheSameFileWithAFurtherHeader) {
  const std::string ev = log("r.txt");
  TraceMgr mgr;
  mgr.writeTrace(ev, rec("a"));
  ASSERT_EQ(mkdir((ev + ".old").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((ev + ".old/x").c_str(), 0755), 0);  // a non-empty folder cannot be replaced
  mgr.setByteLimit(1);
  // The -1 reports the failed rename, yet logging goes on: the file is opened again at its end, so
  // "a" survives, a second header follows it, and "b" then comes without a third.
  EXPECT_EQ(mgr.checkLog(), -1);
  EXPECT_EQ(read(ev), std::string(HEADER) + line("a") + HEADER);
  mgr.writeTrace(ev, rec("b"));
  EXPECT_EQ(read(ev), std::string(HEADER) + line("a") + HEADER + line("b"));
}

TEST_F(TraceMgrFile, AMissingFileIsNotRotated) {
  const std::string ev = log("m.txt");
  TraceMgr mgr;
  mgr.writeTrace(ev, rec("a"));
  ASSERT_EQ(unlink(ev.c_str()), 0);
  mgr.setByteLimit(1);
  // A vanished name counts as nothing to rotate and gives 0, unlike the -1 of a rename that fails.
  EXPECT_EQ(mgr.checkLog(), 0);
  EXPECT_EQ(read(ev + ".old"), "<missing>");
}

TEST_F(TraceMgrFile, ASymlinkedNameIsRefusedAndTheCurrentFileStays) {
  const std::string ev = log("cur.txt");
  const std::string link = log("link.txt");
  const std::string target = root.path("/opt/qwt/data/elsewhere");
  // The target does not exist. An open that followed the link could create it, which is why its
  // absence is checked below.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  TraceMgr mgr;
  std::string want = HEADER + put(mgr, ev, "a");
  want += put(mgr, link, "b");
  // The second try on the refused name shows that the current file neither gains another header
  // nor loses the line.
  want += put(mgr, link, "c");
  EXPECT_EQ(read(target), "<missing>");
  EXPECT_EQ(read(ev), want);
  EXPECT_EQ(mgr.currentFile(), ev);
}

TEST_F(TraceMgrFile, LinesWhileNoFileOpensAreCountedAndTheNextCheckOpensIt) {
  const std::string first = root.path(quorl::settings::DEFAULT_TRACE_FILE);
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);  // a folder where the file should be
  TraceMgr mgr;
  EXPECT_FALSE(mgr.isOpen());
  mgr.writeTrace("", rec("lost1"));
  mgr.writeTrace("", rec("lost2"));
  EXPECT_EQ(mgr.lostLines(), 2u);
  EXPECT_EQ(mgr.lostLines(), 0u);  // counted once
  // Far above any size reached here, so the results of the checks below come from opening the file
  // and not from rotation.
  mgr.setByteLimit(6000000);
  EXPECT_EQ(mgr.checkLog(), -1);  // still not possible
  ASSERT_EQ(rmdir(first.c_str()), 0);
  EXPECT_EQ(mgr.checkLog(), 0);
  EXPECT_TRUE(mgr.isOpen());
  mgr.writeTrace("", rec("kept"));
  // The lost lines were counted, not kept for later: the file starts with its header and the first
  // record written after the open.
  EXPECT_EQ(read(first), std::string(HEADER) + line("kept"));
}

}  // namespace

namespace {

TEST_F(TraceMgrFile, EachCountOfLostLinesNamesTheFileThatLostThem) {
  const std::string first = root.path(quorl::settings::DEFAULT_TRACE_FILE);
  const std::string second = log("second.txt");
  const std::string third = log("third.txt");
  // Folders where the files should be: nothing opens there.
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
  {
    // The same file written again after its lines were lost.
    TraceMgr mgr;
    // gtest allows one stderr capture at a time, so this one is collected before the second half
    // starts its own.
    testing::internal::CaptureStderr();
    mgr.writeTrace("", rec("lost1"));
    mgr.writeTrace("", rec("lost2"));
    ASSERT_EQ(rmdir(first.c_str()), 0);
    mgr.setByteLimit(6000000);
    EXPECT_EQ(mgr.checkLog(), 0);
    mgr.writeTrace("", rec("kept"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("trace file " + first + " is written again: 2 trace lines lost"),
              std::string::npos)
        << err;
  }
  // The first half left a regular file here. The folder goes back in its place so that the second
  // manager again starts with nothing open.
  ASSERT_EQ(unlink(first.c_str()), 0);
  ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
  // Lines lost in one file, then in another, then the trace goes on in a third.
  TraceMgr mgr;
  testing::internal::CaptureStderr();
  mgr.writeTrace("", rec("lost1"));
  mgr.writeTrace("", rec("lost2"));
  // Two lines are already lost under the first name. Naming another file closes that count at 2,
  // and this line starts a count of 1 for the second name.
  mgr.writeTrace(second, rec("lost3"));
  mgr.writeTrace(third, rec("kept"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read(third), std::string(HEADER) + line("kept"));
  // The first count ends in a newline right after "lost", since the next file did not open either.
  // The second names the third file, because that is where writing succeeded.
  for (const std::string& told : {
           "trace file " + first + ": trace lines are being lost, errno ",
           "trace file " + first + ": 2 trace lines lost\n",
           "trace file " + second + ": trace lines are being lost, errno ",
           "trace file " + second + ": 1 trace lines lost; the trace goes on in " + third + "\n",
       })
    EXPECT_NE(err.find(told), std::string::npos) << told << "\n" << err;
  // That wording belongs to a name that opens after losing lines, and here neither blocked name
  // ever does.
  EXPECT_EQ(err.find("is written again"), std::string::npos) << err;
}

}  // namespace
