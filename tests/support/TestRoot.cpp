// TestRoot: temporary console root and free ports for tests.
#include "TestRoot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "Settings.h"

namespace quorl {
namespace test {
namespace fs = std::filesystem;

TestRoot::TestRoot() {
  std::string tmpl = (fs::temp_directory_path() / "quorl-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  for (const char* sub : {"/opt/qwt/data/quorl", "/var/qwt/quorl", "/var/qwt/log", "/opt/qwt/bin"}) {
    fs::create_directories(dir_ + sub);
  }
  setEnv("QUORL_ROOT", dir_.c_str());
  // The trace library writes to its file, never to a trace daemon that may
  // listen on this machine.
  setEnv("QUORL_TRACEIT_SINK", "file");
}

TestRoot::~TestRoot() {
  setEnv("QUORL_ROOT", nullptr);
  setEnv("QUORL_TRACEIT_SINK", nullptr);
  std::error_code ec;
  if (std::getenv("QUORL_KEEP_TEST_ROOT") == nullptr) fs::remove_all(dir_, ec);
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

// Claims `port` for this test process until it ends: test programs run in
// parallel, and each holds an exclusive lock on one file per port it was
// given. The descriptor stays open on purpose; closing it would free the
// claim.
bool claim(uint16_t port) {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path() / "quorl-test-ports";
  fs::create_directories(dir, ec);
  std::string file = (dir / std::to_string(port)).string();
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  // Where no lock file can be made the bind probe alone has to do.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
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

uint16_t freeTcpPort() { return freePort(SOCK_STREAM); }
uint16_t freeUdpPort() { return freePort(SOCK_DGRAM); }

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
