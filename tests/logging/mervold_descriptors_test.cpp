// The trace logging daemon under a low descriptor limit (64, set before it
// starts): clients beyond the limit less the daemon's reserve are closed at
// once, and when accept() finds no descriptor free (the limit lowered while
// it runs) the listening socket rests with a debug-log line as the episode
// starts and one with its count as it ends, the clients already taken are
// still served, and the debug log's rotation writes on in the old log.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "Mervold.h"
#include "MervoldTimes.h"
#include "MervoldRun.h"

using logtest::MervoldRun;
using logtest::recordLines;
using logtest::waitUntil;

namespace {

const int kNoFile = 64;
const int kHeld = 30;

std::vector<std::string> rec(const std::string& msg) {
  return {"remote_cmd=5", "appl_name=A", "detail_level=8", "trace_msg=" + msg};
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The descriptors process `pid` holds below `limit` (one it inherited
// above it takes no room).
size_t descriptors(pid_t pid, int limit = kNoFile) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return 0;
  size_t n = 0;
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) < limit) ++n;
  closedir(d);
  return n;
}

// The lowest descriptor limit that leaves `free` numbers free to process
// `pid`.
int limitLeaving(pid_t pid, size_t free) {
  for (int limit = 1; limit < kNoFile; ++limit)
    if (static_cast<size_t>(limit) - descriptors(pid, limit) >= free) return limit;
  return kNoFile;
}

// What the daemon's standard output is now (the debug log it writes).
std::string standardOutput(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/fd/1", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class MervoldDescriptors : public ::testing::Test {
 protected:
  quorl::test::TestRoot root;
  MervoldRun run{root};
  std::vector<int> clients;

  void SetUp() override { ASSERT_TRUE(run.startSimulator()) << run.hws().error(); }
  void TearDown() override {
    for (int fd : clients)
      if (fd >= 0) close(fd);
  }
  bool sendOn(int fd, const std::string& msg) {
    return logtest::sendAll(fd, logtest::pyBytes("record", rec(msg)));
  }
  bool written(const std::string& msg) {
    return run.traceFile().find("\"" + msg + "\"") != std::string::npos;
  }
  // Lowers the daemon's descriptor limit to leave three descriptors free,
  // then connects clients one by one, each taken before the next, until the
  // daemon holds every descriptor the limit allows. Those it held from the
  // start are not free for its clients, so the shortage comes from the
  // lowered limit.
  void takeEveryDescriptor() {
    const pid_t pid = run.child().pid();
    clients.push_back(logtest::connectTo(run.tracePort()));
    // The first record moves the trace file to its name, so the daemon's
    // own files are all open before the count.
    ASSERT_TRUE(sendOn(clients[0], "first"));
    ASSERT_TRUE(waitUntil([&] { return written("first"); }));
    const int limit = limitLeaving(pid, 3);
    struct rlimit lim = {static_cast<rlim_t>(limit), static_cast<rlim_t>(kNoFile)};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lim, nullptr), 0) << strerror(errno);
    while (descriptors(pid, limit) < static_cast<size_t>(limit)) {
      ASSERT_LT(clients.size(), Mervold::clientLimitFor(kNoFile - kHeld))
          << "the client limit came first";
      const size_t before = descriptors(pid, limit);
      clients.push_back(logtest::connectTo(run.tracePort()));
      ASSERT_GE(clients.back(), 0);
      ASSERT_TRUE(waitUntil([&] { return descriptors(pid, limit) > before; }));
    }
  }
};

TEST_F(MervoldDescriptors, ClientsBeyondTheLimitLessTheReserveAreClosedAtOnce) {
  run.limitDescriptors(kNoFile);
  ASSERT_TRUE(run.start());
  const size_t limit = kNoFile - Mervold::RESERVED_DESCRIPTORS;
  ASSERT_EQ(Mervold::clientLimitFor(kNoFile), limit);
  const size_t extra = 10;
  for (size_t i = 0; i < limit + extra; ++i) {
    clients.push_back(logtest::connectTo(run.tracePort()));
    ASSERT_GE(clients.back(), 0) << i;
  }
  const std::string full = "client table full (" + std::to_string(limit) + " connections)";
  ASSERT_TRUE(waitUntil([&] { return count(run.debugLog(), full) == extra; })) << run.debugLog();
  for (size_t i = limit; i < limit + extra; ++i)
    EXPECT_TRUE(logtest::closedByPeer(clients[i], 5000));
  // Those taken are served; one that leaves makes room for the next.
  ASSERT_TRUE(sendOn(clients[0], "first taken"));
  ASSERT_TRUE(sendOn(clients[limit - 1], "last taken"));
  ASSERT_TRUE(waitUntil([&] { return written("first taken") && written("last taken"); }));
  const pid_t pid = run.child().pid();
  const size_t held = descriptors(pid);
  close(clients[0]);
  clients[0] = -1;
  ASSERT_TRUE(waitUntil([&] { return descriptors(pid) < held; }));
  int next = logtest::connectTo(run.tracePort());
  clients.push_back(next);
  ASSERT_TRUE(sendOn(next, "next"));
  ASSERT_TRUE(waitUntil([&] { return written("next"); }));
  EXPECT_EQ(count(run.debugLog(), full), extra);
  EXPECT_EQ(count(run.debugLog(), "accept failure"), 0u);
}

TEST_F(MervoldDescriptors, NoDescriptorFreeRestsTheListeningSocketToldAsItStartsAndServesTheOthers) {
  // The daemon runs out before its client limit.
  run.limitDescriptors(kNoFile, kHeld);
  ASSERT_TRUE(run.start());
  ASSERT_NO_FATAL_FAILURE(takeEveryDescriptor());
  // This one waits to be taken, its record with it.
  int waiting = logtest::connectTo(run.tracePort());
  clients.push_back(waiting);
  ASSERT_TRUE(sendOn(waiting, "waiting"));
  // The daemon says so while the rest lasts, and goes on with the clients it
  // has.
  ASSERT_TRUE(waitUntil([&] {
    return run.debugLog().find("accept failure - errno = 24 - ") != std::string::npos;
  })) << "nothing told while the listening socket rests";
  ASSERT_TRUE(sendOn(clients[0], "meanwhile"));
  ASSERT_TRUE(waitUntil([&] { return written("meanwhile"); }));
  EXPECT_FALSE(written("waiting"));
  EXPECT_EQ(count(run.debugLog(), "accept failure"), 1u) << run.debugLog();
  EXPECT_NE(run.debugLog().find(": no descriptor free; the listening socket rests " +
                                std::to_string(quorl::settings::scaledMillis(mervold_times::ACCEPT_PAUSE)) +
                                " ms before each new try, new connections waiting in its backlog"),
            std::string::npos)
      << run.debugLog();
  // Room again: the waiting client is served, and the episode's end is one
  // line more.
  close(clients[1]);
  clients[1] = -1;
  ASSERT_TRUE(waitUntil([&] { return written("waiting"); }));
  const std::string log = run.debugLog();
  EXPECT_EQ(count(log, "accept failure"), 2u) << log;
  EXPECT_NE(log.find("accept failure - errno = 24 - "), std::string::npos) << log;
  EXPECT_NE(log.find(" times: no descriptor free; the listening socket rested "), std::string::npos)
      << log;
}

TEST_F(MervoldDescriptors, ARotationWithNoDescriptorFreeWritesOnInTheOldDebugLog) {
  run.limitDescriptors(kNoFile, kHeld);
  // The watcher rotates the debug log at every check (a hundredth of a
  // minute here) once it holds 100 bytes.
  ASSERT_TRUE(run.start({{"MERVOLD_SET_DEBUG_FZ", "100"}}));
  ASSERT_NO_FATAL_FAILURE(takeEveryDescriptor());
  // Should a rotation's own descriptor have been among those counted, these
  // leave none free all the same.
  for (int i = 0; i < 2; ++i) clients.push_back(logtest::connectTo(run.tracePort()));
  const pid_t pid = run.child().pid();
  const std::string failed =
      "ERROR freopen() " + root.path(quorl::settings::MERVOLD_DEBUG_LOG) + ", errno: 24 - ";
  // Lines past the rotation size make the watcher try, until a try finds
  // no descriptor free.
  int sent = 0;
  ASSERT_TRUE(waitUntil(
      [&] {
        sendOn(clients[0], "filling " + std::to_string(sent++));
        return standardOutput(pid).find(failed) != std::string::npos;
      },
      20000))
      << run.output();
  ASSERT_TRUE(waitUntil([&] { return written("filling " + std::to_string(sent - 1)); }));
  // Its lines still go to the log, under its name.
  const std::string seen = " cmd is TRACE_RECORD";
  const size_t before = count(standardOutput(pid), seen);
  ASSERT_TRUE(sendOn(clients[0], "after the rotation"));
  ASSERT_TRUE(waitUntil([&] { return written("after the rotation"); }));
  EXPECT_EQ(count(standardOutput(pid), seen), before + 1);
  EXPECT_NE(run.debugLog().find(failed), std::string::npos);
}

}  // namespace
