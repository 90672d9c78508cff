// set_quorl against the hardware-server simulator: what it sends, how its
// options decide on the deregistration, and its exit status when the
// hardware server is missing, silent or refuses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "TestRoot.h"
#include "TraceGolden.h"

namespace quorl {
namespace test {
namespace {

// Starts set_quorl as a child process and judges it by the requests a simulated hardware server
// logged, by its exit status and by the trace file it writes on failure. The fixture starts the
// simulator and exports its port before a child runs; the tests then plant faults through control
// commands. The request log keeps growing within a test, so tests that loop over cases count from
// where the previous run ended. QUORL_TIME_SCALE shortens the program's long waits. The last test
// uses a bare socket instead of the simulator, to place a connection reset at an exact moment.
const char* const kTraceFile = "/var/qwt/quorl/NmTrace.SetQuorl";

class SetQuorl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no child is started without
    // its server.
    ASSERT_TRUE(sim_.start()) << sim_.error();
    sim_.exportPort();
  }

  // Runs set_quorl; its exit status as the shell sees it, or -1 when it did
  // not end in time.
  int run(const std::vector<std::string>& args, const std::string& time_scale = "0.001") {
    // The default scale of 0.001 turns a minute's pause into 60 ms and the 20 s answer wait into
    // 20 ms. The 30 s limit below is real time and is not scaled. A -1 from here cannot be
    // mistaken for the program's own -1, which the shell sees as 255.
    ChildProcess p;
    if (!p.start(builtProgram("tools", "set_quorl"), args, {{"QUORL_TIME_SCALE", time_scale}},
                 root_.dir() + "/set_quorl.out"))
      return -1;
    if (!p.waitExit(30000)) {
      p.kill();
      return -1;
    }
    return p.exitCode();
  }

  // The registration requests the simulator received so far.
  std::vector<std::string> registrations() const {
    // The filter looks at the major number only, so deregistrations (mnr=0x3d) are kept along with
    // registrations (mnr=0x40), in the order they were logged.
    std::vector<std::string> out;
    for (const std::string& l : sim_.requestLog())
      if (l.find(" mjr=0x20 ") != std::string::npos) out.push_back(l);
    return out;
  }

  static std::string field(const std::string& line, const std::string& name) {
    // The space in front keeps a short name from matching the tail of a longer one, so a field
    // needs a space before it. In " mnr=0x40 len=16" the name "mnr" is found at 0, the value
    // starts at 5 and ends before the space at 9. A field at the end of the line runs to its end,
    // and a missing one gives "".
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
  }

  // Gives "" when the file does not exist, which the tests use as the sign of a run without a
  // trace.
  std::string trace() const { return root_.readFile(kTraceFile); }
  // The trace entries (the writer's DATE lines aside).
  static int lines(const std::string& text) {
    int n = 0;
    // An entry is counted by its marker. Tests compare the count with 1 to show that a failure is
    // traced once.
    for (size_t at = text.find(" SETQUORL "); at != std::string::npos;
         at = text.find(" SETQUORL ", at + 1))
      ++n;
    return n;
  }

  // A whole hardware-server message in the hex the simulator's push takes.
  static std::string packetHex(int major, int minor, const std::string& payload) {
    // The header is 30 bytes: four of 0xab, major, minor, a two-byte length with the low byte
    // first, and 22 zeros. The length covers the payload alone, so a payload of 4 bytes gives 04
    // 00.
    std::string m = "\xab\xab\xab\xab";
    m += static_cast<char>(major);
    m += static_cast<char>(minor);
    m += static_cast<char>(payload.size() & 0xFF);
    m += static_cast<char>(payload.size() >> 8);
    m += std::string(22, '\0') + payload;
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    // Must be unsigned: as a signed char 0xab would be negative and index outside the digits. Here
    // it gives "a" and then "b".
    for (unsigned char c : m) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    return hex;
  }

  // Declared before sim_, which is constructed from it and must be destroyed first.
  TestRoot root_;
  HwsSimulator sim_{root_};
};

TEST_F(SetQuorl, RegistersAndWithDeregistersOnTheSameConnection) {
  EXPECT_EQ(run({}), 0);
  auto regs = registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(field(regs[0], "mnr"), "0x40");
  // These 16 bytes follow the 30-byte header, making the 46-byte request that the last test reads.
  EXPECT_EQ(field(regs[0], "len"), "16");
  EXPECT_EQ(field(regs[0], "vport"), "0x00000000");
  EXPECT_EQ(field(regs[0], "seq"), "111111");
  EXPECT_EQ(field(regs[0], "dev"), "0");
  EXPECT_EQ(field(regs[0], "third"), "0x0");
  EXPECT_EQ(field(regs[0], "mask"), "0x00100000");
  // A run without failures leaves no trace.
  struct stat st {};
  // Not even an empty trace file may be created.
  EXPECT_NE(::stat(root_.path(kTraceFile).c_str(), &st), 0);

  EXPECT_EQ(run({"-d"}), 0);
  regs = registrations();
  // One request from the first run and two from the second, since the log is kept between runs.
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(field(regs[1], "mnr"), "0x40");
  EXPECT_EQ(field(regs[2], "mnr"), "0x3d");
  EXPECT_EQ(field(regs[2], "mask"), "0x00100000");
  EXPECT_EQ(field(regs[2], "seq"), "111111");
  // The two requests of one run share this value, while separate runs differ in it.
  EXPECT_EQ(field(regs[1], "c"), field(regs[2], "c"));
  EXPECT_NE(field(regs[0], "c"), field(regs[1], "c"));
}

TEST_F(SetQuorl, TheLastOptionDecidesOnTheDeregistration) {
  struct Case {
    std::vector<std::string> args;
    bool deregisters;
  };
  // A later option that is not -d cancels an earlier one, as "-d -x" shows, and the grouped "-dd"
  // counts as -d. None of these arguments makes the program fail.
  const std::vector<Case> cases = {
      {{"-d"}, true},   {{"-x", "-d"}, true}, {{"-d", "-x"}, false},
      {{"foo"}, false}, {{"-dd"}, true},      {{"-d", "-d"}, true},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(run(c.args), 0);
    auto regs = registrations();
    // before is the log size ahead of this run, so regs[before] is its registration and the entry
    // after that its deregistration, if there is one.
    ASSERT_EQ(regs.size(), before + (c.deregisters ? 2u : 1u));
    EXPECT_EQ(field(regs[before], "mnr"), "0x40");
    if (c.deregisters) {
      EXPECT_EQ(field(regs[before + 1], "mnr"), "0x3d");
    }
    before = regs.size();
  }
}

TEST_F(SetQuorl, NoHardwareServerGives16AfterFourAttempts) {
  // rfind with position 0 tests only the start of the reply, so this asks whether it begins with
  // "OK".
  ASSERT_TRUE(sim_.control("listen off").rfind("OK", 0) == 0);
  // Each failed attempt is followed by a minute's pause (0.3 s scaled):
  // four of them take at least 1.2 s, three would end by 0.9 s.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({"-d"}, "0.005"), 16);
  // The limit lies a little under the 1.2 s of four pauses, to allow for rounding, and well above
  // the 0.9 s of three.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1150));
  // Four failed attempts still give a single entry, written for the final outcome.
  EXPECT_EQ(lines(trace()), 1) << trace();
  EXPECT_NE(trace().find(" SETQUORL "), std::string::npos);
  EXPECT_NE(trace().find("Failed clientConnect. rc = 16.\n"), std::string::npos) << trace();
  EXPECT_TRUE(registrations().empty());
}

TEST_F(SetQuorl, SilenceGives255AfterTheAnswerWait) {
  // The fault applies to one request, the registration with minor 0x40. The program's -1 reaches
  // the shell as 255, the low eight bits.
  ASSERT_TRUE(sim_.control("fault silence count=1 major=0x20 minor=0x40").rfind("OK", 0) == 0);
  // 20 s scaled to 0.2 s.
  EXPECT_EQ(run({"-d"}, "0.01"), 255);
  EXPECT_EQ(lines(trace()), 1) << trace();
  EXPECT_NE(trace().find("Failed receiveMsg. rc = -1.\n"), std::string::npos) << trace();
  // Nothing is deregistered after a failed registration.
  EXPECT_EQ(registrations().size(), 1u);
}

TEST_F(SetQuorl, EachFailureAnswerGives255) {
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    const char* traced;
    // How many requests the run sends: 1 when the registration fails, because the deregistration
    // is then not tried, and 2 when the deregistration is what fails.
    size_t sent;
  };
  // A failure answer keeps major 0x20 and has a minor two above the request's: 0x40 gives 0x42 and
  // 0x3d gives 0x3f. An error answer has major 0xb0 and repeats the request's minor.
  const std::vector<Case> cases = {
      {"fault failure count=1 minor=0x40 code=5",
       {},
       "Failed registration: major=0x20, minor=0x42",
       1},
      {"fault error count=1 minor=0x40 code=5",
       {"-d"},
       "Failed registration: major=0xb0, minor=0x40",
       1},
      {"fault failure count=1 minor=0x3d code=5",
       {"-d"},
       "Deactivate: Failed deregistration: major=0x20, minor=0x3f",
       2},
      {"fault error count=1 minor=0x3d code=5",
       {"-d"},
       "Deactivate: Failed deregistration: major=0xb0, minor=0x3d",
       2},
  };
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The fault has to be in place before the program starts. The old trace is removed as well, so
    // that the count of one entry below concerns this run alone.
    ASSERT_TRUE(sim_.control(c.fault).rfind("OK", 0) == 0);
    ::unlink(root_.path(kTraceFile).c_str());
    EXPECT_EQ(run(c.args), 255);
    EXPECT_NE(trace().find(c.traced), std::string::npos) << trace();
    EXPECT_EQ(lines(trace()), 1);
    size_t now = registrations().size();
    EXPECT_EQ(now - before, c.sent);
    before = now;
    sim_.control("fault clear");
  }
}

TEST_F(SetQuorl, AsynchronousMessagesBeforeTheAnswerAreSkipped) {
  const std::string async = packetHex(0xA0, 0x72, "");
  // The length is given because a plain C string would end at the first zero and leave one byte
  // instead of four.
  const std::string code = std::string("\x05\0\0\0", 4);
  struct Case {
    const char* silenced;  // the request whose answer the test pushes
    std::vector<std::string> args;
    std::string pushed;
    int status;
    const char* traced;  // "" for no trace
  };
  // The simulator is kept silent for one request, and the test pushes the events and the answer in
  // its place. In the second case the pushed 0x41 completes the registration and the simulator
  // itself answers the deregistration, so the status is 0.
  const std::vector<Case> cases = {
      {"minor=0x40",
       {},
       async + packetHex(0x20, 0x42, code),
       255,
       "Failed registration: major=0x20, minor=0x42"},
      {"minor=0x40", {"-d"}, async + async + packetHex(0x20, 0x41, code), 0, ""},
      {"minor=0x3d",
       {"-d"},
       async + packetHex(0x20, 0x3f, code),
       255,
       "Deactivate: Failed deregistration: major=0x20, minor=0x3f"},
      {"minor=0x3d",
       {"-d"},
       async + packetHex(0xB0, 0x3d, code),
       255,
       "Deactivate: Failed deregistration: major=0xb0, minor=0x3d"},
      // Events alone answer nothing: the wait runs out.
      {"minor=0x40", {}, async, 255, "Failed receiveMsg. rc = -1."},
      {"minor=0x3d", {"-d"}, async, 255, "Deactivate: Failed receiveMsg. rc = -1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.silenced) + " " + ::testing::PrintToString(c.args));
    ASSERT_EQ(
        sim_.control(std::string("fault silence count=1 major=0x20 ") + c.silenced).rfind("OK", 0),
        0u);
    ::unlink(root_.path(kTraceFile).c_str());
    size_t before = registrations().size();
    // When the deregistration is silenced, the registration before it is answered as usual, so the
    // request to wait for is the second of this run.
    size_t asked = before + (std::string(c.silenced) == "minor=0x3d" ? 2 : 1);
    // The answer wait of 20 s is 5 s here: time enough for the push.
    ChildProcess p;
    ASSERT_TRUE(p.start(builtProgram("tools", "set_quorl"), c.args, {{"QUORL_TIME_SCALE", "0.25"}},
                        root_.dir() + "/set_quorl.out"));
    // The push needs the connection of the silenced request, which is known only once that request
    // is in the log. asked is a count, so its entry is at asked - 1.
    ASSERT_TRUE(sim_.waitForRequestCount(asked, 20000));
    std::string conn = field(registrations()[asked - 1], "c");
    ASSERT_EQ(sim_.control("push " + conn + " " + c.pushed).rfind("OK", 0), 0u);
    ASSERT_TRUE(p.waitExit(30000));
    EXPECT_EQ(p.exitCode(), c.status);
    if (*c.traced == '\0') {
      EXPECT_EQ(trace(), "");
    } else {
      EXPECT_NE(trace().find(c.traced), std::string::npos) << trace();
      EXPECT_EQ(lines(trace()), 1) << trace();
    }
    sim_.control("fault clear");
  }
}

// The trace entries of each failure, against a golden text: clocks and
// source lines masked, every other byte (the application, function, file
// and version fields included) as it stands there.
TEST_F(SetQuorl, EachFailureWritesTheGoldenEntry) {
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    const char* time_scale;
  };
  // The trace is not removed between these cases, so the golden text holds their entries in table
  // order. "listen off" comes last because nothing here turns listening on again, and the other
  // cases need a connection.
  const std::vector<Case> cases = {
      {"fault failure count=1 minor=0x40 code=5", {}, "0.001"},
      {"fault error count=1 minor=0x3d code=5", {"-d"}, "0.001"},
      {"fault silence count=1 major=0x20 minor=0x40", {"-d"}, "0.01"},
      {"fault silence count=1 major=0x20 minor=0x3d", {"-d"}, "0.01"},
      {"listen off", {"-d"}, "0.005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(sim_.control(c.fault).rfind("OK", 0), 0u);
    // Only failing runs belong in the golden text; the exact statuses are checked in the tests
    // above.
    EXPECT_NE(run(c.args, c.time_scale), 0);
    sim_.control("fault clear");
  }
  expectGolden("tools/set_quorl_trace.golden", entriesFrom(trace(), {"SetQuorl"}));
}

// A stand-in hardware server that answers the registration and then resets
// the connection while set_quorl is stopped, so that the deregistration's
// send meets the reset.
TEST(SetQuorlSend, AFailedDeregistrationSendGives255) {
  TestRoot root;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so bind picks a free one and getsockname below reads it back for the child.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the child does, so its first attempt connects even if accept has not
  // been reached yet.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  ChildProcess p;
  ASSERT_TRUE(p.start(builtProgram("tools", "set_quorl"), {"-d"},
                      {{"QUORL_PORT_HWS", std::to_string(ntohs(addr.sin_port))},
                       {"QUORL_HWS_HOST", "127.0.0.1"},
                       {"QUORL_TIME_SCALE", "0.01"}},
                      root.dir() + "/set_quorl.out"));
  int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);
  char request[46];
  size_t got = 0;
  // TCP may deliver the request in pieces, so reading goes on until all 46 bytes have come.
  while (got < sizeof request) {
    ssize_t n = ::read(conn, request + got, sizeof request - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  // A running child could send its deregistration before the reset arrives, and that send would
  // succeed.
  ASSERT_TRUE(p.signal(SIGSTOP));
  // Stopped for sure before the answer goes out.
  for (int i = 0; i < 1000; ++i) {
    // The first three words are the pid, the program name in brackets and the state. This works
    // because the name set_quorl has no space in it.
    std::ifstream stat("/proc/" + std::to_string(p.pid()) + "/stat");
    std::string pid, comm, state;
    stat >> pid >> comm >> state;
    if (state == "T") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A bare header with length 0; major 0x20 and minor 0x41 report the registration as done.
  std::string answer(30, '\0');
  answer[0] = answer[1] = answer[2] = answer[3] = '\xab';
  answer[4] = 0x20;
  answer[5] = 0x41;
  ASSERT_EQ(::write(conn, answer.data(), answer.size()), 30);
  // Lingering for zero seconds makes close send a reset. After an ordinary close the child's first
  // send would still succeed.
  struct linger reset = {1, 0};
  ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(conn);
  // Both the answer and the reset are sent before the child wakes, so it reads a good registration
  // and then fails on its next send.
  ASSERT_TRUE(p.signal(SIGCONT));
  ASSERT_TRUE(p.waitExit(30000));
  EXPECT_EQ(p.exitCode(), 255);
  std::string trace = root.readFile(kTraceFile);
  // The status 255 is shared with other failures; this text shows that it was the send that
  // failed.
  EXPECT_NE(trace.find("Deactivate: Failed sendMsg. rc = -1.\n"), std::string::npos) << trace;
  ::close(listener);
}

}  // namespace
}  // namespace test
}  // namespace quorl
