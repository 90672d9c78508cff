// The trace logging daemon holding descriptors from its start (30 of a
// limit of 64, as something else of the process had taken them): they come
// out of its clients, not out of the reserve its own files need; and a
// shortage of descriptors that passes (its limit lowered while it runs, then
// raised again) leaves no lasting effect: the trace file's name is opened
// once descriptors are free, the master and backup consoles stay known, and
// a change of the master-console file is read once the shortage has passed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "Mervold.h"
#include "MervoldRun.h"

using logtest::MervoldRun;
using logtest::waitUntil;

namespace {

const int kNoFile = 64;
const int kHeld = 30;
const char* kMasterConfig = "/var/opt/dovr/plenth/data/elaMasterConfig";
// 127.0.0.1, the simulator's first console: the daemon itself, so that an
// entry it relays comes back to its own error log.
const char* kMasterLine = "master_trell: 16777343";

std::vector<std::string> rec(const std::string& msg, int level = 8) {
  return {"remote_cmd=5", "appl_name=A", "detail_level=" + std::to_string(level),
          "trace_msg=" + msg};
}

std::vector<std::string> entry(const std::string& event) {
  return {"trace_type=8", "remote_cmd=2", "whichLog=1", "location_code= ", "eventName=" + event};
}

// The lowest number process `pid` has no descriptor on.
int lowestFree(pid_t pid) {
  std::set<int> open;
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') open.insert(std::atoi(e->d_name));
  closedir(d);
  int fd = 0;
  while (open.count(fd)) ++fd;
  return fd;
}

class MervoldShortage : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  MervoldRun run{root};
  std::vector<int> clients;

  void SetUp() override {
    ASSERT_TRUE(run.startSimulator()) << run.hws().error();
    root.writeFile(kMasterConfig, "127.0.0.1\nnone\n");
    run.limitDescriptors(kNoFile, kHeld);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(waitUntil([&] { return run.debugLog().find(kMasterLine) != std::string::npos; }))
        << run.debugLog();
  }
  void TearDown() override {
    for (int fd : clients)
      if (fd >= 0) close(fd);
  }
  bool sendOn(int fd, const std::vector<std::string>& fields) {
    return logtest::sendAll(fd, logtest::pyBytes("record", fields));
  }
  // Names the trace file through the first client.
  bool nameTraceFile(const std::string& file) {
    return sendOn(clients[0], {"remote_cmd=4", "name=" + file});
  }
  // Moves the trace to other.txt while descriptors are free, so that the
  // daemon's lines about a move have been written once (a sanitizer build
  // checks a stream's type the first time through a pipe, which a shortage
  // would refuse).
  void moveTheTraceWhileFree() {
    ASSERT_TRUE(nameTraceFile("/var/qwt/log/other.txt"));
    ASSERT_TRUE(sendOn(clients[0], rec("before")));
    ASSERT_TRUE(waitUntil([&] { return in("other.txt", "before"); })) << run.debugLog();
  }
  bool in(const std::string& file, const std::string& msg) {
    return run.traceFile(file).find("\"" + msg + "\"") != std::string::npos;
  }
  void setLimit(rlim_t soft) {
    struct rlimit lim = {soft, static_cast<rlim_t>(kNoFile)};
    ASSERT_EQ(prlimit(run.child().pid(), RLIMIT_NOFILE, &lim, nullptr), 0) << strerror(errno);
  }
};

TEST_F(MervoldShortage, DescriptorsHeldFromTheStartComeOutOfTheClientsNotTheReserve) {
  const std::string log = run.debugLog();
  EXPECT_NE(log.find(std::to_string(kHeld) + " descriptors held from the start"), std::string::npos)
      << log;
  const size_t at = log.find("at most ");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t cap = std::strtoul(log.c_str() + at + 8, nullptr, 10);
  EXPECT_EQ(cap, Mervold::clientLimitFor(kNoFile - kHeld));
  // Every client slot taken, and more asking; the daemon takes what it can.
  for (size_t i = 0; i < cap + 2; ++i) {
    clients.push_back(logtest::connectTo(run.tracePort()));
    ASSERT_GE(clients.back(), 0) << i;
  }
  const std::string full = "client table full (" + std::to_string(cap) + " connections)";
  ASSERT_TRUE(waitUntil([&] {
    return run.debugLog().find(full) != std::string::npos ||
           lowestFree(run.child().pid()) >= kNoFile;
  })) << run.debugLog();
  // The first record opens the trace file under its name, and an entry is
  // relayed, with every client slot taken.
  ASSERT_TRUE(sendOn(clients[0], rec("at the cap")));
  ASSERT_TRUE(sendOn(clients[1], entry("EVCAP")));
  ASSERT_TRUE(waitUntil(
      [&] { return in("QuorlEventLog.txt", "at the cap") || in("nmtrace.txt", "at the cap"); }));
  EXPECT_TRUE(in("QuorlEventLog.txt", "at the cap")) << run.debugLog();
  EXPECT_TRUE(waitUntil([&] { return run.eventLog().find("EVCAP") != std::string::npos; }))
      << run.debugLog();
}

TEST_F(MervoldShortage, AShortageThatPassesLeavesTheTraceFileNameAndTheConsoles) {
  const pid_t pid = run.child().pid();
  clients.push_back(logtest::connectTo(run.tracePort()));
  // The trace moves to another file and back to its name while
  // descriptors are free.
  ASSERT_NO_FATAL_FAILURE(moveTheTraceWhileFree());
  ASSERT_TRUE(nameTraceFile("/var/qwt/log/QuorlEventLog.txt"));
  // No descriptor free: the next kept record names QuorlEventLog.txt, and
  // the master-console file changes.
  ASSERT_NO_FATAL_FAILURE(setLimit(static_cast<rlim_t>(lowestFree(pid))));
  ASSERT_TRUE(sendOn(clients[0], rec("during")));
  ASSERT_TRUE(waitUntil([&] {
    return run.debugLog().find("QuorlEventLog.txt cannot be opened now, errno 24 - ") !=
           std::string::npos;
  })) << run.debugLog();
  root.writeFile(kMasterConfig, "127.0.0.1\nnone\n\n");
  ASSERT_TRUE(waitUntil([&] {
    return run.debugLog().find("ERROR. open failure on elaMasterConfig. errno: 24") !=
           std::string::npos;
  })) << run.debugLog();
  EXPECT_NE(run.debugLog().find("keeping master_trell: 16777343 backup_trell: 0"),
            std::string::npos)
      << run.debugLog();
  // Descriptors free again: the records reach QuorlEventLog.txt at the
  // next check, and an entry is relayed to the master console.
  ASSERT_NO_FATAL_FAILURE(setLimit(kNoFile));
  int sent = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        // One record every tenth look, to spare a loaded machine.
        if (sent % 10 == 0) sendOn(clients[0], rec("after " + std::to_string(sent / 10)));
        ++sent;
        return in("QuorlEventLog.txt", "after " + std::to_string((sent - 1) / 10));
      },
      60000))
      << run.debugLog();
  EXPECT_TRUE(in("other.txt", "during"));
  ASSERT_TRUE(sendOn(clients[0], entry("EVAFTER")));
  EXPECT_TRUE(waitUntil([&] { return run.eventLog().find("EVAFTER") != std::string::npos; }))
      << run.debugLog();
  EXPECT_EQ(run.debugLog().find("no master or backup console"), std::string::npos);
}

// 127.0.0.2 as the daemon traces a console's address (network order read
// as a host integer).
const char* kOtherMasterLine = "master_trell: 33554559";

TEST_F(MervoldShortage, AMasterConsoleFileChangedDuringAShortageIsReadOnceItPasses) {
  // No descriptor free when the file changes: the watcher sees the change
  // but cannot read it.
  ASSERT_NO_FATAL_FAILURE(setLimit(static_cast<rlim_t>(lowestFree(run.child().pid()))));
  root.writeFile(kMasterConfig, "127.0.0.2\nnone\n");
  ASSERT_TRUE(waitUntil([&] {
    return run.debugLog().find("ERROR. open failure on elaMasterConfig. errno: 24") !=
           std::string::npos;
  })) << run.debugLog();
  EXPECT_EQ(run.debugLog().find(kOtherMasterLine), std::string::npos);
  // Descriptors free again, the file unchanged since: its change is read at
  // a later pass all the same.
  ASSERT_NO_FATAL_FAILURE(setLimit(kNoFile));
  EXPECT_TRUE(
      waitUntil([&] { return run.debugLog().find(kOtherMasterLine) != std::string::npos; }, 30000))
      << run.debugLog();
}

TEST_F(MervoldShortage, ATraceFileNameThatCannotBeOpenedNowIsShownWithItsControlsBlanked) {
  clients.push_back(logtest::connectTo(run.tracePort()));
  // The trace moves once while descriptors are free.
  ASSERT_NO_FATAL_FAILURE(moveTheTraceWhileFree());
  // The file the daemon stays with is a client's name too.
  ASSERT_TRUE(nameTraceFile("/var/qwt/log/y\rforged before"));
  ASSERT_TRUE(sendOn(clients[0], rec("kept")));
  ASSERT_TRUE(waitUntil([&] { return in("y\rforged before", "kept"); })) << run.debugLog();
  // A name a client chose, with a line end and a carriage return in it.
  ASSERT_NO_FATAL_FAILURE(setLimit(static_cast<rlim_t>(lowestFree(run.child().pid()))));
  ASSERT_TRUE(nameTraceFile("/var/qwt/log/x\nforged line\rforged too"));
  ASSERT_TRUE(sendOn(clients[0], rec("during")));
  const std::string shown = "trace file " + root.path("/var/qwt/log/x forged line forged too") +
                            " cannot be opened now, errno 24 - ";
  const std::string stays = "; staying with " + root.path("/var/qwt/log/y forged before");
  EXPECT_TRUE(waitUntil([&] { return run.debugLog().find(shown) != std::string::npos; }))
      << run.debugLog();
  ASSERT_NO_FATAL_FAILURE(setLimit(kNoFile));
  const std::string log = run.debugLog();
  EXPECT_NE(log.find(stays), std::string::npos) << log;
  EXPECT_EQ(log.find("\nforged"), std::string::npos) << log;
  EXPECT_EQ(log.find("\rforged"), std::string::npos) << log;
}

}  // namespace
