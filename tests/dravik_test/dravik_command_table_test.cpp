// The command table and its matching rule: every name selects itself, the
// longest name that begins a line wins, and what follows it goes back to the
// input for the command's readers.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "CommandTable.h"

namespace {

struct Match {
  std::string line;
  std::string selected;  // "" when nothing is selected
  std::string rest;      // what goes back to the input
};

// The entry of the table that the line selects, and the rest given back.
Match selectFor(const std::string& line) {
  buildCommandList();
  std::ostringstream prompts;
  for (const std::string& entry : command_list) {
    InputSource in(std::string(), prompts);
    if (commandCheck(in, line, entry)) {
      std::string rest;
      for (int c = in.get(); c != InputSource::END; c = in.get()) rest += static_cast<char>(c);
      return {line, entry, rest};
    }
  }
  return {line, "", ""};
}

TEST(DravikCommandTable, HoldsEveryNameOnceAndEachSelectsItself) {
  buildCommandList();
  ASSERT_EQ(command_list.size(), 185u);
  EXPECT_EQ(std::set<std::string>(command_list.begin(), command_list.end()).size(), 185u);
  EXPECT_TRUE(std::is_sorted(command_list.begin(), command_list.end()));
  for (const std::string& entry : command_list) {
    Match m = selectFor(entry);
    EXPECT_EQ(m.selected, entry);
    EXPECT_EQ(m.rest, "");
    // Exactly one entry accepts the line.
    int accepted = 0;
    std::ostringstream prompts;
    for (const std::string& other : command_list) {
      InputSource in(std::string(), prompts);
      if (commandCheck(in, entry, other)) ++accepted;
    }
    EXPECT_EQ(accepted, 1) << entry;
    EXPECT_EQ(prompts.str(), "") << entry;
  }
}

TEST(DravikCommandTable, LongestPrefixWinsAndTheRestGoesBack) {
  const Match cases[] = {
      {"cdt", "cdt", ""},
      {"cd 80 00 00 00 00 01 01 05", "cd", " 80 00 00 00 00 01 01 05"},
      {"smat", "smat", ""},
      {"sma", "sm", "a"},
      {"sma topology state", "sma topology state", ""},
      {"reg el", "reg el", ""},
      {"rmca", "rmca", ""},
      {"rm", "rm", ""},
      {"help query", "help query", ""},
      {"help foo", "help", " foo"},
      {"helpx", "help", "x"},
      {"HELP", "HELP", ""},
      {"help vserial connections", "help vserial connections", ""},
      {"sv10", "sv", "10"},
      {"query local bpasxyz", "query local bpas", "xyz"},
      {"qlb qlc", "qlb", " qlc"},
      {"Help", "", ""},
      {"cec name", "", ""},
      {"query ib switch list", "", ""},
      {"", "", ""},
  };
  for (const Match& c : cases) {
    Match m = selectFor(c.line);
    EXPECT_EQ(m.selected, c.selected) << c.line;
    EXPECT_EQ(m.rest, c.rest) << c.line;
  }
}

TEST(DravikCommandTable, ANameMissingFromTheTableIsReported) {
  buildCommandList();
  std::ostringstream prompts;
  InputSource in(std::string(), prompts);
  EXPECT_FALSE(commandCheck(in, "zzz top", "zzz"));
  EXPECT_EQ(prompts.str(), "This is not a valid command: zzz\n");
  // A line that does not begin with the name prints nothing.
  EXPECT_FALSE(commandCheck(in, "qlb", "zzz"));
  EXPECT_EQ(prompts.str(), "This is not a valid command: zzz\n");
}

std::string golden(const std::string& name) {
  std::ifstream f(std::string(QUORL_SOURCE_DIR) + "/tests/dravik_test/golden/" + name);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(DravikCommandTable, HelpTextsAndTipsMatchTheirGoldens) {
  std::ostringstream overview, all, tips, groups;
  displayHelp(overview);
  displayAllHelp(all);
  displayTips(tips);
  EXPECT_EQ(overview.str(), golden("help_overview.txt"));
  EXPECT_EQ(all.str(), golden("help_all.txt"));
  EXPECT_EQ(tips.str(), golden("tips.txt"));
  // All topics is the eight groups in their order.
  displayQueryHelp(groups);
  displayBpaHelp(groups);
  displayCecHelp(groups);
  displayFspCommandHelp(groups);
  displayFspConnectionHelp(groups);
  displayRegistersHelp(groups);
  displayVSerialConnectionsHelp(groups);
  displayMiscHelp(groups);
  EXPECT_EQ(groups.str(), all.str());
  // The overview leaves out the virtual serial topic; every group row names
  // an entry of the table.
  EXPECT_EQ(overview.str().find("vserial"), std::string::npos);
  std::istringstream rows(all.str());
  std::string row;
  int commands = 0;
  while (std::getline(rows, row)) {
    if (row.empty() || row[0] != '(') continue;
    std::string abbr = row.substr(1, row.find(')') - 1);
    std::string name = row.substr(row.find(')') + 2, row.find(" - ") - row.find(')') - 2);
    EXPECT_EQ(selectFor(abbr).selected, abbr);
    EXPECT_EQ(selectFor(name).selected, name);
    ++commands;
  }
  EXPECT_EQ(commands, 86);
}

}  // namespace
