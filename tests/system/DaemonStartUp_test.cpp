// What an operator meets when starting a daemon by hand: the usage, refused
// arguments and settings, and the trace folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "DaemonUsage.h"
#include "HwsSimulator.h"
#include "InstanceLock.h"
#include "QuorldProcess.h"
#include "TestRoot.h"

using namespace quorl::test;
namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  bool ended = false;
  int code = -1;
  std::string out;
  std::string err;
};

// Runs a daemon that is expected to end by itself (a usage or settings
// error): one that would go on running as the daemon fails the wait.
Outcome runToEnd(const TestRoot& root, const std::string& program,
                 const std::vector<std::string>& args, const Env& env = {}) {
  const std::string out = root.dir() + "/out", err = root.dir() + "/err";
  fs::remove(out);
  fs::remove(err);
  ChildProcess child;
  Outcome r;
  if (!child.start(program, args, env, out, err)) return r;
  r.ended = child.waitExit(10000);
  r.code = child.exitCode();
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

std::string quorld() {
  return builtProgram("quorld", "quorld");
}
std::string quorlsmd() {
  return builtProgram("quorlsmd", "quorlsmd");
}
std::string quorlfspd() {
  return builtProgram("quorlfspd", "quorlfspd");
}
std::string quorltopod() {
  return builtProgram("quorltopod", "quorltopod");
}
std::string quorliod() {
  return builtProgram("quorliod", "quorliod");
}
std::string mervold() {
  return builtProgram("logging", "mervold");
}

}  // namespace

TEST(DaemonStartUp, HelpAndUnknownArgumentsEndBeforeTheDaemonStarts) {
  TestRoot root;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int code;
    std::string refused;  // the argument named on stderr, "" for the usage
  };
  const Case cases[] = {
      {quorld(), {"--help"}, 0, ""},     {quorld(), {"-h"}, 0, ""},
      {quorlsmd(), {"--help"}, 0, ""},   {quorlsmd(), {"--bogus"}, 2, "--bogus"},
      {quorld(), {"extra"}, 2, "extra"}, {quorld(), {"--help", "x"}, 2, "x"},
      {quorlsmd(), {"-"}, 2, "-"},       {quorlfspd(), {"--help"}, 0, ""},
      {quorlfspd(), {"-v"}, 2, "-v"},    {quorltopod(), {"--help"}, 0, ""},
      {quorltopod(), {"now"}, 2, "now"}, {quorliod(), {"-h"}, 0, ""},
      {quorliod(), {"9295"}, 2, "9295"}, {mervold(), {"--help"}, 0, ""},
      {mervold(), {"-d"}, 2, "-d"},
  };
  for (const Case& c : cases) {
    const std::string name = fs::path(c.program).filename().string();
    const std::string what = name + (c.args.empty() ? "" : " " + c.args[0]);
    Outcome r = runToEnd(root, c.program, c.args);
    ASSERT_TRUE(r.ended) << what << " did not end";
    EXPECT_EQ(r.code, c.code) << what;
    const std::string& usage_stream = c.code == 0 ? r.out : r.err;
    EXPECT_EQ(usage_stream.rfind("usage: " + name + " [-h | --help]\n", 0), 0u) << what;
    EXPECT_NE(usage_stream.find("QUORL_ROOT"), std::string::npos) << what;
    EXPECT_NE(usage_stream.find("kill -TERM"), std::string::npos) << what;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_EQ(r.out, "") << what;
      EXPECT_NE(r.err.find("unexpected argument '" + c.refused + "'"), std::string::npos)
          << what << ": " << r.err;
    }
    // Neither ran as the daemon.
    EXPECT_FALSE(fs::exists(root.path("/var/qwt/quorl/NmTrace.Quorld"))) << what;
    EXPECT_FALSE(fs::exists(root.path("/var/qwt/quorl/NmTrace.Smd"))) << what;
    EXPECT_FALSE(fs::exists(root.path("/var/qwt/quorl/NmTrace.Fspd"))) << what;
    EXPECT_FALSE(fs::exists(root.path("/var/qwt/quorl/NmTrace.Topod"))) << what;
    EXPECT_FALSE(fs::exists(root.path("/var/qwt/quorl/NmTrace.Iod"))) << what;
    EXPECT_FALSE(fs::exists(root.path("/var/qwt/log/mervold.debug.log"))) << what;
  }
}

TEST(DaemonStartUp, RefusedSettingsAreNamedAndEndTheProgram) {
  TestRoot root;
  struct Case {
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"QUORL_PORT_NM", "abc"},    {"QUORL_PORT_NM", "99999"},  {"QUORL_PORT_NM", "0"},
      {"QUORL_PORT_NM", "-1"},     {"QUORL_PORT_NM", "80 "},    {"QUORL_PORT_NM", "0x50"},
      {"QUORL_PORT_IO", "1e3"},    {"QUORL_PORT_HWS", "65536"}, {"QUORL_PORT_TRACE", "+9"},
      {"QUORL_PORT_TRAP", "x162"}, {"QUORL_PORT_SNMP", "16 1"}, {"QUORL_TIME_SCALE", "0"},
      {"QUORL_TIME_SCALE", "-1"},  {"QUORL_TIME_SCALE", "abc"}, {"QUORL_TIME_SCALE", "nan"},
      {"QUORL_TIME_SCALE", "inf"}, {"QUORL_TIME_SCALE", "1x"},  {"QUORL_ROOT", "relative/root"},
      {"QUORL_ROOT", "./root"},    {"QUORL_TIME_SCALE", "1e308"}, {"QUORL_TIME_SCALE", "1e20"},
  };
  for (const std::string& program : {quorld(), quorlsmd(), quorlfspd(), quorltopod(), quorliod(), mervold()}) {
    for (const Case& c : cases) {
      const std::string what = program + " " + c.variable + "=" + c.value;
      Outcome r = runToEnd(root, program, {}, {{c.variable, c.value}});
      ASSERT_TRUE(r.ended) << what << " did not end";
      EXPECT_EQ(r.code, 2) << what;
      EXPECT_NE(r.err.find(std::string(c.variable) + "=" + c.value + ":"), std::string::npos)
          << what << ": " << r.err;
      EXPECT_EQ(r.out, "") << what;
    }
  }
}

// Good values move the trace under the root and the port; the trace folder,
// missing here, is made with mode 0755.
TEST(DaemonStartUp, AMissingTraceFolderIsMadeAndGoodSettingsAreUsed) {
  TestRoot root;
  HwsSimulator sim(root);
  ASSERT_TRUE(sim.start()) << sim.error();
  // The simulator's log, open in it, goes with the folder.
  fs::remove_all(root.path("/var/qwt/quorl"));
  QuorldProcess quorld(root);
  ASSERT_TRUE(quorld.start(sim.port()));
  struct stat st {};
  ASSERT_EQ(stat(root.path("/var/qwt/quorl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(quorld.waitTrace("Start quorld."));
  quorld.process().signal(SIGTERM);
  quorld.waitExit();
}

// A trace file that cannot be opened is reported on standard error with its
// path and the reason, and the daemon runs on without its trace. A folder in
// the file's place stops every user; a folder without write access stops
// all but root.
TEST(DaemonStartUp, ATraceFileThatCannotBeOpenedIsReported) {
  struct Case {
    bool folder_in_place;
    const char* reason;
  };
  for (const Case& c : {Case{true, "Is a directory"}, Case{false, "Permission denied"}}) {
    if (!c.folder_in_place && geteuid() == 0) continue;
    TestRoot root;
    const std::string dir = root.path("/var/qwt/quorl");
    const std::string trace = dir + "/NmTrace.Quorld";
    HwsSimulator sim(root);
    ASSERT_TRUE(sim.start()) << sim.error();
    if (c.folder_in_place) {
      fs::create_directories(trace);
    } else {
      fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    QuorldProcess quorld(root);
    ASSERT_TRUE(quorld.start(sim.port(), "0.001", false));
    // Standard output and error of the child go to this log.
    const std::string log = root.dir() + "/quorld.out";
    const std::string expected = "cannot open the trace file " + trace + ": " + c.reason;
    for (int i = 0; i < 1000 && slurp(log).find(expected) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(slurp(log).find(expected), std::string::npos) << slurp(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(quorld.process().running()) << c.reason;
    quorld.process().signal(SIGTERM);
    quorld.waitExit();
    fs::permissions(dir, fs::perms::owner_all);
  }
}

namespace {

// The trace or log file each daemon writes first once it runs.
struct DaemonFiles {
  std::string program;
  std::string name;
  std::string first_file;
};

std::vector<DaemonFiles> everyDaemon() {
  return {{quorld(), "quorld", "/var/qwt/quorl/NmTrace.Quorld"},
          {quorlsmd(), "quorlsmd", "/var/qwt/quorl/NmTrace.Smd"},
          {quorlfspd(), "quorlfspd", "/var/qwt/quorl/NmTrace.Fspd"},
          {quorltopod(), "quorltopod", "/var/qwt/quorl/NmTrace.Topod"},
          {quorliod(), "quorliod", "/var/qwt/quorl/NmTrace.Iod"},
          {mervold(), "mervold", "/var/qwt/log/mervold.debug.log"}};
}

std::string lockFile(const TestRoot& root, const std::string& name) {
  return root.path("/var/qwt/quorl/" + name + ".lock");
}

}  // namespace

// While another instance holds a daemon's lock under the same root, the
// daemon says so on standard error and ends before it writes a trace entry,
// binds or registers. The holder here is the test itself.
TEST(DaemonStartUp, ADaemonWhoseLockIsHeldEndsBeforeItTraces) {
  for (const DaemonFiles& d : everyDaemon()) {
    TestRoot root;
    quorl::InstanceLock holder;
    ASSERT_EQ(holder.take(lockFile(root, d.name)), quorl::InstanceLock::Result::TAKEN)
        << holder.error();
    Outcome r = runToEnd(root, d.program, {});
    ASSERT_TRUE(r.ended) << d.name << " did not end";
    EXPECT_EQ(r.code, quorl::ANOTHER_INSTANCE_EXIT) << d.name << ": " << r.err;
    EXPECT_NE(r.err.find(d.name + ": another " + d.name + " (pid " + std::to_string(getpid()) +
                         ") runs under this root"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(root.path(d.first_file))) << d.name;
    EXPECT_EQ(r.out, "") << d.name;
  }
}

// A second quorld beside a running one ends at once and leaves the first's
// trace and port alone; one under another root runs beside it; and once the
// first is killed, nothing stale keeps the next one out.
TEST(DaemonStartUp, ASecondQuorldUnderTheSameRootIsRefusedWhileTheFirstRuns) {
  TestRoot root;
  HwsSimulator sim(root);
  ASSERT_TRUE(sim.start()) << sim.error();
  QuorldProcess first(root);
  ASSERT_TRUE(first.start(sim.port()));
  const std::string trace_before = first.trace();

  Outcome second = runToEnd(root, quorld(), {},
                            {{"QUORL_PORT_NM", std::to_string(first.nmPort())},
                             {"QUORL_PORT_HWS", std::to_string(sim.port())},
                             {"QUORL_HWS_HOST", "127.0.0.1"}});
  ASSERT_TRUE(second.ended) << "the second quorld went on running";
  EXPECT_EQ(second.code, quorl::ANOTHER_INSTANCE_EXIT) << second.err;
  EXPECT_NE(second.err.find("(pid " + std::to_string(first.process().pid()) + ")"),
            std::string::npos)
      << second.err;
  EXPECT_TRUE(first.process().running());
  EXPECT_EQ(first.countTrace("Start quorld."), 1) << first.trace();
  EXPECT_EQ(first.trace().rfind(trace_before, 0), 0u);

  TestRoot other_root;
  HwsSimulator other_sim(other_root);
  ASSERT_TRUE(other_sim.start()) << other_sim.error();
  QuorldProcess beside(other_root);
  EXPECT_TRUE(beside.start(other_sim.port())) << "a quorld under another root was kept out";

  first.process().kill();
  QuorldProcess next(root);
  EXPECT_TRUE(next.start(sim.port())) << "a killed quorld left its lock behind";
  next.process().signal(SIGTERM);
  next.waitExit();
  beside.process().signal(SIGTERM);
  beside.waitExit();
}

// A second mervold, which would bind the trace port again and write into the
// first one's files, is refused the same way.
TEST(DaemonStartUp, ASecondMervoldUnderTheSameRootIsRefusedWhileTheFirstRuns) {
  TestRoot root;
  const std::vector<std::pair<std::string, std::string>> env = {
      {"QUORL_PORT_TRACE", std::to_string(freeTcpPort())},
      {"QUORL_PORT_HWS", std::to_string(freeTcpPort())},
      {"QUORL_HWS_HOST", "127.0.0.1"},
      {"QUORL_TIME_SCALE", "0.01"}};
  ChildProcess first;
  ASSERT_TRUE(first.start(mervold(), {}, env, root.dir() + "/first.out"));
  const std::string debug_log = root.path("/var/qwt/log/mervold.debug.log");
  for (int i = 0; i < 1000 && !fs::exists(debug_log); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(debug_log));
  Outcome second = runToEnd(root, mervold(), {}, env);
  ASSERT_TRUE(second.ended) << "the second mervold went on running";
  EXPECT_EQ(second.code, quorl::ANOTHER_INSTANCE_EXIT) << second.err;
  EXPECT_NE(second.err.find("(pid " + std::to_string(first.pid()) + ")"), std::string::npos)
      << second.err;
  EXPECT_TRUE(first.running());
  first.signal(SIGTERM);
  EXPECT_TRUE(first.waitExit(10000));
}

// The refusal names the holder as the lock file tells of a running one: a
// holder that has not yet written its pid (two instances started at once)
// is said to be so, and a pid left by an instance that ended is not named.
// The holder here is the test, with the file as each case leaves it.
TEST(DaemonStartUp, TheRefusalNamesOnlyAHolderThatRuns) {
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  struct Case {
    const char* what;
    std::string text;  // in the lock file
    std::string said;
  };
  const Case cases[] = {
      {"an empty file", "", "quorld: another quorld (its pid not yet written) runs under this root"},
      {"the pid of one that ended", std::to_string(ended) + "\n",
       "quorld: another quorld runs under this root"},
      {"not a pid", "x\n", "quorld: another quorld runs under this root"},
      {"the pid of one that runs", std::to_string(getpid()) + "\n",
       "quorld: another quorld (pid " + std::to_string(getpid()) + ") runs under this root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRoot root;
    const std::string path = lockFile(root, "quorld");
    root.writeFile("/var/qwt/quorl/quorld.lock", c.text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    Outcome r = runToEnd(root, quorld(), {});
    ::close(fd);
    ASSERT_TRUE(r.ended) << "quorld did not end";
    EXPECT_EQ(r.code, quorl::ANOTHER_INSTANCE_EXIT) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(root.readFile("/var/qwt/quorl/quorld.lock"), c.text);
  }
}

namespace {

// The line each daemon writes once the start-up steps that reopen standard
// output and error (and mervold's close of standard input) are behind it.
std::string afterStartUp(const DaemonFiles& d) {
  return d.name == "mervold" ? "no error with freopen ()" : "redirected stdout and stderr";
}

bool waitForText(const std::string& path, const std::string& text, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (slurp(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

// A daemon started with a standard descriptor closed (an old init script's
// `prog <&- >&- 2>&-`) would take its lock on that number, which its own
// start-up then closes; it keeps the lock past those steps, so a second
// start under the same root is refused while it runs.
TEST(DaemonStartUp, ADaemonStartedWithAStandardDescriptorClosedKeepsItsLock) {
  struct Closed {
    const char* what;
    const char* redirect;  // as the shell writes it
  };
  const Closed closes[] = {{"0 closed", "<&-"},
                           {"1 closed", ">&-"},
                           {"2 closed", "2>&-"},
                           {"0, 1 and 2 closed", "<&- >&- 2>&-"}};
  for (const DaemonFiles& d : everyDaemon()) {
    for (const Closed& c : closes) {
      SCOPED_TRACE(d.name + " with " + c.what);
      // Each case on its own: one that fails leaves the others to run.
      [&] {
        TestRoot root;
        // Peers that are not there: each daemon goes on trying them.
        const Env env = {{"QUORL_PORT_NM", std::to_string(freeTcpPort())},
                         {"QUORL_PORT_IO", std::to_string(freeTcpPort())},
                         {"QUORL_PORT_TRACE", std::to_string(freeTcpPort())},
                         {"QUORL_PORT_HWS", std::to_string(freeTcpPort())},
                         {"QUORL_PORT_TRAP", std::to_string(freeUdpPort())},
                         {"QUORL_HWS_HOST", "127.0.0.1"}};
        ChildProcess first;
        ASSERT_TRUE(first.start("/bin/sh",
                                {"-c", std::string("exec \"$0\" ") + c.redirect, d.program}, env,
                                root.dir() + "/first.out"));
        ASSERT_TRUE(waitForText(root.path(d.first_file), afterStartUp(d), 20000))
            << "its trace ends before its start-up did: " << slurp(root.path(d.first_file));
        ASSERT_TRUE(first.running());
        Outcome second = runToEnd(root, d.program, {}, env);
        EXPECT_TRUE(second.ended) << "the second " << d.name << " went on running";
        EXPECT_EQ(second.code, quorl::ANOTHER_INSTANCE_EXIT) << second.err;
        EXPECT_NE(second.err.find("(pid " + std::to_string(first.pid()) + ")"), std::string::npos)
            << second.err;
        EXPECT_TRUE(first.running());
        first.kill();
      }();
    }
  }
}
