// TraceGolden: a program's trace entries against a golden text kept under
// tests/. Only what moves from run to run is masked: the clock that begins
// each entry, the source line in its "file:line" field and the writer's DATE
// texts; the application, function, file and version fields and the message
// stay byte for byte. QUORL_UPDATE_GOLDEN=1 writes the golden text instead
// of comparing (review the diff).
#ifndef QUORL_TEST_TRACE_GOLDEN_H
#define QUORL_TEST_TRACE_GOLDEN_H

#include <string>
#include <vector>

namespace quorl {
namespace test {

// One entry line with its clock as "hh:mm:ss.uuuuuu", its source line as
// "L" and any DATE text as "DATE: yyyy-mm-dd hh:mm:ss.uuuuuu"; a line that
// is no entry (a dump row) comes back as it is.
std::string maskedEntry(const std::string& line);

// The entries of `trace` written from a source file whose name begins with
// one of `files`, masked, each with its line end, in their order.
std::string entriesFrom(const std::string& trace, const std::vector<std::string>& files);

// For each of `texts`, the first masked entry of `trace` that holds it, or
// "<no entry with: TEXT>".
std::string firstEntriesWith(const std::string& trace, const std::vector<std::string>& texts);

// `text` with the digits after each of `labels` ("pid=") replaced by "#":
// values that differ between runs (thread ids, sequence numbers).
std::string maskNumbersAfter(const std::string& text, const std::vector<std::string>& labels);

// Compares `text` with the file tests/`path` of the source tree.
void expectGolden(const std::string& path, const std::string& text);

}  // namespace test
}  // namespace quorl

#endif
