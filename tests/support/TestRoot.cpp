// TestRoot: temporary console root and free ports for tests.
#include "TestRoot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
}

TestRoot::~TestRoot() {
  setEnv("QUORL_ROOT", nullptr);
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

// The port is probed on the wildcard address: a port that another test's
// agent holds on 127.0.0.11 is free on 127.0.0.1, and the simulated
// switches listen on addresses of their own.
static uint16_t freePort(int type) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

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
