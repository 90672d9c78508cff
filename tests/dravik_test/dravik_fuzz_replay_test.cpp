// Replays generated hostile streams through the fuzz harness's run: broken
// markers, lengths above what a message holds, every reply kind the decoder
// knows with payloads cut at every length, and random bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DravikReplyFuzz.h"

namespace {

// Builds one raw message: a 30-byte header and the payload. `announced` goes into the length
// field, low byte first, and is separate from the payload's size so that the two can disagree.
std::vector<uint8_t> message(uint8_t major, uint8_t minor, const std::vector<uint8_t>& payload,
                             uint16_t announced) {
  std::vector<uint8_t> m = {0xAB,
                            0xAB,
                            0xAB,
                            0xAB,
                            major,
                            minor,
                            static_cast<uint8_t>(announced & 0xFF),
                            static_cast<uint8_t>(announced >> 8),
                            6,
                            0,
                            0,
                            0,
                            3,
                            0};
  // Fills the header with zeros up to its 30 bytes. The payload has to be appended after this, or
  // it would land inside the header.
  m.resize(30, 0);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// There is nothing to compare: the test passes when each call returns, and a crash or an endless
// loop fails it.
TEST(DravikFuzzReplay, HostileStreamsNeitherCrashNorHang) {
  const std::pair<uint8_t, uint8_t> kinds[] = {
      {0x10, 0x12}, {0x10, 0x1B}, {0x10, 0x3C}, {0x40, 0x58}, {0x50, 0x61}, {0x50, 0x74},
      {0x80, 0x55}, {0xA0, 0x71}, {0xA0, 0x84}, {0xA0, 0x72}, {0x60, 0x02}, {0x20, 0x42}};
  // Payload heads that steer the decoder into each of its blocks.
  const std::vector<std::vector<uint8_t>> heads = {
      {0x80, 0, 0, 0, 0, 1, 1, 0x28},
      {0x80, 0, 0, 0, 0, 1, 1, 0x04, '.', '1', '3'},
      {0x80, 0, 0, 0, 0, 1, 8, 0x19, 0, 0, 0, 7},
      {0xDE, 0xCA, 0xFF, 0, 0, 0, 0,    0, 0, 0, 0, 0, 0,    6,
       8,    0,    0,    0, 0, 0, 0x8F, 0, 0, 0, 0, 4, 0xFF, 0xFF},
      {0xDE, 0xCA, 0xFF, 0, 0, 0, 0, 0,    0, 0, 0, 0,    0,
       6,    8,    0,    0, 0, 0, 0, 0x9F, 1, 0, 0, 0xFF, 0xFF},
      {0xDE, 0xCA, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 8, 0, 0, 0, 0, 0, 0x0F, 0x0B, 0, 0},
      {0xDE, 0xCA, 0xFF, 0,    0, 0, 0, 0, 0, 0,    0, 0, 0,   0x1A, 8, 0xF0, 0,    0,
       0,    0,    0x80, 0x10, 0, 0, 0, 1, 2, 0x7A, 0, 0, 'A', 3,    0, 1,    0x12, 0x34},
      {0x7A, 1, 'L', 3, 0, 1, 0x12, 0x34},
      {0, 1, 2, 3, 2, 'r', 0, 0xFF, 1, 1},
  };
  for (uint8_t selector = 0; selector < 4; ++selector) {
    for (const auto& kind : kinds) {
      for (const auto& head : heads) {
        // Runs from an empty payload up to and including the complete head. The announced length
        // shrinks with the cut, so the message itself is complete and the decoder sees the short
        // payload.
        for (size_t cut = 0; cut <= head.size(); ++cut) {
          std::vector<uint8_t> payload(head.begin(), head.begin() + cut);
          // The harness input starts with the selector byte and the stream follows it. The inputs
          // built further down keep the same layout.
          std::vector<uint8_t> in = {selector};
          std::vector<uint8_t> m =
              message(kind.first, kind.second, payload, static_cast<uint16_t>(payload.size()));
          in.insert(in.end(), m.begin(), m.end());
          dravikReplyFuzzOne(in.data(), in.size());
        }
      }
    }
  }
  // Lengths above the payload buffer, a header cut short, a broken marker.
  std::vector<uint8_t> in = {0};
  std::vector<uint8_t> big = message(0x10, 0x12, std::vector<uint8_t>(9000, 1), 9000);
  in.insert(in.end(), big.begin(), big.end());
  dravikReplyFuzzOne(in.data(), in.size());
  // Announces 65535 bytes but carries three, so the stream ends in the middle of the payload.
  std::vector<uint8_t> announced = message(0x50, 0x61, {0xDE, 0xCA, 0xFF}, 0xFFFF);
  in = {0};
  in.insert(in.end(), announced.begin(), announced.end());
  dravikReplyFuzzOne(in.data(), in.size());
  // Selector 1, then a marker whose fourth byte is AC instead of AB.
  const uint8_t garbage[] = {1, 0xAB, 0xAB, 0xAB, 0xAC, 0x10};
  dravikReplyFuzzOne(garbage, sizeof garbage);
  // Random streams, seeded so a failure repeats.
  std::mt19937 rng(30);
  for (int i = 0; i < 300; ++i) {
    // Between 1 and 600 bytes, so the selector byte is there even in the shortest stream.
    std::vector<uint8_t> bytes(1 + rng() % 600);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Behind the selector and the marker, nine bytes leave room for a random major, minor and
    // length. Shorter streams stay entirely random.
    if (bytes.size() > 8) {
      bytes[1] = bytes[2] = bytes[3] = bytes[4] = 0xAB;
    }
    dravikReplyFuzzOne(bytes.data(), bytes.size());
  }
}

}  // namespace
