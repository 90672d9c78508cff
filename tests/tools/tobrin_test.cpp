// tobrin through the LED command stand-in: what reaches the library, what is
// printed and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestRoot.h"
#include "kandrel_fixture.h"

namespace {

using quorl::test::TestRoot;

// Standard output is compared as a whole, so each tab, blank line and the blank after "usage info"
// counts. In the refusals below this text comes last, after the message if there is one. The rows
// with "-h" or "-C" as the single argument expect no text and status 2 instead.
const std::string kUsage =
    "\n"
    "tobrin will be used to call the LED commands\n"
    "\n"
    "tobrin -C <led command name>\n"
    "\t-p <port number>\n\t-c <cage number>\n\t-t <marlets or bosquin>\n\toptional flags {\n"
    "\t\t-S <state>\n\t\t-R <ring select>\n\t\t-L <location code> }\n\n"
    "Possible Values\n"
    "-C <led command name>\n"
    "\tIsSystemAttentionSupported\n\tGetSystemAttentionList\n\tSetSystemAttentionState\n"
    "\tGetSystemAttentionState\n\tIsIdentifySupported\n\tGetIdentifyList\n\tSetIdentifyState\n"
    "\tGetIdentifyState\n\n"
    "-S <state>\n"
    "\t0==off; 1==on\n\n"
    "-R <ring select>\n\n"
    "\t1,2,3, or 4\n\n"
    "-L <location code>\n"
    "\tThe U<MTMS> portion of the location code is omitted on inputs and outputs to this "
    "command.\n"
    "-h   usage info \n"
    "\n"
    "Output format:\n"
    "output is separated by a colon\n"
    "<return code>:<return data from DCA>\n"
    "\n"
    "Return codes:\n"
    "\t-1 == failure in command\n\n";

// The 30 location entries as the stand-in records them.
std::string loc(const std::string& text) {
  // The leading blank lets the result be appended straight to a recorded call. Text beyond 30
  // characters is dropped and shorter text is filled up with 00: "YZ" becomes " loc=59,5a"
  // followed by ",00" 28 times.
  std::string out = " loc=";
  for (int i = 0; i < 30; ++i) {
    if (i > 0) out += ",";
    if (i < static_cast<int>(text.size())) {
      char hex[3];
      // Two digits and the terminator fill the array exactly. Without the unsigned cast, a byte
      // from 0x80 up could widen to a negative int and print as more than two digits.
      std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(text[i]));
      out += hex;
    } else {
      out += "00";
    }
  }
  return out;
}

struct Case {
  std::vector<std::string> args;
  std::string out;
  int status;
  std::string call;  // the recorded library call, "" for none
};

// Each test has its own root directory, so the record file of one test cannot be seen by another.
class TobrinTest : public ::testing::Test {
 protected:
  tooltest::RunResult tobrin(const std::vector<std::string>& args,
                             std::vector<std::pair<std::string, std::string>> env = {}) {
    // The record of the run before must go first: a refused command makes no library call, and a
    // leftover line would look like one. A file that does not exist yet is no error here.
    std::filesystem::remove(record());
    tooltest::RunJob job;
    job.argv = {quorl::test::builtProgram("tools", "tobrin")};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    // The record path is set for each run; the caller's settings are added behind it, so a test
    // names only what differs.
    job.env = {{"QUORL_LEDCMD_RECORD", record()}};
    job.env.insert(job.env.end(), env.begin(), env.end());
    return tooltest::run(job);
  }
  std::string record() const { return root_.path("/led.record"); }
  TestRoot root_;
};

TEST_F(TobrinTest, OptionsReachTheLibraryOrAreRefused) {
  // The rows expect this text when an option is given to a command that takes none of it, as -R
  // with GetSystemAttentionState; the second text is for a needed option that is missing or
  // unusable, as "-R -1" or "-L %P1".
  const std::string fit1 = "Ring, State, and/or Location Code do not go with this command\n";
  const std::string fit2 =
      "Ring, State, and/or Location Code do not go with this command or not specified\n";
  // Several rows pin down how values are read. The port is hexadecimal and ends after eight
  // digits: "1f" is 31, and "abcdef012" gives 0xabcdef01, which is 2882400001. Longer words match
  // by their beginning, so "onward" is on, but "of" is too short for off. Cage 37 is the last one
  // accepted, and an option left out shows as port 0, cage -1 and type 0.
  const std::vector<Case> cases = {
      {{"-h"}, "", 2, ""},
      {{"-t", "bosquin", "-h"}, kUsage, 255, ""},
      {{"-t", "bosquin", "-x"}, kUsage, 255, ""},
      {{"-C"}, "", 2, ""},
      {{"-t", "bosquin", "-C"}, kUsage, 255, ""},
      {{"-C", "IsSystemAttentionSupported", "-p", "1f", "-c", "3", "-t", "marlets"},
       "PORT WAS = 31\n",
       7,
       "IsSystemAttentionSupported port=31 cage=3 type=1"},
      {{"-C", "GetSystemAttentionListing", "-t", "bosquin"},
       "",
       7,
       "GetSystemAttentionList port=0 cage=-1 type=0"},
      {{"-C", "SetSystemAttentionState", "-S", "onward", "-p", "abcdef012"},
       "PORT WAS = 2882400001\n",
       7,
       "SetSystemAttentionState port=2882400001 cage=-1 state=1 type=0"},
      {{"-C", "SetSystemAttentionState", "-S", "off"},
       "",
       7,
       "SetSystemAttentionState port=0 cage=-1 state=0 type=0"},
      {{"-C", "SetSystemAttentionState", "-S", "of"},
       "state specified but invalid type\n" + kUsage,
       255,
       ""},
      {{"-C", "SetSystemAttentionState"}, fit2 + kUsage, 255, ""},
      {{"-C", "GetSystemAttentionState", "-R", "2"}, fit1 + kUsage, 255, ""},
      {{"-C", "IsIdentifySupported", "-c", "37"},
       "",
       7,
       "IsIdentifySupported port=0 cage=37 type=0"},
      {{"-C", "IsIdentifySupported", "-c", "38"},
       "Cage number given excceds the max allowed\n" + kUsage,
       255,
       ""},
      {{"-C", "IsIdentifySupported", "-c", "-1"},
       "Negative cage number, please try again with a supported LED command\n" + kUsage,
       255,
       ""},
      {{"-C", "GetIdentifyList", "-R", "3"}, "", 7, "GetIdentifyList port=0 cage=-1 ring=3 type=0"},
      {{"-C", "GetIdentifyList", "-R", "-1"}, fit2 + kUsage, 255, ""},
      {{"-C", "SetIdentifyState", "-L", "P1-C5", "-S", "on"},
       "",
       7,
       "SetIdentifyState port=0 cage=-1 state=1 type=0" + loc("P1-C5")},
      {{"-C", "GetIdentifyState", "-L", "%P1"}, fit2 + kUsage, 255, ""},
      {{"-C", "GetIdentifyState"}, fit2 + kUsage, 255, ""},
      {{"-C", "GetIdentifyState", "-L", std::string(31, 'A')},
       "",
       7,
       "GetIdentifyState port=0 cage=-1 type=0" + loc(std::string(30, 'A'))},
      {{"-C", "GetIdentifyState", "-L", "X", "-L", "YZ"},
       "",
       7,
       "GetIdentifyState port=0 cage=-1 type=0" + loc("YZ")},
      {{"-C", "Bogus", "-p", "1"},
       "Invalid Command, please try again with a supported LED command\n" + kUsage,
       255,
       ""},
      // The first bad value ends the reading: -c 99 is never looked at.
      {{"-p", "0", "-c", "99"},
       "PORT WAS = 0\nNo port specified, please provide a port next time\n" + kUsage,
       255,
       ""},
      {{"-p", "zz", "-C", "IsIdentifySupported"},
       "PORT WAS = 0\nNo port specified, please provide a port next time\n" + kUsage,
       255,
       ""},
      {{"-C", "IsIdentifySupported", "-t", "other"},
       "Invalid system type specified\n" + kUsage,
       255,
       ""},
      // No command: nothing was done, which is no success.
      {{"-p", "1", "-c", "2"}, "PORT WAS = 1\n" + kUsage, 255, ""},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // The answer 7 differs from the program's own codes 2 and 255, so a status of 7 can be told
    // apart from a refusal.
    tooltest::RunResult r = tobrin(c.args, {{"QUORL_LEDCMD_RESULT", "7"}});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    // Comparing the whole record also catches a second call, which would add to the one expected
    // line.
    EXPECT_EQ(tooltest::slurp(record()), c.call.empty() ? "" : c.call + "\n");
  }
}

TEST_F(TobrinTest, LibraryResultIsTheExitCode) {
  struct Row {
    const char* result;
    int status;
  };
  // An exit status keeps only the low eight bits of the result: -1 arrives as 255, and 258 arrives
  // as 258 - 256 = 2.
  for (const Row& row : {Row{"0", 0}, Row{"1", 1}, Row{"-1", 255}, Row{"258", 2}}) {
    SCOPED_TRACE(row.result);
    tooltest::RunResult r =
        tobrin({"-C", "IsIdentifySupported"}, {{"QUORL_LEDCMD_RESULT", row.result}});
    EXPECT_EQ(r.status, row.status);
  }
  // Without a result setting the stand-in fails every command.
  EXPECT_EQ(tobrin({"-C", "IsIdentifySupported"}).status, 255);
}

TEST_F(TobrinTest, LibraryThatCannotBeStarted) {
  struct Row {
    const char* how;
    const char* code;
  };
  // Both ways of failing must end in the program's own error exit, with the code named in the
  // error text and no command recorded.
  for (const Row& row : {Row{"nomem", "code 2345"}, Row{"throw:4711", "code 4711"}}) {
    SCOPED_TRACE(row.how);
    tooltest::RunResult r = tobrin({"-C", "IsIdentifySupported"}, {{"QUORL_LEDCMD_CTOR", row.how}});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.code), std::string::npos) << r.err;
    // The C++ runtime writes this word when an exception leaves main uncaught, so its absence
    // shows that the failure was handled.
    EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
    EXPECT_EQ(tooltest::slurp(record()), "");
  }
}

}  // namespace
