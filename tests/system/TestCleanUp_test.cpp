// Tests clean up after themselves: a passed test leaves nothing in the
// temporary folder, a failed one keeps its root (and says where) for the
// traces and logs in it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "HwsSimulator.h"
#include "TestRoot.h"

using namespace quorl::test;
namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private temporary folder for a child run, itself outside the one checked.
class PrivateTmp {
 public:
  PrivateTmp() {
    std::string tmpl = (fs::temp_directory_path() / "quorl-cleanup-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) base_ = tmpl;
    fs::create_directories(tmp());
  }
  ~PrivateTmp() {
    std::error_code ec;
    if (!base_.empty()) fs::remove_all(base_, ec);
  }
  std::string tmp() const { return base_ + "/tmp"; }
  std::string log() const { return base_ + "/run.log"; }
  std::string err() const { return base_ + "/run.err"; }
  // What the run left in the temporary folder, one name a line.
  std::string left() const {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(tmp())) names += e.path().string() + "\n";
    return names;
  }

 private:
  std::string base_;
};

}  // namespace

// Run on its own by the test below, never by ctest: a test that fails on
// purpose with a root and a simulator's log in it.
TEST(TestCleanUp, DISABLED_FailsOnPurpose) {
  TestRoot root;
  root.writeFile("/var/qwt/quorl/NmTrace.Kept", "a trace worth reading\n");
  ADD_FAILURE() << "failed on purpose";
}

TEST(TestCleanUp, AFailedTestKeepsItsRootAndSaysWhere) {
  PrivateTmp tmp;
  ChildProcess child;
  ASSERT_TRUE(child.start(
      builtProgram("tests", "system_tests"),
      {"--gtest_also_run_disabled_tests", "--gtest_filter=TestCleanUp.DISABLED_FailsOnPurpose"},
      {{"TMPDIR", tmp.tmp()}}, tmp.log(), tmp.err()));
  ASSERT_TRUE(child.waitExit(60000));
  EXPECT_EQ(child.exitCode(), 1);
  const std::string err = slurp(tmp.err());
  const std::string prefix = "test root kept: " + tmp.tmp() + "/quorl-test-";
  const auto at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  const std::string kept = err.substr(at + 16, err.find('\n', at) - at - 16);
  EXPECT_EQ(slurp(kept + "/var/qwt/quorl/NmTrace.Kept"), "a trace worth reading\n") << kept;
  // Nothing but the root is left: the port lock files went with the process.
  EXPECT_EQ(tmp.left().find(tmp.tmp() + "/quorl-test-ports"), std::string::npos) << tmp.left();
}

// One ctest run of suites that make roots, claim ports and start the
// simulators and daemons.
TEST(TestCleanUp, ACtestRunLeavesNothingInTheTemporaryFolder) {
  PrivateTmp tmp;
  ChildProcess child;
  ASSERT_TRUE(child.start(QUORL_CTEST,
                          {"--test-dir", QUORL_BINARY_DIR, "-j4", "--output-on-failure", "-R",
                           "^(DaemonStartUp|SwitchAgent|QuorldProcess)\\."},
                          {{"TMPDIR", tmp.tmp()}}, tmp.log()));
  ASSERT_TRUE(child.waitExit(240000));
  ASSERT_EQ(child.exitCode(), 0) << slurp(tmp.log());
  EXPECT_EQ(tmp.left(), "");
}
