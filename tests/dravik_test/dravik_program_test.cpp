// The dravik_test program run whole against the simulated hardware server:
// scripted runs and their end, the exit statuses, and interactive runs on a
// pipe and on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "DravikSim.h"
#include "HwsSimulator.h"
#include "InputSource.h"
#include "ShellRun.h"
#include "TestRoot.h"

namespace {

using dravik_testing::packetHex;
using dravik_testing::ShellRun;

// The local BPA query as the simulator logs it, and a reply to it.
const char* const LOCAL_BPA_QUERY = "abababab1011";
const char* const REPLY_MARK = "HDR->MINOR    :       12";
const char* const EVENT_MARK = "HDR->MAJOR    :       a0";

class DravikProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hws.start()) << hws.error();
    hws.exportPort();
  }

  size_t opened() {
    size_t n = 0;
    for (const auto& l : hws.logLines("CONN "))
      if (l.find(" open") != std::string::npos) ++n;
    return n;
  }

  // The simulator's id of the connection that logged a request beginning
  // with `hex` (-1 when none came in time).
  int connectionOf(const std::string& hex) {
    for (int i = 0; i < 500; ++i) {
      for (const auto& l : hws.logLines("RAW ")) {
        size_t blank = l.find(' ', 4);
        if (l.compare(blank + 1, hex.size(), hex) == 0) return std::stoi(l.substr(6, blank - 6));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  std::string scriptFile(const std::string& name, const std::string& text) {
    std::string path = root.dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // The requests (their hex) the simulator has logged, once every
  // connection opened to it is closed: the simulator logs a connection's
  // close after everything that came on it.
  std::vector<std::string> requestsOnceClosed() {
    for (int i = 0; i < 2000; ++i) {
      size_t open = 0, closed = 0;
      for (const auto& l : hws.logLines("CONN ")) {
        if (l.find(" open") != std::string::npos) ++open;
        if (l.find(" closed") != std::string::npos) ++closed;
      }
      if (closed >= open) break;
      if (i == 1999) ADD_FAILURE() << "a connection to the simulator is still open";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> requests;
    for (const auto& l : hws.logLines("RAW ")) requests.push_back(l.substr(l.find(' ', 4) + 1));
    return requests;
  }

  static size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  quorl::test::TestRoot root;
  quorl::test::HwsSimulator hws{root};
};

TEST_F(DravikProgram, ScriptedQueryEndsRightAfterItsReply) {
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "qlb"}));
  EXPECT_EQ(run.waitExit(), 0) << run.output();
  const std::string& out = run.output();
  EXPECT_EQ(out.find("Socket Open."), 0u) << out;
  size_t sent = out.find("Sending local BPA query request\n>");
  ASSERT_NE(sent, std::string::npos) << out;
  EXPECT_NE(out.find(REPLY_MARK, sent), std::string::npos) << out;
  EXPECT_EQ(out.find("Reached EOF."), std::string::npos) << out;
}

TEST_F(DravikProgram, ScriptedHelpEndsAtOnceAndSendsNothing) {
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "help"}));
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_NE(run.output().find("For help, please choose a topic below:"), std::string::npos);
  EXPECT_TRUE(hws.logLines("RAW ").empty());
}

TEST_F(DravikProgram, AMissingScriptEndsWith255BeforeAnyConnection) {
  std::string missing = root.dir() + "/no-such-script";
  ShellRun run;
  ASSERT_TRUE(run.start({"-dest", "localhost", "-f", missing}));
  EXPECT_EQ(run.waitExit(), 255);
  EXPECT_EQ(run.output(), "Connecting to:localhost\nCould not open " + missing + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(opened(), 0u);
}

TEST_F(DravikProgram, AnUnreadableScriptEndsLikeAMissingOne) {
  std::string folder = root.dir() + "/scripts";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Opens, but every read fails.
  std::vector<std::string> unusable = {folder, "/proc/self/mem"};
  if (::geteuid() != 0) {
    std::string locked = scriptFile("locked", "qlb\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    unusable.push_back(locked);
  }
  for (const std::string& name : unusable) {
    SCOPED_TRACE(name);
    ShellRun run;
    ASSERT_TRUE(run.start({"-f", name}));
    EXPECT_EQ(run.waitExit(), 255);
    EXPECT_EQ(run.output(), "Could not open " + name + "\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(opened(), 0u);
}

// A script past its bounds is refused whole before any connection; one at
// the bounds runs.
TEST_F(DravikProgram, AScriptPastItsBoundsEndsWith255BeforeAnyConnection) {
  const size_t longest = InputSource::MAX_SCRIPT_LINE;
  const std::string full_line = std::string(longest, 'x') + "\n";
  std::string too_large;
  while (too_large.size() <= InputSource::MAX_SCRIPT_BYTES) too_large += full_line;
  struct Case {
    const char* name;
    std::string text;
    std::string refusal;  // "" when it runs
  } cases[] = {
      {"too-large", too_large,
       ": larger than " + std::to_string(InputSource::MAX_SCRIPT_BYTES) + " bytes"},
      {"long-line", "qlb\n" + std::string(longest + 1, 'x') + "\nqlb\n",
       ": line 2 is longer than " + std::to_string(longest) + " bytes"},
      {"long-last-line", "qlb\n" + std::string(longest + 1, 'x'),
       ": line 2 is longer than " + std::to_string(longest) + " bytes"},
      {"at-the-bounds", "qlb\n" + full_line, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = scriptFile(c.name, c.text);
    ShellRun run;
    ASSERT_TRUE(run.start({"-f", name}));
    if (c.refusal.empty()) {
      EXPECT_EQ(run.waitExit(), 0);
      EXPECT_NE(run.output().find("Sending local BPA query request"), std::string::npos);
      continue;
    }
    EXPECT_EQ(run.waitExit(), 255);
    EXPECT_EQ(run.output(), "Could not run " + name + c.refusal + "\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(opened(), 2u) << "only the script at the bounds connects";
}

// Standard input is read as it comes, not whole: its line has the script's
// bound, also inside a command's argument, and an input without newlines
// (/dev/zero) ends the shell at the bound instead of growing it without end.
// Nothing of a line past the bound is carried out, not even what comes
// before the bound: its command is not run, an answer on it to a prompt is
// not taken, and no request of it reaches the hardware server.
TEST_F(DravikProgram, AStandardInputLinePastTheBoundEndsWith255) {
  const size_t longest = InputSource::MAX_SCRIPT_LINE;
  const std::string too_long = ": line 2 is longer than " + std::to_string(longest) + " bytes";
  struct Case {
    const char* name;
    std::string input;   // a file's text, or "" for /dev/zero
    std::string ending;  // the last line; "" for a run that ends with its input
    std::vector<std::string> sent;  // the requests that reach the server, in order
  } cases[] = {
      {"zeros", "", ": line 1 is longer than " + std::to_string(longest) + " bytes", {}},
      {"long-line", "qlb\n" + std::string(longest + 1, 'x') + "\nquit\n", too_long,
       {LOCAL_BPA_QUERY}},
      {"command-then-blanks", "qlb" + std::string(70000, ' ') + "\nquit\n",
       ": line 1 is longer than " + std::to_string(longest) + " bytes", {}},
      {"long-argument", "bsm\n" + std::string(longest + 1, 'y') + "\nquit\n", too_long, {}},
      {"argument-then-blanks", "bsm\n6418-7305529163" + std::string(70000, ' ') + "\nquit\n",
       too_long, {}},
      {"hex-string-then-blanks", "bd\n0a 00" + std::string(70000, ' ') + "\nquit\n", too_long, {}},
      {"at-the-bound", "qlb\n" + std::string(longest, 'x') + "\nquit\n", "", {LOCAL_BPA_QUERY}},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = c.input.empty() ? "/dev/zero" : scriptFile(c.name, c.input);
    ShellRun run;
    ASSERT_TRUE(run.startReading({}, input));
    int status = run.waitExit(30000);
    std::vector<std::string> requests = requestsOnceClosed();
    ASSERT_GE(requests.size(), seen);
    std::vector<std::string> arrived(requests.begin() + static_cast<long>(seen), requests.end());
    EXPECT_EQ(arrived.size(), c.sent.size()) << run.output().substr(0, 400);
    for (size_t i = 0; i < c.sent.size() && i < arrived.size(); ++i) {
      EXPECT_EQ(arrived[i].rfind(c.sent[i], 0), 0u) << arrived[i];
    }
    seen = requests.size();
    if (c.ending.empty()) {
      EXPECT_EQ(status, 0);
      EXPECT_NE(run.output().find("Sending local BPA query request"), std::string::npos);
      EXPECT_NE(run.output().find("Unknown command - use help"), std::string::npos);
      continue;
    }
    EXPECT_EQ(status, 255);
    // Only a line before the long one is run.
    EXPECT_EQ(occurrences(run.output(), "Sending"), c.sent.size()) << run.output().substr(0, 400);
    EXPECT_EQ(run.output().find("Unknown command"), std::string::npos);
    const std::string last = "Could not read standard input" + c.ending + "\n";
    ASSERT_GE(run.output().size(), last.size()) << run.output().substr(0, 200);
    EXPECT_EQ(run.output().substr(run.output().size() - last.size()), last);
  }
}

TEST_F(DravikProgram, AnEventReadWithTheReplyStillEndsTheRun) {
  // The reply is held back, then put on the wire with an event behind it,
  // so that both arrive in one read.
  ASSERT_EQ(hws.control("fault silence major=0x10 minor=0x11").rfind("OK", 0), 0u);
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "qlb"}));
  int conn = connectionOf(LOCAL_BPA_QUERY);
  ASSERT_GE(conn, 0);
  std::string both = packetHex(0x10, 0x12, "00800000") + packetHex(0xA0, 0x72, "", 0x8000);
  ASSERT_EQ(hws.control("push " + std::to_string(conn) + " " + both).rfind("OK", 0), 0u);
  EXPECT_EQ(run.waitExit(), 0) << run.output();
  EXPECT_NE(run.output().find(REPLY_MARK), std::string::npos);
  EXPECT_NE(run.output().find(EVENT_MARK), std::string::npos);
}

TEST_F(DravikProgram, AnEventAloneDoesNotEndTheRunBeforeTheReply) {
  ASSERT_EQ(hws.control("fault silence major=0x10 minor=0x11").rfind("OK", 0), 0u);
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "qlb"}));
  int conn = connectionOf(LOCAL_BPA_QUERY);
  ASSERT_GE(conn, 0);
  std::string push = "push " + std::to_string(conn) + " ";
  ASSERT_EQ(hws.control(push + packetHex(0xA0, 0x72, "", 0x8000)).rfind("OK", 0), 0u);
  ASSERT_TRUE(run.waitFor(EVENT_MARK)) << run.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(run.running()) << run.output();
  ASSERT_EQ(hws.control(push + packetHex(0x10, 0x12, "00800000")).rfind("OK", 0), 0u);
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_GT(run.output().find(REPLY_MARK), run.output().find(EVENT_MARK));
}

// A script run whose standard input is already at its end (cron, "ssh -n")
// waits for its answer, or for the server to close, as any script run.
TEST_F(DravikProgram, AScriptRunOutlivesTheEndOfStandardInput) {
  struct Row {
    const char* what;
    bool answer;  // else the server closes
    int status;
    const char* printed;
  };
  for (const Row& row : {Row{"answered", true, 0, REPLY_MARK},
                         Row{"server closes", false, 137, "Server closed our socket\n"}}) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(hws.control("fault silence count=1 major=0x10 minor=0x11").rfind("OK", 0), 0u);
    ShellRun run;
    ASSERT_TRUE(run.start({"-s", "qlb"}));
    run.closeInput();
    int conn = connectionOf(LOCAL_BPA_QUERY);
    ASSERT_GE(conn, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(run.running()) << run.output();
    if (row.answer) {
      std::string reply = packetHex(0x10, 0x12, "00800000");
      ASSERT_EQ(hws.control("push " + std::to_string(conn) + " " + reply).rfind("OK", 0), 0u);
    } else {
      ASSERT_EQ(hws.control("drop").rfind("OK", 0), 0u);
    }
    EXPECT_EQ(run.waitExit(), row.status) << run.output();
    EXPECT_NE(run.output().find(row.printed), std::string::npos) << run.output();
    EXPECT_EQ(run.output().find("Reached EOF."), std::string::npos) << run.output();
    hws.control("fault clear");
  }
}

TEST_F(DravikProgram, ABadBeginMarkerIsCountedAndItsAnswerEndsTheRun) {
  // The server skips to the next marker and answers the broken packet.
  ASSERT_EQ(hws.control("set badbop skip").rfind("OK", 0), 0u);
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "bb"}));
  EXPECT_EQ(run.waitExit(), 0) << run.output();
  EXPECT_NE(run.output().find("Sending Bad BOP\n>"), std::string::npos) << run.output();
  EXPECT_EQ(occurrences(run.output(), "DECODE HEADER"), 1u) << run.output();
}

TEST_F(DravikProgram, ScratchPadClearEndsAfterItsThreeReplies) {
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "ccs"}));
  EXPECT_EQ(run.waitExit(), 0) << run.output();
  EXPECT_EQ(occurrences(run.output(), "DECODE HEADER"), 3u) << run.output();
}

TEST_F(DravikProgram, DestinationIsReadOnlyBeforeTheScript) {
  {
    ShellRun run;
    ASSERT_TRUE(run.start({"-dest", "127.0.0.1", "-s", "qlb"}));
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_EQ(run.output().find("Connecting to:127.0.0.1\nSocket Open."), 0u) << run.output();
    EXPECT_NE(run.output().find(REPLY_MARK), std::string::npos);
  }
  {
    ShellRun run;
    ASSERT_TRUE(run.start({"-s", "qlb", "-dest", "no-such-host.invalid"}));
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_EQ(run.output().find("Connecting to:"), std::string::npos) << run.output();
    EXPECT_NE(run.output().find(REPLY_MARK), std::string::npos);
  }
}

TEST_F(DravikProgram, AnEmptyScriptIsOneEmptyCommandLine) {
  ShellRun run;
  ASSERT_TRUE(run.start({"-f", scriptFile("empty", "")}));
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_EQ(run.output(),
            "Socket Open.\nSocket Open for Vport list.\nUnknown command - use help\n>");
}

TEST_F(DravikProgram, AScriptOptionWithoutTextStartsInteractively) {
  ShellRun run;
  ASSERT_TRUE(run.start({"-s"}));
  run.type("qlb\n");
  ASSERT_TRUE(run.waitFor(REPLY_MARK)) << run.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(run.running());
  run.closeInput();
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_NE(run.output().find("Reached EOF.\n"), std::string::npos);
}

TEST_F(DravikProgram, ScriptOfEveryCommandEndsOnceAllAreAnswered) {
  std::string script =
      std::string(QUORL_SOURCE_DIR) + "/tests/dravik_test/scripts/every_command.txt";
  ShellRun run;
  ASSERT_TRUE(run.start({"-f", script}));
  EXPECT_EQ(run.waitExit(), 0) << run.output();
  const std::string& out = run.output();
  // Only the empty line after the script's last newline is unknown.
  EXPECT_EQ(occurrences(out, "Unknown command - use help"), 1u) << out;
  EXPECT_EQ(out.find("This is not a valid command"), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos);
  // Every request written was answered and decoded.
  std::string conn = "RAW c=" + std::to_string(connectionOf(LOCAL_BPA_QUERY)) + " ";
  EXPECT_EQ(occurrences(out, "DECODE HEADER"), hws.logLines(conn).size());
  EXPECT_GT(hws.logLines(conn).size(), 70u);
}

TEST_F(DravikProgram, TheServerClosingTheConnectionEndsWith137) {
  ShellRun run;
  ASSERT_TRUE(run.start({}));
  ASSERT_TRUE(run.waitFor("Socket Open for Vport list.\n"));
  ASSERT_EQ(hws.control("drop").rfind("OK", 0), 0u);
  EXPECT_EQ(run.waitExit(), 137);
  EXPECT_NE(run.output().find("Server closed our socket\n"), std::string::npos);
}

TEST_F(DravikProgram, WithoutAServerTheScriptRunsThenOpenFailsWith137) {
  hws.stop();
  ShellRun run;
  ASSERT_TRUE(run.start({"-s", "qlb"}));
  EXPECT_EQ(run.waitExit(), 137);
  const std::string& out = run.output();
  EXPECT_NE(out.find("Sending local BPA query request\n>"), std::string::npos) << out;
  EXPECT_NE(out.find("Socket Open failed.\n"), std::string::npos) << out;
}

TEST_F(DravikProgram, WithoutAServerAnInteractiveRunEndsWith137) {
  hws.stop();
  ShellRun run;
  ASSERT_TRUE(run.start({}));
  EXPECT_EQ(run.waitExit(), 137);
  EXPECT_NE(run.output().find("Socket Open failed.\n"), std::string::npos) << run.output();
}

// On the operator's terminal.
TEST_F(DravikProgram, TerminalPromptsHidePasswordsAndQuitEndsAtOnce) {
  ASSERT_EQ(hws.control("fault silence major=0x10 minor=0x11").rfind("OK", 0), 0u);
  ShellRun run;
  ASSERT_TRUE(run.start({}, true));
  ASSERT_TRUE(run.waitFor("Socket Open for Vport list."));
  run.type("ckcp\n");
  ASSERT_TRUE(run.waitFor("Password to change?"));
  run.type("2\n");
  ASSERT_TRUE(run.waitFor("Current Password?"));
  run.type("oldsecret\n");
  ASSERT_TRUE(run.waitFor("New Password?"));
  run.type("newsecret\n");
  ASSERT_TRUE(run.waitFor("(confirm)"));
  run.type("newsecret\n");
  ASSERT_TRUE(run.waitFor("Sending Change CEC FSP Password command"));
  ASSERT_TRUE(run.waitFor(">", 10000, run.output().find("Sending Change CEC")));
  // An unanswered request does not keep "quit" from ending the program.
  run.type("qlb\n");
  ASSERT_TRUE(run.waitFor("Sending local BPA query request\r\n>"));
  run.type("quit\n");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_EQ(run.output().find("secret"), std::string::npos) << run.output();
}

// A program ended or suspended at a password prompt leaves the terminal
// echoing; continued, the prompt is quiet again.
class DravikPrompt : public DravikProgram {
 protected:
  // Starts the program and opens a password prompt; its pid.
  pid_t atPasswordPrompt(ShellRun& run, const std::vector<int>& ignored = {}) {
    if (!run.startJobControlled({}, ignored)) return -1;
    if (!run.waitFor("Socket Open for Vport list.")) return -1;
    run.type("ckcp\n");
    if (!run.waitFor("Password to change?")) return -1;
    run.type("2\n");
    if (!run.waitFor("Current Password?")) return -1;
    if (!waitEcho(run, false)) return -1;
    return run.foreground();
  }
  static bool waitEcho(ShellRun& run, bool on) {
    for (int i = 0; i < 500 && run.echoOn() != on; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return run.echoOn() == on;
  }
  static char state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string p, comm, st;
    stat >> p >> comm >> st;
    return st.empty() ? '?' : st[0];
  }
  static bool waitState(pid_t pid, bool stopped) {
    for (int i = 0; i < 500 && (state(pid) == 'T') != stopped; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return (state(pid) == 'T') == stopped;
  }
  // Whether `sig` is pending for the process, and whether it sleeps.
  static bool pendingOrAwake(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long bit = 1ull << (sig - 1);
    bool sleeping = false, pending = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) {
        size_t at = line.find_first_not_of(" \t", 6);
        sleeping = at != std::string::npos && line[at] == 'S';
      }
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    return pending || !sleeping;
  }
  // Waits until the process has taken `sig` (handled, ignored or passed
  // over) and sleeps again in its read, twice in a row.
  static bool waitSettled(pid_t pid, int sig) {
    int calm = 0;
    for (int i = 0; i < 1000 && calm < 2; ++i) {
      calm = pendingOrAwake(pid, sig) ? 0 : calm + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calm >= 2;
  }
};

// The keys that send a signal to the terminal's foreground (typed, as the
// operator does), or none for a signal sent by another process.
struct PromptSignal {
  int sig;
  const char* key;
};

// Every signal whose default action ends the program and that another
// process may send, typed or sent; the fault signals too, sent with kill.
TEST_F(DravikPrompt, EndingSignalsAtAPasswordPromptLeaveTheEchoOn) {
  std::vector<PromptSignal> signals = {
      {SIGINT, nullptr},  {SIGTERM, nullptr}, {SIGHUP, nullptr},    {SIGQUIT, nullptr},
      {SIGINT, "\x03"},   {SIGQUIT, "\x1c"},  {SIGUSR1, nullptr},   {SIGUSR2, nullptr},
      {SIGALRM, nullptr}, {SIGABRT, nullptr}, {SIGVTALRM, nullptr}, {SIGPROF, nullptr},
      {SIGIO, nullptr},   {SIGPWR, nullptr},  {SIGXCPU, nullptr},   {SIGXFSZ, nullptr},
      {SIGPIPE, nullptr}, {SIGRTMIN, nullptr}, {SIGRTMAX, nullptr}, {SIGSEGV, nullptr},
      {SIGBUS, nullptr},  {SIGFPE, nullptr},  {SIGILL, nullptr},    {SIGTRAP, nullptr},
      {SIGSYS, nullptr}};
  for (const PromptSignal& s : signals) {
    SCOPED_TRACE(std::string(strsignal(s.sig)) + (s.key != nullptr ? " typed" : ""));
    ShellRun run;
    pid_t pid = atPasswordPrompt(run);
    ASSERT_GT(pid, 0) << run.output();
    if (s.key != nullptr) {
      run.type(s.key);
    } else {
      ASSERT_EQ(::kill(pid, s.sig), 0);
    }
    EXPECT_EQ(run.waitExit(), 128 + s.sig) << "not ended by its signal";
    EXPECT_TRUE(run.echoOn());
  }
}

// A signal the program was started with ignored (an operator menu that ran
// "trap '' INT") stays ignored at the prompt: the echo stays off and the
// prompt reads on.
TEST_F(DravikPrompt, SignalsIgnoredAtTheStartLeaveAPasswordPromptQuiet) {
  for (const PromptSignal& s : {PromptSignal{SIGINT, "\x03"}, PromptSignal{SIGQUIT, "\x1c"},
                                PromptSignal{SIGTSTP, "\x1a"}, PromptSignal{SIGINT, nullptr},
                                PromptSignal{SIGTERM, nullptr}, PromptSignal{SIGHUP, nullptr},
                                PromptSignal{SIGUSR1, nullptr}, PromptSignal{SIGALRM, nullptr}}) {
    SCOPED_TRACE(std::string(strsignal(s.sig)) + (s.key != nullptr ? " typed" : ""));
    ShellRun run;
    pid_t pid = atPasswordPrompt(run, {s.sig});
    ASSERT_GT(pid, 0) << run.output();
    if (s.key != nullptr) {
      run.type(s.key);
    } else {
      ASSERT_EQ(::kill(pid, s.sig), 0);
    }
    ASSERT_TRUE(waitSettled(pid, s.sig));
    EXPECT_FALSE(run.echoOn()) << "the echo came back";
    run.type("oldsecret\n");
    ASSERT_TRUE(run.waitFor("New Password?")) << run.output();
    EXPECT_EQ(run.output().find("oldsecret"), std::string::npos) << run.output();
    EXPECT_TRUE(run.running());
  }
}

// Follows the process's system calls from now on (`go` runs once it is
// followed) and, as soon as one that gives a signal its action back or sets
// the terminal's settings has returned (the first step of a prompt's close),
// sends it `sig` and lets it go: the signal then arrives before the next
// step. False when the process ended first or nothing came in time.
bool signalAfterTheFirstClosingStep(pid_t pid, int sig, const std::function<void()>& go) {
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) != 0) return false;
  if (::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) != 0) return false;
  bool went = false;
  long nr = -1, request = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    int st = 0;
    pid_t w = ::waitpid(pid, &st, WNOHANG | __WALL);
    if (w < 0) return false;
    if (w == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (!WIFSTOPPED(st)) return false;
    int pass = 0;
    if (WSTOPSIG(st) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info {};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        nr = static_cast<long>(info.entry.nr);
        request = static_cast<long>(info.entry.args[1]);
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
        bool closing =
            nr == SYS_rt_sigaction ||
            (nr == SYS_ioctl && (request == TCSETS || request == TCSETSW || request == TCSETSF));
        nr = -1;
        if (closing) {
          ::kill(pid, sig);
          return ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr) == 0;
        }
      }
    } else if (st >> 16 != PTRACE_EVENT_STOP) {
      pass = WSTOPSIG(st);  // a signal for the process: delivered as it came
    }
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) return false;
    if (!went) {
      go();
      went = true;
    }
  }
  return false;
}

// A signal that comes while the prompt is closing, after its first step,
// still leaves the terminal echoing.
TEST_F(DravikPrompt, AnEndingSignalAsAPasswordPromptClosesLeavesTheEchoOn) {
  ShellRun run;
  pid_t pid = atPasswordPrompt(run);
  ASSERT_GT(pid, 0) << run.output();
  ASSERT_TRUE(signalAfterTheFirstClosingStep(pid, SIGINT, [&] { run.type("oldsecret\n"); }));
  EXPECT_EQ(run.waitExit(), 128 + SIGINT) << "not ended by its signal";
  EXPECT_TRUE(run.echoOn());
}

TEST_F(DravikPrompt, ASuspendAtAPasswordPromptEchoesUntilContinued) {
  ShellRun run;
  pid_t pid = atPasswordPrompt(run);
  ASSERT_GT(pid, 0) << run.output();
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(waitState(pid, true)) << "not suspended";
  EXPECT_TRUE(run.echoOn());
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(waitState(pid, false));
  EXPECT_TRUE(waitEcho(run, false)) << "the prompt echoes after the continue";
  // The prompt goes on, unechoed.
  run.type("oldsecret\n");
  ASSERT_TRUE(run.waitFor("New Password?")) << run.output();
  EXPECT_EQ(run.output().find("oldsecret"), std::string::npos) << run.output();
  // A second suspend is caught as the first was.
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(waitState(pid, true));
  EXPECT_TRUE(run.echoOn());
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(waitEcho(run, false));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(run.waitExit(), 128 + SIGTERM);
  EXPECT_TRUE(run.echoOn());
}

TEST_F(DravikProgram, TerminalEndOfInputAndPastedLines) {
  ShellRun run;
  ASSERT_TRUE(run.start({}, true));
  ASSERT_TRUE(run.waitFor("Socket Open for Vport list."));
  // Two lines pasted at once both run without a further keystroke.
  run.type("qlb\nqlc\n");
  ASSERT_TRUE(run.waitFor("Sending local CSP query request")) << run.output();
  EXPECT_NE(run.output().find("Sending local BPA query request"), std::string::npos);
  ASSERT_TRUE(run.waitFor("HDR->MINOR    :       15")) << run.output();
  run.type("\x04");
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_NE(run.output().find("Reached EOF."), std::string::npos) << run.output();
}

}  // namespace
