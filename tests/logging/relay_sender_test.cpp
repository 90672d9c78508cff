// The relay sender as a program: two trace logging daemons, each with its
// own root, trace port and master-console file, are two consoles of one
// hardware-server simulator. What a client of console A asks to relay
// reaches console B, the master, or its backup when the master refuses.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MervoldRun.h"
#include "TraceRec.h"
#include "Traceit.h"

using logtest::waitUntil;

namespace {

const char* kConfig = "/var/opt/dovr/plenth/data/elaMasterConfig";
const char* kIpA = "127.0.0.11";
const char* kIpB = "127.0.0.12";

// A's master-console file with B as master, no backup and no verify.
const std::string kBIsMaster = std::string(kIpB) + "\nnone\nVerifyMode=No\n";

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

std::vector<std::string> errlogJob(const std::string& event) {
  return {"trace_type=8",       "remote_cmd=2",   "whichLog=2",    "location_code=U7",
          "eventName=" + event, "errorId=0x1234", "SRC=0x11223344"};
}

std::vector<std::string> fileJob(const std::string& local, const std::string& remote) {
  return {"trace_type=8", "remote_cmd=1", "primaryData=" + local + "$" + remote};
}

// The highest connection id the simulator lists as registered for relays.
int lastRelayConnection(const std::string& clients) {
  int last = -1;
  size_t at = 0;
  while ((at = clients.find(":mask=0x20000", at)) != std::string::npos) {
    const size_t start = clients.rfind(' ', at);
    last = std::max(last, std::stoi(clients.substr(start == std::string::npos ? 0 : start + 1)));
    ++at;
  }
  return last;
}

std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// `size` bytes that run from `first` through the `period` letters after it,
// and again.
std::string cycling(size_t size, char first, size_t period) {
  std::string body;
  for (size_t i = 0; i < size; ++i) body += static_cast<char>(first + i % period);
  return body;
}

// `size` bytes, each 2048-byte chunk of them one letter: A, B, C and on.
std::string letterPerChunk(size_t size) {
  std::string body;
  for (size_t i = 0; i < size; ++i) body += static_cast<char>('A' + (i / 2048) % 26);
  return body;
}

// One daemon: its root folder, trace port and console port.
struct Console {
  std::string root;
  uint16_t trace_port = 0;
  uint16_t hws_port = 0;
  quorl::test::ChildProcess child;
  // Runs behind the simulator on a shared CPU: an answer is there before
  // the daemon's thread that wrote its relay runs again.
  bool behind = false;

  std::string path(const std::string& absolute) const { return root + absolute; }
  std::string read(const std::string& absolute) const {
    std::ifstream in(path(absolute), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const std::string& absolute, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(absolute)).parent_path());
    std::ofstream out(path(absolute), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string debugLog() const { return read(quorl::settings::MERVOLD_DEBUG_LOG); }
  std::string eventLog() const { return read(quorl::settings::EVENT_LOG_RECORDS_FILE); }

  bool start() {
    for (const char* d : {"/opt/qwt/data/quorl", "/var/qwt/log", "/var/qwt/quorl", "/opt/qwt/bin"})
      std::filesystem::create_directories(path(d));
    const std::string program = quorl::test::builtProgram("logging", "mervold");
    const std::string wrapper =
        std::string("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); ") +
        (behind ? "os.nice(10); " : "") + "os.execv(sys.argv[1], sys.argv[1:])";
    if (!child.start("/usr/bin/python3", {"-c", wrapper, program},
                     {{"QUORL_ROOT", root},
                      {"QUORL_PORT_TRACE", std::to_string(trace_port)},
                      {"QUORL_PORT_HWS", std::to_string(hws_port)}},
                     root + "/mervold.out"))
      return false;
    return waitUntil(
        [&] { return debugLog().find("Successful connecting hdwr_svr") != std::string::npos; });
  }
  // Sends one record from the test client to this console's trace port.
  bool send(const std::vector<std::string>& fields) const {
    int fd = logtest::connectTo(trace_port);
    if (fd < 0) return false;
    bool ok = logtest::sendAll(fd, logtest::pyBytes("record", fields));
    close(fd);
    return ok;
  }
  // Asks this console to relay its /var/qwt/log/<name> as /opt/qwt/data/<name>.
  bool relay(const std::string& name) const {
    return send(fileJob("/var/qwt/log/" + name, "/opt/qwt/data/" + name));
  }
  // The same, with `body` written to the file first.
  bool relay(const std::string& name, const std::string& body) const {
    write("/var/qwt/log/" + name, body);
    return relay(name);
  }
  // Relays `body` as <name> and waits until the daemon closes the file,
  // sent or stopped.
  bool relayUntilClosed(const std::string& name, const std::string& body, int ms) const {
    return relay(name, body) && waitLogged(" sendFileToTrell. closing: /var/qwt/log/" + name, ms);
  }
  // Waits until the debug log has `text`, or has it `times` times or more.
  bool waitLogged(const std::string& text, int ms = 10000) const {
    return waitUntil([&] { return debugLog().find(text) != std::string::npos; }, ms);
  }
  bool waitLoggedTimes(const std::string& text, size_t times, int ms) const {
    return waitUntil([&] { return occurrences(debugLog(), text) >= times; }, ms);
  }
  // Waits until the error log has an entry with `event`.
  bool waitEvent(const std::string& event, int ms = 10000) const {
    return waitUntil([&] { return eventLog().find(event) != std::string::npos; }, ms);
  }
};

class RelaySender : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  Console a, b;
  std::unique_ptr<quorl::test::HwsSimulator> hws;
  // The simulator's receive buffer on every connection, 0 for the system's.
  int rcvbuf = 0;
  // The factor of every wait of the daemons.
  const char* scale = "0.01";

  void SetUp() override {
    quorl::test::setEnv("QUORL_TIME_SCALE", scale);
    a.root = root.dir() + "/a";
    b.root = root.dir() + "/b";
    for (Console* c : {&a, &b}) {
      c->trace_port = quorl::test::freeTcpPort();
      c->hws_port = quorl::test::freeTcpPort();
    }
    // Two consoles of our own on loopback addresses.
    const std::string fabric = root.dir() + "/fabric.json";
    const std::string gen = "import json, sys; sys.path.insert(0, '" +
                            std::string(QUORL_SOURCE_DIR) +
                            "/standins/fabric'); import gen_fabric; "
                            "d = gen_fabric.generate(switches=1, cecs=1, consoles=2); "
                            "d['consoles'][0]['ip'] = '" +
                            kIpA + "'; d['consoles'][1]['ip'] = '" + kIpB +
                            "'; json.dump(d, open('" + fabric + "', 'w'))";
    ASSERT_EQ(system(("/usr/bin/python3 -c \"" + gen + "\"").c_str()), 0);
    quorl::test::HwsSimulator::Options o;
    o.fabric = fabric;
    o.extra_args = {"--console-port", std::string(kIpA) + "=" + std::to_string(a.hws_port),
                    "--console-port", std::string(kIpB) + "=" + std::to_string(b.hws_port)};
    if (rcvbuf > 0) o.extra_args.insert(o.extra_args.end(), {"--rcvbuf", std::to_string(rcvbuf)});
    hws = std::make_unique<quorl::test::HwsSimulator>(root, o);
    ASSERT_TRUE(hws->start()) << hws->error();
  }
  void TearDown() override {
    a.child.kill();
    b.child.kill();
    quorl::test::setEnv("QUORL_TIME_SCALE", nullptr);
  }
  void startBoth(const std::string& a_config, const std::string& b_config = "none\nnone\n") {
    a.write(kConfig, a_config);
    b.write(kConfig, b_config);
    ASSERT_TRUE(b.start()) << b.read("/mervold.out");
    ASSERT_TRUE(a.start()) << a.read("/mervold.out");
  }
  // Has the simulator stop reading the relay connection registered last,
  // whose id goes to `conn`.
  void stopReadingTheRelays(int& conn) {
    conn = relayConnection();
    ASSERT_GT(conn, 0) << hws->control("clients");
    ASSERT_EQ(stopReading(conn), "OK stopread=1");
  }
  // The highest connection id the simulator lists as registered for relays.
  int relayConnection() const { return lastRelayConnection(hws->control("clients")); }
  // Has the simulator stop reading connection `conn`; its answer.
  std::string stopReading(int conn) const {
    return hws->control("stopread " + std::to_string(conn));
  }
  // Has the simulator refuse relays to B as `how` says; its answer.
  std::string refuseAtB(const std::string& how) const {
    return hws->control(std::string("refuse ") + kIpB + " " + how);
  }
};

// Pins the calling thread, and so every program it starts while pinned, to
// the first CPU it may use: the simulator and both daemons then share one
// processor, where an answer can come before its sender's write returns.
class OneCpu {
 public:
  explicit OneCpu(bool on) : on_(on && sched_getaffinity(0, sizeof saved_, &saved_) == 0) {
    if (!on_) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    on_ = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneCpu() {
    if (on_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t saved_;
  bool on_;
};

}  // namespace

TEST_F(RelaySender, AnErrorLogEntryAndAFileReachTheMasterConsole) {
  startBoth(kBIsMaster);
  ASSERT_TRUE(a.send(errlogJob("EVRELAY")));
  ASSERT_TRUE(b.waitEvent("EVRELAY")) << a.debugLog();
  EXPECT_NE(b.eventLog().find("locationCode=\"U7\""), std::string::npos) << b.eventLog();
  // Chunks of 2048, 2048 and 904 bytes; and 2048, 2048 and an empty one.
  for (size_t size : {5000u, 4096u}) {
    const std::string body = cycling(size, 'a', 23);
    const std::string name = "sent" + std::to_string(size) + ".txt";
    ASSERT_TRUE(a.relay(name, body));
    ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/" + name) == body; })) << a.debugLog();
    EXPECT_NE(a.debugLog().find(" sendFileToTrell. closing: /var/qwt/log/" + name + " sends: 3"),
              std::string::npos);
  }
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

TEST_F(RelaySender, RefusedPathsAndUnknownConsolesSendNothing) {
  startBoth(std::string(kIpB) + "\nnone\n");
  ASSERT_EQ(
      symlink(a.path("/var/qwt/log/real.txt").c_str(), a.path("/var/qwt/log/link.txt").c_str()), 0);
  a.write("/var/qwt/log/real.txt", "secret");
  a.write("/etc/passwd", "root");
  const struct {
    std::string local;
    const char* line;
  } refused[] = {
      {"/etc/passwd", "is not a file that may be sent"},
      {"/var/qwt/log/../../etc/passwd", "is not a file that may be sent"},
      {"/var/qwt/log/link.txt", "cannot open /var/qwt/log/link.txt as a regular file"},
      {"/var/qwt/log", "is not a file that may be sent"},
      {"/var/qwt/log/missing.txt", "cannot open /var/qwt/log/missing.txt"},
  };
  for (const auto& c : refused) {
    ASSERT_TRUE(a.send(fileJob(c.local, "/opt/qwt/data/x.txt")));
    ASSERT_TRUE(a.waitLogged(c.line)) << c.local;
  }
  // A file that would need more than 2000 chunks is refused before a chunk.
  {
    std::ofstream big(a.path("/var/qwt/log/big.bin"), std::ios::binary);
    big.seekp(2000 * 2048 - 1);
    big.put('x');
  }
  ASSERT_TRUE(a.relay("big.bin"));
  ASSERT_TRUE(a.waitLogged("big.bin of 4096000 bytes needs more than 2000 chunks"));
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/x.txt")));
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/big.bin")));

  // With neither console known both kinds of job are dropped with a line.
  a.write(kConfig, "none\nnone\n");
  // The watcher's next pass reads the new file.
  ASSERT_TRUE(a.waitLogged("master_trell: 0"));
  ASSERT_TRUE(a.send(errlogJob("EVDROP")));
  ASSERT_TRUE(a.relay("real.txt"));
  ASSERT_TRUE(waitUntil([&] {
    return a.debugLog().find("error-log entry dropped: errorId: 0x01234 eventName: EVDROP") !=
               std::string::npos &&
           a.debugLog().find("both TRELL's are set to 0; /var/qwt/log/real.txt not sent") !=
               std::string::npos;
  })) << a.debugLog();
  EXPECT_EQ(b.eventLog().find("EVDROP"), std::string::npos);
}

TEST_F(RelaySender, AMasterThatRefusesTwiceIsSwappedWithTheBackup) {
  // The master is an address no daemon listens for; the backup is B.
  startBoth("127.0.0.13\n" + std::string(kIpB) + "\nVerifyMode=No\n");
  EXPECT_EQ(hws->control("refuse 127.0.0.13 count=2").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.send(errlogJob("EVSWAP")));
  ASSERT_TRUE(b.waitEvent("EVSWAP")) << a.debugLog();
  EXPECT_EQ(a.read(kConfig), std::string(kIpB) + "\n127.0.0.13\nVerifyMode=No\n");
  EXPECT_EQ(a.read("/opt/qwt/data/masterTRELL.txt"), std::string(kIpB) + std::string(5, '\0'));
}

namespace {

// The relay tests whose answers come at once, run with the simulator and
// both daemons on one CPU (the daemons at a lower priority) and on all of
// them.
class RelaySenderCpus : public RelaySender, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<OneCpu> pin;
  void SetUp() override {
    pin = std::make_unique<OneCpu>(GetParam());
    a.behind = b.behind = GetParam();
    RelaySender::SetUp();
  }
  void TearDown() override {
    RelaySender::TearDown();
    pin.reset();
  }
};

INSTANTIATE_TEST_SUITE_P(Relay, RelaySenderCpus, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "OneCpu" : "AllCpus";
                         });

}  // namespace

TEST_P(RelaySenderCpus, ARefusedEntryIsResentOnce) {
  const std::string config = kBIsMaster;
  startBoth(config);
  ASSERT_EQ(refuseAtB("count=1").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.send(errlogJob("EVRESENT")));
  ASSERT_TRUE(b.waitEvent("EVRESENT")) << a.debugLog();
  EXPECT_NE(a.debugLog().find("Bad return code from hdwr_svr. Resending."), std::string::npos);
  EXPECT_EQ(a.debugLog().find("dropped: it came late"), std::string::npos) << a.debugLog();
  EXPECT_EQ(occurrences(b.eventLog(), "EVRESENT"), 1u) << b.eventLog();
  EXPECT_EQ(a.read(kConfig), config);
}

TEST_P(RelaySenderCpus, AnEntryRefusedAgainGoesToTheSwappedBackup) {
  // No console has the master's address: the hardware server refuses every
  // relay to it.
  startBoth("127.0.0.13\n" + std::string(kIpB) + "\nVerifyMode=No\n");
  ASSERT_TRUE(a.send(errlogJob("EVSWAPPED")));
  ASSERT_TRUE(b.waitEvent("EVSWAPPED")) << a.debugLog();
  const std::string log = a.debugLog();
  EXPECT_LT(log.find("Bad return code from hdwr_svr. Resending."),
            log.find("remote_send_handler_thr - rc2.minor: 0x4d loop: 0"))
      << log;
  EXPECT_EQ(occurrences(b.eventLog(), "EVSWAPPED"), 1u);
  EXPECT_EQ(a.read(kConfig), std::string(kIpB) + "\n127.0.0.13\nVerifyMode=No\n");
}

TEST_P(RelaySenderCpus, AFileWithARefusedChunkArrivesWholeOrNotAtAll) {
  startBoth(kBIsMaster);
  const std::string body = cycling(5000, 'a', 17);
  for (const char* name : {"once.txt", "twice.txt", "after.txt"})
    a.write(std::string("/var/qwt/log/") + name, body);
  // Refused once: the chunk goes again and the file is whole.
  ASSERT_EQ(refuseAtB("count=1").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("once.txt"));
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/once.txt") == body; })) << a.debugLog();
  // Refused twice: nothing of the file is taken.
  ASSERT_EQ(refuseAtB("count=2").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("twice.txt"));
  ASSERT_TRUE(a.waitLogged(" sendFileToTrell. closing: /var/qwt/log/twice.txt")) << a.debugLog();
  EXPECT_NE(a.debugLog().find("chunk 1 of /var/qwt/log/twice.txt refused again"), std::string::npos)
      << a.debugLog();
  // The next file goes whole, behind anything that might still come of the
  // refused one.
  ASSERT_TRUE(a.relay("after.txt"));
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/after.txt") == body; })) << a.debugLog();
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/twice.txt")));
}

TEST_F(RelaySender, TheBackupGetsAFileWholeOrNotAtAll) {
  // A is its own master, so the file lands on both consoles.
  startBoth(std::string(kIpA) + "\n" + kIpB + "\nVerifyMode=No\n");
  const std::string body = cycling(5000, 'A', 13);
  for (const char* name : {"once.txt", "twice.txt"})
    a.write(std::string("/var/qwt/log/") + name, body);
  ASSERT_EQ(refuseAtB("count=1").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("once.txt"));
  ASSERT_TRUE(waitUntil([&] {
    return a.read("/opt/qwt/data/once.txt") == body && b.read("/opt/qwt/data/once.txt") == body;
  })) << a.debugLog();
  EXPECT_NE(a.debugLog().find("Resending chunk 1 of /var/qwt/log/once.txt to 127.0.0.12"),
            std::string::npos)
      << a.debugLog();
  // Refused again: the file stops for the backup; the master gets it whole.
  ASSERT_EQ(refuseAtB("count=2").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("twice.txt"));
  ASSERT_TRUE(waitUntil([&] { return a.read("/opt/qwt/data/twice.txt") == body; })) << a.debugLog();
  ASSERT_TRUE(a.waitLogged(" sendFileToTrell. closing: /var/qwt/log/twice.txt sends: 3"))
      << a.debugLog();
  EXPECT_NE(a.debugLog().find("chunk 1 of /var/qwt/log/twice.txt refused again; rest of the "
                              "file not sent to 127.0.0.12"),
            std::string::npos)
      << a.debugLog();
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/twice.txt")));
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

TEST_F(RelaySender, InVerifyModeAChangedMasterConsoleFileReachesTheMaster) {
  startBoth(std::string(kIpB) + "\nnone\nVerifyMode=Yes\n");
  const std::string first = a.read(kConfig);
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/elaMasterConfig") == first; }))
      << a.debugLog();
  const std::string second = std::string(kIpB) + "\n127.0.0.11\nVerifyMode=Yes\n";
  a.write(kConfig, second);
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/elaMasterConfig") == second; }))
      << a.debugLog();
}

TEST_F(RelaySender, RelaysArrivingWhileAFileIsSentAreReceived) {
  // Each console is the other's master: both send at once.
  startBoth(std::string(kIpB) + "\nnone\n", std::string(kIpA) + "\nnone\n");
  const std::string body_a(200 * 2048 + 17, 'a'), body_b(100 * 2048 + 5, 'b');
  a.write("/var/qwt/log/froma.bin", body_a);
  b.write("/var/qwt/log/fromb.bin", body_b);
  ASSERT_TRUE(a.relay("froma.bin"));
  ASSERT_TRUE(b.relay("fromb.bin"));
  ASSERT_TRUE(b.send(errlogJob("EVDURING")));
  ASSERT_TRUE(a.waitEvent("EVDURING", 30000));
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/froma.bin") == body_a; }, 30000))
      << a.debugLog();
  ASSERT_TRUE(waitUntil([&] { return a.read("/opt/qwt/data/fromb.bin") == body_b; }, 30000));
}

TEST_F(RelaySender, TheHardwareServerClosingInMidFileEndsTheDaemonWith254) {
  startBoth(std::string(kIpB) + "\nnone\n");
  ASSERT_TRUE(a.relay("long.bin", std::string(1999 * 2048, 'l')));
  ASSERT_TRUE(a.waitLogged("original size of file"));
  hws->stop();
  ASSERT_TRUE(a.child.waitExit(20000));
  EXPECT_EQ(a.child.exitCode(), 254);
  EXPECT_EQ(a.debugLog().find(" sendFileToTrell. closing: /var/qwt/log/long.bin"),
            std::string::npos);
}

TEST_F(RelaySender, AClientsJobsThroughTheTraceLibraryReachTheOtherConsole) {
  startBoth(kBIsMaster);
  // The trace library of a console process on A, sending to A's trace port.
  quorl::test::setEnv("QUORL_PORT_TRACE", std::to_string(a.trace_port).c_str());
  quorl::test::setEnv("QUORL_TRACEIT_SINK", nullptr);
  Traceit client;
  ASSERT_TRUE(a.send(errlogJob("EVE2E")));
  ASSERT_TRUE(b.waitEvent("EVE2E")) << a.debugLog();
  const std::string entries = b.eventLog();
  EXPECT_EQ(entries.find("EVE2E"), entries.rfind("EVE2E")) << entries;
  for (const char* field : {"locationCode=\"U7\"", "errorId=0x1234", "SRC=0x11223344"})
    EXPECT_NE(entries.find(field), std::string::npos) << field << "\n" << entries;

  // Every byte value, over three chunks.
  std::string body;
  for (size_t i = 0; i < 5000; ++i) body += static_cast<char>((i * 7 + i / 256) & 0xff);
  a.write("/var/qwt/log/e2e.bin", body);
  trace_rec_t job;
  ASSERT_EQ(client.localSendFile("/var/qwt/log/e2e.bin", "/opt/qwt/data/e2e.bin", &job), 0);
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/e2e.bin") == body; })) << a.debugLog();
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

TEST(RelaySenderWithoutHardwareServer, AnUnknownHostDropsJobsWithALineInsteadOfHoldingThem) {
  quorl::test::TestRoot root;
  root.writeFile(kConfig, kBIsMaster);
  root.writeFile("/var/qwt/log/f.txt", "file");
  logtest::MervoldRun run(root);
  ASSERT_TRUE(run.start({{"QUORL_HWS_HOST", "no-such-console.invalid"}})) << run.output();
  EXPECT_NE(run.debugLog().find("cannot resolve no-such-console.invalid"), std::string::npos);
  ASSERT_TRUE(run.send(errlogJob("EVNOHWS")));
  ASSERT_TRUE(run.send(fileJob("/var/qwt/log/f.txt", "/opt/qwt/data/f.txt")));
  EXPECT_TRUE(waitUntil([&] {
    const std::string log = run.debugLog();
    return log.find("no connection to hdwr_svr; error-log entry dropped") != std::string::npos &&
           log.find("no connection to hdwr_svr; file job dropped") != std::string::npos;
  })) << run.debugLog();
  EXPECT_TRUE(run.child().running());
}

namespace {

// Every wait at a twentieth: the answer wait (1 s of real time, never
// scaled) then stays well within the relay's scaled limits, and a chunk's way
// through the simulator and the receiver's queue within its scaled allowance.
class RelaySenderAtATwentieth : public RelaySender {
 protected:
  RelaySenderAtATwentieth() { scale = "0.05"; }
};

// The simulator with a small receive buffer: a connection it stops reading
// backs its sender up within a few messages.
class RelaySenderSmallBuffer : public RelaySenderAtATwentieth {
 protected:
  RelaySenderSmallBuffer() { rcvbuf = 2048; }
};

}  // namespace

TEST_F(RelaySenderSmallBuffer, AFileCutWhileAChunkHadNoAnswerStopsThereAndArrivesWholeOrNotAtAll) {
  startBoth(kBIsMaster);
  // The hardware server stops reading in mid-file: the chunks that fit go
  // without an answer, and one is then not written.
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  const std::string body = letterPerChunk(30 * 2048);
  ASSERT_TRUE(a.relayUntilClosed("big.txt", body, 40000)) << a.debugLog();
  const std::string log = a.debugLog();
  EXPECT_NE(log.find("ERROR. sendFileToTrell - chunk 1 of /var/qwt/log/big.txt had no answer from "
                     "hdwr_svr when the connection was lost; rest of the file not sent to "
                     "127.0.0.12"),
            std::string::npos)
      << log;
  // Nothing of the file went again.
  EXPECT_EQ(log.find("second time - masterTRELL"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/big.txt")));
  // The next relay of the path waits until the receiver there has dropped
  // what it might hold of this one, and arrives whole over a new
  // registration, from its first chunk.
  ASSERT_TRUE(a.relay("big.txt"));
  ASSERT_TRUE(
      waitUntil([&] { return std::filesystem::exists(b.path("/opt/qwt/data/big.txt")); }, 60000))
      << a.debugLog();
  EXPECT_TRUE(b.read("/opt/qwt/data/big.txt") == body) << b.read("/opt/qwt/data/big.txt").size();
  const int new_conn = relayConnection();
  ASSERT_GT(new_conn, old_conn);
  const std::string c = "c=" + std::to_string(new_conn) + " ";
  std::vector<std::string> on_new;
  for (const auto& l : hws->logLines("REQ " + c)) on_new.push_back(l.substr(0, 30));
  ASSERT_GE(on_new.size(), 2u);
  EXPECT_EQ(on_new[0].find("REQ " + c + "mjr=0x20 mnr=0x40"), 0u) << on_new[0];
  EXPECT_EQ(on_new[1].find("REQ " + c + "mjr=0x20 mnr=0x4c"), 0u) << on_new[1];
  std::string first_relay;
  for (const auto& l : hws->logLines("RAW " + c)) {
    if (l.size() > 4000) {
      first_relay = l;
      break;
    }
  }
  EXPECT_NE(first_relay.find(hexOf(body.substr(0, 2048))), std::string::npos);
  EXPECT_NE(a.debugLog().find("sendFileToTrell - /var/qwt/log/big.txt waits "), std::string::npos);
  EXPECT_NE(a.debugLog().find(" sendFileToTrell. closing: /var/qwt/log/big.txt sends: 31"),
            std::string::npos);
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

TEST_F(RelaySenderAtATwentieth, ChunksAnsweredLateAreConfirmedAndALateRefusalStopsTheFile) {
  startBoth(kBIsMaster);
  // Every relay's answer comes half a second after the sender's wait.
  ASSERT_EQ(hws->control("fault delay count=0 minor=0x4c code=1500").rfind("OK", 0), 0u);
  const std::string body = cycling(4 * 2048 + 100, 'a', 17);
  a.write("/var/qwt/log/late.txt", body);
  // Its fourth chunk is its last: the third's late answer comes while the
  // sender waits to send it.
  a.write("/var/qwt/log/refused.txt", body.substr(0, 3 * 2048 + 100));
  // Each answer confirms its chunk when it comes: the file goes on.
  ASSERT_TRUE(a.relay("late.txt"));
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/late.txt") == body; }, 30000))
      << a.debugLog();
  ASSERT_TRUE(a.waitLogged(" sendFileToTrell. closing: /var/qwt/log/late.txt sends: 5"))
      << a.debugLog();
  EXPECT_EQ(a.debugLog().find("rest of the file not sent"), std::string::npos) << a.debugLog();
  // The third chunk's late answer refuses it: its last chunk never goes, so
  // the receiver never takes the file with a hole as whole.
  ASSERT_EQ(refuseAtB("count=1 after=2"), std::string("OK refuse ") + kIpB + "=1");
  ASSERT_TRUE(a.relay("refused.txt"));
  ASSERT_TRUE(a.waitLogged(" sendFileToTrell. closing: /var/qwt/log/refused.txt", 30000))
      << a.debugLog();
  EXPECT_NE(a.debugLog().find("ERROR. sendFileToTrell - chunk 3 of /var/qwt/log/refused.txt "
                              "refused by hdwr_svr after its answer wait; rest of the file not "
                              "sent to 127.0.0.12"),
            std::string::npos)
      << a.debugLog();
  EXPECT_EQ(hws->logLines("CTL relay to").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/refused.txt")));
  EXPECT_TRUE(a.child.running());
}

TEST_F(RelaySenderAtATwentieth, TheLastChunkWaitsForEveryChunkBeforeItAndDoesNotGoWithoutOne) {
  startBoth(kBIsMaster);
  // The first chunk is answered; the hardware server drops the second
  // without delivering or answering it.
  ASSERT_EQ(hws->control("fault delay count=1 minor=0x4c code=10").rfind("OK", 0), 0u);
  ASSERT_EQ(hws->control("fault silence count=1 minor=0x4c").rfind("OK", 0), 0u);
  const std::string body = letterPerChunk(2 * 2048 + 100);
  ASSERT_TRUE(a.relayUntilClosed("hole.txt", body, 30000)) << a.debugLog();
  EXPECT_NE(a.debugLog().find("ERROR. sendFileToTrell - chunk 2 of /var/qwt/log/hole.txt has no "
                              "answer from hdwr_svr; rest of the file not sent to 127.0.0.12"),
            std::string::npos)
      << a.debugLog();
  // The last chunk never went, so no receiver takes the first and the last
  // without the second as the whole file.
  size_t relays = 0;
  for (const auto& l : hws->logLines("REQ "))
    if (l.find("mjr=0x20 mnr=0x4c") != std::string::npos) ++relays;
  EXPECT_EQ(relays, 2u);
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/hole.txt")));
  EXPECT_TRUE(a.child.running());
}

TEST_F(RelaySender, ARefusedChunkGoesOnceMoreAndARefusedResendStopsTheFile) {
  startBoth(kBIsMaster);
  const std::string body = cycling(5000, 'a', 19);
  a.write("/var/qwt/log/once.txt", body);
  a.write("/var/qwt/log/twice.txt", body);
  ASSERT_EQ(refuseAtB("count=1").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("once.txt"));
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/once.txt") == body; })) << a.debugLog();
  EXPECT_NE(a.debugLog().find("Resending chunk 1 of /var/qwt/log/once.txt"), std::string::npos);
  // Refused twice: nothing more of the file goes, so no cut file is taken
  // as whole.
  ASSERT_EQ(refuseAtB("count=2").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("twice.txt"));
  ASSERT_TRUE(
      a.waitLogged("chunk 1 of /var/qwt/log/twice.txt refused again; rest of the file "
                   "not sent"))
      << a.debugLog();
  EXPECT_NE(b.read("/opt/qwt/data/twice.txt"), body);
  EXPECT_TRUE(a.child.running());
}

TEST_F(RelaySenderSmallBuffer, WhileTheSenderReconnectsTheClientsRecordsAreStillWritten) {
  startBoth(kBIsMaster);
  // The connection backs up, and no new one can be made for now.
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  ASSERT_EQ(hws->control("listen off").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("big.txt", std::string(30 * 2048, 'r')));
  // The file stops where the connection is lost, and the sender connects
  // anew by itself: no job comes after the file.
  ASSERT_TRUE(a.waitLogged("ConnectToHardwareServer - connect() failed", 40000)) << a.debugLog();
  ASSERT_TRUE(a.send({"remote_cmd=5", "appl_name=DRAVIK", "detail_level=8",
                      "trace_msg=taken while reconnecting"}));
  EXPECT_TRUE(waitUntil([&] {
    return a.read("/var/qwt/log/QuorlEventLog.txt").find("taken while reconnecting") !=
           std::string::npos;
  })) << a.debugLog();
  // Once the hardware server takes connections again, the sender registers.
  ASSERT_EQ(hws->control("listen on").rfind("OK", 0), 0u);
  EXPECT_TRUE(a.waitLoggedTimes("Successful connecting hdwr_svr", 2, 20000)) << a.debugLog();
  EXPECT_TRUE(a.child.running());
}

TEST_F(RelaySenderSmallBuffer, AConsoleWhoseFileWasCutRegistersAgainAndTakesAnotherConsolesRelay) {
  // Each console is the other's master.
  startBoth(kBIsMaster, std::string(kIpA) + "\nnone\nVerifyMode=No\n");
  // A's connection backs up in mid-file and is lost; the file stops there.
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  ASSERT_TRUE(a.relayUntilClosed("big.txt", std::string(30 * 2048, 'c'), 40000)) << a.debugLog();
  // A registers again with no job of its own to send.
  ASSERT_TRUE(a.waitLoggedTimes("Successful connecting hdwr_svr", 2, 30000)) << a.debugLog();
  // What B relays to A is then delivered and made into A's error log.
  ASSERT_TRUE(b.send(errlogJob("EVTOA")));
  ASSERT_TRUE(a.waitEvent("EVTOA", 30000)) << b.debugLog();
  EXPECT_EQ(b.debugLog().find("error-log entry refused"), std::string::npos) << b.debugLog();
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/big.txt")));
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

TEST_F(RelaySenderSmallBuffer, AReconnectDuringADescriptorShortageIsTriedAgainUntilItConnects) {
  // Each console is the other's master.
  startBoth(kBIsMaster, std::string(kIpA) + "\nnone\nVerifyMode=No\n");
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  ASSERT_TRUE(a.relay("big.txt", std::string(30 * 2048, 'd')));
  ASSERT_TRUE(a.waitLogged("original size of file")) << a.debugLog();
  // The file is open; from now on no descriptor is free for a new socket
  // while the connection backs up and is lost.
  struct rlimit was;
  ASSERT_EQ(prlimit(a.child.pid(), RLIMIT_NOFILE, nullptr, &was), 0) << strerror(errno);
  struct rlimit none = {3, was.rlim_max};
  ASSERT_EQ(prlimit(a.child.pid(), RLIMIT_NOFILE, &none, nullptr), 0) << strerror(errno);
  // Each try fails for want of a descriptor (the name look-up needs one
  // before the socket does); the start's connect and two tries of the
  // reconnect.
  ASSERT_TRUE(a.waitLoggedTimes("Mervold::ConnectToHardwareServer() - inside", 3, 40000))
      << a.debugLog();
  // Which step runs short first (the name look-up here, or the socket) is
  // the C library's business; what counts is that the failed try is tried
  // again.
  EXPECT_NE(a.debugLog().find("no connection to hdwr_svr made now.  Will retry."),
            std::string::npos)
      << a.debugLog();
  ASSERT_EQ(prlimit(a.child.pid(), RLIMIT_NOFILE, &was, nullptr), 0) << strerror(errno);
  // The shortage passed: the sender connects and registers.
  ASSERT_TRUE(a.waitLoggedTimes("Successful connecting hdwr_svr", 2, 30000)) << a.debugLog();
  ASSERT_TRUE(b.send(errlogJob("EVTOA")));
  ASSERT_TRUE(a.waitEvent("EVTOA", 30000)) << b.debugLog();
  ASSERT_TRUE(a.send(errlogJob("EVFROMA")));
  ASSERT_TRUE(b.waitEvent("EVFROMA", 30000)) << a.debugLog();
  EXPECT_EQ(a.debugLog().find("no connection to hdwr_svr; error-log entry dropped"),
            std::string::npos);
  EXPECT_TRUE(a.child.running());
}

TEST_F(RelaySenderAtATwentieth, ANewRelayOfAPathStoppedAtAConsoleIsNotAppendedToTheStoppedPart) {
  startBoth(kBIsMaster);
  const std::string body = cycling(5000, 'a', 21);
  a.write("/var/qwt/log/again.txt", body);
  // B takes the first chunk and the second is refused twice: the file stops
  // there, and B holds its first chunk as a file in progress.
  ASSERT_EQ(refuseAtB("count=2 after=1"), std::string("OK refuse ") + kIpB + "=2");
  ASSERT_TRUE(a.relay("again.txt"));
  ASSERT_TRUE(a.waitLogged(" sendFileToTrell. closing: /var/qwt/log/again.txt sends: 1"))
      << a.debugLog();
  ASSERT_NE(a.debugLog().find("chunk 2 of /var/qwt/log/again.txt refused again"),
            std::string::npos);
  // The same file again at once: it arrives as itself, never behind the
  // stopped relay's first chunk.
  ASSERT_TRUE(a.relay("again.txt"));
  ASSERT_TRUE(waitUntil([&] { return !b.read("/opt/qwt/data/again.txt").empty(); }, 60000))
      << a.debugLog();
  EXPECT_EQ(b.read("/opt/qwt/data/again.txt").size(), body.size());
  EXPECT_TRUE(b.read("/opt/qwt/data/again.txt") == body);
  EXPECT_NE(a.debugLog().find("sendFileToTrell - /var/qwt/log/again.txt waits "), std::string::npos)
      << a.debugLog();
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

TEST_F(RelaySenderSmallBuffer, AFileCutWhileNoConnectionCanBeMadeSendsNothingOfItOverTheNewOne) {
  startBoth(kBIsMaster);
  // The connection backs up, and the new one comes only after more connect
  // tries than the receiver's idle limit leaves room for.
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  ASSERT_EQ(hws->control("listen off").rfind("OK", 0), 0u);
  ASSERT_TRUE(a.relay("big.txt", std::string(30 * 2048, 'g')));
  // With no job after the file, the sender tries to connect anew by itself:
  // 3 s of the daemon's time from the last chunk that went to the fifth
  // failed connect, 1.5 s more each: past the 7 s a file goes on within.
  ASSERT_TRUE(a.waitLoggedTimes("ConnectToHardwareServer - connect() failed", 5, 60000))
      << a.debugLog();
  ASSERT_EQ(hws->control("listen on").rfind("OK", 0), 0u);
  // It registers as soon as the hardware server takes connections again.
  ASSERT_TRUE(waitUntil([&] { return relayConnection() > old_conn; }, 30000)) << a.debugLog();
  // What goes over the new connection is the next job, nothing of the file.
  ASSERT_TRUE(a.send(errlogJob("EVAFTER")));
  ASSERT_TRUE(b.waitEvent("EVAFTER", 30000)) << a.debugLog();
  const std::string log = a.debugLog();
  // The chunks that went without an answer were lost with the connection:
  // the file stopped there at once.
  EXPECT_NE(log.find("chunk 1 of /var/qwt/log/big.txt had no answer from hdwr_svr when the "
                     "connection was lost; rest of the file not sent to 127.0.0.12"),
            std::string::npos)
      << log;
  EXPECT_LT(log.find(" sendFileToTrell. closing: /var/qwt/log/big.txt"),
            log.find("ConnectToHardwareServer - connect() failed"));
  // The new connection registered and carried the entry, nothing of the file.
  const int new_conn = relayConnection();
  ASSERT_GT(new_conn, old_conn);
  EXPECT_EQ(hws->logLines("REQ c=" + std::to_string(new_conn) + " mjr=0x20 mnr=0x4c").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(b.path("/opt/qwt/data/big.txt")));
  EXPECT_TRUE(a.child.running());
}

// The hardware server stalls in mid-file with the connection kept: the
// file stops before its last chunk. It then recovers, delivers the stopped
// chunks late and answers them; the same path is relayed again.
TEST_F(RelaySenderAtATwentieth, ChunksAStalledHardwareServerDeliversLateNeverJoinTheNextRelay) {
  startBoth(kBIsMaster);
  int conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(conn));
  const std::string body = letterPerChunk(5 * 2048 + 100);
  ASSERT_TRUE(a.relayUntilClosed("stall.txt", body, 40000)) << a.debugLog();
  ASSERT_NE(a.debugLog().find("chunk 1 of /var/qwt/log/stall.txt has no answer from hdwr_svr; "
                              "rest of the file not sent to 127.0.0.12"),
            std::string::npos)
      << a.debugLog();
  ASSERT_TRUE(a.relay("stall.txt"));
  ASSERT_EQ(hws->control("resume " + std::to_string(conn)), "OK resume=1");
  ASSERT_TRUE(a.waitLoggedTimes(" sendFileToTrell. closing: /var/qwt/log/stall.txt", 2, 60000))
      << a.debugLog();
  ASSERT_TRUE(waitUntil([&] { return b.read("/opt/qwt/data/stall.txt") == body; }, 20000))
      << b.read("/opt/qwt/data/stall.txt").size() << "\n"
      << b.debugLog();
  // The new relay went only once the receiver had dropped the late chunks
  // for its idle limit, as a receiver that reads no marks needs it: their
  // answers told the sender when they were delivered.
  const std::string blog = b.debugLog();
  EXPECT_NE(blog.find("relayed file /opt/qwt/data/stall.txt left unfinished (no chunk came for"),
            std::string::npos)
      << blog;
  EXPECT_EQ(blog.find("a new relay of it began at its first chunk"), std::string::npos) << blog;
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

// The hardware server stalls in mid-file until the connection is lost, then
// reads out the retired connection: its chunks reach the receiver shortly
// before the next relay of the path, which the sender cannot know.
TEST_F(RelaySenderSmallBuffer, ChunksLeftInALostConnectionThatComeLateNeverJoinTheNextRelay) {
  startBoth(kBIsMaster);
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  const std::string body = letterPerChunk(30 * 2048);
  ASSERT_TRUE(a.relayUntilClosed("big.txt", body, 40000)) << a.debugLog();
  ASSERT_TRUE(waitUntil([&] { return relayConnection() > old_conn; }, 30000)) << a.debugLog();
  ASSERT_TRUE(a.relay("big.txt"));
  ASSERT_TRUE(a.waitLogged("sendFileToTrell - /var/qwt/log/big.txt waits ")) << a.debugLog();
  // The restart wait is 10 s here and the receiver's idle limit 9 s: chunks
  // delivered 4 s into the wait are still held there when the new relay's
  // first chunk comes. (A placement in that window, not a wait for a state.)
  std::this_thread::sleep_for(std::chrono::seconds(4));
  ASSERT_EQ(hws->control("resume " + std::to_string(old_conn)), "OK resume=1");
  ASSERT_TRUE(a.waitLoggedTimes(" sendFileToTrell. closing: /var/qwt/log/big.txt", 2, 60000))
      << a.debugLog();
  // The file there is whole or not there at all (whole, when the late
  // chunks came before the new relay's first).
  waitUntil([&] { return b.read("/opt/qwt/data/big.txt") == body; }, 20000);
  const std::string blog = b.debugLog();
  EXPECT_TRUE(!std::filesystem::exists(b.path("/opt/qwt/data/big.txt")) ||
              b.read("/opt/qwt/data/big.txt") == body)
      << b.read("/opt/qwt/data/big.txt").size() << "\n"
      << blog;
  // The late chunks did reach the receiver, as a file of their own begun.
  EXPECT_GE(occurrences(blog, "remote_receiver_thr = filename /opt/qwt/data/big.txt"), 2u) << blog;
  EXPECT_TRUE(a.child.running());
  EXPECT_TRUE(b.child.running());
}

namespace {

// Waits short enough for the sender's 120 connect tries to pass within
// seconds, over the small receive buffer.
class RelaySenderShortWaits : public RelaySender {
 protected:
  RelaySenderShortWaits() {
    rcvbuf = 2048;
    scale = "0.002";
  }
};

}  // namespace

TEST_F(RelaySenderShortWaits, ARelaySenderThatCannotConnectAgainEndsTheDaemonWith254) {
  startBoth(kBIsMaster);
  int old_conn = 0;
  ASSERT_NO_FATAL_FAILURE(stopReadingTheRelays(old_conn));
  ASSERT_EQ(hws->control("listen off").rfind("OK", 0), 0u);
  // Entries back the connection up until one is not written; the sender's
  // connect tries then all fail.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(a.send(errlogJob("EVGONE" + std::to_string(i))));
  ASSERT_TRUE(a.child.waitExit(90000)) << a.debugLog();
  EXPECT_EQ(a.child.exitCode(), 254);
  const std::string log = a.debugLog();
  EXPECT_NE(log.find("ERROR. ConnectToHardwareServer - connect() failed"), std::string::npos);
  EXPECT_NE(log.find("trace_exit: exitcode: -2"), std::string::npos) << log;
}
