// FakeQuorld: a scripted stand-in of the central daemon for tests of its
// clients (the stub client above all). It listens on a free port on every
// address (clients dial the own host's name), acknowledges each
// registration with a fresh client id, records every message that arrives
// after it, and answers each with what the test's script returns.
//
// It speaks through NmTestClient's own codec (TestNmMsg), never through the
// system's NmMsg, so a framing fault of the client is not mirrored here.
#ifndef QUORL_TEST_FAKE_QUORLD_H
#define QUORL_TEST_FAKE_QUORLD_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NmTestClient.h"

namespace quorl {
namespace test {

class FakeQuorld {
 public:
  // One message a client sent after its registration.
  struct Request {
    int connection = 0;  // 1 for the first connection accepted
    int32_t client_id = 0;
    TestNmMsg msg;
  };
  // The answers to a request: nothing (the request stays unanswered) or one
  // message, sent on the request's connection.
  using Script = std::function<std::optional<TestNmMsg>(const Request&)>;

  FakeQuorld() = default;
  ~FakeQuorld();
  FakeQuorld(const FakeQuorld&) = delete;
  FakeQuorld& operator=(const FakeQuorld&) = delete;

  // Listens on a free port and serves from a thread of its own; false when
  // no port could be bound.
  bool start(Script script);
  void stop();
  uint16_t port() const { return port_; }

  // What arrived so far.
  int connections() const;
  int registrations() const;
  std::vector<Request> requests() const;
  // Waits until `count` requests arrived.
  bool waitRequests(size_t count, int timeout_ms) const;

  // Answer forms. A reply repeats the request's header with command
  // NM_REPLY and state REPLIED and carries `payload`.
  static TestNmMsg reply(const TestNmMsg& req, const std::string& payload,
                         int32_t state = nm::REPLIED);
  // The usual answer: the request's payload followed by the 4-byte code.
  static TestNmMsg replyRc(const TestNmMsg& req, int32_t rc);

 private:
  struct Conn {
    int fd = -1;
    int index = 0;
    int32_t client_id = 0;
    std::string in;
  };
  void serve();
  void onBytes(Conn& c);

  Script script_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  int connections_ = 0;
  int registrations_ = 0;
  int32_t next_client_id_ = 1;
  std::vector<Request> requests_;
};

}  // namespace test
}  // namespace quorl

#endif
