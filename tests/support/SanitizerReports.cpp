// SanitizerReports: report files sent under a test root, and their check.
#include "SanitizerReports.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "TestRoot.h"

namespace quorl {
namespace test {
namespace {

// The names the reports get: the log_path given, a dot and the pid.
const char* const kReportNames[] = {"tsan-report", "asan-report", "ubsan-report"};

}  // namespace

// Directs sanitizer reports of started programs into files under a given folder, then collects
// those files and turns them into test failures. sanitizerReportEnv() sets the paths, and
// sanitizerReports() finds the files by the same base names, so both must change together. Options
// already in the environment are kept in front of the added ones, and
// expectPlantedReportFailsTheRun() proves the check by running a test that has to fail.
std::string sanitizerOptionsWith(const char* variable, const std::string& more) {
  const char* given = std::getenv(variable);
  const std::string before = given != nullptr ? given : "";
  return before.empty() ? more : before + " " + more;
}

std::vector<std::pair<std::string, std::string>> sanitizerReportEnv(const std::string& dir) {
  return {
      {"TSAN_OPTIONS", sanitizerOptionsWith("TSAN_OPTIONS", "log_path=" + dir + "/tsan-report")},
      {"ASAN_OPTIONS", sanitizerOptionsWith("ASAN_OPTIONS", "log_path=" + dir + "/asan-report")},
      {"UBSAN_OPTIONS",
       sanitizerOptionsWith("UBSAN_OPTIONS", "log_path=" + dir + "/ubsan-report")}};
}

std::string sanitizerReports(const std::string& dir) {
  std::vector<std::string> names;
  // A folder that cannot be opened adds no names, so the result is empty, just as when there are
  // no reports.
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      for (const char* report : kReportNames) {
        // A match at position 0 makes this a prefix test: tsan-report.123 is taken, while
        // old-tsan-report.123 is not.
        if (name.rfind(std::string(report) + ".", 0) == 0) names.push_back(name);
      }
    }
    ::closedir(d);
  }
  // readdir() gives no fixed order; sorting keeps the text the same from run to run.
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text += "--- sanitizer report " + dir + "/" + name + ":\n" + s.str() + "\n";
  }
  return text;
}

// The failure is not fatal, so the calling test goes on and can still clean up or check more.
void expectNoSanitizerReports(const std::string& dir) {
  const std::string reports = sanitizerReports(dir);
  if (!reports.empty())
    ADD_FAILURE() << "a program the test started left a sanitizer report\n" << reports;
}

void expectPlantedReportFailsTheRun(const std::string& program, const std::string& test,
                                    const std::string& planted) {
  TestRoot root;
  // The failed run keeps its root: in a folder of this test's root.
  const std::string tmp = root.dir() + "/tmp";
  std::filesystem::create_directories(tmp);
  ChildProcess child;
  // The planted test is selected by name and runs even if it is disabled. A failed ASSERT only
  // leaves this function, not the calling test.
  ASSERT_TRUE(child.start(builtProgram("tests", program),
                          {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
                          {{"TMPDIR", tmp}}, root.dir() + "/run.log"));
  ASSERT_TRUE(child.waitExit(120000));
  // GoogleTest returns 1 for failed tests, so a child killed by a signal should not pass for the
  // expected failure.
  EXPECT_EQ(child.exitCode(), 1);
  const std::string out = root.readFile("/run.log");
  EXPECT_NE(out.find("[  FAILED  ] " + test), std::string::npos) << out;
  // The planted text must show up as well, so a test that failed for some other reason is not
  // enough.
  EXPECT_NE(out.find(planted), std::string::npos) << out;
}

}  // namespace test
}  // namespace quorl
