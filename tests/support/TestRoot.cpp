// TestRoot: temporary console root and free ports for tests.
#include "TestRoot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Settings.h"

namespace quorl {
namespace test {
namespace fs = std::filesystem;

namespace {

// Whether what is running now has failed: the current test, else the
// current suite (a root made in SetUpTestSuite), else the whole program.
bool failedSoFar() {
  const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
  if (const ::testing::TestInfo* info = unit->current_test_info()) return info->result()->Failed();
  if (const ::testing::TestSuite* suite = unit->current_test_suite()) return suite->Failed();
  return unit->Failed();
}

}  // namespace

TestRoot::TestRoot() {
  std::string tmpl = (fs::temp_directory_path() / "quorl-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  for (const char* sub :
       {"/opt/qwt/data/quorl", "/var/qwt/quorl", "/var/qwt/log", "/opt/qwt/bin"}) {
    fs::create_directories(dir_ + sub);
  }
  setEnv("QUORL_ROOT", dir_.c_str());
  // The trace library writes to its file, never to a trace daemon that may
  // listen on this machine.
  setEnv("QUORL_TRACEIT_SINK", "file");
}

// A failed test's root is kept for its traces and logs; a passed one's goes.
TestRoot::~TestRoot() {
  setEnv("QUORL_ROOT", nullptr);
  setEnv("QUORL_TRACEIT_SINK", nullptr);
  if (failedSoFar() || std::getenv("QUORL_KEEP_TEST_ROOT") != nullptr) {
    std::fprintf(stderr, "test root kept: %s\n", dir_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void TestRoot::writeFile(const std::string& absolute, const std::string& text) const {
  fs::path p = path(absolute);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string TestRoot::readFile(const std::string& absolute) const {
  std::ifstream in(path(absolute), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Ports handed to tests lie below the kernel's ephemeral range, so no
// outgoing connection of a parallel test can take one between the probe and
// the bind of the program it was chosen for.
constexpr uint16_t kFirstTestPort = 20000;
constexpr uint16_t kTestPorts = 12000;

bool bindable(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The port is probed on the wildcard address: a port that another test's
  // agent holds on 127.0.0.11 is free on 127.0.0.1, and the simulated
  // switches listen on addresses of their own.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

fs::path portLockDir() {
  return fs::temp_directory_path() / "quorl-test-ports";
}

// The lock files this process holds, removed again when it ends.
class PortClaims {
 public:
  ~PortClaims() {
    // A forked child that ends through exit() leaves its parent's claims.
    if (::getpid() != owner_) return;
    // Unlinked while still locked: a process that opened the same file
    // meanwhile finds, once it gets the lock, that the name no longer leads
    // to it, and starts over (see claim()).
    for (const auto& c : claims_) {
      ::unlink(c.second.c_str());
      ::close(c.first);
    }
    // The last process out takes the folder along; a busy one stays.
    ::rmdir(portLockDir().c_str());
  }
  void add(int fd, std::string file) { claims_.emplace_back(fd, std::move(file)); }

 private:
  pid_t owner_ = ::getpid();
  std::vector<std::pair<int, std::string>> claims_;
};

PortClaims& portClaims() {
  static PortClaims claims;
  return claims;
}

bool sameFile(int fd, const std::string& file) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Claims `port` for this test process until it ends: test programs run in
// parallel, and each holds an exclusive lock on one file per port it was
// given. The descriptor stays open on purpose; closing it would free the
// claim.
bool claim(uint16_t port) {
  const fs::path dir = portLockDir();
  const std::string file = (dir / std::to_string(port)).string();
  portClaims();  // made before the first claim, so it is destroyed after any use
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      // The folder may have been removed by a process that just ended.
      if (errno == ENOENT) continue;
      // Where no lock file can be made the bind probe alone has to do.
      return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool held = errno == EWOULDBLOCK;
      ::close(fd);
      return !held;
    }
    // Locked, but perhaps a file its holder unlinked as it ended.
    if (!sameFile(fd, file)) {
      ::close(fd);
      continue;
    }
    portClaims().add(fd, file);
    return true;
  }
  return true;
}

uint16_t freePort(int type) {
  static std::mutex mutex;
  static std::set<uint16_t> given;
  static std::mt19937 rng(std::random_device{}());
  std::lock_guard<std::mutex> lock(mutex);
  for (int attempt = 0; attempt < 4 * kTestPorts; ++attempt) {
    auto port = static_cast<uint16_t>(kFirstTestPort + rng() % kTestPorts);
    if (given.count(port) != 0 || !bindable(type, port) || !claim(port)) continue;
    given.insert(port);
    return port;
  }
  throw std::runtime_error("no free test port");
}

}  // namespace

uint16_t freeTcpPort() {
  return freePort(SOCK_STREAM);
}
uint16_t freeUdpPort() {
  return freePort(SOCK_DGRAM);
}

bool udpPortTaken(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return taken;
}

void setEnv(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
  settings::reload();
}

}  // namespace test
}  // namespace quorl
