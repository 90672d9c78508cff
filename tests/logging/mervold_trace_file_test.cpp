// The trace logging daemon's trace files as a program writes them: names
// taken in the order of the records, names that are refused, the records
// (and the relayed error-log entries) taken before a SIGTERM, and a file that
// cannot grow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Mervold.h"
#include "MervoldRun.h"

using logtest::MervoldRun;
using logtest::recordLines;
using logtest::waitUntil;

namespace {

// The wire offset of a record's trace_msg and its width.
constexpr size_t MSG_AT = 2508, MSG_WIDTH = 256;

// Records built from one record of the test client, only the message
// changed, so that bursts of hundreds need one client run.
class Records {
 public:
  Records()
      : template_(logtest::pyBytes("record", {"remote_cmd=5", "appl_name=A", "detail_level=8",
                                              "sec=1000", "usec=5", "trace_msg=x"})) {}
  std::vector<uint8_t> record(const std::string& msg) const {
    std::vector<uint8_t> r = template_;
    std::memset(r.data() + MSG_AT, 0, MSG_WIDTH);
    std::memcpy(r.data() + MSG_AT, msg.data(), std::min(msg.size(), MSG_WIDTH - 1));
    return r;
  }
  static std::vector<uint8_t> setFilename(const std::string& name) {
    return logtest::pyBytes("record", {"remote_cmd=4", "name=" + name});
  }
  // The line a record of `msg` makes, its log time as recordLines shows it.
  static std::string line(const std::string& msg) {
    return "1000.5 T warning  0 0 0 0 0  0 A   0 0 0 \"" + msg + "\" unknown_format 0 (NULL) ";
  }

 private:
  std::vector<uint8_t> template_;
};

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class MervoldTraceFile : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  MervoldRun run{root};
  Records records;
  void SetUp() override { ASSERT_TRUE(run.startSimulator()) << run.hws().error(); }
  bool sendBurst(const std::vector<uint8_t>& bytes) {
    int fd = logtest::connectTo(run.tracePort());
    if (fd < 0) return false;
    bool ok = logtest::sendAll(fd, bytes);
    close(fd);
    return ok;
  }
  std::vector<std::string> lines(const std::string& name = "QuorlEventLog.txt") {
    return recordLines(run.traceFile(name));
  }
  // Sends `burst` with a move to probe.txt and its record p0 after it,
  // waits until probe.txt has that line, and lifts the file-size limit of
  // process `pid`.
  void sendAndGoOnInProbe(pid_t pid, std::vector<uint8_t> burst) {
    append(burst, Records::setFilename("/var/qwt/log/probe.txt"));
    append(burst, records.record("p0"));
    ASSERT_TRUE(sendBurst(burst));
    ASSERT_TRUE(waitUntil([&] { return lines("probe.txt").size() == 1; })) << run.output();
    const struct rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &none, nullptr), 0) << strerror(errno);
  }
};

TEST_F(MervoldTraceFile, SetFilenameTakesEffectInTheOrderOfTheRecords) {
  ASSERT_TRUE(run.start());
  const int files = 10, each = 20;
  std::vector<uint8_t> burst;
  std::vector<std::vector<std::string>> want(files);
  for (int f = 0; f < files; ++f) {
    append(burst, Records::setFilename("/var/qwt/log/burst" + std::to_string(f) + ".txt"));
    for (int k = 0; k < each; ++k) {
      const std::string msg = "f" + std::to_string(f) + " r" + std::to_string(k);
      append(burst, records.record(msg));
      want[f].push_back(Records::line(msg));
    }
  }
  ASSERT_TRUE(sendBurst(burst));
  ASSERT_TRUE(waitUntil([&] { return lines("burst9.txt").size() >= each; }, 30000));
  for (int f = 0; f < files; ++f)
    EXPECT_EQ(lines("burst" + std::to_string(f) + ".txt"), want[f]) << "file " << f;
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(MervoldTraceFile, TheDaemonsOwnFilesAndNamesBeyondTheLimitAreRefused) {
  ASSERT_TRUE(run.start());
  // Each refused name leaves the records in the file they were in.
  std::vector<uint8_t> burst;
  std::vector<std::string> kept;
  const char* const own[] = {"/var/qwt/log/mervold.debug.log", "/var/qwt/log/mervold.debug.log.old",
                             "/var/qwt/log/QuorlEventLog.txt.old", "/var/qwt/log/ErrLog.records"};
  for (const char* name : own) {
    append(burst, Records::setFilename(name));
    append(burst, records.record(std::string("after ") + name));
    kept.push_back(Records::line(std::string("after ") + name));
  }
  ASSERT_TRUE(sendBurst(burst));
  ASSERT_TRUE(waitUntil([&] { return lines().size() >= kept.size(); }));
  EXPECT_EQ(lines(), kept);
  const std::string log = run.debugLog();
  for (const char* name : own)
    EXPECT_NE(log.find(std::string("SET_FILENAME refused: ") + name), std::string::npos) << name;
  EXPECT_EQ(log.find("#__TRACELOG__"), std::string::npos);
  EXPECT_EQ(root.readFile("/var/qwt/log/ErrLog.records"), "");
  EXPECT_EQ(root.readFile("/var/qwt/log/QuorlEventLog.txt.old"), "");

  // The event log is one of the run's names; then as many new names as the
  // limit leaves, and none beyond it. A name already written stays usable.
  const size_t limit = Mervold::MAX_TRACE_FILE_NAMES;
  burst.clear();
  for (size_t n = 1; n <= limit + 2; ++n) {
    append(burst, Records::setFilename("/var/qwt/log/n" + std::to_string(n) + ".txt"));
    append(burst, records.record("to n" + std::to_string(n)));
  }
  append(burst, Records::setFilename("/var/qwt/log/n1.txt"));
  append(burst, records.record("back to n1"));
  ASSERT_TRUE(sendBurst(burst));
  ASSERT_TRUE(waitUntil([&] { return lines("n1.txt").size() >= 2; }, 30000));
  const std::string last = "n" + std::to_string(limit - 1) + ".txt";
  EXPECT_EQ(lines(last), (std::vector<std::string>{
                             Records::line("to n" + std::to_string(limit - 1)),
                             Records::line("to n" + std::to_string(limit)),
                             Records::line("to n" + std::to_string(limit + 1)),
                             Records::line("to n" + std::to_string(limit + 2)),
                         }));
  struct stat st;
  for (size_t n = limit; n <= limit + 2; ++n)
    EXPECT_NE(stat(root.path("/var/qwt/log/n" + std::to_string(n) + ".txt").c_str(), &st), 0) << n;
  EXPECT_EQ(lines("n1.txt"),
            (std::vector<std::string>{Records::line("to n1"), Records::line("back to n1")}));
  EXPECT_EQ(count(run.debugLog(), "of this run"), 3u);
}

TEST(MervoldSigterm, EveryRecordTakenBeforeSigtermIsWrittenAndItStillEndsBySigint) {
  quorl::test::TestRoot root;
  // Each open of a trace file pauses 0.1 s here: the writer is still busy
  // with the burst when the signal comes.
  MervoldRun run(root, "0.1");
  ASSERT_TRUE(run.startSimulator()) << run.hws().error();
  ASSERT_TRUE(run.start());
  Records records;
  const char* const names[] = {"/var/qwt/log/a.txt", "/var/qwt/log/b.txt", "/var/qwt/log/a.txt"};
  const int each = 10;
  std::vector<uint8_t> burst;
  std::vector<std::string> in_a, in_b;
  for (int part = 0; part < 3; ++part) {
    append(burst, Records::setFilename(names[part]));
    for (int k = 0; k < each; ++k) {
      const std::string msg = "p" + std::to_string(part) + " r" + std::to_string(k);
      append(burst, records.record(msg));
      (part == 1 ? in_b : in_a).push_back(Records::line(msg));
    }
  }
  int fd = logtest::connectTo(run.tracePort());
  ASSERT_TRUE(logtest::sendAll(fd, burst));
  // Every record has been read from the connection (one line each).
  ASSERT_TRUE(
      waitUntil([&] { return count(run.debugLog(), " cmd is TRACE_RECORD") == 3u * each; }));
  ASSERT_TRUE(run.child().signal(SIGTERM));
  ASSERT_TRUE(run.child().waitExit(20000));
  close(fd);
  EXPECT_EQ(run.child().termSignal(), SIGINT);
  EXPECT_EQ(recordLines(run.traceFile("a.txt")), in_a);
  EXPECT_EQ(recordLines(run.traceFile("b.txt")), in_b);
  const std::string log = run.debugLog();
  EXPECT_NE(log.find("handler_sigTerm: exitcode: 15"), std::string::npos);
  EXPECT_NE(log.find("handler_sigTerm: closing sockets to: 50"), std::string::npos);
  EXPECT_EQ(log.find("not written in time"), std::string::npos);
}

// Entries relayed by another console that the daemon has read but its relay
// receiver has not made yet: the hardware server has answered the sender
// that they were delivered, so a SIGTERM makes them before the end, within
// the bound it waits for its workers. The error log's record file is a FIFO
// without a reader, so the receiver's first entry waits in its open and the
// ones behind it stay queued: the test reads after the SIGTERM has come, or
// never, and then the daemon ends at the bound all the same.
constexpr int kQueued = 300;
// The wire offset of a relay payload's event name.
constexpr size_t EVENT_NAME_AT = 2071;
TEST(MervoldSigterm, EveryRelayedEntryQueuedBeforeSigtermIsMadeWithinItsBound) {
  const struct {
    const char* what;
    bool reader;
  } cases[] = {{"a reader after the SIGTERM", true}, {"no reader", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quorl::test::TestRoot root;
    // The SIGTERM's wait for its workers is 4 s here; the test reads at once.
    MervoldRun run(root, "0.2");
    ASSERT_TRUE(run.startSimulator()) << run.hws().error();
    const std::string records = root.path(quorl::settings::EVENT_LOG_RECORDS_FILE);
    ASSERT_EQ(mkfifo(records.c_str(), 0644), 0) << strerror(errno);
    ASSERT_TRUE(run.start());
    int other = logtest::connectTo(run.hws().port());
    ASSERT_GE(other, 0);
    // One entry of the test client, its event name numbered in place.
    const std::vector<uint8_t> entry = logtest::pyBytes(
        "relay", {"remote_cmd=2", "whichLog=1", "location_code= ", "eventName=EVQ000"});
    ASSERT_EQ(entry.size(), tracerec::RELAY_PAYLOAD_SIZE);
    std::vector<std::string> events;
    std::vector<uint8_t> burst;
    for (int i = 0; i < kQueued + 1; ++i) {
      char ev[8];
      snprintf(ev, sizeof ev, "EVQ%03d", i);
      events.push_back(ev);
      std::vector<uint8_t> p = entry;
      std::memcpy(p.data() + EVENT_NAME_AT, ev, 6);
      append(burst, logtest::relayMessage(p));
    }
    ASSERT_TRUE(logtest::sendAll(other, burst));
    // All read from the hardware server, the first one taken.
    ASSERT_TRUE(waitUntil([&] {
      const std::string log = run.debugLog();
      return count(log, " cmd is SEND_ERRLOG") == events.size() &&
             count(log, "remote_cmd is SEND_ERRLOG") == 1u;
    })) << run.debugLog();
    ASSERT_TRUE(run.child().signal(SIGTERM));
    ASSERT_TRUE(waitUntil([&] {
      return run.debugLog().find("handler_sigTerm: exitcode: 15") != std::string::npos;
    })) << run.debugLog();
    std::string made;
    const int rfd = c.reader ? open(records.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    auto drain = [&] {
      char buf[4096];
      ssize_t n;
      while (rfd >= 0 && (n = read(rfd, buf, sizeof buf)) > 0)
        made.append(buf, static_cast<size_t>(n));
    };
    EXPECT_TRUE(waitUntil(
        [&] {
          drain();
          return !run.child().running();
        },
        30000));
    drain();
    if (rfd >= 0) close(rfd);
    close(other);
    EXPECT_EQ(run.child().termSignal(), SIGINT);
    const std::string log = run.debugLog();
    if (c.reader) {
      EXPECT_EQ(count(made, "\n"), events.size()) << made;
      for (const std::string& ev : events)
        EXPECT_NE(made.find(ev), std::string::npos) << ev << "\n" << made;
      EXPECT_EQ(log.find("not handled in time"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("handler_sigTerm: " + std::to_string(kQueued) +
                         " relayed records taken but not handled in time"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("handler_sigTerm: the relay receiver is still at a record"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("handler_sigTerm: closing sockets to: 50"), std::string::npos) << log;
    }
  }
}

// Whether process `pid` ignores `sig` (its /proc status).
bool ignores(pid_t pid, int sig) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return false;
  char buf[256];
  unsigned long long mask = 0;
  while (fgets(buf, sizeof buf, f) != nullptr)
    if (std::strncmp(buf, "SigIgn:", 7) == 0) mask = std::strtoull(buf + 7, nullptr, 16);
  fclose(f);
  return (mask >> (sig - 1)) & 1;
}

TEST_F(MervoldTraceFile, AFileThatCannotGrowKeepsWholeLinesAndTheLossIsToldOnce) {
  ASSERT_TRUE(run.start());
  const pid_t pid = run.child().pid();
  // A file-size limit makes the daemon's writes fall short as on a full
  // disk (it holds for every file: the debug log stops here too). Its signal
  // is ignored, as the launcher leaves it, so the writes fail with EFBIG
  // instead of ending the process.
  ASSERT_TRUE(ignores(pid, SIGXFSZ));
  ASSERT_TRUE(sendBurst(records.record("r0")));
  ASSERT_TRUE(waitUntil([&] { return lines().size() == 1; }));
  const std::string first = run.traceFile();
  const size_t header = first.find("\n\n") + 2;
  const size_t line_size = first.size() - header;
  // Room for one more line and half of the next one.
  struct rlimit lim = {static_cast<rlim_t>(first.size() + line_size + line_size / 2),
                       RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);
  // r1 fits, r2 is cut short, r3 and r4 find no room; then a line goes to
  // a new file, where the limit leaves room for it.
  std::vector<uint8_t> burst;
  for (const char* msg : {"r1", "r2", "r3", "r4"}) append(burst, records.record(msg));
  ASSERT_NO_FATAL_FAILURE(sendAndGoOnInProbe(pid, burst));

  EXPECT_EQ(lines(), (std::vector<std::string>{Records::line("r0"), Records::line("r1")}));
  // Nothing of r2 is left after the last whole line.
  const std::string text = run.traceFile();
  EXPECT_EQ(text.substr(text.size() - 3), "\n \n");
  EXPECT_EQ(lines("probe.txt"), std::vector<std::string>{Records::line("p0")});
  const std::string err = run.output();
  EXPECT_EQ(count(err, "trace lines are being lost"), 1u) << err;
  EXPECT_NE(
      err.find("lines are being lost, errno " + std::to_string(EFBIG) + " - " + strerror(EFBIG)),
      std::string::npos)
      << err;
  // The count names the file that lost the lines, not the one that took the next.
  EXPECT_NE(err.find("QuorlEventLog.txt: 3 trace lines lost; the trace goes on in " +
                     root.path("/var/qwt/log/probe.txt")),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("is written again"), std::string::npos) << err;
  // So does the watcher's count in the debug log.
  EXPECT_TRUE(waitUntil([&] {
    return run.debugLog().find("trace file " + root.path("/var/qwt/log/QuorlEventLog.txt") +
                               " could not be written: 3 lines lost") != std::string::npos;
  })) << run.debugLog();
  EXPECT_EQ(run.debugLog().find("probe.txt could not be written"), std::string::npos);
}

// The count of lines lost names the file a client chose with its control
// characters blanked, as the daemon's other lines show a client's name.
TEST_F(MervoldTraceFile, ATraceFileWhoseLinesAreLostIsNamedWithItsControlsBlanked) {
  ASSERT_TRUE(run.start());
  const pid_t pid = run.child().pid();
  ASSERT_TRUE(ignores(pid, SIGXFSZ));
  const std::string chosen = "lost\nforged line\rforged too";
  std::vector<uint8_t> burst = Records::setFilename("/var/qwt/log/" + chosen);
  append(burst, records.record("r0"));
  ASSERT_TRUE(sendBurst(burst));
  ASSERT_TRUE(waitUntil([&] { return lines(chosen).size() == 1; })) << run.debugLog();
  // Room for half a line more (see the test above): r1 is lost, then a line
  // goes to a new file.
  const std::string first = run.traceFile(chosen);
  const size_t line_size = first.size() - (first.find("\n\n") + 2);
  struct rlimit lim = {static_cast<rlim_t>(first.size() + line_size / 2), RLIM_INFINITY};
  ASSERT_EQ(prlimit(pid, RLIMIT_FSIZE, &lim, nullptr), 0) << strerror(errno);
  burst = records.record("r1");
  ASSERT_NO_FATAL_FAILURE(sendAndGoOnInProbe(pid, burst));
  EXPECT_EQ(lines(chosen), std::vector<std::string>{Records::line("r0")});
  EXPECT_TRUE(waitUntil([&] {
    return run.debugLog().find("trace file " +
                               root.path("/var/qwt/log/lost forged line forged too") +
                               " could not be written: 1 lines lost") != std::string::npos;
  })) << run.debugLog();
  for (const std::string& text : {run.debugLog(), run.output()}) {
    EXPECT_EQ(text.find("\nforged"), std::string::npos) << text;
    EXPECT_EQ(text.find("\rforged"), std::string::npos) << text;
  }
}

TEST_F(MervoldTraceFile, TextsFromClientsAndRelaysCannotForgeADebugLogLine) {
  ASSERT_TRUE(run.start());
  // A refused name, an event name relayed by another console, and (at debug
  // level 2) a record's fields in the dump, each holding a line end.
  ASSERT_TRUE(sendBurst(Records::setFilename("/etc/x\nforged by a name")));
  ASSERT_TRUE(
      waitUntil([&] { return run.debugLog().find("SET_FILENAME refused") != std::string::npos; }));
  int other = logtest::connectTo(run.hws().port());
  ASSERT_GE(other, 0);
  ASSERT_TRUE(logtest::sendAll(
      other, logtest::relayMessage(logtest::pyBytes(
                 "relay", {"remote_cmd=2", "whichLog=1", "eventName=E\nforged ev"}))));
  ASSERT_TRUE(waitUntil([&] { return run.debugLog().find("SEND_ERRLOG") != std::string::npos; }));
  // A relayed file whose name holds a line end: refused, and named on one line.
  ASSERT_TRUE(logtest::sendAll(
      other, logtest::relayMessage(logtest::pyBytes(
                 "relay", {"remote_cmd=1", "path=/opt/qwt/data/a\nforged path", "chunk=2",
                           "payload=bb"}))));
  ASSERT_TRUE(waitUntil([&] { return run.debugLog().find("forged path") != std::string::npos; }));
  close(other);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run.child().signal(SIGUSR1));
    ASSERT_TRUE(waitUntil([&] {
      return run.debugLog().find(i == 0 ? "debug level 1" : "debug level 2") != std::string::npos;
    }));
  }
  ASSERT_TRUE(sendBurst(
      logtest::pyBytes("record", {"remote_cmd=5", "detail_level=8", "hostname=h\rforged host",
                                  "trace_msg=m\nforged message"})));
  ASSERT_TRUE(
      waitUntil([&] { return run.debugLog().find("trace_msg        = m") != std::string::npos; }));
  const std::string log = run.debugLog();
  EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
  EXPECT_EQ(log.find("\rforged"), std::string::npos) << log;
  EXPECT_NE(log.find("SET_FILENAME refused: /etc/x forged by a name"), std::string::npos);
  EXPECT_NE(log.find("eventName:  E forged ev"), std::string::npos);
  EXPECT_NE(log.find("/opt/qwt/data/a forged path"), std::string::npos);
  EXPECT_NE(log.find("trace_msg        = m forged message"), std::string::npos);
}

}  // namespace
