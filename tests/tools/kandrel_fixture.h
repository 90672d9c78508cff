// Test support of the tool tests: running a program with its own
// environment, working directory and input, and writing VPD database files
// with the tests' own fixture writer.
#ifndef QUORL_TESTS_KANDREL_FIXTURE_H
#define QUORL_TESTS_KANDREL_FIXTURE_H

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "TestRoot.h"
#include "VpdConstants.h"

namespace tooltest {

struct RunResult {
  int status = -1;  // exit status, or -1 when killed or timed out
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct RunJob {
  std::vector<std::string> argv;                         // argv[0] is the program path
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's
  std::vector<std::string> unset;                        // removed from the child's
  std::string cwd;
  std::string input;
  int timeout_ms = 30000;
  bool close_stdout = false;                 // start the program with descriptor 1 closed
  std::function<void(pid_t)> while_running;  // called once, while the child runs
};

// Runs a program to its end, with standard output and error captured apart.
inline RunResult run(const RunJob& job) {
  char outName[] = "/tmp/quorl-tool-out-XXXXXX";
  char errName[] = "/tmp/quorl-tool-err-XXXXXX";
  char inName[] = "/tmp/quorl-tool-in-XXXXXX";
  int outFd = ::mkstemp(outName);
  int errFd = ::mkstemp(errName);
  int inFd = ::mkstemp(inName);
  (void)!::write(inFd, job.input.data(), job.input.size());
  ::lseek(inFd, 0, SEEK_SET);
  RunResult r;
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& kv : job.env) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    for (const auto& name : job.unset) ::unsetenv(name.c_str());
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (job.close_stdout) ::close(1);
    if (!job.cwd.empty() && ::chdir(job.cwd.c_str()) != 0) ::_exit(126);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (const auto& a : job.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid > 0) {
    if (job.while_running) job.while_running(pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(job.timeout_ms);
    int status = 0;
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ::close(outFd);
  ::close(errFd);
  ::close(inFd);
  r.out = slurp(outName);
  r.err = slurp(errName);
  ::unlink(outName);
  ::unlink(errName);
  ::unlink(inName);
  return r;
}

inline std::string sourceDir() {
  return QUORL_SOURCE_DIR;
}
inline std::string kandrelProgram() {
  return quorl::test::builtProgram("tools", "kandrel");
}

// A golden file of tests/tools with the project's constants put in for
// their placeholders (@FRAME_TYPE_A@, @FRAME_TYPE_B@, their unit forms
// @FRAME_UNIT_A@ and @FRAME_UNIT_B@ with the hyphen made ".", and
// @VK_KEYWORD@).
inline std::string golden(const std::string& name) {
  std::string text = slurp(sourceDir() + "/tests/tools/" + name);
  auto unit = [](std::string tm) {
    if (tm.size() > 4) tm[4] = '.';
    return tm;
  };
  const std::pair<std::string, std::string> tokens[] = {
      {"@FRAME_TYPE_A@", vpdconst::FRAME_TYPE_A},
      {"@FRAME_TYPE_B@", vpdconst::FRAME_TYPE_B},
      {"@FRAME_UNIT_A@", unit(vpdconst::FRAME_TYPE_A)},
      {"@FRAME_UNIT_B@", unit(vpdconst::FRAME_TYPE_B)},
      {"@VK_KEYWORD@", vpdconst::VK_KEYWORD}};
  for (const auto& t : tokens) {
    for (size_t at = text.find(t.first); at != std::string::npos; at = text.find(t.first, at)) {
      text.replace(at, t.first.size(), t.second);
      at += t.second.size();
    }
  }
  return text;
}

// Writes the three VPD files under the root's data folder from a JSON
// description (see kandrel_vpd_fixture.py). True when the writer succeeded.
inline bool writeVpdTo(const std::string& dataDir, const std::string& json) {
  RunJob job;
  job.argv = {"/usr/bin/python3", sourceDir() + "/tests/tools/kandrel_vpd_fixture.py", dataDir};
  job.input = json;
  RunResult r = run(job);
  return r.status == 0;
}
inline bool writeVpd(const quorl::test::TestRoot& root, const std::string& json) {
  return writeVpdTo(root.path("/opt/qwt/data"), json);
}

// Puts the built kandrel where it runs itself from.
inline void installKandrel(const quorl::test::TestRoot& root) {
  std::error_code ec;
  std::filesystem::remove(root.path("/opt/qwt/bin/kandrel"), ec);
  std::filesystem::create_symlink(kandrelProgram(), root.path("/opt/qwt/bin/kandrel"));
}

// Runs the built kandrel under the root.
inline RunResult kandrel(const quorl::test::TestRoot& root, std::vector<std::string> args,
                         const std::string& cwd = "") {
  RunJob job;
  job.argv = {kandrelProgram()};
  job.argv.insert(job.argv.end(), args.begin(), args.end());
  job.env = {{"QUORL_ROOT", root.dir()}};
  job.cwd = cwd;
  return run(job);
}

// The shared fixture: networks 1 and 2, frames 1 to 3 (one of each frame
// type and one of another type), four switch chassis (two in frame 1), a BPA
// per frame, and the adapters of two CECs: chips 0, 2, 5 and 9 of frame 1
// cage 5, chips 0 and 1 of frame 2 cage 5.
inline std::string mainFixture(const std::string& frameTypeA, const std::string& frameTypeB,
                               bool withFrame3Bpa = true) {
  std::string a = frameTypeA, b = frameTypeB;
  std::string json = R"({"chassis": [
  {"loc": [1,5,1,1,0], "mtms": ["7390-QN4","SWA0001"], "timestamp": "2026-12-01 10:00:00",
   "sw_fru": {"ds":"Switch planar","pn":"PNSW01","ec":"EC1","fn":"FNSW01","sn":"SNSW01","cc":"KX14","yl":"P1"},
   "dca1_fru": {"ds":"DCA one","pn":"PNDCA1","ec":"EC2","fn":"FNDCA1","sn":"SNDCA1","cc":"DC01","yl":"P1-C17"},
   "risers": [
    {"slot":0,"nbr1":[0,1,1,5,0],"port1":1,"nbr2":[0,0,0,0,0],"port2":0,
     "fru":{"ds":"Riser","pn":"PNR0","ec":"E0","fn":"FNR0","sn":"SNR0","cc":"RS00","yl":"P1-C1"}},
    {"slot":1,"nbr1":[0,1,1,5,2],"port1":0,"fru":{"ds":"Riser half","pn":"PNR1","sn":"SNR1"}},
    {"slot":2,"nbr1":[1,0,1,2,3],"port1":2,"nbr2":[0,1,1,5,5],"port2":0,
     "fru":{"ds":"Riser two","pn":"PNR2","ec":"E2","fn":"FNR2","sn":"SN R2","cc":"RS02","yl":"P1 C3"}},
    {"slot":15,"fru":{"ds":"Riser fifteen","pn":"PNR15","fn":"FNR15","sn":"SNR15","cc":"RS15"}}]},
  {"loc": [1,5,1,2,0], "mtms": ["7390-QN4","SWB0002"], "timestamp": "2026-12-01 10:00:01",
   "sw_fru": {"ds":"Switch planar B","pn":"PNSWB","fn":"FNSWB","sn":"SNSWB","cc":"SWB1","yl":"P1"}},
  {"loc": [2,5,2,1,0], "mtms": ["7390-QN4","SWC0003"], "timestamp": "2026-12-01 10:00:02",
   "sw_fru": {"ds":"Switch planar C","pn":"PNSWC","fn":"FNSWC","sn":"SNSWC","cc":"SWC1","yl":"P1"}},
  {"loc": [2,5,3,1,0], "mtms": ["7390-QN4","SWD0004"], "timestamp": "2026-12-01 10:00:03",
   "sw_fru": {"ds":"Switch planar D","pn":"PNSWD","fn":"FNSWD","sn":"SNSWD","cc":"SWD1","yl":"P1"}}
 ],
 "bpa": [
  {"loc": [1,4,1,255,0], "mtms": [")" +
                     a + R"(","FRM0001"], "timestamp": "bpa-ts-1",
   "bpc1": {"ds":"Controller","pn":"PNBPC1","fn":"FNBPC1","sn":"SNBPC1","cc":"TZK1","yl":"P1-C1"},
   "bpr1": [{"ds":"Regulator","pn":"PNBPR10","fn":"FNBPR10","sn":"SNBPR10","cc":"QM02","yl":"P1-C2"},
            {},
            {"ds":"Reg third","pn":"PNBPR12","fn":"FNBPR12","sn":"SNBPR12","cc":"RG12","yl":"P1-C4"}],
   "bpd1": [{"ds":"Distributor","pn":"PNBPD10","fn":"FNBPD10","sn":"SNBPD10","cc":"TZK2","yl":"P1-C5"},
            {"ds":"Dist other","pn":"PNBPD11","fn":"FNBPD11","sn":"SN BPD11","cc":"ABCD","yl":"P1-C6"}],
   "bpc2": {"ds":"Controller 2","pn":"PNBPC2","fn":"FNBPC2","sn":"SNBPC2","cc":"TZK1","yl":"P2-C1"}},
  {"loc": [2,4,2,255,0], "mtms": [")" +
                     b + R"(","FRM0002"], "timestamp": "bpa-ts-2",
   "bpc1": {"ds":"Controller F2","pn":"PNF2C1","fn":"FNF2C1","sn":"SNF2C1","cc":"TZK1","yl":"P1-C1"}})";
  if (withFrame3Bpa) {
    json += R"(,
  {"loc": [2,4,3,255,0], "mtms": ["9999-XYZ","FRM0003"], "timestamp": "bpa-ts-3",
   "bpc1": {"ds":"Controller F3","pn":"PNF3C1","fn":"FNF3C1","sn":"SNF3C1","cc":"TZK1","yl":"P1-C1"}})";
  }
  json += R"(
 ],
 "sma": [
  {"loc": [0,1,1,5,0], "cec_mtms": ["9110-C01","CEC0001"], "nbr": [1,5,1,1,0], "timestamp": "sma-ts",
   "fru": {"ds":"IB adapter","pn":"PNSMA0","ec":"E","fn":"FNSMA0","sn":"SNSMA0","cc":"SM00","yl":"P1-H1"}},
  {"loc": [0,1,1,5,2], "cec_mtms": ["9110-C01","CEC0001"], "nbr": [1,5,1,2,0],
   "fru": {"ds":"IB adapter","pn":"PNSMA2","fn":"FNSMA2","sn":"SNSMA2","cc":"SM02"}},
  {"loc": [0,1,1,5,5], "cec_mtms": ["9110-C01","CEC0001"], "nbr": [1,5,1,1,0],
   "fru": {"ds":"IB adapter","pn":"PNSMA5","fn":"FNSMA5","sn":"SNSMA5","cc":"SM05"}},
  {"loc": [0,1,1,5,9], "cec_mtms": ["9110-C01","CEC0001"], "nbr": [2,5,2,1,0],
   "fru": {"ds":"IB adapter","pn":"PNSMA9","fn":"FNSMA9","sn":"SNSMA9","cc":"SM09"}},
  {"loc": [0,1,2,5,0], "cec_mtms": ["9110-C02","CEC0002"], "nbr": [2,5,3,1,0],
   "fru": {"ds":"IB adapter","pn":"PNSMB0","fn":"FNSMB0","sn":"SNSMB0","cc":"SM10"}},
  {"loc": [0,1,2,5,1], "cec_mtms": ["9110-C02","CEC0002"], "nbr": [2,5,3,1,0],
   "fru": {"ds":"IB adapter","pn":"PNSMB1","fn":"FNSMB1","sn":"SNSMB1","cc":"SM11"}}
 ]})";
  return json;
}

}  // namespace tooltest

#endif
