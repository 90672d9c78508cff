// A sanitizer's report of quorliod fails the test that started it: the
// fixture sends the daemon's reports to files of the test root, where a
// passed test's root would take them away unseen.
#include <gtest/gtest.h>

#include "IodFixture.h"
#include "SanitizerReports.h"

namespace quorl {
namespace test {
namespace {

constexpr const char* kPlanted =
    "WARNING: ThreadSanitizer: data race (a report planted by the test)";

class IodReportPlanted : public IodFixture {};

// Run on its own by the test below, never by ctest: quorliod serves, and a
// report stands in the root as the sanitizer leaves one ("<log_path>.<pid>").
TEST_F(IodReportPlanted, DISABLED_ServesWithAReportInTheRoot) {
  ASSERT_NO_FATAL_FAILURE(startHub());
  ASSERT_NO_FATAL_FAILURE(startIod());
  root_->writeFile("/tsan-report." + std::to_string(iod_->pid()), std::string(kPlanted) + "\n");
}

TEST(IodSanitizerReport, AReportOfTheDaemonFailsTheTestThatStartedIt) {
  expectPlantedReportFailsTheRun("quorliod_tests",
                                 "IodReportPlanted.DISABLED_ServesWithAReportInTheRoot", kPlanted);
}

}  // namespace
}  // namespace test
}  // namespace quorl
