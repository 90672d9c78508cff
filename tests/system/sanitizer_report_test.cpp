// A sanitizer's report of quorlsmd fails the test that started it: the
// fixture sends the daemon's reports to files of the test root, where a
// passed test's root would take them away unseen.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlanted =
    "ERROR: AddressSanitizer: heap-use-after-free (a report planted by the test)";

class SmdReportPlanted : public SmdSystemFixture {};

// Run on its own by the test below, never by ctest: the switch daemon
// serves, and a report stands in the root as the sanitizer leaves one
// ("<log_path>.<pid>").
TEST_F(SmdReportPlanted, DISABLED_ServesWithAReportInTheRoot) {
  ASSERT_NO_FATAL_FAILURE(startSystem(1));
  ASSERT_TRUE(waitSmdTrace("connected as quorld client source-id="));
  root_->writeFile("/asan-report." + std::to_string(smd_->pid()), std::string(kPlanted) + "\n");
}

TEST(SmdSanitizerReport, AReportOfTheDaemonFailsTheTestThatStartedIt) {
  TestRoot root;
  // The failed run keeps its root: in a folder of this test's root.
  const std::string tmp = root.dir() + "/tmp";
  fs::create_directories(tmp);
  ChildProcess child;
  ASSERT_TRUE(child.start(builtProgram("tests", "system_tests"),
                          {"--gtest_also_run_disabled_tests",
                           "--gtest_filter=SmdReportPlanted.DISABLED_ServesWithAReportInTheRoot"},
                          {{"TMPDIR", tmp}}, root.dir() + "/run.log"));
  ASSERT_TRUE(child.waitExit(120000));
  EXPECT_EQ(child.exitCode(), 1);
  const std::string out = root.readFile("/run.log");
  EXPECT_NE(out.find("[  FAILED  ] SmdReportPlanted.DISABLED_ServesWithAReportInTheRoot"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(kPlanted), std::string::npos) << out;
}

}  // namespace
}  // namespace test
}  // namespace quorl
