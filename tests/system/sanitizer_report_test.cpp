// A sanitizer's report of quorlsmd fails the test that started it: the
// fixture sends the daemon's reports to files of the test root, where a
// passed test's root would take them away unseen.
#include <gtest/gtest.h>

#include "SanitizerReports.h"
#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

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
  expectPlantedReportFailsTheRun("system_tests",
                                 "SmdReportPlanted.DISABLED_ServesWithAReportInTheRoot", kPlanted);
}

}  // namespace
}  // namespace test
}  // namespace quorl
