// FakeQuorld: one poll loop over the listening socket and the clients.
#include "FakeQuorld.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <list>

#include "TestRoot.h"

namespace quorl {
namespace test {

FakeQuorld::~FakeQuorld() {
  stop();
}

// The script is stored before the thread starts, so serve() and onBytes() read it without the
// lock.
bool FakeQuorld::start(Script script) {
  script_ = std::move(script);
  // A port that was free when freeTcpPort() picked it can be taken by another process before
  // bind(), so each attempt asks for a new one.
  for (int attempt = 0; attempt < 20 && listen_fd_ < 0; ++attempt) {
    uint16_t port = freeTcpPort();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0) {
      listen_fd_ = fd;
      port_ = port;
    } else {
      ::close(fd);
    }
  }
  if (listen_fd_ < 0) return false;
  thread_ = std::thread([this] { serve(); });
  return true;
}

// The thread polls the listening socket, so it is joined before that descriptor is closed. A
// second call finds nothing to join or close, so the destructor may follow an explicit stop().
void FakeQuorld::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

int FakeQuorld::connections() const {
  std::lock_guard<std::mutex> l(mu_);
  return connections_;
}

int FakeQuorld::registrations() const {
  std::lock_guard<std::mutex> l(mu_);
  return registrations_;
}

// Returns a copy made under the lock, so a test can walk it while the thread appends more
// requests.
std::vector<FakeQuorld::Request> FakeQuorld::requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return requests_;
}

bool FakeQuorld::waitRequests(size_t count, int timeout_ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the deadline counts a request that came during the last sleep, and makes a
  // timeout of 0 a plain check.
  return requests().size() >= count;
}

TestNmMsg FakeQuorld::reply(const TestNmMsg& req, const std::string& payload, int32_t state) {
  TestNmMsg m = req;
  m.command = nm::NM_REPLY;
  m.state = state;
  m.payload = payload;
  return m;
}

TestNmMsg FakeQuorld::replyRc(const TestNmMsg& req, int32_t rc) {
  return reply(req, req.payload + int32Bytes(rc));
}

// One read may bring part of a message or several, so this decodes until the buffer holds no whole
// one. Zero from decode leaves the bytes for the next read; a negative result drops them.
void FakeQuorld::onBytes(Conn& c) {
  for (;;) {
    TestNmMsg m;
    long used = TestNmMsg::decode(c.in, m);
    if (used <= 0) {
      if (used < 0) c.in.clear();
      return;
    }
    c.in.erase(0, static_cast<size_t>(used));
    std::optional<TestNmMsg> answer;
    // Only a connection without an id is registered here. A second REGISTER on the same connection
    // goes to the script like other requests.
    if (c.client_id == 0 && m.command == nm::NEW_PLUGIN && m.sub_command == nm::REGISTER) {
      std::lock_guard<std::mutex> l(mu_);
      ++registrations_;
      c.client_id = next_client_id_++;
      answer =
          makeMsg(nm::NM_REPLY, nm::REGISTER, m.sequence, c.client_id, c.client_id, nm::REPLIED);
    } else {
      Request r{c.index, c.client_id, m};
      {
        // The lock covers the recording alone. The script runs after it is released, so it may
        // call requests() or connections() without blocking on the same mutex. A waiting test can
        // therefore see a request before its answer is sent.
        std::lock_guard<std::mutex> l(mu_);
        requests_.push_back(r);
      }
      answer = script_ ? script_(r) : std::nullopt;
    }
    if (answer) {
      std::string bytes = answer->encode();
      size_t off = 0;
      while (off < bytes.size()) {
        ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
      }
    }
  }
}

void FakeQuorld::serve() {
  std::list<Conn> conns;
  while (!stop_) {
    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    for (auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    // The 20 ms limit bounds how long an idle loop takes to notice stop_.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        std::lock_guard<std::mutex> l(mu_);
        Conn c;
        c.fd = fd;
        c.index = ++connections_;
        conns.push_back(c);
      }
    }
    // fds[i] belongs to the client at place i - 1. A client accepted in this round has no entry
    // yet: with two clients fds has three entries, and the loop ends at i = 3 before the new third
    // client, which is polled next round. Erasing moves to the next client while i also advances,
    // so the pairs stay aligned.
    size_t i = 1;
    for (auto it = conns.begin(); it != conns.end() && i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        ++it;
        continue;
      }
      char buf[4096];
      ssize_t n = ::recv(it->fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(it->fd);
        it = conns.erase(it);
        continue;
      }
      it->in.append(buf, static_cast<size_t>(n));
      onBytes(*it);
      ++it;
    }
  }
  for (auto& c : conns) ::close(c.fd);
}

}  // namespace test
}  // namespace quorl
