// DravikSim: a simulated hardware server and a DravikTest connected to it,
// for the test shell's tests. The simulator logs every request's bytes
// ("RAW c=N HEX"), which the request goldens compare; replies and events are
// put on a connection with "push".
#ifndef DRAVIK_TEST_DRAVIK_SIM_H
#define DRAVIK_TEST_DRAVIK_SIM_H

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HwsSimulator.h"
#include "TestRoot.h"
#include "dravik_test.h"

namespace dravik_testing {

// Hex text of bytes, lower case, no separators.
inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Bytes from hex text; blanks are ignored.
inline std::string bytesOf(const std::string& hex) {
  std::string clean;
  for (char c : hex)
    if (c != ' ') clean += c;
  std::string out;
  for (size_t i = 0; i + 1 < clean.size(); i += 2)
    out += static_cast<char>(std::stoi(clean.substr(i, 2), nullptr, 16));
  return out;
}

// A hardware-server message as hex: the 30-byte header, then the payload.
inline std::string packetHex(int major, int minor, const std::string& payload_hex,
                             uint32_t vport = 0, int cage = 0) {
  std::string payload = bytesOf(payload_hex);
  std::string h = "\xab\xab\xab\xab";
  h += static_cast<char>(major);
  h += static_cast<char>(minor);
  h += static_cast<char>(payload.size() & 0xFF);
  h += static_cast<char>(payload.size() >> 8);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((vport >> (8 * i)) & 0xFF);
  h += static_cast<char>(cage);
  h += std::string(17, '\0');
  return hexOf(h + payload);
}

class DravikSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hws.start()) << hws.error();
    hws.exportPort();
    owned_.reset(new DravikTest("localhost", hws.port(), 0));
    client().setOutput(out);
    ASSERT_GE(client().openSocket(), 0);
    command_conn = lastConnection();
  }

  // The simulator's id of the connection opened last.
  int lastConnection() {
    for (int i = 0; i < 500; ++i) {
      auto lines = hws.logLines("CONN ");
      int seen = 0;
      for (const auto& l : lines)
        if (l.find(" open") != std::string::npos) ++seen;
      if (seen > opened_) {
        opened_ = seen;
        const std::string& l = lines.back();
        return std::stoi(l.substr(l.find("c=") + 2));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // The bytes of the requests logged since the last call, one hex string per
  // request (a broken frame as "bad HEX"). Waits until `at_least` are there.
  std::vector<std::string> newRequests(size_t at_least) {
    std::vector<std::string> out_lines;
    for (int i = 0; i < 500; ++i) {
      auto lines = hws.logLines("RAW ");
      if (lines.size() >= seen_raw_ + at_least) {
        for (size_t k = seen_raw_; k < lines.size(); ++k) {
          const std::string& l = lines[k];
          out_lines.push_back(l.substr(l.find(' ', 4) + 1));
        }
        seen_raw_ = lines.size();
        return out_lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out_lines;
  }

  DravikTest& client() { return *owned_; }

  void push(int conn, const std::string& hex) {
    ASSERT_EQ(hws.control("push " + std::to_string(conn) + " " + hex).rfind("OK", 0), 0u);
  }

  // Reads the connection until `count` messages wait (or it closes or the
  // time runs out); the last outcome.
  DravikTest::PackageResult pumpUntil(int descriptor, int count, int timeout_ms = 5000) {
    DravikTest::PackageResult r;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      struct pollfd p = {descriptor, POLLIN, 0};
      ::poll(&p, 1, 50);
      r = client().packageMessages_Fd(descriptor);
      if (r.kind != DravikTest::PackageResult::MESSAGES || r.count >= count) return r;
    }
    return r;
  }

  quorl::test::TestRoot root;
  quorl::test::HwsSimulator hws{root};
  std::ostringstream out;
  // Made once the simulator's port is known.
  std::unique_ptr<DravikTest> owned_;
  int command_conn = -1;

 private:
  int opened_ = 0;
  size_t seen_raw_ = 0;
};

}  // namespace dravik_testing

#endif
