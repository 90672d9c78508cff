// plaxet: the option table, and the set-uid wrapper run by an unprivileged
// user against the test script.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "TestRoot.h"
#include "kandrel_fixture.h"

namespace {

using quorl::test::TestRoot;
namespace fs = std::filesystem;

std::string scriptStandIn() {
  return tooltest::sourceDir() + "/standins/plaxet_script/plaxet.bash";
}

// The value after "<key> " on the record's first line that has the key.
std::string field(const std::string& record, const std::string& key) {
  // The search is not tied to a line start, so the key with its space must not occur earlier
  // inside other text.
  size_t at = record.find(key + " ");
  if (at == std::string::npos) return "<none>";
  size_t end = record.find('\n', at);
  // For "args -d\n" and the key "args", at is 0 and end is 7, so two characters from position 5
  // give "-d". Without a closing newline the count becomes huge and substr stops at the end of the
  // record.
  return record.substr(at + key.size() + 1, end - at - key.size() - 1);
}

std::string environmentOf(const std::string& record) {
  size_t from = record.find("env-begin\n");
  size_t to = record.find("env-end\n");
  if (from == std::string::npos || to == std::string::npos) return "<none>";
  // The 10 is the length of "env-begin\n". The newline of the last variable stays in the result.
  return record.substr(from + 10, to - from - 10);
}

// The real program, not set-uid, under a test root: the option table.
TEST(PlaxetTest, OptionsChooseTheScriptsArgument) {
  TestRoot root;
  const std::string script = root.path("/opt/qwt/bin/plaxet.bash");
  fs::copy_file(scriptStandIn(), script);
  fs::permissions(script, fs::perms(0755));
  struct Case {
    std::vector<std::string> args;
    // The single argument the script must receive.
    const char* option;
    // Text that stderr must contain; empty means that stderr must stay empty.
    std::string err;
  };
  // Of several valid options the last one counts, but -h and an unknown letter are not overridden
  // by what follows: "-a -x -c" gives -h. A plain word is passed over if an option comes after it.
  const std::vector<Case> cases = {
      {{"-a", "-c"}, "-c", ""},
      {{"-o"}, "-o", ""},
      {{"-q"}, "-q", ""},
      {{"-d"}, "-d", ""},
      {{"-a", "-h", "-c"}, "-h", ""},
      {{"-ac"}, "-c", ""},
      {{"foo", "-a"}, "-a", ""},
      {{"-x"}, "-h", "Invalid Option\n"},
      {{"-a", "-x", "-c"}, "-h", "Invalid Option\n"},
      {{"foo"}, "-h", "Invalid Command Format\n"},
      {{}, "-h", "Invalid Command Line Option\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Without this, a run that never started the script would be judged by the record of the case
    // before.
    fs::remove(script + ".record");
    tooltest::RunJob job;
    job.argv = {quorl::test::builtProgram("tools", "plaxet")};
    job.argv.insert(job.argv.end(), c.args.begin(), c.args.end());
    job.env = {{"QUORL_ROOT", root.dir()}};
    tooltest::RunResult r = tooltest::run(job);
    // Rejected arguments end with 0 too, because the script is still run, with -h.
    EXPECT_EQ(r.status, 0);
    std::string record = tooltest::slurp(script + ".record");
    EXPECT_EQ(field(record, "args"), c.option);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // An unknown letter must also bring the lower-case message that getopt prints. The search is
    // case-sensitive, so the wrapper's own "Invalid Option" does not satisfy it.
    if (std::string(c.err) == "Invalid Option\n") {
      EXPECT_NE(r.err.find("invalid option"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out, "");
  }
  // Every outcome of the script gives 0.
  tooltest::RunJob job;
  job.argv = {quorl::test::builtProgram("tools", "plaxet"), "-q"};
  job.env = {{"QUORL_ROOT", root.dir()}};
  root.writeFile("/opt/qwt/bin/plaxet.bash.exit", "3");
  EXPECT_EQ(tooltest::run(job).status, 0);
  // A script that is not there cannot start: 127.
  fs::remove(script);
  tooltest::RunResult r = tooltest::run(job);
  EXPECT_EQ(r.status, 127);
  EXPECT_NE(r.err.find("cannot run"), std::string::npos) << r.err;
}

// Why the set-uid run cannot be made here, or "" when it can.
std::string setuidUnavailable(const std::string& dir) {
  if (::geteuid() != 0) return "the tests do not run as root, so no root-owned set-uid copy";
  if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
  if (::getpwuid(65534) == nullptr) return "no unprivileged user 65534";
  struct statvfs vfs;
  // The parent is examined because the test creates dir itself only after this check.
  if (::statvfs(fs::path(dir).parent_path().c_str(), &vfs) != 0) {
    return "the build folder cannot be examined";
  }
  // On such a mount the kernel ignores the set-uid bit, and the script would run as 65534.
  if (vfs.f_flag & ST_NOSUID) return "the build folder is mounted nosuid";
  // Every folder above must let the unprivileged user through.
  for (fs::path p = fs::path(dir).parent_path(); !p.empty() && p != p.root_path();
       p = p.parent_path()) {
    struct stat st;
    // For a folder this bit means permission to pass through; read permission is not needed.
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
      return "the folder " + p.string() + " is closed to other users";
    }
  }
  return "";
}

TEST(PlaxetSetuidTest, ScriptRunsAsRootWithOnlyTheFixedEnvironment) {
  const std::string dir = std::string(QUORL_BINARY_DIR) + "/plaxet-root";
  const std::string why = setuidUnavailable(dir);
  if (!why.empty()) GTEST_SKIP() << "set-uid run skipped: " << why;

  // A failed ASSERT leaves the test before its final clean-up, so a folder from an earlier run may
  // still be here.
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 0, 0), 0);
  fs::permissions(dir, fs::perms(0755));
  const std::string wrapper = dir + "/plaxet";
  const std::string script = dir + "/plaxet.bash";
  const std::string record = script + ".record";
  fs::copy_file(quorl::test::builtProgram("tools", "plaxet_test_copy"), wrapper);
  ASSERT_EQ(::chown(wrapper.c_str(), 0, 0), 0);
  // The mode is set after the owner because Linux clears the set-uid bit when an executable
  // changes owner.
  ASSERT_EQ(::chmod(wrapper.c_str(), 04755), 0);
  // Installs a script with the owner and mode the wrapper accepts. The old file goes first, since
  // copy_file fails on an existing target.
  auto putScript = [&](const std::string& from) {
    fs::remove(script);
    fs::copy_file(from, script);
    ASSERT_EQ(::chown(script.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  };
  putScript(scriptStandIn());
  // Leaves an empty record, so that one still empty after a run shows that the script never
  // started. The chmod is needed because the umask narrows the mode of a new file.
  auto freshRecord = [&]() {
    fs::remove(record);
    std::ofstream(record).close();
    ::chmod(record.c_str(), 0666);  // the run without the bit writes it as the caller
  };
  // The environment holds values that must not reach the script. setpriv drops root for good
  // before it becomes the wrapper, so only the set-uid bit can bring root back.
  auto asNobody = [&](std::vector<std::string> args) {
    tooltest::RunJob job;
    job.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", wrapper};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.env = {{"QUORL_ROOT", "/nonexistent-root"},
               {"LD_PRELOAD", "/nonexistent/libevil.so"},
               {"IFS", "/"},
               {"PATH", "/nonexistent/bin:/usr/bin:/bin"}};
    return job;
  };

  {
    SCOPED_TRACE("set-uid run");
    freshRecord();
    tooltest::RunResult r = tooltest::run(asNobody({"-d"}));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string rec = tooltest::slurp(record);
    // The record line reads "ruid 0 euid 0", so this one value covers both ids. The bit alone
    // would change only the effective one.
    EXPECT_EQ(field(rec, "ruid"), "0 euid 0");
    EXPECT_EQ(field(rec, "args"), "-d");
    // The whole block is compared, so one extra variable fails the test.
    EXPECT_EQ(environmentOf(rec), "PATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
  }
  {
    SCOPED_TRACE("descriptor 1 closed at start");
    freshRecord();
    tooltest::RunJob job = asNobody({"-o"});
    job.close_stdout = true;
    EXPECT_EQ(tooltest::run(job).status, 0);
    // If descriptor 1 stayed closed, the next file opened would take its number and receive the
    // script's output.
    EXPECT_EQ(field(tooltest::slurp(record), "fd1"), "/dev/null");
  }
  {
    SCOPED_TRACE("SIGTERM while the script runs");
    freshRecord();
    { std::ofstream(script + ".sleep") << "30"; }
    tooltest::RunJob job = asNobody({"-a"});
    pid_t scriptPid = 0;
    job.while_running = [&](pid_t pid) {
      // Wait until the script has noted itself, then signal the wrapper
      // (setpriv became the wrapper: same pid).
      for (int i = 0; i < 2000 && scriptPid == 0; ++i) {
        // Polls for at least 10 s at most (2000 times 5 ms); a pid that reads as 0 counts as not
        // yet written.
        std::string pidText = field(tooltest::slurp(record), "pid");
        if (pidText != "<none>") scriptPid = std::atoi(pidText.c_str());
        if (scriptPid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ::kill(pid, SIGTERM);
    };
    auto begin = std::chrono::steady_clock::now();
    tooltest::RunResult r = tooltest::run(job);
    fs::remove(script + ".sleep");
    EXPECT_EQ(r.status, 0);
    ASSERT_GT(scriptPid, 0);
    // The script is gone (killed), long before its sleep would have ended.
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
      // A killed process that nobody has reaped still accepts signal 0, so state Z in its stat
      // line counts as gone too.
      gone = ::kill(scriptPid, 0) != 0 ||
             tooltest::slurp("/proc/" + std::to_string(scriptPid) + "/stat").find(") Z") !=
                 std::string::npos;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(gone);
    // The script would sleep for 30 s, so ending below 25 s shows that the signal cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25));
  }
  {
    SCOPED_TRACE("script exits non-zero");
    freshRecord();
    { std::ofstream(script + ".exit") << "5"; }
    EXPECT_EQ(tooltest::run(asNobody({"-c"})).status, 0);
    fs::remove(script + ".exit");
  }
  {
    SCOPED_TRACE("script without #! runs under /bin/sh");
    freshRecord();
    // Cutting up to the first newline removes the #! line. execve refuses such a file with
    // ENOEXEC, so a shell has to be started for it, with the argument and both ids unchanged.
    const std::string plain = tooltest::slurp(scriptStandIn());
    const std::string noShebang = dir + "/no-shebang";
    { std::ofstream(noShebang) << plain.substr(plain.find('\n') + 1); }
    putScript(noShebang);
    EXPECT_EQ(tooltest::run(asNobody({"-q"})).status, 0);
    std::string rec = tooltest::slurp(record);
    EXPECT_EQ(field(rec, "args"), "-q");
    EXPECT_EQ(field(rec, "ruid"), "0 euid 0");
    putScript(scriptStandIn());
  }
  struct Refusal {
    const char* what;
    uid_t owner;
    mode_t mode;
  };
  // The modes differ from the accepted 0755 by one write bit: 0775 adds the group's, 0757 that of
  // others. The third case keeps 0755 and changes only the owner.
  for (const Refusal& bad :
       {Refusal{"group-writable", 0, 0775}, Refusal{"others-writable", 0, 0757},
        Refusal{"not owned by root", 65534, 0755}}) {
    SCOPED_TRACE(bad.what);
    freshRecord();
    ASSERT_EQ(::chown(script.c_str(), bad.owner, 0), 0);
    ASSERT_EQ(::chmod(script.c_str(), bad.mode), 0);
    tooltest::RunResult r = tooltest::run(asNobody({"-a"}));
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("refusing"), std::string::npos) << r.err;
    // freshRecord left the file empty, so this proves the refusal came before the script started.
    EXPECT_EQ(tooltest::slurp(record), "");
    putScript(scriptStandIn());
  }
  {
    SCOPED_TRACE("script missing");
    fs::remove(script);
    tooltest::RunResult r = tooltest::run(asNobody({"-a"}));
    EXPECT_EQ(r.status, 127);
    putScript(scriptStandIn());
  }
  {
    SCOPED_TRACE("without the set-uid bit the script runs as the caller");
    freshRecord();
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    tooltest::RunJob job = asNobody({"-o"});
    // Drops the misleading values from asNobody, since this run does not go through the set-uid
    // path.
    job.env.clear();
    job.unset = {"QUORL_ROOT"};
    tooltest::RunResult r = tooltest::run(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(tooltest::slurp(record), "ruid"), "65534 euid 65534");
  }
  fs::remove_all(dir);
}

}  // namespace
