/*
 * Plays the console's side of two connections: requests go to quorld through one registered
 * client, while notices and counters arrive from the gateway on a separate client each. start()
 * must come first, because it registers the request client and stores the gateway port that
 * watchStatistics() connects to later. Each client reads its own stream, so waiting for one kind
 * of notice leaves the others unread. Waits end in an empty optional, and setup steps end in false
 * with the step's description.
 */
#include "ConsoleClient.h"

#include <chrono>
#include <cstring>

namespace quorl {
namespace test {
namespace {

// The registration line and the notice word of each notice client.
const char* const kRegister[ConsoleClient::NOTICES] = {
    "REGISTER_TOPOLOGY 1", "REGISTER_MANAGEMENT 2", "REGISTER_EVENT_LOG 3"};
// Both tables are indexed by Notice, so their order must follow the enum.
const char* const kNoticeWord[ConsoleClient::NOTICES] = {"REFRESH_TOPOLOGY", "REFRESH_MANAGEMENT",
                                                         "REFRESH_EVENT_LOG"};

// Returns false so that a caller can record the step and leave in one statement. A null `failed`
// is allowed and drops the text.
bool fail(std::string* failed, const std::string& step) {
  if (failed != nullptr) *failed = step;
  return false;
}

}  // namespace

bool ConsoleClient::start(uint16_t nm_port, uint16_t io_port, std::string* failed) {
  io_port_ = io_port;
  if (!nm_.connect(nm_port)) return fail(failed, "the console connects to quorld");
  if (!nm_.registerAs(nm::QUORL_EIO).has_value()) {
    return fail(failed, "quorld acknowledges the console's registration as an I/O client");
  }
  for (int k = 0; k < NOTICES; ++k) {
    if (!notice_[k].connect(io_port)) {
      return fail(failed, std::string("the ") + kNoticeWord[k] + " client connects to quorliod");
    }
    auto ack = notice_[k].registerWith(kRegister[k]);
    // Whatever starts with "ok" counts as an acknowledgement. No answer at all is shown as
    // "nothing" in the message.
    if (!ack || ack->compare(0, 2, "ok") != 0) {
      return fail(failed, std::string("quorliod acknowledges \"") + kRegister[k] + "\" (got \"" +
                              ack.value_or("nothing") + "\")");
    }
  }
  return true;
}

bool ConsoleClient::watchStatistics(int slot, const std::string& location, const std::string& mtms,
                                    std::string* failed) {
  // The slot is checked before it indexes stats_, and a value outside the range is reported like
  // any other failed step.
  if (slot < 0 || slot >= STATISTICS_CLIENTS) return fail(failed, "a statistics slot is free");
  IoTestClient& c = stats_[slot];
  if (!c.connect(io_port_)) return fail(failed, "statistics client " + location + " connects");
  const std::string line = "REGISTER_STATISTICS " + location + " " + mtms;
  auto ack = c.registerWith(line);
  if (!ack || ack->compare(0, 2, "ok") != 0) {
    return fail(failed,
                "quorliod acknowledges \"" + line + "\" (got \"" + ack.value_or("nothing") + "\")");
  }
  return true;
}

int32_t ConsoleClient::identify(const std::string& location, bool on) {
  const int32_t seq = nm_.nextSequence(nm::QUORL_EIO);
  // The payload is the location, a zero byte and one byte for on or off. "U7391.120.LS00000001"
  // has 20 characters, so it gives 22 bytes.
  const std::string payload = location + std::string(1, '\0') + std::string(1, on ? '\1' : '\0');
  TestNmMsg req =
      makeMsg(nm::APPL_QUERY, nm::IO_IDENTIFY, seq, nm_.clientId(), 0, nm::SEND, payload);
  return nm_.send(req) ? seq : 0;
}

std::optional<TestNmMsg> ConsoleClient::waitAnswer(int32_t sub_command, int timeout_ms) {
  return nm_.waitFor(
      [sub_command](const TestNmMsg& m) {
        // The sub-command alone is not enough: queries and asynchronous messages carrying the same
        // one are passed over.
        return m.sub_command == sub_command && m.command != nm::APPL_QUERY &&
               m.command != nm::NM_ASYNC;
      },
      timeout_ms);
}

int32_t ConsoleClient::resultOf(const TestNmMsg& answer) {
  // The size is tested first because the unsigned subtraction below would wrap. With a 10-byte
  // payload the code is read at offset 6.
  if (answer.payload.size() < 4) return -1;
  return answer.payloadInt(answer.payload.size() - 4);
}

std::optional<std::string> ConsoleClient::waitNotice(Notice kind, int timeout_ms) {
  // The added blank makes the whole word match, so a longer word with the same beginning is not
  // taken for this notice.
  const std::string word = std::string(kNoticeWord[kind]) + " ";
  // One deadline covers all lines read, so a stream of other lines cannot stretch the wait beyond
  // timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left < 0) return std::nullopt;
    auto line = notice_[kind].readLine(static_cast<int>(left));
    if (!line) return std::nullopt;
    if (line->compare(0, word.size(), word) == 0) return line;
  }
}

void ConsoleClient::drain() {
  for (auto& c : notice_) {
    // A client counts as empty once no line comes within 1 ms. The connected() test ends the loop
    // for clients that were never started or have closed.
    while (c.connected() && c.readLine(1)) {
    }
  }
  for (auto& c : stats_) {
    while (c.connected() && c.readLine(1)) {
    }
  }
  while (nm_.receive(0)) {
  }
}

std::optional<std::string> ConsoleClient::readStatistics(int slot, int timeout_ms) {
  if (slot < 0 || slot >= STATISTICS_CLIENTS) return std::nullopt;
  return stats_[slot].readLine(timeout_ms);
}

}  // namespace test
}  // namespace quorl
