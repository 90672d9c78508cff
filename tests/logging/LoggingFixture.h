// Helpers of the trace logging daemon's tests: the Python test client's
// records and relays (built with struct, independently of the daemon's
// codec), and a relay message around a payload.
#ifndef QUORL_TEST_LOGGING_FIXTURE_H
#define QUORL_TEST_LOGGING_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ByteCodec.h"
#include "hs_constants.h"

namespace logtest {

inline std::string clientScript() {
  return std::string(QUORL_SOURCE_DIR) + "/tests/logging/trace_client.py";
}

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs the test client ("record" or "relay") with k=v fields; its bytes.
inline std::vector<uint8_t> pyBytes(const std::string& kind, const std::vector<std::string>& kv) {
  std::string cmd = "/usr/bin/python3 " + clientScript() + " " + kind;
  for (const auto& a : kv) cmd += " " + shellQuote(a);
  std::vector<uint8_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::string hex;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) hex.append(buf, n);
  pclose(p);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A relay message: the 30-byte header (0x20/0x4C, length), mask, target
// address (host order), then the payload.
inline std::vector<uint8_t> relayMessage(const std::vector<uint8_t>& payload,
                                         uint32_t target = 0x7F000001,
                                         uint8_t minor = REG_SEND_TO_CLIENT_REQUEST) {
  quorl::ByteWriter w;
  w.u32(HS_BOP);
  w.u8(HS_REGISTER);
  w.u8(minor);
  w.u16(static_cast<uint16_t>(8 + payload.size()));
  w.u32(0);
  w.u8(0);
  w.u8(0);
  w.zeros(16);
  w.u32(HS_TLOG_LISTEN);
  w.u32(target);
  w.bytes(payload.data(), payload.size());
  return w.take();
}

}  // namespace logtest

#endif
