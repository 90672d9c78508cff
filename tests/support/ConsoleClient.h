// ConsoleClient: a scripted console, as the console's applications meet the
// system. One NmTestClient on quorld's port, registered as an I/O client
// (QUORL_EIO), sends administration requests to destination 0; IoTestClients
// on the I/O gateway's port receive the topology, management and event-log
// refresh notices, and two statistics clients (one switch port, one HCA
// port) receive their ports' counters.
//
//   ConsoleClient console;
//   std::string failed;
//   ASSERT_TRUE(console.start(nm_port, io_port, &failed)) << failed;
//   int32_t seq = console.identify("U7391.120.LS00000001", true);
//   auto answer = console.waitAnswer(nm::IO_IDENTIFY, 10000);
//   auto notice = console.waitNotice(ConsoleClient::TOPOLOGY, 5000);
//
// A step that fails names itself in `failed`. Not thread-safe: one test
// thread drives it.
#ifndef QUORL_TEST_CONSOLE_CLIENT_H
#define QUORL_TEST_CONSOLE_CLIENT_H

#include <cstdint>
#include <optional>
#include <string>

#include "IoTestClient.h"
#include "NmTestClient.h"

namespace quorl {
namespace test {

class ConsoleClient {
 public:
  // The notice clients, by the notice they register for.
  enum Notice { TOPOLOGY = 0, MANAGEMENT = 1, EVENT_LOG = 2 };
  static constexpr int NOTICES = 3;
  static constexpr int STATISTICS_CLIENTS = 2;

  ConsoleClient() = default;
  ConsoleClient(const ConsoleClient&) = delete;
  ConsoleClient& operator=(const ConsoleClient&) = delete;

  // Connects the request client to quorld on `nm_port` and registers it as
  // an I/O client, then connects and registers the three notice clients on
  // the gateway's `io_port`. False, with the step that failed in `failed`,
  // when one does not happen.
  bool start(uint16_t nm_port, uint16_t io_port, std::string* failed);

  // Registers statistics client `slot` (0 or 1) for the port at `location`
  // of the box `mtms` names. False, with the failed step, otherwise.
  bool watchStatistics(int slot, const std::string& location, const std::string& mtms,
                       std::string* failed);

  // Sends IO_IDENTIFY for the switch at `location` to destination 0 (LED on
  // or off). The sequence it carried; 0 when the write failed.
  int32_t identify(const std::string& location, bool on);
  // The next answer to a request with `sub_command` (quorld renumbers an
  // application's requests, so answers are known by their sub-command).
  std::optional<TestNmMsg> waitAnswer(int32_t sub_command, int timeout_ms);
  // The result code at the end of an answer's payload (-1 when too short).
  static int32_t resultOf(const TestNmMsg& answer);

  // The next notice line of a kind ("REFRESH_TOPOLOGY <sequence>").
  std::optional<std::string> waitNotice(Notice kind, int timeout_ms);
  // Reads and discards every notice and counter line that has arrived.
  void drain();

  // The next counter line of statistics client `slot`.
  std::optional<std::string> readStatistics(int slot, int timeout_ms);

  NmTestClient& requests() { return nm_; }
  IoTestClient& notices(Notice kind) { return notice_[kind]; }
  IoTestClient& statistics(int slot) { return stats_[slot]; }

 private:
  NmTestClient nm_;
  IoTestClient notice_[NOTICES];
  IoTestClient stats_[STATISTICS_CLIENTS];
  uint16_t io_port_ = 0;
};

}  // namespace test
}  // namespace quorl

#endif
