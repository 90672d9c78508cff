/*
 * Turns a trace into text that stays the same from run to run, and checks such text against a
 * golden file. A test picks entries with entriesFrom or firstEntriesWith, can hide further numbers
 * with maskNumbersAfter, and hands the result to expectGolden. Both pickers use one shared pattern
 * to decide what an entry is, so dump rows do not reach their results.
 */
#include "TraceGolden.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace quorl {
namespace test {

namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "hh:mm:ss.uuuuuu appl function file:line version:  message"; the
// application name may be empty.
const std::regex& entryPattern() {
  // Groups: 1 application, 2 function, 3 file, 4 all that follows the source line. The source
  // line's digits are matched but not captured, so maskedEntry writes "L" for them.
  static const std::regex re(R"(^\d\d:\d\d:\d\d\.\d{6} ([^ ]*) ([^ ]+) ([^ :]+):\d+ (.*)$)");
  return re;
}

}  // namespace

std::string maskedEntry(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, entryPattern())) return line;
  static const std::regex date(R"(DATE: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})");
  const std::string rest = std::regex_replace(m[4].str(), date, "DATE: yyyy-mm-dd hh:mm:ss.uuuuuu");
  return "hh:mm:ss.uuuuuu " + m[1].str() + " " + m[2].str() + " " + m[3].str() + ":L " + rest;
}

std::string entriesFrom(const std::string& trace, const std::vector<std::string>& files) {
  std::string out;
  for (const std::string& line : linesOf(trace)) {
    std::smatch m;
    if (!std::regex_match(line, m, entryPattern())) continue;
    for (const std::string& f : files) {
      // A prefix test: "Travel" takes both Travel.cpp and Travel.h. The break keeps an entry that
      // fits two prefixes from being added twice.
      if (m[3].str().compare(0, f.size(), f) == 0) {
        out += maskedEntry(line) + "\n";
        break;
      }
    }
  }
  return out;
}

std::string firstEntriesWith(const std::string& trace, const std::vector<std::string>& texts) {
  const std::vector<std::string> lines = linesOf(trace);
  std::string out;
  for (const std::string& text : texts) {
    std::string found = "<no entry with: " + text + ">";
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos && std::regex_match(line, entryPattern())) {
        found = maskedEntry(line);
        break;
      }
    }
    out += found + "\n";
  }
  return out;
}

std::string maskNumbersAfter(const std::string& text, const std::vector<std::string>& labels) {
  std::string out = text;
  for (const std::string& label : labels) {
    // "pid=123" becomes "pid=#"; a label with no digit after it stays as it is. The search goes on
    // in the changed text, one character past the label's start.
    for (size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) {
      size_t from = at + label.size();
      size_t to = from;
      while (to < out.size() && std::isdigit(static_cast<unsigned char>(out[to]))) ++to;
      if (to > from) out.replace(from, to - from, "#");
    }
  }
  return out;
}

void expectGolden(const std::string& path, const std::string& text) {
  const std::string full = std::string(QUORL_SOURCE_DIR) + "/tests/" + path;
  const char* update = std::getenv("QUORL_UPDATE_GOLDEN");
  // Only the exact value "1" rewrites the file, and then nothing is compared.
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(full, std::ios::binary) << text;
    return;
  }
  std::ifstream in(full, std::ios::binary);
  ASSERT_TRUE(in.good()) << "no golden file " << full;
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str(), text) << "against " << full;
}

}  // namespace test
}  // namespace quorl
