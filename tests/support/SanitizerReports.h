// SanitizerReports: the sanitizer options of the programs a test starts, and
// the reports they leave.
//
// A daemon points its standard error at /dev/null, where a sanitizer's
// report would be lost, and a test root is removed when its test passes. So
// a fixture that starts a daemon sends the daemon's reports to files of the
// root (sanitizerReportEnv) and, once the daemon has ended, fails the test
// that started it when there is one, with its text (expectNoSanitizerReports).
// Options the test run was given (halt_on_error=1, say) are kept: ours go
// after them.
#ifndef QUORL_TEST_SANITIZER_REPORTS_H
#define QUORL_TEST_SANITIZER_REPORTS_H

#include <string>
#include <utility>
#include <vector>

namespace quorl {
namespace test {

// The value of `variable` in this process with `more` after it.
std::string sanitizerOptionsWith(const char* variable, const std::string& more);

// TSAN_OPTIONS, ASAN_OPTIONS and UBSAN_OPTIONS that send a program's reports
// to "<dir>/tsan-report.<pid>", "asan-report.<pid>" and "ubsan-report.<pid>".
// A build with UndefinedBehaviorSanitizer alone honours the last; in the
// AddressSanitizer build (GCC's runtimes) UBSan still writes its report to
// standard error whatever either variable says, and then ends the program.
std::vector<std::pair<std::string, std::string>> sanitizerReportEnv(const std::string& dir);

// Every report file in `dir`, each as its path and its text; "" when none.
std::string sanitizerReports(const std::string& dir);

// Fails the running test (not fatally) with every report in `dir`.
void expectNoSanitizerReports(const std::string& dir);

// Runs the disabled test `test` ("Suite.DISABLED_Name") of the built test
// program `program` alone, with its temporary root in a fresh test root
// (a failed run keeps its root), and expects it to end with 1, its name
// listed as failed and `planted`, the text of a report it left, in what it
// printed.
void expectPlantedReportFailsTheRun(const std::string& program, const std::string& test,
                                    const std::string& planted);

}  // namespace test
}  // namespace quorl

#endif
