// The trace logging daemon as a program: against the hardware-server
// simulator, with the Python test client's records and relays, under a
// temporary root with its ports moved and its waits shortened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "MervoldRun.h"
#include "MervoldTimes.h"

using logtest::MervoldRun;
using logtest::recordLines;
using logtest::waitUntil;

namespace {

// A record of the trace view with the fields the golden lines show.
std::vector<std::string> rec(const std::string& appl, int level, const std::string& msg,
                             std::vector<std::string> more = {}) {
  std::vector<std::string> f = {"remote_cmd=5",
                                "appl_name=" + appl,
                                "detail_level=" + std::to_string(level),
                                "sec=1000",
                                "usec=5",
                                "hostname=con1",
                                "location_id=0x12345678",
                                "trace_msg=" + msg};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

std::string line(const std::string& appl, const std::string& word, const std::string& msg) {
  return "1000.5 T " + word + "  1 2 837 103 8 con1 0 " + appl + "   0 0 0 \"" + msg +
         "\" unknown_format 0 (NULL) ";
}

class MervoldProcess : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  MervoldRun run{root};
  void SetUp() override { ASSERT_TRUE(run.startSimulator()) << run.hws().error(); }
  size_t lines() { return recordLines(run.traceFile()).size(); }
  // Whether the daemon takes a connection on its trace port.
  bool listening() {
    int fd = logtest::connectTo(run.tracePort());
    if (fd >= 0) close(fd);
    return fd >= 0;
  }
};

TEST_F(MervoldProcess, RegistersForRelaysAndWritesFilteredRecordsAsLines) {
  root.writeFile("/opt/qwt/data/mervold.config",
                 "detail_level=WARNING\nappl_name=QUORLD\ndetail_level =COMMENTS\n");
  ASSERT_TRUE(run.start());
  EXPECT_TRUE(run.hws().waitForRequest("REG_MASK_REQUEST", 5000));
  std::vector<std::string> reg = run.hws().requestLog();
  ASSERT_FALSE(reg.empty());
  EXPECT_NE(reg[0].find("ip=0.0.0.0 mask=0x00020000"), std::string::npos) << reg[0];
  // Let the watcher read the configuration before the records come.
  ASSERT_TRUE(waitUntil([&] { return run.debugLog().find("maxfd") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));

  ASSERT_TRUE(run.send(rec("OTHER", 4, "dropped")));
  ASSERT_TRUE(run.send(rec("OTHER", 128, "any application")));
  ASSERT_TRUE(run.send(rec("QUORLD", 1, "its application")));
  ASSERT_TRUE(run.send(rec("QUORLD", 0, "level zero")));
  ASSERT_TRUE(run.send(rec("OTHER", 0, "dropped too")));
  ASSERT_TRUE(run.send(rec("OTHER", 8, "two\nlines\rin one")));
  // Two records back to back on one connection, then 1000 bytes and a close.
  {
    int fd = logtest::connectTo(run.tracePort());
    std::vector<uint8_t> a = logtest::pyBytes("record", rec("OTHER", 8, "first"));
    std::vector<uint8_t> b = logtest::pyBytes("record", rec("OTHER", 8, "second"));
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), b.begin(), b.begin() + 1000);
    ASSERT_TRUE(logtest::sendAll(fd, a));
    close(fd);
  }
  const std::vector<std::string> want = {
      line("OTHER", "hardware_error", "any application"),
      line("QUORLD", "trace_notify", "its application"),
      line("QUORLD", "unknown_detail_level", "level zero"),
      line("OTHER", "warning", "two lines in one"),
      line("OTHER", "warning", "first"),
      line("OTHER", "warning", "second"),
  };
  ASSERT_TRUE(waitUntil([&] { return lines() >= want.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(recordLines(run.traceFile()), want);
}

TEST_F(MervoldProcess, TheWatcherAppliesChangedRemovedAndRecreatedConfiguration) {
  root.writeFile("/opt/qwt/data/mervold.config", "detail_level=WARNING\nappl_name=QUORLD\n");
  ASSERT_TRUE(run.start());
  // One watcher period is 0.6 s here; each step waits a little more.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(900)); };
  settle();
  ASSERT_TRUE(run.send(rec("OTHER", 4, "dropped by WARNING")));
  ASSERT_TRUE(run.send(rec("QUORLD", 1, "kept by QUORLD")));
  // Only appl_name left: the threshold stays WARNING.
  root.writeFile("/opt/qwt/data/mervold.config", "appl_name=OTHER\n");
  settle();
  ASSERT_TRUE(run.send(rec("QUORLD", 1, "dropped now")));
  ASSERT_TRUE(run.send(rec("OTHER", 1, "kept by OTHER")));
  ASSERT_TRUE(run.send(rec("THIRD", 8, "kept by WARNING")));
  // No file: the defaults (DRAVIK, TRACE_NOTIFY).
  ASSERT_EQ(unlink(root.path("/opt/qwt/data/mervold.config").c_str()), 0);
  settle();
  ASSERT_TRUE(run.send(rec("THIRD", 1, "kept by the default level")));
  root.writeFile("/opt/qwt/data/mervold.config", "detail_level=HARDWARE_ERR\n");
  settle();
  ASSERT_TRUE(run.send(rec("THIRD", 8, "dropped by HARDWARE_ERR")));
  ASSERT_TRUE(run.send(rec("DRAVIK", 1, "kept by DRAVIK")));
  const std::vector<std::string> want = {
      line("QUORLD", "trace_notify", "kept by QUORLD"),
      line("OTHER", "trace_notify", "kept by OTHER"),
      line("THIRD", "warning", "kept by WARNING"),
      line("THIRD", "trace_notify", "kept by the default level"),
      line("DRAVIK", "trace_notify", "kept by DRAVIK"),
  };
  ASSERT_TRUE(waitUntil([&] { return lines() >= want.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recordLines(run.traceFile()), want);
}

TEST_F(MervoldProcess, ARecordInTwoPiecesIsWrittenWholeAndASilentClientStaysOpen) {
  ASSERT_TRUE(run.start());
  int quiet = logtest::connectTo(run.tracePort());
  int fd = logtest::connectTo(run.tracePort());
  std::vector<uint8_t> r = logtest::pyBytes("record", rec("A", 8, "split"));
  ASSERT_TRUE(logtest::sendAll(fd, std::vector<uint8_t>(r.begin(), r.begin() + 1300)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(run.send(rec("A", 8, "meanwhile")));
  ASSERT_TRUE(waitUntil([&] { return lines() >= 1; }));
  ASSERT_TRUE(logtest::sendAll(fd, std::vector<uint8_t>(r.begin() + 1300, r.end())));
  ASSERT_TRUE(waitUntil([&] { return lines() >= 2; }));
  EXPECT_EQ(
      recordLines(run.traceFile()),
      (std::vector<std::string>{line("A", "warning", "meanwhile"), line("A", "warning", "split")}));
  EXPECT_FALSE(logtest::closedByPeer(quiet, 300));
  close(fd);
  close(quiet);
}

TEST_F(MervoldProcess, SetFilenameMovesLaterRecordsAndUnsafeNamesAreRefused) {
  ASSERT_TRUE(symlink(root.path("/opt/qwt/data/target").c_str(),
                      root.path("/var/qwt/log/link.txt").c_str()) == 0);
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.send(rec("A", 8, "before")));
  for (const char* bad : {"/etc/evil.txt", "/var/qwt/log/../evil.txt", "/var/qwt/log/link.txt"}) {
    ASSERT_TRUE(run.send({"remote_cmd=4", std::string("name=") + bad}));
  }
  ASSERT_TRUE(run.send(rec("A", 8, "still here")));
  ASSERT_TRUE(run.send({"remote_cmd=4", "name=/var/qwt/log/moved.txt"}));
  ASSERT_TRUE(run.send(rec("A", 8, "after")));
  ASSERT_TRUE(waitUntil([&] { return !recordLines(run.traceFile("moved.txt")).empty(); }));
  EXPECT_EQ(recordLines(run.traceFile()),
            (std::vector<std::string>{line("A", "warning", "before"),
                                      line("A", "warning", "still here")}));
  EXPECT_EQ(recordLines(run.traceFile("moved.txt")),
            (std::vector<std::string>{line("A", "warning", "after")}));
  EXPECT_EQ(root.readFile("/opt/qwt/data/target"), "");
  struct stat st;
  EXPECT_NE(stat(root.path("/var/qwt/evil.txt").c_str(), &st), 0);
  EXPECT_NE(run.debugLog().find("SET_FILENAME refused"), std::string::npos);
}

TEST_F(MervoldProcess, The257thClientIsClosedWhile256AreServed) {
  ASSERT_TRUE(run.start());
  std::vector<int> fds;
  for (int i = 0; i < 256; ++i) {
    int fd = logtest::connectTo(run.tracePort());
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  // Each of the 256 is taken before the next one comes.
  ASSERT_TRUE(logtest::sendAll(fds.back(), logtest::pyBytes("record", rec("A", 8, "256th"))));
  ASSERT_TRUE(waitUntil([&] { return lines() >= 1; }));
  int extra = logtest::connectTo(run.tracePort());
  EXPECT_TRUE(logtest::closedByPeer(extra, 5000));
  ASSERT_TRUE(logtest::sendAll(fds.front(), logtest::pyBytes("record", rec("A", 8, "first"))));
  ASSERT_TRUE(waitUntil([&] { return lines() >= 2; }));
  EXPECT_NE(run.debugLog().find("client table full"), std::string::npos);
  close(extra);
  for (int fd : fds) close(fd);
}

TEST_F(MervoldProcess, ClientsReadyTogetherAreEachServedInOrder) {
  ASSERT_TRUE(run.start());
  const int clients = 20, each = 3;
  std::vector<int> fds;
  for (int c = 0; c < clients; ++c) fds.push_back(logtest::connectTo(run.tracePort()));
  std::vector<std::vector<uint8_t>> streams(clients);
  for (int c = 0; c < clients; ++c)
    for (int k = 0; k < each; ++k) {
      std::vector<uint8_t> r = logtest::pyBytes(
          "record",
          rec("C" + std::to_string(c), 8, "c" + std::to_string(c) + "k" + std::to_string(k)));
      streams[c].insert(streams[c].end(), r.begin(), r.end());
    }
  for (int c = 0; c < clients; ++c) ASSERT_TRUE(logtest::sendAll(fds[c], streams[c]));
  ASSERT_TRUE(waitUntil([&] { return lines() >= static_cast<size_t>(clients * each); }));
  std::vector<int> next(clients, 0);
  for (const std::string& l : recordLines(run.traceFile())) {
    size_t q = l.find("\"c");
    ASSERT_NE(q, std::string::npos);
    int c = std::stoi(l.substr(q + 2));
    int k = std::stoi(l.substr(l.find('k', q) + 1));
    EXPECT_EQ(k, next[c]++) << l;  // each client's records in the order sent
  }
  for (int c = 0; c < clients; ++c) EXPECT_EQ(next[c], each);
  for (int fd : fds) close(fd);
}

TEST_F(MervoldProcess, AConnectionFromAnotherAddressIsClosedUnread) {
  ASSERT_TRUE(run.start());
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2, as another host
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof from), 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(run.tracePort());
  ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to), 0);
  logtest::sendAll(fd, logtest::pyBytes("record", rec("FAR", 128, "from afar")));
  EXPECT_TRUE(logtest::closedByPeer(fd, 5000));
  close(fd);
  ASSERT_TRUE(run.send(rec("NEAR", 128, "from here")));
  ASSERT_TRUE(waitUntil([&] { return lines() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recordLines(run.traceFile()),
            std::vector<std::string>{line("NEAR", "hardware_error", "from here")});
}

// A connection of the test to the simulator, from which relays come.
class RelaySender {
 public:
  explicit RelaySender(uint16_t port) : fd_(logtest::connectTo(port)) {}
  ~RelaySender() {
    if (fd_ >= 0) close(fd_);
  }
  bool send(const std::vector<uint8_t>& msg) { return logtest::sendAll(fd_, msg); }
  bool relay(const std::vector<std::string>& fields) {
    return send(logtest::relayMessage(logtest::pyBytes("relay", fields)));
  }

 private:
  int fd_;
};

TEST_F(MervoldProcess, RelaysBecomeEntriesFilesAndTraceFileNames) {
  ASSERT_TRUE(run.start());
  RelaySender other(run.hws().port());
  // A relay of a wrong length is dropped and the next one is read.
  std::vector<uint8_t> shortMsg = logtest::relayMessage(std::vector<uint8_t>(100, 1));
  ASSERT_TRUE(other.send(shortMsg));
  ASSERT_TRUE(other.relay({"remote_cmd=2", "whichLog=2", "location_code=U1", "eventName=EV1",
                           "SRC=0x1122334455667788"}));
  ASSERT_TRUE(waitUntil([&] { return !run.eventLog().empty(); }));
  EXPECT_EQ(run.eventLog().rfind("SNHWErrLog locationCode=\"U1\" logType=0 errorId=0x0 "
                                 "logOption=0x0 SRC=0x55667788 ",
                                 0),
            0u)
      << run.eventLog();
  EXPECT_NE(run.debugLog().find("relay of length 108 dropped"), std::string::npos);
  // A file in two chunks; a relayed SET_FILENAME.
  ASSERT_TRUE(other.relay({"remote_cmd=1", "path=/opt/qwt/data/masterTRELL.txt", "chunk=2048",
                           "payload=" + std::string(4096, 'a')}));
  ASSERT_TRUE(other.relay(
      {"remote_cmd=1", "path=/opt/qwt/data/masterTRELL.txt", "chunk=2", "payload=bbbb"}));
  ASSERT_TRUE(
      waitUntil([&] { return root.readFile("/opt/qwt/data/masterTRELL.txt").size() == 2050; }));
  ASSERT_TRUE(other.relay({"remote_cmd=4", "path=/var/qwt/log/relayed.txt"}));
  ASSERT_TRUE(
      waitUntil([&] { return run.debugLog().find(" cmd is SET_FILENAME") != std::string::npos; }));
  ASSERT_TRUE(run.send(rec("A", 8, "to the relayed name")));
  ASSERT_TRUE(waitUntil([&] { return !recordLines(run.traceFile("relayed.txt")).empty(); }));
  // An answer to a relay is never taken for a relay.
  std::vector<uint8_t> answer =
      logtest::relayMessage(logtest::pyBytes("relay", {"remote_cmd=2", "eventName=NOTME"}),
                            0x7F000001, REG_SEND_TO_CLIENT_RESPONSE);
  const std::string path = root.dir() + "/answer.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(answer.data()),
            static_cast<std::streamsize>(answer.size()));
  }
  std::string conn = run.hwsConnection();
  ASSERT_FALSE(conn.empty());
  EXPECT_EQ(run.hws().control("push " + conn + " " + path).rfind("OK", 0), 0u);
  ASSERT_TRUE(other.relay({"remote_cmd=2", "whichLog=1", "location_code= ", "eventName=EV2"}));
  ASSERT_TRUE(waitUntil([&] { return run.eventLog().find("EV2") != std::string::npos; }));
  EXPECT_EQ(run.eventLog().find("NOTME"), std::string::npos);
  EXPECT_NE(run.debugLog().find("relay answer (minor 0x4d) dropped"), std::string::npos);
  EXPECT_TRUE(run.child().running());
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A receiver ended in mid-file removes the part it wrote under the file's
// temporary name; one ended by force leaves it, and the next start removes
// it, and nothing else: neither a file of another form, nor one in another
// folder, nor a symbolic link of that form or what it points to.
TEST_F(MervoldProcess, APartOfARelayedFileGoesWhenTheDaemonEndsAndAtTheNextStart) {
  const std::string part = root.path("/opt/qwt/data/.part.txt.relay");
  {
    ASSERT_TRUE(run.start());
    RelaySender other(run.hws().port());
    ASSERT_TRUE(other.relay({"remote_cmd=1", "path=/opt/qwt/data/part.txt", "chunk=2048",
                             "payload=" + std::string(4096, 'a')}));
    ASSERT_TRUE(
        waitUntil([&] { return root.readFile("/opt/qwt/data/.part.txt.relay").size() == 2048; }));
    ASSERT_TRUE(run.child().signal(SIGTERM));
    ASSERT_TRUE(run.child().waitExit(10000));
    EXPECT_FALSE(exists(part));
    EXPECT_FALSE(exists(root.path("/opt/qwt/data/part.txt")));
    EXPECT_NE(run.debugLog().find("relayed file /opt/qwt/data/part.txt left unfinished (the "
                                  "daemon ends): dropped"),
              std::string::npos)
        << run.debugLog();
  }
  root.writeFile("/opt/qwt/data/.left.txt.relay", "left by a killed run");
  const std::string target = root.dir() + "/target";
  root.writeFile("/target", "the test's own");
  ASSERT_EQ(symlink(target.c_str(), root.path("/opt/qwt/data/.link.relay").c_str()), 0);
  const char* kept[] = {"/opt/qwt/data/left.txt.relay", "/opt/qwt/data/.left.txt.relay.x",
                        "/opt/qwt/data/..x.relay", "/var/qwt/log/.other.txt.relay"};
  for (const char* k : kept) root.writeFile(k, "kept");
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(waitUntil([&] { return !exists(root.path("/opt/qwt/data/.left.txt.relay")); }))
      << run.debugLog();
  EXPECT_NE(run.debugLog().find("part of a relayed file left by an earlier run removed: " +
                                root.path("/opt/qwt/data/.left.txt.relay")),
            std::string::npos)
      << run.debugLog();
  for (const char* k : kept) EXPECT_EQ(root.readFile(k), "kept") << k;
  EXPECT_TRUE(exists(root.path("/opt/qwt/data/.link.relay")));
  EXPECT_EQ(root.readFile("/target"), "the test's own");
}

// A relay whose chunks stop (its sender stopped the file there, or went
// away) leaves its part no longer than the receiver's idle limit, though no
// chunk, end or start follows; the old file stays, and a later relay of the
// path is a file of its own.
TEST_F(MervoldProcess, APartOfARelayedFileWhoseChunksStopGoesAtTheIdleLimit) {
  const std::string part = root.path("/opt/qwt/data/.idle.txt.relay");
  root.writeFile("/opt/qwt/data/idle.txt", "old text");
  ASSERT_TRUE(run.start());
  RelaySender other(run.hws().port());
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(other.relay({"remote_cmd=1", "path=/opt/qwt/data/idle.txt", "chunk=2048",
                           "payload=" + std::string(4096, 'a')}));
  ASSERT_TRUE(
      waitUntil([&] { return root.readFile("/opt/qwt/data/.idle.txt.relay").size() == 2048; }));
  ASSERT_TRUE(waitUntil([&] { return !exists(part); }, 30000)) << run.debugLog();
  // Never before the limit (1.8 s at this scale) has passed since the chunk.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - sent);
  EXPECT_GE(waited.count(),
            static_cast<int64_t>(mervold_times::RELAY_FILE_IDLE_LIMIT * 1000 * 0.01));
  EXPECT_NE(run.debugLog().find("relayed file /opt/qwt/data/idle.txt left unfinished (no chunk "
                                "came for 180 s): dropped, the old file stays"),
            std::string::npos)
      << run.debugLog();
  EXPECT_EQ(root.readFile("/opt/qwt/data/idle.txt"), "old text");
  EXPECT_TRUE(run.child().running());
  ASSERT_TRUE(
      other.relay({"remote_cmd=1", "path=/opt/qwt/data/idle.txt", "chunk=3", "payload=636363"}));
  EXPECT_TRUE(waitUntil([&] { return root.readFile("/opt/qwt/data/idle.txt") == "ccc"; }))
      << run.debugLog();
}

TEST_F(MervoldProcess, ABrokenBeginMarkerEndsTheDaemonWith254AndTheFileFlushed) {
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.send(rec("A", 8, "kept")));
  ASSERT_TRUE(waitUntil([&] { return lines() == 1; }));
  std::vector<uint8_t> bad = logtest::relayMessage(std::vector<uint8_t>(2409, 0));
  bad[0] = 0xAA;
  const std::string path = root.dir() + "/bad.bin";
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bad.data()), 40);
  }
  EXPECT_EQ(run.hws().control("push " + run.hwsConnection() + " " + path).rfind("OK", 0), 0u);
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().exitCode(), 254);
  EXPECT_EQ(lines(), 1u);
}

TEST_F(MervoldProcess, TheHardwareServerClosingEndsTheDaemonWith254) {
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.send(rec("A", 8, "kept")));
  ASSERT_TRUE(waitUntil([&] { return lines() == 1; }));
  run.hws().stop();
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().exitCode(), 254);
  EXPECT_EQ(recordLines(run.traceFile()), (std::vector<std::string>{line("A", "warning", "kept")}));
}

TEST_F(MervoldProcess, NoAnswerToTheRegistrationIsALineAndALaterCloseStillEndsTheDaemon) {
  ASSERT_EQ(run.hws().control("fault silence count=1 major=0x20 minor=0x40").rfind("OK", 0), 0u);
  ASSERT_TRUE(run.start()) << run.debugLog();
  EXPECT_NE(run.debugLog().find("ERROR. ConnectToHardwareServer - no answer to the registration"),
            std::string::npos);
  ASSERT_TRUE(run.send(rec("A", 8, "kept")));
  ASSERT_TRUE(waitUntil([&] { return lines() == 1; }));
  run.hws().stop();
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().exitCode(), 254);
  EXPECT_EQ(recordLines(run.traceFile()), (std::vector<std::string>{line("A", "warning", "kept")}));
}

TEST_F(MervoldProcess, SigtermFlushesAndEndsByTheRaisedSigint) {
  ASSERT_TRUE(run.start());
  ASSERT_TRUE(run.send(rec("A", 8, "kept")));
  ASSERT_TRUE(waitUntil([&] { return lines() == 1; }));
  ASSERT_TRUE(run.child().signal(SIGTERM));
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().termSignal(), SIGINT);
  EXPECT_EQ(lines(), 1u);
  EXPECT_NE(run.debugLog().find("handler_sigTerm: closing sockets to: 50"), std::string::npos);
}

TEST_F(MervoldProcess, SigtermWithSigintIgnoredExitsWith15) {
  ASSERT_TRUE(run.start({}, true, true));
  ASSERT_TRUE(run.child().signal(SIGTERM));
  ASSERT_TRUE(run.child().waitExit(10000));
  EXPECT_EQ(run.child().termSignal(), 0);
  EXPECT_EQ(run.child().exitCode(), 15);
  EXPECT_NE(run.debugLog().find("handler_sigTerm: deleting Mervold"), std::string::npos);
}

TEST_F(MervoldProcess, Sigusr1CyclesTheDebugLevel) {
  ASSERT_TRUE(run.start());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(run.child().signal(SIGUSR1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(waitUntil([&] {
    std::string log = run.debugLog();
    size_t a = log.find("debug level 1");
    size_t b = log.find("debug level 2", a);
    size_t c = log.find("debug OFF", b);
    return c != std::string::npos && log.find("debug level 1", c) != std::string::npos;
  }));
  // At level 1 the loop shows what it waits on.
  ASSERT_TRUE(run.send(rec("A", 8, "x")));
  ASSERT_TRUE(
      waitUntil([&] { return run.debugLog().find("reading mesg size:") != std::string::npos; }));
}

TEST_F(MervoldProcess, TheDebugLogRotatesBySizeAndARestartKeepsTheLastOne) {
  ASSERT_TRUE(run.start({{"MERVOLD_SET_DEBUG_FZ", "1000"}}));
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(run.send(rec("A", 8, "fill")));
  ASSERT_TRUE(
      waitUntil([&] { return !root.readFile("/var/qwt/log/mervold.debug.log.old").empty(); }));
  run.child().signal(SIGTERM);
  ASSERT_TRUE(run.child().waitExit(10000));
  std::string last = run.debugLog();
  ASSERT_TRUE(run.start());
  EXPECT_EQ(root.readFile("/var/qwt/log/mervold.debug.log.old"), last);
}

// The text of what the daemon's standard output now is (its debug log, also
// once that is no longer under its name).
std::string standardOutput(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/fd/1", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// What stands at the debug log's name when it cannot be moved away (its
// ".old" is a folder that holds a file) is the test's own: as the daemon
// starts, a symbolic link to a file, or a FIFO. Neither is opened as the
// log nor has its mode changed; the daemon writes its lines nowhere instead,
// to a /dev/null of the test's own.
TEST_F(MervoldProcess, AtStartTheModeIsSetOnlyOnTheDebugLogNotOnWhatStandsInItsPlace) {
  const std::string null_node = root.dir() + "/null";
  const std::string why = run.overOwnDevNull(null_node);
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string log = root.path(quorl::settings::MERVOLD_DEBUG_LOG);
  ASSERT_EQ(mkdir((log + ".old").c_str(), 0755), 0);
  root.writeFile("/var/qwt/log/mervold.debug.log.old/kept", "x");
  const std::string node = root.dir() + "/node";
  const struct {
    const char* what;
    bool fifo;
  } cases[] = {{"a symbolic link to a file", false}, {"a FIFO", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(node.c_str());
    unlink(log.c_str());
    if (c.fifo) {
      ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
      ASSERT_EQ(chmod(log.c_str(), 0600), 0);
    } else {
      root.writeFile("/node", "the test's own");
      ASSERT_EQ(chmod(node.c_str(), 0600), 0);
      ASSERT_EQ(symlink(node.c_str(), log.c_str()), 0);
    }
    const std::string held = c.fifo ? log : node;
    ASSERT_TRUE(run.start({}, false));
    // It listens and writes records all the same.
    ASSERT_TRUE(waitUntil([&] { return listening(); })) << run.output();
    ASSERT_TRUE(run.send(rec("A", 8, std::string("with ") + c.what)));
    ASSERT_TRUE(waitUntil([&] { return lines() >= 1; }));
    EXPECT_EQ(modeOf(held), 0600u);
    if (!c.fifo) {
      EXPECT_EQ(root.readFile("/node"), "the test's own");
    }
    EXPECT_NE(run.output().find("freopen of stdout or stdout failed, errno "), std::string::npos)
        << run.output();
    // Its lines go to the test's /dev/null, whose mode stayed.
    EXPECT_TRUE(run.descriptorIs(1, null_node));
    EXPECT_EQ(modeOf(null_node), 0666u);
    run.child().kill();
    ASSERT_EQ(unlink(root.path("/var/qwt/log/QuorlEventLog.txt").c_str()), 0);
  }
}

// When the debug log cannot be opened at the start, /dev/null stands in
// for it; its mode is not the daemon's to set. The daemon runs in a mount
// namespace of its own, where a character device node of the test's own
// (the numbers of /dev/null) is bound over /dev/null: the machine's own is
// never touched, and the test sees whether the daemon changed the mode.
TEST_F(MervoldProcess, AtStartTheDevNullThatStandsInForTheDebugLogKeepsItsMode) {
  const std::string node = root.dir() + "/null";
  const std::string why = run.overOwnDevNull(node);
  if (!why.empty()) GTEST_SKIP() << why;
  // The log cannot be moved away (its ".old" is a folder that holds a file),
  // and a symbolic link at its name is never opened.
  const std::string log = root.path(quorl::settings::MERVOLD_DEBUG_LOG);
  ASSERT_EQ(mkdir((log + ".old").c_str(), 0755), 0);
  root.writeFile("/var/qwt/log/mervold.debug.log.old/kept", "x");
  ASSERT_EQ(symlink((root.dir() + "/nowhere").c_str(), log.c_str()), 0);
  ASSERT_TRUE(run.start({}, false));
  ASSERT_TRUE(waitUntil([&] { return listening(); })) << run.output();
  ASSERT_TRUE(run.send(rec("A", 8, "with /dev/null standing in")));
  ASSERT_TRUE(waitUntil([&] { return lines() >= 1; }));
  // Its standard output is the test's node, whose mode stayed.
  EXPECT_TRUE(run.descriptorIs(1, node));
  EXPECT_EQ(modeOf(node), 0666u);
  EXPECT_NE(run.output().find("freopen of stdout or stdout failed, errno "), std::string::npos)
      << run.output();
}

// At a rotation the same: a symbolic link to the test's file put in the
// log's place is neither followed nor changed, and the daemon writes on in
// the log it has.
TEST_F(MervoldProcess, AtRotationTheModeIsSetOnlyOnTheDebugLogAndTheOldLogIsWrittenOn) {
  ASSERT_TRUE(run.start({{"MERVOLD_SET_DEBUG_FZ", "1000"}}));
  const std::string log = root.path(quorl::settings::MERVOLD_DEBUG_LOG);
  ASSERT_EQ(mkdir((log + ".old").c_str(), 0755), 0);
  root.writeFile("/var/qwt/log/mervold.debug.log.old/kept", "x");
  const std::string node = root.dir() + "/node";
  const std::string big(2000, 'n');  // past the rotation size
  root.writeFile("/node", big);
  ASSERT_EQ(chmod(node.c_str(), 0600), 0);
  ASSERT_EQ(unlink(log.c_str()), 0);
  ASSERT_EQ(symlink(node.c_str(), log.c_str()), 0);
  const pid_t pid = run.child().pid();
  ASSERT_TRUE(waitUntil([&] {
    return standardOutput(pid).find("ERROR freopen() " + log) != std::string::npos;
  })) << standardOutput(pid);
  EXPECT_EQ(modeOf(node), 0600u);
  EXPECT_EQ(root.readFile("/node"), big);
  const size_t before = standardOutput(pid).size();
  ASSERT_TRUE(run.send(rec("A", 8, "after the rotation")));
  ASSERT_TRUE(waitUntil([&] {
    return standardOutput(pid).find(" cmd is TRACE_RECORD", before) != std::string::npos;
  }));
  EXPECT_EQ(root.readFile("/node"), big);
}

TEST(MervoldNoHardwareServer, EndsWith254AfterItsConnectTries) {
  quorl::test::TestRoot root;
  // 120 tries 30 s apart, scaled to about 3.6 s.
  MervoldRun run(root, "0.001");
  quorl::test::setEnv("QUORL_PORT_HWS", std::to_string(quorl::test::freeTcpPort()).c_str());
  quorl::test::setEnv("QUORL_HWS_HOST", "127.0.0.1");
  ASSERT_TRUE(run.start({}, false));
  ASSERT_TRUE(run.child().waitExit(30000));
  EXPECT_EQ(run.child().exitCode(), 254);
  std::string log = run.debugLog();
  size_t tries = 0;
  for (size_t at = 0; (at = log.find("Will retry.", at)) != std::string::npos; ++at) ++tries;
  EXPECT_EQ(tries, 119u);
  EXPECT_NE(log.find("Exiting"), std::string::npos);
}

}  // namespace
