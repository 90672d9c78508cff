// Lines on standard output: they are left out only where nothing can read
// them (/dev/null), print byte for byte as they always did everywhere else,
// and the trace entries written beside them never depend on where standard
// output goes.
#include "StdoutLines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "NmDevice.h"
#include "NmMsg.h"
#include "NmTestClient.h"
#include "NmTrace.h"
#include "SocketPair.h"
#include "TestRoot.h"

namespace {

using quorl::test::makeMsg;
using quorl::test::SocketPair;
using quorl::test::TestRoot;
using quorl::test::writeAll;

// Points descriptor 1 at `fd` (or closes it, for -1) for the life of the
// object, and says so; what was printed before goes to the old place first.
class StdoutTo {
 public:
  explicit StdoutTo(int fd) : saved_(::dup(STDOUT_FILENO)) {
    quorl::flushStdout();
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
    } else {
      ::close(STDOUT_FILENO);
    }
    quorl::stdoutChanged();
  }
  ~StdoutTo() {
    quorl::flushStdout();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    quorl::stdoutChanged();
  }
  StdoutTo(const StdoutTo&) = delete;
  StdoutTo& operator=(const StdoutTo&) = delete;

 private:
  int saved_;
};

std::string readAll(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::string();
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

TEST(StdoutLines, DiscardedOnlyWhereNothingCanReadTheLines) {
  TestRoot root;
  const std::string file = root.path("/out.txt");
  int pipe_fds[2];
  ASSERT_EQ(0, ::pipe(pipe_fds));
  struct Case {
    const char* where;
    int fd;
    bool discarded;
  };
  int null_fd = ::open("/dev/null", O_WRONLY);
  int file_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(null_fd, 0);
  ASSERT_GE(file_fd, 0);
  const Case cases[] = {
      {"/dev/null", null_fd, true},
      {"a file", file_fd, false},
      {"a pipe", pipe_fds[1], false},
      {"closed", -1, true},
  };
  for (const Case& c : cases) {
    bool discarded;
    {
      StdoutTo to(c.fd);
      discarded = quorl::stdoutDiscarded();
    }
    EXPECT_EQ(c.discarded, discarded) << c.where;
  }
  // A stream pointed elsewhere (a test capturing its lines) is not discarded,
  // wherever descriptor 1 goes.
  {
    StdoutTo to(null_fd);
    std::ostringstream capture;
    std::streambuf* saved = std::cout.rdbuf(capture.rdbuf());
    bool discarded = quorl::stdoutDiscarded();
    std::cout.rdbuf(saved);
    EXPECT_FALSE(discarded);
  }
  ::close(null_fd);
  ::close(file_fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

class PrintedLines : public ::testing::Test {
 protected:
  // An APPL_QUERY/EXPLORE request as read from the wire.
  NmMsg message(const std::string& payload) {
    SocketPair sp;
    writeAll(sp.a(), makeMsg(APPL_QUERY, EXPLORE, 0x0500001F, 3, 10001, 3, payload).encode());
    NmMsg m("Test", &trace_);
    EXPECT_TRUE(m.readMsg(sp.b()));
    return m;
  }
  // Everything the calls print, with standard output a file.
  std::string printedToFile(const std::function<void()>& calls) {
    const std::string path = root_.path("/stdout.txt");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
      StdoutTo to(fd);
      calls();
    }
    ::close(fd);
    return readAll(path);
  }
  std::string traceText() const { return root_.readFile("/var/qwt/quorl/NmTrace.Lines"); }

  TestRoot root_;
  NmTrace trace_{"/var/qwt/quorl/NmTrace.Lines"};
};

TEST_F(PrintedLines, PrintAsTheyAlwaysDidWhenSomethingReadsThem) {
  NmMsg a = message(std::string("A\0b", 3));
  NmMsg b = message("Zz");
  b.setSequence(0x05000020);
  NmMsg empty = message("");
  std::map<int, NmDevice> devices;
  devices.emplace(0x41, NmDevice("Test", nullptr, 0x41, 2, DEV_CEC_FSP, 0x0A000001));
  NmMsg vport = message("");
  const std::string printed = printedToFile([&] {
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(empty == empty);
    vport.setDeviceVport(devices, DEV_CEC_FSP);
  });
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (unsigned char c : vport.getPayload()) {
    hex += digits[c >> 4];
    hex += digits[c & 0x0F];
    hex += ' ';
  }
  EXPECT_EQ(
      "cmd: 3:3 sub_cmd: 4:4 seq: 83886111:83886112 src: 3:3 dest: 10001:10001 pay-len: 3:2 "
      "pay-first: A:Z\n"
      "cmd: 3:3 sub_cmd: 4:4 seq: 83886111:83886111 src: 3:3 dest: 10001:10001 pay-len: 0:0\n"
      "NmMsg::setDeviceVport: " +
          hex + "\n",
      printed);
}

TEST_F(PrintedLines, TraceEntriesDoNotDependOnWhereStandardOutputGoes) {
  NmMsg m = message(std::string("\x00\x41\xff", 3));
  // The entries one call adds, without their time stamps.
  auto added = [&](const std::function<void()>& call) {
    size_t before = traceText().size();
    call();
    std::istringstream in(traceText().substr(before));
    std::string out, line;
    while (std::getline(in, line)) out += line.substr(line[0] == ' ' ? 0 : 16) + "\n";
    return out;
  };
  std::string printed;
  const std::string with_file =
      added([&] { printed = printedToFile([&] { m.dumpPacket("Smd"); }); });
  EXPECT_EQ(0u, printed.find("NmMsg::dumpPacket(Smd): cmd=3, subcmd=4, seq=500001f"));
  EXPECT_NE(std::string::npos, with_file.find("Test dumpPacket NmMsg.cpp:"));
  EXPECT_NE(std::string::npos, with_file.find("(00000-00002)  0041FF"));

  int null_fd = ::open("/dev/null", O_WRONLY);
  const std::string with_null = added([&] {
    StdoutTo to(null_fd);
    m.dumpPacket("Smd");
  });
  ::close(null_fd);
  EXPECT_EQ(with_file, with_null);
}

}  // namespace
