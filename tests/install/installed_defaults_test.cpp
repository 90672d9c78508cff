// The configuration files the install puts in place change nothing: the
// trace writer keeps its limits (only the lines reporting the values read
// are new), and the switch daemon's sessions are refused for want of a
// community exactly as without the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "NmTrace.h"
#include "Session.h"
#include "TestRoot.h"

namespace {

using quorl::test::TestRoot;
namespace fs = std::filesystem;

const char* const TRACE_CONFIG = "/opt/qwt/data/quorl/NmTraceConfig";
const char* const COMMUNITY = "/opt/qwt/data/quorl/SnmpCommunity";
const char* const TRACE_FILE = "/var/qwt/quorl/NmTrace.Installed";

// The file as the install takes it from the source tree.
std::string installedFile(const std::string& name) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/config/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The message part of every trace line (after the prefix's two blanks).
std::vector<std::string> messages(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t p = line.find(":  ");
    out.push_back(p == std::string::npos ? line : line.substr(p + 3));
  }
  return out;
}

bool isDateLine(const std::string& m) {
  return m.rfind("DATE: ", 0) == 0 || m.rfind("Starting NmTrace on DATE: ", 0) == 0;
}

struct TraceRun {
  std::vector<std::string> first;  // messages of the file's first lines
  size_t saved_lines = 0;          // lines of the first saved file
};

// Writes entries until the first rotation: the file's opening lines and the
// line count at which the writer closed the file.
TraceRun traceUntilRotation(const TestRoot& root) {
  TraceRun run;
  NmTrace t(TRACE_FILE);
  const std::string saved = root.path(TRACE_FILE) + ".1";
  for (int i = 0; i < 70000 && !fs::exists(saved); ++i) {
    t.trace("TEST", "f", "installed.cpp", 1, "v", "entry %d", i);
  }
  std::vector<std::string> lines = messages(root.readFile(std::string(TRACE_FILE) + ".1"));
  run.saved_lines = lines.size();
  for (size_t i = 0; i < lines.size() && run.first.size() < 5; ++i) {
    if (!isDateLine(lines[i])) run.first.push_back(lines[i]);
  }
  return run;
}

}  // namespace

TEST(InstalledDefaults, TraceConfigurationKeepsTheWritersLimits) {
  TraceRun without, with;
  {
    TestRoot root;
    without = traceUntilRotation(root);
  }
  {
    TestRoot root;
    root.writeFile(TRACE_CONFIG, installedFile("NmTraceConfig"));
    with = traceUntilRotation(root);
  }
  // The same line limit with the file and without it.
  EXPECT_EQ(without.saved_lines, 60000u);
  EXPECT_EQ(with.saved_lines, without.saved_lines);
  // The values read are the ones the writer had: no error, no change.
  const std::vector<std::string> readBack = {"Setting max_lines to 60000, previous value 60000.",
                                             "Setting saved_files to 4, previous value 4.",
                                             "entry 0", "entry 1", "entry 2"};
  EXPECT_EQ(with.first, readBack);
  EXPECT_EQ(without.first,
            (std::vector<std::string>{"entry 0", "entry 1", "entry 2", "entry 3", "entry 4"}));
}

TEST(InstalledDefaults, CommunityTemplateRefusesSessionsAsAMissingFileDoes) {
  struct Case {
    const char* what;
    bool installed;
  };
  for (const Case& c : {Case{"no file", false}, Case{"installed template", true}}) {
    SCOPED_TRACE(c.what);
    TestRoot root;
    if (c.installed) root.writeFile(COMMUNITY, installedFile("SnmpCommunity"));
    {
      NmTrace tr(TRACE_FILE);
      Session s("127.0.0.1", tr, "TEST");
      EXPECT_EQ(s.readCommunity(), "");
      EXPECT_EQ(s.writeCommunity(), "");
      EXPECT_EQ(s.openSession(s.writeCommunity()), -1);
      EXPECT_FALSE(s.isOpen());
      EXPECT_EQ(s.openSession(s.readCommunity()), -1);
    }
    const std::string trace = root.readFile(TRACE_FILE);
    EXPECT_NE(trace.find("SNMP read and write community not configured in " + root.path(COMMUNITY)),
              std::string::npos)
        << trace;
  }
}
