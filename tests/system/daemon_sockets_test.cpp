// Every socket the running daemons hold is close-on-exec, so that no program
// a daemon starts (the topology daemon's snapshot script) inherits a link,
// a listening socket or an accepted client. Read from outside, through
// /proc: the descriptors of each daemon of the whole system, with an I/O
// client connected to the gateway.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "SmdSystemFixture.h"

namespace quorl {
namespace test {
namespace {

// What /proc/<pid>/fd/<fd> refers to ("socket:[123]"), "" once it is gone.
std::string target(pid_t pid, const std::string& fd) {
  char buf[256];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The open-file flags of one descriptor (octal in fdinfo); -1 once it is gone.
long openFlags(pid_t pid, const std::string& fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
  std::string key;
  while (in >> key) {
    if (key == "flags:") {
      std::string value;
      in >> value;
      return std::strtol(value.c_str(), nullptr, 8);
    }
  }
  return -1;
}

// The daemon's sockets that are not close-on-exec ("fd socket:[n]"). A
// socket a library has just opened is marked right after: one found so is
// looked at again for a few seconds, and only one that stays so counts.
std::vector<std::string> inheritableSockets(pid_t pid, int* sockets) {
  std::vector<std::string> out;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return {"no descriptor list"};
  std::vector<std::string> fds;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') fds.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& fd : fds) {
    const std::string what = target(pid, fd);
    if (what.compare(0, 7, "socket:") != 0) continue;
    ++*sockets;
    bool stays = (openFlags(pid, fd) & O_CLOEXEC) == 0;
    for (int look = 0; stays && look < 10; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const long flags = openFlags(pid, fd);
      stays = target(pid, fd) == what && flags >= 0 && (flags & O_CLOEXEC) == 0;
    }
    if (stays) out.push_back(fd + " " + what);
  }
  return out;
}

class DaemonSockets : public SmdSystemFixture {};

TEST_F(DaemonSockets, EverySocketOfTheRunningDaemonsIsCloseOnExec) {
  ASSERT_NO_FATAL_FAILURE(startWholeSystem(2, 1));
  // A client of the gateway, so that it holds an accepted socket too.
  IoTestClient client;
  ASSERT_TRUE(client.connect(io_port_));
  ASSERT_TRUE(client.registerWith("REGISTER_TOPOLOGY 1").has_value());
  // The switch daemon's trap socket is open.
  ASSERT_TRUE(waitSmdTrace("okay to open session"));
  const struct {
    const char* name;
    pid_t pid;
    int least;  // sockets it holds at least
  } daemons[] = {
      {"quorld", quorld_->process().pid(), 6},  // listen, hardware server, four daemons
      {"quorlsmd", smd_->pid(), 2},             // quorld, traps
      {"quorlfspd", fspd_->pid(), 2},           // quorld, hardware server
      {"quorliod", iod_->pid(), 3},             // quorld, listen, the client
      {"quorltopod", topology_->pid(), 1},      // quorld
  };
  for (const auto& d : daemons) {
    int sockets = 0;
    EXPECT_EQ(std::vector<std::string>(), inheritableSockets(d.pid, &sockets)) << d.name;
    EXPECT_GE(sockets, d.least) << d.name;
  }
}

}  // namespace
}  // namespace test
}  // namespace quorl
